// Duplicate flows: exact classes of identical reached sets, MinHash banding
// over portable node keys for candidate pairs, verified Jaccard, and the
// connected components of verified pairs as near groups.
#include "vesk/engine/flows/duplicate_flows.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/algo/minhash.h"
#include "vesk/activation/reach.h"
#include "vesk/core/decimal.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/flows/trace.h"
#include "vesk/engine/services/node_services.h"
#include "vesk/engine/structure/hub_index.h"

namespace vesk_engine::duplicate_flows {

namespace {

using vesk_core::NodeKindId;
namespace minhash = vesk_activation::algo::minhash;

// HASHES has to stay equal to BANDS times ROWS, 32 * 4 = 128, so that the bands use up the
// signature. In standard banding, sets of Jaccard s meet in some band with probability 1 - (1 -
// s^4)^32: about 0.23 at 0.3, 0.87 at 0.5 and almost 1 at 0.8. Changing these values therefore
// changes which similar flows are found at all.
constexpr std::size_t HASHES = 128;
constexpr std::size_t BANDS = 32;
constexpr std::size_t ROWS = 4;
constexpr std::size_t MAX_DIFFERING = 10;
// Lower bound for the in-degree threshold: a 99th percentile of 2 is raised to 5, while one of 12
// stays 12. It keeps ordinary nodes of a small graph from being treated as hubs.
constexpr std::uint32_t MIN_HUB_THRESHOLD = 5;
// The largest 32-bit unsigned value; both counts are capped to it before the Jaccard division.
constexpr std::uint64_t COUNT_CAP = 4294967295u;

struct EntryFacts {
  std::optional<NodeKindId> kind;
  // Points into the graph's own nodes, so the facts must not outlive the graph.
  const std::vector<vesk_core::Cell>* cells = nullptr;
};

struct Flow {
  // The order matters beyond tidiness: hashing, the equality test and the merge that counts shared
  // nodes all rely on it.
  std::vector<NodeId> nodes;  // ascending, distinct
  NodeId entry;
};

// Writes the low bytes first whatever the machine's byte order, so hashes agree across platforms.
// The value 0x0102 in 2 bytes becomes 02 01.
void put_le(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Equal sets give equal hashes only because the ids arrive sorted. Unequal sets may collide, so
// the result picks a bucket and does not prove equality.
std::uint64_t hash_ids(const std::vector<NodeId>& ids) {
  std::string bytes;
  bytes.reserve(ids.size() * 8);
  for (const NodeId id : ids) put_le(bytes, id.value, 8);
  return XXH64(bytes.data(), bytes.size(), 0);
}

// Keys that leave the repository out, so copies of one code agree.
class PortableKeys {
 public:
  // A node held by several repositories takes its kind and name from the first one. The names are
  // stored as views, so the graph has to outlive this object.
  explicit PortableKeys(const MergedGraph& graph) {
    for (const auto& repo : graph.repos) {
      for (const auto& [id, kind] : repo.nav.kinds) kinds_.try_emplace(id, kind);
      for (const auto& [id, qname] : repo.nav.qnames) qnames_.try_emplace(id, qname);
    }
  }

  std::vector<std::uint64_t> of(const std::vector<NodeId>& ids) {
    std::vector<std::uint64_t> out;
    out.reserve(ids.size());
    for (const NodeId id : ids) out.push_back(key(id));
    return out;
  }

 private:
  std::uint64_t key(NodeId id) {
    // A node can occur in many flows; the memo means its key is hashed once.
    if (const auto it = memo_.find(id); it != memo_.end()) return it->second;
    std::string bytes;
    const auto k = kinds_.find(id);
    // The kind takes a fixed 4 bytes, so its bytes cannot run into the name after it. A node
    // without a known kind gets the all-ones value in its place.
    put_le(bytes, k == kinds_.end() ? 0xFFFFFFFFu : k->second.value, 4);
    if (const auto q = qnames_.find(id); q != qnames_.end()) {
      bytes.append(q->second);
    } else {
      // Without a qualified name there is nothing portable to hash, so the id stands in and such a
      // node agrees only with itself.
      put_le(bytes, id.value, 8);
    }
    const std::uint64_t h = XXH64(bytes.data(), bytes.size(), 0);
    memo_.emplace(id, h);
    return h;
  }

  std::unordered_map<NodeId, NodeKindId> kinds_;
  std::unordered_map<NodeId, std::string_view> qnames_;
  std::unordered_map<NodeId, std::uint64_t> memo_;
};

// Turns classes into group records.
class Groups {
 public:
  Groups(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels)
      : locator_(locator), services_(graph, locator, labels) {}

  // Builds one record from the entries of a class or component and the distinct reached sets
  // behind them. An exact group passes a single set, so all its nodes count as shared and
  // differing stays empty.
  DupFlowGroup group(std::string kind, std::string tier, double jaccard, const std::vector<NodeId>& entry_ids,
                     const std::vector<const std::vector<NodeId>*>& sets) {
    DupFlowGroup g;
    g.kind = std::move(kind);
    g.tier = std::move(tier);
    g.jaccard = jaccard;
    for (const NodeId id : entry_ids) g.entries.push_back(locator_.locate(id));
    // Sorting comes first because std::unique removes only neighbours; rows of the same node end
    // up side by side.
    std::stable_sort(g.entries.begin(), g.entries.end(), by_place);
    g.entries.erase(std::unique(g.entries.begin(), g.entries.end(),
                                [](const answers::Located& a, const answers::Located& b) { return a.id == b.id; }),
                    g.entries.end());
    // Counts how many sets hold each node. No set repeats a node, so a count equal to the number
    // of sets means all hold it. Sets {1,2,3} and {2,3,4} give shared 2, differing 1 and 4, and
    // union 4. With three sets, a node in two of them still counts as differing.
    std::map<std::uint64_t, std::size_t> counts;
    for (const auto* set : sets)
      for (const NodeId id : *set) ++counts[id.value];
    for (const auto& [id, n] : counts) {
      if (n == sets.size()) {
        ++g.shared;
      } else {
        g.differing.push_back(locator_.locate(NodeId{id}));
      }
    }
    g.union_ = counts.size();
    std::stable_sort(g.differing.begin(), g.differing.end(), by_place);
    // Cut after sorting, so the rows kept are the first by place. The union was taken from the
    // full counts, so shared plus the listed differing rows can be less than it: a union of 30
    // with 15 shared lists 10.
    if (g.differing.size() > MAX_DIFFERING) g.differing.resize(MAX_DIFFERING);
    std::vector<std::string> services;
    for (const answers::Located& row : g.entries) {
      // An entry for which no service is found adds nothing, so the list can be shorter than the
      // entries, or empty.
      if (const std::string* s = services_.of_or_owner_dir(row.id)) services.push_back(*s);
    }
    std::sort(services.begin(), services.end());
    services.erase(std::unique(services.begin(), services.end()), services.end());
    g.services = std::move(services);
    return g;
  }

 private:
  const answers::Locator& locator_;
  services::NodeServices services_;
};

// Describes the request for the absence record. The optional parts appear only if they were set,
// so a plain request yields just depth, threshold and min_size.
std::string query_text(const DupFlowArgs& args) {
  std::string q = fmt::format("duplicate flows depth={} threshold={} min_size={}", args.depth,
                              vesk_core::plain_decimal(args.threshold), args.min_size);
  if (args.scope) q += fmt::format(" scope={}", *args.scope);
  if (args.include_tests) q += " include_tests";
  if (args.keep_hubs) q += " keep_hubs";
  return q;
}

}  // namespace

std::optional<std::string> threshold_error(double threshold) {
  // Zero is excluded because every candidate pair would pass it. NaN fails both comparisons and so
  // is reported as an error too.
  if (threshold > 0.0 && threshold <= 1.0) return std::nullopt;
  return fmt::format("threshold must be in (0, 1], got {}", vesk_core::plain_decimal(threshold));
}

// Strict ordering for located rows by name, file, line, kind and id. The id as last key puts
// different nodes in a fixed order even if all else is equal.
bool by_place(const answers::Located& a, const answers::Located& b) {
  if (a.qname != b.qname) return a.qname < b.qname;
  // Reached only if the files differ, so at most one is missing, and the missing one sorts first.
  // Lines follow the same rule.
  if (a.file != b.file) return !a.file || (b.file && *a.file < *b.file);
  if (a.line != b.line) return !a.line || (b.line && *a.line < *b.line);
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.id.value < b.id.value;
}

// Joins classes linked by verified pairs, directly or through others, and gives each component its
// smallest pair value. Pairs (0, 1, 0.9) and (1, 2, 0.8) yield one component 0, 1, 2 with 0.8,
// although 0 and 2 may never have been compared. The indices in pairs must be below classes.
std::vector<std::pair<std::vector<std::uint32_t>, double>> near_components(
    std::span<const std::tuple<std::uint32_t, std::uint32_t, double>> pairs, std::size_t classes) {
  std::vector<std::uint32_t> parent(classes);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto find = [&](std::uint32_t x) {
    while (parent[x] != x) {
      // Points x at its grandparent on the way up, which shortens the chains for later lookups.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> sorted(pairs.begin(), pairs.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  for (const auto& [a, b, j] : sorted) {
    const std::uint32_t ra = find(a);
    const std::uint32_t rb = find(b);
    // The smaller root always wins, so a component's root is its lowest class index and the maps
    // below list components in that order.
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  // Needs a second pass after all the joins, because a root found earlier may since have been
  // attached to another one.
  std::map<std::uint32_t, double> smallest;
  for (const auto& [a, b, j] : sorted) {
    const std::uint32_t r = find(a);
    const auto [it, fresh] = smallest.try_emplace(r, j);
    if (!fresh) it->second = std::min(it->second, j);
  }
  std::map<std::uint32_t, std::vector<std::uint32_t>> members;
  for (std::uint32_t c = 0; c < classes; ++c) {
    const std::uint32_t r = find(c);
    // A class that occurs in no pair has no entry in smallest and is left out, so single classes
    // never become near groups.
    if (smallest.contains(r)) members[r].push_back(c);
  }
  std::vector<std::pair<std::vector<std::uint32_t>, double>> out;
  for (auto& [root, list] : members) out.emplace_back(std::move(list), smallest[root]);
  return out;
}

void DupFlowGroup::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("kind", kind).field("tier", tier).key("entries").begin_array();
  for (const auto& e : entries) e.write(w);
  // The member has a trailing underscore because union is a C++ keyword; the JSON key goes without
  // it.
  w.end_array().field("jaccard", jaccard).field("shared", shared).field("union", union_).key("differing").begin_array();
  for (const auto& d : differing) d.write(w);
  w.end_array().list("services", services).end_object();
}

void DuplicateFlows::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("entries", entries)
      .field("flows", flows)
      .field("hubs_ignored", hubs_ignored)
      .field("candidates", candidates)
      .field("oversized_buckets", oversized_buckets)
      .key("groups")
      .begin_array();
  for (const auto& g : groups) g.write(w);
  w.end_array().field_or_null("absence", absence).end_object();
}

DuplicateFlows duplicate_flows(const MergedGraph& graph, const services::LabelMap& labels, const DupFlowArgs& args) {
  DuplicateFlows answer;
  // 1. The locator and the entry points.
  const answers::Locator locator(graph);
  const std::vector<trace::Entry> all = trace::entries(graph);
  std::unordered_set<NodeId> entry_ids;
  for (const auto& e : all) entry_ids.insert(e.id);

  // 2. Facts of each entry node, from the first repository holding it.
  std::unordered_map<NodeId, EntryFacts> facts;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      // The contains check on facts makes the first repository win. Each fact stored has its cells
      // set, so the test check below can dereference them.
      if (!entry_ids.contains(node.id) || facts.contains(node.id)) continue;
      EntryFacts f;
      if (const auto k = repo.nav.kinds.find(node.id); k != repo.nav.kinds.end()) f.kind = k->second;
      f.cells = &node.cells;
      facts.emplace(node.id, f);
    }
  }

