/*
 * Builds small graphs by hand, puts each node in a part by a digit in its name, and checks what is
 * reported about the parts: labels, descriptions, cut edges, service verdicts, shared writes and
 * cycles. Tests that need a graph fill a SplitRepo first and then make a PartedGraph from it, so
 * edges and cells must be in place before that step. Candidates and their part numbers share one
 * index, which weighted edges use too. Many expected rows depend on tie-breaks, so the names are
 * chosen to sort in a known order.
 */
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "governance/split_graph.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/engine/answers/locate.h"

namespace splits_rows_test {

using namespace split_graph;
using answers_fixture::text_cell;
using vesk_code_domain::evidence::Evidence;
using vesk_engine::answers::Locator;
using vesk_engine::splits::CutEdge;

// Every node of the graph as a candidate, its part the digit after a leading
// "p" of its qualified name ("p1::x" is in part 1).
struct PartedGraph {
  MergedGraph g;
  std::vector<sp::Candidate> candidates;
  // Parallel to candidates: entry i is the part of candidates[i].
  std::vector<std::uint32_t> part_of;

  explicit PartedGraph(SplitRepo& s) : g(graph_of(s)) {
    const Locator locator(g);
    candidates = sp::scope_nodes(g, locator, {}, std::nullopt);
    // One character is read, so "p1::x" gives '1' - '0' = 1 and digits reach no further than part
    // 9. A name shorter than two characters falls to part 0.
    for (const auto& c : candidates) part_of.push_back(c.qname.size() > 1 ? c.qname[1] - '0' : 0);
  }
  // The graph's edges between candidates, weighted.
  // Every candidate here has an edge, so the weighted list keeps their indexes.
  std::vector<sp::WeightedEdge> weighted_edges() const {
    // Edges refer to candidates by index. If one candidate were dropped here, the indexes after it
    // would shift and no longer match part_of, hence the size check.
    auto [kept, edges] = sp::weighted(g, candidates);
    EXPECT_EQ(kept.size(), candidates.size());
    return edges;
  }
};

TEST(SplitLabel, SharedLeadingSegmentsElseTheHeaviestHead) {
  struct Case {
    std::map<std::string_view, std::uint64_t> tally;
    std::string want;
  };
  // With a shared start the weights do not matter: a::b::c and a::b::d give "a::b". Without one,
  // the weights are summed per first segment: lib has 3 + 2 = 5 against 2 for app, so "lib" wins.
  // At 3 against 3 the name that sorts first wins, "app". A leading "::" makes an empty first
  // segment, which can win as well: 2 against 1 for z gives "". A single name is kept whole.
  const Case cases[] = {
      {{}, ""},
      {{{"a::b::c", 1}, {"a::b::d", 4}}, "a::b"},
      {{{"a::b::c", 1}, {"a::b::d", 1}, {"a::b::c::f", 1}}, "a::b"},
      {{{"x::y", 3}}, "x::y"},
      {{{"lib::a", 3}, {"lib::b", 2}, {"app::c", 2}}, "lib"},
      {{{"lib::a", 2}, {"lib::b", 1}, {"app::c", 3}}, "app"},
      {{{"::a", 1}, {"::b", 1}, {"z", 1}}, ""},
      {{{"::x", 1}}, "::x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sp::label_of(c.tally), c.want);
}

TEST(SplitDescribe, CountsListsAndLeadingMembersPerPart) {
  SplitRepo s;
  // Part 0: 25 modules' worth of members; part 1: three members without files.
  for (std::uint64_t m = 0; m < 25; ++m) {
    const std::string name = fmt::format("p0::mod{:02}", m);
    s.member(10 + m, name + "::f", 1, fmt::format("svc{}/f{}.ts", m % 2, m));
    // Each later member points at member 10, which makes p0::mod00::f the hub with 24 edges while
    // the others have one each.
    if (m > 0) s.edge(10 + m, 10);
  }
  s.member(100, "p1::b", 2).member(101, "p1::a", 2).member(102, "p1::c", 2);
  // The cell goes on the node added last, p1::c, and accounts for the one entry expected in part
  // 1. Adding another member before this line would move it.
  s.r.g.nodes.back().cells.push_back(answers_fixture::json_cell(vesk_core::cell_type::ENTRYPOINT, "{}"));
  s.edge(100, 101).edge(102, 10);
  PartedGraph pg(s);
  sp::Quotient q;
  q.candidates = pg.candidates;
  for (const auto& c : q.candidates) {
    const auto cut = c.qname.rfind("::");
    // The module is the name without its last segment: "p0::mod03::f" gives "p0::mod03". Part 1
    // gets no modules, so its label has to come from elsewhere. The list runs in step with
    // q.candidates.
    q.modules.emplace_back(c.qname.starts_with("p0") ? std::optional<std::string>(c.qname.substr(0, cut)) : std::nullopt);
  }
  q.edges = pg.weighted_edges();
  // Part 0 is made of two units and part 1 of one, which is where units == 2 below comes from.
  const std::vector<std::vector<std::uint32_t>> parts = {{0, 1}, {2}};
  const Locator locator(pg.g);
  const auto rows = sp::describe_parts(q, pg.part_of, parts, vesk_engine::services::keying::TopLevelDir{}, {}, locator);
  ASSERT_EQ(rows.size(), 2u);

  EXPECT_EQ(rows[0].id, 0u);
  EXPECT_EQ(rows[0].nodes, 25u);
  EXPECT_EQ(rows[0].units, 2u);
  EXPECT_EQ(rows[0].label, "p0");
  // The list stops at 20 of the 25 modules. They have one member each, so the names decide and
  // mod19 is the last one listed.
  ASSERT_EQ(rows[0].modules.size(), 20u);
  EXPECT_EQ(rows[0].modules.back(), "p0::mod19");
  // Even numbers from 0 to 24 give 13 files under svc0, odd ones give 12 under svc1.
  EXPECT_EQ(rows[0].services, (std::vector<std::pair<std::string, std::uint64_t>>{{"svc0", 13}, {"svc1", 12}}));
  ASSERT_EQ(rows[0].top_members.size(), 10u);
  EXPECT_EQ(rows[0].top_members[0].qname, "p0::mod00::f");  // the hub of the part's edges
  EXPECT_EQ(rows[0].top_members[1].qname, "p0::mod01::f");

  EXPECT_EQ(rows[1].label, "p1");  // no modules: labelled by qualified names
  EXPECT_TRUE(rows[1].modules.empty());
  EXPECT_TRUE(rows[1].services.empty());
  EXPECT_EQ(rows[1].entries, 1u);
  std::vector<std::string> members;
  for (const auto& m : rows[1].top_members) members.push_back(m.qname);
  // p1::c's only edge leaves the part, so its inner weight is 0.
  EXPECT_EQ(members, (std::vector<std::string>{"p1::a", "p1::b", "p1::c"}));
}

TEST(SplitCutEdges, HeaviestFirstThenCategoryAndNamesWithTheirSites) {
  SplitRepo s;
  s.member(1, "p0::a", 9, "a.ts").member(2, "p0::b", 9, "b.ts").member(3, "p1::x", 9, "x.ts");
  s.member(4, "p1::y", 9).member(5, "p0::nowhere", 9);
  // The three edges from 1 to 3 differ in category and stay three separate rows. The edge from 1
  // to 2 lies inside part 0 and is not cut.
  s.edge(1, 3, ec::QUEUE_FLOWS).edge(1, 3, ec::GRPC_CALLS).edge(2, 3).edge(1, 4).edge(1, 3).edge(1, 2);
  Evidence no_line = Evidence::make("test");
  no_line.file = "cited.ts";
  no_line.basis = vesk_code_domain::evidence::Basis::File;
  // Cells are attached by position in the edge list: edges[4] is the plain call from 1 to 3,
  // edges[3] the one from 1 to 4. Reordering the chain above would give the evidence to other
  // edges.
  s.r.g.edges[4].cells.push_back(Evidence::make("test").at("site.ts", 0).to_cell());
  s.r.g.edges[3].cells.push_back(no_line.to_cell());
  s.edge(5, 4);
  PartedGraph pg(s);
  const Locator locator(pg.g);
  const auto edges = pg.weighted_edges();
  const sp::CutEdges got = sp::cut_edges(edges, pg.part_of, pg.candidates, locator, 50);
  EXPECT_EQ(got.total, 6u);
  // Four calls at 4 and two flows at 3 make 22.
  EXPECT_EQ(got.weight, 4u + 4 + 4 + 4 + 3 + 3);
  const auto from = locator.locate(NodeId{2});
  const std::vector<CutEdge> want = {
      {"p0::a", "p1::x", "CALLS", 0, 1, 4, std::string("site.ts"), 1, std::string("site")},
      {"p0::a", "p1::y", "CALLS", 0, 1, 4, std::string("cited.ts"), std::nullopt, std::string("file")},
      {"p0::b", "p1::x", "CALLS", 0, 1, 4, from.file, from.line, std::string("from_node")},
      {"p0::nowhere", "p1::y", "CALLS", 0, 1, 4, std::nullopt, std::nullopt, std::nullopt},
  };
  ASSERT_EQ(got.rows.size(), 6u);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got.rows[i], want[i]) << i;
  EXPECT_EQ(got.rows[4].category, "GRPC_CALLS");
  EXPECT_EQ(got.rows[5].category, "QUEUE_FLOWS");
  // Without a file here the third row would match on empty values and prove nothing about the from
  // node.
  ASSERT_TRUE(from.file);
}

TEST(SplitCutEdges, TheCapListsFiftyWhileTheTotalCountsAll) {
  SplitRepo s;
  s.member(1, "p1::hub", 9, "hub.ts");
  // Zero padding makes name order equal number order, so with equal weights the fiftieth row is
  // n049.
  for (std::uint64_t i = 0; i < 120; ++i) s.member(10 + i, fmt::format("p0::n{:03}", i), 9).edge(10 + i, 1);
  PartedGraph pg(s);
  const Locator locator(pg.g);
  const auto edges = pg.weighted_edges();
  const sp::CutEdges capped = sp::cut_edges(edges, pg.part_of, pg.candidates, locator, 50);
  EXPECT_EQ(capped.rows.size(), 50u);
  EXPECT_EQ(capped.total, 120u);
  EXPECT_EQ(capped.weight, 480u);
  EXPECT_EQ(capped.rows.back().from_qname, "p0::n049");
  // A cap of 0 means no cap.
  EXPECT_EQ(sp::cut_edges(edges, pg.part_of, pg.candidates, locator, 0).rows.size(), 120u);
}

TEST(SplitArchDiff, VerdictsFollowHowManyPartsListEachService) {
  std::vector<sp::SplitPart> parts(5);
  // S is listed by three parts, so parts 1 and 2, which list nothing else, split it. Part 3 lists
  // two services and is reported as spanning even though S is also shared. U belongs to part 4
  // alone.
  const std::vector<std::vector<std::string>> services = {{}, {"S"}, {"S"}, {"S", "T"}, {"U"}};
  for (std::uint32_t p = 0; p < parts.size(); ++p) {
    parts[p].id = p;
    for (const auto& name : services[p]) parts[p].services.emplace_back(name, 1);
  }
  std::vector<std::string> verdicts;
  for (const auto& row : sp::arch_diff(parts)) verdicts.push_back(row.verdict);
  EXPECT_EQ(verdicts, (std::vector<std::string>{"unplaced", "splits_service", "splits_service", "spans_services",
                                                "aligned"}));
}

TEST(SplitSharedWrites, EntitiesTwoPartsWriteWithEveryPartsMode) {
  SplitRepo s;
  s.member(1, "p0::a", 9).member(2, "p0::a2", 9).member(3, "p1::b", 9).member(4, "p2::c", 9);
  for (std::uint64_t i = 0; i < 7; ++i) s.member(10 + i, fmt::format("p{}::w{}", i % 2, i), 9);
  s.member(900, "e_three", 9, std::nullopt, nk::DATA_ENTITY).member(901, "e_unknown", 9, std::nullopt, nk::DATABASE);
  s.member(902, "e_known", 9, std::nullopt, nk::CACHE).member(903, "e_one", 9, std::nullopt, nk::DATA_ENTITY);
  s.member(904, "e_seven", 9, std::nullopt, nk::SEARCH_INDEX).member(905, "not_entity", 9);
  auto access = [&](std::uint64_t from, std::uint64_t to, const char* mode) {
    s.edge(from, to, ec::ACCESSES_DATA);
    // A null mode leaves the edge without a mode cell, which is reported as "unknown". The cell
    // goes on the edge added just above.
    if (mode != nullptr) s.r.g.edges.back().cells.push_back(text_cell(vesk_core::cell_type::ACCESS_MODE, mode));
  };
  access(1, 900, "write");
  access(3, 900, "write");
  access(4, 900, "read");
  access(1, 901, nullptr);
  access(3, 901, "write");
  access(1, 902, nullptr);
  access(2, 902, "read_write");
  access(3, 902, "write");
  access(1, 903, "write");
  access(3, 903, "read");
  access(4, 903, "read");
  for (std::uint64_t i = 0; i < 7; ++i) access(10 + i, 904, "write");
  access(1, 905, "write");
  access(3, 905, "write");
  PartedGraph pg(s);
  const Locator locator(pg.g);
  const auto rows = sp::shared_writes(pg.g, pg.candidates, sp::member_index(pg.candidates), pg.part_of, locator);
  // Six targets give four rows: e_one has a writer in one part only, and not_entity is not of a
  // data kind although two parts write it.
  ASSERT_EQ(rows.size(), 4u);
  using Modes = std::vector<std::pair<std::uint32_t, std::string>>;
  // Three parts come before two, even though e_seven has more writers.
  EXPECT_EQ(rows[0].entity.qname, "e_three");
  EXPECT_EQ(rows[0].kind, "DATA_ENTITY");
  EXPECT_EQ(rows[0].parts, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(rows[0].modes, (Modes{{0, "write"}, {1, "write"}, {2, "read"}}));
  EXPECT_EQ(rows[0].writers_total, 2u);
  EXPECT_EQ(rows[0].tier, "derived");
  EXPECT_EQ(rows[1].entity.qname, "e_seven");
  // Five writers are listed and seven counted. By name that is w0, w2, w4 and w6 of p0, then w1 of
  // p1.
  EXPECT_EQ(rows[1].writers.size(), 5u);
  EXPECT_EQ(rows[1].writers_total, 7u);
  EXPECT_EQ(rows[1].writers.front().qname, "p0::w0");
  EXPECT_EQ(rows[1].writers.back().qname, "p1::w1");
  EXPECT_EQ(rows[2].entity.qname, "e_known");
  // Part 0 has one access without a mode and one read_write; the known mode wins and the tier
  // stays "derived".
  EXPECT_EQ(rows[2].modes, (Modes{{0, "read_write"}, {1, "write"}}));
  EXPECT_EQ(rows[2].tier, "derived");
  EXPECT_EQ(rows[3].entity.qname, "e_unknown");
  EXPECT_EQ(rows[3].modes, (Modes{{0, "unknown"}, {1, "write"}}));
  EXPECT_EQ(rows[3].writers_total, 2u);
  // Part 0 has nothing but an access of unknown mode. It still counts as a writer, but the tier
  // drops to "heuristic".
  EXPECT_EQ(rows[3].tier, "heuristic");
}

TEST(SplitPartCycles, MutualCarryEdgesBetweenPartsWithOneWitnessPerDirection) {
  struct Hop {
    std::uint64_t from;
    std::uint64_t to;
    vesk_core::EdgeCategoryId category;
  };
  struct Case {
    const char* name;
    std::vector<Hop> hops;
    std::vector<std::vector<std::string>> witnesses;  // per cycle: "from>to CATEGORY weight"
  };
  // A cycle needs an edge each way between two parts. In the last case three calls of weight 4
  // lead forward, and p0::a sorts before p0::b, so its edge is the witness; the USES edge from 2
  // to 3 loses on weight.
  const Case cases[] = {
      {"mutual calls", {{1, 3, ec::CALLS}, {3, 1, ec::CALLS}}, {{"p0::a>p1::x CALLS 4", "p1::x>p0::a CALLS 4"}}},
      {"forward only", {{1, 3, ec::CALLS}, {3, 5, ec::CALLS}}, {}},
      {"tests count at weight 0", {{1, 3, ec::CALLS}, {3, 1, ec::TESTS}}, {{"p0::a>p1::x CALLS 4", "p1::x>p0::a TESTS 0"}}},
      {"imports never count", {{1, 3, ec::CALLS}, {3, 1, ec::IMPORTS}}, {}},
      {"representative",
       {{2, 4, ec::CALLS}, {2, 3, ec::USES}, {1, 4, ec::CALLS}, {2, 3, ec::CALLS}, {4, 2, ec::USES}},
       {{"p0::a>p1::y CALLS 4", "p1::y>p0::b USES 2"}}},
  };
  for (const Case& c : cases) {
    SplitRepo s;
    s.member(1, "p0::a", 9).member(2, "p0::b", 9).member(3, "p1::x", 9).member(4, "p1::y", 9).member(5, "p2::z", 9);
    for (const Hop& h : c.hops) s.edge(h.from, h.to, h.category);
    PartedGraph pg(s);
    const Locator locator(pg.g);
    std::vector<std::vector<std::string>> got;
    for (const auto& cycle :
         sp::part_cycles(pg.g, pg.candidates, sp::member_index(pg.candidates), pg.part_of, 3, locator)) {
      EXPECT_EQ(cycle.parts, (std::vector<std::uint32_t>{0, 1})) << c.name;
      EXPECT_EQ(cycle.tier, "derived");
      std::vector<std::string> rows;
      for (const CutEdge& w : cycle.witness) {
        rows.push_back(fmt::format("{}>{} {} {}", w.from_qname, w.to_qname, w.category, w.weight));
      }
      got.push_back(std::move(rows));
    }
    EXPECT_EQ(got, c.witnesses) << c.name;
  }
}

}  // namespace splits_rows_test
