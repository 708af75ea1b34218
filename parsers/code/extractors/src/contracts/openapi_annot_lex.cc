// The lexical tools of the annotated-operation extractor: where literals and
// comments end, cutting annotations out of a run of lines, argument tokens,
// swag comment lines and status codes. Unterminated constructs run to the end
// of the text; nothing fails.
#include <array>

#include "vesk/code_extractors/contracts/openapi_annot.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::openapi_annot {

namespace {

using vesk_core::ascii::is_quote;
using vesk_core::ascii::is_html_space;
// Dots count as name bytes, so a qualified name such as StatusCodes.Status200OK stays one run;
// annotations() and status_of() later keep the part after the last dot. Digits count too, which is
// why a bare 200 reaches the readers as an Ident token.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.' ||
         c == '_';
}
using vesk_core::ascii::is_digit;

// Control characters (C0, DEL and the C1 range in UTF-8) become one space each.
std::string blank_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) {
      out += ' ';
    } else if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += ' ';
      // U+0085 is stored as C2 85; the extra step consumes the second byte, so the pair gives one
      // space. C2 A0 lies above the range and is copied unchanged.
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The offset just past the bracket that closes the one at `open_at`, counting
// all three bracket kinds and passing over literals and comments.
std::optional<std::size_t> close_of(std::string_view text, std::size_t open_at) {
  // The caller points at the opening bracket itself, which lifts the count to 1, so the first
  // return to 0 is its partner. One counter serves the three kinds, so they are not matched
  // against each other.
  int depth = 0;
  std::size_t i = open_at;
  while (i < text.size()) {
    if (auto sk = skip_lexeme(text, i); sk.skipped) {
      i = sk.end;
      continue;
    }
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNestStatus = {{
    {"ApiOkResponse", "200"},
    {"ApiCreatedResponse", "201"},
    {"ApiAcceptedResponse", "202"},
    {"ApiNoContentResponse", "204"},
    {"ApiBadRequestResponse", "400"},
    {"ApiUnauthorizedResponse", "401"},
    {"ApiForbiddenResponse", "403"},
    {"ApiNotFoundResponse", "404"},
    {"ApiConflictResponse", "409"},
    {"ApiUnprocessableEntityResponse", "422"},
    {"ApiInternalServerErrorResponse", "500"},
}};

// Looked up by the segment after "HttpStatus."; the match is exact and case-sensitive, and
// status_of() gives nothing for a constant that is not listed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kHttpStatusNames = {{
    {"OK", "200"},
    {"CREATED", "201"},
    {"ACCEPTED", "202"},
    {"NO_CONTENT", "204"},
    {"BAD_REQUEST", "400"},
    {"UNAUTHORIZED", "401"},
    {"FORBIDDEN", "403"},
    {"NOT_FOUND", "404"},
    {"CONFLICT", "409"},
    {"UNPROCESSABLE_ENTITY", "422"},
    {"INTERNAL_SERVER_ERROR", "500"},
}};

}  // namespace

// When nothing is skipped, the returned end equals pos and the caller must advance by itself, or
// its loop would not move. A skipped result ends past pos.
Skip skip_lexeme(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {false, pos};
  const char c = text[pos];
  // Settles the last byte first, so the two-character checks below can read pos + 1 without a
  // bounds test. A lone quote here is a literal with no content.
  if (pos + 1 == text.size()) return {is_quote(c), text.size()};
  if (is_quote(c)) {
    std::size_t i = pos + 1;
    while (i < text.size()) {
      // The byte after a backslash cannot close the literal. The jump may pass the end of the
      // text, so the fallback returns text.size() and not i.
      if (text[i] == '\\') {
        i += 2;
        continue;
      }
      if (text[i] == c) return {true, i + 1};
      ++i;
    }
    return {true, text.size()};
  }
  if (c == '/' && text[pos + 1] == '*') {
    const auto end = text.find("*/", pos + 2);
    return {true, end == std::string_view::npos ? text.size() : end + 2};
  }
  if (c == '/' && text[pos + 1] == '/') {
    const auto nl = text.find('\n', pos);
    return {true, nl == std::string_view::npos ? text.size() : nl};
  }
  return {false, pos};
}

