// The calls a file writes that its parser's walk leaves out, read by one
// table of call forms for every grammar.
#include "vesk/grammars/unread_calls.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/syntax.h"

namespace vesk_grammars {

namespace {

namespace cq = vesk_code_domain::call_qualifier;
namespace nk = vesk_core::node_kind;
using vesk_code_domain::CallSite;
using vesk_code_domain::FileParse;

// A receiver is code as written: a long one (a chain over lines, a literal
// argument) is cut to this many bytes at a character boundary.
constexpr std::size_t MAX_RECEIVER = 120;

// A call node: where its callee is. `callee` names the field holding it ("" the
// first named child); a call that is itself a member access (Java's method
// invocation, Ruby's call) names instead the field of its name in `name`.
struct CallForm {
  std::string_view kind;
  std::string_view callee;
  std::string_view name = {};
  // A JSX element renders a component only under a capitalised name (`<Row />`,
  // never `<div>`): React calls it.
  bool capitalised = false;
};

// A member access as a callee: the field of the member's name ("" the last
// named child). The receiver is what the access writes before the name.
struct MemberForm {
  std::string_view kind;
  std::string_view name;
};

struct Grammar {
  std::string_view language;
  std::span<const CallForm> calls;
  std::span<const MemberForm> members;
  std::span<const std::string_view> not_calls;  // bare names that are the language's own forms, not calls
};

constexpr CallForm PYTHON_CALLS[] = {{"call", "function"}};
constexpr MemberForm PYTHON_MEMBERS[] = {{"attribute", "attribute"}};
constexpr CallForm TS_CALLS[] = {{"call_expression", "function"},
                                 {"new_expression", "constructor"},
                                 {"jsx_opening_element", "name", {}, true},
                                 {"jsx_self_closing_element", "name", {}, true}};
constexpr MemberForm TS_MEMBERS[] = {{"member_expression", "property"}};
constexpr CallForm GO_CALLS[] = {{"call_expression", "function"}};
constexpr MemberForm GO_MEMBERS[] = {{"selector_expression", "field"}};
constexpr CallForm JAVA_CALLS[] = {{"method_invocation", {}, "name"}, {"object_creation_expression", "type"}};
constexpr MemberForm JAVA_MEMBERS[] = {{"scoped_type_identifier", {}}};
constexpr CallForm KOTLIN_CALLS[] = {{"call_expression", {}}};
constexpr MemberForm KOTLIN_MEMBERS[] = {{"navigation_expression", {}}};
constexpr CallForm SCALA_CALLS[] = {{"call_expression", "function"}};
constexpr MemberForm SCALA_MEMBERS[] = {{"field_expression", "field"}};
constexpr CallForm CSHARP_CALLS[] = {{"invocation_expression", "function"}, {"object_creation_expression", "type"}};
constexpr MemberForm CSHARP_MEMBERS[] = {
    {"member_access_expression", "name"}, {"conditional_access_expression", {}}, {"qualified_name", "name"}};
constexpr CallForm PHP_CALLS[] = {{"function_call_expression", "function"},
                                  {"member_call_expression", {}, "name"},
                                  {"nullsafe_member_call_expression", {}, "name"},
                                  {"scoped_call_expression", {}, "name"},
                                  {"object_creation_expression", {}}};
constexpr MemberForm PHP_MEMBERS[] = {{"qualified_name", {}}};
constexpr CallForm RUBY_CALLS[] = {{"call", {}, "method"}};
constexpr CallForm DART_CALLS[] = {{"method_invocation", "function"}};
constexpr MemberForm DART_MEMBERS[] = {{"unconditional_assignable_selector", {}},
                                       {"conditional_assignable_selector", {}}};
constexpr CallForm SWIFT_CALLS[] = {{"call_expression", {}}};
constexpr MemberForm SWIFT_MEMBERS[] = {{"navigation_expression", "suffix"}};
constexpr CallForm RUST_CALLS[] = {{"call_expression", "function"}};
constexpr MemberForm RUST_MEMBERS[] = {{"field_expression", "field"}, {"scoped_identifier", "name"}};
constexpr CallForm C_CPP_CALLS[] = {{"call_expression", "function"}};
constexpr MemberForm C_CPP_MEMBERS[] = {{"field_expression", "field"}, {"qualified_identifier", "name"}};
constexpr CallForm ELIXIR_CALLS[] = {{"call", "target"}};
constexpr MemberForm ELIXIR_MEMBERS[] = {{"dot", "right"}};
// Elixir writes its definitions, imports and control forms as calls.
constexpr std::string_view ELIXIR_FORMS[] = {
    "alias",     "case",         "cond",     "def",       "defdelegate", "defexception", "defguard", "defguardp",
    "defimpl",   "defmacro",     "defmacrop", "defmodule", "defoverridable", "defp",     "defprotocol", "defstruct",
    "describe",  "fn",           "for",      "if",        "import",      "quote",        "raise",    "receive",
    "require",   "reraise",      "setup",    "setup_all", "test",        "try",          "unless",   "unquote",
    "use",       "with"};

constexpr Grammar GRAMMARS[] = {
    {"python", PYTHON_CALLS, PYTHON_MEMBERS, {}},
    {"typescript", TS_CALLS, TS_MEMBERS, {}},
    {"go", GO_CALLS, GO_MEMBERS, {}},
    {"java", JAVA_CALLS, JAVA_MEMBERS, {}},
    {"kotlin", KOTLIN_CALLS, KOTLIN_MEMBERS, {}},
    {"scala", SCALA_CALLS, SCALA_MEMBERS, {}},
    {"csharp", CSHARP_CALLS, CSHARP_MEMBERS, {}},
    {"php", PHP_CALLS, PHP_MEMBERS, {}},
    {"ruby", RUBY_CALLS, {}, {}},
    {"dart", DART_CALLS, DART_MEMBERS, {}},
    {"swift", SWIFT_CALLS, SWIFT_MEMBERS, {}},
    {"rust", RUST_CALLS, RUST_MEMBERS, {}},
    {"c_cpp", C_CPP_CALLS, C_CPP_MEMBERS, {}},
    {"elixir", ELIXIR_CALLS, ELIXIR_MEMBERS, ELIXIR_FORMS},
};

const Grammar* grammar_of(std::string_view language) {
  for (const Grammar& g : GRAMMARS)
    if (g.language == language) return &g;
  return nullptr;
}

// Every call kind of every grammar: the walk lists those nodes.
std::uint8_t call_code(std::string_view kind) {
  for (const Grammar& g : GRAMMARS)
    for (const CallForm& c : g.calls)
      if (c.kind == kind) return WALK_LIST;
  return 0;
}

const CallForm* call_form(const Grammar& g, std::string_view kind) {
  for (const CallForm& c : g.calls)
    if (c.kind == kind) return &c;
  return nullptr;
}

const MemberForm* member_form(const Grammar& g, std::string_view kind) {
  for (const MemberForm& m : g.members)
    if (m.kind == kind) return &m;
  return nullptr;
}

TSNode last_named_child(TSNode n) {
  const std::uint32_t count = ts_node_named_child_count(n);
  return count == 0 ? TSNode{} : ts_node_named_child(n, count - 1);
}

TSNode first_named_child(TSNode n) {
  return ts_node_named_child_count(n) == 0 ? TSNode{} : ts_node_named_child(n, 0);
}

// A name node nested in its own wrapper (Swift's navigation suffix, C#'s
// member binding, a generic name with its arguments) is read to its identifier.
bool wraps_name(std::string_view k) {
  return k.find("generic") != std::string_view::npos || k.find("template") != std::string_view::npos;
}

TSNode name_leaf(TSNode n) {
  for (int i = 0; i < 4 && present(n) && ts_node_named_child_count(n) != 0; ++i)
    n = wraps_name(kind(n)) ? first_named_child(n) : last_named_child(n);
  return n;
}

// Elixir's definitions name their functions as calls (`def run(x) when ...`):
// the head of a definition is no call. Gives the head a definer call names.
constexpr std::string_view ELIXIR_DEFINERS[] = {"def", "defp", "defmacro", "defmacrop", "defguard", "defguardp",
                                                "defdelegate"};
std::optional<TSNode> elixir_head(TSNode call, std::string_view source) {
  const TSNode target = field(call, "target");
  if (!present(target) || ts_node_named_child_count(target) != 0) return std::nullopt;
  const std::string_view t = text(target, source);
  if (std::find(std::begin(ELIXIR_DEFINERS), std::end(ELIXIR_DEFINERS), t) == std::end(ELIXIR_DEFINERS))
    return std::nullopt;
  for (TSNode args : named_children(call)) {
    if (!is(args, "arguments")) continue;
    TSNode head = first_named_child(args);
    if (is(head, "binary_operator")) head = field(head, "left");
    if (is(head, "call")) return head;
    return std::nullopt;
  }
  return std::nullopt;
}

bool identifier_like(std::string_view s) {
  if (s.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(s.front());
  return c == '_' || c == '$' || c >= 0x80 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The call's callee as a name and a receiver span, or nothing when it is no
// name (a call of a call's result, of a subscript, of a lambda).
bool read_call(TSNode call, const CallForm& form, const Grammar& g, std::string_view source, SeenCall& out) {
  TSNode name{};
  TSNode holder = call;  // the node whose text before the name is the receiver
  if (!form.name.empty()) {
    name = field(call, form.name);
  } else {
    TSNode callee = form.callee.empty() ? first_named_child(call) : field(call, form.callee);
    for (int i = 0; i < 4 && present(callee); ++i) {
      const std::string_view k = kind(callee);
      if (const MemberForm* m = member_form(g, k)) {
        name = m->name.empty() ? last_named_child(callee) : field(callee, m->name);
        holder = callee;
        break;
      }
      if (ts_node_named_child_count(callee) == 0) {
        name = callee;
        holder = {};
        break;
      }
      // A generic or template name wraps the name called (`f<T>()`, `new List<T>()`).
      if (!wraps_name(k)) return false;
      callee = first_named_child(callee);
    }
  }
  name = name_leaf(name);
  if (!present(name) || ts_node_named_child_count(name) != 0) return false;
  const std::string_view text = vesk_grammars::text(name, source);
  if (!identifier_like(text)) return false;
  if (form.capitalised && !(text.front() >= 'A' && text.front() <= 'Z')) return false;
  out.name_start = ts_node_start_byte(name);
  out.name_end = ts_node_end_byte(name);
  out.name_row = start_row(name);
  out.first_row = start_row(call);
  out.last_row = ts_node_end_point(call).row;
  out.recv_start = out.recv_end = out.name_start;
  if (present(holder) && ts_node_start_byte(holder) < out.name_start) out.recv_start = ts_node_start_byte(holder);
  if (out.recv_start == out.recv_end && !g.not_calls.empty() &&
      std::find(g.not_calls.begin(), g.not_calls.end(), text) != g.not_calls.end())
    return false;
  return true;
}

// The receiver text: what stands before the name, without the access
// operator, its blanks folded; cut when long; none when it is not UTF-8.
std::string receiver_text(std::string_view raw) {
  const auto blanks = [&] {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r'))
      raw.remove_suffix(1);
  };
  blanks();
  if (raw.ends_with("->") || raw.ends_with("::")) raw.remove_suffix(2);
  else if (raw.ends_with('.')) raw.remove_suffix(1);
  while (!raw.empty() && (raw.back() == '?' || raw.back() == '!' || raw.back() == '&')) raw.remove_suffix(1);
  blanks();
  std::string out;
  out.reserve(std::min(raw.size(), MAX_RECEIVER));
  bool blank = false;
  for (const char c : raw) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
    if (out.size() >= MAX_RECEIVER) break;
  }
  if (out.size() >= MAX_RECEIVER) {
    std::size_t at = MAX_RECEIVER;
    while (at > 0 && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) --at;
    out.resize(at);
  }
  return vesk_core::json::is_valid_utf8(out) ? out : std::string();
}

vesk_code_domain::CallQualifier qualifier_of(std::string name, std::string receiver) {
  if (receiver.empty()) return cq::Bare{std::move(name)};
  if (receiver == "this" || receiver == "self" || receiver == "$this" || receiver == "@")
    return cq::SelfMethod{std::move(name)};
  if (receiver == "super" || receiver == "parent") return cq::SuperMethod{std::move(name)};
  const bool simple = std::all_of(receiver.begin(), receiver.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '_' || u == '$' || u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
  });
  if (simple) return cq::Attribute{std::move(receiver), std::move(name)};
  return cq::ComplexReceiver{std::move(receiver), std::move(name)};
}

std::string_view callee_name(const vesk_code_domain::CallQualifier& q) {
  return std::visit([](const auto& v) -> std::string_view { return v.name; }, q);
}

// The rows of a node's first POSITION cell in its JSON form, `,"start_line":N,"end_line":N}`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> rows_of(const vesk_core::Node& node) {
  const vesk_core::Cell* cell = node.cell(vesk_core::cell_type::POSITION);
  if (!cell || cell->payload.kind == vesk_core::PayloadKind::Bytes) return std::nullopt;
  const std::string_view text = cell->payload.data;
  constexpr std::string_view START = ",\"start_line\":", END = ",\"end_line\":";
  const std::size_t s = text.rfind(START);
  const std::size_t e = text.rfind(END);
  if (s == std::string_view::npos || e == std::string_view::npos || e < s) return std::nullopt;
  const auto number = [&](std::size_t at) -> std::optional<std::uint32_t> {
    std::uint64_t v = 0;
    std::size_t i = at;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - at < 11; ++i) v = v * 10 + (text[i] - '0');
    if (i == at || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };
  const auto first = number(s + START.size()), last = number(e + END.size());
  if (!first || !last || *last < *first) return std::nullopt;
  return std::pair{*first, *last};
}

// Kinds whose bodies hold calls.
bool holds_calls(vesk_core::NodeKindId k) {
  return k == nk::FUNCTION || k == nk::METHOD || k == nk::CLASS || k == nk::STRUCT || k == nk::INTERFACE ||
         k == nk::ENUM || k == nk::COMPONENT || k == nk::HOOK || k == nk::COMPOSABLE || k == nk::SERVICE ||
         k == nk::DIRECTIVE || k == nk::PIPE || k == nk::GUARD;
}

// A dynamic import names what it loads by a member of the module it gives:
// `(await import("./plugin")).PluginPage`, or `import("./sd").then((m) =>
// m.Sd)`. No call edge can say so; the member is kept as a call of its name,
// so an answer over PluginPage names the site. Gives that member name.
TSNode skip_wrappers(TSNode n) {
  TSNode up = ts_node_parent(n);
  for (int i = 0; i < 4 && (is(up, "parenthesized_expression") || is(up, "await_expression")); ++i) {
    n = up;
    up = ts_node_parent(n);
  }
  return n;
}

std::optional<TSNode> imported_member(TSNode import_call) {
  const TSNode outer = skip_wrappers(import_call);
  const TSNode access = ts_node_parent(outer);
  if (!is(access, "member_expression") || !ts_node_eq(field(access, "object"), outer)) return std::nullopt;
  const TSNode property = field(access, "property");
  if (!present(property)) return std::nullopt;
  if (kind(property) != "property_identifier") return std::nullopt;
  return property;
}

// `import(...).then((m) => m.X)`: the member the callback's body reads of its parameter.
std::optional<TSNode> then_member(TSNode then_access, std::string_view source) {
  const TSNode call = ts_node_parent(then_access);
  if (!is(call, "call_expression")) return std::nullopt;
  const TSNode args = field(call, "arguments");
  const TSNode fn = first_named_child(args);
  if (!is(fn, "arrow_function")) return std::nullopt;
  TSNode param = field(fn, "parameter");
  if (!present(param)) {
    const TSNode params = field(fn, "parameters");
    if (ts_node_named_child_count(params) != 1) return std::nullopt;
    param = first_named_child(params);
    if (is(param, "required_parameter")) param = field(param, "pattern");
  }
  const TSNode body = field(fn, "body");
  if (!is(param, "identifier") || !is(body, "member_expression")) return std::nullopt;
  if (text(field(body, "object"), source) != text(param, source)) return std::nullopt;
  const TSNode property = field(body, "property");
  if (!present(property) || kind(property) != "property_identifier") return std::nullopt;
  return property;
}

bool read_dynamic_import(TSNode call, std::string_view source, SeenCall& out) {
  if (!is(field(call, "function"), "import")) return false;
  std::optional<TSNode> name = imported_member(call);
  TSNode receiver = skip_wrappers(call);  // `(await import("./plugin"))`
  if (name && text(*name, source) == "then") {
    name = then_member(ts_node_parent(*name), source);
    if (name) receiver = field(ts_node_parent(*name), "object");  // the callback's `m`
  }
  if (!name || !identifier_like(text(*name, source))) return false;
  out.name_start = ts_node_start_byte(*name);
  out.name_end = ts_node_end_byte(*name);
  out.name_row = out.first_row = out.last_row = start_row(*name);
  out.recv_start = std::min(ts_node_start_byte(receiver), out.name_start);
  out.recv_end = out.name_start;
  return true;
}

}  // namespace

