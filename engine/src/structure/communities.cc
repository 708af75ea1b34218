/*
 * Groups the nodes of a merged graph into communities and describes the groups in one answer that
 * can be written as JSON. `communities` turns the request into partition options, picks the groups
 * to list and hands them to a `Summariser`. That object works out membership and internal weights
 * when built, then collects links and sinks for all listed groups together, and last builds one
 * summary per group. A community id is a position in the group list, so the listed groups must
 * form a prefix of it. An unknown method or an empty listing still returns an answer, with the
 * reason in `absence`.
 */
#include "vesk/engine/structure/communities.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/names.h"
#include "vesk/code_domain/qname_segments.h"
#include "vesk/core/decimal.h"
#include "vesk/core/diag.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/engine/services/node_services.h"

namespace vesk_engine::communities {

using structure::method_choice;
using structure::MethodChoice;
using structure::partition_of;
using structure::ScopedPartition;
using structure::ViewNode;
using structure::weighted_category_names;
using vesk_activation::algo::community::CommunityConfig;
using vesk_activation::algo::community::Partition;
using vesk_activation::algo::community::WeightedGraph;

namespace {

using vesk_core::Edge;
// Marks a node that is in no group. Group numbers share this type, so the largest value is
// reserved for it.
constexpr std::uint32_t NO_COMMUNITY = std::numeric_limits<std::uint32_t>::max();
// A fixed cap on the entries of one summary; the `members` argument doesn't affect it.
constexpr std::uint64_t MAX_ENTRIES = 10;
constexpr std::size_t MAX_LINKS = 5;

// Adds without wrapping: a sum past the 64-bit range becomes the largest value. A wrapped sum
// would come out small and put the heaviest links or members last when they are sorted.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

// What is gathered for one ordered pair of communities. `categories` counts edges by category
// name, while `weight` adds up their weights.
struct LinkAcc {
  std::uint64_t weight = 0;
  std::uint64_t edges = 0;
  std::map<std::string, std::uint64_t> categories;
};

// `listed` is read from the answer, so this has to be called after the summaries are in place. An
// empty surface is shown as `engine`.
std::string marker(const CommunitiesAnswer& a, std::uint64_t pairs, std::uint32_t levels, std::string_view surface) {
  return fmt::format("[communities] method={} nodes={} weighted_edges={} communities={} listed={} isolated={} "
                     "modularity={:.3f} levels={} seed={} surface={}",
                     a.method, a.nodes, pairs, a.total, a.communities.size(), a.isolated, a.modularity, levels, a.seed,
                     surface.empty() ? std::string_view("engine") : surface);
}

// Writes an array of pairs, such as `[["b",3],["a",1]]`, so that the order made by `by_count`
// survives in the output.
void write_counts(vesk_core::json::Writer& w, std::string_view key, const Counts& counts) {
  w.key(key).begin_array();
  for (const auto& [name, n] : counts) w.begin_array().string(name).number(n).end_array();
  w.end_array();
}

// Puts the separator between segments only: `a` and `b` give `a::b`, and no segments give an empty
// string.
std::string joined(std::span<const std::string_view> segs) {
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += "::";
    out += segs[i];
  }
  return out;
}

// The per-call context of the summaries.
class Summariser {
 public:
  // Keeps references to the graph, locator, partition and groups, so these must outlive the
  // object. `listed_count` means the first that many groups, not a selection of them.
  Summariser(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels,
             const ScopedPartition& sp, const std::vector<std::vector<std::uint32_t>>& groups,
             std::size_t listed_count)
      : graph_(graph), locator_(locator), sp_(sp), groups_(groups), listed_(listed_count),
        services_(graph, locator, labels) {
    const std::size_t n = sp.graph.node_count();
    // Nodes that belong to no group keep `NO_COMMUNITY`, which the loops below use to pass over
    // them.
    community_.assign(n, NO_COMMUNITY);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (const std::uint32_t i : groups[g]) community_[i] = static_cast<std::uint32_t>(g);
    }
    internal_.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (community_[i] == NO_COMMUNITY) continue;
      for (const auto& nb : sp.graph.neighbours(i)) {
        // Counts only neighbours in the same community. An inner pair is met from both of its
        // ends, which is why `summary` halves the total.
        if (community_[nb.node] == community_[i]) internal_[i] = sat_add(internal_[i], nb.weight);
      }
    }
  }

  // Every listed community's links, strongest first, at most five.
  std::vector<std::vector<CommunityLink>> links() const {
    // Keyed by (described community, other community). Being ordered, the map is read back the
    // same way on each run.
    std::map<std::pair<std::uint32_t, std::uint32_t>, LinkAcc> acc;
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint64_t w, std::string_view name) {
      LinkAcc& l = acc[{a, b}];
      l.weight = sat_add(l.weight, w);
      ++l.edges;
      ++l.categories[std::string(name)];
    };
    for (const Edge& e : sp_.edges) {
      const std::uint32_t a = community_of(e.from);
      const std::uint32_t b = community_of(e.to);
      // Edges that leave the grouped nodes or stay within one community say nothing about links
      // between communities.
      if (a == NO_COMMUNITY || b == NO_COMMUNITY || a == b) continue;
      const std::uint64_t w = profile::CODE_PROFILE.community_weight(e.category);
      const std::string_view name = vesk_code_domain::edge_category::name(e.category);
      // Direction is dropped: an edge between 0 and 1 counts for both. Only listed communities get
      // a list, but the other end may be unlisted, so a link's `to` can name an id that the answer
      // doesn't describe.
      if (a < listed_) add(a, b, w, name);
      if (b < listed_) add(b, a, w, name);
    }
    std::vector<std::vector<CommunityLink>> out(listed_);
    for (auto& [pair, l] : acc) {
      out[pair.first].push_back({pair.second, l.weight, l.edges, by_count(l.categories)});
    }
    for (auto& list : out) {
      std::stable_sort(list.begin(), list.end(), [](const CommunityLink& x, const CommunityLink& y) {
        if (x.weight != y.weight) return x.weight > y.weight;
        // Equal weights fall back to the smaller id, so the cut to `MAX_LINKS` below keeps the
        // same links each time.
        return x.to < y.to;
      });
      if (list.size() > MAX_LINKS) list.resize(MAX_LINKS);
    }
    return out;
  }

  // Effect sinks reached by each listed community's members, over every graph edge.
  std::vector<std::map<std::string, std::uint64_t>> sinks() const {
    std::vector<std::map<std::string, std::uint64_t>> out(listed_);
    const auto& tables = profile::CODE_PROFILE;
    // Maps the members of listed communities from node id to community, since the edges below name
    // nodes by id and not by view index.
    std::unordered_map<vesk_core::NodeId, std::uint32_t> member;
    for (std::uint32_t c = 0; c < listed_; ++c) {
      for (const std::uint32_t i : groups_[c]) member.emplace(sp_.view[i].id, c);
    }
    // Narrows the scan up front to categories that some sink uses and that carry weight. Other
    // edges are then dropped before any lookup of members or kinds.
    std::set<std::uint32_t> sink_categories;
    for (const auto& s : tables.effect_sinks) {
      for (const auto c : s.categories) {
        if (tables.community_weight(c) != 0) sink_categories.insert(c.value);
      }
    }
    // Reads the whole graph and not `sp_.edges`, so a sink outside the requested scope still
    // counts when a member reaches it.
    for (const Edge& e : graph_.all_edges()) {
      if (!sink_categories.contains(e.category.value)) continue;
      const auto m = member.find(e.from);
      if (m == member.end()) continue;
      const auto kind = graph_.kind_of(e.to);
      if (!kind) continue;
      // Counts edges and not distinct targets: two matching edges from members to one target add
      // 2.
      if (const auto sink = tables.effect_sink(*kind, e.category)) ++out[m->second][std::string(sink->sink->name)];
    }
    return out;
  }

  // `c` must be below the listed count, and `links` and `sinks` must be the entries for that same
  // `c`; nothing here checks that they match.
  CommunitySummary summary(std::uint32_t c, std::uint64_t members, std::vector<CommunityLink> links,
                           const std::map<std::string, std::uint64_t>& sinks) {
    const auto& group = groups_[c];
    const auto& view = sp_.view;
    const auto& g = sp_.graph;
    CommunitySummary s;
    s.id = c;
    s.size = group.size();

    // 1. Members by internal weight, then qname, then index.
    std::vector<std::uint32_t> sorted = group;
    // The view index as last key makes the order total, so members with equal weight and name
    // can't swap places between runs.
    std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (internal_[a] != internal_[b]) return internal_[a] > internal_[b];
      if (view[a].qname != view[b].qname) return view[a].qname < view[b].qname;
      return a < b;
    });
    // Zero asks for all members, and a number above the group's size is cut to that size.
    const std::size_t shown = members == 0 ? sorted.size() : std::min<std::size_t>(members, sorted.size());
    std::vector<std::string> top_qnames;
    for (std::size_t k = 0; k < shown; ++k) {
      const std::uint32_t i = sorted[k];
      const answers::Located at = locator_.locate(view[i].id);
      // The names shown are also the ones the label is built from, so a different `members` value
      // can change the label.
      top_qnames.push_back(at.qname);
      s.top_members.push_back({at.qname, at.kind, at.file, at.line, internal_[i]});
    }
    // Walks all members and not just the shown ones, so an entry with little internal weight can
    // still be listed if there is room.
    for (const std::uint32_t i : sorted) {
      if (s.entries.size() == MAX_ENTRIES) break;
      if (view[i].entry) s.entries.push_back(locator_.locate(view[i].id));
    }

    // 2. Kinds, files and services over all members.
    std::map<std::string, std::uint64_t> kinds, services;
    // Holds views and not copies; the file names belong to the partition's view.
    std::set<std::string_view> files;
    for (const std::uint32_t i : group) {
      const ViewNode& v = view[i];
      ++kinds[std::string(v.kind ? vesk_code_domain::node_kind::name(*v.kind) : std::string_view("UNKNOWN"))];
      // A member without a file counts under `kinds` but not under `files` or `services`, so the
      // service counts may add up to less than `size`.
      if (v.file) {
        files.insert(*v.file);
        ++services[*services_.of(v.id, v.file, v.repo)];
      }
    }

    // 3. Cohesion: the share of the members' weight that stays inside.
    std::uint64_t inside = 0, outside = 0;
    // Take two members joined by weight 6, with no self weight and strengths 6 and 8. `inside` is
    // 12 and halves to 6, `outside` is 0 + 2, and the cohesion is 6 / 8 = 0.75.
    for (const std::uint32_t i : group) {
      const std::uint64_t self = g.self_weight(i);
      inside = sat_add(inside, sat_add(internal_[i], self));
      const std::uint64_t strength = g.strength(i);
      const std::uint64_t kept = sat_add(self, internal_[i]);
      // The values are unsigned and `kept` may have saturated, so a plain subtraction could wrap
      // round to a huge number; the difference stops at zero.
      outside = sat_add(outside, strength > kept ? strength - kept : 0);
    }
    const std::uint64_t w = inside / 2;
    const std::uint64_t all = sat_add(w, outside);
    // A group with no weight at all gets 0.0, which avoids dividing zero by zero.
    s.cohesion = all == 0 ? 0.0 : static_cast<double>(w) / static_cast<double>(all);

    s.label = label_of(top_qnames);
    s.files = files.size();
    s.kinds = by_count(kinds);
    s.services = by_count(services);
    s.sinks = by_count(sinks);
    s.links = std::move(links);
    return s;
  }

 private:
  // Takes the node id from an edge end, despite the parameter's name, and maps it to an index. An
  // id outside the partition's graph gives `NO_COMMUNITY`.
  std::uint32_t community_of(vesk_core::NodeId position) const {
    const auto i = sp_.graph.index_of(position.value);
    return i && *i < community_.size() ? community_[*i] : NO_COMMUNITY;
  }

  const MergedGraph& graph_;
  const answers::Locator& locator_;
  const ScopedPartition& sp_;
  const std::vector<std::vector<std::uint32_t>>& groups_;
  std::size_t listed_;
  services::NodeServices services_;
  // Both vectors run parallel to the node indexes of the partition's graph, which also index
  // `sp_.view`.
  std::vector<std::uint32_t> community_;
  std::vector<std::uint64_t> internal_;
};

}  // namespace

