#pragma once
// Re-applies the sidecar cells (`.vesk/cells.jsonl`, `.vesk/vectors.jsonl`)
// of one repository to a freshly built graph, so that a rebuild keeps what
// users and agents wrote.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/query/cells.h"

namespace vesk_engine::outside {

struct Tally {
  std::vector<std::string> details;  // without the "[cells] " tag
  std::uint64_t rows = 0, bound = 0, rekeyed = 0, ambiguous = 0, orphaned = 0, rejected = 0;
  std::uint64_t applied[4] = {0, 0, 0, 0};  // CONSTRAINT, DECISION, CONV, VECTOR

  // An outcome of apply_cell_write, or the error text of a row.
  void count(const vesk_graph::types::MergedGraph& graph, vesk_core::CellTypeId cell,
             std::string_view location, const std::expected<vesk_graph::cells::CellTarget, std::string>& outcome);
};

// The node's qualified name from the first repository that knows it, else its id.
std::string qname_or_id(const vesk_graph::types::MergedGraph& graph, vesk_core::NodeId id);

// Reads both sidecar files of the repository (without the writer lock), binds
// every row to a node of this repository and merges it; prints one summary
// line and up to 32 detail lines. True when any row was bound or rekeyed;
// false at once, silently, when neither file exists.
bool apply_sidecar(vesk_graph::types::MergedGraph& graph, const RepoInputs& in);

}  // namespace vesk_engine::outside
