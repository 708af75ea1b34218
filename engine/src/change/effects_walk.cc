// The effect walk: input checks, seed resolution, the walk graph with one
// synthetic node per sink, and the breadth-first walk to the hits.
#include "change/effects_walk.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "change/walk_support.h"
#include "vesk/activation/adjacency.h"
#include "vesk/activation/reach.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::effects {

namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
using vesk_core::Edge;

namespace {

// The classes in sink-table order, as the filter errors list them.
constexpr std::string_view VALID_CLASSES[] = {"db",        "email",    "queue_produce", "http_call",
                                              "event_emit", "rpc_call", "ws_send",       "graphql_op"};

std::string valid_classes() { return fmt::format("{}", fmt::join(VALID_CLASSES, ", ")); }

// A synthetic id is the real one scrambled, stepped on until no node or edge
// end of the graph (nor an earlier synthetic node) uses it.
constexpr std::uint64_t SINK_SALT = 0x5EEDE44EC75F0A1Dull;
// The step is odd, so repeated addition modulo 2^64 visits every 64-bit value before repeating;
// the probing loop in target() therefore ends as long as one id is free.
constexpr std::uint64_t SINK_STEP = 0x9E3779B97F4A7C15ull;

}  // namespace

KindMap kind_map(const MergedGraph& graph) {
  KindMap kinds;
  for (const auto& repo : graph.repos) {
    // try_emplace leaves an existing entry alone, so for a node listed by several repositories the
    // order of graph.repos decides which kind and repository are kept.
    for (const auto& [id, kind] : repo.nav.kinds) kinds.try_emplace(id, KindEntry{kind, repo.repo});
  }
  return kinds;
}

std::expected<std::vector<std::string>, std::string> kept_names(std::span<const std::string> names) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (const std::string& name : names) {
    const std::string_view t = vesk_code_domain::unicode_ws::trim(name);
    // Comparison happens after trimming: " a ", "a" and "" leave the single name "a". The views in
    // seen point into names, so names must not change during the loop.
    if (t.empty() || !seen.insert(t).second) continue;
    kept.emplace_back(t);
  }
  if (kept.empty()) return std::unexpected(std::string("effects: no seed qname given"));
  // The limit applies to distinct trimmed names, so repeats and blanks in a long input do not
  // count against it.
  if (kept.size() > MAX_SEEDS) {
    return std::unexpected(fmt::format("effects: {} seed names, more than the {} one answer takes; name fewer",
                                       kept.size(), MAX_SEEDS));
  }
  return kept;
}

std::expected<std::vector<std::string_view>, std::string> class_filter(std::span<const std::string> classes) {
  std::vector<std::string_view> filter;
  bool any = false;
  for (const std::string& entry : classes) {
    const std::string_view t = vesk_code_domain::unicode_ws::trim(entry);
    if (t.empty()) continue;
    any = true;
    // Matching ignores ASCII case, so "DB" finds "db". The view stored is the table's own entry,
    // which has static storage, so the filter stays valid after the caller's strings are gone.
    const auto* found = std::find(std::begin(VALID_CLASSES), std::end(VALID_CLASSES), vesk_code_domain::path_text::ascii_lower(t));
    if (found == std::end(VALID_CLASSES)) {
      return std::unexpected(fmt::format("unknown effect class `{}`; valid: {}", t, valid_classes()));
    }
    if (std::find(filter.begin(), filter.end(), *found) == filter.end()) filter.push_back(*found);
  }
  // A filter that was given but holds only blanks is an error, not the same as no filter; walk()
  // calls this only when args.classes is set.
  if (!any) return std::unexpected(fmt::format("effects: the class filter is empty; valid: {}", valid_classes()));
  return filter;
}

bool is_flow(EdgeCategoryId c) {
  return c == ec::HTTP_CALLS || c == ec::GRPC_CALLS || c == ec::RPC_CALLS || c == ec::GRAPHQL_CALLS ||
         c == ec::QUEUE_FLOWS || c == ec::WS_CONNECTS || c == ec::EVENT_FLOWS;
}

