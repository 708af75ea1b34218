// Role overlays: folding role nodes into their declarations, and reading roles back.
#include "vesk/graph/assembly/roles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::roles {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using types::RepoGraph;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_core::PayloadKind;

namespace {

// Priority of a declaration kind a role node may fold into (lower wins).
std::optional<int> host_priority(NodeKindId kind) {
  if (kind == nk::CLASS) return 0;
  if (kind == nk::STRUCT) return 1;
  if (kind == nk::FUNCTION) return 2;
  if (kind == nk::INTERFACE) return 3;
  if (kind == nk::ENUM) return 4;
  if (kind == nk::METHOD) return 5;
  if (kind == nk::PACKAGE) return 6;
  return std::nullopt;
}

using vesk_core::ascii::is_space;
using vesk_core::ascii::trim;

std::optional<NodeKindId> kind_by_name(std::string_view name) {
  for (std::uint32_t i = 0; i < nk::COUNT; ++i) {
    if (nk::NAMES[i] == name) return NodeKindId{i + 1};
  }
  return std::nullopt;
}

// The kinds named in one ROLE payload text, in payload order.
void roles_of_payload(std::string_view text, std::vector<NodeKindId>& out) {
  constexpr std::string_view key = "\"roles\"";
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return;
  std::size_t i = at + key.size();
  while (i < text.size() && is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != ':') return;
  ++i;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != '[') return;
  ++i;
  std::size_t close = text.find(']', i);
  if (close == std::string_view::npos) return;
  std::string_view list = text.substr(i, close - i);
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view piece = trim(list.substr(0, comma));
    if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"') {
      if (auto k = kind_by_name(piece.substr(1, piece.size() - 2))) out.push_back(*k);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// A 256-bit filter of a few ids: a clear bit says the id is none of them.
// Ids are mostly hashes, but small ones are not: their bits are mixed.
class IdFilter {
 public:
  template <class List, class IdOf>
  IdFilter(const List& list, IdOf&& id_of) {
    for (const auto& e : list) {
      const unsigned b = bit(id_of(e));
      bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
  }
  bool may_hold(NodeId id) const {
    const unsigned b = bit(id);
    return ((bits_[b >> 6] >> (b & 63)) & 1u) != 0;
  }

 private:
  static unsigned bit(NodeId id) { return static_cast<unsigned>((id.value * 0x9E3779B97F4A7C15ULL) >> 56); }
  std::array<std::uint64_t, 4> bits_{};
};

void sort_unique(std::vector<NodeKindId>& kinds) {
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
}

}  // namespace

bool RoleFoldStats::any() const {
  if (standalone != 0) return true;
  for (auto c : folded)
    if (c != 0) return true;
  return false;
}

std::string RoleFoldStats::marker() const {
  std::uint64_t sum = 0;
  std::string pairs;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    sum += folded[i];
    if (i) pairs += ' ';
    pairs += fmt::format("{}={}", nk::NAMES[nk::COMPONENT.value - 1 + i], folded[i]);
  }
  return fmt::format("[roles] folded {} overlays into declarations ({}) standalone={}", sum, pairs, standalone);
}

std::vector<NodeKindId> roles_in(bool include_own_kind, NodeKindId kind, std::span<const Cell> cells) {
  std::vector<NodeKindId> out;
  if (include_own_kind && is_role_kind(kind)) out.push_back(kind);
  for (const Cell& c : cells) {
    if (c.kind != vesk_core::cell_type::ROLE) continue;
    if (c.payload.kind == PayloadKind::Bytes) continue;
    roles_of_payload(c.payload.data, out);
  }
  sort_unique(out);
  return out;
}

std::string role_payload(std::span<const NodeKindId> kinds) {
  std::string out = "{\"roles\":[";
  bool first = true;
  for (NodeKindId k : kinds) {
    if (k.value < 1 || k.value > nk::COUNT) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += nk::NAMES[k.value - 1];
    out += '"';
  }
  out += "]}";
  return out;
}

