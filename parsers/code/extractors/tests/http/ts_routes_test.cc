/*
 * Runs server-side TypeScript and JavaScript through extract_ts_backend_routes and checks the
 * route nodes, handler references and counters it returns. The covered sources are router calls,
 * route objects, Bun.serve tables, Nest decorators and route files whose path gives the URL. Which
 * calls count depends on the file's imports and on the code map that tells code from comments and
 * strings, so the tests pass import lists such as SERVER along with the text. Smaller parts, such
 * as chain_head, trailing_args and js_code_map, are also tested alone. Source lines count from 0
 * in positions and references, but from 1 in the JSON payload.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/ts_routes_internal.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/vocabulary.h"

namespace {

using namespace vesk_code_extractors::ts_routes;
using vesk_code_domain::UnresolvedRef;
namespace cq = vesk_code_domain::call_qualifier;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;

constexpr vesk_core::RepoId ROUTES_REPO{42};
constexpr vesk_core::NodeId ROUTES_MOD{7};

// Node ids derive from the repo, kind and qualified name, so a test can compute the id the
// extractor must produce. The method belongs to the name: "GET /a" and "POST /a" are different
// nodes.
vesk_core::NodeId route_id(std::string_view qname) { return vesk_core::NodeId::from_parts("code", ROUTES_REPO, nk::ROUTE, qname); }

// The route names of an extract, in node order.
// Whether the route is declared only on a parameter of an exported function.
bool marked(const TsRouteExtract& x, vesk_core::NodeId id) {
  // Facts are pairs of a node id and a variant. Only ParamRoute marks a route; a PassesRouter fact
  // describes a hand-over and leaves its node unmarked.
  return std::any_of(x.facts.begin(), x.facts.end(), [&](const auto& f) {
    return f.first == id && std::holds_alternative<vesk_code_domain::nav_fact::ParamRoute>(f.second);
  });
}

// The routes the file declares on a router of its own.
std::vector<std::string> names(const TsRouteExtract& x) {
  // Marked routes are left out here and show up in marks instead, so a route on a function
  // parameter cannot pass as one on a real router.
  std::vector<std::string> out;
  for (const auto& n : x.nodes)
    if (!marked(x, n.id)) out.push_back(x.nav.qnames.at(n.id));
  return out;
}

// Each parameter mark and each hand-over, as "GET /x export/index" and
// "spec export/index" ("... via export/index" for a parameter handed on).
std::vector<std::string> marks(const TsRouteExtract& x) {
  namespace nf = vesk_code_domain::nav_fact;
  std::vector<std::string> out;
  for (const auto& [id, fact] : x.facts) {
    // A fact holds one variant alternative, so at most one of the two checks adds a string. The
    // number after the slash is the index of the argument that receives the router.
    if (const auto* r = std::get_if<nf::ParamRoute>(&fact))
      out.push_back(x.nav.qnames.at(id) + " " + r->name + "/" + std::to_string(r->arg));
    if (const auto* p = std::get_if<nf::PassesRouter>(&fact))
      out.push_back(p->spec + " " + p->name + "/" + std::to_string(p->arg) +
                    (p->via.empty() ? std::string() : " via " + p->via + "/" + std::to_string(p->via_arg)));
  }
  return out;
}

// Route name -> handler, read from the ROUTE_METHOD payloads.
const vesk_core::Cell* method_cell(const vesk_core::Node& n) { return n.cell(ct::ROUTE_METHOD); }

using Names = std::vector<std::string>;

// The names the snippets register routes on, bound as a file importing them
// from a server package would bind them.
const std::vector<vesk_code_domain::ImportStmt> SERVER = [] {
  namespace it = vesk_code_domain::import_target;
  // Each name is imported from express without an alias. A receiver absent from this list, such as
  // httpClient, has to be tied to a server by the snippet itself.
  std::vector<vesk_code_domain::ImportStmt> out;
  for (const char* name : {"app", "api", "router", "mock", "server", "Router", "createRouter", "napp", "nrouter"})
    out.push_back({"web::server", it::Symbol{"express", name, std::nullopt, 0}, 0});
  return out;
}();

TEST(TsRoutes, ExpressRouterCalls) {
  const std::string src =
      "import express from 'express';\n"
      "const app = express();\n"
      "app.get('/api/orders', listOrders);\n"
      "router.post(\"/users/:id\", rateLimit, auth.login);\n"
      "app.get('/health', (req, res) => res.send('ok'));\n"
      "const r = await axios.get('/api/users');\n"
      "api.get('/clients');\n"
      "httpClient.get('/inline', (req) => ok);\n"  // nothing ties httpClient to a server
      "app.delete(`/items/${id}`, del);\n";
  const auto x = extract_ts_backend_routes(src, "src/server.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  // Nodes are sorted by path rather than by place in the source. The call on axios and the
  // template path with ${id} give no node.
  EXPECT_EQ(names(x), (Names{"GET /api/orders", "GET /health", "POST /users/:id"}));
  EXPECT_EQ(x.client_calls_skipped, 1u);  // api.get with a path only
  EXPECT_EQ(x.positioned, 3u);
  EXPECT_EQ(x.any_routes, 0u);
  EXPECT_EQ(x.no_router_skipped, 1u);

  const auto& orders = x.nodes[0];
  EXPECT_EQ(orders.id, route_id("GET /api/orders"));
  EXPECT_EQ(orders.repo, ROUTES_REPO);
  EXPECT_EQ(orders.confidence, vesk_core::Confidence::Medium);
  ASSERT_EQ(orders.cells.size(), 2u);
  EXPECT_EQ(orders.cells[0], vesk_code_extractors::anchor::position_cell("src/server.ts", 2));
  EXPECT_EQ(orders.cells[1].payload.data,
            "{\"method\":\"GET\",\"handler\":\"listOrders\",\"file\":\"src/server.ts\",\"line\":3,\"col\":0}");
  EXPECT_EQ(orders.cells[1].payload.kind, vesk_core::PayloadKind::Json);
  EXPECT_EQ(x.nav.kinds.at(orders.id), nk::ROUTE);
  EXPECT_EQ(x.nav.parents.at(orders.id), ROUTES_MOD);
  EXPECT_EQ(x.nav.children.at(ROUTES_MOD).size(), 3u);

  // Three routes but two references: the inline arrow of /health has no name to resolve, so its
  // payload holds an empty handler.
  ASSERT_EQ(x.unresolved.size(), 2u);
  EXPECT_EQ(x.unresolved[0], (UnresolvedRef{route_id("GET /api/orders"), ROUTES_MOD, cq::Bare{"listOrders"},
                                            vesk_core::edge_category::HANDLED_BY, 2}));
  // The handler is the last argument, which makes rateLimit middleware. A dotted name splits into
  // base and member.
  EXPECT_EQ(x.unresolved[1], (UnresolvedRef{route_id("POST /users/:id"), ROUTES_MOD, cq::Attribute{"auth", "login"},
                                            vesk_core::edge_category::HANDLED_BY, 3}));
  EXPECT_NE(method_cell(x.nodes[1])->payload.data.find("\"handler\":\"\""), std::string::npos);
}

TEST(TsRoutes, LinesHandlersAndOrdering) {
  RouteTable t;
  HandlerRefs refs;
  std::uint64_t skipped = 0;
  // Builds a text of count lines with the given snippets at the given 0-based lines and the others
  // empty, so expected line numbers can be read off the map keys. The map is taken by value
  // because at[i] needs a modifiable one.
  auto join = [](std::map<std::size_t, std::string> at, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (at.contains(i) ? at[i] : std::string()) + "\n";
    return out;
  };
  const std::string lines =
      join({{12, "app.get('/r', list);"}, {13, "app.get('/r', index);"}, {42, "app.get('/r', list);"}}, 43);
  JsCode code(lines);
  std::uint64_t no_router = 0;
  // Adds to the table, the references and both counters passed in instead of returning a result,
  // so the caller must start them empty and at zero.
  scan_router_calls(lines, code, t, refs, skipped, no_router, "src/app.ts", vesk_code_domain::js_clients::ImportedNames(SERVER));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.begin()->second.handler, "list");
  EXPECT_EQ(t.begin()->second.lines, (std::vector<std::uint32_t>{12, 13, 42}));
  EXPECT_EQ(refs.size(), 2u);
  EXPECT_EQ((refs.at({"/r", "GET", "index"})), 13u);
  EXPECT_EQ((refs.at({"/r", "GET", "list"})), 12u);

  // Lines 40, 12 and 40: two positions, first line 13 (1-based) in the payload.
  const auto dup = extract_ts_backend_routes(
      join({{12, "app.get('/r', index);"},
            {40, "s.route([{ method: 'GET', path: '/r' }, { method: 'get', path: '/r' }]);"}},
           41),
      "d.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  ASSERT_EQ(dup.nodes.size(), 1u);
  ASSERT_EQ(dup.nodes[0].cells.size(), 3u);
  EXPECT_EQ(dup.nodes[0].cells[0], vesk_code_extractors::anchor::position_cell("d.ts", 12));
  EXPECT_EQ(dup.nodes[0].cells[1], vesk_code_extractors::anchor::position_cell("d.ts", 40));
  EXPECT_NE(dup.nodes[0].cells[2].payload.data.find("\"handler\":\"index\",\"file\":\"d.ts\",\"line\":13,"),
            std::string::npos);
  EXPECT_EQ(dup.positioned, 2u);

  // Declared first without a handler, then with one.
  RouteTable t2;
  // An empty handler does not hold the place: a later declaration that names one fills it.
  add_method(t2, "/s", "get", "", 1);
  add_method(t2, "/s", "get", "show", 2);
  EXPECT_EQ(t2.begin()->second.handler, "show");

  // Same path with two methods: GET first; paths compare first.
  const auto x = extract_ts_backend_routes(
      "app.post('/a', h);\napp.get('/b', h);\napp.get('/a', h);\napp.get('/a', h);\napp.get('/a', h);\n", "x.js", ROUTES_MOD,
      ROUTES_REPO, SERVER);
  EXPECT_EQ(names(x), (Names{"GET /a", "POST /a", "GET /b"}));
  EXPECT_EQ(x.nodes[0].cells.size(), 4u);  // three positions and the method cell
  // Counts positions, not routes: GET /a has three, and POST /a and GET /b have one each.
  EXPECT_EQ(x.positioned, 5u);
}

TEST(TsRoutes, AddMethodVocabulary) {
  RouteTable t;
  for (const char* m : {"*", "ALL", "Any", "get", "PoSt", "put", "delete", "patch", "options", "head"})
    EXPECT_TRUE(add_method(t, "/x", m, "", 0)) << m;
  EXPECT_FALSE(add_method(t, "/x", "connect", "", 0));
  EXPECT_FALSE(add_method(t, "/x/${id}", "get", "", 0));
  // Ten accepted spellings make eight entries, because "*", "ALL" and "Any" all become "all". The
  // template path is refused even though get is a known method.
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(canonical_http_method(" * "), "all");
  EXPECT_EQ(canonical_http_method("Get"), "get");
  EXPECT_EQ(canonical_http_method(""), std::nullopt);
  EXPECT_EQ(canonical_http_method("TRACE"), std::nullopt);
}

TEST(TsRoutes, RouterCallScreening) {
  // The name of the receiver matters as well as its import: app.get('/p') is a route with nothing
  // after the path, while api.get('/users') looks like a client call and is skipped. A function
  // written in place makes the api call a route again. The parameter must be a plain name for
  // that, so a.b => x does not count. A path has to begin with a slash and be the first argument
  // itself, which rules out the ternary, and a fetch on the same line rules the call out.
  struct Case {
    const char* line;
    Names routes;
    std::uint64_t skipped;
  } cases[] = {
      {"app.get('/health', () => ok);", {"GET /health"}, 0},
      {"app.get('/p');", {"GET /p"}, 0},
      {"app.get('/x', (req, res) => {", {"GET /x"}, 0},
      {"api.get('/users');", {}, 1},
      {"api.get('/users', async () => x);", {"GET /users"}, 0},
      {"api.get('/users', function (req) {});", {"GET /users"}, 0},
      {"api.get('/users', async function* () {});", {"GET /users"}, 0},
      {"api.get('/users', req => x);", {"GET /users"}, 0},
      {"api.get('/users', a.b => x);", {}, 1},
      {"userApi.get('/users', handler);", {}, 1},
      {"app.get('/f', h); fetch('/x')", {}, 0},
      {"app.get('/a').post('/b', h);", {"GET /a", "POST /b"}, 0},
      {"app.get('/a', h); app.get('/b', h);", {"GET /a"}, 0},
      {"this.router.get('/m', h);", {"GET /m"}, 0},
      {"createRouter().get('/z', h);", {"GET /z"}, 0},
      {"app.get('rel', h);", {}, 0},
      {"app.get('/a\\'b', h);", {"GET /a\\"}, 0},
      {"expect(app.get('/t')).toBe(1);", {}, 0},
      // Map and cache calls elsewhere in the text, before or after a route.
      {"cache.get(key);\napp.get('/k', h);", {"GET /k"}, 0},
      {"map.delete(key);\nrouter.delete(\"/d\", h);\nseen.has(k);", {"DELETE /d"}, 0},
      {"app.get(  \t'/sp', h);", {"GET /sp"}, 0},
      {"app.get(\r'/cr', h);", {"GET /cr"}, 0},
      // A call written over lines: the path opens a later line.
      {"app.get(\n'/next', h);", {"GET /next"}, 0},
      {"router.post(\r\n\n    '/two',\n  h\n);", {"POST /two"}, 0},
      {"app.get(\n  x ? '/a' : '/b', h);", {}, 0},
      {"app.get(\n  `/t`, h);\nconst s = 'app.get(\n';", {"GET /t"}, 0},
      {"cache.get(key); cache.get('k');", {}, 0},
  };
  for (const auto& c : cases) {
    const auto x = extract_ts_backend_routes(c.line, "s.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
    EXPECT_EQ(names(x), c.routes) << c.line;
    EXPECT_EQ(x.client_calls_skipped, c.skipped) << c.line;
  }
  // The path has 257 characters with its slash, more than a route path may have.
  const std::string long_path = "app.get('/" + std::string(256, 'a') + "', h);";
  EXPECT_TRUE(extract_ts_backend_routes(long_path, "s.ts", ROUTES_MOD, ROUTES_REPO, SERVER).nodes.empty());
}

TEST(TsRoutes, RequestsInTestFilesDeclareNoRoutes) {
  // A test sends requests to the system (supertest, a NestJS e2e test): a
  // call with nothing after its path is one; a mock server's route, which
  // hands over a handler, is still a route. Outside tests the same text
  // reads as before.
  struct Case {
    // The same text is read under two paths, since the file name alone decides whether it is a
    // test. In app.get('/a').post('/b', h) the first call has nothing after its path, so in a test
    // it is counted as a request, and only the post remains a route.
    const char* source;
    Names in_test;
    std::uint64_t skipped_in_test;
    Names elsewhere;
  } cases[] = {
      {"await request(app).post('/orders/42').send({ sku: 'x' });", {}, 1, {}},
      {"return request(app.getHttpServer())\n  .get('/')\n  .expect(200);", {}, 1, {}},
      {"await agent.delete( '/cats/1' );", {}, 1, {}},
      {"mock.get('/chaos/health', fakeHealth);", {"GET /chaos/health"}, 0, {"GET /chaos/health"}},
      {"router.post('/hook',\n  handler);", {"POST /hook"}, 0, {"POST /hook"}},
      {"app.get('/a').post('/b', h);", {"POST /b"}, 1, {"GET /a", "POST /b"}},
  };
  for (const auto& c : cases) {
    const auto test = extract_ts_backend_routes(c.source, "test/app.e2e-spec.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
    EXPECT_EQ(names(test), c.in_test) << c.source;
    EXPECT_EQ(test.client_calls_skipped, c.skipped_in_test) << c.source;
    // Only the names are compared outside tests; the skip counter may differ there and is not
    // checked.
    EXPECT_EQ(names(extract_ts_backend_routes(c.source, "src/app.ts", ROUTES_MOD, ROUTES_REPO, SERVER)), c.elsewhere)
        << c.source;
  }
}

TEST(TsRoutes, RequestsThroughClientLibrariesAndChainsOfNoRouterDeclareNoRoutes) {
  // The router is the chain's first name: a name an import binds to an HTTP
  // client library sends requests, and a line continuing a chain whose first
  // name cannot be read registers nothing.
  namespace it = vesk_code_domain::import_target;
  // The third field of a Symbol is the local name where the import gives one, so superagent is
  // known here as request and axios as http. Receivers in the snippets are looked up by these
  // local names.
  const std::vector<vesk_code_domain::ImportStmt> imports = {
      {"web::billing", it::Symbol{"superagent", "default", "request", 0}, 0},
      {"web::billing", it::Module{"axios", "http"}, 1},
      {"web::billing", it::Symbol{"express", "default", "express", 0}, 2},
      {"web::billing", it::Symbol{"./cache", "default", "cache", 0}, 3},
      {"web::billing", it::Symbol{"express", "Router", "router", 0}, 4},
      {"web::billing", it::Symbol{"hono", "Hono", std::nullopt, 0}, 5},
      {"web::billing", it::Symbol{"fastify", "default", "app", 0}, 6},
  };
  // A client library outweighs a handler: request.post('/api/billing', (r) => r) is skipped
  // although a function follows the path. The cache imported from './cache' counts as a router,
  // because a module of the project may export one. Comments and line breaks between the receiver
  // and .get do not break the chain.
  struct Case {
    const char* source;
    Names routes;
    std::uint64_t skipped;
  } cases[] = {
      {"request.get(`/api/billing`).set('Accept', 'json');", {}, 1},
      {"request.post('/api/billing', (r) => r);", {}, 1},
      {"request.agent().get('/api/plans');", {}, 1},
      {"return request\n  .get('/api/plans')\n  .set('Accept', 'json');", {}, 1},
      {"http.get('/api/users', (res) => res);", {}, 1},
      {"await request /* the client */\n  // sent on\n  .get('/api/later');", {}, 1},
      // Routers, on one line or through a chain of several lines.
      {"const app = express();\napp.get('/health', h);", {"GET /health"}, 0},
      {"express.Router().get('/r', h);", {"GET /r"}, 0},
      {"router\n  .get('/a', list)\n  .post('/a', create);", {"GET /a", "POST /a"}, 0},
      {"const app = new Hono()\n  .get('/posts', (c) => c.json([]))\n  .delete('/posts/:id', del);",
       {"GET /posts", "DELETE /posts/:id"}, 0},
      {"app\n  ?.get('/q', h);", {"GET /q"}, 0},
      {"cache.get('/k', h);", {"GET /k"}, 0},
      // A chain whose first name cannot be read.
      {"[a, b]\n  .get('/x', h);", {}, 1},
      {"'text'\n  .get('/y', h);", {}, 1},
      {"\n.get('/top', h);", {}, 1},
  };
  for (const auto& c : cases) {
    const auto x = extract_ts_backend_routes(c.source, "src/billing.js", ROUTES_MOD, ROUTES_REPO, imports);
    EXPECT_EQ(names(x), c.routes) << c.source;
    EXPECT_EQ(x.client_calls_skipped, c.skipped) << c.source;
  }
  // Without the imports nothing ties request to a server either.
  const auto bare = extract_ts_backend_routes("request.post('/api/billing', (r) => r);", "src/b.js", ROUTES_MOD,
                                              ROUTES_REPO);
  EXPECT_EQ(names(bare), Names{});
  // The call now falls under the other counter: client_calls_skipped stands for known requests,
  // no_router_skipped for receivers that nothing ties to a server.
  EXPECT_EQ(bare.no_router_skipped, 1u);
}

