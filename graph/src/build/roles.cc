// Role overlays: folding role nodes into their declarations, and reading roles back.
#include "vesk/graph/build/roles.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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

// The name table is indexed from zero while kind ids start at one, so a match at index i is id i +
// 1; role_payload goes the other way with value - 1. An unknown name gives nullopt.
std::optional<NodeKindId> kind_by_name(std::string_view name) {
  for (std::uint32_t i = 0; i < nk::COUNT; ++i) {
    if (nk::NAMES[i] == name) return NodeKindId{i + 1};
  }
  return std::nullopt;
}

// The kinds named in one ROLE payload text, in payload order.
void roles_of_payload(std::string_view text, std::vector<NodeKindId>& out) {
  // The text is scanned for one fixed shape instead of being parsed as JSON: the quoted key, a
  // colon, then a bracketed list. If any part is absent, the function returns and leaves out
  // untouched.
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
  // For the list "A", "B" the first piece is "A"; dropping the comma leaves a leading space that
  // trim removes before "B" is read. The last piece has no comma, so substr takes the remainder
  // and the loop ends. Pieces without quotes and names that are not kinds are skipped, and so is
  // the single empty piece of an empty list.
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

// std::unique removes only neighbouring duplicates, so the sort has to come first. It also makes
// the written role list independent of the order in which roles were gathered.
void sort_unique(std::vector<NodeKindId>& kinds) {
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
}

// Multiplying the first id before the xor makes the hash depend on the order of the pair. A
// collision costs only time, since the set still compares the ids themselves.
struct PairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.first.value * 0x9E3779B97F4A7C15ull ^ p.second.value);
  }
};

// The PairHash mix with the edge category added in, for sets that tell apart edges of different
// categories between the same two nodes.
struct TripleHash {
  std::size_t operator()(const std::tuple<NodeId, NodeId, std::uint32_t>& t) const noexcept {
    return std::hash<std::uint64_t>{}((std::get<0>(t).value * 0x9E3779B97F4A7C15ull ^ std::get<1>(t).value) * 31 +
                                      std::get<2>(t));
  }
};

}  // namespace

// Relies on the role kinds having consecutive ids from COMPONENT to COMPOSABLE. The folded
// counters rest on the same layout, being indexed by the distance from COMPONENT.
bool is_role_kind(NodeKindId kind) { return kind.value >= nk::COMPONENT.value && kind.value <= nk::COMPOSABLE.value; }

bool RoleFoldStats::any() const {
  if (standalone != 0) return true;
  for (auto c : folded)
    if (c != 0) return true;
  return false;
}

std::string RoleFoldStats::marker() const {
  std::uint64_t sum = 0;
  std::string pairs;
  // Slot i counts the kind with id COMPONENT + i, whose name is one place lower in the zero-based
  // name table, hence the - 1.
  for (std::size_t i = 0; i < folded.size(); ++i) {
    sum += folded[i];
    if (i) pairs += ' ';
    pairs += fmt::format("{}={}", nk::NAMES[nk::COMPONENT.value - 1 + i], folded[i]);
  }
  return fmt::format("[roles] folded {} overlays into declarations ({}) standalone={}", sum, pairs, standalone);
}

// Collects the kind itself, if asked for and if it is a role, plus the roles listed in ROLE cells,
// sorted and without duplicates. Other cells and byte payloads are skipped.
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
    // Keeps the name lookup within the table. Because first is cleared only after this check, a
    // skipped kind leaves no stray comma; no kinds at all gives {"roles":[]}.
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

