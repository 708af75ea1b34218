/*
 * Checks the adjacency index: how node ids become dense positions, how kept edges are numbered and
 * listed on both ends, and what happens at the size limit. Tests feed a small in-memory source to
 * the capped build, then compare ids, lists and stderr text with exact expectations, and most also
 * run one shared set of structural checks. A randomized test compares the build with a simple
 * reference implementation over several category filters. The last part reruns this binary as a
 * child process, because the debug switch is fixed once a process has read it.
 */
#include "vesk/activation/adjacency.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "adjacency_build.h"
#include "fixtures/child_run.h"
#include "test_source.h"

namespace vesk_activation {
namespace {

using testing::C;
using testing::N;
using testing::VecSource;
using vesk_core::NodeId;
using vesk_test::edge;

using Entries = std::vector<AdjacencyEntry>;

// Copies the span into a vector because std::span has no operator==, which EXPECT_EQ needs.
Entries list(std::span<const AdjacencyEntry> s) { return Entries(s.begin(), s.end()); }

// Checks the structural invariants every adjacency must hold.
void expect_well_formed(const Adjacency& a) {
  const std::size_t n = a.ids.size();
  // Fatal checks, since the loop below reads offset i + 1. A fatal failure leaves only this
  // helper; the calling test carries on.
  ASSERT_EQ(a.out_offsets.size(), n + 1);
  ASSERT_EQ(a.in_offsets.size(), n + 1);
  EXPECT_EQ(a.out_offsets.front(), 0u);
  EXPECT_EQ(a.in_offsets.front(), 0u);
  // With a first offset of 0, a last offset of edge_count and no decrease in between, each node's
  // slice stays inside the entry arrays.
  EXPECT_EQ(a.out_offsets.back(), a.edge_count);
  EXPECT_EQ(a.in_offsets.back(), a.edge_count);
  EXPECT_EQ(a.out_entries.size(), a.edge_count);
  EXPECT_EQ(a.in_entries.size(), a.edge_count);
  EXPECT_EQ(a.index.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    // The round trip also proves the ids distinct: a repeated id could map back to only one of its
    // positions.
    EXPECT_EQ(a.index_of(a.ids[i]), std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)));
    EXPECT_LE(a.out_offsets[i], a.out_offsets[i + 1]);
    EXPECT_LE(a.in_offsets[i], a.in_offsets[i + 1]);
  }
  // Entries hold dense node positions, not ids, so each must be below n.
  for (const auto& e : a.out_entries) EXPECT_LT(e.node, n);
  for (const auto& e : a.in_entries) EXPECT_LT(e.node, n);
}

// The cap is a parameter so that limits can be tested with two or three nodes; the final false
// keeps the debug line off.
Adjacency build(const VecSource& s, const CategorySet& cats = CategorySet::all(), std::size_t cap = ADJACENCY_CAP) {
  return detail::build_capped_with(s, cats, cap, false);
}

TEST(CategorySet, OfSortsDeduplicatesAndEmptyMatchesNothing) {
  const auto set = CategorySet::of({C(9), C(4), C(9), C(1), C(4)});
  EXPECT_FALSE(set.any);
  EXPECT_EQ(set.ids, (std::vector{C(1), C(4), C(9)}));
  for (std::uint32_t c : {1u, 4u, 9u}) EXPECT_TRUE(set.contains(C(c))) << c;
  // Covers values below, between and above the stored ids 1, 4 and 9.
  for (std::uint32_t c : {0u, 2u, 5u, 10u}) EXPECT_FALSE(set.contains(C(c))) << c;

  const auto none = CategorySet::of(std::span<const vesk_core::EdgeCategoryId>{});
  EXPECT_FALSE(none.any);
  EXPECT_FALSE(none.contains(C(1)));

  // all() leaves ids empty just like the empty set, so `any` alone tells "match everything" from
  // "match nothing".
  const auto all = CategorySet::all();
  EXPECT_TRUE(all.any);
  EXPECT_TRUE(all.ids.empty());
  EXPECT_TRUE(all.contains(C(0)));
  EXPECT_TRUE(all.contains(C(12345)));
}

TEST(WalkName, TextForms) {
  EXPECT_EQ(walk_name(Walk::Forward), "Forward");
  EXPECT_EQ(walk_name(Walk::Backward), "Backward");
  EXPECT_EQ(walk_name(Walk::Both), "Both");
  // Pins the numeric values too, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(Walk::Forward), 0);
  EXPECT_EQ(static_cast<int>(Walk::Backward), 1);
  EXPECT_EQ(static_cast<int>(Walk::Both), 2);
}

