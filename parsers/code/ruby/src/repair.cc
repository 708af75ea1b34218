// A valid form the pinned Ruby grammar misreads, and the same-shape rewrite
// that lets it read it. Misread, the rest of the file may become one error
// with every later method lost.
//
// An anonymous argument (Ruby 3.1 and 3.2: `&`, `*`, `**` passing on the
// method's anonymous parameters) ending a call written without parentheses:
// `tag.div id: "x", &` or `forward *`. The grammar reads the mark as a binary
// operator missing its right side. It is written as the name `_`, an argument
// of the same call.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "state.h"
#include "vesk/core/ascii.h"

namespace vesk_parser_ruby {

namespace {

namespace ascii = vesk_core::ascii;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The byte range of an anonymous argument mark ending `line`: `&`, `*` or
// `**` after a comma, or after the name of a call that is the line's whole
// statement (`forward *`), followed by nothing but blanks and a comment.
std::optional<std::pair<std::size_t, std::size_t>> trailing_mark(std::string_view line) {
  std::size_t end = line.size();
  const std::size_t hash = line.find(" #");
  if (hash != std::string_view::npos) end = hash;
  while (end > 0 && (blank(line[end - 1]) || line[end - 1] == '\r')) --end;
  if (end == 0) return std::nullopt;
  std::size_t from = end - 1;
  if (line[from] == '*' && from > 0 && line[from - 1] == '*') --from;
  if (line[from] != '&' && line[from] != '*') return std::nullopt;
  if (from == 0 || (!blank(line[from - 1]) && line[from - 1] != ',')) return std::nullopt;
  std::size_t before = from;
  while (before > 0 && blank(line[before - 1])) --before;
  if (before > 0 && line[before - 1] == ',') return std::pair{from, end};
  // A call alone on its line: a name, maybe through receivers, then blanks.
  if (before == from) return std::nullopt;
  std::size_t start = before;
  while (start > 0 && (ascii::is_word(line[start - 1]) || line[start - 1] == '.' || line[start - 1] == '?' ||
                       line[start - 1] == '!'))
    --start;
  if (start == before || !ascii::is_word_start(line[start])) return std::nullopt;
  for (std::size_t i = 0; i < start; ++i)
    if (!blank(line[i])) return std::nullopt;
  return std::pair{from, end};
}

}  // namespace

std::optional<std::string> repair_misread_source(std::string_view source, TSNode) {
  std::optional<std::string> out;
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t end = std::min(source.find('\n', at), source.size());
    if (const auto mark = trailing_mark(source.substr(at, end - at))) {
      if (!out) out.emplace(source);
      (*out)[at + mark->first] = '_';
      for (std::size_t b = at + mark->first + 1; b < at + mark->second; ++b) (*out)[b] = ' ';
    }
    at = end + 1;
  }
  return out;
}

}  // namespace vesk_parser_ruby
