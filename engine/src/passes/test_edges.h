#pragma once
// TESTS edges from tests to the code they test. Module tier: a test module
// is paired by name with the modules it tests (orders_test -> orders,
// OrdersTest -> Orders), Strong. Function tier: inside each paired test
// module, a call from a test function into a target module becomes a Medium
// TESTS edge from the caller to the callee. Both only append cross edges.
#include <string_view>

#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// The most test modules one test module is paired with.
inline constexpr std::size_t kTestTargetCap = 3;

// The name without a snake-case test affix ("test_" prefix; "_test", "_spec",
// ".test", ".spec" suffix), compared in ASCII lower case; the name itself
// when it is shorter than 5 bytes or has none. May be empty ("test_").
std::string_view strip_snake_test_affixes(std::string_view name);

// The snake-case rules first; then, for a name starting with an upper-case
// letter and longer than the affix, the suffixes TestCase, Tests, Test,
// Specs, Spec, or a leading "Test" before another upper-case letter. The name
// itself when no rule applies.
std::string_view strip_test_affixes(std::string_view name);

// Both tiers; prints the "[tests]" lines when they found something.
void emit_tests_edges(vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::passes
