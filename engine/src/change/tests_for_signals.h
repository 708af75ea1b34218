#pragma once
// Outside evidence for the tests of one answer: failures ingested from test
// reports (FAIL cells) and git co-change history (CO_CHANGES edges and the
// ATTN cells of modules and pairs). Built only when the answer asks for
// signals, after the walks.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "change/tests_for_answer.h"
#include "change/tests_for_index.h"

namespace vesk_engine::tests_for {

// A row's labels, in the order "failed_last_run", "seed_on_failing_trace",
// "cochange", and its largest co-change share in thousandths.
struct RowSignals {
  std::vector<std::string> names;
  std::optional<std::uint32_t> cochange_permille;
  bool operator==(const RowSignals&) const = default;
};

struct Signals {
  std::unordered_set<NodeId> failed_last;  // a "test" entry whose last failure is the latest run
  std::unordered_map<NodeId, std::pair<std::uint32_t, std::uint32_t>> fail_runs;  // (fails, window), the largest
  std::unordered_set<NodeId> failing_modules;   // the modules around a failed_last node
  std::unordered_set<NodeId> on_failing_trace;  // an "implicated" entry
  std::unordered_map<NodeId, std::map<NodeId, std::uint32_t>> pairs;  // co-change counts, under both ends
  std::unordered_map<NodeId, std::uint32_t> module_commits;           // a MODULE's git commit count

  // One pass over the nodes, one over the edges. Never fails.
  static Signals build(const MergedGraph& graph, const TestIndex& index);

  // Adds a "cochange" row for every test module that co-changes with a
  // module around a seed and encloses no row yet (seeds in answer order).
  void add_cochange_rows(const TestIndex& index, std::span<const Seed> seeds, Rows& rows) const;

  RowSignals of_row(const TestIndex& index, NodeId test, const std::set<std::uint64_t>& seed_ids) const;
};

}  // namespace vesk_engine::tests_for
