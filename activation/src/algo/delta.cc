/*
 * Works out what changed between two states of a graph. Each side is first reduced to sorted node
 * ids with their selected text content. The proposed moves are then filtered, and the accepted
 * ones translate older ids into newer ones. With both sides under the same ids, nodes are matched
 * by lookup and edges by a merge of two sorted tables, so a moved node does not turn its edges
 * into removals and additions.
 */
#include "vesk/activation/algo/delta.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "vesk/activation/adjacency.h"
#include "vesk/core/diag.h"

namespace vesk_activation::algo::delta {

using vesk_core::CellTypeId;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;

// Binary search; relies on ids being ascending, as content() leaves them.
std::optional<std::size_t> NodeContent::find(NodeId id) const {
  const auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it == ids.end() || *it != id) return std::nullopt;
  return static_cast<std::size_t>(it - ids.begin());
}

// Items end up grouped by node in the order of ids, with the end of each group pushed to offsets.
// If ids 3 and 7 have two items and one, the ends pushed are 2 and 3. Nodes given twice are merged
// into one entry.
NodeContent content(std::span<const Node* const> nodes, std::span<const CellTypeId> cells) {
  std::vector<CellTypeId> wanted(cells.begin(), cells.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  NodeContent out;
  struct Tagged {
    NodeId id;
    ContentItem item;
    // Compares id first, so sorting groups the items by node.
    auto operator<=>(const Tagged&) const = default;
  };
  std::vector<Tagged> tagged;
  out.ids.reserve(nodes.size());
  for (const Node* node : nodes) {
    out.ids.push_back(node->id);
    // With no cell types requested just the ids are gathered, and content plays no part in the
    // comparison.
    if (wanted.empty()) continue;
    for (const vesk_core::Cell& cell : node->cells) {
      if (cell.payload.kind != vesk_core::PayloadKind::Text) continue;
      if (!std::binary_search(wanted.begin(), wanted.end(), cell.kind)) continue;
      tagged.push_back({node->id, {cell.kind, cell.payload.data}});
    }
  }
  std::sort(out.ids.begin(), out.ids.end());
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  std::sort(tagged.begin(), tagged.end());
  // Together with the sort this makes content a set: neither the order of cells nor an exact
  // repeat within a node counts as a change.
  tagged.erase(std::unique(tagged.begin(), tagged.end()), tagged.end());
  out.items.reserve(tagged.size());
  out.offsets.reserve(out.ids.size() + 1);
  std::size_t t = 0;
  for (NodeId id : out.ids) {
    // Both lists ascend by id and each tagged id occurs in ids, so one pass consumes all the
    // items.
    for (; t < tagged.size() && tagged[t].id == id; ++t) out.items.push_back(tagged[t].item);
    out.offsets.push_back(out.items.size());
  }
  return out;
}

// Filters in two steps. The first drops moves from a node to itself, with a missing end, or
// reusing a source or target already taken; the earlier move in the list wins. The second
// withdraws moves onto ids still in use. A withdrawn move keeps its claim, so a move dropped in
// its favour is not reconsidered. ignored counts the losses of both steps.
AcceptedMoves accept_moves(const NodeContent& older, const NodeContent& newer, std::span<const Edge* const> older_edges,
                           std::span<const Move> moves) {
  AcceptedMoves result;
  std::vector<Move> accepted;
  std::unordered_set<NodeId> sources;
  std::unordered_set<NodeId> targets;
  for (const Move& m : moves) {
    const auto [a, b] = m;
    if (a == b || !older.find(a) || !newer.find(b) || sources.contains(a) || targets.contains(b)) {
      ++result.ignored;
      continue;
    }
    sources.insert(a);
    targets.insert(b);
    accepted.push_back(m);
  }
  if (accepted.empty()) return result;
  // Sorted after the first step, so that input order settles conflicts but not the order of the
  // result.
  std::sort(accepted.begin(), accepted.end());

  // Open-addressing indexes: the endpoint scan below probes once per older edge end.
  const std::size_t n = accepted.size();
  NodeIndex by_source;
  NodeIndex by_target;
  by_source.reserve(n);
  by_target.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    by_source.assign(accepted[i].first, static_cast<std::uint32_t>(i));
    by_target.assign(accepted[i].second, static_cast<std::uint32_t>(i));
  }

  // Targets the older side already uses, as a node or as an edge endpoint.
  std::vector<std::uint8_t> occupied(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (older.find(accepted[i].second)) occupied[i] = 1;
  }
  for (const Edge* e : older_edges) {
    if (const auto k = by_target.find(e->from)) occupied[*k] = 1;
    if (const auto k = by_target.find(e->to)) occupied[*k] = 1;
  }

  // A move onto an occupied id stands only while that id moves on. Withdrawing
  // one move can expose the move onto its source, so follow chains back; the
  // result is the same fixpoint as repeated sweeps, in time linear in the moves.
  std::vector<std::uint8_t> withdrawn(n, 0);
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < n; ++i) {
    // With older nodes 1, 2, 3 and moves 1->2 and 2->3, id 3 stays put, so 2->3 is withdrawn; 2
    // then stays as well, and 1->2 falls too. A swap of 1 and 2 stands, because both ids move on.
    if (occupied[i] && !by_source.find(accepted[i].second)) {
      withdrawn[i] = 1;
      pending.push_back(i);
    }
  }
  while (!pending.empty()) {
    const std::size_t i = pending.back();
    pending.pop_back();
    // withdrawn is set when a move is queued, so each move is counted here once.
    ++result.ignored;
    // accepted[i]'s source, an older node, no longer moves away: a move onto it falls too.
    const auto onto = by_target.find(accepted[i].first);
    if (!onto || withdrawn[*onto]) continue;
    withdrawn[*onto] = 1;
    pending.push_back(*onto);
  }
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (!withdrawn[i]) result.moves.push_back(accepted[i]);
  }
  return result;
}

