#pragma once
// Governing documents: the documentation that governs a node, i.e. every node
// with a DOCUMENTS edge into the node a qualified name names.
#include <optional>
#include <string_view>

#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/types.h"

namespace vesk_engine::docs {

using answers::LiveSet;
using answers::LocatedNode;
using vesk_graph::types::MergedGraph;

// Rows in edge order (first edge per document wins), score 0. An unknown name
// is the unknown_symbol absence, an undocumented node the no_edges absence.
// Never fails. Prints the "[live] annotate" line (surface "docs").
absence::Answer<LocatedNode> governing_docs_with_live(const MergedGraph& graph, const LiveSet& live,
                                                      std::string_view qname, std::optional<std::string_view> scope);

}  // namespace vesk_engine::docs
