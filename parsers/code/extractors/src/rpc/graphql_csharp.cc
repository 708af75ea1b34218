// GraphQL roots and fields of Hot Chocolate schema classes in C#. Comments,
// strings and directives are first blanked in a copy that keeps every offset,
// then declarations are split per brace range; class nesting is followed at
// most 64 levels deep.
#include <algorithm>
#include <array>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"

namespace vesk_code_extractors::graphql {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
namespace uc = vesk_code_domain::unicode_case;

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_html_space;
using vesk_code_domain::clamp_line;
std::size_t skip_blanks(std::string_view t, std::size_t i, std::size_t end) {
  while (i < end && is_html_space(t[i])) ++i;
  return i;
}

constexpr int MAX_CLASS_DEPTH = 64;
// Words that can stand where a member name is expected but must not be taken for one. In "public
// static (int a, int b) Pair()" the word before the first parenthesis is static, and this list
// makes the search go on to Pair.
constexpr std::array<std::string_view, 26> MEMBER_KEYWORDS{
    "in",      "new",     "ref",      "out",      "this",     "base",     "async",    "where",   "public",
    "static",  "sealed",  "extern",   "unsafe",   "params",   "typeof",   "nameof",   "private", "virtual",
    "partial", "default", "internal", "override", "abstract", "readonly", "required", "protected"};
// One of these words in a member head marks a nested type, event, constant or operator, which
// gives no field.
constexpr std::array<std::string_view, 11> KIND_WORDS{"enum",     "class",    "event",    "const",   "struct",   "record",
                                                      "delegate", "operator", "implicit", "explicit", "interface"};
template <std::size_t N>
bool in(const std::array<std::string_view, N>& a, std::string_view w) {
  return std::find(a.begin(), a.end(), w) != a.end();
}

// Overwrites literals, comments and directives with spaces, byte for byte, so that an offset found
// in the copy is valid in the source too. Later passes find brackets and words in the copy and cut
// the text out of the original.
std::string blanked_copy(std::string_view t) {
  std::string b(t);
  bool line_start = true;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    // A directive counts just when nothing but blanks precedes the # on its line. It is blanked up
    // to the newline, which the next turn reads to set line_start again.
    if (c == '#' && line_start) {
      std::size_t e = t.find('\n', i);
      if (e == std::string_view::npos) e = t.size();
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(e), ' ');
      i = std::max(e, i + 1);
      line_start = false;
      continue;
    }
    const auto [opaque, next] = cs_skip_opaque(t, t.size(), i);
    if (opaque) {
      // Newlines inside a literal or comment are kept, so the copy has the same line layout as the
      // source.
      for (std::size_t k = i; k < next; ++k)
        if (b[k] != '\n') b[k] = ' ';
      i = std::max(i + 1, next);
      line_start = false;
      continue;
    }
    if (c == '\n') line_start = true;
    else if (!(c == '\t' || c == '\f' || c == '\r' || c == ' ')) line_start = false;
    ++i;
  }
  return b;
}

// One declaration found by cs_decls. The head runs from head_start up to, not including, head_end.
// The offsets open and close are set for a Block alone; close is the end of the range when the
// brace has no partner.
struct CsDecl {
  enum class Kind { Block, Statement, Arrow } kind;
  std::size_t head_start, head_end;
  std::size_t open = 0, close = 0;
};

// Expects open to point at an opening bracket. The three bracket kinds share one counter and are
// not checked for pairing; unbalanced input returns end, which callers treat as "not closed" or
// clamp.
std::size_t matching(std::string_view b, std::size_t open, std::size_t end) {
  int depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    const char c = b[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth == 0) return i;
  }
  return end;
}

