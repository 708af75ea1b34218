#pragma once
// ORIGIN tags that set apart nodes that are not production code of the
// repository: tests and fixtures, generated protocol-buffer code, generated
// Android test scaffolding, outside packages, synthetic event nodes and
// client endpoints aimed at hosts no service of the graph answers. A node
// that already has an ORIGIN cell is left alone; the one tag re-evaluated on
// every run is this pass's own "external".
#include <span>

#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// Tags at most one reason per node; prints the "[provenance]" lines.
void tag_synthetic_provenance(vesk_graph::types::MergedGraph& graph,
                              std::span<const outside::RepoInputs> inputs);

}  // namespace vesk_engine::passes
