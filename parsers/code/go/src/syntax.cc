// Node helpers over the Go syntax tree.
#include "internal.h"
#include "vesk/core/json.h"

namespace vesk_parser_go {

std::size_t named_count(TSNode n) { return ts_node_is_null(n) ? 0 : ts_node_named_child_count(n); }

TSNode first_named(TSNode n) {
  if (ts_node_is_null(n) || ts_node_named_child_count(n) == 0) return TSNode{};
  return ts_node_named_child(n, 0);
}

TSNode first_type_child(TSNode n) {
  if (ts_node_is_null(n)) return n;
  TSTreeCursor c = ts_tree_cursor_new(n);
  TSNode found{};
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&c);
      if (ts_node_is_named(child) && std::string_view(ts_node_type(child)) != "comment") {
        found = child;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return found;
}

CallParts call_parts(TSNode call) {
  CallParts parts;
  parts.function = field(call, "function");
  parts.arguments = field(call, "arguments");
  if (is(parts.function, "selector_expression")) {
    parts.operand = field(parts.function, "operand");
    parts.field = field(parts.function, "field");
  }
  return parts;
}

namespace {

// What the body listing does at a node of each kind.
enum GoBodyCode : std::uint8_t {
  GO_BODY_OTHER,
  GO_BODY_WANTED,
  GO_BODY_FUNC_LITERAL,  // listed, not entered
  GO_BODY_CALL,
  // String literals: nothing wanted sits below them; not entered unless an
  // error region lies inside.
  GO_BODY_OPAQUE,
};

std::uint8_t go_body_code(std::string_view k) {
  if (k == "call_expression") return GO_BODY_CALL;
  if (k == "func_literal") return GO_BODY_FUNC_LITERAL;
  if (k == "var_spec" || k == "short_var_declaration" || k == "range_clause" || k == "receive_statement" ||
      k == "type_switch_statement" || k == "assignment_statement" || k == "composite_literal")
    return GO_BODY_WANTED;
  if (k == "interpreted_string_literal" || k == "raw_string_literal") return GO_BODY_OPAQUE;
  return GO_BODY_OTHER;
}

}  // namespace

std::vector<BodyNode> body_nodes(TSNode root, bool include_root) {
  std::vector<BodyNode> out;
  if (!present(root)) return out;
  static thread_local vesk_grammars::SymbolCodes codes(&go_body_code);
  const auto wanted = [](std::uint8_t code) {
    return code == GO_BODY_WANTED || code == GO_BODY_FUNC_LITERAL || code == GO_BODY_CALL;
  };
  if (include_root) {
    const std::uint8_t code = codes(root);
    if (wanted(code)) out.push_back({root, TSNode{}, kind(root), code == GO_BODY_CALL ? call_parts(root) : CallParts{}});
    if (code == GO_BODY_FUNC_LITERAL) return out;
  }
  // Pre-order through the named nodes, each entered node's named children
  // listed at once (kids[next, end)); a finished node's list is dropped.
  struct Frame {
    TSNode node;
    std::size_t begin;
    std::size_t next;
    std::size_t end;
  };
  thread_local std::vector<Frame> path;
  thread_local std::vector<TSNode> kids;
  const std::size_t base = path.size(), first = kids.size();
  vesk_grammars::append_named_children(root, kids);
  path.push_back({root, first, first, kids.size()});
  while (path.size() > base) {
    Frame& top = path.back();
    if (top.next == top.end) {
      kids.resize(top.begin);
      path.pop_back();
      continue;
    }
    const TSNode n = kids[top.next++];
    const TSNode parent = top.node;
    const std::uint8_t code = codes(n);
    if (wanted(code)) out.push_back({n, parent, kind(n), code == GO_BODY_CALL ? call_parts(n) : CallParts{}});
    if (code != GO_BODY_FUNC_LITERAL && (code != GO_BODY_OPAQUE || ts_node_has_error(n))) {
      const std::size_t begin = kids.size();
      vesk_grammars::append_named_children(n, kids);
      if (kids.size() > begin) path.push_back({n, begin, begin, kids.size()});
    }
  }
  return out;
}

bool has_token(TSNode n, std::string_view token) {
  if (ts_node_is_null(n)) return false;
  const std::uint32_t count = ts_node_child_count(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(n, i);
    if (token == ts_node_type(child)) return true;
  }
  return false;
}

std::optional<std::string_view> string_literal_text(TSNode n, std::string_view source) {
  const std::string_view k = kind(n);
  char quote = 0;
  if (k == "raw_string_literal")
    quote = '`';
  else if (k == "interpreted_string_literal")
    quote = '"';
  else
    return std::nullopt;
  const std::string_view t = text(n, source);
  if (t.size() < 2 || t.front() != quote || t.back() != quote) return std::nullopt;
  return t.substr(1, t.size() - 2);
}

}  // namespace vesk_parser_go
