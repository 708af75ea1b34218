/*
 * Checks the rules that turn class declarations into name and role pairs, first in pieces and then
 * joined. Helpers flatten declarations and hits into strings, so a table row can state a whole
 * result, order included, as one literal. The declaration scanner and token functions come first,
 * then the rule functions on raw text. One C# case goes on through extract_service_nodes with a
 * small index, where hits become a node and a summary line on stderr.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "services/services_internal.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace svr = vesk_code_extractors::services;

std::string svr_hits(const std::vector<svr::ServiceHit>& hits) {
  std::string s;
  for (const auto& h : hits) s += fmt::format("{}{}:{}", s.empty() ? "" : ",", h.name, h.role);
  return s;
}

// Renders each declaration as name[decorators]<header>, parted by " | ". The header is kept
// verbatim, so spaces and line breaks inside it are compared too.
std::string svr_decls(std::string_view text, svr::DecoStyle style, bool angle) {
  std::string s;
  for (const auto& d : svr::class_decls(text, style, {"public", "sealed", "partial"}, angle)) {
    s += fmt::format("{}{}[", s.empty() ? "" : " | ", d.name);
    for (std::size_t i = 0; i < d.decorators.size(); ++i) s += (i ? "," : "") + d.decorators[i];
    s += fmt::format("]<{}>", d.header);
  }
  return s;
}

TEST(ServiceRoles, ClassDeclarationScanner) {
  // A's header ends before the line break at its brace, while the space before C's brace is kept.
  // [Obsolete] goes to the interface and not to C; public alone on a line cuts D off from its
  // attribute; an unclosed attribute is dropped, but E is still found. In the last row class{} has
  // no name, classy is another word and 9a starts with a digit, so nothing is declared.
  const std::tuple<const char*, svr::DecoStyle, bool, const char*> cases[] = {
      {"[ApiController, Route(\"a,b\")]\n// note\n\npublic sealed partial class A : B\n{ }", svr::DecoStyle::Bracket, true,
       "A[ApiController,Route]< : B>"},
      {"[Obsolete]\ninterface I {}\nclass C {}", svr::DecoStyle::Bracket, true, "C[]< >"},
      {"[return: Foo.BarAttribute(1)]\npublic\nclass D {}", svr::DecoStyle::Bracket, true, "D[]< >"},
      {"[Unclosed(\nclass E {}", svr::DecoStyle::Bracket, true, "E[]< >"},
      {"#[AsController]\n# comment\nclass F extends G,\n  H {", svr::DecoStyle::HashBracket, false,
       "F[AsController]< extends G,\n  H >"},
      {"@Singleton\nclass S\n  extends T {", svr::DecoStyle::At, false, "S[Singleton]<\n  extends T >"},
      {"class{}\nclassy X\nclass 9a {}", svr::DecoStyle::At, false, ""},
  };
  for (const auto& [text, style, angle, want] : cases) EXPECT_EQ(svr_decls(text, style, angle), want) << text;

  // 99 cannot be an index into four characters, so a missing match fails the comparison instead of
  // throwing.
  EXPECT_EQ(svr::matching_close("([)]", 0).value_or(99), 3u);
  const auto tokens = svr::header_tokens(" : ControllerBase, IOrders where T : class", true);
  EXPECT_EQ(fmt::format("{}", fmt::join(tokens, " ")), ": ControllerBase , IOrders where T : class");
  // The colon after where introduces a constraint, so Hub is no base.
  EXPECT_TRUE(svr::csharp_bases(svr::header_tokens("<T> where T : Hub", true)).empty());
  EXPECT_EQ(fmt::format("{}", fmt::join(svr::words_after(svr::header_tokens(" extends BaseController with I18nSupport", false),
                                                         {"extends", "with"}),
                                        ",")),
            "BaseController,I18nSupport");
  // The header, " : " and 5000 letters, is 5003 bytes before the cut to 4096.
  std::string long_header = "class L : " + std::string(5000, 'x');
  EXPECT_EQ(svr::class_decls(long_header, svr::DecoStyle::Bracket, {}, true).at(0).header.size(), 4096u);
}

TEST(ServiceRoles, RulesPerLanguage) {
  const std::pair<std::vector<svr::ServiceHit> (*)(std::string_view), const char*> fns[] = {
      {&svr::php_hits, "php"}, {&svr::scala_hits, "scala"}, {&svr::csharp_hits, "csharp"},
      {&svr::dart_hits, "dart"}, {&svr::ruby_hits, "ruby"}};
  // Finds the rule function by name. An unknown language yields "?" and not an empty string, so a
  // mistyped row cannot pass by matching an empty expectation.
  auto run = [&](std::string_view lang, std::string_view text) {
    for (const auto& [fn, name] : fns)
      if (name == lang) return svr_hits(fn(text));
    return std::string("?");
  };
  // A later PHP namespace replaces the earlier one: OrderService falls under App\Services,
  // PayService under App\ServicesX. Bases with a namespace are matched by their last part, so
  // Ns.IOrderService counts as IOrderService. Hits come class by class, with UserController's two
  // roles side by side.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"php", "<?php\n#[AsController]\nclass A {}\nclass OrderController extends BaseController {}\n"
              "class X extends Controller implements Y {}\nclass Z implements Controller {}\n",
       "A:controller,OrderController:controller,X:controller"},
      {"php", "<?php\nnamespace App\\Services;\nclass OrderService {}\nnamespace App\\ServicesX;\nclass PayService {}\n",
       "OrderService:services_namespace"},
      {"php", "<?php\nclass OrderService {}\nnamespace App\\Services;\n", ""},
      {"scala", "class UserService @Inject()(db: Db) {}\n@Singleton\nclass OtherService {}\nclass PlainService {}\n"
                "class Home extends A with InjectedController {}\n",
       "UserService:di_service,OtherService:di_service,Home:play_controller"},
      {"csharp",
       "public class Worker : BackgroundService {}\npublic class OrderService : Ns.IOrderService {}\n"
       "public class ChatHub : Microsoft.AspNetCore.SignalR.Hub {}\npublic class G<T> where T : Hub {}\n"
       "public class UserController : ControllerBase, IUserController {}\n",
       "Worker:hosted_service,OrderService:iface_service,ChatHub:signalr_hub,UserController:aspnet_controller,"
       "UserController:iface_service"},
      {"dart", "@LazySingleton(as: Repo)\nclass RepoImpl implements Repo {}\nclass Ctl extends GetxController with M {}\n",
       "RepoImpl:injectable,Ctl:getx"},
      {"ruby",
       "class Admin::UsersController < ::ApplicationController\nend\nclass PaymentService\n  def self.call(x)\n  end\nend\n"
       "class OtherService\n  def caller; end\n  def call!; end\nend\nclass LateService\ndef call\nend\nclass << self\nend\n",
       "UsersController:rails_controller,PaymentService:service_object"},
  };
  for (const auto& [lang, text, want] : cases) EXPECT_EQ(run(lang, text), want) << lang << ": " << text;
}

// Follows one controller from source text to node. The class and its interface are both in the
// index, and the class alone becomes a service.
TEST(ServiceRoles, CsharpControllerThroughTheClassifier) {
  namespace nk = vesk_core::node_kind;
  const vesk_core::RepoId repo{51};
  const auto module = vesk_core::NodeId::from_parts("code", repo, nk::MODULE, "Api::Users");
  vesk_code_domain::CodeNav nav;
  nav.record(module, "Users", "Api::Users", nk::MODULE);
  const auto cls = vesk_core::NodeId::from_parts("code", repo, nk::CLASS, "Api::Users::UserController");
  nav.record(cls, "UserController", "Api::Users::UserController", nk::CLASS, module);
  const auto iface = vesk_core::NodeId::from_parts("code", repo, nk::INTERFACE, "Api::Users::IUserController");
  nav.record(iface, "IUserController", "Api::Users::IUserController", nk::INTERFACE, module);
  testing::internal::CaptureStderr();
  // The interface has a base of its own, IOrderService, which must not raise the iface_service
  // count.
  auto out = svr::extract_service_nodes(
      "public class UserController : ControllerBase, IUserController {}\npublic interface IUserController : IOrderService {}\n",
      "csharp", nav, module, repo);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(err, "[services] csharp classified=1 rules=aspnet_controller:1,iface_service:1 module=Api::Users\n");
}

}  // namespace

namespace {

TEST(ServiceRoles, ElixirModules) {
  // V's two use lines fit no role, unlike the :controller form in W. In S, ?" is a character
  // literal; read as an opening quote it would hide the last use. In D, :end, obj.do, &fn/1 and a
  // def with do: neither open nor close a block; counting one would end D early or leave it open.
  const std::pair<const char*, const char*> cases[] = {
      {"defmodule MyApp.Cache do\n  use GenServer\n  def f do\n    use Agent\n  end\nend\n", "MyApp.Cache:otp_process"},
      {"defmodule Outer do\n  defmodule Inner do\n    use Oban.Worker, queue: :x\n  end\n  use Supervisor\nend\n",
       "Inner:oban_worker,Outer:otp_process"},
      {"defmodule One, do: use(GenServer)\n", ""},
      {"defmodule W do\n  use MyAppWeb, :controller\nend\ndefmodule V do\n  use MyAppWeb, :router\n  use MyAppWeb\nend\n",
       "W:phoenix"},
      {"defmodule S do\n  @doc \"\"\"\n  use Phoenix.Controller\n  end\n  \"\"\"\n  # use Phoenix.Channel end\n"
       "  x = ~s(use Phoenix.LiveView end)\n  y = \"#{inspect(%{a: 1})} end\"\n  z = ?\"\n  w = ?#\n  use Phoenix.Channel\nend\n",
       "S:phoenix"},
      {"defmodule D do\n  x = :end\n  y = obj.do\n  f = &fn/1\n  def ok?(a), do: a\n  use GenServer\nend\n", "D:otp_process"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(svr_hits(svr::elixir_hits(text)), want) << text;
}

}  // namespace