TEST(Adjacency, IndexesListedNodesThenDanglingEndpointsInMeetingOrder) {
  // 20 is listed twice; 30 and 40 are met only through edges, source first.
  VecSource s({N(20), N(10), N(20)}, {edge(30, 10, 4), edge(10, 40, 5), edge(40, 30, 4)});
  const Adjacency a = build(s);
  expect_well_formed(a);
  // Listed nodes take positions 0 and 1, the repeated 20 adds nothing, then 30->10 brings in 30 at
  // 2 and 10->40 brings in 40 at 3.
  EXPECT_EQ(a.ids, (std::vector{N(20), N(10), N(30), N(40)}));
  EXPECT_EQ(a.edge_count, 3u);
  EXPECT_EQ(a.index_of(N(99)), std::nullopt);
  // 20 has no edges at all.
  EXPECT_TRUE(a.outgoing(0).empty());
  EXPECT_TRUE(a.incoming(0).empty());
  // An entry is edge ordinal, neighbour position, category: {1, 3, 5} is the second kept edge,
  // leading to position 3 (id 40), category 5. In an in-list the neighbour is the edge's source.
  EXPECT_EQ(list(a.outgoing(1)), (Entries{{1, 3, 5}}));  // 10 -> 40
  EXPECT_EQ(list(a.incoming(1)), (Entries{{0, 2, 4}}));  // 30 -> 10
  EXPECT_EQ(list(a.outgoing(2)), (Entries{{0, 1, 4}}));
  EXPECT_EQ(list(a.incoming(2)), (Entries{{2, 3, 4}}));
  EXPECT_EQ(list(a.outgoing(3)), (Entries{{2, 2, 4}}));
  EXPECT_EQ(list(a.incoming(3)), (Entries{{1, 1, 5}}));
}

TEST(Adjacency, ListsKeepKeptOrderAndOrdinalsSkipFilteredEdges) {
  // Edges of category 7 are filtered: ordinals count kept edges only.
  VecSource s({N(1), N(2), N(3)},
              {edge(1, 3, 4), edge(1, 2, 7), edge(1, 2, 4), edge(2, 1, 4), edge(1, 2, 4)});
  const Adjacency a = build(s, CategorySet::of({C(4)}));
  expect_well_formed(a);
  // Of five edges the second is dropped, so the ordinals are 1->3 = 0, 1->2 = 1, 2->1 = 2 and the
  // last 1->2 = 3.
  EXPECT_EQ(a.edge_count, 4u);
  // Parallel edges 1->2 each have their own entry and ordinal.
  EXPECT_EQ(list(a.outgoing(0)), (Entries{{0, 2, 4}, {1, 1, 4}, {3, 1, 4}}));
  EXPECT_EQ(list(a.incoming(1)), (Entries{{1, 0, 4}, {3, 0, 4}}));
  EXPECT_EQ(list(a.outgoing(1)), (Entries{{2, 0, 4}}));
  EXPECT_EQ(list(a.incoming(0)), (Entries{{2, 1, 4}}));
}

// The straightforward build the indexed one must match: ids in meeting order,
// then each kept edge appended to its source's out-list and target's in-list.
struct Reference {
  std::vector<NodeId> ids;
  // Both run parallel to ids: intern grows all three together, so one position addresses a node
  // everywhere.
  std::vector<Entries> out, in;
};

Reference reference_build(const std::vector<NodeId>& nodes, const std::vector<vesk_core::Edge>& edges,
                          const CategorySet& cats) {
  Reference r;
  std::map<std::uint64_t, std::uint32_t> index;
  auto intern = [&](NodeId id) {
    // The candidate position is the size before the push; emplace ignores it when the id is
    // already known and yields the earlier position.
    auto [it, added] = index.emplace(id.value, static_cast<std::uint32_t>(r.ids.size()));
    if (added) {
      r.ids.push_back(id);
      r.out.emplace_back();
      r.in.emplace_back();
    }
    return it->second;
  };
  for (NodeId id : nodes) intern(id);
  std::uint32_t ordinal = 0;
  for (const auto& e : edges) {
    // Skipping comes before interning, so a rejected edge neither adds endpoints nor uses up an
    // ordinal.
    if (!cats.contains(e.category)) continue;
    // The declarators are evaluated left to right, so a new source gets its position before a new
    // target. Swapping them would change the order of ids.
    const std::uint32_t from = intern(e.from), to = intern(e.to);
    r.out[from].push_back({ordinal, to, e.category.value});
    r.in[to].push_back({ordinal, from, e.category.value});
    ++ordinal;
  }
  return r;
}