  // 3-4. Scope, then the test entries.
  std::optional<std::string> scope_path;
  if (args.scope) scope_path = answers::resolve_scope(graph, *args.scope);
  std::vector<const trace::Entry*> kept;
  for (const auto& e : all) {
    if (scope_path) {
      const auto file = locator.file_of(e.id);
      // Only an entry whose file is known to lie outside the scope is dropped; one without a file
      // is kept.
      if (file && !answers::in_scope(*file, *scope_path)) continue;
    }
    if (!args.include_tests) {
      const auto f = facts.find(e.id);
      // An entry without facts cannot be judged and stays in.
      if (f != facts.end() && structure::is_test_node(f->second.kind, e.name, *f->second.cells)) continue;
    }
    kept.push_back(&e);
  }
  answer.entries = kept.size();

  // 5. Utility hubs, unless kept.
  std::set<NodeId> hub_set;
  // Widely used helpers make unrelated flows look alike. With hubs h1 and h2, the flows {h1, h2,
  // a} and {h1, h2, b} share 2 of 4 nodes, a Jaccard of 0.5; without the hubs they share none. If
  // no index can be built, the set stays empty and nothing is ignored.
  if (!args.keep_hubs) {
    structure::HubArgs hub_args;
    hub_args.scope = args.scope;
    hub_args.surface = "engine";
    if (const auto index = structure::HubIndex::build(graph, locator, hub_args)) {
      const std::uint32_t threshold = std::max(MIN_HUB_THRESHOLD, index->p99(index->degrees.in_degree));
      hub_set = structure::utility_hubs(*index, threshold);
    }
  }
  answer.hubs_ignored = hub_set.size();

