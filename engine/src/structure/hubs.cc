/*
 * Ranks the nodes of a merged graph by incoming edges, by outgoing edges and by the services
 * around them, and writes the result as JSON. hubs() builds a HubIndex, derives thresholds from
 * its percentiles, gathers the services at both ends of the edges, then filters, sorts and cuts
 * three lists of positions before turning them into rows. These steps all address a node by its
 * index position. If the category is unknown or nothing qualifies, the answer carries an absence
 * instead of rows; both exits log one marker line.
 */
#include "vesk/engine/structure/hubs.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "vesk/activation/algo/hubs.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/engine/services/node_services.h"

namespace vesk_engine::hubs {

using structure::HubIndex;
using vesk_core::NodeId;
using structure::utility_hubs;

namespace {

constexpr std::uint32_t HITS_ITERS = 20;

// The services on either side of every adjacency position, as the cache's
// stored names (compared by address while filled, by text at the end).
class Services {
 public:
  // Each edge is used twice: the service of its source joins the callers of its target, and the
  // service of its target joins the callees of its source. A node's own service counts as well, so
  // one caller from there and one from another service make two.
  Services(const HubIndex& index, services::NodeServices& services)
      : caller_(index.adjacency.node_count()), callee_(index.adjacency.node_count()) {
    // Positions past the listed nodes are unlisted ends: no file, no service.
    auto service = [&](std::uint32_t node) -> const std::string* {
      // The bound is checked first because ids, files and repos hold entries for listed nodes
      // only.
      return node < index.node_count ? services.of(index.ids[node], index.files[node], index.repos[node]) : nullptr;
    };
    for (const auto& [from, to] : index.edge_ends) {
      if (const std::string* s = service(from)) caller_[to].push_back(s);
      if (const std::string* s = service(to)) callee_[from].push_back(s);
    }
    for (auto* lists : {&caller_, &callee_}) {
      for (auto& l : *lists) {
        // std::less gives a total order even for pointers to unrelated objects, which plain < does
        // not promise. Sorting puts equal pointers side by side, as unique needs.
        std::sort(l.begin(), l.end(), std::less<const std::string*>());
        l.erase(std::unique(l.begin(), l.end()), l.end());
      }
    }
  }

  // Size of the union of both sides: callers {A, B} and callees {B, C} give 3, not 4. It works on
  // a copy, so the stored lists keep their order.
  std::size_t distinct(std::uint32_t node) const {
    if (node >= caller_.size()) return 0;
    std::vector<const std::string*> both = caller_[node];
    both.insert(both.end(), callee_[node].begin(), callee_[node].end());
    std::sort(both.begin(), both.end(), std::less<const std::string*>());
    return static_cast<std::size_t>(std::unique(both.begin(), both.end()) - both.begin());
  }
  std::size_t callers(std::uint32_t node) const { return node < caller_.size() ? caller_[node].size() : 0; }
  std::size_t callees(std::uint32_t node) const { return node < callee_.size() ? callee_[node].size() : 0; }

  // Names sorted by text.
  std::vector<std::string> caller_names(std::uint32_t node) const { return names(caller_, node); }
  std::vector<std::string> callee_names(std::uint32_t node) const { return names(callee_, node); }

