// Node helpers over the Go syntax tree.
#include "internal.h"
#include "vesk/core/json.h"

namespace vesk_parser_go {

TSNode field(TSNode n, std::string_view name) {
  if (ts_node_is_null(n)) return n;
  return ts_node_child_by_field_name(n, name.data(), static_cast<std::uint32_t>(name.size()));
}

std::vector<TSNode> children_by_field(TSNode n, std::string_view name) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const char* f = ts_tree_cursor_current_field_name(&c);
      if (f && name == f) out.push_back(ts_tree_cursor_current_node(&c));
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return out;
}

std::vector<TSNode> named_children(TSNode n) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&c);
      if (ts_node_is_named(child)) out.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return out;
}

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

std::string_view text(TSNode n, std::string_view source) {
  if (ts_node_is_null(n)) return {};
  const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > e || e > source.size()) return {};
  const std::string_view bytes = source.substr(s, e - s);
  return vesk_core::json::is_valid_utf8(bytes) ? bytes : std::string_view{};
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
