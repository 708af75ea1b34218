/*
 * Finds loops in a merged graph at three levels: nodes joined by flow and call edges, services
 * joined by queue and event links, and modules joined by imports. `cycles_with_links` drives the
 * work: each finder appends `Pending` rows to one shared list, which is then filtered by scope,
 * sorted and cut to the member cap. A finder builds an adjacency, takes its strongly connected
 * components and turns a component into a row with a witness, a concrete walk of hops that shows
 * the loop. The service-level finder reads the rows already in the list to skip loops the
 * node-level finder has explained, so it has to run second. One `Ctx` per call serves node
 * locations and service names to all of them.
 */
#include "vesk/engine/structure/cycles.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "edge_view.h"
#include "vesk/activation/adjacency.h"
#include "vesk/activation/algo/cycles.h"
#include "vesk/activation/reach.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/answers/tiers.h"
#include "vesk/engine/services/node_services.h"
#include "vesk/graph/cross/cross_links.h"

namespace vesk_engine::cycles {

using structure::module_import_graph;
using structure::ModuleImports;
using structure::ModuleImportsView;

namespace {

namespace ec = vesk_core::edge_category;
using vesk_activation::Adjacency;
using vesk_activation::CategorySet;
using vesk_activation::algo::cycles::Component;
using vesk_code_domain::evidence::Evidence;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;

using Hop = vesk_activation::algo::cycles::CycleHop;
using Triple = std::tuple<NodeId, NodeId, std::uint32_t>;

// The edges of the node-level loop graph.
const CategorySet& flow_categories() {
  // Built once on first use, so the returned reference stays valid. The adjacency and the scan for
  // crossing edges in `flow_loops` both use this set and so agree on which edges count.
  static const CategorySet set = CategorySet::of({ec::QUEUE_FLOWS, ec::EVENT_FLOWS, ec::HTTP_CALLS, ec::GRPC_CALLS,
                                                  ec::RPC_CALLS, ec::WS_CONNECTS, ec::GRAPHQL_CALLS, ec::HANDLED_BY,
                                                  ec::CALLS, ec::USES, ec::INJECTS});
  return set;
}

// Hops of these categories carry a channel and name a mechanism.
bool is_channel_category(EdgeCategoryId c) {
  return c == ec::HTTP_CALLS || c == ec::GRPC_CALLS || c == ec::QUEUE_FLOWS || c == ec::GRAPHQL_CALLS ||
         c == ec::WS_CONNECTS || c == ec::EVENT_FLOWS || c == ec::CLI_INVOKES || c == ec::RPC_CALLS;
}

bool is_event_category(EdgeCategoryId c) { return c == ec::QUEUE_FLOWS || c == ec::EVENT_FLOWS; }

// The preference among service-crossing edges: queue and event, then other channels, then the rest.
std::uint32_t crossing_class(EdgeCategoryId c) {
  // The event test comes first because queue and event edges are channel categories too and would
  // otherwise get 1. Lower wins: QUEUE_FLOWS gives 0, HTTP_CALLS gives 1, CALLS gives 2.
  if (is_event_category(c)) return 0;
  return is_channel_category(c) ? 1 : 2;
}

// `std::unique` drops only neighbouring duplicates, hence the sort before it. The sorted result
// also lets service lists be compared as sets and searched with `lower_bound`.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The hops of a shortest directed path from `from` to `to`; empty when equal or unreached.
std::vector<Hop> shortest_path(const Adjacency& adjacency, NodeId from, NodeId to) {
  if (from == to) return {};
  const NodeId seeds[] = {from};
  // The walk has no size limit here, so a target is not missed because of a cut-off.
  const auto walk = vesk_activation::algo::reach::bfs(adjacency, seeds, vesk_activation::Walk::Forward,
                                                      std::numeric_limits<std::size_t>::max());
  std::unordered_map<NodeId, std::size_t> at;
  at.reserve(walk.reached.size());
  // Maps a node to its place in the walk, so that each step back to a parent is one lookup instead
  // of a scan.
  for (std::size_t i = 0; i < walk.reached.size(); ++i) at.emplace(walk.reached[i].node, i);
  std::vector<Hop> hops;
  // Follows parents from the target back to the start, which yields the hops last to first. For A
  // -> B -> C it pushes B -> C, then A -> B, and the reverse below restores travel order. A node
  // absent from the walk means there is no path, and the partial list is dropped.
  for (NodeId n = to; n != from;) {
    const auto r = at.find(n);
    if (r == at.end()) return {};
    const auto& reached = walk.reached[r->second];
    hops.push_back({reached.parent, reached.category, n});
    n = reached.parent;
  }
  std::reverse(hops.begin(), hops.end());
  return hops;
}

// A row under construction, with the nodes the scope filter tests.
struct Pending {
  CycleRow row;
  // The whole component for flow loops and import cycles, but only the example nodes that could be
  // found for possible loops, whose `row.members` are service names.
  std::vector<NodeId> member_ids;
};

// The per-call context: locator and the nodes' services.
class Ctx {
 public:
  Ctx(const MergedGraph& graph, const services::LabelMap& labels)
      : graph_(graph), locator_(graph), services_(graph, locator_, labels) {}

