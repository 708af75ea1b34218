#pragma once
// Cell writes asked for by a host: one cell written to or removed from a
// repository's sidecar (under its writer lock) and through into the
// repository's fresh default stored graph, and a removal applied to a graph
// held in memory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vesk/code_domain/cell_rows.h"
#include "vesk/core/ids.h"
#include "vesk/graph/query/cells.h"
#include "vesk/store/cells.h"

namespace vesk_engine::outside {

using vesk_store::cells::CellRemoval;
using vesk_store::cells::CellWriteOutcome;
using vesk_store::cells::write_through_text;

// Writes one cell of the repository at `root` (`repo` names it within a graph
// of several; none when unknown). The error text is the store's.
std::expected<CellWriteOutcome, std::string> write_repo_cell(
    const std::filesystem::path& root, std::optional<vesk_core::RepoId> repo,
    const vesk_code_domain::external_inputs::CellWrite& write);

// Removes one entry (for VECTOR, the node's vector) of the repository at
// `root`; none when the sidecar holds no such entry.
std::expected<std::optional<CellWriteOutcome>, std::string> remove_repo_cell(const std::filesystem::path& root,
                                                                            std::optional<vesk_core::RepoId> repo,
                                                                            const CellRemoval& removal);

// Removes the cell from the graph held in memory; the target the removal
// resolved to.
vesk_graph::cells::CellTarget remove_graph_cell(vesk_graph::types::MergedGraph& graph,
                                                const vesk_graph::cells::QnameIndex& index,
                                                const CellRemoval& removal);

}  // namespace vesk_engine::outside
