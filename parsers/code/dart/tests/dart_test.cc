// The Dart parser: declarations, members, heritage, imports, field types,
// calls, HTTP clients, routes, base URLs and URL-shaped constants.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "fixtures/parse_checks.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_dart/parse.h"

namespace dart_parser_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
namespace nf = vesk_code_domain::nav_fact;

constexpr vesk_core::RepoId DT_REPO{23};

const bool DT_DEBUG_ON = [] {
  ::setenv("VESK_DART_DEBUG", "1", 1);
  return true;
}();

NodeId dt_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", DT_REPO, kind, qname); }

vesk_test::ParseResult dart_parse(const std::string& src, std::string_view path = "lib/m.dart") {
  return vesk_test::parse_captured([&] { return vesk_parser_dart::parse_file(src, path, "M", DT_REPO); });
}

std::string dart_qualifier(const vesk_code_domain::CallQualifier& q) {
  if (auto* b = std::get_if<cq::Bare>(&q)) return "bare:" + b->name;
  if (auto* s = std::get_if<cq::SelfMethod>(&q)) return "self:" + s->name;
  if (auto* a = std::get_if<cq::Attribute>(&q)) return "attr:" + a->base + ":" + a->name;
  if (auto* x = std::get_if<cq::ComplexReceiver>(&q)) return "complex:" + x->receiver + ":" + x->name;
  return "other";
}

std::vector<std::string> dart_calls(const vesk_code_domain::FileParse& fp, std::optional<NodeId> from = {}) {
  std::vector<std::string> out;
  for (const auto& c : fp.calls)
    if (!from || c.from == *from) out.push_back(dart_qualifier(c.qualifier));
  return out;
}

TEST(DartDeclarations, ClassHeritageComesOutAsReferencesInClauseOrder) {
  auto r = dart_parse("class A extends p.Base<T> with Mx, My implements I {}\nclass B extends Base<List<Other>> {}\n");
  std::vector<std::string> got;
  for (const auto& u : r.fp.unresolved)
    got.push_back(std::get<cq::Bare>(u.qualifier).name + (u.category == ec::INHERITS_FROM ? "/inherits" : "/implements"));
  EXPECT_EQ(got, (std::vector<std::string>{"Base/inherits", "Mx/implements", "My/implements", "I/implements",
                                           "Base/inherits"}));
  for (const auto& u : r.fp.unresolved) EXPECT_EQ(u.from_module, dt_id(nk::MODULE, "M"));
  EXPECT_EQ(r.fp.unresolved[0].from, dt_id(nk::CLASS, "M::A"));
}

TEST(DartDeclarations, EnumsConstantsAndCounters) {
  auto r = dart_parse("enum Color { red, green(1); const Color([this.v = 0]); final int v; String label() => x(); }");
  EXPECT_EQ(r.qnames(nk::ENUM), (std::vector<std::string>{"M::Color"}));
  EXPECT_EQ(r.qnames(nk::ATTRIBUTE), (std::vector<std::string>{"M::Color::red", "M::Color::green"}));
  EXPECT_EQ(r.edges(dt_id(nk::ENUM, "M::Color"), dt_id(nk::ATTRIBUTE, "M::Color::green"), ec::HAS_ATTRIBUTE).size(),
            1u);
  EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"M::Color::Color", "M::Color::label"}));
  EXPECT_NE(r.err.find("enum_members=2 accessors=0 ctors=1 operators=0 abstract=0 enum_constants=2"), std::string::npos)
      << r.err;
}

TEST(DartDeclarations, MembersOperatorsConstructorsAndExtensions) {
  auto r = dart_parse(R"(class Foo {
  Foo(this.x) : y = make() { init(); }
  Foo.named() : this(1);
  bool operator ==(Object o) => true;
  int get size => 1;
  void abstractOne();
  void baz() {}
}
extension on Foo { void bar() { baz(); } }
extension StringX on String { int get n => 1; }
extension on p.Other { void q() {} }
mixin Logger on Base { void log() {} }
extension type Meters(int value) {}
void baz() {}
)");
  EXPECT_EQ(r.qnames(nk::METHOD),
            (std::vector<std::string>{"M::Foo::Foo", "M::Foo::named", "M::Foo::operator==", "M::Foo::size",
                                      "M::Foo::abstractOne", "M::Foo::baz", "M::Foo::bar", "M::StringX::n",
                                      "M::extension<Other>::q", "M::Logger::log"}));
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"M::Foo", "M::StringX", "M::extension<Other>", "M::Logger",
                                                           "M::Meters"}));
  // A library-level baz shadows the extended type's member inside the extension.
  EXPECT_EQ(dart_calls(r.fp, dt_id(nk::METHOD, "M::Foo::bar")), (std::vector<std::string>{"bare:baz"}));
  // Initializer lists and bodies are collected from the constructor.
  EXPECT_EQ(dart_calls(r.fp, dt_id(nk::METHOD, "M::Foo::Foo")), (std::vector<std::string>{"bare:make", "bare:init"}));
  EXPECT_NE(r.err.find("[dart-members] mixins=1 extensions=2 extension_types=1 unnamed_ext_containers=1 enum_members=0 "
                       "accessors=2 ctors=2 operators=1 abstract=1 enum_constants=0"),
            std::string::npos)
      << r.err;
}

