/*
 * Filters the parse's node, reference and edge lists in place, one pass each, then clears the
 * navigation records id by id.
 */
#include "assembly/drop_nodes.h"

#include <algorithm>

namespace vesk_engine::assembly {

void drop_nodes(vesk_code_domain::FileParse& p, const std::unordered_set<vesk_core::NodeId>& gone) {
  if (gone.empty()) return;
  std::erase_if(p.nodes, [&](const vesk_core::Node& n) { return gone.contains(n.id); });
  std::erase_if(p.unresolved, [&](const auto& r) { return gone.contains(r.from); });
  // One dropped end is enough: with 7 gone, both 7 to 9 and 3 to 7 go.
  std::erase_if(p.edges, [&](const auto& e) { return gone.contains(e.from) || gone.contains(e.to); });
  for (const vesk_core::NodeId id : gone) {
    // The parent entry leads to the child list, so it is erased last.
    if (auto parent = p.nav.parents.find(id); parent != p.nav.parents.end()) {
      if (auto kids = p.nav.children.find(parent->second); kids != p.nav.children.end()) std::erase(kids->second, id);
      p.nav.parents.erase(parent);
    }
    p.nav.names.erase(id);
    p.nav.qnames.erase(id);
    p.nav.kinds.erase(id);
    p.nav.facts.erase(id);
  }
}

}  // namespace vesk_engine::assembly
