/*
 * Turns gitignore-style lines into small token programs and tests paths against them. Builder
 * takes one line at a time, strips the markers ('!', a trailing '/', a leading '/') into flags and
 * compiles the rest; build() then moves the patterns, in file order, into a Matcher. A lookup
 * reduces the path to "/"-joined text below the base and tries the patterns from last to first, so
 * a later line overrides an earlier one. Patterns and paths go through the same decoder, so
 * matching compares code points, and a wildcard pattern is run as a set of live states without
 * backtracking.
 */
#include "vesk/code_domain/gitignore.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "vesk/core/fs.h"
#include "vesk/core/utf8.h"

namespace vesk_code_domain::gitignore {
namespace stdfs = std::filesystem;

// ---------------------------------------------------------------------------
// Compiled patterns

namespace {

enum class Op : std::uint8_t {
  Char,     // one given character
  AnyOne,   // one character but '/'
  Class,    // one character of a class, never '/'
  Star,     // any run of characters but '/'
  StarAny,  // any run of characters, '/' included
  Opt,      // epsilon to the next token or to `jump`
};

// Bits that ClassSet::posix combines, so one set can hold several named classes. No name maps to
// 0, which leaves 0 free to mean "unknown name" in posix_class().
enum PosixClass : std::uint32_t {
  kAlnum = 1u << 0, kAlpha = 1u << 1, kBlank = 1u << 2, kCntrl = 1u << 3,
  kDigit = 1u << 4, kGraph = 1u << 5, kLower = 1u << 6, kPrint = 1u << 7,
  kPunct = 1u << 8, kSpace = 1u << 9, kUpper = 1u << 10, kXdigit = 1u << 11,
};

// One step of a compiled pattern. A token's position in the vector is also its state number during
// matching, so tokens must not be inserted or removed once Opt jump targets are set.
struct Token {
  Op op = Op::Char;
  char32_t c = 0;          // Char
  std::uint32_t index = 0;  // Class: index into classes; Opt: jump target
};

// The members of one bracket expression. A single character is stored as a range whose two ends
// are equal.
struct ClassSet {
  bool negated = false;
  std::uint32_t posix = 0;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool contains(char32_t c) const {
    bool hit = false;
    for (const auto& [lo, hi] : ranges)
      if (c >= lo && c <= hi) {
        hit = true;
        break;
      }
    // Named classes cover ASCII alone: a non-ASCII letter is not in [:alpha:], and so it does
    // match [^[:alpha:]]. The bound also keeps the narrowing cast below lossless.
    if (!hit && posix && c < 0x80) {
      const auto a = static_cast<unsigned char>(c);
      const bool upper = a >= 'A' && a <= 'Z', lower = a >= 'a' && a <= 'z', digit = a >= '0' && a <= '9';
      const bool alpha = upper || lower, cntrl = a < 0x20 || a == 0x7F;
      const bool space = a == ' ' || (a >= '\t' && a <= '\r');
      const bool graph = a > 0x20 && a < 0x7F;
      hit = ((posix & kAlnum) && (alpha || digit)) || ((posix & kAlpha) && alpha) ||
            ((posix & kBlank) && (a == ' ' || a == '\t')) || ((posix & kCntrl) && cntrl) ||
            ((posix & kDigit) && digit) || ((posix & kGraph) && graph) || ((posix & kLower) && lower) ||
            ((posix & kPrint) && (graph || a == ' ')) || ((posix & kPunct) && graph && !alpha && !digit) ||
            ((posix & kSpace) && space) || ((posix & kUpper) && upper) ||
            ((posix & kXdigit) && (digit || (a >= 'a' && a <= 'f') || (a >= 'A' && a <= 'F')));
    }
    // Negation comes last, over ranges and named classes together, so [!a[:digit:]] refuses both
    // 'a' and the digits.
    return hit != negated;
  }
};

// UTF-8 decoding that never fails: a byte that starts no valid sequence stands
// for itself as U+DC00 + byte (a lone surrogate, so it equals no real text).
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    char32_t cp = 0;
    // Bounds for the second byte, narrowed below for four lead bytes: after E0 and F0 they shut
    // out overlong forms, after ED the surrogates, and after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // The length test stands before the reads of p[i + 1], which could otherwise run past the end.
    // With E2 82 as the last two bytes, len is 3 but 2 remain, so the bytes come out as U+DCE2 and
    // U+DC82.
    bool ok = len != 0 && n - i >= len && p[i + 1] >= lo && p[i + 1] <= hi;
    for (std::size_t k = 2; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0xDC00 + c);
      // One byte is consumed, not the presumed length, so a valid character right after a bad lead
      // byte is still decoded.
      ++i;
      continue;
    }
    // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and gives (3 << 6) | 0x29 =
    // 0xE9.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Names are compared exactly, case included; the result is one bit, or 0 for a name not in the
// table.
std::uint32_t posix_class(std::u32string_view name) {
  static constexpr std::pair<std::u32string_view, std::uint32_t> kNames[] = {
      {U"alnum", kAlnum}, {U"alpha", kAlpha}, {U"blank", kBlank}, {U"cntrl", kCntrl},
      {U"digit", kDigit}, {U"graph", kGraph}, {U"lower", kLower}, {U"print", kPrint},
      {U"punct", kPunct}, {U"space", kSpace}, {U"upper", kUpper}, {U"xdigit", kXdigit},
  };
  for (const auto& [n, bit] : kNames)
    if (n == name) return bit;
  return 0;
}

// The inverse of decode(), used to quote pattern text in error messages.
std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));
    } else {
      vesk_core::utf8::append(out, c);
    }
  }
  return out;
}

}  // namespace

