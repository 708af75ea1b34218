// Service role rules of PHP, Scala, C#, Dart, Ruby and Elixir, the class
// declaration scanner under them, and the classifier's summary line.
#include <gtest/gtest.h>

#include <string>

#include "services/services_internal.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace rcases = vesk_code_extractors::services;
namespace rcases_nk = vesk_core::node_kind;

// Flattens hits to "name:role" pairs in the order the rule returned them, so one string comparison
// covers order and repeats too.
std::string rcases_hits(const std::vector<rcases::ServiceHit>& hits) {
  std::string s;
  for (const auto& h : hits) {
    if (!s.empty()) s += ", ";
    s += h.name + ":" + std::string(h.role);
  }
  return s;
}

// Each row runs one language's rule function on raw text without an index, so a hit here is a
// matched declaration and not yet a node.
TEST(ServiceRoleCases, PerLanguageTables) {
  using Rules = std::vector<rcases::ServiceHit> (*)(std::string_view);
  struct Case {
    Rules rules;
    std::string text;
    std::string hits;
  };
  // A PHP namespace counts for the classes after it and needs the exact segment, so App\ServicesX
  // gives nothing. One C# class can earn two roles: OrdersController gets aspnet_controller, and
  // iface_service for IOrdersController, its own name behind an I. The colon in where T : Hub
  // starts no base list. Ruby's caller and call! do not count as call, nor does a def that is
  // level with its class line, as in LateService.
  const Case cases[] = {
      // PHP
      {rcases::php_hits, "<?php\n#[AsController]\nclass Home {}\nclass OrderController extends BaseController {}\n"
       "final class X extends \\App\\Controller implements Foo {}\nclass Y implements Controller {}\n",
       "Home:controller, OrderController:controller, X:controller"},
      {rcases::php_hits, "<?php\nnamespace App\\Services;\nclass OrderService {}\n", "OrderService:services_namespace"},
      {rcases::php_hits, "<?php\nnamespace App\\ServicesX;\nclass OrderService {}\n", ""},
      {rcases::php_hits, "<?php\nclass OrderService {}\nnamespace App\\Services;\n", ""},
      {rcases::php_hits, "<?php\nnamespace App\\Service {\n  class AService {}\n}\n# class NotService {}\n", "AService:services_namespace"},
      // Scala
      {rcases::scala_hits,
       "class UserService @Inject()(repo: Repo) {}\n@Singleton\nclass CacheService {}\nclass PlainService {}\n"
       "class Home(cc: Cc) extends A with InjectedController {}\nclass OrderController extends MyController\n",
       "UserService:di_service, CacheService:di_service, Home:play_controller, OrderController:play_controller"},
      // C#
      {rcases::csharp_hits,
       "[ApiController]\n[Route(\"api/[controller]\")]\npublic sealed partial class OrdersController : ControllerBase, IOrdersController {}\n"
       "public class Worker : Microsoft.Extensions.Hosting.BackgroundService {}\nclass OrderService : IOrderService {}\n"
       "class ChatHub : Hub {}\nclass G<T> where T : Hub {}\n",
       "OrdersController:aspnet_controller, OrdersController:iface_service, Worker:hosted_service, "
       "OrderService:iface_service, ChatHub:signalr_hub"},
      {rcases::csharp_hits, "[ApiController]\npublic\nclass Later {}\n", ""},
      // Dart
      {rcases::dart_hits,
       "@LazySingleton(as: Repo)\nclass RepoImpl implements Repo {}\nclass Ctl extends GetxController with M {}\n"
       "@injectable\nabstract class Base {}\n",
       "RepoImpl:injectable, Ctl:getx, Base:injectable"},
      // Ruby
      {rcases::ruby_hits,
       "class Admin::UsersController < ::ApplicationController\nend\nclass PaymentService\n  def self.call(x)\n  end\nend\n"
       "class OtherService\n  def caller; end\n  def call!; end\nend\nclass LateService\ndef call; end\nend\nclass << self\nend\n"
       "class JobService\n\n  def perform\n  end\nend\n",
       "UsersController:rails_controller, PaymentService:service_object, JobService:service_object"},
      // Ruby class lines behind any white space a trim takes (a no-break space,
      // an ideographic space, a vertical tab), carriage returns, and lines whose
      // first byte past the white space is no 'c'.
      {rcases::ruby_hits,
       "\xC2\xA0" "class AService\r\n \xC2\xA0 def call\r\n end\r\n\xE3\x80\x80" "class BController < ApplicationController\n"
       "\v\tclass CService\n\t\t\tdef perform\nend\n\xC2\xA1" "class DController < ApplicationController\n"
       "Class EController < ApplicationController\n# class FController < ApplicationController\n"
       "  class GService\n\xC2\xA0\xC2\xA0 def call\n  end\nclass HService\n  def call",
       "AService:service_object, BController:rails_controller, CService:service_object, GService:service_object, "
       "HService:service_object"},
  };
  for (const auto& c : cases) EXPECT_EQ(rcases_hits(c.rules(c.text)), c.hits) << c.text;
}

