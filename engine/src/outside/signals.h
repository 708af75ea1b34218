#pragma once
// Typed readers of the outside facts that reach the graph as cells, for the
// change analyses (hotspots, stale flags, co-change rules, tests for a
// change, blind spots). They never fail: a payload that is not what its
// writer produces reads as absent (or as an empty list).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

struct ModuleChurn {
  std::uint32_t commits = 0;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_deleted = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::uint64_t window_commits = 0;
  bool operator==(const ModuleChurn&) const = default;
};

struct SymbolBlame {
  std::int64_t last = 0;
  std::uint64_t span_changes = 0;
  bool operator==(const SymbolBlame&) const = default;
};

struct PairCounts {
  std::uint32_t cochanges = 0;
  std::uint64_t ratio_permille = 0;
  std::uint64_t window_commits = 0;
  bool operator==(const PairCounts&) const = default;
};

struct FailEntry {
  std::string id;
  std::string test;
  std::string source;
  std::string status;
  std::optional<std::string> run;
  std::optional<std::string> via;
  std::optional<std::uint32_t> frame;
  std::optional<std::uint32_t> latest_seq;
  std::optional<std::uint32_t> last_failed_seq;
  std::uint32_t fails = 1;
  std::uint32_t window = 1;
  bool implicated = false;  // role "implicated"; false for role "test"
  bool operator==(const FailEntry&) const = default;
};

// The first ATTN cell of a MODULE node when its source is "git".
std::optional<ModuleChurn> module_churn(std::span<const vesk_core::Cell> cells);
// The first ATTN cell of a symbol when its source is "git-blame".
std::optional<SymbolBlame> symbol_blame(std::span<const vesk_core::Cell> cells);
// The first ATTN cell of a CO_CHANGES edge.
std::optional<PairCounts> pair_counts(std::span<const vesk_core::Cell> cells);
// The newest change time any module or symbol ATTN cell of the graph knows.
std::optional<std::int64_t> history_now(const vesk_graph::types::MergedGraph& graph);
// The readable entries of a node's first FAIL cell, in array order.
std::vector<FailEntry> fail_entries(std::span<const vesk_core::Cell> cells);

}  // namespace vesk_engine::outside
