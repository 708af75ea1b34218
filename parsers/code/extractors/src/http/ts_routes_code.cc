// Code versus comments and literals in JavaScript and TypeScript text, so
// that a route written in a doc comment or a string is not taken for one.
//
// A small lexer, not a parser: line and block comments, quoted strings (which
// end at a newline, as in the language, so a stray quote in JSX or HTML text
// hides at most the rest of its line), template literals whose substitutions
// are code again, and regular-expression literals where an operand may start.
#include <algorithm>
#include <array>

#include "ts_routes_internal.h"

#include "vesk/core/ascii.h"

namespace vesk_code_extractors::ts_routes {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

using vesk_core::ascii::is_space;

// Keywords after which a slash opens a regular expression, not a division.
constexpr std::array<std::string_view, 14> OPERAND_KEYWORDS = {
    "return", "typeof", "case", "do", "else", "in", "of", "new", "delete", "void", "throw", "instanceof", "yield",
    "await"};

// Whether a slash can open a regular expression after the code byte at `prev`
// (NONE: nothing before, or the start of a substitution).
bool operand_may_start(std::string_view text, std::size_t prev) {
  if (prev == NONE) return true;
  const auto c = static_cast<unsigned char>(text[prev]);
  if (c == ')' || c == ']' || c == '"' || c == '\'' || c == '`') return false;
  if (!is_word_byte(c)) return true;
  // A word: only a keyword lets an operand follow. No keyword is longer than 10 bytes.
  std::size_t start = prev;
  while (start > 0 && prev - start < 11 && is_word_byte(static_cast<unsigned char>(text[start - 1]))) --start;
  if (start > 0 && is_word_byte(static_cast<unsigned char>(text[start - 1]))) return false;
  const std::string_view word = text.substr(start, prev + 1 - start);
  for (auto k : OPERAND_KEYWORDS)
    if (word == k) return true;
  return false;
}

// End (after the closing slash) of the regular expression opened at `i`, or
// the position of the newline or text end that stopped the scan, with false.
std::pair<std::size_t, bool> scan_regex(std::string_view text, std::size_t i) {
  bool in_class = false;
  std::size_t j = i + 1;
  while (j < text.size() && text[j] != '\n') {
    const char c = text[j];
    if (c == '\\') {
      if (j + 1 < text.size() && text[j + 1] == '\n') return {j + 1, false};
      j += 2;
      continue;
    }
    if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      return {j + 1, true};
    }
    ++j;
  }
  return {std::min(j, text.size()), false};
}

}  // namespace

cli::CodeMap js_code_map(std::string_view text) {
  cli::CodeMap map;
  auto& spans = map.spans;
  const std::size_t n = text.size();
  // Brace depth inside each open template substitution, innermost last.
  std::vector<std::size_t> substitutions;
  bool in_template = false;
  std::size_t template_part = 0;  // start of the template text being read
  std::size_t prev = NONE;        // last code byte that was not white space
  std::size_t no_regex_before = 0;  // a failed regex scan reached here: slashes before it divide
  std::size_t i = 0;
  while (i < n) {
    if (in_template) {
      while (i < n) {
        const char c = text[i];
        if (c == '\\') {
          i += 2;
        } else if (c == '`') {
          spans.emplace_back(template_part, i + 1);
          prev = i;
          ++i;
          in_template = false;
          break;
        } else if (c == '$' && i + 1 < n && text[i + 1] == '{') {
          spans.emplace_back(template_part, i + 2);
          i += 2;
          substitutions.push_back(0);
          prev = NONE;
          in_template = false;
          break;
        } else {
          ++i;
        }
      }
      if (in_template) {  // left open: runs to the end of the text
        spans.emplace_back(template_part, n);
        break;
      }
      continue;
    }
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const std::size_t nl = text.find('\n', i);
      const std::size_t end = nl == NONE ? n : nl;
      spans.emplace_back(i, end);
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == NONE ? n : close + 2;
      spans.emplace_back(i, end);
      i = end;
      continue;
    }
    if (c == '/' && i >= no_regex_before && operand_may_start(text, prev)) {
      const auto [end, closed] = scan_regex(text, i);
      if (closed) {
        spans.emplace_back(i, end);
        i = end;
        while (i < n && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;  // flags
        prev = i - 1;
        continue;
      }
      no_regex_before = end;
    }
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < n && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      const std::size_t end = j < n && text[j] == c ? j + 1 : std::min(j, n);
      spans.emplace_back(i, end);
      prev = end - 1;
      i = end;
      continue;
    }
    if (c == '`') {
      in_template = true;
      template_part = i;
      ++i;
      continue;
    }
    if (c == '}' && !substitutions.empty()) {
      if (substitutions.back() == 0) {
        substitutions.pop_back();
        in_template = true;
        template_part = i;
        ++i;
        continue;
      }
      --substitutions.back();
    } else if (c == '{' && !substitutions.empty()) {
      ++substitutions.back();
    }
    if (!is_space(c)) prev = i;
    ++i;
  }
  return map;
}

const cli::CodeMap& JsCode::map() {
  if (!map_) map_ = js_code_map(text_);
  return *map_;
}

bool JsCode::is_code(std::size_t offset) { return map().is_code(offset); }

bool JsCode::opens_literal(std::size_t offset) { return map().opens_literal(offset); }

std::optional<std::size_t> JsCode::literal_start(std::size_t offset) {
  if (const auto* span = map().span_at(offset)) return span->first;
  return std::nullopt;
}

std::optional<std::size_t> JsCode::open_of(std::size_t close) {
  if (!parens_) {
    parens_.emplace();
    const auto& spans = map().spans;
    std::vector<std::size_t> open;
    auto span = spans.begin();
    for (std::size_t i = 0; i < text_.size(); ++i) {
      while (span != spans.end() && span->second <= i) ++span;
      if (span != spans.end() && span->first <= i) {
        i = span->second - 1;
        continue;
      }
      if (text_[i] == '(') {
        open.push_back(i);
      } else if (text_[i] == ')' && !open.empty()) {
        parens_->emplace_back(i, open.back());
        open.pop_back();
      }
    }
  }
  const auto at = std::lower_bound(parens_->begin(), parens_->end(), std::pair{close, std::size_t{0}});
  if (at == parens_->end() || at->first != close) return std::nullopt;
  return at->second;
}

}  // namespace vesk_code_extractors::ts_routes