// Walks the text once, tracking bracket depth. C# names count directly inside one bracket, after
// '[' or ','; otherwise an '@' starts an annotation, at depth 0 or, with nested set, at any depth.
// Arguments are jumped over whole, so an annotation inside them is not listed beside its owner;
// the Java reader calls this again on a.args to reach those.
std::vector<Annot> annotations(std::string_view text, bool csharp, bool nested) {
  std::vector<Annot> out;
  int depth = 0;
  char prev = '\n';
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto sk = skip_lexeme(text, i); sk.skipped) {
      i = sk.end;
      prev = '"';
      continue;
    }
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool start = csharp ? (letter && depth == 1 && (prev == '[' || prev == ','))
                              : (c == '@' && (depth == 0 || nested));
    if (!start) {
      if (!is_html_space(c)) {
        if (c == '(' || c == '[' || c == '{') ++depth;
        // The floor at zero keeps a stray closing bracket from hiding the annotations after it.
        if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
        prev = c;
      }
      ++i;
      continue;
    }
    const std::size_t s = i;
    std::size_t p = csharp ? s : s + 1;
    const std::size_t run_start = p;
    while (p < text.size() && is_name_byte(text[p])) ++p;
    const std::string_view run = text.substr(run_start, p - run_start);
    // @io.swagger.annotations.ApiOperation is named ApiOperation, while a.text still starts at the
    // '@'.
    const auto dot = run.rfind('.');
    const std::string_view name = dot == std::string_view::npos ? run : run.substr(dot + 1);
    if (name.empty()) {
      prev = c;
      ++i;
      continue;
    }
    const std::size_t name_end = p;
    Annot a{name, {}, {}, text.substr(s, name_end - s)};
    std::size_t q = p;
    while (q < text.size() && is_html_space(text[q])) ++q;
    bool args_allowed = true;
    if (q < text.size() && text[q] == '<') {
      int angle = 0;
      std::size_t g = q;
      std::optional<std::size_t> close;
      // Nested angles are counted, so ProducesResponseType<List<Foo>>(200) gives the generic
      // List<Foo> and q moves on to the '('.
      for (; g < text.size(); ++g) {
        if (text[g] == '<') ++angle;
        if (text[g] == '>' && --angle == 0) {
          close = g;
          break;
        }
      }
      if (close) {
        a.generic = text.substr(q + 1, *close - q - 1);
        q = *close + 1;
        while (q < text.size() && is_html_space(text[q])) ++q;
      } else {
        args_allowed = false;
      }
    }
    std::size_t end = name_end;
    if (args_allowed && q < text.size() && text[q] == '(') {
      if (auto close = close_of(text, q)) {
        // close is one past the ')'. For A(x), q is 1 and close is 4, so the slice starts at 2
        // with length 1: x.
        a.args = text.substr(q + 1, *close - 1 - (q + 1));
        end = *close;
      } else {
        a.args = text.substr(q + 1);
        end = text.size();
      }
      a.text = text.substr(s, end - s);
    }
    out.push_back(a);
    i = std::max(end, s + 1);
    // Stands for a finished annotation: in C# the next name needs a ',' or '[' before it.
    prev = ')';
  }
  return out;
}

// An opening bracket carries the depth outside it, its content one more, and the closing bracket
// the outer depth again. In {status: 200} the braces are at 0 and the rest at 1, which is why the
// Nest reader asks for members at depth 1 and the Java and C# readers at 0. Comments give no
// token.
AnnotToks tokens(std::string_view text) {
  AnnotToks out;
  int depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto sk = skip_lexeme(text, i); sk.skipped) {
      const char c = text[i];
      if (is_quote(c)) {
        // The content runs to the closing quote, or to the end of the text.
        std::size_t k = i + 1;
        while (k < text.size() && text[k] != c) k += text[k] == '\\' ? 2 : 1;
        // k can be one past the end when the text stops on a backslash, so both bounds are clamped
        // before the subtraction.
        const std::string_view raw = text.substr(std::min(i + 1, text.size()), std::min(k, text.size()) - std::min(i + 1, text.size()));
        std::string content;
        for (std::size_t r = 0; r < raw.size(); ++r) {
          // An escaped n, r or t becomes a space, and other escapes just lose the backslash. A
          // backslash with nothing after it is kept.
          if (raw[r] == '\\' && r + 1 < raw.size()) {
            const char n = raw[r + 1];
            content += (n == 'n' || n == 'r' || n == 't') ? ' ' : n;
            ++r;
          } else {
            content += raw[r];
          }
        }
        out.push_back({AnnotTok::Kind::Str, blank_controls(content), depth});
      }
      i = sk.end;
      continue;
    }
    const char c = text[i];
    if (is_html_space(c)) {
      ++i;
    } else if (is_name_byte(c)) {
      std::size_t j = i;
      while (j < text.size() && is_name_byte(text[j])) ++j;
      out.push_back({AnnotTok::Kind::Ident, std::string(text.substr(i, j - i)), depth});
      i = j;
    } else if (c == '(' || c == '[' || c == '{') {
      out.push_back({AnnotTok::Kind::Punct, std::string(1, c), depth});
      ++depth;
      ++i;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
      out.push_back({AnnotTok::Kind::Punct, std::string(1, c), depth});
      ++i;
    } else {
      out.push_back({AnnotTok::Kind::Punct, std::string(1, c), depth});
      ++i;
    }
  }
  return out;
}

