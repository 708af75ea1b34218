// Node helpers, the readers of attributes and string literals, and the
// emitters every visitor of the parser shares.
#include <algorithm>

#include "state.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_csharp {

namespace ck = vesk_core::cell_type;
using vesk_core::CellPayload;

// A null node yields an empty list, so callers may pass an absent child unchecked. The cursor
// steps from sibling to sibling rather than looking each child up by index, and it owns memory, so
// the delete has to be reached on every path after its creation.
std::vector<TSNode> all_children(TSNode n) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do out.push_back(ts_tree_cursor_current_node(&c));
    while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return out;
}

// The arity comes from the comma tokens, which are unnamed, hence all_children on the argument
// list. Only the list's direct children count: Dictionary<string, Dictionary<int, int>> has one
// comma of its own, so the result is "Dictionary<,>".
std::optional<std::string> generic_type_name(TSNode generic_name, std::string_view source) {
  if (!is(generic_name, "generic_name")) return std::nullopt;
  std::optional<std::string> out;
  std::size_t commas = 0;
  for (TSNode c : named_children(generic_name)) {
    if (is(c, "identifier") && !out) out = std::string(text_of(c, source));
    if (is(c, "type_argument_list"))
      for (TSNode a : all_children(c)) commas += kind(a) == ",";
  }
  if (!out || out->empty()) return std::nullopt;
  out->push_back('<');
  out->append(commas, ',');
  out->push_back('>');
  return out;
}

bool nested_kind(TSNode n) {
  const std::string_view k = kind(n);
  return k == "lambda_expression" || k == "anonymous_method_expression" || k == "local_function_statement" ||
         k == "class_declaration";
}

namespace {

// The nested kinds here repeat those of nested_kind, so a kind added to one list belongs in the
// other too. Interpolated strings stay out of the opaque group because their holes can contain
// calls.
std::uint8_t cs_walk_code_of(std::string_view k) {
  if (k == "lambda_expression" || k == "anonymous_method_expression" || k == "local_function_statement" ||
      k == "class_declaration")
    return CS_WALK_NESTED;
  if (k == "invocation_expression") return CS_WALK_INVOCATION;
  if (k == "object_creation_expression") return CS_WALK_CREATION;
  if (k == "variable_declaration" || k == "foreach_statement" || k == "declaration_expression") return CS_WALK_LOCAL;
  if (k == "string_literal" || k == "raw_string_literal" || k == "character_literal") return CS_WALK_OPAQUE;
  if (k == "member_access_expression") return CS_WALK_MEMBER;
  return CS_WALK_OTHER;
}

}  // namespace

std::uint8_t cs_walk_code(TSNode n) {
  static thread_local vesk_grammars::SymbolCodes codes(&cs_walk_code_of);
  return codes(n);
}

// The walk yields children before their parent, and reversing the result gives the documented
// order. For A(B(), C()) the walk records B, C, A and the caller receives A, C, B.
std::vector<BodyNode> body_nodes(TSNode body) {
  std::vector<BodyNode> out;
  TSNode nested_at{};  // the outermost nested function or class the walk is inside
  auto step = [&](TSNode n, TSNode parent) {
    switch (cs_walk_code(n)) {
      case CS_WALK_NESTED:
        // The body itself has no parent and may be a lambda, so it does not count as nested.
        // Inside an outer nested function a further one leaves nested_at alone; otherwise leaving
        // the inner one would end the nested state too early.
        if (ts_node_is_null(parent) || !ts_node_is_null(nested_at)) break;
        nested_at = n;
        return vesk_grammars::WalkStep::EnterKeep;
      case CS_WALK_INVOCATION:
        return vesk_grammars::WalkStep::EnterKeep;
      case CS_WALK_CREATION:
      case CS_WALK_LOCAL:
      case CS_WALK_MEMBER:
        // Inside a nested function creations, locals and member accesses are dropped, while
        // invocations are still kept and carry the nested flag.
        if (ts_node_is_null(nested_at)) return vesk_grammars::WalkStep::EnterKeep;
        break;
      case CS_WALK_OPAQUE:
        // A literal that parsed cleanly has nothing of interest below it. One with a syntax error
        // may have swallowed real code, so its children are still walked.
        if (!ts_node_has_error(n)) return vesk_grammars::WalkStep::Skip;
        break;
      default:
        break;
    }
    return vesk_grammars::WalkStep::Enter;
  };
  vesk_grammars::walk_post_order(body, step, [&](TSNode n, TSNode parent) {
    // The nested function was kept only so that this callback sees the walk leave it. It clears
    // the marker and is not recorded itself.
    if (ts_node_eq(n, nested_at)) nested_at = TSNode{};
    else out.push_back({n, !ts_node_is_null(nested_at), cs_walk_code(n) == CS_WALK_MEMBER ? parent : TSNode{}});
  });
  std::reverse(out.begin(), out.end());
  return out;
}

