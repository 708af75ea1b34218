// The resolver rows of the code pass table on one merged graph that holds a
// matching pair for every row, and the shared-schema row end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "fixtures/temp_dir.h"
#include "passes/pass_table.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/graph/cross/frame.h"

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

NodeId add(RepoGraph& g, NodeKindId kind, const std::string& qname, std::optional<NodeId> parent = std::nullopt,
           std::string name = "") {
  // The repo is one of the id's parts, so the same kind and qname added to both repositories stand
  // for two nodes, while adding them twice to one repository repeats the id.
  const NodeId id = NodeId::from_parts("code", g.repo, kind, qname);
  g.nodes.push_back(vesk_core::Node{id, g.repo, Confidence::Strong, {}});
  g.nav.record(id, name.empty() ? qname : name, qname, kind, parent);
  return id;
}

// Two repositories with a matching pair for every resolver row.
MergedGraph every_row_graph() {
  RepoGraph a, b;
  a.repo = vesk_core::RepoId{1};
  b.repo = vesk_core::RepoId{2};
  // Paired nodes share the part of the qname after the prefix, here acme.Invoices, and mostly sit
  // in different repositories.
  add(a, nk::GRPC_SERVICE, "grpc:acme.Invoices");
  add(b, nk::GRPC_CLIENT, "grpc_client:acme.Invoices");
  add(b, nk::GRPC_SERVER, "grpc_server:acme.Invoices");
  add(a, nk::RPC_PROCEDURE, "rpc:users.get");
  add(b, nk::RPC_CALL, "rpc_call:users.get");
  add(a, nk::QUEUE_CONSUMER, "queue_consumer:orders");
  add(b, nk::QUEUE_PRODUCER, "queue_producer:orders");
  add(a, nk::GRAPHQL_RESOLVER, "graphql_resolver:getUser");
  // This name differs from getUser by its capital G and its Query ending, so the pair checks more
  // than equal text.
  add(b, nk::GRAPHQL_OPERATION, "graphql_op:GetUserQuery");
  add(a, nk::WS_HANDLER, "ws:/chat");
  add(b, nk::WS_CLIENT, "ws_client:/chat");
  add(a, nk::EVENT_HANDLER, "event_handle:user.created");
  add(b, nk::EVENT_EMITTER, "event_emit:user.created");
  // These kinds have no separate caller and provider side, so both repositories get the same
  // qnames and match each other.
  for (RepoGraph* g : {&a, &b}) {
    const NodeId m = add(*g, nk::MODULE, "src::dto");
    add(*g, nk::CLASS, "src::dto::UserDto", m, "UserDto");
    add(*g, nk::MESSAGE_TYPE, "message:proto:acme.User");
    add(*g, nk::DATA_ENTITY, "data_entity:sql:users");
    add(*g, nk::DATABASE, "database:postgres:main");
    add(*g, nk::CRON_JOB, "cron:0 0 * * *:cleanup");
    add(*g, nk::CONFIG_KEY, "config:env:DB_URL");
    add(*g, nk::INFRA_RESOURCE, "infra:bucket:assets");
    add(*g, nk::PACKAGE_DEP, "package:npm:react");
  }
  add(a, nk::CLI_COMMAND, "cli:deploytool");
  add(b, nk::CLI_INVOCATION, "cli_invoke:deploytool");
  return MergedGraph({a, b}, {});
}

TEST(ResolverRows, EveryRowPairsAndStampsItsEmitter) {
  MergedGraph g = every_row_graph();

  testing::internal::CaptureStderr();
  vesk_engine::passes::run_code_passes(g);
  testing::internal::GetCapturedStderr();

  std::map<std::string, std::set<std::uint32_t>> by_emitter;
  for (const auto& e : g.cross_edges) {
    // Cross edges without readable evidence are skipped here, as they name no emitter to file them
    // under.
    if (auto ev = vesk_code_domain::evidence::Evidence::of(e)) by_emitter[ev->emitter].insert(e.category.value);
  }
  for (const auto& row : vesk_graph::resolvers::RESOLVER_ROWS) {
    if (row.row == 0) continue;
    // A row that emitted nothing gets an empty set from operator[], which then fails against its
    // declared categories and prints the row's name.
    const auto& got = by_emitter["resolver:" + std::string(row.name)];
    std::set<std::uint32_t> want;
    for (std::size_t i = 0; i < row.category_count; ++i) want.insert(row.categories[i].value);
    // The sets must be equal: a declared category that never appears fails, and so does an edge of
    // a category the row does not declare.
    EXPECT_EQ(got, want) << row.name;
  }
}

