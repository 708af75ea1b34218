// The Swift parser: module-scoped types and extensions, members, field types,
// imports, call qualifiers, URL client endpoints and route registrations.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "fixtures/parse_checks.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_swift/parse.h"

namespace swift_parser_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

// The parser and sw_id must be given the same repo, because it is part of each node id; with two
// different values the lookups by id would find nothing.
constexpr vesk_core::RepoId SW_REPO{19};

// The debug switches are read once per process, so they are set before any parse.
const bool SW_DEBUG_ON = [] {
  ::setenv("VESK_SWIFT_DEBUG", "1", 1);
  ::setenv("VESK_QNAME_DEBUG", "1", 1);
  // The lambda runs while namespace-scope constants are initialised, ahead of the tests, and its
  // last setenv argument replaces a value already in the environment. The returned true only gives
  // the constant something to hold and a test something to assert.
  return true;
}();

// Composes an id from the same parts as the parser's code_id, so a test can ask for a node by kind
// and qualified name. A change to either side must be made in both.
NodeId sw_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", SW_REPO, kind, qname); }

// The defaults matter to the expected names: open types of the default module land in its parent,
// App::Models, while private types and top-level functions stay under App::Models::User. The path
// turns up again in the parameter facts and the debug lines.
vesk_test::ParseResult swift_parse(const std::string& src, std::string_view module = "App::Models::User",
                                   std::string_view path = "App/Models/User.swift") {
  // The parse runs inside the capture, which is how the debug lines reach `r.err` for the tests
  // that search it.
  return vesk_test::parse_captured([&] { return vesk_parser_swift::parse_file(src, path, module, SW_REPO); });
}

// Each call site as "kind:receiver:name".
std::vector<std::string> swift_calls(const vesk_code_domain::FileParse& fp) {
  // Sites keep the order of `fp.calls`, so comparing the list checks the order too. Bare, self and
  // super calls have no receiver and give two parts, as in "bare:load"; a qualifier of another
  // type is left out.
  std::vector<std::string> out;
  for (const auto& c : fp.calls) {
    if (auto* b = std::get_if<cq::Bare>(&c.qualifier)) out.push_back("bare:" + b->name);
    else if (auto* s = std::get_if<cq::SelfMethod>(&c.qualifier)) out.push_back("self:" + s->name);
    else if (auto* u = std::get_if<cq::SuperMethod>(&c.qualifier)) out.push_back("super:" + u->name);
    else if (auto* a = std::get_if<cq::Attribute>(&c.qualifier)) out.push_back("attr:" + a->base + ":" + a->name);
    else if (auto* x = std::get_if<cq::ComplexReceiver>(&c.qualifier))
      out.push_back("complex:" + x->receiver + ":" + x->name);
  }
  return out;
}

// Gives the text of each CODE cell up to its first brace, with the space before it: `struct User {
// ... }` becomes "struct User ". A text without a brace is kept whole, since substr accepts npos
// as a length, and a null node gives an empty list.
std::vector<std::string> cell_kinds_and_heads(const vesk_core::Node* n) {
  std::vector<std::string> out;
  if (!n) return out;
  for (const auto& c : n->cells)
    if (c.kind == ck::CODE) out.push_back(c.payload.data.substr(0, c.payload.data.find('{')));
  return out;
}

