#pragma once
// The code pass table: the 26 passes run over the merged graph of a build or
// of a merge of stored graphs, in three stages (the fifteen cross-repository
// resolvers, the passes over the resolved graph, and finalisation), and the
// two entry points that run it and print the stage counts and the edge-cell
// summary.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vesk/activation/pass_registry.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// The context every code pass reads beside the merged graph.
struct CodeBuildCtx {
  // The outside inputs of the repositories built (empty after a merge),
  // borrowed from the build for the run.
  std::span<const outside::RepoInputs> inputs;
  // Whether the overlay declarations apply (the build option; true after a merge).
  bool overlay = true;
};

using CodePassSpec = vesk_activation::passes::PassSpec<vesk_graph::types::MergedGraph, CodeBuildCtx>;
using CodePassRegistry = vesk_activation::passes::PassRegistry<vesk_graph::types::MergedGraph, CodeBuildCtx>;

inline constexpr std::size_t CODE_PASS_COUNT = 26;
// The table, in run order: 15 rows of stage 0, 9 of stage 1, 2 of stage 2.
extern const std::array<CodePassSpec, CODE_PASS_COUNT> CODE_PASSES;

// Runs the profile's registry, then prints
// "[passes] domain={} resolve={} post={} finalize={}" and the "[edge-cells]" line.
vesk_activation::passes::PassReport run_code_passes_with(vesk_graph::types::MergedGraph& graph,
                                                         const CodeBuildCtx& ctx);
// run_code_passes_with with no inputs and the overlay on (the merge of stored graphs).
vesk_activation::passes::PassReport run_code_passes(vesk_graph::types::MergedGraph& graph);

// The shared wrapper of the resolver rows, after the resolver has run: when
// the cross-edge list is at least `before` long, every edge appended since
// without an EVIDENCE cell gets {"emitter":"resolver:<row>","basis":"none"}.
// Returns the number stamped.
std::size_t stamp_resolver_edges(vesk_graph::types::MergedGraph& graph, std::size_t before, std::string_view row);

}  // namespace vesk_engine::passes