// A compiled line. State n means that the tokens before n are satisfied, and state tokens.size()
// means the whole pattern is. match() ignores the three flags negated, dir_only and anchored;
// Matcher::matched_rel() applies them.
struct Pattern {
  std::vector<Token> tokens;
  std::vector<ClassSet> classes;
  bool negated = false;
  bool dir_only = false;
  bool anchored = false;
  // Set when every token is a plain character: matched by comparison.
  bool literal = false;
  std::u32string literal_text;

  bool match(std::u32string_view text) const;
};

namespace {

// Parses the class starting at glob[i] == '['. Returns the index just past the
// closing ']' and fills `out`, or 0 when the class is unclosed (the '[' is then
// literal). A closed class that is malformed sets `error`.
std::size_t parse_class(std::u32string_view g, std::size_t i, ClassSet& out, std::string& error) {
  std::size_t j = i + 1;
  if (j < g.size() && (g[j] == U'!' || g[j] == U'^')) {
    out.negated = true;
    ++j;
  }
  // A ']' in first place, also after '!' or '^', is a member and not the end: "[]a]" holds ']' and
  // 'a', and the function returns 4.
  bool first = true;
  while (j < g.size()) {
    char32_t c = g[j];
    if (c == U']' && !first) return j + 1;
    first = false;
    if (c == U'[' && j + 1 < g.size() && g[j + 1] == U':') {
      const std::size_t close = g.find(U":]", j + 2);
      // With no ":]" further on, the '[' falls through and is taken as an ordinary member.
      if (close != std::u32string_view::npos) {
        const std::u32string_view name = g.substr(j + 2, close - (j + 2));
        const std::uint32_t bit = posix_class(name);
        // Parsing goes on after an error, because it counts only if the class turns out to be
        // closed. The first message is the one kept.
        if (!bit && error.empty()) error = fmt::format("unknown character class [:{}:]", encode(name));
        out.posix |= bit;
        j = close + 2;
        continue;
      }
    }
    if (c == U'\\') {
      // A backslash with nothing after it leaves no room for a closing ']', so the class is
      // unclosed.
      if (j + 1 >= g.size()) return 0;
      c = g[++j];
    }
    ++j;
    char32_t hi = c;
    // A '-' makes a range only when something other than ']' follows it, so "[a-]" holds 'a' and
    // '-' as two single members.
    if (j + 1 < g.size() && g[j] == U'-' && g[j + 1] != U']') {
      std::size_t k = j + 1;
      hi = g[k];
      if (hi == U'\\') {
        if (k + 1 >= g.size()) return 0;
        hi = g[++k];
      }
      j = k + 1;
      if (hi < c && error.empty())
        error = fmt::format("invalid character range {}-{}", encode(std::u32string(1, c)), encode(std::u32string(1, hi)));
    }
    out.ranges.emplace_back(c, hi);
  }
  return 0;
}

// Compiles the glob body (markers already removed).
std::expected<Pattern, std::string> compile(std::u32string_view g) {
  Pattern p;
  // Returns nothing, so code that needs a token's position must read tokens.size() before pushing.
  auto push = [&](Op op, char32_t c = 0, std::uint32_t index = 0) { p.tokens.push_back(Token{op, c, index}); };
  std::size_t i = 0;
  while (i < g.size()) {
    const char32_t c = g[i];
    if (c == U'\\') {
      if (i + 1 >= g.size()) return std::unexpected(std::string("trailing unescaped backslash"));
      // Whatever follows the backslash becomes a plain character, so "\*" matches a star and "\["
      // opens no class.
      push(Op::Char, g[i + 1]);
      i += 2;
    } else if (c == U'*') {
      std::size_t run = i;
      while (run < g.size() && g[run] == U'*') ++run;
      // A double star crosses '/' only if it fills a whole path component. In "a**b" neither side
      // is a slash or an end, so the run acts as a single '*'.
      const bool at_start = i == 0 || g[i - 1] == U'/';
      const bool at_end = run == g.size() || g[run] == U'/';
      if (run - i >= 2 && at_start && at_end) {
        if (run == g.size()) {
          push(Op::StarAny);  // "**" alone or trailing "/**"
          i = run;
        } else {
          // "**/" (leading or after a '/'): zero or more whole directories.
          const std::size_t opt = p.tokens.size();
          push(Op::Opt);
          push(Op::StarAny);
          push(Op::Char, U'/');
          p.tokens[opt].index = static_cast<std::uint32_t>(p.tokens.size());
          // Steps over the slash as well, since it was already emitted as part of the group.
          i = run + 1;
        }
      } else {
        push(Op::Star);
        i = run;
      }
    } else if (c == U'?') {
      push(Op::AnyOne);
      ++i;
    } else if (c == U'[') {
      ClassSet cls;
      std::string error;
      const std::size_t end = parse_class(g, i, cls, error);
      // Tested before the error, so an unclosed "[z-a" is literal text and not an invalid range.
      // Parsing resumes right after the '[', and the rest may still hold wildcards.
      if (end == 0) {
        push(Op::Char, U'[');
        ++i;
      } else {
        if (!error.empty()) return std::unexpected(std::move(error));
        // The index is the size before the class is appended, so these two lines must keep their
        // order.
        push(Op::Class, 0, static_cast<std::uint32_t>(p.classes.size()));
        p.classes.push_back(std::move(cls));
        i = end;
      }
    } else {
      push(Op::Char, c);
      ++i;
    }
  }
  // Escaped characters are Char tokens too, so "\*.c" also takes the direct comparison.
  p.literal = std::all_of(p.tokens.begin(), p.tokens.end(), [](const Token& t) { return t.op == Op::Char; });
  if (p.literal)
    for (const Token& t : p.tokens) p.literal_text.push_back(t.c);
  return p;
}

// Adds state `s` and everything reachable from it without input.
void close_over(const std::vector<Token>& t, std::vector<std::uint32_t>& list, std::vector<char>& in, std::uint32_t s) {
  // Holds states still to be expanded; beyond 64 they spill into `big`, which is emptied first.
  // The order of expansion does not affect which states end up in the set.
  std::uint32_t stack_buf[64];
  std::vector<std::uint32_t> big;
  std::size_t top = 0;
  auto push = [&](std::uint32_t v) {
    // `in` mirrors `list`, so a state enters at most once, however many calls add to the same
    // list. This also makes the loop end. The array needs tokens.size() + 1 entries because the
    // accepting state is pushed as well.
    if (in[v]) return;
    in[v] = 1;
    list.push_back(v);
    if (top < 64) stack_buf[top++] = v;
    else big.push_back(v);
  };
  push(s);
  while (top > 0 || !big.empty()) {
    std::uint32_t v;
    if (!big.empty()) {
      v = big.back();
      big.pop_back();
    } else {
      v = stack_buf[--top];
    }
    // The accepting state has no token behind it and leads nowhere.
    if (v >= t.size()) continue;
    const Token& k = t[v];
    // A star may match nothing, so the state after it is live at once.
    if (k.op == Op::Star || k.op == Op::StarAny) push(v + 1);
    if (k.op == Op::Opt) {
      push(v + 1);
      push(k.index);
    }
  }
}

}  // namespace

