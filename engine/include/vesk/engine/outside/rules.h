#pragma once
// The declared architecture rules held by the CONSTRAINT cells of a graph
// (written from overlay stanzas, the cell interface or the sidecar file),
// read back as typed rules with their scopes resolved to project paths.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/external_inputs.h"
#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

using DeclaredRule = std::pair<vesk_core::NodeId, vesk_code_domain::external_inputs::ConstraintRule>;

// Every rule of every node's first CONSTRAINT cell (each node once), by node
// id, entry order within a node. Scopes of rules not from the overlay are
// normalised and resolved; overlay entries already carry resolved texts.
std::vector<DeclaredRule> declared_constraints(const vesk_graph::types::MergedGraph& graph);

// A [[constraint]], [[component]] or [[layer]] stanza of one repository's
// overlay that is not among the graph's rules, and why: the reader dropped it
// ("not read: ..."), the build placed it on no node or rejected it ("placed
// on no node: ...", "rejected: ..."), or the graph does not hold it.
struct UnappliedStanza {
  std::string_view kind;   // "constraint", "component" or "layer"
  std::string id;          // the entry's id ("component:{name}" ...); empty for a dropped stanza without one
  std::uint32_t line = 0;  // 1-based, in .vesk/overlay.toml
  std::string reason;
  bool operator==(const UnappliedStanza&) const = default;
};

// The unapplied stanzas of the repository's loaded overlay, by line. The
// placement is the build's own, run again without writing.
std::vector<UnappliedStanza> unapplied_stanzas(const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo,
                                               const vesk_code_domain::vesk_config::LoadedConfig& overlay);

// "[declared] rules=N (forbid_edge=.. no_cycle=.. invariant=..)" over the
// rules that are not components or layers; nothing when there are none.
void report_rules(const vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::outside
