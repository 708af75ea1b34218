#pragma once
// Moving one node of one file's parse result to a new id and qualified name,
// with every reference to it inside that parse: edges, call sites,
// unresolved references, the property set and the structural navigation
// entries (names, qualified names, kinds, parents, children). Nothing
// outside the given parse is read or changed; cells move as they are.
#include <string_view>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_engine::rekey {

// Moves the node with `old_id` to `new_id` (computed by the caller) and
// records `new_qname` for it. A node already holding `new_id` absorbs the
// moved node's cells. Nothing happens when the ids are equal or no node has
// `old_id`.
void rekey_node(vesk_code_domain::FileParse& parse, vesk_core::NodeId old_id, vesk_core::NodeId new_id,
                std::string_view new_qname);

// Moves the parent and children entries of `old_id` to `new_id` (a re-keyed
// child keeps its place among its siblings) and drops the name, qualified
// name and kind of `old_id`; records nothing for `new_id`.
void rewrite_node_id(vesk_code_domain::CodeNav& nav, vesk_core::NodeId old_id, vesk_core::NodeId new_id);

}  // namespace vesk_engine::rekey
