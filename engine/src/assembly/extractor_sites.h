#pragma once
// Turning extractor read positions (byte offsets) into re-homing sites (lines).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ids.h"

namespace vesk_engine::assembly {

// One position an extractor reported: the fact, a byte offset into the
// source and, for data access, the mode ("read", "write"; none for reads and
// for the extractor's third mode).
struct SitePosition {
  vesk_core::NodeId id;
  std::size_t offset = 0;
  std::optional<std::string> mode;
};

// The sites of the positions, in input order: each offset clamped to the
// text and turned into its 0-based line by binary search over the newline
// offsets (collected once, only when there is a position).
std::vector<vesk_code_extractors::anchor::Site> sites_at(std::string_view source,
                                                         std::span<const SitePosition> positions);

}  // namespace vesk_engine::assembly
