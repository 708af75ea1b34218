// The Elixir parser: modules and documentation attributes, function clauses
// and their calls, imports, router routes and HTTP clients.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "fixtures/parse_checks.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_elixir/parse.h"

namespace elixir_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

// Both the parser call and the expected ids use this one repo value; a lookup by id finds a node
// only when the two agree.
constexpr vesk_core::RepoId EX_REPO{23};

// An expected id is built from the repo, the kind and the qualified name, so finding a node by it
// checks its kind and its full name together.
NodeId ex_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", EX_REPO, kind, qname); }

// The default module `m` is the root of every qualified name in the file, which is why most
// expectations start with `m::`. Tests that pass another module, such as `a::m`, must build their
// ids from that one.
vesk_test::ParseResult ex_parse(const std::string& src, std::string_view path = "lib/m.ex",
                                std::string_view module = "m") {
  return vesk_test::parse_captured([&] { return vesk_parser_elixir::parse_file(src, path, module, EX_REPO); });
}

// Keeps the order of `fp.calls`, so the comparisons below also fix the order in which calls are
// recorded. An attribute call becomes base, dot and name; call sites with any other kind of
// qualifier are skipped without a trace.
std::vector<std::string> ex_calls(const vesk_code_domain::FileParse& fp, NodeId from) {
  std::vector<std::string> out;
  for (const auto& c : fp.calls) {
    if (c.from != from) continue;
    if (auto* b = std::get_if<cq::Bare>(&c.qualifier)) out.push_back(b->name);
    else if (auto* a = std::get_if<cq::Attribute>(&c.qualifier)) out.push_back(a->base + "." + a->name);
  }
  return out;
}

TEST(ElixirModules, ModulesStructsAndNesting) {
  const auto r = ex_parse(
      "defmodule MyApp.Accounts.User do\n  defstruct [:name]\n  defmodule Inner do\n  end\nend\n"
      "defprotocol Shape do\n  def area(s)\nend\n",
      "lib/user.ex", "a::m");
  // The file's node takes the module argument as its whole qualified name, while its short name is
  // only the last `::` segment, `m`.
  const NodeId file = ex_id(nk::MODULE, "a::m");
  // A dotted Elixir name stays one segment after the file's module; only the short name is cut at
  // the dots, to `User`.
  const NodeId user = ex_id(nk::PACKAGE, "a::m::MyApp.Accounts.User");
  EXPECT_EQ(r.fp.nav.names.at(file), "m");
  EXPECT_EQ(r.fp.nav.names.at(user), "User");
  EXPECT_EQ(r.edges(file, user, ec::CONTAINS).size(), 1u);
  // `defstruct` has no name of its own, so the struct sits under its module as `__struct__`.
  EXPECT_EQ(r.edges(user, ex_id(nk::STRUCT, "a::m::MyApp.Accounts.User::__struct__"), ec::DEFINES).size(), 1u);
  EXPECT_EQ(r.edges(user, ex_id(nk::PACKAGE, "a::m::MyApp.Accounts.User::Inner"), ec::CONTAINS).size(), 1u);
  // A protocol hangs on the file by DEFINES, where the modules above hang by CONTAINS.
  EXPECT_EQ(r.edges(file, ex_id(nk::INTERFACE, "a::m::Shape"), ec::DEFINES).size(), 1u);
  // A protocol's body is not walked.
  EXPECT_TRUE(r.qnames(nk::FUNCTION).empty());
  EXPECT_EQ(r.err, "");
}