TEST(SwiftTypes, TopLevelTypesScopeToTheModuleParentUnlessPrivate) {
  auto r = swift_parse("struct User {}\nprivate struct Cache {}\nfileprivate class Box {}\nextension Box { func open() {} }\n"
                       "public enum Kind { case a\n func f() {} }\nprotocol Store { func save() }\nactor Worker {}\n");
  // User takes the parent scope, App::Models, while the private Cache is put under the file's own
  // module. Private types of the same name in two modules therefore get different ids.
  EXPECT_EQ(r.qnames(nk::STRUCT), (std::vector<std::string>{"App::Models::User", "App::Models::User::Cache"}));
  // The fileprivate Box follows the same rule as Cache, and an actor counts as a CLASS.
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"App::Models::User::Box", "App::Models::Worker"}));
  EXPECT_EQ(r.qnames(nk::ENUM), (std::vector<std::string>{"App::Models::Kind"}));
  EXPECT_EQ(r.qnames(nk::INTERFACE), (std::vector<std::string>{"App::Models::Store"}));
  // The extension of the file-private class lands on it; protocol requirements are no nodes.
  EXPECT_EQ(r.qnames(nk::METHOD),
            (std::vector<std::string>{"App::Models::User::Box::open", "App::Models::Kind::f"}));
  // The STRUCT and the MODULE share a qualified name but not an id.
  ASSERT_NE(r.node(sw_id(nk::STRUCT, "App::Models::User")), nullptr);
  // The defining edge starts at the file's module even though the struct's name is scoped to that
  // module's parent.
  EXPECT_EQ(r.edges(sw_id(nk::MODULE, "App::Models::User"), sw_id(nk::STRUCT, "App::Models::User"), ec::DEFINES).size(),
            1u);
}

TEST(SwiftTypes, ExtensionsFoldIntoTheTypeOfTheirFileWhateverTheOrder) {
  auto r = swift_parse("extension User { func a() {} }\nstruct User { func b() {} }\nextension User { var n: Int { 1 } }\n");
  const auto structs = r.nodes(sw_id(nk::STRUCT, "App::Models::User"));
  ASSERT_EQ(structs.size(), 1u);
  // The source opens with an extension, yet the struct's cell comes first: fold_cells puts a real
  // declaration's cells in front and appends those of an extension. The second extension therefore
  // ends up last.
  EXPECT_EQ(cell_kinds_and_heads(structs[0]),
            (std::vector<std::string>{"struct User ", "extension User ", "extension User "}));
  // Folding adds cells only. The edge is pushed with the node at the first sight of the id, so
  // three declarations still leave one edge.
  EXPECT_EQ(r.edges(sw_id(nk::MODULE, "App::Models::User"), sw_id(nk::STRUCT, "App::Models::User"), ec::DEFINES).size(),
            1u);
  // Members are found in source order across the three declarations, and the computed property n
  // is a METHOD like the functions.
  EXPECT_EQ(r.qnames(nk::METHOD),
            (std::vector<std::string>{"App::Models::User::a", "App::Models::User::b", "App::Models::User::n"}));

  // A type declared elsewhere is extended as a CLASS under the module parent;
  // a nested type's extension keeps its dotted name.
  auto other = swift_parse("extension Account { func c() {} }\nextension Outer.Inner {}\n");
  // Outer.Inner is taken as one name and not split into scopes, so it does not become
  // App::Models::Outer::Inner.
  EXPECT_EQ(other.qnames(nk::CLASS), (std::vector<std::string>{"App::Models::Account", "App::Models::Outer.Inner"}));
}

