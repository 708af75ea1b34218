/*
 * Exercises the index that maps an HTTP method and a normalised path to route nodes, and the
 * lookups on top of it. Most tests add routes to a fixture graph, build the index with a shared
 * prefix list, then check both which node a request finds and the tier that explains the match.
 * The build also fills a statistics object, which is checked next to the index because a route can
 * be counted without being reachable. Later tests cover mounts, a counting-only build, the matcher
 * that accepts raw paths, and the counting of parameter spellings.
 */
#include <gtest/gtest.h>

#include "resolver_fixture.h"
#include "vesk/graph/cross/http_routes.h"

using namespace vesk_graph::resolvers;
using namespace vesk_graph::resolvers::http;
using namespace vesk_graph::resolvers::fixture;

namespace {

// Leading segments that may be missing on one side of a match. Build and lookup get the same list,
// so both sides strip alike.
const std::vector<std::string> PREFIXES{"protected", "api", "public", "internal", "v1", "v2", "v3"};

struct Built {
  RouteIndex index;
  HttpMatchStats stats;
};

// A null mounts pointer means that no route is mounted anywhere.
Built build(const std::vector<RepoGraph>& repos, const RouteMounts* mounts = nullptr) {
  Built b;
  b.index = build_route_index(repos, PREFIXES, mounts, b.stats);
  return b;
}

// (node, tier) pairs of a direct lookup; empty for none.
std::vector<std::pair<NodeId, MatchTier>> look(const Built& b, std::string_view method, std::string_view path) {
  std::vector<std::pair<NodeId, MatchTier>> out;
  // The path must already be in key form, with "{}" for each parameter; the raw path is not folded
  // here.
  if (auto r = lookup_direct(b.index.by_path, b.index.by_stripped_path, method, path, PREFIXES)) {
    for (const auto& [t, tier] : *r) out.emplace_back(t.node, tier);
  }
  return out;
}

using Hits = std::vector<std::pair<NodeId, MatchTier>>;

}  // namespace

TEST(RouteIndex, DirectLookupTiers) {
  RepoGraph a = repo(1);
  NodeId users = route(a, "GET /api/users/{id}");
  NodeId plain = route(a, "GET /users/{id}/orders");
  NodeId any = route(a, "ANY /health");
  NodeId post = route(a, "POST /status");
  NodeId any_status = route(a, "ANY /status");
  NodeId lower = route(a, "get /x");
  Built b = build({a});

  EXPECT_EQ(look(b, "GET", "/api/users/{}"), (Hits{{users, MatchTier::Exact}}));
  // The route carries "/api" and the request does not, so the match comes from the route's
  // stripped key.
  EXPECT_EQ(look(b, "GET", "/users/{}"), (Hits{{users, MatchTier::RoutePrefix}}));
  EXPECT_EQ(look(b, "GET", "/api/users/7"), Hits{});  // a literal never meets a placeholder
  // The reverse case: "/api" is stripped from the request to reach a route declared without it.
  EXPECT_EQ(look(b, "GET", "/api/users/{}/orders"), (Hits{{plain, MatchTier::EndpointPrefix}}));
  EXPECT_EQ(look(b, "POST", "/health"), (Hits{{any, MatchTier::Any}}));
  // Stripping "/v1" was needed as well, yet the tier reported is Any.
  EXPECT_EQ(look(b, "DELETE", "/v1/health"), (Hits{{any, MatchTier::Any}}));
  // Both POST and ANY exist on this path; the route with the request's own method wins and ANY is
  // not added to the result.
  EXPECT_EQ(look(b, "post", "/status"), (Hits{{post, MatchTier::Exact}}));
  EXPECT_EQ(look(b, "GET", "/status"), (Hits{{any_status, MatchTier::Any}}));
  // The route was declared with a lower-case method, so method case is folded when indexing as
  // well as when looking up.
  EXPECT_EQ(look(b, "get", "/x"), (Hits{{lower, MatchTier::Exact}}));
  EXPECT_EQ(b.stats.routes, 6u);
  EXPECT_EQ(b.stats.census.routes, 6u);
}

