// Seeded Leiden: queue-driven local moving, greedy refinement into
// well-connected sub-communities, aggregation; every gain compared exactly in
// integers so no rounding decides a move.
#include <algorithm>
#include <cstdint>

#include "saturate.h"
#include "vesk/activation/algo/community.h"

namespace vesk_activation::algo::community {

namespace {

using u128 = unsigned __int128;

// An unsigned 256-bit value, enough for a 64-bit weight times a 96-bit scale
// and for the sum of two such products.
struct U256 {
  // The value is hi * 2^128 + lo.
  u128 lo = 0;
  u128 hi = 0;
  friend bool operator<(const U256& a, const U256& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
  friend bool operator==(const U256&, const U256&) = default;
  friend U256 operator+(const U256& a, const U256& b) {
    U256 r;
    r.lo = a.lo + b.lo;
    // Unsigned addition wraps, so a low half smaller than one of its operands means a carry into
    // the high half.
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
    return r;
  }
};

// a (below 2^128) times b.
U256 mul(u128 a, std::uint64_t b) {
  // Schoolbook multiplication on the 64-bit halves of a. The upper product weighs 2^64, so its low
  // part lands in the top of lo and the remainder in hi. For a = 2^64 and b = 3, p0 is 0, p1 is 3
  // and lo becomes 3 * 2^64.
  const u128 p0 = static_cast<u128>(static_cast<std::uint64_t>(a)) * b;
  const u128 p1 = static_cast<u128>(static_cast<std::uint64_t>(a >> 64)) * b;
  U256 r;
  r.lo = p0 + (p1 << 64);
  r.hi = (p1 >> 64) + (r.lo < p0 ? 1 : 0);
  return r;
}

// The two sides of a modularity gain: A = weight to C times D, B = strength
// times the resolution numerator times C's total.
struct Gain {
  U256 a;
  U256 b;
  bool negative() const { return a < b; }
};

// The factors shared by every gain of a run. They come from the input graph and stay fixed across
// levels, which keeps gains on aggregated graphs on the same scale.
struct Scale {
  u128 d = 0;  // max(den, 1) * input total
  std::uint32_t num = 0;
  // With d = 20, num = 1, weight 3, strength 4 and a community total of 5, the sides are 60 and
  // 20, a positive gain. Strength times num is at most 96 bits wide, so it fits the first operand
  // of mul.
  Gain gain(std::uint64_t weight, std::uint64_t strength, std::uint64_t community_total) const {
    return {mul(d, weight), mul(static_cast<u128>(strength) * num, community_total)};
  }
};

// Gain of x greater than gain of y.
bool greater(const Gain& x, const Gain& y) { return y.a + x.b < x.a + y.b; }
// Both comparisons move the subtracted sides across, so a difference that would be negative never
// has to be represented in unsigned values.
bool equal(const Gain& x, const Gain& y) { return x.a + y.b == y.a + x.b; }

// Buffers sized for the input graph and reused at each level, since aggregation never adds nodes.
// Between uses the weights must all be zero, which is why each accumulation ends with reset.
struct Scratch {
  Big<std::uint64_t> weights;
  Big<std::uint32_t> touched;
  Big<std::uint32_t> order;
  Big<std::uint32_t> queue;  // ring of capacity n
  Big<std::uint8_t> queued;
  explicit Scratch(std::size_t n) : weights(n, 0), order(n), queue(std::max<std::size_t>(n, 1)), queued(n, 0) {}

