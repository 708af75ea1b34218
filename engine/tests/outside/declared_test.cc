// Declared cells, rules, overlay edges and entry points of hand-made graphs.
#include "outside/declared.h"

#include <gtest/gtest.h>

#include "fixtures/cpu_clock.h"
#include "outside/entrypoints.h"
#include "outside/overlay_edges.h"
#include "outside_fixture.h"
#include "vesk/engine/outside/rules.h"

namespace declared_test {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ext = vesk_engine::outside;
using answers_fixture::json_cell;
using answers_fixture::position;
using outside_fixture::cell_text;
using outside_fixture::has;
using outside_fixture::node;
using outside_fixture::stderr_of;

// A repository with a root PROJECT (1), a module under src/billing (2) and
// functions app::cli (3), app::cli::run (4), app::cli::sub::main (5),
// app::client (6).
vesk_graph::types::MergedGraph app_graph() {
  answers_fixture::Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "project:app", nk::PROJECT, {json_cell(ct::ORIGIN, R"({"label":"app","path":"."})")})
      .fn(2, "src::billing::pay", nk::MODULE, {position("src/billing/pay.ts", 0, 9)})
      .fn(3, "app::cli", nk::FUNCTION)
      .fn(4, "app::cli::run", nk::FUNCTION)
      .fn(5, "app::cli::sub::main", nk::FUNCTION)
      .fn(6, "app::client", nk::FUNCTION);
  return answers_fixture::merged({std::move(r)});
}

bool declare(vesk_graph::types::MergedGraph& g, std::string_view overlay, std::string* err = nullptr) {
  const auto in = outside_fixture::inputs("/nowhere", 1, overlay);
  bool changed = false;
  const std::string e = stderr_of([&] { changed = ext::apply_declared_cells(g, in, *in.config); });
  if (err) *err = e;
  return changed;
}

// The reader drops a component that claims a path twice by its own rule; a
// second claim through another spelling still reaches the stanzas.
TEST(DeclaredCells, SecondClaimOfAPathIsRejected) {
  namespace cfg = vesk_code_domain::vesk_config;
  auto g = app_graph();
  cfg::LoadedConfig overlay = cfg::parse_str("version = 1\n\n\n\n\n");
  overlay.config.component.push_back({cfg::ComponentDecl{"billing", {"src/billing"}}, {0, 1}});
  overlay.config.component.push_back({cfg::ComponentDecl{"pay", {"./src/billing/", "src/other"}}, {15, 16}});
  auto in = outside_fixture::inputs("/nowhere");
  bool changed = false;
  const std::string err = stderr_of([&] { changed = ext::apply_declared_cells(g, in, overlay); });
  EXPECT_TRUE(changed);
  EXPECT_TRUE(has(err, "[declared] model repo=r components=2 layers=0 allows=0 anchored=1 orphaned=0 rejected=1\n"))
      << err;
  EXPECT_TRUE(has(err, "[declared] rejected component id=component:pay .vesk/overlay.toml:5: path ./src/billing/ -> "
                       "src/billing is already claimed by component billing\n"))
      << err;
  EXPECT_TRUE(has(cell_text(node(g, 1), ct::CONSTRAINT), R"("id":"component:billing")"));
  EXPECT_FALSE(has(cell_text(node(g, 1), ct::CONSTRAINT), "component:pay"));
}