 private:
  static std::vector<std::string> names(const std::vector<std::vector<const std::string*>>& lists,
                                        std::uint32_t node) {
    std::vector<std::string> out;
    if (node >= lists.size()) return out;
    for (const std::string* s : lists[node]) out.push_back(*s);
    // Address order can differ from run to run, so the names are sorted by text before anyone sees
    // them.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::vector<const std::string*>> caller_;
  std::vector<std::vector<const std::string*>> callee_;
};

// The three list sizes are those of the finished rows, so they are counted after the cut to
// args.top.
std::string marker(const HubsAnswer& a, std::string_view surface) {
  return fmt::format("[hubs] nodes={} edges={} p99_in={} p99_out={} fan_in={} fan_out={} cross_service={} "
                     "hits_iters={} surface={}",
                     a.nodes, a.edges, a.p99_in, a.p99_out, a.fan_in.size(), a.fan_out.size(),
                     a.cross_service.size(), HITS_ITERS, surface);
}

}  // namespace

void HubRow::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("qname", qname).field("kind", kind).field_or_null("file", file).field_or_null("line", line);
  w.field("label", label).field("fan_in", fan_in).field("fan_out", fan_out);
  w.key("by_category").begin_array();
  // Each category is written as an array of name, in count and out count, so readers depend on
  // this order.
  for (const auto& [name, in, out] : by_category) w.begin_array().string(name).number(in).number(out).end_array();
  w.end_array().list("caller_services", caller_services).list("callee_services", callee_services);
  w.field("authority", authority).field("hub", hub).field("live", live).field("tier", tier).end_object();
}

void HubsAnswer::write(vesk_core::json::Writer& w) const {
  w.begin_object().list("fan_in", fan_in).list("fan_out", fan_out).list("cross_service", cross_service);
  w.field("nodes", nodes).field("edges", edges).field("p99_in", p99_in).field("p99_out", p99_out);
  w.field_or_null("absence", absence).end_object();
}

// Spells out the settings in effect: a missing category reads as carry, while a missing scope is
// left out altogether.
std::string query(const HubArgs& args) {
  std::string q = fmt::format("category={} min_degree={} include_tests={}", args.category.value_or("carry"),
                              args.min_degree, args.include_tests ? "true" : "false");
  if (args.scope) q += fmt::format(" scope={}", *args.scope);
  return q;
}

// Categories with the highest in plus out come first, ties go by name, and at most five are kept.
// For example, (CALLS, 7, 2) totals 9 and (IMPORTS, 1, 9) totals 10, so IMPORTS leads.
std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> by_category(
    const vesk_activation::algo::hubs::DegreeTable& degrees, std::uint32_t node) {
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> out;
  for (const auto& c : degrees.of(node)) {
    out.emplace_back(std::string(vesk_code_domain::edge_category::name(c.category)), c.in_count, c.out_count);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Widened to 64 bits before adding, so two large 32-bit counts cannot wrap.
    const std::uint64_t sa = std::uint64_t{std::get<1>(a)} + std::get<2>(a);
    const std::uint64_t sb = std::uint64_t{std::get<1>(b)} + std::get<2>(b);
    if (sa != sb) return sa > sb;
    return std::get<0>(a) < std::get<0>(b);
  });
  if (out.size() > 5) out.resize(5);
  return out;
}