  void add(std::uint32_t id, std::uint64_t w) {
    // A zero sum marks an id as new. A zero-weight edge can therefore list an id twice, which only
    // repeats a candidate.
    if (weights[id] == 0) touched.push_back(id);
    weights[id] = sat_add(weights[id], w);
  }
  void reset() {
    for (std::uint32_t id : touched) weights[id] = 0;
    touched.clear();
  }
};

// One local-moving phase over g; membership holds community ids below e.
void move_nodes(const WeightedGraph& g, Big<std::uint32_t>& membership, const Scale& scale, SplitMix64& rng,
                Scratch& s) {
  const std::size_t e = g.node_count();
  Big<std::uint64_t> totals(e, 0);
  Big<std::uint32_t> sizes(e, 0);
  for (std::uint32_t i = 0; i < e; ++i) {
    totals[membership[i]] = sat_add(totals[membership[i]], g.strength(i));
    ++sizes[membership[i]];
  }
  Big<std::uint32_t> free_ids;
  // Walks downwards so that the back of the list is the lowest empty id.
  for (std::size_t c = e; c-- > 0;) {
    if (sizes[c] == 0) free_ids.push_back(static_cast<std::uint32_t>(c));
  }

  for (std::uint32_t i = 0; i < e; ++i) s.order[i] = i;
  std::span<std::uint32_t> order(s.order.data(), e);
  rng.shuffle(order);
  std::size_t head = 0;
  std::size_t length = e;
  // The ring wraps at the input graph's size, not at e. The queued flags keep a node from being in
  // it twice, so length cannot exceed e and unread entries are not overwritten.
  const std::size_t cap = s.queue.size();
  for (std::size_t i = 0; i < e; ++i) {
    s.queue[i] = order[i];
    s.queued[order[i]] = 1;
  }

  while (length > 0) {
    const std::uint32_t x = s.queue[head];
    head = (head + 1) % cap;
    --length;
    // Cleared on removal so that a later move by a neighbour can queue x again.
    s.queued[x] = 0;
    const std::uint32_t c = membership[x];
    const std::uint64_t k = g.strength(x);
    for (const Neighbour& nb : g.neighbours(x)) s.add(membership[nb.node], nb.weight);
    // x leaves its community before the comparison; otherwise its own strength would count against
    // staying but not against moving.
    totals[c] = sat_sub(totals[c], k);
    --sizes[c];

    std::uint32_t best = c;
    // Staying is the baseline, and a candidate must beat it strictly. Among candidates that tie
    // above it the lowest id wins: if 7 and 4 tie, 4 is chosen whichever was touched first.
    Gain best_gain = scale.gain(s.weights[c], k, totals[c]);
    for (std::uint32_t cand : s.touched) {
      if (cand == c) continue;
      const Gain gain = scale.gain(s.weights[cand], k, totals[cand]);
      if (greater(gain, best_gain) || (equal(gain, best_gain) && best != c && cand < best)) {
        best = cand;
        best_gain = gain;
      }
    }
    // When even the best option loses, x goes to an empty community, whose gain is zero. A node
    // already alone has a remaining total of 0, so staying is not negative and no id is taken.
    if (best_gain.negative() && !free_ids.empty()) {
      best = free_ids.back();
      free_ids.pop_back();
    }
    membership[x] = best;
    totals[best] = sat_add(totals[best], k);
    ++sizes[best];
    if (best != c) {
      if (sizes[c] == 0) free_ids.push_back(c);
      for (const Neighbour& nb : g.neighbours(x)) {
        // Neighbours outside the joined community may now prefer another choice and are looked at
        // again. Those already in it only gained a companion.
        if (membership[nb.node] == best || s.queued[nb.node]) continue;
        s.queued[nb.node] = 1;
        s.queue[(head + length) % cap] = nb.node;
        ++length;
      }
    }
    s.reset();
  }
}

// Splits each community of `membership` into well-connected sub-communities;
// returns each node's refined community (a node index).
Big<std::uint32_t> refine(const WeightedGraph& g, const Big<std::uint32_t>& membership, const Scale& scale,
                          SplitMix64& rng, Scratch& s) {
  const std::size_t e = g.node_count();
  Big<std::uint64_t> s_totals(e, 0);
  for (std::uint32_t i = 0; i < e; ++i) s_totals[membership[i]] = sat_add(s_totals[membership[i]], g.strength(i));
  Big<std::uint32_t> refined(e);
  Big<std::uint64_t> r_totals(e);
  Big<std::uint32_t> r_sizes(e, 1);
  // For each sub-community, the weight of its links to the rest of its enclosing community. Every
  // node starts as its own sub-community, identified by its own index.
  Big<std::uint64_t> inner(e, 0);
  for (std::uint32_t i = 0; i < e; ++i) {
    refined[i] = i;
    r_totals[i] = g.strength(i);
    for (const Neighbour& nb : g.neighbours(i)) {
      if (membership[nb.node] == membership[i]) inner[i] = sat_add(inner[i], nb.weight);
    }
  }
  for (std::uint32_t i = 0; i < e; ++i) s.order[i] = i;
  std::span<std::uint32_t> order(s.order.data(), e);
  rng.shuffle(order);

  // inner * D >= num * total * (S-total - total)
  auto well_connected = [&](std::uint64_t inner_weight, std::uint64_t total, std::uint64_t s_total) {
    // Cross-multiplied form of the connectivity test, so nothing is divided or rounded. With d =
    // 20, num = 1, inner weight 2, total 4 and s_total 10, it compares 40 with 4 * 6 = 24 and
    // passes.
    return !(mul(scale.d, inner_weight) < mul(static_cast<u128>(total) * scale.num, sat_sub(s_total, total)));
  };

  for (const std::uint32_t x : order) {
    // Only a node still alone may move. Once others have joined x, moving it would leave them
    // under an id whose totals were cleared.
    if (refined[x] != x || r_sizes[x] != 1) continue;
    const std::uint32_t community = membership[x];
    const std::uint64_t k = g.strength(x);
    const std::uint64_t s_total = s_totals[community];
    if (!well_connected(inner[x], k, s_total)) continue;
    for (const Neighbour& nb : g.neighbours(x)) {
      if (membership[nb.node] == community) s.add(refined[nb.node], nb.weight);
    }
    bool found = false;
    std::uint32_t best = 0;
    Gain best_gain;
    for (std::uint32_t r : s.touched) {
      if (!well_connected(inner[r], r_totals[r], s_total)) continue;
      const Gain gain = scale.gain(s.weights[r], k, r_totals[r]);
      // A merge with zero gain is allowed, one with negative gain is not.
      if (gain.negative()) continue;
      if (!found || greater(gain, best_gain) || (equal(gain, best_gain) && r < best)) {
        found = true;
        best = r;
        best_gain = gain;
      }
    }
    if (found) {
      refined[x] = best;
      ++r_sizes[best];
      r_sizes[x] = 0;
      r_totals[best] = sat_add(r_totals[best], k);
      r_totals[x] = 0;
      // The links between x and best were counted once in each inner weight and are now internal,
      // so they come off twice: 5 and 4 with 3 between them leave 5 + 4 - 6 = 3. This reads
      // inner[x] and the scratch weight, so it must precede clearing either.
      inner[best] = sat_sub(sat_add(inner[best], inner[x]), sat_double(s.weights[best]));
      inner[x] = 0;
    }
    s.reset();
  }
  return refined;
}

}  // namespace

// Each level moves nodes, refines the communities and shrinks the graph to one node per refined
// sub-community. node_map follows each input node to its node in the current graph, and membership
// gives that node's community, so the final answer chains the two.
Partition leiden(const WeightedGraph& graph, const CommunityConfig& config) {
  const std::size_t n = graph.node_count();
  Scratch scratch(n);
  Scale scale;
  scale.d = static_cast<u128>(std::max<std::uint32_t>(config.resolution_den, 1)) * graph.total;
  scale.num = config.resolution_num;
  SplitMix64 rng{config.seed};

  Big<std::uint32_t> node_map(n);
  Big<std::uint32_t> membership(n);
  for (std::size_t i = 0; i < n; ++i) node_map[i] = membership[i] = static_cast<std::uint32_t>(i);
  std::uint32_t levels = 0;

  WeightedGraph aggregated;  // the current graph once a level has aggregated
  const WeightedGraph* g = &graph;
  while (config.max_levels != 0) {
    const std::size_t e = g->node_count();
    move_nodes(*g, membership, scale, rng, scratch);
    ++levels;
    // The last permitted level stops here, while membership still describes the current graph.
    // Aggregating further would have no moving phase to use it.
    if (levels == config.max_levels) break;
    Big<std::uint8_t> used(e, 0);
    std::size_t non_empty = 0;
    for (std::uint32_t c : membership) {
      if (!used[c]) ++non_empty;
      used[c] = 1;
    }
    if (non_empty == e) break;

    const Big<std::uint32_t> refined = refine(*g, membership, scale, rng, scratch);
    auto [sub, k] = first_seen(refined);
    // Refinement merged nothing, so the quotient would be as large as the current graph and the
    // loop would make no progress.
    if (k == e) break;

    Big<std::uint32_t> start(k);
    // Refinement merges only inside a community, so all members of a sub-community write the same
    // value and the order does not matter.
    for (std::size_t i = 0; i < e; ++i) start[sub[i]] = membership[i];
    for (std::uint32_t& m : node_map) m = sub[m];
    // Built in a separate object because g may already point at aggregated, which the next line
    // replaces.
    WeightedGraph next = g->quotient(sub, k);
    aggregated = std::move(next);
    g = &aggregated;
    // Renumbered because the old ids can reach e - 1, while the next moving phase indexes arrays
    // of only k entries by them.
    const std::vector<std::uint32_t> next_membership = first_seen(start).first;
    membership.assign(next_membership.begin(), next_membership.end());
  }

  // Each community split into its connected parts in the input graph.
  Big<std::uint32_t> final_membership(n);
  for (std::size_t i = 0; i < n; ++i) final_membership[i] = membership[node_map[i]];
  constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  Big<std::uint32_t> part(n, NONE);
  Big<std::uint32_t> queue;
  std::uint32_t parts = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (part[i] != NONE) continue;
    part[i] = parts;
    queue.assign(1, i);
    // Breadth-first search limited to one community. A community {0, 1, 5} whose only internal
    // link is 0-1 comes out as the parts {0, 1} and {5}.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t v = queue[head];
      for (const Neighbour& nb : graph.neighbours(v)) {
        if (part[nb.node] != NONE || final_membership[nb.node] != final_membership[i]) continue;
        part[nb.node] = parts;
        queue.push_back(nb.node);
      }
    }
    ++parts;
  }

  Partition p;
  auto [canon, count] = canonical(part);
  p.modularity = modularity(graph, canon, config.resolution_num, config.resolution_den);
  p.membership = std::move(canon);
  p.count = count;
  p.iterations = levels;
  p.method = CommunityMethod::Leiden;
  return p;
}

}  // namespace vesk_activation::algo::community
