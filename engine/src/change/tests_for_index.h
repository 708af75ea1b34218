#pragma once
// What every tests-for answer knows about the tests of a merged graph: which
// nodes are test cases, which TESTS edges only pair modules, which modules
// enclose a node, and the view of the graph in which a backward walk from a
// changed node stops at the first test case it meets.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/graph_source.h"
#include "vesk/core/ids.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_engine::tests_for {

using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::MergedGraph;

// The categories a backward walk from a change follows to the tests: plain
// calls and uses, injection, implemented interfaces, TESTS edges, and the
// handler and client links that carry it across services.
inline constexpr std::array<EdgeCategoryId, 10> WALK_CATEGORIES = {
    vesk_core::edge_category::CALLS,         vesk_core::edge_category::USES,
    vesk_core::edge_category::INJECTS,       vesk_core::edge_category::IMPLEMENTS,
    vesk_core::edge_category::TESTS,         vesk_core::edge_category::HANDLED_BY,
    vesk_core::edge_category::HTTP_CALLS,    vesk_core::edge_category::GRPC_CALLS,
    vesk_core::edge_category::RPC_CALLS,     vesk_core::edge_category::GRAPHQL_CALLS,
};
bool is_walk_category(EdgeCategoryId category);

// A TESTS edge the tests pass derived from a paired module and a call
// (emitter "pass:tests", rule "calls_into_tested_module").
bool is_derived_fn_tests(const Edge& edge);

// Whether the node carries an ORIGIN cell whose JSON object names the
// provenance "test_fixture" (bytes and unreadable payloads are passed over).
bool is_test_code(const vesk_core::Node& node);

// Whether the leading attribute lists of a C# declaration's text name a
// test attribute: one whose name (its last segment, without "Attribute")
// ends in Fact, Theory, Test, TestMethod, TestCase, TestCaseSource,
// TestClass, TestFixture or TestFixtureSource ([Theory, InlineData(1)],
// [Xunit.Fact(Skip = "x")], [NUnit.Framework.TestAttribute]).
bool csharp_test_attributed(std::string_view code);

// Every node of the graph that is test code, in one pass over the nodes.
std::unordered_set<NodeId> test_code_ids(const MergedGraph& graph);

// A module enclosing a node, with the nodes walked up to it (the node first,
// the module left out).
using ModuleLink = std::pair<NodeId, std::vector<NodeId>>;

struct TestIndex {
  // Kinds and parents are read from the repositories' navigation tables, the
  // first repository that records one winning; the graph must outlive the index.
  const MergedGraph* graph = nullptr;
  std::unordered_set<NodeId> test_code;
  std::unordered_set<NodeId> test_called;  // functions and methods that test code calls
  std::unordered_set<NodeId> edge_cases;   // functions and methods with a TESTS edge out
  std::unordered_map<NodeId, std::vector<NodeId>> case_tests;    // tested node -> those tests, edge order
  std::unordered_map<NodeId, std::vector<NodeId>> module_tests;  // module -> test modules, edge order
  // Methods of C# test-code classes that carry no test attribute ([Fact],
  // [Test], [TestMethod], [TestClass], ...) on themselves nor on any of their
  // methods: a builder, fake or base class of a test project, never a test.
  std::unordered_set<NodeId> helpers;

  // One pass over the nodes, one over the edges. Never fails.
  static TestIndex build(const MergedGraph& graph);

  std::optional<NodeKindId> kind_of(NodeId id) const;
  std::optional<NodeId> parent_of(NodeId id) const;
  bool is_module(NodeId id) const;
  // A test function or method (one with a TESTS edge out, or test code that
  // no test code calls) or a test module; never a test class, nor a method of
  // a C# helper class.
  bool is_case(NodeId id) const;
  // A TESTS edge out of a module, or a derived pairing edge.
  bool is_pairing(const Edge& edge) const;
  // The modules among the node and its ancestors, nearest first; a cycle in
  // the parent table ends the walk at its first repeat.
  std::vector<ModuleLink> module_chain(NodeId id) const;
};

// The merged graph without the edges into a test case (a walk ends at the
// first case it meets) and without the pairing edges (which reach an answer
// only through the module step, or never). Filters while the adjacency is
// built; copies nothing. Both referents must outlive it.
class ReachSource final : public vesk_activation::GraphSource {
 public:
  ReachSource(const MergedGraph& graph, const TestIndex& index) : graph_(&graph), index_(&index) {}
  vesk_activation::NodeList node_ids() const override { return graph_->node_ids(); }
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override;

 private:
  const MergedGraph* graph_;
  const TestIndex* index_;
};

// The adjacency every walk of one answer reads: the view above over the walk
// categories.
vesk_activation::Adjacency reach_adjacency(const MergedGraph& graph, const TestIndex& index);

}  // namespace vesk_engine::tests_for