TEST(TsRoutes, RoutesNeedAReceiverTheCodeTiesToAServer) {
  // A route is registered on a router or app the code makes with a server
  // package, states to be one, or exports as its router; any other value's
  // get('/x') reads a value or sends a request.
  namespace it = vesk_code_domain::import_target;
  // Server packages, a general library and a project module are mixed on purpose: _ from lodash
  // must give no route, while routes from './routes' may be a router and does.
  const std::vector<vesk_code_domain::ImportStmt> imports = {
      {"web::a", it::Symbol{"express", "default", "express", 0}, 0},
      {"web::a", it::Symbol{"express", "Router", std::nullopt, 0}, 1},
      {"web::a", it::Symbol{"fastify", "FastifyInstance", std::nullopt, 0}, 2},
      {"web::a", it::Symbol{"hono", "Hono", std::nullopt, 0}, 3},
      {"web::a", it::Symbol{"lodash", "default", "_", 0}, 4},
      {"web::a", it::Symbol{"./routes", "routes", std::nullopt, 0}, 5},
  };
  // Evidence may come from a constructor, a factory call, a type annotation or an export, and it
  // follows assignments: v = app carries Hono over to v. The names a = b and b = a only point at
  // each other, so the search has to end without a result. A parameter without a server type is
  // only marked, with its function and index: (opts, app) => app.post('/o', h) under
  // module.exports gives "POST /o default/1". If that function is not exported, no mark is made.
  struct Case {
    const char* source;
    Names routes;
    Names marked = {};  // routes on a parameter of an exported function, hand-overs
  } cases[] = {
      // Values that are no router.
      {"export function sel(state) { return state.get('/api/cached'); }", {}, {"GET /api/cached sel/0"}},
      {"const map = new Map();\nmap.delete('/api/x');", {}},
      {"class S { load() { return this.store.get('/api/cached'); } }", {}},
      {"export function one(agent) { return agent.get('/api/profile'); }", {}, {"GET /api/profile one/0"}},
      {"export function one(agent) {\n  return agent\n    .get('/api/profile')\n    .query({ a: 1 });\n}", {},
       {"GET /api/profile one/0"}},
      {"cache.get('/api/cached', cb);", {}},
      {"_.get('/a', h);", {}},
      {"const x = _.chain(v);\nx.get('/b', h);", {}},
      {"function f(app) { app.get('/p', h); }", {}},
      // Routers the code makes, states or exports.
      {"const app = express();\napp.get('/a', h);", {"GET /a"}},
      {"const router = express.Router();\nrouter.post('/b', h);", {"POST /b"}},
      {"const r = Router();\nr.put('/c', h);", {"PUT /c"}},
      {"let srv;\nsrv = new Router();\nsrv.delete('/d', h);", {"DELETE /d"}},
      {"const app = new Hono().basePath('/v1');\nconst v = app;\nv.get('/e', h);", {"GET /e"}},
      {"new Hono()\n  .get('/f', h);", {"GET /f"}},
      {"const router = require('express').Router();\nrouter.get('/g', h);", {"GET /g"}},
      {"const app = require('fastify')({ logger: true });\napp.get('/h', h);", {"GET /h"}},
      {"export function mount(router: Router) { router.get('/i', h); }", {"GET /i"}},
      {"export default async function (app: FastifyInstance, opts) {\n  app.get('/j', h);\n}", {"GET /j"}},
      {"class S { constructor() { this.app = express(); this.app.get('/k', h); } }", {"GET /k"}},
      {"const router = makeRouter();\nrouter.get('/l', h);\nmodule.exports = router;", {"GET /l"}},
      {"routes.get('/m', h);", {"GET /m"}},
      // A cycle of names proves nothing.
      {"let a = b;\nlet b = a;\na.get('/n', h);", {}},
      // A parameter of an exported function: its routes wait for a caller
      // that hands it a router; a function of no export has none.
      {"module.exports = function (app) {\n  app.get('/o', h);\n};", {}, {"GET /o default/0"}},
      {"module.exports = async (opts, app) => { app.post('/o', h); };", {}, {"POST /o default/1"}},
      {"module.exports = app => {\n  app.get('/o', h);\n};", {}, {"GET /o default/0"}},
      {"export default (router) => {\n  router.put('/o', h);\n};", {}, {"PUT /o default/0"}},
      {"function routes(app) {\n  app.get('/o', h);\n}\nmodule.exports = routes;", {}, {"GET /o default/0"}},
      {"const routes = (app) => {\n  app.get('/o', h);\n};\nexport default routes;", {}, {"GET /o default/0"}},
      {"export const mount = (a, r) => { r.get('/o', h); };", {}, {"GET /o mount/1"}},
      {"exports.mount = function (r) { r.get('/o', h); };", {}, {"GET /o mount/0"}},
      {"function routes(app) {\n  app.get('/o', h);\n}\nmodule.exports.routes = routes;", {}, {"GET /o routes/0"}},
      {"const f = (app) => { app.get('/o', h); };", {}},
      {"module.exports = function (app) { [1].map((x) => x); }\nfunction g(app) { app.get('/o', h); }", {}},
      // Calls that hand a router to a function of another module.
      {"const app = express();\nrequire('./routes')(app);", {}, {"./routes default/0"}},
      {"const app = express();\nroutes(express.Router(), app);", {}, {"./routes routes/0", "./routes routes/1"}},
      {"const m = new Map();\nrequire('./cache')(m);\nroutes(m);", {}},
      {"require('lodash')(express());", {}},
      {"module.exports = function (app) {\n  require('./deep')(app);\n};", {}, {"./deep default/0 via default/0"}},
  };
  for (const auto& c : cases) {
    const auto x = extract_ts_backend_routes(c.source, "src/a.js", ROUTES_MOD, ROUTES_REPO, imports);
    EXPECT_EQ(names(x), c.routes) << c.source;
    // Sorted because the expected lists are written in sorted order; the order of the facts is not
    // part of the test.
    auto got = marks(x);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.marked) << c.source;
    // A hand-over such as "./routes default/0" begins with a module path, so it does not count as
    // a route here. The methods tested are the ones that occur in the marked rows.
    const bool routed = !c.routes.empty() || std::any_of(c.marked.begin(), c.marked.end(), [](const std::string& m) {
      return m.starts_with("GET ") || m.starts_with("POST ") || m.starts_with("PUT ");
    });
    // Finds out from the text whether the row calls a route method at all. A row that only hands a
    // router on has nothing to skip.
    const bool calls = std::string_view(c.source).find(".get(") != std::string_view::npos ||
                       std::string_view(c.source).find(".post(") != std::string_view::npos ||
                       std::string_view(c.source).find(".put(") != std::string_view::npos ||
                       std::string_view(c.source).find(".delete(") != std::string_view::npos;
    // A call that gave neither a route nor a mark must be counted exactly once, so no refused call
    // disappears unnoticed.
    EXPECT_EQ(x.no_router_skipped, calls && !routed ? 1u : 0u) << c.source;
  }
}

