// The shared ground of traces and flows: entry points, carry successor lists,
// the service view of hops and the trace's marker line.
#include "vesk/engine/flows/trace.h"

#include <fmt/format.h>

#include <unordered_set>

#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/engine/services/node_services.h"
#include "vesk/graph/assembly/roles.h"

namespace vesk_engine::trace {

using vesk_core::NodeKindId;

// Walks the repositories in graph order and keeps a node id once. The id is claimed only after the
// entry rule accepts it, so a copy that fails the rule in one repository leaves the id free for a
// later one.
std::vector<Entry> entries(const MergedGraph& graph) {
  const auto& rule = profile::CODE_PROFILE.entry;
  std::vector<Entry> out;
  std::unordered_set<NodeId> taken;
  for (const auto& repo : graph.repos) {
    const auto& nav = repo.nav;
    for (const auto& node : repo.nodes) {
      std::optional<NodeKindId> kind;
      if (const auto k = nav.kinds.find(node.id); k != nav.kinds.end()) kind = k->second;
      std::string_view name;
      if (const auto n = nav.names.find(node.id); n != nav.names.end()) name = n->second;
      // Tried without roles first; the roles are worked out from the node's cells only when kind
      // and name alone do not make it an entry.
      if (!rule.is_entry(kind, name, {})) {
        const auto roles = vesk_graph::roles::roles_in(kind.has_value(), kind.value_or(NodeKindId{}), node.cells);
        if (!rule.is_entry(kind, name, roles)) continue;
      }
      if (!taken.insert(node.id).second) continue;
      std::string_view qname;
      if (const auto q = nav.qnames.find(node.id); q != nav.qnames.end()) qname = q->second;
      out.push_back(Entry{name, qname, node.id});
    }
  }
  return out;
}

// Limited to the profile's carry categories, the same list carry_names() spells out, so the two
// stay in step.
vesk_activation::Adjacency carry_adjacency(const MergedGraph& graph) {
  return vesk_activation::Adjacency::build_capped(
      graph, vesk_activation::CategorySet::of(profile::CODE_PROFILE.carry_categories), vesk_activation::ADJACENCY_CAP);
}

// Flattens the out-lists into one array with a single entry per distinct target. The result keeps
// a pointer to `adjacency`, which must therefore outlive it.
Successors Successors::of(const vesk_activation::Adjacency& adjacency) {
  Successors s;
  s.adjacency = &adjacency;
  const std::size_t n = adjacency.node_count();
  s.offsets.reserve(n + 1);
  s.entries.reserve(adjacency.out_entries.size());
  // The out-lists keep the edges in all_edges order, so the first entry met
  // for a target is the first such edge; `seen` marks targets per source.
  std::vector<std::uint32_t> seen(n, UINT32_MAX);
  // Marking with the source's own index saves clearing `seen` between sources. A source with edges
  // to 5, 5 and 7 adds two entries, and the second edge to 5 is dropped with its category.
  for (std::uint32_t i = 0; i < n; ++i) {
    for (const auto& e : adjacency.outgoing(i)) {
      if (seen[e.node] == i) continue;
      seen[e.node] = i;
      s.entries.emplace_back(e.node, EdgeCategoryId{e.category});
    }
    // Pushed for every source, even one without edges, so that positions stay aligned with node
    // indices; the value is where that source's run ends.
    s.offsets.push_back(static_cast<std::uint32_t>(s.entries.size()));
  }
  return s;
}

// A node without any edge in this adjacency is reported like an unknown id, so a caller that gets
// an index knows the node takes part in at least one edge.
std::optional<std::uint32_t> Successors::find(NodeId id) const {
  const auto i = adjacency->index_of(id);
  if (!i || (adjacency->outgoing(*i).empty() && adjacency->incoming(*i).empty())) return std::nullopt;
  return i;
}

// True only for a node with at least one outgoing carry edge; an unknown id and a node that is
// only a target both give false.
bool leaves(const Successors& successors, NodeId id) {
  const auto i = successors.find(id);
  return i && !successors.list(*i).empty();
}

// A node whose kind is unknown has no mechanisms to name, hence the empty list.
std::vector<std::string> mechanisms_of(const MergedGraph& graph, NodeId id) {
  const auto kind = graph.kind_of(id);
  if (!kind) return {};
  return absence::kind_mechanisms(*kind);
}

std::vector<std::string> carry_names() {
  std::vector<std::string> out;
  for (const auto c : profile::CODE_PROFILE.carry_categories)
    out.emplace_back(vesk_code_domain::edge_category::name(c));
  return out;
}

// The location fields are written as null when missing, so every hop has the same keys.
void TraceHop::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("depth", depth)
      .field("mechanism", mechanism)
      .field("cross_service", cross_service)
      .field("cross_repo", cross_repo)
      .field("from_qname", from_qname)
      .field("to_qname", to_qname)
      .field("to_kind", to_kind)
      .field("to_live", to_live)
      .field_or_null("to_file", to_file)
      .field_or_null("to_line", to_line)
      .end_object();
}

