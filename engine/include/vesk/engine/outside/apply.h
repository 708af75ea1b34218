#pragma once
// Where the outside facts meet the build, always repository by repository in
// the driver's order: declared route mounts in the `http` pass, declared,
// co-change and code-index edges as the `external_edges` pass, and the cells
// (sidecar, history, declared, test reports, entry points) right after the
// pass table, followed, when anything changed, by the rule report, evidence
// sites and the re-sort of the cross edges.
#include <span>
#include <string>
#include <utility>

#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/cross/http_routes.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

// The mounts of the `[[route_prefix]]` stanzas; empty with the overlay off.
vesk_graph::resolvers::http::RouteMounts route_mounts(const vesk_graph::types::MergedGraph& graph,
                                                      std::span<const RepoInputs> inputs, bool overlay);

// The same for a question asked of a built graph: the stanzas of each
// repository's `.vesk/overlay.toml` under the roots given, read again (as
// check() reads them), with nothing printed.
vesk_graph::resolvers::http::RouteMounts declared_route_mounts(
    const vesk_graph::types::MergedGraph& graph, std::span<const std::pair<vesk_core::RepoId, std::string>> roots);

// Overlay edges (overlay on), then co-change edges, then code-index edges, per repository.
void apply_external_edges(vesk_graph::types::MergedGraph& graph, std::span<const RepoInputs> inputs, bool overlay);

// The cell steps of every repository; declared cells and entry points apply
// whenever a repository has an overlay, whatever the overlay switch.
void apply_external_cells(vesk_graph::types::MergedGraph& graph, std::span<const RepoInputs> inputs);

}  // namespace vesk_engine::outside
