// Entry-point reachability. One pass over the nodes finds the entry points and
// the method owners, one pass over the edges the implementer links, then one
// adjacency and one forward breadth-first walk from all entry points at once.
#include "vesk/engine/answers/live.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "vesk/activation/reach.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/assembly/roles.h"

namespace vesk_engine::answers {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_activation::CategorySet;
using vesk_core::Edge;
using vesk_core::NodeKindId;

// Only a method whose parent has one of these three kinds gets an owner link. A parent of another
// kind, or with no recorded kind, adds none.
bool is_owner_kind(NodeKindId kind) { return kind == nk::CLASS || kind == nk::INTERFACE || kind == nk::STRUCT; }

// Builds an edge that is not in the graph. Only the endpoints, category and confidence are set;
// other fields keep their defaults.
Edge synthetic(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) {
  Edge e;
  e.from = from;
  e.to = to;
  e.category = category;
  e.confidence = vesk_core::Confidence::Strong;
  return e;
}

struct PairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    // splitmix-style mix of the two ids; any hash serves (never iterated).
    std::uint64_t h = p.first.value * 0x9E3779B97F4A7C15ull ^ (p.second.value + 0x7F4A7C159E3779B9ull);
    h ^= h >> 31;
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
  }
};

// Holds references to the source's edge list and category set plus iterators into the graph, so it
// must not outlive the LiveSource or the graph.
class LiveCursor final : public vesk_activation::EdgeCursor {
 public:
  LiveCursor(const std::vector<Edge>& extra, const MergedGraph& graph, const CategorySet& carry)
      : extra_(extra), carry_(carry), it_(graph.all_edges().begin()), end_(graph.all_edges().end()) {}

  const Edge* next() override {
    // The extra edges come first and skip the category test below, so owner and implementer links
    // reach the adjacency even when the profile does not carry their categories.
    if (extra_pos_ < extra_.size()) return &extra_[extra_pos_++];
    while (it_ != end_) {
      const Edge& e = *it_;
      ++it_;
      if (carry_.contains(e.category)) return &e;
    }
    return nullptr;
  }

 private:
  const std::vector<Edge>& extra_;
  const CategorySet& carry_;
  std::size_t extra_pos_ = 0;
  vesk_graph::types::EdgeIter it_;
  vesk_graph::types::EdgeIter end_;
};

}  // namespace

// Takes over the extra edges and the category set but only points at the graph, which must stay
// alive as long as the source.
LiveSource::LiveSource(const MergedGraph& graph, std::vector<Edge> extra, CategorySet carry)
    : graph_(&graph), extra_(std::move(extra)), carry_(std::move(carry)) {}

vesk_activation::NodeList LiveSource::node_ids() const { return graph_->node_ids(); }

std::unique_ptr<vesk_activation::EdgeCursor> LiveSource::edges() const {
  return std::make_unique<LiveCursor>(extra_, *graph_, carry_);
}

// Without a live set every node is rejected and counted. The graph and the score play no part.
bool LiveFilter::keep(const MergedGraph&, NodeId id, double) {
  if (live_ && live_->contains(id)) return true;
  ++rejected_;
  return false;
}

LiveWalkCounts live_walk(const MergedGraph& graph, std::span<const NodeId> entries, const MethodOwners& owners,
                         LiveSet& live) {
  std::vector<Edge> extra;
  extra.reserve(owners.methods.size());
  // Walks the vector, not the map, so the links come out in the order the methods were found. The
  // link points from method to owner: for method 7 in class 3 it is 7 -> 3, so a live method makes
  // its class live.
  for (NodeId method : owners.methods) {
    const auto it = owners.owner.find(method);
    if (it != owners.owner.end()) extra.push_back(synthetic(method, it->second, ec::DEFINES));
  }
  std::unordered_set<std::pair<NodeId, NodeId>, PairHash> implementer_pairs;
  for (const Edge& e : graph.all_edges()) {
    if (e.category != ec::IMPLEMENTS) continue;
    // The graph's edge runs implementer -> interface; the link runs back.
    implementer_pairs.emplace(e.to, e.from);
    // With class 5 implementing interface 9, the graph holds 5 -> 9 and this adds 9 -> 5, so
    // reaching the interface reaches the class. The pair (9, 5) is kept apart because the edge
    // list is moved away before the counting below.
    extra.push_back(synthetic(e.to, e.from, ec::IMPLEMENTS));
  }

  const auto& profile = vesk_engine::profile::CODE_PROFILE;
  const LiveSource source(graph, std::move(extra), CategorySet::of(profile.carry_categories));
  // All categories are accepted here because the cursor has already filtered the graph's edges.
  const auto adjacency =
      vesk_activation::Adjacency::build_capped(source, CategorySet::all(), vesk_activation::ADJACENCY_CAP);
  const auto walk = vesk_activation::algo::reach::bfs(adjacency, entries, vesk_activation::Walk::Forward,
                                                      static_cast<std::size_t>(-1));

  LiveWalkCounts counts;
  // A node is counted by the step that reached it: node 3 with parent 7 counts as an owner if 3
  // owns method 7. The test compares ids, not edges, so a graph edge joining the same pair counts
  // too. The owner test goes first, and no node adds to both counts.
  for (const auto& r : walk.reached) {
    live.insert(r.node);
    const auto owner = owners.owner.find(r.parent);
    if (owner != owners.owner.end() && owner->second == r.node) {
      ++counts.owners;
    } else if (implementer_pairs.contains({r.parent, r.node})) {
      ++counts.implementers;
    }
  }
  return counts;
}