// Optional values are written as null and not left out, so `file`, `line` and `absence` are
// present even when there is nothing to tell.
void CommunitiesAnswer::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("method", method).field("seed", seed).field("resolution", resolution);
  w.field("modularity", modularity).field("total", total).field("nodes", nodes).field("isolated", isolated);
  w.key("communities").begin_array();
  for (const CommunitySummary& s : communities) {
    w.begin_object().field("id", s.id).field("size", s.size).field("label", s.label).field("tier", s.tier);
    w.field("cohesion", s.cohesion).field("files", s.files);
    write_counts(w, "kinds", s.kinds);
    w.key("top_members").begin_array();
    for (const CommunityMember& m : s.top_members) {
      w.begin_object().field("qname", m.qname).field("kind", m.kind).field_or_null("file", m.file);
      w.field_or_null("line", m.line).field("weight", m.weight).end_object();
    }
    w.end_array().key("entries").begin_array();
    for (const answers::Located& e : s.entries) e.write(w);
    w.end_array();
    write_counts(w, "services", s.services);
    write_counts(w, "sinks", s.sinks);
    w.key("links").begin_array();
    for (const CommunityLink& l : s.links) {
      w.begin_object().field("to", l.to).field("weight", l.weight).field("edges", l.edges);
      write_counts(w, "categories", l.categories);
      w.end_object();
    }
    w.end_array().end_object();
  }
  w.end_array().field_or_null("absence", absence).end_object();
}