TEST(DartDeclarations, TopLevelFunctionsAccessorsAndVariables) {
  auto r = dart_parse("const base = '/api';\n/// The API root.\nconst documented = '/api';\nfinal client = Client();\n"
                      "int get x => 1;\nset x(int v) { save(v); }\nvoid ext();\nvar counter = 0;\n");
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{"M::documented", "M::client"}));
  EXPECT_EQ(vesk_test::cell_text(r.node(dt_id(nk::STATE_VAR, "M::documented")), ck::DOC), "The API root.");
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{"M::x", "M::ext"}));
  EXPECT_EQ(dart_calls(r.fp, dt_id(nk::STATE_VAR, "M::client")), (std::vector<std::string>{"bare:Client"}));
  EXPECT_EQ(dart_calls(r.fp, dt_id(nk::FUNCTION, "M::x")), (std::vector<std::string>{"bare:save"}));
  EXPECT_NE(r.err.find("[dart-top-level] bodies=2 accessors=2 bodyless=1 initialisers=2"), std::string::npos) << r.err;
}

TEST(DartImports, ShowHideAndAliases) {
  struct Case {
    std::string directive;
    std::vector<std::string> imports;
  };
  const std::vector<Case> cases = {
      {"import 'a.dart' show A, B hide B;", {"symbol a.dart A"}},
      {"import 'a.dart' hide B;", {"module a.dart -"}},
      {"import 'a.dart' as p show A;", {"module a.dart p"}},
      {"import 'a.dart' show A show B;", {"module a.dart -"}},
      {"import 'a.dart' show A, B show B, C;", {"symbol a.dart B"}},
      {"import '';", {}},
      {"import 'package:x/y.dart' if (dart.library.io) 'io.dart';", {"module package:x/y.dart -"}},
      {"export 'a.dart';\npart 'b.dart';", {}},
  };
  for (const Case& c : cases) {
    auto r = dart_parse(c.directive);
    std::vector<std::string> got;
    for (const auto& i : r.fp.imports) {
      if (auto* m = std::get_if<it::Module>(&i.target)) got.push_back("module " + m->path + " " + m->alias.value_or("-"));
      else if (auto* s = std::get_if<it::Symbol>(&i.target)) got.push_back("symbol " + s->module + " " + s->name);
    }
    EXPECT_EQ(got, c.imports) << c.directive;
  }
}

TEST(DartFieldTypes, DeclaredTypesWinAndInitialisersNameConstructedClasses) {
  auto r = dart_parse(R"(class S {
  final Dio dio;
  final Dio? maybe;
  final List<Item> items;
  final Map<String, Cache> caches = {};
  final a = ApiClient();
  final b = ApiClient.withBase(url);
  final c = net.ApiClient();
  final d = makeClient();
  final e = Client.instance;
  final f = Client()..init();
  final g = Client().build();
  static const h = Cache();
  static final i = DateTime.now();
  final j = Future.value(1);
  final k = const Config();
  final l = new p.Config();
})");
  const auto& ft = r.fp.nav.field_types.at(dt_id(nk::CLASS, "M::S"));
  std::map<std::string, std::string> got(ft.begin(), ft.end());
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"dio", "Dio"},
                                                     {"maybe", "Dio"},
                                                     {"a", "ApiClient"},
                                                     {"b", "ApiClient"},
                                                     {"c", "ApiClient"},
                                                     {"f", "Client"},
                                                     {"h", "Cache"},
                                                     {"i", "DateTime"},
                                                     {"k", "Config"},
                                                     {"l", "Config"}}));
  auto top = dart_parse("final client = ApiClient.withBase(url);");
  EXPECT_EQ(dart_calls(top.fp), (std::vector<std::string>{"attr:ApiClient:withBase"}));
}

