#include "assembly/receiver_packages.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/cpu_clock.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::assembly::receiver_packages {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId REPO{7};

std::string hit(int line, std::string_view mark) {
  std::string out = R"({"method":"GET","path":"<unresolved>","file":"src/a.ts","line":)" + std::to_string(line) +
                    R"(,"col":3,"confidence":"weak")";
  if (!mark.empty()) out += R"(,"receiver_package":")" + std::string(mark) + "\"";
  return out + "}";
}

struct File {
  FileParse parse;
  NodeId module;
  NodeId endpoint = vesk_code_domain::endpoint::endpoint_id(REPO, "GET", "<unresolved>");

  explicit File(std::string_view qname) {
    module = NodeId::from_parts("code", REPO, nk::MODULE, qname);
    parse.nodes.push_back(Node{module, REPO, vesk_core::Confidence::Strong, {}});
    parse.nav.record(module, qname, qname, nk::MODULE);
  }
  // A module that wraps an HTTP client library.
  File& importing(std::string_view spec) {
    parse.imports.push_back({"", vesk_code_domain::import_target::Symbol{std::string(spec), "default", "c", 0}, 0});
    return *this;
  }
  // One call as the parser emits it: a node of the shared id and its edge.
  void call(int line, std::string_view mark) {
    parse.nodes.push_back(Node{endpoint, REPO, vesk_core::Confidence::Weak,
                               {Cell{vesk_core::cell_type::ENDPOINT_HIT, CellPayload::json(hit(line, mark))}}});
    parse.nav.record(endpoint, "GET <unresolved>", "endpoint:GET:<unresolved>", nk::ENDPOINT);
    parse.edges.push_back(Edge{module, endpoint, ec::CALLS, vesk_core::Confidence::Weak,
                               {Cell{vesk_core::cell_type::EVIDENCE,
                                     CellPayload::json("{\"line\":" + std::to_string(line - 1) + "}")}}});
  }
  // A call with a path on a name the import of `spec` binds, as the parser
  // emits it, and the route the route scan makes of the same call.
  NodeId path_call(std::string_view path, std::string_view name, std::string_view spec) {
    parse.imports.push_back({"", vesk_code_domain::import_target::Symbol{std::string(spec), "default",
                                                                         std::string(name), 0}, 0});
    const NodeId id = vesk_code_domain::endpoint::endpoint_id(REPO, "GET", path);
    const std::string payload = R"({"method":"GET","path":")" + std::string(path) +
                                R"(","file":"src/a.ts","line":1,"col":3,"confidence":"strong","receiver_module":")" +
                                std::string(spec) + "\"}";
    parse.nodes.push_back(Node{id, REPO, vesk_core::Confidence::Strong,
                               {Cell{vesk_core::cell_type::ENDPOINT_HIT, CellPayload::json(payload)}}});
    parse.nav.record(id, "GET " + std::string(path), "endpoint:GET:" + std::string(path), nk::ENDPOINT);
    parse.edges.push_back(Edge{module, id, ec::CALLS, vesk_core::Confidence::Strong, {}});
    const std::string route = "GET " + std::string(path);
    const NodeId r = NodeId::from_parts("code", REPO, nk::ROUTE, route);
    parse.nodes.push_back(Node{r, REPO, vesk_core::Confidence::Medium, {}});
    parse.nav.record(r, route, route, nk::ROUTE, module);
    parse.nav.record_fact(r, vesk_code_domain::nav_fact::RouterRoute{parse.nav.qnames.at(module), std::string(name)});
    return id;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Node& n : parse.nodes) out.push_back(parse.nav.qnames.contains(n.id) ? parse.nav.qnames.at(n.id) : "?");
    return out;
  }
  std::vector<std::string> hits() const {
    std::vector<std::string> out;
    for (const Node& n : parse.nodes)
      if (n.id == endpoint) out.push_back(n.cell(vesk_core::cell_type::ENDPOINT_HIT)->payload.data);
    return out;
  }
  std::vector<std::string> edge_lines() const {
    std::vector<std::string> out;
    for (const Edge& e : parse.edges) out.push_back(e.cells.at(0).payload.data);
    return out;
  }
};

