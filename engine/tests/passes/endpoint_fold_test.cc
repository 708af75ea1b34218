#include "passes/endpoint_fold.h"

#include <gtest/gtest.h>

#include "passes/external_hosts.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes::endpoint_fold_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace nf = vesk_code_domain::nav_fact;
using vesk_code_domain::FileParse;
using vesk_code_domain::project_roots::ProjectRoot;
using vesk_code_extractors::constants::ConstTable;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId REPO{11};
const NodeId CALLER{1};

// One file with a caller and one client endpoint named by (method, path),
// whose hit payload is `payload`; the caller calls it.
FileParse endpoint_file(std::string_view path, const std::string& payload, std::string_view file = "src/api.ts") {
  FileParse p;
  const NodeId module = NodeId::from_parts("code", REPO, nk::MODULE, file);
  p.nodes.push_back(Node{module, REPO, vesk_core::Confidence::Strong,
                         {Cell{vesk_core::cell_type::POSITION,
                               CellPayload::json("{\"file\":\"" + std::string(file) + "\",\"start_line\":0}")}}});
  p.nav.record(module, "api", file, nk::MODULE);
  p.nodes.push_back(Node{CALLER, REPO, vesk_core::Confidence::Strong, {}});
  p.nav.record(CALLER, "load", "src::api::load", nk::FUNCTION, module);
  const NodeId ep = vesk_code_domain::endpoint::endpoint_id(REPO, "GET", path);
  p.nodes.push_back(Node{ep, REPO, vesk_core::Confidence::Strong,
                         {Cell{vesk_core::cell_type::ENDPOINT_HIT, CellPayload::json(payload)}}});
  p.nav.record(ep, std::string("GET ") + std::string(path), vesk_code_domain::endpoint::endpoint_qname("GET", path),
               nk::ENDPOINT, module);
  p.edges.push_back(Edge{CALLER, ep, ec::CALLS, vesk_core::Confidence::Strong, {}});
  return p;
}

FoldStats fold(FileParse& p, const ConstTable& consts, const PrefixContext& ctx = {}) {
  return fold_endpoint_paths_with(p, consts, REPO, ctx);
}

