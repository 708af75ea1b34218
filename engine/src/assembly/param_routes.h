#pragma once
// JavaScript and TypeScript routes declared on a parameter of an exported
// function (module.exports = function (app) { app.get('/users', list) }):
// each is a route only where some call of the repository hands that
// parameter a server router or app (require('./routes')(app) with
// app = express(), or routes(router) over an import of the module).
#include <span>
#include <string_view>

#include "vesk/core/ids.h"
#include "vesk/engine/assembly/grafts.h"
#include "vesk/engine/assembly/route.h"

namespace vesk_engine::assembly::grafts {

// Keeps the routes some call hands a router, drops the others and the marks
// of both; one "[ts-routes] parameter" line when any route was marked.
void settle_param_routes(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                         const route::ModuleQnames& plan, std::string_view label);

}  // namespace vesk_engine::assembly::grafts