TEST(DeclaredCells, DecisionLandsOnRootProjectAndTextsAreMasked) {
  auto g = app_graph();
  const std::string overlay =
      "version = 1\n[[decision]]\nid = \"d1\"\ntitle = \"Use REST\"\nstatus = \"Accepted\"\n"
      "text = \"key token=ghp_abcdefghijklmnopqrstuvwxyz0123456789\"\n"
      "[[note]]\nanchor = \"app::cli::run\"\ntext = \"keep it small\"\n";
  std::string err;
  EXPECT_TRUE(declare(g, overlay, &err));
  EXPECT_TRUE(has(err, "[declared] repo=r constraint=0 decision=1 note=1 anchored=2 orphaned=0 (anchor_qname=1 "
                       "anchor_project=1)\n"))
      << err;
  const std::string decision = cell_text(node(g, 1), ct::DECISION);
  EXPECT_TRUE(has(decision, R"("status":"accepted")")) << decision;
  EXPECT_TRUE(has(decision, "***")) << decision;
  EXPECT_FALSE(has(decision, "ghp_")) << decision;
  EXPECT_EQ(cell_text(node(g, 4), ct::CONV),
            R"([{"decl":".vesk/overlay.toml:7","id":"note#1","source":"overlay","text":"keep it small"}])");
  // Applying again keeps one entry per (source, id).
  EXPECT_TRUE(declare(g, overlay));
  EXPECT_EQ(cell_text(node(g, 4), ct::CONV),
            R"([{"decl":".vesk/overlay.toml:7","id":"note#1","source":"overlay","text":"keep it small"}])");
  EXPECT_EQ(node(g, 1).cells.size(), 2u);
}

TEST(DeclaredCells, OrphanedNotesAreCappedAtThirtyTwoDetails) {
  auto g = app_graph();
  std::string overlay = "version = 1\n";
  for (int i = 0; i < 35; ++i) overlay += "[[note]]\nanchor = \"gone::f" + std::to_string(i) + "\"\ntext = \"x\"\n";
  std::string err;
  EXPECT_FALSE(declare(g, overlay, &err));
  EXPECT_TRUE(has(err, "orphaned=35 (anchor_qname=0 anchor_project=0)\n")) << err;
  EXPECT_TRUE(has(err, "[declared] orphaned note id=note#1 .vesk/overlay.toml:2 anchor=gone::f0\n")) << err;
  EXPECT_TRUE(has(err, "[declared] ... 3 more detail lines\n")) << err;
  EXPECT_FALSE(has(err, "anchor=gone::f32\n")) << err;
}

TEST(DeclaredCells, RuleReportCountsKinds) {
  auto g = app_graph();
  EXPECT_TRUE(declare(g,
                    "version = 1\n"
                    "[[component]]\nname = \"ui\"\npaths = [\"src/ui\"]\n"
                    "[[component]]\nname = \"db\"\npaths = [\"src/db\"]\n"
                    "[[constraint]]\nid = \"a\"\nkind = \"forbid_edge\"\nfrom = \".\"\nto = \"src/db\"\n"
                    "[[constraint]]\nid = \"b\"\nkind = \"forbid_edge\"\nfrom = \"./\"\nto = \"src/y\"\n"
                    "[[constraint]]\nid = \"c\"\nkind = \"no_cycle\"\n"
                    "[[constraint]]\nid = \"d\"\nkind = \"allow\"\nfrom = \"ui\"\nto = \"db\"\n"));
  const std::string err = stderr_of([&] { ext::report_rules(g); });
  EXPECT_EQ(err, "[declared] rules=4 (forbid_edge=2 no_cycle=1 invariant=0)\n");
  EXPECT_EQ(ext::declared_constraints(g).size(), 6u);
}

// Distinct rules without an anchor all land on the repository's PROJECT
// node: each record adds its own entry to that one cell, where merging each
// into the cell written so far read and rewrote the whole growing array per
// record (4,000 took 23 s in a build, 10,000 170 s).
TEST(DeclaredCells, ManyRulesOnOneNodeCostLinearTime) {
  const auto seconds = [](std::size_t n) {
    auto g = app_graph();
    std::string overlay = "version = 1\n";
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = "r" + std::to_string(i);
      overlay += i % 2 == 0 ? "[[constraint]]\nid = \"" + id + "\"\nkind = \"invariant\"\ntext = \"rule " + id + "\"\n"
                            : "[[constraint]]\nid = \"" + id + "\"\nkind = \"no_cycle\"\n";
    }
    overlay += "[[decision]]\nid = \"d1\"\ntext = \"one\"\n";
    const auto in = outside_fixture::inputs("/nowhere", 1, overlay);
    bool changed = false;
    double t = 0;
    stderr_of([&] {
      const double t0 = vesk_testing::thread_cpu_seconds();
      changed = ext::apply_declared_cells(g, in, *in.config);
      t = vesk_testing::thread_cpu_seconds() - t0;
    });
    EXPECT_TRUE(changed);
    // Every rule is in the one cell, sorted by id, and the decision's cell follows it.
    const std::string rules = cell_text(node(g, 1), ct::CONSTRAINT);
    std::size_t entries = 0;
    for (std::size_t at = rules.find("\"source\":\"overlay\""); at != std::string::npos;
         at = rules.find("\"source\":\"overlay\"", at + 1))
      ++entries;
    EXPECT_EQ(entries, n);
    EXPECT_LT(rules.find("\"id\":\"r0\""), rules.find("\"id\":\"r1\""));
    EXPECT_LT(rules.find("\"id\":\"r1\""), rules.find("\"id\":\"r10\""));
    const auto& cells = node(g, 1).cells;
    EXPECT_EQ(cells.size(), 3u);  // ORIGIN, then CONSTRAINT and DECISION in the order first written
    if (cells.size() == 3u) {
      EXPECT_EQ(cells[1].kind, ct::CONSTRAINT);
      EXPECT_EQ(cells[2].kind, ct::DECISION);
    }
    return t;
  };
  const auto cost =
      vesk_testing::within_linear_bound([&] { return seconds(400); }, [&] { return seconds(4000); }, 30, 0.3);
  EXPECT_TRUE(cost.holds) << cost.small << " s, then " << cost.large << " s";
}

TEST(DeclaredScopes, NormaliseScope) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" ./api/ ", "api"}, {"/api", "api"}, {"", "."}, {"/", "."}, {"./", "."}, {"././api", "./api"}, {"//a//", "a"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ext::normalise_scope(in), out) << in;
}