std::vector<EdgeCategoryId> walk_categories(bool cross_service) {
  std::vector<EdgeCategoryId> out;
  for (EdgeCategoryId c : profile::CODE_PROFILE.carry_categories) {
    // Tests, documents and shared schemas describe code; they do not run it.
    if (c == ec::TESTS || c == ec::DOCUMENTS || c == ec::SHARES_SCHEMA || c == ec::SHARES_DATA_ENTITY) continue;
    // Flow categories lead from a sender to its receiver in another service, so they are followed
    // only when the caller asks for that.
    if (!cross_service && is_flow(c)) continue;
    out.push_back(c);
  }
  return out;
}

// Must run only after known_ holds every real id, because the id chosen here is checked against
// that set alone. An edge whose target has no kind, or whose kind and category match no sink row,
// keeps its real target.
NodeId WalkGraph::target(const Edge& edge) {
  const auto k = kinds_->find(edge.to);
  if (k == kinds_->end()) return edge.to;
  const auto row = profile::CODE_PROFILE.effect_sink(k->second.kind, edge.category);
  if (!row) return edge.to;
  // Each real sink gets one synthetic node, shared by all sink edges that land on it. The row and
  // class recorded are those of the edge that created it, so they depend on edge order.
  if (const auto made = synthetic_of_.find(edge.to); made != synthetic_of_.end()) return made->second;
  std::uint64_t id = edge.to.value ^ SINK_SALT;
  while (known_.contains(id)) id += SINK_STEP;
  // The new id joins known_ at once so that a later sink cannot pick it. The two maps and the two
  // lists below must be extended together, since build() looks entries up with at().
  known_.insert(id);
  const NodeId synthetic{id};
  synthetic_of_.emplace(edge.to, synthetic);
  sinks_.emplace(synthetic, SinkOf{edge.to, row->index, row->sink->name});
  made_.push_back(synthetic);
  nodes_.push_back(synthetic);
  return synthetic;
}

WalkGraph WalkGraph::build(const MergedGraph& graph, std::span<const EdgeCategoryId> categories, const KindMap& kinds,
                           bool cross_service) {
  WalkGraph w;
  // Borrowed, not copied: the map must outlive every call to target(), all of which happen inside
  // this function.
  w.kinds_ = &kinds;
  w.nodes_ = graph.node_ids();
  w.known_.reserve(w.nodes_.size() * 2);
  for (NodeId id : w.nodes_) w.known_.insert(id.value);
  // Edge ends are added for all categories, walked or not, because an edge may name a node that
  // node_ids() does not list. This pass has to finish before the first target() call below.
  for (const Edge& e : graph.all_edges()) {
    w.known_.insert(e.from.value);
    w.known_.insert(e.to.value);
  }
  const auto walked = vesk_activation::CategorySet::of(categories);
  for (const Edge& e : graph.all_edges()) {
    if (!walked.contains(e.category)) continue;
    const NodeId to = kinds.empty() ? e.to : w.target(e);
    w.edges_.push_back(change::walk_edge(e.from, to, e));
  }
  // At this point synthetic nodes have incoming edges but no outgoing ones, which is what stops
  // the walk at a sink. Without cross-service flows the graph is complete.
  if (!cross_service) return w;

  // A send leads on to its receivers: each batch of new synthetic nodes takes
  // the flow edges of its real nodes, which may land on further sinks.
  std::vector<const Edge*> flows;
  std::unordered_map<NodeId, std::vector<std::size_t>> flows_from;
  for (const Edge& e : graph.all_edges()) {
    if (!is_flow(e.category)) continue;
    // Stores positions in flows rather than pointers, so that a batch can later be sorted back
    // into graph order.
    flows_from[e.from].push_back(flows.size());
    flows.push_back(&e);
  }
  std::size_t done = 0;
  while (done < w.made_.size()) {
    std::vector<std::size_t> batch;
    // The end is fixed before any edge is added, because target() may append to made_. With two
    // synthetic nodes the first round covers 0 and 1; if it makes a third, the next round covers
    // only 2. A real sink is made once, so the rounds run out even when flows form a cycle.
    const std::size_t end = w.made_.size();
    for (std::size_t i = done; i < end; ++i) {
      const auto f = flows_from.find(w.sinks_.at(w.made_[i]).real);
      if (f != flows_from.end()) batch.insert(batch.end(), f->second.begin(), f->second.end());
    }
    std::sort(batch.begin(), batch.end());  // the merged graph's edge order
    for (std::size_t fi : batch) {
      const Edge& e = *flows[fi];
      // The copied flow edge leaves from the synthetic node, since that is where the walk arrives.
      // The lookup cannot fail: the batch holds only edges whose source already has a synthetic
      // node.
      const NodeId from = w.synthetic_of_.at(e.from);
      const NodeId to = kinds.empty() ? e.to : w.target(e);
      w.edges_.push_back(change::walk_edge(from, to, e));
    }
    done = end;
  }
  return w;
}