namespace {

// Older id -> newer id of the accepted moves.
struct MoveMap {
  // Held by reference: the vector must outlive the map and stay unchanged, since index stores
  // positions in it.
  const std::vector<Move>& moves;
  NodeIndex index;
  explicit MoveMap(const std::vector<Move>& m) : moves(m) {
    index.reserve(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) index.assign(m[i].first, static_cast<std::uint32_t>(i));
  }
  // An id without an accepted move maps to itself.
  NodeId map(NodeId id) const {
    const auto i = index.find(id);
    return i ? moves[*i].second : id;
  }
};

// One edge in a side's table: its key (after moves on the older side), its
// position in the side's list and its confidence. 32 bytes, so the sort moves little.
struct TableRow {
  std::uint64_t from;
  std::uint64_t to;
  std::uint32_t category;
  Confidence confidence;
  // Leads back to the original edge, whose ids are those before any move.
  std::size_t ordinal;

  EdgeKey key() const { return {NodeId{from}, NodeId{to}, vesk_core::EdgeCategoryId{category}}; }
  bool same_key(const TableRow& o) const { return from == o.from && to == o.to && category == o.category; }
  bool key_less(const TableRow& o) const {
    if (from != o.from) return from < o.from;
    if (to != o.to) return to < o.to;
    return category < o.category;
  }
};

// Per key, ascending: the strongest confidence seen and the ordinal of the
// first edge with that key.
std::vector<TableRow> edge_table(std::span<const Edge* const> edges, const MoveMap* moved) {
  auto map = [&](NodeId id) { return moved ? moved->map(id) : id; };
  std::vector<TableRow> rows;
  rows.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = *edges[i];
    rows.push_back({map(e.from).value, map(e.to).value, e.category.value, e.confidence, i});
  }
  // A stored graph lists its edges in key order already; then no sort is needed.
  auto less = [](const TableRow& x, const TableRow& y) {
    // Breaking ties by position puts the first edge of a key at the front, so its ordinal is the
    // one kept.
    return x.key_less(y) || (x.same_key(y) && x.ordinal < y.ordinal);
  };
  // Moves can change the keys and upset that order, which is why it is checked first.
  if (!std::is_sorted(rows.begin(), rows.end(), less)) std::sort(rows.begin(), rows.end(), less);
  // Compacts in place; kept does not run ahead of i, so no unread row is overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kept > 0 && rows[kept - 1].same_key(rows[i])) {
      rows[kept - 1].confidence = std::min(rows[kept - 1].confidence, rows[i].confidence);  // stronger sorts first
    } else {
      rows[kept++] = rows[i];
    }
  }
  rows.resize(kept);
  return rows;
}

}  // namespace

