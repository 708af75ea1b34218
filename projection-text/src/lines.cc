/*
 * Reads a node's file and line range out of its JSON position cell by plain text search, without a
 * JSON parser. Each lookup searches for the quoted key and its colon, so the payload must have no
 * space after the colon. node_position combines three such lookups and returns the line numbers as
 * stored, leaving any shift to 1-based numbers to the caller.
 */
#include "vesk/projection_text/lines.h"

#include <limits>

#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_projection_text {

namespace {

// `"key":` followed by `tail` (nothing, or an opening quote), no spaces.
std::string needle_for(std::string_view key, std::string_view tail) {
  std::string needle;
  needle.reserve(key.size() + 3 + tail.size());
  needle += '"';
  needle += key;
  needle += "\":";
  needle += tail;
  return needle;
}

}  // namespace

// Reads the digits right after the first match of the key: "start_line":12 gives 12. A sign, a
// space or a quote there gives none.
std::optional<std::uint32_t> extract_json_num(std::string_view json, std::string_view key) {
  const std::string needle = needle_for(key, "");
  const std::size_t at = json.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + needle.size();
  if (i >= json.size() || json[i] < '0' || json[i] > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (; i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(json[i] - '0');
    // Stop before the accumulator could overflow: anything past u32 is none.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The result is a raw view into json up to the next quote, with escapes left as written.
std::optional<std::string_view> extract_json_str(std::string_view json, std::string_view key) {
  const std::string needle = needle_for(key, "\"");
  const std::size_t at = json.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = json.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return json.substr(start, end - start);
}

std::optional<Position> node_position(const vesk_core::Node& node) {
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != vesk_core::cell_type::POSITION || cell.payload.kind != vesk_core::PayloadKind::Json) continue;
    const std::string_view payload = cell.payload.data;
    const auto file = extract_json_str(payload, "file");
    const auto start = extract_json_num(payload, "start_line");
    const auto end = extract_json_num(payload, "end_line");
    // The first JSON position cell decides; if it lacks a field, later ones are not tried.
    if (!file || !start || !end) return std::nullopt;
    return Position{std::string(*file), *start, *end};
  }
  return std::nullopt;
}

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  vesk_core::json::escape_into(out, text);
  return out;
}

}  // namespace vesk_projection_text
