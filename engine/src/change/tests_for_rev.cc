// The tests for a revision delta: the seeds are the added, moved and edited
// nodes and the surviving ends of every walk-category edge the change added
// or removed out of code that is not test code. What a test gains or loses
// seeds nothing: a new test that calls a function does not make that
// function's other tests tests to run, and a deleted test seeds nothing.
// Nor does the callee end of a changed edge when nothing else seeds it: the
// tests that reach `debug` through its other callers do not run the code
// that gained or lost its call.
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "change/tests_for_answer.h"
#include "vesk/engine/answers/mentions.h"
#include "vesk/engine/change/code_text.h"
#include "vesk/engine/history/delta.h"

namespace vesk_engine::tests_for {

using change::CodeText;

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_activation::algo::delta::EdgeKey;
using vesk_activation::algo::delta::GraphDelta;

// One side of the change: its code text, its test code and its derived
// pairing edges.
struct Side {
  CodeText text;
  std::unordered_set<NodeId> test_code;
  std::set<std::pair<NodeId, NodeId>> derived;

  explicit Side(const MergedGraph& graph) : text(CodeText::build(graph)), test_code(test_code_ids(graph)) {
    for (const vesk_core::Edge& edge : graph.all_edges()) {
      if (is_derived_fn_tests(edge)) derived.emplace(edge.from, edge.to);
    }
  }

  // A changed edge seeds its ends when the walk follows it; an edge out of
  // test code seeds nothing (a test's change breaks nothing it calls: the
  // test itself, when changed, is seeded as a changed node), and a TESTS
  // edge out of a module, or a derived pairing edge, pairs by name.
  bool seeds(const EdgeKey& key) const {
    if (!is_walk_category(key.category)) return false;
    if (test_code.contains(key.from)) return false;
    if (key.category != ec::TESTS) return true;
    const auto kind = text.kinds.find(key.from);
    if (kind != text.kinds.end() && kind->second == nk::MODULE) return false;
    return !derived.contains({key.from, key.to});
  }
};

// The raw seeds in working-tree ids, in delta order, repeats kept: the
// changed nodes and the caller ends of the changed edges.
std::vector<NodeId> rev_seeds(const MergedGraph& work_graph, const GraphDelta& delta, const Side& base,
                              const Side& work) {
  std::unordered_map<NodeId, NodeId> base_to_work, work_to_base;
  for (const auto& [older, newer] : delta.nodes_moved) {
    base_to_work.emplace(older, newer);
    work_to_base.emplace(newer, older);
  }
  std::vector<NodeId> raw;
  // 1-2. Added and moved nodes.
  raw.insert(raw.end(), delta.nodes_added.begin(), delta.nodes_added.end());
  for (const auto& [older, newer] : delta.nodes_moved) raw.push_back(newer);
  // 3. Modified nodes whose own code changed.
  for (NodeId id : delta.nodes_modified) {
    const auto moved = work_to_base.find(id);
    if (work.text.edited(id, base.text, moved != work_to_base.end() ? moved->second : id)) raw.push_back(id);
  }
  // 4. Added edges, in working-tree ids.
  for (const EdgeKey& key : delta.edges_added) {
    if (!work.seeds(key)) continue;
    raw.push_back(key.from);
  }
  // 5. Removed edges, their ends carried to the working tree when they moved.
  auto to_work = [&](NodeId id) {
    const auto it = base_to_work.find(id);
    return it != base_to_work.end() ? it->second : id;
  };
  for (const EdgeKey& key : delta.edges_removed) {
    if (!base.seeds(key)) continue;
    raw.push_back(to_work(key.from));
  }
  // 6. Only what the working tree still has.
  std::unordered_set<NodeId> surviving;
  for (const auto& repo : work_graph.repos) {
    for (const auto& [id, qname] : repo.nav.qnames) surviving.insert(id);
  }
  std::erase_if(raw, [&](NodeId id) { return !surviving.contains(id); });
  return raw;
}

}  // namespace

std::expected<TestsFor, std::string> tests_for_delta(const delta::RevDelta& delta, const TestsForArgs& args) {
  const MergedGraph& work = delta.work_build.graph;
  // 1-2. Both code text indexes first, then the seeds.
  const Side base_side(delta.base_build.graph);
  const Side work_side(work);
  const std::vector<NodeId> raw = rev_seeds(work, delta.delta, base_side, work_side);
  // 3-5. The query, no unresolved names, and the answer over the working tree.
  const std::string& base_text = delta.answer.base;
  std::string query = fmt::format("rev {}", base_text);
  NoSeedAbsence no_seed = [&work, query, &base_text] {
    absence::Absence a = absence::build(
        work, query, absence::NO_MATCH,
        fmt::format("the working tree's change against {} changes no node, and no edge the walk follows, in this graph",
                    base_text),
        tests_mechanisms(), std::nullopt);
    absence::log(a, "tests_for");
    return a;
  };
  // The working tree is on disk: an empty answer searches its files for the names on its walk.
  TestsForArgs over = args;
  std::optional<mentions::MentionIndex> read;
  if (!over.mentions)
    over.mentions = [&read, &delta]() -> const mentions::MentionIndex* {
      if (!read) read.emplace(delta.work_build.graph, delta.work_build.repo_roots);
      return &*read;
    };
  auto answer = answer_raw_seeds(work, raw, {}, std::move(query), std::move(no_seed), over);
  // The host holds no graph of the working tree, so its parse errors are counted here.
  if (answer && answer->absence) answer->absence->unparsed_files = delta.work_build.parse_errors.size();
  return answer;
}

std::expected<TestsFor, std::string> tests_for_rev(std::string_view repo_path, std::string_view base,
                                                   const TestsForArgs& args) {
  auto delta = delta::graph_delta_vs_rev(repo_path, base);
  if (!delta) return std::unexpected(std::move(delta.error()));
  auto answer = tests_for_delta(*delta, args);
  if (answer) answer->base_parse_errors = std::move(delta->base_build.parse_errors);
  return answer;
}

}  // namespace vesk_engine::tests_for
