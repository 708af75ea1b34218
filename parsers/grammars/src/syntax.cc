#include "vesk/grammars/syntax.h"

#include <fmt/format.h>

#include <algorithm>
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

std::expected<TreePtr, vesk_code_domain::ParseError> parse_source_repaired(std::string_view source,
                                                                           const TSLanguage* language,
                                                                           SourceRepair repair) {
  auto parsed = parse_source(source, language);
  if (!parsed || !repair) return parsed;
  const TSNode root = ts_tree_root_node(parsed->get());
  if (!ts_node_has_error(root)) return parsed;
  const std::optional<std::string> rewritten = repair(source, root);
  if (!rewritten || rewritten->size() != source.size()) return parsed;
  auto again = parse_source(*rewritten, language);
  if (!again) return parsed;
  const TSNode again_root = ts_tree_root_node(again->get());
  if (!ts_node_has_error(again_root) || error_weight(again_root) < error_weight(root)) return again;
  return parsed;
}

std::uint64_t error_weight(TSNode root) {
  std::uint64_t weight = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  while (true) {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    bool descend = false;
    if (ts_node_is_error(n)) {
      const std::uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
      weight += end > start ? end - start : 0;
    } else {
      if (ts_node_is_missing(n)) ++weight;
      descend = ts_node_has_error(n);
    }
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
      } else if (!ts_tree_cursor_goto_parent(&cursor)) {
        break;
      }
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return weight;
}

std::optional<std::uint32_t> first_error_row(TSNode root) {
  if (ts_node_is_null(root) || !ts_node_has_error(root)) return std::nullopt;
  // Pre-order through the subtrees that hold an error. A subtree can carry an
  // error cost with no error node to show for it (a grammar's hidden
  // recovery): then the search goes on past it.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (ts_node_is_error(n) || ts_node_is_missing(n)) return ts_node_start_point(n).row;
    const std::uint32_t count = ts_node_child_count(n);
    const std::size_t mark = stack.size();
    TSTreeCursor cursor = ts_tree_cursor_new(n);
    if (count > 0 && ts_tree_cursor_goto_first_child(&cursor)) {
      do {
        const TSNode c = ts_tree_cursor_current_node(&cursor);
        if (ts_node_has_error(c) || ts_node_is_missing(c)) stack.push_back(c);
      } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return std::nullopt;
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

std::vector<TSNode> named_children_through_errors(TSNode n) {
  std::vector<TSNode> out;
  std::vector<TSNode> stack;  // pending nodes, the next one last
  const std::vector<TSNode> top = named_children(n);
  stack.assign(top.rbegin(), top.rend());
  while (!stack.empty()) {
    const TSNode c = stack.back();
    stack.pop_back();
    if (!ts_node_is_error(c)) {
      out.push_back(c);
      continue;
    }
    const std::vector<TSNode> inner = named_children(c);
    stack.insert(stack.end(), inner.rbegin(), inner.rend());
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
