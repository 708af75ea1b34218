#pragma once
// Nodes that only test code declares: a request a test makes (a fetch in a
// spec file, a test helper's http.Get) or a route of a test's mock server.
// They are not part of the system: the HTTP resolver pairs a test's request
// only inside its own repository and project and a mock server's route with
// no request, and the service map draws no link between services for them.
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_graph::test_code {

// Whether every file the cells name (the "file" of POSITION, ENDPOINT_HIT and
// ROUTE_METHOD cells) is a test path, and at least one file is named.
bool only_in_tests(std::span<const vesk_core::Cell* const> cells);
bool only_in_tests(std::span<const vesk_core::Cell> cells);
// The same with the test files told by `is_test_file` (the repository's own
// markers beside the test paths).
bool only_in_tests_by(std::span<const vesk_core::Cell> cells,
                      const std::function<bool(std::string_view)>& is_test_file);

// When the cells name a test path and a file that is none, the cells that
// name a test path are removed (the code's declaration of a route is the
// route, whatever a test's mock server registers under the same name).
// Returns how many were removed.
std::size_t drop_test_sites(std::vector<vesk_core::Cell>& cells);

}  // namespace vesk_graph::test_code