// ---- overlay edges

ext::EdgeTally edges(vesk_graph::types::MergedGraph& g, std::string_view overlay, std::string* err = nullptr,
                     ext::EdgeStage* stage = nullptr) {
  const auto in = outside_fixture::inputs("/nowhere", 1, overlay);
  ext::EdgeStage own;
  std::optional<ext::EdgeTally> t;
  const std::string e = stderr_of([&] { t = ext::apply_overlay_edges(g, in, *in.config, stage ? *stage : own); });
  if (err) *err = e;
  return t.value_or(ext::EdgeTally{});
}

TEST(OverlayEdges, HumanEdgeCarriesOriginAndEvidence) {
  auto g = app_graph();
  // The second stanza starts on line 12.
  std::string overlay = "version = 1\n\n[[edge]]\nfrom = \"app::cli\"\nto = \"app::client\"\ncategory = \"CALLS\"\n\n\n\n\n\n";
  overlay += "[[edge]]\nfrom = \"app::cli::run\"\nto = \"app::client\"\ncategory = \"USES\"\norigin = \"human\"\n";
  overlay += "note = \"ask Bearer abcdefghijklmnopqrstuvwxyz0123456789\"\n";
  std::string err;
  const auto t = edges(g, overlay, &err);
  EXPECT_EQ(t.applied, 2u);
  EXPECT_TRUE(has(err, "[overlay] edges repo=r declared=2 applied=2 redundant=0 orphaned=0 rejected=0 (llm=1 human=1)\n"))
      << err;
  EXPECT_TRUE(has(err, "[overlay] redacted edge#2 .vesk/overlay.toml:12 note spans=1\n")) << err;
  ASSERT_EQ(g.cross_edges.size(), 2u);
  const vesk_core::Edge& e = g.cross_edges[1];
  EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(g.cross_edges[0].confidence, vesk_core::Confidence::Weak);
  ASSERT_EQ(e.cells.size(), 2u);
  EXPECT_TRUE(e.cells[0].payload.data.starts_with(R"({"provenance":"overlay:human","rule":"edge#2","note":"ask )"))
      << e.cells[0].payload.data;
  EXPECT_FALSE(has(e.cells[0].payload.data, "abcdefghij"));
  EXPECT_EQ(e.cells[1].payload.data,
            R"({"emitter":"overlay:edge","rule":"edge#2","file":".vesk/overlay.toml","line":11,"basis":"site"})");
}

TEST(OverlayEdges, DroppedStanzasKeepTheirNumbersAndRepeatsAreRedundant) {
  auto g = app_graph();
  const std::string overlay =
      "version = 1\n\n\n\n"                                                          // lines 1-4
      "[[edge]]\nfrom = \"app::cli\"\nto = \"app::client\"\ncategory = \"CALLS\"\n"  // 5-8
      "[[edge]]\nfrom = \"app::cli\"\nto = \"app::client\"\ncategory = \"CONTAINS\"\n\n"  // 9-13, dropped
      "[[edge]]\nfrom = \"app::cli\"\nto = \"app::client\"\ncategory = \"CALLS\"\n"  // 14-17
      "[[edge]]\nfrom = \"nope\"\nto = \"app::client\"\ncategory = \"CALLS\"\n";
  std::string err;
  const auto t = edges(g, overlay, &err);
  EXPECT_EQ(t.declared, 4u);
  EXPECT_EQ(t.rejected, 1u);
  EXPECT_EQ(t.redundant, 1u);
  EXPECT_EQ(t.orphaned, 1u);
  ASSERT_EQ(g.cross_edges.size(), 1u);
  EXPECT_TRUE(has(g.cross_edges[0].cells[0].payload.data, R"("rule":"edge#1")"));
  EXPECT_TRUE(has(err, "[overlay] redundant edge#3 .vesk/overlay.toml:14 app::cli -> app::client category=CALLS "
                       "(already an edge)\n"))
      << err;
  EXPECT_TRUE(has(err, "[overlay] orphaned edge#4 .vesk/overlay.toml:18 from=nope to=app::client category=CALLS "
                       "(no node: from)\n"))
      << err;
}

// ---- entry points

TEST(DeclaredEntrypoints, PrefixPatternMarksNamesBelowOnly) {
  auto g = app_graph();
  const std::string overlay = "version = 1\n\n\n\n\n[entrypoints]\nqnames = [\n  \"app::cli::*\",\n  \"gone::*\"]\n";
  const auto in = outside_fixture::inputs("/nowhere", 1, overlay);
  bool changed = false;
  const std::string err = stderr_of([&] { changed = ext::apply_declared_entrypoints(g, in, *in.config); });
  EXPECT_TRUE(changed);
  EXPECT_TRUE(has(err, "[entrypoints] declared repo=r patterns=2 matched_nodes=2 unmatched_patterns=1\n")) << err;
  EXPECT_TRUE(has(err, "[entrypoints] unmatched pattern=gone::* .vesk/overlay.toml:9\n")) << err;
  const std::string payload = R"({"decl":".vesk/overlay.toml:8","pattern":"app::cli::*","source":"config"})";
  EXPECT_EQ(cell_text(node(g, 4), ct::ENTRYPOINT), payload);
  EXPECT_EQ(cell_text(node(g, 5), ct::ENTRYPOINT), payload);
  EXPECT_EQ(cell_text(node(g, 3), ct::ENTRYPOINT), "");
  EXPECT_EQ(cell_text(node(g, 6), ct::ENTRYPOINT), "");
  // Marked nodes are not marked again.
  EXPECT_FALSE(ext::apply_declared_entrypoints(g, in, *in.config));
}

// Ten thousand stanzas naming nothing and ten thousand patterns matching
// nothing build each name table once, not once per stanza or pattern.
TEST(OverlayHostile, NameTablesAreBuiltOncePerRepository) {
  auto g = app_graph();
  std::string overlay = "version = 1\n[entrypoints]\nqnames = [";
  for (int i = 0; i < 10000; ++i) overlay += "\"none::p" + std::to_string(i) + "\",";
  overlay += "]\n";
  for (int i = 0; i < 10000; ++i)
    overlay += "[[edge]]\nfrom = \"none::a" + std::to_string(i) + "\"\nto = \"none::b\"\ncategory = \"CALLS\"\n";
  ext::EdgeStage stage;
  const auto t = edges(g, overlay, nullptr, &stage);
  EXPECT_EQ(t.orphaned, 10000u);
  EXPECT_EQ(stage.name_indexes, 2u);
  const auto in = outside_fixture::inputs("/nowhere", 1, overlay);
  const auto before = ext::QnameTable::builds();
  stderr_of([&] { ext::apply_declared_entrypoints(g, in, *in.config); });
  EXPECT_EQ(ext::QnameTable::builds() - before, 2u);
}

}  // namespace declared_test
