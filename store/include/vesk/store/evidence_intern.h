#pragma once
// EVIDENCE cells in the store's interned form: texts become indices into the
// file's string table and numbers become varints. Payload (Bytes):
//   0x01, varint emitter index, varint rule (0 none, else index+1),
//   varint file (0 none, else index+1), varint line (0 none, else line+1),
//   basis byte (0 none, 1 site, 2 from_node, 3 to_node, 4 file).
// Only a cell whose JSON is exactly what Evidence::to_cell writes is interned,
// so expanding it gives back the same text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/store/container.h"
#include "vesk/store/error.h"
#include "vesk/store/string_table.h"

namespace vesk_store::code_section {

inline constexpr std::uint8_t kEvidenceTag = 0x01;

struct EvidenceCounts {
  std::uint64_t interned = 0;
  std::uint64_t kept = 0;
  bool operator==(const EvidenceCounts&) const = default;
};

// Rewrites the EVIDENCE cells of `edges` in place, interning their texts in `table`.
EvidenceCounts intern_evidence(std::vector<vesk_core::Edge>& edges, StringTable& table);

// Restores interned cells from a file's validated table; Corrupt on a bad payload.
std::expected<void, StoreError> expand_evidence(std::vector<vesk_core::Edge>& edges, const StringTableView& table);

// Looks up the file's "strings" section and expands with it. Without one, any
// interned cell is Corrupt.
std::expected<void, StoreError> expand_file_evidence(const MmapContainer& file, std::vector<vesk_core::Edge>& edges);

// The text at `index`, or "{field} index {index} outside the {n}-entry strings table".
std::expected<std::string_view, std::string> decode_evidence(const StringTableView& table, std::uint64_t index,
                                                             std::string_view field);

// Whether a cell is an EVIDENCE cell in the interned form.
bool is_interned_evidence(const vesk_core::Cell& c);

}  // namespace vesk_store::code_section
