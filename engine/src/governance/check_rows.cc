/*
 * Gives the checks their shared view of a graph and the helpers that turn edges into sorted report
 * rows. The Ctx constructor numbers every distinct node once, and files_, repo_at_ and the NodeSet
 * bits all use that number as their index. Scopes, repository sets, edge ends and target names are
 * worked out on first request and then kept. Category parsing and the default category list sit
 * beside them, as do the tier ranks that decide row order.
 */
#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "structure/edge_view.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/governance/check_rows.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::check {

namespace ec = vesk_core::edge_category;

// The registered categories run from 1 to this id.
constexpr std::uint32_t LAST_CATEGORY = 36;

void ViolationEdge::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("from_qname", from_qname).field("to_qname", to_qname).field("category", category);
  w.field_or_null("file", file).field_or_null("line", line).field_or_null("emitter", emitter);
  w.field("tier", tier).field_or_null("note", note).end_object();
}

Ctx::Ctx(const MergedGraph& graph) : locator_(graph), graph_(&graph) {
  std::map<std::string, std::string, std::less<>> roots;
  for (answers::ProjectInfo& p : answers::project_roots(graph)) roots.emplace(std::move(p.qname), std::move(p.path));
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& n : repo.nodes) {
      // The next free position is the current size of files_, so both pushes below must follow for
      // every new id. An id met again, in the same repo or a later one, keeps its first position
      // and repo.
      if (!positions_.find_or_add(n.id, static_cast<std::uint32_t>(files_.size())).second) continue;
      files_.push_back(NodeFile{n.id, locator_.file_of(n.id)});
      repo_at_.push_back(repo.repo);
      several_repos_ = several_repos_ || repo.repo != repo_at_.front();
      const auto kind = repo.nav.kinds.find(n.id);
      if (kind == repo.nav.kinds.end() || kind->second != vesk_core::node_kind::PROJECT) continue;
      const auto q = repo.nav.qnames.find(n.id);
      if (q == repo.nav.qnames.end()) continue;
      // Projects are matched to their roots by qualified name; one without a listed root gets no
      // entry.
      if (const auto root = roots.find(q->second); root != roots.end()) projects_.emplace(n.id, root->second);
    }
  }
}

template <class Member>
NodeSet Ctx::nodes_where(const Member& member) const {
  NodeSet set;
  // The set borrows the position table of this Ctx and must not outlive it.
  set.positions_ = &positions_;
  // Rounds up to whole 64-bit words: 65 nodes need (65 + 63) / 64 = 2. Node 70 is then bit 6 of
  // word 1.
  set.bits_.assign((files_.size() + 63) / 64, 0);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!member(i)) continue;
    set.bits_[i / 64] |= std::uint64_t{1} << (i % 64);
    ++set.count_;
  }
  return set;
}

std::expected<const NodeSet*, std::string> Ctx::scope(std::string_view path, std::string_view role) {
  // The path alone is the cache key; role serves the error text. Empty results are cached too, so
  // asking again for a scope that matches nothing fails without another pass over the nodes.
  auto at = scope_cache_.find(std::string(path));
  if (at == scope_cache_.end()) {
    ++scope_passes_;
    NodeSet set = nodes_where([&](std::size_t i) {
      const NodeFile& n = files_[i];
      // A node is in scope through its own file or, for a project, through its root path.
      if (n.file && answers::in_scope(*n.file, path)) return true;
      const auto p = projects_.find(n.id);
      return p != projects_.end() && answers::in_scope(p->second, path);
    });
    at = scope_cache_.emplace(std::string(path), std::move(set)).first;
  }
  if (at->second.empty()) {
    return std::unexpected(fmt::format(
        "{} scope `{}` matches no located node (no file sits under it and no PROJECT is at it)", role, path));
  }
  return &at->second;
}

const NodeSet* Ctx::repository_of(NodeId holder) {
  const auto at = positions_.find(holder);
  // Null means there is no set to narrow by: the nodes all come from one repo, or the holder is
  // not among them.
  if (!several_repos_ || !at) return nullptr;
  const vesk_core::RepoId repo = repo_at_[*at];
  auto set = repo_sets_.find(repo);
  if (set == repo_sets_.end())
    set = repo_sets_.emplace(repo, nodes_where([&](std::size_t i) { return repo_at_[i] == repo; })).first;
  return &set->second;
}

bool NodeSet::contains(NodeId id) const {
  // A set not yet tied to a position table contains nothing.
  if (positions_ == nullptr) return false;
  const auto at = positions_->find(id);
  return at && contains_at(*at);
}

std::uint32_t Ctx::position(NodeId id) const { return positions_.find(id).value_or(NO_POSITION); }

std::span<const EdgeEnds> Ctx::edge_ends() {
  if (!edge_ends_) {
    std::vector<EdgeEnds> ends;
    // Entries follow the order of all_edges, so entry i describes the i-th edge. An end that is
    // not a known node gets NO_POSITION.
    for (const vesk_core::Edge& e : graph_->all_edges()) ends.push_back(EdgeEnds{position(e.from), position(e.to)});
    edge_ends_ = std::move(ends);
  }
  return *edge_ends_;
}

