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

namespace vesk_engine::passes {

void downgrade_test_paths(vesk_graph::types::MergedGraph&) {}
void demote_unmatched_http_nodes(vesk_graph::types::MergedGraph&) {}
void emit_tests_edges(vesk_graph::types::MergedGraph&) {}
void fill_test_cells_reported(vesk_graph::types::MergedGraph&) {}
void link_contract_routes(vesk_graph::types::MergedGraph&) {}
void tag_synthetic_provenance(vesk_graph::types::MergedGraph&, std::span<const external::RepoInputs>) {}

}  // namespace vesk_engine::passes
