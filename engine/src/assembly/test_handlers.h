#pragma once
// Route handlers in test code. A test's mock server wires a route to test
// code (mock.get('/chaos/health', fakeHealth) in a spec file, a Flask route
// declared inside a test function), and that route is often the system's own
// route too (one node per method and path). A test function never handles a
// route: such HANDLED_BY edges are dropped once calls and references are
// bound; the route and the test keep the rest. (Test files register no gRPC
// server at all: the server needles pass them over.)
#include <cstdint>

#include "vesk/graph/cross/test_code.h"
#include "vesk/graph/types.h"

namespace vesk_engine::assembly::test_handlers {

// Drops the graph's HANDLED_BY edges from a ROUTE node to a node that only
// test code declares (in the test files `tests` tells); returns how many
// were dropped.
std::uint64_t drop_test_handlers(vesk_graph::types::RepoGraph& graph, const vesk_graph::test_code::TestFiles& tests);

// A route the code declares is the code's: the sites a test's mock server
// registers under its name (mock.get('/metrics', ...) in a spec beside
// util/metrics.js's router.get('/metrics', metrics)) are dropped from it, so
// the route stands at the code's file and line, not at whichever file came
// first. A route only tests declare keeps its sites: it stays test code.
// The test files are those `tests` tells (a file the overlay declares tests
// counts as one named so). Returns how many routes lost test sites.
std::uint64_t drop_test_route_sites(vesk_graph::types::RepoGraph& graph,
                                    const vesk_graph::test_code::TestFiles& tests);

}  // namespace vesk_engine::assembly::test_handlers
