/*
 * Checks candidate edges from a code index against the edges of a merged graph, and reports
 * heuristic edges that the index contradicts. The Confirm constructor records where the edges of
 * the given node pairs sit, confirm_or_add queues upgrades and new edges, and finish writes both
 * into the graph. Positions are plain indices into the edge vectors, so no edge may be inserted
 * before or removed from those slots between construction and finish. The contradictions pass
 * needs the confirmed positions, which have to be taken before finish clears the queue.
 */
#include "outside/scip_confirm.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/tiers.h"

namespace vesk_engine::outside {

namespace {

namespace ec = vesk_core::edge_category;
using vesk_code_domain::evidence::Basis;
using vesk_code_domain::evidence::Evidence;
using vesk_core::NodeId;

bool is_heritage_category(vesk_core::EdgeCategoryId c) { return c == ec::INHERITS_FROM || c == ec::IMPLEMENTS; }

// Whether the rows at a site show the edge.
bool supports(const std::vector<SiteRow>& rows, const vesk_core::Edge& e) {
  // Heritage rows carry their own source, so both ends must match. Reference rows have none, and
  // the target alone decides; a CALLS edge also needs the row to be a call.
  for (const SiteRow& r : rows) {
    if (is_heritage_category(e.category)) {
      if (r.heritage && r.from == e.from && r.target == e.to) return true;
    } else if (e.category == ec::CALLS) {
      if (!r.heritage && r.call && r.target == e.to) return true;
    } else if (!r.heritage && r.target == e.to) {
      return true;
    }
  }
  return false;
}

// Null covers both an unknown file and a known file without rows on that line. The pointer leads
// into the table and holds only while the table is unchanged.
const std::vector<SiteRow>* rows_at(const SiteTable& sites, std::string_view file, std::uint32_t line) {
  auto f = sites.find(file);
  if (f == sites.end()) return nullptr;
  auto l = f->second.find(line);
  return l == f->second.end() ? nullptr : &l->second;
}

template <class Table>
std::optional<NodeFacts> facts_of(const Table& t, NodeId id) {
  auto it = t.find(id);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Evidence that already names a file comes back untouched, even if its line is missing. An end
// node without facts passes nullopt to fill.
Evidence settle(Evidence ev, const vesk_core::Edge& edge, const NodeFactsTable& facts) {
  if (ev.file) return ev;
  const auto from = facts_of(facts, edge.from);
  const auto to = facts_of(facts, edge.to);
  ev.fill(edge.category, to ? to->kind : std::nullopt, from ? from->location : std::nullopt,
          to ? to->location : std::nullopt);
  return ev;
}

std::vector<NodeId> site_targets(const std::vector<SiteRow>& rows, NodeId from, vesk_core::EdgeCategoryId category,
                                 bool heritage) {
  std::vector<NodeId> out;
  for (const SiteRow& r : rows) {
    // The source is compared for heritage rows only. With reference rows for target 7 (not a call)
    // and target 9 (a call), CALLS yields {9} while another non-heritage category yields {7, 9}.
    if (heritage ? (r.heritage && r.from == from) : (!r.heritage && (category != ec::CALLS || r.call)))
      out.push_back(r.target);
  }
  return out;
}

std::string scip_qname_of(const vesk_graph::types::MergedGraph& graph, NodeId id) {
  if (const auto q = graph.qname_of(id)) return std::string(*q);
  return fmt::format("#{}", id.value);
}

Confirm::Confirm(const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo, std::string emitter,
                 SiteTable sites, const std::set<std::pair<NodeId, NodeId>>& pairs)
    : graph_(&graph), emitter_(std::move(emitter)), sites_(std::move(sites)) {
  // Seeds an empty list for each pair, since note records edges of seeded pairs only. A candidate
  // whose pair was not passed in looks unlinked and would be added even if the graph already has
  // its edge.
  for (const auto& p : pairs) pairs_[p];
  auto note = [&](const vesk_core::Edge& e, EdgePos pos) {
    if (auto it = pairs_.find({e.from, e.to}); it != pairs_.end()) it->second.emplace_back(e.category, pos);
  };
  if (!pairs_.empty()) {
    for (std::size_t g = 0; g < graph.repos.size(); ++g) {
      if (graph.repos[g].repo != repo) continue;
      for (std::size_t i = 0; i < graph.repos[g].edges.size(); ++i) note(graph.repos[g].edges[i], InRepo{g, i});
    }
    for (std::size_t i = 0; i < graph.cross_edges.size(); ++i) note(graph.cross_edges[i], Cross{i});
  }
  for (const auto& r : graph.repos)
    for (const vesk_core::Node& n : r.nodes) {
      // Facts are taken from all repositories because a cross edge can end outside this one. Where
      // several list the same node, the first wins, and its kind comes from that same repository.
      auto [it, fresh] = facts_.try_emplace(n.id);
      if (!fresh) continue;
      it->second.location = vesk_code_domain::evidence::locate(n.cells);
      if (auto k = r.nav.kinds.find(n.id); k != r.nav.kinds.end()) it->second.kind = k->second;
    }
}

// Resolves a position against the current graph_. Pending yields null because such an edge is not
// in the graph yet, and so does an index past the end.
const vesk_core::Edge* Confirm::edge_at(const EdgePos& p) const {
  if (const auto* in = std::get_if<InRepo>(&p)) {
    if (in->graph < graph_->repos.size() && in->edge < graph_->repos[in->graph].edges.size())
      return &graph_->repos[in->graph].edges[in->edge];
  } else if (const auto* cr = std::get_if<Cross>(&p)) {
    if (cr->edge < graph_->cross_edges.size()) return &graph_->cross_edges[cr->edge];
  }
  return nullptr;
}

// Tries three answers in order: an edge of the same category, then one of the same family, then a
// new edge. Only the first touches the counters, and the graph itself is left alone.
Outcome Confirm::confirm_or_add(const Candidate& c, const std::function<bool(vesk_core::EdgeCategoryId)>& family,
                                ConfirmCounts& counts) {
  auto it = pairs_.find({c.from, c.to});
  static const std::vector<std::pair<vesk_core::EdgeCategoryId, EdgePos>> kNone;
  const auto& list = it == pairs_.end() ? kNone : it->second;
  // Pending entries count here too, so a repeated candidate finds the one its twin left and
  // returns confirmed without adding a second edge.
  const bool same = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == c.category; });
  if (same) {
    for (const auto& [cat, pos] : list) {
      if (cat != c.category || std::holds_alternative<Pending>(pos)) continue;
      const vesk_core::Edge* edge = edge_at(pos);
      if (!edge) continue;
      const auto ev = Evidence::of(*edge);
      const std::string_view stage = ev ? vesk_engine::answers::emitter_stage(ev->emitter) : std::string_view();
      // Edges without readable evidence, or from an emitter of another stage, are counted but keep
      // their evidence and confidence.
      if (!ev || (stage != "graph" && stage != "extractor" && stage != "parser")) {
        ++counts.confirmed_other;
        continue;
      }
      const Evidence s = settle(*ev, *edge, facts_);
      if (vesk_engine::answers::tier_of(s, *edge).tier == vesk_engine::answers::TIER_FACT) {
        ++counts.confirmed_fact;
        continue;
      }
      std::string file = c.file;
      std::uint32_t line = c.line;
      if (s.file && s.line && s.basis == Basis::Site)
        if (const auto* rows = rows_at(sites_, *s.file, *s.line); rows && supports(*rows, *edge)) {
          file = *s.file;
          line = *s.line;
        }
      // Keeps the earlier origin readable: emitter p with rule r becomes "confirms:p/r", and
      // without a rule "confirms:p".
      std::string rule = "confirms:" + ev->emitter;
      if (ev->rule) rule += "/" + *ev->rule;
      confirmations_.emplace_back(pos, Evidence::make(emitter_).with_rule(std::move(rule)).at(std::move(file), line));
      ++counts.upgraded;
    }
    return Outcome::confirmed;
  }
  if (std::any_of(list.begin(), list.end(), [&](const auto& e) { return family(e.first); }))
    return Outcome::category_differs;
  const Evidence ev = Evidence::make(emitter_).with_rule(c.role).at(c.file, c.line);
  added_.push_back(vesk_core::Edge{c.from, c.to, c.category, vesk_core::Confidence::Strong, {}}.with_cell(ev.to_cell()));
  // Registers the new edge so that later candidates of this pair see it, both in the category test
  // and in the family test.
  pairs_[{c.from, c.to}].emplace_back(c.category, Pending{});
  return Outcome::added;
}

std::set<EdgePos> Confirm::confirmed_positions() const {
  std::set<EdgePos> out;
  for (const auto& [pos, ev] : confirmations_) out.insert(pos);
  return out;
}

void Confirm::finish(vesk_graph::types::MergedGraph& graph) {
  // Puts in-repository positions before cross ones, and keeps several confirmations of one edge in
  // the order they were queued.
  std::stable_sort(confirmations_.begin(), confirmations_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Points edge_at at the graph being changed, so its bounds checks apply to the vectors written
  // below.
  graph_ = &graph;
  for (auto& [pos, ev] : confirmations_) {
    if (!edge_at(pos)) continue;
    vesk_core::Edge* e = nullptr;
    // edge_at gives a const edge, so the position is resolved again for writing. Its null check
    // has ruled out Pending, which is why std::get on Cross cannot throw.
    if (const auto* in = std::get_if<InRepo>(&pos)) e = &graph.repos[in->graph].edges[in->edge];
    else e = &graph.cross_edges[std::get<Cross>(pos).edge];
    vesk_code_domain::evidence::attach(*e, std::move(ev));
    e->confidence = vesk_core::Confidence::Strong;
  }
  // Appending leaves the Cross positions handed out earlier pointing at the same edges.
  for (vesk_core::Edge& e : added_) graph.cross_edges.push_back(std::move(e));
  confirmations_.clear();
  added_.clear();
}

std::vector<std::tuple<std::string, std::uint32_t, std::string>> contradictions(
    const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo, const std::set<NodeId>& bound_nodes,
    const std::set<EdgePos>& confirmed, const NodeFactsTable& facts, const SiteTable& sites) {
  std::vector<std::tuple<std::string, std::uint32_t, std::string>> out;
  if (bound_nodes.empty()) return out;
  // Node ids that have a kind in this repository. They select which cross edges belong to it,
  // judged by the source end.
  std::unordered_set<NodeId> own;
  for (const auto& r : graph.repos)
    if (r.repo == repo)
      for (const auto& [id, kind] : r.nav.kinds) own.insert(id);
  auto examine = [&](const vesk_core::Edge& e, EdgePos pos) {
    if (e.category != ec::CALLS && e.category != ec::USES && !is_heritage_category(e.category)) return;
    // A target outside bound_nodes proves nothing, and an edge the index has just confirmed is not
    // questioned again.
    if (!bound_nodes.contains(e.to) || confirmed.contains(pos)) return;
    const auto ev = Evidence::of(e);
    if (!ev) return;
    const Evidence s = settle(*ev, e, facts);
    if (vesk_engine::answers::tier_of(s, e).tier != vesk_engine::answers::TIER_HEURISTIC) return;
    // Only evidence tied to an exact site can be compared with the index rows of that line.
    if (!s.file || !s.line || s.basis != Basis::Site) return;
    static const std::vector<SiteRow> kNoRows;
    const auto* rows = rows_at(sites, *s.file, *s.line);
    const auto targets = site_targets(rows ? *rows : kNoRows, e.from, e.category, is_heritage_category(e.category));
    // No rows means no opinion, not a contradiction. For an edge to node 9, targets {7, 9} agree,
    // while {7} is reported with 7 as the index's answer.
    if (targets.empty() || std::find(targets.begin(), targets.end(), e.to) != targets.end()) return;
    out.emplace_back(*s.file, *s.line,
                     fmt::format("[scip] contradicts {} -[{} {}{}]-> {} at {}:{}; index says {}",
                                 scip_qname_of(graph, e.from), vesk_code_domain::edge_category::name(e.category),
                                 s.emitter, s.rule ? "/" + *s.rule : std::string(), scip_qname_of(graph, e.to),
                                 *s.file, std::uint64_t{*s.line} + 1, scip_qname_of(graph, targets.front())));
  };
  for (std::size_t g = 0; g < graph.repos.size(); ++g) {
    if (graph.repos[g].repo != repo) continue;
    for (std::size_t i = 0; i < graph.repos[g].edges.size(); ++i) examine(graph.repos[g].edges[i], InRepo{g, i});
  }
  for (std::size_t i = 0; i < graph.cross_edges.size(); ++i)
    if (own.contains(graph.cross_edges[i].from)) examine(graph.cross_edges[i], Cross{i});
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vesk_engine::outside