TEST(DartCalls, QualifiersLocalsAndSiblingMembers) {
  auto r = dart_parse(R"(class Config { static Config load() => Config(); }
class W {
  void save() {}
  void run(Function cb) {
    tidy(); this.save(); repo.items.where(f); a.b().c(); save(); cb(); f()();
    void local() {}
    local(); super.build(); items.forEach((x) { hidden(x); }); Config.load(); a?.b(); a!.c();
  }
})");
  EXPECT_EQ(dart_calls(r.fp, dt_id(nk::METHOD, "M::W::run")),
            (std::vector<std::string>{"complex:a!:c", "attr:a:b", "attr:Config:load", "attr:items:forEach",
                                      "bare:f", "self:save", "attr:a:b", "complex:a.b():c", "complex:repo.items:where",
                                      "self:save", "bare:tidy"}));
  EXPECT_EQ(r.fp.nav.local_types.at(dt_id(nk::METHOD, "M::W::run")).at("Config"), "Config");
  EXPECT_NE(r.err.find("[dart-calls] self=1 bare=3 local_skip=2 file=lib/m.dart"), std::string::npos) << r.err;
}

std::vector<std::string> dart_kind_list(const vesk_test::ParseResult& r, NodeKindId kind) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    auto k = r.fp.nav.kinds.find(n.id);
    if (k == r.fp.nav.kinds.end() || k->second != kind) continue;
    std::string s = r.fp.nav.qnames.at(n.id) + (n.confidence == vesk_core::Confidence::Strong ? " strong" : " medium");
    if (kind == nk::ROUTE) s += " " + vesk_test::cell_text(&n, ck::ROUTE_METHOD) + " " + vesk_test::cell_text(&n, ck::ORIGIN);
    out.push_back(s);
  }
  return out;
}

TEST(DartRoutesAndClients, NavigationRoutesServerRoutesAndClientCalls) {
  auto r = dart_parse(
      "final r = [GoRoute(path: '/home'), GoRoute(path: \"/home\")];\n"
      "void main() { app.get('/items', h); http.get('/items'); }\n");
  EXPECT_EQ(dart_kind_list(r, nk::ROUTE),
            (std::vector<std::string>{"page:/home medium ANY {\"provenance\":\"nav_route\"}",
                                      "GET /items medium GET <none>"}));
  EXPECT_EQ(dart_kind_list(r, nk::ENDPOINT), (std::vector<std::string>{"endpoint:GET:/items strong"}));

  struct Case {
    std::string src;
    std::vector<std::string> routes;
  };
  const std::vector<Case> cases = {
      {"x(GoRoute(builder: b)); y(GoRoute(path: '/a'));", {"page:/a"}},
      {"GoRoute(path : '/x'); GoRoute(path: Routes.home, name: 'n'); z(path: '/y');", {"page:/x", "page:/y"}},
      {"GoRoute(path: '/" + std::string(257, 'a') + "');", {}},
      {"app.get('items'); dio.get('/items'); // router.post('/c')", {"POST /c"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : dart_kind_list(dart_parse(c.src), nk::ROUTE)) got.push_back(s.substr(0, s.find(" medium")));
    EXPECT_EQ(got, c.routes) << c.src;
  }
}

TEST(DartRoutesAndClients, DioReceiversGenericCallsAndBaseUrls) {
  auto r = dart_parse(R"(final backend = Dio(BaseOptions(baseUrl: '$host/api'));
Future<void> f() async {
  final u = await backend.get<Map<String, dynamic>>('/users');
  backend.get('/users');
  backend.options.baseUrl = other.options.baseUrl;
  client.get('https://api.example.com/users/list');
  api.fetch('/nothing');
}
class ApiConfig { static const baseUrl = 'https://api.example.com'; }
)");
  EXPECT_EQ(dart_kind_list(r, nk::ENDPOINT),
            // Later statements are walked first.
            (std::vector<std::string>{"endpoint:GET:/users/list strong", "endpoint:GET:/users strong"}));
  EXPECT_TRUE(dart_kind_list(r, nk::ROUTE).empty());
  std::vector<std::string> facts;
  for (const auto& f : r.fp.nav.facts.at(dt_id(nk::MODULE, "M"))) {
    if (auto* b = std::get_if<nf::ClientBase>(&f)) facts.push_back("base " + b->expr + " @" + std::to_string(b->line));
    if (auto* v = std::get_if<nf::ValueLiteral>(&f)) facts.push_back("literal " + v->name + "=" + v->value);
  }
  EXPECT_EQ(facts, (std::vector<std::string>{"base '$host/api' @0", "base other.options.baseUrl @4",
                                             "literal ApiConfig.baseUrl=https://api.example.com"}));
  EXPECT_NE(r.err.find("[dart-dio-receivers] bound=1 endpoints=2 route_skips=1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dart-dio-base] bases=2 (copy=1) literals=1 file=lib/m.dart"), std::string::npos) << r.err;
}

TEST(DartLiterals, AClassConstantAloneIsOneLiteralAndNoBase) {
  auto r = dart_parse("class ApiConfig { static const baseUrl = 'https://api.example.com'; }");
  EXPECT_NE(r.err.find("[dart-dio-base] bases=0 (copy=0) literals=1 file=lib/m.dart\n"), std::string::npos) << r.err;
  const auto& facts = r.fp.nav.facts.at(dt_id(nk::MODULE, "M"));
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(std::get<nf::ValueLiteral>(facts[0]), (nf::ValueLiteral{"ApiConfig.baseUrl", "https://api.example.com"}));
}

TEST(DartLiterals, ConstantsAndGettersOfUrlShape) {
  auto r = dart_parse(R"(const root = '/api';
const rel = 'items/all';
const joined = '$host/items';
String get home => '/home';
String get branch { if (x) { return '/a'; } return '/b'; }
String get single { return 'https://user:hunter2@h.io/x'; }
extension on Foo { static const hidden = '/h'; }
)");
  std::vector<std::string> got;
  for (const auto& f : r.fp.nav.facts.at(dt_id(nk::MODULE, "M")))
    if (auto* v = std::get_if<nf::ValueLiteral>(&f)) got.push_back(v->name + "=" + v->value);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "root=/api");
  EXPECT_EQ(got[1], "home=/home");
  // A credential in a URL constant is never stored.
  EXPECT_EQ(got[2].find("hunter2"), std::string::npos) << got[2];
  EXPECT_TRUE(got[2].starts_with("single=https://")) << got[2];
}

