/*
 * Tests the difference between two graph revisions and the timeline that strings such differences
 * together. Version owns nodes and edges and lends them out as a DeltaSide, which goes to
 * graph_delta or, in consecutive pairs, to a TimelineBuilder. Tables cover moves, confidences and
 * cell content; random graphs are then checked against plain set operations and against the
 * presence of each node and key. A side must not outlive the Version it was taken from.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

#include "test_source.h"
#include "vesk/activation/algo/delta.h"
#include "vesk/activation/algo/timeline.h"

namespace vesk_activation::algo {
namespace {

using delta::DeltaOptions;
using delta::DeltaSide;
using delta::EdgeKey;
using delta::GraphDelta;
using delta::Move;
using testing::N;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::CellTypeId;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;

constexpr CellTypeId CODE{3};
constexpr CellTypeId NOTE{4};

// A graph version whose nodes and edges stay put while sides borrow them.
struct Version {
  // Appending to a deque leaves existing elements where they are, so pointers handed out by side()
  // survive further calls to node() and edge(). A vector could reallocate and leave them dangling.
  std::deque<Node> nodes;
  std::deque<Edge> edges;
  // Returns the object itself, so a whole revision can be written as one chain of calls.
  Version& node(std::uint64_t id, std::vector<Cell> cells = {}) {
    Node n;
    n.id = N(id);
    n.cells = std::move(cells);
    nodes.push_back(std::move(n));
    return *this;
  }
  Version& edge(std::uint64_t from, std::uint64_t to, Confidence c = Confidence::Strong, std::uint32_t category = 1) {
    edges.push_back(vesk_test::edge(from, to, category, c));
    return *this;
  }
  // Collects pointers, not copies. Nodes or edges added later are absent from a side taken
  // earlier.
  DeltaSide side() const {
    DeltaSide s;
    for (const Node& n : nodes) s.nodes.push_back(&n);
    for (const Edge& e : edges) s.edges.push_back(&e);
    return s;
  }
};

EdgeKey K(std::uint64_t from, std::uint64_t to, std::uint32_t category = 1) {
  return {N(from), N(to), testing::C(category)};
}
Cell text(CellTypeId t, std::string s) { return {t, CellPayload::text(std::move(s))}; }
std::vector<NodeId> ids(std::initializer_list<std::uint64_t> v) {
  std::vector<NodeId> out;
  for (auto x : v) out.push_back(N(x));
  return out;
}

TEST(Delta, Table) {
  struct Case {
    const char* name;
    Version older, newer;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
    // Only the fields that differ from an empty delta are named in the cases, but the loop
    // compares the others as well, so an unexpected entry in an unnamed list also fails.
    GraphDelta want;
  };
  const std::uint64_t a = 1, b = 2, c = 3, x = 9;
  std::vector<Case> cases;
  cases.push_back({"both empty", {}, {}, {{a, b}}, {.moves_ignored = 1}});
  // The lists ascend whatever the input order: b is inserted before a but reported after it. The
  // repeated edge from a to b yields one key.
  cases.push_back({"all new",
                   {},
                   Version().node(b).node(a).edge(a, b).edge(a, b).edge(b, a),
                   {},
                   {.nodes_added = ids({a, b}), .edges_added = {K(a, b), K(b, a)}}});
  // Parallel edges with one key are reduced to their strongest confidence before the comparison,
  // so the Weak edge plays no part and the change reads Strong to Medium.
  cases.push_back({"parallel confidences keep the strongest",
                   Version().node(a).node(b).edge(a, b, Confidence::Weak).edge(a, b, Confidence::Strong),
                   Version().node(a).node(b).edge(a, b, Confidence::Medium),
                   {},
                   {.edges_reconfidenced = {{K(a, b), Confidence::Strong, Confidence::Medium}}}});
  // Moves are screened in order. A move onto itself, one from an unknown node and one to an
  // unknown node are ignored; a to b is accepted; then a to x fails because a is already used, and
  // c to b because b is taken. That makes 5 ignored, and c and x are reported as removed and
  // added.
  cases.push_back(
      {"screening",
       Version().node(a).node(c),
       Version().node(b).node(x),
       {{a, a}, {7, b}, {a, 8}, {a, b}, {a, x}, {c, b}},
       {.nodes_added = ids({x}), .nodes_removed = ids({c}), .nodes_moved = {{N(a), N(b)}}, .moves_ignored = 5}});
  // The older side has its own b, which stays, so a cannot become b. The move is ignored and a
  // counts as removed.
  cases.push_back({"move onto an older node that stays",
                   Version().node(a).node(b),
                   Version().node(b),
                   {{a, b}},
                   {.nodes_removed = ids({a}), .moves_ignored = 1}});
  // In the older side b is only an edge endpoint, not a node. That still blocks it as a target,
  // although b itself is reported as added.
  cases.push_back({"move onto an older edge endpoint",
                   Version().node(a).edge(x, b),
                   Version().node(b).edge(x, b),
                   {{a, b}},
                   {.nodes_added = ids({b}), .nodes_removed = ids({a}), .moves_ignored = 1}});
  // Here b is an allowed target because the older b moves away to c. Applying both moves to the
  // older edge from a to b gives b to c, which the newer side has, so no edge change is reported.
  cases.push_back({"chain keeps both",
                   Version().node(a).node(b).edge(a, b),
                   Version().node(b).node(c).edge(b, c),
                   {{a, b}, {b, c}},
                   {.nodes_moved = {{N(a), N(b)}, {N(b), N(c)}}}});
  // The move from b to b is ignored, so b stays in place and blocks a. Rejecting one move can
  // therefore reject another that depended on it, and both are counted.
  cases.push_back({"chain falls when its end is screened out",
                   Version().node(a).node(b),
                   Version().node(b),
                   {{a, b}, {b, b}},
                   {.nodes_removed = ids({a}), .moves_ignored = 2}});
  // Older edges are compared after the move is applied. The edge from x to a becomes x to b, which
  // is missing in the newer side, and is listed under its older key. The edge from a to x becomes
  // b to x, which exists, so its new confidence is listed under the newer key. Category is part of
  // the key, so x to x counts as one removal and one addition.
  cases.push_back({"moved edge removed under its older key",
                   Version().node(a).node(x).edge(x, a).edge(a, x, Confidence::Weak).edge(x, x),
                   Version().node(b).node(x).edge(b, x, Confidence::Strong).edge(x, x, Confidence::Strong, 2),
                   {{a, b}},
                   {.nodes_moved = {{N(a), N(b)}},
                    .edges_added = {K(x, x, 2)},
                    .edges_removed = {K(x, a), K(x, x)},
                    .edges_reconfidenced = {{K(b, x), Confidence::Weak, Confidence::Strong}}}});
  for (const Case& k : cases) {
    DeltaOptions options;
    for (const auto& [from, to] : k.moves) options.moves.emplace_back(N(from), N(to));
    const GraphDelta d = delta::graph_delta(k.older.side(), k.newer.side(), options);
    EXPECT_EQ(d.nodes_added, k.want.nodes_added) << k.name;
    EXPECT_EQ(d.nodes_removed, k.want.nodes_removed) << k.name;
    EXPECT_EQ(d.nodes_modified, k.want.nodes_modified) << k.name;
    EXPECT_EQ(d.nodes_moved, k.want.nodes_moved) << k.name;
    EXPECT_EQ(d.edges_added, k.want.edges_added) << k.name;
    EXPECT_EQ(d.edges_removed, k.want.edges_removed) << k.name;
    EXPECT_EQ(d.edges_reconfidenced, k.want.edges_reconfidenced) << k.name;
    EXPECT_EQ(d.moves_ignored, k.want.moves_ignored) << k.name;
  }
}

TEST(Delta, Content) {
  // The baseline mixes a counted text cell, a cell of an uncounted type and a JSON cell of the
  // counted type, so each case can change one kind on its own.
  const Version base = Version().node(1, {text(CODE, "f()"), text(NOTE, "n"), {CODE, CellPayload::json("{}")}});
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    bool modified;
  };
  // Content is compared as a set: order and repeats do not matter. JSON payloads are left out even
  // for a counted type. The payload kind does matter, so the same characters stored as bytes
  // instead of text are a change.
  const std::vector<Case> cases = {
      {"same", {text(CODE, "f()"), text(NOTE, "n"), {CODE, CellPayload::json("{}")}}, false},
      {"reordered and repeated",
       {{CODE, CellPayload::json("{}")}, text(NOTE, "n"), text(CODE, "f()"), text(CODE, "f()")},
       false},
      {"json changed", {text(CODE, "f()"), {CODE, CellPayload::json("[]")}}, false},
      {"uncounted type changed", {text(CODE, "f()"), text(NOTE, "other")}, false},
      {"text changed", {text(CODE, "g()"), text(NOTE, "n")}, true},
      {"text added", {text(CODE, "f()"), text(CODE, "h()")}, true},
      {"text became bytes", {{CODE, CellPayload::bytes("f()")}}, true},
  };
  for (const Case& c : cases) {
    const Version newer = Version().node(1, c.cells);
    DeltaOptions options;
    // The type is listed twice on purpose: a repeat must not alter the outcome.
    options.content_cells = {CODE, CODE};
    const GraphDelta d = delta::graph_delta(base.side(), newer.side(), options);
    EXPECT_EQ(d.nodes_modified, c.modified ? ids({1}) : ids({})) << c.name;
    // Without content cells nothing is ever modified.
    EXPECT_TRUE(delta::graph_delta(base.side(), newer.side(), {}).nodes_modified.empty()) << c.name;
  }
  // A moved node with changed content is moved and modified under its newer id.
  DeltaOptions moved;
  moved.content_cells = {CODE};
  moved.moves = {{N(1), N(5)}};
  // The temporary Version lives until the end of this full expression, long enough for graph_delta
  // to read the borrowed pointers. Only values are inspected afterwards.
  const GraphDelta d = delta::graph_delta(base.side(), Version().node(5, {text(CODE, "g()")}).side(), moved);
  EXPECT_EQ(d.nodes_modified, ids({5}));
  EXPECT_EQ(d.nodes_moved, (std::vector<Move>{{N(1), N(5)}}));
}

TEST(Timeline, Spans) {
  using timeline::EdgeSpan;
  using timeline::NodeSpan;
  using timeline::TimelineBuilder;
  const std::uint64_t a = 1, b = 2, gap = 5, c = 7;
  // Revisions 0..6: gap is absent in 3 and 4; a becomes b at 4; c's edge to a
  // follows it, and c's cells and the edge's confidence change without effect.
  std::vector<Version> revs(7);
  for (std::uint32_t r = 0; r < 7; ++r) {
    const std::uint64_t mover = r < 4 ? a : b;
    revs[r].node(mover).node(c, {text(CODE, std::to_string(r))});
    // Confidence alternates between revisions, yet the edge must keep one span, because spans
    // follow keys and not confidences.
    revs[r].edge(c, mover, r % 2 ? Confidence::Weak : Confidence::Strong);
    if (r < 3 || r >= 5) revs[r].node(gap);
  }
  TimelineBuilder builder(revs[0].side());
  for (std::uint32_t r = 1; r < 7; ++r) {
    std::vector<Move> moves;
    if (r == 4) moves = {{N(a), N(b)}};
    if (r == 5) moves = {{N(9), N(gap)}};  // ignored: 9 was never there
    // Each push takes the previous and the next side, so consecutive calls must overlap by one
    // revision. Moves apply to that step alone.
    builder.push(revs[r - 1].side(), revs[r].side(), moves);
  }
  const timeline::Timeline t = std::move(builder).finish();
  EXPECT_EQ(t.revs, 7u);
  EXPECT_EQ(t.moves_applied, 1u);
  EXPECT_EQ(t.moves_ignored, 1u);
  // Until is exclusive: the first gap span covers 0, 1 and 2 and ends with 3. A returning node
  // opens a new span instead of extending the old one. A moved node keeps its span under its
  // latest id, and the trail records the revision and the id it had before. Spans are sorted by
  // start, then by id.
  EXPECT_EQ(t.node_spans, (std::vector<NodeSpan>{
                              {N(b), 0, std::nullopt, {{4, N(a)}}},
                              {N(gap), 0, 3, {}},
                              {N(c), 0, std::nullopt, {}},
                              {N(gap), 5, std::nullopt, {}},
                          }));
  // The edge starts as c to a and is shown under its final key, c to b, in one unbroken span.
  EXPECT_EQ(t.edge_spans, (std::vector<EdgeSpan>{{K(c, b), 0, std::nullopt}}));

  // Without any push there is a single revision, and everything in it has an open span from 0.
  const timeline::Timeline single = std::move(TimelineBuilder(revs[0].side())).finish();
  EXPECT_EQ(single.revs, 1u);
  EXPECT_EQ(single.node_spans.size(), 3u);
  EXPECT_EQ(single.edge_spans, (std::vector<EdgeSpan>{{K(c, a), 0, std::nullopt}}));
}

TEST(Timeline, IgnoredMoveClosesAndOpens) {
  using timeline::NodeSpan;
  const Version r0 = Version().node(1).edge(1, 1);
  const Version r1 = Version().node(2).edge(2, 2);
  timeline::TimelineBuilder builder(r0.side());
  const std::vector<Move> moves = {{N(1), N(2)}, {N(1), N(3)}};
  builder.push(r0.side(), r1.side(), moves);  // the first is accepted, the second ignored
  // Moves the node back to its first id. The repeated move is ignored because its source is
  // already used, so each push contributes one applied and one ignored move.
  builder.push(r1.side(), r0.side(), std::vector<Move>{{N(2), N(1)}, {N(2), N(1)}});
  const timeline::Timeline t = std::move(builder).finish();
  // One span survives both moves. Its trail reads: at revision 1 it had been 1, at revision 2 it
  // had been 2.
  EXPECT_EQ(t.node_spans, (std::vector<NodeSpan>{{N(1), 0, std::nullopt, {{1, N(1)}, {2, N(2)}}}}));
  EXPECT_EQ(t.moves_applied, 2u);
  EXPECT_EQ(t.moves_ignored, 2u);

  // Without the move, 1 closes and 2 opens at revision 1.
  timeline::TimelineBuilder plain(r0.side());
  // The only move goes from 1 to itself and is ignored, so the nodes count as different ones. The
  // self-loops are likewise two separate edge spans.
  plain.push(r0.side(), r1.side(), std::vector<Move>{{N(1), N(1)}});
  const timeline::Timeline p = std::move(plain).finish();
  EXPECT_EQ(p.node_spans, (std::vector<NodeSpan>{{N(1), 0, 1, {}}, {N(2), 1, std::nullopt, {}}}));
  EXPECT_EQ(p.edge_spans.size(), 2u);
  EXPECT_EQ(p.moves_ignored, 1u);
}

// Without moves, a delta is the set difference of the two sides' ids and keys,
// and a key common to both is reconfidenced when its strongest confidence differs.
TEST(Delta, MatchesSetDifferences) {
  std::mt19937_64 rng(8);
  for (int round = 0; round < 20; ++round) {
    Version sides[2];
    std::map<EdgeKey, Confidence> strongest[2];
    for (int k = 0; k < 2; ++k) {
      for (std::uint64_t id = 1; id <= 20; ++id) {
        if (rng() % 2) sides[k].node(id);
      }
      for (int e = 0; e < 30; ++e) {
        const auto c = static_cast<Confidence>(rng() % 3);
        // Endpoints come from 8 ids and categories from 2, so 30 edges often repeat a key within a
        // side or share one between sides.
        sides[k].edge(1 + rng() % 8, 1 + rng() % 8, c, 1 + rng() % 2);
        // Reads the key back from the stored edge, because the order in which the random arguments
        // above are evaluated is unspecified.
        const EdgeKey key = EdgeKey::of(sides[k].edges.back());
        const auto [it, added] = strongest[k].emplace(key, c);
        // A smaller enumerator means a stronger confidence, so the minimum is the strongest of the
        // parallel edges.
        if (!added) it->second = std::min(it->second, c);
      }
    }
    // Ordered sets give set_difference the sorted input it requires, and its ascending output
    // matches the order expected from graph_delta. Edge endpoints are not collected, since they do
    // not count as nodes here.
    std::set<NodeId> ids[2];
    for (int k = 0; k < 2; ++k) {
      for (const Node& n : sides[k].nodes) ids[k].insert(n.id);
    }
    GraphDelta want;
    std::set_difference(ids[1].begin(), ids[1].end(), ids[0].begin(), ids[0].end(),
                        std::back_inserter(want.nodes_added));
    std::set_difference(ids[0].begin(), ids[0].end(), ids[1].begin(), ids[1].end(),
                        std::back_inserter(want.nodes_removed));
    // Walking the maps in key order makes the expected lists ascend too, so they can be compared
    // directly.
    for (const auto& [key, c] : strongest[1]) {
      const auto old = strongest[0].find(key);
      if (old == strongest[0].end()) {
        want.edges_added.push_back(key);
      } else if (old->second != c) {
        want.edges_reconfidenced.push_back({key, old->second, c});
      }
    }
    for (const auto& [key, c] : strongest[0]) {
      if (!strongest[1].contains(key)) want.edges_removed.push_back(key);
    }
    const GraphDelta d = delta::graph_delta(sides[0].side(), sides[1].side(), {});
    EXPECT_EQ(d.nodes_added, want.nodes_added) << round;
    EXPECT_EQ(d.nodes_removed, want.nodes_removed) << round;
    EXPECT_EQ(d.edges_added, want.edges_added) << round;
    EXPECT_EQ(d.edges_removed, want.edges_removed) << round;
    EXPECT_EQ(d.edges_reconfidenced, want.edges_reconfidenced) << round;
  }
}

// On random revisions without moves, the spans say exactly which nodes and
// edge keys each revision holds.
TEST(Timeline, SpansMatchPresence) {
  std::mt19937_64 rng(3);
  std::vector<Version> revs(12);
  for (Version& v : revs) {
    for (std::uint64_t id = 1; id <= 30; ++id) {
      // Nodes are absent from about a third of the revisions, which produces many spans that close
      // and reopen.
      if (rng() % 3 != 0) v.node(id);
    }
    for (int k = 0; k < 40; ++k) v.edge(1 + rng() % 30, 1 + rng() % 30, Confidence::Strong, 1 + rng() % 2);
  }
  timeline::TimelineBuilder builder(revs[0].side());
  for (std::size_t r = 1; r < revs.size(); ++r) builder.push(revs[r - 1].side(), revs[r].side(), {});
  const timeline::Timeline t = std::move(builder).finish();
  EXPECT_EQ(t.revs, revs.size());
  // A span is half-open, and without an end it reaches the last revision: since 0 until 3 covers 2
  // but not 3.
  auto covers = [](std::uint32_t since, std::optional<std::uint32_t> until, std::uint32_t r) {
    return since <= r && (!until || r < *until);
  };
  for (std::uint32_t r = 0; r < revs.size(); ++r) {
    std::set<NodeId> nodes, spanned_nodes;
    for (const Node& n : revs[r].nodes) nodes.insert(n.id);
    for (const auto& s : t.node_spans) {
      // A failed insert means two spans of one id overlap in this revision. Comparing the sets
      // below then catches both missing and surplus spans.
      if (covers(s.since, s.until, r)) EXPECT_TRUE(spanned_nodes.insert(s.id).second) << "two spans of one node";
    }
    EXPECT_EQ(spanned_nodes, nodes) << r;
    std::set<EdgeKey> keys, spanned_keys;
    // Parallel edges collapse to one key here, just as they share one span in the timeline.
    for (const Edge& e : revs[r].edges) keys.insert(EdgeKey::of(e));
    for (const auto& s : t.edge_spans) {
      if (covers(s.since, s.until, r)) EXPECT_TRUE(spanned_keys.insert(s.key).second) << "two spans of one key";
    }
    EXPECT_EQ(spanned_keys, keys) << r;
  }
}

}  // namespace
}  // namespace vesk_activation::algo
