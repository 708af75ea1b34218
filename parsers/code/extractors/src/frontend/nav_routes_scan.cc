// One left-to-right pass over a TypeScript or JavaScript text that finds the
// object literals with their keys and value spans, while braces inside
// strings, template literals, comments and regular expressions stay text.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nav_text.h"
#include "vesk/code_extractors/frontend/nav_routes.h"

namespace vesk_code_extractors::nav_routes {

namespace {

// Each "{" outside template text opens an Object frame, code blocks included; the key test in
// pop_one sorts them out later. Substitution is the `${...}` part of a template literal.
enum class FrameKind : std::uint8_t { Object = 0, Array = 1, Paren = 2, Template = 3, Substitution = 4 };

// One open bracket or template. expect_key holds from "{" or "," until the next token, and
// in_value while the value of the last key is still running; both matter for Object frames.
struct Frame {
  std::vector<Key> keys;
  std::size_t open = 0;
  bool expect_key = false;
  bool in_value = false;
  FrameKind kind = FrameKind::Object;
};

// The class of the last significant token: a punctuation byte, or one of these.
constexpr int PREV_START = -1;
// Real bytes are 0 to 255, so the negative classes cannot collide with one.
constexpr int PREV_WORD = -2;

// A regular expression may start after these (or at the start of the text).
bool regex_may_follow(int prev) {
  // The closing brackets are absent from the list below: after `)`, `]` or `}` a slash is read as
  // division.
  if (prev == PREV_START) return true;
  if (prev < 0) return false;
  constexpr std::string_view OPENERS = "!%&(*+,-:;=?[^{|~";
  return OPENERS.find(static_cast<char>(prev)) != std::string_view::npos;
}

// After these words a value follows, so word_at records them as "(". In `return /x/` the slash
// then opens a regular expression, while in `total / x` it divides.
bool is_keyword_before_value(std::string_view w) {
  static constexpr std::string_view WORDS[] = {"in",    "of",    "new",    "case",   "void",  "throw",
                                               "yield", "await", "return", "typeof", "delete"};
  return std::find(std::begin(WORDS), std::end(WORDS), w) != std::end(WORDS);
}

// A regular-expression probe looks this far at most: a long minified line
// must not make every slash rescan the rest of it.
constexpr std::size_t REGEX_PROBE_LIMIT = 4096;

// End just past a regular-expression literal whose body starts at `from`, or
// npos when a line feed, the end of text or the probe limit comes first.
std::size_t regex_end(std::string_view text, std::size_t from) {
  const std::size_t limit = std::min(text.size(), from + REGEX_PROBE_LIMIT);
  bool in_class = false;
  for (std::size_t i = from; i < limit;) {
    const char c = text[i];
    if (c == '\\') {
      // Steps over the escaped byte, so `\/` does not end the literal and `\[` does not open a
      // class.
      i += 2;
    } else if (c == '\n') {
      return std::string_view::npos;
    } else if (c == '[') {
      in_class = true;
      ++i;
    } else if (c == ']') {
      in_class = false;
      ++i;
    } else if (c == '/' && !in_class) {
      // A slash inside a class is text. In `/[/]/g` the slash at offset 2 is passed over, the one
      // at offset 4 closes, and 5 is returned; the flag is then scanned as a word.
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// Keeps a stack of open frames and the class of the last token, and writes an object out when its
// brace closes. Meant for one run, since run moves the result away.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::vector<Obj> run() {
    while (pos_ < text_.size()) {
      if (!frames_.empty() && frames_.back().kind == FrameKind::Template) {
        template_byte();
        continue;
      }
      if (!step()) break;
    }
    // Objects are written when they close, inner before outer; sorting by start puts the enclosing
    // one first. Those still open when the scan stops are not in the result.
    std::stable_sort(out_.begin(), out_.end(), [](const Obj& a, const Obj& b) { return a.start < b.start; });
    return std::move(out_);
  }

 private:
  Frame* top() { return frames_.empty() ? nullptr : &frames_.back(); }
  Frame* top_object() {
    Frame* f = top();
    return f != nullptr && f->kind == FrameKind::Object ? f : nullptr;
  }
  void clear_expect_top() {
    if (Frame* f = top()) f->expect_key = false;
  }

  void push(FrameKind kind, std::size_t open) {
    Frame f;
    f.kind = kind;
    f.open = open;
    f.expect_key = kind == FrameKind::Object;
    // Parentheses and arrays get no mark, so a closing brace can discard ones left open inside its
    // block. The index stored is the one the new frame is about to take.
    if (kind == FrameKind::Object || kind == FrameKind::Substitution || kind == FrameKind::Template)
      marks_.push_back(frames_.size());
    frames_.push_back(std::move(f));
  }

  void pop_one() {
    Frame& f = frames_.back();
    if (!marks_.empty() && marks_.back() == frames_.size() - 1) marks_.pop_back();
    if (f.kind == FrameKind::Object && !f.keys.empty()) {
      // The last value has no comma after it and ends at the closing brace. With a trailing comma
      // in_value is already false, and the recorded end stays.
      if (f.in_value) f.keys.back().value_end = pos_;
      const bool candidate = std::any_of(f.keys.begin(), f.keys.end(),
                                         [](const Key& k) { return k.name == "path" || k.name == "index"; });
      // The keys are moved out through a reference into frames_, so this has to come before
      // pop_back.
      if (candidate) out_.push_back(Obj{std::move(f.keys), f.open, pos_});
    }
    frames_.pop_back();
  }

  void template_byte() {
    const char c = text_[pos_];
    if (c == '$' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '{') {
      push(FrameKind::Substitution, pos_ + 1);
      // Code starts afresh inside the substitution, so a slash there may open a regular
      // expression.
      prev_ = '{';
      pos_ += 2;
    } else if (c == '\\') {
      // Covers an escaped backtick and an escaped "$", neither of which may end the text or open a
      // substitution.
      pos_ += 2;
    } else if (c == '`') {
      pop_one();
      prev_ = '`';
      ++pos_;
    } else {
      ++pos_;
    }
  }

  // Offset of the first non-whitespace byte at or after `i`.
  std::size_t skip_ws(std::size_t i) const {
    while (i < text_.size() && nav_text::is_tag_space(text_[i])) ++i;
    return i;
  }

  // A key ends at `colon`; its value starts after it.
  void push_key(std::string name, std::size_t colon) {
    Frame& f = frames_.back();
    // The value starts as an empty span just past the colon; a comma or the closing brace sets its
    // end later.
    f.keys.push_back(Key{std::move(name), colon + 1, colon + 1});
    f.expect_key = false;
    f.in_value = true;
    prev_ = ':';
    pos_ = colon + 1;
  }

  void string_at() {
    const char q = text_[pos_];
    std::size_t i = pos_ + 1;
    std::size_t end = text_.size();
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\') {
        i += 2;
      } else if (c == q) {
        end = i + 1;
        break;
      } else if (c == '\n') {
        // An unclosed string ends at the line feed, so a stray quote spoils one line and not the
        // rest of the text.
        end = i;
        break;
      } else {
        ++i;
      }
    }
    // An escape as the last byte can carry `i` beyond the text, but the end used here stays inside
    // it.
    end = std::min(end, text_.size());
    // The length test stops a lone quote at the end of the text from serving as its own closing
    // quote.
    const bool closed = end >= pos_ + 2 && text_[end - 1] == q;
    Frame* obj = top_object();
    if (obj != nullptr && obj->expect_key && closed && end < text_.size()) {
      const std::size_t after = skip_ws(end);
      if (after < text_.size() && text_[after] == ':') {
        // The name is the raw text between the quotes: for `"path"` at offset 10, end is 16 and
        // the length is 4. Escapes stay as written.
        push_key(std::string(text_.substr(pos_ + 1, end - pos_ - 2)), after);
        return;
      }
    }
    if (obj != nullptr) obj->expect_key = false;
    prev_ = static_cast<unsigned char>(q);
    pos_ = end;
  }

