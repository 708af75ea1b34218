// Feature flows: entry points grouped into records by key, each with its
// callers, the steps it reaches, its weakest link and the record's data sources.
#include "vesk/engine/flows/feature_flows.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/reach.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/flows/trace.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::feature_flows {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Confidence;
using vesk_core::EdgeCategoryId;

namespace {

constexpr NodeKindId FLOW_ENTRY_KINDS[] = {nk::ROUTE,         nk::GRPC_SERVICE, nk::QUEUE_CONSUMER, nk::GRAPHQL_RESOLVER,
                                           nk::WS_HANDLER,    nk::EVENT_HANDLER, nk::CLI_COMMAND,   nk::CRON_JOB,
                                           nk::GRPC_SERVER,   nk::RPC_PROCEDURE};
// Used twice: Ctx records confidences for these categories, and feature_flows builds the backward
// caller adjacency from them. Both must read the same list, or callers would be reported with the
// Weak fallback.
constexpr EdgeCategoryId CALLER_CATEGORIES[] = {ec::HTTP_CALLS,   ec::GRPC_CALLS,    ec::RPC_CALLS,   ec::QUEUE_FLOWS,
                                                ec::EVENT_FLOWS,  ec::WS_CONNECTS,   ec::GRAPHQL_CALLS, ec::CLI_INVOKES,
                                                ec::CALLS,        ec::INJECTS};
// Bounds the climb from a node to its module in data_sources, and so also ends it if the parent
// links form a cycle. A module 16 links up is still found, one 17 links up is not.
constexpr std::size_t MAX_CLIMB = 16;

// Identifies an edge by both ends and its category, since two nodes can be joined by edges of
// several categories with different confidences.
struct EdgeKey {
  std::uint64_t from;
  std::uint64_t to;
  std::uint32_t category;
  bool operator==(const EdgeKey&) const = default;
};
// Mixes the three parts with wrapping unsigned arithmetic. The source is multiplied before the
// target is added, so an edge and its reverse do not simply hash alike. Collisions cost time but
// not correctness, as equality compares the full key.
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const {
    std::uint64_t h = k.from * 0x9E3779B97F4A7C15ull;
    h ^= (k.to + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
    h ^= k.category * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h);
  }
};

// The tables of one call, read in one pass over the graph.
struct Ctx {
  // Graph and labels are held by reference, so both must outlive the Ctx.
  const MergedGraph& graph;
  const services::LabelMap& labels;
  // Must stay declared before sides: members are initialised in declaration order, and sides is
  // constructed from the locator.
  answers::Locator locator;
  trace::Sides sides;
  std::unordered_map<NodeId, NodeKindId> kind_of;
  std::unordered_map<EdgeKey, Confidence, EdgeKeyHash> edge_confidence;
  // Maps a node to its container and the category of the edge that joins them; data_sources climbs
  // these links.
  std::unordered_map<NodeId, std::pair<NodeId, EdgeCategoryId>> parent_of;
  // Maps a node to the data nodes it accesses directly, in edge order and with repeats kept;
  // data_sources folds the repeats.
  std::unordered_map<NodeId, std::vector<NodeId>> accesses;

  Ctx(const MergedGraph& g, const services::LabelMap& l) : graph(g), labels(l), locator(g), sides(g, locator) {
    const auto& profile = profile::CODE_PROFILE;
    // A node listed by several repositories keeps the kind from the first one, because try_emplace
    // leaves an existing value alone.
    for (const auto& repo : g.repos)
      for (const auto& [id, kind] : repo.nav.kinds) kind_of.try_emplace(id, kind);
    const auto is_caller = [](EdgeCategoryId c) {
      return std::find(std::begin(CALLER_CATEGORIES), std::end(CALLER_CATEGORIES), c) != std::end(CALLER_CATEGORIES);
    };
    // One pass fills three tables, and an edge may land in more than one. For parallel edges with
    // the same key the first confidence stays, and a node with several containers keeps the first
    // one met, whether it came from DEFINES or CONTAINS.
    for (const auto& e : g.all_edges()) {
      if (profile.carries(e.category) || is_caller(e.category))
        edge_confidence.try_emplace(EdgeKey{e.from.value, e.to.value, e.category.value}, e.confidence);
      if (e.category == ec::DEFINES || e.category == ec::CONTAINS) parent_of.try_emplace(e.to, e.from, e.category);
      if (e.category == ec::ACCESSES_DATA) accesses[e.from].push_back(e.to);
    }
  }

