#include "vesk/activation/algo/delta.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "vesk/activation/adjacency.h"
#include "vesk/core/diag.h"

namespace vesk_activation::algo::delta {

using vesk_core::CellTypeId;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;

std::optional<std::size_t> NodeContent::find(NodeId id) const {
  const auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it == ids.end() || *it != id) return std::nullopt;
  return static_cast<std::size_t>(it - ids.begin());
}

NodeContent content(std::span<const Node* const> nodes, std::span<const CellTypeId> cells) {
  std::vector<CellTypeId> wanted(cells.begin(), cells.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  NodeContent out;
  struct Tagged {
    NodeId id;
    ContentItem item;
    auto operator<=>(const Tagged&) const = default;
  };
  std::vector<Tagged> tagged;
  out.ids.reserve(nodes.size());
  for (const Node* node : nodes) {
    out.ids.push_back(node->id);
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
  tagged.erase(std::unique(tagged.begin(), tagged.end()), tagged.end());
  out.items.reserve(tagged.size());
  out.offsets.reserve(out.ids.size() + 1);
  std::size_t t = 0;
  for (NodeId id : out.ids) {
    for (; t < tagged.size() && tagged[t].id == id; ++t) out.items.push_back(tagged[t].item);
    out.offsets.push_back(out.items.size());
  }
  return out;
}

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
  std::sort(accepted.begin(), accepted.end());

  // Targets the older side already uses, as a node or as an edge endpoint.
  std::unordered_set<NodeId> occupied;
  for (const Move& m : accepted) {
    if (older.find(m.second)) occupied.insert(m.second);
  }
  for (const Edge* e : older_edges) {
    if (targets.contains(e->from)) occupied.insert(e->from);
    if (targets.contains(e->to)) occupied.insert(e->to);
  }

  // A move onto an occupied id stands only while that id moves on. Withdrawing
  // one move can expose the move onto its source, so follow chains back; the
  // result is the same fixpoint as repeated sweeps, in time linear in the moves.
  std::unordered_map<NodeId, std::size_t> by_source;
  std::unordered_map<NodeId, std::size_t> by_target;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    by_source.emplace(accepted[i].first, i);
    by_target.emplace(accepted[i].second, i);
  }
  std::vector<std::uint8_t> withdrawn(accepted.size(), 0);
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (occupied.contains(accepted[i].second) && !by_source.contains(accepted[i].second)) {
      withdrawn[i] = 1;
      pending.push_back(i);
    }
  }
  while (!pending.empty()) {
    const std::size_t i = pending.back();
    pending.pop_back();
    ++result.ignored;
    // accepted[i]'s source, an older node, no longer moves away: a move onto it falls too.
    const auto onto = by_target.find(accepted[i].first);
    if (onto == by_target.end() || withdrawn[onto->second]) continue;
    withdrawn[onto->second] = 1;
    pending.push_back(onto->second);
  }
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (!withdrawn[i]) result.moves.push_back(accepted[i]);
  }
  return result;
}

namespace {

struct TableRow {
  EdgeKey key;       // after moves
  EdgeKey own;       // the edge's own key
  std::size_t ordinal;
  Confidence confidence;
};

// Per key: the strongest confidence seen and the first edge's own key.
std::vector<TableRow> edge_table(std::span<const Edge* const> edges,
                                 const std::unordered_map<NodeId, NodeId>* mapped) {
  auto map = [&](NodeId id) {
    if (!mapped) return id;
    const auto it = mapped->find(id);
    return it == mapped->end() ? id : it->second;
  };
  std::vector<TableRow> rows;
  rows.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = *edges[i];
    rows.push_back({{map(e.from), map(e.to), e.category}, EdgeKey::of(e), i, e.confidence});
  }
  std::sort(rows.begin(), rows.end(), [](const TableRow& x, const TableRow& y) {
    return std::tie(x.key, x.ordinal) < std::tie(y.key, y.ordinal);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kept > 0 && rows[kept - 1].key == rows[i].key) {
      rows[kept - 1].confidence = std::min(rows[kept - 1].confidence, rows[i].confidence);  // stronger sorts first
    } else {
      rows[kept++] = rows[i];
    }
  }
  rows.resize(kept);
  return rows;
}

}  // namespace

GraphDelta graph_delta(const DeltaSide& older, const DeltaSide& newer, const DeltaOptions& options) {
  GraphDelta d;
  const NodeContent old_content = content(older.nodes, options.content_cells);
  const NodeContent new_content = content(newer.nodes, options.content_cells);
  AcceptedMoves accepted = accept_moves(old_content, new_content, older.edges, options.moves);
  d.moves_ignored = accepted.ignored;
  std::unordered_map<NodeId, NodeId> mapped;
  for (const Move& m : accepted.moves) mapped.emplace(m.first, m.second);

  // Nodes.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<std::size_t> counterpart(new_content.ids.size(), NONE);  // older position per newer position
  for (std::size_t i = 0; i < old_content.ids.size(); ++i) {
    const NodeId a = old_content.ids[i];
    const auto it = mapped.find(a);
    const NodeId target = it == mapped.end() ? a : it->second;
    if (const auto j = new_content.find(target)) {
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
    if (!std::equal(before.begin(), before.end(), after.begin(), after.end())) {
      d.nodes_modified.push_back(new_content.ids[j]);
    }
  }
  d.nodes_moved = std::move(accepted.moves);

  // Edges.
  const std::vector<TableRow> old_edges = edge_table(older.edges, mapped.empty() ? nullptr : &mapped);
  const std::vector<TableRow> new_edges = edge_table(newer.edges, nullptr);
  std::size_t i = 0, j = 0;
  while (i < old_edges.size() || j < new_edges.size()) {
    if (j == new_edges.size() || (i < old_edges.size() && old_edges[i].key < new_edges[j].key)) {
      d.edges_removed.push_back(old_edges[i++].own);
    } else if (i == old_edges.size() || new_edges[j].key < old_edges[i].key) {
      d.edges_added.push_back(new_edges[j++].key);
    } else {
      if (old_edges[i].confidence != new_edges[j].confidence) {
        d.edges_reconfidenced.push_back({new_edges[j].key, old_edges[i].confidence, new_edges[j].confidence});
      }
      ++i;
      ++j;
    }
  }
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
