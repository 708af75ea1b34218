/*
 * Replaces comments, strings, sigils and character literals in Elixir source with spaces. One
 * forward scan finds where each such piece ends and blanks it byte by byte in a copy. Newlines and
 * the length stay as they were, so an offset or line number in the result also holds in the
 * source.
 */
#include "vesk/code_domain/elixir_text.h"

#include <algorithm>

namespace vesk_code_domain::elixir_text {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ident(char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '_'; }

// The end of a string opened at `p` (a quote byte), heredocs included.
std::size_t string_end(std::string_view s, std::size_t p) {
  const char q = s[p];
  const bool heredoc = p + 2 < s.size() && s[p + 1] == q && s[p + 2] == q;
  std::size_t i = p + (heredoc ? 3 : 1);
  while (i < s.size()) {
    const char c = s[i];
    // An escape takes the next byte along, so `\"` does not close the string. At the text's end
    // this may carry `i` past the size, which ends the loop.
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '#' && i + 1 < s.size() && s[i + 1] == '{') {
      // A quote inside `#{...}` does not close the string. In `#{%{a: 1}}` the count reaches 2,
      // the first `}` lowers it to 1 and the second ends the interpolation.
      int count = 0;
      std::size_t k = i + 1;
      while (k < s.size()) {
        if (s[k] == '{') ++count;
        if (s[k] == '}') {
          if (count < 2) break;
          --count;
        }
        ++k;
      }
      i = k + 1;
      continue;
    }
    if (heredoc) {
      if (c == q && i + 2 < s.size() && s[i + 1] == q && s[i + 2] == q) return i + 3;
    } else if (c == q) {
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

}  // namespace

std::string blank_non_code(std::string_view s) {
  std::string out(s);
  auto blank = [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    std::size_t end = i;
    if (c == '#') {
      const auto nl = s.find('\n', i);
      end = nl == std::string_view::npos ? s.size() : nl;
    } else if (c == '"' || c == '\'') {
      end = string_end(s, i);
    } else if (c == '~' && i + 1 < s.size() && alpha(s[i + 1])) {
      std::size_t k = i + 1;
      while (k < s.size() && alpha(s[k])) ++k;
      if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
        end = string_end(s, k);
      } else if (k < s.size() && std::string_view("([<{/|").find(s[k]) != std::string_view::npos) {
        const char open = s[k];
        const char close = open == '(' ? ')' : open == '[' ? ']' : open == '<' ? '>' : open == '{' ? '}' : open;
        std::size_t m = k + 1;
        while (m < s.size() && s[m] != close) m += s[m] == '\\' ? 2 : 1;
        // An escape as the last byte can push `m` past the size, so the end is clamped.
        end = m < s.size() ? m + 1 : s.size();
      } else {
        end = k;
      }
    } else if (c == '?' && (i == 0 || !ident(s[i - 1]))) {
      // A `?` right after an identifier byte never gets here, so `empty?(x)` stays code. Taking
      // `?"` whole keeps its quote from opening a string.
      std::size_t k = i + 1;
      if (k < s.size() && s[k] == '\\') ++k;
      if (k < s.size()) {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(s[k]);
        if (b >= 0xF0) len = 4;
        else if (b >= 0xE0) len = 3;
        else if (b >= 0xC0) len = 2;
        k += len;
      }
      end = std::min(k, s.size());
    }
    if (end > i) {
      blank(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace vesk_code_domain::elixir_text