TEST(SwiftTypes, MembersFieldTypesAndCounters) {
  // The last checks of this test read debug output, so the switches have to be on before they mean
  // anything.
  ASSERT_TRUE(SW_DEBUG_ON);
  auto r = swift_parse(R"(class Store {
  let client = APIClient(baseURL: url)
  var tags: [String]
  var name: String? = nil
  var a: Int, b = Cache()
  let x = makeClient()
  var total: Int { items.count }
  var state: State = .idle { didSet { render() } }
  init() { load() }
  init(x: Int) { self.load() }
  deinit { stop() }
  subscript(i: Int) -> Int { get { fetch(i) } }
  struct Inner { func deep() {} }
})");
  const std::string s = "App::Models::Store";
  // Both initialisers share the name init and therefore one id and one node. Plain stored
  // properties such as client and tags are absent; only the computed total and the observed state
  // become methods. A nested type's members carry its name as well.
  EXPECT_EQ(r.qnames(nk::METHOD),
            (std::vector<std::string>{s + "::total", s + "::state", s + "::init", s + "::deinit", s + "::subscript",
                                      s + "::Inner::deep"}));
  EXPECT_EQ(r.qnames(nk::STRUCT), (std::vector<std::string>{s + "::Inner"}));
  const auto init = r.nodes(sw_id(nk::METHOD, s + "::init"));
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(cell_kinds_and_heads(init[0]).size(), 2u);  // both initialisers' cells
  const auto& ft = r.fp.nav.field_types;
  const auto fields = ft.find(sw_id(nk::CLASS, s));
  ASSERT_NE(fields, ft.end());
  std::map<std::string, std::string> got(fields->second.begin(), fields->second.end());
  // Two properties are missing on purpose: tags, because an array has no simple type name, and x,
  // because makeClient does not start with a capital. The type of name is read through its
  // optional, b is typed by the call Cache(), and the annotation of state is used rather than its
  // initial value.
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"client", "APIClient"}, {"name", "String"}, {"a", "Int"}, {"b", "Cache"}, {"state", "State"}}));
  EXPECT_TRUE(r.fp.properties.contains(sw_id(nk::METHOD, s + "::total")));
  // An observed stored property's observers run on a write, not on a read.
  EXPECT_FALSE(r.fp.properties.contains(sw_id(nk::METHOD, s + "::state")));
  EXPECT_FALSE(r.fp.properties.contains(sw_id(nk::METHOD, s + "::init")));
  // The counters count declarations, not nodes: init=2 although both fold into one node.
  // computed=2 covers total and the observed state, and fields=5 equals the size of the map above.
  EXPECT_NE(r.err.find("[swift] members init=2 deinit=1 subscript=1 computed=2 fields=5 infix_calls=0"),
            std::string::npos)
      << r.err;
  // Only the second initialiser writes `self.load()`; the bare `load()` of the first is not
  // counted as a self call.
  EXPECT_NE(r.err.find("[swift-calls] self=1 super=0 file=App/Models/User.swift"), std::string::npos) << r.err;
}

TEST(SwiftCalls, QualifiersFollowHowTheCalleeIsWritten) {
  struct Case {
    std::string body;
    std::vector<std::string> calls;
  };
  // The expected lists fix the walk order as well: an outer call comes before the calls in its
  // receiver, so `make().load()` lists load first, and sibling statements come out last to first.
  // Calls inside a local function or class are not attributed to the enclosing body.
  const std::vector<Case> cases = {
      {"load()", {"bare:load"}},
      {"self.load()", {"self:load"}},
      {"Self.make()", {"self:make"}},
      {"super.viewDidLoad()", {"super:viewDidLoad"}},
      {"store.save(item)", {"attr:store:save"}},
      {"URLSession.shared.dataTask(with: url)", {"complex:URLSession.shared:dataTask"}},
      {"make().load()", {"complex:make():load", "bare:make"}},
      {"let v = total + compute()", {"bare:compute"}},
      {"DispatchQueue.main.async { self.refresh() }", {"complex:DispatchQueue.main:async", "self:refresh"}},
      {"func local() { hidden() }\n class L { func m() { hidden() } }", {}},
      {"a()\n b()\n c()", {"bare:c", "bare:b", "bare:a"}},
  };
  for (const Case& c : cases) {
    auto r = swift_parse("class V { func run() {\n" + c.body + "\n} }");
    EXPECT_EQ(swift_calls(r.fp), c.calls) << c.body;
    // A call inside a closure, such as `self.refresh()`, still belongs to the method that contains
    // the closure.
    for (const auto& site : r.fp.calls) EXPECT_EQ(site.from, sw_id(nk::METHOD, "App::Models::V::run")) << c.body;
  }
}

