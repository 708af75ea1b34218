// Every algorithm's result on seeded synthetic graphs hashes to a checked-in
// digest: a change of result on any run or target shows here. Permuting the
// order a source lists its nodes and edges changes none of the order-free results.
#include <gtest/gtest.h>

#include <bit>
#include <concepts>
#include <cstring>
#include <deque>

#include "test_source.h"
#include "vesk/activation/algo/community.h"
#include "vesk/activation/algo/cut.h"
#include "vesk/activation/algo/cycles.h"
#include "vesk/activation/algo/delta.h"
#include "vesk/activation/algo/hubs.h"
#include "vesk/activation/algo/linkpred.h"
#include "vesk/activation/algo/minhash.h"
#include "vesk/activation/algo/timeline.h"

namespace vesk_activation::algo {
namespace {

using community::SplitMix64;
using community::WeightedGraph;
using testing::N;
using testing::VecSource;
using vesk_core::Edge;
using vesk_core::NodeId;

// FNV-1a over little-endian 64-bit words.
struct Digest {
  // Starts at the FNV-1a 64-bit offset basis. The state depends on order, so the same values added
  // in another sequence give another digest.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Bytes are taken by shifting, low byte first, so the host's own byte order doesn't matter.
  // Widening to 64 bits first means a count of 5 hashes the same as a 32-bit or a 64-bit integer.
  void add(std::integral auto value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  }
  // Hashes the exact bit pattern with no tolerance: a difference in the last bit of a modularity
  // or hub score changes the digest, and 0.0 and -0.0 count as different.
  void add(double d) { add(std::bit_cast<std::uint64_t>(d)); }
  void add(NodeId id) { add(id.value); }
  void add(const delta::EdgeKey& k) {
    add(k.from);
    add(k.to);
    add(std::uint64_t{k.category.value});
  }
  template <class T>
  void all(const T& values) {
    // The length goes in first so that neighbouring lists can't trade elements unnoticed: {1}, {2,
    // 3} and {1, 2}, {3} would otherwise hash alike.
    add(std::uint64_t{values.size()});
    for (const auto& v : values) add(v);
  }
};

// A pure function of the index, so scores_digest can rebuild a node's id without a lookup. The low
// bit is forced on, which keeps every id nonzero, and the mixing makes id order unrelated to index
// order and so to the planted groups.
NodeId mixed_id(std::uint64_t i) { return N(minhash::mix(i + 1) | 1); }

// n nodes in planted groups of 40; most edges inside a group, a few across,
// categories 1 to 6 (6 weighs nothing in the community table).
struct Synthetic {
  std::vector<NodeId> nodes;
  std::vector<Edge> edges;
  Synthetic(std::uint64_t seed, std::uint64_t n, std::uint64_t m) {
    SplitMix64 rng{seed};
    for (std::uint64_t i = 0; i < n; ++i) nodes.push_back(mixed_id(i));
    // Each edge takes its draws from the one generator in a fixed sequence. Adding, removing or
    // reordering a draw changes each later edge and with it the checked-in digests. Self-loops and
    // parallel edges can occur and are kept.
    for (std::uint64_t k = 0; k < m; ++k) {
      const std::uint64_t from = rng.below(n);
      // Nine times in ten the target comes from the source's own group. With n = 1500, from = 85
      // gives a start of 80 and a target in 80 to 119; from = 1490 gives a start of 1480, and the
      // minimum cuts the range to the 20 nodes left, so the index stays below n.
      const std::uint64_t to = rng.below(10) == 0
                                   ? rng.below(n)
                                   : (from / 40) * 40 + rng.below(std::min<std::uint64_t>(40, n - (from / 40) * 40));
      const auto category = 1 + static_cast<std::uint32_t>(rng.below(6));
      const auto confidence = static_cast<vesk_core::Confidence>(rng.below(3));
      edges.push_back(vesk_test::edge(nodes[from], nodes[to], category, confidence));
    }
  }
  // Shuffles nodes and edges separately. Edges hold node ids rather than positions, so the graph
  // stays the same and just its listing changes. Afterwards nodes[i] need no longer be
  // mixed_id(i).
  void permute(std::uint64_t seed) {
    SplitMix64 rng{seed};
    for (std::size_t i = nodes.size(); i > 1; --i) std::swap(nodes[i - 1], nodes[rng.below(i)]);
    for (std::size_t i = edges.size(); i > 1; --i) std::swap(edges[i - 1], edges[rng.below(i)]);
  }
  Adjacency adjacency() const {
    return Adjacency::build_capped(VecSource(nodes, edges), CategorySet::all(), ADJACENCY_CAP);
  }
  WeightedGraph weighted() const {
    return WeightedGraph::from_source(VecSource(nodes, edges), community::weight_table(community::WeightTable{
                                                                   {1, 3}, {2, 1}, {3, 2}, {4, 1}, {5, 5}}));
  }
};

// A graph version made from a synthetic graph, keeping the nodes whose index
// passes `keep` and the edges between kept nodes.
struct SyntheticVersion {
  // Deques keep elements in place while others are appended, which suits the pointers that side()
  // hands out.
  std::deque<vesk_core::Node> nodes;
  std::deque<Edge> edges;
  // The result borrows pointers into this object, so the version must outlive the side and must
  // not lose elements while it is in use.
  delta::DeltaSide side() const {
    delta::DeltaSide s;
    for (const auto& n : nodes) s.nodes.push_back(&n);
    for (const auto& e : edges) s.edges.push_back(&e);
    return s;
  }
};

// Drops about one in drop_one_in nodes and edges, driven by the seed alone: the same graph and
// seed rebuild the same version, while two seeds give versions that differ by additions, removals
// and changes.
SyntheticVersion version(const Synthetic& g, std::uint64_t seed, std::uint64_t drop_one_in) {
  SplitMix64 rng{seed};
  SyntheticVersion v;
  std::vector<NodeId> kept;
  for (NodeId id : g.nodes) {
    if (rng.below(drop_one_in) == 0) continue;
    vesk_core::Node node;
    node.id = id;
    // The text is one of 40 values drawn afresh per version, so a node kept under two seeds mostly
    // differs in content. That is what fills nodes_modified in the delta test.
    node.cells.push_back({vesk_core::CellTypeId{1}, vesk_core::CellPayload::text(std::to_string(rng.below(40)))});
    v.nodes.push_back(std::move(node));
    kept.push_back(id);
  }
  // The edge loop finds endpoints by binary search, which needs sorted ids; g.nodes is in index
  // order, not id order.
  std::sort(kept.begin(), kept.end());
  for (const Edge& e : g.edges) {
    if (rng.below(drop_one_in) == 0) continue;
    if (!std::binary_search(kept.begin(), kept.end(), e.from) || !std::binary_search(kept.begin(), kept.end(), e.to))
      continue;
    Edge copy = e;
    // Lowers about one kept edge in twenty, so the same edge can carry different confidences in
    // two versions. An edge that was already Weak stays as it was.
    if (rng.below(20) == 0) copy.confidence = vesk_core::Confidence::Weak;
    v.edges.push_back(std::move(copy));
  }
  return v;
}

void add_partition(Digest& d, const community::Partition& p) {
  d.all(p.membership);
  d.add(std::uint64_t{p.count});
  d.add(p.modularity);
  d.add(std::uint64_t{p.iterations});
}

// The weighted graph is hashed ahead of the two partitions, so a change in how edges are merged or
// weighted shows here even if the memberships survive it.
std::uint64_t communities_digest(const Synthetic& g) {
  const WeightedGraph w = g.weighted();
  Digest d;
  d.all(w.ids);
  d.all(w.offsets);
  for (const auto& e : w.entries) {
    d.add(std::uint64_t{e.node});
    d.add(e.weight);
  }
  d.all(w.self_weights);
  const auto leiden = community::leiden(w, {.seed = 7});
  const auto lp = community::label_propagation(w, {.seed = 7});
  // Floors on quality, apart from the digest: they still fail if a poor partition is recorded as
  // the new expected value.
  EXPECT_GT(leiden.modularity, 0.5);
  EXPECT_GT(lp.modularity, 0.3);
  add_partition(d, leiden);
  add_partition(d, lp);
  return d.h;
}

std::uint64_t cycles_digest(const Synthetic& g) {
  const Adjacency adj = g.adjacency();
  Digest d;
  const auto components = cycles::strongly_connected(adj);
  EXPECT_GE(components.size(), 2u);
  for (const auto& c : components) {
    d.all(c);
    // Samples up to 50 start nodes per component, since a witness for each member of a large one
    // would be slow. For 200 members the index steps by 4: 0, 4, 8, up to 196. As k stays below
    // 50, the index stays below the size.
    for (std::size_t k = 0; k < std::min<std::size_t>(c.size(), 50); ++k) {
      for (const auto& hop : cycles::witness_cycle(adj, c, c[k * c.size() / 50])) {
        d.add(hop.from);
        d.add(std::uint64_t{hop.category.value});
        d.add(hop.to);
      }
    }
  }
  return d.h;
}

std::uint64_t cuts_digest(const Synthetic& g) {
  const WeightedGraph w = g.weighted();
  Digest d;
  const auto sw = cut::stoer_wagner(w);
  d.add(sw->weight);
  for (bool b : sw->side) d.add(std::uint64_t{b});
  for (const auto& p : sw->phases) d.add(p.weight);
  // These are node positions in w, not ids, so the graph needs at least 152 nodes; the small one
  // has 240.
  const std::vector<std::uint32_t> sources = {0, 1, 2}, sinks = {150, 151};
  const auto st = cut::min_st_cut(w, sources, sinks);
  d.add(st->flow);
  for (bool b : st->source_side) d.add(std::uint64_t{b});
  // Packs an index pair into one word, first index in the high half: (3, 5) becomes 0x300000005.
  for (const auto& [a, b] : st->cut_pairs) d.add((std::uint64_t{a} << 32) | b);
  return d.h;
}

std::uint64_t scores_digest(const Synthetic& g) {
  const Adjacency adj = g.adjacency();
  Digest d;
  const auto table =
      hubs::degree_table(adj, CategorySet::of({vesk_core::EdgeCategoryId{2}, vesk_core::EdgeCategoryId{5}}));
  d.all(table.out_degree);
  d.all(table.in_degree);
  for (const auto& r : table.rows)
    d.add((std::uint64_t{r.node} << 32) ^ (std::uint64_t{r.category} << 40) ^ (r.out_count * 65536ull) ^ r.in_count);
  const auto h = hubs::hits(adj, 20);
  d.all(h.hub);
  d.all(h.authority);
  const auto nb = linkpred::Neighbourhoods::from_adjacency(adj);
  SplitMix64 rng{3};
  std::vector<std::pair<NodeId, NodeId>> pairs;
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t a = rng.below(g.nodes.size());
    // Both ends come from one planted group, where shared neighbours are likely; random pairs
    // would mostly score zero. The second index may reach the group's end, so the node count
    // should be a multiple of 40, as 4000 is.
    pairs.emplace_back(mixed_id(a), mixed_id((a / 40) * 40 + rng.below(40)));
  }
  for (const auto& s : linkpred::score_pairs(nb, pairs)) {
    d.add(s.adamic_adar);
    d.add(s.resource_allocation);
    d.add(std::uint64_t{s.common});
  }
  return d.h;
}

std::uint64_t minhash_digest() {
  const auto hasher = minhash::MinHasher::make(32, 99);
  SplitMix64 rng{5};
  std::vector<std::vector<std::uint64_t>> sigs;
  for (int s = 0; s < 400; ++s) {
    std::vector<std::uint64_t> items;
    const std::uint64_t family = rng.below(50);
    // Each set takes 20 draws from the 24 values of its family, so family 7 draws from 7000 to
    // 7023. Sets of one family overlap heavily and those of different families share nothing,
    // which gives the banding real candidates to find.
    for (int i = 0; i < 20; ++i) items.push_back(family * 1000 + rng.below(24));
    sigs.push_back(hasher.signature(items));
  }
  Digest d;
  for (const auto& s : sigs) d.all(s);
  // 8 bands of 4 rows use up the 32 values that the hasher puts in each signature.
  const auto c = minhash::lsh_candidates(sigs, 8, 4);
  EXPECT_GT(c.pairs.size(), 100u);
  for (const auto& [a, b] : c.pairs) d.add((std::uint64_t{a} << 32) | b);
  d.add(std::uint64_t{c.oversized_buckets});
  return d.h;
}

std::vector<delta::Move> moves_between(const SyntheticVersion& older, const SyntheticVersion& newer) {
  // Propose moving older-only nodes onto newer-only nodes, pairwise.
  std::vector<NodeId> a, b, o, n;
  for (const auto& x : older.nodes) o.push_back(x.id);
  for (const auto& x : newer.nodes) n.push_back(x.id);
  std::sort(o.begin(), o.end());
  std::sort(n.begin(), n.end());
  // set_difference needs both inputs sorted, hence the sorts above. Its outputs are sorted too, so
  // the pairing by position depends on the ids and not on listing order.
  std::set_difference(o.begin(), o.end(), n.begin(), n.end(), std::back_inserter(a));
  std::set_difference(n.begin(), n.end(), o.begin(), o.end(), std::back_inserter(b));
  std::vector<delta::Move> moves;
  // Steps by two so that some nodes stay plain additions and removals beside the moved ones.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); i += 2) moves.emplace_back(a[i], b[i]);
  if (!a.empty() && !o.empty()) moves.emplace_back(a.back(), o.front());  // onto an older node: withdrawn
  return moves;
}

void add_delta(Digest& d, const delta::GraphDelta& x) {
  d.all(x.nodes_added);
  d.all(x.nodes_removed);
  d.all(x.nodes_modified);
  for (const auto& [a, b] : x.nodes_moved) {
    d.add(a);
    d.add(b);
  }
  d.all(x.edges_added);
  d.all(x.edges_removed);
  for (const auto& r : x.edges_reconfidenced) {
    d.add(r.key);
    // Puts the older confidence in the high four bits and the newer in the low four: 2 to 1
    // becomes 33. The synthetic values run from 0 to 2, so they can't overlap.
    d.add(std::uint64_t{static_cast<std::uint8_t>(r.older)} * 16 + static_cast<std::uint8_t>(r.newer));
  }
  d.add(x.moves_ignored);
}

std::uint64_t delta_digest(const Synthetic& g) {
  const SyntheticVersion older = version(g, 1, 30);
  const SyntheticVersion newer = version(g, 2, 30);
  delta::DeltaOptions options;
  options.content_cells = {vesk_core::CellTypeId{1}};
  options.moves = moves_between(older, newer);
  const delta::GraphDelta x = delta::graph_delta(older.side(), newer.side(), options);
  // Makes sure that the inputs exercise each kind of change; a digest over empty lists would prove
  // little.
  EXPECT_FALSE(x.nodes_moved.empty());
  EXPECT_FALSE(x.nodes_modified.empty());
  EXPECT_FALSE(x.edges_reconfidenced.empty());
  EXPECT_GT(x.moves_ignored, 0u);
  Digest d;
  add_delta(d, x);
  return d.h;
}

std::uint64_t timeline_digest(const Synthetic& g) {
  std::vector<SyntheticVersion> revs;
  // The seeds run 10, 11, 12, 10, 11, 12, so revision 3 repeats revision 0. Nodes and edges that
  // vanish can thus come back, giving one key more than one span.
  for (std::uint64_t r = 0; r < 6; ++r) revs.push_back(version(g, 10 + r % 3, 8));
  timeline::TimelineBuilder builder(revs[0].side());
  for (std::size_t r = 1; r < revs.size(); ++r) {
    // Each push must continue from the revision where the last one ended, starting with the one
    // given to the constructor.
    builder.push(revs[r - 1].side(), revs[r].side(), moves_between(revs[r - 1], revs[r]));
  }
  const timeline::Timeline t = std::move(builder).finish();
  EXPECT_GT(t.moves_applied, 0u);
  Digest d;
  for (const auto& s : t.edge_spans) {
    d.add(s.key);
    // Start revision in the high half, end in the low half, with all ones for a span still open: 2
    // to 5 gives 0x200000005, 2 with no end gives 0x2FFFFFFFF.
    d.add((std::uint64_t{s.since} << 32) | s.until.value_or(0xFFFFFFFFu));
  }
  for (const auto& s : t.node_spans) {
    d.add(s.id);
    d.add((std::uint64_t{s.since} << 32) | s.until.value_or(0xFFFFFFFFu));
    for (const auto& [rev, id] : s.prior) {
      d.add(std::uint64_t{rev});
      d.add(id);
    }
  }
  d.add(t.moves_applied);
  d.add(t.moves_ignored);
  return d.h;
}

TEST(Determinism, Digests) {
  const Synthetic big(1, 4000, 20000);
  const Synthetic small(2, 240, 1200);
  struct Case {
    const char* name;
    std::uint64_t got, want;
  };
  const Case cases[] = {
      {"communities", communities_digest(big), 0xe906075f18e70399ull},
      {"cycles", cycles_digest(big), 0x88342ef513810977ull},
      {"cuts", cuts_digest(small), 0x32bf3c10dc419bf5ull},
      {"scores", scores_digest(big), 0x2bd4b01b23b58f70ull},
      {"minhash", minhash_digest(), 0xfd2869763c4d6f9cull},
      {"delta", delta_digest(big), 0x6fe1fce606ecb314ull},
      {"timeline", timeline_digest(big), 0x6881d4bd9094960full},
  };
  // A mismatch prints the new digest in hex, ready to copy into the table when a change of result
  // is intended.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name << std::hex << " 0x" << c.got;
}

TEST(Determinism, SourceOrderChangesNothing) {
  const Synthetic base(4, 1500, 6000);
  const SyntheticVersion older = version(base, 1, 20);
  const SyntheticVersion newer = version(base, 2, 20);
  const WeightedGraph w0 = base.weighted();
  const auto leiden0 = community::leiden(w0, {.seed = 3});
  const auto lp0 = community::label_propagation(w0, {.seed = 3});
  const auto comps0 = cycles::strongly_connected(base.adjacency());
  delta::DeltaOptions options;
  options.content_cells = {vesk_core::CellTypeId{1}};
  options.moves = moves_between(older, newer);
  Digest delta0;
  add_delta(delta0, delta::graph_delta(older.side(), newer.side(), options));
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    // Starts from the base order each time, so a failing seed can be replayed alone.
    Synthetic g = base;
    g.permute(seed);
    const WeightedGraph w = g.weighted();
    EXPECT_EQ(w.ids, w0.ids);
    EXPECT_EQ(w.entries, w0.entries);
    EXPECT_EQ(w.self_weights, w0.self_weights);
    EXPECT_EQ(community::leiden(w, {.seed = 3}).membership, leiden0.membership);
    EXPECT_EQ(community::label_propagation(w, {.seed = 3}).membership, lp0.membership);
    EXPECT_EQ(cycles::strongly_connected(g.adjacency()), comps0);
    // The same versions with their nodes and edges listed in another order.
    delta::DeltaSide o = older.side(), n = newer.side();
    SplitMix64 rng{seed};
    // Shuffles just the pointer lists; the versions they point into stay untouched, so the next
    // seed starts from the same order. The moves are also reused, as they depend on ids alone.
    for (auto* list : {&o.nodes, &n.nodes}) {
      for (std::size_t i = list->size(); i > 1; --i) std::swap((*list)[i - 1], (*list)[rng.below(i)]);
    }
    for (auto* list : {&o.edges, &n.edges}) {
      for (std::size_t i = list->size(); i > 1; --i) std::swap((*list)[i - 1], (*list)[rng.below(i)]);
    }
    Digest d;
    add_delta(d, delta::graph_delta(o, n, options));
    EXPECT_EQ(d.h, delta0.h);
  }
}

}  // namespace
}  // namespace vesk_activation::algo