TEST(Adjacency, LargeRandomViewMatchesTheStraightforwardBuild) {
  // Small sequential ids (zero among them), repeats in the node list, many
  // dangling endpoints that grow the index past its first size, and category
  // values both small and far beyond the usual range.
  std::mt19937_64 rng(7);
  std::vector<NodeId> nodes;
  for (std::uint64_t i = 0; i < 3000; ++i) nodes.push_back(N(i % 7 == 3 ? rng() : i));
  // Pushing an element of the same vector is valid even when the push reallocates.
  for (int i = 0; i < 200; ++i) nodes.push_back(nodes[rng() % nodes.size()]);
  const std::uint32_t categories[] = {1, 2, 5, 7, 9, 1u << 20};
  std::vector<vesk_core::Edge> edges;
  for (int i = 0; i < 20000; ++i) {
    // About a quarter of the endpoints come from 100000 to 108999, outside the sequential ids; the
    // rest are drawn from the node list.
    auto endpoint = [&] { return rng() % 4 == 0 ? 100000 + rng() % 9000 : nodes[rng() % nodes.size()].value; };
    const std::uint64_t from = endpoint();
    edges.push_back(edge(from, endpoint(), categories[rng() % std::size(categories)]));
  }
  const VecSource s(nodes, edges);
  // The last set names a category no edge has, which leaves the listed nodes with empty lists.
  const CategorySet sets[] = {CategorySet::all(), CategorySet::of({C(2), C(5), C(7)}),
                              CategorySet::of({C(9), C(1u << 20)}), CategorySet::of({C(3)})};
  for (const CategorySet& cats : sets) {
    const Adjacency a = build(s, cats);
    const Reference r = reference_build(nodes, edges, cats);
    expect_well_formed(a);
    // Fatal, because the loop below uses the built index's positions to read the reference's
    // lists.
    ASSERT_EQ(a.ids, r.ids);
    for (std::uint32_t i = 0; i < a.node_count(); ++i) {
      ASSERT_EQ(list(a.outgoing(i)), r.out[i]) << i;
      ASSERT_EQ(list(a.incoming(i)), r.in[i]) << i;
    }
    EXPECT_FALSE(a.index_of(N(99999)).has_value());
  }
}

TEST(Adjacency, SelfLoopIsInBothListsWithOneOrdinal) {
  VecSource s({N(5)}, {edge(5, 5, 4)});
  const Adjacency a = build(s);
  expect_well_formed(a);
  // The shared ordinal is what lets the Walk::Both merge in reach.cc examine a self-loop once.
  EXPECT_EQ(list(a.outgoing(0)), (Entries{{0, 0, 4}}));
  EXPECT_EQ(list(a.incoming(0)), (Entries{{0, 0, 4}}));
}

TEST(Adjacency, EmptyViewsAndEmptyCategorySet) {
  {
    VecSource s({}, {});
    const Adjacency a = build(s);
    expect_well_formed(a);
    // Even without nodes there is one offset, so front() and back() stay valid.
    EXPECT_EQ(a.out_offsets, std::vector<std::uint32_t>{0});
    EXPECT_EQ(a.in_offsets, std::vector<std::uint32_t>{0});
    EXPECT_EQ(a.node_count(), 0u);
  }
  {
    // An empty node list (edge-only view) indexes only endpoints.
    VecSource s({}, {edge(7, 8), edge(9, 7)});
    const Adjacency a = build(s);
    expect_well_formed(a);
    EXPECT_EQ(a.ids, (std::vector{N(7), N(8), N(9)}));
  }
  {
    // The empty category set keeps no edge and adds no endpoint.
    VecSource s({N(1), N(2)}, {edge(1, 2), edge(2, 3)});
    const Adjacency a = build(s, CategorySet::of(std::span<const vesk_core::EdgeCategoryId>{}));
    expect_well_formed(a);
    // Node 3 occurs only in a filtered edge, so it is absent.
    EXPECT_EQ(a.ids, (std::vector{N(1), N(2)}));
    EXPECT_EQ(a.edge_count, 0u);
  }
}

