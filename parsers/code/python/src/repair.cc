// A valid form the pinned Python grammar misreads, and the same-shape rewrite
// that lets it read it.
//
// Type parameter defaults (Python 3.13: `class Box[T = int]`,
// `def first[T = int](xs)`, `type Alias[T = int] = list[T]`, also after a
// bound, `[K: str = str]`, and for `*Ts` and `**P`): the grammar reads a type
// parameter list as types only, so the default is an error inside the list
// and the file would be listed as one holding a syntax error. Each default of
// such a list (from its `=` up to the `,` or `]` that ends the parameter) is
// blanked wherever the tree shows the list holding an error; what the
// declarations hold is read from the file as written.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "state.h"

namespace vesk_parser_python {

namespace {

// The spans of the defaults in the bracketed list at [from, to): each `=` at
// the list's own depth, up to the `,` or closing `]` after it. Strings are
// stepped over whole.
void default_spans(std::string_view source, std::uint32_t from, std::uint32_t to,
                   std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans) {
  constexpr std::uint32_t NONE = UINT32_MAX;
  int depth = 0;
  std::uint32_t open = NONE;  // the `=` of the default being read
  for (std::uint32_t i = from; i < to && i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\'' || c == '"') {
      for (++i; i < to && source[i] != c; ++i)
        if (source[i] == '\\') ++i;
      continue;
    }
    if (c == '[' || c == '(' || c == '{') {
      ++depth;
    } else if (c == ']' || c == ')' || c == '}') {
      if (depth == 1 && open != NONE) {
        spans.emplace_back(open, i);
        open = NONE;
      }
      --depth;
    } else if (depth == 1 && c == ',' && open != NONE) {
      spans.emplace_back(open, i);
      open = NONE;
    } else if (depth == 1 && c == '=' && open == NONE) {
      open = i;
    }
  }
}

}  // namespace

std::optional<std::string> repair_misread_source(std::string_view source, TSNode root) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  // Only subtrees holding an error are walked.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "type_parameter")) {
      default_spans(source, ts_node_start_byte(n), ts_node_end_byte(n), spans);
      continue;
    }
    for (TSNode c : named_children(n))
      if (ts_node_has_error(c)) stack.push_back(c);
  }
  if (spans.empty()) return std::nullopt;
  std::string out(source);
  vesk_grammars::blank_spans(out, spans);
  return out;
}

}  // namespace vesk_parser_python