TEST(TsRoutes, ChainHeads) {
  // The head is the first name of the chain, found by walking back over calls, optional links,
  // line breaks and comments. A new in front is passed over, so new Hono() gives Hono. Brackets,
  // literals and a parenthesized expression offer no single name and give none.
  struct Case {
    const char* source;
    const char* head;  // "" for none
  } cases[] = {
      {"app.get(", "app"},
      {"this.router.get(", "this"},
      {"a.b(c(d)).e().get(", "a"},
      {"new Hono()\n.get(", "Hono"},
      {"x?.y?.().get(", "x"},
      {"f(\n  (a) => { return a; },\n)\n  .get(", "f"},
      {"(a || b).get(", ""},
      {"a[0].get(", ""},
      {"`t`.get(", ""},
      {"...rest.get(", "rest"},
      {"9.get(", ""},
      {")\n.get(", ""},
  };
  for (const auto& c : cases) {
    const std::string_view s = c.source;
    JsCode code(s);
    // The search starts at the dot before get. Taking the last occurrence picks the call at the
    // end of the snippet.
    const auto head = chain_head(s, code, s.rfind(".get("));
    EXPECT_EQ(head.value_or(""), c.head) << c.source;
  }
  // A chain longer than the links read, or passing more blank text than read, has no head.
  std::string longer = "a";
  // A hundred links exceed the number that is followed. The limit keeps the work per call small in
  // long generated chains.
  for (int i = 0; i < 100; ++i) longer += ".b()";
  longer += ".get(";
  JsCode code(longer);
  EXPECT_FALSE(chain_head(longer, code, longer.rfind(".get(")));
  // The 5000 blanks between the name and the dot exceed what is skipped, so a plain "a" is not
  // found either.
  const std::string blank = "a" + std::string(5000, ' ') + ".get(";
  JsCode blank_code(blank);
  EXPECT_FALSE(chain_head(blank, blank_code, blank.rfind(".get(")));
}