TEST(DartHostile, UnkeyedRoutesAndDeepNestingStayLinear) {
  std::string routes;
  for (int i = 0; i < 100000; ++i) routes += "GoRoute(";
  const auto t0 = vesk_testing::thread_cpu_clock::now();
  auto r = dart_parse(routes + " path: '/end'");
  EXPECT_EQ(dart_kind_list(r, nk::ROUTE).size(), 1u);
  std::string deep = "void f() { final v = ";
  for (int i = 0; i < 10000; ++i) deep += "g(";
  deep += "'/x'";
  for (int i = 0; i < 10000; ++i) deep += ")";
  deep += "; final s = '";
  for (int i = 0; i < 10000; ++i) deep += "${'";
  for (int i = 0; i < 10000; ++i) deep += "'}";
  deep += "'; List<";
  for (int i = 0; i < 10000; ++i) deep += "List<";
  deep += "int";
  for (int i = 0; i < 10001; ++i) deep += ">";
  deep += " x = []; }\n";
  auto d = dart_parse(deep);
  EXPECT_EQ(d.qnames(nk::FUNCTION), (std::vector<std::string>{"M::f"}));
  // A long chain and client calls nested in one another's arguments: every
  // call is found once, receivers past a bound are kept empty.
  std::string chain = "void g() { a";
  for (int i = 0; i < 10000; ++i) chain += ".b()";
  chain += "; ";
  for (int i = 0; i < 10000; ++i) chain += "client.get(";
  chain += "'/x'";
  for (int i = 0; i < 10000; ++i) chain += ")";
  chain += "; }\n";
  auto c = dart_parse(chain);
  EXPECT_EQ(c.fp.calls.size(), 20000u);
  EXPECT_EQ(dart_kind_list(c, nk::ENDPOINT), (std::vector<std::string>{"endpoint:GET:/x strong"}));
  std::size_t empty_receivers = 0;
  for (const auto& site : c.fp.calls)
    if (auto* x = std::get_if<cq::ComplexReceiver>(&site.qualifier)) empty_receivers += x->receiver.empty();
  EXPECT_GT(empty_receivers, 0u);
  EXPECT_EQ(c.count(ec::CALLS), 10000u);
  EXPECT_LT(std::chrono::duration<double>(vesk_testing::thread_cpu_clock::now() - t0).count(), 30.0);
}

}  // namespace
}  // namespace dart_parser_test
