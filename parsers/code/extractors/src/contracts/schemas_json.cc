// What the schema readers share: the line-keeping JSON reader and the cells
// every schema node carries.
#include <fmt/format.h>

#include <limits>

#include "vesk/code_domain/code_span.h"
#include "vesk/code_extractors/contracts/schemas.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::schemas {

// A linear search in which the first of several equal keys wins. Null also stands for "not an
// object", so callers can probe a value without checking its kind first.
const Json* Json::get(std::string_view key) const {
  const auto* o = object();
  if (!o) return nullptr;
  for (const auto& [k, v] : o->entries)
    if (k == key) return &v;
  return nullptr;
}

namespace {

using vesk_core::ascii::is_json_space;

// Decodes a quoted JSON string (quotes included); nothing when JSON rejects it.
std::optional<std::string> decode_string(std::string_view quoted) {
  // Without a backslash the content is the text itself, and only raw control characters need
  // refusing. The slice relies on both quotes being present, which read_string ensures. Strings
  // with escapes go to the full parser, quotes included.
  if (quoted.find('\\') == std::string_view::npos) {
    std::string_view inner = quoted.substr(1, quoted.size() - 2);
    for (char c : inner)
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    return std::string(inner);
  }
  auto parsed = vesk_core::json_dom::parse(quoted);
  if (!parsed || parsed->kind != vesk_core::json_dom::Value::Kind::String) return std::nullopt;
  return std::move(parsed->text);
}

}  // namespace

// Recursive descent that exists to keep the lines where objects start and end. It is looser than
// JSON, skipping extra commas and not looking at what follows the value, so read_json runs the
// strict parser first.
std::optional<Json> JsonReader::value(int depth) {
  if (depth > JSON_MAX_DEPTH) return std::nullopt;
  auto skip = [this] {
    while (pos < text.size() && is_json_space(text[pos])) {
      // Counting newlines between tokens is enough, since a raw newline inside a string makes the
      // decoding fail. The counter stops at its maximum instead of wrapping to zero.
      if (text[pos] == '\n' && line != std::numeric_limits<std::uint32_t>::max()) ++line;
      ++pos;
    }
  };
  auto read_string = [this]() -> std::optional<std::string> {
    const std::size_t start = pos;
    // A backslash steps over the next character too, so an escaped quote doesn't end the string.
    // With a backslash as the last character p lands beyond the end, hence the >= test below.
    std::size_t p = pos + 1;
    while (p < text.size() && text[p] != '"') p += text[p] == '\\' ? 2 : 1;
    if (p >= text.size()) return std::nullopt;
    pos = p + 1;
    return decode_string(text.substr(start, p + 1 - start));
  };
  skip();
  if (pos >= text.size()) return std::nullopt;
  const char c = text[pos];
  if (c == '"') {
    auto s = read_string();
    if (!s) return std::nullopt;
    return Json{Json::String{std::move(*s)}};
  }
  if (c == '[') {
    ++pos;
    Json::Array arr;
    while (true) {
      skip();
      while (pos < text.size() && text[pos] == ',') {
        ++pos;
        skip();
      }
      if (pos >= text.size()) return std::nullopt;
      if (text[pos] == ']') {
        ++pos;
        return Json{std::move(arr)};
      }
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      arr.items.push_back(std::move(*item));
    }
  }
  if (c == '{') {
    Json::Object obj;
    // Taken at the opening brace, before the members move the line counter on; end_line is taken
    // at the closing one.
    obj.start_line = line;
    ++pos;
    while (true) {
      skip();
      while (pos < text.size() && text[pos] == ',') {
        ++pos;
        skip();
      }
      if (pos >= text.size()) return std::nullopt;
      if (text[pos] == '}') {
        obj.end_line = line;
        ++pos;
        return Json{std::move(obj)};
      }
      if (text[pos] != '"') return std::nullopt;
      auto key = read_string();
      if (!key) return std::nullopt;
      skip();
      if (pos >= text.size() || text[pos] != ':') return std::nullopt;
      ++pos;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      obj.entries.emplace_back(std::move(*key), std::move(*v));
    }
  }
  // Numbers, true, false and null all become a Scalar without a value; what matters to callers is
  // that the entry is there, as with a field's default.
  const std::size_t start = pos;
  while (pos < text.size() && !is_json_space(text[pos]) && text[pos] != ',' && text[pos] != ']' && text[pos] != '}') ++pos;
  // Nothing was consumed, as when a closing bracket stands where a value should be.
  if (pos == start) return std::nullopt;
  return Json{Json::Scalar{}};
}

bool strict_json(std::string_view text) { return vesk_core::json_dom::parse(text).has_value(); }

// Strict check first, tolerant reader second: the text is parsed twice, once for validity and once
// for line numbers.
std::optional<Json> read_json(std::string_view text) {
  if (!strict_json(text)) return std::nullopt;
  JsonReader reader{text};
  return reader.value(0);
}

std::string json_string(std::string_view text) { return vesk_core::json::quoted(text); }

vesk_core::Cell position_cell(std::string_view path, std::uint32_t start_line, std::uint32_t end_line) {
  return vesk_core::Cell{vesk_core::cell_type::POSITION,
                         vesk_core::CellPayload::json(fmt::format("{{\"file\":\"{}\",\"start_line\":{},\"end_line\":{}}}",
                                                                  vesk_core::json::escape(path), start_line,
                                                                  end_line))};
}

// Chains the hash: the eight bytes of the previous value, lowest first, go in front of the item. A
// value of 0x0102 thus starts the input with 02 01 and six zeros. The result depends on the order
// of the items as well as their content, so callers must add them in source order.
void CutDigest::add(std::string_view item) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  bytes.append(item);
  value = vesk_code_domain::xxh64(bytes);
  ++count;
}

// `fields` must hold finished JSON, as it is joined unchanged, while `reserved` holds plain text
// that is quoted here. `format` and `section` go in unescaped, so pass simple literals.
vesk_core::Cell schema_fields_cell(std::string_view format, const std::vector<std::string>& fields,
                                   const std::vector<std::string>& reserved, bool truncated,
                                   std::string_view section, const CutDigest* cut) {
  std::string out = "{\"format\":\"";
  out += format;
  out += "\",\"";
  out += section;
  out += "\":[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += fields[i];
  }
  out += ']';
  if (!reserved.empty()) {
    out += ",\"reserved\":[";
    for (std::size_t i = 0; i < reserved.size(); ++i) {
      if (i) out += ',';
      out += json_string(reserved[i]);
    }
    out += ']';
  }
  if (truncated) out += ",\"truncated\":true";
  // The digest and count stand in for the dropped entries, so two schemas that differ only past
  // the limit still give different cells. Padding to 16 digits keeps the width fixed.
  if (truncated && cut) out += fmt::format(",\"cut\":\"{:016x}\",\"cut_count\":{}", cut->value, cut->count);
  out += '}';
  return vesk_core::Cell{vesk_core::cell_type::SCHEMA_FIELDS, vesk_core::CellPayload::json(std::move(out))};
}

// The range covers the whole text with lines counted from zero. "x\ny\n" and "x\ny" both have two
// lines and end at 1, because an unfinished last line is counted separately; empty text ends at 0.
vesk_core::Cell module_cell(std::string_view path, std::string_view text) {
  std::uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  const std::uint64_t last = lines == 0 ? 0 : lines - 1;
  const auto end = last > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                      : static_cast<std::uint32_t>(last);
  return position_cell(path, 0, end);
}

}  // namespace vesk_code_extractors::schemas
