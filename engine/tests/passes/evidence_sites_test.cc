#include "passes/evidence_sites.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/evidence_edges.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {
namespace {

namespace ev = vesk_code_domain::evidence;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
using vesk_test::edge;

Cell position(const std::string& file, int line) {
  return Cell{vesk_core::cell_type::POSITION,
              CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(line) +
                                ",\"end_line\":" + std::to_string(line) + "}")};
}

Node node(std::uint64_t id, std::vector<Cell> cells = {}) {
  Node n;
  n.id = NodeId{id};
  n.cells = std::move(cells);
  return n;
}

std::string evidence_text(const Edge& e) { return ev::Evidence::of(e)->to_json(); }

TEST(EvidenceSites, CompletesFromEndsAndModuleFiles) {
  RepoGraph g;
  g.nodes = {node(1, {position("src/a.ts", 4)}), node(2, {position("src/b.ts", 9)}), node(3), node(4)};
  g.nav.record(NodeId{1}, "f", "src::a::f", nk::FUNCTION);
  g.nav.record(NodeId{2}, "g", "src::b::g", nk::FUNCTION);
  g.nav.record(NodeId{3}, "client", "billing::api::client", nk::MODULE);
  g.nav.record(NodeId{4}, "other", "billing::api::client", nk::MODULE);  // name differs from last segment

  // Named file: untouched byte for byte.
  g.edges.push_back(edge(1, 2, ec::CALLS, ev::Evidence::make("graph:calls").at("x.ts", 3)));
  const Cell kept = g.edges.back().cells.front();
  // Line but no file: the from-node's file, basis site, line kept.
  ev::Evidence line_only = ev::Evidence::make("graph:calls");
  line_only.line = 7;
  g.edges.push_back(edge(1, 2, ec::CALLS, line_only));
  // No location: the from-node's site.
  g.edges.push_back(edge(1, 2, ec::CALLS, ev::Evidence::make("graph:calls")));
  // Between two modules without sites: the from-node's derived file.
  g.edges.push_back(edge(3, 4, ec::IMPORTS, ev::Evidence::make("graph:imports")));
  // From a module whose name is not its last segment: nothing to derive from either end.
  g.edges.push_back(edge(4, 4, ec::IMPORTS, ev::Evidence::make("graph:imports")));
  // No evidence at all: counted missing, nothing added.
  g.edges.push_back(edge(1, 2, ec::CALLS, std::nullopt));

  MergedGraph m;
  m.repos.push_back(std::move(g));
  const FillStats s = fill_evidence_sites(m);
  const auto& e = m.repos[0].edges;
  EXPECT_EQ(e[0].cells.front(), kept);
  EXPECT_EQ(evidence_text(e[1]), R"({"emitter":"graph:calls","file":"src/a.ts","line":7,"basis":"site"})");
  EXPECT_EQ(evidence_text(e[2]), R"({"emitter":"graph:calls","file":"src/a.ts","line":4,"basis":"from_node"})");
  EXPECT_EQ(evidence_text(e[3]), R"({"emitter":"graph:imports","file":"billing/api/client","basis":"file"})");
  EXPECT_EQ(evidence_text(e[4]), R"({"emitter":"graph:imports","basis":"none"})");
  EXPECT_TRUE(e[5].cells.empty());

  EXPECT_EQ(s.edges, 6u);
  EXPECT_EQ(s.missing, 1u);
  EXPECT_EQ(s.site, 2u);
  EXPECT_EQ(s.from_node, 1u);
  EXPECT_EQ(s.file, 1u);
  EXPECT_EQ(s.none, 1u);
  EXPECT_EQ(s.synthetic_module, 1u);
  EXPECT_EQ(s.evidence_line(),
            "[evidence] edges=6 missing=1 site=2 from_node=1 to_node=0 file=1 none=1 "
            "emitters=graph:calls=3,graph:imports=2");
  EXPECT_EQ(s.file_line(), "[evidence-file] synthetic MODULE edges placed at their file: 1");

  // A second run changes nothing and places no module edge again.
  const MergedGraph before = m;
  const FillStats again = fill_evidence_sites(m);
  EXPECT_EQ(m, before);
  EXPECT_EQ(again.synthetic_module, 0u);
  EXPECT_EQ(again.site + again.from_node + again.to_node + again.file + again.none, 5u);
}

