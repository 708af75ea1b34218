// Bodies of the pass stand-ins declared in pass_seams.h. Each does nothing
// until its owner lands.
#include "vesk/engine/passes/pass_seams.h"

namespace vesk_engine::external {

vesk_graph::resolvers::http::RouteMounts route_mounts(const vesk_graph::types::MergedGraph&,
                                                      std::span<const RepoInputs>, bool) {
  // Declared route prefixes arrive with the outside-facts issue; until then there are none.
  return {};
}

void apply_external_edges(vesk_graph::types::MergedGraph&, std::span<const RepoInputs>, bool) {
  // Overlay, co-change and code-index edges arrive with the outside-facts issue.
}

}  // namespace vesk_engine::external