  // 6-7. One carry adjacency; each entry's reached set less itself and the hubs.
  const auto adjacency = trace::carry_adjacency(graph);
  // At least 1 even if 0 is asked for: entries that reach nothing would otherwise all form one
  // class of identical empty flows. It also keeps the Jaccard denominator above zero.
  const std::size_t min_size = std::max<std::size_t>(args.min_size, 1);
  std::vector<Flow> flows;
  for (const trace::Entry* e : kept) {
    const NodeId seeds[] = {e->id};
    Flow flow{{}, e->id};
    for (const auto& r : vesk_activation::algo::reach::bfs(adjacency, seeds, vesk_activation::Walk::Forward,
                                                           args.depth)
                             .reached) {
      // The entry is left out of its own flow, since two entries with the same downstream nodes
      // would otherwise always differ by themselves.
      if (r.node != e->id && !hub_set.contains(r.node)) flow.nodes.push_back(r.node);
    }
    std::sort(flow.nodes.begin(), flow.nodes.end());
    flow.nodes.erase(std::unique(flow.nodes.begin(), flow.nodes.end()), flow.nodes.end());
    if (flow.nodes.size() >= min_size) flows.push_back(std::move(flow));
  }
  answer.flows = flows.size();

  // 8. Exact classes: a hash bucket, then a full comparison inside it.
  std::vector<std::vector<std::size_t>> classes;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
  for (std::size_t i = 0; i < flows.size(); ++i) {
    // A bucket holds class indices, not flow indices. Comparing with the first flow of a class is
    // enough because all its members are equal; on a hash collision the flow starts a second class
    // in the same bucket.
    auto& bucket = buckets[hash_ids(flows[i].nodes)];
    bool joined = false;
    for (const std::size_t c : bucket) {
      if (flows[classes[c].front()].nodes == flows[i].nodes) {
        classes[c].push_back(i);
        joined = true;
        break;
      }
    }
    if (!joined) {
      bucket.push_back(classes.size());
      classes.push_back({i});
    }
  }
  // Returns a reference into flows, and the groups below take pointers to it, so flows and classes
  // must not change from here on.
  const auto rep = [&](std::size_t c) -> const std::vector<NodeId>& { return flows[classes[c].front()].nodes; };

