// Text functions the command scanners share: code words, bracket matching
// over a span map, dotted names, argument readers and assignments.
#include "cli_internal.h"

#include <algorithm>

namespace vesk_code_extractors::cli {

std::size_t skip_ascii_ws(std::string_view text, std::size_t p) {
  while (p < text.size() && cli_ascii_ws(text[p])) ++p;
  return p;
}

LineIndex::LineIndex(std::string_view text) {
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) newlines.push_back(i);
}

std::uint32_t LineIndex::line(std::size_t offset) const {
  const auto n = static_cast<std::uint64_t>(std::lower_bound(newlines.begin(), newlines.end(), offset) - newlines.begin());
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// Finds whole-word matches of word that start in code and end no later than to. The neighbouring
// characters are checked against the full text, so a range that cuts through an identifier does
// not create a false word. A preceding "$" also rules out a match.
std::vector<std::size_t> code_words(std::string_view text, const CodeMap& map, std::size_t from, std::size_t to,
                                    std::string_view word) {
  std::vector<std::size_t> out;
  to = std::min(to, text.size());
  if (word.empty()) return out;
  for (auto at = text.find(word, from); at != std::string_view::npos && at + word.size() <= to;
       at = text.find(word, at + word.size())) {
    if (!map.is_code(at)) continue;
    if (at > 0 && (cli_ident_byte(text[at - 1]) || text[at - 1] == '$')) continue;
    const std::size_t end = at + word.size();
    if (end < text.size() && cli_ident_byte(text[end])) continue;
    out.push_back(at);
  }
  return out;
}

// Works like balanced, but relies on the code map to jump over strings and comments, so it has no
// language rules of its own. The opener must itself be code. The returned range excludes both
// brackets, and second is the offset of the closer.
std::optional<std::pair<std::size_t, std::size_t>> balanced_code(std::string_view text, const CodeMap& map,
                                                                 std::size_t open, std::size_t window) {
  if (open >= text.size() || !map.is_code(open)) return std::nullopt;
  auto closer = [](char c) -> char { return c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : 0; };
  const char first = closer(text[open]);
  if (!first) return std::nullopt;
  const std::size_t stop = std::min(text.size(), open > SIZE_MAX - window ? SIZE_MAX : open + window);
  std::vector<char> stack{first};
  std::size_t i = open + 1;
  while (i < stop) {
    if (const auto* span = map.span_at(i)) {
      // A span that reaches the window's limit leaves no room for the closer, so the search fails.
      if (span->second >= stop) return std::nullopt;
      i = span->second;
      continue;
    }
    const char c = text[i];
    if (const char cl = closer(c)) {
      stack.push_back(cl);
    } else if (c == ')' || c == ']' || c == '}') {
      if (c != stack.back()) return std::nullopt;
      stack.pop_back();
      if (stack.empty()) return std::pair{open + 1, i};
    }
    ++i;
  }
  return std::nullopt;
}

// Returns the end of a dotted name and its last segment: "app.command(" read from 0 gives 11 and
// "command". If no identifier starts at at, the end equals at and the segment is empty.
std::pair<std::size_t, std::string_view> read_dotted(std::string_view text, std::size_t at) {
  auto ident = [&](std::size_t p) {
    if (p >= text.size() || !cli_ident_start(text[p])) return p;
    while (p < text.size() && cli_ident_byte(text[p])) ++p;
    return p;
  };
  std::size_t end = ident(at);
  if (end == at) return {at, {}};
  std::string_view last = text.substr(at, end - at);
  while (end < text.size() && text[end] == '.') {
    const std::size_t next = ident(end + 1);
    // A dot with no identifier after it is not part of the name, so "app." ends at 3.
    if (next == end + 1) break;
    last = text.substr(end + 1, next - end - 1);
    end = next;
  }
  return {end, last};
}

std::optional<std::pair<std::size_t, std::size_t>> call_args(std::string_view text, const CodeMap& map,
                                                             std::size_t at) {
  at = skip_ascii_ws(text, at);
  if (at >= text.size() || text[at] != '(') return std::nullopt;
  return balanced_code(text, map, at, 2048);
}

// Accepts a string only if it is the entire first argument, so an expression such as "a" + b is
// rejected.
std::optional<std::string> first_positional_str(std::string_view text, std::size_t from, std::size_t to) {
  to = std::min(to, text.size());
  const std::size_t p = skip_ascii_ws(text, from);
  if (p >= to) return std::nullopt;
  auto s = extract_quoted(text.substr(p, to - p));
  if (!s) return std::nullopt;
  // The 2 accounts for the quotes. With "sync", at p, the contents are 4 bytes long, so the check
  // lands on the comma at p + 6.
  const std::size_t after = skip_ascii_ws(text, p + s->size() + 2);
  if (after >= to || after >= text.size() || text[after] == ',') return s;
  return std::nullopt;
}

// Returns the first string literal given to key within [from, to). The separator is a parameter,
// so the same reader can serve "name=" and "name:" forms.
std::optional<std::string> kwarg_str(std::string_view text, const CodeMap& map, std::size_t from, std::size_t to,
                                     std::string_view key, char separator) {
  to = std::min(to, text.size());
  for (const auto at : code_words(text, map, from, to, key)) {
    std::size_t p = skip_ascii_ws(text, at + key.size());
    if (p >= to || text[p] != separator) continue;
    // A second "=" or ":" means a comparison or another operator, such as "==" or "::", and not an
    // argument.
    if (p + 1 < text.size() && (text[p + 1] == ':' || text[p + 1] == '=')) continue;
    p = skip_ascii_ws(text, p + 1);
    if (p >= to) continue;
    if (auto s = extract_quoted(text.substr(p, to - p))) return s;
  }
  return std::nullopt;
}

// Reads backwards from offset to find the variable being assigned: with offset just after "app = "
// it returns "app", and for "self.app = " also "app", since the name stops at the dot.
std::optional<std::string_view> assigned_variable(std::string_view text, std::size_t offset) {
  std::string_view head = text.substr(0, std::min(offset, text.size()));
  while (!head.empty() && cli_ascii_ws(head.back())) head.remove_suffix(1);
  if (head.empty() || head.back() != '=') return std::nullopt;
  head.remove_suffix(1);
  // A character from this set before the "=" makes it a comparison or compound assignment, such as
  // "==" or "+=", which declares no variable.
  if (!head.empty() && std::string_view("<=!%&*+-/>?^|").find(head.back()) != std::string_view::npos)
    return std::nullopt;
  while (!head.empty() && cli_ascii_ws(head.back())) head.remove_suffix(1);
  std::size_t n = 0;
  while (n < head.size() && cli_ident_byte(head[head.size() - 1 - n])) ++n;
  if (n == 0) return std::nullopt;
  const std::string_view name = head.substr(head.size() - n);
  if (name[0] >= '0' && name[0] <= '9') return std::nullopt;
  return name;
}

// Only the last two segments are kept, so a.b.c becomes an Attribute of "b" and "c", while a
// single segment becomes Bare.
std::optional<vesk_code_domain::CallQualifier> callable_qualifier(const std::vector<std::string>& segments) {
  if (segments.empty()) return std::nullopt;
  if (segments.size() == 1) return vesk_code_domain::call_qualifier::Bare{segments[0]};
  return vesk_code_domain::call_qualifier::Attribute{segments[segments.size() - 2], segments.back()};
}

}  // namespace vesk_code_extractors::cli