  // Builds the output form of a node. The via argument is empty for the entry point itself, which
  // no edge led to, and the confidence is stored as text that weakest_of later reads back.
  FlowStep step(NodeId id, std::uint64_t depth, std::optional<EdgeCategoryId> via, Confidence confidence,
                bool cross) {
    const answers::Located& at = sides.located(id);
    FlowStep s;
    s.qname = at.qname;
    s.kind = at.kind;
    s.service = sides.flow_service(id, labels);
    if (via) s.via = std::string(vesk_code_domain::edge_category::name(*via));
    s.confidence = std::string(vesk_core::confidence_text(confidence));
    s.cross_service = cross;
    s.depth = depth;
    s.file = at.file;
    s.line = at.line;
    return s;
  }

  // The direction matters: from is the source of the edge in the graph. An edge that was not
  // recorded counts as Weak, so a missing entry can lower a flow's rating but never raise it.
  Confidence confidence(NodeId from, NodeId to, EdgeCategoryId category) const {
    const auto it = edge_confidence.find(EdgeKey{from.value, to.value, category.value});
    return it == edge_confidence.end() ? Confidence::Weak : it->second;
  }
};

using Stepped = std::pair<FlowStep, NodeId>;

// One walk from an entry point, its steps sorted by depth, qname and id.
std::vector<Stepped> walk(Ctx& ctx, const vesk_activation::Adjacency& adjacency, NodeId entry,
                          vesk_activation::Walk direction, std::size_t depth) {
  namespace reach = vesk_activation::algo::reach;
  const NodeId seeds[] = {entry};
  // In a backward walk the parent is the node nearer the entry. If F calls entry E, the walk
  // yields parent E and node F, and the confidence is looked up under F to E.
  const bool backward = direction == vesk_activation::Walk::Backward;
  std::vector<Stepped> out;
  for (const auto& r : reach::bfs(adjacency, seeds, direction, depth).reached) {
    // A caller is the source of the edge that led to it.
    const Confidence c =
        backward ? ctx.confidence(r.node, r.parent, r.category) : ctx.confidence(r.parent, r.node, r.category);
    const bool cross = ctx.sides.cross(r.parent, r.node).first;
    out.emplace_back(ctx.step(r.node, r.depth, r.category, c, cross), r.node);
  }
  // Orders by depth first, so nearer steps come first, then by qname and id, so that ties do not
  // depend on the order in which the walk met the nodes.
  std::stable_sort(out.begin(), out.end(), [](const Stepped& a, const Stepped& b) {
    if (a.first.depth != b.first.depth) return a.first.depth < b.first.depth;
    if (a.first.qname != b.first.qname) return a.first.qname < b.first.qname;
    return a.second.value < b.second.value;
  });
  return out;
}

// Collects the data nodes behind a record in two tiers: FACT when a node of the flow accesses the
// data itself, HEURISTIC when the access belongs to the module that encloses such a node. The map
// holds one row per data qname and yields them in qname order.
std::vector<FlowSink> data_sources(Ctx& ctx, const std::vector<NodeId>& flow_nodes) {
  std::map<std::string, FlowSink, std::less<>> rows;
  const auto offer = [&](NodeId data, NodeId from, std::string_view tier, std::string_view via) {
    const answers::Located& at = ctx.sides.located(data);
    FlowSink sink{at.qname, at.kind, std::string(via), std::string(tier), ctx.sides.located(from).qname};
    // Inserts a copy, so that sink is still intact for the comparison and the move below.
    const auto [it, fresh] = rows.try_emplace(sink.qname, sink);
    // The smallest tier, from and via win, whatever order the offers arrive in. "FACT" sorts
    // before "HEURISTIC", so a direct access replaces a module-level guess for the same data;
    // renaming a tier could reverse that.
    if (!fresh && std::tie(sink.tier, sink.from, sink.via) < std::tie(it->second.tier, it->second.from, it->second.via))
      it->second = std::move(sink);
  };
  const auto kind_is_module = [&](NodeId id) {
    const auto k = ctx.kind_of.find(id);
    return k != ctx.kind_of.end() && k->second == nk::MODULE;
  };
  std::unordered_set<NodeId> seen;
  for (const NodeId node : flow_nodes) {
    // Entries of one record can reach the same nodes, so repeats are dropped here.
    if (!seen.insert(node).second) continue;
    if (const auto a = ctx.accesses.find(node); a != ctx.accesses.end())
      for (const NodeId t : a->second) offer(t, node, "FACT", "ACCESSES_DATA");
    // A module's own accesses were just offered as FACT, and the climb does not go on to a module
    // around it.
    if (kind_is_module(node)) continue;
    NodeId at = node;
    for (std::size_t i = 0; i < MAX_CLIMB; ++i) {
      const auto p = ctx.parent_of.find(at);
      if (p == ctx.parent_of.end()) break;
      // The category belongs to the link just climbed. For a method in a class in a module, the
      // reported via is therefore the link from module to class, not the one from class to method.
      const auto [parent, category] = p->second;
      if (kind_is_module(parent)) {
        // The climb ends at the nearest module even when that module accesses no data. As an
        // example, if function f sits in module m and m accesses orders, f yields a HEURISTIC row
        // for orders with m as its from.
        if (const auto a = ctx.accesses.find(parent); a != ctx.accesses.end())
          for (const NodeId t : a->second)
            offer(t, parent, "HEURISTIC", vesk_code_domain::edge_category::name(category));
        break;
      }
      at = parent;
    }
  }
  std::vector<FlowSink> out;
  out.reserve(rows.size());
  for (auto& [q, sink] : rows) out.push_back(std::move(sink));
  return out;
}

