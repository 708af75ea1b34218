#pragma once
// DOCUMENTS edges from the operations an API contract declares to the code
// that implements them: an HTTP operation to the routes of its own repository
// (and, in a repository of several projects, of its own project) answering
// its method and path, a channel operation to the queue producers or
// consumers of its topic. Contract operations are DOC_SECTION nodes whose
// first JSON ORIGIN cell is an object with "provenance":"contract".
#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// Appends channel edges, then route edges, to the cross edges and prints the
// "[contract-link]" lines for the kinds of operation found.
void link_contract_routes(vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::passes