std::optional<std::string> named_str(const AnnotToks& toks, std::string_view name, int depth) {
  // The first member with this name and a ':' or '=' decides: if its value is empty or not a
  // string, the search ends with nothing and does not try a later one.
  for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
    if (toks[i].depth != depth || !toks[i].is_ident(name)) continue;
    if (!toks[i + 1].is_punct(':') && !toks[i + 1].is_punct('=')) continue;
    const auto& v = toks[i + 2];
    if (v.kind == AnnotTok::Kind::Str && !v.text.empty()) return v.text;
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {
std::string_view trim_ws(std::string_view s) { return vesk_core::ascii::trim(s, is_html_space); }
}  // namespace

std::optional<SwagLine> swag_line(std::string_view line) {
  line = trim_ws(line);
  if (!line.starts_with("//")) return std::nullopt;
  std::string_view comment = line.substr(2);
  while (!comment.empty() && is_html_space(comment.front())) comment.remove_prefix(1);
  if (!comment.starts_with('@')) return std::nullopt;
  std::size_t k = 1;
  while (k < comment.size()) {
    const char c = comment[k];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_')
      ++k;
    else
      break;
  }
  if (k == 1) return std::nullopt;
  // For "// @Success 200 {object} Foo" the key is Success, the value "200 {object} Foo", and the
  // comment starts at the '@'.
  return SwagLine{comment.substr(1, k - 1), trim_ws(comment.substr(k)), comment};
}

std::string comment_text(std::string_view text) { return blank_controls(text); }

std::optional<std::string_view> nest_status_decorator(std::string_view name) {
  for (const auto& [n, s] : kNestStatus)
    if (n == name) return s;
  return std::nullopt;
}

// Accepts a quoted range such as 2XX, a quoted "default", three digits, a segment such as
// Status200OK, or a listed HttpStatus constant. An unquoted default is refused, so read_swag()
// handles that word itself.
std::optional<std::string> status_of(const AnnotTok& tok) {
  if (tok.kind == AnnotTok::Kind::Punct) return std::nullopt;
  const std::string& w = tok.text;
  if (tok.kind == AnnotTok::Kind::Str) {
    if (w.size() == 3 && w[0] >= '1' && w[0] <= '5' && w[1] == 'X' && w[2] == 'X') return w;
    if (w == "default") return w;
  }
  const auto dot = w.rfind('.');
  const std::string_view seg = dot == std::string::npos ? std::string_view(w) : std::string_view(w).substr(dot + 1);
  std::string_view candidate = seg;
  if (seg.size() > 5 && seg.starts_with("Status")) {
    if (seg.size() < 9) return std::nullopt;
    // In Status404NotFound the digits sit at offsets 6 to 8; the length check above makes sure
    // they exist.
    candidate = seg.substr(6, 3);
  } else if (w.size() > 10 && std::string_view(w).starts_with("HttpStatus.")) {
    for (const auto& [n, s] : kHttpStatusNames)
      if (n == seg) return std::string(s);
    return std::nullopt;
  }
  if (candidate.size() != 3 || !is_digit(candidate[0]) || !is_digit(candidate[1]) || !is_digit(candidate[2]))
    return std::nullopt;
  const int v = (candidate[0] - '0') * 100 + (candidate[1] - '0') * 10 + (candidate[2] - '0');
  // Three digits are not enough: 099 and 600 are refused.
  if (v < 100 || v > 599) return std::nullopt;
  return std::string(candidate);
}

}  // namespace vesk_code_extractors::openapi_annot
