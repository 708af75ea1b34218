// Diff impact of a graph delta: the added, moved and edited nodes and the
// surviving ends of carry edges gained or lost outside test code seed one
// walk over the working tree's graph. The callee end of such an edge, when
// nothing else seeds it, walks forward only: `work` gaining a call of
// `debug` changes what `debug` is called from, never what `debug` does for
// its other callers, so they and their tests are no impact of the change.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "change/diff_impact_parts.h"
#include "change/tests_for_index.h"
#include "vesk/engine/change/code_text.h"
#include "vesk/engine/change/diff_impact.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::diff_impact {

using answers::Locator;

DiffImpact diff_impact_from_delta(const delta::RevDelta& rev_delta, const RadiusArgs& args) {
  const MergedGraph& work = rev_delta.work_build.graph;
  const delta::GraphDeltaAnswer& answer = rev_delta.answer;
  const auto& raw = rev_delta.delta;

  // 1. The working tree's Locator and both sides' text indexes.
  const Locator locator(work);
  const change::CodeText base_text = change::CodeText::build(rev_delta.base_build.graph);
  const change::CodeText work_text = change::CodeText::build(work);

  // 2. Moves both ways.
  std::unordered_map<NodeId, NodeId> old_to_new;
  std::unordered_map<NodeId, NodeId> new_to_old;
  for (const auto& [older, newer] : raw.nodes_moved) {
    old_to_new.emplace(older, newer);
    new_to_old.emplace(newer, older);
  }
  const auto renamed = [&](NodeId old_id) {
    const auto it = old_to_new.find(old_id);
    return it == old_to_new.end() ? old_id : it->second;
  };

  // 3. Candidates: added, moved, edited, then the ends of gained and lost
  // carry edges; all but the edges' callee ends walk both ways.
  std::vector<NodeId> candidates(raw.nodes_added.begin(), raw.nodes_added.end());
  for (const auto& move : raw.nodes_moved) candidates.push_back(move.second);
  for (const NodeId n : raw.nodes_modified) {
    const auto it = new_to_old.find(n);
    if (work_text.edited(n, base_text, it == new_to_old.end() ? n : it->second)) candidates.push_back(n);
  }
  std::unordered_set<NodeId> both_ways(candidates.begin(), candidates.end());
  // An edge out of test code seeds neither end: a change to a test breaks
  // nothing it calls, and the test itself seeds when its own code changed.
  const auto& tables = profile::CODE_PROFILE;
  const std::unordered_set<NodeId> base_tests = tests_for::test_code_ids(rev_delta.base_build.graph);
  const std::unordered_set<NodeId> work_tests = tests_for::test_code_ids(work);
  for (const auto& e : raw.edges_added) {
    if (!tables.carries(e.category) || work_tests.contains(e.from)) continue;
    candidates.push_back(e.from);
    candidates.push_back(e.to);
    both_ways.insert(e.from);
  }
  for (const auto& e : raw.edges_removed) {
    if (!tables.carries(e.category) || base_tests.contains(e.from)) continue;
    candidates.push_back(renamed(e.from));
    candidates.push_back(renamed(e.to));
    both_ways.insert(renamed(e.from));
  }

  // 4. The surviving ends: nodes of the working tree, first occurrence kept,
  // each located once for the seeds and the rows.
  std::unordered_set<NodeId> in_work;
  for (const auto& repo : work.repos) {
    for (const auto& node : repo.nodes) in_work.insert(node.id);
  }
  std::vector<answers::Located> present;
  std::unordered_set<NodeId> kept;
  for (const NodeId id : candidates) {
    if (in_work.contains(id) && kept.insert(id).second) present.push_back(locator.locate(id));
  }

  // 5. Seeds.
  const answers::BlastSeeds seeds = seed_list(present);
  std::unordered_set<NodeId> seed_set;
  for (const auto& s : seeds) seed_set.insert(s.second);

  // 6-8. The delta's node rows, then the edge endpoints no row lists.
  DiffImpact out;
  out.base = answer.base;
  std::unordered_set<NodeId> listed;
  for (const delta::DeltaNode& row : answer.nodes) {
    const bool removed = row.change == "removed";
    out.changed.push_back(
        ChangedNode{row.id, row.qname, row.kind, row.file, row.line, row.change, !removed && seed_set.contains(row.id)});
    if (!removed) listed.insert(row.id);
  }
  std::vector<ChangedNode> endpoints;
  for (const answers::Located& at : present) {
    if (listed.contains(at.id)) continue;
    endpoints.push_back(changed_row(at, "edge_endpoint", seed_set.contains(at.id)));
  }
  std::stable_sort(endpoints.begin(), endpoints.end(), [](const ChangedNode& a, const ChangedNode& b) {
    if (a.qname != b.qname) return a.qname < b.qname;
    return a.id.value < b.id.value;
  });
  for (ChangedNode& c : endpoints) out.changed.push_back(std::move(c));

  // 9. The gained and lost edge rows.
  for (const delta::DeltaEdge& e : answer.edges) {
    if (e.change == "added") out.edges_added.push_back(e);
    if (e.change == "removed") out.edges_removed.push_back(e);
  }

  // 11-12. The walk, or why there is none.
  if (!seeds.empty()) {
    std::vector<NodeId> forward_only;
    for (const auto& s : seeds)
      if (!both_ways.contains(s.second)) forward_only.push_back(s.second);
    out.impact = answers::radius(work, seeds, {}, args, test_code_seeds(work, seeds), forward_only);
  } else {
    const std::uint64_t removed = answer.counts.nodes_removed;
    std::string note =
        answer.nodes.empty() && answer.edges.empty()
            ? fmt::format("no graph change vs {}", answer.base)
            : fmt::format("the change vs {} seeds no node of the working tree's graph: it removes {} {} and changes no "
                          "node or carry edge a blast radius walks from",
                          answer.base, removed, removed == 1 ? "node" : "nodes");
    out.impact = no_seed(work, "rev " + answer.base, std::move(note));
  }
  if (out.impact.absence) out.impact.absence->unparsed_files = rev_delta.work_build.parse_errors.size();
  log_line(out, "rev", seeds.size());
  return out;
}

std::expected<DiffImpact, std::string> diff_impact_vs_rev(std::string_view repo, std::string_view base,
                                                          const RadiusArgs& args) {
  auto rev_delta = delta::graph_delta_vs_rev(repo, base);
  if (!rev_delta) return std::unexpected(std::move(rev_delta.error()));
  DiffImpact out = diff_impact_from_delta(*rev_delta, args);
  out.base_parse_errors = std::move(rev_delta->base_build.parse_errors);
  return out;
}

}  // namespace vesk_engine::diff_impact
