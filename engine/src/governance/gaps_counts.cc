// The summary counts of one graph and the deltas between two summaries, which
// the overlay delta and the overlay loop's trials compare.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/gaps.h"

namespace vesk_engine::gaps {

namespace {

void write_tally(vesk_core::json::Writer& w, std::string_view key, const Tally& t) {
  w.key(key).begin_object();
  for (const auto& [name, n] : t) w.field(name, n);
  w.end_object();
}

}  // namespace

// Saturates at the signed maximum. The comparison is made unsigned, so a count above that maximum
// is caught before the cast could change its sign.
std::int64_t clamped_count(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(n);
}

void write_delta(vesk_core::json::Writer& w, std::string_view key, const DeltaMap& d) {
  w.key(key).begin_object();
  for (const auto& [name, n] : d) w.field(name, n);
  w.end_object();
}

// Sums the gap categories recorded by graph_counts, which are the graph categories only.
std::uint64_t GraphCounts::total_gaps() const {
  std::uint64_t total = 0;
  for (const auto& [_, n] : gaps_by_category) total += n;
  return total;
}

void GraphCounts::write(vesk_core::json::Writer& w) const {
  w.begin_object();
  write_tally(w, "nodes_by_kind", nodes_by_kind);
  write_tally(w, "edges_by_category", edges_by_category);
  write_tally(w, "gaps_by_category", gaps_by_category);
  w.end_object();
}

// Gives the summary that tally_delta compares, using nothing but the graph, so no files are read
// through repository roots.
GraphCounts graph_counts(const MergedGraph& graph) {
  GraphCounts counts;
  // 1. Distinct nodes under the kind the first recording repository gives.
  std::unordered_set<vesk_core::NodeId> counted;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      const auto kind = repo.nav.kinds.find(node.id);
      // The kind is tested before the id is inserted. A repository that lists a node without a
      // kind therefore does not use it up, and a later one that knows the kind can still count it.
      if (kind == repo.nav.kinds.end() || !counted.insert(node.id).second) continue;
      ++counts.nodes_by_kind[std::string(vesk_code_domain::node_kind::name(kind->second))];
    }
  }
  // 2. Every edge, no duplicate removal.
  for (const vesk_core::Edge& e : graph.all_edges())
    ++counts.edges_by_category[std::string(vesk_code_domain::edge_category::name(e.category))];
  // 3. Gap rows of the graph categories, without roots or wrappers.
  for (std::string_view c : GRAPH_CATEGORIES) counts.gaps_by_category[std::string(c)] = 0;
  // The zeros set above keep a category without rows in the result, as a 0 rather than a missing
  // name.
  for (const GapRow& r : collect_rows(graph, {}, GRAPH_CATEGORIES, {})) ++counts.gaps_by_category[std::string(r.category)];
  return counts;
}

// Gives b minus a per name: {x:3, y:1} against {x:5, y:1, z:2} yields {x:2, z:2}.
DeltaMap tally_delta(const Tally& a, const Tally& b) {
  DeltaMap out;
  // A missing name counts as 0. Both results lie between 0 and the signed maximum, so their
  // difference cannot overflow.
  const auto count = [](const Tally& t, const std::string& name) {
    const auto it = t.find(name);
    return it == t.end() ? std::int64_t{0} : clamped_count(it->second);
  };
  for (const Tally* side : {&a, &b})
    for (const auto& [name, _] : *side) {
      // A name on both sides was already worked out from the first.
      if (out.contains(name)) continue;
      const std::int64_t d = count(b, name) - count(a, name);
      out.emplace(name, d);
    }
  // Zeros go only after the loop, so that the contains test above still sees unchanged names from
  // the first side.
  std::erase_if(out, [](const auto& kv) { return kv.second == 0; });
  return out;
}

}  // namespace vesk_engine::gaps