RoleFoldStats fold_role_overlays(RepoGraph& graph, std::vector<vesk_code_domain::CallSite>& calls,
                                 std::vector<vesk_code_domain::UnresolvedRef>& refs, std::vector<NodeId> role_ids) {
  RoleFoldStats stats;
  auto& nav = graph.nav;
  auto& nodes = graph.nodes;

  // 0. The role nodes, in order; most graphs have none, and then nothing folds.
  // The ids the files recorded with a role kind come with the call (the merge
  // reads every file's kinds anyway): without any, the graph is not read; with
  // some, the nodes are walked, each asking a filter of those few ids, and
  // the graph's own kinds confirm them (a lookup per node, or a pass over the
  // kinds, was most of a small graph's fold).
  if (role_ids.empty()) return stats;
  std::sort(role_ids.begin(), role_ids.end());
  role_ids.erase(std::unique(role_ids.begin(), role_ids.end()), role_ids.end());
  const IdFilter maybe_role(role_ids, [](NodeId id) { return id; });
  std::vector<std::size_t> role_nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeId id = nodes[i].id;
    if (!maybe_role.may_hold(id) || !std::binary_search(role_ids.begin(), role_ids.end(), id)) continue;
    if (auto k = nav.kinds.find(id); k != nav.kinds.end() && is_role_kind(k->second)) role_nodes.push_back(i);
  }
  if (role_nodes.empty()) return stats;

  // 1-2. Hosts: of the nodes sharing a role node's qualified name, the first
  // of the best host kind. Few nodes are role nodes, so only names of the
  // right length are compared, and only with the role nodes' own names.
  struct Fold {
    std::size_t role;
    std::size_t host;
    NodeKindId kind;
  };
  struct Want {
    std::string_view qname;
    std::optional<std::pair<int, std::size_t>> best;
  };
  std::vector<Want> wants;  // one per distinct role qualified name
  std::vector<std::size_t> want_of(role_nodes.size(), SIZE_MAX);
  for (std::size_t r = 0; r < role_nodes.size(); ++r) {
    auto q = nav.qnames.find(nodes[role_nodes[r]].id);
    if (q == nav.qnames.end()) continue;
    const std::string_view qn = q->second;
    std::size_t w = 0;
    while (w < wants.size() && wants[w].qname != qn) ++w;
    if (w == wants.size()) wants.push_back({qn, std::nullopt});
    want_of[r] = w;
  }
  if (!wants.empty()) {
    // A bit per name length (modulo 64) of the wanted names: most names
    // differ in length from every one of them and are passed over unread.
    std::uint64_t lengths = 0;
    for (const Want& w : wants) lengths |= std::uint64_t{1} << (w.qname.size() & 63);
    // The names too are read in table order, without a lookup; the few ids
    // named like a role node are then met in node order through a filter.
    struct Named {
      NodeId id;
      std::size_t want;
    };
    std::vector<Named> named;
    for (const auto& [id, qname] : nav.qnames) {
      const std::string_view qn = qname;
      if (((lengths >> (qn.size() & 63)) & 1u) == 0) continue;
      for (std::size_t w = 0; w < wants.size(); ++w)
        if (wants[w].qname == qn) {
          named.push_back({id, w});
          break;
        }
    }
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.id < b.id; });
    const IdFilter maybe_named(named, [](const Named& n) { return n.id; });
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const NodeId id = nodes[i].id;
      if (!maybe_named.may_hold(id)) continue;
      auto n = std::lower_bound(named.begin(), named.end(), id, [](const Named& e, NodeId v) { return e.id < v; });
      if (n == named.end() || n->id != id) continue;
      Want* hit = &wants[n->want];
      auto k = nav.kinds.find(id);
      if (k == nav.kinds.end()) continue;
      auto prio = host_priority(k->second);
      if (!prio) continue;
      if (!hit->best || *prio < hit->best->first) hit->best = std::make_pair(*prio, i);
    }
  }
  std::vector<Fold> folds;
  for (std::size_t r = 0; r < role_nodes.size(); ++r) {
    const std::size_t i = role_nodes[r];
    auto k = nav.kinds.find(nodes[i].id);
    const std::optional<std::pair<int, std::size_t>> best =
        want_of[r] == SIZE_MAX ? std::nullopt : wants[want_of[r]].best;
    if (!best) {
      ++stats.standalone;
      continue;
    }
    ++stats.folded[k->second.value - nk::COMPONENT.value];
    folds.push_back({i, best->second, k->second});
  }
  if (folds.empty()) return stats;

  // 3. Roles and cells per host, hosts in order of first appearance. The
  // folds are grouped by host (stably: a host's folds keep their order) and
  // the groups taken in order of their first fold, with one list of roles
  // reused from host to host: no table of hosts, no list per host.
  std::vector<std::size_t> by_host(folds.size());
  for (std::size_t i = 0; i < by_host.size(); ++i) by_host[i] = i;
  std::stable_sort(by_host.begin(), by_host.end(),
                   [&folds](std::size_t a, std::size_t b) { return folds[a].host < folds[b].host; });
  struct Group {
    std::size_t first;  // the group's first fold, the smallest index in it
    std::size_t begin, end;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < by_host.size();) {
    std::size_t j = i + 1;
    while (j < by_host.size() && folds[by_host[j]].host == folds[by_host[i]].host) ++j;
    groups.push_back({by_host[i], i, j});
    i = j;
  }
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.first < b.first; });
  std::vector<NodeKindId> roles;
  for (const Group& group : groups) {
    auto& host = nodes[folds[group.first].host];
    roles.clear();
    for (std::size_t at = group.begin; at < group.end; ++at) {
      const Fold& f = folds[by_host[at]];
      roles.push_back(f.kind);
      for (NodeKindId k : roles_in(false, f.kind, nodes[f.role].cells)) roles.push_back(k);
    }
    for (NodeKindId k : roles_in(false, NodeKindId{}, host.cells)) roles.push_back(k);
    sort_unique(roles);
    Cell role_cell{vesk_core::cell_type::ROLE, vesk_core::CellPayload::json(role_payload(roles))};
    std::optional<std::size_t> first_role;
    std::vector<Cell> kept;
    kept.reserve(host.cells.size() + 1);
    for (auto& c : host.cells) {
      if (c.kind == vesk_core::cell_type::ROLE) {
        if (!first_role) first_role = kept.size();
        continue;
      }
      kept.push_back(std::move(c));
    }
    if (first_role)
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*first_role), std::move(role_cell));
    else
      kept.push_back(std::move(role_cell));
    // The role nodes' other cells, in fold order, each once; a role node
    // leaves the graph below, so its cells move rather than being copied.
    for (std::size_t at = group.begin; at < group.end; ++at)
      for (Cell& c : nodes[folds[by_host[at]].role].cells)
        if (c.kind != vesk_core::cell_type::ROLE && std::find(kept.begin(), kept.end(), c) == kept.end())
          kept.push_back(std::move(c));
    host.cells = std::move(kept);
  }

  // 4. Redirect map.
  // Sorted by role id (a role listed twice keeps its last host, as a map
  // assigned in fold order would): few entries, looked up for every edge end.
  std::vector<std::pair<NodeId, NodeId>> redirect;
  redirect.reserve(folds.size());
  for (const Fold& f : folds) redirect.emplace_back(nodes[f.role].id, nodes[f.host].id);
  std::stable_sort(redirect.begin(), redirect.end(),
                   [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  for (std::size_t i = redirect.size(); i-- > 1;)
    if (redirect[i - 1].first == redirect[i].first) redirect.erase(redirect.begin() + static_cast<std::ptrdiff_t>(i - 1));
  // Every edge end, call site and reference asks, and few are role nodes: an
  // id whose filter bit is clear is no role node, found without the search.
  const IdFilter folded_ids(redirect, [](const auto& e) { return e.first; });
  auto through = [&](NodeId id) {
    if (!folded_ids.may_hold(id)) return id;
    auto it = std::lower_bound(redirect.begin(), redirect.end(), id,
                               [](const auto& e, NodeId v) { return e.first.value < v.value; });
    return it == redirect.end() || it->first != id ? id : it->second;
  };

  // 5. Edges.
  std::vector<char> changed(graph.edges.size(), 0);
  bool any_changed = false;
  for (std::size_t i = 0; i < graph.edges.size(); ++i) {
    Edge& e = graph.edges[i];
    NodeId f = through(e.from), t = through(e.to);
    if (f != e.from || t != e.to) {
      e.from = f;
      e.to = t;
      changed[i] = 1;
      any_changed = true;
    }
  }
  if (any_changed) {
    // Only the redirected edges can drop out. Each asks whether a DEFINES
    // edge joins its ends (for a CONTAINS edge) and whether an edge left
    // alone already says the same; one pass over the edges answers both
    // through the sorted keys of the redirected edges alone.
    using Pair = std::pair<std::uint64_t, std::uint64_t>;
    using Triple = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>;
    std::size_t n_changed = 0;
    for (char c : changed) n_changed += c != 0;
    std::vector<Pair> pairs;
    std::vector<Triple> triples;
    pairs.reserve(n_changed);
    triples.reserve(n_changed);
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      if (!changed[i]) continue;
      const Edge& e = graph.edges[i];
      pairs.emplace_back(e.from.value, e.to.value);
      triples.emplace_back(e.from.value, e.to.value, e.category.value);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::sort(triples.begin(), triples.end());
    triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
    // Only an edge leaving a redirected edge's start can share its ends.
    const IdFilter starts(pairs, [](const Pair& p) { return NodeId{p.first}; });
    const auto pair_at = [&pairs, &starts](const Edge& e) {
      if (!starts.may_hold(e.from)) return SIZE_MAX;
      const Pair k{e.from.value, e.to.value};
      auto it = std::lower_bound(pairs.begin(), pairs.end(), k);
      return it != pairs.end() && *it == k ? static_cast<std::size_t>(it - pairs.begin()) : SIZE_MAX;
    };
    const auto triple_at = [&triples](const Edge& e) {
      const Triple k{e.from.value, e.to.value, e.category.value};
      return static_cast<std::size_t>(std::lower_bound(triples.begin(), triples.end(), k) - triples.begin());
    };
    std::vector<char> defined(pairs.size(), 0);   // a DEFINES edge, redirected or not, joins these ends
    std::vector<char> said(triples.size(), 0);    // an edge left alone has these ends and category
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      const Edge& e = graph.edges[i];
      const std::size_t p = pair_at(e);
      if (p == SIZE_MAX) continue;
      if (e.category == ec::DEFINES) defined[p] = 1;
      if (changed[i]) continue;
      const std::size_t t = triple_at(e);
      if (t < triples.size() && triples[t] == Triple{e.from.value, e.to.value, e.category.value}) said[t] = 1;
    }
    // The edges kept close up in place, in order.
    std::vector<char> kept_changed(triples.size(), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      Edge& e = graph.edges[i];
      if (changed[i]) {
        if (e.from == e.to) continue;
        if (e.category == ec::CONTAINS && defined[pair_at(e)]) continue;
        const std::size_t t = triple_at(e);
        if (said[t] || kept_changed[t]) continue;
        kept_changed[t] = 1;
      }
      if (kept != i) graph.edges[kept] = std::move(e);
      ++kept;
    }
    graph.edges.erase(graph.edges.begin() + static_cast<std::ptrdiff_t>(kept), graph.edges.end());
  }

  // 6. Call sites and references.
  for (auto* list : {&calls, &graph.unread_calls})
    for (auto& c : *list) c.from = through(c.from);
  for (auto& r : refs) {
    r.from = through(r.from);
    r.from_module = through(r.from_module);
  }

  // 7. Navigation maps and the property set, per fold entry.
  std::vector<NodeId> folded_sorted;
  folded_sorted.reserve(folds.size());
  for (const Fold& f : folds) folded_sorted.push_back(nodes[f.role].id);
  std::sort(folded_sorted.begin(), folded_sorted.end(), [](NodeId a, NodeId b) { return a.value < b.value; });
  const auto is_folded = [&folded_sorted](NodeId c) {
    return std::binary_search(folded_sorted.begin(), folded_sorted.end(), c,
                              [](NodeId a, NodeId b) { return a.value < b.value; });
  };
  for (const Fold& f : folds) {
    NodeId r = nodes[f.role].id, h = nodes[f.host].id;
    nav.names.erase(r);
    nav.qnames.erase(r);
    nav.kinds.erase(r);
    nav.parents.erase(r);
    auto ch = nav.children.find(r);
    if (ch != nav.children.end()) {
      std::vector<NodeId> kids = std::move(ch->second);
      nav.children.erase(ch);
      for (NodeId c : kids) {
        if (c == h || is_folded(c)) continue;
        auto p = nav.parents.find(c);
        if (p != nav.parents.end() && p->second == r) p->second = h;
        auto& hk = nav.children[h];
        if (std::find(hk.begin(), hk.end(), c) == hk.end()) hk.push_back(c);
      }
    }
    if (graph.properties.erase(r)) graph.properties.insert(h);
  }

  // 8. Children lists drop folded role nodes.
  // A list none of whose ids passes the folded ids' filter keeps every id.
  const IdFilter maybe_folded(folded_sorted, [](NodeId id) { return id; });
  for (auto it = nav.children.begin(); it != nav.children.end();) {
    auto& list = it->second;
    if (std::none_of(list.begin(), list.end(), [&maybe_folded](NodeId c) { return maybe_folded.may_hold(c); })) {
      ++it;
      continue;
    }
    std::erase_if(list, is_folded);
    if (list.empty())
      it = nav.children.erase(it);
    else
      ++it;
  }

  // 9. Role nodes leave the node list, the rest closing up in place.
  std::vector<char> drop(nodes.size(), 0);
  for (const Fold& f : folds) drop[f.role] = 1;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) nodes[kept] = std::move(nodes[i]);
    ++kept;
  }
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(kept), nodes.end());
  return stats;
}

}  // namespace vesk_graph::roles