// Splits one brace level into declarations without entering their bodies. For "int A => 1; int B {
// get; } = 2;" it yields an Arrow with head "int A", a Block with head "int B", and a Statement
// with head "= 2", which the field scan drops because of its equals sign. Text after the last
// terminator yields nothing.
std::vector<CsDecl> cs_decls(std::string_view b, std::size_t start, std::size_t end) {
  end = std::min(end, b.size());
  std::vector<CsDecl> out;
  int depth = 0;
  std::size_t head = start;
  for (std::size_t i = start; i < end; ++i) {
    const char c = b[i];
    if (c == '(' || c == '[') {
      ++depth;
      continue;
    }
    if (c == ')' || c == ']') {
      // Clamped, so a stray closing bracket can't push the depth below zero and hide the
      // declarations after it.
      depth = std::max(0, depth - 1);
      continue;
    }
    if (depth != 0) continue;
    if (c == ';') {
      out.push_back(CsDecl{CsDecl::Kind::Statement, head, i});
      head = i + 1;
    } else if (c == '=' && i + 1 < end && b[i + 1] == '>') {
      out.push_back(CsDecl{CsDecl::Kind::Arrow, head, i});
      // The expression body is skipped up to its semicolon. Brackets are counted so that a
      // semicolon in a nested lambda block doesn't end it early, while a closer with no opener
      // does end it.
      int d = 0;
      std::size_t j = i + 2;
      for (; j < end; ++j) {
        const char x = b[j];
        if (x == '(' || x == '[' || x == '{') {
          ++d;
        } else if (d == 0 && (x == ';' || x == ')' || x == ']' || x == '}')) {
          ++j;
          break;
        } else if (x == ')' || x == ']' || x == '}') {
          --d;
        }
      }
      head = std::min(j, end);
      i = head - 1;
    } else if (c == '{') {
      const std::size_t close = matching(b, i, end);
      out.push_back(CsDecl{CsDecl::Kind::Block, head, i, i, close});
      head = std::min(close + 1, end);
      // The loop's own increment then lands on head, the first character after the block.
      i = head - 1;
    } else if (c == '}') {
      head = i + 1;
    }
  }
  return out;
}

// Both views point into the original text. The name is the last segment without the Attribute
// suffix; args is the trimmed remainder with its bracket, such as ("x") or <Query>, or empty.
struct Attr {
  std::string_view name;
  std::string_view args;
};

// Reads the attribute lists at the front of a head and returns them with the offset of the first
// non-blank character after them, where modifiers begin. Structure comes from b and text from t,
// because string arguments are blank in b; the two must therefore share offsets.
std::pair<std::vector<Attr>, std::size_t> cs_head_attrs(std::string_view t, std::string_view b, std::size_t at,
                                                       std::size_t head_end) {
  std::vector<Attr> attrs;
  std::size_t i = skip_blanks(b, at, head_end);
  while (i < head_end && b[i] == '[') {
    const std::size_t close = matching(b, i, head_end);
    // An unclosed list stops the reading, and the returned offset stays on its bracket.
    if (close >= head_end) break;
    std::vector<std::pair<std::size_t, std::size_t>> entries;
    int depth = 0;
    std::size_t s = i + 1;
    // Commas split entries just at depth zero, so "[A(1, 2), B]" gives two entries. Angle brackets
    // count as well, which keeps generic arguments together.
    for (std::size_t k = i + 1; k < close; ++k) {
      const char c = b[k];
      if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
      else if (c == ')' || c == '>' || c == ']' || c == '}') depth = std::max(0, depth - 1);
      else if (c == ',' && depth == 0) {
        entries.emplace_back(s, k);
        s = k + 1;
      }
    }
    entries.emplace_back(s, close);
    for (const auto& [a, e] : entries) {
      std::size_t k = skip_blanks(b, a, e);
      std::size_t r = k;
      while (r < e && is_js_word(b[r])) ++r;
      std::size_t after = skip_blanks(b, r, e);
      // Skips a target such as "return:" or "method:". A double colon is a namespace alias
      // qualifier and stays part of the name.
      if (r > k && after < e && b[after] == ':' && !(after + 1 < e && b[after + 1] == ':')) k = skip_blanks(b, after + 1, e);
      std::size_t n = k;
      while (n < e && (is_js_word(b[n]) || b[n] == '.' || b[n] == ':')) ++n;
      std::string_view name = t.substr(k, n - k);
      if (const std::size_t last = name.find_last_of(".:"); last != std::string_view::npos) name = name.substr(last + 1);
      // The length test keeps an attribute that is named just "Attribute" from ending up with an
      // empty name.
      if (name.size() > 9 && name.ends_with("Attribute")) name.remove_suffix(9);
      if (name.empty()) continue;
      attrs.push_back(Attr{name, ws::trim(t.substr(n, e - n))});
    }
    i = skip_blanks(b, close + 1, head_end);
  }
  return {attrs, i};
}

