/*
 * Turns JSON text into a tree of Value nodes and such a tree back into text. Reading is recursive
 * descent over one shared cursor: each step starts where the previous one stopped, and the first
 * failure travels up unchanged until its byte offset becomes a line and column. Numbers keep their
 * source text beside any converted value, and both error descriptions and the writer draw on it.
 * Writing and the search for repeated keys walk the finished tree with a stack of their own
 * instead of recursing.
 */
#include "vesk/core/json_dom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "vesk/core/json.h"
#include "vesk/core/utf8.h"

namespace vesk_core::json_dom {
namespace {

// Bounds the recursion of value, array and object. The root has depth 0, so 128 nested containers
// are accepted and the 129th is refused.
constexpr int kMaxDepth = 128;

struct Fail {
  std::string message;
  // Count of input bytes up to and including the offending one. Hence pos_ + 1 where the cursor
  // still stands on the bad byte, and plain pos_ where it has already moved past it.
  std::size_t offset;
};

class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  std::expected<Value, Fail> whole() {
    skip_ws();
    Value v;
    if (auto r = value(v, 0); !r) return std::unexpected(r.error());
    skip_ws();
    if (pos_ != in_.size()) return std::unexpected(Fail{"trailing characters", pos_ + 1});
    return v;
  }

 private:
  using R = std::expected<void, Fail>;

  // Returning std::unexpected rather than R lets one helper serve functions whose success types
  // differ, such as hex4 and value.
  std::unexpected<Fail> fail(std::string msg, std::size_t at) { return std::unexpected(Fail{std::move(msg), at}); }
  std::unexpected<Fail> eof(std::string_view what) {
    return fail(fmt::format("EOF while parsing {}", what), in_.size());
  }

  void skip_ws() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Picks the reader from the first byte and skips no whitespace, so callers do that first. v must
  // be fresh, since strings, items and members are appended to it. On success v.end is one past
  // the value's last byte.
  R value(Value& v, int depth) {
    if (pos_ >= in_.size()) return eof("a value");
    char c = in_[pos_];
    switch (c) {
      case '{': return object(v, depth);
      case '[': return array(v, depth);
      case '"': {
        v.kind = Value::Kind::String;
        if (auto r = string(v.text); !r) return r;
        v.end = pos_;
        return {};
      }
      case 't': return literal(v, "true", Value::Kind::Bool, true);
      case 'f': return literal(v, "false", Value::Kind::Bool, false);
      case 'n': return literal(v, "null", Value::Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        return fail("expected value", pos_ + 1);
    }
  }

  // Compares byte by byte so that a cut-off word and a wrong one fail differently: "tru" gives the
  // EOF message, "trux" fails at column 4. What follows a full word is left to the caller, so a
  // top-level "truex" is refused as trailing characters.
  R literal(Value& v, std::string_view word, Value::Kind kind, bool b) {
    for (char w : word) {
      if (pos_ >= in_.size()) return eof("a value");
      if (in_[pos_] != w) return fail("expected ident", pos_ + 1);
      ++pos_;
    }
    v.kind = kind;
    v.boolean = b;
    v.end = pos_;
    return {};
  }

  R number(Value& v) {
    const std::size_t start = pos_;
    bool negative = false;
    if (in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digit = [&] { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
    if (!digit()) return pos_ >= in_.size() ? eof("a value") : fail("invalid number", pos_ + 1);
    bool fits = true;
    std::uint64_t acc = 0;
    // A leading zero must stand alone: "01" fails at column 2, while "0.5" and "0e1" go on to the
    // checks below.
    if (in_[pos_] == '0') {
      ++pos_;
      if (digit()) return fail("invalid number", pos_ + 1);
    } else {
      while (digit()) {
        unsigned d = static_cast<unsigned>(in_[pos_] - '0');
        // Tested before multiplying, as acc * 10 + d could wrap. With acc at 1844674407370955161,
        // a next digit of 5 gives exactly UINT64_MAX and fits, while 6 does not. Once fits is
        // false, acc stays put and only the cursor advances.
        if (acc > (UINT64_MAX - d) / 10) fits = false;
        if (fits) acc = acc * 10 + d;
        ++pos_;
      }
    }
    bool is_float = false;
    if (pos_ < in_.size() && in_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (!digit()) return pos_ >= in_.size() ? eof("a value") : fail("invalid number", pos_ + 1);
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) return pos_ >= in_.size() ? eof("a value") : fail("invalid number", pos_ + 1);
      while (digit()) ++pos_;
    }
    v.text = std::string(in_.substr(start, pos_ - start));
    // A number no double can hold would be written back as something else.
    if ((is_float || !fits) && !std::isfinite(std::strtod(v.text.c_str(), nullptr)))
      return fail("number out of range", pos_);
    // An integer too large for 64 bits becomes a Float too, so the writer takes it through a
    // double.
    if (is_float || !fits) {
      v.kind = Value::Kind::Float;
    } else if (negative) {
      // "-0" becomes an Unsigned zero and is written back as 0. For other negatives u is 0 as
      // well, so their magnitude lives only in text.
      v.kind = acc == 0 ? Value::Kind::Unsigned : Value::Kind::Negative;
      v.u = 0;
    } else {
      v.kind = Value::Kind::Unsigned;
      v.u = acc;
    }
    v.end = pos_;
    return {};
  }

  // Reads exactly four digits, most significant first, so 00e9 gives 0xE9.
  std::expected<unsigned, Fail> hex4() {
    unsigned cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= in_.size()) return eof("a string");
      char c = in_[pos_];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return fail("invalid escape", pos_ + 1);
      cp = cp * 16 + d;
      ++pos_;
    }
    return cp;
  }