  const MergedGraph& graph() const { return graph_; }
  const answers::Locator& locator() const { return locator_; }
  const services::LabelMap& labels() const { return services_.labels(); }
  const services::ServiceKeying& keying() const { return services_.keying(); }

  // Null for none.
  const std::string* service(NodeId node) { return services_.of_or_owner(node); }

  // The nodes located and ordered by (qname, id).
  std::vector<std::pair<std::string, NodeId>> by_qname(std::span<const NodeId> nodes) const {
    // Sorting the pairs makes the result independent of the order in which a component lists its
    // nodes. Nodes that share a qname are all kept, with the id as tie-break.
    std::vector<std::pair<std::string, NodeId>> out;
    out.reserve(nodes.size());
    for (const NodeId n : nodes) out.emplace_back(locator_.locate(n).qname, n);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> member_qnames(std::span<const NodeId> nodes) const {
    std::vector<std::string> out;
    // Moving the strings out is fine because the vector is a temporary that lives until the loop
    // ends. There is one entry per node, so the list is as long as the component.
    for (auto& [q, id] : by_qname(nodes)) out.push_back(std::move(q));
    return out;
  }

  std::vector<std::string> services_of(std::span<const NodeId> nodes) {
    std::vector<std::string> out;
    // Nodes without a service add nothing, so the result may be empty, and its length is the
    // number of distinct services, not of nodes.
    for (const NodeId n : nodes) {
      if (const std::string* s = service(n)) out.push_back(*s);
    }
    sort_unique(out);
    return out;
  }

 private:
  // Held by reference, so the graph must outlive the context.
  const MergedGraph& graph_;
  // Must stay declared before `services_`: members are initialised in declaration order, and
  // `services_` is constructed from this locator.
  answers::Locator locator_;
  services::NodeServices services_;
};

// A hop's site: the evidence when it names a file, else the source node's place.
void place_hop(CycleHop& hop, const std::optional<Evidence>& evidence, const answers::Located& source) {
  // File and line come from the same origin. Evidence with a file but no line leaves the line
  // unset instead of pairing that file with the source node's line. Evidence lines are raised by
  // one, so 11 becomes 12, while the located line is used as it is.
  if (evidence && evidence->file) {
    hop.file = *evidence->file;
    if (evidence->line) hop.line = std::int64_t{*evidence->line} + 1;
  } else {
    hop.file = source.file;
    hop.line = source.line;
  }
}

CycleHop flow_hop(const Ctx& ctx, const Hop& h, const std::optional<Evidence>& evidence) {
  const answers::Located from = ctx.locator().locate(h.from);
  const answers::Located to = ctx.locator().locate(h.to);
  CycleHop hop;
  hop.from_qname = from.qname;
  hop.to_qname = to.qname;
  hop.category = std::string(vesk_code_domain::edge_category::name(h.category));
  if (is_channel_category(h.category)) {
    // The source node is asked for the channel first and the target only when that gives an empty
    // string. Hops of other categories leave the channel unset.
    std::string channel = vesk_graph::types::channel_of(from.qname, from.name);
    if (channel.empty()) channel = vesk_graph::types::channel_of(to.qname, to.name);
    hop.channel = std::move(channel);
  }
  place_hop(hop, evidence, from);
  return hop;
}

// Totals for the closing log line, summed over the flow graph and the import graph. The
// service-level graph of possible loops is not counted.
struct Counters {
  std::uint64_t sccs = 0;
  std::uint64_t nodes = 0;
};

// Takes in all components found, including those that later yield no row because they stay within
// one service.
void count(Counters& c, const std::vector<Component>& comps) {
  c.sccs += comps.size();
  for (const auto& comp : comps) c.nodes += comp.size();
}

// Event and call loops: multi-service components of the flow graph.
void flow_loops(Ctx& ctx, Counters& counters, std::vector<Pending>& pending) {
  const MergedGraph& graph = ctx.graph();
  const Adjacency adjacency = Adjacency::build_capped(graph, flow_categories(), vesk_activation::ADJACENCY_CAP);
  const auto comps = vesk_activation::algo::cycles::strongly_connected(adjacency);
  count(counters, comps);

  // 1. Multi-service components.
  struct Multi {
    // Points into `comps`, which must stay alive and unchanged while `multi` is in use.
    const Component* comp;
    std::vector<std::string> services;
    // Empty until a crossing edge turns up. Tuples compare field by field, so the class outweighs
    // the names.
    std::optional<std::tuple<std::uint32_t, std::string, std::string, std::uint32_t>> key;
    Hop crossing;
  };
  std::vector<Multi> multi;
  std::unordered_map<NodeId, std::size_t> comp_of;
  for (const Component& comp : comps) {
    auto services = ctx.services_of(comp);
    if (services.size() < 2) continue;
    // `multi.size()` is read before the push below and is therefore the index this component is
    // about to get. Components are disjoint, so a node maps to one index.
    for (const NodeId n : comp) comp_of.emplace(n, multi.size());
    multi.push_back({&comp, std::move(services), std::nullopt, {}});
  }
  if (multi.empty()) return;

  // 2. Each component's crossing: the least (class, source qname, target qname, category).
  const auto& flows = flow_categories();
  for (const Edge& e : graph.all_edges()) {
    if (!flows.contains(e.category)) continue;
    const auto a = comp_of.find(e.from);
    if (a == comp_of.end()) continue;
    const auto b = comp_of.find(e.to);
    // Both ends must lie in the same component; an edge that merely leads from one loop into
    // another cannot be part of either.
    if (b == comp_of.end() || a->second != b->second) continue;
    const std::string* sa = ctx.service(e.from);
    const std::string* sb = ctx.service(e.to);
    // A crossing needs two known, different services. Loops that change service only by way of
    // nodes without one find no crossing here and take the fallback in step 3.
    if (!sa || !sb || *sa == *sb) continue;
    auto key = std::make_tuple(crossing_class(e.category), ctx.locator().locate(e.from).qname,
                               ctx.locator().locate(e.to).qname, e.category.value);
    Multi& m = multi[a->second];
    // The least key wins whatever the edge order: a queue edge (class 0) beats an HTTP edge (class
    // 1) even if its qnames sort later. On equal keys the first edge stays.
    if (!m.key || key < *m.key) {
      m.key = std::move(key);
      m.crossing = {e.from, e.category, e.to};
    }
  }

  // 3. Witnesses.
  std::vector<std::vector<Hop>> witnesses;
  for (Multi& m : multi) {
    std::vector<Hop> w;
    if (m.key) {
      // The crossing is the first hop and the shortest way back closes the loop. With crossing A
      // -> B and way back B -> C -> A, the witness has three hops.
      w.push_back(m.crossing);
      const auto back = shortest_path(adjacency, m.crossing.to, m.crossing.from);
      w.insert(w.end(), back.begin(), back.end());
    } else {
      // No edge joins two services directly. Take the first node by qname that has a service and
      // the first after it with a different one, then join the shortest paths there and back. The
      // two paths may share nodes, so this witness can visit a node twice.
      std::optional<NodeId> a, b;
      std::optional<std::string> sa;
      for (const auto& [q, id] : ctx.by_qname(*m.comp)) {
        const std::string* s = ctx.service(id);
        if (!s) continue;
        if (!a) {
          a = id;
          sa = *s;
        } else if (*s != *sa) {
          b = id;
          break;
        }
      }
      if (a && b) {
        w = shortest_path(adjacency, *a, *b);
        const auto back = shortest_path(adjacency, *b, *a);
        w.insert(w.end(), back.begin(), back.end());
      }
    }
    // Pushed even when empty, because step 5 pairs `witnesses[i]` with `multi[i]`.
    witnesses.push_back(std::move(w));
  }

  // 4. Evidence of the witness hops: the first edge of each triple decides.
  std::map<Triple, std::optional<Evidence>> evidence;
  // Reserves a slot for each hop on a witness, so the pass over the graph's edges reads evidence
  // only for edges that are needed.
  for (const auto& w : witnesses) {
    for (const Hop& h : w) evidence.try_emplace({h.from, h.to, h.category.value});
  }
  std::set<Triple> fixed;
  for (const Edge& e : graph.all_edges()) {
    const Triple t{e.from, e.to, e.category.value};
    const auto slot = evidence.find(t);
    // `fixed` records that a triple has been decided, which the slot alone cannot show, as the
    // first edge may itself carry no evidence. Later parallel edges are ignored.
    if (slot == evidence.end() || !fixed.insert(t).second) continue;
    slot->second = Evidence::of(e);
  }

  // 5. Rows.
  for (std::size_t i = 0; i < multi.size(); ++i) {
    const Multi& m = multi[i];
    Pending p;
    CycleRow& row = p.row;
    bool event = false;
    std::vector<std::string> channel_mechs, all_mechs;
    for (const Hop& h : witnesses[i]) {
      CycleHop hop = flow_hop(ctx, h, evidence[{h.from, h.to, h.category.value}]);
      event = event || is_event_category(h.category);
      (is_channel_category(h.category) ? channel_mechs : all_mechs).push_back(hop.category);
      if (hop.channel) row.channels.push_back(*hop.channel);
      row.witness.push_back(std::move(hop));
    }
    // One queue or event hop on the witness is enough for an event loop. Only the witness counts,
    // not other edges of the component.
    row.kind = event ? "event_loop" : "call_loop";
    row.tier = "derived";
    row.services = m.services;
    row.size = m.comp->size();
    row.members = ctx.member_qnames(*m.comp);
    // Plain hops are named only when the witness has no channel hop: HTTP_CALLS with CALLS lists
    // just HTTP_CALLS, while CALLS with USES lists both.
    row.mechanisms = channel_mechs.empty() ? std::move(all_mechs) : std::move(channel_mechs);
    sort_unique(row.mechanisms);
    sort_unique(row.channels);
    p.member_ids.assign(m.comp->begin(), m.comp->end());
    pending.push_back(std::move(p));
  }
}

// Possible loops: cycles of queue and event links between services that no
// node-level loop over the same services explains.
void possible_loops(Ctx& ctx, const LinksFn& links_fn, std::vector<Pending>& pending) {
  // At this point the list holds only flow loops. The match is on the exact service list, so a
  // node-level loop over a, b and c does not cover a possible loop over a and b.
  std::set<std::vector<std::string>> covered;
  for (const Pending& p : pending) covered.insert(p.row.services);

  // 1. Queue and event links, the service list, the service adjacency.
  const std::vector<LoopLink> all_links = links_fn ? links_fn(ctx.graph(), ctx.labels(), ctx.keying())
                                                   : std::vector<LoopLink>();
  struct Kept {
    const LoopLink* link;
    EdgeCategoryId category;
  };
  // Entries point into `all_links`, which must not change from here on. Links with any other
  // mechanism are dropped.
  std::vector<Kept> kept;
  const std::string_view queue_name = vesk_code_domain::edge_category::name(ec::QUEUE_FLOWS);
  const std::string_view event_name = vesk_code_domain::edge_category::name(ec::EVENT_FLOWS);
  for (const LoopLink& l : all_links) {
    if (l.mechanism == queue_name) kept.push_back({&l, ec::QUEUE_FLOWS});
    if (l.mechanism == event_name) kept.push_back({&l, ec::EVENT_FLOWS});
  }
  if (kept.empty()) return;
  std::vector<std::string> services;
  for (const Kept& k : kept) {
    services.push_back(k.link->from);
    services.push_back(k.link->to);
  }
  sort_unique(services);
  // Each name looked up was put into `services` above, so `lower_bound` lands exactly on it. With
  // services a, b, c the link b -> a becomes the edge 1 -> 0.
  auto position = [&](const std::string& s) {
    return static_cast<std::uint64_t>(std::lower_bound(services.begin(), services.end(), s) - services.begin());
  };
  // These ids are positions in `services`, not nodes of the merged graph, and must never be handed
  // to the locator or the service lookup in `ctx`.
  std::vector<NodeId> ids(services.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = NodeId{i};
  std::vector<Edge> edges;
  for (const Kept& k : kept) {
    Edge e;
    e.from = NodeId{position(k.link->from)};
    e.to = NodeId{position(k.link->to)};
    e.category = k.category;
    edges.push_back(std::move(e));
  }
  const structure::EdgeView<Edge> view(ids, edges);
  const Adjacency adjacency = Adjacency::build_capped(view, CategorySet::all(), vesk_activation::ADJACENCY_CAP);
  const auto comps = vesk_activation::algo::cycles::strongly_connected(adjacency);

  // 2. One row per component that no node-level loop covers.
  std::optional<std::unordered_map<std::string_view, NodeId>> by_qname;
  for (const Component& comp : comps) {
    std::vector<std::string> names;
    // The lookup compares whole vectors, so order matters. Since ids follow the sorted service
    // list, a component in ascending id order gives names in the sorted form that `covered` holds.
    for (const NodeId n : comp) names.push_back(services[n.value]);
    if (covered.contains(names)) continue;
    // Built at most once, and only when an uncovered component appears, because it visits all
    // nodes of all repos. If several nodes share a qname, the first one met is kept.
    if (!by_qname) {
      by_qname.emplace();
      for (const auto& repo : ctx.graph().repos) {
        for (const auto& node : repo.nodes) {
          if (const auto q = repo.nav.qnames.find(node.id); q != repo.nav.qnames.end()) {
            by_qname->try_emplace(q->second, node.id);
          }
        }
      }
    }
    Pending p;
    CycleRow& row = p.row;
    for (const Hop& h : vesk_activation::algo::cycles::witness_cycle(adjacency, comp, comp.front())) {
      // The category is part of the match because a queue link and an event link may join the same
      // two services. Of several matching links, the first supplies the channel and the example
      // nodes.
      const auto link = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
        return k.category == h.category && k.link->from == services[h.from.value] &&
               k.link->to == services[h.to.value];
      });
      if (link == kept.end()) continue;
      const LoopLink& l = *link->link;
      // The qname fields of this hop hold service names. File and line stay unset unless the
      // link's example source is found in the graph.
      CycleHop hop{l.from, l.to, l.mechanism, l.channel, std::nullopt, std::nullopt};
      if (const auto n = by_qname->find(l.example_from_qname); n != by_qname->end()) {
        const answers::Located at = ctx.locator().locate(n->second);
        hop.file = at.file;
        hop.line = at.line;
        p.member_ids.push_back(n->second);
      }
      // The example target joins only the scope test; the hop's place comes from the source.
      if (const auto n = by_qname->find(l.example_to_qname); n != by_qname->end()) p.member_ids.push_back(n->second);
      row.mechanisms.push_back(hop.category);
      row.channels.push_back(l.channel);
      row.witness.push_back(std::move(hop));
    }
    row.kind = "possible_loop";
    row.tier = "heuristic";
    row.services = names;
    // The size has to be read before the next line moves `names` away.
    row.size = names.size();
    row.members = std::move(names);
    sort_unique(row.mechanisms);
    sort_unique(row.channels);
    row.note = std::string(POSSIBLE_LOOP_NOTE);
    pending.push_back(std::move(p));
  }
}

// Import cycles: components of the module import graph.
void import_cycles(Ctx& ctx, Counters& counters, std::vector<Pending>& pending) {
  const ModuleImports imports = module_import_graph(ctx.graph());
  const ModuleImportsView view(imports);
  const Adjacency adjacency =
      Adjacency::build_capped(view, CategorySet::of({ec::IMPORTS}), vesk_activation::ADJACENCY_CAP);
  const auto comps = vesk_activation::algo::cycles::strongly_connected(adjacency);
  count(counters, comps);
  for (const Component& comp : comps) {
    // Used twice: its first entry fixes where the witness starts, the module with the least qname,
    // and its order becomes the member list.
    const auto ordered = ctx.by_qname(comp);
    Pending p;
    CycleRow& row = p.row;
    const auto witness = vesk_activation::algo::cycles::witness_cycle(adjacency, comp, ordered.front().second);
    row.witness.reserve(witness.size());
    // A witness is a cycle: each hop starts where the last one ended, so every
    // module is located once.
    std::optional<answers::Located> next_from;
    bool heuristic = false;
    for (const Hop& h : witness) {
      // The first hop, or one that does not start where the last ended, is located afresh. The old
      // `next_from` has to be taken here, before the next line overwrites it.
      const answers::Located from = next_from && next_from->id == h.from ? std::move(*next_from)
                                                                         : ctx.locator().locate(h.from);
      next_from = ctx.locator().locate(h.to);
      CycleHop hop;
      hop.from_qname = from.qname;
      hop.to_qname = next_from->qname;
      hop.category = std::string(vesk_code_domain::edge_category::name(h.category));
      // The index maps a (from, to) pair to one position that is valid in both `evidence` and
      // `edges`. A hop without an entry is placed at its source module and does not affect the
      // tier.
      const auto at = imports.index.find({h.from, h.to});
      if (at != imports.index.end()) {
        const std::optional<Evidence>& evidence = imports.evidence[at->second];
        // One heuristic hop on the witness marks the whole row; edges of the component off the
        // witness are not looked at.
        heuristic = heuristic || answers::tier_of(evidence, imports.edges[at->second]).tier == answers::TIER_HEURISTIC;
        place_hop(hop, evidence, from);
      } else {
        place_hop(hop, std::nullopt, from);
      }
      row.witness.push_back(std::move(hop));
    }
    row.kind = "import_cycle";
    row.tier = std::string(answers::cycle_tier(heuristic));
    // Unlike flow loops, an import cycle has no minimum here: it is reported with one service or
    // none.
    row.services = ctx.services_of(comp);
    row.mechanisms = {std::string(vesk_code_domain::edge_category::name(ec::IMPORTS))};
    row.size = comp.size();
    for (const auto& [q, id] : ordered) row.members.push_back(q);
    p.member_ids = comp;
    pending.push_back(std::move(p));
  }
}

// Serves as sort order and as index into the four-slot `by_kind` array, so a fifth rank needs a
// larger array. Any kind not named here shares rank 3 with import cycles.
int kind_rank(std::string_view kind) {
  if (kind == "event_loop") return 0;
  if (kind == "call_loop") return 1;
  if (kind == "possible_loop") return 2;
  return 3;
}

}  // namespace

// Both families, no scope, and at most 50 listed members per row.
CycleArgs CycleArgs::defaults() { return CycleArgs{{"event", "import"}, std::nullopt, 50}; }

void CycleHop::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("from_qname", from_qname).field("to_qname", to_qname).field("category", category);
  w.field_or_null("channel", channel).field_or_null("file", file).field_or_null("line", line).end_object();
}