// Restates the request for the absence answers. It shows the resolution as asked for, before
// rounding, and leaves out `top`, `members` and `surface`.
std::string query(const CommunityArgs& args) {
  std::string q = fmt::format("method={} seed={} resolution={} min_size={}", args.method.value_or("auto"), args.seed,
                              vesk_core::plain_decimal(args.resolution), args.min_size);
  if (args.scope) q += fmt::format(" scope={}", *args.scope);
  return q;
}

std::uint32_t resolution_thousandths(double resolution) {
  // The negated comparison catches zero and negative values; together with NaN and infinity they
  // fall back to 1000, that is 1.0.
  if (!std::isfinite(resolution) || !(resolution > 0.0)) return 1000;
  const double r = std::round(resolution * 1000.0);
  // The clamp must come before the cast, because converting an out-of-range double to an integer
  // is undefined. 1.25 gives 1250, while 0.0001 rounds to 0 and is raised to 1.
  return static_cast<std::uint32_t>(std::clamp(r, 1.0, 4294967295.0));
}

// The map supplies name order and the stable sort keeps it among equal counts: a=1, b=3, c=1
// becomes b, a, c.
Counts by_count(const std::map<std::string, std::uint64_t>& counts) {
  Counts out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Names a group by the leading segments that all its names share, or else by the commonest
// two-segment start. Segments a,b,x and a,b,y give `a::b`. No names give an empty label, and a
// single name is used whole.
std::string label_of(const std::vector<std::string>& qnames) {
  if (qnames.empty()) return {};
  if (qnames.size() == 1) return qnames.front();
  // The segments are views into `qnames`, so they are good only while that vector is unchanged;
  // the returned label is a copy.
  std::vector<std::vector<std::string_view>> segs;
  for (const std::string& q : qnames) segs.push_back(vesk_code_domain::qname_segments(q));
  const auto& first = segs.front();
  std::size_t k = first.size();
  for (std::size_t m = 1; m < segs.size(); ++m) {
    std::size_t shared = 0;
    // `k` can only shrink from one name to the next. An empty segment ends the shared part even
    // where both names have it.
    while (shared < k && shared < segs[m].size() && !first[shared].empty() && first[shared] == segs[m][shared]) {
      ++shared;
    }
    k = shared;
  }
  if (k > 0) return joined(std::span(first).first(k));
  // With nothing in common, the names vote by their first two segments: a,b,x with a,b,y and c,d,z
  // gives `a::b` two votes to one. A name with one segment votes with that alone.
  std::map<std::string, std::uint64_t> keys;
  for (const auto& s : segs) ++keys[joined(std::span(s).first(std::min<std::size_t>(2, s.size())))];
  const auto best = std::max_element(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;  // the first of equal counts (the smallest key) stays
  });
  return best->first;
}

