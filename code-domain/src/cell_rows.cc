/*
 * Reads and writes files of cell and vector rows, one JSON record per line, and turns rows into
 * cell writes. On reading, read_rows splits the file and hands each line to a row parser, which
 * has read_record match it against a field table. A bad line becomes a fault with its line number,
 * and the lines after it are still read. Parsing checks only the shape of a row: the cell type
 * name, the base64 text and the vector length are checked later, in CellWrite::try_from.
 */
#include "vesk/code_domain/cell_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain::external_inputs {
namespace {

namespace json_dom = vesk_core::json_dom;
using Kind = Json::Kind;

// Counts decoded bytes, not base64 characters.
constexpr std::size_t kMaxVectorBytes = 65536;

// Text and Any fields must be given, while OptText and OptU32 may be left out or null. Any takes a
// JSON value of whatever type.
enum class FieldType : std::uint8_t { Text, OptText, Any, OptU32 };
struct Field {
  std::string_view name;
  FieldType type;
};
// The order matters twice: parse_cell_row picks values by index, and a row written as an array
// gives its values in this order.
constexpr std::array<Field, 5> kCellFields = {{{"qname", FieldType::Text},
                                               {"kind", FieldType::OptText},
                                               {"hint", FieldType::OptText},
                                               {"cell", FieldType::Text},
                                               {"entry", FieldType::Any}}};
// As above, the order is tied to the indexes in parse_vector_row, where 4 is `dims` and 5 is
// `b64`.
constexpr std::array<Field, 6> kVectorFields = {{{"qname", FieldType::Text},
                                                 {"kind", FieldType::OptText},
                                                 {"hint", FieldType::OptText},
                                                 {"model", FieldType::OptText},
                                                 {"dims", FieldType::OptU32},
                                                 {"b64", FieldType::Text}}};

// Each vector has one place per field of the table, and a field fills only the vector of its type.
// The pointers in `any` lead into the parsed JSON, which must outlive them.
struct FieldValues {
  std::vector<std::optional<std::string>> text;
  std::vector<std::optional<std::uint32_t>> u32;
  std::vector<const Json*> any;
};

// Takes a record as an object or as an array in table order. The first step finds a value for each
// field, the second checks types, so an unknown, repeated or missing field is reported before a
// value of the wrong type. Each message ends with a position in the line.
template <std::size_t N>
std::expected<FieldValues, std::string> read_record(std::string_view line, const Json& v,
                                                    const std::array<Field, N>& fields, std::string_view record) {
  auto at = [&](std::string msg, std::size_t offset) { return msg + json_dom::position(line, offset); };

  // A null slot means the field was not given. `slot_at` keeps the end of each value, for errors
  // found in the second step.
  std::array<const Json*, N> slot{};
  std::array<std::size_t, N> slot_at{};
  std::array<bool, N> given{};
  if (v.kind == Kind::Object) {
    for (std::size_t i = 0; i < v.members.size(); ++i) {
      // `key_ends` runs parallel to `members`, so these errors point at the key and not at its
      // value.
      const auto& [key, value] = v.members[i];
      std::size_t f = 0;
      while (f < N && fields[f].name != key) ++f;
      if (f == N) {
        std::string expected = "one of ";
        for (std::size_t j = 0; j < N; ++j) expected += fmt::format("{}`{}`", j ? ", " : "", fields[j].name);
        return std::unexpected(at(fmt::format("unknown field `{}`, expected {}", key, expected), v.key_ends[i]));
      }
      if (given[f]) return std::unexpected(at(fmt::format("duplicate field `{}`", key), v.key_ends[i]));
      given[f] = true;
      slot[f] = &value;
      slot_at[f] = value.end;
    }
    for (std::size_t f = 0; f < N; ++f)
      if (!given[f] && (fields[f].type == FieldType::Text || fields[f].type == FieldType::Any))
        return std::unexpected(at(fmt::format("missing field `{}`", fields[f].name), v.end));
  } else if (v.kind == Kind::Array) {
    if (v.items.size() > N)
      return std::unexpected(
          at(fmt::format("invalid length {}, expected struct {} with {} elements", v.items.size(), record, N), v.end));
    // Only optional fields at the end could be left off an array. Both tables end in a required
    // field, so a cell row of four items fails with "invalid length 4, expected struct CellRow
    // with 5 elements".
    for (std::size_t f = 0; f < N; ++f) {
      if (f < v.items.size()) {
        slot[f] = &v.items[f];
        slot_at[f] = v.items[f].end;
      } else if (fields[f].type == FieldType::Text || fields[f].type == FieldType::Any) {
        return std::unexpected(
            at(fmt::format("invalid length {}, expected struct {} with {} elements", f, record, N), v.end));
      }
    }
  } else {
    return std::unexpected(at(fmt::format("invalid type: {}, expected struct {}", json_dom::describe(v), record), v.end));
  }

  FieldValues out;
  out.text.resize(N);
  out.u32.resize(N);
  out.any.resize(N);
  for (std::size_t f = 0; f < N; ++f) {
    const Json* x = slot[f];
    if (!x) continue;
    switch (fields[f].type) {
      case FieldType::OptText:
        // Null leaves an optional field unset, as if it had not been given. A required Text field
        // skips this test, so null is a type error there.
        if (x->kind == Kind::Null) break;
        [[fallthrough]];
      case FieldType::Text:
        if (x->kind != Kind::String)
          return std::unexpected(
              at(fmt::format("invalid type: {}, expected a string", json_dom::describe(*x)), slot_at[f]));
        out.text[f] = x->text;
        break;
      case FieldType::OptU32:
        if (x->kind == Kind::Null) break;
        // A whole number outside the range, such as 4294967296 or -1, is an invalid value;
        // something else, such as a string, is an invalid type.
        if (x->kind == Kind::Unsigned && x->u <= 0xFFFFFFFFull) {
          out.u32[f] = static_cast<std::uint32_t>(x->u);
        } else if (x->kind == Kind::Unsigned || x->kind == Kind::Negative) {
          return std::unexpected(at(fmt::format("invalid value: {}, expected u32", json_dom::describe(*x)), slot_at[f]));
        } else {
          return std::unexpected(at(fmt::format("invalid type: {}, expected u32", json_dom::describe(*x)), slot_at[f]));
        }
        break;
      case FieldType::Any:
        // The duplicate test in the first step covers only the record's own keys; this one covers
        // the value given for the field.
        if (auto k = json_dom::repeated_key(*x))
          return std::unexpected(at(fmt::format("duplicate field `{}`", *k), slot_at[f]));
        out.any[f] = x;
        break;
    }
  }
  return out;
}

std::string cannot_read(const std::filesystem::path& file, const vesk_core::fs::FsError& e) {
  return fmt::format("{}: cannot read: {}", file.string(), vesk_core::fs::cause_text(e));
}

// Byte index of the first invalid UTF-8 sequence, or none.
std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = unicode_case::decode(s, i);
    if (!d.valid) return i;
    i += d.len;
  }
  return std::nullopt;
}

