#pragma once
// Hotspots: code that changes often and that much of the graph depends on.
// Modules rank by the commits that touched their file, symbols by the blame
// times inside their span; both rank by PageRank centrality over the whole
// graph (a module also collects the scores of the nodes it encloses). Rows are
// ordered by the two competition ranks together; no composite score.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/graph/types.h"

namespace vesk_engine::hotspots {

using vesk_graph::types::MergedGraph;

struct HotspotArgs {
  std::optional<std::string> scope;
  std::string_view level = "both";  // "module", "symbol" or "both", from parse_level
  std::uint64_t top = 20;           // rows per level; 0 keeps all
  std::uint32_t min_churn = 2;
  bool include_tests = false;  // keep test-fixture and generated code
};

// JSON keys: level, qname, kind, file, line, churn, lines_changed,
// last_change, churn_rank, centrality_rank, ranked, tier.
struct Hotspot {
  std::string level;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::uint32_t churn = 0;
  std::optional<std::uint64_t> lines_changed;  // modules only
  std::int64_t last_change = 0;
  std::uint64_t churn_rank = 0;
  std::uint64_t centrality_rank = 0;
  std::uint64_t ranked = 0;
  std::string tier = "heuristic";
  bool operator==(const Hotspot&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: modules, symbols, history_head, absence.
struct Hotspots {
  std::vector<Hotspot> modules;
  std::vector<Hotspot> symbols;
  std::optional<std::int64_t> history_head;
  std::optional<absence::Absence> absence;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// "module", "symbol" or "both" exactly; none otherwise.
std::optional<std::string_view> parse_level(std::string_view text);
// "unknown level '{}'; valid levels: module, symbol, both"
std::string level_message(std::string_view text);

// Competition ranks (1, 2, 2, 4) of `order` (member indices sorted, ties
// adjacent) where `tied(a, b)` says two neighbours share a rank.
template <class Tied>
std::vector<std::uint64_t> competition_ranks(const std::vector<std::size_t>& order, Tied&& tied) {
  std::vector<std::uint64_t> ranks(order.size(), 0);
  for (std::size_t p = 0; p < order.size(); ++p) {
    ranks[order[p]] = (p > 0 && tied(order[p - 1], order[p])) ? ranks[order[p - 1]] : p + 1;
  }
  return ranks;
}

// Row order on (churn rank, centrality rank): the smaller product, computed
// exactly, then the smaller of the two larger ranks; false for equal keys.
bool ranks_before(std::uint64_t churn_a, std::uint64_t central_a, std::uint64_t churn_b, std::uint64_t central_b);

// The report; prints the "[hotspots]" line. Never fails.
Hotspots hotspots(const MergedGraph& graph, const HotspotArgs& args);

}  // namespace vesk_engine::hotspots