// If node 1 moves to 2 and the edge 1-5 becomes 2-5, both tables hold 2-5 and no edge change is
// reported, just the move. A node can be listed as moved and as modified at once.
GraphDelta graph_delta(const DeltaSide& older, const DeltaSide& newer, const DeltaOptions& options) {
  GraphDelta d;
  const NodeContent old_content = content(older.nodes, options.content_cells);
  const NodeContent new_content = content(newer.nodes, options.content_cells);
  AcceptedMoves accepted = accept_moves(old_content, new_content, older.edges, options.moves);
  d.moves_ignored = accepted.ignored;
  d.nodes_moved = std::move(accepted.moves);
  // Built after nodes_moved is filled, because the map refers to that vector.
  const MoveMap moved(d.nodes_moved);

  // Nodes.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<std::size_t> counterpart(new_content.ids.size(), NONE);  // older position per newer position
  for (std::size_t i = 0; i < old_content.ids.size(); ++i) {
    const NodeId a = old_content.ids[i];
    if (const auto j = new_content.find(moved.map(a))) {
      // At most one older node lands on each newer position, since accept_moves withdrew moves
      // onto ids that stay in use.
      counterpart[*j] = i;
    } else {
      d.nodes_removed.push_back(a);
    }
  }
  for (std::size_t j = 0; j < new_content.ids.size(); ++j) {
    if (counterpart[j] == NONE) {
      d.nodes_added.push_back(new_content.ids[j]);
      continue;
    }
    const auto before = old_content.of(counterpart[j]);
    const auto after = new_content.of(j);
    // The content is compared across the move, and a difference is reported under the newer id.
    if (!std::equal(before.begin(), before.end(), after.begin(), after.end())) {
      d.nodes_modified.push_back(new_content.ids[j]);
    }
  }

  // Edges.
  const std::vector<TableRow> old_edges = edge_table(older.edges, d.nodes_moved.empty() ? nullptr : &moved);
  const std::vector<TableRow> new_edges = edge_table(newer.edges, nullptr);
  std::size_t i = 0, j = 0;
  // Walks both ascending tables together: a key found on one side is a removal or an addition, a
  // key on both sides is checked for confidence.
  while (i < old_edges.size() || j < new_edges.size()) {
    if (j == new_edges.size() || (i < old_edges.size() && old_edges[i].key_less(new_edges[j]))) {
      // Reported under the older ids, through the ordinal, rather than under the translated key.
      d.edges_removed.push_back(EdgeKey::of(*older.edges[old_edges[i++].ordinal]));
    } else if (i == old_edges.size() || new_edges[j].key_less(old_edges[i])) {
      d.edges_added.push_back(new_edges[j++].key());
    } else {
      if (old_edges[i].confidence != new_edges[j].confidence) {
        d.edges_reconfidenced.push_back({new_edges[j].key(), old_edges[i].confidence, new_edges[j].confidence});
      }
      ++i;
      ++j;
    }
  }
  // The merge ran in order of translated keys, so the untranslated ones may be out of order.
  std::sort(d.edges_removed.begin(), d.edges_removed.end());

  if (algo_debug()) {
    vesk_core::diag::diag_line(fmt::format("[algo] delta nodes +{} -{} ~{} >{} | edges +{} -{} ~{} | ignored_moves={}",
                                           d.nodes_added.size(), d.nodes_removed.size(), d.nodes_modified.size(),
                                           d.nodes_moved.size(), d.edges_added.size(), d.edges_removed.size(),
                                           d.edges_reconfidenced.size(), d.moves_ignored));
  }
  return d;
}

}  // namespace vesk_activation::algo::delta
