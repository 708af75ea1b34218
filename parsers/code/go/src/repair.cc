// A valid form the pinned Go grammar misreads, and the same-shape rewrite
// that lets it read it.
//
// `new` of an expression (Go 1.26: `new(compute(1))`, `new(T{n: 2})`): the
// grammar reads `new`'s argument as a type only, so an expression there is an
// error that can take the rest of the body with it, and the calls inside are
// lost. `new` is written as a plain function's name of the same length
// (`neW`), which any argument follows, wherever the tree shows such an
// error: a `new` call whose arguments hold one, or `new (` inside an error
// region. A `new` of a type elsewhere is left as written.
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

namespace vesk_parser_go {

namespace {

// `new` followed, past blanks, by `(`.
bool new_call_at(std::string_view source, TSNode name) {
  if (!is(name, "identifier") || text(name, source) != "new") return false;
  std::size_t at = ts_node_end_byte(name);
  while (at < source.size() && (source[at] == ' ' || source[at] == '\t')) ++at;
  return at < source.size() && source[at] == '(';
}

}  // namespace

std::optional<std::string> repair_misread_source(std::string_view source, TSNode root) {
  std::optional<std::string> out;
  auto rename = [&](TSNode name) {
    if (!out) out.emplace(source);
    (*out)[ts_node_start_byte(name) + 2] = 'W';
  };
  // Only subtrees holding an error are walked.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "call_expression")) {
      const TSNode fn = field(n, "function");
      if (new_call_at(source, fn) && has_error(field(n, "arguments"))) rename(fn);
    }
    const bool region = ts_node_is_error(n);
    for (TSNode c : named_children(n)) {
      if (region && new_call_at(source, c)) rename(c);
      if (ts_node_has_error(c)) stack.push_back(c);
    }
  }
  return out;
}

}  // namespace vesk_parser_go