  void word_at() {
    std::size_t e = pos_;
    while (e < text_.size() && nav_text::is_ident_byte(text_[e])) ++e;
    const std::string_view word = text_.substr(pos_, e - pos_);
    prev_ = is_keyword_before_value(word) ? '(' : PREV_WORD;
    Frame* obj = top_object();
    if (obj != nullptr && obj->expect_key) {
      const std::size_t after = skip_ws(e);
      if (after < text_.size() && text_[after] == ':') {
        push_key(std::string(word), after);
        return;
      }
    }
    // A word without a colon, such as the shorthand `path` in `{ path, element }`, is no key, and
    // no other is looked for until the next comma.
    if (obj != nullptr) obj->expect_key = false;
    pos_ = e;
  }

  // Closes back to the innermost marked frame: in `{ a: (1 }` the open parenthesis is dropped
  // first, then the object. A brace with no mark changes nothing.
  void close_brace() {
    if (!marks_.empty()) {
      const std::size_t at = marks_.back();
      if (frames_[at].kind != FrameKind::Template) {
        while (frames_.size() > at) pop_one();
      }
    }
  }

  // One step outside template text; false stops the scan.
  bool step() {
    const char c = text_[pos_];
    const auto u = static_cast<unsigned char>(c);
    // Whitespace leaves prev_ and expect_key alone, so neither spaces nor line breaks affect how
    // the next token is read.
    if (nav_text::is_tag_space(c)) {
      ++pos_;
      return true;
    }
    switch (c) {
      case '"':
      case '\'':
        string_at();
        return true;
      case '(':
      case '[':
      case '{':
        // Clears the enclosing frame before the push, because afterwards the top is the new one,
        // whose expect_key must stay set. A computed key such as `[x]: 1` thus records no key.
        clear_expect_top();
        push(c == '(' ? FrameKind::Paren : c == '[' ? FrameKind::Array : FrameKind::Object, pos_);
        prev_ = u;
        ++pos_;
        return true;
      case '}':
      case ']':
      case ')':
        if (c == '}') {
          close_brace();
        } else if (Frame* f = top(); f != nullptr && f->kind == (c == ']' ? FrameKind::Array : FrameKind::Paren)) {
          pop_one();
        }
        prev_ = u;
        ++pos_;
        return true;
      case ',':
        // Only a comma directly in the object ends a value. In `children: [a, b]` the top is the
        // array, so the span runs on.
        if (Frame* f = top_object()) {
          if (f->in_value) {
            f->keys.back().value_end = pos_;
            f->in_value = false;
          }
          f->expect_key = true;
        }
        prev_ = ',';
        ++pos_;
        return true;
      case '`':
        clear_expect_top();
        push(FrameKind::Template, pos_);
        ++pos_;
        return true;
      case '/':
        return slash_at();
      default:
        break;
    }
    if (nav_text::is_ident_byte(c)) {
      word_at();
      return true;
    }
    // Other punctuation also ends the wait for a key: in `...rest` the first dot does so.
    if (Frame* f = top_object()) f->expect_key = false;
    prev_ = u;
    ++pos_;
    return true;
  }

