// Reading TOML text into the physical pieces of a document: the root body and
// one section per header, each key line with its decoration, values with
// theirs. Every lexical rule of TOML 1.0 is checked here (strings and escapes,
// integers, floats, dates and times, comments, line ends); duplicate keys and
// table rules are the logical tree's (config_document.cc).
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "config_document_internal.h"
#include "vesk/core/json.h"
#include "vesk/core/utf8.h"

namespace vesk_code_domain::config_document {
namespace detail {
namespace {

// At file level for the lexers, which carry their own offset; inside Parser the member of the same
// name takes over and reports at `p_`.
[[noreturn]] void fail(std::size_t at, std::string what) { throw LexError{at, std::move(what)}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Control characters a string or comment may not hold unescaped: U+0000 to
// U+001F except tab, and U+007F. Line ends are handled by the callers.
bool is_control(char c) {
  // The unsigned view matters where `char` is signed: a UTF-8 byte such as 0xC3 would be negative
  // there and pass for a value below 0x20.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

// The caller has already checked the digit with is_hex or a narrower test; any other character
// gives a meaningless number, not an error.
unsigned hex_value(char c) {
  if (is_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// An escape sequence of a basic string at `p` (the backslash). Returns the
// offset past it; the decoded character goes to `out`.
std::size_t lex_escape(std::string_view s, std::size_t p, std::string* out) {
  // A backslash as the very last byte has no character to look at, so this test must come before
  // the read of `s[p + 1]`.
  if (p + 1 >= s.size()) fail(p, "unterminated string");
  const char e = s[p + 1];
  char simple = 0;
  switch (e) {
    case 'b':
      simple = '\b';
      break;
    case 't':
      simple = '\t';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'r':
      simple = '\r';
      break;
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case 'u':
    case 'U': {
      const std::size_t digits = e == 'u' ? 4 : 8;
      // Checked once for the whole escape, so the digit loop can index without a bounds test of
      // its own.
      if (p + 2 + digits > s.size()) fail(p, "unterminated unicode escape");
      std::uint32_t cp = 0;
      for (std::size_t i = 0; i < digits; ++i) {
        const char h = s[p + 2 + i];
        if (!is_hex(h)) fail(p + 2 + i, fmt::format("escape \\{} needs {} hexadecimal digits", e, digits));
        cp = cp * 16 + hex_value(h);
      }
      // Surrogates and values above U+10FFFF have no UTF-8 form. Letting one through would break
      // the valid UTF-8 that parse() requires of its input.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        fail(p, fmt::format("escape \\{} names no unicode scalar value", s.substr(p + 1, digits + 1)));
      if (out) vesk_core::utf8::append(*out, static_cast<char32_t>(cp));
      return p + 2 + digits;
    }
    default:
      // Since fail() does not return, every path that reaches the push below has set `simple`.
      fail(p, fmt::format("unknown escape sequence \\{}",
                          e == '\n' || e == '\r' ? std::string("<newline>") : std::string(1, e)));
  }
  if (out) out->push_back(simple);
  return p + 2;
}

// A line end at `p` inside a multi-line string: "\n" or "\r\n". Returns its
// length (0 when there is none); a lone "\r" is an error.
std::size_t newline_at(std::string_view s, std::size_t p) {
  // At the end of the text both tests fail and the result is 0, so callers may pass an offset
  // equal to the size.
  if (p < s.size() && s[p] == '\n') return 1;
  if (p < s.size() && s[p] == '\r') {
    if (p + 1 < s.size() && s[p + 1] == '\n') return 2;
    fail(p, "a carriage return must be followed by a line feed");
  }
  return 0;
}

}  // namespace

// With a null `out` the same walk is a pure syntax check. That is how value() uses it, while key()
// asks for the decoded name.
std::size_t lex_string(std::string_view s, std::size_t p, std::string* out, bool multiline_ok) {
  const char q = s[p];
  const bool literal = q == '\'';
  // The empty string `""` followed by anything but a third quote does not match here. It falls to
  // the single-line branch, which finds its closing quote at once and returns the start plus 2.
  const bool multi = s.substr(p, 3) == (literal ? "'''" : "\"\"\"");
  const std::size_t open = p;
  if (multi) {
    if (!multiline_ok) fail(p, "a key cannot be a multi-line string");
    p += 3;
    // A newline right after the opening quotes is not part of the text.
    p += newline_at(s, p);
    for (;;) {
      // Reported at the opening quotes, since the end of the text would tell the reader little
      // about which string was left open.
      if (p >= s.size()) fail(open, "unterminated multi-line string");
      const char c = s[p];
      if (c == q) {
        // Quotes are counted as a run because one or two of them are ordinary text in this form.
        // The closing three are the last of the run: `"""a"""""` ends in a run of 5, so 2 quotes
        // join the text and 3 close it.
        std::size_t run = 0;
        while (p + run < s.size() && s[p + run] == q) ++run;
        if (run >= 3) {
          // At most two quotes of text may touch the closing three, hence the limit of 5.
          if (run > 5) fail(p, "too many quotes at the end of a multi-line string");
          if (out) out->append(run - 3, q);
          return p + run;
        }
        // A run of one or two closes nothing and is kept as text.
        if (out) out->append(run, q);
        p += run;
        continue;
      }
      if (const std::size_t nl = newline_at(s, p)) {
        // The line end is copied as written, so "\r\n" stays two bytes in the decoded text.
        if (out) out->append(s.substr(p, nl));
        p += nl;
        continue;
      }
      if (!literal && c == '\\') {
        // A backslash ending a line drops the line end and the white space
        // after it.
        std::size_t k = p + 1;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
        // White space between the backslash and the line end is tolerated. If no line end follows,
        // `p` has not moved and the backslash is handed to lex_escape, which refuses a backslash
        // before a space.
        if (newline_at(s, k)) {
          // Swallows blank lines and indentation alike up to the next visible character: `one \`,
          // an empty line and `  two` decode to `one two`.
          while (k < s.size()) {
            if (s[k] == ' ' || s[k] == '\t') {
              ++k;
            } else if (const std::size_t nl = newline_at(s, k)) {
              k += nl;
            } else {
              break;
            }
          }
          p = k;
          continue;
        }
        p = lex_escape(s, p, out);
        continue;
      }
      if (is_control(c)) fail(p, "control characters must be escaped in a string");
      if (out) out->push_back(c);
      ++p;
    }
  }
  ++p;
  for (;;) {
    // A line end stops the single-line forms even when a quote follows on a later line, so a
    // forgotten quote is reported at its own string and not further down.
    if (p >= s.size() || s[p] == '\n' || s[p] == '\r') fail(open, "unterminated string");
    const char c = s[p];
    if (c == q) return p + 1;
    // Literal strings have no escapes, so there a backslash goes through as an ordinary character.
    if (!literal && c == '\\') {
      p = lex_escape(s, p, out);
      continue;
    }
    if (is_control(c)) fail(p, "control characters must be escaped in a string");
    if (out) out->push_back(c);
    ++p;
  }
}

// The inverse of lex_string for single-line basic strings: reading the result back yields `text`
// again, provided `text` is valid UTF-8.
std::string basic_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace detail

using detail::hex_value;
using detail::is_control;
using detail::is_digit;
using detail::is_hex;
using detail::LexError;

// A recursive-descent reader with one cursor, `p_`, that moves forward through the text. Each
// method starts at the cursor and leaves it just past what it read. Pieces are recorded as spans
// of the text instead of copies, and neighbouring spans leave out just the punctuation between
// them (brackets, dots, `=`, commas), which is what lets the layout be kept. Any error leaves by
// LexError.
class Document::Parser {
 public:
  Parser(Document& d, std::string_view s) : d_(d), s_(s) {}

  // `decor` marks where the decoration of the next header or key line begins. Blank lines and
  // comments move the cursor but not `decor`, so they gather into one prefix. For "# a\n\n  k = 1"
  // the entry starts at offset 7 and its prefix is bytes 0 to 7.
  void run() {
    // Offsets still count the three bytes of the mark. Starting `decor` after them keeps the mark
    // out of the first prefix, and the flag remembers it instead.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
      d_.bom_ = true;
      p_ = 3;
    }
    // The root body must exist before the first line is read, because entry() appends to the last
    // section and key lines may come before any header.
    d_.sections_.emplace_back();
    std::size_t decor = p_;
    for (;;) {
      skip_ws();
      if (p_ >= s_.size()) {
        // Decoration with no header or key line after it belongs to the document as a whole.
        d_.trailing_ = span(decor, p_);
        return;
      }
      const char c = s_[p_];
      if (c == '#') {
        comment();
        line_end();
      } else if (c == '\n' || c == '\r') {
        line_end();
      } else if (c == '[') {
        header(decor);
        decor = p_;
      } else {
        entry(decor);
        decor = p_;
      }
    }
  }

 private:
  Document& d_;
  // The caller's text, not the document's own buffer, so it is unaffected when decoded keys are
  // added to the document.
  std::string_view s_;
  std::size_t p_ = 0;
  // Headers read so far; gives each section its position, counted from 1, while the root body
  // keeps 0.
  std::uint64_t headers_ = 0;

  // Reports at the cursor, so it must be called while `p_` still stands on the offending
  // character. The number and date checks run after their token is consumed and therefore throw
  // with an offset of their own.
  [[noreturn]] void fail(std::string what) const { throw LexError{p_, std::move(what)}; }

  // The zero at the end of the text matches none of the characters the callers compare with, which
  // saves them a separate end test.
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  bool at_end() const { return p_ >= s_.size(); }

  // The narrowing to 32 bits loses nothing because parse() refuses texts of 2^30 bytes or more.
  Span span(std::size_t from, std::size_t to) const {
    return Span{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from)};
  }

  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }

  // A comment from its '#' up to (not including) the line end.
  void comment() {
    ++p_;
    while (p_ < s_.size() && s_[p_] != '\n') {
      const char c = s_[p_];
      if (c == '\r') {
        // Returns with the cursor on the carriage return, so that the whole "\r\n" is left for
        // line_end() to take.
        if (p_ + 1 < s_.size() && s_[p_ + 1] == '\n') return;
        fail("a carriage return must be followed by a line feed");
      }
      if (detail::is_control(c)) fail("control characters are not allowed in comments");
      ++p_;
    }
  }

  // A line end (or the end of the text); anything else is an error.
  Span line_end() {
    const std::size_t from = p_;
    // The last line may lack a line end; it gets an empty span at the end of the text.
    if (p_ >= s_.size()) return span(from, from);
    if (s_[p_] == '\n') {
      ++p_;
    } else if (s_[p_] == '\r' && p_ + 1 < s_.size() && s_[p_ + 1] == '\n') {
      p_ += 2;
    } else if (s_[p_] == '\r') {
      fail("a carriage return must be followed by a line feed");
    } else {
      fail(fmt::format("expected the end of the line, found {}", shown(p_)));
    }
    return span(from, p_);
  }

  // White space, comments and line ends between the elements of an array.
  void skip_decor() {
    for (;;) {
      skip_ws();
      if (p_ >= s_.size()) return;
      if (s_[p_] == '#') {
        comment();
      } else if (s_[p_] == '\n' || s_[p_] == '\r') {
        line_end();
      } else {
        return;
      }
    }
  }

  std::string shown(std::size_t at) const {
    if (at >= s_.size()) return "the end of the text";
    const char c = s_[at];
    if (c == '\n' || c == '\r') return "a line end";
    if (static_cast<unsigned char>(c) < 0x20) return fmt::format("character U+{:04X}", static_cast<unsigned char>(c));
    // Takes the whole UTF-8 sequence, so the message does not cut a character in half. `at` has to
    // be the start of a character.
    const std::size_t n = std::min(vesk_core::utf8::seq_len(static_cast<unsigned char>(c)), s_.size() - at);
    return fmt::format("'{}'", s_.substr(at, n));
  }

  void expect(char c) {
    if (peek() != c) fail(fmt::format("expected '{}', found {}", c, shown(p_)));
    ++p_;
  }

  // A suffix (white space and an optional comment) then the line end.
  void close_line(Span& suffix, Span& eol) {
    // White space without a comment is still recorded as suffix, so trailing blanks survive.
    // Anything else after the value or bracket, as in `[a] x`, is refused by line_end().
    const std::size_t from = p_;
    skip_ws();
    if (peek() == '#') comment();
    suffix = span(from, p_);
    eol = line_end();
  }

  void header(std::size_t decor) {
    Section sec;
    sec.header = true;
    sec.prefix = span(decor, p_);
    ++p_;
    // The second bracket must follow directly. In `[ [a]]` the space makes this an ordinary
    // header, and key() then fails on the inner bracket.
    if (peek() == '[') {
      sec.array = true;
      ++p_;
    }
    sec.key = key();
    expect(']');
    if (sec.array) {
      if (peek() != ']') fail("an array-of-tables header ends with ']]' (brackets together)");
      ++p_;
    }
    close_line(sec.suffix, sec.eol);
    // Numbered once the whole line has been read without error, in file order.
    sec.position = ++headers_;
    d_.sections_.push_back(std::move(sec));
  }

  void entry(std::size_t decor) {
    Entry e;
    e.prefix = span(decor, p_);
    e.key = key();
    expect('=');
    const std::size_t from = p_;
    skip_ws();
    // value() leaves its start in `prefix.off`, which closes the white space after `=`. In `k = 1`
    // that space is bytes 3 to 4 and the value starts at 4.
    e.value = value(0);
    e.value.prefix = span(from, e.value.prefix.off);
    close_line(e.value.suffix, e.eol);
    // Key lines go to the section opened last, so run() must handle lines strictly in file order.
    d_.sections_.back().entries.push_back(std::move(e));
  }

  // A dotted key with the white space around each part; stops before '=' or ']'.
  std::vector<KeyPart> key() {
    std::vector<KeyPart> parts;
    for (;;) {
      KeyPart part;
      std::size_t from = p_;
      skip_ws();
      part.lead = span(from, p_);
      from = p_;
      const char c = peek();
      if (c == '"' || c == '\'') {
        std::string name;
        p_ = detail::lex_string(s_, p_, &name, false);
        part.repr = span(from, p_);
        // A key without escapes names itself: no copy is kept.
        if (name == s_.substr(from + 1, p_ - from - 2)) {
          part.name = Span{part.repr.off + 1, part.repr.len - 2};
        } else {
          part.name = d_.add_text(name);
        }
      } else if (detail::is_bare_key_char(c)) {
        while (p_ < s_.size() && detail::is_bare_key_char(s_[p_])) ++p_;
        part.repr = part.name = span(from, p_);
      } else {
        // Also catches a missing part, as in `a..b`, `[]` or a line that starts with `=`.
        fail(fmt::format("expected a key, found {}", shown(p_)));
      }
      from = p_;
      skip_ws();
      part.trail = span(from, p_);
      parts.push_back(part);
      // Tested after the push, so a key of exactly kMaxDepth parts is still accepted.
      if (parts.size() > kMaxDepth) fail(fmt::format("a key of more than {} dotted parts", kMaxDepth));
      if (peek() != '.') return parts;
      ++p_;
    }
  }

  // After a scalar: the next character must end it.
  void end_of_scalar() {
    if (at_end()) return;
    const char c = s_[p_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}') return;
    fail(fmt::format("unexpected {} after a value", shown(p_)));
  }

  // One value without its decoration; `prefix.off` is set to where it starts
  // so the caller can close the decoration before it.
  Value value(std::size_t depth) {
    Value v;
    const std::size_t from = p_;
    v.prefix = span(from, from);
    const char c = peek();
    if (c == '"' || c == '\'') {
      v.kind = Kind::String;
      // The string is checked but its decoded text is dropped; only the span is kept.
      p_ = detail::lex_string(s_, p_, nullptr, true);
    } else if (c == '[') {
      // Arrays and inline tables recurse through this method, so the limit also bounds the use of
      // the call stack on deeply nested input.
      if (depth >= kMaxDepth) fail(fmt::format("arrays and inline tables nested more than {} deep", kMaxDepth));
      array(v, depth + 1);
      return v;
    } else if (c == '{') {
      if (depth >= kMaxDepth) fail(fmt::format("arrays and inline tables nested more than {} deep", kMaxDepth));
      inline_table(v, depth + 1);
      return v;
    } else if (s_.substr(p_, 4) == "true") {
      v.kind = Kind::Boolean;
      p_ += 4;
    } else if (s_.substr(p_, 5) == "false") {
      v.kind = Kind::Boolean;
      // The letters `i` and `n` below admit `inf` and `nan`; check_number() turns away other words
      // beginning with them.
      p_ += 5;
    } else if (c == '+' || c == '-' || c == 'i' || c == 'n' || detail::is_digit(c)) {
      v.kind = number_or_date();
    } else {
      fail(fmt::format("expected a value, found {}", shown(p_)));
    }
    v.repr = span(from, p_);
    end_of_scalar();
    return v;
  }

  // Decoration before a comma or the closing bracket belongs to the item before it, and `trailing`
  // is set when the bracket follows a comma or the opening. So `[1, 2 ]` gives item 2 a one-space
  // suffix, while `[1, 2, ]` sets `trailing_comma` and puts the space in `trailing`.
  void array(Value& v, std::size_t depth) {
    v.kind = Kind::Array;
    ++p_;
    for (;;) {
      const std::size_t from = p_;
      skip_decor();
      if (at_end()) fail("unterminated array");
      if (peek() == ']') {
        // With items present, this point can be reached only after a comma; with none, the array
        // is empty.
        v.trailing_comma = !v.items().empty();
        v.trailing = span(from, p_);
        ++p_;
        return;
      }
      const std::size_t start = p_;
      // A stray comma, as in `[,]` or `[1,,2]`, ends up here and is refused as a missing value.
      Value item = value(depth);
      item.prefix = span(from, start);
      const std::size_t after = p_;
      skip_decor();
      item.suffix = span(after, p_);
      v.items().push_back(std::move(item));
      if (peek() == ',') {
        ++p_;
      } else if (peek() == ']') {
        ++p_;
        return;
      } else {
        fail(fmt::format("expected ',' or ']' in an array, found {}", shown(p_)));
      }
    }
  }

  void inline_table(Value& v, std::size_t depth) {
    v.kind = Kind::InlineTable;
    ++p_;
    const std::size_t open = p_;
    skip_ws();
    if (peek() == '}') {
      v.trailing = span(open, p_);
      ++p_;
      return;
    }
    // Steps back over the white space, so that it becomes the prefix of the first entry instead of
    // being lost.
    p_ = open;
    for (;;) {
      Entry e;
      const std::size_t from = p_;
      skip_ws();
      e.prefix = span(from, p_);
      e.key = key();
      expect('=');
      const std::size_t eq = p_;
      skip_ws();
      const std::size_t start = p_;
      e.value = value(depth);
      e.value.prefix = span(eq, start);
      const std::size_t after = p_;
      skip_ws();
      e.value.suffix = span(after, p_);
      v.entries().push_back(std::move(e));
      if (peek() == ',') {
        // After a comma the loop demands another key, so `{a = 1,}` fails in key(); trailing
        // commas are accepted in arrays but not here.
        ++p_;
      } else if (peek() == '}') {
        ++p_;
        break;
      } else {
        fail(fmt::format("expected ',' or '}}' in an inline table, found {}", shown(p_)));
      }
    }
    // Runs once all entries are in. Nested inline tables have made their own check by then, so
    // just this level and its dotted paths are left.
    check_inline_keys(v);
  }

  // Duplicate keys within one inline table, dotted keys included.
  void check_inline_keys(const Value& v) {
    // Each path is its names, each length-prefixed so that no two paths share
    // a spelling; the flag tells a table made by dotted keys from a value.
    std::unordered_map<std::string, bool> seen;
    // For `{a.b = 1, a.c = 2}` the path `1:a` is stored as a table, so the second key may pass
    // through it, and `1:a1:c` is new. `{a = 1, a.b = 2}` fails because `1:a` is stored as a
    // value, and `{a.b = 1, a = 2}` fails because the last part already exists.
    for (const Entry& e : v.entries()) {
      std::string path;
      for (std::size_t i = 0; i < e.key.size(); ++i) {
        const std::string_view name = d_.text(e.key[i].name);
        path += fmt::format("{}:", name.size());
        path += name;
        const bool last = i + 1 == e.key.size();
        // Every prefix of the path is entered, not just the full key. An inline table given as a
        // value counts as a value here, so dotted keys cannot add to it later.
        auto [it, fresh] = seen.emplace(path, !last);
        if (fresh) continue;
        if (last || !it->second)
          throw LexError{e.key[i].repr.off, fmt::format("duplicate key `{}` in an inline table", name)};
      }
    }
  }

  // An integer, float, date-time, date or time; the token is taken whole and
  // then checked.
  Kind number_or_date() {
    const std::size_t from = p_;
    auto token_char = [](char c) { return detail::is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; };
    while (p_ < s_.size() && token_char(s_[p_])) ++p_;
    // A date and a time may be separated by one space.
    if (p_ - from == 10 && is_date_shape(s_.substr(from, 10)) && p_ + 1 < s_.size() && s_[p_] == ' ' &&
        detail::is_digit(s_[p_ + 1])) {
      // The space is taken only when a digit follows, so in `1979-05-27 # note` the token ends
      // with the date.
      ++p_;
      while (p_ < s_.size() && token_char(s_[p_])) ++p_;
    }
    const std::string_view t = s_.substr(from, p_ - from);
    // Dates are tried before numbers because both begin with digits. A near miss such as
    // `1979-5-27` is not of this shape and fails in check_number() as no TOML value.
    if (t.size() >= 10 && is_date_shape(t.substr(0, 10))) {
      check_date(t.substr(0, 10), from);
      if (t.size() > 10) {
        const char sep = t[10];
        if (sep != 'T' && sep != 't' && sep != ' ') throw LexError{from + 10, "expected 'T' or a space after a date"};
        // An empty rest, as in `1979-05-27T`, is refused by check_time() too, since it wants at
        // least HH:MM:SS.
        check_time(t.substr(11), from + 11, true);
      }
      return Kind::Datetime;
    }
    if (t.size() >= 3 && detail::is_digit(t[0]) && detail::is_digit(t[1]) && t[2] == ':') {
      // A time without a date may not carry an offset, hence the false.
      check_time(t, from, false);
      return Kind::Datetime;
    }
    return check_number(t, from);
  }

  // Looks at exactly ten characters without a length test, so callers pass at least that many.
  // Digits and dashes are checked here; ranges are left to check_date().
  static bool is_date_shape(std::string_view t) {
    for (std::size_t i = 0; i < 10; ++i) {
      if (i == 4 || i == 7) {
        if (t[i] != '-') return false;
      } else if (!detail::is_digit(t[i])) {
        return false;
      }
    }
    return true;
  }

  static unsigned two_digits(std::string_view t, std::size_t i) {
    return static_cast<unsigned>((t[i] - '0') * 10 + (t[i + 1] - '0'));
  }

  // `at` is the offset of the token in the text, so an error can point at the month (+5) or the
  // day (+8).
  void check_date(std::string_view t, std::size_t at) {
    const unsigned year = two_digits(t, 0) * 100 + two_digits(t, 2);
    const unsigned month = two_digits(t, 5);
    const unsigned day = two_digits(t, 8);
    // Must come before the table lookup, which uses `month - 1` as its index.
    if (month < 1 || month > 12) throw LexError{at + 5, fmt::format("month {} is not between 1 and 12", month)};
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Centuries are leap years only when divisible by 400: 2000-02-29 passes, 1900-02-29 is
    // refused with 28 as the last day.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned most = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > most) throw LexError{at + 8, fmt::format("day {} is not between 1 and {}", day, most)};
  }

  // HH:MM:SS with an optional fraction, then (with `offset_ok`) an optional
  // Z or +HH:MM / -HH:MM.
  void check_time(std::string_view t, std::size_t at, bool offset_ok) {
    auto digits2 = [&](std::size_t i) {
      return i + 1 < t.size() && detail::is_digit(t[i]) && detail::is_digit(t[i + 1]);
    };
    // The last test, digits2(6), guarantees at least eight characters, so the fixed offsets below
    // and the start at 8 are in range. Times without seconds, such as `07:32`, fail here.
    if (!(digits2(0) && t.size() > 2 && t[2] == ':' && digits2(3) && t.size() > 5 && t[5] == ':' && digits2(6)))
      throw LexError{at, "a time is written HH:MM:SS"};
    if (two_digits(t, 0) > 23) throw LexError{at, "hour is not between 0 and 23"};
    if (two_digits(t, 3) > 59) throw LexError{at + 3, "minute is not between 0 and 59"};
    if (two_digits(t, 6) > 59) throw LexError{at + 6, "second is not between 0 and 59"};
    std::size_t i = 8;
    if (i < t.size() && t[i] == '.') {
      ++i;
      const std::size_t digits = i;
      while (i < t.size() && detail::is_digit(t[i])) ++i;
      if (i == digits) throw LexError{at + i, "a fraction of a second needs digits"};
    }
    if (i == t.size()) return;
    if (!offset_ok) throw LexError{at + i, "unexpected text after a time"};
    if ((t[i] == 'Z' || t[i] == 'z') && i + 1 == t.size()) return;
    // The length must match exactly: in `07:32:00-07:00` the sign is at 8 and 8 + 6 is the full
    // size of 14, so nothing can trail the offset.
    if ((t[i] == '+' || t[i] == '-') && i + 6 == t.size() && digits2(i + 1) && t[i + 3] == ':' && digits2(i + 4)) {
      if (two_digits(t, i + 1) > 23) throw LexError{at + i + 1, "offset hour is not between 0 and 23"};
      if (two_digits(t, i + 4) > 59) throw LexError{at + i + 4, "offset minute is not between 0 and 59"};
      return;
    }
    throw LexError{at + i, "expected Z or an offset +HH:MM after a time"};
  }

  // Digits of `t` from `i` with single underscores between digits; returns
  // the offset past them (== i when there are none).
  static std::size_t digit_run(std::string_view t, std::size_t i, bool (*digit)(char), std::size_t at) {
    const std::size_t from = i;
    while (i < t.size()) {
      if (digit(t[i])) {
        ++i;
      } else if (t[i] == '_' && i > from && digit(t[i - 1]) && i + 1 < t.size() && digit(t[i + 1])) {
        ++i;
      } else {
        break;
      }
    }
    if (i < t.size() && t[i] == '_') throw LexError{at + i, "an underscore must sit between two digits"};
    return i;
  }

  Kind check_number(std::string_view t, std::size_t at) {
    std::size_t i = 0;
    const bool sign = !t.empty() && (t[0] == '+' || t[0] == '-');
    if (sign) ++i;
    const std::string_view rest = t.substr(i);
    // Compared after the sign is removed, so `+inf` and `-nan` are floats as well.
    if (rest == "inf" || rest == "nan") return Kind::Float;
    auto bad = [&] { throw LexError{at, fmt::format("`{}` is not a TOML value", t)}; };
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
      // Refusing the sign here also means the prefix sits at the start of `t`, which the fixed
      // index 2 below relies on.
      if (sign) throw LexError{at, "a hexadecimal, octal or binary integer takes no sign"};
      bool (*digit)(char) = rest[1] == 'x'   ? +[](char c) { return is_hex(c); }
                            : rest[1] == 'o' ? +[](char c) { return c >= '0' && c <= '7'; }
                                             : +[](char c) { return c == '0' || c == '1'; };
      const unsigned base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
      const std::size_t end = digit_run(t, 2, digit, at);
      // The first test catches a bare prefix such as `0x`, the second a digit outside the base, as
      // in `0b12`.
      if (end == 2 || end != t.size()) bad();
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      std::uint64_t v = 0;
      for (std::size_t k = 2; k < t.size(); ++k) {
        if (t[k] == '_') continue;
        const unsigned d = hex_value(t[k]);
        // Tests before multiplying, so `v` itself cannot overflow. 0x7FFFFFFFFFFFFFFF just passes:
        // before its last digit `v` is 2^59 - 1, equal to the limit. 0x8000000000000000 arrives
        // there with 2^59 and is refused.
        if (v > (kMax - d) / base) throw LexError{at, fmt::format("`{}` does not fit a 64-bit integer", t)};
        v = v * base + d;
      }
      return Kind::Integer;
    }
    auto dec = +[](char c) { return is_digit(c); };
    const std::size_t int_end = digit_run(t, i, dec, at);
    if (int_end == i) bad();
    // A lone `0` is fine, also before a point or an exponent; `007` and `0_1` are not. Exponents
    // are not held to this rule, so `1e06` passes.
    if (t[i] == '0' && int_end - i > 1) throw LexError{at, "leading zeros are not allowed"};
    std::size_t k = int_end;
    bool is_float = false;
    if (k < t.size() && t[k] == '.') {
      is_float = true;
      const std::size_t frac_end = digit_run(t, k + 1, dec, at);
      if (frac_end == k + 1) throw LexError{at + k, "a decimal point needs digits on both sides"};
      k = frac_end;
    }
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
      is_float = true;
      ++k;
      if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
      const std::size_t exp_end = digit_run(t, k, dec, at);
      if (exp_end == k) throw LexError{at + k, "an exponent needs digits"};
      k = exp_end;
    }
    // Leftovers such as the second point of `1.2.3` make the whole token invalid.
    if (k != t.size()) bad();
    // The C conversion functions stop at an underscore, so the range check needs a copy without
    // them.
    std::string plain;
    for (const char c : t)
      if (c != '_') plain.push_back(c);
    // strtod and strtoll set errno on a range error but do not clear it on success, so an older
    // value would be mistaken for one.
    errno = 0;
    if (is_float) {
      const double d = std::strtod(plain.c_str(), nullptr);
      // ERANGE is also set on underflow. Asking for an infinite result as well refuses `1e400` but
      // accepts `1e-400`, which rounds to zero or nearly so.
      if (errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL))
        throw LexError{at, fmt::format("`{}` is beyond the range of a float", t)};
      return Kind::Float;
    }
    (void)std::strtoll(plain.c_str(), nullptr, 10);
    // The sign is part of `plain`, so -9223372036854775808 fits while 9223372036854775808 does
    // not.
    if (errno == ERANGE) throw LexError{at, fmt::format("`{}` does not fit a 64-bit integer", t)};
    return Kind::Integer;
  }
};

