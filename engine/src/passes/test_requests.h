#pragma once
// Requests and routes that a repository's own test markers make test code:
// the files its overlay declares tests ([walk] tests), and the test
// functions that send a request (a test method of a test namespace, a
// function named as a test). The test paths are told by the resolver itself.
#include <span>
#include <unordered_set>

#include "vesk/core/ids.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// The ROUTE and ENDPOINT nodes whose every site lies in a declared test file,
// and the ENDPOINT nodes whose every caller is test code: its file a test
// path or a declared test file, or its name a test name.
std::unordered_set<vesk_core::NodeId> test_code_requests(const vesk_graph::types::MergedGraph& graph,
                                                         std::span<const outside::RepoInputs> inputs);

}  // namespace vesk_engine::passes