// Runs all live states side by side, one character at a time; the pattern must cover the whole
// text. For "*.o" on "a.o" the sets are {0,1}, then {0,1} after 'a', {0,1,2} after '.', and
// {0,1,3} after 'o', where 3 is the accepting state.
bool Pattern::match(std::u32string_view text) const {
  if (literal) return text == std::u32string_view(literal_text);
  const std::uint32_t accept = static_cast<std::uint32_t>(tokens.size());
  // Scratch state sets, reused across calls on this thread.
  thread_local std::vector<std::uint32_t> cur, next;
  thread_local std::vector<char> in_cur, in_next;
  cur.clear();
  next.clear();
  // A full reset is needed here: the buffers may come from a pattern of another length, and an
  // early return leaves flags set.
  in_cur.assign(tokens.size() + 1, 0);
  in_next.assign(tokens.size() + 1, 0);
  close_over(tokens, cur, in_cur, 0);
  for (char32_t c : text) {
    next.clear();
    for (std::uint32_t s : cur) {
      // Nothing may follow the accepting state, so more text drops it.
      if (s == accept) continue;
      const Token& k = tokens[s];
      switch (k.op) {
        case Op::Char:
          if (k.c == c) close_over(tokens, next, in_next, s + 1);
          break;
        case Op::AnyOne:
          if (c != U'/') close_over(tokens, next, in_next, s + 1);
          break;
        case Op::Class:
          if (c != U'/' && classes[k.index].contains(c)) close_over(tokens, next, in_next, s + 1);
          break;
        case Op::Star:
          // The star stays on its own state to take more characters, and close_over() adds the
          // state after it again.
          if (c != U'/') close_over(tokens, next, in_next, s);
          break;
        case Op::StarAny:
          close_over(tokens, next, in_next, s);
          break;
        // Takes no input; close_over() already put both of its targets in the set.
        case Op::Opt:
          break;
      }
    }
    // Clears just the flags that were set, and does so before the swap, so in_next is all zero
    // again for the next character.
    for (std::uint32_t s : cur) in_cur[s] = 0;
    std::swap(cur, next);
    std::swap(in_cur, in_next);
    if (cur.empty()) return false;
  }
  return in_cur[accept] != 0;
}

