#pragma once
// Test-report facts of one repository, from its test snapshot: FAIL cells on
// the nodes failing tests point at (the test's own node and up to five
// implicated stack frames, counted over the window of runs), and COVERAGE
// cells on the modules, classes, functions and methods whose lines the lcov
// rows list.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/test_index.h"
#include "vesk/code_domain/snapshots/records.h"
#include "vesk/core/ids.h"
#include "vesk/core/json_dom.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

inline constexpr std::size_t kMaxFailEntries = 20;  // per node
inline constexpr std::size_t kMaxImplicated = 5;    // frames per case

// ---- coverage

struct CoveragePlan {
  std::map<vesk_core::NodeId, std::string> payloads;  // COVERAGE JSON by node
  std::uint64_t files = 0, matched = 0, unmatched = 0;
};

// `run` is the meta run label after redaction, with whether anything was masked.
CoveragePlan plan_coverage(std::span<const vesk_code_domain::snapshots::LcovFileRecord> rows, const RepoIndex& index,
                           const std::optional<std::pair<std::string, bool>>& run);

// ---- failures

struct RunWindow {
  std::map<std::uint32_t, std::pair<std::string, std::uint64_t>> labels;  // seq -> redacted label, spans masked
  std::uint64_t window = 0;       // runs listed
  std::uint32_t latest_seq = 0;   // the last listed run's seq

  static RunWindow build(std::span<const vesk_code_domain::snapshots::TestRun> runs);
};

struct FailPlan {
  std::map<vesk_core::NodeId, std::vector<vesk_core::json_dom::Value>> entries;  // primary, then implicated
  std::uint64_t cases = 0, file_line = 0, qname = 0, name = 0, unmapped = 0, implicated = 0, deduplicated = 0;
};

using Case = vesk_code_domain::snapshots::TestCaseRecord;

// The text cut before its first "(", "/" or "[" (whole when it starts with one or has none).
std::string_view base_name(std::string_view text);
// The case's qualified-name candidates, longest first.
std::vector<std::string> qname_tokens(const Case& c);
// One run's cases without repeats of (class name, name); a JUnit case wins
// over a case of another source; JUnit cases first.
std::vector<const Case*> dedup_by_classname(std::span<const Case* const> cases, std::uint64_t& removed);

FailPlan plan_fail_cells(const vesk_graph::types::MergedGraph& graph, const RepoIndex& index,
                         std::span<const Case> cases, const RunWindow& window);

// Reads the snapshot, writes FAIL and COVERAGE cells and prints the "[tests]"
// lines; true when a cell was written. Silent, and false, without a snapshot.
bool ingest_test_reports(vesk_graph::types::MergedGraph& graph, const RepoInputs& in);

}  // namespace vesk_engine::outside
