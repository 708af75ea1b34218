// The test, contract and provenance passes over real builds: a TypeScript
// repository with a test file, stored and merged again; API contracts linked
// to the route and the queue producer that implement them.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/persist/merge_layouts.h"
#include "vesk/engine/persist/persist.h"

namespace passes_road_test {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// Searches the repositories in order and takes the first that names the id. An unnamed id becomes
// "?", so a dangling edge shows up in a failed comparison instead of throwing.
std::string road_qname(const MergedGraph& g, NodeId id) {
  for (const auto& r : g.repos)
    if (auto q = r.nav.qnames.find(id); q != r.nav.qnames.end()) return q->second;
  return "?";
}

// Every edge of one category as (from qname, to qname, evidence), sorted.
std::multiset<std::tuple<std::string, std::string, std::string>> road_edges(const MergedGraph& g,
                                                                             vesk_core::EdgeCategoryId category) {
  // A multiset keeps repeats, so an edge that was emitted twice makes a comparison fail, where a
  // plain set would hide it.
  std::multiset<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& e : g.all_edges()) {
    if (e.category != category) continue;
    auto ev = vesk_code_domain::evidence::Evidence::of(e);
    // Evidence is written as emitter, slash, rule, as in "pass:tests/name_match". Without a rule
    // the text ends in the slash, and without evidence it is empty.
    out.emplace(road_qname(g, e.from), road_qname(g, e.to), ev ? ev->emitter + "/" + ev->rule.value_or("") : "");
  }
  return out;
}

// qname -> the node's TEST cells and ORIGIN cells.
std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> road_cells(const MergedGraph& g) {
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> out;
  for (const auto& r : g.repos)
    for (const auto& n : r.nodes) {
      // The slot is created before any cell is looked at, so nodes without TEST or ORIGIN cells
      // are listed too, with two empty lists. Nodes with the same qualified name share one slot.
      auto& slot = out[road_qname(g, n.id)];
      for (const auto& c : n.cells) {
        if (c.kind == ct::TEST) slot.first.push_back(c.payload.data);
        if (c.kind == ct::ORIGIN) slot.second.push_back(c.payload.data);
      }
    }
  return out;
}

// The two files give two independent reasons for a TESTS edge: the module names match apart from
// ".test", and the test function calls a function imported from the tested module.
TEST(PassesRoad, TestFileOfATypeScriptRepositoryThroughBuildAndMerge) {
  vesk_test::TempDir d;
  const auto repo = d.path / "shop";
  vesk_test::write_file(repo / "src" / "orders.ts",
                        "export function createOrder(n: number): number {\n  return n + 1;\n}\n");
  vesk_test::write_file(repo / "src" / "orders.test.ts",
                        "import { createOrder } from './orders';\n\n"
                        "export function testCreate(): void {\n  createOrder(2);\n}\n");
  testing::internal::CaptureStderr();
  const auto built = vesk_engine::assembly::generate_one_opts(repo.string(), false, vesk_engine::assembly::GenerateOpts{});
  // The capture ends before the first check, so the log is at hand for failure messages even when
  // the build did not succeed.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built) << built.error();
  const MergedGraph& g = built->graph;

  const auto tests = road_edges(g, ec::TESTS);
  using RoadEdges = std::multiset<std::tuple<std::string, std::string, std::string>>;
  // Whole multisets are compared, so an additional TESTS edge fails the test just as a missing one
  // does.
  EXPECT_EQ(tests, (RoadEdges{{"src::orders.test", "src::orders", "pass:tests/name_match"},
                              {"src::orders.test::testCreate", "src::orders::createOrder",
                               "pass:tests/calls_into_tested_module"}}))
      << err;
  // This line counts module edges only, which is why it says 1 although the graph holds two TESTS
  // edges.
  EXPECT_NE(err.find("[tests] module TESTS edges: 1 (snake=1 camel=0)"), std::string::npos) << err;

  const auto cells = road_cells(g);
  // Checked fatally first, since at() on the next line throws for a missing name.
  ASSERT_TRUE(cells.contains("src::orders"));
  ASSERT_EQ(cells.at("src::orders").first.size(), 1u);
  // Looks for the entry inside the cell, so the text around it may change without breaking the
  // test.
  EXPECT_NE(cells.at("src::orders").first[0].find(R"({"test":"src::orders.test","kind":"MODULE"})"), std::string::npos)
      << cells.at("src::orders").first[0];
  const std::vector<std::string> fixture{R"({"provenance":"test_fixture"})"};
  std::size_t tagged = 0;
  for (const auto& [q, c] : cells) {
    // The prefix separates the files by the character after "src::orders": a dot for the test
    // module and its function, a colon for createOrder, which must carry no ORIGIN cell.
    if (q.starts_with("src::orders.test")) {
      EXPECT_EQ(c.second, fixture) << q;
      ++tagged;
    } else {
      EXPECT_TRUE(c.second.empty()) << q;
    }
  }
  // Without this count the loop would also pass if no name had the prefix and nothing had been
  // tagged.
  EXPECT_GE(tagged, 2u);  // the test module and its function

  // Stored and merged again: the same TESTS edges and cells, none doubled.
  const auto dir = repo / ".vesk" / "graph";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vesk_engine::persist::persist_graph(g, built->repo_labels, built->repo_roots, built->parse_errors, dir,
                                                  "test"));
  // A single stored member is merged, so the result should equal the graph that was written.
  auto merged = vesk_engine::persist::merge_layouts(
      {{vesk_engine::persist::MergeMember::Kind::GraphDir, "shop", dir}});
  const std::string merge_err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(merged) << merged.error() << merge_err;
  // Edges and cells are compared by qualified name and text. Passes that added their results a
  // second time during the merge would show up here as repeated entries.
  EXPECT_EQ(road_edges(merged->result.graph, ec::TESTS), tests) << merge_err;
  EXPECT_EQ(road_cells(merged->result.graph), cells);
}