// Changes graph, calls and refs in place. Steps 0 to 2 only read and plan, so both early returns
// leave everything as it was. The later steps refer to nodes by position, which is why the node
// list is rebuilt last.
RoleFoldStats fold_role_overlays(RepoGraph& graph, std::vector<vesk_code_domain::CallSite>& calls,
                                 std::vector<vesk_code_domain::UnresolvedRef>& refs) {
  RoleFoldStats stats;
  auto& nav = graph.nav;
  auto& nodes = graph.nodes;

  // 0. The role nodes, in order; most graphs have none, and then nothing folds.
  std::vector<std::size_t> role_nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto k = nav.kinds.find(nodes[i].id);
    if (k != nav.kinds.end() && is_role_kind(k->second)) role_nodes.push_back(i);
  }
  if (role_nodes.empty()) return stats;

  // 1. Candidates by qualified name.
  std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, NodeKindId>>> by_qname;
  // The keys are views of the qualified names, not copies, so this index must not be used once
  // step 7 starts erasing from nav.qnames. Step 2 is its last reader.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto q = nav.qnames.find(nodes[i].id);
    auto k = nav.kinds.find(nodes[i].id);
    if (q == nav.qnames.end() || k == nav.kinds.end()) continue;
    by_qname[q->second].emplace_back(i, k->second);
  }

  // 2. Hosts.
  struct Fold {
    // Positions in nodes, not ids; they hold until step 9 replaces the list.
    std::size_t role;
    std::size_t host;
    NodeKindId kind;
  };
  std::vector<Fold> folds;
  for (const std::size_t i : role_nodes) {
    auto k = nav.kinds.find(nodes[i].id);
    auto q = nav.qnames.find(nodes[i].id);
    std::optional<std::pair<int, std::size_t>> best;
    if (q != nav.qnames.end()) {
      auto c = by_qname.find(q->second);
      if (c != by_qname.end()) {
        for (auto [pos, kind] : c->second) {
          auto prio = host_priority(kind);
          if (!prio) continue;
          // The strict comparison lets the earliest node win a tie. A STRUCT at position 4
          // (priority 1) loses to a CLASS at position 9 (priority 0), but of two CLASS nodes at 3
          // and 7 the one at 3 stays.
          if (!best || *prio < best->first) best = std::make_pair(*prio, pos);
        }
      }
    }
    // Without a qualified name or a suitable declaration of that name, the role node stays in the
    // graph as it is and is only counted.
    if (!best) {
      ++stats.standalone;
      continue;
    }
    ++stats.folded[k->second.value - nk::COMPONENT.value];
    folds.push_back({i, best->second, k->second});
  }
  if (folds.empty()) return stats;

  // 3. Roles and cells per host, hosts in order of first appearance.
  std::vector<std::size_t> host_order;
  std::unordered_map<std::size_t, std::pair<std::vector<NodeKindId>, std::vector<Cell>>> gathered;
  for (const Fold& f : folds) {
    // Several role nodes may share one host, so their roles and cells are pooled and the host is
    // rewritten once. host_order gives a fixed order that the unordered map cannot.
    auto [it, fresh] = gathered.try_emplace(f.host);
    if (fresh) host_order.push_back(f.host);
    auto& [roles, cells] = it->second;
    roles.push_back(f.kind);
    const auto& role_cells = nodes[f.role].cells;
    // The role node may carry ROLE cells of its own. Their kinds join the pool, and the cells
    // themselves are left out of the copy below because the host gets one merged ROLE cell.
    for (NodeKindId k : roles_in(false, f.kind, role_cells)) roles.push_back(k);
    for (const Cell& c : role_cells)
      if (c.kind != vesk_core::cell_type::ROLE) cells.push_back(c);
  }
  for (std::size_t h : host_order) {
    auto& [roles, extra] = gathered[h];
    auto& host = nodes[h];
    // Roles the host already had are read before its cells are moved out, so the merged cell adds
    // to them and does not replace them.
    auto own = roles_in(false, NodeKindId{}, host.cells);
    roles.insert(roles.end(), own.begin(), own.end());
    sort_unique(roles);
    Cell role_cell{vesk_core::cell_type::ROLE, vesk_core::CellPayload::json(role_payload(roles))};
    std::optional<std::size_t> first_role;
    std::vector<Cell> kept;
    kept.reserve(host.cells.size() + 1);
    for (auto& c : host.cells) {
      if (c.kind == vesk_core::cell_type::ROLE) {
        // Remembers where the merged cell belongs. Cells A, ROLE, B, ROLE leave A, B with
        // first_role = 1, and the result is A, merged ROLE, B. A host without a ROLE cell gets it
        // at the end.
        if (!first_role) first_role = kept.size();
        continue;
      }
      kept.push_back(std::move(c));
    }
    if (first_role)
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*first_role), std::move(role_cell));
    else
      kept.push_back(std::move(role_cell));
    for (auto& c : extra) {
      // The search covers cells appended in earlier rounds too, so equal cells brought by two role
      // nodes are stored once.
      if (std::find(kept.begin(), kept.end(), c) == kept.end()) kept.push_back(std::move(c));
    }
    host.cells = std::move(kept);
  }

  // 4. Redirect map.
  std::unordered_map<NodeId, NodeId> redirect;
  for (const Fold& f : folds) redirect[nodes[f.role].id] = nodes[f.host].id;
  // Ids that were not folded come back unchanged, so this can be applied to every id without a
  // check first.
  auto through = [&](NodeId id) {
    auto it = redirect.find(id);
    return it == redirect.end() ? id : it->second;
  };

  // 5. Edges.
  std::vector<bool> changed(graph.edges.size(), false);
  bool any_changed = false;
  for (std::size_t i = 0; i < graph.edges.size(); ++i) {
    Edge& e = graph.edges[i];
    NodeId f = through(e.from), t = through(e.to);
    if (f != e.from || t != e.to) {
      e.from = f;
      e.to = t;
      changed[i] = true;
      any_changed = true;
    }
  }
  if (any_changed) {
    using Triple = std::tuple<NodeId, NodeId, std::uint32_t>;
    std::unordered_set<std::pair<NodeId, NodeId>, PairHash> defines;
    std::unordered_set<Triple, TripleHash> unchanged;
    // Both sets are filled in a full pass before any edge is dropped, so the outcome does not
    // depend on whether a duplicate comes earlier or later in the list.
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      const Edge& e = graph.edges[i];
      if (e.category == ec::DEFINES) defines.emplace(e.from, e.to);
      if (!changed[i]) unchanged.emplace(e.from, e.to, e.category.value);
    }
    std::unordered_set<Triple, TripleHash> kept_changed;
    std::vector<Edge> out;
    out.reserve(graph.edges.size());
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      Edge& e = graph.edges[i];
      if (changed[i]) {
        Triple key{e.from, e.to, e.category.value};
        // An edge between a role node and its host now runs from the host to itself and says
        // nothing.
        if (e.from == e.to) continue;
        // If M contains role node R and defines host H, folding R turns the first edge into M
        // contains H. The DEFINES edge already covers that pair, so the CONTAINS edge goes.
        if (e.category == ec::CONTAINS && defines.contains({e.from, e.to})) continue;
        // An untouched edge with the same ends and category wins over a rewritten one; among
        // rewritten duplicates the next check keeps the first.
        if (unchanged.contains(key)) continue;
        if (!kept_changed.insert(key).second) continue;
      }
      out.push_back(std::move(e));
    }
    graph.edges = std::move(out);
  }

  // 6. Call sites and references.
  for (auto& c : calls) c.from = through(c.from);
  for (auto& r : refs) {
    r.from = through(r.from);
    r.from_module = through(r.from_module);
  }

  // 7. Navigation maps and the property set, per fold entry.
  std::unordered_set<NodeId> folded_ids;
  // Filled completely before the loop below, because a child of one role node can be a role node
  // whose own fold comes later.
  for (const Fold& f : folds) folded_ids.insert(nodes[f.role].id);
  for (const Fold& f : folds) {
    NodeId r = nodes[f.role].id, h = nodes[f.host].id;
    nav.names.erase(r);
    nav.qnames.erase(r);
    nav.kinds.erase(r);
    nav.parents.erase(r);
    auto ch = nav.children.find(r);
    if (ch != nav.children.end()) {
      // The list is moved out first, since erasing the entry destroys it and the loop may add an
      // entry for h to the same map.
      std::vector<NodeId> kids = std::move(ch->second);
      nav.children.erase(ch);
      for (NodeId c : kids) {
        if (c == h || folded_ids.contains(c)) continue;
        auto p = nav.parents.find(c);
        // The parent changes only if it still names the role node. A child with another parent
        // keeps it, yet is still listed under the host.
        if (p != nav.parents.end() && p->second == r) p->second = h;
        auto& hk = nav.children[h];
        if (std::find(hk.begin(), hk.end(), c) == hk.end()) hk.push_back(c);
      }
    }
    // The host joins the property set only if the role node was in it, which the result of erase
    // tells.
    if (graph.properties.erase(r)) graph.properties.insert(h);
  }

  // 8. Children lists drop folded role nodes.
  for (auto it = nav.children.begin(); it != nav.children.end();) {
    auto& list = it->second;
    // Lists that were already empty are kept; only those emptied by the removal below lose their
    // entry.
    if (list.empty()) {
      ++it;
      continue;
    }
    std::erase_if(list, [&](NodeId c) { return folded_ids.contains(c); });
    if (list.empty())
      it = nav.children.erase(it);
    else
      ++it;
  }

  // 9. Role nodes leave the node list.
  std::vector<bool> drop(nodes.size(), false);
  for (const Fold& f : folds) drop[f.role] = true;
  std::vector<vesk_core::Node> rest;
  // Each role node yields at most one fold, so the subtraction cannot go below zero.
  rest.reserve(nodes.size() - folds.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!drop[i]) rest.push_back(std::move(nodes[i]));
  nodes = std::move(rest);
  return stats;
}

}  // namespace vesk_graph::roles
