#pragma once
// Telling test and sample code apart from production code: two predicates the
// later passes share, the pass that makes nodes under test-like name segments
// Weak, and the pass that lowers routes and client endpoints no HTTP_CALLS
// cross edge reaches (recording what it lowered, so a merge can undo it).
#include <cstdint>
#include <optional>
#include <string_view>

#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// Which rule made a path a test path.
enum class TestPathRule : std::uint8_t {
  FileName = 0,        // a test suffix of the file name (foo_test.go, a.spec.ts, ...)
  PythonPrefix = 1,    // test_*.py
  TestDirectory = 2,   // a directory of the path is a test directory (tests/, __mocks__/, ...)
};

// The rule that makes a repository-relative path ("/" or "\" separated) a
// test path, or none. Names compare in ASCII lower case.
std::optional<TestPathRule> is_test_path(std::string_view path);

// Whether a qualified name names a test module or a test function.
bool is_test_qname(std::string_view qname);

// Every node whose qualified name has a test, spec, fixture, mock or example
// segment becomes Weak ("route:" names excepted). Records no undo, prints nothing.
void downgrade_test_paths(vesk_graph::types::MergedGraph& graph);

// Every ROUTE and ENDPOINT node that no HTTP_CALLS cross edge touches drops
// from Strong to Medium; the drops are added to the graph's pass-undo list
// (an earlier entry for the same id wins). Prints the "[passes] http
// demotions" lines.
void demote_unmatched_http_nodes(vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::passes