  // 9-10. Candidates by banding over portable keys, verified by Jaccard.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> retained;
  if (classes.size() >= 2) {
    const auto hasher = minhash::MinHasher::make(HASHES, args.seed);
    PortableKeys keys(graph);
    std::vector<std::vector<std::uint64_t>> signatures;
    signatures.reserve(classes.size());
    // One signature per class and not per flow, so identical flows do not flood the candidate
    // pairs.
    for (std::size_t c = 0; c < classes.size(); ++c) signatures.push_back(hasher.signature(keys.of(rep(c))));
    const auto banded = minhash::lsh_candidates(signatures, BANDS, ROWS);
    // Counted before verification, so this is usually more than the number of pairs retained.
    answer.candidates = banded.pairs.size();
    answer.oversized_buckets = banded.oversized_buckets;
    for (const auto& [i, j] : banded.pairs) {
      const auto& a = rep(i);
      const auto& b = rep(j);
      std::uint64_t shared = 0;
      std::size_t x = 0, y = 0;
      // Walks both sorted lists at once, advancing the side with the smaller id. For {1,2,3,5} and
      // {2,3,4} it finds 2 shared nodes; the union is 4 + 3 - 2 = 5 and the Jaccard 0.4.
      while (x < a.size() && y < b.size()) {
        if (a[x] == b[y]) {
          ++shared;
          ++x;
          ++y;
        } else if (a[x] < b[y]) {
          ++x;
        } else {
          ++y;
        }
      }
      const std::uint64_t all_nodes = a.size() + b.size() - shared;
      const double jaccard =
          static_cast<double>(std::min(shared, COUNT_CAP)) / static_cast<double>(std::min(all_nodes, COUNT_CAP));
      // A pair exactly at the threshold is kept. At a threshold of 1 none is, because two
      // different classes differ in at least one node.
      if (jaccard >= args.threshold) retained.emplace_back(i, j, jaccard);
    }
  }