TEST(ReceiverPackages, OutsidePackagesLoseTheirCallsAndOwnModulesTheirMarks) {
  vesk_graph::sources::TsAliasSet aliases;
  aliases.records.push_back({"", "", ".", {{"@app/*", "src/*"}}, "tsconfig.json"});
  File a("src::a");
  a.call(1, "config");           // an outside package: dropped with its edge
  a.call(2, "");                 // never marked: untouched
  a.call(3, "@app/http");        // a path alias: kept, unmarked
  a.call(4, "lodash");           // dropped
  a.call(5, "services/request"); // the path of a module of the repository: kept
  a.call(6, "services/api.client.ts");  // a module whose name holds a dot: kept
  a.call(7, "lib/store");        // a folder's index: kept
  a.call(8, "@acme/kv/client");  // a scoped package no module's path ends in: dropped
  File only("src::b");
  only.call(9, "js-cookie");
  File module("src::services::request");
  File dotted("src::services::api.client");
  File index("packages::web::lib::store::index");
  File http("src::http");
  module.importing("axios");
  dotted.importing("superagent");
  index.importing("node:https");
  http.importing("ky");
  File kv("kv::client");  // a module path the scoped name's tail (kv/client) is not
  std::vector<FileParse*> parses{&a.parse,     &only.parse, &module.parse, &dotted.parse,
                                 &index.parse, &kv.parse,   &http.parse};

  const Settled s = settle(parses, aliases);
  EXPECT_EQ(s, (Settled{4, {{"@acme/kv/client", 1}, {"config", 1}, {"js-cookie", 1}, {"lodash", 1}}}));
  EXPECT_EQ(a.hits(), (std::vector<std::string>{hit(2, ""), hit(3, ""), hit(5, ""), hit(6, ""), hit(7, "")}));
  // The k-th node of the id went with the k-th edge to it.
  EXPECT_EQ(a.edge_lines(), (std::vector<std::string>{"{\"line\":1}", "{\"line\":2}", "{\"line\":4}",
                                                      "{\"line\":5}", "{\"line\":6}"}));
  EXPECT_TRUE(a.parse.nav.kinds.contains(a.endpoint));
  // The last node of an id takes its navigation record along.
  EXPECT_TRUE(only.hits().empty());
  EXPECT_TRUE(only.parse.edges.empty());
  EXPECT_FALSE(only.parse.nav.kinds.contains(only.endpoint));
  EXPECT_FALSE(only.parse.nav.qnames.contains(only.endpoint));

  testing::internal::CaptureStderr();
  s.report("repo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ts-endpoint-gate] dropped calls on outside packages=4 (packages=@acme/kv/client:1,config:1,js-cookie:1,"
            "lodash:1) kept on own modules=4 repo=repo\n");
}

TEST(ReceiverPackages, OwnModulesKeepTheirCallsOnlyWhenTheySendRequests) {
  // A call on one of the repository's own modules is a request when that
  // module sends requests: it imports an HTTP client library, makes a request
  // that needed no judging (fetch), or calls a module that sends requests.
  File forum("src::topics");
  forum.call(1, "./cache");         // the forum's LRU cache: no request
  forum.call(2, "./api");           // a wrapper of axios: kept
  forum.call(3, "./client");        // a wrapper of the wrapper: kept
  forum.call(4, "./ring");          // two modules calling each other, and nothing else: no request
  forum.call(5, "./fetcher");       // a module sending its own request: kept
  forum.call(6, "./gone");          // a module the repository does not hold: kept, nothing known of it
  forum.call(7, "../lib/store");    // a relative path to a folder's index that sends none
  File cache("src::cache");
  cache.importing("lru-cache");
  File api("src::api");
  api.importing("axios");
  File client("src::client");
  client.call(1, "./api");
  File ring("src::ring");
  ring.call(1, "./other");
  File other("src::other");
  other.call(1, "./ring");
  File fetcher("src::fetcher");
  fetcher.call(1, "");
  File store("lib::store::index");
  std::vector<FileParse*> parses{&forum.parse, &cache.parse, &api.parse,     &client.parse,
                                 &ring.parse,  &other.parse, &fetcher.parse, &store.parse};

  const Settled s = settle(parses, {});
  EXPECT_EQ(s.kept, 5u);  // four of the forum's, one of the wrapper's wrapper
  EXPECT_TRUE(s.dropped.empty());
  EXPECT_EQ(s.quiet, (std::map<std::string, std::uint64_t>{{"../lib/store", 1}, {"./cache", 1},
                                                            {"./other", 1}, {"./ring", 2}}));
  EXPECT_EQ(forum.hits(), (std::vector<std::string>{hit(2, ""), hit(3, ""), hit(5, ""), hit(6, "")}));
  EXPECT_EQ(client.hits(), (std::vector<std::string>{hit(1, "")}));
  EXPECT_TRUE(ring.hits().empty());

  testing::internal::CaptureStderr();
  s.report("repo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ts-endpoint-gate] dropped calls on outside packages=0 (packages=) on own modules sending no request=5 "
            "(modules=../lib/store:1,./cache:1,./other:1,./ring:2) kept on own modules=5 repo=repo\n");
}

