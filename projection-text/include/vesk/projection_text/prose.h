#pragma once
// The prose rendering: one short readable block per node, its kind, qualified
// name and location, then the first lines of its documentation or, failing
// that, of its code. No legend, scopes, topology or sigils.
#include <string>

#include "vesk/graph/types.h"

namespace vesk_projection_text {

// Every node of every repository, in stored order; empty text for a graph without nodes.
std::string render_prose(const vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_projection_text