TEST(SwiftCalls, LabelsOfCallsAndParametersOfDeclarations) {
  struct Case {
    std::string call;
    std::string labels;
  };
  // The string for `load()` is empty but present, because the call has a suffix with no arguments
  // in it. An operator expression such as `\.$url == u` is a single unlabelled argument.
  const std::vector<Case> calls = {
      {"load()", ""},
      {"filter(\\.$url == u)", "_:"},
      {"filter(by: u, 2)", "by:_:"},
      {"get(\"/x\") { req in 1 }", "_:{:"},
      {"animate(0.3) { a() } completion: { b() }", "_:{:{completion:"},
  };
  for (const Case& c : calls) {
    auto r = swift_parse("class V { func run() {\n" + c.call + "\n} }");
    // Stops the test here when no call was found, since front() on an empty vector is undefined.
    ASSERT_FALSE(r.fp.calls.empty()) << c.call;
    // The call under test must be the first site. That holds for `animate` too, as calls inside
    // its closures are listed after the call that takes them.
    EXPECT_EQ(r.fp.calls.front().labels, std::optional<std::string>(c.labels)) << c.call;
  }
  namespace nf = vesk_code_domain::nav_fact;
  auto r = swift_parse(
      "extension QueryBuilder {\n  func filter(by url: URL, _ n: Int = 1, tags: String...) -> Self { self }\n"
      "  fileprivate init(buffer: ByteBuffer) {}\n}\n"
      "fileprivate extension String { init(text t: String) {} }\nfunc top(a: Int) {}\n");
  // An id without facts gives an empty list, so a wrong name fails as a readable mismatch instead
  // of dereferencing end().
  auto facts = [&](NodeKindId kind, std::string_view qname) {
    const auto f = r.fp.nav.facts.find(sw_id(kind, qname));
    return f == r.fp.nav.facts.end() ? std::vector<vesk_code_domain::NavFact>{} : f->second;
  };
  using Facts = std::vector<vesk_code_domain::NavFact>;
  // The three letters stand for a required, a defaulted and a variadic parameter. The declaration
  // is visible outside its file, so the path stays empty.
  EXPECT_EQ(facts(nk::METHOD, "App::Models::QueryBuilder::filter"), (Facts{nf::Parameters{"by:_:tags:", "rdv", "", false}}));
  EXPECT_EQ(facts(nk::METHOD, "App::Models::QueryBuilder::init"),
            (Facts{nf::Parameters{"buffer:", "r", "App/Models/User.swift", true}}));
  // This initialiser has no modifier of its own; the flag and the path come from the fileprivate
  // extension around it. The one above is private through its own modifier, in an extension that
  // is not.
  EXPECT_EQ(facts(nk::METHOD, "App::Models::String::init"),
            (Facts{nf::Parameters{"text:", "r", "App/Models/User.swift", true}}));
  // A top-level function keeps the file's module as its scope, unlike a top-level type, which
  // moves up to the parent.
  EXPECT_EQ(facts(nk::FUNCTION, "App::Models::User::top"), (Facts{nf::Parameters{"a:", "r", "", false}}));
}

TEST(SwiftFile, ImportsTopLevelFunctionsAndRootModules) {
  auto r = swift_parse("import Foundation\nimport UIKit.UIView\nimport struct A.B\n@testable import Core\n"
                       "@_implementationOnly import Hidden\nlet x = 1\nfunc helper() { go() }\n"
                       "struct Root {}\n",
                       "Main", "Main.swift");
  // Five statements must give five imports, whatever attribute or kind word they carry.
  ASSERT_EQ(r.fp.imports.size(), 5u);
  // (path, line, testable): only `@testable` marks the import so.
  std::vector<std::tuple<std::string, std::uint32_t, bool>> got;
  // std::get throws if a target is not a Module, so the loop also checks the kind of every import.
  for (const auto& i : r.fp.imports) got.emplace_back(std::get<it::Module>(i.target).path, i.line, i.testable);
  // Lines count from zero. The word struct in `import struct A.B` is dropped and the dotted path
  // kept whole.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::uint32_t, bool>>{
                     {"Foundation", 0, false}, {"UIKit.UIView", 1, false}, {"A.B", 2, false}, {"Core", 3, true},
                     {"Hidden", 4, false}}));
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{"Main::helper"}));
  // Main has no parent module, so the type gets no prefix at all, while the function above still
  // takes Main as its scope.
  EXPECT_EQ(r.qnames(nk::STRUCT), (std::vector<std::string>{"Root"}));
  EXPECT_EQ(swift_calls(r.fp), (std::vector<std::string>{"bare:go"}));

  auto bare = swift_parse("let a = 1\nprint(a)\n");
  // A top-level constant and a top-level call declare nothing that gets a node, which leaves a
  // single node for the whole file.
  EXPECT_EQ(bare.fp.nodes.size(), 1u);
}