const std::string& Ctx::qname(NodeId id) {
  auto at = qname_cache_.find(id);
  if (at == qname_cache_.end()) at = qname_cache_.emplace(id, locator_.locate(id).qname).first;
  return at->second;
}

ViolationEdge Ctx::row(NodeId from, EdgeCategoryId category, NodeId to, const std::optional<Evidence>& evidence,
                       const answers::EvidenceTier& tier) {
  answers::Located source = locator_.locate(from);
  ViolationEdge r;
  r.from_qname = std::move(source.qname);
  r.to_qname = qname(to);
  r.category = std::string(vesk_code_domain::edge_category::name(category));
  if (evidence && evidence->file) {
    r.file = evidence->file;
    // The evidence line counts from zero and the row from one, so 41 becomes 42. If the evidence
    // has a file but no line, the row's line stays empty, because the source node's line may
    // belong to another file.
    if (evidence->line) r.line = static_cast<std::int64_t>(*evidence->line) + 1;
  } else {
    r.file = std::move(source.file);
    r.line = source.line;
  }
  if (evidence) r.emitter = evidence->emitter;
  r.tier = std::string(tier.tier);
  r.note = tier.note;
  return r;
}

std::expected<std::vector<EdgeCategoryId>, std::string> categories_of(std::span<const std::string> names) {
  std::vector<EdgeCategoryId> ids;
  std::string unknown;
  std::size_t unknown_count = 0;
  for (const std::string& name : names) {
    std::optional<EdgeCategoryId> match;
    // Ids past LAST_CATEGORY are not tried, so a newly registered category is reported as unknown
    // until that constant is raised.
    for (std::uint32_t v = 1; v <= LAST_CATEGORY && !match; ++v) {
      if (vesk_code_domain::edge_category::name(EdgeCategoryId{v}) == name) match = EdgeCategoryId{v};
    }
    if (!match) {
      // The loop goes on after a miss so that one message lists the unknown names together. A
      // single miss still fails the whole list.
      unknown += fmt::format("{}`{}`", unknown_count++ ? ", " : "", name);
    } else if (std::find(ids.begin(), ids.end(), *match) == ids.end()) {
      ids.push_back(*match);
    }
  }
  if (unknown_count != 0) {
    return std::unexpected(fmt::format("unknown edge categor{} {} (the rule is skipped; name registered edge categories)",
                                       unknown_count == 1 ? "y" : "ies", unknown));
  }
  return ids;
}

std::span<const EdgeCategoryId> default_forbid_categories() {
  // Built on the first call and kept for the rest of the run, so the returned span stays valid and
  // iterators from separate calls belong to the same list.
  static const std::vector<EdgeCategoryId> list = [] {
    std::vector<EdgeCategoryId> out{ec::IMPORTS};
    for (const EdgeCategoryId c : profile::CODE_PROFILE.carry_categories) {
      // Documentation and test edges are carried by the profile but do not count as dependencies
      // here.
      if (c == ec::DOCUMENTS || c == ec::TESTS) continue;
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
  }();
  return list;
}

int tier_rank(std::string_view tier) {
  if (tier == answers::TIER_FACT) return 0;
  if (tier == answers::TIER_DERIVED) return 1;
  if (tier == answers::TIER_HEURISTIC) return 2;
  // An unrecognised tier ranks as the weakest.
  return 3;
}

void sort_rows(std::vector<ViolationEdge>& rows) {
  // Present values first, then by value.
  auto present_first = [](const auto& a, const auto& b) -> int {
    // A row with a file goes before one without, whatever the path; the same holds for lines.
    if (a.has_value() != b.has_value()) return a.has_value() ? -1 : 1;
    if (!a) return 0;
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
  };
  // Tier decides first, so a fact in "z.cc" goes before a heuristic in "a.cc". Rows equal in all
  // six fields keep their incoming order.
  std::stable_sort(rows.begin(), rows.end(), [&](const ViolationEdge& a, const ViolationEdge& b) {
    if (const int ta = tier_rank(a.tier), tb = tier_rank(b.tier); ta != tb) return ta < tb;
    if (const int c = present_first(a.file, b.file)) return c < 0;
    if (const int c = present_first(a.line, b.line)) return c < 0;
    if (a.category != b.category) return a.category < b.category;
    if (a.from_qname != b.from_qname) return a.from_qname < b.from_qname;
    return a.to_qname < b.to_qname;
  });
}

vesk_activation::NodeList Sub::node_ids() const { return {nodes.begin(), nodes.end()}; }

std::unique_ptr<vesk_activation::EdgeCursor> Sub::edges() const {
  return structure::EdgeView<vesk_core::Edge>(nodes, edge_list).edges();
}

}  // namespace vesk_engine::check