vesk_activation::NodeList WalkGraph::node_ids() const { return nodes_; }

std::unique_ptr<vesk_activation::EdgeCursor> WalkGraph::edges() const {
  return std::make_unique<change::EdgeSpanCursor>(edges_);
}

NodeId WalkGraph::real(NodeId id) const {
  const auto s = sinks_.find(id);
  return s == sinks_.end() ? id : s->second.real;
}

namespace {

// Step 5: the resolved nodes become the start list, a configuration key
// giving way to the code that reads it.
void start_list(const MergedGraph& graph, const std::vector<NodeId>& resolved, WalkResult& r) {
  std::unordered_set<NodeId> config;
  for (NodeId id : resolved) {
    const auto k = r.kinds.find(id);
    if (k == r.kinds.end() || k->second.kind != nk::CONFIG_KEY) continue;
    // Counts names, while config_seeds holds distinct nodes: two names that resolve to the same
    // key give 2 here and one entry there.
    ++r.config_seed_names;
    if (config.insert(id).second) r.config_seeds.push_back(id);
  }
  std::unordered_map<NodeId, std::vector<NodeId>> readers;
  if (!config.empty()) {
    for (const Edge& e : graph.all_edges()) {
      // The edge runs from the reading code to the key, so the reader is the source end.
      if (e.category == ec::READS_CONFIG && config.contains(e.to)) readers[e.to].push_back(e.from);
    }
  }
  std::vector<NodeId> via_order;
  for (NodeId key : r.config_seeds) {
    const auto rs = readers.find(key);
    // A key that nothing reads contributes no start node, so the start list can end up empty
    // although names resolved.
    if (rs == readers.end()) continue;
    for (NodeId reader : rs->second) {
      // A reader of several seed keys is credited to the first of them in resolution order and
      // enters via_order once.
      if (r.via.emplace(reader, key).second) via_order.push_back(reader);
    }
  }
  std::vector<NodeId> starts;
  std::unordered_set<NodeId> entered;
  for (NodeId id : resolved) {
    if (!config.contains(id) && entered.insert(id).second) starts.push_back(id);
  }
  for (NodeId id : via_order) {
    if (entered.insert(id).second) starts.push_back(id);
  }
  // Runs after via_order has been used: a node that is both named and a reader stays a start node
  // but loses its link to the key.
  for (NodeId id : resolved) r.via.erase(id);  // a seed named directly has no key
  for (NodeId id : starts) r.starts.push_back(StartNode{r.locator->locate(id).qname, id});
  // The sorted order is also the order in which seeds enter the search. Different nodes may share
  // a qname, so the id settles ties and keeps the result repeatable.
  std::stable_sort(r.starts.begin(), r.starts.end(), [](const StartNode& a, const StartNode& b) {
    if (a.qname != b.qname) return a.qname < b.qname;
    return a.id.value < b.id.value;
  });
}

}  // namespace

