// The schema resolvers: data-shape types that two repositories declare
// under one name, and message types of one qualified name.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/shared.h"

namespace vesk_graph::resolvers::schema {

namespace {
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

constexpr std::string_view ROLE_WORDS[] = {"Schema", "Validator", "Type",   "Model",  "Entity",  "DTO",
                                           "Dto",    "Input",     "Output", "Params", "Request", "Response"};

// The match is case-sensitive and may fall anywhere in the text. The caller passes the qualified
// name, so "Models.User" passes through "Model" in its outer part.
bool has_role_word(std::string_view q) {
  for (std::string_view w : ROLE_WORDS) {
    if (q.find(w) != std::string_view::npos) return true;
  }
  return false;
}

struct SchemaEntry {
  NodeId node;
  RepoId repo;
  Confidence confidence;
};

// The edges come out of an unordered map, whose iteration order is unspecified; sorting by the
// from id, then the to id, gives the list an order that does not depend on hashing.
void sort_by_ends(std::vector<Edge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
  });
}
}  // namespace

// Groups class, interface and struct nodes by simple name, while the role word is looked for in
// the qualified name. Every pair in a group that crosses repositories becomes an edge.
void SharedSchemaResolver::resolve(MergedGraph& graph) {
  // A pair joins types of two repositories: the language graphs of one
  // repository (every build of one) make none, and nothing is indexed.
  if (std::all_of(graph.repos.begin(), graph.repos.end(),
                  [&](const RepoGraph& g) { return g.repo == graph.repos.front().repo; }))
    return;
  std::unordered_map<std::string_view, std::vector<SchemaEntry>> index;
  std::uint64_t indexed = 0, in_namespace = 0;
  // The index keys are views, so the text behind them must outlive the index. Types with no
  // recorded name all share this key.
  static const std::string EMPTY;
  for (const RepoGraph& g : graph.repos) {
    if (g.nodes.empty() || g.nav.kinds.empty()) continue;
    auto kind_of = [&](NodeId id) -> std::optional<NodeKindId> {
      auto k = g.nav.kinds.find(id);
      if (k == g.nav.kinds.end()) return std::nullopt;
      return k->second;
    };
    for (const auto& module : types::nodes_of_kind(g, nk::MODULE)) {
      auto children = g.nav.children.find(module.id);
      if (children == g.nav.children.end()) continue;
      // The walk goes one level down: the module's own children, then those of packages directly
      // under it. A package inside a package is not entered, and the flag only feeds the namespace
      // count.
      std::vector<std::pair<NodeId, bool>> work{{module.id, false}};
      for (NodeId c : children->second) {
        if (kind_of(c) == nk::PACKAGE) work.emplace_back(c, true);
      }
      for (const auto& [parent, in_ns] : work) {
        auto kids = g.nav.children.find(parent);
        if (kids == g.nav.children.end()) continue;
        for (NodeId c : kids->second) {
          const auto k = kind_of(c);
          // A child with no recorded kind gives nullopt, which differs from all three kinds and is
          // skipped too.
          if (k != nk::CLASS && k != nk::INTERFACE && k != nk::STRUCT) continue;
          auto q = g.nav.qnames.find(c);
          if (q == g.nav.qnames.end() || !has_role_word(q->second)) continue;
          ++indexed;
          if (in_ns) ++in_namespace;
          auto n = g.nav.names.find(c);
          // The confidence stored is the module's, not the type's own, so an edge carries the
          // weaker of the two modules' confidences.
          index[n == g.nav.names.end() ? EMPTY : n->second].push_back({c, g.repo, module.confidence});
        }
      }
    }
  }
  std::vector<Edge> edges;
  for (const auto& [name, list] : index) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        if (list[i].repo == list[j].repo) continue;
        edges.push_back(Edge{list[i].node, list[j].node, ec::SHARES_SCHEMA,
                             weaker(list[i].confidence, list[j].confidence), {}});
      }
    }
  }
  // Only the new edges are sorted; those already in the graph keep their places ahead of them.
  sort_by_ends(edges);
  if (!edges.empty()) {
    vesk_core::diag::diag_line(fmt::format("[schema] indexed {} schema types ({} in namespace packages), {} cross-repo pairs",
                                           indexed, in_namespace, edges.size()));
  }
  for (Edge& e : edges) graph.cross_edges.push_back(std::move(e));
}

// Here the whole qualified name must match. The ordered map walks names in sorted order, so the
// edges can go straight into the graph without a sort.
void MessageSchemaResolver::resolve(MergedGraph& graph) {
  std::map<std::string_view, std::vector<PairItem>> index;
  std::uint64_t types = 0, pairs = 0, shared = 0;
  for (const RepoGraph& g : graph.repos) {
    if (g.nodes.empty() || g.nav.kinds.empty()) continue;
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::MESSAGE_TYPE)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      ++types;
      index[q->second].push_back(PairItem{node.id, g.repo, node.confidence});
    }
  }
  for (const auto& [name, list] : index) {
    if (list.size() < 2) continue;
    // A name declared several times in one repository would yield no pairs, but without this test
    // it would still count as shared.
    bool spans = false;
    for (const PairItem& p : list) spans = spans || p.repo != list.front().repo;
    if (!spans) continue;
    ++shared;
    // With both options empty, each edge takes the weaker confidence of its two ends and gets no
    // evidence cell here.
    pairs += emit_cross_repo_pairs(list, ec::SHARES_SCHEMA, std::nullopt, std::nullopt, graph.cross_edges);
  }
  if (types > 0) {
    vesk_core::diag::diag_line(fmt::format("[schema-link] message_types={} pairs={} shared={}", types, pairs, shared));
  }
}

}  // namespace vesk_graph::resolvers::schema