TEST(ServiceRoleCases, ElixirModules) {
  struct Case {
    std::string text;
    std::string hits;
  };
  // A use counts for the innermost open module: Inner takes Oban.Worker, and Outer takes
  // Supervisor once Inner has closed. OneLine opens no block, so the modules after it are still
  // read correctly. In Quiet, end also stands in a heredoc, a sigil, a string, &end/1 and :end,
  // and do in z.do(); none of them may move the block depth, or the last use would fall outside
  // the module.
  const Case cases[] = {
      {"defmodule MyApp.Cache do\n  use GenServer\n  def f do\n    use Agent\n  end\nend\n", "MyApp.Cache:otp_process"},
      {"defmodule Outer do\n  defmodule Inner do\n    use Oban.Worker, queue: :x\n  end\n  use Supervisor\nend\n",
       "Inner:oban_worker, Outer:otp_process"},
      {"defmodule OneLine, do: use(GenServer)\ndefmodule MyAppWeb.PageController do\n  use MyAppWeb, :controller\nend\n"
       "defmodule MyAppWeb.Router do\n  use MyAppWeb, :router\n  use MyAppWeb\nend\n",
       "MyAppWeb.PageController:phoenix"},
      {"defmodule Quiet do\n  @doc \"\"\"\n  use Phoenix.Controller\n  end\n  \"\"\"\n  # use GenServer\n"
       "  x = ~s(use Agent end)\n  y = \"#{ %{a: 1} } end\"\n  c = ?\" \n  d = ?#\n  f = &end/1\n  :end\n  z.do()\n"
       "  g = fn -> 1 end\n  use Phoenix.LiveView\nend\n",
       "Quiet:phoenix"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rcases_hits(rcases::elixir_hits(c.text)), c.hits) << c.text;
}

TEST(ServiceRoleCases, ClassDeclarationScanner) {
  using rcases::DecoStyle;
  const std::string text =
      "[Obsolete(\"a, b\"), Serializable]\n// note\n\n[return: Foo.BarAttribute]\npublic sealed partial class A :\n"
      "  Base, IA { }\n[X]\ninterface I {}\nclass B {}\n[Unclosed(\nclass C\n  : D\n{}\nclasses E {}\n";
  const auto decls =
      rcases::class_decls(text, DecoStyle::Bracket, {"public", "sealed", "partial"}, true);
  ASSERT_EQ(decls.size(), 3u);
  EXPECT_EQ(decls[0].name, "A");
  // Arguments, the return: target, the namespace and the Attribute suffix are stripped, so return:
  // Foo.BarAttribute is read as Bar. The comma inside "a, b" does not split the list.
  EXPECT_EQ(decls[0].decorators, (std::vector<std::string>{"Obsolete", "Serializable", "Bar"}));
  EXPECT_EQ(rcases::csharp_bases(rcases::header_tokens(decls[0].header, true)),
            (std::vector<std::string>{"Base", "IA"}));
  // The offset marks the first modifier, not the attributes above it or the word class.
  EXPECT_EQ(decls[0].offset, text.find("public sealed"));
  EXPECT_EQ(decls[1].name, "B");
  // [X] belongs to the interface before B and must not carry over to it.
  EXPECT_TRUE(decls[1].decorators.empty());
  // The bracket left open above C must not swallow the class. Its header then runs across line
  // breaks up to the brace, which is how the base D on the next line is found.
  EXPECT_EQ(decls[2].name, "C");
  EXPECT_EQ(rcases::csharp_bases(rcases::header_tokens(decls[2].header, true)), (std::vector<std::string>{"D"}));
  // Depth goes 1, 2, 1, 0 over the four characters, so the match is at index 3.
  EXPECT_EQ(rcases::matching_close("([)]", 0), 3u);  // bracket kinds are not matched
  // The text ends before depth returns to zero, which gives no position.
  EXPECT_EQ(rcases::matching_close("(\"(\"", 0), std::nullopt);
  EXPECT_EQ(rcases::words_after(rcases::header_tokens(" extends BaseController with I18nSupport", false),
                               {"extends", "with"}),
            (std::vector<std::string>{"BaseController", "I18nSupport"}));
  // With no brace to stop at, the header would be 5001 bytes, a space and 5000 letters; it is cut
  // at 4096.
  const auto long_header = rcases::class_decls("class L " + std::string(5000, 'x'), DecoStyle::At, {}, false);
  ASSERT_EQ(long_header.size(), 1u);
  EXPECT_EQ(long_header[0].header.size(), 4096u);
}

// Follows the whole path from text through rule and index to the line printed on stderr.
TEST(ServiceRoleCases, ClassifierSummaryLine) {
  vesk_code_domain::CodeNav nav;
  const vesk_core::NodeId module{500};
  nav.record(module, "Users", "App.Users", rcases_nk::MODULE);
  nav.record(vesk_core::NodeId{501}, "UserController", "App.Users::UserController", rcases_nk::CLASS, module);
  nav.record(vesk_core::NodeId{502}, "Get", "App.Users::UserController::Get", rcases_nk::METHOD, vesk_core::NodeId{501});
  // Recorded as an interface, so the class of that name in the text finds no class record to
  // attach to.
  nav.record(vesk_core::NodeId{503}, "IUserService", "App.Users::IUserService", rcases_nk::INTERFACE, module);
  testing::internal::CaptureStderr();
  const auto out = rcases::extract_service_nodes(
      "class UserController : ControllerBase, IUserController {}\nclass IUserService : IIUserService {}\n", "csharp",
      nav, module, vesk_core::RepoId{1});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(out.edges.size(), 1u);
  // One class counts under both of its roles, so the rule counts can add up to more than
  // classified. IUserService adds nothing to them, and the module is printed by its qualified
  // name.
  EXPECT_EQ(err, "[services] csharp classified=1 rules=aspnet_controller:1,iface_service:1 module=App.Users\n");
  // A name that matches only an interface record: no node and no line.
  testing::internal::CaptureStderr();
  const auto none = rcases::extract_service_nodes("class IUserService : IIUserService {}\n", "csharp", nav, module,
                                                 vesk_core::RepoId{1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(none.nodes.empty());
}

}  // namespace