TEST(RouteIndex, SameKeyInTwoRepositoriesAndDuplicateNodes) {
  RepoGraph a = repo(1), c = repo(2);
  NodeId ra = route(a, "GET /api/users/{id}");
  // "{id}" and ":userId" both become "{}", which puts the two repositories' routes under one key.
  NodeId rc = route(c, "GET /api/users/:userId", Confidence::Medium);
  c.nodes.push_back(c.nodes.back());  // listed twice
  // Only the second listing is Strong, so keeping the first one seen would leave Medium.
  c.nodes.back().confidence = Confidence::Strong;
  Built b = build({a, c});
  EXPECT_EQ(look(b, "GET", "/api/users/{}"), (Hits{{ra, MatchTier::Exact}, {rc, MatchTier::Exact}}));
  const auto& list = b.index.by_path.at(RouteKey{"GET", "/api/users/{}"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].repo, RepoId{2});
  EXPECT_EQ(list[1].confidence, Confidence::Strong);  // the stronger occurrence wins
  EXPECT_EQ(b.stats.routes, 2u);                      // once per node id
}

TEST(RouteIndex, ManySpellingsOfOneKey) {
  // Forty parameter spellings all index under (GET, /x/{}); repeats keep one
  // entry each with the stronger confidence, in first-insertion order.
  RepoGraph a = repo(1);
  std::vector<NodeId> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(route(a, "GET /x/:p" + std::to_string(i), Confidence::Weak));
  // Repeats 39, 36, down to 0, which is 14 extra nodes. Going backwards means that a build which
  // moved an entry on a repeat would break the order checked below.
  for (int i = 39; i >= 0; i -= 3) {
    // Relies on the i-th route sitting at index i of the node list, so nothing may be added to the
    // graph before the routes.
    a.nodes.push_back(a.nodes[static_cast<std::size_t>(i)]);
    a.nodes.back().confidence = Confidence::Strong;
  }
  Built b = build({a});
  const auto& list = b.index.by_path.at(RouteKey{"GET", "/x/{}"});
  ASSERT_EQ(list.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(list[static_cast<std::size_t>(i)].node, ids[static_cast<std::size_t>(i)]);
    // True when i is a multiple of 3: i=36 gives 3 % 3 == 0 and Strong, i=37 gives 2 and Weak.
    EXPECT_EQ(list[static_cast<std::size_t>(i)].confidence, (39 - i) % 3 == 0 ? Confidence::Strong : Confidence::Weak)
        << i;
  }
  // The graph lists 54 nodes, but a node id counts once.
  EXPECT_EQ(b.stats.routes, 40u);
}