std::string_view trim(std::string_view t) { return vesk_code_domain::unicode_ws::trim(t); }

// Without the separator the whole text comes back, so an unqualified name passes through
// unchanged; a text that ends in the separator gives an empty view.
std::string_view last_after(std::string_view t, char sep) {
  const std::size_t at = t.rfind(sep);
  return at == std::string_view::npos ? t : t.substr(at + 1);
}

std::string ascii_lower(std::string_view t) { return vesk_code_domain::path_text::ascii_lower(t); }

std::string redact(std::string_view value) { return vesk_code_domain::snapshots::redact_untrusted(value).text; }

// The id depends on nothing but these parts, so declarations of the same kind and qualified name
// in one repository, such as the parts of a partial class, share one id.
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

void push_edge(CsharpParseState& st, NodeId from, NodeId to, vesk_core::EdgeCategoryId category,
               Confidence confidence) {
  st.edges.push_back(vesk_core::Edge{from, to, category, confidence, {}});
}

namespace {

std::string normalise_attribute_name(std::string_view raw) {
  // Type arguments go first, so that a dot inside them is not taken for the name's own qualifier:
  // Acme.MapAttribute<Shop.Order> becomes Acme.MapAttribute, then MapAttribute, then Map. The size
  // test keeps an attribute named just "Attribute" from ending up empty.
  std::string_view t = raw.substr(0, raw.find('<'));
  t = trim(t);
  t = last_after(t, '.');
  t = last_after(t, ':');
  t = trim(t);
  constexpr std::string_view SUFFIX = "Attribute";
  if (t.size() > SUFFIX.size() && t.ends_with(SUFFIX)) t.remove_suffix(SUFFIX.size());
  return std::string(t);
}

}  // namespace

// Positional arguments that are not string literals are passed over, so [Foo(1, "x")] gives x. An
// empty literal gives an empty string, which is different from no result.
std::optional<std::string> attr_string_arg(TSNode attribute, std::string_view source) {
  for (TSNode list : named_children(attribute)) {
    if (!is(list, "attribute_argument_list")) continue;
    for (TSNode arg : named_children(list)) {
      if (!is(arg, "attribute_argument") || present(field(arg, "name"))) continue;
      // Named arguments written "Name = value" carry no name field in every
      // grammar version; their first child is then an assignment.
      for (TSNode value : named_children(arg))
        if (auto s = string_literal_text(value, source)) return s;
    }
    break;
  }
  return std::nullopt;
}

std::optional<TSNode> attr_built_arg(TSNode attribute) {
  for (TSNode list : named_children(attribute)) {
    if (!is(list, "attribute_argument_list")) continue;
    for (TSNode arg : named_children(list)) {
      if (!is(arg, "attribute_argument") || present(field(arg, "name"))) continue;
      // Unlike attr_string_arg, the first positional argument decides alone: if it has several
      // parts or is of another kind, later arguments are not tried.
      if (ts_node_named_child_count(arg) != 1) return std::nullopt;
      const TSNode value = ts_node_named_child(arg, 0);
      const std::string_view k = kind(value);
      if (k == "binary_expression" || k == "member_access_expression" || k == "identifier" ||
          k == "interpolated_string_expression" || k == "parenthesized_expression")
        return value;
      return std::nullopt;
    }
    break;
  }
  return std::nullopt;
}

std::vector<AttributeRecord> own_attribute_nodes(TSNode decl, std::string_view source) {
  std::vector<AttributeRecord> out;
  for (TSNode list : all_children(decl)) {
    if (!is(list, "attribute_list")) continue;
    for (TSNode a : named_children(list)) {
      if (!is(a, "attribute")) continue;
      TSNode name = field(a, "name");
      if (!present(name)) continue;
      out.push_back({normalise_attribute_name(text_of(name, source)), attr_string_arg(a, source), a});
    }
  }
  return out;
}

// An empty literal returns an empty string and a node of any other kind returns nothing, so
// callers can use the result as a test for a literal.
std::optional<std::string> string_literal_text(TSNode node, std::string_view source) {
  const std::string_view k = kind(node);
  if (k == "string_literal" || k == "raw_string_literal") {
    const std::string_view piece = k == "string_literal" ? "string_literal_content" : "raw_string_content";
    std::string out;
    for (TSNode c : named_children(node))
      if (is(c, piece)) out += text_of(c, source);
    return out;
  }
  if (k == "verbatim_string_literal") {
    std::string_view t = text_of(node, source);
    if (t.size() >= 2 && t[0] == '@' && t[1] == '"') t.remove_prefix(2);
    if (!t.empty() && t.back() == '"') t.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
      out += t[i];
      // A doubled quote stands for one quote in a verbatim string. In @"a""b" the text left after
      // trimming is a""b; the first quote is copied, the second skipped, and the result is a"b.
      if (t[i] == '"' && i + 1 < t.size() && t[i + 1] == '"') ++i;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace vesk_parser_csharp
