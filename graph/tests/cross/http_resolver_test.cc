/*
 * Runs the HTTP resolver over small hand-built repositories and checks which client endpoints are
 * paired with which routes, by what rule and with what confidence. Most tests fill RepoGraphs,
 * merge them, call run() and then read cross_edges beside the counters and lines of the returned
 * report. Pairing is a cascade: an exact match of normalised paths comes before looser matches
 * that drop API prefixes, a leading placeholder or more of the path. Hosts, test files and paths
 * that name nothing then restrict which routes a client may reach. Nodes must be added before the
 * merge, which works on copies of the graphs.
 */
#include <gtest/gtest.h>

#include "resolver_fixture.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/graph/cross/http.h"

using namespace vesk_graph::resolvers;
using namespace vesk_graph::resolvers::http;
using namespace vesk_graph::resolvers::fixture;

namespace {

using V = std::vector<std::string>;

// The local object lives until the resolver has returned, so what it sets up holds for the whole
// run. Tests without mounts get an empty RouteMounts.
HttpRunReport run(MergedGraph& g, const RouteMounts& mounts = {}) {
  DefaultPrefixes defaults;
  return HttpStackResolver::resolve_with_mounts(g, mounts);
}

// An edge without evidence or without a rule gives "", so such an edge shows up as a failed
// comparison and not as a crash.
std::string rule_of(const Edge& e) {
  auto ev = vesk_code_domain::evidence::Evidence::of(e);
  return ev && ev->rule ? *ev->rule : "";
}

// Matches the head of a line only, so a test can check that a line appears without spelling out
// its tail.
bool has_line(const HttpRunReport& r, std::string_view prefix) {
  for (const auto& l : r.lines) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

TEST(HttpResolver, PairsAClientWithTheRouteOfAnotherRepository) {
  RepoGraph web = repo(1), api = repo(2);
  NodeId client = endpoint(web, "GET", "/api/users/{}");
  // "{id}" is folded to "{}", which makes this route equal to the client's path and the match
  // exact.
  NodeId users = route(api, "GET /api/users/{id}");
  MergedGraph g = merged({web, api});

  RouteMounts mounts;
  MountedHttpResolver r(mounts);
  DefaultPrefixes defaults;
  ::testing::internal::CaptureStderr();
  const std::size_t stamped = run_resolver_row(r, g, "http");
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(stamped, 0u);
  ASSERT_EQ(g.cross_edges.size(), 1u);
  const Edge& e = g.cross_edges[0];
  EXPECT_EQ(e.from, client);
  EXPECT_EQ(e.to, users);
  EXPECT_EQ(e.category, ec::HTTP_CALLS);
  EXPECT_EQ(e.confidence, Confidence::Strong);
  ASSERT_EQ(e.cells.size(), 1u);
  EXPECT_EQ(e.cells[0].kind, ct::EVIDENCE);
  EXPECT_EQ(e.cells[0].payload.data, R"({"emitter":"resolver:http","rule":"exact","basis":"none"})");

  // The whole text is compared, so the order of the lines counts as well, and a line about host
  // narrowing or mounts would fail the test.
  EXPECT_EQ(err,
            "[evidence-rules] resolver=http exact=1 endpoint_prefix=0 any=0 route_prefix=0 base_fold=0 suffix=0\n"
            "[http] routes=1 endpoints=1 paired=1 (exact=1 any=0 eprefix=0 rprefix=0 base=0 suffix=0)\n"
            "[http-qname] routes=1 endpoints=1 noncanonical=0 pathonly=0\n");
  // The runner returns just a number, so the report is read from the resolver object after the
  // run.
  EXPECT_EQ(r.last_report().edges, 1u);
}

TEST(HttpResolver, HostAliasNarrowsToOneRepository) {
  auto graph = [](std::optional<std::string> host) {
    RepoGraph web = repo(1), orders = repo(2), billing = repo(3);
    endpoint(web, "GET", "/api/users/{}", host);
    // Routes inside a project carry its owner tag; project aliases scope through it.
    project(orders, "services/orders", "orders");
    route(orders, "GET /api/users/{id} @services/orders");
    route(billing, "GET /api/users/:id");
    return merged({web, orders, billing});
  };
  // Without a host nothing tells the two repositories apart, and the client is paired with the
  // route of each.
  MergedGraph plain = graph(std::nullopt);
  HttpRunReport r0 = run(plain);
  EXPECT_EQ(plain.cross_edges.size(), 2u);
  EXPECT_EQ(r0.stats.host_narrowed, 0u);
  EXPECT_FALSE(has_line(r0, "[http-host]"));

  // "orders-svc:8080" loses its port and suffix and becomes "orders", the alias of the project in
  // the second repository.
  MergedGraph named = graph("orders-svc:8080");
  ::testing::internal::CaptureStderr();
  HttpRunReport r1 = run(named);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(named.cross_edges.size(), 1u);
  // Node 0 of that repository is the project and node 1 its route, in the order they were added
  // above.
  EXPECT_EQ(named.repos[1].nodes[1].id, named.cross_edges[0].to);
  // The dropped route lay in another repository, so this counts as narrowing by host and not by
  // owner.
  EXPECT_EQ(r1.stats.host_narrowed, 1u);
  EXPECT_EQ(r1.stats.owner_narrowed, 0u);
  EXPECT_NE(err.find("[http-host] narrowed 1 endpoint pairings by service host (1 aliases)\n"), std::string::npos)
      << err;

  // A host the graph does not know narrows nothing.
  MergedGraph unknown = graph("payments:80");
  run(unknown);
  EXPECT_EQ(unknown.cross_edges.size(), 2u);
}

TEST(HttpResolver, HostChoosesAProjectInsideOneRepository) {
  RepoGraph web = repo(1), mono = repo(2);
  // "orders.default.svc" gives the alias "orders". Both routes are in one repository with equal
  // paths, so the owner tag alone can separate them.
  endpoint(web, "POST", "/orders", "orders.default.svc");
  project(mono, "svc/orders", "orders");
  project(mono, "svc/billing", "billing");
  NodeId mine = route(mono, "POST /orders @svc/orders");
  route(mono, "POST /orders @svc/billing");
  MergedGraph g = merged({web, mono});
  HttpRunReport r = run(g);
  ASSERT_EQ(g.cross_edges.size(), 1u);
  EXPECT_EQ(g.cross_edges[0].to, mine);
  // The dropped route was in the same repository as the one kept, which is what the owner counter
  // stands for.
  EXPECT_EQ(r.stats.owner_narrowed, 1u);
  EXPECT_TRUE(has_line(r, "[http-owner] narrowed=1 (host -> project, aliases=2)"));
  // The index line counts qnames that carry an owner tag: both routes do and the client does not.
  // The two tags name two different owners.
  EXPECT_TRUE(has_line(r, "[http-owner] index routes=2 endpoints=0 route_owners=2"));
}

TEST(HttpResolver, LeadingPlaceholderCascade) {
  struct Case {
    const char* name;
    V routes;
    std::string client;
    std::vector<std::pair<std::string, Confidence>> want;  // (rule, confidence) per edge
    // folded counts clients paired through the tail of a longer route, and ambiguous counts those
    // left unpaired because several routes could fit.
    std::uint64_t folded, ambiguous;
  };
  // A leading "{}" is taken as an unknown base and dropped: "/{}/orders" leaves "/orders". If a
  // route has just that path, it is used and nothing is counted as a fold; otherwise a single
  // route ending in it is accepted. "/{}/a/b/c" finds no route for "/a/b/c" and falls back to the
  // suffix "/b/c" with Weak confidence. In the fan-out case four routes share "/b/c", which is too
  // many, and the shorter "/c" is not tried instead. A path without the placeholder gets none of
  // this.
  const std::vector<Case> cases{
      {"mount tail", {"GET /shop/orders"}, "/{}/orders", {{"base_fold", Confidence::Medium}}, 1, 0},
      {"ambiguous tail", {"GET /shop/orders", "GET /admin/orders"}, "/{}/orders", {}, 0, 1},
      {"base retry", {"GET /orders", "GET /shop/orders"}, "/{}/orders", {{"base_fold", Confidence::Medium}}, 0, 0},
      // A route the rest meets through its API prefix alone stands while
      // no other route ends in the rest: else the base is as likely the other's.
      {"api prefix", {"GET /api/v2/users"}, "/{}/users", {{"base_fold", Confidence::Medium}}, 0, 0},
      {"api prefix shared", {"GET /api/v2/users", "GET /cfg/users"}, "/{}/users", {}, 0, 1},
      {"suffix", {"GET /b/c"}, "/{}/a/b/c", {{"suffix", Confidence::Weak}}, 0, 0},
      {"suffix fan-out", {"GET /b/c", "GET /b/c/ @p1", "GET /b/c @p2", "GET /b/c @p3", "GET /c"}, "/{}/a/b/c",
       {}, 0, 0},
      {"no placeholder", {"GET /b/c"}, "/a/b/c", {}, 0, 0},
  };
  for (const Case& c : cases) {
    RepoGraph web = repo(1), api = repo(2);
    endpoint(web, "GET", c.client);
    for (const auto& q : c.routes) route(api, q);
    MergedGraph g = merged({web, api});
    HttpRunReport r = run(g);
    std::vector<std::pair<std::string, Confidence>> got;
    // Rule and confidence are collected in edge order, so a case also fixes how many edges there
    // are.
    for (const Edge& e : g.cross_edges) got.emplace_back(rule_of(e), e.confidence);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(r.folded, c.folded) << c.name;
    EXPECT_EQ(r.ambiguous, c.ambiguous) << c.name;
    // The line about folds is printed only when one of the two counters is above zero.
    EXPECT_EQ(has_line(r, "[http] mount-segment folds:"), c.folded + c.ambiguous > 0) << c.name;
  }
}

TEST(HttpResolver, PathsWithoutALiteralNamingARouteStayInTheirService) {
  // A client path, the routes of the client's own repository and of another,
  // the routes paired, and whether routes of the other were kept from it.
  struct Case {
    const char* client;
    V own, other;
    V want;
    bool kept;
  };
  // A client may leave its service when its path holds a literal segment that is not an API
  // prefix. "/{}/health" has "health" and pairs elsewhere, while "/v1/{}" has nothing but a prefix
  // and a placeholder. The own routes are tagged "@own", so the qname in the result tells which
  // repository was paired.
  const Case cases[] = {
      // `fetch(`${url}?${params}`)` and `client.get('https://host')` both give "/".
      {"/", {}, {"GET /", "GET /{id}"}, {}, true},
      {"/", {"GET / @own"}, {"GET /"}, {"GET / @own"}, true},
      {"/{}", {}, {"GET /{id}", "GET /"}, {}, true},
      {"/{}/{}", {"GET /{a}/{b} @own"}, {"GET /{a}/{b}"}, {"GET /{a}/{b} @own"}, true},
      // One literal segment is enough to name a route elsewhere.
      {"/{}/health", {}, {"GET /health"}, {"GET /health"}, false},
      {"/health", {}, {"GET /health"}, {"GET /health"}, false},
      {"/{}/api/people/{}", {}, {"GET /api/people/{id}", "GET /{id}"}, {"GET /api/people/{id}"}, false},
      // An API prefix names no route: not as written, nor once a base or
      // the prefix is dropped (`${base}/api/people` + (id ? '/' + id : '')
      // reads "/{}/api/{}").
      {"/api/{}", {}, {"GET /api/{id}", "GET /{id}"}, {}, true},
      {"/{}/api/{}", {}, {"GET /{id}", "GET /api/{id}"}, {}, true},
      {"/v1/{}", {"GET /{id} @own"}, {"GET /{id}"}, {"GET /{id} @own"}, true},
      {"/{}/v1", {}, {"GET /v1"}, {}, true},
      // The cascade passes over the refused routes to a later step.
      {"/v1/{}", {"GET /{id} @own"}, {"GET /v1/{id}"}, {"GET /{id} @own"}, true},
  };
  for (const auto& c : cases) {
    // The client of project "own"; the other repository has no projects.
    RepoGraph web = repo(1), api = repo(2);
    // The last argument puts the client in project "own", the same owner as the tagged routes, so
    // those count as its own service.
    endpoint(web, "GET", c.client, std::nullopt, Confidence::Strong, "own");
    for (const auto& q : c.own) route(web, q);
    for (const auto& q : c.other) route(api, q);
    MergedGraph g = merged({web, api});
    HttpRunReport r = run(g);
    V got;
    // An edge holds ids only, so the target is looked up in the navigation records of whichever
    // repository lists it.
    for (const Edge& e : g.cross_edges)
      for (const auto& graph : g.repos)
        if (auto q = graph.nav.qnames.find(e.to); q != graph.nav.qnames.end()) got.push_back(q->second);
    EXPECT_EQ(got, c.want) << c.client;
    // Counts clients, not routes: the first case refuses two routes and still gives 1.
    EXPECT_EQ(r.literal_free, c.kept ? 1u : 0u) << c.client;
    EXPECT_EQ(has_line(r, "[http] client paths without a literal naming a route kept in their service: 1"), c.kept)
        << c.client;
  }
}

TEST(HttpResolver, PathsWithoutALiteralNamingARouteStayInTheirProject) {
  // One repository of projects: the client's own project is its service.
  RepoGraph mono = repo(1);
  project(mono, "web", "web");
  project(mono, "people", "people");
  project(mono, "admin", "admin");
  // This path has no literal at all, so of the routes below it may take just the one tagged
  // "@web".
  endpoint(mono, "GET", "/{}/{}", std::nullopt, Confidence::Medium, "web");
  // Dropping the base leaves "/api/people/{}". "people" is a literal beyond the API prefix, so
  // this client may cross into the people project.
  endpoint(mono, "GET", "/{}/api/people/{}", std::nullopt, Confidence::Medium, "web");
  route(mono, "GET /:id @people");
  const NodeId own = route(mono, "GET /:id/:part @web");
  const NodeId people = route(mono, "GET /api/people/:id @people");
  MergedGraph g = merged({mono});
  HttpRunReport r = run(g);
  std::vector<NodeId> got;
  for (const Edge& e : g.cross_edges) got.push_back(e.to);
  EXPECT_EQ(got, (std::vector<NodeId>{own, people}));
  EXPECT_EQ(r.literal_free, 0u);  // "/{}" of the people project was met after the own route

  // Without a route of its own, the client pairs with nothing.
  RepoGraph bare = repo(1);
  project(bare, "web", "web");
  project(bare, "people", "people");
  // Without its base this reads "/api/{}", and without the prefix "/{}". Each form meets a route
  // of the people project, but neither names one, so both are refused and the client is counted
  // once.
  endpoint(bare, "PUT", "/{}/api/{}", std::nullopt, Confidence::Medium, "web");
  route(bare, "PUT /:id @people");
  route(bare, "PUT /api/:id @people");
  MergedGraph h = merged({bare});
  EXPECT_EQ(run(h).literal_free, 1u);
  EXPECT_TRUE(h.cross_edges.empty());

  // A client outside every project (a load generator's GET /) is no service
  // of a project: it pairs with none of their bare routes.
  RepoGraph outside = repo(1);
  project(outside, "cart", "cart");
  endpoint(outside, "GET", "/");
  route(outside, "GET / @cart");
  MergedGraph o = merged({outside});
  EXPECT_EQ(run(o).literal_free, 1u);
  EXPECT_TRUE(o.cross_edges.empty());
}

TEST(HttpResolver, NoRequestPairsWithARouteOnlyTestsDeclare) {
  // A mock server's route in a spec file, requested by the service's own
  // code and by another repository; the spec's request to the code's route.
  const auto in_file = [](const std::string& file) {
    return std::vector<Cell>{Cell{ct::POSITION, vesk_core::CellPayload::json(
                                                    R"({"file":")" + file + R"(","start_line":2,"end_line":2})")}};
  };
  RepoGraph shop = repo(1), dash = repo(2);
  endpoint(shop, "GET", "/fake");
  endpoint(dash, "GET", "/fake");
  route(shop, "GET /fake", Confidence::Strong, in_file("test/fake.test.ts"));
  const NodeId real = route(shop, "GET /real", Confidence::Strong, in_file("src/app.ts"));
  // Added directly rather than through endpoint(), so that the cell can name the spec file the
  // request comes from.
  add(shop, nk::ENDPOINT, "endpoint:GET:/real", Confidence::Strong,
      {hosts_cell(R"({"method":"GET","path":"/real","file":"test/fake.test.ts","line":4,"col":1})")});
  MergedGraph g = merged({shop, dash});
  const HttpRunReport r = run(g);
  ASSERT_EQ(g.cross_edges.size(), 1u);  // the spec's request to the code's route only
  EXPECT_EQ(g.cross_edges[0].to, real);
  // The two refused pairings are the requests of shop and dash for /fake. Sharing a repository
  // with the mock route does not help shop.
  EXPECT_EQ(r.test_kept, 2u);
  EXPECT_TRUE(has_line(r, "[http] test-code pairings refused: 2"));
}

TEST(HttpResolver, EdgeConfidenceByTier) {
  RepoGraph web = repo(1), api = repo(2);
  // The endpoint is Medium and the route Strong, so the exact edge comes out Medium.
  endpoint(web, "GET", "/a", std::nullopt, Confidence::Medium);  // exact: weaker of the two
  // The route "/api/b/:id" matches once its prefix "api" is dropped. Both ends are Strong, yet a
  // match by route prefix gives no more than Medium.
  endpoint(web, "GET", "/b/{}");                                  // route_prefix: capped at Medium
  endpoint(web, "GET", "/c", std::nullopt, Confidence::Weak);
  route(api, "GET /a");
  route(api, "GET /api/b/:id");
  route(api, "GET /c");
  MergedGraph g = merged({web, api});
  HttpRunReport r = run(g);
  ASSERT_EQ(g.cross_edges.size(), 3u);
  // These indexes rely on the edges coming out in the order /a, /b, /c.
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Medium);
  EXPECT_EQ(rule_of(g.cross_edges[1]), "route_prefix");
  EXPECT_EQ(g.cross_edges[1].confidence, Confidence::Medium);
  EXPECT_EQ(g.cross_edges[2].confidence, Confidence::Weak);
  EXPECT_EQ(r.stats.exact, 2u);
  EXPECT_EQ(r.stats.rprefix, 1u);
}

TEST(HttpResolver, ExternalHostsAreSkipped) {
  auto ext = [](const std::string& host) { return hit("GET", "/v1/charges", host, std::nullopt, true); };
  RepoGraph web = repo(1), api = repo(2);
  // An endpoint counts as third-party when each of its hits names a host outside the build. Here
  // both do, as the user name and the port do not change that.
  NodeId stripe = add(web, nk::ENDPOINT, "endpoint:GET:/v1/charges", Confidence::Strong,
                      {ext("api.stripe.com"), ext("user@api.stripe.com:443")});
  // The first label of this host, "orders", is also the alias of a project, so the endpoint is
  // taken as a call inside the build.
  NodeId via_label = add(web, nk::ENDPOINT, "endpoint:GET:/v1/charges @web", Confidence::Strong,
                         {ext("orders.example.com")});
  NodeId mixed = add(web, nk::ENDPOINT, "endpoint:GET:/v1/charges @mixed", Confidence::Strong,
                     {ext("api.stripe.com"), hit("GET", "/v1/charges", "orders")});
  NodeId generic = add(web, nk::ENDPOINT, "endpoint:GET:/v1/charges @gen", Confidence::Strong,
                       {ext("api.cdn.net")});
  project(api, "orders", "orders");
  project(api, "api", "api");
  route(api, "GET /v1/charges");
  std::vector<RepoGraph> repos{web, api};

  const auto third = HttpStackResolver::third_party_endpoints(repos);
  EXPECT_TRUE(third.contains(stripe));
  EXPECT_FALSE(third.contains(via_label));  // "orders" is a service of the build
  EXPECT_FALSE(third.contains(mixed));      // one internal hit
  EXPECT_TRUE(third.contains(generic));     // "api" is a generic label, never looked up
  EXPECT_EQ(third.size(), 2u);

  MergedGraph g = merged(repos);
  HttpRunReport r = run(g);
  EXPECT_EQ(r.external_endpoints, 2u);
  // Hosts are counted as written: the two spellings of api.stripe.com count separately, and
  // api.cdn.net is the third.
  EXPECT_EQ(r.external_hosts, 3u);  // api.stripe.com, user@api.stripe.com:443, api.cdn.net
  // The two endpoints that are left, via_label and mixed, each pair with the single route.
  EXPECT_EQ(g.cross_edges.size(), 2u);
  EXPECT_TRUE(has_line(r, "[http-external] 2 endpoints left unpaired: every call site names a host outside the "
                          "build (hosts=3)"));
  // The three tagged endpoints are counted here, among them the one whose host is external. The
  // route has no tag, although its repository has projects.
  EXPECT_TRUE(has_line(r, "[http-owner] index routes=0 endpoints=3 route_owners=0"));
}

TEST(HttpResolver, EndpointInTwoGraphsIsProcessedOnce) {
  RepoGraph a = repo(1), b = repo(2), api = repo(3);
  // One node id in two graphs (the id does not depend on which graph lists it).
  NodeId id = endpoint(a, "GET", "/x", std::nullopt, Confidence::Medium);
  b.nodes.push_back(vesk_core::Node{id, a.repo, Confidence::Strong, {hit("GET", "/x")}});
  b.nav.record(id, "x", "endpoint:GET:/x", nk::ENDPOINT);
  route(api, "GET /x");
  std::vector<RepoGraph> repos{a, b, api};
  auto eps = collect_endpoints(repos);
  ASSERT_EQ(eps.size(), 1u);
  // The cells of both copies are joined, so the hits from either graph are seen.
  EXPECT_EQ(eps[0].cells.size(), 2u);
  // Of Medium and Strong the stronger is kept, which the edge below then takes on.
  EXPECT_EQ(eps[0].confidence, Confidence::Strong);

  MergedGraph g = merged(repos);
  HttpRunReport r = run(g);
  // Working through each graph's own list would pair this id twice; gathering endpoints by id
  // first leaves one edge.
  EXPECT_EQ(g.cross_edges.size(), 1u);
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Strong);
  EXPECT_EQ(r.stats.census.endpoints, 1u);
}

