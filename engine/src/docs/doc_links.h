#pragma once
// DOCUMENTS edges from documentation sections to the code their backtick
// spans name: a qualified match ("Order.total()" -> ...Order::total) first,
// then a match on the bare name.
#include <string_view>
#include <vector>

#include "vesk/graph/types.h"

namespace vesk_engine::docs {

// Distinct targets linked from one section at most.
inline constexpr std::size_t kDocLinkCap = 25;

// The pieces at odd positions when the text is split at every backtick (text
// after an unmatched last backtick is a span too).
std::vector<std::string_view> backtick_spans(std::string_view text);
// The piece after the last '.' or ':' (the whole span without either).
std::string_view identifier_from_span(std::string_view span);

// Appends the edges to the cross edges and prints the "[doclink]" lines.
void link_doc_sections(vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::docs