TEST(EndpointFold, ConstantTemplateFoldsCapturesTheHostAndMovesEdges) {
  ConstTable consts;
  consts.bind("BASE", "https://api.acme.io/api");
  FileParse p = endpoint_file("${BASE}/users", R"({"method":"GET","path":"${BASE}/users","file":"src/api.ts",)"
                                               R"("line":3,"col":5,"confidence":"strong","template":"${BASE}/users"})");
  const NodeId old_id = p.nodes[2].id;
  const FoldStats s = fold(p, consts);
  const NodeId new_id = vesk_code_domain::endpoint::endpoint_id(REPO, "GET", "/api/users");
  ASSERT_NE(old_id, new_id);
  EXPECT_EQ(p.nodes[2].id, new_id);
  EXPECT_EQ(p.edges[0].to, new_id);
  EXPECT_EQ(p.nav.qnames.at(new_id), "endpoint:GET:/api/users");
  EXPECT_EQ(p.nav.names.at(new_id), "GET /api/users");
  EXPECT_EQ(p.nav.kinds.at(new_id), nk::ENDPOINT);
  EXPECT_FALSE(p.nav.qnames.contains(old_id));
  EXPECT_EQ(p.nav.children.at(p.nodes[0].id).back(), new_id);
  EXPECT_EQ(p.nodes[2].cells[0].payload.data,
            R"({"method":"GET","path":"/api/users","file":"src/api.ts","line":3,"col":5,"confidence":"strong",)"
            R"("template":"${BASE}/users","folded_from":"${BASE}/users","host":"api.acme.io"})");
  EXPECT_EQ(p.nodes[2].confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(s.folded, 1u);
  EXPECT_EQ(s.captured, 1u);
  EXPECT_EQ(s.lines("r")[0], "[endpoint-fold] folded 1 endpoint paths, captured 1 hosts repo=r");
  EXPECT_EQ(s.lines("r")[1], "[endpoint-host] 1 client endpoints carry an authority (preset=0, captured=1) repo=r");

  // Pinned by the overlay: marked, and only Weak.
  ConstTable pinned;
  pinned.pin("BASE", "https://api.acme.io/api");
  FileParse q = endpoint_file("${BASE}/users", R"({"template":"${BASE}/users"})");
  fold(q, pinned);
  EXPECT_EQ(q.nodes[2].cells[0].payload.data,
            R"({"template":"${BASE}/users","path":"/api/users","folded_from":"${BASE}/users","host":"api.acme.io",)"
            R"("overlay":"const:BASE"})");
  EXPECT_EQ(q.nodes[2].confidence, vesk_core::Confidence::Weak);

  // A folded template makes the same endpoint again: a second run changes nothing.
  const FileParse once = p;
  EXPECT_EQ(fold(p, consts).folded, 0u);
  EXPECT_EQ(p, once);
}

// A template its parser read by the file's scope ("holes") folds no bare name
// of another file: only the constant a key names (a TypeScript module's
// exported one, through the importer's path aliases) or the overlay pins.
TEST(EndpointFold, ScopedTemplatesFoldTheirKeysAndPinsOnly) {
  ConstTable consts;
  consts.bind("base", "/elsewhere");  // another file's constant of the name
  consts.pin("API_BASE", "https://api.acme.io");
  const auto payload = [](std::string_view tmpl, std::string_view holes) {
    return R"({"method":"GET","path":"x","file":"src/api.ts","line":1,"col":1,"confidence":"medium","template":")" +
           std::string(tmpl) + R"(","holes":)" + std::string(holes) + "}";
  };
  FileParse config;
  const NodeId config_module = NodeId::from_parts("code", REPO, nk::MODULE, "src::config");
  config.nodes.push_back(Node{config_module, REPO, vesk_core::Confidence::Strong, {}});
  config.nav.record(config_module, "config", "src::config", nk::MODULE);
  config.nav.record_fact(config_module, nf::ValueLiteral{"ts:src::config::ROOT", "/api/v2"});
  config.nav.record_fact(config_module, nf::ValueLiteral{"ts:src::lib::index::LIB", "/lib"});
  vesk_graph::sources::TsAliasSet aliases;
  aliases.records.push_back({"", "", ".", {{"@/*", "src/*"}}, "tsconfig.json"});
  struct Case {
    const char* tmpl;
    const char* holes;
    const char* path;  // "" when nothing folds
  };
  const Case cases[] = {
      {"${base}/users", R"([""])", ""},
      {"${ROOT}/orders/${id}", R"(["ts-import:./config#ROOT",""])", "/api/v2/orders/${…}"},
      {"${R}/orders", R"(["ts-import:@/config#ROOT"])", "/api/v2/orders"},
      {"${LIB}/x", R"(["ts-import:./lib#LIB"])", "/lib/x"},
      {"${ROOT}/x", R"(["ts-import:./missing#ROOT"])", ""},
      {"${API_BASE}/users", R"([""])", "/users"},
      {"${ROOT}/x/${id}", R"(["ts-import:./config#ROOT"])", ""},  // keys not matching the substitutions
  };
  for (const Case& c : cases) {
    FileParse p = endpoint_file("x", payload(c.tmpl, c.holes), "src::api");
    std::vector<FileParse*> parses{&p, &config};
    fold_repo(parses, consts, REPO, {}, &aliases);
    const auto f = Fields::read(p.nodes[2].cells[0].payload.data);
    ASSERT_TRUE(f) << c.tmpl;
    EXPECT_EQ(f->str("path").value_or(""), *c.path ? c.path : "x") << c.tmpl;
  }
}

// A repository's run: each endpoint's hit is read once after the folds, for
// both the configured sites and the marking. The folded host came through a
// placeholder, so it configures its site; the literal public host is marked.
TEST(EndpointFold, RepoRunConfiguresFoldedHostsAndMarksTheRest) {
  ConstTable consts;
  consts.bind("base", "https://api.acme.io/api");  // lower case, no dot: configures nothing itself
  FileParse folded = endpoint_file("${base}/users", R"({"template":"${base}/users"})", "src/a.ts");
  FileParse literal =
      endpoint_file("/x", R"({"template":"https://api.github.com/x","host":"api.github.com"})", "src/b.ts");
  std::vector<FileParse*> parses = {&folded, &literal};
  const FoldStats s = fold_repo(parses, consts, REPO, {});
  EXPECT_EQ(s.folded, 1u);
  EXPECT_EQ(s.configured_sites, 1u);
  EXPECT_EQ(s.external, 1u);
  EXPECT_EQ(folded.nodes[2].cells[0].payload.data,
            R"({"template":"${base}/users","path":"/api/users","folded_from":"${base}/users","host":"api.acme.io"})");
  EXPECT_EQ(literal.nodes[2].cells[0].payload.data,
            R"({"template":"https://api.github.com/x","host":"api.github.com","external":true})");
}

TEST(EndpointFold, SecretLikeConstantsAreNeverFoldedIn) {
  ConstTable consts;
  consts.bind("API_TOKEN", "https://user:sekret@evil.io/t");
  consts.bind("BASE", "https://api.acme.io");
  EXPECT_EQ(fold_template("${API_TOKEN}/x", consts), std::nullopt);
  EXPECT_EQ(fold_template("${BASE}/a/${API_TOKEN}", consts), "https://api.acme.io/a/${\xE2\x80\xA6}");
  FileParse p = endpoint_file("${API_TOKEN}/x", R"({"template":"${API_TOKEN}/x"})");
  const FileParse before = p;
  fold(p, consts);
  EXPECT_EQ(p, before);
}

TEST(EndpointFold, PrefixesAndHosts) {
  const ConstTable consts;
  PrefixContext ctx;
  ctx.builders[{std::nullopt, "ApiClient", "get"}] = BuilderPrefix{"/api", "apiPrefix", {}};
  const std::string wrapper = R"({"file":"src/api.ts","wrapper_of":"ApiClient","wrapper":"get"})";
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"/users", "/api/users"}, {"/api", "/api"}, {"/api/users", "/api/users"},
                                         {"/apiusers", "/api/apiusers"}}) {
    FileParse p = endpoint_file(c.path, wrapper);
    const FoldStats s = fold(p, consts, ctx);
    EXPECT_EQ(p.nav.qnames.at(p.nodes[2].id), "endpoint:GET:" + c.want) << c.path;
    EXPECT_EQ(s.wrapper, c.want != c.path ? 1u : 0u) << c.path;
    if (c.want != c.path) {
      EXPECT_EQ(p.nodes[2].confidence, vesk_core::Confidence::Medium);
      EXPECT_NE(p.nodes[2].cells[0].payload.data.find(R"("prefix":"/api","prefix_from":"apiPrefix")"),
                std::string::npos);
    }
  }

  // Texts copied from the source into the payload are redacted.
  PrefixContext leaky;
  leaky.builders[{std::nullopt, "ApiClient", "get"}] = BuilderPrefix{"/api", "https://admin:hunter2@in.io/api", {}};
  FileParse l = endpoint_file("/users", wrapper);
  fold(l, consts, leaky);
  EXPECT_EQ(l.nodes[2].cells[0].payload.data.find("hunter2"), std::string::npos) << l.nodes[2].cells[0].payload.data;
  EXPECT_NE(l.nodes[2].cells[0].payload.data.find("\"prefix_from\":\"https://***@in.io/api\""), std::string::npos)
      << "PAYLOAD " << l.nodes[2].cells[0].payload.data;

  // A host in the text, or a preset host, never takes a prefix; a preset host is not captured again.
  FileParse hosted = endpoint_file("/users", R"({"raw":"https://x.io/users","wrapper_of":"ApiClient","wrapper":"get"})");
  FoldStats s = fold(hosted, consts, ctx);
  EXPECT_EQ(s.wrapper, 0u);
  EXPECT_EQ(s.captured, 1u);
  EXPECT_EQ(s.folded, 0u);  // only gains a host: same id and name
  EXPECT_EQ(hosted.nodes[2].id, vesk_code_domain::endpoint::endpoint_id(REPO, "GET", "/users"));
  FileParse preset = endpoint_file("/users", R"({"host":"x.io","wrapper_of":"ApiClient","wrapper":"get"})");
  s = fold(preset, consts, ctx);
  EXPECT_EQ(s.preset, 1u);
  EXPECT_EQ(s.captured + s.wrapper + s.folded, 0u);

  // A Dart base needs a leading "/" and a .dart file.
  PrefixContext dart;
  dart.dart_bases[std::nullopt] = BuilderPrefix{"/v2", "Env.base", {"BASE"}};
  FileParse d = endpoint_file("/items", R"({"file":"lib/api.dart"})", "lib/api.dart");
  s = fold(d, consts, dart);
  EXPECT_EQ(s.base, 1u);
  EXPECT_EQ(d.nav.qnames.at(d.nodes[2].id), "endpoint:GET:/v2/items");
  EXPECT_EQ(d.nodes[2].confidence, vesk_core::Confidence::Weak);  // the base depends on a pinned constant
  FileParse rel = endpoint_file("items", R"({"file":"lib/api.dart"})", "lib/api.dart");
  rel.nav.qnames[rel.nodes[2].id] = "endpoint:GET:items";  // a path that is not absolute
  EXPECT_EQ(fold(rel, consts, dart).base, 0u);
  EXPECT_EQ(s.lines("r").back(), "[endpoint-prefix] prefixed 1 endpoint paths (wrapper=0 base=1) prefixes=/v2 repo=r");
}

TEST(EndpointFold, AlternativeHostsOfALeadingConstant) {
  ConstTable consts;
  consts.bind("BASE", "https://eu.acme.io");
  consts.bind("BASE", "https://us.acme.io");
  FileParse p = endpoint_file("${BASE}/x", R"({"template":"${BASE}/x"})");
  fold(p, consts);
  const auto f = Fields::read(p.nodes[2].cells[0].payload.data);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->strings("hosts"), (std::vector<std::string>{"eu.acme.io", "us.acme.io"}));
}

TEST(EndpointFold, PrefixContextFromFacts) {
  ConstTable consts;
  consts.bind("Config.apiPrefix", "https://h.io/api/v1/");
  auto dart_file = [](std::string path, std::vector<std::string> bases) {
    FileParse p;
    const NodeId m = NodeId::from_parts("code", REPO, nk::MODULE, path);
    p.nodes.push_back(Node{m, REPO, vesk_core::Confidence::Strong,
                           {Cell{vesk_core::cell_type::POSITION, CellPayload::json("{\"file\":\"" + path + "\"}")}}});
    p.nav.record(m, path, path, nk::MODULE);
    std::uint32_t line = 0;
    for (auto& b : bases) p.nav.record_fact(m, nf::ClientBase{"dio", b, line++});
    return p;
  };
  FileParse a = dart_file("apps/a/lib/x.dart", {"'https://h.io/api/x/'", "'https://h.io/api/x'"});
  FileParse b = dart_file("apps/b/lib/y.dart", {"\"/api/a\"", "\"/api/b\""});
  FileParse c = dart_file("apps/c/lib/z.dart", {"'${host}/api'", "other.baseUrl"});
  FileParse top = dart_file("lib/w.dart", {"\"https://${host}/api\""});
  // A wrapper method with a URL prefix fact.
  FileParse w;
  const NodeId wm = NodeId::from_parts("code", REPO, nk::MODULE, "apps/a/src/client.ts");
  w.nodes.push_back(Node{wm, REPO, vesk_core::Confidence::Strong,
                         {Cell{vesk_core::cell_type::POSITION, CellPayload::json(R"({"file":"apps/a/src/client.ts"})")}}});
  w.nav.record(wm, "client", "apps::a::src::client", nk::MODULE);
  w.nav.record(NodeId{50}, "ApiClient", "ApiClient", nk::CLASS, wm);
  w.nav.record(NodeId{51}, "get", "ApiClient::get", nk::METHOD, NodeId{50});
  w.nav.record_fact(NodeId{51}, nf::UrlPrefix{"apiPrefix"});
  w.nav.record(NodeId{52}, "top", "top", nk::METHOD, wm);  // parent is a module: no builder
  w.nav.record_fact(NodeId{52}, nf::UrlPrefix{"apiPrefix"});

  std::vector<FileParse*> parses = {&a, &b, &c, &top, &w};
  const std::vector<ProjectRoot> roots = {ProjectRoot::make("apps/a", "dart", "pubspec.yaml", std::nullopt),
                                          ProjectRoot::make("apps/b", "dart", "pubspec.yaml", std::nullopt),
                                          ProjectRoot::make("apps/c", "dart", "pubspec.yaml", std::nullopt)};
  const PrefixContext ctx = PrefixContext::build(parses, consts, roots);
  ASSERT_EQ(ctx.dart_bases.size(), 2u);
  EXPECT_EQ(ctx.dart_bases.at(Owner("apps/a")), (BuilderPrefix{"/api/x", "'https://h.io/api/x/'", {}}));
  EXPECT_EQ(ctx.dart_bases.at(std::nullopt).prefix, "/api");
  EXPECT_EQ(ctx.notes.at("apps/b"), "bases disagree on /api/a,/api/b");
  EXPECT_EQ(ctx.notes.at("apps/c"), "unresolved base '${host}/api'");
  ASSERT_EQ(ctx.builders.size(), 1u);
  EXPECT_EQ(ctx.lookup(Owner("apps/a"), "ApiClient", "get"), (BuilderPrefix{"/api/v1", "apiPrefix", {}}));
  // Another project calling the wrapper finds the one project that defines it.
  EXPECT_EQ(ctx.lookup(Owner("apps/b"), "ApiClient", "get")->prefix, "/api/v1");

  EXPECT_EQ(dart_literal(R"(r'$x/api')"), "$x/api");
  EXPECT_EQ(base_of_value(*dart_literal(R"(r'$x/api')"), {}).kind, Base::Kind::Unresolved);
  EXPECT_EQ(dart_literal(R"("a\"b")"), std::nullopt);
  EXPECT_EQ(dart_literal(R"('x$id/y')"), "x${\xE2\x80\xA6}/y");
  EXPECT_EQ(base_of_value("https://h.io/", {}).kind, Base::Kind::NoPath);
}

}  // namespace
}  // namespace vesk_engine::passes::endpoint_fold_test
