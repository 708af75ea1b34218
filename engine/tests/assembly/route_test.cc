#include "vesk/engine/assembly/route.h"
#include "assembly/route_planned.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"

using namespace vesk_engine::route;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;
using vesk_core::RepoId;

namespace {

std::vector<Source> files(std::initializer_list<const char*> paths) {
  std::vector<Source> out;
  for (const char* p : paths) out.emplace_back(p, "");
  return out;
}

// A stand-in parser: one MODULE node under the planned name and one edge
// without evidence. "THROW" in the text throws, "FAIL" fails.
std::expected<FileParse, std::string> fake_parser(std::string_view source, std::string_view path,
                                                  std::string_view language, RepoId repo,
                                                  std::string_view module_qname) {
  if (source.find("THROW") != std::string_view::npos) throw std::runtime_error("boom in " + std::string(path));
  if (source.find("FAIL") != std::string_view::npos) return std::unexpected(std::string("tree-sitter parse produced no tree"));
  FileParse p;
  const NodeId module = NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, module_qname);
  p.nodes.push_back(vesk_core::Node{module, repo, vesk_core::Confidence::Strong, {}});
  const auto seg = module_qname.rfind("::");
  p.nav.record(module, seg == std::string_view::npos ? module_qname : module_qname.substr(seg + 2), module_qname,
               vesk_core::node_kind::MODULE);
  p.edges.push_back(vesk_core::Edge{module, NodeId{42}, vesk_core::edge_category::CALLS,
                                    vesk_core::Confidence::Strong, {}});
  return p;
}

struct FakeParser {
  FakeParser() { set_parser_for_tests(&fake_parser); }
  ~FakeParser() { set_parser_for_tests(nullptr); }
};

const vesk_parser_go::GoModules NO_GO;

}  // namespace

TEST(ModulePlan, CrossAndSameGroupCollisions) {
  {
    const auto src = files({"a/user.ts", "a/user.py"});
    const ModuleQnames plan = ModuleQnames::plan(src);
    EXPECT_EQ(plan.module_qname("a/user.ts"), "a::user.ts");
    EXPECT_EQ(plan.module_qname("a/user.py"), "a::user.py");
    EXPECT_EQ(plan.cross_files, 2u);
    EXPECT_EQ(plan.cross_stems, 1u);
    EXPECT_EQ(plan.cross_ambiguous, 0u);
    EXPECT_EQ(plan.cross_language_marker("r"),
              "[modules] cross-language stems: files=2 stems=1 same-group-ambiguous=0 repo=r");
    EXPECT_FALSE(plan.same_group_marker("r"));
    EXPECT_FALSE(plan.c_cpp_marker("r"));
    EXPECT_EQ(plan.module_qname("never/seen.ts"), "never::seen");
  }
  {
    const ModuleQnames plan = ModuleQnames::plan(files({"a/x.ts", "a/x.tsx", "a/x.py"}));
    EXPECT_EQ(plan.cross_ambiguous, 1u);
    EXPECT_EQ(plan.cross_files, 3u);
    EXPECT_EQ(plan.by_file.size(), 3u);
  }
  {
    // Vue counts as typescript, Kotlin as java: same-group collisions.
    const ModuleQnames plan =
        ModuleQnames::plan(files({"a/user.ts", "a/user.vue", "a/User.kt", "a/User.java"}));
    EXPECT_EQ(plan.cross_files, 0u);
    EXPECT_EQ(plan.same_files, 4u);
    EXPECT_EQ(plan.same_group_marker("r"), "[modules] same-group stems: files=4 stems=2 (java=1 typescript=1) repo=r");
  }
  {
    const ModuleQnames plan = ModuleQnames::plan(files({"a/x.c", "a/x.py", "inc/util.h", "inc/util.hpp", "src/util.cc"}));
    EXPECT_TRUE(plan.by_file.contains("a/x.c"));
    EXPECT_FALSE(plan.by_file.contains("a/x.py"));
    EXPECT_EQ(plan.c_cpp_files, 4u);
    EXPECT_EQ(plan.c_cpp_headers, 2u);
    EXPECT_EQ(plan.c_cpp_marker("r"), "[modules] c_cpp: 4 files named by file name (2 headers) repo=r");
  }
  {
    // Stems met out of order, several groups per stem: each stem counted once.
    const ModuleQnames plan = ModuleQnames::plan(files({"a/x.ts", "b/y.py", "d/w.ts", "a/x.py", "a/x.tsx", "b/y.go",
                                                       "c/z.ts", "d/w.vue", "d/w.jsx", "e/v.py", "e/v.py"}));
    EXPECT_EQ(plan.cross_stems, 2u);      // a::x (typescript twice, python), b::y (python, go)
    EXPECT_EQ(plan.cross_ambiguous, 1u);  // a::x
    EXPECT_EQ(plan.cross_files, 5u);
    EXPECT_EQ(plan.same_files, 5u);       // d::w three times, e::v twice
    EXPECT_EQ(plan.same_groups, (std::map<std::string, std::uint64_t, std::less<>>{{"python", 1}, {"typescript", 1}}));
    EXPECT_EQ(plan.by_file, (std::set<std::string, std::less<>>{"a/x.ts", "a/x.py", "a/x.tsx", "b/y.py", "b/y.go",
                                                                  "d/w.ts", "d/w.vue", "d/w.jsx", "e/v.py"}));
  }
  {
    // Non-code files never collide and are never counted; order does not matter.
    const ModuleQnames a = ModuleQnames::plan(files({"a/x.yaml", "a/x.json", "a/x.proto", "a/x.ts"}));
    EXPECT_TRUE(a.by_file.empty());
    const ModuleQnames b = ModuleQnames::plan(files({"a/user.py", "z.go", "a/user.ts"}));
    const ModuleQnames c = ModuleQnames::plan(files({"a/user.ts", "a/user.py", "z.go"}));
    EXPECT_EQ(b, c);
  }
  const ModuleQnames plan = ModuleQnames::plan(files({"a/user.ts"}));
  EXPECT_EQ(plan.module_id("a/user.ts", RepoId{5}),
            NodeId::from_parts("code", RepoId{5}, vesk_core::node_kind::MODULE, "a::user"));
}

