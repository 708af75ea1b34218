// The bundled shop example: its four services (the web client, the order API,
// the Go payments service and the Python recommendations service) built together
// must pair every client call with the route that serves it, across languages.
#include "fixtures/temp_dir.h"
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"

namespace {

namespace stdfs = std::filesystem;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;

using vesk_test::TempDir;

TEST(ExamplePairing, EveryClientCallWithARouteGetsAnHttpEdge) {
  const char* root = std::getenv("VESK_SOURCE_DIR");
  if (root == nullptr) GTEST_SKIP() << "VESK_SOURCE_DIR not set";
  const stdfs::path shop = stdfs::path(root) / "examples" / "shop";
  const char* const services[] = {"web", "api", "payments", "recommendations"};
  for (const char* side : services)
    if (!stdfs::is_directory(shop / side)) GTEST_SKIP() << "example missing: " << side;
  // A copy, so the build never touches the source tree.
  TempDir d;
  std::vector<std::string> paths;
  for (const char* side : services) {
    stdfs::copy(shop / side, d.path / side, stdfs::copy_options::recursive | stdfs::copy_options::skip_symlinks);
    paths.push_back((d.path / side).string());
  }

  testing::internal::CaptureStderr();
  const auto r = vesk_engine::assembly::generate_many_opts(paths, false, vesk_engine::assembly::GenerateOpts{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());

  // Client endpoints and routes by qualified name, over every repository graph.
  std::map<NodeId, std::string> endpoints, routes;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes) {
      const auto kind = g.nav.kinds.find(n.id);
      if (kind == g.nav.kinds.end()) continue;
      if (kind->second == nk::ENDPOINT) endpoints[n.id] = g.nav.qnames.at(n.id);
      if (kind->second == nk::ROUTE) routes[n.id] = g.nav.qnames.at(n.id);
    }
  std::set<std::string> route_names;
  for (const auto& [id, q] : routes) route_names.insert(q);
  EXPECT_EQ(route_names,
            (std::set<std::string>{"GET /api/orders", "GET /api/orders/:id", "GET /health", "POST /api/orders",
                                   "POST /api/payments", "GET /api/payments/:id", "GET /api/recommendations",
                                   "GET /api/recommendations/{customer_id}"}));
  std::set<std::string> endpoint_names;
  for (const auto& [id, q] : endpoints) endpoint_names.insert(q);
  // A computed segment stays the placeholder "${…}"; the matcher reads it as a parameter.
  const std::string by_id = "endpoint:GET:/api/orders/${\xE2\x80\xA6}";
  // A base URL read from the environment stays a computed leading segment.
  const std::string recommendations = "endpoint:GET:${\xE2\x80\xA6}/api/recommendations/${\xE2\x80\xA6}";
  const std::string payments = "endpoint:POST:${\xE2\x80\xA6}/api/payments";
  EXPECT_EQ(endpoint_names, (std::set<std::string>{"endpoint:GET:/api/orders", by_id, "endpoint:POST:/api/orders",
                                                   recommendations, payments}));

  // Each client endpoint has exactly one HTTP_CALLS cross edge, to the route of its method and path.
  const std::map<std::string, std::string> want = {{"endpoint:GET:/api/orders", "GET /api/orders"},
                                                   {by_id, "GET /api/orders/:id"},
                                                   {"endpoint:POST:/api/orders", "POST /api/orders"},
                                                   {recommendations, "GET /api/recommendations/{customer_id}"},
                                                   {payments, "POST /api/payments"}};
  std::map<std::string, std::vector<std::string>> paired;
  for (const auto& e : r->graph.cross_edges) {
    if (e.category != ec::HTTP_CALLS) continue;
    ASSERT_TRUE(endpoints.contains(e.from));
    ASSERT_TRUE(routes.contains(e.to));
    paired[endpoints.at(e.from)].push_back(routes.at(e.to));
    const auto ev = vesk_code_domain::evidence::Evidence::of(e);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->emitter, "resolver:http");
  }
  for (const auto& [endpoint, route] : want)
    EXPECT_EQ(paired[endpoint], std::vector<std::string>{route}) << endpoint;
  EXPECT_NE(err.find("[http] routes=8 endpoints=5 paired=5 "), std::string::npos) << err;

  // The other links between languages: the Python stub calls the service the Go
  // repository's proto declares, and the API's producer feeds the Python consumer.
  const auto crosses = [&](std::string_view from, std::string_view to, vesk_core::EdgeCategoryId category) {
    const auto a = r->graph.node_id_by_qname(from);
    const auto b = r->graph.node_id_by_qname(to);
    if (!a || !b) return 0;
    int n = 0;
    for (const auto& e : r->graph.cross_edges) n += e.category == category && e.from == *a && e.to == *b;
    return n;
  };
  EXPECT_EQ(crosses("grpc_client:PaymentService", "grpc:payments.PaymentService", ec::GRPC_CALLS), 1) << err;
  EXPECT_EQ(crosses("queue_producer:order-created", "queue_consumer:order-created", ec::QUEUE_FLOWS), 1) << err;
}

}  // namespace