LiveSet entrypoint_reachable(const MergedGraph& graph) {
  // The report only carries its log line; this wrapper is what prints it, before the set is moved
  // out.
  LiveReport report = entrypoint_reachable_report(graph);
  vesk_core::diag::diag_line(report.line);
  return std::move(report.set);
}

LiveReport entrypoint_reachable_report(const MergedGraph& graph) {
  const auto& profile = vesk_engine::profile::CODE_PROFILE;
  LiveReport report;
  LiveSet& live = report.set;
  MethodOwners owners;
  std::vector<NodeId> entries;
  std::size_t total = 0;
  std::size_t by_kind = 0;
  std::size_t by_role = 0;
  std::size_t declared = 0;
  // A named string lets the name below bind by reference in both cases, without copying it for
  // each node.
  static const std::string empty_name;

  for (const auto& repo : graph.repos) {
    // Counts node rows per repo, so an id present in two repos adds two here but one to the live
    // set.
    total += repo.nodes.size();
    const auto& nav = repo.nav;
    for (const auto& node : repo.nodes) {
      std::optional<NodeKindId> kind;
      if (const auto k = nav.kinds.find(node.id); k != nav.kinds.end()) kind = k->second;

      if (kind == nk::METHOD) {
        if (const auto p = nav.parents.find(node.id); p != nav.parents.end()) {
          const auto pk = nav.kinds.find(p->second);
          if (pk != nav.kinds.end() && is_owner_kind(pk->second)) {
            // If a method turns up in several repos, the last qualifying parent wins, while the
            // method is listed once and so yields one link.
            const auto [slot, fresh] = owners.owner.insert_or_assign(node.id, p->second);
            if (fresh) owners.methods.push_back(node.id);
          }
        }
      }

      const auto n = nav.names.find(node.id);
      const std::string& name = n != nav.names.end() ? n->second : empty_name;

      std::size_t* counter = nullptr;
      // Tried first without roles, so the node's cells are read only when kind and name do not
      // settle it. A node that would pass both ways counts under kind.
      if (profile.entry.is_entry(kind, name, {})) {
        counter = &by_kind;
      } else {
        const auto roles = vesk_graph::roles::roles_in(kind.has_value(), kind.value_or(NodeKindId{}), node.cells);
        if (profile.entry.is_entry(kind, name, roles)) {
          // An ENTRYPOINT cell is the last resort: it makes the node an entry even though the
          // profile's rules turned it down.
          counter = &by_role;
        } else if (node.cell(vesk_core::cell_type::ENTRYPOINT) != nullptr) {
          counter = &declared;
        }
      }
      // The insert succeeds once per id, so a node repeated across repos is counted once and
      // starts the walk once. The three counters therefore add up to the number of entries.
      if (counter != nullptr && live.insert(node.id).second) {
        ++*counter;
        entries.push_back(node.id);
      }
    }
  }

  // Runs after the loop because it needs the complete owner map and entry list. It adds to the
  // live set, so the size printed below covers the entries and what they reach: kind=2, role=1 and
  // declared=0 print entrypoints=3, while reached may be larger.
  const LiveWalkCounts counts = live_walk(graph, entries, owners, live);
  report.line = fmt::format("[live] profile={} entrypoints={} (kind={} role={} declared={}) owners={} implementers={} "
                  "reached={}/{}",
                  profile.name, by_kind + by_role + declared, by_kind, by_role, declared, counts.owners,
                  counts.implementers, live.size(), total);
  return report;
}

void log_live_annotate(std::string_view surface, std::size_t rows, std::size_t live) {
  vesk_core::diag::diag_line(fmt::format("[live] annotate surface={} rows={} live={} entry_kinds={}", surface, rows,
                                         live, profile::entry_kinds().size()));
}

}  // namespace vesk_engine::answers