TEST(TsRoutes, HandlerReferences) {
  // A handler is a plain name or a base with one member. Three parts, this.handle and a wrapped
  // call give an empty handler, and so does an argument list that never closes, since its last
  // argument is unknown. Arguments before the last one are ignored whatever they hold.
  struct Case {
    const char* line;
    const char* handler;
  } cases[] = {
      {"app.get('/a', show);", "show"},
      {"app.get('/a', users.show);", "users.show"},
      {"app.get('/a', $handler);", "$handler"},
      {"app.get('/a', handlers.users.list);", ""},
      {"app.get('/a', this.handle);", ""},
      {"app.get('/a', wrap(handler));", ""},
      {"app.get('/a', show", ""},  // not closed
      {"app.get('/a', mw, [x], show )", "show"},
      // Arguments over lines, the path on the call's line or the next.
      {"app.post('/a', guard('local', {\n  failureRedirect: '/login',\n}), session);", "session"},
      {"app.get(\n  '/a',\n  pauth('x', fail),\n  users.signin\n);", "users.signin"},
  };
  for (const auto& c : cases) {
    const auto x = extract_ts_backend_routes(c.line, "s.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
    // An unreadable handler must not cost the route: each of these rows still gives its node.
    ASSERT_EQ(x.nodes.size(), 1u) << c.line;
    const std::string want = std::string("\"handler\":\"") + c.handler + "\"";
    EXPECT_NE(method_cell(x.nodes[0])->payload.data.find(want), std::string::npos) << c.line;
    // The first character tells an empty handler from a named one: a named handler gives one
    // reference, an empty one none.
    EXPECT_EQ(x.unresolved.size(), *c.handler ? 1u : 0u) << c.line;
  }
  // A bracket that closes without having been opened means that the text is no argument list, so
  // nothing is returned.
  EXPECT_FALSE(trailing_args(" ] , x"));
  EXPECT_FALSE(trailing_args(", a]"));
  // The input is what follows the path literal. Commas inside quotes or nested parentheses do not
  // split, the first unmatched parenthesis ends the list, and " trailing" is not read. The pieces
  // keep their blanks and are views into the input, which must outlive them.
  auto args = trailing_args(" , 'a,b', f(1, 2) ) trailing");
  ASSERT_TRUE(args);
  EXPECT_TRUE(args->closed);
  EXPECT_EQ(args->args, (std::vector<std::string_view>{" 'a,b'", " f(1, 2) "}));
}

TEST(TsRoutes, PayloadEscapesFilePath) {
  // The path is src\we"ird.ts. Both the backslash and the quote have to be escaped, or the payload
  // would no longer be valid JSON.
  const auto x = extract_ts_backend_routes("app.get('/a', h);", "src\\we\"ird.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  ASSERT_EQ(x.nodes.size(), 1u);
  EXPECT_NE(method_cell(x.nodes[0])->payload.data.find("\"file\":\"src\\\\we\\\"ird.ts\""), std::string::npos);
}

TEST(TsRoutes, NextJsAndSvelteKitFiles) {
  // Here the file path gives the URL. Under pages/api a default export answers any method, and a
  // final index drops out. Under app/api only a route file counts, with one route per exported
  // method, so a default export adds nothing there. SvelteKit uses +server files with a .ts or .js
  // ending, and its top directory maps to "/". Backslashes in a path are read as separators.
  struct Case {
    const char* path;
    const char* source;
    Names routes;
  } cases[] = {
      {"pages/api/users/[id].ts", "import x;\nexport default function handler() {}", {"ANY /api/users/:id"}},
      {"src\\pages\\api\\auth\\[...nextauth].ts", "export default NextAuth(opts)", {"ANY /api/auth/:nextauth"}},
      {"pages/api/users/index.ts", "export default h", {"ANY /api/users"}},
      {"pages/api/users.test.tsx", "export default h", {"ANY /api/users.test"}},
      {"pages/api/data.json", "export default h", {}},
      {"app/api/users/[id]/route.ts", "export async function GET() {}\n\nexport const DELETE = h;\n",
       {"DELETE /api/users/:id", "GET /api/users/:id"}},
      {"app/api/route.ts", "export function GET() {}", {}},
      {"app/api/x/route.ts", "export async function POST() {}\nexport default h", {"POST /api/x"}},
      {"app/api/x/route.ts", "const a = 1;", {}},
      {"app/api/x/route.ts", "export const GETTER = 1;", {"GET /api/x"}},
      {"src/routes/api/items/[id]/+server.ts", "export const GET = async () => {};", {"GET /api/items/:id"}},
      {"src/routes/+server.ts", "export function GET() {}", {"GET /"}},
      {"src/routes/x/+server.tsx", "export function GET() {}", {}},
      {"routes/health/+server.js", "export function HEAD() {}", {"HEAD /health"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(extract_ts_backend_routes(c.source, c.path, ROUTES_MOD, ROUTES_REPO, SERVER)), c.routes) << c.path;

  const auto x = extract_ts_backend_routes("\n\nexport const GET = a;\nexport async function GET() {}\n",
                                           "app/api/y/route.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  ASSERT_EQ(x.nodes.size(), 1u);
  EXPECT_EQ(x.nodes[0].cells[0], vesk_code_extractors::anchor::position_cell("app/api/y/route.ts", 2));
  // the exported GET is the route's handler
  ASSERT_EQ(x.unresolved.size(), 1u);
  EXPECT_EQ(x.unresolved[0].qualifier, vesk_code_domain::CallQualifier(cq::Bare{"GET"}));
  const auto d = extract_ts_backend_routes("export default h", "pages/api/a.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  // Routes that answer any method are also counted on their own.
  EXPECT_EQ(d.any_routes, 1u);

  // A bracketed segment becomes a colon name, with leading dots dropped, so a catch-all looks like
  // a plain parameter here. A missing closing bracket is tolerated: "[id" still gives ":id".
  EXPECT_EQ(nextjs_params_to_colon("users/[id]"), "users/:id");
  EXPECT_EQ(nextjs_params_to_colon("blog/[...slug]"), "blog/:slug");
  EXPECT_EQ(nextjs_params_to_colon("[org]/[repo]/pulls"), ":org/:repo/pulls");
  EXPECT_EQ(nextjs_params_to_colon("files/[id"), "files/:id");
  EXPECT_EQ(nextjs_params_to_colon("a/[.....x]"), "a/:x");
}

// What a Next.js API route file exports is the route's handler: a method's
// function, or what the default export names.
TEST(TsRoutes, NextJsHandlers) {
  // An unnamed default function is called "default". In a wrapper the function that the file
  // itself declares is the handler, even two calls deep as in withA(withB(h), ...), while an
  // imported name inside a wrapper gives none. In an export list the local name is the handler and
  // the exported one the method, so list as GET names list. The method must be in upper case, and
  // a function exported directly as GET takes precedence over a list entry.
  struct Case {
    const char* path;
    std::string source;
    std::map<std::string, std::string> handlers;  // route -> handler named
  } cases[] = {
      {"pages/api/a.ts", "export default async function handler(req, res) {}", {{"ANY /api/a", "handler"}}},
      {"pages/api/a.ts", "export default function* gen() {}", {{"ANY /api/a", "gen"}}},
      {"pages/api/a.ts", "export default async function (req, res) {}", {{"ANY /api/a", "default"}}},
      {"pages/api/a.ts", "export default async (req, res) => {}", {{"ANY /api/a", "default"}}},
      {"pages/api/a.ts", "export default req => ok(req)", {{"ANY /api/a", "default"}}},
      {"pages/api/a.ts", "const one = async (req, res) => {};\nexport default one;", {{"ANY /api/a", "one"}}},
      {"pages/api/a.ts", "import h from './h'\nexport default h\n", {{"ANY /api/a", "h"}}},
      {"pages/api/a.ts", "// export default function no() {}\nexport default yes;", {{"ANY /api/a", "yes"}}},
      {"pages/api/a.ts", "async function secured(q, s) {}\nexport default withAuth(secured);",
       {{"ANY /api/a", "secured"}}},
      {"pages/api/a.ts", "const h: NextApiHandler = async (q, s) => {};\nexport default withA(withB(h), { role: 1 });",
       {{"ANY /api/a", "h"}}},
      {"pages/api/a.ts", "export default withAuth(async (q, s) => {});", {{"ANY /api/a", "default"}}},
      {"pages/api/a.ts", "export const authOptions = {};\nexport default NextAuth(authOptions);", {{"ANY /api/a", ""}}},
      {"pages/api/a.ts", "import h from './h';\nexport default withAuth(h);", {{"ANY /api/a", ""}}},
      {"pages/api/a.ts", "export default nc().get(list);", {{"ANY /api/a", ""}}},
      {"pages/api/a.ts", "export default handlers.main;", {{"ANY /api/a", ""}}},
      {"app/api/x/route.ts", "export async function GET() {}\nexport const POST = withAuth(async () => {});",
       {{"GET /api/x", "GET"}, {"POST /api/x", "POST"}}},
      {"src/routes/x/+server.ts", "export function GET() {}", {{"GET /x", ""}}},
      // Methods exported through a list: the local function, the function a
      // wrapper is handed, none for a library's value, and the name the
      // other module's declaration is exported under.
      {"app/api/x/route.ts", "async function list() {}\nexport { list as GET, list as POST, type T };",
       {{"GET /api/x", "list"}, {"POST /api/x", "list"}}},
      {"app/api/x/route.ts", "const guarded = withAuth(list);\nasync function list() {}\nexport { guarded as GET }",
       {{"GET /api/x", "list"}}},
      {"app/api/x/route.ts", "const handler = NextAuth(options);\nexport { handler as GET, handler as POST };",
       {{"GET /api/x", ""}, {"POST /api/x", ""}}},
      {"app/api/x/route.ts", "export { GET } from './impl';\nexport { list as POST } from \"./impl\";",
       {{"GET /api/x", "GET"}, {"POST /api/x", "POST"}}},
      {"app/api/x/route.ts", "export async function GET() {}\nexport { other as GET, h as get };",
       {{"GET /api/x", "GET"}}},
      {"app/api/x/route.ts", "// export { h as GET }\nconst s = 'export { h as PUT }';\nexport { h as Get };", {}},
      {"app/api/x/route.ts", "export { h as GET", {}},
  };
  for (const auto& c : cases) {
    const auto x = extract_ts_backend_routes(c.source, c.path, ROUTES_MOD, ROUTES_REPO, SERVER);
    std::map<std::string, std::string> got;
    // Starting from an empty handler keeps routes without a reference in the comparison; the loop
    // over the references then fills in the others.
    for (const auto& n : x.nodes) got[x.nav.qnames.at(n.id)] = "";
    for (const auto& r : x.unresolved) {
      ASSERT_EQ(r.category, vesk_core::edge_category::HANDLED_BY);
      for (const auto& n : x.nodes)
        if (n.id == r.from) got[x.nav.qnames.at(n.id)] = std::get<cq::Bare>(r.qualifier).name;
    }
    EXPECT_EQ(got, c.handlers) << c.source;
    // The handler is stored twice, in the reference and in the payload, and both have to agree,
    // also when it is empty.
    for (const auto& n : x.nodes)
      EXPECT_NE(method_cell(n)->payload.data.find("\"handler\":\"" + got[x.nav.qnames.at(n.id)] + "\""),
                std::string::npos)
          << c.source;
  }
}

TEST(TsRoutes, NestControllers) {
  // A @Controller sets the prefix for the decorators after it until the next one replaces it.
  // @Get('early') stands before any controller and gets none, and the last @Controller() clears
  // "admin", so @Head() lands on "/". The path may also come from an object's path field. A
  // decorator counts only at the start of its line, which leaves @Delete('no') out.
  const std::string src =
      "@Get('early')\n"
      "@Controller('users')\n"
      "export class UsersController {\n"
      "  @Get(':id')\n"
      "  find() {}\n"
      "  @Post()\n"
      "  @Get(PATH)\n"
      "  @Get('a') @UseGuards(X)\n"
      "  x = foo(); @Delete('no')\n"
      "}\n"
      "@Controller({ path: 'admin', host: 'h' })\n"
      "  @All('/list/')\n"
      "@Controller()\n"
      "@Head()\n";
  const auto x = extract_ts_backend_routes(src, "users.controller.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(x), (Names{"HEAD /", "ANY /admin/list", "GET /early", "GET /users", "POST /users", "GET /users/:id",
                             "GET /users/a"}));
  // @Get(':id') sits on line 3 (0-based) and is its route's only position.
  for (const auto& n : x.nodes)
    if (x.nav.qnames.at(n.id) == "GET /users/:id")
      EXPECT_EQ(n.cells[0], vesk_code_extractors::anchor::position_cell("users.controller.ts", 3));
  // Slashes at the edges of both parts are trimmed before joining, so "/api/admin/" and "/list/"
  // meet with a single slash. Two empty parts give the root.
  EXPECT_EQ(combine_nest_paths("users", ":id"), "/users/:id");
  EXPECT_EQ(combine_nest_paths("", ""), "/");
  EXPECT_EQ(combine_nest_paths("/api/admin/", "/list/"), "/api/admin/list");
  EXPECT_EQ(combine_nest_paths("", "health"), "/health");
  EXPECT_EQ(combine_nest_paths("users", ""), "/users");
  // Takes the first quoted string within the parentheses and keeps its escapes raw. A string after
  // the closing parenthesis does not belong to the decorator.
  EXPECT_EQ(extract_decorator_string("@Get(x, 'a\\'b')"), "a\\'b");
  EXPECT_EQ(extract_decorator_string("@Get() 'x'"), std::nullopt);
  EXPECT_EQ(extract_decorator_string("@Get('open"), std::nullopt);
}

TEST(TsRoutes, RouteObjects) {
  // A method list gives one route per entry, so the '/u/{id}' object yields both PUT and PATCH. An
  // object needs a quoted method and a quoted path field that starts with a slash and has no
  // blanks; url and HttpMethod.GET do not qualify. These calls need no server import, unlike
  // router.get.
  const std::string src =
      "server.route({ method: 'GET', path: '/users', handler });\n"
      "server.route([\n"
      "  { method: ['PUT', 'PATCH'], path: '/u/{id}', handler: h },\n"
      "  { method: '*', path: '/x' },\n"
      "  { method: 'GET', path: 'rel' },\n"
      "  { method: 'GET', path: '/has space' },\n"
      "  { method: 'GET', url: '/url' },\n"
      "  { method: HttpMethod.GET, path: '/enum' },\n"
      "]);\n"
      "app.route();\n";
  const auto x = extract_ts_backend_routes(src, "r.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(x), (Names{"PATCH /u/{id}", "PUT /u/{id}", "GET /users", "ANY /x"}));
  EXPECT_EQ(obj_method_field(" method: [ ] "), std::vector<std::string>{});
  EXPECT_EQ(obj_method_field(" 'method': \"post\" "), std::vector<std::string>{"post"});
  // A field whose value is no literal is passed over and the search goes on, so the later quoted
  // key supplies the value.
  EXPECT_EQ(obj_method_field(" method: x, \"method\": 'get' "), std::vector<std::string>{"get"});
  EXPECT_EQ(obj_string_field(" path: x, 'path': '/q' ", "path"), "/q");
  // The scan begins inside an already open parenthesis. The pair around b cancels out, the one in
  // quotes at index 6 is ignored, and index 9 closes the call.
  EXPECT_EQ(matching_close("a(b)c')'d)", 0, '(', ')'), 9u);
  EXPECT_EQ(matching_close("(((", 0, '(', ')'), std::nullopt);
}

TEST(TsRoutes, BunServeRoutes) {
  // Only the routes key at the top level of the options is read, so '/inline' is not found. A
  // value that is no object answers any method, while an object gives one route for each method
  // key: xPOST is not one, and '/empty' therefore yields nothing. The '*' key is no path.
  const std::string src =
      "Bun.serve({\n"
      "  port: 3000,\n"
      "  nested: { routes: { '/inner': h } },\n"
      "  routes: {\n"
      "    '/health': new Response('ok'),\n"
      "    \"/users/:id\": { GET: getUser, DELETE: deleteUser, xPOST: 1 },\n"
      "    '*': fallback,\n"
      "    '/empty': { other: 1 },\n"
      "  },\n"
      "});\n"
      "Bun.serve({ fetch() {} });\n";
  const auto x = extract_ts_backend_routes(src, "server.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(x), (Names{"ANY /health", "DELETE /users/:id", "GET /users/:id"}));
  for (const auto& n : x.nodes)
    if (x.nav.qnames.at(n.id) == "GET /users/:id")
      EXPECT_EQ(n.cells[0], vesk_code_extractors::anchor::position_cell("server.ts", 5));
}

TEST(TsRoutes, ShopExampleRoutes) {
  const std::string src =
      "export function ordersRouter(service: OrderService): Router {\n"
      "  const router = Router();\n"
      "  router.get(\"/api/orders\", async (req: Request, res: Response) => {\n"
      "    res.json(await service.list());\n"
      "  });\n"
      "  router.post(\"/api/orders\", async (req: Request, res: Response) => {\n"
      "  });\n"
      "  return router;\n"
      "}\n";
  const auto x = extract_ts_backend_routes(src, "api/src/routes/orders.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(x), (Names{"GET /api/orders", "POST /api/orders"}));
  // Both handlers are written in place, so there is no name to look up.
  EXPECT_TRUE(x.unresolved.empty());
}

}  // namespace

namespace {

TEST(TsRoutes, HostileTextStaysQuick) {
  // Many unclosed calls, a huge minified line and unbalanced brackets.
  std::string src;
  // Makes 200000 calls that never close. Searching the rest of the text for the bracket of each
  // one would grow with the square of its length.
  for (int i = 0; i < 100000; ++i) src += "a.route( Bun.serve( ";
  src += "\nserver.route({ method: 'GET', path: '/late' });\n";
  // More than a million open parentheses stand on one line before the route. The call itself is
  // not closed either, yet it still gives a route.
  std::string line(1 << 20, '(');
  line += "app.get('/x', h";
  src += line;
  const auto x = extract_ts_backend_routes(src, "pages/api/x.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(x), (Names{"GET /x"}));
  // A wrapper handed a name the file writes many times after long blanks,
  // none of them its declaration: each look stays near the name.
  std::string page = "export default withAuth(h);\n";
  // Adds about 61 MB in which "function" and "h" are far apart. A look backwards or forwards over
  // all the blanks for each h would multiply the work, so the declaration is searched only close
  // to the name.
  for (int i = 0; i < 100000; ++i) page += std::string(300, ' ') + "function\n" + std::string(300, ' ') + "h: T;";
  const auto y = extract_ts_backend_routes(page, "pages/api/y.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(y), (Names{"ANY /api/y"}));
  // The page keeps its route, but since h is never declared no handler is recorded.
  EXPECT_TRUE(y.unresolved.empty());
  // Export lists closed only at the end, and closed after a long stretch,
  // many times.
  std::string lists;
  // These lists share one closing brace at the end. Only the last is near enough to it, and that
  // one supplies GET.
  for (int i = 0; i < 100000; ++i) lists += "export { h as GET, ";
  lists += "}\n";
  // Each of these lists does close, but only after 5000 blanks, which is beyond the stretch that
  // is read. POST is therefore missing from the result.
  for (int i = 0; i < 2000; ++i) lists += "export {" + std::string(5000, ' ') + "h as POST }\n";
  const auto z = extract_ts_backend_routes(lists, "app/api/z/route.ts", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(z), (Names{"GET /api/z"}));  // only the last list closes near
}

}  // namespace

namespace {

TEST(TsRoutes, CodeMapOfScriptText) {
  // Each text holds one "@": whether it lies in code.
  struct Case {
    // The rows separate cases that look alike. A quoted string ends with its line, but a template
    // runs on to the end of the text. Inside ${ } code resumes, and nested braces have to be
    // balanced before the template continues. A slash opens a regex after "=" or return, but
    // divides after a name, a number or a closing parenthesis. Within a regex class a slash does
    // not close it, so the @ in /[/]@/ is still regex.
    const char* text;
    bool code;
  } cases[] = {
      {"x; // @", false},
      {"/* @ */", false},
      {"/** a\n * @\n */", false},
      {"/* unclosed @", false},
      {"'@'", false},
      {"\"a\\\"@\"", false},
      {"'a\\\\'; @", true},
      {"'opened\n@", true},  // a quoted string ends at its line
      {"`a ${b} @`", false},
      {"`${ @ }`", true},
      {"`${ {a: 1}.a + @ }`", true},
      {"`${ `inner` } @`", false},
      {"`unclosed\n\n@", false},
      {"x = 'http://h'; @", true},
      {"x = /'/; @", true},
      {"x = /[`/]/g; @", true},
      {"return /`/.test(s); @", true},
      {"x = /[/]@/", false},
      {"x = a / b; y = c / d; @", true},
      {"f(a) / 2; @ / 3", true},
      {"n = 1 /2/ 3; @", true},
      {"a = b\n/* x */ @", true},
  };
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    const auto map = js_code_map(text);
    EXPECT_EQ(map.is_code(text.find('@')), c.code) << text;
    // Spans are in order and do not overlap, although they may touch. Starting at 1 leaves an
    // empty or single-span map without a comparison.
    for (std::size_t k = 1; k < map.spans.size(); ++k) EXPECT_LE(map.spans[k - 1].second, map.spans[k].first) << text;
  }
  // Pathological slashes stay linear: a failed regex scan is not repeated on its line.
  std::string slashes;
  // The text has 600000 characters on one line, with 200000 slashes that each open a class that
  // never closes.
  for (int i = 0; i < 200000; ++i) slashes += "=/[";
  slashes += "\n@";
  // The regex ends at the line break, so the @ on the next line is code again.
  EXPECT_TRUE(js_code_map(slashes).is_code(slashes.size() - 1));
}

TEST(TsRoutes, RoutesInCommentsAndStringsAreNone) {
  const std::string src =
      "// app.get('/x', h)\n"
      "/** app.get('/y', h) */\n"
      "/**\n"
      " * Example:\n"
      " *     app.get('/user/:uid/photos/:file', function(req, res){\n"
      " */\n"
      "const doc = \"router.post('/s', h)\";\n"
      "const tpl = `app.put('/t', h)`;\n"
      "/* app.get('/old', h) */ app.get('/new', h);\n"
      "app.get('/real', h); // app.get('/tail', h)\n"
      "const re = /[`'\"]/g; app.get('/after-regex', h);\n"
      "const half = a / 2; app.get('/after-division', h); const q = b / 4;\n"
      "const home = 'http://h'; app.get('/after-url', h);\n"
      "const el = <p>Don't</p>;\n"
      "app.get('/next-line', h);\n"
      "// server.route({ method: 'GET', path: '/c1' });\n"
      "server.route([\n"
      "  // { method: 'GET', path: '/c2' },\n"
      "  { method: 'GET', path: '/o' },\n"
      "]);\n"
      "Bun.serve({ routes: {\n"
      "  // '/c3': gone,\n"
      "  '/b': ok,\n"
      "} });\n"
      "/* Bun.serve({ routes: { '/c4': gone } }); */\n";
  const auto x = extract_ts_backend_routes(src, "server.tsx", ROUTES_MOD, ROUTES_REPO, SERVER);
  EXPECT_EQ(names(x), (Names{"GET /after-division", "GET /after-regex", "GET /after-url", "ANY /b", "GET /new",
                             "GET /next-line", "GET /o", "GET /real"}));
  // Without nodes the loop below would check nothing and pass.
  ASSERT_FALSE(x.nodes.empty());
  // The route after a comment on its line keeps that line.
  for (const auto& n : x.nodes)
    if (x.nav.qnames.at(n.id) == "GET /new") EXPECT_EQ(n.cells[0], vesk_code_extractors::anchor::position_cell("server.tsx", 8));

  // The commented controller must not set a prefix, and the commented @Get must not add a route:
  // only /users/live remains.
  const std::string nest =
      "// @Controller('old')\n"
      "@Controller('users')\n"
      "class C {\n"
      "  /*\n"
      "  @Get('commented')\n"
      "  */\n"
      "  @Get('live')\n"
      "  live() {}\n"
      "}\n";
  EXPECT_EQ(names(extract_ts_backend_routes(nest, "c.ts", ROUTES_MOD, ROUTES_REPO, SERVER)), (Names{"GET /users/live"}));

  // Route files match export forms as plain text: one in a comment counts like code.
  EXPECT_EQ(names(extract_ts_backend_routes("/* export async function GET() {} */\nexport const POST = h;\n",
                                            "app/api/b/route.ts", ROUTES_MOD, ROUTES_REPO, SERVER)),
            (Names{"GET /api/b", "POST /api/b"}));
}

}  // namespace
