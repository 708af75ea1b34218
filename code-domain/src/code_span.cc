/*
 * Describes a stretch of source code as a file name, a byte range and the xxh64 of its bytes, and
 * carries that between a struct, a compact binary payload and a JSON cell. The binary form stores
 * an index into a strings table and a length, so decoding needs the same table the index was taken
 * from; the JSON form stores the file name and the end itself. Both readers check the shape and
 * range of what they get but not the hash. Only slice, given the source text, tells whether the
 * span still matches it.
 */
#include "vesk/code_domain/code_span.h"

#include <xxhash.h>

#include <fmt/format.h>

#include "json_read.h"
#include "vesk/core/json.h"

namespace vesk_code_domain {

namespace {

constexpr unsigned char kTag = 2;
constexpr std::uint64_t kMax = ~std::uint64_t{0};

template <class Lookup>
std::expected<CodeSpan, std::string> decode_with(std::string_view payload, std::size_t count, Lookup entry) {
  if (payload.empty()) return std::unexpected(std::string("not a CODE span payload (tag None)"));
  const auto tag = static_cast<unsigned char>(payload[0]);
  if (tag != kTag) return std::unexpected(fmt::format("not a CODE span payload (tag Some({}))", tag));
  std::size_t pos = 1;
  auto file_index = take_varint(payload, pos, "file");
  if (!file_index) return std::unexpected(std::move(file_index.error()));
  // The index comes from the payload, so it is checked against the table size here; the lookup
  // below uses it unchecked.
  if (*file_index >= count) {
    return std::unexpected(fmt::format("file index {} outside the {}-entry strings table", *file_index, count));
  }
  auto start = take_varint(payload, pos, "start");
  if (!start) return std::unexpected(std::move(start.error()));
  auto len = take_varint(payload, pos, "len");
  if (!len) return std::unexpected(std::move(len.error()));
  // Checked by subtraction because start + len itself could wrap. Past this point the sum in the
  // returned span is exact.
  if (*start > kMax - *len) return std::unexpected(fmt::format("range {}+{} past u64", *start, *len));
  const std::size_t left = payload.size() - pos;
  if (left < 8) return std::unexpected(fmt::format("truncated payload: no 8-byte xxh64 at byte {}", pos));
  if (left > 8) return std::unexpected(fmt::format("{} trailing byte(s)", left - 8));
  std::uint64_t hash = 0;
  // Least significant byte first, the order encode writes.
  for (std::size_t i = 0; i < 8; ++i) {
    hash |= static_cast<std::uint64_t>(static_cast<unsigned char>(payload[pos + i])) << (8 * i);
  }
  return CodeSpan{std::string(entry(static_cast<std::size_t>(*file_index))), *start, *start + *len, hash};
}

// u64::from_str_radix(.., 16) over exactly 16 characters: an optional leading
// "+" and hex digits of either case.
std::optional<std::uint64_t> parse_hash16(std::string_view s) {
  if (s.size() != 16) return std::nullopt;
  std::string_view digits = s;
  // A "+" counts toward the 16 characters, leaving 15 digits. At most 16 digits of 4 bits fit a
  // u64, so the shifts below lose nothing.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

std::uint64_t xxh64(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

// Seven bits per byte, lowest first, with the high bit set on each byte but the last. 300 becomes
// AC 02: the low bits 2C with the flag, then 300 >> 7 = 2.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Moves pos past the varint. On an error pos may already have advanced, so the caller should give
// up on the payload.
std::expected<std::uint64_t, std::string> take_varint(std::string_view payload, std::size_t& pos,
                                                      std::string_view field) {
  std::uint64_t value = 0;
  for (unsigned k = 0;; ++k) {
    if (pos >= payload.size()) {
      return std::unexpected(fmt::format("truncated varint ({}) at byte {}", field, payload.size()));
    }
    const auto b = static_cast<unsigned char>(payload[pos++]);
    // Nine bytes carry 63 bits, so the tenth has room for bit 63 alone. A tenth byte with its
    // continuation flag set is also above 1, which ends the loop before a shift could pass 63.
    if (k == 9 && b > 1) return std::unexpected(fmt::format("varint ({}) overflows u64", field));
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
    if ((b & 0x80) == 0) return value;
  }
}

CodeSpan CodeSpan::of(std::string_view file, std::uint64_t start, std::string_view bytes) {
  const std::uint64_t n = bytes.size();
  // The end is held at the largest u64 when the sum would wrap, so end is never below start.
  const std::uint64_t end = start > kMax - n ? kMax : start + n;
  return CodeSpan{std::string(file), start, end, xxh64(bytes)};
}

std::optional<std::string> CodeSpan::slice(std::string_view source, bool source_is_utf8) const {
  if (start > end || end > source.size()) return std::nullopt;
  const auto from = static_cast<std::size_t>(start);
  const auto to = static_cast<std::size_t>(end);
  const std::string_view bytes = source.substr(from, to - from);
  if (xxh64(bytes) != hash) return std::nullopt;
  auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(source[i]) & 0xC0) == 0x80; };
  // In a source known to be UTF-8 only the two cuts can break a character, so it is enough that
  // neither the first byte nor the byte after the range is a continuation byte. With "é" (C3 A9),
  // a range starting at the second byte is refused. Otherwise the slice is validated whole.
  const bool valid = source_is_utf8
                         ? !(from < to && (continuation(from) || (to < source.size() && continuation(to))))
                         : vesk_core::json::is_valid_utf8(bytes);
  if (!valid) return std::nullopt;
  return std::string(bytes);
}

std::string CodeSpan::encode(std::uint64_t file_index) const {
  std::string out;
  out.reserve(20);
  out.push_back(static_cast<char>(kTag));
  put_varint(out, file_index);
  put_varint(out, start);
  // A span whose end lies before its start is written with length 0 and so decodes as empty.
  put_varint(out, end >= start ? end - start : 0);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((hash >> (8 * i)) & 0xFF));
  return out;
}

std::expected<CodeSpan, std::string> CodeSpan::decode(std::string_view payload, std::span<const std::string> strings) {
  return decode_with(payload, strings.size(), [&](std::size_t i) { return std::string_view(strings[i]); });
}

std::expected<CodeSpan, std::string> CodeSpan::decode(std::string_view payload,
                                                      std::span<const std::string_view> strings) {
  return decode_with(payload, strings.size(), [&](std::size_t i) { return strings[i]; });
}

std::string CodeSpan::to_json() const {
  std::string out = "{\"code_span\":{\"file\":";
  vesk_core::json::quote_into(out, file);
  // The hash is padded to 16 digits because parse_hash16 takes no other length. The doubled braces
  // are format escapes for the two closing ones.
  out.append(fmt::format(",\"start\":{},\"end\":{},\"xxh64\":\"{:016x}\"}}}}", start, end, hash));
  return out;
}

vesk_core::CellPayload CodeSpan::to_payload() const { return vesk_core::CellPayload::json(to_json()); }

std::optional<CodeSpan> CodeSpan::from_payload(const vesk_core::CellPayload& payload) {
  constexpr std::string_view kHead = "{\"code_span\":";
  if (payload.kind != vesk_core::PayloadKind::Json) return std::nullopt;
  std::string_view text = payload.data;
  // A cheap test that turns away other JSON cells before parsing. It also fixes the spelling: a
  // space before the key or the colon makes the cell no span.
  if (text.size() <= 12 || text.substr(0, kHead.size()) != kHead) return std::nullopt;
  auto doc = json_read::parse_lenient(text);
  if (!doc || !doc->is_object() || doc->size() != 1) return std::nullopt;
  auto it = doc->find("code_span");
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  const auto& body = *it;
  auto file = body.find("file");
  auto start = body.find("start");
  auto end = body.find("end");
  auto hash = body.find("xxh64");
  if (file == body.end() || start == body.end() || end == body.end() || hash == body.end()) return std::nullopt;
  if (!file->is_string() || !hash->is_string()) return std::nullopt;
  auto s = json_read::as_uint(*start);
  auto e = json_read::as_uint(*end);
  if (!s || !e || *e < *s) return std::nullopt;
  auto h = parse_hash16(hash->get_ref<const std::string&>());
  if (!h) return std::nullopt;
  return CodeSpan{file->get<std::string>(), *s, *e, *h};
}

bool is_span_payload(const vesk_core::CellPayload& payload) { return CodeSpan::from_payload(payload).has_value(); }

}  // namespace vesk_code_domain