// `rows` and `lines` grow together, so lines[i] is the line number of rows[i]. Faults are kept
// apart and do not stop the reading.
template <typename Row, typename Parse>
RowsRead<Row> read_rows(const std::filesystem::path& root, const std::filesystem::path& file, std::size_t cap,
                        Parse parse) {
  RowsRead<Row> out;
  // `file` is joined onto the root; the confined reader would take a relative
  // one as relative to the root and join a relative root twice.
  std::error_code ec;
  // If the absolute path cannot be formed, `ec` is set and the path is passed on as given.
  const std::filesystem::path at = file.is_absolute() ? file : std::filesystem::absolute(file, ec);
  auto bytes = vesk_core::fs::read_file_under(root, ec ? file : at, cap);
  if (!bytes) {
    // A file that does not exist is no fault: the result is just empty. Other read errors give one
    // fault for the whole file.
    if (bytes.error().kind != vesk_core::fs::FsError::Kind::NotFound) out.faults.push_back(cannot_read(file, bytes.error()));
    return out;
  }
  std::string_view content = *bytes;
  // A UTF-8 byte order mark would otherwise become part of the first line and spoil its JSON.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::size_t number = 0;
  for (std::size_t start = 0;;) {
    const std::size_t nl = content.find('\n', start);
    const std::string_view raw_line = content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Blank and faulty lines are counted too, so the numbers match those of the file.
    ++number;
    // Tested before trimming, so the reported index counts from the start of the line and not from
    // its first visible character.
    if (auto bad = invalid_utf8_at(raw_line)) {
      out.faults.push_back(
          fmt::format("{}:{}: not UTF-8: invalid utf-8 sequence from index {}", file.string(), number, *bad));
    } else if (const std::string_view t = unicode_ws::trim(raw_line); !t.empty()) {
      auto row = parse(t);
      if (row) {
        out.rows.push_back(std::move(*row));
        out.lines.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(number, UINT32_MAX)));
      }
      else out.faults.push_back(fmt::format("{}:{}: {}", file.string(), number, row.error()));
    }
    // Leaving only here means a last line without a newline is still read. After a final newline
    // the last piece is empty and is skipped.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

Json text_value(std::string_view s) {
  Json v;
  v.kind = Kind::String;
  v.text = std::string(s);
  return v;
}

