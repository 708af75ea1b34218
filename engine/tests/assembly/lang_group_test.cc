/*
 * Checks the per-language stage of a build on small hand-made parses and graphs, without reading
 * source files from disk. The first tests take its parts singly: include paths turned into module
 * names, evidence stamped on edges the graph builder added, and the tallies behind the summary
 * lines. The later ones run whole language groups, to show that a module name collision stops one
 * group while another still builds, and that the C group reports its include search. Module ids
 * are derived from the qualified name and a shared repository id, so a test can recompute an id
 * and look for it in the result.
 */
#include <gtest/gtest.h>

#include "fixtures/evidence_edges.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/assembly.h"
#include "vesk/engine/assembly/lang_build.h"

namespace vesk_engine::assembly::lang_build {
namespace {

namespace ev = vesk_code_domain::evidence;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_test::edge;

// Part of the ids that module_id derives, and also passed to the group builds; the two must agree
// or the lookups by recomputed id would miss.
const RepoId REPO{7};

// The id depends on the qualified name and not on the file. Two files that map to one name
// therefore get the same id, which is the situation the collision test sets up.
NodeId module_id(std::string_view qname) { return NodeId::from_parts("code", REPO, nk::MODULE, qname); }

// One file: its MODULE node (with a POSITION naming `file`) and nothing else.
FileParse module_parse(std::string_view qname, std::string_view file) {
  // The POSITION cell is what tells two parses with the same module name apart: equal files mean a
  // repeat, different files mean a clash. The file name is pasted into the JSON unescaped, so
  // callers must pass names without quotes or backslashes.
  FileParse p;
  const NodeId id = module_id(qname);
  Node n{id, REPO, vesk_core::Confidence::Strong, {}};
  n.cells.push_back(Cell{vesk_core::cell_type::POSITION,
                         CellPayload::json("{\"file\":\"" + std::string(file) + "\",\"start_line\":0,\"end_line\":0}")});
  p.nodes.push_back(std::move(n));
  // The short name is the part after the last separator: src::a.c gives a.c, and a name without a
  // separator is used whole.
  const std::size_t sep = qname.rfind("::");
  p.nav.record(id, sep == std::string_view::npos ? qname : qname.substr(sep + 2), qname, nk::MODULE);
  return p;
}

TEST(LangGroup, IncludeResolution) {
  // util.h exists both beside tcp.c and under include, and x.h exists under two roots, so the
  // cases below can show which candidate wins.
  const std::set<std::string, std::less<>> modules = {"src::net::util.h", "include::a.h", "include::util.h",
                                                      "include::net::tcp.h", "lib::x.h", "lib2::x.h", "src::a.c"};
  // The order matters: x.h is found under both lib and lib2, and the expected answer is the one
  // from lib.
  const std::vector<std::string> roots = {"include", "lib", "lib2"};
  IncludeResolver r{roots, &modules, 0};
  struct Case {
    std::string importer, spec;
    std::optional<std::string> want;
    // How far the resolver's root counter must move for this one case: 1 when a search root
    // supplied the module, 0 when the path relative to the includer did or nothing was found.
    std::uint64_t via_roots;
  };
  // A quoted path that matches no module still yields its relative candidate, while an angle
  // include such as <stdio.h> yields nothing. A path that climbs out of the repository, is
  // absolute or is empty also yields nothing.
  const std::vector<Case> cases = {
      {"src::net::tcp.c", "<stdio.h>", std::nullopt, 0},
      {"src::net::tcp.c", "util.h", "src::net::util.h", 0},          // beside the includer wins over a root
      {"src::a.c", "../include/a.h", "include::a.h", 0},
      {"src::a.c", "net/tcp.h", "include::net::tcp.h", 1},           // through a root
      {"src::a.c", "nowhere.h", "src::nowhere.h", 0},                // the relative candidate, no module
      {"a.c", "../../x.h", std::nullopt, 0},
      {"src::a.c", "/usr/include/x.h", std::nullopt, 0},
      {"src::a.c", "x.h", "lib::x.h", 1},                            // first root in order wins
      {"src::a.c", "< net/tcp.h >", "include::net::tcp.h", 1},       // blanks inside brackets trimmed
      {"src::a.c", "<>", std::nullopt, 0},
      {"src::a.c", "  \"util.h\"  ", "include::util.h", 1},
  };
  for (const Case& c : cases) {
    // The counter runs on over all the cases of one resolver, so each case is judged by the
    // difference and not by the total.
    const std::uint64_t before = r.bound_via_roots;
    EXPECT_EQ(r.resolve(c.importer, c.spec), c.want) << c.spec;
    EXPECT_EQ(r.bound_via_roots - before, c.via_roots) << c.spec;
  }
  // The repository root as a root resolves every repository-relative path.
  const std::vector<std::string> top = {""};
  IncludeResolver at_top{top, &modules, 0};
  // Beside the includer the path would be other::src::a.c, which is no module; the empty root then
  // gives src::a.c.
  EXPECT_EQ(at_top.resolve("other::b.c", "src/a.c"), "src::a.c");
  // The free function gets neither roots nor a module set: it strips the quotes and applies the ..
  // step to the includer's directory, src::net, giving src::a.c.
  EXPECT_EQ(resolve_include_source("src::net::tcp.c", "\"../a.c\""), "src::a.c");
}

TEST(LangGroup, BuilderEdgesGetBuildEvidenceParserEdgesStayBare) {
  // An edge without cells has no evidence. The parser and the graph builder can both produce this
  // very edge, so the edge itself cannot say who made it; the counts have to.
  const Edge bare{NodeId{1}, NodeId{2}, ec::CALLS, vesk_core::Confidence::Strong, {}};
  std::vector<FileParse> parses(1);
  parses[0].edges.push_back(bare);
  Edge attributed = bare;
  ev::attach(attributed, ev::Evidence::make("parser:ts"));
  parses[0].edges.push_back(attributed);  // carries evidence: not counted
  const Unattributed m = unattributed_parse_edges(parses);
  // The two parsed edges join the same nodes with the same category, yet the count is 1, since the
  // attributed one is left out.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->second, 1u);

  // With a parser count of 1 for this edge, the first bare copy uses it up and stays bare, the
  // second is taken as added by the builder and stamped, and the attributed one keeps the cells it
  // had.
  std::vector<Edge> graph_edges = {bare, bare, attributed};
  stamp_graph_edges(graph_edges, m);
  EXPECT_TRUE(graph_edges[0].cells.empty());  // the parser's own edge
  ASSERT_EQ(graph_edges[1].cells.size(), 1u);  // one beyond the parser's count
  EXPECT_EQ(graph_edges[1].cells[0].payload.data, R"({"emitter":"graph:build","basis":"none"})");
  EXPECT_EQ(graph_edges[2].cells, attributed.cells);

  std::vector<Edge> all_new = {bare};
  // With no counts at all the first copy is already beyond the parser's share, so it is stamped.
  stamp_graph_edges(all_new, {});
  EXPECT_EQ(all_new[0].cells[0].payload.data, R"({"emitter":"graph:build","basis":"none"})");
}

TEST(LangGroup, TalliesHeritageAndEvidenceLines) {
  vesk_graph::types::RepoGraph g;
  // Ids 1 to 4 have a kind; id 9, used in the edges below, is left unrecorded on purpose to
  // exercise the missing-kind cases.
  g.nav.record(NodeId{1}, "A", "A", nk::CLASS);
  g.nav.record(NodeId{2}, "B", "B", nk::CLASS);
  g.nav.record(NodeId{3}, "m", "A::m", nk::METHOD);
  g.nav.record(NodeId{4}, "ep", "endpoint:GET:/x", nk::ENDPOINT);
  // The tallies read the emitter as well as the category: graph:refs and graph:rust_paths count as
  // refs, whereas graph:other, an emitter that merely contains graph:refs, and the very short g do
  // not. A site is counted when the evidence names a file and line.
  g.edges = {
      edge(1, 2, ec::INHERITS_FROM, std::nullopt),
      edge(3, 2, ec::IMPLEMENTS, std::nullopt),  // from a METHOD: not counted
      edge(9, 2, ec::IMPLEMENTS, std::nullopt),  // source without a kind: counted
      edge(1, 9, ec::IMPLEMENTS, std::nullopt),  // target without a kind: not counted
      edge(3, 1, ec::CALLS, ev::Evidence::make("graph:calls").at("a.ts", 1)),
      edge(3, 4, ec::CALLS, ev::Evidence::make("graph:calls")),  // a client fact, not a call
      edge(1, 2, ec::IMPORTS, ev::Evidence::make("graph:imports")),
      edge(1, 2, ec::USES, ev::Evidence::make("graph:refs").at("a.ts", 2)),
      edge(1, 2, ec::USES, ev::Evidence::make("graph:rust_paths").with_rule("enum_variant")),
      edge(1, 2, ec::USES, ev::Evidence::make("graph:other")),
      edge(1, 2, ec::USES, ev::Evidence::make("parser:graph:refs").at("a.ts", 3)),  // another emitter
      edge(1, 2, ec::USES, ev::Evidence::make("g")),
  };
  // An emitter written with an escape is still read: "graph:refs".
  Edge escaped = edge(1, 2, ec::USES);
  std::string text = ev::Evidence::make("graph:refs").at("a.ts", 4).to_json();
  // Replaces just the colon by its JSON escape. The decoded value is unchanged, so a reader that
  // compared raw text would miss this edge and report two refs instead of three.
  text.replace(text.find("graph:"), 6, "graph\\u003a");
  escaped.cells.push_back(vesk_core::Cell{vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(text)});
  g.edges.push_back(escaped);
  // A base type that could not be resolved; it supplies the second number of the heritage tally.
  g.unresolved.push_back({NodeId{1}, NodeId{1}, vesk_code_domain::call_qualifier::Bare{"X"}, ec::INHERITS_FROM, 0});
  const HeritageTally h = HeritageTally::of("java", g);
  // Bound is 2: the class-to-class edge and the one whose source has no kind. The method source
  // and the target without a kind are left out, and the single unresolved entry gives the 1.
  EXPECT_EQ(h, (HeritageTally{"java", 2, 1}));
  const LineTally t = LineTally::of(g);
  // The pairs are total and with site: calls 1 and 1, imports 1 and 0, refs 3 and 2. The third ref
  // without a site is the rust_paths edge.
  EXPECT_EQ(t, (LineTally{1, 1, 1, 0, 3, 2}));
  EXPECT_EQ(t.line("java"), "[evidence-lines] lang=java calls=1 site=1 imports=1 site=0 refs=3 site=2");
  // An empty tally gives no line at all rather than a line of zeros.
  EXPECT_EQ(LineTally{}.line("java"), std::nullopt);
  EXPECT_EQ(HeritageTally::of("go", vesk_graph::types::RepoGraph{}).bound, 0u);
}

TEST(LangGroup, ModuleCollisionIsTheGroupsErrorAndOtherGroupsBuild) {
  route::ByLanguage by_language;
  by_language["python"].push_back(module_parse("pkg::app", "pkg/app.py"));
  by_language["python"].push_back(module_parse("pkg::app", "pkg/app/__init__.py"));
  by_language["go"].push_back(module_parse("cmd::main", "cmd/main.go"));

  const TsAliasSet aliases;
  const c_includes::IncludeRoots roots;
  testing::internal::CaptureStderr();
  LanguageGraphs built = build_language_graphs(std::move(by_language), REPO, "repo", aliases, roots, {});
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(built.errors.size(), 1u);
  // The message carries the language, so a reader can tell which group was dropped.
  EXPECT_EQ(built.errors[0], "python graph: module qname collision: pkg::app");
  ASSERT_EQ(built.graphs.size(), 1u);
  bool has_main = false;
  // The go module is looked up by its recomputed id, which shows that the graph left over is the
  // go one and not a partial python graph.
  for (const Node& n : built.graphs[0].nodes) has_main |= n.id == module_id("cmd::main");
  EXPECT_TRUE(has_main);

  // The same file twice is no collision; among modules named by several
  // parses, the first whose files differ is reported, whatever lies between.
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // (module qname, file)
    std::optional<std::string> clash;
  };
  // In the last case both modules clash, and c::d is expected: its second file comes at the third
  // place, before the second file of a::b at the fourth. In the case before it, x::y repeats with
  // the same file and is passed over.
  const Case cases[] = {
      {{{"a::b", "a/b.py"}, {"a::b", "a/b.py"}}, std::nullopt},
      {{{"a::b", "a/b.py"}, {"c::d", "c/d.py"}, {"e::f", "e/f.py"}}, std::nullopt},
      {{{"x::y", "x/y.py"}, {"a::b", "a/b.py"}, {"c::d", "c/d.py"}, {"x::y", "x/y.py"}, {"a::b", "a/b/__init__.py"}},
       "a::b"},
      {{{"a::b", "a/b.py"}, {"c::d", "c/d.py"}, {"c::d", "c/d/__init__.py"}, {"a::b", "a/b/__init__.py"}}, "c::d"},
  };
  for (const Case& c : cases) {
    std::vector<FileParse> parses;
    for (const auto& [qname, file] : c.files) parses.push_back(module_parse(qname, file));
    EXPECT_EQ(module_qname_collision(parses), c.clash) << c.files.size();
  }
}

TEST(LangGroup, CGroupAlwaysPrintsItsIncludeLine) {
  FileParse c = module_parse("src::a.c", "src/a.c");
  // One angle include that no module answers and one quoted include that needs a search root, so
  // the summary line has a non-zero value for both counters.
  vesk_code_domain::ImportStmt inc;
  inc.from_module = "src::a.c";
  inc.target = vesk_code_domain::import_target::Module{"<stdio.h>", std::nullopt};
  c.imports.push_back(inc);
  inc.target = vesk_code_domain::import_target::Module{"x.h", std::nullopt};
  c.imports.push_back(inc);
  FileParse h = module_parse("include::x.h", "include/x.h");
  c_includes::IncludeRoots roots;
  // The root list and the counts by origin are separate fields; both are set here so that the
  // printed total of 1 and conventional=1 agree.
  roots.roots = {"include"};
  roots.from_conventional = 1;
  const TsAliasSet aliases;
  // The context holds plain pointers to the aliases and the roots, so both must outlive the call
  // to build_one.
  const LangBuildCtx ctx{REPO, "myrepo", &aliases, &roots, {}};
  testing::internal::CaptureStderr();
  LangBuild b = build_one("c_cpp", {c, h}, ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(b.graph.has_value());
  // x.h is not beside src/a.c, so it is bound through include and counted once, while <stdio.h>
  // accounts for angle=1. The line is matched up to its newline, so extra text after the
  // repository name would fail.
  EXPECT_NE(err.find("[c-includes] search roots=1 (compile_commands=0 cmake=0 conventional=1) angle=1 "
                     "bound_via_roots=1 repo=myrepo\n"),
            std::string::npos)
      << err;
  // The printed count alone would not prove a binding, so the edge between the two modules is
  // checked too.
  bool import_edge = false;
  for (const Edge& e : b.graph->edges)
    import_edge |= e.category == ec::IMPORTS && e.from == module_id("src::a.c") && e.to == module_id("include::x.h");
  EXPECT_TRUE(import_edge);
}

}  // namespace
}  // namespace vesk_engine::assembly::lang_build
