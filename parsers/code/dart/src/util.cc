// Small readers over the Dart syntax tree and the string texts the route,
// constant and client passes compare and store.
#include "state.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"

namespace vesk_parser_dart {

std::vector<TSNode> solid_children(TSNode n) {
  std::vector<TSNode> out;
  for (TSNode c : named_children(n))
    if (!std::string_view(ts_node_type(c)).ends_with("comment")) out.push_back(c);
  return out;
}

TSNode child_of_kind(TSNode n, std::string_view kind) {
  if (!present(n)) return TSNode{};
  const std::uint32_t count = ts_node_named_child_count(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_named_child(n, i);
    if (kind == ts_node_type(c)) return c;
  }
  return TSNode{};
}

std::optional<std::string> find_identifier(TSNode n, std::string_view source) {
  const TSNode id = child_of_kind(n, "identifier");
  if (!present(id)) return std::nullopt;
  return std::string(text_of(id, source));
}

namespace {

// Pre-order over named nodes from `n`, stopping at the first node `hit` takes.
template <class Hit>
TSNode first_in_preorder(TSNode n, Hit&& hit) {
  if (!present(n)) return n;
  std::vector<TSNode> stack{n};
  while (!stack.empty()) {
    const TSNode cur = stack.back();
    stack.pop_back();
    if (hit(cur)) return cur;
    for (std::uint32_t i = ts_node_named_child_count(cur); i > 0; --i) stack.push_back(ts_node_named_child(cur, i - 1));
  }
  return TSNode{};
}

bool quote_token(TSNode c) {
  if (ts_node_is_named(c)) return false;
  const std::string_view k = ts_node_type(c);
  return k.find('\'') != std::string_view::npos || k.find('"') != std::string_view::npos;
}

void append_slice(std::string& out, std::string_view source, std::uint32_t from, std::uint32_t to) {
  if (from > to || to > source.size()) return;
  const std::string_view piece = source.substr(from, to - from);
  if (vesk_core::json::is_valid_utf8(piece)) out += piece;
}

// What stands between a literal's quotes, interpolations replaced.
void literal_pieces(TSNode literal, std::string_view source, std::string& out) {
  bool inside = false;
  std::uint32_t cursor = 0;
  const std::uint32_t count = ts_node_child_count(literal);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(literal, i);
    if (quote_token(c)) {
      if (inside) append_slice(out, source, cursor, ts_node_start_byte(c));
      else cursor = ts_node_end_byte(c);
      inside = !inside;
    } else if (inside && is(c, "template_substitution")) {
      append_slice(out, source, cursor, ts_node_start_byte(c));
      out += "${\u2026}";
      cursor = ts_node_end_byte(c);
    }
  }
}

}  // namespace

std::optional<std::string> first_identifier_text(TSNode n, std::string_view source) {
  const TSNode hit = first_in_preorder(n, [](TSNode c) { return is(c, "identifier"); });
  if (!present(hit)) return std::nullopt;
  return std::string(text_of(hit, source));
}

TSNode first_descendant_of_kind(TSNode n, std::string_view kind) {
  return first_in_preorder(n, [kind](TSNode c) { return kind == ts_node_type(c); });
}

std::string dart_string_path(TSNode n, std::string_view source) {
  std::string out;
  if (present(n)) {
    std::vector<TSNode> stack{n};
    while (!stack.empty()) {
      const TSNode cur = stack.back();
      stack.pop_back();
      if (is(cur, "string_literal")) {
        literal_pieces(cur, source, out);
        continue;
      }
      if (is(cur, "template_substitution")) {
        out += "${\u2026}";
        continue;
      }
      for (std::uint32_t i = ts_node_named_child_count(cur); i > 0; --i)
        stack.push_back(ts_node_named_child(cur, i - 1));
    }
  }
  if (!out.empty()) return out;
  return std::string(trim_quotes(text_of(n, source)));
}

std::optional<std::string> url_shaped(std::string text) {
  if (text.find("://") != std::string::npos || text.starts_with('/')) return text;
  return std::nullopt;
}

bool is_dart_class_name(std::string_view name) {
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  return !name.empty() && name.front() >= 'A' && name.front() <= 'Z';
}

std::string_view trim(std::string_view t) { return vesk_core::ascii::trim(t); }

std::string_view trim_quotes(std::string_view t) {
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  return t;
}

TSNode declarator_name(TSNode n) {
  if (const TSNode f = field(n, "name"); present(f)) return f;
  return child_of_kind(n, "identifier");
}

TSNode declarator_value(TSNode n) {
  if (const TSNode f = field(n, "value"); present(f)) return f;
  const TSNode name = declarator_name(n);
  if (!present(name)) return TSNode{};
  bool after = false;
  for (TSNode c : solid_children(n)) {
    if (after) return c;
    if (ts_node_eq(c, name)) after = true;
  }
  return TSNode{};
}

}  // namespace vesk_parser_dart
