// Function clauses (one FUNCTION node per name and scope, whatever the
// arity), the calls in their bodies, and use/alias/import statements.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/code_domain/arguments.h"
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

bool is_comment(TSNode n) { return is(n, "comment"); }

// A call's arity, as "_:" per argument: those it writes, its do block (a
// keyword list argument of its own) and, when `piped`, the value a pipe
// `x |> f(a)` passes first.
std::string call_arity(TSNode call, bool piped) {
  std::size_t count = piped ? 1 : 0;
  for (TSNode c : named_children(call)) {
    if (is(c, "arguments")) {
      for (TSNode a : named_children(c))
        if (!is_comment(a)) ++count;
    } else if (is(c, "do_block")) {
      ++count;
    }
  }
  return vesk_code_domain::positional_labels(count);
}

void walk_calls_into(TSNode block, NodeId from, std::string_view source,
                     std::vector<vesk_code_domain::CallSite>& calls) {
  // Each node with whether it is the right operand of a pipe.
  std::vector<std::pair<TSNode, bool>> stack{{block, false}};
  while (!stack.empty()) {
    const auto [n, piped] = stack.back();
    stack.pop_back();
    if (is(n, "call")) {
      const TSNode target = field(n, "target");
      if (is(target, "dot")) {
        const std::string_view t = text_of(target, source);
        if (const std::size_t dot = t.rfind('.'); dot != std::string_view::npos)
          calls.push_back({from, cq::Attribute{std::string(t.substr(0, dot)), std::string(t.substr(dot + 1))},
                           row32(n), call_arity(n, piped)});
      } else if (is(target, "identifier")) {
        const std::string_view t = text_of(target, source);
        if (!excluded(t)) calls.push_back({from, cq::Bare{std::string(t)}, row32(n), call_arity(n, piped)});
      }
    }
    const TSNode right =
        is(n, "binary_operator") && text_of(field(n, "operator"), source) == "|>" ? field(n, "right") : TSNode{};
    for (TSNode c : named_children(n))
      if (!is(c, "anonymous_function")) stack.emplace_back(c, present(right) && ts_node_eq(c, right));
  }
}

void walk_calls(TSNode block, NodeId from, std::string_view source, ElixirParseState& st) {
  walk_calls_into(block, from, source, st.calls);
}

}  // namespace

