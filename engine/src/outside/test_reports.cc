/*
 * Writes what a repository's test snapshot says onto its graph nodes. The run window and node
 * index are built first, and from them a fail plan and, when there are lcov rows, a coverage plan.
 * The planners see the graph as const or not at all, so cells change only in the two walks that
 * follow, one per cell type. Planned failures are merged into a FAIL cell already on the node,
 * while coverage payloads are written as planned. The counters feed the printed lines and the
 * return value.
 */
#include "outside/test_reports.h"

#include <unordered_set>

#include <fmt/format.h>

#include "common.h"
#include "vesk/code_domain/external_inputs.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/snapshots/test_runs.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::outside {

namespace {

namespace ei = vesk_code_domain::external_inputs;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;

// The node's FAIL payload with the entries folded in and cut to the cap, or
// none when its existing cell holds no entry array. `dropped` grows by the
// entries not stored.
std::optional<vesk_core::CellPayload> fold_fail(const vesk_core::Node& n, std::span<const ei::Json> entries,
                                                std::uint64_t& dropped) {
  const vesk_core::Cell* existing = n.cell(ct::FAIL);
  std::optional<vesk_core::CellPayload> payload;
  if (existing) payload = existing->payload;
  // Each merge starts from the payload built so far. A node without a FAIL cell starts from a null
  // pointer.
  for (const ei::Json& e : entries) {
    auto merged = ei::merge_entry(payload ? &*payload : nullptr, e);
    // One failed merge gives up the whole node: its entries all count as dropped, including those
    // merged before, and the caller leaves the node's cell as it was.
    if (!merged) {
      dropped += entries.size();
      return std::nullopt;
    }
    payload = std::move(*merged);
  }
  if (!payload) return std::nullopt;
  // Entries from the existing cell count toward the cap too. With 18 stored and 5 merged in as new
  // items, the first 20 stay and dropped grows by 3.
  if (auto arr = ei::parse_json(payload->data); arr && arr->kind == ei::Json::Kind::Array &&
                                                arr->items.size() > kMaxFailEntries) {
    dropped += arr->items.size() - kMaxFailEntries;
    arr->items.resize(kMaxFailEntries);
    payload = vesk_core::CellPayload::json(vesk_core::json_dom::compact(*arr));
  }
  return payload;
}

}  // namespace

bool ingest_test_reports(vesk_graph::types::MergedGraph& graph, const RepoInputs& in) {
  auto snap = vesk_code_domain::snapshots::read_tests(std::filesystem::path(in.root));
  if (!snap) return false;
  const RunWindow window = RunWindow::build(snap->meta.runs);
  std::optional<std::pair<std::string, bool>> run;
  if (snap->meta.run) {
    auto r = vesk_code_domain::snapshots::redact_untrusted(*snap->meta.run);
    run = std::pair{std::move(r.text), r.count > 0};
  }
  const RepoIndex index = RepoIndex::build(graph, in.repo);
  const FailPlan plan = plan_fail_cells(graph, index, snap->cases, window);
  CoveragePlan coverage;
  if (!snap->lcov.empty()) coverage = plan_coverage(snap->lcov, index, run);

  // One walk per cell type over the repository's nodes, each node id once.
  std::uint64_t fail_cells = 0, dropped = 0, coverage_nodes = 0;
  std::unordered_set<NodeId> handled;
  for (auto& r : graph.repos) {
    if (r.repo != in.repo) continue;
    for (vesk_core::Node& n : r.nodes) {
      auto it = plan.entries.find(n.id);
      // A repeated node id is written and counted only at its first occurrence.
      if (it == plan.entries.end() || !handled.insert(n.id).second) continue;
      if (auto payload = fold_fail(n, it->second, dropped)) {
        common::put_cell(n, ct::FAIL, std::move(*payload));
        ++fail_cells;
      }
    }
  }
  using vesk_core::diag::diag_line;
  diag_line(fmt::format(
      "[tests] fail-cells repo={} cases={} mapped={} (file_line={} qname={} name={}) unmapped={} implicated={} "
      "fail_cells={} dropped={}",
      in.name, plan.cases, plan.file_line + plan.qname + plan.name, plan.file_line, plan.qname, plan.name,
      plan.unmapped, plan.implicated, fail_cells, dropped));
  if (plan.deduplicated != 0)
    diag_line(fmt::format("[tests] fail-cells deduplicated {} repeated case(s) repo={}", plan.deduplicated, in.name));

  // Emptied so that a node which just got a FAIL cell can get a COVERAGE cell as well.
  handled.clear();
  for (auto& r : graph.repos) {
    if (r.repo != in.repo) continue;
    for (vesk_core::Node& n : r.nodes) {
      auto it = coverage.payloads.find(n.id);
      if (it == coverage.payloads.end() || !handled.insert(n.id).second) continue;
      common::put_cell(n, ct::COVERAGE, vesk_core::CellPayload::json(it->second));
      ++coverage_nodes;
    }
  }
  diag_line(fmt::format("[tests] lcov repo={} files={} matched={} unmatched={} coverage_nodes={}", in.name,
                        coverage.files, coverage.matched, coverage.unmatched, coverage_nodes));
  return fail_cells + coverage_nodes != 0;
}

}  // namespace vesk_engine::outside