TEST(RouteIndex, PathOnlyRoutesOwnersAndCensus) {
  RepoGraph a = repo(1);
  // The name has no method; each method cell supplies one, as plain text or as a JSON field, so
  // this single node gets two keys.
  NodeId orders = route(a, "route:/orders", Confidence::Strong,
                        {Cell{ct::ROUTE_METHOD, CellPayload::text("GET")},
                         Cell{ct::ROUTE_METHOD, CellPayload::json(R"({"file":"a.py","method": "post"})")}});
  // A bytes payload yields no method even though its content reads "GET", so this route gets no
  // key.
  route(a, "route:/silent", Confidence::Strong, {Cell{ct::ROUTE_METHOD, CellPayload::bytes("GET")}});
  NodeId owned = route(a, "GET /items @svc/api");
  a.nodes.push_back(a.nodes.back());
  route(a, "GET <mount:param:f#0>/x");
  route(a, "GET items");
  Built b = build({a});

  EXPECT_EQ(look(b, "GET", "/orders"), (Hits{{orders, MatchTier::Exact}}));
  // The JSON cell says "post"; the key has it in upper case.
  EXPECT_EQ(look(b, "POST", "/orders"), (Hits{{orders, MatchTier::Exact}}));
  EXPECT_EQ(look(b, "GET", "/silent"), Hits{});
  // Path-only routes are listed here whether or not a cell gave them a method.
  EXPECT_EQ(b.stats.census.pathonly, (std::vector<std::string>{"route:/orders", "route:/silent"}));

  const auto& items = b.index.by_path.at(RouteKey{"GET", "/items"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].node, owned);
  ASSERT_TRUE(items[0].owner.has_value());
  // The target stores a position in the shared owner list rather than the owner's text, so it has
  // to be read together with the same index.
  EXPECT_EQ(b.index.owners.names.at(*items[0].owner), "svc/api");
  // The node is listed twice in the graph but its owner is counted once.
  EXPECT_EQ(b.stats.owner_routes, 1u);

  // Counted but not indexed: no "/"-led path after the method.
  EXPECT_EQ(b.stats.routes, 5u);
  EXPECT_EQ(b.stats.census.noncanonical,
            (std::vector<std::string>{"GET <mount:param:f#0>/x", "GET items"}));
  EXPECT_EQ(b.index.by_path.size(), 3u);  // GET /orders, POST /orders, GET /items

  // A method that is not a JSON string counts as no method; in the next check, spaces around the
  // colon do no harm.
  EXPECT_EQ(cell_method(Cell{ct::ROUTE_METHOD, CellPayload::json(R"({"method":7})")}), std::nullopt);
  EXPECT_EQ(cell_method(Cell{ct::ROUTE_METHOD, CellPayload::json(R"({"method" :  "PUT"})")}), "PUT");
}

TEST(RouteIndex, NavigationRoutesAreNeverIndexed) {
  RepoGraph a = repo(1);
  route(a, "GET /home", Confidence::Strong,
        {Cell{ct::ORIGIN, CellPayload::json(R"({"provenance":"nav_route","file":"app.tsx"})")}});
  Built b = build({a});
  EXPECT_EQ(b.stats.nav_excluded, 1u);
  // Excluded routes are left out of the route total and show up only in their own counter.
  EXPECT_EQ(b.stats.routes, 0u);
  EXPECT_TRUE(b.index.by_path.empty());
}

TEST(RouteIndex, MountsAddFullPathKeys) {
  RepoGraph a = repo(1);
  NodeId items = route(a, "GET /items");
  NodeId listed = route(a, "route:/things", Confidence::Strong, {Cell{ct::ROUTE_METHOD, CellPayload::text("put")}});
  RouteMounts mounts;
  mounts.add(items, "/v2", Confidence::Weak);
  mounts.add(items, "/v2", Confidence::Medium);  // same prefix: one entry, the stronger
  // The trailing slash must not double up: "/admin/" with "/things" gives "/admin/things". The
  // method comes from the cell and is upper-cased.
  mounts.add(listed, "/admin/", Confidence::Strong);
  ASSERT_EQ(mounts.by_route.at(items).size(), 1u);
  EXPECT_EQ(mounts.by_route.at(items)[0].confidence, Confidence::Medium);

  Built b = build({a}, &mounts);
  EXPECT_EQ(look(b, "GET", "/v2/items"), (Hits{{items, MatchTier::Exact}}));
  const auto& t = b.index.by_path.at(RouteKey{"GET", "/v2/items"}).at(0);
  EXPECT_TRUE(t.mounted);
  // The mount's Medium limits the target, although the route itself is stronger.
  EXPECT_EQ(t.confidence, Confidence::Medium);
  EXPECT_EQ(look(b, "PUT", "/admin/things"), (Hits{{listed, MatchTier::Exact}}));
  // Mounted keys live in by_path only.
  EXPECT_EQ(b.index.by_stripped_path.count(RouteKey{"GET", "/items"}), 0u);
  // Three calls to add made two keys, because the repeated "/v2" merged into one entry.
  EXPECT_EQ(b.stats.mount_keys, 2u);
  EXPECT_EQ(b.stats.mount_routes, 2u);
}

