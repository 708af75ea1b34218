// Node renaming: moving nodes to new ids everywhere they occur.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <tuple>

#include "vesk/graph/assembly/build.h"

namespace vesk_graph::build {

namespace {

using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>;

// Leaves out whatever else an edge holds, so equal keys only select edges worth comparing in full.
Key key_of(const vesk_core::Edge& e) { return {e.from.value, e.to.value, e.category.value}; }

// The value is taken out and its entry erased before the new key is written, since that insertion
// may rehash and invalidate the iterator. Without keep the old entry is simply discarded; with it,
// any value under new_id is overwritten.
template <class Map>
void move_entry_replacing(Map& m, NodeId old_id, NodeId new_id, bool keep) {
  auto it = m.find(old_id);
  if (it == m.end()) return;
  auto value = std::move(it->second);
  m.erase(it);
  if (keep) m[new_id] = std::move(value);
}

// The opposite precedence: a value already under new_id stays and the old one is lost.
template <class Map>
void move_entry_if_absent(Map& m, NodeId old_id, NodeId new_id) {
  auto it = m.find(old_id);
  if (it == m.end()) return;
  auto value = std::move(it->second);
  m.erase(it);
  m.try_emplace(new_id, std::move(value));
}

}  // namespace

// Applies the pairs in place to the graph and to the caller's calls and refs. The returned set
// holds the old ids whose node was merged into another node already carrying the new id; an id
// that was merely renamed is not in it.
std::unordered_set<NodeId> rename_nodes(RepoGraph& graph, std::vector<CallSite>& calls,
                                        std::vector<UnresolvedRef>& refs,
                                        std::span<const std::pair<NodeId, NodeId>> pairs) {
  std::unordered_set<NodeId> merged;
  // 1. The rename map; the last pair of an old id wins.
  std::unordered_map<NodeId, NodeId> m;
  for (const auto& [o, n] : pairs)
    if (o != n) m[o] = n;
  if (m.empty()) return merged;
  // A rename touches a few ids of many: every edge end, site, parent link and
  // child is asked. A 256-bit filter of the renamed ids' low bits answers most
  // of those asks without hashing; only ids passing it are looked up.
  std::array<std::uint64_t, 4> filter{};
  // Bits 6 and 7 of an id choose the word and the low six bits the position: id 200 sets bit 8 of
  // word 3. Id 456 shares that bit, so a set bit proves nothing until the map is asked.
  for (const auto& [o, n] : m) filter[(o.value >> 6) & 3] |= std::uint64_t{1} << (o.value & 63);
  auto renamed = [&](NodeId id) {
    return ((filter[(id.value >> 6) & 3] >> (id.value & 63)) & 1) != 0 && m.contains(id);
  };
  // Makes a single hop: with pairs 1 to 2 and 2 to 3, id 1 becomes 2, not 3.
  auto through = [&](NodeId id) {
    if (((filter[(id.value >> 6) & 3] >> (id.value & 63)) & 1) == 0) return id;
    auto it = m.find(id);
    return it == m.end() ? id : it->second;
  };

  // 2-3. Nodes.
  auto& nodes = graph.nodes;
  // Positions are asked only for rename targets: only those are indexed
  // (a table of every node costs an allocation per node on each rename).
  std::unordered_map<NodeId, std::size_t> pos;
  // nodes.size() marks a target not found in the list; such entries are erased after the scan. A
  // node that is itself being renamed does not count as a target, since it will give up that id.
  for (const auto& [o, n] : m) pos.try_emplace(n, nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (auto p = pos.find(nodes[i].id); p != pos.end() && !renamed(nodes[i].id)) p->second = i;
  std::erase_if(pos, [&](const auto& entry) { return entry.second == nodes.size(); });
  std::vector<bool> drop(nodes.size(), false);
  bool any_drop = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeId n = through(nodes[i].id);
    if (n == nodes[i].id) continue;
    // The target exists, so this node's cells go after the target's own and the node is dropped.
    if (auto p = pos.find(n); p != pos.end()) {
      auto& into = nodes[p->second].cells;
      for (auto& c : nodes[i].cells) into.push_back(std::move(c));
      merged.insert(nodes[i].id);
      drop[i] = any_drop = true;
    } else {
      nodes[i].id = n;
      // Records the new holder, so a second old id renamed to the same target merges into this
      // node instead of producing a duplicate.
      pos[n] = i;
    }
  }
  if (any_drop) {
    std::vector<vesk_core::Node> rest;
    rest.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (!drop[i]) rest.push_back(std::move(nodes[i]));
    nodes = std::move(rest);
  }

  // 4. Edges: ids replaced once; renamed duplicates of an edge dropped.
  auto& edges = graph.edges;
  std::vector<bool> changed(edges.size(), false);
  bool any_changed = false;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    NodeId f = through(edges[i].from), t = through(edges[i].to);
    if (f != edges[i].from || t != edges[i].to) {
      edges[i].from = f;
      edges[i].to = t;
      changed[i] = any_changed = true;
    }
  }
  if (any_changed) {
    // Keyed only by the edges that changed, which keeps the table small. The pointers lead into
    // edges, so that vector must not be resized until the duplicates are marked.
    std::map<Key, std::vector<const vesk_core::Edge*>> seen;
    for (std::size_t i = 0; i < edges.size(); ++i)
      if (changed[i]) seen.try_emplace(key_of(edges[i]));
    // Untouched edges enter the buckets first, so a renamed edge equal to one is removed even if
    // it comes earlier in the list. Among equal renamed edges the first stays, and duplicates
    // between untouched edges are left alone.
    for (std::size_t i = 0; i < edges.size(); ++i)
      if (!changed[i])
        if (auto s = seen.find(key_of(edges[i])); s != seen.end()) s->second.push_back(&edges[i]);
    std::vector<bool> remove(edges.size(), false);
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (!changed[i]) continue;
      auto& bucket = seen[key_of(edges[i])];
      bool dup = std::any_of(bucket.begin(), bucket.end(), [&](const vesk_core::Edge* e) { return *e == edges[i]; });
      if (dup)
        remove[i] = true;
      else
        bucket.push_back(&edges[i]);
    }
    std::vector<vesk_core::Edge> rest;
    rest.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i)
      if (!remove[i]) rest.push_back(std::move(edges[i]));
    edges = std::move(rest);
  }

  // 5-6. Call sites and references: the caller's lists, then the graph's.
  for (auto* list : {&calls, &graph.calls, &graph.unread_calls})
    for (auto& c : *list) c.from = through(c.from);
  for (auto* list : {&refs, &graph.unresolved})
    for (auto& r : *list) {
      r.from = through(r.from);
      r.from_module = through(r.from_module);
    }

  // 7. Property set.
  if (std::any_of(graph.properties.begin(), graph.properties.end(), [&](NodeId id) { return renamed(id); })) {
    // Built as a new set because keys cannot be changed in place; ids that now coincide become one
    // entry.
    std::unordered_set<NodeId> next;
    for (NodeId id : graph.properties) next.insert(through(id));
    graph.properties = std::move(next);
  }

  // 8. Home modules.
  auto& home = graph.symbols.home_modules;
  for (const auto& [o, n] : pairs) {
    if (o == n) continue;
    move_entry_if_absent(home, o, n);
  }
  for (auto& [id, mod] : home) mod = through(mod);

  // 9. Navigation maps, pair by pair.
  auto& nav = graph.nav;
  for (const auto& [o, n] : pairs) {
    if (o == n) continue;
    // Needs the node pass to have filled merged: a merged node's name, kind and parent give way to
    // those of the node that absorbed it, while a plainly renamed node brings its own along.
    bool keep = !merged.contains(o);
    move_entry_replacing(nav.names, o, n, keep);
    move_entry_replacing(nav.qnames, o, n, keep);
    move_entry_replacing(nav.kinds, o, n, keep);
    move_entry_replacing(nav.parents, o, n, keep);
    if (auto ch = nav.children.find(o); ch != nav.children.end()) {
      std::vector<NodeId> kids = std::move(ch->second);
      nav.children.erase(ch);
      auto& dst = nav.children[n];
      for (NodeId k : kids)
        if (std::find(dst.begin(), dst.end(), k) == dst.end()) dst.push_back(k);
    }
    for (auto* types : {&nav.field_types, &nav.local_types}) {
      auto t = types->find(o);
      if (t == types->end()) continue;
      auto inner = std::move(t->second);
      types->erase(t);
      auto& dst = (*types)[n];
      // On a shared inner key the old id's type replaces the target's, unlike the return types and
      // signatures below, where the target's entry wins.
      for (auto& [k, v] : inner) dst[k] = std::move(v);
    }
    if (auto f = nav.facts.find(o); f != nav.facts.end()) {
      auto list = std::move(f->second);
      nav.facts.erase(f);
      auto& dst = nav.facts[n];
      // An empty target takes the list whole; otherwise only facts it does not yet hold are
      // appended.
      if (dst.empty()) {
        dst = std::move(list);
      } else {
        for (auto& fact : list)
          if (std::find(dst.begin(), dst.end(), fact) == dst.end()) dst.push_back(std::move(fact));
      }
    }
    move_entry_if_absent(nav.return_types, o, n);
    move_entry_if_absent(nav.method_sigs, o, n);
  }

  // 10. Parent links.
  for (auto& [id, parent] : nav.parents) parent = through(parent);

  // 11. Children lists that mention a renamed id.
  for (auto& [id, list] : nav.children) {
    // Lists naming no renamed id are left exactly as they are. In the others, two children that
    // became one id keep only the first place, so order is preserved.
    if (std::none_of(list.begin(), list.end(), [&](NodeId c) { return renamed(c); })) continue;
    std::vector<NodeId> out;
    std::unordered_set<NodeId> written;
    for (NodeId c : list) {
      NodeId r = through(c);
      if (written.insert(r).second) out.push_back(r);
    }
    list = std::move(out);
  }
  return merged;
}

}  // namespace vesk_graph::build
