#include "vesk/grammars/syntax.h"

#include <fmt/format.h>

#include <cstdint>

#include "vesk/core/json.h"

namespace vesk_grammars {

std::expected<TreePtr, vesk_code_domain::ParseError> parse_source(std::string_view source, const TSLanguage* language) {
  using vesk_code_domain::ParseError;
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  if (!parser || !ts_parser_set_language(parser.get(), language))
    return std::unexpected(ParseError::language_init(
        fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}",
                    ts_language_abi_version(language), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                    TREE_SITTER_LANGUAGE_VERSION)));
  // The runtime addresses text with 32-bit offsets.
  if (source.size() > UINT32_MAX) return std::unexpected(ParseError::no_tree());
  TreePtr tree(ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size())),
               ts_tree_delete);
  if (!tree) return std::unexpected(ParseError::no_tree());
  return tree;
}

namespace {

// One cursor per thread, moved to each node asked about: a fresh cursor costs
// an allocation and a release, and these readers run for most nodes of every
// tree. Nothing called while a cursor is in use reaches back here.
struct ThreadCursor {
  TSTreeCursor cursor{};
  bool live = false;
  ~ThreadCursor() {
    if (live) ts_tree_cursor_delete(&cursor);
  }
};

TSTreeCursor& cursor_at(TSNode n) {
  thread_local ThreadCursor slot;
  if (!slot.live) {
    slot.cursor = ts_tree_cursor_new(n);
    slot.live = true;
  } else {
    ts_tree_cursor_reset(&slot.cursor, n);
  }
  return slot.cursor;
}

}  // namespace

TSNode field(TSNode n, std::string_view name) {
  if (ts_node_is_null(n)) return n;
  return ts_node_child_by_field_name(n, name.data(), static_cast<std::uint32_t>(name.size()));
}

std::vector<TSNode> children_by_field(TSNode n, std::string_view name) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  TSTreeCursor& c = cursor_at(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const char* f = ts_tree_cursor_current_field_name(&c);
      if (f && name == f) out.push_back(ts_tree_cursor_current_node(&c));
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  return out;
}

std::vector<TSNode> named_children(TSNode n) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  out.reserve(ts_node_named_child_count(n));
  TSTreeCursor& c = cursor_at(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&c);
      if (ts_node_is_named(child)) out.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  return out;
}

std::string_view text(TSNode n, std::string_view source) {
  if (ts_node_is_null(n)) return {};
  const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > e || e > source.size()) return {};
  const std::string_view bytes = source.substr(s, e - s);
  return vesk_core::json::is_valid_utf8(bytes) ? bytes : std::string_view{};
}

TSNode FirstOfKind::in(TSNode node) {
  if (ts_node_is_null(node)) return node;
  struct Frame {
    TSNode n;
    std::vector<TSNode> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](TSNode n) {
    if (first_.contains(n.id)) return;
    if (kind_ == ts_node_type(n))
      first_.emplace(n.id, n);
    else
      stack.push_back({n, named_children(n), 0});
  };
  enter(node);
  while (!stack.empty()) {
    if (stack.back().next < stack.back().children.size()) {
      const TSNode c = stack.back().children[stack.back().next++];
      enter(c);
      continue;
    }
    // Children done: the first of their answers, in order.
    TSNode found{};
    for (TSNode c : stack.back().children)
      if (const TSNode hit = first_.at(c.id); !ts_node_is_null(hit)) {
        found = hit;
        break;
      }
    first_.emplace(stack.back().n.id, found);
    stack.pop_back();
  }
  return first_.at(node.id);
}

}  // namespace vesk_grammars
