// Go router mounts: routes registered on a router that arrived through a
// parameter or a struct field get the prefixes the router was mounted under.
#include <algorithm>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/lang/go/go.h"

namespace vesk_graph::go::go_mounts {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace nf = vesk_code_domain::nav_fact;
namespace mt = vesk_code_domain::mount;
namespace ep = vesk_code_domain::endpoint;
using calls::kind_of;
using vesk_code_domain::Mount;
using vesk_core::Edge;

namespace {

// A place that receives prefixes: (function, parameter) or (owner, field).
struct Slot {
  // The flag decides which members count: fn and index for a parameter, owner and name for a
  // field. The other pair keeps its defaults, so two slots for the same place compare equal.
  bool field = false;
  NodeId fn;
  std::uint32_t index = 0;
  std::string owner, name;
  // The tuple holds references into this slot, so it must not outlive it.
  auto key() const { return std::tie(field, fn, index, owner, name); }
  bool operator<(const Slot& o) const { return key() < o.key(); }
  bool operator==(const Slot& o) const { return key() == o.key(); }
};

// One step of propagation: whatever prefixes from stands for are added to the slot to.
struct Flow {
  Slot to;
  Mount from;
};

struct Provisional {
  std::string method, path;
  std::optional<std::string> owner;
  Mount mount;
  NodeId id;
  std::size_t node = 0;  // its place in graph.nodes, which holds until the renaming
  vesk_core::Confidence confidence;
};

// What a route mounted under more than one prefix copies onto its further
// nodes: its cells, edges and references as they were before the renaming.
struct Copied {
  std::vector<vesk_core::Cell> cells;
  std::vector<Edge> edges;
  std::vector<UnresolvedRef> refs;
};

// The route is the method and path; qname adds the owner, if there is one, and the id is built
// from qname.
struct Final {
  std::string qname, route;
  NodeId id;
};

using FnIndex = std::map<std::string, NodeId>;
using State = std::map<Slot, std::set<std::string>>;

// Gives nullopt for a literal prefix, which needs no slot, and for a parameter whose function is
// not in the index. Callers then treat the mount as having no known prefixes.
std::optional<Slot> slot_of(const Mount& m, const FnIndex& fns) {
  if (const auto* p = std::get_if<mt::Param>(&m)) {
    auto f = fns.find(p->fn_qname);
    if (f == fns.end()) return std::nullopt;
    Slot s;
    s.fn = f->second;
    s.index = p->index;
    return s;
  }
  if (const auto* f = std::get_if<mt::Field>(&m)) {
    Slot s;
    s.field = true;
    s.owner = f->owner;
    s.name = f->field;
    return s;
  }
  return std::nullopt;
}

std::string_view suffix_of(const Mount& m) {
  if (const auto* p = std::get_if<mt::Param>(&m)) return p->suffix;
  if (const auto* f = std::get_if<mt::Field>(&m)) return f->suffix;
  return {};
}

// Runs every flow once over the state in place, so a flow can already use what an earlier one
// added in the same round. An empty result means the state has settled.
std::set<Slot> round(State& state, const std::vector<Flow>& flows, const FnIndex& fns, std::set<Slot>& capped) {
  std::set<Slot> changed;
  for (const Flow& f : flows) {
    // Gathered apart from the target because a flow may feed the slot it reads from, and that set
    // must not grow while it is being walked.
    std::set<std::string> sources;
    if (const auto* p = std::get_if<mt::Prefix>(&f.from)) {
      sources.insert(p->prefix);
    } else if (auto s = slot_of(f.from, fns)) {
      if (auto st = state.find(*s); st != state.end()) {
        std::string_view suffix = suffix_of(f.from);
        for (const auto& pre : st->second) sources.insert(suffix.empty() ? pre : ep::join_path(pre, suffix));
      }
    }
    // This creates the slot even when no source was found, so an entry in the state may be empty
    // and readers must check for that.
    auto& target = state[f.to];
    for (const auto& src : sources) {
      if (target.contains(src)) continue;
      // Tested after the duplicate check, so a full slot counts as capped only when a new prefix
      // is turned away. Without the limit, a cycle of mounts that adds a suffix could grow its set
      // each round.
      if (target.size() >= MAX_PREFIXES) {
        capped.insert(f.to);
        break;
      }
      target.insert(src);
      changed.insert(f.to);
    }
  }
  return changed;
}

}  // namespace

GoMountStats bind(RepoGraph& graph, std::vector<UnresolvedRef>& refs) {
  GoMountStats st;
  auto& nav = graph.nav;
  if (graph.nodes.empty() || nav.kinds.empty()) return st;
  std::vector<Provisional> provs;
  for (std::size_t at = 0; at < graph.nodes.size(); ++at) {
    const auto& n = graph.nodes[at];
    if (kind_of(nav, n.id) != nk::ROUTE) continue;
    auto q = nav.qnames.find(n.id);
    if (q == nav.qnames.end()) continue;
    // The owner is cut off before parsing and put back when the final name is built. A route whose
    // name does not parse as a mount route is left untouched.
    ep::OwnerSplit split = ep::split_owner(q->second);
    auto mr = ep::parse_mount_route_qname(split.base);
    if (!mr) continue;
    Provisional p;
    p.method = mr->verb;
    p.path = mr->path;
    p.node = at;
    if (split.owner) p.owner = std::string(*split.owner);
    p.mount = mr->mount;
    p.id = n.id;
    p.confidence = n.confidence;
    provs.push_back(std::move(p));
  }
  if (provs.empty()) return st;
  st.provisional = provs.size();

  // Only functions that some mount refers to are indexed, whether the mount sits on a route or in
  // a fact.
  std::set<std::string> fn_names;
  auto note = [&](const Mount& m) {
    if (const auto* p = std::get_if<mt::Param>(&m)) fn_names.insert(p->fn_qname);
  };
  for (const auto& p : provs) note(p.mount);
  for (const auto& [node, facts] : nav.facts)
    for (const auto& f : facts) {
      if (const auto* a = std::get_if<nf::MountArg>(&f)) note(a->mount);
      if (const auto* fm = std::get_if<nf::FieldMount>(&f)) note(fm->mount);
    }
  FnIndex fns;
  if (!fn_names.empty())
    for (const auto& n : graph.nodes) {
      auto k = kind_of(nav, n.id);
      if (k != nk::FUNCTION && k != nk::METHOD) continue;
      auto q = nav.qnames.find(n.id);
      // If several nodes share a qualified name, emplace keeps the first in node order.
      if (q != nav.qnames.end() && fn_names.contains(q->second)) fns.emplace(q->second, n.id);
    }

  std::unordered_set<NodeId> flow_callers;
  for (const auto& [node, facts] : nav.facts)
    for (const auto& f : facts)
      if (std::holds_alternative<nf::MountArg>(f)) flow_callers.insert(node);
  // A mount argument records its line and callee name but not the callee's node, so resolved call
  // edges are indexed by caller, line and name to recover it.
  std::map<std::tuple<NodeId, std::uint32_t, std::string>, std::vector<NodeId>> call_index;
  for (const auto& e : graph.edges) {
    if (flow_callers.empty()) break;
    if (e.category != ec::CALLS || !flow_callers.contains(e.from)) continue;
    auto ev = vesk_code_domain::evidence::Evidence::of(e);
    if (!ev || !ev->line) continue;
    auto name = nav.names.find(e.to);
    if (name == nav.names.end()) continue;
    auto& list = call_index[{e.from, *ev->line, name->second}];
    // Repeated edges to one callee count once; the list grows past one only when different nodes
    // share the name on that line.
    if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
  }

  std::vector<Flow> flows;
  // Walking graph.nodes gives the flows a node order, which matters because the prefix limit lets
  // the earlier arrivals in.
  for (const auto& n : graph.nodes) {
    auto fs = nav.facts.find(n.id);
    if (fs == nav.facts.end()) continue;
    for (const auto& f : fs->second) {
      if (const auto* a = std::get_if<nf::MountArg>(&f)) {
        ++st.mount_args;
        auto c = call_index.find({n.id, a->line, a->callee});
        // With no match or several, the argument is counted as unbound and passes no prefix on.
        if (c != call_index.end() && c->second.size() == 1) {
          Slot s;
          s.fn = c->second[0];
          s.index = a->arg;
          flows.push_back({s, a->mount});
        } else {
          ++st.unbound_args;
        }
      } else if (const auto* fm = std::get_if<nf::FieldMount>(&f)) {
        Slot s;
        s.field = true;
        s.owner = fm->owner;
        s.name = fm->field;
        flows.push_back({s, fm->mount});
        ++st.field_mounts;
      }
    }
  }

  // A router a function returns that no call mounts serves its paths as
  // written: its result slot starts with the root prefix, which the routers
  // mounted on it carry on.
  State state;
  // The targets must be complete before seeding, since a result slot that some flow reaches must
  // not also get the root prefix.
  std::set<Slot> targets;
  for (const Flow& f : flows) targets.insert(f.to);
  const auto seed = [&](const Mount& m) {
    const auto* p = std::get_if<mt::Param>(&m);
    if (!p || p->index != mt::RESULT) return;
    if (auto s = slot_of(m, fns); s && !targets.contains(*s)) state[*s].insert("");
  };
  for (const Provisional& p : provs) seed(p.mount);
  for (const Flow& f : flows) seed(f.from);
  std::set<Slot> capped;
  std::size_t rounds = 0;
  bool still = false;
  // Repeats until a round adds nothing, so prefixes can cross chains of functions and fields in
  // whatever order the flows are listed. MAX_ROUNDS bounds the work.
  while (rounds < MAX_ROUNDS) {
    ++rounds;
    still = !round(state, flows, fns, capped).empty();
    if (!still) break;
  }
  if (still) {
    // The round limit was hit while prefixes were still moving. One more round on a copy shows
    // which slots would have changed; they are counted as capped, and the copy's prefixes are
    // dropped.
    State probe = state;
    std::set<Slot> probe_capped;
    std::set<Slot> changed = round(probe, flows, fns, probe_capped);
    capped.insert(changed.begin(), changed.end());
    capped.insert(probe_capped.begin(), probe_capped.end());
  }
  st.capped = capped.size();

  std::vector<std::vector<Final>> finals(provs.size());
  for (std::size_t i = 0; i < provs.size(); ++i) {
    const Provisional& p = provs[i];
    // The set works on canonical paths, so prefixes that lead to the same path give one route.
    std::set<std::string> paths;
    auto s = slot_of(p.mount, fns);
    auto it = s ? state.find(*s) : state.end();
    if (it != state.end() && !it->second.empty()) {
      for (const auto& pre : it->second) paths.insert(ep::canonical_http_path(ep::join_path(pre, p.path)));
      ++st.mounted;
    } else {
      paths.insert(ep::canonical_http_path(p.path));
      ++st.unmounted;
    }
    // Both branches leave at least one path, so the subtraction cannot wrap. A route with three
    // paths adds two.
    st.extra_mounts += paths.size() - 1;
    for (const auto& path : paths) {
      Final f;
      f.route = ep::route_qname(p.method, path);
      f.qname = ep::with_owner(f.route, p.owner.value_or(""));
      // The id follows from the qualified name, so routes that end with the same method, path and
      // owner meet on one id.
      f.id = NodeId::from_parts("code", graph.repo, nk::ROUTE, f.qname);
      finals[i].push_back(std::move(f));
    }
  }

  // Only a route mounted under more than one prefix is copied (most builds
  // have none): its cells, edges and references are gathered for it alone,
  // before the renaming moves them.
  const bool copies = std::any_of(finals.begin(), finals.end(), [](const auto& f) { return f.size() > 1; });
  // Stays empty when nothing is copied, so it may be indexed only where copies is true.
  std::vector<Copied> copied(copies ? provs.size() : 0);
  if (copies) {
    std::unordered_map<NodeId, std::size_t> pos;
    for (std::size_t i = 0; i < provs.size(); ++i) {
      if (finals[i].size() < 2) continue;
      pos.emplace(provs[i].id, i);
      copied[i].cells = graph.nodes[provs[i].node].cells;
    }
    for (const auto& e : graph.edges) {
      auto a = pos.find(e.from), b = pos.find(e.to);
      if (a != pos.end()) copied[a->second].edges.push_back(e);
      // An edge between two different copied routes is kept for both, while one from a route to
      // itself is stored once.
      if (b != pos.end() && (a == pos.end() || a->second != b->second)) copied[b->second].edges.push_back(e);
    }
    for (const auto& r : refs)
      if (auto a = pos.find(r.from); a != pos.end()) copied[a->second].refs.push_back(r);
  }

  std::vector<std::pair<NodeId, NodeId>> pairs;
  std::unordered_map<NodeId, NodeId> renamed;
  for (std::size_t i = 0; i < provs.size(); ++i) {
    // The existing node takes the first path in sorted order; the remaining ones are handled as
    // copies below.
    pairs.emplace_back(provs[i].id, finals[i][0].id);
    renamed[provs[i].id] = finals[i][0].id;
  }
  std::vector<CallSite> no_calls;
  std::unordered_set<NodeId> merged = build::rename_nodes(graph, no_calls, refs, pairs);
  for (std::size_t i = 0; i < provs.size(); ++i) {
    if (merged.contains(provs[i].id)) continue;
    nav.qnames[finals[i][0].id] = finals[i][0].qname;
    nav.names[finals[i][0].id] = finals[i][0].route;
  }

  // Copies beyond a route's first prefix join an existing node or add one;
  // the position index is made only when some route has such copies.
  std::unordered_map<NodeId, std::size_t> at;
  // Built after the renaming, because the positions stored earlier no longer hold then.
  if (copies)
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) at.emplace(graph.nodes[i].id, i);
  for (std::size_t i = 0; copies && i < provs.size(); ++i) {
    const Provisional& p = provs[i];
    const Copied& c = copied[i];
    for (std::size_t k = 1; k < finals[i].size(); ++k) {
      const Final& f = finals[i][k];
      if (auto n = at.find(f.id); n != at.end()) {
        auto& cells = graph.nodes[n->second].cells;
        cells.insert(cells.end(), c.cells.begin(), c.cells.end());
      } else {
        graph.nodes.push_back(vesk_core::Node{f.id, graph.repo, p.confidence, c.cells});
        // Recorded at once, so a later copy with the same id joins this node and does not add a
        // second.
        at.emplace(f.id, graph.nodes.size() - 1);
        nav.record(f.id, f.route, f.qname, nk::ROUTE);
      }
      // The route being copied must be tested first, as it is in renamed too and would otherwise
      // map to its first path. Other routes map to their first path, so copies are not crossed:
      // with two paths for A and three for B, an edge from A to B becomes four edges, not six.
      auto map_end = [&](NodeId e) {
        if (e == p.id) return f.id;
        if (auto r = renamed.find(e); r != renamed.end()) return r->second;
        return e;
      };
      for (Edge e : c.edges) {
        e.from = map_end(e.from);
        e.to = map_end(e.to);
        graph.edges.push_back(std::move(e));
      }
      for (UnresolvedRef r : c.refs) {
        r.from = f.id;
        refs.push_back(std::move(r));
      }
    }
  }
  return st;
}

}  // namespace vesk_graph::go::go_mounts
