/*
 * Collects failure entries and co-change counts from a graph, then turns them into extra rows and
 * labels for an answer's tests. build completes failed_last before it derives failing_modules from
 * it. Co-change counts are looked up by module, so add_cochange_rows and of_row first climb from
 * seeds and tests to their enclosing modules.
 */
#include "change/tests_for_signals.h"

#include <algorithm>

#include "outside/signals.h"

namespace vesk_engine::tests_for {

namespace ec = vesk_core::edge_category;
namespace ext = vesk_engine::outside;

Signals Signals::build(const MergedGraph& graph, const TestIndex& index) {
  Signals s;
  // 1. Failures, and the commit counts of modules.
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      for (const ext::FailEntry& entry : ext::fail_entries(node.cells)) {
        if (entry.implicated) {
          s.on_failing_trace.insert(node.id);
          continue;
        }
        // A missing sequence number counts as failing last. With latest 12 and last failure 9 the
        // node stays out of failed_last, but its counts still go into fail_runs.
        if (!entry.latest_seq || !entry.last_failed_seq || *entry.latest_seq == *entry.last_failed_seq) {
          s.failed_last.insert(node.id);
        }
        auto& runs = s.fail_runs.try_emplace(node.id, 0u, 0u).first->second;
        // Pairs compare by fails first and window second: (3, 10) beats (2, 50), and (3, 20) beats
        // (3, 10).
        runs = std::max(runs, std::pair{entry.fails, entry.window});
      }
      if (index.is_module(node.id) && !s.module_commits.contains(node.id)) {
        if (const auto churn = ext::module_churn(node.cells)) s.module_commits.emplace(node.id, churn->commits);
      }
    }
  }
  // 2. The modules around a test that failed in the latest run.
  for (NodeId id : s.failed_last) {
    for (const auto& [module, path] : index.module_chain(id)) s.failing_modules.insert(module);
  }
  // 3. Co-change counts; the first edge seen for a pair decides.
  for (const vesk_core::Edge& edge : graph.all_edges()) {
    if (edge.category != ec::CO_CHANGES || edge.from == edge.to) continue;
    const auto counts = ext::pair_counts(edge.cells);
    if (!counts) continue;
    // Stored under both ends so that a lookup works from either module; a later edge for the same
    // pair, in either direction, changes nothing.
    s.pairs[edge.from].try_emplace(edge.to, counts->cochanges);
    s.pairs[edge.to].try_emplace(edge.from, counts->cochanges);
  }
  return s;
}

void Signals::add_cochange_rows(const TestIndex& index, std::span<const Seed> seeds, Rows& rows) const {
  // Taken before any row is added, so a second seed can still add its hit to a module row that the
  // first seed created.
  std::unordered_set<NodeId> row_modules;
  for (const auto& [test, row] : rows) {
    for (const auto& [module, path] : index.module_chain(NodeId{test})) row_modules.insert(module);
  }
  for (const Seed& seed : seeds) {
    for (const auto& [module, chain] : index.module_chain(seed.id)) {
      const auto partners = pairs.find(module);
      if (partners == pairs.end()) continue;
      for (const auto& [test, count] : partners->second) {
        if (!index.is_module(test) || !index.test_code.contains(test) || row_modules.contains(test)) continue;
        Hit hit{{{module, ec::CO_CHANGES}}, "cochange", 0, HitTier::Heuristic};
        // The path runs from the module down to the seed: a chain of m, C gives module, C, m and
        // depth 3, while a seed that is the module itself gives depth 1.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) hit.path.emplace_back(*it, ec::DEFINES);
        hit.depth = hit.path.size();
        add_hit(rows, test, seed, std::move(hit));
      }
    }
  }
}

RowSignals Signals::of_row(const TestIndex& index, NodeId test, const std::set<std::uint64_t>& seed_ids) const {
  RowSignals out;
  if (failed_last.contains(test) || (index.is_module(test) && failing_modules.contains(test))) {
    out.names.emplace_back("failed_last_run");
  }
  if (std::any_of(seed_ids.begin(), seed_ids.end(), [&](std::uint64_t s) { return on_failing_trace.contains(NodeId{s}); })) {
    out.names.emplace_back("seed_on_failing_trace");
  }
  const std::vector<ModuleLink> test_modules = index.module_chain(test);
  bool cochange = false;
  for (std::uint64_t seed : seed_ids) {
    for (const auto& [module, path] : index.module_chain(NodeId{seed})) {
      const auto partners = pairs.find(module);
      if (partners == pairs.end()) continue;
      const auto commits = module_commits.find(module);
      for (const auto& [test_module, test_path] : test_modules) {
        const auto count = partners->second.find(test_module);
        if (count == partners->second.end()) continue;
        // Set before the commit check, so a row can carry the label without a share when the
        // commit count is absent or zero, which also avoids dividing by zero.
        cochange = true;
        if (commits == module_commits.end() || commits->second == 0) continue;
        // 3 co-changes in 8 commits give 375, and 5 in 4 are capped at 1000. Widening first keeps
        // the product from wrapping in 32 bits.
        const std::uint64_t share =
            std::min<std::uint64_t>(std::uint64_t{count->second} * 1000 / commits->second, 1000);
        out.cochange_permille = std::max(out.cochange_permille.value_or(0), static_cast<std::uint32_t>(share));
      }
    }
  }
  if (cochange) out.names.emplace_back("cochange");
  return out;
}

}  // namespace vesk_engine::tests_for