namespace {

// The head of a clause: `add(a, b)`, a bare `add`, or the left operand of a
// guard `add(a, b) when ...`; null when the clause writes none of these.
TSNode clause_head(TSNode args, std::string_view source) {
  for (TSNode c : named_children(args)) {
    if ((is(c, "call") && present(field(c, "target"))) || is(c, "identifier")) return c;
    if (is(c, "binary_operator") && text_of(field(c, "operator"), source) == "when") return field(c, "left");
  }
  return TSNode{};
}

// A clause's parameters: one each, with a default when written `b \\ 1`.
// A function is its name and arity: `update/2` is no `update/3`.
std::optional<vesk_code_domain::nav_fact::Parameters> clause_parameters(TSNode args, std::string_view source) {
  const TSNode head = clause_head(args, source);
  if (is(head, "identifier")) return vesk_code_domain::nav_fact::Parameters{};
  if (!is(head, "call")) return std::nullopt;
  vesk_code_domain::nav_fact::Parameters out;
  for (TSNode c : named_children(head)) {
    if (!is(c, "arguments")) continue;
    for (TSNode p : named_children(c)) {
      if (is_comment(p)) continue;
      const bool defaulted = is(p, "binary_operator") && text_of(field(p, "operator"), source) == "\\\\";
      out.labels += "_:";
      out.kinds += defaulted ? 'd' : 'r';
    }
  }
  return out;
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
  // One fact per arity its clauses declare.
  if (auto params = clause_parameters(args, fc.source)) st.nav.record_fact(id, std::move(*params));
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

namespace vesk_parser_elixir {

namespace {

// The first argument of an ExUnit block, when it is a string (`test "finds"`).
std::optional<std::string> block_name(TSNode call, std::string_view source) {
  const TSNode args = find_args(call);
  if (!present(args) || ts_node_named_child_count(args) == 0) return std::nullopt;
  const TSNode first = ts_node_named_child(args, 0);
  if (!is(first, "string")) return std::nullopt;
  return quoted_text(first, source);
}

// The calls a `setup` or `setup_all` makes: those of its block, or of the
// functions it names (`setup :seed`, `setup [:seed, :login]`).
void setup_calls(TSNode call, std::string_view source, std::vector<vesk_code_domain::CallSite>& out) {
  if (const TSNode block = do_block_of(call); present(block)) {
    walk_calls_into(block, NodeId{}, source, out);
    return;
  }
  const TSNode args = find_args(call);
  if (!present(args)) return;
  std::vector<TSNode> atoms;
  for (TSNode a : named_children(args)) {
    if (is(a, "atom")) atoms.push_back(a);
    else if (is(a, "list"))
      for (TSNode x : named_children(a))
        if (is(x, "atom")) atoms.push_back(x);
  }
  for (TSNode a : atoms) {
    std::string_view t = text_of(a, source);
    if (t.size() > 1 && t.front() == ':') out.push_back({NodeId{}, cq::Bare{std::string(t.substr(1))}, row32(a)});
  }
}

}  // namespace

bool ExUnitModule::take(TSNode node, const FileCtx& fc, ElixirParseState& st) {
  return take_in(node, fc, st, std::string::npos);
}

bool ExUnitModule::take_in(TSNode node, const FileCtx& fc, ElixirParseState& st, std::size_t describe) {
  if (!is(node, "call")) return false;
  const TSNode target = field(node, "target");
  if (!is(target, "identifier")) return false;
  const std::string_view word = text_of(target, fc.source);
  if (word == "setup" || word == "setup_all") {
    setup_calls(node, fc.source, describe == std::string::npos ? setup_ : describes_[describe].calls);
    return true;
  }
  const TSNode block = do_block_of(node);
  if (!present(block)) return false;
  if (word == "test") {
    auto name = block_name(node, fc.source);
    if (!name) return false;
    tests_.push_back({node, std::move(*name), describe});
    return true;
  }
  if (word != "describe" || describe != std::string::npos) return false;
  auto name = block_name(node, fc.source);
  if (!name) return false;
  const std::size_t at = describes_.size();
  describes_.emplace_back();
  describe_names_.push_back(std::move(*name));
  for (TSNode child : named_children(block)) {
    if (is(child, "comment") || take_in(child, fc, st, at)) continue;
    // An alias, import or use inside the describe is the file's import, but
    // the name it brings is the describe's: its tests see it, and the
    // module's alias of that name only outside the describe.
    if (is(child, "call")) {
      const std::string_view t = text_of(field(child, "target"), fc.source);
      if (t == "use" || t == "alias" || t == "import") {
        const std::size_t first = st.imports.size();
        visit_import(child, fc, st);
        for (std::size_t i = first; i < st.imports.size(); ++i) {
          describes_[at].imports.push_back(st.imports[i]);
          if (const auto* mod = std::get_if<vesk_code_domain::import_target::Module>(&st.imports[i].target)) {
            const std::size_t dot = mod->path.rfind('.');
            st.imports[i].hidden.push_back(mod->alias                      ? *mod->alias
                                           : dot == std::string::npos ? mod->path
                                                                      : mod->path.substr(dot + 1));
          }
        }
        continue;
      }
    }
    walk_calls_into(child, NodeId{}, fc.source, describes_[at].calls);
  }
  return true;
}

void ExUnitModule::emit(const FileCtx& fc, const std::string& scope, NodeId module, ElixirParseState& st) {
  for (const Test& t : tests_) {
    // ExUnit names a test "test <name>", "test <describe> <name>" inside a describe.
    const std::string name = t.describe == std::string::npos
                                 ? fmt::format("test {}", t.name)
                                 : fmt::format("test {} {}", describe_names_[t.describe], t.name);
    const std::string qname = fmt::format("{}::{}", scope, name);
    const NodeId id = code_id(fc.repo, nk::FUNCTION, qname);
    st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells_with_doc(t.node, fc, doc_choice::Absent{})});
    st.edges.push_back({module, id, ec::DEFINES, Confidence::Strong, {}});
    st.nav.record(id, name, qname, nk::FUNCTION, module);
    walk_calls(do_block_of(t.node), id, fc.source, st);
    // Each test repeats its setups' calls: a module of many tests under a
    // large setup repeats them at most this many times in all.
    constexpr std::size_t MAX_INHERITED = std::size_t{1} << 16;
    const auto inherit = [&](const std::vector<vesk_code_domain::CallSite>& calls) {
      if (calls.size() > MAX_INHERITED - inherited_) return;
      inherited_ += calls.size();
      for (const auto& c : calls) st.calls.push_back({id, c.qualifier, c.line, c.labels});
    };
    inherit(setup_);
    if (t.describe == std::string::npos) continue;
    inherit(describes_[t.describe].calls);
    // The names the describe's aliases bring are the test's own.
    const auto& imports = describes_[t.describe].imports;
    if (imports.size() > MAX_INHERITED - inherited_) continue;
    inherited_ += imports.size();
    for (const auto& stmt : imports) {
      st.imports.push_back(stmt);
      st.imports.back().scope = id;
    }
  }
}

}  // namespace vesk_parser_elixir
