// Handler facts and signatures: what the graph says of each node, which
// routes' handlers take part, and each handler's walk to its first sink
// summed up as a role chain.
#include <algorithm>
#include <functional>

#include "change/patterns_walk.h"
#include "change/walk_support.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/assembly/roles.h"

namespace vesk_engine::patterns {

namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_core::Edge;

namespace {

constexpr std::uint64_t SINK_SALT = 0x7A77E44C0F0EA11Dull;
// An odd step, so repeated addition modulo 2^64 reaches every 64-bit value before it repeats and
// the search for a free id cannot get stuck in a short cycle.
constexpr std::uint64_t SINK_STEP = 0x9E3779B97F4A7C15ull;

// Accepts null, so callers can pass the result of Facts::fact directly.
bool has_kind(const Fact* f, NodeKindId kind) { return f != nullptr && f->kind == kind; }

// Whether some ORIGIN cell (text or JSON) holds "provenance":"<reason>",
// the closing quote included so that one reason never matches a longer one.
bool has_provenance(std::span<const vesk_core::Cell> cells, std::string_view reason) {
  std::string needle = "\"provenance\":\"";
  needle += reason;
  needle += '"';
  for (const vesk_core::Cell& c : cells) {
    if (c.kind == ct::ORIGIN && c.payload.kind != vesk_core::PayloadKind::Bytes &&
        c.payload.data.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_blind(std::string_view signature) { return signature.ends_with("(no effect)"); }

// Null means that no repository's kind table lists the node. The pointer refers into the nodes
// map, so it lasts no longer than that entry.
const Fact* Facts::fact(NodeId id) const {
  const auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

// Builds the facts in dependent steps: node facts, then service roles, then the sets drawn from
// edges, and last the handler order. The edge pass calls is_service and fact, so both tables must
// be complete before it.
Facts Facts::build(const MergedGraph& graph) {
  Facts f;
  // 1. Node facts: the first repository whose kind table lists a node wins.
  for (const auto& repo : graph.repos) {
    std::unordered_map<NodeId, std::size_t> listed;
    listed.reserve(repo.nodes.size());
    // Keeps the first position of an id that is listed twice. An id that has a kind but no listed
    // node still gets a fact, with empty cells.
    for (std::size_t i = 0; i < repo.nodes.size(); ++i) listed.try_emplace(repo.nodes[i].id, i);
    for (const auto& [id, kind] : repo.nav.kinds) {
      // The first fact is kept whole; names, owner and cells are not merged from later
      // repositories.
      if (f.nodes.contains(id)) continue;
      Fact fact;
      fact.kind = kind;
      fact.repo = repo.repo;
      if (const auto q = repo.nav.qnames.find(id); q != repo.nav.qnames.end()) fact.qname = q->second;
      if (const auto n = repo.nav.names.find(id); n != repo.nav.names.end()) fact.name = n->second;
      if (const auto p = repo.nav.parents.find(id); p != repo.nav.parents.end()) fact.owner = p->second;
      if (const auto l = listed.find(id); l != listed.end()) fact.cells = repo.nodes[l->second].cells;
      f.nodes.emplace(id, fact);
    }
  }
  // SERVICE by kind or role list; only a SERVICE node or one with ROLE cells can have it.
  for (const auto& [id, fact] : f.nodes) {
    const bool maybe = fact.kind == nk::SERVICE ||
                       std::any_of(fact.cells.begin(), fact.cells.end(),
                                   [](const vesk_core::Cell& c) { return c.kind == ct::ROLE; });
    if (!maybe) continue;
    const auto roles = vesk_graph::roles::roles_in(true, fact.kind, fact.cells);
    if (std::find(roles.begin(), roles.end(), nk::SERVICE) != roles.end()) f.services.insert(id);
  }

  // 2. Handlers and the node sets, in one pass over the edges.
  std::vector<std::pair<NodeId, NodeId>> contains;  // (SERVICE-role source, target)
  std::unordered_set<NodeId> routed;
  for (const Edge& e : graph.all_edges()) {
    if (e.category == ec::CONTAINS) {
      // Held back in a list because which services own handlers is known only after all edges have
      // been read.
      if (f.is_service(e.from)) contains.emplace_back(e.from, e.to);
    } else if (e.category == ec::INJECTS) {
      f.injected.insert(e.to);
    } else if (e.category == ec::ACCESSES_DATA) {
      f.data_accessors.insert(e.from);
    } else if (e.category == ec::HANDLED_BY) {
      const Fact* route = f.fact(e.from);
      if (!has_kind(route, nk::ROUTE) || vesk_graph::nav::is_nav_route(route->cells)) continue;
      // A handler bound to several routes is kept once, with the first accepted route. Navigation
      // routes are dropped before this insert, so they cannot take that place.
      if (!routed.insert(e.to).second) continue;
      f.handlers.emplace_back(e.to, e.from);
    }
  }
  for (const auto& [handler, route] : f.handlers) f.handler_nodes.insert(handler);
  for (const auto& [handler, route] : f.handlers) {
    // Owners come from two sources, the parent table here and CONTAINS edges in the next loop.
    // Both must be in before service_members is filled.
    if (const Fact* h = f.fact(handler); h != nullptr && h->owner) f.handler_owners.insert(*h->owner);
  }
  for (const auto& [source, target] : contains) {
    if (f.handler_nodes.contains(target)) f.handler_owners.insert(source);
  }
  for (const auto& [source, target] : contains) {
    // A service that contains a handler acts as a controller, so its other members are not
    // counted. If S contains handler h and helper m, S is a handler owner and m stays out of
    // service_members.
    if (!f.handler_owners.contains(source)) f.service_members.insert(target);
  }

  // 3. Handler order: fact qname bytewise, then id.
  std::stable_sort(f.handlers.begin(), f.handlers.end(), [&f](const auto& a, const auto& b) {
    const Fact* fa = f.fact(a.first);
    const Fact* fb = f.fact(b.first);
    // A handler without a fact sorts under an empty name, ahead of the named ones; admit later
    // turns it away as "unplaced".
    const std::string_view qa = fa != nullptr ? fa->qname : std::string_view();
    const std::string_view qb = fb != nullptr ? fb->qname : std::string_view();
    if (qa != qb) return qa < qb;
    return a.first.value < b.first.value;
  });
  return f;
}

// The alternative held is the verdict: a std::string is the file of an admitted handler, a
// std::string_view is the reason for leaving it out. Provenance is tested before the file, so a
// test fixture without a file is reported as "test_fixture".
std::variant<std::string, std::string_view> admit(NodeId handler, const Facts& facts, const answers::Locator& locator,
                                                  const std::optional<std::string>& scope) {
  const Fact* f = facts.fact(handler);
  if (f == nullptr) return std::string_view("unplaced");
  for (std::string_view reason : {"test_fixture", "generated", "generated_proto"}) {
    if (has_provenance(f->cells, reason)) return reason;
  }
  std::optional<std::string> file = locator.file_of(handler);
  // A handler needs a known file even when no scope was asked for.
  if (!file) return std::string_view("unplaced");
  if (scope && !answers::in_scope(*file, *scope)) return std::string_view("out_of_scope");
  return std::move(*file);
}

// Builds the edges that signature walks. An edge that counts as an effect is redirected to a
// made-up sink node, one per target, so reaching an effect can be told apart from reaching the
// target by an ordinary edge. IMPLEMENTS edges are reversed, to lead from an interface member to
// the code behind it.
WalkGraph WalkGraph::build(const MergedGraph& graph, const Facts& facts) {
  WalkGraph w;
  // Holds every id from facts and edges, including edge ends without a fact, so that a made-up
  // sink id cannot match a real node.
  std::unordered_set<std::uint64_t> used;
  used.reserve(facts.nodes.size() * 2);
  for (const auto& [id, fact] : facts.nodes) used.insert(id.value);
  for (const Edge& e : graph.all_edges()) {
    used.insert(e.from.value);
    used.insert(e.to.value);
  }
  std::unordered_map<NodeId, NodeId> sink_node;  // target -> sink node
  for (const Edge& e : graph.all_edges()) {
    const Fact* from = facts.fact(e.from);
    const Fact* to = facts.fact(e.to);
    // Module-level code is not a handler's path.
    if (has_kind(from, nk::MODULE) || has_kind(to, nk::MODULE)) continue;
    if (e.category == ec::CALLS || e.category == ec::USES || e.category == ec::INJECTS ||
        e.category == ec::ACCESSES_DATA) {
      const auto row = to == nullptr ? std::nullopt : profile::CODE_PROFILE.effect_sink(to->kind, e.category);
      if (!row) {
        w.edges_.push_back(change::walk_edge(e.from, e.to, e));
        continue;
      }
      // All effect edges into one target share its sink. The sink's name comes from the first such
      // edge, and later edges do not change it.
      auto made = sink_node.find(e.to);
      if (made == sink_node.end()) {
        // Derives the id from the target and steps on, wrapping at 64 bits, while the result is
        // taken.
        std::uint64_t id = e.to.value ^ SINK_SALT;
        while (used.contains(id)) id += SINK_STEP;
        used.insert(id);
        made = sink_node.emplace(e.to, NodeId{id}).first;
        w.sinks_.emplace(NodeId{id}, SinkOf{e.to, row->sink->name});
      }
      w.edges_.push_back(change::walk_edge(e.from, made->second, e));
    } else if (e.category == ec::IMPLEMENTS) {
      // From the implemented member on to the one implementing it.
      w.edges_.push_back(change::walk_edge(e.to, e.from, e));
    }
  }
  return w;
}

std::unique_ptr<vesk_activation::EdgeCursor> WalkGraph::edges() const {
  return std::make_unique<change::EdgeSpanCursor>(edges_);
}

// Null for ordinary nodes, so the result serves both as the test for a sink and as the way back to
// its real target.
const SinkOf* WalkGraph::sink(NodeId id) const {
  const auto it = sinks_.find(id);
  return it == sinks_.end() ? nullptr : &it->second;
}

// The first match wins: handler, then service by kind or membership, then graph edges, and the
// name only as a last resort. The second field of the result records which evidence decided.
std::optional<Role> role_of(NodeId n, const Facts& facts) {
  if (facts.handler_nodes.contains(n)) return Role{"handler", "edge"};
  const Fact* f = facts.fact(n);
  if (f == nullptr) return std::nullopt;
  const std::optional<NodeId> o = f->owner;
  // A controller's SERVICE role does not make its methods services.
  if (facts.is_service(n) || facts.service_members.contains(n) ||
      (o && !facts.handler_owners.contains(*o) && facts.is_service(*o))) {
    return Role{"service", "kind"};
  }
  if (o) {
    const Fact* of = facts.fact(*o);
    // Data access by a class or struct also makes its members repositories. This comes before the
    // injection test, so an injected class that accesses data gives "repository", not "service".
    if (facts.data_accessors.contains(n) ||
        ((has_kind(of, nk::CLASS) || has_kind(of, nk::STRUCT)) && facts.data_accessors.contains(*o))) {
      return Role{"repository", "edge"};
    }
    if (facts.injected.contains(n) || facts.injected.contains(*o)) return Role{"service", "edge"};
  } else {
    if (facts.data_accessors.contains(n)) return Role{"repository", "edge"};
    if (facts.injected.contains(n)) return Role{"service", "edge"};
  }
  if (f->kind == nk::CLASS || f->kind == nk::FUNCTION || f->kind == nk::METHOD || f->kind == nk::INTERFACE ||
      f->kind == nk::STRUCT) {
    // The kind test above keeps nodes such as routes from getting a role just because of their
    // name.
    if (const auto role = name_role(f->qname, f->name)) return Role{*role, "name"};
  }
  return std::nullopt;
}

// Walks forward from the handler for at most depth levels, then turns the path to the first sink
// into text such as "handler>service>repository>" followed by the sink's name.
Signature signature(NodeId handler, vesk_activation::algo::reach::Walker& walker, const WalkGraph& walk,
                    const Facts& facts, std::size_t depth) {
  Signature sig;
  const NodeId seeds[] = {handler};
  // 6. The first sink in discovery order (nearer first, then discovered
  // first): the walk ends there, as nothing after it can change the answer.
  const std::function<bool(NodeId)> is_sink = [&walk](NodeId id) { return walk.sink(id) != nullptr; };
  const auto& reached = walker.bfs(seeds, vesk_activation::Walk::Forward, depth, is_sink).reached;
  // The walk stops at a sink, so checking the last node reached is enough. Without one, the
  // signature is the blind text, with no hops and no roles.
  if (reached.empty() || walk.sink(reached.back().node) == nullptr) {
    sig.text = BLIND_SIGNATURE;
    return sig;
  }
  const std::size_t first = reached.size() - 1;
  // 7. The path back to the handler through the recorded parents.
  std::unordered_map<NodeId, std::size_t> at;
  at.reserve(first);
  // Indexes every reached node except the sink itself. The handler is not among them, and the
  // failed lookup of its id is what ends the loop below.
  for (std::size_t i = 0; i < first; ++i) at.emplace(reached[i].node, i);
  auto real = [&walk](NodeId id) {
    const SinkOf* s = walk.sink(id);
    return s != nullptr ? s->target : id;
  };
  const SinkOf* sink = walk.sink(reached[first].node);
  for (std::size_t i = first;;) {
    const auto& r = reached[i];
    // Made-up sink ids are turned back into their real targets, so hops name only graph nodes.
    // Hops are added from the sink backwards, hence the reverse afterwards.
    sig.hops.push_back(Hop{real(r.parent), real(r.node), r.category, r.category == ec::IMPLEMENTS});
    const auto p = at.find(r.parent);
    if (p == at.end()) break;  // the parent is the handler
    i = p->second;
  }
  std::reverse(sig.hops.begin(), sig.hops.end());
  // 8-10. Roles of the inner nodes, and the chain with runs collapsed.
  std::vector<std::string_view> chain = {"handler"};
  // Stops one hop early, because the last hop ends at the sink's target, which is named by its
  // class instead of a role.
  for (std::size_t h = 0; h + 1 < sig.hops.size(); ++h) {
    const NodeId inner = sig.hops[h].to;
    const auto role = role_of(inner, facts);
    if (!role) continue;
    sig.roles.push_back(RoleEntry{inner, role->role, role->source});
    // Compares only with the last role in the chain. Service, a node without a role, then service
    // gives a single "service", while service, repository, service keeps all three. sig.roles
    // still records each node.
    if (chain.back() != role->role) chain.push_back(role->role);
  }
  chain.push_back(sink->klass);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) sig.text += '>';
    sig.text += chain[i];
  }
  return sig;
}

}  // namespace vesk_engine::patterns