void CycleRow::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("kind", kind).field("tier", tier);
  w.list("services", services).list("mechanisms", mechanisms).list("channels", channels);
  w.field("size", size).list("members", members).list("witness", witness).field_or_null("note", note).end_object();
}

std::string rows_json(const std::vector<CycleRow>& rows) {
  return vesk_core::json::text_of(rows);
}

// Matching is exact, including case. "all" expands to both families, and anything else, the empty
// string included, returns an error text that lists the accepted values.
std::expected<std::vector<std::string>, std::string> kinds_for(std::string_view kind) {
  if (kind == "all") return std::vector<std::string>{"event", "import"};
  if (kind == "event") return std::vector<std::string>{"event"};
  if (kind == "import") return std::vector<std::string>{"import"};
  return std::unexpected(fmt::format("unknown cycle kind `{}` (expected {}, {} or {})", kind, "event", "import", "all"));
}

std::vector<CycleRow> cycles_with_links(const MergedGraph& graph, const services::LabelMap& labels, const CycleArgs& args,
                                        const LinksFn& links) {
  Ctx ctx(graph, labels);
  Counters counters;
  std::vector<Pending> pending;
  // Accepts "all" inside the list as well, so callers need not expand it through `kinds_for`
  // first. An empty list runs no finder.
  auto asks = [&](std::string_view family) {
    return std::find(args.kinds.begin(), args.kinds.end(), family) != args.kinds.end() ||
           std::find(args.kinds.begin(), args.kinds.end(), "all") != args.kinds.end();
  };

  // 1. The families: event and call loops, possible loops, then import cycles.
  if (asks("event")) {
    // This order is required: `possible_loops` takes the flow rows in `pending` as the loops
    // already explained, and would report them again if it ran first.
    flow_loops(ctx, counters, pending);
    possible_loops(ctx, links, pending);
  }
  if (asks("import")) import_cycles(ctx, counters, pending);

  // 2. The scope: a row goes when one of its members has a file outside.
  if (args.scope) {
    const std::string prefix = answers::resolve_scope(graph, *args.scope);
    const std::size_t before = pending.size();
    // Has to run while `member_ids` still sits beside its row. Nodes without a file never remove a
    // row, so a possible loop with none of its example nodes found passes any scope.
    std::erase_if(pending, [&](const Pending& p) {
      return std::any_of(p.member_ids.begin(), p.member_ids.end(), [&](NodeId n) {
        const auto file = ctx.locator().file_of(n);
        return file && !answers::in_scope(*file, prefix);
      });
    });
    vesk_core::diag::diag_line(fmt::format("[scope] cycles scope={}: {} -> {}", prefix, before, pending.size()));
  }

  // 3. Order on the full member lists, then the member cap.
  std::vector<CycleRow> rows;
  rows.reserve(pending.size());
  // Only the rows move on; the ids were needed just for the scope test.
  for (Pending& p : pending) rows.push_back(std::move(p.row));
  // Kind first, then larger loops, then member names: an event loop of 2 precedes an import cycle
  // of 9. Cutting the lists before this sort could make rows of equal size tie when they differ
  // only past the cap.
  std::stable_sort(rows.begin(), rows.end(), [](const CycleRow& a, const CycleRow& b) {
    const int ka = kind_rank(a.kind), kb = kind_rank(b.kind);
    if (ka != kb) return ka < kb;
    if (a.size != b.size) return a.size > b.size;
    return a.members < b.members;
  });
  // Counted after the scope filter, whereas `sccs` and `nodes` were summed before it, so the
  // figures in the log line need not add up.
  std::uint64_t by_kind[4] = {};
  for (CycleRow& r : rows) {
    ++by_kind[kind_rank(r.kind)];
    // A cap of 0 means no limit. `size` keeps the full count: 80 members under a cap of 50 give 50
    // names and size 80.
    if (args.max_members > 0 && r.members.size() > args.max_members) r.members.resize(args.max_members);
  }
  vesk_core::diag::diag_line(fmt::format(
      "[cycles] event_loops={} call_loops={} possible={} import_cycles={} (sccs={} nodes={})", by_kind[0], by_kind[1],
      by_kind[2], by_kind[3], counters.sccs, counters.nodes));
  return rows;
}

}  // namespace vesk_engine::cycles