  bool slash_at() {
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (next == '*') {
      const std::size_t close = text_.find("*/", pos_ + 2);
      // An unclosed block comment swallows the rest of the text, so the scan stops; objects closed
      // before it are kept.
      if (close == std::string_view::npos) return false;
      pos_ = close + 2;
      return true;
    }
    if (next == '/') {
      const std::size_t nl = text_.find('\n', pos_ + 2);
      // Like the block form, a line comment leaves prev_ and expect_key untouched, so a key after
      // a comment is still recognised.
      pos_ = nl == std::string_view::npos ? text_.size() : nl;
      return true;
    }
    if (regex_may_follow(prev_)) {
      const std::size_t end = regex_end(text_, pos_ + 1);
      if (end != std::string_view::npos) {
        clear_expect_top();
        prev_ = '/';
        pos_ = end;
        return true;
      }
    }
    // With no closing slash in reach, the slash is taken as an operator and the scan goes on at
    // the next byte.
    if (Frame* f = top_object()) f->expect_key = false;
    prev_ = '/';
    ++pos_;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int prev_ = PREV_START;
  std::vector<Frame> frames_;
  std::vector<std::size_t> marks_;  // frames that a closing brace may close or stop at
  std::vector<Obj> out_;
};

}  // namespace

std::vector<Obj> scan_objects(std::string_view text) { return Scanner(text).run(); }

}  // namespace vesk_code_extractors::nav_routes