std::vector<SeenCall> seen_calls(TSNode root, std::string_view source, std::string_view language) {
  std::vector<SeenCall> out;
  const Grammar* g = grammar_of(language);
  if (!g || !present(root)) return out;
  static thread_local SymbolCodes codes(&call_code);
  const std::span<const std::uint8_t> table = codes.table(ts_node_language(root));
  std::unordered_set<const void*> heads;  // Elixir: the heads of the definitions met
  const bool elixir = g->language == "elixir";
  const bool typescript = g->language == "typescript";
  walk_named_preorder(root, table, [&](TSNode n, TSNode) {
    const CallForm* form = call_form(*g, kind(n));
    if (!form) return;
    if (elixir) {
      if (heads.erase(n.id) != 0) return;
      if (const auto head = elixir_head(n, source)) heads.insert(head->id);
    }
    SeenCall c;
    if (typescript && read_dynamic_import(n, source, c)) out.push_back(c);
    else if (read_call(n, *form, *g, source, c)) out.push_back(c);
  });
  return out;
}

void keep_unread_calls(std::vector<SeenCall> seen, std::string_view source, std::string_view language,
                       FileParse& parse) {
  if (seen.empty() || parse.nodes.empty()) return;
  const Grammar* g = grammar_of(language);
  if (!g) return;
  // 1. What the parse records, by callee name and row: each record answers
  // one seen call.
  std::unordered_map<std::string_view, std::multiset<std::uint32_t>> recorded;
  for (const CallSite& c : parse.calls) recorded[callee_name(c.qualifier)].insert(c.line);
  {
    vesk_code_domain::evidence::Evidence spill;
    for (const vesk_core::Edge& e : parse.edges) {
      if (e.category != vesk_core::edge_category::CALLS) continue;
      const auto name = parse.nav.names.find(e.to);
      if (name == parse.nav.names.end()) continue;
      const auto ev = vesk_code_domain::evidence::read_ref(e.cells, spill);
      if (ev && ev->line) recorded[name->second].insert(*ev->line);
    }
  }
  std::vector<std::size_t> unread;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const SeenCall& c = seen[i];
    if (c.name_end > source.size() || c.recv_start > c.name_start) continue;
    const std::string_view name = source.substr(c.name_start, c.name_end - c.name_start);
    if (auto at = recorded.find(name); at != recorded.end()) {
      const auto row = at->second.lower_bound(c.first_row);
      if (row != at->second.end() && *row <= c.last_row) {
        at->second.erase(row);
        continue;
      }
    }
    unread.push_back(i);
  }
  if (unread.empty()) return;

  // 2. The innermost function, method or type whose rows hold each call's
  // name, in one sweep over the rows: the nodes' spans nest, so the last
  // open span that has not ended is the innermost.
  struct Span {
    std::uint32_t first, last;
    vesk_core::NodeId id;
  };
  std::vector<Span> spans;
  for (const vesk_core::Node& n : parse.nodes) {
    const auto k = parse.nav.kinds.find(n.id);
    if (k == parse.nav.kinds.end() || !holds_calls(k->second)) continue;
    if (const auto rows = rows_of(n)) spans.push_back({rows->first, rows->second, n.id});
  }
  // Outer spans open first: by first row, then the longer one.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.first != b.first ? a.first < b.first : a.last > b.last;
  });
  std::vector<std::size_t> by_row = unread;
  std::stable_sort(by_row.begin(), by_row.end(),
                   [&](std::size_t a, std::size_t b) { return seen[a].name_row < seen[b].name_row; });
  std::unordered_map<std::size_t, vesk_core::NodeId> holder;
  std::vector<const Span*> open;
  std::size_t next = 0;
  for (const std::size_t i : by_row) {
    const std::uint32_t row = seen[i].name_row;
    while (next < spans.size() && spans[next].first <= row) {
      // A span that ended before this one opens is closed first.
      while (!open.empty() && open.back()->last < spans[next].first) open.pop_back();
      open.push_back(&spans[next++]);
    }
    while (!open.empty() && open.back()->last < row) open.pop_back();
    if (!open.empty()) holder.emplace(i, open.back()->id);
  }

  // 3. The unread calls, in source order.
  const vesk_core::NodeId module = parse.nodes.front().id;
  parse.unread_calls.reserve(parse.unread_calls.size() + unread.size());
  for (const std::size_t i : unread) {
    const SeenCall& c = seen[i];
    const auto h = holder.find(i);
    std::string receiver = receiver_text(source.substr(c.recv_start, c.name_start - c.recv_start));
    parse.unread_calls.push_back(CallSite{h == holder.end() ? module : h->second,
                                          qualifier_of(std::string(source.substr(c.name_start, c.name_end - c.name_start)),
                                                       std::move(receiver)),
                                          c.name_row});
  }
}

}  // namespace vesk_grammars
