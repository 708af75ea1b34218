#include "passes/contract_links.h"

#include <gtest/gtest.h>

#include "pass_graph.h"

namespace contract_links_test {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_test::PassRepo;

// A contract operation: a DOC_SECTION with its contract object as ORIGIN.
NodeId contract_op(PassRepo& r, const std::string& qname, const std::string& object) {
  const NodeId id = r.add({nk::DOC_SECTION, qname});
  r.node(id).cells.push_back({vesk_core::cell_type::ORIGIN, vesk_core::CellPayload::json(object)});
  return id;
}

struct LinkRun {
  std::vector<std::tuple<std::string, std::string, Confidence, std::string>> edges;  // from, to, confidence, evidence
  std::string err;
};

LinkRun link_run(PassRepo r) {
  auto g = vesk_test::pass_merged({});
  g.repos.push_back(std::move(r.graph));
  testing::internal::CaptureStderr();
  vesk_engine::passes::link_contract_routes(g);
  LinkRun out{{}, testing::internal::GetCapturedStderr()};
  const auto& nav = g.repos[0].nav;
  for (const auto& e : g.cross_edges) {
    EXPECT_EQ(e.category, ec::DOCUMENTS);
    EXPECT_EQ(e.cells.size(), 1u);
    out.edges.emplace_back(nav.qnames.at(e.from), nav.qnames.at(e.to), e.confidence, vesk_test::evidence_json(e));
  }
  return out;
}

constexpr const char* EXACT = R"({"emitter":"pass:contract_link","rule":"exact","basis":"none"})";
constexpr const char* PREFIX = R"({"emitter":"pass:contract_link","rule":"prefix","basis":"none"})";
constexpr const char* SAME = R"({"emitter":"pass:contract_channel","rule":"same_side","basis":"none"})";
constexpr const char* OTHER = R"({"emitter":"pass:contract_channel","rule":"other_side","basis":"none"})";
using LinkEdges = std::vector<std::tuple<std::string, std::string, Confidence, std::string>>;

TEST(ContractLinks, HttpOperationsMeetRoutes) {
  PassRepo r(1);
  r.add({nk::ROUTE, "GET /users/{id}"});
  r.add({nk::ROUTE, "GET /orders"});
  contract_op(r, "api::getUser", R"({"provenance":"contract","method":"get","path":"/users/{id}"})");
  contract_op(r, "api::connect", R"({"provenance":"contract","method":"connect","path":"/users/{id}"})");
  contract_op(r, "api::listOrders",
              R"({"provenance":"contract","method":"GET","path":"/v9/shop/orders","raw_path":"/orders"})");
  contract_op(r, "api::missing", R"({"provenance":"contract","method":"DELETE","path":"/nowhere"})");
  contract_op(r, "api::notContract", R"({"provenance":"contractual","method":"GET","path":"/orders"})");
  contract_op(r, "api::broken", R"({"provenance":"contract","method":"GET","path":)");
  contract_op(r, "api::noPath", R"({"provenance":"contract","method":"GET","path":7})");
  auto run = link_run(std::move(r));
  EXPECT_EQ(run.edges, (LinkEdges{{"api::getUser", "GET /users/{id}", Confidence::Strong, EXACT},
                                  {"api::listOrders", "GET /orders", Confidence::Medium, PREFIX}}));
  EXPECT_EQ(run.err, "[contract-link] ops=3 exact=1 prefix=1 unmatched=1 edges=2\n");
}

TEST(ContractLinks, WithoutRoutesEveryOperationIsUnmatched) {
  PassRepo r(1);
  contract_op(r, "api::a", R"({"provenance":"contract","method":"GET","path":"/a"})");
  contract_op(r, "api::b", R"({"provenance":"contract","method":"POST","path":"/b"})");
  auto run = link_run(std::move(r));
  EXPECT_TRUE(run.edges.empty());
  EXPECT_EQ(run.err, "[contract-link] ops=2 exact=0 prefix=0 unmatched=2 edges=0\n");
}

TEST(ContractLinks, ChannelOperationsMeetQueues) {
  struct Case {
    std::vector<std::pair<vesk_core::NodeKindId, std::string>> queues;
    LinkEdges want;
    std::string line;
  };
  const std::string op = R"({"provenance":"contract","action":"publish","channel":"/orders/"})";
  const Case cases[] = {
      {{{nk::QUEUE_PRODUCER, "queue_producer:orders"}, {nk::QUEUE_CONSUMER, "queue_consumer:orders"}},
       {{"api::pub", "queue_producer:orders", Confidence::Strong, SAME}},
       "[contract-link] channels=1 paired=1 crossed=0 unmatched=0 edges=1\n"},
      {{{nk::QUEUE_CONSUMER, "queue_consumer:/orders @svc"}},
       {{"api::pub", "queue_consumer:/orders @svc", Confidence::Medium, OTHER}},
       "[contract-link] channels=1 paired=1 crossed=1 unmatched=0 edges=1\n"},
      {{{nk::QUEUE_CONSUMER, "queue_consumer:unresolved:orders"}, {nk::QUEUE_PRODUCER, "queue_producer:"}},
       {},
       "[contract-link] channels=1 paired=0 crossed=0 unmatched=1 edges=0\n"},
  };
  for (const auto& c : cases) {
    PassRepo r(1);
    for (const auto& [kind, q] : c.queues) r.add({kind, q});
    contract_op(r, "api::pub", op);
    // Neither of these is a channel operation.
    contract_op(r, "api::both", R"({"provenance":"contract","method":7,"action":"publish","channel":"orders"})");
    contract_op(r, "api::slashes", R"({"provenance":"contract","action":"publish","channel":"//"})");
    auto run = link_run(std::move(r));
    EXPECT_EQ(run.edges, c.want) << c.line;
    EXPECT_EQ(run.err, c.line);
  }
}

}  // namespace contract_links_test