// Takes the maximum over both lists, which relies on Confidence ordering its values from Strong up
// to Weak. Two empty lists give Strong, and so does text other than "weak" or "medium", so these
// words must match what confidence_text produces.
std::string_view weakest_of(const std::vector<Stepped>& a, const std::vector<Stepped>& b) {
  Confidence weakest = Confidence::Strong;
  for (const auto* list : {&a, &b})
    for (const auto& [s, id] : *list) {
      const Confidence c = s.confidence == "weak" ? Confidence::Weak
                           : s.confidence == "medium" ? Confidence::Medium
                                                      : Confidence::Strong;
      weakest = std::max(weakest, c);
    }
  return vesk_core::confidence_text(weakest);
}

}  // namespace

// Absent optional values are written as null, so the set of keys is the same for each step.
void FlowStep::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("qname", qname)
      .field("kind", kind)
      .field_or_null("service", service)
      .field_or_null("via", via)
      .field("confidence", confidence)
      .field("cross_service", cross_service)
      .field("depth", depth)
      .field_or_null("file", file)
      .field_or_null("line", line)
      .end_object();
}

void FlowEntry::write(vesk_core::json::Writer& w) const {
  w.begin_object().key("entry");
  entry.write(w);
  w.field("weakest", weakest).key("callers").begin_array();
  for (const auto& s : callers) s.write(w);
  w.end_array().key("steps").begin_array();
  for (const auto& s : steps) s.write(w);
  w.end_array().end_object();
}

void FlowSink::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("qname", qname)
      .field("kind", kind)
      .field("via", via)
      .field("tier", tier)
      .field("from", from)
      .end_object();
}

void FeatureFlow::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("feature", feature).list("services", services).key("entries").begin_array();
  for (const auto& e : entries) e.write(w);
  w.end_array().key("data_sources").begin_array();
  for (const auto& d : data_sources) d.write(w);
  w.end_array().end_object();
}

std::string records_json(const std::vector<FeatureFlow>& records) {
  return vesk_core::json::text_of(records);
}

