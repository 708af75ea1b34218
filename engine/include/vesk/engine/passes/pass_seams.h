#pragma once
// Stand-ins for the passes of the code pass table whose owners are not built
// yet. Each keeps the name and arguments its owner will have and does
// nothing; when the owner lands, its declaration moves to the owner's header
// and its body out of pass_seams.cc (a duplicate definition makes the
// compiler point here).
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/engine/build/seams.h"
#include "vesk/graph/resolvers/http_routes.h"
#include "vesk/graph/types.h"

// ---- outside facts ----
namespace vesk_engine::external {

// The route mounts of the build from the declared route prefixes; empty with
// the overlay off or no declaration.
vesk_graph::resolvers::http::RouteMounts route_mounts(const vesk_graph::types::MergedGraph& graph,
                                                      std::span<const RepoInputs> inputs, bool overlay);

// Overlay edges (overlay on only), co-change edges and code-index edges.
void apply_external_edges(vesk_graph::types::MergedGraph& graph, std::span<const RepoInputs> inputs, bool overlay);

}  // namespace vesk_engine::external
