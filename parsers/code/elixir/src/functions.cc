// Function clauses (one FUNCTION node per name and scope, whatever the
// arity), the calls in their bodies, and use/alias/import statements.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_elixir {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

namespace {

// Special forms and definition words that are no calls of their own.
constexpr std::array<std::string_view, 13> NOT_CALLS = {"if",    "do",     "def",       "use",       "end",
                                                        "defp",  "case",   "cond",      "alias",     "import",
                                                        "defmodule", "defstruct", "defprotocol"};

bool excluded(std::string_view name) {
  for (std::string_view w : NOT_CALLS)
    if (w == name) return true;
  return false;
}

// The name of a clause head: `add(a, b)` or a bare `add`.
std::string head_name(TSNode head, std::string_view source) {
  if (is(head, "call") && present(field(head, "target"))) return std::string(text_of(field(head, "target"), source));
  if (is(head, "identifier")) return std::string(text_of(head, source));
  return {};
}

void walk_calls(TSNode block, NodeId from, std::string_view source, ElixirParseState& st) {
  std::vector<TSNode> stack{block};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "call")) {
      const TSNode target = field(n, "target");
      if (is(target, "dot")) {
        const std::string_view t = text_of(target, source);
        if (const std::size_t dot = t.rfind('.'); dot != std::string_view::npos)
          st.calls.push_back(
              {from, cq::Attribute{std::string(t.substr(0, dot)), std::string(t.substr(dot + 1))}, row32(n)});
      } else if (is(target, "identifier")) {
        const std::string_view t = text_of(target, source);
        if (!excluded(t)) st.calls.push_back({from, cq::Bare{std::string(t)}, row32(n)});
      }
    }
    for (TSNode c : named_children(n))
      if (!is(c, "anonymous_function")) stack.push_back(c);
  }
}

}  // namespace

std::string extract_def_name(TSNode args, std::string_view source) {
  for (TSNode c : named_children(args)) {
    if ((is(c, "call") && present(field(c, "target"))) || is(c, "identifier")) return head_name(c, source);
    // A guarded head `f(x) when ...` is named by the operator's left operand.
    if (is(c, "binary_operator") && text_of(field(c, "operator"), source) == "when")
      return head_name(field(c, "left"), source);
  }
  return {};
}

void visit_def(TSNode call, const FileCtx& fc, const std::string& scope, NodeId parent, DocChoice choice,
               ElixirParseState& st) {
  const TSNode args = find_args(call);
  if (!present(args)) return;
  const std::string name = extract_def_name(args, fc.source);
  if (name.empty()) return;
  const std::string qname = fmt::format("{}::{}", scope, name);
  const NodeId id = code_id(fc.repo, nk::FUNCTION, qname);
  if (auto* e = std::get_if<doc_choice::Explicit>(&choice); e && !e->text.empty()) ++st.attached;
  if (std::holds_alternative<doc_choice::Hidden>(choice)) ++st.hidden;
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells_with_doc(call, fc, choice)});
  st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, nk::FUNCTION, parent);
  for (TSNode c : named_children(call))
    if (is(c, "do_block")) walk_calls(c, id, fc.source, st);
  client_walk(call, id, fc, st);
}

namespace {

// The name an `as:` option gives an alias, or none.
std::optional<std::string> alias_option(TSNode args, std::string_view source) {
  for (TSNode kw : named_children(args)) {
    if (!is(kw, "keywords")) continue;
    for (TSNode pair : named_children(kw)) {
      const TSNode key = field(pair, "key"), value = field(pair, "value");
      std::string_view k = text_of(key, source);
      while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
      if (k == "as:" && is(value, "alias")) return std::string(text_of(value, source));
    }
  }
  return std::nullopt;
}

// `alias App.{Accounts, Customers}` aliases each module the braces name
// (App.Accounts and App.Customers); `alias App.Accounts, as: Acc` aliases
// App.Accounts as Acc. False for any other form.
bool read_alias(TSNode args, const FileCtx& fc, std::uint32_t line, ElixirParseState& st) {
  std::optional<TSNode> first;
  for (TSNode c : named_children(args)) {
    first = c;
    break;
  }
  if (!first) return false;
  if (is(*first, "alias")) {
    auto as = alias_option(args, fc.source);
    if (!as) return false;
    st.imports.push_back({st.module_qname, it::Module{std::string(text_of(*first, fc.source)), std::move(as)}, line});
    return true;
  }
  const TSNode left = field(*first, "left"), right = field(*first, "right");
  if (!is(*first, "dot") || !is(left, "alias") || !is(right, "tuple")) return false;
  const std::string_view outer = text_of(left, fc.source);
  bool any = false;
  for (TSNode inner : named_children(right)) {
    if (!is(inner, "alias")) continue;
    st.imports.push_back(
        {st.module_qname, it::Module{fmt::format("{}.{}", outer, text_of(inner, fc.source)), std::nullopt}, line});
    any = true;
  }
  return any;
}

}  // namespace

void visit_import(TSNode call, const FileCtx& fc, ElixirParseState& st) {
  const TSNode args = find_args(call);
  if (!present(args)) return;
  if (text_of(field(call, "target"), fc.source) == "alias" && read_alias(args, fc, row32(call), st)) return;
  std::string path = first_arg_text(args, fc.source);
  if (path.empty()) return;
  st.imports.push_back({st.module_qname, it::Module{std::move(path), std::nullopt}, row32(call)});
}

}  // namespace vesk_parser_elixir