TEST(Adjacency, DebugLineCountsListedDanglingKeptAndSeen) {
  VecSource s({N(1), N(2), N(1)}, {edge(1, 2, 4), edge(2, 3, 9), edge(3, 4, 4), edge(4, 1, 4)});
  ::testing::internal::CaptureStderr();
  // Listed nodes count once (1 and 2), 3 and 4 are dangling, and three of the four edges have
  // category 4.
  const Adjacency a = detail::build_capped_with(s, CategorySet::of({C(4)}), ADJACENCY_CAP, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // 3 (from the rejected 2->3) is first met by 3->4.
  EXPECT_EQ(a.ids, (std::vector{N(1), N(2), N(3), N(4)}));
  EXPECT_EQ(err, "[algo] adjacency nodes=2 dangling=2 kept=3 of 4 edges\n");
  EXPECT_EQ(s.cursors_live, 0);

  ::testing::internal::CaptureStderr();
  detail::build_capped_with(s, CategorySet::of({C(4)}), ADJACENCY_CAP, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Adjacency, OverLimitPrintsOneLineAndReturnsTheEmptyIndex) {
  struct Case {
    const char* name;
    std::vector<NodeId> nodes;
    std::vector<vesk_core::Edge> edges;
    std::size_t cap;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"listed nodes", {N(1), N(2), N(3)}, {edge(1, 2)}, 2,
       "[algo] adjacency: more than 2 nodes - u32 index limit, returning an empty index\n"},
      {"edge endpoints", {N(1)}, {edge(1, 2), edge(2, 3)}, 2,
       "[algo] adjacency: more than 2 nodes - u32 index limit, returning an empty index\n"},
      // Three kept edges over two nodes: the edge check trips first.
      {"kept edges", {N(1), N(2)}, {edge(1, 2), edge(2, 1), edge(1, 2)}, 2,
       "[algo] adjacency: more than 2 kept edges - u32 index limit, returning an empty index\n"},
      // The edge cap is checked before the new endpoints of the third edge.
      {"kept edges before endpoints", {N(1), N(2)}, {edge(1, 2), edge(2, 1), edge(8, 9)}, 2,
       "[algo] adjacency: more than 2 kept edges - u32 index limit, returning an empty index\n"},
  };
  // In the "edge endpoints" case, 1->2 fills the cap of two nodes and 2->3 trips it with a third.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VecSource s(c.nodes, c.edges);
    ::testing::internal::CaptureStderr();
    const Adjacency a = detail::build_capped_with(s, CategorySet::all(), c.cap, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);  // no debug line either
    // The index returned on overflow must be as well formed as any other, so callers can query it
    // without a special case.
    expect_well_formed(a);
    EXPECT_EQ(a.node_count(), 0u);
    EXPECT_EQ(a.edge_count, 0u);
    EXPECT_EQ(a.index_of(N(1)), std::nullopt);
    EXPECT_EQ(s.cursors_live, 0);
  }
  // Exactly at the cap is fine; a rejected edge does not count against it.
  VecSource s({N(1), N(2)}, {edge(1, 2), edge(2, 1, 9), edge(2, 1)});
  ::testing::internal::CaptureStderr();
  // Relies on edge() defaulting to category 4: the two default edges are kept, which equals the
  // cap of 2, and the category 9 edge is dropped.
  const Adjacency a = detail::build_capped_with(s, CategorySet::of({C(4)}), 2, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(a.edge_count, 2u);
}

TEST(Adjacency, OverLimitHelperUsesTheCapAndWhat) {
  ::testing::internal::CaptureStderr();
  const Adjacency a = Adjacency::over_limit("nodes", ADJACENCY_CAP);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[algo] adjacency: more than 4294967295 nodes - u32 index limit, returning an empty index\n");
  expect_well_formed(a);
}

// The debug switch is read once per process, so its behaviour is checked in a
// child run of this binary with the variable set.
TEST(AlgoDebug, ChildRun) {
  const char* role = std::getenv("VESK_ADJ_TEST_CHILD");
  // In an ordinary run the variable is unset, so this test does nothing by itself.
  if (role == nullptr) GTEST_SKIP() << "only runs as a child of AlgoDebug.EnvironmentSwitch";
  VecSource s({N(1)}, {edge(1, 2)});
  Adjacency::build_capped(s, CategorySet::all(), ADJACENCY_CAP);
  // A second build in the same process shows that the switch stays on: the parent expects the line
  // twice.
  Adjacency::build_capped(s, CategorySet::all(), ADJACENCY_CAP);
}

std::string run_child(const char* value) {
  // The quotes preserve a trailing space or an empty value, so the value itself must not contain a
  // single quote. The redirections apply left to right: stderr goes to the captured output first,
  // then stdout is discarded. Reversed, both would be lost.
  return vesk_test::run_self(std::string("VESK_ADJ_TEST_CHILD=1 VESK_ALGO_DEBUG='") + value + "'", "AlgoDebug.ChildRun", "2>&1 >/dev/null").out;
}

TEST(AlgoDebug, EnvironmentSwitch) {
  // Keeps a child process from starting children of its own.
  if (std::getenv("VESK_ADJ_TEST_CHILD") != nullptr) GTEST_SKIP();
  const std::string line = "[algo] adjacency nodes=1 dangling=1 kept=1 of 1 edges\n";
  EXPECT_EQ(run_child("1"), line + line);
  // Only the exact text "1" turns the line on; near misses and an empty value print nothing.
  for (const char* off : {"true", "01", "1 ", ""}) EXPECT_EQ(run_child(off), "") << '"' << off << '"';
}

}  // namespace
}  // namespace vesk_activation