TEST(ElixirModules, DocumentationAttributes) {
  struct Case {
    const char* name;
    std::string src;
    std::string qname;
    NodeKindId kind;
    std::string doc;
  };
  const std::vector<Case> cases = {
      {"heredoc", "defmodule A do\n  @moduledoc \"\"\"\n    First line.\n\n    Second line.\n  \"\"\"\nend\n", "m::A",
       nk::PACKAGE, "First line. Second line."},
      {"hidden wins over comments", "# Comment.\ndefmodule A do\n  @moduledoc false\nend\n", "m::A", nk::PACKAGE,
       "<none>"},
      {"last moduledoc wins", "defmodule A do\n  @moduledoc \"one\"\n  @moduledoc \"two\"\nend\n", "m::A",
       nk::PACKAGE, "two"},
      {"not a literal: comments", "# Lead.\ndefmodule A do\n  @moduledoc @other\nend\n", "m::A", nk::PACKAGE,
       "Lead."},
      {"escaped quote", "defmodule A do\n  @doc \"say \\\"hi\\\" #{x}\"\n  def f(x), do: x\nend\n", "m::A::f",
       nk::FUNCTION, "say \"hi\" #{x}"},
      {"spec between", "defmodule A do\n  @doc \"D.\"\n  @spec f(any) :: any\n  def f(x), do: x\nend\n",
       "m::A::f", nk::FUNCTION, "D."},
      {"use between drops it", "defmodule A do\n  @doc \"D.\"\n  use X\n  def f(x), do: x\nend\n", "m::A::f",
       nk::FUNCTION, "<none>"},
  };
  for (const Case& c : cases) {
    const auto r = ex_parse(c.src);
    EXPECT_EQ(vesk_test::cell_text(r.node(ex_id(c.kind, c.qname)), ck::DOC), c.doc) << c.name;
  }
  // The log counts documentation by kind: a module's text raises `moduledoc` and not `attached`,
  // and a `false` raises only `hidden`.
  const auto one = ex_parse(cases[0].src, "lib/a.ex");
  EXPECT_EQ(one.err, "[doc] elixir attrs attached=0 moduledoc=1 hidden=0 path=lib/a.ex\n");
  const auto hidden = ex_parse(cases[1].src, "lib/a.ex");
  EXPECT_EQ(hidden.err, "[doc] elixir attrs attached=0 moduledoc=0 hidden=1 path=lib/a.ex\n");
  // The text is 498 + 1 + 2 + 2 = 503 bytes, and byte 500 is the first half of the first two-byte
  // letter. A plain cut at 500 would split that letter, so it must go whole, and the space before
  // it goes too, leaving the 498 x's.
  const auto long_doc = ex_parse("defmodule A do\n  @moduledoc \"" + std::string(498, 'x') + " \xC3\xA9\xC3\xA9\"\nend\n");
  const std::string cut = vesk_test::cell_text(long_doc.node(ex_id(nk::PACKAGE, "m::A")), ck::DOC);
  EXPECT_LE(cut.size(), 500u);
  EXPECT_EQ(cut, std::string(498, 'x'));
}

TEST(ElixirFunctions, ClausesShareOneNodeAndOnlyTheFirstCarriesTheDoc) {
  const auto r = ex_parse(
      "defmodule MyApp.Math do\n  @doc \"Adds.\"\n  def add(a, b), do: a + b\n  def add(a, b, c) do\n"
      "    normalise(a)\n  end\n  @doc false\n  defp hid(x), do: x\nend\n");
  const NodeId add = ex_id(nk::FUNCTION, "m::MyApp.Math::add");
  // Both clauses of `add` have the same id, whatever their arity, so the lookup returns two nodes
  // and the module has two DEFINES edges to that id.
  const auto clauses = r.nodes(add);
  ASSERT_EQ(clauses.size(), 2u);
  EXPECT_EQ(vesk_test::cell_text(clauses[0], ck::DOC), "Adds.");
  EXPECT_EQ(vesk_test::cell_text(clauses[1], ck::DOC), "<none>");
  EXPECT_EQ(r.edges(ex_id(nk::PACKAGE, "m::MyApp.Math"), add, ec::DEFINES).size(), 2u);
  // The first clause adds nothing here, as the operator in `a + b` is not recorded as a call.
  EXPECT_EQ(ex_calls(r.fp, add), (std::vector<std::string>{"normalise"}));
  EXPECT_EQ(r.err, "[doc] elixir attrs attached=1 moduledoc=0 hidden=1 path=lib/m.ex\n");
}