// Finds which root type an ExtendObjectType attribute refers to. The arguments (typeof(Query)),
// (Name = "Query") and <Query> all give Query; a type other than the three roots gives nullopt.
// The result is a view into args.
std::optional<std::string_view> extend_root(std::string_view args) {
  std::string_view inner;
  if (args.starts_with('(') && args.ends_with(')')) inner = args.substr(1, args.size() - 2);
  else if (args.starts_with('<')) inner = args.substr(1, std::min(args.find('>'), args.size()) - 1);
  else return std::nullopt;
  std::vector<std::string_view> entries;
  int depth = 0;
  bool quoted = false;
  std::size_t s = 0;
  for (std::size_t k = 0; k < inner.size(); ++k) {
    const char c = inner[k];
    // The arguments come from the unblanked text, so commas and brackets inside a string have to
    // be passed over here.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == '>' || c == ']' || c == '}') depth = std::max(0, depth - 1);
    else if (c == ',' && depth == 0) {
      entries.push_back(ws::trim(inner.substr(s, k - s)));
      s = k + 1;
    }
  }
  entries.push_back(ws::trim(inner.substr(s)));
  std::optional<std::string_view> value;
  for (const auto e : entries) {
    // A Name entry wins over a positional argument wherever it stands. The check for "="
    // afterwards rejects longer identifiers that merely begin with Name.
    if (!e.starts_with("Name")) continue;
    const std::string_view rest = ws::trim_start(e.substr(4));
    if (rest.starts_with('=') && !rest.starts_with("==")) {
      value = ws::trim(rest.substr(1));
      break;
    }
  }
  // With no Name entry, the first argument is used, provided it is positional, that is, contains
  // no equals sign.
  if (!value && !entries.empty() && entries.front().find('=') == std::string_view::npos) value = entries.front();
  if (!value) return std::nullopt;
  std::string_view v = *value;
  for (std::string_view w : {"typeof(", "nameof("})
    if (v.starts_with(w) && v.ends_with(')')) v = ws::trim(v.substr(w.size(), v.size() - w.size() - 1));
  if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
    // The scan for the closing quote jumps two characters at a backslash and can pass the end,
    // hence the clamp on the next line but one.
    std::size_t k = 1;
    while (k < v.size() && v[k] != v[0]) k += v[k] == '\\' ? 2 : 1;
    v = v.substr(1, std::min(k, v.size()) - 1);
  } else if (const std::size_t last = v.find_last_of(".:"); last != std::string_view::npos) {
    v = v.substr(last + 1);
  }
  if (v == "Query" || v == "Mutation" || v == "Subscription") return v;
  return std::nullopt;
}

// A class that contributes fields to a root. class_at is the offset of the class keyword and gives
// the root its line; open and close bound the body; is_static decides whether static members count
// as fields.
struct RootClass {
  std::string_view root;
  std::string_view name;
  std::size_t class_at;
  std::size_t open, close;
  bool is_static;
};

