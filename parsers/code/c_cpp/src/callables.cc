// Functions: free functions, in-class and out-of-line member definitions,
// prototype and internal-linkage facts, and inside each body the call sites
// and the types of parameters and locals (one cursor walk per body).
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_c_cpp {

namespace nk = vesk_core::node_kind;
namespace nf = vesk_code_domain::nav_fact;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_core::Confidence;

namespace {

std::string function_name(TSNode node, std::string_view source) {
  const TSNode declarator = field(node, "declarator");
  if (!present(declarator)) return {};
  // A macro call as the head (`TEST_IMPL(name) { … }`, the macro read as the
  // type and its argument as a declarator in parentheses, which no function
  // has): the body is named by the call's argument.
  if (is(declarator, "parenthesized_declarator")) return declared_name(declarator, source).value_or("");
  return strip_template_args(extract_func_name(declarator, source));
}

// The names of a test macro's head joined by ".", when there are two or more
// and nothing else (`TEST(Suite, Name)` gives Suite.Name): each test is a
// node of its own. Empty otherwise; comments between them do not count.
std::string test_name(std::span<const TSNode> names, std::string_view source) {
  std::string out;
  std::size_t count = 0;
  for (const TSNode n : names) {
    if (is(n, "comment")) continue;
    const std::string_view t = present(n) ? text(n, source) : std::string_view{};
    if (t.empty()) return {};
    if (count++ > 0) out += '.';
    out += t;
  }
  return count >= 2 ? out : std::string();
}

// The text of a string literal between its quotes as written, redacted;
// empty for any other node.
std::string string_name(TSNode n, std::string_view source) {
  if (!is(n, "string_literal")) return {};
  const std::string_view t = text(n, source);
  const std::size_t open = t.find('"');
  if (open == std::string_view::npos || t.size() < open + 2 || t.back() != '"') return {};
  return vesk_code_domain::snapshots::redact_untrusted(t.substr(open + 1, t.size() - open - 2)).text;
}

// Boost's test macros name the test by their first argument, whatever
// follows (`BOOST_FIXTURE_TEST_CASE(name, Fixture)`,
// `BOOST_DATA_TEST_CASE(name, data, x)`).
bool boost_test_case(std::string_view macro) {
  return macro.starts_with("BOOST_") && macro.find("TEST_CASE") != std::string_view::npos;
}

// `TEST(Suite, Name) { … }` read by the C++ grammar: a function of no type
// named by the macro, its names read as the types of unnamed parameters
// (which no C++ function outside a class has); a name may be a built-in
// type's word (`TEST(Streamable, int)`). Their joined names, Boost's first
// name (`BOOST_AUTO_TEST_CASE(add_case)`), or empty.
std::string test_macro_name(TSNode node, std::string_view source) {
  if (present(field(node, "type"))) return {};
  const TSNode declarator = field(node, "declarator");
  const TSNode macro = field(declarator, "declarator");
  if (!is(declarator, "function_declarator") || !is(macro, "identifier")) return {};
  const bool boost = boost_test_case(text(macro, source));
  std::vector<TSNode> names;
  for (const TSNode p : named_children(field(declarator, "parameters"))) {
    if (is(p, "comment")) continue;
    const TSNode type = field(p, "type");
    if (!is(p, "parameter_declaration") || present(field(p, "declarator")) ||
        (!is(type, "type_identifier") && !is(type, "primitive_type")))
      return boost && !names.empty() ? std::string(text(names.front(), source)) : std::string();
    names.push_back(type);
  }
  if (boost) return names.empty() ? std::string() : std::string(text(names.front(), source));
  return test_name(names, source);
}

// The test a macro call heading a body names (`TEST_CASE("adds numbers",
// "[math]")` in Catch2 and doctest, `SCENARIO("…")`, and after other
// arguments in a test macro, `TEST_CASE_METHOD(Fixture, "name")`): its string
// as written; Boost's first argument; else two or more names and nothing
// else, joined by ".". Empty when the head names no test this way (a
// matcher's description, `MATCHER_P(HasX, x, "has x")`, names nothing).
std::string head_test_name(std::string_view macro, std::span<const TSNode> args, std::string_view source) {
  const bool test_macro = macro.find("TEST") != std::string_view::npos;
  for (std::size_t i = 0; i < args.size() && (i == 0 || test_macro); ++i)
    if (is(args[i], "string_literal")) return string_name(args[i], source);
  if (boost_test_case(macro)) {
    const TSNode first = args.empty() ? TSNode{} : args.front();
    return is(first, "identifier") ? std::string(text(first, source)) : std::string();
  }
  const bool names_only =
      std::all_of(args.begin(), args.end(), [](TSNode a) { return is(a, "identifier") || is(a, "comment"); });
  return names_only ? test_name(args, source) : std::string();
}

// A test's name under the suites open around it (`s.dsub`). A second test
// named by the same string in the scope is told apart by its line (the
// frameworks tell tests by their place); names that are C++ names cannot
// repeat but in alternative preprocessor branches, one test.
std::string suite_test_name(std::string name, bool by_string, TSNode at, const VisitScope& scope, const Acc& acc) {
  if (!acc.suites.empty()) {
    std::string prefixed;
    for (const std::string& s : acc.suites) prefixed += s + ".";
    name = prefixed + name;
  }
  if (by_string && acc.node_index.contains(code_id(acc.repo, nk::FUNCTION, scope.qname + "::" + name)))
    name += fmt::format(" (line {})", start_row(at) + 1);
  return name;
}

// The name of a suite macro's first argument: a name or a string.
std::string suite_name(TSNode call, std::string_view source) {
  const TSNode first = first_named(field(call, "arguments"));
  if (is(first, "identifier")) return std::string(text(first, source));
  return string_name(first, source);
}

// What the body walk does at a node of each kind.
enum CppBodyCode : std::uint8_t {
  CPP_BODY_OTHER,
  CPP_BODY_CLOSED,  // a lambda or local function definition: not entered
  CPP_BODY_CALL,
  CPP_BODY_LOCAL,  // declarations, catch clauses, range loops, using declarations
  // Literals and preprocessor lines no call or local can sit below: not
  // entered unless an error region lies inside.
  CPP_BODY_OPAQUE,
};

std::uint8_t cpp_body_code(std::string_view k) {
  if (k == "lambda_expression" || k == "function_definition") return CPP_BODY_CLOSED;
  if (k == "call_expression") return CPP_BODY_CALL;
  if (k == "declaration" || k == "catch_clause" || k == "for_range_loop" || k == "using_declaration")
    return CPP_BODY_LOCAL;
  if (k == "string_literal" || k == "raw_string_literal" || k == "concatenated_string" || k == "char_literal" ||
      k == "preproc_call" || k == "preproc_def" || k == "preproc_function_def")
    return CPP_BODY_OPAQUE;
  return CPP_BODY_OTHER;
}

// The body's calls and the nodes that may declare locals, in one cursor walk,
// each in the order a walk on an explicit stack of named children (last child
// first) meets them, never entering lambdas or local function definitions.
void list_body(TSNode body, std::vector<TSNode>& calls, std::vector<TSNode>& locals) {
  static thread_local vesk_grammars::SymbolCodes codes(&cpp_body_code);
  auto step = [&](TSNode n, TSNode parent) {
    switch (codes(n)) {
      case CPP_BODY_CLOSED:
        return ts_node_is_null(parent) ? vesk_grammars::WalkStep::Enter : vesk_grammars::WalkStep::Skip;
      case CPP_BODY_OPAQUE:
        return ts_node_has_error(n) ? vesk_grammars::WalkStep::Enter : vesk_grammars::WalkStep::Skip;
      case CPP_BODY_CALL:
      case CPP_BODY_LOCAL:
        return vesk_grammars::WalkStep::EnterKeep;
      default:
        return vesk_grammars::WalkStep::Enter;
    }
  };
  vesk_grammars::walk_post_order(body, step, [&](TSNode n, TSNode) {
    (codes(n) == CPP_BODY_CALL ? calls : locals).push_back(n);
  });
  std::reverse(calls.begin(), calls.end());
  std::reverse(locals.begin(), locals.end());
}

void record_param(TSNode param, NodeId fn_id, Acc& acc) {
  const std::string_view k = kind(param);
  if (k != "parameter_declaration" && k != "optional_parameter_declaration" && k != "variadic_parameter_declaration")
    return;
  const TSNode type = field(param, "type");
  const TSNode declarator = field(param, "declarator");
  if (!present(type) || !present(declarator)) return;
  const auto ty = simple_type(type, acc.source, acc);
  if (!ty) return;
  if (auto name = declared_name(declarator, acc.source)) acc.nav.record_local_type(fn_id, *name, *ty);
}

// The type an `auto` local takes from its initialiser; empty when unknown.
std::string auto_type(TSNode init, const Acc& acc) {
  if (!is(init, "init_declarator")) return {};
  const TSNode value = field(init, "value");
  const std::string_view k = kind(value);
  if (k == "new_expression" || k == "compound_literal_expression")
    return simple_type(field(value, "type"), acc.source, acc).value_or("");
  if (k == "call_expression") {
    const TSNode fn = field(value, "function");
    const std::string_view fk = kind(fn);
    if (fk == "identifier" || fk == "template_type" || fk == "type_identifier" || fk == "qualified_identifier")
      return simple_type(fn, acc.source, acc).value_or("");
    if (fk == "template_function") return std::string(text(field(fn, "name"), acc.source));
  }
  return {};
}

void record_local(TSNode n, NodeId fn_id, std::string_view ns, Acc& acc) {
  const std::string_view k = kind(n);
  if (k == "declaration") {
    const TSNode type = field(n, "type");
    if (!present(type)) return;
    const bool is_auto = is(type, "placeholder_type_specifier");
    const std::optional<std::string> ty = is_auto ? std::nullopt : simple_type(type, acc.source, acc);
    for (TSNode d : children_by_field(n, "declarator")) {
      const auto name = declared_name(d, acc.source);
      if (!name) continue;
      if (!is_auto) {
        if (ty) acc.nav.record_local_type(fn_id, *name, *ty);
      } else if (is(d, "init_declarator")) {
        acc.nav.record_local_type(fn_id, *name, auto_type(d, acc));
      }
    }
  } else if (k == "catch_clause") {
    for (TSNode p : named_children(field(n, "parameters"))) record_param(p, fn_id, acc);
  } else if (k == "for_range_loop") {
    const TSNode type = field(n, "type");
    if (!present(type)) return;
    const auto name = declared_name(field(n, "declarator"), acc.source);
    if (!name) return;
    if (is(type, "placeholder_type_specifier")) {
      acc.nav.record_local_type(fn_id, *name, "");
    } else if (auto ty = simple_type(type, acc.source, acc)) {
      acc.nav.record_local_type(fn_id, *name, *ty);
    }
  } else if (k == "using_declaration") {
    record_using(n, ns, acc);
  }
}

}  // namespace

std::string extract_func_name(TSNode declarator, std::string_view source) {
  TSNode n = declarator;
  while (true) {
    const TSNode d = field(n, "declarator");
    if (present(d)) {
      n = d;
    } else if (is(n, "reference_declarator") || is(n, "parenthesized_declarator")) {
      // `int (max)(int, int)`, a name in parentheses (kept from a macro of
      // the name), and `void (*signal(int, handler))(int)`, a function
      // returning a function pointer, name the function inside.
      const TSNode c = first_named(n);
      if (!present(c)) break;
      n = c;
    } else {
      break;
    }
  }
  const std::string_view k = kind(n);
  const std::string_view t = text(n, source);
  if (k == "identifier" || k == "destructor_name" || k == "field_identifier" || k == "qualified_identifier")
    return std::string(t);
  return std::string(trim_ws(t.substr(0, t.find('('))));
}

bool is_static(TSNode node, std::string_view source) {
  for (TSNode c : named_children(node))
    if (is(c, "storage_class_specifier") && trim_ws(text(c, source)) == "static") return true;
  return false;
}

vesk_code_domain::CallQualifier call_qualifier_of(TSNode callee, std::string_view source) {
  const std::string_view k = kind(callee);
  const std::string t(vesk_grammars::receiver_text(callee, source));
  if (k == "identifier") return cq::Bare{t};
  if (k == "qualified_identifier") {
    const std::size_t at = t.rfind("::");
    if (at == std::string::npos) return cq::Bare{t};
    return cq::Attribute{t.substr(0, at), t.substr(at + 2)};
  }
  if (k == "field_expression") {
    const std::string base(vesk_grammars::receiver_text(field(callee, "argument"), source));
    std::string member(text(field(callee, "field"), source));
    if (present(field(callee, "argument")) && base == "this") return cq::SelfMethod{std::move(member)};
    return cq::Attribute{base, std::move(member)};
  }
  return cq::ComplexReceiver{t, ""};
}

namespace {

// The calls and locals of a function's body.
void visit_body(TSNode body, NodeId fn_id, std::string_view ns, Acc& acc) {
  if (!present(body)) return;
  std::vector<TSNode> calls, locals;
  list_body(body, calls, locals);
  for (const TSNode n : calls) {
    const TSNode callee = field(n, "function");
    if (!present(callee)) continue;
    acc.calls.push_back({fn_id, call_qualifier_of(callee, acc.source), vesk_code_domain::clamp_line(start_row(n))});
  }
  for (const TSNode n : locals) record_local(n, fn_id, ns, acc);
}

// Declares a FUNCTION of the scope, once per name; its id.
NodeId declare_function(std::string_view name, std::vector<Cell> cells, const VisitScope& scope, Acc& acc) {
  const std::string qname = scope.qname + "::" + std::string(name);
  const NodeId id = code_id(acc.repo, nk::FUNCTION, qname);
  if (acc.push_node({id, acc.repo, Confidence::Strong, std::move(cells)})) {
    acc.define(scope.parent, id);
    acc.nav.record(id, name, qname, nk::FUNCTION, scope.parent);
    acc.stats.anon_ns += scope.in_anon_ns;
    acc.stats.extern_c += scope.in_extern_c;
  }
  return id;
}

}  // namespace

void visit_callable(TSNode fn, NodeId fn_id, std::string_view ns, Acc& acc) {
  TSNode d = field(fn, "declarator");
  while (present(d) && !is(d, "function_declarator"))
    d = is(d, "reference_declarator") ? first_named(d) : field(d, "declarator");
  if (present(d))
    for (TSNode p : named_children(field(d, "parameters"))) record_param(p, fn_id, acc);
  visit_body(field(fn, "body"), fn_id, ns, acc);
}

void visit_macro_body(TSNode head, TSNode body, const VisitScope& scope, Acc& acc) {
  const TSNode call = first_named(head);
  const std::vector<TSNode> args = named_children(field(call, "arguments"));
  std::string name = head_test_name(text(field(call, "function"), acc.source), args, acc.source);
  if (!name.empty()) {
    const bool by_string = std::any_of(args.begin(), args.end(), [](TSNode a) { return is(a, "string_literal"); });
    name = suite_test_name(std::move(name), by_string, head, scope, acc);
  } else {
    const TSNode first = first_named(field(call, "arguments"));
    name = text(is(first, "identifier") ? first : field(call, "function"), acc.source);
  }
  if (name.empty()) return;
  const NodeId id = declare_function(name, vesk_doc::entity_cells_span(head, body, acc.source, acc.path), scope, acc);
  if (scope.in_anon_ns) acc.fact(nf::StaticFn{name});
  visit_body(body, id, scope.ns, acc);
}

std::optional<std::string> suite_body_name(TSNode head, std::string_view source) {
  const TSNode call = first_named(head);
  const std::string_view macro = text(field(call, "function"), source);
  if (!macro.ends_with("TEST_SUITE") || macro.starts_with("BOOST_")) return std::nullopt;
  std::string name = suite_name(call, source);
  if (name.empty()) return std::nullopt;
  return name;
}

bool visit_suite_mark(TSNode statement, Acc& acc) {
  if (!is(statement, "expression_statement")) return false;
  const TSNode call = first_named(statement);
  const TSNode callee = field(call, "function");
  if (!is(call, "call_expression") || !is(callee, "identifier") || ts_node_has_error(call)) return false;
  const std::string_view macro = text(callee, acc.source);
  if (macro.ends_with("TEST_SUITE_END")) {
    if (acc.suites_over > 0) --acc.suites_over;
    else if (!acc.suites.empty()) acc.suites.pop_back();
  } else if (macro == "BOOST_AUTO_TEST_SUITE" || macro == "BOOST_FIXTURE_TEST_SUITE" ||
             macro.ends_with("TEST_SUITE_BEGIN")) {
    std::string name = suite_name(call, acc.source);
    if (name.empty()) return false;
    if (acc.suites.size() < MAX_TEST_SUITES) acc.suites.push_back(std::move(name));
    else ++acc.suites_over;
  } else {
    return false;
  }
  // Read whole: the `;` Boost's marks go without is no error.
  acc.macro_heads.push_back(statement);
  return true;
}

void visit_function(TSNode node, const VisitScope& scope, Acc& acc) {
  std::string name = test_macro_name(node, acc.source);
  const bool test = !name.empty();
  name = test ? suite_test_name(std::move(name), false, node, scope, acc) : function_name(node, acc.source);
  if (name.empty()) {
    acc.unread(node);
    return;
  }
  const std::size_t at = name.rfind("::");
  if (test || at == std::string::npos || at == 0 || at + 2 >= name.size()) {
    const NodeId id = declare_function(name, cells_of(node, acc), scope, acc);
    if (scope.in_anon_ns || is_static(node, acc.source)) acc.fact(nf::StaticFn{name});
    visit_callable(node, id, scope.ns, acc);
    return;
  }
  const std::string owner = name.substr(0, at);
  const std::string member = name.substr(at + 2);
  const std::pair<NodeId, std::string>* found = nullptr;
  for (std::string s = scope.ns; !s.empty() && !found;) {
    const auto hit = acc.type_index.find(s + "::" + owner);
    if (hit != acc.type_index.end()) found = &hit->second;
    const std::size_t cut = s.rfind("::");
    s = cut == std::string::npos ? std::string() : s.substr(0, cut);
  }
  if (!found) {
    const auto hit = acc.type_index.find(owner);
    if (hit != acc.type_index.end()) found = &hit->second;
  }
  std::string qname, recorded;
  NodeId parent;
  if (found) {
    ++acc.stats.out_of_line_bound;
    qname = found->second + "::" + member;
    recorded = member;
    parent = found->first;
  } else {
    ++acc.stats.out_of_line_provisional;
    const std::string q = scope.ns.empty() ? owner : scope.ns + "::" + owner;
    const std::string prefix = q.find("::") != std::string::npos ? q : join(acc.dir_prefix, q);
    qname = prefix + "::" + member;
    recorded = name;
    parent = scope.parent;
  }
  const NodeId id = code_id(acc.repo, nk::METHOD, qname);
  if (acc.push_node({id, acc.repo, Confidence::Strong, cells_of(node, acc)})) {
    acc.define(parent, id);
    acc.nav.record(id, recorded, qname, nk::METHOD, parent);
  }
  visit_callable(node, id, scope.ns, acc);
}

void visit_member_function(TSNode node, const VisitScope& scope, const TypeOwner& owner, Acc& acc) {
  const std::string name = function_name(node, acc.source);
  if (name.empty()) return;
  const std::string qname = owner.qname + "::" + name;
  const NodeId id = code_id(acc.repo, nk::METHOD, qname);
  if (acc.push_node({id, acc.repo, Confidence::Strong, cells_of(node, acc)})) {
    acc.define(owner.id, id);
    acc.nav.record(id, name, qname, nk::METHOD, owner.id);
  }
  visit_callable(node, id, scope.ns, acc);
}

void visit_prototypes(TSNode decl, const VisitScope& scope, Acc& acc) {
  const bool is_static_decl = scope.in_anon_ns || is_static(decl, acc.source);
  for (TSNode d : children_by_field(decl, "declarator")) {
    while (present(d) && !is(d, "function_declarator")) {
      if (is(d, "pointer_declarator") || is(d, "attributed_declarator")) {
        const TSNode inner = field(d, "declarator");
        d = present(inner) ? inner : first_named(d);
      } else if (is(d, "reference_declarator")) {
        d = first_named(d);
      } else {
        d = TSNode{};
      }
    }
    if (!present(d)) continue;
    const TSNode name_node = field(d, "declarator");
    const std::string_view nk_ = kind(name_node);
    if (nk_ != "identifier" && nk_ != "operator_name" && nk_ != "field_identifier" && nk_ != "template_function")
      continue;
    const std::string name = strip_template_args(text(name_node, acc.source));
    if (name.empty() || name.find("::") != std::string::npos) continue;
    const bool fresh = is_static_decl ? acc.fact(nf::StaticFn{name}) : acc.fact(nf::DeclaresFn{scope.ns, name});
    if (fresh) {
      ++acc.stats.prototypes;
      acc.stats.anon_ns += scope.in_anon_ns;
      acc.stats.extern_c += scope.in_extern_c;
    }
  }
}

}  // namespace vesk_parser_c_cpp