TEST(ParserRoute, NonCodeKindsHaveNoRoute) {
  for (const char* p : {"x.proto", "s.avsc", "q.graphql", "a.json", "deploy/app.yml", "Dockerfile", "package.json",
                        ".env.local", "notes.xyz", "app.component.html", "schema.prisma"})
    EXPECT_FALSE(parser_route(p)) << p;
  EXPECT_EQ(parser_route("src/app.py"), "python");
}

TEST(ParserRoute, RoutesToParserAgreesWithTheRoute) {
  for (const char* p : {"x.proto", "s.avsc", "q.graphql", "q.gql", "a.json", "a.JSON", "deploy/app.yml", "x.yaml",
                        "Dockerfile", "api.dockerfile", "package.json", "go.mod", ".env", ".env.local",
                        "db/migrations/1.sql", "notes.xyz", "app.component.html", "schema.prisma", "src/app.py",
                        "web/a.component.ts", "lib/x.js", "a.vue", "main.go", "Makefile", "a/b.tsx", "c.h"})
    EXPECT_EQ(routes_to_parser(p), parser_route(p).has_value()) << p;
}

// A rebuild leaves unread the texts a cached parse or a kept schema reading
// serves, and reads every other kind's.
TEST(ParserRoute, ServedWithoutTextIsAParsedFileOrAGraphqlSchema) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"q.graphql", true},  {"api/q.gql", true},      {"s.graphqls", true}, {"src/app.py", true},
      {"a.vue", true},      {"x.proto", false},       {"s.avsc", false},    {"a.json", false},
      {"x.yaml", false},    {"package.json", false},  {"notes.xyz", false}, {"db/migrations/1.sql", false}};
  for (const auto& [p, served] : cases) {
    EXPECT_EQ(served_without_text(p), served) << p;
    EXPECT_EQ(routes_to_graphql_schema(p), served && !routes_to_parser(p)) << p;
  }
}