TEST(HttpResolver, EmptyRunPrintsNothing) {
  MergedGraph g = merged({repo(1)});
  ::testing::internal::CaptureStderr();
  HttpRunReport r = run(g);
  // With no routes and no endpoints not even a line of zeros is written.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(g.cross_edges.empty());
}

TEST(HttpResolver, SummaryLinesAndRuleReport) {
  RepoGraph web = repo(1), api = repo(2);
  endpoint(web, "GET", "/users");
  endpoint(web, "GET", "/users @web");
  // The path comes with a raw URL that has a host and a query, which gives the host=1 and query=1
  // in the report. It pairs by its suffix "/deep/path".
  add(web, nk::ENDPOINT, "endpoint:GET:/{}/x/deep/path", Confidence::Strong,
      {hit("GET", "/{}/x/deep/path", std::nullopt, "https://h.example/x/deep/path?q=1")});
  add(web, nk::ENDPOINT, "endpoint:GET:<unresolved>", Confidence::Strong, {hit("GET", "<unresolved>")});
  add(web, nk::ENDPOINT, "endpoint:GET:users/<id>", Confidence::Strong, {hit("GET", "users/<id>")});
  // This qname does not parse as an endpoint. It still counts among the six in the qname line, but
  // not among the four the resolver works on.
  add(web, nk::ENDPOINT, "not-an-endpoint", Confidence::Strong, {});
  route(api, "GET /users");
  route(api, "GET /deep/path");
  // A route without a method counts as pathonly, and its "*rest" is the one splat fold.
  route(api, "route:/zeta/*rest");
  route(api, "route:/alpha\"q");
  route(api, "GET z<mount:q>/x");
  // The origin cell marks this as a navigation route, so it is kept out of the index: six routes
  // are added and five are reported.
  route(api, "GET <nav>/x", Confidence::Strong,
        {Cell{ct::ORIGIN, CellPayload::text(R"(origin {"provenance":"nav_route"})")}});
  MergedGraph g = merged({web, api});
  RouteMounts mounts;
  mounts.add(NodeId{12345}, "/v9", Confidence::Strong);  // a route the graph does not hold
  HttpRunReport r = run(g, mounts);

  // The list fixes the order of the lines as well as their text. Sample qnames are sorted, so
  // alpha comes before zeta although it was added later, and their quotes are escaped. The mounts
  // line appears with zeros because a mount was given, even though its route is not in the graph.
  EXPECT_EQ(r.lines, (V{
      "[http] nav-routes excluded from route index: 1",
      "[evidence-rules] resolver=http exact=2 endpoint_prefix=0 any=0 route_prefix=0 base_fold=0 suffix=1",
      "[http] routes=5 endpoints=4 paired=3 (exact=2 any=0 eprefix=0 rprefix=0 base=0 suffix=1)",
      "[http-qname] routes=5 endpoints=6 noncanonical=2 pathonly=2",
      R"([http-qname] noncanonical first 2: ["GET z<mount:q>/x", "endpoint:GET:users/<id>"])",
      R"([http-qname] pathonly first 2: ["route:/alpha\"q", "route:/zeta/*rest"])",
      "[http] placeholder folds: angle=1 splat=1 bracket=0",
      "[http] client paths normalised: host=1 query=1",
      "[http] overlay mounts: routes=0 keys=0 paired=0",
      "[http-owner] index routes=0 endpoints=1 route_owners=0",
  }));
}