TEST(SwiftFile, QnameDebugLineCountsTypesExtensionsAndPrivateOnes) {
  auto r = swift_parse("struct User {}\nprivate struct Cache {}\nextension User {}\n");
  // The total of 3 includes the extension and the private struct; the two figures in parentheses
  // are parts of it, not additions to it.
  EXPECT_NE(r.err.find("[qname] swift: 3 top-level types scoped to App::Models (1 extensions, 1 file-private kept) "
                       "file=App/Models/User.swift"),
            std::string::npos)
      << r.err;
}

// Each entry reads as qualified name, confidence and hit cell, separated by spaces. Nodes of
// another kind, or with no kind recorded, are skipped, and a confidence other than Strong is
// written as medium.
std::vector<std::string> endpoints(const vesk_test::ParseResult& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    auto k = r.fp.nav.kinds.find(n.id);
    if (k == r.fp.nav.kinds.end() || k->second != nk::ENDPOINT) continue;
    out.push_back(r.fp.nav.qnames.at(n.id) + (n.confidence == vesk_core::Confidence::Strong ? " strong " : " medium ") +
                  vesk_test::cell_text(&n, ck::ENDPOINT_HIT));
  }
  return out;
}

TEST(SwiftClients, UrlLiteralsBecomeEndpointsWithTheBodysVerb) {
  struct Case {
    std::string body;
    std::string qname;
    std::string confidence;
    std::string host;  // empty: no host key
  };
  // An endpoint is strong only when its path has no interpolation and no verb was taken from
  // httpMethod. The verb is upper-cased, an unknown one such as FETCH leaves GET in force, and of
  // two assignments the last wins. A URL inside a nested function adds no endpoint.
  const std::vector<Case> cases = {
      {R"(let u = URL(string: "https://api.example.com/health"))", "endpoint:GET:/health", "strong", "api.example.com"},
      {"let u = URL(string: \"https://api.example.com/users/\\(id)\")\n request.httpMethod = \"POST\"",
       "endpoint:POST:/users/${\u2026}", "medium", "api.example.com"},
      {"let u = URL(string: \"https://h.io/users/\\(id)\")", "endpoint:GET:/users/${\u2026}", "medium", "h.io"},
      {"let u = URL(string: \"/items\")\n r.httpMethod = \"post\"", "endpoint:POST:/items", "medium", ""},
      {"let u = URL(string: \"/items\")\n r.httpMethod = \"FETCH\"", "endpoint:GET:/items", "strong", ""},
      {"r.httpMethod = \"PUT\"\n r.httpMethod = \"DELETE\"\n let u = URL(string: \"/x\")", "endpoint:DELETE:/x", "medium",
       ""},
      {"let u = URL(string: base + \"/items\")", "endpoint:GET:/items", "strong", ""},
      {"func inner() { r.httpMethod = \"PATCH\"; let u = URL(string: \"/hidden\") }\n let v = URL(string: \"/shown\")",
       "endpoint:PATCH:/shown", "medium", ""},
  };
  for (const Case& c : cases) {
    auto r = swift_parse("func ping() {\n" + c.body + "\n}");
    const auto eps = endpoints(r);
    // Exactly one endpoint is required before eps[0] is read below; an empty list ends the test
    // here.
    ASSERT_EQ(eps.size(), 1u) << c.body;
    // Only the front is compared, because the text of the hit cell follows the confidence.
    EXPECT_TRUE(eps[0].starts_with(c.qname + " " + c.confidence)) << eps[0];
    // For a case without a host the search is for an empty host value, and the two sides agree
    // only if that text is absent.
    EXPECT_EQ(eps[0].find("\"host\":\"" + c.host + "\"") != std::string::npos, !c.host.empty()) << eps[0];
  }
  auto twice = swift_parse("func a() { let u = URL(string: \"/h\") }\nfunc b() { let u = URL(string: \"/h\") }");
  EXPECT_EQ(endpoints(twice).size(), 1u);
  // The two functions share one endpoint node, but each keeps its own edge to it.
  EXPECT_EQ(twice.count(ec::CALLS), 2u);
}

// Routes come out in node order. The confidence is checked here, so each test that lists routes
// also verifies that they are all Medium.
std::vector<std::string> routes(const vesk_test::ParseResult& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    auto k = r.fp.nav.kinds.find(n.id);
    if (k != r.fp.nav.kinds.end() && k->second == nk::ROUTE) {
      EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
      out.push_back(r.fp.nav.qnames.at(n.id));
    }
  }
  return out;
}

