#include "change/tests_for_index.h"

#include <algorithm>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/json_dom.h"

namespace vesk_engine::tests_for {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::evidence::Evidence;
using vesk_core::PayloadKind;
namespace jd = vesk_core::json_dom;

bool is_walk_category(EdgeCategoryId category) {
  return std::find(WALK_CATEGORIES.begin(), WALK_CATEGORIES.end(), category) != WALK_CATEGORIES.end();
}

bool is_derived_fn_tests(const Edge& edge) {
  if (edge.category != ec::TESTS) return false;
  const auto evidence = Evidence::of(edge);
  return evidence && evidence->emitter == "pass:tests" && evidence->rule == "calls_into_tested_module";
}

bool is_test_code(const vesk_core::Node& node) {
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != vesk_core::cell_type::ORIGIN || cell.payload.kind == PayloadKind::Bytes) continue;
    const auto value = jd::parse(cell.payload.data);
    if (!value || value->kind != jd::Value::Kind::Object) continue;
    for (const auto& [key, member] : value->members) {
      if (key != "provenance") continue;
      if (member.kind == jd::Value::Kind::String && member.text == "test_fixture") return true;
      break;
    }
  }
  return false;
}

std::unordered_set<NodeId> test_code_ids(const MergedGraph& graph) {
  std::unordered_set<NodeId> out;
  for (const auto& repo : graph.repos)
    for (const vesk_core::Node& node : repo.nodes)
      if (is_test_code(node)) out.insert(node.id);
  return out;
}

namespace {

bool is_callable(std::optional<NodeKindId> kind) { return kind == nk::FUNCTION || kind == nk::METHOD; }

void append_once(std::vector<NodeId>& list, NodeId id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

TestIndex TestIndex::build(const MergedGraph& graph) {
  TestIndex x;
  x.graph = &graph;
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      if (!x.test_code.contains(node.id) && is_test_code(node)) x.test_code.insert(node.id);
    }
  }
  for (const Edge& edge : graph.all_edges()) {
    if (edge.from == edge.to) continue;
    if (edge.category == ec::CALLS) {
      if (x.test_code.contains(edge.from) && is_callable(x.kind_of(edge.to))) x.test_called.insert(edge.to);
    } else if (edge.category == ec::TESTS) {
      if (is_derived_fn_tests(edge)) continue;
      const auto from_kind = x.kind_of(edge.from);
      if (is_callable(from_kind)) {
        x.edge_cases.insert(edge.from);
        append_once(x.case_tests[edge.to], edge.from);
      } else if (from_kind == nk::MODULE && x.kind_of(edge.to) == nk::MODULE) {
        append_once(x.module_tests[edge.to], edge.from);
      }
    }
  }
  return x;
}

std::optional<NodeKindId> TestIndex::kind_of(NodeId id) const {
  for (const auto& repo : graph->repos) {
    if (const auto it = repo.nav.kinds.find(id); it != repo.nav.kinds.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<NodeId> TestIndex::parent_of(NodeId id) const {
  for (const auto& repo : graph->repos) {
    if (const auto it = repo.nav.parents.find(id); it != repo.nav.parents.end()) return it->second;
  }
  return std::nullopt;
}

bool TestIndex::is_module(NodeId id) const { return kind_of(id) == nk::MODULE; }

bool TestIndex::is_case(NodeId id) const {
  const auto kind = kind_of(id);
  if (!kind) return false;
  if (is_callable(kind)) {
    return edge_cases.contains(id) || (test_code.contains(id) && !test_called.contains(id));
  }
  return *kind == nk::MODULE && test_code.contains(id);
}

bool TestIndex::is_pairing(const Edge& edge) const {
  if (edge.category != ec::TESTS) return false;
  return is_module(edge.from) || is_derived_fn_tests(edge);
}

std::vector<ModuleLink> TestIndex::module_chain(NodeId id) const {
  std::vector<ModuleLink> chain;
  std::unordered_set<NodeId> visited;
  std::vector<NodeId> walked;
  NodeId current = id;
  while (visited.insert(current).second) {
    if (is_module(current)) chain.emplace_back(current, walked);
    walked.push_back(current);
    const auto parent = parent_of(current);
    if (!parent) break;
    current = *parent;
  }
  return chain;
}

namespace {

class ReachCursor final : public vesk_activation::EdgeCursor {
 public:
  ReachCursor(const MergedGraph& graph, const TestIndex& index)
      : index_(index), edges_(graph.all_edges()), it_(edges_.begin()) {}

  const Edge* next() override {
    for (; it_ != edges_.end(); ++it_) {
      const Edge& edge = *it_;
      // A case first: no walk passes through a test to whatever calls it.
      if (index_.is_case(edge.to) || index_.is_pairing(edge)) continue;
      ++it_;
      return &edge;
    }
    return nullptr;
  }

 private:
  const TestIndex& index_;
  vesk_graph::types::AllEdges edges_;
  vesk_graph::types::EdgeIter it_;
};

}  // namespace

std::unique_ptr<vesk_activation::EdgeCursor> ReachSource::edges() const {
  return std::make_unique<ReachCursor>(*graph_, *index_);
}

vesk_activation::Adjacency reach_adjacency(const MergedGraph& graph, const TestIndex& index) {
  const ReachSource source(graph, index);
  return vesk_activation::Adjacency::build_capped(
      source, vesk_activation::CategorySet::of(std::span<const EdgeCategoryId>(WALK_CATEGORIES)),
      vesk_activation::ADJACENCY_CAP);
}

}  // namespace vesk_engine::tests_for
