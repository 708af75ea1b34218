// The code map lexers: one left-to-right pass that records comment and
// literal spans; inner scans only run inside the construct being closed.
#include <algorithm>
#include <optional>
#include <string>

#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::cli {
namespace {

using vesk_core::ascii::is_word;
using vesk_core::ascii::is_word_start;
// Tab, newline, form feed, carriage return, space.
using vesk_core::ascii::is_html_space;

// Turns "not found" into the end of the text, so an unclosed construct covers the rest.
std::size_t find_or_end(std::string_view t, std::string_view needle, std::size_t from) {
  auto p = t.find(needle, from);
  return p == std::string_view::npos ? t.size() : p;
}

// End of a line comment starting at i: the next newline (excluded) or the end.
std::size_t line_comment_end(std::string_view t, std::size_t i) { return find_or_end(t, "\n", i); }

// A triple-quoted string opened at i by three `q`: ends after the first run of
// three q at i+3 or later; no escapes.
std::size_t triple_end(std::string_view t, std::size_t i, char q) {
  const std::size_t n = t.size();
  // Callers have seen three quotes at i, so i + 3 is at most n and the subtraction cannot wrap.
  if (n - (i + 3) < 3) return n;
  const char run[3] = {q, q, q};
  auto p = t.find(std::string_view(run, 3), i + 3);
  return p == std::string_view::npos ? n : p + 3;
}

// A string opened at i by `q`: backslash skips a byte; ends after the first
// other q, else at the end.
std::size_t escaped_string_end(std::string_view t, std::size_t i, char q) {
  const std::size_t n = t.size();
  std::size_t j = i + 1;
  while (j < n) {
    if (t[j] == '\\') {
      // Steps over the escaped byte, so `"a\"b"` ends at 6 and not at 4. A backslash as last byte
      // puts j one past n, but the result is then n. A newline does not end the string.
      j += 2;
    } else if (t[j] == q) {
      return j + 1;
    } else {
      ++j;
    }
  }
  return n;
}

// Here a backslash is an ordinary byte and a doubled quote stands for one quote: in `@"a""b"`,
// opened at 1, the pair at 3 and 4 is skipped and the end is 7.
std::size_t verbatim_end(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  std::size_t j = i + 1;
  while (j < n) {
    if (t[j] == '"') {
      if (j + 1 < n && t[j + 1] == '"') {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return n;
}

// A character literal at i, or none when the quote is code.
std::optional<std::size_t> char_literal_end(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  if (i + 1 >= n) return std::nullopt;
  const auto next = static_cast<unsigned char>(t[i + 1]);
  if (next == '\'') return std::nullopt;
  if (next == '\\') {
    // Starts at i + 3 because i + 2 is the escaped byte, which may itself be a quote as in `'\''`.
    // The reach to i + 11 just fits `'\U0001F600'`, whose closing quote is the eleventh byte after
    // the opening one.
    for (std::size_t k = i + 3; k <= i + 11 && k < n; ++k)
      if (t[k] == '\'') return k + 1;
    return std::nullopt;
  }
  // One ASCII byte must be closed at once. That keeps the quote of a Rust lifetime, as in `&'a
  // str`, from opening a literal that would swallow the code behind it.
  if (next < 0x80) {
    if (i + 2 < n && t[i + 2] == '\'') return i + 3;
    return std::nullopt;
  }
  // A non-ASCII character takes two to four bytes in UTF-8, so its closing quote lies between i +
  // 3 and i + 5. An ASCII byte in between means the quotes do not enclose one character.
  for (std::size_t k = i + 2; k <= i + 5 && k < n; ++k) {
    if (t[k] == '\'') {
      for (std::size_t m = i + 1; m < k; ++m)
        if (static_cast<unsigned char>(t[m]) < 0x80) return std::nullopt;
      return k + 1;
    }
  }
  return std::nullopt;
}

std::size_t nested_block_end(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  std::size_t depth = 0;
  std::size_t j = i;
  while (true) {
    if (n - j < 2) return n;
    if (t[j] == '/' && t[j + 1] == '*') {
      ++depth;
      j += 2;
    } else if (t[j] == '*' && t[j + 1] == '/') {
      if (depth >= 2) {
        --depth;
        j += 2;
      } else {
        return j + 2;
      }
    } else {
      ++j;
    }
  }
}

// A raw string whose r is at i, or none when the r is code.
std::optional<std::size_t> raw_string_end(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  // An r behind a word byte is the end of an identifier and not a prefix, unless that byte is a
  // lone b as in `br"..."`. The span then starts at the r and the b stays code.
  if (i > 0 && is_word(static_cast<unsigned char>(t[i - 1]))) {
    const bool br_prefix = t[i - 1] == 'b' && (i - 1 == 0 || !is_word(static_cast<unsigned char>(t[i - 2])));
    if (!br_prefix) return std::nullopt;
  }
  std::size_t j = i + 1;
  while (j < n && t[j] == '#') ++j;
  // Without a quote after the hashes this is code, such as the raw identifier `r#type`.
  if (j >= n || t[j] != '"') return std::nullopt;
  const std::size_t hashes = j - (i + 1);
  if (j == n - 1) return n;
  // A quote closes only with as many hashes behind it as the opening had, and backslashes mean
  // nothing. In `r#"a"b"#` the quote at 4 is content and the one at 6 closes, giving 8.
  for (std::size_t k = j + 1; k < n; ++k) {
    if (t[k] != '"') continue;
    if (k + 1 + hashes > n) break;
    bool closes = true;
    for (std::size_t h = 0; h < hashes; ++h)
      if (t[k + 1 + h] != '#') {
        closes = false;
        break;
      }
    if (closes) return k + 1 + hashes;
  }
  return n;
}

// A heredoc tag at p: optional quote, identifier, matching closing quote.
// Returns the tag and the position after it.
std::optional<std::pair<std::string_view, std::size_t>> read_tag(std::string_view t, std::size_t p) {
  const std::size_t n = t.size();
  if (p >= n) return std::nullopt;
  char quote = 0;
  if (t[p] == '"' || t[p] == '\'' || t[p] == '`') quote = t[p++];
  if (p >= n || !is_word_start(static_cast<unsigned char>(t[p]))) return std::nullopt;
  const std::size_t start = p;
  while (p < n && is_word(static_cast<unsigned char>(t[p]))) ++p;
  std::string_view tag = t.substr(start, p - start);
  if (quote != 0) {
    if (p >= n || t[p] != quote) return std::nullopt;
    ++p;
  }
  return std::make_pair(tag, p);
}

// The heredoc body opened by the newline at i: the span [i+1, end) and the
// position to resume at.
std::pair<std::size_t, std::size_t> heredoc_body(std::string_view t, std::size_t i, std::string_view tag) {
  const std::size_t n = t.size();
  std::size_t ls = i + 1;
  while (ls < n) {
    const std::size_t le = find_or_end(t, "\n", ls);
    std::size_t p = ls;
    while (p < le && is_html_space(static_cast<unsigned char>(t[p]))) ++p;
    // The closing tag may be indented but must be a whole word: with tag EOT, a line starting
    // "EOTX" does not close. The span runs to the end of the closing line, so what follows the tag
    // there, such as ';', lies inside it too.
    if (t.substr(p, le - p).starts_with(tag)) {
      const std::size_t after = p + tag.size();
      if (after == n || !is_word(static_cast<unsigned char>(t[after]))) return {le, le};
    }
    if (le >= n) break;
    ls = le + 1;
  }
  return {n, n};
}

// Drops empty spans, such as a heredoc body opened by the last newline of the text. Callers move
// left to right, so spans stay sorted and apart, which the binary search in span_at depends on.
void push_span(CodeMap& map, std::size_t start, std::size_t end) {
  if (end > start) map.spans.emplace_back(start, end);
}

}  // namespace

CodeMap CodeMap::c_family(std::string_view t) {
  CodeMap map;
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = t[i];
    // Stays empty when the byte turns out to be code, such as a lifetime quote or an r inside a
    // word; the scan then moves on by one.
    std::optional<std::size_t> end;
    if (c == '"') {
      // Tested first, because otherwise the first two quotes would read as an empty string and the
      // third would open another.
      if (i + 2 < n && t[i + 1] == '"' && t[i + 2] == '"') {
        end = triple_end(t, i, '"');
      } else if ((i > 0 && t[i - 1] == '@') || (i >= 2 && t[i - 1] == '$' && t[i - 2] == '@')) {
        end = verbatim_end(t, i);
      } else {
        end = std::min(escaped_string_end(t, i, '"'), n);
      }
    } else if (c == '\'') {
      end = char_literal_end(t, i);
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      end = line_comment_end(t, i);
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      end = nested_block_end(t, i);
    } else if (c == 'r') {
      end = raw_string_end(t, i);
    }
    if (end && *end > i) {
      push_span(map, i, *end);
      i = *end;
    } else {
      ++i;
    }
  }
  return map;
}

CodeMap CodeMap::script(std::string_view t, ScriptStyle style) {
  CodeMap map;
  const std::size_t n = t.size();
  std::string_view pending;  // the heredoc tag waiting for its newline
  bool has_pending = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      std::size_t end;
      if (style == ScriptStyle::Python && i + 2 < n && t[i + 1] == c && t[i + 2] == c) {
        end = triple_end(t, i, c);
      } else {
        end = std::min(escaped_string_end(t, i, c), n);
      }
      push_span(map, i, end);
      i = end;
    } else if (c == '#') {
      // `#[` opens a PHP attribute, which is code, not a comment.
      if (style == ScriptStyle::Php && i + 1 < n && t[i + 1] == '[') {
        ++i;
        continue;
      }
      const std::size_t end = line_comment_end(t, i);
      push_span(map, i, end);
      i = std::max(end, i + 1);
    } else if (c == '/' && style == ScriptStyle::Php && i + 1 < n && (t[i + 1] == '/' || t[i + 1] == '*')) {
      std::size_t end;
      if (t[i + 1] == '/') {
        end = line_comment_end(t, i);
      } else if (i + 3 >= n) {
        end = n;
      } else {
        auto p = t.find("*/", i + 2);
        end = p == std::string_view::npos ? n : p + 2;
      }
      push_span(map, i, end);
      i = end;
    } else if (c == '<' && style != ScriptStyle::Python) {
      std::optional<std::pair<std::string_view, std::size_t>> tag;
      if (style == ScriptStyle::Ruby) {
        if (t.substr(i, 3) == "<<~" || t.substr(i, 3) == "<<-") tag = read_tag(t, i + 3);
      } else if (t.substr(i, 3) == "<<<") {
        std::size_t p = i + 3;
        while (p < n && is_html_space(static_cast<unsigned char>(t[p]))) ++p;
        tag = read_tag(t, p);
      }
      if (tag) {
        // The body starts only after the line ends, so the rest of the line is still scanned: in
        // `f(<<~SQL, "x")` the "x" gets its own span. A second tag on the line replaces the first.
        pending = tag->first;
        has_pending = true;
        i = tag->second;
      } else {
        ++i;
      }
    } else if (c == '\n' && has_pending) {
      // Reached only for a newline outside strings and comments, so a string that runs over the
      // line end delays the body.
      auto [end, resume] = heredoc_body(t, i, pending);
      push_span(map, i + 1, end);
      has_pending = false;
      i = std::max(resume, i + 1);
    } else if (c == '=' && style == ScriptStyle::Ruby && (i == 0 || t[i - 1] == '\n') && n - i >= 6 &&
               t.substr(i, 6) == "=begin") {
      std::size_t end = n;
      auto p = t.find("\n=end", i);
      // The comment takes in the whole line that starts with "=end"; without one it runs to the
      // end of the text.
      if (p != std::string_view::npos) end = find_or_end(t, "\n", p + 1);
      push_span(map, i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return map;
}

// Spans are sorted and do not overlap, so only the last one starting at or before the offset can
// hold it. Ends are exclusive: with spans 4-9 and 12-15, offset 8 is inside the first and 9 is in
// none. The pointer refers into `spans` and is invalid once that vector grows.
const std::pair<std::size_t, std::size_t>* CodeMap::span_at(std::size_t offset) const {
  auto it = std::partition_point(spans.begin(), spans.end(), [&](const auto& s) { return s.first <= offset; });
  if (it == spans.begin()) return nullptr;
  --it;
  return offset < it->second ? &*it : nullptr;
}

bool CodeMap::is_code(std::size_t offset) const { return span_at(offset) == nullptr; }

// Prefix letters outside the span do not count: for a Python `r"x"` the answer is true at the
// quote, not at the r.
bool CodeMap::opens_literal(std::size_t offset) const {
  const auto* s = span_at(offset);
  return s != nullptr && s->first == offset;
}

}  // namespace vesk_code_extractors::cli