TEST(SwiftRoutes, RegistrationsJoinTheirLiteralsOncePerVerbAndPath) {
  struct Case {
    std::string src;
    std::vector<std::string> routes;
  };
  // Order follows the verb table and not the source, so GET /g precedes POST /p. The scan works on
  // raw text, hence the route in a comment. A parenthesis inside a string closes nothing. After a
  // match the scan resumes past the closing parenthesis, so the inner x.get adds its literal to
  // the outer path without becoming a route itself. The segments "api/" and "/users" are first
  // joined as "api///users", then reduced to /api/users.
  const std::vector<Case> cases = {
      // A path parameter keeps its colon, so client paths can match it.
      {R"(app.get("hello", ":name") { req in "hi" })", {"GET /hello/:name"}},
      {R"(app.post("users", use: create); app.post("users", use: create))", {"POST /users"}},
      {R"(app.get("users/:id") { _ in })", {"GET /users/:id"}},
      {R"(app.get(); app.get(path))", {}},
      {"app.delete(\"items\", \"\\(id)\") { _ in }", {"DELETE /items/\\(id)"}},
      {R"(app.get("a)b") { _ in })", {"GET /a)b"}},
      {"// app.put(\"c\")\n", {"PUT /c"}},
      {R"(app.post("p") {}; app.get("g") {})", {"GET /g", "POST /p"}},
      {"app.get(\"never\"", {}},
      {R"(r.get(x.get("inner"), "outer"))", {"GET /inner/outer"}},
      // Slashes written into the segments join as one: no route is //k.
      {R"(router.get("/k"); router.get("/"); r.post("api/", "/users"))", {"GET /k", "GET /", "POST /api/users"}},
      // A type's static call and the request's own members register nothing.
      {R"(let region = Environment.get("AWS_REGION"))", {}},
      {R"(let id = req.parameters.get("id"); let q = request.query.get("q"))", {}},
      {R"(app.get("ok") { req in req.parameters.get("id") })", {"GET /ok"}},
      {R"(routes.grouped("api").get("users") { _ in })", {"GET /users"}},
  };
  // The import is put in front of every source because the scan returns at once for a file that
  // imports no server library.
  for (const Case& c : cases) EXPECT_EQ(routes(swift_parse("import Vapor\n" + c.src)), c.routes) << c.src;
}

TEST(SwiftRoutes, OnlyFilesImportingAServerLibraryRegisterRoutes) {
  // A verb method in a file importing no server library is a store's, a
  // dictionary-like value's or a notification center's.
  struct Case {
    std::string src;
    std::vector<std::string> routes;
  };
  // A module matches by its full name or by the name followed by a dot: Vapor.Request counts,
  // while VaporToolbox only shares the first letters and does not. The attribute on a testable
  // import makes no difference.
  const std::vector<Case> cases = {
      {"import Foundation\nlet v = info.get(\"id\"); try store.delete(\"key\")", {}},
      {"import UIKit\nNotificationCenter.default.post(name: .x, object: [\"url\": u])", {}},
      {"/// try store.get(\"key\", as: String.self)\nfunc f() {}", {}},
      {"import Kitura\nrouter.get(\"k\") { _, _, _ in }", {"GET /k"}},
      {"import Hummingbird\nrouter.get(\"h\") { _, _ in \"x\" }", {"GET /h"}},
      {"@testable import Vapor\napp.post(\"v\") { _ in }", {"POST /v"}},
      {"import struct Vapor.Request\napp.put(\"s\") { _ in }", {"PUT /s"}},
      {"import VaporToolbox\napp.get(\"t\") { _ in }", {}},
  };
  // The sources go in as written, with no import added, since the import is what these cases vary.
  for (const Case& c : cases) EXPECT_EQ(routes(swift_parse(c.src)), c.routes) << c.src;
}

