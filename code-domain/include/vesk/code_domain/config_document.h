#pragma once
// A format-preserving TOML document: the overlay file (and any TOML text) as
// written, so that a program can add and remove entries without touching a
// byte it did not mean to change.
//
// The TOML reader behind the typed configuration keeps no comments and no
// layout; this one keeps everything. Every piece of the source (blank and
// comment lines, indentation, quoting, number forms, line endings, a leading
// byte-order mark) belongs to some element and is rendered back unchanged, so
// parse-then-render gives back the very bytes that were read.
//
// Physically a document is its root body followed by one section per table
// header, each header with its key-value lines. Logically it is the tree TOML
// defines (tables, arrays of tables, values), built over those pieces; the
// parse checks the text against TOML 1.0 (strings and escapes, numbers,
// dates, duplicate keys, redefined tables, dotted-key rules) and refuses what
// a TOML reader refuses.
//
// Decoration. The blank lines, comment lines and indentation before a key line
// or a table header are that element's leading decoration (its "prefix"): a
// comment block sits with the element below it and leaves with it when it is
// removed. Within an array, the white space, newlines and comments before an
// element are its prefix, those after it (before the comma) its suffix.
//
// Positions. Every table header has a position: its ordinal among the headers
// of the source (the root body is 0). Rendering writes the sections in
// ascending position, ties in the order they were added, so a new table given
// the position of an existing one is written right after it.
//
// Hostile input: nesting of arrays and inline tables, and the parts of one
// key, are bounded (kMaxDepth); walks over the table tree use explicit stacks.
// Texts over 2 GiB are refused.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk_code_domain::config_document {

// Deepest nesting of arrays and inline tables in one value, and most parts in
// one dotted key, that a parse accepts.
inline constexpr std::size_t kMaxDepth = 128;

// The kind of a document item: a plain value of one type, a table (with a
// header, implied by a header, or made by dotted keys), or an array of tables.
enum class Kind : std::uint8_t {
  None,
  String,
  Integer,
  Float,
  Boolean,
  Datetime,
  Array,
  InlineTable,
  Table,
  ArrayOfTables,
};
// "none", "string", "integer", "float", "boolean", "datetime", "array",
// "inline table", "table", "array of tables".
std::string_view kind_name(Kind kind);

// A byte range of the document's text store. Spans stay valid for the life of
// the document (the store only grows); read them through Document::text.
struct Span {
  std::uint32_t off = 0;
  std::uint32_t len = 0;
};

// One part of a dotted key.
struct KeyPart {
  Span lead;   // white space before the part
  Span repr;   // the part as written: bare, "basic" or 'literal'
  Span name;   // the part decoded
  Span trail;  // white space after the part
};

struct Entry;
struct Composite;

// A plain value: a scalar, an array or an inline table.
struct Value {
  Kind kind = Kind::None;
  bool trailing_comma = false;  // array: a comma after the last element
  Span prefix;                  // decoration before the value
  Span repr;                    // a scalar as written (empty for arrays and inline tables)
  Span suffix;                  // decoration after the value (a key line's comment included)
  Span trailing;                // array / inline table: decoration before the closing bracket
  // Array elements / inline-table pairs (kept apart: most values have none).
  std::unique_ptr<Composite> inner;

  Value() = default;
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  const std::vector<Entry>& entries() const;
  std::vector<Entry>& entries();
};

// A key-value pair: a line of a table body, or a pair of an inline table.
struct Entry {
  Span prefix;  // decoration before the key
  std::vector<KeyPart> key;
  Value value;  // its prefix is the white space after '='
  Span eol;     // line end of a body line: "\n", "\r\n", or empty at the end of the text
};

struct Composite {
  std::vector<Value> items;
  std::vector<Entry> entries;
};

using TableId = std::uint32_t;

class Document {
 public:
  static constexpr TableId kRoot = 0;

