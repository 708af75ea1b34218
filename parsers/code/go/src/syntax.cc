// Node helpers over the Go syntax tree.
#include "internal.h"
#include "vesk/core/json.h"

#include <cstring>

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

// What the body listing does at a node of each kind: the walk's flags, and
// one bit more for calls.
constexpr std::uint8_t GO_BODY_CALL_BIT = 8;
enum GoBodyCode : std::uint8_t {
  GO_BODY_OTHER = 0,
  GO_BODY_WANTED = vesk_grammars::WALK_LIST,
  GO_BODY_FUNC_LITERAL = vesk_grammars::WALK_LIST | vesk_grammars::WALK_STOP,  // listed, not entered
  GO_BODY_CALL = vesk_grammars::WALK_LIST | GO_BODY_CALL_BIT,
  // String literals: nothing wanted sits below them; not entered unless an
  // error region lies inside.
  GO_BODY_OPAQUE = vesk_grammars::WALK_STOP_UNLESS_ERROR,
};

// Whether `k` is the kind named by `lit`: a compare of a known length.
template <std::size_t N>
bool kind_is(std::string_view k, const char (&lit)[N]) {
  return k.size() == N - 1 && std::memcmp(k.data(), lit, N - 1) == 0;
}

// Asked once for each of the grammar's few hundred symbols when a process
// first lists a body: the length picks the one or two names worth comparing.
// The blocks a local's scope can end with (see BlockScopes) are listed too.
std::uint8_t go_body_code(std::string_view k) {
  switch (k.size()) {
    case 5: return kind_is(k, "block") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 8: return kind_is(k, "var_spec") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 9: return kind_is(k, "type_case") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 12:
      if (kind_is(k, "func_literal")) return GO_BODY_FUNC_LITERAL;
      return kind_is(k, "range_clause") || kind_is(k, "if_statement") || kind_is(k, "default_case") ? GO_BODY_WANTED
                                                                                                   : GO_BODY_OTHER;
    case 13: return kind_is(k, "for_statement") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 15:
      if (kind_is(k, "call_expression")) return GO_BODY_CALL;
      return kind_is(k, "expression_case") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 16: return kind_is(k, "select_statement") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 17:
      return kind_is(k, "receive_statement") || kind_is(k, "composite_literal") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 18:
      if (kind_is(k, "raw_string_literal")) return GO_BODY_OPAQUE;
      return kind_is(k, "communication_case") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 20: return kind_is(k, "assignment_statement") ? GO_BODY_WANTED : GO_BODY_OTHER;
    case 21:
      return kind_is(k, "short_var_declaration") || kind_is(k, "type_switch_statement") ? GO_BODY_WANTED
                                                                                          : GO_BODY_OTHER;
    case 26: return kind_is(k, "interpreted_string_literal") ? GO_BODY_OPAQUE : GO_BODY_OTHER;
    case 27: return kind_is(k, "expression_switch_statement") ? GO_BODY_WANTED : GO_BODY_OTHER;
    default: return GO_BODY_OTHER;
  }
}

}  // namespace

std::vector<BodyNode> body_nodes(TSNode root, bool include_root) {
  std::vector<BodyNode> out;
  if (!present(root)) return out;
  static thread_local vesk_grammars::SymbolCodes codes(&go_body_code);
  const auto listed = [&](TSNode n, TSNode parent, std::uint8_t code) {
    out.push_back({n, parent, kind(n), (code & GO_BODY_CALL_BIT) != 0 ? call_parts(n) : CallParts{}});
  };
  if (include_root) {
    const std::uint8_t code = codes(root);
    if (code & vesk_grammars::WALK_LIST) listed(root, TSNode{}, code);
    if (code == GO_BODY_FUNC_LITERAL) return out;
  }
  // The root is entered whatever its kind; below it, the named nodes in
  // pre-order, each one's code deciding whether it is listed and entered.
  vesk_grammars::walk_named_preorder(root, codes.table(ts_node_language(root)),
                                     [&](TSNode n, TSNode parent) { listed(n, parent, codes(n)); });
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
