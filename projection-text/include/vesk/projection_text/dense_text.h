#pragma once
// The dense text: a compact, line-oriented rendering of a merged graph for a
// language model. A fixed legend, short aliases for the most frequent
// qualified-name prefixes (scopes), the node kind and confidence most nodes
// share (defaults), one topology line per call/handler/HTTP edge, and one
// block per node with its cells. The rendering only reads the graph, never
// fails, and depends on nothing but the graph and the full flag.
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"
#include "vesk/projection_text/sigil_lines.h"

namespace vesk_projection_text {

// Cell bodies as one-line previews.
std::string render_merged(const vesk_graph::types::MergedGraph& graph);
// Full cell bodies.
std::string render_merged_full(const vesk_graph::types::MergedGraph& graph);
// The whole text over repositories (in order) and cross edges.
std::string render(std::span<const vesk_graph::types::RepoGraph> repos, std::span<const vesk_core::Edge> cross,
                   bool full);

// Building blocks of the rendering, exposed for their tests.
namespace dense {
// At most 25 (alias, path) scopes, longest path first.
ScopeTable build_scopes(std::span<const vesk_graph::types::RepoGraph> repos);
// The alias of a path, given the aliases handed out so far (which it extends).
std::string make_alias(std::string_view path, std::unordered_set<std::string>& given);
// "Module" ... "Endpoint" for kinds 1 to 9, the registry name otherwise.
std::string_view kind_label(vesk_core::NodeKindId kind);
}  // namespace dense

}  // namespace vesk_projection_text