// Collects entry nodes, narrows them by scope, keys them and then walks from each one in both
// directions. Forward walks give steps and feed the data sources, while backward walks give
// callers.
std::vector<FeatureFlow> feature_flows(const MergedGraph& graph, const services::LabelMap& labels,
                                       const FlowOptions& options) {
  // 1. Tables.
  Ctx ctx(graph, labels);

  // 2. Entry points of the flow kinds, first repository wins.
  std::vector<EntryNode> entry_nodes;
  // An id is claimed only after its kind has passed the checks, so a repository that lists the
  // node without a flow kind does not block a later one that has it.
  std::unordered_set<NodeId> taken;
  for (const auto& repo : graph.repos) {
    const auto& nav = repo.nav;
    if (nav.kinds.empty()) continue;
    for (const auto& node : repo.nodes) {
      const auto k = nav.kinds.find(node.id);
      if (k == nav.kinds.end()) continue;
      if (std::find(std::begin(FLOW_ENTRY_KINDS), std::end(FLOW_ENTRY_KINDS), k->second) == std::end(FLOW_ENTRY_KINDS))
        continue;
      if (!taken.insert(node.id).second) continue;
      EntryNode e{{}, {}, node.id, k->second};
      // Name and qname come from the same repository as the kind, and stay empty when it has none.
      if (const auto n = nav.names.find(node.id); n != nav.names.end()) e.name = n->second;
      if (const auto q = nav.qnames.find(node.id); q != nav.qnames.end()) e.qname = q->second;
      entry_nodes.push_back(e);
    }
  }

  // 3. Scope: entries without a file stay.
  if (options.scope) {
    const std::string path = answers::resolve_scope(graph, *options.scope);
    std::erase_if(entry_nodes, [&](const EntryNode& e) {
      const auto file = ctx.locator.file_of(e.id);
      return file && !answers::in_scope(*file, path);
    });
  }

  // 4. Keys, the feature filter, and the records in key order.
  std::optional<std::string> wanted;
  // The requested word goes through the same slugging as the keys, so "Orders" finds "orders".
  if (options.feature) wanted = slug_key(*options.feature);
  std::map<std::string, std::vector<EntryNode>, std::less<>> by_key;
  // The filter runs after keying, so in entry grouping the numeric suffixes are the same with and
  // without a filter.
  for (auto& [key, entry] : keyed(std::move(entry_nodes), options.grouping)) {
    if (wanted && key != *wanted) continue;
    by_key[key].push_back(entry);
  }

  const auto carry = trace::carry_adjacency(graph);
  const auto callers = vesk_activation::Adjacency::build_capped(
      graph, vesk_activation::CategorySet::of(CALLER_CATEGORIES), vesk_activation::ADJACENCY_CAP);

  std::vector<FeatureFlow> records;
  std::size_t entry_total = 0, step_total = 0, caller_total = 0, sink_total = 0, fact_total = 0;
  for (auto& [key, members] : by_key) {
    std::stable_sort(members.begin(), members.end(), [](const EntryNode& a, const EntryNode& b) {
      if (a.qname != b.qname) return a.qname < b.qname;
      return a.id.value < b.id.value;
    });
    FeatureFlow record;
    record.feature = key;
    std::set<std::string> services;
    std::vector<NodeId> flow_nodes;
    // 5. Per entry point: its step, steps, callers, weakest link and services.
    for (const EntryNode& e : members) {
      FlowEntry fe;
      // The entry is its own step at depth 0 and stays out of the walks' lists, so its Strong does
      // not affect the weakest link.
      fe.entry = ctx.step(e.id, 0, std::nullopt, Confidence::Strong, false);
      auto steps = walk(ctx, carry, e.id, vesk_activation::Walk::Forward, options.depth);
      auto called_by = walk(ctx, callers, e.id, vesk_activation::Walk::Backward, options.caller_depth);
      // Must run before the loops below move the steps out, since it reads their confidence text.
      fe.weakest = std::string(weakest_of(steps, called_by));
      if (fe.entry.service) services.insert(*fe.entry.service);
      // The entry and its forward steps count as flow nodes. Callers do not, so data that only a
      // caller touches is not listed as a source of the record.
      flow_nodes.push_back(e.id);
      for (auto& [s, id] : called_by) {
        if (s.service) services.insert(*s.service);
        fe.callers.push_back(std::move(s));
      }
      for (auto& [s, id] : steps) {
        if (s.service) services.insert(*s.service);
        flow_nodes.push_back(id);
        fe.steps.push_back(std::move(s));
      }
      step_total += fe.steps.size();
      caller_total += fe.callers.size();
      record.entries.push_back(std::move(fe));
    }
    entry_total += record.entries.size();
    // 9. Data sources.
    record.data_sources = data_sources(ctx, flow_nodes);
    sink_total += record.data_sources.size();
    for (const auto& d : record.data_sources)
      if (d.tier == "FACT") ++fact_total;
    // The set has already removed repeats, so the services come out unique and sorted by name.
    record.services.assign(services.begin(), services.end());
    records.push_back(std::move(record));
  }

  // The heuristic count is the remainder after the FACT rows, which holds as long as data_sources
  // offers just two tiers.
  vesk_core::diag::diag_line(
      fmt::format("[feature-flows] features={} entries={} steps={} callers={} sinks={} (fact={} heuristic={}) "
                  "grouping={}",
                  records.size(), entry_total, step_total, caller_total, sink_total, fact_total,
                  sink_total - fact_total, grouping_name(options.grouping)));
  return records;
}

}  // namespace vesk_engine::feature_flows