TEST(HttpResolver, MountedRoutesPairAndCount) {
  RepoGraph web = repo(1), api = repo(2);
  endpoint(web, "GET", "/shop/items");
  NodeId items = route(api, "GET /items");
  MergedGraph g = merged({web, api});
  RouteMounts mounts;
  // The mount adds "/shop/items" as a further key for the route "/items", and the client's path
  // equals that key.
  mounts.add(items, "/shop", Confidence::Medium);
  HttpRunReport r = run(g, mounts);
  ASSERT_EQ(g.cross_edges.size(), 1u);
  EXPECT_EQ(g.cross_edges[0].to, items);
  EXPECT_EQ(rule_of(g.cross_edges[0]), "exact");
  // Both ends are Strong, so the Medium comes from the mount: an edge made through a mount is no
  // stronger than the mount.
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Medium);
  EXPECT_TRUE(has_line(r, "[http] overlay mounts: routes=1 keys=1 paired=1"));
}

TEST(HttpResolver, TailsAndSuffixes) {
  // A tail is what remains after leading segments are dropped one by one. Each dropped segment
  // must be a literal, so "/{}/b/c" has no tail and "/a/{}/c" stops at "/{}/c". The tail must keep
  // a literal too, so "/api/users/{}" does not go on to "/{}".
  EXPECT_EQ(mount_tails("/shop/orders"), V{"/orders"});
  EXPECT_EQ(mount_tails("/api/users/{}"), V{"/users/{}"});
  EXPECT_EQ(mount_tails("/a/b/c"), (V{"/b/c", "/c"}));
  EXPECT_EQ(mount_tails("/{}/b/c"), V{});
  EXPECT_EQ(mount_tails("/a/{}/c"), V{"/{}/c"});
  EXPECT_EQ(mount_tails("/single"), V{});
  EXPECT_EQ(literal_suffixes("/a/b/c"), (V{"/b/c", "/c"}));
  EXPECT_EQ(literal_suffixes("/a/b/{}"), V{"/b/{}"});
  // Unlike a mount tail, a suffix may drop a placeholder on the way, so this path goes on to "/b".
  // A suffix without a literal is still left out, as "/a/b/{}" shows.
  EXPECT_EQ(literal_suffixes("/a/{}/b"), (V{"/{}/b", "/b"}));
  EXPECT_EQ(literal_suffixes("/orders"), V{});

  // A path of 64 segments still has its tails; one more segment has none, so a
  // hostile path of thousands of segments cannot cost the square of its length.
  std::string path;
  for (std::size_t i = 0; i < MAX_TAIL_SEGMENTS; ++i) path += "/s" + std::to_string(i);
  // The full path is not its own tail, so 64 segments give 63 tails.
  EXPECT_EQ(mount_tails(path).size(), MAX_TAIL_SEGMENTS - 1);
  EXPECT_EQ(literal_suffixes(path).size(), MAX_TAIL_SEGMENTS - 1);
  path += "/last";
  EXPECT_TRUE(mount_tails(path).empty());
  EXPECT_TRUE(literal_suffixes(path).empty());
}
