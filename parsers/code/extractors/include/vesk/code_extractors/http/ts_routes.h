#pragma once
// HTTP routes declared by TypeScript and JavaScript back ends, read from one
// file's text (no syntax tree): router method calls (Express, Koa, Fastify,
// Hono style), Next.js API route files, SvelteKit server files, NestJS
// controllers, route objects passed to `.route(` and `Bun.serve` route tables.
//
// Every (path, method) becomes one ROUTE node named "{METHOD} {path}" with
// the path as written. Handler names seen in router calls become HANDLED_BY
// references that call and import resolution binds later.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::ts_routes {

struct TsRouteExtract {
  std::vector<vesk_core::Node> nodes;                        // ROUTE nodes, route-table order
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;   // HANDLED_BY references
  vesk_code_domain::CodeNav nav;                             // one record per route node
  // Routes declared only on a parameter of an exported function (ParamRoute
  // on the route node) and calls handing a router to a function of another
  // module of the repository (PassesRouter on the module node).
  std::vector<std::pair<vesk_core::NodeId, vesk_code_domain::NavFact>> facts;
  // (route, start byte of its path literal) of each router method call that
  // declares the route: a handler written inline there is the route's.
  std::vector<std::pair<vesk_core::NodeId, std::uint32_t>> declared_at;
  std::uint64_t client_calls_skipped = 0;  // HTTP-client calls screened out
  std::uint64_t no_router_skipped = 0;     // calls on a receiver tied to no server router or app
  std::uint64_t positioned = 0;            // POSITION cells put on route nodes
  std::uint64_t any_routes = 0;            // routes whose method is ANY
};

// The routes of one file. Given the module's qualified name, each route a
// router method call declares carries a RouterRoute fact (the module, the
// router of the file it is served from), and the module node the file's
// mounts of routers other modules make (RouterMount) and its default exports
// (RouterMount with router "module.exports"), for the build to apply the
// mounts across files. `path` is the repository-relative path (written
// into cells, and read to recognise Next.js and SvelteKit route files);
// `imports` are the file's imports, which tell a router call from a request
// sent through an HTTP client library (request.get('/api/x') over
// superagent).
TsRouteExtract extract_ts_backend_routes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                         vesk_core::RepoId repo,
                                         std::span<const vesk_code_domain::ImportStmt> imports = {},
                                         std::string_view module_qname = {});

// --- the route table (exposed for the passes and their tests) ---

struct RouteEntry {
  std::string handler;               // first non-empty handler seen, else empty
  std::vector<std::uint32_t> lines;  // 0-based, in the order declarations were met
  // (line, router) of each router method call: the name the call's chain
  // starts with (`router` for router.get('/', list)).
  std::vector<std::pair<std::uint32_t, std::string>> routers;
  // (line, start byte of the path literal) of each router method call.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path_at;
  // Declared on a receiver the file ties to a server router or app; else
  // only on parameters of exported functions, listed as (export name, index).
  bool stated = false;
  std::vector<std::pair<std::string, std::uint32_t>> params;
};
// (path, method name) -> entry; path bytes first, then method name.
using RouteTable = std::map<std::pair<std::string, std::string>, RouteEntry>;
// (path, method name, handler) -> line of the first declaration naming it.
using HandlerRefs = std::map<std::tuple<std::string, std::string, std::string>, std::uint32_t>;

// Records one declaration: none (and nothing recorded) when the path holds
// "${" or the method is outside get/post/put/delete/patch/options/head and
// all/any/"*" (ASCII case ignored). Returns the (path, method name) key.
// `param`: the declaration is on that parameter (export name, index) of an
// exported function, a route only when a caller hands it a router.
std::optional<std::pair<std::string, std::string>> add_method(
    RouteTable& table, std::string_view path, std::string_view method, std::string_view handler, std::uint32_t line,
    const std::pair<std::string, std::uint32_t>* param = nullptr);

// Free text to a lower-case method: "*", "ALL", "ANY" -> "all"; the seven
// verbs -> themselves in lower case; anything else none.
std::optional<std::string_view> canonical_http_method(std::string_view text);

}  // namespace vesk_code_extractors::ts_routes