TEST(EvidenceSites, EachCompletedFileIsEscapedAsItsOwnSiteNeeds) {
  // Ends positioned by a compact text (whose file is known to need no
  // escape), by one only the JSON reader takes (a quote in the file) and by
  // the text form: whichever end a record takes its file from, and whatever
  // the other end is, the file is written as the JSON writer writes it.
  const Cell compact = position("src/a.go", 4);
  const Cell quoted{vesk_core::cell_type::POSITION, CellPayload::json(R"({"file":"sp\"aced.go","start_line":5})")};
  const Cell text_form{vesk_core::cell_type::POSITION, CellPayload::text("main.tf:3-12")};
  RepoGraph g;
  g.nodes = {node(1, {compact}), node(2, {quoted}), node(3, {text_form}), node(4, {position("src/b.go", 8)})};
  struct Case {
    std::uint64_t from, to;
    vesk_core::EdgeCategoryId category;  // CONTAINS takes the to-node's site, CALLS the from-node's
    std::string want;
  };
  const Case cases[] = {
      {1, 2, ec::CONTAINS, R"({"emitter":"graph:calls","file":"sp\"aced.go","line":5,"basis":"to_node"})"},
      {2, 1, ec::CONTAINS, R"({"emitter":"graph:calls","file":"src/a.go","line":4,"basis":"to_node"})"},
      {1, 2, ec::CALLS, R"({"emitter":"graph:calls","file":"src/a.go","line":4,"basis":"from_node"})"},
      {2, 1, ec::CALLS, R"({"emitter":"graph:calls","file":"sp\"aced.go","line":5,"basis":"from_node"})"},
      {4, 3, ec::CONTAINS, R"({"emitter":"graph:calls","file":"main.tf","line":2,"basis":"to_node"})"},
      {3, 4, ec::CONTAINS, R"({"emitter":"graph:calls","file":"src/b.go","line":8,"basis":"to_node"})"},
      {1, 4, ec::CONTAINS, R"({"emitter":"graph:calls","file":"src/b.go","line":8,"basis":"to_node"})"},
  };
  for (const Case& c : cases) g.edges.push_back(edge(c.from, c.to, c.category, ev::Evidence::make("graph:calls")));
  MergedGraph m;
  m.repos.push_back(std::move(g));
  fill_evidence_sites(m);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& cells = m.repos[0].edges[i].cells;
    ASSERT_EQ(cells.size(), 1u) << i;
    EXPECT_EQ(cells[0].payload.data, cases[i].want) << i;
  }
}