HubsAnswer hubs(const MergedGraph& graph, const services::LabelMap& labels, const HubArgs& args, const LiveFn& live) {
  HubsAnswer answer;
  const answers::Locator locator(graph);

  // 1. The index; a category that names nothing is an absence.
  auto built = HubIndex::build(graph, locator, args);
  if (!built) {
    // build fails only when a category was given, so *args.category holds a value here.
    answer.absence = absence::empty(
        graph, "hubs", query(args), absence::NO_MATCH,
        fmt::format("no edge category is named `{}`; pass a registered name such as CALLS", *args.category), {},
        std::nullopt);
    vesk_core::diag::diag_line(marker(answer, args.surface));
    return answer;
  }
  const HubIndex& index = *built;
  const auto& in_degree = index.degrees.in_degree;
  const auto& out_degree = index.degrees.out_degree;

  // 2. Thresholds and the utility hubs.
  answer.p99_in = index.p99(in_degree);
  answer.p99_out = index.p99(out_degree);
  // The percentile can only raise the bar: with min_degree 5, a p99 of 12 gives 12 and a p99 of 2
  // gives 5.
  const std::uint32_t in_threshold = std::max(args.min_degree, answer.p99_in);
  const std::uint32_t out_threshold = std::max(args.min_degree, answer.p99_out);
  const std::set<NodeId> utility = utility_hubs(index, in_threshold);

  // 3. Services on either side, HITS scores.
  services::NodeServices node_services(graph, locator, labels);
  const Services services(index, node_services);
  const auto scores = vesk_activation::algo::hubs::hits(index.adjacency, HITS_ITERS);

  // 4. The candidates and the three ranked lists.
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t i = 0; i < index.node_count; ++i) {
    if (index.in_scope[i]) candidates.push_back(i);
  }
  answer.nodes = candidates.size();
  answer.edges = index.edge_ends.size();

  std::vector<std::uint32_t> fan_in, fan_out, cross;
  for (const std::uint32_t i : candidates) {
    if (utility.contains(index.ids[i])) fan_in.push_back(i);
    if (out_degree[i] >= out_threshold) fan_out.push_back(i);
    // Two services are needed on the same side; one among the callers and a different one among
    // the callees do not qualify.
    if (services.callers(i) >= 2 || services.callees(i) >= 2) cross.push_back(i);
  }
  // Positions were collected in ascending order and the sort is stable, so nodes of equal degree
  // stay in index order.
  std::stable_sort(fan_in.begin(), fan_in.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return in_degree[a] > in_degree[b]; });
  std::stable_sort(fan_out.begin(), fan_out.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return out_degree[a] > out_degree[b]; });
  // Counted once per node up front, since distinct() copies and sorts a list and the comparison
  // below runs many times.
  std::unordered_map<std::uint32_t, std::size_t> distinct;
  for (const std::uint32_t i : cross) distinct.emplace(i, services.distinct(i));
  std::stable_sort(cross.begin(), cross.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::size_t da = distinct.at(a), db = distinct.at(b);
    if (da != db) return da > db;
    if (in_degree[a] != in_degree[b]) return in_degree[a] > in_degree[b];
    return out_degree[a] > out_degree[b];
  });
  // A top of 0 means no limit. Cutting before the rows are built saves the lookups for entries
  // that would be dropped.
  for (auto* list : {&fan_in, &fan_out, &cross}) {
    if (args.top != 0 && list->size() > args.top) list->resize(args.top);
  }

  // 5. Rows, with the live set only when some list has one.
  const bool any = !fan_in.empty() || !fan_out.empty() || !cross.empty();
  // Declared outside the branch so that live_set still points to a living object while the rows
  // are built.
  answers::LiveSet own_live;
  const answers::LiveSet* live_set = nullptr;
  if (any) {
    if (live) {
      // Only the address is kept, so the set behind live() has to stay in place until the last row
      // is done.
      live_set = &live();
    } else {
      own_live = answers::entrypoint_reachable(graph);
      live_set = &own_live;
    }
  }
  auto row = [&](std::uint32_t i) {
    const NodeId id = index.ids[i];
    const answers::Located at = locator.locate(id);
    HubRow r;
    r.qname = at.qname;
    r.kind = at.kind;
    r.file = at.file;
    r.line = at.line;
    r.fan_in = in_degree[i];
    r.fan_out = out_degree[i];
    // With out_threshold 10, a utility hub with fan-out 3 is labelled utility and one with fan-out
    // 4 bottleneck. With out_threshold 2, a fan-out of 2 already makes it a bottleneck. Outside
    // the utility set, a fan-out of 10 against the threshold of 10 gives orchestrator up to fan-in
    // 3 and bottleneck above.
    if (utility.contains(id)) {
      r.label = r.fan_out <= 3 && r.fan_out < out_threshold ? "utility" : "bottleneck";
    } else if (r.fan_out >= out_threshold) {
      r.label = r.fan_in <= 3 ? "orchestrator" : "bottleneck";
    } else {
      r.label = "connector";
    }
    r.by_category = by_category(index.degrees, i);
    r.caller_services = services.caller_names(i);
    r.callee_services = services.callee_names(i);
    // The scores can be shorter than the node list when the adjacency came back empty; the row
    // then keeps its default.
    if (i < scores.authority.size()) r.authority = scores.authority[i];
    if (i < scores.hub.size()) r.hub = scores.hub[i];
    r.live = live_set != nullptr && live_set->contains(id);
    return r;
  };
  for (const std::uint32_t i : fan_in) answer.fan_in.push_back(row(i));
  for (const std::uint32_t i : fan_out) answer.fan_out.push_back(row(i));
  for (const std::uint32_t i : cross) answer.cross_service.push_back(row(i));

  // 6. Nothing qualified: say why.
  if (!any) {
    const std::string scope_part = args.scope ? fmt::format(" under scope `{}`", *args.scope) : std::string();
    answer.absence = absence::empty(
        graph, "hubs", query(args), absence::NO_MATCH,
        fmt::format("no node{} has fan-in >= {} or fan-out >= {}, and none has callers or callees in two services "
                    "({} nodes, {} counted edges; {} test nodes left out)",
                    scope_part, in_threshold, out_threshold, answer.nodes, answer.edges, index.tests_left_out),
        index.category_names, std::nullopt);
  }
  vesk_core::diag::diag_line(marker(answer, args.surface));
  return answer;
}

}  // namespace vesk_engine::hubs