  // 11-12. Exact groups, then near groups.
  Groups groups(graph, locator, labels);
  const auto members_of = [&](std::size_t c, std::vector<NodeId>& out) {
    for (const std::size_t f : classes[c]) out.push_back(flows[f].entry);
  };
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (classes[c].size() < 2) continue;
    std::vector<NodeId> ids;
    members_of(c, ids);
    answer.groups.push_back(groups.group("exact", "derived", 1.0, ids, {&rep(c)}));
  }
  // A class can appear both here and as an exact group: two entries with identical flows, plus a
  // third that is merely similar, give one group of each kind. All entries of each class are
  // listed, but its node set is passed just once.
  for (const auto& [component, jaccard] : near_components(retained, classes.size())) {
    std::vector<NodeId> ids;
    std::vector<const std::vector<NodeId>*> sets;
    for (const std::uint32_t c : component) {
      members_of(c, ids);
      sets.push_back(&rep(c));
    }
    answer.groups.push_back(groups.group("near", "heuristic", jaccard, ids, sets));
  }

  // 13. Exact first, larger unions first, then by the first entry's place.
  std::stable_sort(answer.groups.begin(), answer.groups.end(), [](const DupFlowGroup& a, const DupFlowGroup& b) {
    const bool ea = a.kind == "exact";
    const bool eb = b.kind == "exact";
    if (ea != eb) return ea;
    if (a.union_ != b.union_) return a.union_ > b.union_;
    // Guards the front() calls on the next line and sorts a group without entries first.
    if (a.entries.empty() || b.entries.empty()) return a.entries.empty() && !b.entries.empty();
    return by_place(a.entries.front(), b.entries.front());
  });

  // 14-15. The absence, then the marker line.
  if (answer.groups.empty()) {
    // Quotes the min_size actually applied, which is 1 when 0 was asked for.
    std::string note = fmt::format(
        "no two of the {} entry flows ({} entries compared, flows of >= {} nodes within {} hops) are identical or "
        "share >= {} of their nodes (Jaccard)",
        answer.flows, answer.entries, min_size, args.depth, vesk_core::plain_decimal(args.threshold));
    answer.absence =
        absence::build(graph, query_text(args), absence::NO_MATCH, std::move(note), trace::carry_names(), std::nullopt);
    absence::log(*answer.absence, "duplicate_flows");
  }
  // Groups are either exact or near, so the near count in the marker line is the total less this
  // one.
  const auto exact = static_cast<std::size_t>(
      std::count_if(answer.groups.begin(), answer.groups.end(), [](const DupFlowGroup& g) { return g.kind == "exact"; }));
  vesk_core::diag::diag_line(fmt::format(
      "[dupflows] entries={} flows={} exact_groups={} near_groups={} candidates={} hubs_ignored={} threshold={} "
      "surface={}",
      answer.entries, answer.flows, exact, answer.groups.size() - exact, answer.candidates, answer.hubs_ignored,
      vesk_core::plain_decimal(args.threshold), args.surface));
  return answer;
}

}  // namespace vesk_engine::duplicate_flows