namespace {

// Texts are stored with 32-bit offsets; what is read must leave room for
// the decoded keys and later additions.
constexpr std::size_t kMaxText = std::size_t{1} << 30;

std::string located(std::string_view text, std::size_t at, std::string_view what) {
  at = std::min(at, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {}, column {}: {}", line, at - line_start + 1, what);
}

}  // namespace

// Errors come back as text, not as exceptions: LexError and std::bad_alloc are both turned into
// the unexpected result, and the partly filled document is dropped.
std::expected<Document, std::string> Document::parse(std::string_view text) {
  if (text.size() >= kMaxText) return std::unexpected(fmt::format("a text of {} bytes is too large", text.size()));
  // Done before any lexing, because the lexers copy bytes above 0x7F without looking at them.
  if (!vesk_core::json::is_valid_utf8(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
  Document d;
  try {
    // The buffer receives an exact copy before parsing begins, so offsets taken in `text` are
    // valid in the document too, and check_inline_keys() can look up names while the parse is
    // still running.
    d.buf_.assign(text);
    Parser(d, text).run();
    // Needs the complete list of sections, so it follows the run. Being in the same try block, a
    // LexError thrown here is also reported by line and column.
    d.index_all();
  } catch (const LexError& e) {
    return std::unexpected(located(text, e.at, e.what));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while reading"));
  }
  return d;
}

}  // namespace vesk_code_domain::config_document
