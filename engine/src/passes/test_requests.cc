/*
 * Finds the nodes that belong to test code alone, one repository at a time. A pass over the edges
 * gathers each called endpoint's callers, a pass over the nodes marks which callers are test code,
 * and an endpoint joins the result when every caller is marked. The node pass also adds endpoints
 * and routes straight from their own sites when the repository's test files go beyond the path
 * rules.
 */
#include "passes/test_requests.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "passes/evidence_sites.h"
#include "passes/test_files.h"
#include "passes/test_paths.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/test_code.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;

}  // namespace

std::unordered_set<NodeId> test_code_requests(const vesk_graph::types::MergedGraph& graph,
                                              std::span<const outside::RepoInputs> inputs) {
  std::unordered_set<NodeId> out;
  static const vesk_graph::test_code::TestFiles paths_only;
  for (const auto& repo : graph.repos) {
    // Owns what test_file refers to below, so it must live as long as the loop body.
    std::shared_ptr<const vesk_graph::test_code::TestFiles> made;
    for (const auto& in : inputs)
      if (in.repo == repo.repo) {
        made = test_files_of(in, graph);
        break;
      }
    const vesk_graph::test_code::TestFiles& test_file = made ? *made : paths_only;
    const auto kind_of = [&](NodeId id) -> std::optional<vesk_core::NodeKindId> {
      const auto k = repo.nav.kinds.find(id);
      if (k == repo.nav.kinds.end()) return std::nullopt;
      return k->second;
    };

    // The callers of each client endpoint, and whether each caller is test code.
    std::unordered_map<NodeId, std::vector<NodeId>> callers;
    std::unordered_map<NodeId, bool> caller_test;
    for (const auto& e : repo.edges) {
      // A node of unknown kind compares unequal to ENDPOINT and is skipped too; a self-edge is no
      // caller.
      if (e.category != ec::CALLS || e.from == e.to || kind_of(e.to) != nk::ENDPOINT) continue;
      callers[e.to].push_back(e.from);
      // Starts as not test, so a caller absent from repo.nodes keeps its endpoint out of the
      // result.
      caller_test.try_emplace(e.from, false);
    }
    const bool beyond_paths = test_file.beyond_paths();
    if (callers.empty() && !beyond_paths) continue;
    for (const auto& node : repo.nodes) {
      const auto kind = kind_of(node.id);
      if (beyond_paths && (kind == nk::ENDPOINT || kind == nk::ROUTE) &&
          vesk_graph::test_code::only_in_tests(node.cells, test_file))
        out.insert(node.id);
      const auto c = caller_test.find(node.id);
      if (c == caller_test.end()) continue;
      const auto q = repo.nav.qnames.find(node.id);
      if (q != repo.nav.qnames.end() && is_test_qname(q->second)) {
        c->second = true;
        continue;
      }
      const auto file = position_file_view(node.cells);
      c->second = file && !file->empty() && test_file(*file);
    }
    // An endpoint without callers has no entry here, so an empty list can't count as all test.
    for (const auto& [endpoint, from] : callers) {
      bool all = true;
      for (NodeId f : from) all = all && caller_test[f];
      if (all) out.insert(endpoint);
    }
  }
  return out;
}

}  // namespace vesk_engine::passes
