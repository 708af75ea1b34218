#pragma once
// Framework role overlays (component, hook, service, directive, pipe, guard,
// composable) and the one reader of a node's roles.
//
// A role node that shares its qualified name with a declaration of the same
// repository is folded into it: the declaration gets a ROLE cell
// {"roles":["SERVICE","GUARD"]} (kind names, ascending kind id, no white
// space) and takes over the role node's other cells, edges, children, call
// sites and references. Every writer and reader of ROLE cells goes through here.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_graph::roles {

using vesk_core::Cell;
using vesk_core::NodeKindId;

// COMPONENT (28) .. COMPOSABLE (34).
inline bool is_role_kind(NodeKindId kind) {
  return kind.value >= vesk_core::node_kind::COMPONENT.value && kind.value <= vesk_core::node_kind::COMPOSABLE.value;
}

struct RoleFoldStats {
  std::array<std::uint64_t, 7> folded{};  // per role kind, COMPONENT first
  std::uint64_t standalone = 0;           // role nodes left unfolded

  bool any() const;
  // "[roles] folded {} overlays into declarations ({}) standalone={}"
  std::string marker() const;
};

// Folds every role node into the declaration of the same qualified name (class
// before struct, function, interface, enum, method, package; earlier node on a
// tie) and rewrites the given call sites and references. Never fails.
// `role_ids`: every id some file recorded with a role kind (any order, repeats
// allowed; the graph's own kinds decide): none, and the graph is not read.
RoleFoldStats fold_role_overlays(types::RepoGraph& graph, std::vector<vesk_code_domain::CallSite>& calls,
                                 std::vector<vesk_code_domain::UnresolvedRef>& refs, std::vector<vesk_core::NodeId> role_ids);

// The node's roles, ascending by kind id, each once: its own kind first when
// `include_own_kind` is set and it is a role kind, plus the kind names listed in
// its ROLE cells (text or JSON payloads). Pure.
std::vector<NodeKindId> roles_in(bool include_own_kind, NodeKindId kind, std::span<const Cell> cells);

// {"roles":[...]} of the given kinds in the given order (UNKNOWN never written).
std::string role_payload(std::span<const NodeKindId> kinds);

}  // namespace vesk_graph::roles
