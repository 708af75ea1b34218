#pragma once
// Private JSON readers for cell payloads. Both reject trailing text and
// invalid JSON; `parse_strict` also rejects an object that repeats a key and
// nesting deeper than a fixed bound.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vesk/core/ids.h"

namespace vesk_code_domain::json_read {

// Later duplicates of a key replace earlier ones.
std::optional<nlohmann::json> parse_lenient(std::string_view text);
// A repeated key at any level makes the whole text unreadable.
std::optional<nlohmann::json> parse_strict(std::string_view text);

// The text of a Text or Json payload; none for Bytes. Inline: every edge's
// record and every node's position is read through it.
inline std::optional<std::string_view> payload_text(const vesk_core::CellPayload& p) {
  if (p.kind == vesk_core::PayloadKind::Bytes) return std::nullopt;
  return std::string_view(p.data);
}

// A JSON integer that fits the range, or none (floats are never integers).
std::optional<std::int64_t> as_int(const nlohmann::json& v);
std::optional<std::uint64_t> as_uint(const nlohmann::json& v);

}  // namespace vesk_code_domain::json_read