void put(Json& obj, std::string_view key, Json v) { obj.members.emplace_back(std::string(key), std::move(v)); }

// An unset value is left out rather than written as null; read_record treats the two alike.
void put_opt(Json& obj, std::string_view key, const std::optional<std::string>& s) {
  if (s) put(obj, key, text_value(*s));
}

// The whole text is built first and written in one call. An empty span still writes a file, with
// no lines in it.
template <typename Row>
std::expected<void, std::string> write_all(const std::filesystem::path& file, std::span<const Row> rows) {
  std::error_code ec;
  // `ec` stays clear when the path has no parent, so a bare file name passes the test below.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", file.parent_path().string(), ec.message()));
  std::string bytes;
  for (const Row& r : rows) {
    bytes += row_line(r);
    bytes += '\n';
  }
  auto w = vesk_core::fs::write_atomic(file, bytes);
  if (!w) return std::unexpected(w.error().message);
  return {};
}

// The index of a character is its 6-bit value. b64_value is the inverse and must change along with
// it.
constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for "=" as well, so callers have to deal with padding before they use the value.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// The indexes are places in kCellFields. The required ones can be dereferenced because read_record
// fails when one is missing. `entry` is copied, since the JSON it points into ends with this call.
std::expected<CellRow, std::string> parse_cell_row(std::string_view line) {
  auto v = json_dom::parse(line);
  if (!v) return std::unexpected(v.error());
  auto f = read_record(line, *v, kCellFields, "CellRow");
  if (!f) return std::unexpected(f.error());
  return CellRow{std::move(*f->text[0]), std::move(f->text[1]), std::move(f->text[2]), std::move(*f->text[3]),
                 *f->any[4]};
}

// `b64` is taken as plain text here; a row with bad base64 parses and is refused only by
// CellWrite::try_from.
std::expected<VectorRow, std::string> parse_vector_row(std::string_view line) {
  auto v = json_dom::parse(line);
  if (!v) return std::unexpected(v.error());
  auto f = read_record(line, *v, kVectorFields, "VectorRow");
  if (!f) return std::unexpected(f.error());
  return VectorRow{std::move(*f->text[0]), std::move(f->text[1]), std::move(f->text[2]),
                   std::move(f->text[3]),  f->u32[4],              std::move(*f->text[5])};
}

// The keys must be those of kCellFields, because read_record refuses a line with a key it does not
// know.
std::string row_line(const CellRow& r) {
  Json o;
  o.kind = Kind::Object;
  put(o, "qname", text_value(r.qname));
  put_opt(o, "kind", r.kind);
  put_opt(o, "hint", r.hint);
  put(o, "cell", text_value(r.cell));
  put(o, "entry", r.entry);
  return json_dom::compact(canonical(o));
}

std::string row_line(const VectorRow& r) {
  Json o;
  o.kind = Kind::Object;
  put(o, "qname", text_value(r.qname));
  put_opt(o, "kind", r.kind);
  put_opt(o, "hint", r.hint);
  put_opt(o, "model", r.model);
  if (r.dims) {
    Json d;
    d.kind = Kind::Unsigned;
    d.u = *r.dims;
    put(o, "dims", std::move(d));
  }
  put(o, "b64", text_value(r.b64));
  return json_dom::compact(canonical(o));
}

RowsRead<CellRow> read_cell_rows(const std::filesystem::path& root, const std::filesystem::path& file) {
  return read_rows<CellRow>(root, file, MAX_CELLS_FILE_BYTES, parse_cell_row);
}

RowsRead<VectorRow> read_vector_rows(const std::filesystem::path& root, const std::filesystem::path& file) {
  return read_rows<VectorRow>(root, file, MAX_VECTORS_FILE_BYTES, parse_vector_row);
}

std::expected<void, std::string> write_rows(const std::filesystem::path& file, std::span<const CellRow> rows) {
  return write_all(file, rows);
}

std::expected<void, std::string> write_rows(const std::filesystem::path& file, std::span<const VectorRow> rows) {
  return write_all(file, rows);
}

// Ids start at 1, so the first name has id 1 and the order of NAMES fixes the numbering. Matching
// is exact, including case.
std::optional<vesk_core::CellTypeId> cell_type_id(std::string_view name) {
  const auto& names = vesk_core::cell_type::NAMES;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return vesk_core::CellTypeId{static_cast<std::uint32_t>(i + 1)};
  return std::nullopt;
}