TEST(ElixirFunctions, CallSitesInBodies) {
  const auto r = ex_parse(
      "defmodule A do\n"
      "  def run(id) do\n"
      "    first()\n"
      "    user = Repo.get(User, id)\n"
      "    MyApp.Accounts.get_user(id)\n"
      "    fun.(id)\n"
      "    if ok?(user) do\n      branch()\n    end\n"
      "    case x do\n      _ -> other()\n    end\n"
      "    Enum.map(xs, fn x -> inside(x) end)\n"
      "    x |> format(y)\n"
      "    x |> bare\n"
      "  end\n"
      "  def f(x) when is_integer(x) do\n    g(x)\n  end\n"
      "end\n");
  // Calls come out in reverse source order, the last statement first. `if` and `case` are not
  // listed but the calls in their blocks are; `bare`, piped into without parentheses, and
  // `inside`, within the `fn`, are absent. `fun.(id)` has an empty name after its dot, hence
  // `fun.`.
  EXPECT_EQ(ex_calls(r.fp, ex_id(nk::FUNCTION, "m::A::run")),
            (std::vector<std::string>{"format", "Enum.map", "other", "branch", "ok?", "fun.",
                                      "MyApp.Accounts.get_user", "Repo.get", "first"}));
  // A guarded head is named by the operator's left operand.
  EXPECT_EQ(ex_calls(r.fp, ex_id(nk::FUNCTION, "m::A::f")), (std::vector<std::string>{"g"}));
}

TEST(ElixirFunctions, ImportsUseAliasImportButNotRequire) {
  // Six statements are expected from this source: `require` gives none, the braces give one for
  // each module with the `MyApp` prefix joined on, and the `only:` list leaves no mark.
  const auto r = ex_parse(
      "defmodule A do\n  alias MyApp.Accounts.User, as: U\n  use GenServer\n  import Ecto.Query, only: [from: 2]\n"
      "  require Logger\n  alias MyApp.{Accounts, Billing.Invoice}\n  alias MyApp.Repo\nend\n",
      "lib/a.ex", "app::a");
  // (path, alias) of each statement: an alias of several modules is one
  // statement per module, and `as:` names the alias.
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& i : r.fp.imports) {
    EXPECT_EQ(i.from_module, "app::a");
    // `std::get` throws if the target is of another kind, so this line also checks that each
    // import names a module.
    const auto& m = std::get<it::Module>(i.target);
    found.emplace_back(m.path, m.alias.value_or("-"));
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"MyApp.Accounts.User", "U"},
                                                                     {"GenServer", "-"},
                                                                     {"Ecto.Query", "-"},
                                                                     {"MyApp.Accounts", "-"},
                                                                     {"MyApp.Billing.Invoice", "-"},
                                                                     {"MyApp.Repo", "-"}}));
}

// A route's qualified name is its method and joined path, so these strings show the scope nesting
// that the scan worked out.
std::vector<std::string> ex_routes(const vesk_test::ParseResult& r) { return r.qnames(nk::ROUTE); }