TEST(ReceiverPackages, OwnRoutersSendNoRequestsAndOwnClientsRegisterNoRoutes) {
  // Each call is seen twice, as a request and as a route: what its receiver's
  // module does decides which it is.
  File app("src::app");
  app.path_call("/c", "api", "./api");            // a wrapper of axios: a request
  app.path_call("/r", "router", "./router");      // a module making an express router: a route
  app.path_call("/s", "sdk", "some-sdk");         // an outside package: both stay
  app.path_call("/b", "both", "./proxy");         // a router that also sends requests: both stay
  app.path_call("/n", "store", "./store");        // a module doing neither: both stay
  File api("src::api");
  api.importing("axios");
  File router("src::router");
  router.importing("express");
  File proxy("src::proxy");
  proxy.importing("express").importing("got");
  File store("src::store");
  std::vector<FileParse*> parses{&app.parse, &api.parse, &router.parse, &proxy.parse, &store.parse};

  const Settled s = settle(parses, {});
  EXPECT_EQ(app.kinds(), (std::vector<std::string>{"src::app", "endpoint:GET:/c", "GET /r", "endpoint:GET:/s",
                                                   "GET /s", "endpoint:GET:/b", "GET /b", "endpoint:GET:/n",
                                                   "GET /n"}));
  EXPECT_EQ(s.no_routes, 1u);
  EXPECT_EQ(s.routers, (std::map<std::string, std::uint64_t>{{"./router", 1}}));
  EXPECT_EQ(s.kept, 0u);
  // Every mark is taken away.
  for (const Node& n : app.parse.nodes)
    if (const Cell* c = n.cell(vesk_core::cell_type::ENDPOINT_HIT))
      EXPECT_EQ(c->payload.data.find("receiver_module"), std::string::npos) << c->payload.data;
  EXPECT_EQ(app.parse.edges.size(), 4u);

  testing::internal::CaptureStderr();
  s.report("repo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ts-endpoint-gate] calls on the repository's own routers are no requests: 1 (modules=./router:1) "
            "repo=repo\n[ts-routes] calls on the repository's own clients are no routes: 1 repo=repo\n");
}

TEST(ReceiverPackages, APathTwoModulesEndInNamesNeither) {
  // services/store is the tail of two modules' paths: which one the call
  // goes through is not written, so neither is judged and the call is kept.
  File app("src::a");
  app.call(1, "services/store");
  app.call(2, "web/services/store");  // named in full enough: that module, which sends none
  File web("web::services::store");
  web.importing("lru-cache");
  File admin("admin::services::store");
  admin.importing("lru-cache");
  std::vector<FileParse*> parses{&app.parse, &web.parse, &admin.parse};

  const Settled s = settle(parses, {});
  EXPECT_EQ(app.hits(), (std::vector<std::string>{hit(1, "")}));
  EXPECT_EQ(s.quiet, (std::map<std::string, std::uint64_t>{{"web/services/store", 1}}));
}

TEST(ReceiverPackages, ManyPathsJudgedAgainstManyModulesCostLinearTime) {
  // Each file calls through a package path of its own, judged against the
  // paths of every module of the repository.
  const auto time_of = [](int n) {
    std::vector<File> files;
    files.reserve(n);
    for (int i = 0; i < n; ++i) {
      files.emplace_back("src::m" + std::to_string(i) + "::index");
      files.back().call(1, "@s" + std::to_string(i) + "/p");
    }
    std::vector<FileParse*> parses;
    for (File& f : files) parses.push_back(&f.parse);
    const auto start = vesk_testing::thread_cpu_clock::now();
    const Settled s = settle(parses, {});
    const auto took = vesk_testing::thread_cpu_clock::now() - start;
    EXPECT_EQ(s.kept, 0u);
    EXPECT_EQ(s.dropped.size(), static_cast<std::size_t>(n));
    return std::chrono::duration<double>(took).count();
  };
  const double small = time_of(2000);
  const double large = time_of(20000);
  // Ten times the files may take ten times as long; a scan of every module for each path takes a hundred.
  EXPECT_LT(large, small * 30 + 0.5) << small << " " << large;
}

TEST(ReceiverPackages, CallsWhoseEdgesDoNotPairUpStay) {
  File a("src::a");
  a.call(1, "config");
  a.parse.edges.push_back(a.parse.edges.front());  // another emitter's edge to the same id
  std::vector<FileParse*> parses{&a.parse};
  const Settled s = settle(parses, {});
  EXPECT_EQ(s, (Settled{1, {}}));
  EXPECT_EQ(a.hits(), (std::vector<std::string>{hit(1, "")}));
  EXPECT_EQ(a.parse.edges.size(), 2u);
  // Nothing marked: nothing said.
  testing::internal::CaptureStderr();
  Settled{}.report("repo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vesk_engine::assembly::receiver_packages
