#pragma once
// Internals of the format-preserving TOML document shared by its sources: the
// physical sections, the logical table tree built over them, and the string
// lexer that both the parse and the reading of string values use.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/config_document.h"

namespace vesk_code_domain::config_document {

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The root body (no header) or one table header with the key lines below it.
struct Document::Section {
  bool header = false;
  bool array = false;  // [[...]]
  Span prefix;         // decoration before the header line
  std::vector<KeyPart> key;
  Span suffix;  // white space and comment after the closing bracket
  Span eol;
  std::uint64_t position = 0;
  std::vector<Entry> entries;
};

// How a logical table came to be.
enum class Origin : std::uint8_t {
  Root,
  Header,   // [a.b]
  Element,  // one [[a.b]] table
  Implied,  // named only as a prefix of headers below it
  Dotted,   // made by the dotted keys of one section's lines
  Array,    // the array of tables holding Element tables
};

// One key of a logical table. For a plain value, `a` and `b` are the section
// and entry of its key line; for a table or an array of tables, `a` is its node.
struct Document::Child {
  Span name;
  Kind kind = Kind::None;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

struct Document::Node {
  Origin origin = Origin::Root;
  // Root, Header, Element: the table's own section. Implied: the header
  // section that named it. Dotted: the section of its key lines.
  std::uint32_t section = kNone;
  // Dotted: the first key line that made it.
  std::uint32_t entry = kNone;
  // Implied, Dotted: how many key parts of that header or line name it.
  std::uint32_t depth = 0;
  std::vector<Child> children;
  // Name hash -> child, built once a table has more than a few keys.
  std::unique_ptr<std::unordered_multimap<std::uint64_t, std::uint32_t>> index;
  std::vector<std::uint32_t> elements;  // Array: its tables, in order
};

namespace detail {

// A problem found while reading, at a byte offset of the text.
struct LexError {
  std::size_t at;
  std::string what;
};

inline bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Reads the string that starts at `p` in `s` (at its opening quote, any of the
// four forms) and returns the offset just past its closing quotes. With `out`
// the decoded text is appended there. Throws LexError. `multiline_ok` false
// refuses the triple-quoted forms (keys).
std::size_t lex_string(std::string_view s, std::size_t p, std::string* out, bool multiline_ok);

// The text in TOML basic-string form: double quotes, with \" \\ and escapes
// for control characters.
std::string basic_quoted(std::string_view text);

}  // namespace detail
}  // namespace vesk_code_domain::config_document
