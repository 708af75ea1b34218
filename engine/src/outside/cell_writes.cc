/*
 * Passes cell edits on to the store layer, which does the work. The two repository functions
 * derive the graph directory from the root and reduce a store error to its message text, so
 * callers see plain strings. The third edits a graph already in memory instead.
 */
#include "vesk/engine/outside/cell_writes.h"

#include "vesk/store/layout.h"

namespace vesk_engine::outside {

namespace sc = vesk_store::cells;

std::expected<CellWriteOutcome, std::string> write_repo_cell(
    const std::filesystem::path& root, std::optional<vesk_core::RepoId> repo,
    const vesk_code_domain::external_inputs::CellWrite& write) {
  auto out = sc::write_cell(root, vesk_store::layout::default_gmap_dir(root), repo, write);
  if (!out) return std::unexpected(out.error().message());
  return std::move(*out);
}

// Success still holds an optional, so callers have two things to check: the error first, then
// whether an outcome is present.
std::expected<std::optional<CellWriteOutcome>, std::string> remove_repo_cell(const std::filesystem::path& root,
                                                                            std::optional<vesk_core::RepoId> repo,
                                                                            const CellRemoval& removal) {
  auto out = sc::remove_cell_entry(root, vesk_store::layout::default_gmap_dir(root), repo, removal);
  if (!out) return std::unexpected(out.error().message());
  return std::move(*out);
}

// Takes no root and returns a target rather than an error; the index passed in should belong to
// the same graph.
vesk_graph::cells::CellTarget remove_graph_cell(vesk_graph::types::MergedGraph& graph,
                                                const vesk_graph::cells::QnameIndex& index,
                                                const CellRemoval& removal) {
  return sc::apply_cell_removal(graph, index, removal);
}

}  // namespace vesk_engine::outside
