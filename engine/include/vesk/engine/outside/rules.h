#pragma once
// The declared architecture rules held by the CONSTRAINT cells of a graph
// (written from overlay stanzas, the cell interface or the sidecar file),
// read back as typed rules with their scopes resolved to project paths.
#include <utility>
#include <vector>

#include "vesk/code_domain/external_inputs.h"
#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::external {

using DeclaredRule = std::pair<vesk_core::NodeId, vesk_code_domain::external_inputs::ConstraintRule>;

// Every rule of every node's first CONSTRAINT cell (each node once), by node
// id, entry order within a node. Scopes of rules not from the overlay are
// normalised and resolved; overlay entries already carry resolved texts.
std::vector<DeclaredRule> declared_constraints(const vesk_graph::types::MergedGraph& graph);

// "[declared] rules=N (forbid_edge=.. no_cycle=.. invariant=..)" over the
// rules that are not components or layers; nothing when there are none.
void report_rules(const vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::external
