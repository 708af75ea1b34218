#pragma once
// Route handlers written inline in JavaScript and TypeScript
// (`router.get('/order/:id', async (req, res) => {...})`): the parser makes
// each function literal a router method call hands as its last argument a
// FUNCTION named by the route, below the function whose call hands it, its
// calls its own. Only the route scan knows whether the call declares a route:
// when it does, the route is handled by the literal; when it does not (a
// `$.get('/x', function (data) {...})` that sends a request), the literal's
// calls stay its caller's, as if no node had been made.
#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>

#include "vesk/code_domain/file_parse.h"

namespace vesk_engine::assembly::inline_handlers {

// Links each handler of the parse (a RouteHandler fact names the start byte
// of its call's path literal) to the routes declared at that byte (HANDLED_BY
// from the route), folds the others back into their callers, and drops the
// facts. `declared_at`: (route, start byte of its path literal) of each
// router method call declaring a route. Returns the number of handlers linked.
std::size_t settle(vesk_code_domain::FileParse& parse,
                   std::span<const std::pair<vesk_core::NodeId, std::uint32_t>> declared_at);

// Folds the handlers back into the callers they were made below (through
// handlers folded too): their nodes go, with every edge to them, and their
// edges, call sites, references, local types and facts become the caller's.
void fold(vesk_code_domain::FileParse& parse, const std::unordered_set<vesk_core::NodeId>& handlers);

}  // namespace vesk_engine::assembly::inline_handlers
