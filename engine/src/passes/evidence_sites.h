#pragma once
// Evidence locations: the finalising pass that gives every edge whose
// evidence names no file the best location the graph itself can supply (one
// of its end nodes, or a file path derived from a MODULE node's qualified
// name), the tally of evidence per basis and emitter, the edge-cell summary
// line of the pass table, and the POSITION file reader of the test passes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// One run of fill_evidence_sites. Counters site..none add up to
// edges - missing.
struct FillStats {
  std::uint64_t edges = 0;
  std::uint64_t missing = 0;  // edges without a readable EVIDENCE cell
  std::uint64_t site = 0;
  std::uint64_t from_node = 0;
  std::uint64_t to_node = 0;
  std::uint64_t file = 0;
  std::uint64_t none = 0;
  std::uint64_t synthetic_module = 0;  // edges placed at a derived module file
  std::map<std::string, std::uint64_t> emitters;  // byte order of the emitter text
  bool operator==(const FillStats&) const = default;

  // "[evidence] edges={} missing={} site={} from_node={} to_node={} file={} none={} emitters={}"
  std::string evidence_line() const;
  // "[evidence-file] synthetic MODULE edges placed at their file: {}", or none when 0.
  std::optional<std::string> file_line() const;
  // Writes both lines (the second only when there is one) to standard error.
  void report() const;
};

// Completes the evidence of every edge that names no file; changes only
// EVIDENCE cells, and only where the record actually changes.
FillStats fill_evidence_sites(vesk_graph::types::MergedGraph& graph);

// "[edge-cells] intra={} cross={} with_cells={}"
std::string edge_cells_line(const vesk_graph::types::MergedGraph& graph);
// Writes edge_cells_line to standard error.
void edge_cells_marker(const vesk_graph::types::MergedGraph& graph);

// The text after the first `"file":"` of the first JSON POSITION cell that
// has one, up to the next double quote (verbatim, not unescaped).
std::optional<std::string> position_file(std::span<const vesk_core::Cell> cells);
// The same text viewed in the cell's payload: valid while the cells are.
std::optional<std::string_view> position_file_view(std::span<const vesk_core::Cell> cells);

}  // namespace vesk_engine::passes
