#pragma once
// Text to located nodes: the one node a seed word names, the nodes a failure
// or change signal (stack trace, diff, test ids) points at, and the note that
// explains a signal that named nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/core/ids.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/types.h"

namespace vesk_engine::answers {

// The one node a seed text names: exact qualified names first, else exact
// names; among several the graph's primary pick. A scope narrows several
// candidates to those whose file lies in it (printing a "[scope] seed" line
// when that changes the pick). None when nothing carries the text.
std::optional<NodeId> resolve_seed(const MergedGraph& graph, std::string_view text,
                                   std::optional<std::string_view> scope);

// The host's resolve call: the signal's nodes in the order the signal names
// them, each located, scored by a personalised-PageRank ranking from all of
// them and marked live. Never fails. Prints the "[live] annotate" line.
absence::Answer<LocatedNode> resolve_signal_located_with_live(const MergedGraph& graph, const LiveSet& live,
                                                              std::string_view text, std::string_view kind,
                                                              std::optional<std::uint64_t> top_k,
                                                              std::optional<std::string_view> scope);

// The note of a signal that resolved to nothing: its kind (detected for
// "auto"), how many frames, added lines, paths or test ids it held.
std::string signal_note(std::string_view text, std::string_view kind);

// The kind itself when it is one the resolve call takes (stacktrace, test,
// diff or auto, as written); any other refused: "unknown signal kind `{}`
// (expected stacktrace, test, diff or auto)".
std::expected<std::string_view, std::string> signal_kind_of(std::string_view kind);

// The kind "auto" stands for, decided from the text: "diff", "stacktrace" or "test".
std::string_view detect_signal_kind(std::string_view text);

}  // namespace vesk_engine::answers
