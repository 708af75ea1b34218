// Collection-open calls of document-store drivers. Every scan is bounded
// (256 bytes of type arguments), so a hostile file stays linear.
#include "vesk/code_extractors/collections.h"

#include <algorithm>
#include <array>

namespace vesk_code_extractors::data_entity {

namespace {

constexpr std::size_t TYPE_ARGS_WINDOW = 256;
// The last character of a needle picks the branch in collection_opens: "(" means the call is
// already open, "<" means type arguments must be skipped first. Matching is case-sensitive.
constexpr std::array<std::string_view, 5> OPEN_NEEDLES = {".collection(", ".Collection(", ".getCollection(",
                                                          ".GetCollection(", ".GetCollection<"};

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && blank(t[i])) ++i;
  return i;
}

}  // namespace

// Returns pairs of the dot's offset and the offset just past the opening parenthesis.
// "db.collection(name)" gives (2, 14). Pairs come grouped by needle, not in text order, so a
// caller that needs text order has to sort.
std::vector<std::pair<std::size_t, std::size_t>> collection_opens(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::string_view needle : OPEN_NEEDLES) {
    std::size_t from = 0;
    while (true) {
      const std::size_t at = text.find(needle, from);
      if (at == std::string_view::npos) break;
      from = at + needle.size();
      // A match at offset 0 has no receiver, and text[at - 1] below would read before the start.
      if (at == 0) continue;
      const char before = text[at - 1];
      // The receiver must end right before the dot, as in "db.collection(",
      // "client.db().collection(" or "dbs[0].collection(".
      if (!word_byte(before) && before != ')' && before != ']') continue;
      if (needle.back() == '(') {
        out.emplace_back(at, at + needle.size());
        continue;
      }
      // The needle has already consumed one "<". For "<List<Doc>>(" the depth goes 1, 2, 1, 0, and
      // the parenthesis after the last ">" opens the call.
      int depth = 1;
      const std::size_t end = std::min(text.size(), from + TYPE_ARGS_WINDOW);
      for (std::size_t i = from; i < end; ++i) {
        const char c = text[i];
        if (c == '\n' || c == '(' || c == ')' || c == ';') break;
        if (c == '<') ++depth;
        if (c == '>' && --depth == 0) {
          const std::size_t p = skip_blanks(text, i + 1);
          if (p < text.size() && text[p] == '(') out.emplace_back(at, p + 1);
          break;
        }
      }
    }
  }
  return out;
}

// Keeps calls whose first argument is one bare identifier: "(name)" and "(name, opts)" pass, while
// a string literal, "cfg.name" and "getName()" do not, because the word must be followed by ")" or
// ",".
std::vector<std::pair<std::size_t, std::string>> collection_param_calls(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const auto& [offset, open_end] : collection_opens(text)) {
    std::size_t i = skip_blanks(text, open_end);
    if (i >= text.size()) continue;
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) continue;
    const std::size_t start = i;
    while (i < text.size() && word_byte(text[i])) ++i;
    const std::string_view word = text.substr(start, i - start);
    i = skip_blanks(text, i);
    if (i < text.size() && (text[i] == ')' || text[i] == ',')) out.emplace_back(offset, std::string(word));
  }
  // Restores text order across the needle groups.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace vesk_code_extractors::data_entity