// Keeps pointers to the graph and the locator, so both must outlive this object. When an id occurs
// in several repositories the last one wins here, whereas entries() keeps the first that passes.
Sides::Sides(const MergedGraph& graph, const answers::Locator& locator)
    : graph_(&graph), locator_(&locator), services_(std::make_unique<services::NodeServices>(graph, locator)) {
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) repo_of_.insert_or_assign(node.id, repo.repo);
  }
}

// Defaulted here, where NodeServices is a complete type, as deleting it through the owning pointer
// requires.
Sides::~Sides() = default;
Sides::Sides(Sides&&) noexcept = default;

const services::ServiceKeying& Sides::keying() const { return services_->keying(); }

const std::string* Sides::service_key(NodeId id) { return services_->of_or_owner(id); }

std::optional<RepoId> Sides::repo_of(NodeId id) const {
  const auto it = repo_of_.find(id);
  if (it == repo_of_.end()) return std::nullopt;
  return it->second;
}

std::string_view Sides::qname(NodeId id) const { return graph_->qname_of(id).value_or(std::string_view()); }

// The service a node is shown under: its own key when services are keyed by project roots,
// otherwise one worked out from its repository and the labels. A node of no repository has none.
std::optional<std::string> Sides::flow_service(NodeId id, const services::LabelMap& labels) {
  const auto repo = repo_of(id);
  if (!repo) return std::nullopt;
  if (std::holds_alternative<services::keying::ProjectRoots>(keying())) {
    const std::string* key = service_key(id);
    return key ? std::optional<std::string>(*key) : std::nullopt;
  }
  return services::service_of("", *repo, services::keying::PerRepo{}, labels);
}

// Returns {cross_service, cross_repo}. A repository change always counts as a service change too,
// and so does a hop where just one end has a known repository. Within one repository only
// project-root keying can tell services apart, and an end without a key never counts as a
// crossing.
std::pair<bool, bool> Sides::cross(NodeId from, NodeId to) {
  const auto a = repo_of(from);
  const auto b = repo_of(to);
  if (a.has_value() != b.has_value() || (a && b && *a != *b)) return {true, true};
  if (!std::holds_alternative<services::keying::ProjectRoots>(keying())) return {false, false};
  const std::string* ka = service_key(from);
  if (!ka) return {false, false};
  // `ka` is read after this second lookup, so the pointers service_key() returns must stay valid
  // across calls.
  const std::string* kb = service_key(to);
  return {kb && *ka != *kb, false};
}

// Locates a node on first request and answers from the cache afterwards, since the same node can
// be an end of many hops.
const answers::Located& Sides::located(NodeId id) {
  if (const auto it = located_.find(id); it != located_.end()) return it->second;
  return located_.emplace(id, locator_->locate(id)).first->second;
}

TraceHop Sides::hop(const answers::LiveSet& live, std::uint64_t depth, NodeId from, NodeId to,
                    EdgeCategoryId category) {
  const auto [cross_service, cross_repo] = cross(from, to);
  TraceHop h;
  h.depth = depth;
  h.mechanism = std::string(vesk_code_domain::edge_category::name(category));
  h.cross_service = cross_service;
  h.cross_repo = cross_repo;
  // The target's fields are copied out before located() runs again for the source, so nothing here
  // depends on the reference surviving an insertion into the cache.
  const answers::Located& t = located(to);
  h.to_qname = t.qname;
  h.to_kind = t.kind;
  h.to_file = t.file;
  h.to_line = t.line;
  h.from_qname = located(from).qname;
  h.to_live = live.contains(to);
  return h;
}

void marker(std::string_view feature, std::string_view resolved_by, std::size_t paths, std::size_t steps,
            bool truncated, const std::optional<std::string>& to, std::optional<bool> directed) {
  std::string suffix;
  // The suffix appears only when a target was given. With target `x` and `directed` unset it reads
  // ` to=x directed=-`.
  if (to) suffix = fmt::format(" to={} directed={}", *to, directed ? (*directed ? "true" : "false") : "-");
  vesk_core::diag::diag_line(fmt::format("[trace] seed={} resolved_by={} paths={} expanded={} truncated={}{}",
                                         feature, resolved_by, paths, steps, truncated ? "true" : "false", suffix));
}

}  // namespace vesk_engine::trace