// Root classes of one brace range; nested ranges wait on an explicit work
// list with their depth, so nesting never deepens the call stack.
void cs_root_classes(std::string_view t, std::string_view b, std::vector<RootClass>& out) {
  struct Range {
    std::size_t start, end;
    int depth;
  };
  std::vector<Range> work{{0, t.size(), 0}};
  while (!work.empty()) {
    const Range r = work.back();
    work.pop_back();
    // A range past the limit is dropped with everything inside it, so classes nested deeper give
    // no roots.
    if (r.depth > MAX_CLASS_DEPTH) continue;
    std::vector<Range> nested;
    for (const auto& d : cs_decls(b, r.start, r.end)) {
      // A file-scoped "namespace A;" is a Statement and needs no descent, because its classes lie
      // in the same range.
      if (d.kind != CsDecl::Kind::Block) continue;
      const auto [attrs, pos] = cs_head_attrs(t, b, d.head_start, d.head_end);
      std::size_t i = pos;
      bool is_static = false, is_class = false;
      std::size_t class_at = 0;
      while (i < d.head_end) {
        i = skip_blanks(b, i, d.head_end);
        std::size_t e = i;
        while (e < d.head_end && is_js_word(b[e])) ++e;
        const std::string_view w = b.substr(i, e - i);
        // Modifiers may come in any order before class. Another word, such as record or interface,
        // ends the loop with is_class still false.
        if (w == "new" || w == "file" || w == "public" || w == "static" || w == "sealed" || w == "unsafe" ||
            w == "private" || w == "partial" || w == "internal" || w == "abstract" || w == "protected") {
          is_static = is_static || w == "static";
          i = e;
          continue;
        }
        if (w == "class") {
          is_class = true;
          class_at = i;
          i = e;
        }
        break;
      }
      // Among blocks that aren't classes, just namespaces are searched further.
      if (!is_class) {
        const std::string_view rest = b.substr(pos, d.head_end - pos);
        const std::string_view lead = ws::trim_start(rest);
        if (lead.starts_with("namespace") && lead.size() > 9 && is_html_space(lead[9]))
          nested.push_back(Range{d.open + 1, d.close, r.depth + 1});
        continue;
      }
      i = skip_blanks(b, i, d.head_end);
      std::size_t e = i;
      while (e < d.head_end && is_js_word(b[e])) ++e;
      const std::string_view name = t.substr(i, e - i);
      if (!is_ident(name)) continue;
      std::optional<std::string_view> root;
      // The first attribute that yields a root decides. An ExtendObjectType for some other type
      // yields none, so the search continues and may end at the class name below.
      for (const auto& a : attrs) {
        if (a.name == "QueryType") root = "Query";
        else if (a.name == "MutationType") root = "Mutation";
        else if (a.name == "SubscriptionType") root = "Subscription";
        else if (a.name == "ExtendObjectType") root = extend_root(a.args);
        if (root) break;
      }
      if (!root && (name == "Query" || name == "Mutation" || name == "Subscription")) root = name;
      if (root) out.push_back(RootClass{*root, name, class_at, d.open, d.close, is_static});
      // The body is queued whether or not the class is a root, since a root can be nested in an
      // ordinary class.
      nested.push_back(Range{d.open + 1, d.close, r.depth + 1});
    }
    // Keep the walk order: earlier ranges first.
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) work.push_back(*it);
  }
}

// A piece of a member head. A Group covers a whole bracketed span, such as a parameter list or
// type arguments, and open holds its first bracket; a Punct is one character.
struct Tok {
  enum class Kind { Word, Group, Punct } kind;
  std::size_t start, end;
  char open = 0;
};

std::string field_case(std::string_view name) {
  // The leading run of capitals lower-cased, its last capital kept when a letter follows a longer run.
  std::vector<std::pair<std::size_t, uc::Decoded>> chars;
  for (std::size_t i = 0; i < name.size();) {
    const auto d = uc::decode(name, i);
    chars.emplace_back(i, d);
    i += d.len;
  }
  std::size_t run = 0;
  while (run < chars.size() && chars[run].second.valid && uc::is_uppercase(chars[run].second.cp)) ++run;
  // UserName has a run of 1 and becomes userName. URLPath has a run of 4 and a letter after it, so
  // 3 are lowered to give urlPath. ID and ID2 have no letter after the run and become id and id2.
  std::size_t lower_n = run;
  if (run > 1 && run < chars.size() && chars[run].second.valid && uc::is_alphabetic(chars[run].second.cp)) --lower_n;
  std::string out;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const auto [off, d] = chars[k];
    if (k < lower_n) uc::append_lower(out, d.cp);
    else out += name.substr(off, d.len);
  }
  return out;
}

}  // namespace