// ---------------------------------------------------------------------------
// Matcher

Matcher::Matcher() = default;
// The destructor and moves are defaulted here, below the definition of Pattern, because destroying
// or moving a vector of patterns needs the complete type.
Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

namespace {

// Removes one leading "./" so that "./src" and "src" compare equal. The Builder's base and the
// paths looked up both pass through here; a lone "." is kept.
stdfs::path drop_dot_slash(stdfs::path base) {
  const std::string& s = base.native();
  if (s.size() >= 2 && s[0] == '.' && s[1] == '/') return stdfs::path(s.substr(2));
  return base;
}

}  // namespace

// Works on the text alone, without asking the file system. With base "/repo", "/repo/src/a.c"
// gives "src/a.c"; the base itself gives "", for which the lookup answers None.
std::string Matcher::relative_text(const stdfs::path& path) const {
  const stdfs::path p = drop_dot_slash(path);
  // Take the base off when the path starts with it, component by component.
  if (!base_.empty() && base_ != ".") {
    auto b = base_.begin();
    auto q = p.begin();
    bool under = true;
    for (; b != base_.end(); ++b) {
      if (b->empty()) continue;  // trailing separator of the base
      // Whole components are compared, so "/repository/a.c" is not under "/repo".
      if (q == p.end() || *b != *q) {
        under = false;
        break;
      }
      ++q;
    }
    if (under) {
      std::string out;
      for (; q != p.end(); ++q) {
        if (q->empty()) continue;
        if (!out.empty()) out.push_back('/');
        out += q->native();
      }
      return out;
    }
  }
  // A path outside the base is not refused: it is taken as already relative, minus its leading
  // slashes.
  const std::string& s = p.native();
  std::size_t start = 0;
  while (start < s.size() && s[start] == '/') ++start;
  return s.substr(start);
}

// Judges this one path and leaves its parents to matched_rel_or_any_parents(). With "*.log"
// followed by "!keep.log", "keep.log" meets the second pattern first and is whitelisted.
Verdict Matcher::matched_rel(std::string_view rel, bool is_dir) const {
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  if (rel.empty() || patterns_.empty()) return Verdict::None;
  const std::u32string full = decode(rel);
  const std::size_t slash = full.rfind(U'/');
  const std::u32string_view base_name =
      slash == std::u32string::npos ? std::u32string_view(full) : std::u32string_view(full).substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    // A file inside such a directory gets its verdict when the parent walk asks about the
    // directory itself.
    if (it->dir_only && !is_dir) continue;
    // A pattern without a slash sees just the last component, which is how "*.o" applies at any
    // depth.
    if (it->match(it->anchored ? std::u32string_view(full) : base_name))
      return it->negated ? Verdict::Whitelist : Verdict::Ignore;
  }
  return Verdict::None;
}

