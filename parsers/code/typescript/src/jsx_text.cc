// JSX text the TSX grammar misreads. The grammar takes `&` in text only as
// the start of a character reference (`&amp;`), so a bare one starts an
// error node among the element's children, which runs on over the words after
// it (and further bare `&`s); the error covers no code, but the file would be
// listed among those that failed to parse. Some texts (`&&` and then `&`
// before an expression, three bare `&` or more) make it lose the element,
// even the function holding it: the error then holds the element's opening
// tag and text. There the element's whole content is read again as JSX is
// written (text, tags, expressions in braces), once, and every bare `&` of
// its text blanked, however many: the rewrite costs one more parse, and a
// `&` found only in the tree of the rewrite one more, a few rounds at most.
#include <algorithm>

#include "internal.h"
#include "vesk/grammars/grammars.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_typescript {

namespace {

// The rounds of finding and blanking: each costs a parse of the file.
constexpr int ROUNDS = 4;

// Whether the `&` at `at` starts a character reference (`&amp;`, `&#38;`,
// `&#x26;`), which the grammar reads.
bool starts_reference(std::string_view source, std::size_t at) {
  constexpr std::size_t LONGEST = 32;
  std::size_t i = at + 1;
  const bool numeric = i < source.size() && source[i] == '#';
  if (numeric) ++i;
  const bool hex = numeric && i < source.size() && (source[i] == 'x' || source[i] == 'X');
  if (hex) ++i;
  const std::size_t first = i;
  for (; i < source.size() && i - at <= LONGEST; ++i) {
    const char c = source[i];
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(digit || (letter && (!numeric || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))))) break;
  }
  return i > first && i < source.size() && source[i] == ';';
}

// The byte after what opens at `at` and runs to its `close` (a string to its
// quote, a comment to its end), read as written; the text's end when it
// does not close.
std::size_t past_quoted(std::string_view source, std::size_t at) {
  const char quote = source[at];
  if (quote == '/') {
    const std::size_t end = source.find("*/", at + 2);
    return end == std::string_view::npos ? source.size() : end + 2;
  }
  for (std::size_t i = at + 1; i < source.size(); ++i) {
    if (source[i] == '\\') ++i;
    else if (source[i] == quote) return i + 1;
  }
  return source.size();
}

// The byte after the braces opening at `at` (an expression: `{x && go()}`),
// its strings, comments and nested braces skipped.
std::size_t past_braces(std::string_view source, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < source.size();) {
    const char c = source[i];
    if (c == '"' || c == '\'' || c == '`' || (c == '/' && i + 1 < source.size() && source[i + 1] == '*')) {
      i = past_quoted(source, i);
      continue;
    }
    if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return i + 1;
    ++i;
  }
  return source.size();
}

// Every bare `&` of the text of the element whose opening tag ends at
// `from`, read as JSX is written up to the tag that closes the element: text
// runs to a `<` (a tag, skipped with its attributes, nesting one deeper
// unless it closes itself or another) or a `{` (an expression, skipped). One
// pass over the element's bytes, none read at or past `limit` (the end of
// the code holding the error: an element never closed is no licence to read
// the rest of the file as text); the byte after the element.
std::size_t element_text_ampersands(std::string_view source, std::size_t from, std::size_t limit,
                                    std::vector<std::uint32_t>& out) {
  source = source.substr(0, std::min(limit, source.size()));
  std::size_t depth = 0;
  for (std::size_t i = from; i < source.size();) {
    const char c = source[i];
    if (c == '&') {
      if (!starts_reference(source, i)) out.push_back(static_cast<std::uint32_t>(i));
      ++i;
    } else if (c == '{') {
      i = past_braces(source, i);
    } else if (c == '<') {
      const bool closing = i + 1 < source.size() && source[i + 1] == '/';
      std::size_t j = i + 1;
      bool self_closing = false;
      while (j < source.size() && source[j] != '>') {
        if (source[j] == '"' || source[j] == '\'') {
          j = past_quoted(source, j);
        } else if (source[j] == '{') {
          j = past_braces(source, j);
        } else {
          self_closing = source[j] == '/' && j + 1 < source.size() && source[j + 1] == '>';
          ++j;
        }
      }
      i = j + 1;
      if (closing) {
        if (depth == 0) return i;
        --depth;
      } else if (!self_closing) {
        ++depth;
      }
    } else {
      ++i;
    }
  }
  return source.size();
}

std::vector<std::uint32_t> text_ampersands_of(std::string_view source, TSNode root) {
  std::vector<std::uint32_t> ampersands;
  // The elements whose opening tag an error holds, by where the tag ends,
  // read once each after the walk.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> opened;  // (tag end, end of the error's parent)
  // The run of `&` right after a text an error holds, and the element of an
  // opening tag it holds.
  const auto after_text = [&](TSNode error, TSNode parent) {
    for (TSNode c : named_children(error)) {
      if (is(c, "jsx_opening_element")) {
        opened.emplace_back(ts_node_end_byte(c), ts_node_end_byte(parent));
        continue;
      }
      if (!is(c, "jsx_text")) continue;
      for (std::uint32_t at = ts_node_end_byte(c); at < source.size() && source[at] == '&'; ++at)
        ampersands.push_back(at);
    }
  };
  // Every `&` of such an error's text outside what it holds but words
  // (an expression in braces keeps its `&&`).
  const auto text_ampersands = [&](TSNode error) {
    std::uint32_t from = ts_node_start_byte(error);
    const auto upto = [&](std::uint32_t to) {
      for (; from < to && from < source.size(); ++from)
        if (source[from] == '&') ampersands.push_back(from);
    };
    for (TSNode c : named_children(error)) {
      if (is(c, "identifier")) continue;
      upto(ts_node_start_byte(c));
      from = std::max(from, ts_node_end_byte(c));
    }
    upto(ts_node_end_byte(error));
  };
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const bool element = is(n, "jsx_element") || is(n, "jsx_fragment");
    for (TSNode c : named_children(n)) {
      if (!ts_node_has_error(c)) continue;
      const std::uint32_t at = ts_node_start_byte(c);
      if (element && ts_node_is_error(c) && at < source.size() && source[at] == '&') {
        text_ampersands(c);
      } else {
        if (ts_node_is_error(c)) after_text(c, n);
        stack.push_back(c);
      }
    }
  }
  // An element inside one already read was read with it: every byte once.
  std::sort(opened.begin(), opened.end());
  std::size_t read_to = 0;
  for (const auto& [from, limit] : opened) {
    if (from < read_to) continue;
    read_to = element_text_ampersands(source, from, limit, ampersands);
  }
  std::sort(ampersands.begin(), ampersands.end());
  ampersands.erase(std::unique(ampersands.begin(), ampersands.end()), ampersands.end());
  return ampersands;
}

}  // namespace

std::optional<std::string> repair_jsx_text(std::string_view source, TSNode root) {
  std::optional<std::string> out;
  vesk_grammars::TreePtr tree(nullptr, &ts_tree_delete);
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string_view text = out ? std::string_view(*out) : source;
    const std::vector<std::uint32_t> ampersands = text_ampersands_of(text, root);
    if (ampersands.empty()) break;
    if (!out) out.emplace(source);
    for (const std::uint32_t at : ampersands) (*out)[at] = ' ';
    if (round + 1 == ROUNDS) break;
    auto again = vesk_grammars::parse_source(*out, tree_sitter_tsx());
    if (!again) break;
    tree = std::move(*again);
    root = ts_tree_root_node(tree.get());
    if (!ts_node_has_error(root)) break;
  }
  return out;
}

}  // namespace vesk_parser_typescript
