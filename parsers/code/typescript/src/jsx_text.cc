// JSX text the TSX grammar misreads. The grammar takes `&` in text only as
// the start of a character reference (`&amp;`), so a bare one starts an
// error node among the element's children, which runs on over the words after
// it (and further bare `&`s); the error covers no code, but the file would be
// listed among those that failed to parse.
#include <algorithm>

#include "internal.h"

namespace vesk_parser_typescript {

std::optional<std::string> repair_jsx_text(std::string_view source, TSNode root) {
  std::vector<std::uint32_t> ampersands;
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
      if (element && ts_node_is_error(c) && at < source.size() && source[at] == '&')
        text_ampersands(c);
      else
        stack.push_back(c);
    }
  }
  if (ampersands.empty()) return std::nullopt;
  std::string out(source);
  for (const std::uint32_t at : ampersands) out[at] = ' ';
  return out;
}

}  // namespace vesk_parser_typescript
