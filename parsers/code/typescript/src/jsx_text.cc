// JSX text the TSX grammar misreads. The grammar takes `&` in text only as
// the start of a character reference (`&amp;`), so a bare one starts an
// error node among the element's children, which runs on over the words after
// it (and further bare `&`s); the error covers no code, but the file would be
// listed among those that failed to parse. Some texts (`&&` and then `&`
// before an expression) make it lose the element, even the function holding
// it: the error then holds the element's opening tag and text, the `&` right
// after them. Each `&` found and blanked may show the next only in the tree
// of the rewrite, so the rewrite is read again, a few rounds at most.
#include <algorithm>

#include "internal.h"
#include "vesk/grammars/grammars.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_typescript {

namespace {

// The rounds of finding and blanking: each costs a parse of the file.
constexpr int ROUNDS = 4;

std::vector<std::uint32_t> text_ampersands_of(std::string_view source, TSNode root) {
  std::vector<std::uint32_t> ampersands;
  // The run of `&` right after an opening tag or a text an error holds.
  const auto after_text = [&](TSNode error) {
    for (TSNode c : named_children(error)) {
      if (!is(c, "jsx_opening_element") && !is(c, "jsx_text")) continue;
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
        if (ts_node_is_error(c)) after_text(c);
        stack.push_back(c);
      }
    }
  }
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
