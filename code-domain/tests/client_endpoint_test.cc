/*
 * Checks how HTTP calls found in client code become endpoint nodes, CALLS edges and navigation
 * entries, and checks the URL helpers used for such calls. FileOut holds the outputs for one
 * source file and is passed to each push, so repeated calls can share a node while each adds its
 * own edge. The later tests cover the JSON payload text, redaction of the raw URL, URL splitting,
 * path normalisation, receiver names and channel cells.
 */
#include <gtest/gtest.h>

#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace ep = vesk_code_domain::endpoint;
using vesk_core::Confidence;
using vesk_core::NodeId;
namespace ct = vesk_core::cell_type;

namespace {
struct FileOut {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> seen;
  // Repository 7 and calling node 100 are fixed, so only the call and its extra decide what is
  // added.
  NodeId push(const ep::ClientEndpoint& ce, ep::ClientEndpointExtra extra = {}) {
    return ep::push_client_endpoint_with(vesk_core::RepoId{7}, ce, extra, NodeId{100}, nodes, edges, nav, seen);
  }
};
ep::ClientEndpoint call(std::string method, std::string path, std::uint64_t line = 3,
                        Confidence c = Confidence::Strong) {
  return ep::ClientEndpoint{std::move(method), std::move(path), "src/api.ts", line, 5, c};
}
}  // namespace

TEST(ClientEndpoint, OneNodePerVerbAndPath) {
  FileOut f;
  const NodeId a = f.push(call("GET", "users", 3));
  // Without its leading slash the first path still gives the same id, because the path is
  // normalised to /users before the id is made. Line numbers take no part in the id.
  const NodeId b = f.push(call("GET", "/users", 9));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, ep::endpoint_id(vesk_core::RepoId{7}, "GET", "/users"));
  ASSERT_EQ(f.nodes.size(), 1u);
  // The second call adds an edge but no node.
  ASSERT_EQ(f.edges.size(), 2u);
  for (const auto& e : f.edges) {
    EXPECT_EQ(e.from, NodeId{100});
    EXPECT_EQ(e.to, a);
    EXPECT_EQ(e.category, vesk_core::edge_category::CALLS);
    EXPECT_TRUE(e.cells.empty());
  }
  EXPECT_EQ(f.nav.qnames.at(a), "endpoint:GET:/users");
  EXPECT_EQ(f.nav.names.at(a), "GET /users");
  EXPECT_EQ(f.nav.kinds.at(a), vesk_core::node_kind::ENDPOINT);
  // An endpoint is shared by its callers, so it is recorded without a parent.
  EXPECT_FALSE(f.nav.parents.contains(a));
  ASSERT_EQ(f.nodes[0].cells.size(), 1u);
  EXPECT_EQ(f.nodes[0].cells[0].kind, ct::ENDPOINT_HIT);
  EXPECT_EQ(f.nodes[0].cells[0].payload,
            vesk_core::CellPayload::json(
                R"({"method":"GET","path":"/users","file":"src/api.ts","line":3,"col":5,"confidence":"strong","raw":"users"})"));
}

