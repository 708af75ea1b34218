#pragma once
// Architecture decision records among the documentation sections: each
// record's title and status become one decision entry in the DECISION cell of
// every node the record's sections document.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/graph/types.h"

namespace vesk_engine::adr {

struct AdrStats {
  std::uint64_t accepted = 0;
  std::uint64_t proposed = 0;
  std::uint64_t superseded = 0;
  std::uint64_t deprecated = 0;
  std::uint64_t rejected = 0;
  std::uint64_t other = 0;
  std::uint64_t files = 0;
  std::uint64_t decisions = 0;
  std::uint64_t nodes = 0;
  std::uint64_t skipped = 0;
  bool operator==(const AdrStats&) const = default;

  // The "[adr]" line, or nothing when no record was found.
  void report() const;
};

// The text after a "Status:" label ("- **Status**: x", "**Status:** x"), or none.
std::optional<std::string_view> status_label(std::string_view line);
// The first run of alphabetic characters (empty when there is none).
std::string_view status_word(std::string_view text);

AdrStats fill_adr_decisions(vesk_graph::types::MergedGraph& graph);
// Fills DECISION cells and prints the "[adr]" line.
void fill_adr_decisions_reported(vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::adr