// The nearest verdict wins: the path first, then its parents going up. Given "build/", the file
// "build/x/a.o" yields None, "build/x" yields None, and "build" yields Ignore. A '!' pattern that
// matches the file itself therefore beats an ignored parent.
Verdict Matcher::matched_rel_or_any_parents(std::string_view rel, bool is_dir) const {
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  Verdict v = matched_rel(rel, is_dir);
  while (v == Verdict::None) {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) break;
    rel = rel.substr(0, slash);
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    if (rel.empty()) break;
    // Whatever contains the path is a directory, whatever is_dir said about the path itself.
    v = matched_rel(rel, true);
  }
  return v;
}

Verdict Matcher::matched(const stdfs::path& path, bool is_dir) const {
  return matched_rel(relative_text(path), is_dir);
}

Verdict Matcher::matched_path_or_any_parents(const stdfs::path& path, bool is_dir) const {
  return matched_rel_or_any_parents(relative_text(path), is_dir);
}

// ---------------------------------------------------------------------------
// Builder

Builder::Builder(stdfs::path base) : base_(drop_dot_slash(std::move(base))) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// Adds at most one pattern. Blank lines and comments succeed without adding any, and a rejected
// line leaves the earlier patterns in place.
std::expected<void, std::string> Builder::add_line(std::string_view line, std::string_view source) {
  auto reject = [&](std::string_view why) -> std::expected<void, std::string> {
    if (source.empty()) return std::unexpected(std::string(why));
    return std::unexpected(fmt::format("{}: {}", source, why));
  };
  // Lets lines from CRLF text through, as add_text() splits at '\n' only.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('\0') != std::string_view::npos) return reject("pattern holds a NUL byte");
  if (line.find('\n') != std::string_view::npos) return reject("pattern holds a line break");
  if (line.empty() || line.front() == '#') return {};

  // Trailing spaces go unless escaped with a backslash.
  std::size_t keep = 0;  // length up to the last character that stays
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      // Skips the escaped character so that a space there is kept: in "a\" plus two spaces, keep
      // ends at 3 and just the last space goes.
      ++i;
      keep = i + 1;
    } else if (line[i] != ' ') {
      keep = i + 1;
    }
  }
  std::string_view body = line.substr(0, keep);
  if (body.empty()) return {};

  bool negated = false, dir_only = false, anchored = false;
  // An escaped "\!" starts with the backslash, so it is not taken as negation and compiles to a
  // literal '!'.
  if (body.front() == '!') {
    negated = true;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.back() == '/') {
    // An escaped slash at the end is still a slash: a path separator.
    dir_only = true;
    body.remove_suffix(1);
  }
  // Must run after the trailing slash is cut and before the leading one is: "foo/" stays
  // unanchored, while "/foo" and "a/b" are anchored. The leading slash can go afterwards, since
  // the texts to match have none.
  if (body.find('/') != std::string_view::npos) anchored = true;
  if (!body.empty() && body.front() == '/') body.remove_prefix(1);
  if (body.empty()) return reject("pattern holds nothing but '!' or '/'");

  auto compiled = compile(decode(body));
  if (!compiled) return reject(compiled.error());
  // compile() saw only the body, so the flags are set here before the pattern is stored.
  compiled->negated = negated;
  compiled->dir_only = dir_only;
  compiled->anchored = anchored;
  patterns_.push_back(std::move(*compiled));
  return {};
}

// A bad line does not stop the rest: good lines are kept even when the result is an error, and
// that error joins all the messages with "; ".
std::expected<void, std::string> Builder::add_text(std::string_view text, std::string_view source) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string errors;
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Passes no source, so the message comes back bare and gets its source and line number below.
    auto r = add_line(line);
    if (!r) {
      if (!errors.empty()) errors += "; ";
      errors += fmt::format("{}: line {}: {}", source, line_no, r.error());
    }
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return {};
}

// A failed read returns before any pattern is added. After that the result is that of add_text(),
// with the file's path as the source.
std::expected<void, std::string> Builder::add_file(const stdfs::path& file, std::size_t max_bytes) {
  auto text = vesk_core::fs::read_regular_file(file, max_bytes);
  if (!text) return std::unexpected(text.error().message);
  return add_text(*text, file.string());
}

// Hands the patterns over and leaves the Builder empty but with its base, so it can collect a new
// set.
std::expected<Matcher, std::string> Builder::build() {
  Matcher m;
  m.base_ = base_;
  // Counts must be taken before the move below empties the list.
  for (const Pattern& p : patterns_) (p.negated ? m.whitelists_ : m.ignores_) += 1;
  m.patterns_ = std::move(patterns_);
  patterns_.clear();
  return m;
}

}  // namespace vesk_code_domain::gitignore
