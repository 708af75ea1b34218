#pragma once
// Typed reads of the outside facts' JSON payloads through the strict reader:
// a value of another type, a number with a fraction or one out of the field's
// range, and a key given twice all read as nothing.
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <optional>
#include <string_view>

#include "vesk/core/ids.h"
#include "vesk/core/json_dom.h"

namespace vesk_engine::outside::json_read {

using vesk_core::json_dom::Value;

// The payload of a Text or Json cell parsed as one value; none for Bytes or a
// parse failure.
inline std::optional<Value> payload_value(const vesk_core::CellPayload& p) {
  if (p.kind == vesk_core::PayloadKind::Bytes) return std::nullopt;
  auto v = vesk_core::json_dom::parse(p.data);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The member `key` of an object; null when absent, when `object` is no
// object, and when the key is given twice (`twice` is then set).
inline const Value* member(const Value& object, std::string_view key, bool* twice = nullptr) {
  if (object.kind != Value::Kind::Object) return nullptr;
  const Value* found = nullptr;
  for (const auto& [k, v] : object.members) {
    if (k != key) continue;
    if (found) {
      if (twice) *twice = true;
      return nullptr;
    }
    found = &v;
  }
  return found;
}

inline std::optional<std::int64_t> as_i64(const Value& v) {
  if (v.kind == Value::Kind::Unsigned) {
    if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v.u);
  }
  if (v.kind != Value::Kind::Negative) return std::nullopt;
  std::int64_t out = 0;
  const char* b = v.text.data();
  const char* e = b + v.text.size();
  auto [p, ec] = std::from_chars(b, e, out);
  if (ec != std::errc() || p != e) return std::nullopt;
  return out;
}

inline std::optional<std::uint64_t> as_u64(const Value& v) {
  if (v.kind != Value::Kind::Unsigned) return std::nullopt;
  return v.u;
}

inline std::optional<std::uint32_t> as_u32(const Value& v) {
  if (v.kind != Value::Kind::Unsigned || v.u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v.u);
}

inline const std::string* as_text(const Value& v) {
  return v.kind == Value::Kind::String ? &v.text : nullptr;
}

// ---- building values

inline Value text_value(std::string text) {
  Value v;
  v.kind = Value::Kind::String;
  v.text = std::move(text);
  return v;
}

inline Value number_value(std::uint64_t n) {
  Value v;
  v.kind = Value::Kind::Unsigned;
  v.u = n;
  return v;
}

inline Value bool_value(bool b) {
  Value v;
  v.kind = Value::Kind::Bool;
  v.boolean = b;
  return v;
}

template <class Texts>
Value texts_value(const Texts& texts) {
  Value v;
  v.kind = Value::Kind::Array;
  for (const auto& t : texts) v.items.push_back(text_value(std::string(t)));
  return v;
}

// An object of the members present, keys in byte order (a later member of
// the same key replaces an earlier one).
inline Value object(std::vector<std::pair<std::string_view, std::optional<Value>>> members) {
  std::map<std::string, Value, std::less<>> sorted;
  for (auto& [k, v] : members)
    if (v) sorted.insert_or_assign(std::string(k), std::move(*v));
  Value out;
  out.kind = Value::Kind::Object;
  for (auto& [k, v] : sorted) out.members.emplace_back(k, std::move(v));
  return out;
}

}  // namespace vesk_engine::outside::json_read