TEST(EvidenceSites, TheOtherEndIsTakenWhenTheFirstHasNoSite) {
  // Near-copies of one edge between ends with and without sites: a record
  // takes the end its basis or category prefers and, when that end has no
  // site, the other one's, or else a module end's derived file.
  RepoGraph g;
  g.nodes = {node(1, {position("src/a.rb", 4)}), node(2, {position("src/b.rb", 9)}), node(5), node(3)};
  g.nav.record(NodeId{1}, "f", "src::a::f", nk::FUNCTION);
  g.nav.record(NodeId{2}, "g", "src::b::g", nk::FUNCTION);
  g.nav.record(NodeId{5}, "h", "src::c::h", nk::FUNCTION);
  g.nav.record(NodeId{3}, "client", "billing::api::client", nk::MODULE);
  ev::Evidence to_node = ev::Evidence::make("graph:calls");
  to_node.basis = ev::Basis::ToNode;
  ev::Evidence from_node = ev::Evidence::make("graph:calls");
  from_node.basis = ev::Basis::FromNode;
  ev::Evidence line_only = ev::Evidence::make("graph:calls");
  line_only.line = 7;
  const ev::Evidence plain = ev::Evidence::make("graph:calls");
  struct Case {
    std::uint64_t from, to;
    vesk_core::EdgeCategoryId category;
    const ev::Evidence& record;
    std::string want;
  };
  const Case cases[] = {
      {1, 2, ec::CONTAINS, plain, R"({"emitter":"graph:calls","file":"src/b.rb","line":9,"basis":"to_node"})"},
      {1, 5, ec::CONTAINS, plain, R"({"emitter":"graph:calls","file":"src/a.rb","line":4,"basis":"from_node"})"},
      {1, 2, ec::CALLS, plain, R"({"emitter":"graph:calls","file":"src/a.rb","line":4,"basis":"from_node"})"},
      {5, 2, ec::CALLS, plain, R"({"emitter":"graph:calls","file":"src/b.rb","line":9,"basis":"to_node"})"},
      {5, 3, ec::CALLS, plain, R"({"emitter":"graph:calls","file":"billing/api/client","basis":"file"})"},
      {3, 5, ec::CONTAINS, plain, R"({"emitter":"graph:calls","file":"billing/api/client","basis":"file"})"},
      {5, 5, ec::CONTAINS, plain, R"({"emitter":"graph:calls","basis":"none"})"},
      {1, 2, ec::CALLS, to_node, R"({"emitter":"graph:calls","file":"src/b.rb","line":9,"basis":"to_node"})"},
      {5, 2, ec::CONTAINS, from_node, R"({"emitter":"graph:calls","file":"src/b.rb","line":9,"basis":"to_node"})"},
      {2, 1, ec::CONTAINS, from_node, R"({"emitter":"graph:calls","file":"src/b.rb","line":9,"basis":"from_node"})"},
      {2, 1, ec::CONTAINS, line_only, R"({"emitter":"graph:calls","file":"src/b.rb","line":7,"basis":"site"})"},
      {5, 1, ec::CONTAINS, line_only, R"({"emitter":"graph:calls","line":7,"basis":"site"})"},
  };
  for (const Case& c : cases) g.edges.push_back(edge(c.from, c.to, c.category, c.record));
  MergedGraph m;
  m.repos.push_back(std::move(g));
  fill_evidence_sites(m);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(evidence_text(m.repos[0].edges[i]), cases[i].want) << i;
}

TEST(EvidenceSites, FirstOccurrenceOfAnIdWinsAndCrossEdgesCount) {
  RepoGraph a, b;
  a.nodes = {node(1, {position("first.ts", 1)})};
  a.nav.record(NodeId{1}, "f", "f", nk::FUNCTION);
  b.nodes = {node(1, {position("second.ts", 2)}), node(5, {position("t.ts", 3)})};
  b.nav.record(NodeId{5}, "ep", "endpoint:GET:/x", nk::ENDPOINT);
  MergedGraph m;
  m.repos = {a, b};
  // A call to a client endpoint is placed at the endpoint (to-node).
  m.cross_edges.push_back(edge(1, 5, ec::CALLS, ev::Evidence::make("resolver:http")));
  m.cross_edges.push_back(edge(1, 9, ec::HTTP_CALLS, ev::Evidence::make("resolver:http")));
  fill_evidence_sites(m);
  EXPECT_EQ(evidence_text(m.cross_edges[0]), R"({"emitter":"resolver:http","file":"t.ts","line":3,"basis":"to_node"})");
  EXPECT_EQ(evidence_text(m.cross_edges[1]),
            R"({"emitter":"resolver:http","file":"first.ts","line":1,"basis":"from_node"})");
  EXPECT_EQ(edge_cells_line(m), "[edge-cells] intra=0 cross=2 with_cells=2");
}