// The pass table counts the graphs' kinds once for all its rows; each row on
// its own reads the kind table. Both must give the same graph and lines, also
// when nodes of a kind are spread out, listed twice or have no kind.
TEST(ResolverRows, TheKindCensusChangesNoRowsOutput) {
  MergedGraph g = every_row_graph();
  for (RepoGraph& r : g.repos) {
    const NodeId m = add(r, nk::MODULE, "app::routes");
    add(r, nk::ROUTE, "route:GET /users", m);
    add(r, nk::ENDPOINT, "endpoint:GET /users");
    add(r, nk::DOC_SECTION, "doc::readme::usage");
    // Repository 2 already holds this producer from every_row_graph, so there it repeats an id; in
    // repository 1 it is new. The event handler below is the reverse case.
    add(r, nk::QUEUE_PRODUCER, "queue_producer:orders");
    add(r, nk::PROJECT, "project:svc");
    // Index 1 is the RPC_PROCEDURE in repository 1 and the GRPC_SERVER in repository 2.
    r.nodes.push_back(r.nodes[1]);  // listed twice
    // Adding the repo value gives each repository its own id, and skipping nav.record is what
    // leaves the node without a kind.
    r.nodes.push_back(vesk_core::Node{NodeId{0x5eed + r.repo.value}, r.repo, Confidence::Strong, {}});  // no kind
    add(r, nk::EVENT_HANDLER, "event_handle:user.created");
    add(r, nk::FUNCTION, "app::routes::test_users", m, "test_users");
    // Chains each node to the next, so n nodes get n - 1 CALLS edges, some of them touching the
    // repeated and the kindless nodes. It has to run after the last add.
    for (std::size_t i = 1; i < r.nodes.size(); ++i)
      r.edges.push_back(vesk_core::Edge{r.nodes[i - 1].id, r.nodes[i].id, ec::CALLS, Confidence::Strong, {}});
  }
  // The copy must be taken before the passes run, because they change the graph in place.
  MergedGraph plain = g;

  testing::internal::CaptureStderr();
  vesk_engine::passes::run_code_passes(g);
  const std::string counted = testing::internal::GetCapturedStderr();

  testing::internal::CaptureStderr();
  const vesk_engine::passes::CodeBuildCtx ctx{{}, true};
  // Runs the rows one by one in table order on the untouched copy, without the shared count.
  for (const auto& row : vesk_engine::passes::CODE_PASSES) row.run(plain, ctx);
  const std::string read = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(g == plain);
  // The table's run adds its stage and edge-cell lines after the rows' own.
  EXPECT_TRUE(counted.starts_with(read)) << counted << "\n----\n" << read;
  // An empty string is a prefix of anything, so this line makes sure the rows really printed
  // something to compare.
  EXPECT_NE(read.find("[evidence]"), std::string::npos) << read;
}

TEST(ResolverRows, TwoTypeScriptRepositoriesShareASchema) {
  vesk_test::TempDir d;
  std::vector<std::string> paths;
  for (const char* name : {"web", "api"}) {
    const auto dir = d.path / name / "src";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is fully written before
    // generate_many reads it.
    std::ofstream(dir / "dto.ts") << "export class UserDto {\n  id: string = '';\n}\n";
    paths.push_back((d.path / name).string());
  }
  testing::internal::CaptureStderr();
  const auto r = vesk_engine::assembly::generate_many(paths);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  std::size_t shares = 0;
  for (const auto& e : r->graph.cross_edges) {
    if (e.category != ec::SHARES_SCHEMA) continue;
    ++shares;
    auto ev = vesk_code_domain::evidence::Evidence::of(e);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->emitter, "resolver:shared_schema");
  }
  // Two repositories with one common class give a single edge for the pair, not one in each
  // direction.
  EXPECT_EQ(shares, 1u) << err;
}

}  // namespace
