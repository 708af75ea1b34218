#pragma once
// Internals of the overlay configuration shared by its source files.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/config.h"

namespace vesk_code_domain::vesk_config::detail {

// One read error of the typed document reader: a message and, when known,
// the byte offset of the failing key, value or stanza.
struct ReadError {
  std::string message;
  std::optional<std::uint64_t> offset;
};

// Deepest bracket / brace nesting, and deepest nesting of tables and arrays
// counting dotted keys and table headers, that the reader accepts.
// Deeper input is refused before the TOML parser sees it (whose recursion and
// destruction of nested tables would otherwise exhaust the stack).
inline constexpr std::size_t kMaxNesting = 128;
inline constexpr std::size_t kMaxTableDepth = 256;

// Scans the text (strings and comments skipped) for nesting beyond the bounds
// above; the error carries the offset where the bound was crossed.
std::optional<ReadError> prescan_nesting(std::string_view text);

// Reads `text` as the root record under the strict reading rules (closed key
// sets, strict types, positional forms, spans). `line_starts` is the text's
// line index (for turning reader positions into byte offsets).
std::expected<VeskConfig, ReadError> read_document(std::string_view text,
                                                   const std::vector<std::uint64_t>& line_starts);

// Per-entry validation of a record that passed the version gate: returns the
// accepted entries (version 1) and appends one warning per dropped entry, and
// one record per dropped stanza.
VeskConfig validate_entries(VeskConfig read, const std::vector<std::uint64_t>& line_starts,
                            std::vector<std::string>& warnings, std::vector<DroppedStanza>& dropped);

// 1-based line containing `offset` under `line_starts`.
std::uint32_t line_for(const std::vector<std::uint64_t>& line_starts, std::uint64_t offset);

}  // namespace vesk_code_domain::vesk_config::detail