std::expected<WalkResult, std::string> walk(const MergedGraph& graph, std::span<const std::string> names,
                                            const EffectsArgs& args, const find::FindIndex* index) {
  WalkResult r;
  // 1-2. Input checks, before any graph work.
  auto kept = kept_names(names);
  if (!kept) return std::unexpected(kept.error());
  r.names = std::move(*kept);
  if (args.classes) {
    auto filter = class_filter(*args.classes);
    if (!filter) return std::unexpected(filter.error());
    r.filter = std::move(*filter);
    r.has_filter = true;
  }

  // 3-4. Kinds, then each name by its best find row when that row is exact.
  r.kinds = kind_map(graph);
  r.locator = std::make_unique<answers::Locator>(graph);
  std::unique_ptr<find::FindIndex> own;
  // A caller's index is used as it is; otherwise one is built here and owned by this call, so the
  // raw pointer stays valid until the function returns.
  if (index == nullptr) {
    own = std::make_unique<find::FindIndex>(graph);
    index = own.get();
  }
  std::vector<NodeId> resolved;
  for (const std::string& name : r.names) {
    find::SearchResult found = find::search(*index, name, find::FindOptions{std::nullopt, std::nullopt, 3});
    // Only the top row decides. A name whose best match is not exact is reported as unresolved
    // rather than walked from a guess.
    if (!found.rows.empty() && (found.rows[0].match == "exact_qname" || found.rows[0].match == "exact_name")) {
      resolved.push_back(found.rows[0].id);
      continue;
    }
    // The emptiness test has to come before the push_back below; it is what limits the suggestions
    // to the first unresolved name.
    if (r.unresolved.empty()) r.suggestions = std::move(found.rows);
    r.unresolved.push_back(name);
  }
  r.resolved = resolved.size();

  // 5. Start list.
  start_list(graph, resolved, r);
  // Not an error: the result still carries the unresolved names, suggestions and configuration
  // seeds, with no hits.
  if (r.starts.empty()) return r;

  // 6-8. One walk from every start node over the sink-redirected graph.
  const std::vector<EdgeCategoryId> categories = walk_categories(args.cross_service);
  const WalkGraph wg = WalkGraph::build(graph, categories, r.kinds, args.cross_service);
  const auto adjacency = vesk_activation::Adjacency::build_capped(
      wg, vesk_activation::CategorySet::of(categories), vesk_activation::ADJACENCY_CAP);
  std::vector<NodeId> seeds;
  for (const StartNode& s : r.starts) seeds.push_back(s.id);
  const auto bfs = vesk_activation::algo::reach::bfs(adjacency, seeds, vesk_activation::Walk::Forward,
                                                     static_cast<std::size_t>(std::min<std::uint64_t>(args.depth, SIZE_MAX)));
  r.reached = bfs.reached.size();

  // 9. Hits, each with the path back to its seed; the walked set.
  std::unordered_map<NodeId, std::pair<NodeId, EdgeCategoryId>> parent;
  parent.reserve(bfs.reached.size());
  r.walked.insert(seeds.begin(), seeds.end());
  for (const auto& reached : bfs.reached) {
    parent.emplace(reached.node, std::make_pair(reached.parent, reached.category));
    const auto sink = wg.sinks().find(reached.node);
    if (sink == wg.sinks().end()) {
      // A node found exactly at the depth limit was reached but its edges were not followed, so it
      // stays out of the walked set. With depth 2, nodes at depth 1 are added and those at depth 2
      // are not.
      if (reached.depth < args.depth) r.walked.insert(reached.node);
      continue;
    }
    Hit hit;
    hit.row = sink->second.row;
    hit.klass = sink->second.klass;
    hit.sink = sink->second.real;
    hit.depth = reached.depth;
    NodeId at = reached.node;
    // Climbs parent links from the sink until a node has none, which is the seed. This relies on
    // parents being listed before their children. For seed A, then B, then sink S, it collects B
    // to S and A to B, and the reverse below puts A first. real() hides synthetic ids, including
    // those of sinks passed through on the way.
    for (auto p = parent.find(at); p != parent.end(); p = parent.find(at)) {
      hit.path.push_back(Hop{wg.real(p->second.first), wg.real(at), p->second.second});
      at = p->second.first;
    }
    std::reverse(hit.path.begin(), hit.path.end());
    hit.seed = at;
    r.hits.push_back(std::move(hit));
  }
  return r;
}

}  // namespace vesk_engine::effects