// Every statistic a run reports, and the owners, in one comparable list.
std::vector<std::string> counted(const Built& b) {
  const HttpMatchStats& s = b.stats;
  std::vector<std::string> out{std::to_string(s.routes),        std::to_string(s.nav_excluded),
                               std::to_string(s.census.routes), std::to_string(s.owner_routes),
                               std::to_string(s.angle),         std::to_string(s.splat),
                               std::to_string(s.bracket),       std::to_string(s.mount_routes),
                               std::to_string(s.mount_keys),    std::to_string(b.index.owners.names.size())};
  // Appended after the numbers, so a difference in the text or order of a name fails the
  // comparison even when the totals agree.
  for (const auto& v : {&s.census.noncanonical, &s.census.pathonly, &b.index.owners.names})
    out.insert(out.end(), v->begin(), v->end());
  return out;
}

// The last argument of the build, when false, asks for statistics without lookup maps. The counts
// must not depend on it, and a mount makes the build fill the maps anyway.
TEST(RouteIndex, WithoutLookupsCountsTheSame) {
  struct Case {
    const char* name;
    bool mounted;  // a mount on the first route: the maps are made all the same
  };
  for (const Case c : {Case{"no mount", false}, Case{"a mount", true}}) {
    RepoGraph a = repo(1);
    // The routes are chosen so that many counters move: an angle, a bracket and a splat parameter,
    // a path-only name, an owner, a name without a leading slash, a navigation route and a
    // repeated node.
    const NodeId first = route(a, "GET /api/users/<id>");
    route(a, "route:/orders/[slug]", Confidence::Strong, {Cell{ct::ROUTE_METHOD, CellPayload::text("GET")}});
    route(a, "GET /items/*rest @svc/api");
    route(a, "GET items");
    route(a, "GET /home", Confidence::Strong,
          {Cell{ct::ORIGIN, CellPayload::json(R"({"provenance":"nav_route","file":"app.tsx"})")}});
    a.nodes.push_back(a.nodes.front());
    RouteMounts mounts;
    if (c.mounted) mounts.add(first, "/v2", Confidence::Medium);
    std::vector<RepoGraph> repos{a};
    Built keyed, counted_only;
    keyed.index = build_route_index(repos, PREFIXES, &mounts, keyed.stats);
    counted_only.index = build_route_index(repos, PREFIXES, &mounts, counted_only.stats, false);

    EXPECT_EQ(counted(counted_only), counted(keyed)) << c.name;
    // Four are the two GET paths that start with a slash, the path-only route and "GET items"; the
    // navigation route and the repeat add nothing.
    EXPECT_EQ(keyed.stats.routes, 4u) << c.name;
    EXPECT_EQ(keyed.stats.owner_routes, 1u) << c.name;
    EXPECT_EQ(keyed.stats.mount_keys, c.mounted ? 1u : 0u) << c.name;
    EXPECT_FALSE(keyed.index.by_path.empty()) << c.name;
    // Without a mount the counting build leaves its maps empty; with one, they are as large as in
    // the full build.
    EXPECT_EQ(counted_only.index.by_path.size(), c.mounted ? keyed.index.by_path.size() : 0u) << c.name;
    EXPECT_EQ(counted_only.index.by_stripped_path.size(), c.mounted ? keyed.index.by_stripped_path.size() : 0u)
        << c.name;
  }
}

