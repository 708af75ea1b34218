#pragma once
// A small strict JSON reader (the manifest, sidecar rows, cell entries): the whole input becomes a tree
// that keeps every object member in file order (repeated keys included, so
// that record readers can refuse them) and integers exactly. Every value knows
// the byte offset just after it, from which messages get their line and column.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_core::json_dom {

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;  // Unsigned
  std::string text;     // String: decoded; numbers: the source text
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  std::vector<std::size_t> key_ends;  // offset just after each member's key
  std::size_t end = 0;                // offset just after the value
};

// Parses exactly one value surrounded by optional white space. Nesting deeper
// than 128 levels is refused. The error is a message with its position.
std::expected<Value, std::string> parse(std::string_view input);

// " at line {} column {}" for a byte offset of `input` (1-based line and column).
std::string position(std::string_view input, std::size_t offset);

// The serde-style description of an unexpected value: `string "x"`,
// "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);

// Compact JSON text of `v` (no white space), members in their stored order;
// strings escaped as `vesk_core::json` does, integers as written, other
// numbers in the shortest form that reads back ("1.0", "1e+20").
// Walks with an explicit stack.
std::string compact(const Value& v);

// The same text spread over lines: every array element and object member on a
// line of its own, indented two spaces per level, ": " after each key; an
// empty array or object stays "[]" or "{}". No final line feed.
std::string pretty(const Value& v);

// The first key that an object of `v`, at any depth, holds twice.
std::optional<std::string> repeated_key(const Value& v);

}  // namespace vesk_core::json_dom
