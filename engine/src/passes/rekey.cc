// Node re-keying inside one file's parse result.
#include "passes/rekey.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vesk_engine::rekey {

using vesk_code_domain::CodeNav;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

void rewrite_node_id(CodeNav& nav, NodeId old_id, NodeId new_id) {
  nav.names.erase(old_id);
  nav.qnames.erase(old_id);
  nav.kinds.erase(old_id);

  // The old id's place under its parent goes to the new id.
  if (auto p = nav.parents.find(old_id); p != nav.parents.end()) {
    const NodeId parent = p->second;
    nav.parents.erase(p);
    // A parent already recorded for the new id wins: emplace then inserts nothing, and the old
    // id's place is dropped instead of handed on.
    const bool adopted = nav.parents.emplace(new_id, parent).second;
    if (auto c = nav.children.find(parent); c != nav.children.end()) {
      std::vector<NodeId>& list = c->second;
      const auto first = std::find(list.begin(), list.end(), old_id);
      // The place is taken before the erase: with [a, old, b] it is 1, the erase leaves [a, b],
      // and the insert gives [a, new, b].
      const std::ptrdiff_t at = first == list.end() ? -1 : first - list.begin();
      std::erase(list, old_id);
      if (adopted && std::find(list.begin(), list.end(), new_id) == list.end()) {
        if (at < 0 || static_cast<std::size_t>(at) > list.size())
          list.push_back(new_id);
        else
          list.insert(list.begin() + at, new_id);
      }
    }
  }

  // The old id's children are handed over.
  if (auto c = nav.children.find(old_id); c != nav.children.end()) {
    // The list is moved out before its entry is erased, as the lookup of the new id below may
    // insert into the same table.
    std::vector<NodeId> moved = std::move(c->second);
    nav.children.erase(c);
    for (NodeId child : moved)
      if (auto p = nav.parents.find(child); p != nav.parents.end() && p->second == old_id) p->second = new_id;
    std::vector<NodeId>& target = nav.children[new_id];
    // Children the new id already lists keep their places and the others follow in order: [x, y]
    // taking over [y, z] becomes [x, y, z].
    for (NodeId child : moved)
      if (std::find(target.begin(), target.end(), child) == target.end()) target.push_back(child);
  }
}

void rekey_node(FileParse& parse, NodeId old_id, NodeId new_id, std::string_view new_qname) {
  if (old_id == new_id) return;
  auto& nodes = parse.nodes;
  const auto has_old = [&](const vesk_core::Node& n) { return n.id == old_id; };
  if (std::none_of(nodes.begin(), nodes.end(), has_old)) return;

  // Copied now because rewrite_node_id erases both entries of the old id before they are written
  // back under the new one.
  std::optional<std::string> name;
  std::optional<vesk_core::NodeKindId> kind;
  if (auto it = parse.nav.names.find(old_id); it != parse.nav.names.end()) name = it->second;
  if (auto it = parse.nav.kinds.find(old_id); it != parse.nav.kinds.end()) kind = it->second;

  const auto existing = std::find_if(nodes.begin(), nodes.end(), [&](const vesk_core::Node& n) { return n.id == new_id; });
  if (existing != nodes.end()) {
    // Merge: the first node with the new id takes every moved node's cells.
    std::vector<vesk_core::Cell> moved_cells;
    for (vesk_core::Node& n : nodes)
      if (n.id == old_id)
        for (vesk_core::Cell& c : n.cells) moved_cells.push_back(std::move(c));
    // Appended before the erase below, which shifts the nodes and would leave `existing` pointing
    // at another one.
    for (vesk_core::Cell& c : moved_cells) existing->cells.push_back(std::move(c));
    std::erase_if(nodes, has_old);
  } else {
    for (vesk_core::Node& n : nodes)
      if (n.id == old_id) n.id = new_id;
  }

  // Each end is tested on its own, so an edge from the old id to itself moves at both ends.
  for (vesk_core::Edge& e : parse.edges) {
    if (e.from == old_id) e.from = new_id;
    if (e.to == old_id) e.to = new_id;
  }
  for (auto* list : {&parse.calls, &parse.unread_calls})
    for (auto& c : *list)
      if (c.from == old_id) c.from = new_id;
  for (auto& r : parse.unresolved) {
    if (r.from == old_id) r.from = new_id;
    if (r.from_module == old_id) r.from_module = new_id;
  }
  if (parse.properties.erase(old_id) > 0) parse.properties.insert(new_id);

  rewrite_node_id(parse.nav, old_id, new_id);
  parse.nav.qnames[new_id] = std::string(new_qname);
  // The qualified name above is overwritten, while a name or kind the new id already has is kept:
  // an absorbing node stays what it was.
  if (name) parse.nav.names.try_emplace(new_id, std::move(*name));
  if (kind) parse.nav.kinds.try_emplace(new_id, *kind);
}

}  // namespace vesk_engine::rekey
