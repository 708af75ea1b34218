#pragma once
// Schema files: JSON Schema, Protocol Buffers, Avro. Every named type a file
// declares becomes a MESSAGE_TYPE node (POSITION, contract ORIGIN and, for
// proto messages and Avro records, SCHEMA_FIELDS cells). The readers work on
// the text alone, never fail and print nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::schemas {

// Whether the first 8 KiB of a JSON text look like a JSON Schema: a "$schema"
// naming json-schema.org, or "type": "object" together with a "properties" key.
bool sniff_json_schema(std::string_view text);

// ---- shared output ----

struct SchemaNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;        // DEFINES, enclosing type -> nested type
  std::vector<vesk_core::Cell> module_cells;  // empty or one POSITION spanning the file
  vesk_code_domain::CodeNav nav;
  std::uint64_t records = 0, enums = 0, fixed = 0, defs = 0, field_cells = 0, field_count = 0;
};

// A JSON value that remembers the brace lines of its objects (0-based).
struct Json {
  struct Object {
    std::vector<std::pair<std::string, Json>> entries;  // text order, repeats kept
    std::uint32_t start_line = 0, end_line = 0;
  };
  struct Array {
    std::vector<Json> items;
  };
  struct String {
    std::string text;
  };
  struct Scalar {};  // number, true, false or null
  std::variant<Object, Array, String, Scalar> v;

  const Object* object() const { return std::get_if<Object>(&v); }
  const Array* array() const { return std::get_if<Array>(&v); }
  const std::string* string() const {
    const auto* s = std::get_if<String>(&v);
    return s ? &s->text : nullptr;
  }
  // The first entry of an object with that key; null otherwise.
  const Json* get(std::string_view key) const;
};

inline constexpr int JSON_MAX_DEPTH = 128;

// Reads one value of a text that already passed `strict_json`. A value nested
// inside more than 128 arrays or objects fails the whole read.
struct JsonReader {
  std::string_view text;
  std::size_t pos = 0;
  std::uint32_t line = 0;
  std::optional<Json> value(int depth);
};

// Whether the text is exactly one valid JSON value (white space around it);
// nesting is bounded like the reader's, so deep input is refused, not recursed.
bool strict_json(std::string_view text);
// Strict check, then a read from the start; nothing when either fails.
std::optional<Json> read_json(std::string_view text);

// A complete JSON string literal of the text.
std::string json_string(std::string_view text);
// POSITION cell {"file":…,"start_line":S,"end_line":E} (JSON payload).
vesk_core::Cell position_cell(std::string_view path, std::uint32_t start_line, std::uint32_t end_line);
// What a field list cut short left out, folded into one digest: two
// declarations that differ only past the cut still give different cells.
struct CutDigest {
  std::uint64_t value = 0;
  std::uint64_t count = 0;  // the entries added
  void add(std::string_view item);
};

// SCHEMA_FIELDS cell from ready field-object texts and reserved entries,
// the fields under `section` ("fields" for a record, "values" for an enum).
// A truncated list with a digest of what it left out writes it as "cut", and
// how many entries it left out as "cut_count".
vesk_core::Cell schema_fields_cell(std::string_view format, const std::vector<std::string>& fields,
                                   const std::vector<std::string>& reserved, bool truncated,
                                   std::string_view section = "fields", const CutDigest* cut = nullptr);
// The POSITION cell spanning a whole text: line 0 to its last line.
vesk_core::Cell module_cell(std::string_view path, std::string_view text);

// ---- JSON Schema ----

// "user.schema.json" -> "user" (either suffix, any letter case).
std::string schema_stem(std::string_view name);
bool is_object_type(const Json& json);
SchemaNodes extract_json_schema_types(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                      vesk_core::RepoId repo);

// ---- Protocol Buffers ----

// The tokens of a .proto text, in text order: white space and comments (`//`
// and `/* */`) dropped, identifiers with their dots, a string's contents
// without its quotes (a string ends at its line's end), each `{`, `}`, `;` and
// other punctuation byte alone. `text` views the text given; `line` is the
// token's 0-based first line.
enum class ProtoTokKind : std::uint8_t { Ident, LBrace, RBrace, Semi, Str, Num, Punct };

struct ProtoTok {
  ProtoTokKind kind;
  std::string_view text;  // the identifier, string contents, number or the one punctuation byte
  std::uint32_t line = 0;
  bool is(ProtoTokKind k, std::string_view t) const { return kind == k && text == t; }
  bool ident(std::string_view t) const { return is(ProtoTokKind::Ident, t); }
  bool punct(char c) const { return kind == ProtoTokKind::Punct && text.size() == 1 && text[0] == c; }
};

std::vector<ProtoTok> proto_tokens(std::string_view text);

struct ProtoField {
  std::optional<std::uint64_t> number;
  std::string name;
  std::string type;
  std::optional<std::string> label;
  std::optional<std::string> oneof;
};

// One value of an enum: its name and its number as written (int32, may be negative).
struct ProtoEnumValue {
  std::string name;
  std::int64_t number = 0;
};

struct ProtoTypeDecl {
  std::string full_name;  // Outer.Inner, without the package
  std::string name;
  std::vector<ProtoField> fields;
  std::vector<ProtoEnumValue> values;  // an enum's values, in file order
  std::vector<std::string> reserved;
  std::optional<std::string> parent;
  std::uint32_t start_line = 0, end_line = 0;
  bool is_enum = false;
  bool truncated = false;
  CutDigest cut;  // the fields, values and reserved entries past the cut
};

inline constexpr std::size_t SCHEMA_MAX_FIELDS = 500;

std::pair<std::optional<std::string>, std::vector<ProtoTypeDecl>> parse_proto_types(std::string_view text);
// 0x hex, leading-0 octal, else decimal; nothing on any other character or overflow.
std::optional<std::uint64_t> parse_proto_int(std::string_view text);
std::string proto_field_json(const ProtoField& field);
SchemaNodes extract_proto_messages(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                   vesk_core::RepoId repo);

// ---- Avro ----

// The rendered type of an Avro schema value: names qualified, unions joined
// by "|", map<V>, array<I>, a logical type in parentheses.
std::optional<std::string> avro_type(const Json& json, std::string_view ns, int depth);
SchemaNodes extract_avro_records(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                 vesk_core::RepoId repo);

}  // namespace vesk_code_extractors::schemas