// Each contract is given one implementation in source code, and the edges between them must come
// from a full build of the repository.
TEST(PassesRoad, ContractsMeetTheRouteAndTheProducerThatImplementThem) {
  vesk_test::TempDir d;
  const auto repo = d.path / "api";
  // The contract writes the parameter as {id} while the Express route below writes :id, yet the
  // pair must count as an exact match.
  vesk_test::write_file(repo / "openapi.yaml",
                        "openapi: 3.0.0\npaths:\n  /users/{id}:\n    get:\n      operationId: getUser\n");
  vesk_test::write_file(repo / "asyncapi.yaml",
                        "asyncapi: 2.6.0\nchannels:\n  orders:\n    publish:\n      operationId: orderPlaced\n"
                        "      message:\n        payload:\n          type: object\n");
  vesk_test::write_file(repo / "src" / "server.ts",
                        "import express from 'express';\nconst app = express();\n"
                        "app.get('/users/:id', (req, res) => res.json({}));\n");
  // The function placeOrder and the contract's operationId orderPlaced differ, so the topic
  // "orders" is what the code and the channel have in common.
  vesk_test::write_file(repo / "src" / "publish.ts",
                        "import { Kafka } from 'kafkajs';\n"
                        "export async function placeOrder() {\n"
                        "  await producer.send({ topic: 'orders', messages: [{ value: 'x' }] });\n}\n");
  testing::internal::CaptureStderr();
  const auto built = vesk_engine::assembly::generate_one_opts(repo.string(), false, vesk_engine::assembly::GenerateOpts{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built) << built.error();
  const auto docs = road_edges(built->graph, ec::DOCUMENTS);
  // Lists the edges found as text, used only as the message when the comparison below fails.
  std::string seen;
  for (const auto& [f, t, e] : docs) seen += f + " -> " + t + " " + e + "\n";
  EXPECT_NE(err.find("[contract-link] ops=1 exact=1 prefix=0 unmatched=0 edges=1"), std::string::npos) << err;
  EXPECT_NE(err.find("[contract-link] channels=1 paired=1 crossed=0 unmatched=0 edges=1"), std::string::npos) << err;
  using RoadEdges = std::multiset<std::tuple<std::string, std::string, std::string>>;
  // The comparison is of all DOCUMENTS edges, so it also shows that the contracts gained no link
  // beyond these two. The publish operation has to land on the producer, under the rule same_side.
  EXPECT_EQ(docs, (RoadEdges{{"contract::asyncapi::publish:orders", "queue_producer:orders",
                              "pass:contract_channel/same_side"},
                             {"contract::openapi::GET:/users/{id}", "GET /users/:id", "pass:contract_link/exact"}}))
      << seen;
}

}  // namespace passes_road_test