TEST(ClientEndpoint, PayloadVariants) {
  FileOut f;
  f.push(call("GET", "/users"));
  // raw is left out when the path needed no change and the caller gave none.
  EXPECT_EQ(f.nodes.back().cells[0].payload.data,
            R"({"method":"GET","path":"/users","file":"src/api.ts","line":3,"col":5,"confidence":"strong"})");
  // The extra holds raw and then host; each is appended only when set, raw before host.
  f.push(call("GET", "/h"), {std::nullopt, "orders:8080"});
  EXPECT_TRUE(f.nodes.back().cells[0].payload.data.ends_with(R"(,"host":"orders:8080"})"));
  f.push(call("GET", "/both"), {"http://orders:8080/both", "orders:8080"});
  EXPECT_TRUE(f.nodes.back().cells[0].payload.data.ends_with(
      R"(,"raw":"http://orders:8080/both","host":"orders:8080"})"));
  // The placeholder gets no leading slash, so no raw is recorded either.
  f.push(call("GET", "<unresolved>"));
  EXPECT_EQ(f.nav.qnames.at(f.nodes.back().id), "endpoint:GET:<unresolved>");
  EXPECT_EQ(f.nodes.back().cells[0].payload.data.find("raw"), std::string::npos);

  const NodeId w = f.push(call("POST", "/w", 1, Confidence::Weak));
  // Weak confidence must reach the node, the edge and the payload alike.
  EXPECT_EQ(f.nodes.back().confidence, Confidence::Weak);
  EXPECT_EQ(f.edges.back().confidence, Confidence::Weak);
  EXPECT_EQ(f.edges.back().to, w);
  EXPECT_NE(f.nodes.back().cells[0].payload.data.find(R"("confidence":"weak")"), std::string::npos);

  f.push(call("GET", "/q\"b\\s"));
  // Quotes and backslashes are escaped only in the JSON payload; the qname keeps them as they are.
  EXPECT_EQ(f.nav.qnames.at(f.nodes.back().id), "endpoint:GET:/q\"b\\s");
  EXPECT_NE(f.nodes.back().cells[0].payload.data.find(R"("path":"/q\"b\\s")"), std::string::npos);
}

TEST(ClientEndpoint, RawIsRedactedButPathsAndHostsAreNot) {
  FileOut f;
  f.push(call("GET", "/x"), {"https://bob:pw@orders/x?api_key=abc&page=2", "orders"});
  const std::string& p = f.nodes.back().cells[0].payload.data;
  // The user info and the api_key value become ***, while page=2 and the host:path part stay
  // readable.
  EXPECT_NE(p.find(R"("raw":"https://***@orders/x?api_key=***&page=2")"), std::string::npos) << p;
  EXPECT_NE(p.find(R"("host":"orders")"), std::string::npos);
}

TEST(ClientEndpoint, UrlSplitAndNormalise) {
  using U = ep::ClientUrl;
  struct Case {
    const char* in;
    U want;
  };
  // Surrounding blanks, user info and the query are dropped, but the port stays with the host. An
  // authority is trusted only after a valid scheme: with none, with one that starts with a digit,
  // or with a space in the host, just the path is kept. A leading // counts as a path, and an
  // unresolved template gives neither part.
  for (const Case& c : {Case{"  https://user@orders:8080/api/users?x=1 ", U{"orders:8080", "/api/users"}},
                        Case{"://orders/api", U{std::nullopt, "/api"}},
                        Case{"//orders/api", U{std::nullopt, "//orders/api"}},
                        Case{"1http://orders/x", U{std::nullopt, "/x"}},
                        Case{"http://ord ers/x", U{std::nullopt, "/x"}},
                        Case{"${BASE}/users", U{std::nullopt, std::nullopt}},
                        Case{"http://[::1]:80/x", U{"[::1]:80", "/x"}}}) {
    EXPECT_EQ(ep::client_url_split(c.in), c.want) << c.in;
  }
  using N = ep::NormalisedPath;
  // The flag tells whether the text was changed. A query is cut only when a path stands before it,
  // so ?x comes back as it was.
  EXPECT_EQ(ep::normalise_client_path("users?page=2"), (N{"users", true}));
  EXPECT_EQ(ep::normalise_client_path("http://orders/api/x"), (N{"/api/x", true}));
  EXPECT_EQ(ep::normalise_client_path("/a/b"), (N{"/a/b", false}));
  EXPECT_EQ(ep::normalise_client_path("?x"), (N{"?x", false}));
  EXPECT_EQ(ep::normalise_client_path(""), (N{"", false}));
  EXPECT_EQ(ep::normalise_client_path("<unresolved>"), (N{"<unresolved>", false}));
}

TEST(ClientEndpoint, ReceiverNamesAndChannelHits) {
  // The accepted names end in dio, client, api or http in any letter case, which is why audio
  // passes too. Anything after that ending, as in client2 or api_, makes the name fail.
  for (auto yes : {"_dio", "httpClient", "UserApi", "HTTP", "audio"}) EXPECT_TRUE(ep::is_http_client_receiver(yes)) << yes;
  for (auto no : {"https", "client2", "api_", "__", ""}) EXPECT_FALSE(ep::is_http_client_receiver(no)) << no;
  EXPECT_EQ(ep::channel_hit_cell("ws", std::nullopt).payload.data, R"({"via":"ws"})");
  // host is added only when one is known.
  EXPECT_EQ(ep::channel_hit_cell("ws", "chat:9000").payload.data, R"({"via":"ws","host":"chat:9000"})");
  EXPECT_EQ(ep::channel_hit_cell("ws", std::nullopt).kind, ct::ENDPOINT_HIT);
}