  // At the opening quote; leaves pos_ after the closing one.
  R string(std::string& out) {
    ++pos_;
    // Start of the raw bytes not yet copied. They are appended in one block at the next escape or
    // at the closing quote: a\nb gives "a", then the newline, then "b".
    std::size_t run = pos_;
    while (true) {
      if (pos_ >= in_.size()) return eof("a string");
      // Unsigned, so that bytes from 0x80 up do not compare as below 0x20 where char is signed.
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        out.append(in_.substr(run, pos_ - run));
        ++pos_;
        break;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
      if (c != '\\') {
        ++pos_;
        continue;
      }
      out.append(in_.substr(run, pos_ - run));
      ++pos_;
      if (pos_ >= in_.size()) return eof("a string");
      char e = in_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          unsigned code = *cp;
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone leading surrogate in hex escape", pos_);
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u')
              return fail("unexpected end of hex escape", pos_ + 1);
            pos_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_);
            code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
          }
          vesk_core::utf8::append(out, code);
          break;
        }
        default: return fail("invalid escape", pos_);
      }
      run = pos_;
    }
    // Checked once over the whole decoded text, so the place reported is the end of the string,
    // not the bad byte.
    if (!vesk_core::json::is_valid_utf8(out)) return fail("invalid unicode code point", pos_);
    return {};
  }

  R array(Value& v, int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos_ + 1);
    v.kind = Value::Kind::Array;
    ++pos_;
    skip_ws();
    if (pos_ >= in_.size()) return eof("a list");
    if (in_[pos_] == ']') {
      ++pos_;
      v.end = pos_;
      return {};
    }
    while (true) {
      v.items.emplace_back();
      // The reference to the new element stays valid during the recursion, because nothing is
      // appended to v.items until value returns.
      if (auto r = value(v.items.back(), depth + 1); !r) return r;
      skip_ws();
      if (pos_ >= in_.size()) return eof("a list");
      char c = in_[pos_];
      if (c == ',') {
        ++pos_;
        skip_ws();
        // Without this test the bracket would reach value and be reported as "expected value".
        if (pos_ < in_.size() && in_[pos_] == ']') return fail("trailing comma", pos_ + 1);
        continue;
      }
      if (c == ']') {
        ++pos_;
        v.end = pos_;
        return {};
      }
      return fail("expected `,` or `]`", pos_ + 1);
    }
  }

  R object(Value& v, int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos_ + 1);
    v.kind = Value::Kind::Object;
    ++pos_;
    skip_ws();
    if (pos_ >= in_.size()) return eof("an object");
    if (in_[pos_] == '}') {
      ++pos_;
      v.end = pos_;
      return {};
    }
    while (true) {
      // Matters on later rounds: input may end after a comma, and the next line reads in_[pos_].
      if (pos_ >= in_.size()) return eof("an object");
      if (in_[pos_] != '"') return fail("key must be a string", pos_ + 1);
      std::string key;
      if (auto r = string(key); !r) return r;
      const std::size_t key_end = pos_;
      skip_ws();
      if (pos_ >= in_.size()) return eof("an object");
      if (in_[pos_] != ':') return fail("expected `:`", pos_ + 1);
      ++pos_;
      skip_ws();
      // Members stay in source order and duplicates are not merged, which repeated_key relies on.
      // key_ends grows in step, so an index fits both; it holds the offset just past the key's
      // closing quote.
      v.members.emplace_back(std::move(key), Value{});
      v.key_ends.push_back(key_end);
      if (auto r = value(v.members.back().second, depth + 1); !r) return r;
      skip_ws();
      if (pos_ >= in_.size()) return eof("an object");
      char c = in_[pos_];
      if (c == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < in_.size() && in_[pos_] == '}') return fail("trailing comma", pos_ + 1);
        continue;
      }
      if (c == '}') {
        ++pos_;
        v.end = pos_;
        return {};
      }
      return fail("expected `,` or `}`", pos_ + 1);
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string position(std::string_view input, std::size_t offset) {
  // Input that ends right after a high surrogate escape yields an offset one past its size.
  if (offset > input.size()) offset = input.size();
  std::size_t line = 1;
  std::size_t col = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (input[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

std::expected<Value, std::string> parse(std::string_view input) {
  Parser p(input);
  auto r = p.whole();
  if (!r) return std::unexpected(r.error().message + position(input, r.error().offset));
  return std::move(*r);
}

// Numbers show their source text, so "-0" reads as integer `-0` although it is stored as an
// Unsigned zero.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Value::Kind::Unsigned:
    case Value::Kind::Negative: return fmt::format("integer `{}`", v.text);
    case Value::Kind::Float: return fmt::format("floating point `{}`", v.text);
    case Value::Kind::String: return fmt::format("string {}", vesk_core::json::quoted(v.text));
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

namespace {

void scalar_into(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Value::Kind::Unsigned: out += fmt::format("{}", v.u); break;
    case Value::Kind::Negative: out += v.text; break;
    case Value::Kind::Float: {
      double d = 0;
      const char* b = v.text.data();
      // The source spelling of a Float is not kept: digits beyond a double's precision are lost
      // here.
      auto [p, ec] = std::from_chars(b, b + v.text.size(), d);
      // Underflow reads as zero (overflow was refused by the reader).
      if (ec == std::errc::result_out_of_range) d = std::strtod(v.text.c_str(), nullptr);
      vesk_core::json::number_into(out, d);
      break;
    }
    case Value::Kind::String: vesk_core::json::quote_into(out, v.text); break;
    default: break;
  }
}

}  // namespace

namespace {

// Compact text, or with `indent` each element and member on a line of its
// own, indented that many spaces per level ("[]" and "{}" stay on one line).
std::string serialize(const Value& root, std::size_t indent) {
  std::string out;
  // (container, next child index); a child index past the end closes it.
  std::vector<std::pair<const Value*, std::size_t>> stack;
  // Depth is the size of the stack, so calling this before or after a push or pop decides the
  // indentation.
  auto newline = [&] {
    if (indent == 0) return;
    out += '\n';
    out.append(stack.size() * indent, ' ');
  };
  // Scalars and empty containers are finished at once. Only a container with children is pushed,
  // and the loop below writes the rest of it.
  auto open = [&](const Value& v) {
    const bool is_array = v.kind == Value::Kind::Array;
    if (!is_array && v.kind != Value::Kind::Object) {
      scalar_into(out, v);
      return;
    }
    out += is_array ? '[' : '{';
    if ((is_array ? v.items.size() : v.members.size()) == 0) {
      out += is_array ? ']' : '}';
      return;
    }
    stack.emplace_back(&v, 0);
  };
  open(root);
  while (!stack.empty()) {
    auto& [v, i] = stack.back();
    // Copied out, along with n, because v refers into the stack and pop_back ends that element.
    const bool is_array = v->kind == Value::Kind::Array;
    const std::size_t n = is_array ? v->items.size() : v->members.size();
    if (i == n) {
      // Popped before the newline so that the bracket lines up with its container's own level: in
      // pretty {"a":[1]} the 1 is indented four spaces and its "]" two.
      stack.pop_back();
      newline();
      out += is_array ? ']' : '}';
      continue;
    }
    if (i > 0) out += ',';
    // The index is advanced before open runs, since open may push and reallocate the stack, after
    // which v and i must not be used.
    const std::size_t at = i++;
    newline();
    if (is_array) {
      open(v->items[at]);
    } else {
      vesk_core::json::quote_into(out, v->members[at].first);
      out += indent == 0 ? ":" : ": ";
      open(v->members[at].second);
    }
  }
  return out;
}

}  // namespace

std::string compact(const Value& root) { return serialize(root, 0); }

std::string pretty(const Value& root) { return serialize(root, 2); }

// Looks for a key used twice within one object; the same key in different objects does not count.
// Sorting puts equal keys side by side, so b, a, b becomes a, b, b and gives "b". Keys are
// compared with escapes already decoded.
std::optional<std::string> repeated_key(const Value& root) {
  std::vector<const Value*> stack{&root};
  std::vector<std::string_view> keys;
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (v->kind == Value::Kind::Array) {
      for (const Value& c : v->items) stack.push_back(&c);
    } else if (v->kind == Value::Kind::Object) {
      keys.clear();
      for (const auto& [k, c] : v->members) {
        keys.push_back(k);
        stack.push_back(&c);
      }
      std::sort(keys.begin(), keys.end());
      if (auto it = std::adjacent_find(keys.begin(), keys.end()); it != keys.end()) return std::string(*it);
    }
  }
  return std::nullopt;
}

}  // namespace vesk_core::json_dom