TEST(PathParts, ExtensionAndName) {
  EXPECT_EQ(path_extension("a/b.yaml"), "yaml");
  EXPECT_FALSE(path_extension("a/.yaml"));
  EXPECT_FALSE(path_extension("Makefile"));
  EXPECT_FALSE(path_extension("a.b/c"));
  // An extension that is not UTF-8 is none; a non-ASCII one that is stays.
  EXPECT_FALSE(path_extension("a/b.y\xFFml"));
  EXPECT_FALSE(path_extension("a/b.\xC3"));
  EXPECT_EQ(path_extension("a/b.\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(file_name_of("a/b/c.ts"), "c.ts");
  EXPECT_EQ(file_name_of("c.ts"), "c.ts");
  // The text after the last "/", whatever stands before it or after it.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"", ""},         {"/", ""},          {"a/", ""},      {"/x", "x"},      {"a//b", "b"},
      {"a/b/", ""},     {".a/.b", ".b"},    {"x\\y", "x\\y"}, {"a/b.c/d", "d"}, {"\xC3/\xA9", "\xA9"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(file_name_of(path), name) << path;
  // A path's extension is its last component's.
  for (const char* p : {"a/b.yaml", "a/.yaml", "Makefile", "a.b/c", "x/y.z/w.ts", "d/e.f.g", "h/.i.j", "k/l."})
    EXPECT_EQ(path_extension(p), path_extension(file_name_of(p))) << p;
}

TEST(Route, KindsDecideInOrder) {
  const ModuleQnames plan;
  RouteContext ctx{NO_GO, plan, RepoId{1}, std::nullopt};
  struct Case {
    const char* path;
    int variant;           // 0 None, 1 Synthetic
    const char* language;  // of a Synthetic
  };
  const Case cases[] = {
      {"deploy/app.YAML", 0, ""},        {"Settings.JSON", 1, "json"},      {"x/.yaml", 0, ""},
      {"Dockerfile.yml", 1, "yaml"},     {"package.json", 1, "manifest"},   {".env", 1, "dotenv"},
      {"cfg/.env.local", 1, "dotenv"},   {".envrc", 0, ""},                 {"prod.env", 0, ""},
      {".component.html", 0, ""},        {"a.component.html", 1, "angular"}, {"svc.proto", 1, "proto"},
      {"s.graphql", 1, "graphql"},       {"README", 0, ""},                 {"Dockerfile", 1, "dockerfile"},
      {"db/schema.prisma", 1, "prisma"},
  };
  for (const Case& c : cases) {
    const Routed r = route_one(c.path, "{}", ctx, nullptr);
    ASSERT_EQ(static_cast<int>(r.index()), c.variant) << c.path;
    if (c.variant == 1) EXPECT_EQ(std::get<routed::Synthetic>(r).language, c.language) << c.path;
  }
}

TEST(Route, CodeFilesParseStampAndCrashInIsolation) {
  FakeParser fake;
  const auto src = files({"app/main.py"});
  RouteContext ctx{NO_GO, ModuleQnames::plan(src), RepoId{1}, std::nullopt};

  Routed ok = route_one("app/main.py", "x = 1", ctx, nullptr);
  auto& code = std::get<routed::Code>(ok);
  EXPECT_FALSE(code.cache_checked);
  EXPECT_EQ(code.language, "python");
  auto& parsed = std::get<outcome::Parsed>(code.outcome);
  // The parser's own edge carries its evidence; every node the IMPORTS cell.
  auto ev = vesk_code_domain::evidence::Evidence::of(parsed.parse.edges.at(0));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->emitter, "parser:python");
  EXPECT_TRUE(parsed.parse.nodes.at(0).cell(vesk_core::cell_type::IMPORTS));

  Routed crash = route_one("app/main.py", "THROW", ctx, nullptr);
  EXPECT_EQ(std::get<outcome::Failed>(std::get<routed::Code>(crash).outcome).error,
            "app/main.py: PANIC (python parser/extractors): boom in app/main.py");
  Routed fail = route_one("app/main.py", "FAIL", ctx, nullptr);
  EXPECT_EQ(std::get<outcome::Failed>(std::get<routed::Code>(fail).outcome).error,
            "app/main.py: tree-sitter parse produced no tree");
}

TEST(Route, ShortNameOfAFileNamedByFile) {
  FakeParser fake;
  const auto src = files({"src/util.ts", "src/util.py"});
  RouteContext ctx{NO_GO, ModuleQnames::plan(src), RepoId{3}, std::nullopt};
  auto r = parse_for_cache("", "src/util.ts", "typescript", RepoId{3}, NO_GO, ctx.module_qnames);
  ASSERT_TRUE(r);
  const NodeId module = ctx.module_qnames.module_id("src/util.ts", RepoId{3});
  EXPECT_EQ(r->first.nav.qnames.at(module), "src::util.ts");
  EXPECT_EQ(r->first.nav.names.at(module), "util");
}

TEST(Route, OtherFormIsTheFormNotPlannedWhicheverTheCachedParseHolds) {
  // src/util.ts: ordinary name "src::util", named-by-file "src::util.ts". A
  // cached parse is under the other form only when its module's name is the
  // form the plan does not give now; a third name, or the planned one, is not.
  struct Case {
    std::string_view planned;
    std::string_view cached;
    bool other;
  };
  const Case cases[] = {
      {"src::util", "src::util", false},       {"src::util", "src::util.ts", true},
      {"src::util", "lib::util", false},       {"src::util.ts", "src::util", true},
      {"src::util.ts", "src::util.ts", false}, {"src::util.ts", "lib::util", false},
      {"pkg", "src::util", true},              {"pkg", "pkg", false},
  };
  const NodeId module = NodeId{77};
  for (const Case& c : cases) {
    FileParse parse;
    parse.nodes.push_back(vesk_core::Node{module, RepoId{3}, vesk_core::Confidence::Strong, {}});
    parse.nav.qnames[module] = std::string(c.cached);
    EXPECT_EQ(cached_under_other_form(parse, "src/util.ts", c.planned), c.other) << c.planned << " / " << c.cached;
  }
  // No module node or no names: nothing to compare.
  FileParse empty;
  EXPECT_FALSE(cached_under_other_form(empty, "src/util.ts", "src::util.ts"));
  FileParse unnamed;
  unnamed.nodes.push_back(vesk_core::Node{module, RepoId{3}, vesk_core::Confidence::Strong, {}});
  unnamed.nav.qnames[NodeId{78}] = "src::util";
  EXPECT_FALSE(cached_under_other_form(unnamed, "src/util.ts", "src::util.ts"));
}

TEST(Route, CachedUnderTheOtherFormIsBypassed) {
  FakeParser fake;
  // Cached when src/util.ts was alone (ordinary name); now it collides.
  const auto before = files({"src/util.ts"});
  const auto after = files({"src/util.ts", "src/util.py"});
  const ModuleQnames plan_before = ModuleQnames::plan(before);
  auto old_parse = parse_for_cache("", "src/util.ts", "typescript", RepoId{3}, NO_GO, plan_before);
  ASSERT_TRUE(old_parse);
  EXPECT_FALSE(cached_under_other_form(old_parse->first, "src/util.ts", "src::util"));
  EXPECT_TRUE(cached_under_other_form(old_parse->first, "src/util.ts", "src::util.ts"));

  ParseCache cache = ParseCache::empty();
  cache.put("src/util.ts", vesk_engine::cache::content_hash(""), "typescript", old_parse->first);
  RouteContext ctx{NO_GO, ModuleQnames::plan(after), RepoId{3}, std::nullopt};
  Routed r = route_one("src/util.ts", "", ctx, &cache);
  auto& code = std::get<routed::Code>(r);
  EXPECT_TRUE(code.cache_checked);
  EXPECT_TRUE(code.cache_bypassed);
  ASSERT_TRUE(std::holds_alternative<outcome::Parsed>(code.outcome));

  // Same plan as when cached: a hit, nothing parsed.
  RouteContext same{NO_GO, plan_before, RepoId{3}, std::nullopt};
  Routed hit = route_one("src/util.ts", "changed text", same, &cache);
  EXPECT_TRUE(std::holds_alternative<outcome::Parsed>(std::get<routed::Code>(hit).outcome));  // other hash: parsed
  Routed hit2 = route_one("src/util.ts", "", same, &cache);
  EXPECT_TRUE(std::holds_alternative<outcome::Cached>(std::get<routed::Code>(hit2).outcome));
}

// The plan keeps what it found of each file for the routing: its parser route
// and the module name made of its path, which a file named by file (a stem
// two files claim, a C or C++ file) is not given by the plan.
TEST(ModulePlan, KeepsEachFilesRouteAndPathName) {
  const auto src = files({"a/x.ts", "a/x.py", "b/y.go", "inc/util.h", "config/app.yaml", "b/z.ts", "README"});
  PlannedFiles kept;
  const ModuleQnames plan = plan_files(src, kept);
  EXPECT_EQ(plan, ModuleQnames::plan(src));
  ASSERT_EQ(kept.routes.size(), src.size());
  ASSERT_EQ(kept.path_qnames.size(), src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    const std::string& path = src[i].first;
    EXPECT_EQ(kept.routes[i], parser_route(path)) << path;
    const bool path_named = parser_route(path) && *parser_route(path) != "c_cpp";
    EXPECT_EQ(kept.path_qnames[i], path_named ? vesk_engine::walk::path_to_qname(path) : "") << path;
  }
  // The kept name is the plan's own answer for a file not named by file.
  EXPECT_EQ(kept.path_qnames[5], plan.module_qname("b/z.ts"));
  EXPECT_NE(kept.path_qnames[0], plan.module_qname("a/x.ts"));
}

// Serving a cached file by what the plan kept answers as asking its path: a
// kept path name is not trusted for a file the plan now names by file.
TEST(Route, ServedByThePlannedRouteAndName) {
  FakeParser fake;
  const auto alone = files({"src/util.ts"});
  const auto clash = files({"src/util.ts", "src/util.py"});
  const ModuleQnames plan_alone = ModuleQnames::plan(alone);
  auto parsed = parse_for_cache("", "src/util.ts", "typescript", RepoId{3}, NO_GO, plan_alone);
  ASSERT_TRUE(parsed);
  ParseCache cache = ParseCache::empty();
  const std::uint64_t hash = vesk_engine::cache::content_hash("");
  cache.put("src/util.ts", hash, "typescript", parsed->first);
  const RouteContext ctx_alone{NO_GO, plan_alone, RepoId{3}, std::nullopt};
  const RouteContext ctx_clash{NO_GO, ModuleQnames::plan(clash), RepoId{3}, std::nullopt};
  struct Case {
    const char* name;
    const RouteContext* ctx;
    std::optional<std::string_view> route;
    std::string_view path_qname;
    bool served;
  };
  const Case cases[] = {
      {"kept route and name", &ctx_alone, "typescript", "src::util", true},
      {"name left to be made", &ctx_alone, "typescript", "", true},
      {"no route kept", &ctx_alone, std::nullopt, "src::util", false},
      {"another route", &ctx_alone, "python", "src::util", false},
      {"named by file now, path name kept", &ctx_clash, "typescript", "src::util", false},
      {"named by file now, name left to be made", &ctx_clash, "typescript", "", false},
  };
  for (const Case& c : cases) {
    Routed out = routed::Crashed{"earlier"};
    EXPECT_EQ(route_from_cache_planned("src/util.ts", c.route, c.path_qname, *c.ctx, &cache, hash, out), c.served)
        << c.name;
    EXPECT_EQ(std::holds_alternative<routed::Code>(out), c.served) << c.name;
    if (!c.served) EXPECT_TRUE(std::holds_alternative<routed::None>(out)) << c.name;
    // Asked by its path, the same file gets the same answer.
    Routed by_path;
    if (c.route == parser_route("src/util.ts") && (c.path_qname.empty() || c.path_qname == "src::util"))
      EXPECT_EQ(route_from_cache("src/util.ts", *c.ctx, &cache, hash, by_path), c.served) << c.name;
  }
  Routed none = routed::Crashed{"earlier"};
  EXPECT_FALSE(route_from_cache_planned("src/util.ts", "typescript", "src::util", ctx_alone, nullptr, hash, none));
  EXPECT_TRUE(std::holds_alternative<routed::None>(none));
}

// A parse served from the cache without its text lands whole in the result;
// any other answer leaves the result empty, never a parse decoded halfway.
TEST(Route, ServedFromTheCacheWholeOrNotAtAll) {
  FakeParser fake;
  const auto sources = files({"src/util.ts", "src/cut.ts", "src/bad.ts"});
  const ModuleQnames plan = ModuleQnames::plan(sources);
  auto parsed = parse_for_cache("", "src/util.ts", "typescript", RepoId{3}, NO_GO, plan);
  ASSERT_TRUE(parsed);
  const FileParse& stored = parsed->first;
  ParseCache cache = ParseCache::empty();
  const std::uint64_t hash = vesk_engine::cache::content_hash("");
  cache.put("src/util.ts", hash, "typescript", stored);
  // Kept encoded as read from a file: cut short near its end (what is read
  // before the cut is most of the parse), and bytes that are no parse at all.
  const std::string whole = vesk_engine::cache::format::encode_parse(stored);
  const std::string cut = whole.substr(0, whole.size() - 12);
  const std::string junk(40, '\xff');
  auto put_encoded = [&](const char* path, const std::string& bytes) {
    vesk_engine::cache::CacheEntry e;
    e.hash = hash;
    e.route = "typescript";
    e.encoded.bytes = bytes;
    e.encoded.slices = true;
    cache.entries.insert_or_assign(path, std::move(e));
  };
  put_encoded("src/cut.ts", cut);
  put_encoded("src/bad.ts", junk);
  ASSERT_FALSE(vesk_engine::cache::format::decode_parse(cut, true));

  RouteContext ctx{NO_GO, plan, RepoId{3}, std::nullopt};
  const RouteContext other_plan{NO_GO, ModuleQnames::plan(files({"src/util.ts", "src/util.py"})), RepoId{3},
                                std::nullopt};
  struct Case {
    const char* name;
    const char* path;
    std::uint64_t hash;
    const RouteContext* ctx;
    bool with_cache;
    bool served;
  };
  const Case cases[] = {
      {"hit", "src/util.ts", hash, &ctx, true, true},
      {"other hash", "src/util.ts", hash + 1, &ctx, true, false},
      {"no cache", "src/util.ts", hash, &ctx, false, false},
      {"not a parsed kind", "config/app.yaml", hash, &ctx, true, false},
      {"cached under the other form", "src/util.ts", hash, &other_plan, true, false},
      {"cut short", "src/cut.ts", hash, &ctx, true, false},
      {"not a parse", "src/bad.ts", hash, &ctx, true, false},
  };
  for (const Case& c : cases) {
    // The result may hold an earlier answer: it is replaced either way.
    Routed out = routed::Crashed{"earlier"};
    EXPECT_EQ(route_from_cache(c.path, *c.ctx, c.with_cache ? &cache : nullptr, c.hash, out), c.served) << c.name;
    if (!c.served) {
      EXPECT_TRUE(std::holds_alternative<routed::None>(out)) << c.name;
      continue;
    }
    const auto* code = std::get_if<routed::Code>(&out);
    ASSERT_NE(code, nullptr) << c.name;
    EXPECT_TRUE(code->cache_checked);
    EXPECT_EQ(code->content_hash, c.hash);
    EXPECT_EQ(code->language, "typescript");
    const auto* hit = std::get_if<outcome::Cached>(&code->outcome);
    ASSERT_NE(hit, nullptr) << c.name;
    EXPECT_EQ(hit->parse, stored) << c.name;
  }
  // With its text, a damaged entry is parsed afresh: the parse holds nothing
  // of what the damaged bytes gave, nor does the place the lookup read into.
  for (const char* path : {"src/cut.ts", "src/bad.ts"}) {
    FileParse place;
    EXPECT_FALSE(cache.get_into(path, hash, "typescript", place)) << path;
    EXPECT_EQ(place, FileParse{}) << path;
    Routed r = route_one(path, "", ctx, &cache, hash);
    const auto* fresh = std::get_if<outcome::Parsed>(&std::get<routed::Code>(r).outcome);
    ASSERT_NE(fresh, nullptr) << path;
    auto expected = parse_for_cache("", path, "typescript", RepoId{3}, NO_GO, plan);
    ASSERT_TRUE(expected);
    EXPECT_EQ(fresh->parse, expected->first) << path;
  }
}

TEST(SyntheticParse, ModuleFirstThenGroups) {
  const RepoId repo{9};
  const NodeId module = synthetic_module_id(repo, "config/app.yaml");
  EXPECT_EQ(module, NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, "config::app.yaml"));
  std::vector<std::vector<vesk_core::Node>> groups = {{vesk_core::Node{NodeId{10}, repo, {}, {}}},
                                                      {vesk_core::Node{NodeId{20}, repo, {}, {}},
                                                       vesk_core::Node{NodeId{21}, repo, {}, {}}}};
  vesk_code_domain::CodeNav nav;
  nav.record(NodeId{10}, "job", "config::app.yaml::job", vesk_core::node_kind::CRON_JOB);
  FileParse p = synthetic_parse("config/app.yaml", module, repo, std::move(groups), {}, {nav}, {});
  ASSERT_EQ(p.nodes.size(), 4u);
  EXPECT_EQ(p.nodes[0].id, module);
  EXPECT_EQ(p.nodes[0].confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(p.nodes[1].id, NodeId{10});
  EXPECT_EQ(p.nodes[3].id, NodeId{21});
  EXPECT_EQ(p.nav.names.at(module), "app.yaml");
  EXPECT_EQ(p.nav.qnames.at(module), "config::app.yaml");
  EXPECT_EQ(p.nav.kinds.at(NodeId{10}), vesk_core::node_kind::CRON_JOB);
}

TEST(AngularTemplate, ComponentSource) {
  const std::string t = "src/app/home.component.html";
  EXPECT_EQ(angular_component_source(t, {}), "src/app/home.component.ts");
  EXPECT_EQ(angular_component_source(t, {"src/app/home.component.tsx"}), "src/app/home.component.tsx");
  EXPECT_EQ(angular_component_source(t, {"src/app/home.component.tsx", "src/app/home.component.ts"}),
            "src/app/home.component.ts");
}

TEST(RepoRouting, FoldCacheAndLines) {
  FakeParser fake;
  const RepoId repo{11};
  std::vector<Source> src = {{"a/user.ts", "export const a = 1"},
                             {"a/user.py", "x = 1"},
                             {"bad/one.py", "THROW"},
                             {"notes.txt", "plain"},
                             {"svc.proto", "syntax = \"proto3\";"},
                             {"bad/two.py", "FAIL"},
                             {"k8s/job.yaml", "kind: CronJob"}};

  // Without a cache.
  testing::internal::CaptureStderr();
  RepoParses first = parse_repo_files(src, repo, NO_GO, nullptr, "r");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.errors, (std::vector<std::string>{"bad/one.py: PANIC (python parser/extractors): boom in bad/one.py",
                                                    "bad/two.py: tree-sitter parse produced no tree"}));
  EXPECT_EQ(first.by_language.at("typescript").size(), 1u);
  EXPECT_EQ(first.by_language.at("python").size(), 1u);
  EXPECT_FALSE(first.by_language.contains("proto"));  // no service and no message: no parse
  // The grafts find parses by the plan the routing hands on: the one the
  // sources make, failed files included.
  EXPECT_EQ(first.module_qnames, ModuleQnames::plan(src));
  EXPECT_EQ(first.module_qnames.module_qname("a/user.py"), "a::user.py");
  EXPECT_NE(err.find("[parallel] r: routed 6 files on "), std::string::npos) << err;
  EXPECT_NE(err.find("threads (synthetic 2, reused 0, reparsed 2, failed 2)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[proto] 1 files -> 0 services, 0 rpcs, 0 packages\n[proto] files=1 services=0 messages=0 enums=0\n"),
            std::string::npos);
  EXPECT_NE(err.find("[modules] cross-language stems: files=2 stems=1 same-group-ambiguous=0 repo=r\n"),
            std::string::npos);
  EXPECT_EQ(err.find("[incremental]"), std::string::npos);

  // With a cache: a first incremental build parses, a second reuses.
  ParseCache cache = ParseCache::empty();
  cache.put("gone.py", 1, "python", FileParse{});
  testing::internal::CaptureStderr();
  RepoParses second = parse_repo_files(src, repo, NO_GO, &cache, "r");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[incremental] r: reused 0, reparsed 4, evicted 1 (parse cache, stamp=" +
                     std::string(vesk_engine::cache::build_stamp()) + ", source=diff)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(cache.entries.size(), 2u);  // the two parsed files; failed ones and gone.py dropped
  EXPECT_TRUE(cache.entries.contains("a/user.ts"));

  testing::internal::CaptureStderr();
  RepoParses third = parse_repo_files(src, repo, NO_GO, &cache, "r");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(synthetic 2, reused 2, reparsed 0, failed 2)"), std::string::npos) << err;
  EXPECT_EQ(third.module_qnames, first.module_qnames);  // served from the cache, planned the same
  EXPECT_NE(err.find("[incremental] r: reused 2, reparsed 2, evicted 0"), std::string::npos) << err;
  EXPECT_EQ(third.by_language, first.by_language);
  EXPECT_EQ(third.errors, first.errors);
  ASSERT_TRUE(cache.last_diff);
  EXPECT_EQ(cache.last_diff->reused, (std::vector<std::string>{"a/user.py", "a/user.ts"}));
}

// The walk's content hashes, when given, are what the cache is looked up and
// filled by, each for the text at its own index: a text the walk vouches for
// is not hashed again, and a hash that moved to another file's slot would
// reuse the wrong parse.
TEST(RepoRouting, CacheIsLookedUpByTheWalksHashes) {
  FakeParser fake;
  const RepoId repo{12};
  const std::vector<Source> src = {{"a/one.py", "x = 1"}, {"a/two.py", "y = 2"}};
  const std::vector<std::uint64_t> walked = {vesk_engine::cache::content_hash("x = 1"),
                                             vesk_engine::cache::content_hash("y = 2")};
  ParseCache cache = ParseCache::empty();
  testing::internal::CaptureStderr();
  parse_repo_files(src, repo, NO_GO, &cache, "r", walked);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(cache.entries.at("a/one.py").hash, walked[0]);
  EXPECT_EQ(cache.entries.at("a/two.py").hash, walked[1]);

  struct Case {
    std::vector<std::uint64_t> hashes;
    std::vector<std::string> reused;
  };
  const Case cases[] = {
      {walked, {"a/one.py", "a/two.py"}},
      {{walked[0], 77}, {"a/one.py"}},          // the walk found the second text changed
      {{walked[1], walked[0]}, {}},             // swapped: neither slot's hash is its own file's
      {{}, {"a/one.py", "a/two.py"}},           // none kept: the texts are hashed
  };
  for (const Case& c : cases) {
    ParseCache copy = cache;
    testing::internal::CaptureStderr();
    parse_repo_files(src, repo, NO_GO, &copy, "r", c.hashes);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(copy.last_diff);
    EXPECT_EQ(copy.last_diff->reused, c.reused) << c.hashes.size();
  }
}

// The cache keeps each fresh parse as the bytes a save writes for it, made
// from the very parse the routing hands on (each file's own, in a language
// list of several).
TEST(RepoRouting, TheCacheKeepsEachFreshParseAsTheBytesASaveWrites) {
  FakeParser fake;
  const std::vector<Source> src = {{"a/one.py", "x = 1"}, {"a/two.py", "y = 22"}, {"a/three.py", "z = 333"}};
  ParseCache cache = ParseCache::empty();
  testing::internal::CaptureStderr();
  const RepoParses out = parse_repo_files(src, RepoId{13}, NO_GO, &cache, "r");
  (void)testing::internal::GetCapturedStderr();
  const std::vector<FileParse>& parses = out.by_language.at("python");
  ASSERT_EQ(parses.size(), src.size());
  ASSERT_EQ(cache.entries.size(), src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    const vesk_engine::cache::CacheEntry& e = cache.entries.at(src[i].first);
    ASSERT_TRUE(e.is_encoded()) << src[i].first;
    EXPECT_EQ(std::string(e.encoded.bytes), vesk_engine::cache::format::store_parse(parses[i]).bytes) << src[i].first;
    EXPECT_EQ(e.decoded(), parses[i]) << src[i].first;
  }
}

TEST(RepoRouting, EmptyRepositoryStillWritesTheRoutingLine) {
  ParseCache cache = ParseCache::empty();
  cache.put("old.ts", 1, "typescript", FileParse{});
  testing::internal::CaptureStderr();
  RepoParses none = parse_repo_files({}, RepoId{1}, NO_GO, &cache, "empty");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(none.by_language.empty());
  EXPECT_NE(err.find("[parallel] empty: routed 0 files on "), std::string::npos);
  EXPECT_NE(err.find("reused 0, reparsed 0, evicted 1"), std::string::npos);
  EXPECT_TRUE(cache.entries.empty());
}
