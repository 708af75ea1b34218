#pragma once
// CODE cell spans: a source file, a byte range and the XXH64 of its bytes, in
// a compact binary form (file as an index into a strings table) and a JSON form.
//
// Binary: 0x02, varint file index, varint start, varint length, 8-byte LE hash.
// JSON:   {"code_span":{"file":"...","start":N,"end":N,"xxh64":"<16 hex>"}}
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk/core/ids.h"

namespace vesk_code_domain {

// XXH64 with seed 0 over the whole byte string.
std::uint64_t xxh64(std::string_view bytes);

// Appends `v` as an unsigned base-128 varint (LEB128: low seven bits first,
// the high bit set on every byte but the last).
void put_varint(std::string& out, std::uint64_t v);
// Reads one unsigned base-128 varint at `pos` and advances it. Errors:
// "truncated varint ({field}) at byte {pos}", "varint ({field}) overflows u64".
std::expected<std::uint64_t, std::string> take_varint(std::string_view payload, std::size_t& pos,
                                                      std::string_view field);

struct CodeSpan {
  std::string file;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // one past the last byte
  std::uint64_t hash = 0;
  bool operator==(const CodeSpan&) const = default;

  // The span of `bytes` at `start` (end saturates at 2^64-1).
  static CodeSpan of(std::string_view file, std::uint64_t start, std::string_view bytes);
  // The span's text when it lies inside `source`, its hash matches and it is
  // valid UTF-8; otherwise none. A caller that knows `source` is valid UTF-8
  // as a whole says so: a slice of it is then valid exactly when it starts and
  // ends between characters, which is checked instead of every byte.
  std::optional<std::string> slice(std::string_view source, bool source_is_utf8 = false) const;
  // The binary form with the file written as `file_index`.
  std::string encode(std::uint64_t file_index) const;
  // Reads the binary form, resolving the file index through `strings`.
  static std::expected<CodeSpan, std::string> decode(std::string_view payload,
                                                     std::span<const std::string> strings);
  static std::expected<CodeSpan, std::string> decode(std::string_view payload,
                                                     std::span<const std::string_view> strings);
  std::string to_json() const;
  vesk_core::CellPayload to_payload() const;
  static std::optional<CodeSpan> from_payload(const vesk_core::CellPayload& payload);
};

// Whether from_payload reads a span from the payload.
bool is_span_payload(const vesk_core::CellPayload& payload);

}  // namespace vesk_code_domain