// Reads the string literal at the given offset, with its $ and @ prefixes in whatever order. On
// success read is set and end is the offset after the closing quote; a missing quote, a missing
// end or a body that isn't valid UTF-8 returns a default CsLiteral.
CsLiteral cs_literal(std::string_view t, std::size_t end, std::size_t at) {
  bool dollar = false, verbatim = false;
  std::size_t i = at;
  while (i < end && (t[i] == '$' || t[i] == '@')) {
    (t[i] == '$' ? dollar : verbatim) = true;
    ++i;
  }
  if (i >= end || t[i] != '"') return {};
  std::size_t n = 0;
  while (i + n < end && t[i + n] == '"') ++n;
  std::string body;
  std::size_t stop;
  // Verbatim is tested before the quote count, because a doubled quote there is an escaped one:
  // @"""a""" has the body "a" with its quotes and is not a raw string.
  if (verbatim) {
    std::size_t j = i + 1;
    for (;; ++j) {
      if (j >= end) return {};
      if (t[j] == '"') {
        if (j + 1 < end && t[j + 1] == '"') {
          body += '"';
          ++j;
          continue;
        }
        break;
      }
      body += t[j];
    }
    // A run of one or two quotes is an ordinary string, two being the empty one; three or more
    // open a raw string.
    stop = j + 1;
  } else if (n < 3) {
    const auto s = escaped_string(t.substr(0, end), i + 1);
    if (!s) return {};
    body = s->first;
    stop = s->second;
  } else {
    // A raw string closes with as many quotes as opened it, so shorter runs inside belong to the
    // body.
    const std::string closing(n, '"');
    const std::size_t c = t.substr(0, end).find(closing, i + n);
    if (c == std::string_view::npos) return {};
    body = std::string(t.substr(i + n, c - i - n));
    stop = c + n;
  }
  if (!vesk_core::json::is_valid_utf8(body)) return {};
  CsLiteral lit;
  lit.read = true;
  lit.interpolated = dollar;
  // An interpolated string has no fixed text, so text stays unset, but end is still given and the
  // literal can be skipped.
  if (!dollar) lit.text = std::move(body);
  lit.end = stop;
  return lit;
}

// (opaque, next)
std::pair<bool, std::size_t> cs_skip_opaque(std::string_view t, std::size_t end, std::size_t at) {
  // With a false flag the second value is just end, not the next offset, so the caller has to step
  // forward itself.
  if (at >= end) return {false, end};
  const char c = t[at];
  if (c == '"' || c == '$' || c == '@') {
    const CsLiteral lit = cs_literal(t, end, at);
    if (lit.read) return {true, lit.end};
    // A lone $ or @, as in @class, is ordinary code. A double quote that doesn't start a readable
    // literal makes the remainder opaque.
    return {c == '"', end};
  }
  if (c == '\'') {
    // A newline or the end before the closing quote makes everything up to end opaque. A backslash
    // skips the next character, so '\'' is read whole.
    for (std::size_t i = at + 1; i < end;) {
      if (t[i] == '\\') {
        i += 2;
        continue;
      }
      if (t[i] == '\'') return {true, i + 1};
      if (t[i] == '\n') return {true, end};
      ++i;
    }
    return {true, end};
  }
  if (c == '/' && at + 1 < end && t[at + 1] == '/') {
    const std::size_t nl = t.find('\n', at);
    // Stops before the newline, which blanked_copy needs to see to recognise a directive on the
    // next line.
    return {true, nl == std::string_view::npos || nl > end ? end : nl};
  }
  if (c == '/' && at + 1 < end && t[at + 1] == '*') {
    const auto close = find_close(t.substr(0, end), at + 2);
    return {true, close ? *close + 2 : end};
  }
  return {false, end};
}