TEST(EvidenceSites, EveryEndIsFoundAmongManyNodes) {
  // Ids of several shapes (small and sequential, high bits only, spread by a
  // multiplier), enough of them that the id table is many times its first
  // size and probes run past taken slots: each edge is placed at its own
  // from-node, and an id that no node has is placed at none.
  const std::uint64_t shapes[] = {1, std::uint64_t{1} << 40, 0x9E3779B97F4A7C15ull};
  RepoGraph g;
  std::vector<std::uint64_t> ids;
  for (const std::uint64_t step : shapes)
    for (std::uint64_t k = 1; k <= 700; ++k) ids.push_back(k * step);
  for (std::size_t i = 0; i < ids.size(); ++i)
    g.nodes.push_back(node(ids[i], {position("f" + std::to_string(i) + ".py", static_cast<int>(i + 1))}));
  for (std::size_t i = 0; i < ids.size(); ++i)
    g.edges.push_back(edge(ids[i], ids[(i + 1) % ids.size()], ec::CALLS, ev::Evidence::make("graph:calls")));
  g.edges.push_back(edge(12345, 67890, ec::CALLS, ev::Evidence::make("graph:calls")));
  MergedGraph m;
  m.repos.push_back(std::move(g));
  const FillStats s = fill_evidence_sites(m);
  const auto& e = m.repos[0].edges;
  for (std::size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(evidence_text(e[i]), R"({"emitter":"graph:calls","file":"f)" + std::to_string(i) + R"(.py","line":)" +
                                       std::to_string(i + 1) + R"(,"basis":"from_node"})")
        << i;
  EXPECT_EQ(evidence_text(e.back()), R"({"emitter":"graph:calls","basis":"none"})");
  EXPECT_EQ(s.from_node, ids.size());
  EXPECT_EQ(s.none, 1u);
}

TEST(EvidenceSites, PositionFileReadsJsonPositionCellsVerbatim) {
  const std::vector<Cell> cells = {
      Cell{vesk_core::cell_type::POSITION, CellPayload::text(R"({"file":"text.ts"})")},
      Cell{vesk_core::cell_type::ENDPOINT_HIT, CellPayload::json(R"({"file":"hit.ts"})")},
      Cell{vesk_core::cell_type::POSITION, CellPayload::json(R"({"start_line":1})")},
      Cell{vesk_core::cell_type::POSITION, CellPayload::json(R"({"file":"a\"b.ts"})")},
  };
  EXPECT_EQ(position_file(cells), "a\\");
  EXPECT_EQ(position_file(std::span<const Cell>(cells).first(3)), std::nullopt);
}

TEST(EvidenceSites, PositionFileIsTheFirstKeysText) {
  // The compact form (the key right after the brace) and every other place
  // of the key's first occurrence give the text up to the next quote.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"({"file":"a.py","start_line":3,"end_line":9})", "a.py"},
      {R"({"file":"whole.py"})", "whole.py"},
      {R"({"fil":"x","file":"b.py"})", "b.py"},
      {R"({"note":"{","file":"d.py"})", "d.py"},
      {R"({ "file":"sp.py"})", "sp.py"},
      {R"("file":"lead.py")", "lead.py"},
      {R"({"file":")", std::nullopt},
      {R"({"file":"")", ""},
      {R"({"file":"open)", std::nullopt},
      {R"({"files":"e.py"})", std::nullopt},
      {R"({)", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const std::vector<Cell> cells = {Cell{vesk_core::cell_type::POSITION, CellPayload::json(std::string(text))}};
    EXPECT_EQ(position_file_view(cells), want) << text;
  }
}

TEST(EvidenceSites, PositionFileReadsTheTextForm) {
  const std::vector<Cell> cells = {Cell{vesk_core::cell_type::POSITION, CellPayload::text("main.tf:3-12")}};
  EXPECT_EQ(position_file(cells), "main.tf");
}

}  // namespace
}  // namespace vesk_engine::passes
