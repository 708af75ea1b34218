#pragma once
// The JavaScript and TypeScript packages whose exports send HTTP requests
// (axios.get, superagent.post, http.get, jQuery's $.post, rxjs's ajax.get),
// and the names a file's imports bind: what the client calls, the routes and
// the build ask of a call's receiver, so that a request sent through such a
// package is a request, never a route, and a call on anything else that only
// looks like one (cache.get('tops', cb) on the repository's own cache) is
// judged by what its receiver is.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vesk/code_domain/file_parse.h"

namespace vesk_code_domain::js_clients {

// Whether the import text names such a package, with or without a path
// inside it (axios, superagent, node:http, rxjs/ajax).
bool is_http_client_package(std::string_view spec);

// Whether the import text names a package whose exports make an HTTP server
// router or app that routes are registered on (express, express.Router(),
// koa-router, fastify(), new Hono(), new Elysia(), polka(), restify), with or
// without a path inside it.
bool is_http_server_package(std::string_view spec);

// Whether an import text is written as an outside package's name, with or
// without a path inside it (lodash, js-cookie, @nestjs/config, node:http).
// Relative texts and the usual path aliases (@/, ~/, #x, $lib, names with
// capitals) are not: they name the repository's own modules.
bool package_shaped(std::string_view spec);

// The import text binding each local name of the file, read off its imports
// in one pass (import request from 'superagent', const got = require('got'),
// import * as api from './api'): a name bound twice to different texts has
// none. Views into `imports`, which must outlive the map.
class ImportedNames {
 public:
  explicit ImportedNames(std::span<const ImportStmt> imports);
  // The text the name is imported from, if one import binds it.
  std::optional<std::string_view> spec_of(std::string_view name) const;
  // Whether the name is bound to an HTTP client package.
  bool http_client(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, std::optional<std::string_view>> by_name_;
};

}  // namespace vesk_code_domain::js_clients