CommunitiesAnswer communities(const MergedGraph& graph, const services::LabelMap& labels, const CommunityArgs& args) {
  CommunitiesAnswer answer;
  answer.seed = args.seed;

  // 1. Resolution in thousandths; 2. the method.
  const std::uint32_t r = resolution_thousandths(args.resolution);
  // Reports the resolution that is really used: a request for 1.23456 is answered with 1.235.
  answer.resolution = static_cast<double>(r) / 1000.0;
  const std::vector<std::string> mechanisms = weighted_category_names();
  // Settled before any partition work. The message reads `*args.method`, so `Unknown` may only
  // stand for a name that was given, not for a missing one.
  if (method_choice(args.method) == MethodChoice::Unknown) {
    answer.method = "none";
    answer.absence = absence::empty(
        graph, "communities", query(args), absence::NO_MATCH,
        fmt::format("no community method is named `{}`; use leiden or lpa (label_propagation)", *args.method), {},
        std::nullopt);
    vesk_core::diag::diag_line(marker(answer, 0, 0, args.surface));
    return answer;
  }

  // 3. Partition.
  const answers::Locator locator(graph);
  CommunityConfig options;
  options.seed = args.seed;
  // The resolution is passed as the fraction r / 1000, in whole numbers.
  options.resolution_num = r;
  options.resolution_den = 1000;
  options.pair_cap = 20000000;
  options.max_levels = 10;
  options.max_rounds = 20;
  const ScopedPartition sp = partition_of(graph, locator, labels, args.scope, options, args.method);
  answer.method = vesk_activation::algo::community::method_name(sp.partition.method);
  answer.modularity = sp.partition.modularity;

  // 4. Groups; 5. the listed ones.
  const auto groups = sp.groups();
  answer.total = groups.size();
  answer.nodes = sp.view.size();
  std::uint64_t clustered = 0;
  for (const auto& g : groups) clustered += g.size();
  // Nodes in the view that no group holds. With 10 nodes and groups of 4 and 3 this is 3; the
  // subtraction relies on no node being in two groups.
  answer.isolated = answer.nodes - clustered;
  // A minimum of 0 is treated as 1, and the absence message below quotes the adjusted value.
  const std::uint64_t min_size = std::max<std::uint64_t>(args.min_size, 1);
  std::vector<std::uint32_t> listed;
  for (std::uint32_t c = 0; c < groups.size(); ++c) {
    // A `top` of 0 sets no limit. With sizes 9, 5, 2 and a minimum of 3, groups 0 and 1 are
    // listed.
    if (args.top != 0 && listed.size() == args.top) break;
    if (groups[c].size() >= min_size) listed.push_back(c);
  }

  // 6.-11. Summaries. Groups come largest first, so the listed ones are a
  // prefix of them.
  if (!listed.empty()) {
    Summariser summariser(graph, locator, labels, sp, groups, listed.size());
    // Both results have one slot per listed group and are indexed by group number below. If the
    // groups weren't sorted by size, a listed number could lie past the end.
    auto links = summariser.links();
    const auto sinks = summariser.sinks();
    for (const std::uint32_t c : listed) {
      // Each link list is moved out, which is fine because a group number occurs once in `listed`.
      answer.communities.push_back(summariser.summary(c, args.members, std::move(links[c]), sinks[c]));
    }
  }

  // 12. Nothing listed: say why.
  const std::uint64_t pairs = sp.graph.entry_count() / 2;
  if (answer.communities.empty()) {
    const std::string scope_part = args.scope ? fmt::format(" under scope `{}`", *args.scope) : std::string();
    // Tells two empty results apart: no weighted pair to cluster at all, or communities that exist
    // but are all below the minimum size.
    if (pairs == 0) {
      answer.absence = absence::empty(graph, "communities", query(args), absence::NO_EDGES,
                                      fmt::format("no weighted edge joins two of the {} nodes{}, so there is no "
                                                  "community to find",
                                                  answer.nodes, scope_part),
                                      mechanisms, std::nullopt);
    } else {
      answer.absence = absence::empty(
          graph, "communities", query(args), absence::NO_MATCH,
          fmt::format("{} communities{}, none with {} or more members", answer.total, scope_part, min_size),
          mechanisms, std::nullopt);
    }
  }
  // Comes after the absence step, so a run that lists nothing is logged too, with `listed=0`.
  vesk_core::diag::diag_line(marker(answer, pairs, sp.partition.iterations, args.surface));
  return answer;
}

}  // namespace vesk_engine::communities
