#pragma once
// Line-level text helpers shared by the text renderings and the host binding:
// reading a node's position from its POSITION cell without a JSON parser, the
// two substring readers behind it, and escaping text for a JSON string body.
// Stateless free functions; nothing here fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/core/ids.h"

namespace vesk_projection_text {

// A node's place as its POSITION cell stores it (0-based lines).
struct Position {
  std::string file;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  bool operator==(const Position&) const = default;
};

// The first POSITION cell with a JSON payload decides (later ones are never
// consulted): its "file", "start_line" and "end_line", read by substring search.
// None when there is no such cell or it lacks any of the three.
std::optional<Position> node_position(const vesk_core::Node& node);

// The ASCII digits right after `"key":` (no spaces), as an unsigned 32-bit
// number. None when the needle is missing, no digit follows it directly, or the
// value exceeds 4294967295. The text is not parsed: an occurrence inside a
// string value counts.
std::optional<std::uint32_t> extract_json_num(std::string_view json, std::string_view key);

// The text after `"key":"` up to the next double quote, escapes not
// interpreted. None when the needle or the closing quote is missing.
std::optional<std::string_view> extract_json_str(std::string_view json, std::string_view key);

// The body of a JSON string literal for `text` (no surrounding quotes): '"' and
// '\' get a backslash, U+0008/09/0A/0C/0D their short forms, other characters
// below U+0020 \u00XX in lower-case hex; everything else unchanged.
std::string escape_json_string(std::string_view text);

}  // namespace vesk_projection_text