TEST(SwiftHostile, UnclosedRegistrationsAndDeepNestingStayLinear) {
  std::string unclosed = "import Vapor\n";
  // The text is about 1.2 million bytes and none of the parentheses closes. Scanning to the end
  // from every occurrence would take some 120 billion steps; the close table is built once and
  // then read at each hit.
  for (int i = 0; i < 200000; ++i) unclosed += "x.get(";
  const double t0 = vesk_testing::thread_cpu_seconds();
  auto r = swift_parse(unclosed);
  EXPECT_TRUE(routes(r).empty());
  const double t1 = vesk_testing::thread_cpu_seconds();
  std::string deep_expr = "func f() { let v = ";
  // Ten thousand nested parentheses would mean as many nested calls in a recursive walk, which
  // could exhaust the call stack; the walks keep their pending nodes on an explicit stack.
  for (int i = 0; i < 10000; ++i) deep_expr += "(a + ";
  deep_expr += "g()";
  for (int i = 0; i < 10000; ++i) deep_expr += ")";
  deep_expr += " }\n";
  // Nothing is asked of the result: returning at all, within the time limit at the end, is the
  // check.
  auto e = swift_parse(deep_expr);
  const double t2 = vesk_testing::thread_cpu_seconds();
  std::string deep_type = "class T { var v: ";
  for (int i = 0; i < 10000; ++i) deep_type += "[";
  deep_type += "Int";
  for (int i = 0; i < 10000; ++i) deep_type += "]";
  deep_type += "\n";
  // Nesting goes far past MAX_TYPE_DEPTH, beyond which types get no node. Each level's CODE cell
  // holds its whole text, so giving every level a node would cost quadratic memory.
  for (int i = 0; i < 10000; ++i) deep_type += "class N { ";
  for (int i = 0; i < 10000; ++i) deep_type += "}";
  deep_type += " }\n";
  auto d = swift_parse(deep_type);
  // Only the presence of classes is checked, since the outer levels must survive the depth limit.
  EXPECT_FALSE(d.qnames(nk::CLASS).empty());
  // A long chain and URL calls nested in one another's arguments: every call
  // is found once, receivers past a bound are kept empty.
  std::string chain = "func g() { let v = a";
  // Each call's receiver is the whole chain before it, four bytes longer every time. Stored in
  // full, the receivers would add up to about 200 million bytes.
  for (int i = 0; i < 10000; ++i) chain += ".b()";
  chain += "\n let u = ";
  for (int i = 0; i < 10000; ++i) chain += "URL(string: ";
  chain += "\"/x\"";
  for (int i = 0; i < 10000; ++i) chain += ")";
  chain += " }\n";
  auto c = swift_parse(chain);
  // Ten thousand `.b()` calls and ten thousand URL calls, each counted once.
  EXPECT_EQ(c.fp.calls.size(), 20000u);
  EXPECT_EQ(endpoints(c).size(), 1u);
  // Equals the number of nested URL calls, not the 20000 call sites, although there is a single
  // endpoint to point at.
  EXPECT_EQ(c.count(ec::CALLS), 10000u);
  std::size_t empty_receivers = 0;
  // The bool from empty() is added as 0 or 1, so this counts the complex receivers that were left
  // blank.
  for (const auto& site : c.fp.calls)
    if (auto* x = std::get_if<cq::ComplexReceiver>(&site.qualifier)) empty_receivers += x->receiver.empty();
  // At least one blank receiver shows that the chain did pass the bound; the exact count is left
  // open so that the bound can change.
  EXPECT_GT(empty_receivers, 0u);
  const double t3 = vesk_testing::thread_cpu_seconds();
  // One budget covers all the inputs together. On failure the message gives the three spans
  // separately: unclosed calls, deep expression, then deep types with the long chain.
  EXPECT_LT(t3 - t0, 30.0) << t1 - t0 << " " << t2 - t1 << " " << t3 - t2;
}

}  // namespace
}  // namespace swift_parser_test