TEST(RouteIndex, MatcherLookupConfidence) {
  RepoGraph a = repo(1);
  NodeId users = route(a, "GET /api/users/{id}");
  NodeId weak = route(a, "GET /weak", Confidence::Weak);
  std::vector<RepoGraph> repos{a};
  DefaultPrefixes defaults;
  HttpRouteMatcher m(repos);
  // The matcher folds ":id" itself, unlike the direct lookup. A match through a stripped prefix
  // lowers a Strong route to Medium.
  EXPECT_EQ(m.lookup("GET", "/users/:id"),
            (std::vector<RouteMatch>{{"route_prefix", users, Confidence::Medium, false}}));
  // A lower-case method, a missing leading slash and a trailing slash are all normalised before
  // the lookup, so the match is still exact.
  EXPECT_EQ(m.lookup("get", "api/users/{x}/"), (std::vector<RouteMatch>{{"exact", users, Confidence::Strong, true}}));
  // An exact match does not raise confidence: the result is no stronger than the route.
  EXPECT_EQ(m.lookup("GET", "/weak"), (std::vector<RouteMatch>{{"exact", weak, Confidence::Weak, true}}));
  EXPECT_TRUE(m.lookup("GET", "/nothing").empty());
}

TEST(RouteIndex, CountFolds) {
  HttpMatchStats s;
  // The spaces around the path are ignored. Only "<id>", "[slug]" and "*rest" count; ":x", "{y}",
  // "${z}" and the empty "<>" do not.
  s.count_folds(" /a/<id>/[slug]/*rest/:x/{y}/${z}/<>/plain ");
  EXPECT_EQ(s.angle, 1u);
  EXPECT_EQ(s.bracket, 1u);
  EXPECT_EQ(s.splat, 1u);
  EXPECT_EQ(tier_text(MatchTier::EndpointPrefix), "endpoint_prefix");
  EXPECT_EQ(tier_floor(MatchTier::BaseFold), Confidence::Medium);
}

// Near-copies of one path: a fold is counted only for a whole segment that
// opens with '<', '[' or '*', wherever else those bytes sit.
TEST(RouteIndex, CountFoldsNearCopies) {
  struct Case {
    std::string_view path;
    std::uint64_t angle, bracket, splat;
  };
  // The closing byte matters too: "<id>x" is not counted, nor is a lone "*" or "<${id}>". Blanks,
  // including the two-byte no-break space, are trimmed at the ends of the whole path but not
  // inside it, so "/ <id>" is not counted. The last rows put the opening byte at offsets 22, 17,
  // 20 and 23, which varies where in a longer path it has to be found.
  const Case cases[] = {
      {"/users/id/posts", 0, 0, 0},
      {"/users/<id>/posts", 1, 0, 0},
      {"/users/a<id>/posts", 0, 0, 0},
      {"/users/<id>x/posts", 0, 0, 0},
      {"/users/<${id}>/posts", 0, 0, 0},
      {"/users/[id]/posts", 0, 1, 0},
      {"/users/x[id]/posts", 0, 0, 0},
      {"/users/*rest", 0, 0, 1},
      {"/users/a*rest", 0, 0, 0},
      {"/users/*", 0, 0, 0},
      {"*rest", 0, 0, 1},
      {"<id>", 1, 0, 0},
      {"\t<id> ", 1, 0, 0},
      {"\xc2\xa0*rest\xc2\xa0", 0, 0, 1},
      {"/users/ <id>", 0, 0, 0},
      {"/<a>/[b]/*c/<d>", 2, 1, 1},
      {"/users/posts/comments/<id>", 1, 0, 0},
      {"/aaaaaaa/bbbbbbb/<i>", 1, 0, 0},
      {"/aaaaaaa/bbbbbbb/cc/[i]", 0, 1, 0},
      {"/aaaaaaa/bbbbbbb/cc/dd/*i", 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Counts add up across calls, so each path needs a fresh object.
    HttpMatchStats s;
    s.count_folds(c.path);
    EXPECT_EQ(s.angle, c.angle) << c.path;
    EXPECT_EQ(s.bracket, c.bracket) << c.path;
    EXPECT_EQ(s.splat, c.splat) << c.path;
  }
}
