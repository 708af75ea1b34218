// Outgoing HTTP calls of Scala code as client endpoints.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "scala_test_util.h"

namespace scala_clients_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Confidence;
const std::string SC_HOLE = "${\u2026}";

// "endpoint:VERB:/path Strong|Medium" per CALLS edge, in order.
std::vector<std::string> client_calls(const scala_util::ScResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.fp.edges)
    if (e.category == ec::CALLS)
      out.push_back(r.qname(e.to) + (e.confidence == Confidence::Strong ? " Strong" : " Medium"));
  return out;
}

TEST(ScalaClients, CallTable) {
  struct Case {
    std::string call;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"HttpRequest(HttpMethods.POST, uri = \"/orders\")", {"endpoint:POST:/orders Strong"}},
      {"HttpRequest(uri = \"/orders\")", {"endpoint:GET:/orders Medium"}},
      {"HttpRequest(method = HttpMethods.PUT, uri = s\"/orders/$id\")", {"endpoint:PUT:/orders/" + SC_HOLE + " Medium"}},
      {"HttpRequest(POST, \"/orders\")", {"endpoint:POST:/orders Strong"}},
      {"HttpRequest(uri = baseUri)", {}},
      {"ws.url(\"http://billing/api/invoices\").get()", {"endpoint:GET:/api/invoices Strong"}},
      {"ws.url(\"/api/invoices\").withQueryStringParameters(q).execute()", {"endpoint:GET:/api/invoices Medium"}},
      {"ws.url(\"/api/invoices\").addHttpHeaders(h).post(body)", {"endpoint:POST:/api/invoices Strong"}},
      {"ws.url(baseUrl + \"/x\")", {}},
      {"basicRequest.post(uri\"/items/$id\")", {"endpoint:POST:/items/" + SC_HOLE + " Medium"}},
      {"basicRequest.post(\"/items\")", {}},
      {"request.fetch(uri\"/x\")", {}},
      {"client.Get(uri\"/x\")", {"endpoint:GET:/x Strong"}},
      {"client.getOrElse(uri\"/x\")", {}},
      // Relative URLs and URLs that start with an interpolation have no path.
      {"basicRequest.get(uri\"api/users\")", {}},
      {"basicRequest.get(uri\"$base/users\")", {}},
      {"basicRequest.get(uri\"https://h.example/api/users/${user.id}?x=1\")",
       {"endpoint:GET:/api/users/" + SC_HOLE + " Medium"}},
  };
  for (const auto& c : cases) {
    const auto r = scala_util::sc_parse("object Client {\n  def call() = {\n    " + c.call + "\n  }\n}\n");
    EXPECT_EQ(client_calls(r), c.want) << c.call;
  }
}

TEST(ScalaClients, CallersRepeatsAndTheSummaryLine) {
  const auto r = scala_util::sc_parse(
      "class Billing {\n"
      "  def send() = {\n"
      "    HttpRequest(HttpMethods.POST, uri = \"/orders\")\n"
      "    items.foreach(i => HttpRequest(HttpMethods.POST, uri = \"/orders\"))\n"
      "    def helper() = HttpRequest(uri = \"/hidden\")\n"
      "  }\n"
      "}\n"
      "def top() = ws.url(\"/t\").get()\n");
  // One node per verb and path, one edge per call, the lambda's call counted
  // for the method; the nested def's call is its own business.
  std::size_t orders_nodes = 0;
  for (const auto& n : r.fp.nodes) orders_nodes += r.qname(n.id) == "endpoint:POST:/orders";
  EXPECT_EQ(orders_nodes, 1u);
  std::vector<std::pair<std::string, std::string>> edges;
  for (const auto& e : r.fp.edges)
    if (e.category == ec::CALLS) edges.emplace_back(r.qname(e.from), r.qname(e.to));
  EXPECT_EQ(edges, (std::vector<std::pair<std::string, std::string>>{{"app::Billing::send", "endpoint:POST:/orders"},
                                                                       {"app::Billing::send", "endpoint:POST:/orders"},
                                                                       {"app::Svc::top", "endpoint:GET:/t"}}));
  EXPECT_NE(r.err.find("[scala-http-client] 3 endpoints in app/Svc.scala\n"), std::string::npos) << r.err;
  EXPECT_EQ(scala_util::sc_parse("def f() = g()\n").err.find("scala-http-client"), std::string::npos);
}

TEST(ScalaClients, SecretsInUrlsAreNotStored) {
  const auto r = scala_util::sc_parse(
      "def f() = basicRequest.get(uri\"https://user:hunter2pass@h.example/api/items?token=abc\")\n");
  // CODE cells keep the code as written; what the endpoint stores must not.
  for (const auto& n : r.fp.nodes)
    for (const auto& c : n.cells)
      if (c.kind == vesk_core::cell_type::ENDPOINT_HIT)
        EXPECT_EQ(c.payload.data.find("hunter2pass"), std::string::npos) << c.payload.data;
  EXPECT_EQ(client_calls(r), (std::vector<std::string>{"endpoint:GET:/api/items Strong"}));
}

}  // namespace
}  // namespace scala_clients_test

namespace scala_clients_hostile {
namespace {

// One link per line: the grammar's own scanner is slow on very long lines.
TEST(ScalaClients, DeepChainsAndNestingStayFast) {
  const struct {
    const char* head;
    const char* link;
    const char* tail;
  } shapes[] = {
      {"ws", "\n.url(\"/x\")", ".get()"},  // a request chain as long as the file
      {"", "f(\n", ")"},                    // calls nested inside calls
  };
  for (const auto& s : shapes) {
    std::string body = s.head;
    const bool nested = std::string(s.link).ends_with("(\n");
    for (int i = 0; i < 20000; ++i) body += s.link;
    body += nested ? "1" : "";
    for (int i = 0; i < (nested ? 20000 : 1); ++i) body += s.tail;
    const auto start = vesk_testing::thread_cpu_clock::now();
    const auto r = scala_util::sc_parse("def f() = {\n  " + body + "\n}\n");
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(10)) << s.link;
    EXPECT_FALSE(r.fp.calls.empty()) << s.link;
  }
}

}  // namespace
}  // namespace scala_clients_hostile