// Works in stages: count the needles in the raw text, require a Hot Chocolate using directive,
// blank the text, find the root classes, then turn their members into fields. The early stages
// fill the rejection counters, and the costly ones run just for files with the import.
void csharp_schema_scan(std::string_view t, DecoratorScan& out, const std::vector<std::string_view>& lines) {
  static constexpr std::array<std::string_view, 7> ROOT_NEEDLES{
      "[QueryType", "[MutationType", "[SubscriptionType", "ExtendObjectType", "class Query", "class Mutation",
      "class Subscription"};
  std::vector<std::size_t> sites;
  for (const auto n : ROOT_NEEDLES)
    for (std::size_t p = t.find(n); p != std::string_view::npos; p = t.find(n, p + n.size()))
      if ((p == 0 || !is_js_word(t[p - 1])) && (p + n.size() >= t.size() || !is_js_word(t[p + n.size()]))) sites.push_back(p);
  // Sites were collected needle by needle, so they are put in text order here. They feed the
  // counters and don't steer the class search.
  std::sort(sites.begin(), sites.end());
  out.needles = sites.size();

  bool admitted = false;
  for (const auto line : lines) {
    std::string_view l = ws::trim_start(line);
    // Removes a leading keyword together with the whitespace after it. The keyword must be
    // followed by whitespace, so "usingX" is left as it is.
    auto keyword = [&](std::string_view kw) {
      if (l.starts_with(kw) && l.size() > kw.size() && ws::ws_len_at(l, kw.size()) > 0) {
        l = ws::trim_start(l.substr(kw.size()));
        return true;
      }
      return false;
    };
    keyword("global");
    if (!keyword("using")) continue;
    keyword("static");
    // Drops an alias, so "using T = HotChocolate.Types;" is judged by its target.
    if (const std::size_t eq = l.find('='); eq != std::string_view::npos && is_ident(ws::trim(l.substr(0, eq))))
      l = ws::trim_start(l.substr(eq + 1));
    // The name is 12 characters long, and the character after it must not continue the word:
    // HotChocolate.Types passes, HotChocolateX doesn't.
    if (l.starts_with("HotChocolate") && (l.size() == 12 || !is_js_word(l[12]))) {
      admitted = true;
      break;
    }
  }
  if (!admitted) {
    out.rejected_import = out.needles;
    return;
  }
  out.framework = "hotchocolate";
  const std::string blanked = blanked_copy(t);
  const std::string_view b = blanked;
  // No needle begins with a space, so a space at its offset in the copy means it sat in a comment,
  // literal or directive.
  for (const std::size_t s : sites)
    if (b[s] == ' ') ++out.rejected_position;

  std::vector<std::size_t> newlines;
  for (std::size_t i = t.find('\n'); i != std::string_view::npos; i = t.find('\n', i + 1)) newlines.push_back(i);
  // Counts the newlines before the offset, so clamp_line receives 0 for the first line.
  auto line_of = [&](std::size_t o) {
    return clamp_line(static_cast<std::size_t>(std::lower_bound(newlines.begin(), newlines.end(), o) - newlines.begin()));
  };

  std::vector<RootClass> classes;
  cs_root_classes(t, b, classes);
  std::vector<std::pair<std::string, std::uint32_t>> roots, fields;
  for (const auto& rc : classes) {
    // A root is reported at the first class found for it; further classes of the same root still
    // add their fields below.
    if (std::find(out.roots.begin(), out.roots.end(), rc.root) == out.roots.end()) {
      out.roots.emplace_back(rc.root);
      roots.emplace_back(std::string(rc.root), line_of(rc.class_at));
    }
    for (const auto& d : cs_decls(b, rc.open + 1, rc.close)) {
      const auto [attrs, pos] = cs_head_attrs(t, b, d.head_start, d.head_end);
      if (std::any_of(attrs.begin(), attrs.end(), [](const Attr& a) { return a.name == "GraphQLIgnore"; })) continue;
      std::vector<Tok> toks;
      bool has_eq = false;
      for (std::size_t i = pos; i < d.head_end;) {
        const char c = b[i];
        if (is_html_space(c)) {
          ++i;
        } else if (is_js_word(c)) {
          std::size_t e = i;
          while (e < d.head_end && is_js_word(b[e])) ++e;
          toks.push_back(Tok{Tok::Kind::Word, i, e});
          i = e;
        } else if (c == '(' || c == '<' || c == '[') {
          // Nested brackets fold into one token, so Dictionary<string, List<int>> is a Word and a
          // Group. An equals sign in a parameter default is swallowed too and doesn't set has_eq.
          int depth = 0;
          std::size_t e = i;
          for (; e < d.head_end; ++e) {
            const char x = b[e];
            if (x == '(' || x == '<' || x == '[') ++depth;
            else if (x == ')' || x == '>' || x == ']') {
              depth = std::max(0, depth - 1);
              if (depth == 0) break;
            }
          }
          e = std::min(e + 1, d.head_end);
          toks.push_back(Tok{Tok::Kind::Group, i, e, c});
          i = e;
        } else {
          if (c == '=') has_eq = true;
          toks.push_back(Tok{Tok::Kind::Punct, i, i + 1});
          ++i;
        }
      }
      // An equals sign outside groups marks an initialised field or the leftover initialiser of a
      // property. The arrow of an expression body lies past head_end and doesn't count.
      if (toks.empty() || has_eq) continue;
      const bool statement = d.kind == CsDecl::Kind::Statement;
      auto word = [&](const Tok& k) { return b.substr(k.start, k.end - k.start); };
      auto is_word = [&](std::size_t k) { return toks[k].kind == Tok::Kind::Word; };
      auto paren = [&](std::size_t k) { return toks[k].kind == Tok::Kind::Group && toks[k].open == '('; };
      std::optional<std::size_t> name_tok;
      bool method = false;
      if (toks.size() == 1) {
        if (statement) continue;
        name_tok = 0;
      } else if (is_word(0) && !in(MEMBER_KEYWORDS, word(toks[0])) && paren(1)) {
        name_tok = 0;
        method = true;
      } else {
        if (toks.size() > 2) {
          // The name is the word before a parameter list, or before the type parameters in front
          // of it. "public Task<User> GetUser(int id)" gives GetUser at token 3; "public T
          // Get<T>(int id)" gives Get at token 2.
          for (std::size_t k = 0; k + 2 < toks.size(); ++k) {
            if (!paren(k + 2)) continue;
            const bool generic = toks[k + 1].kind == Tok::Kind::Group && toks[k + 1].open == '<';
            const std::size_t cand = generic ? k : k + 1;
            if (is_word(cand) && !in(MEMBER_KEYWORDS, word(toks[cand]))) {
              name_tok = cand;
              method = true;
              break;
            }
          }
        }
        if (!name_tok) {
          // Without a parameter list, a Statement is a plain field and is skipped; a Block or
          // Arrow is a property, whose name is the last token.
          if (statement) continue;
          name_tok = toks.size() - 1;
        }
      }
      const Tok& nt = toks[*name_tok];
      const std::string_view name = t.substr(nt.start, nt.end - nt.start);
      // An indexer ends in a bracket Group rather than a Word and is dropped here.
      if (nt.kind != Tok::Kind::Word || !is_ident(name) || in(MEMBER_KEYWORDS, name)) continue;
      bool is_public = false, kind_word = false, is_static = false;
      for (const auto& k : toks) {
        if (k.kind != Tok::Kind::Word) continue;
        const std::string_view w = word(k);
        is_public = is_public || w == "public";
        kind_word = kind_word || in(KIND_WORDS, w);
        is_static = is_static || w == "static";
      }
      // A member named like its class is a constructor. Static members count just when the class
      // itself is static.
      if (!is_public || kind_word || (is_static && !rc.is_static) || name == rc.name) continue;
      if (method) {
        if (name == "ToString" || name == "GetHashCode" || name == "Equals" || name == "GetType") continue;
        // Methods returning void or a bare Task or ValueTask produce no value to expose.
        // Task<User> passes, because its type arguments form a Group between Task and the name.
        if (*name_tok > 0 && is_word(*name_tok - 1)) {
          const std::string_view before = word(toks[*name_tok - 1]);
          if (before == "void" || before == "Task" || before == "ValueTask") continue;
        }
      }
      std::optional<std::string> explicit_name;
      for (const auto& a : attrs) {
        if (a.name != "GraphQLName") continue;
        if (!(a.args.starts_with('(') && a.args.ends_with(')'))) continue;
        // The explicit name must be a quoted literal of word characters without a leading digit or
        // a dollar sign; otherwise the name derived from the member is used.
        const auto q = quoted_literal(ws::trim(a.args.substr(1, a.args.size() - 2)));
        if (q && !q->empty() && !(q->front() >= '0' && q->front() <= '9') &&
            std::all_of(q->begin(), q->end(), [](char c) { return is_js_word(c) && c != '$'; }))
          explicit_name = std::string(*q);
        break;
      }
      std::string field;
      if (explicit_name) {
        field = *explicit_name;
      } else {
        std::string_view n = name;
        if (method) {
          // GetUserAsync loses both affixes and becomes user, while Getaway keeps its start as no
          // capital follows Get. GetAsync shrinks to Async, which is too short to lose the suffix.
          // Properties keep their names whole.
          if (n.size() > 3 && n.starts_with("Get") && n[3] >= 'A' && n[3] <= 'Z') n.remove_prefix(3);
          if (n.size() > 5 && n.ends_with("Async")) n.remove_suffix(5);
          if (!is_ident(n)) continue;
        }
        field = field_case(n);
      }
      // The line is that of the name token, so attributes above the member don't shift it.
      fields.emplace_back(std::move(field), line_of(nt.start));
    }
  }
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b2) { return a.second < b2.second; });
  out.fields = fields.size();
  out.resolvers = std::move(roots);
  // Roots go in before fields, and the stable sort keeps that order for entries on the same line.
  out.resolvers.insert(out.resolvers.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
  std::stable_sort(out.resolvers.begin(), out.resolvers.end(),
                   [](const auto& a, const auto& b2) { return a.second < b2.second; });
}

}  // namespace vesk_code_extractors::graphql