// With dims=3 the vector must be 12 bytes, four for each f32; without dims any length in the range
// passes. dims=0 can never pass, since it needs 0 bytes. The product is taken in 64 bits because a
// large dims times four would overflow 32.
std::optional<std::string> check_vector(std::size_t length, std::optional<std::uint32_t> dims) {
  if (length < 1 || length > kMaxVectorBytes)
    return fmt::format("vector is {} bytes; must be 1..={}", length, kMaxVectorBytes);
  if (dims && length != 4ull * *dims)
    return fmt::format("vector is {} bytes but dims={} needs {} (f32)", length, *dims, 4ull * *dims);
  return std::nullopt;
}

// The limit is in bytes, so a name with non-ASCII letters reaches it with fewer characters.
std::optional<std::string> check_qname(std::string_view qname) {
  if (qname.find('\0') != std::string_view::npos) return std::string("qname holds a NUL byte");
  if (qname.size() > MAX_QNAME_BYTES)
    return fmt::format("qname is {} bytes; a qname is at most {}", qname.size(), MAX_QNAME_BYTES);
  return std::nullopt;
}

// An unknown cell type is the only failure. The qname is copied unchecked; check_qname is a
// separate step for the caller.
std::expected<CellWrite, std::string> CellWrite::try_from(const CellRow& row) {
  auto id = cell_type_id(row.cell);
  if (!id) return std::unexpected(fmt::format("unknown cell type {}", vesk_config::quoted_form(row.cell)));
  return CellWrite{row.qname, row.kind, row.hint, row.entry, *id};
}

// The text is trimmed first because b64_decode refuses white space. The length is checked on the
// decoded bytes, and the cell type is fixed to VECTOR, as the row has no field for it.
std::expected<CellWrite, std::string> CellWrite::try_from(const VectorRow& row) {
  auto bytes = b64_decode(unicode_ws::trim(row.b64));
  if (!bytes) return std::unexpected("b64: " + bytes.error());
  if (auto bad = check_vector(bytes->size(), row.dims)) return std::unexpected(*bad);
  return CellWrite{row.qname, row.kind, row.hint, VectorPayload{std::move(*bytes), row.model, row.dims},
                   vesk_core::cell_type::VECTOR};
}

// Works on its own copy and returns it; passing nullopt clears the hint.
CellWrite CellWrite::with_hint(CellWrite w, std::optional<std::string> hint) {
  w.hint = std::move(hint);
  return w;
}

CellWrite CellWrite::with_kind(CellWrite w, std::optional<std::string> kind) {
  w.kind = std::move(kind);
  return w;
}

std::string b64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
    // neighbours.
    const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing ones count as zero. The two bytes "Ma" give
    // "TWE=", while a single byte gives two symbols and "==".
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += rest == 2 ? kB64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Checks the whole text first and then decodes it in groups of four, so the second loop meets only
// known symbols and well-placed padding. Empty text decodes to no bytes, which check_vector then
// refuses.
std::expected<std::string, std::string> b64_decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Padding only in the last one or two places of the whole text.
      const std::size_t from_end = text.size() - i;
      // "TWE=" passes; "TW=A" fails at offset 2, because a "=" in the last place but one needs
      // another after it.
      if (text.size() % 4 != 0 || from_end > 2 || (from_end == 2 && text.back() != '='))
        return std::unexpected(fmt::format("Invalid padding at offset {}.", i));
      continue;
    }
    if (b64_value(c) < 0)
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), i));
  }
  // Comes after the loop, so a bad symbol is reported in preference to a bad length.
  if (text.size() % 4 != 0) return std::unexpected("Invalid input length.");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::string_view q = text.substr(i, 4);
    const int pads = (q[3] == '=') + (q[2] == '=');
    // Padding has to be left out by hand: its value of -1 would set every bit of `n`.
    const std::uint32_t n = (std::uint32_t(b64_value(q[0])) << 18) | (std::uint32_t(b64_value(q[1])) << 12) |
                            (pads >= 2 ? 0 : std::uint32_t(b64_value(q[2])) << 6) |
                            (pads >= 1 ? 0 : std::uint32_t(b64_value(q[3])));
    out += static_cast<char>(n >> 16);
    if (pads < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(n & 0xFF);
    // Bits of the last symbol that carry no data must be zero.
    if ((pads == 2 && (n & 0xFFFF) != 0) || (pads == 1 && (n & 0xFF) != 0)) {
      // The place of the last symbol before the padding. "TWF=" gives n = 0x4D6140, whose low byte
      // 0x40 belongs to no output byte, so it fails at offset 2; "TWE=" leaves that byte zero.
      const std::size_t last = i + 3 - pads;
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                         static_cast<unsigned>(static_cast<unsigned char>(text[last])), last));
    }
  }
  return out;
}

}  // namespace vesk_code_domain::external_inputs