TEST(ElixirRoutes, ScopesVerbsAndResources) {
  // The `if` block and the `fn` each open a block that their own `end` closes; if they were not
  // counted, the first of those ends would close `/api` and `/home` would lose its prefix. The
  // second `/users` repeats the key `GET /api/users` and is dropped, so `:again` never becomes a
  // handler.
  const auto r = ex_parse(
      "defmodule MyAppWeb.Router do\n"
      "  pipeline :api do\n    plug :accepts, [\"json\"]\n  end\n"
      "  scope \"/api\", MyAppWeb do\n"
      "    pipe_through :api\n"
      "    get \"/users\", UserController, :index\n"
      "    if true do\n      x()\n    end\n"
      "    Enum.each(xs, fn x -> x end)\n"
      "    get \"/home\", PageController, :home, as: :root\n"
      "    get \"/users\", UserController, :again\n"
      "  end\n"
      "  scope \"admin/\" do\n    resources \"/users\", UserController\n  end\n"
      "  get \"/\", PageController, :index\n"
      "  # Router.get \"/no\" and :get \"/no\" are no verbs\n"
      "  Router.get \"/no\"\n"
      "end\n",
      "lib/router.ex");
  EXPECT_EQ(ex_routes(r), (std::vector<std::string>{"GET /api/users", "GET /api/home", "GET /admin/users",
                                                    "POST /admin/users", "PUT /admin/users", "PATCH /admin/users",
                                                    "DELETE /admin/users", "GET /"}));
  const NodeId users = ex_id(nk::ROUTE, "GET /api/users");
  EXPECT_EQ(r.node(users)->confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(vesk_test::cell_text(r.node(users), ck::ROUTE_METHOD), "GET");
  // The controller's action under the scope's alias; `as: :root` names the
  // route, not the action.
  EXPECT_EQ(r.refs(ec::HANDLED_BY, users), (std::vector<std::string>{"MyAppWeb.UserController.index"}));
  EXPECT_EQ(r.refs(ec::HANDLED_BY, ex_id(nk::ROUTE, "GET /api/home")),
            (std::vector<std::string>{"MyAppWeb.PageController.home"}));
  EXPECT_EQ(r.refs(ec::HANDLED_BY, ex_id(nk::ROUTE, "GET /")), (std::vector<std::string>{"PageController.index"}));
  // `resources` passes no action, and a route without one is emitted with no handler reference.
  EXPECT_TRUE(r.refs(ec::HANDLED_BY, ex_id(nk::ROUTE, "GET /admin/users")).empty());
  // Route lines count from zero: the `get` is the seventh line of the source, so 6.
  for (const auto& u : r.fp.unresolved)
    if (u.from == users) EXPECT_EQ(u.line, 6u);
}

TEST(ElixirRoutes, WordsInDocsStringsAndSigilsAreNoRoutes) {
  // The `end` inside the `@doc` heredoc would close the `/api` scope if it were read as a word,
  // and both later routes would lose their prefix. The multi-byte ellipsis checks that blanking
  // keeps byte offsets, since paths are read from the source at offsets found in the blanked copy.
  const auto r = ex_parse(
      "defmodule MyAppWeb.Router do\n"
      "  @moduledoc \"\"\"\n  Routes; for example get \"/doc\", and a scope \"/no\" do … end.\n  \"\"\"\n"
      "  scope \"/api\", MyAppWeb do\n"
      "    @doc \"\"\"\n    post \"/heredoc\", X, :y\n    end\n    \"\"\"\n"
      "    get \"/users/:id\", UserController, :show\n"
      "    x = ~s(get \"/sigil\") <> \"delete '/string'\" # put \"/comment\"\n"
      "    delete \"/users/:id\", UserController, :delete\n"
      "  end\n"
      "end\n",
      "lib/router.ex");
  EXPECT_EQ(ex_routes(r), (std::vector<std::string>{"GET /api/users/:id", "DELETE /api/users/:id"}));
  EXPECT_EQ(r.refs(ec::HANDLED_BY, ex_id(nk::ROUTE, "GET /api/users/:id")),
            (std::vector<std::string>{"MyAppWeb.UserController.show"}));
}

TEST(ElixirRoutes, ClientCalls) {
  // Two calls must give nothing: `request` is no HTTP verb, and a URL that begins with an
  // interpolation yields no path. `Req.delete` counts although it sits in an `fn`, because the
  // client walk descends into every named child.
  const auto r = ex_parse(
      "defmodule C do\n"
      "  def go(id, url) do\n"
      "    HTTPoison.get(\"https://h/api/users?x=1\")\n"
      "    Req.post!(url: \"/orders\")\n"
      "    Finch.build(:get, \"/health\")\n"
      "    Tesla.get(client, \"/items/#{id}\")\n"
      "    HTTPoison.get(\"#{url}/x\")\n"
      "    HTTPoison.request(:get, \"/nope\")\n"
      "    Enum.map(xs, fn x -> Req.delete(\"/gone\") end)\n"
      "  end\n"
      "end\n",
      "lib/c.ex");
  std::vector<std::string> eps;
  for (const auto& n : r.fp.nodes)
    if (r.fp.nav.kinds.at(n.id) == nk::ENDPOINT)
      eps.push_back(r.fp.nav.qnames.at(n.id) +
                    (n.confidence == vesk_core::Confidence::Strong ? " strong" : " medium"));
  // The walk takes the last child first, so sorting keeps the expectation independent of that
  // order.
  std::sort(eps.begin(), eps.end());
  EXPECT_EQ(eps, (std::vector<std::string>{"endpoint:DELETE:/gone strong", "endpoint:GET:/api/users strong",
                                           "endpoint:GET:/health strong",
                                           "endpoint:GET:/items/${\xE2\x80\xA6} medium",
                                           "endpoint:POST:/orders strong"}));
  EXPECT_NE(r.err.find("[elixir-http-client] 5 endpoints in lib/c.ex\n"), std::string::npos);
  const auto hit = vesk_test::cell_text(r.node(ex_id(nk::ENDPOINT, "endpoint:GET:/api/users")), ck::ENDPOINT_HIT);
  // Client positions count from one, unlike route lines: the third line, and column 5 after four
  // spaces.
  EXPECT_NE(hit.find("\"line\":3,\"col\":5"), std::string::npos) << hit;
}

// Comments, strings and sigils are blanked before the router scan, so hostile
// text there costs one linear pass; written as code (one statement a line or
// `;`-separated, so the grammar's tree stays flat) it reaches the scan.
TEST(ElixirHostile, ScansStayLinearAndDeepNestingSurvives) {
  // One clock runs over all the inputs below, so the budget at the end is shared by them.
  const auto started = vesk_testing::thread_cpu_clock::now();
  std::string scopes;
  // There is no quote anywhere, so the first search runs to the end of the text and its remembered
  // miss answers all the others.
  for (int i = 0; i < 30000; ++i) scopes += "scope\n";
  ex_parse(scopes);
  std::string commented = "# ";
  for (int i = 0; i < 500000; ++i) commented += "scope \"";
  EXPECT_TRUE(ex_routes(ex_parse(commented + "\n get \"/after\", C, :a\n")) ==
              std::vector<std::string>{"GET /after"});
  std::string far_quote = "get \"";
  // A single string of 2,400,000 bytes, far over `MAX_QUOTED`; the words inside it are blanked, so
  // only the first `get` looks for a path.
  for (int i = 0; i < 300000; ++i) far_quote += "get get ";
  ex_parse(far_quote + "\"\n");
  std::string unclosed;
  // The escaped quote does not close the string, so the second `get` on each line is text and not
  // a verb.
  for (int i = 0; i < 10000; ++i) unclosed += "get; x = \"\\\" get \"\n";
  ex_parse(unclosed);
  std::string many;
  // Distinct routes all survive, and each one's line is counted from the previous route, which
  // keeps the total linear.
  for (int i = 0; i < 20000; ++i) many += "get \"/r" + std::to_string(i) + "\", C, :a\n";
  EXPECT_EQ(ex_routes(ex_parse(many)).size(), 20000u);
  std::string shared;
  // 40,000 verbs share one quoted path of 1000 bytes, short enough to be accepted. The scopes do
  // not change between them, so only the first `get` and the first `post` join a path.
  for (int i = 0; i < 20000; ++i) shared += "get; scope; post; ";
  ex_parse(shared + "\"" + std::string(1000, 'p') + "\" do get \"/in\" end\n");
  std::string blocks;
  for (int i = 0; i < 3000; ++i) blocks += "scope \"/s\" do\n";
  for (int i = 0; i < 20000; ++i) blocks += "get \"/r" + std::to_string(i) + "\"\n";
  for (int i = 0; i < 3000; ++i) blocks += "end\n";
  const auto nested = ex_routes(ex_parse(blocks));
  ASSERT_EQ(nested.size(), 20000u);
  // Only the outer 32 scopes add to the path; the other 2968 are plain blocks that still consume
  // their own `end`.
  EXPECT_EQ(nested[0], "GET " + [] { std::string p; for (int i = 0; i < 32; ++i) p += "/s"; return p; }() + "/r0");
  std::string deep = "def f do\n";
  // Ten thousand nested calls would strain a recursive walk; the walks below module level use
  // explicit stacks.
  for (int i = 0; i < 10000; ++i) deep += "g(";
  deep += std::string(10000, ')') + "\nend\n";
  ex_parse(deep);
  std::string modules;
  for (int i = 0; i < 3000; ++i) modules += "defmodule A do\n";
  for (int i = 0; i < 3000; ++i) modules += "end\n";
  // Module nesting is cut off at a depth, so 3000 nested modules leave 65 nodes.
  EXPECT_EQ(ex_parse(modules).qnames(nk::PACKAGE).size(), 65u);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - started, std::chrono::seconds(20));
}

TEST(ElixirModules, EmptyFileIsJustTheFileNode) {
  const auto r = ex_parse("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  // The CODE cell is present and holds an empty text.
  EXPECT_EQ(vesk_test::cell_text(&r.fp.nodes[0], ck::CODE), "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace elixir_test