  // Reads `text` as TOML. A leading byte-order mark is kept (and rendered
  // back). The error names the line and column of the first problem.
  static std::expected<Document, std::string> parse(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document as text: untouched pieces byte for byte.
  std::string render() const;

  // ---- reading

  std::string_view text(Span s) const { return std::string_view(buf_).substr(s.off, s.len); }

  // The keys of a table, in the order they first appear in the text.
  std::size_t size(TableId table) const;
  std::string_view key(TableId table, std::size_t i) const;
  Kind kind(TableId table, std::size_t i) const;
  // The index of `key` in `table`, or none.
  std::optional<std::size_t> find(TableId table, std::string_view key) const;
  // The plain value at `i`, or null when the item is a table or an array of
  // tables. Valid until the document changes.
  const Value* value(TableId table, std::size_t i) const;
  // The last key part of the line that defines the plain value at `i` (the
  // part naming it), or null for tables and arrays of tables.
  const KeyPart* key_part(TableId table, std::size_t i) const;
  // The table at `i` (a table item), or none.
  std::optional<TableId> table(TableId table, std::size_t i) const;
  // The tables of the array of tables at `i`, in order (empty for other items).
  std::vector<TableId> tables(TableId table, std::size_t i) const;
  // The leading decoration of the key line that defines item `i` (its first
  // line for a table made by dotted keys); empty for tables with headers.
  std::string_view key_decor(TableId table, std::size_t i) const;

  // The leading decoration of a table's header; empty for a table without one.
  std::string_view header_decor(TableId table) const;
  // The position of a table's header; none for the root and for tables
  // without a header.
  std::optional<std::uint64_t> position(TableId table) const;
  // The byte offset of a table's header (where its opening bracket is) in the
  // document's store: for a table read from the text, its offset in that
  // text; none for a table without a header of its own.
  std::optional<std::uint64_t> header_offset(TableId table) const;
  // The highest header position in the table and every table below it (a
  // table without a position counting as 0).
  std::uint64_t max_position(TableId table) const;
  // Whether the table exists only because a header below it names it.
  bool implied(TableId table) const;

  // The decoded text of a string value; none for other values.
  std::optional<std::string> string_value(const Value& v) const;
  // A value as TOML text, without its own leading and trailing decoration.
  std::string value_toml(const Value& v) const;

  // ---- changing

  // Appends `text` to the store and returns its span.
  Span add_text(std::string_view text);
  // A new basic-string value (double quotes, escapes where needed), without
  // decoration.
  Value make_string(std::string_view text);
  // A copy of `v` from `src` (possibly this document), spans moved into this
  // document's store.
  Value copy_value(const Document& src, const Value& v);
  // A copy of a key part of `src`.
  KeyPart copy_key(const Document& src, const KeyPart& part);
  // A key part for `name`: bare when it can be, else a basic string; one
  // space after it (before '=').
  KeyPart make_key(std::string_view name);
  // The plain value at `i`, to change in place (array elements, decoration).
  // Valid until the document changes otherwise.
  Value* value_mut(TableId table, std::size_t i);

  // Gives an implied table a header of its own, `[path]`, at `position`.
  std::expected<void, std::string> define(TableId table, std::uint64_t position);
  // Adds a table `[key]` (no key of that name may exist in `parent`, which
  // must be the root) with the leading decoration `decor`, at `position`.
  std::expected<TableId, std::string> add_table(TableId parent, std::string_view key, std::string_view decor,
                                                std::uint64_t position);
  // Adds `key = value` at the end of `table`'s body, with `decor` as the
  // line's leading decoration; the key must be new and the table must have a
  // header or be made by dotted keys.
  std::expected<void, std::string> add_value(TableId table, KeyPart key, std::string_view decor, Value value);
  // Copies table `src_table` of `src` (its body, header decoration and the
  // tables below it) as a new last element of the array of tables `key` of
  // `parent` (created when absent), with `decor` as its leading decoration and
  // every copied header at `position`. Returns the new element. `src` is
  // another document.
  std::expected<TableId, std::string> append_table(TableId parent, std::string_view key, const Document& src,
                                                   TableId src_table, std::string_view decor, std::uint64_t position);
  // Removes item `key` of `table`: a value with its key line, or a table or
  // array of tables with its headers, lines and everything below it.
  std::expected<void, std::string> remove(TableId table, std::string_view key);
  // Removes element `i` of the array of tables `key` of `table`.
  std::expected<void, std::string> remove_table(TableId table, std::string_view key, std::size_t i);

 private:
  struct Section;
  struct Node;
  struct Child;
  class Parser;
  class Indexer;

  Document();

  std::string buf_;
  bool bom_ = false;
  Span trailing_;
  std::vector<Section> sections_;  // [0] is the root body
  std::vector<Node> nodes_;        // the logical tables; [0] is the root

  const Child& child(TableId table, std::size_t i) const;
  std::optional<std::uint32_t> find_child(std::uint32_t node, std::string_view name) const;
  // Builds the table tree over all sections, or places one new section or
  // line; these throw on what TOML refuses.
  void index_all();
  void index_section(std::uint32_t s);
  void index_entry(TableId table, std::uint32_t s, std::uint32_t e, std::uint32_t from_part = 0);
  // Puts the sections in written order and rebuilds the tree; the error of a
  // tree TOML would refuse.
  std::optional<std::string> reindex();
  // Removes the listed lines (section, entry) and sections, then reindexes.
  std::expected<void, std::string> erase(std::vector<std::pair<std::uint32_t, std::uint32_t>> entries,
                                         std::vector<std::uint32_t> sections);
  // The lines and sections of a table and everything below it.
  void collect(std::uint32_t node, std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
               std::vector<std::uint32_t>& sections) const;
  std::vector<std::uint32_t> render_order() const;
  void render_value(std::string& out, const Value& v) const;
  void render_entry(std::string& out, const Entry& e) const;
  void render_key(std::string& out, const std::vector<KeyPart>& key) const;
  Span copy_span(const Document& src, Span s);
  Entry copy_entry(const Document& src, const Entry& e);
};

}  // namespace vesk_code_domain::config_document
