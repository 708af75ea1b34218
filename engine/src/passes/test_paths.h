#pragma once
// Telling test and sample code apart from production code: two predicates the
// later passes share, the pass that makes nodes under test-like name segments
// Weak, and the pass that lowers routes and client endpoints no HTTP_CALLS
// cross edge reaches (recording what it lowered, so a merge can undo it).
#include <cstdint>
#include <optional>
#include <string_view>

#include "vesk/code_domain/test_paths.h"
#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// Which rule makes a path a test path (shared with the parsers).
using vesk_code_domain::TestPathRule;
using vesk_code_domain::is_test_path;

// Whether a qualified name names a test module or a test function.
bool is_test_qname(std::string_view qname);

// Whether the text holds "test" or "spec" in any ASCII case. Every test name
// does (is_test_qname asks this first), so a pass that asks it of a name for
// another rule answers is_test_qname_holding instead of asking again.
bool holds_test_word(std::string_view text);
// is_test_qname for a name holds_test_word found a word in.
bool is_test_qname_holding(std::string_view qname);

// Every node whose qualified name has a test, spec, fixture, mock or example
// segment becomes Weak ("route:" names excepted). Records no undo, prints nothing.
void downgrade_test_paths(vesk_graph::types::MergedGraph& graph);

// Every ROUTE and ENDPOINT node that no HTTP_CALLS cross edge touches drops
// from Strong to Medium; the drops are added to the graph's pass-undo list
// (an earlier entry for the same id wins). Prints the "[passes] http
// demotions" lines.
void demote_unmatched_http_nodes(vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::passes
