// The swap of re-extracted queue and event sites into a file's parse result.
#include "vesk/code_extractors/shared/marker_swap.h"

#include <algorithm>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::marker_swap {

namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
using vesk_core::NodeId;

// Exchanges the queue or event sites of one parsed file for a re-extracted set, while keeping list
// positions as near to the old ones as it can. The two replace functions choose the old ids and
// pack the new facts; swap removes the old nodes, edges and nav entries, inserts the new ones in
// the gap, then has anchors attached to form the owner edges. Positions are measured before each
// removal, and owner edges come last because attaching works on the already updated file.
void swap(vesk_code_domain::FileParse& file, NodeId module, std::string_view path,
          const std::unordered_set<NodeId>& old, SwapFacts facts, std::string_view fold_path,
          const std::function<void(vesk_code_domain::FileParse&)>& after) {
  (void)path;
  auto in_old = [&](NodeId id) { return old.contains(id); };
  // The file's IMPORTS cell, when an old site carried one: the imports did not
  // change, so the old site's cell is the cell a new site of the file gets.
  std::optional<vesk_core::Cell> imports;
  // This must run before the erase below, since the cell is copied out of a node that is about to
  // go. The first old site with such a cell supplies it.
  for (const auto& n : file.nodes) {
    if (!in_old(n.id)) continue;
    for (const auto& c : n.cells)
      if (c.kind == vesk_core::cell_type::IMPORTS) {
        imports = c;
        break;
      }
    if (imports) break;
  }
  // Nothing before the first old node is removed, so its index stays valid after the erase. With
  // [A, old1, B, old2] the index is 1, the erase leaves [A, B], and the new nodes land between A
  // and B. With no old node the index equals the size, which means append.
  const auto node_pos = static_cast<std::size_t>(
      std::find_if(file.nodes.begin(), file.nodes.end(), [&](const auto& n) { return in_old(n.id); }) -
      file.nodes.begin());
  std::erase_if(file.nodes, [&](const auto& n) { return in_old(n.id); });
  auto module_contains = [&](const vesk_core::Edge& e) {
    return e.from == module && e.category == ec::CONTAINS && in_old(e.to);
  };
  const auto edge_pos = static_cast<std::size_t>(
      std::find_if(file.edges.begin(), file.edges.end(), module_contains) - file.edges.begin());
  std::erase_if(file.edges, module_contains);
  auto& nav = file.nav;
  for (NodeId id : old) {
    nav.names.erase(id);
    nav.qnames.erase(id);
    nav.kinds.erase(id);
    nav.parents.erase(id);
  }
  // Stays 0 when the module has no child list yet; the merge below then creates the list and fills
  // it from the start.
  std::size_t child_pos = 0;
  if (auto it = nav.children.find(module); it != nav.children.end()) {
    auto& list = it->second;
    child_pos = static_cast<std::size_t>(std::find_if(list.begin(), list.end(), in_old) - list.begin());
    std::erase_if(list, in_old);
  }
  std::unordered_set<NodeId> fresh;
  for (const auto& n : facts.nodes) fresh.insert(n.id);
  std::unordered_set<NodeId> dropped;
  // Ids that the new extraction produces again are not dropped, so their edges to other nodes can
  // survive. With old {a, b} and new {b, c}, just a is dropped. This has to be worked out before
  // facts.nodes is moved from.
  for (NodeId id : old)
    if (!fresh.contains(id)) dropped.insert(id);

  file.nodes.insert(file.nodes.begin() + static_cast<std::ptrdiff_t>(std::min(node_pos, file.nodes.size())),
                    std::make_move_iterator(facts.nodes.begin()), std::make_move_iterator(facts.nodes.end()));
  file.edges.insert(file.edges.begin() + static_cast<std::ptrdiff_t>(std::min(edge_pos, file.edges.size())),
                    std::make_move_iterator(facts.edges.begin()), std::make_move_iterator(facts.edges.end()));
  for (auto& n : facts.navs) {
    for (auto& [k, v] : n.names) nav.names[k] = std::move(v);
    for (auto& [k, v] : n.qnames) nav.qnames[k] = std::move(v);
    for (auto& [k, v] : n.kinds) nav.kinds[k] = v;
    for (auto& [k, v] : n.parents) nav.parents[k] = v;
    for (auto& [parent, kids] : n.children) {
      auto& list = nav.children[parent];
      // Children of the module go into the gap, and child_pos moves past them so that the next nav
      // follows on. From position 2 with three kids, the second nav starts at 5. Other parents get
      // theirs at the end.
      if (parent == module) {
        const std::size_t at = std::min(child_pos, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), kids.begin(), kids.end());
        child_pos = at + kids.size();
      } else {
        list.insert(list.end(), kids.begin(), kids.end());
      }
    }
  }
  // Tests against old rather than dropped: a site whose id survives would otherwise keep its
  // earlier owner edges beside the newly attached ones.
  auto owner_edge = [&](const vesk_core::Edge& e) {
    return (e.category == ec::HANDLED_BY && in_old(e.from)) || (e.category == ec::USES && in_old(e.to));
  };
  const auto owner_pos = static_cast<std::size_t>(
      std::find_if(file.edges.begin(), file.edges.end(), owner_edge) - file.edges.begin());
  std::erase_if(file.edges, owner_edge);
  std::erase_if(file.edges,
                [&](const vesk_core::Edge& e) { return dropped.contains(e.from) || dropped.contains(e.to); });
  std::erase_if(file.unresolved, [&](const auto& r) { return dropped.contains(r.from); });
  // Edges from this index on count as added by attach and after, so both may append to file.edges
  // but must not insert or remove before the mark.
  const std::size_t mark = file.edges.size();
  anchor::attach(file, fold_path, module, facts.anchors);
  if (after) after(file);
  if (imports)
    for (auto& n : file.nodes)
      if (fresh.contains(n.id)) n.cells.push_back(*imports);
  std::vector<vesk_core::Edge> added(std::make_move_iterator(file.edges.begin() + static_cast<std::ptrdiff_t>(mark)),
                                     std::make_move_iterator(file.edges.end()));
  file.edges.resize(mark);
  const auto ev = vesk_code_domain::evidence::Evidence::make("extractor:anchor").with_rule("const_fold");
  // The added edges are stamped while they are apart from the rest, so edges that were already in
  // the file are not passed in.
  vesk_code_domain::evidence::stamp_missing_with(added, ev);
  // The clamp is needed because removing edges of dropped ids can leave the list shorter than
  // owner_pos.
  file.edges.insert(file.edges.begin() + static_cast<std::ptrdiff_t>(std::min(owner_pos, file.edges.size())),
                    std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

// Old sites are recognised by kind and qualified name together, so an id without a qualified name
// stays. Emitters go before handlers in the nodes, navs and anchors alike, which fixes their order
// in the file.
void replace_event_nodes(vesk_code_domain::FileParse& file, NodeId module, std::string_view path,
                         eventbus::EventFold fold) {
  std::unordered_set<NodeId> old;
  for (const auto& [id, kind] : file.nav.kinds) {
    auto q = file.nav.qnames.find(id);
    if (q != file.nav.qnames.end() && eventbus::is_event_site(kind, q->second)) old.insert(id);
  }
  SwapFacts facts;
  facts.nodes = std::move(fold.emitters.nodes);
  facts.nodes.insert(facts.nodes.end(), std::make_move_iterator(fold.handlers.nodes.begin()),
                     std::make_move_iterator(fold.handlers.nodes.end()));
  facts.navs.push_back(std::move(fold.emitters.nav));
  facts.navs.push_back(std::move(fold.handlers.nav));
  facts.anchors = std::move(fold.emitters.anchors);
  facts.anchors.insert(facts.anchors.end(), fold.handlers.anchors.begin(), fold.handlers.anchors.end());
  swap(file, module, path, old, std::move(facts), fold.path, {});
}

void replace_queue_nodes(vesk_code_domain::FileParse& file, NodeId module, std::string_view path,
                         queues::ConstFold fold) {
  std::unordered_set<NodeId> old;
  for (const auto& [id, kind] : file.nav.kinds)
    if (kind == nk::QUEUE_CONSUMER || kind == nk::QUEUE_PRODUCER) old.insert(id);
  SwapFacts facts;
  facts.nodes = std::move(fold.consumers.nodes);
  facts.nodes.insert(facts.nodes.end(), std::make_move_iterator(fold.producers.nodes.begin()),
                     std::make_move_iterator(fold.producers.nodes.end()));
  facts.edges = std::move(fold.consumers.edges);
  facts.edges.insert(facts.edges.end(), std::make_move_iterator(fold.producers.edges.begin()),
                     std::make_move_iterator(fold.producers.edges.end()));
  facts.navs.push_back(std::move(fold.consumers.nav));
  facts.navs.push_back(std::move(fold.producers.nav));
  facts.anchors = std::move(fold.consumers.anchors);
  facts.anchors.insert(facts.anchors.end(), fold.producers.anchors.begin(), fold.producers.anchors.end());
  // Held in a local because the lambda refers to it; swap calls the lambda before it returns, so
  // the reference stays valid. The bindings run after attach, so edges they append are stamped and
  // moved along with the anchor edges.
  const auto callbacks = std::move(fold.consumers.callbacks);
  swap(file, module, path, old, std::move(facts), fold.path,
       [&](vesk_code_domain::FileParse& f) { queues::bind_consumer_callbacks(f, module, callbacks); });
}

}  // namespace vesk_code_extractors::marker_swap
