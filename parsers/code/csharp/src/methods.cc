// Routes (the ROUTE node and the controller and action tokens), methods and
// constructors: their node, injected services, call sites, client calls,
// minimal-API registrations and action routes.
#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/scope_locals.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_csharp {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;

NodeId emit_route_node(std::string_view verb, std::string_view path, TSNode site, const FileCtx& fc,
                       CsharpParseState& st, const vesk_code_domain::path_template::PathTemplate* built) {
  namespace ptl = vesk_code_domain::path_template;
  const std::string qname = fmt::format("{} {}", verb, path);
  auto holes = built ? ptl::route_holes(qname, built->exprs, built->keys) : std::nullopt;
  const NodeId id = code_id(fc.repo, nk::ROUTE, ptl::route_identity(qname, holes));
  st.nodes.push_back({id, fc.repo, Confidence::Strong,
                      {Cell{ck::ROUTE_METHOD, vesk_core::CellPayload::text(std::string(verb))},
                       Cell{ck::POSITION, vesk_core::CellPayload::json(vesk_doc::position_json(site, fc.path))}}});
  st.nav.record(id, qname, qname, nk::ROUTE);
  if (holes) st.nav.record_fact(id, std::move(*holes));
  return id;
}

std::string replace_route_token(std::string_view text, std::string_view token, std::string_view value) {
  const std::string lowered = ascii_lower(text);
  const std::string bracket = fmt::format("[{}]", token), brace = fmt::format("{{{}}}", token);
  std::string out;
  std::string_view rest = lowered;
  std::size_t i = 0;
  while (i < text.size()) {
    rest = std::string_view(lowered).substr(i);
    if (rest.starts_with(bracket)) {
      out += value;
      i += bracket.size();
    } else if (rest.starts_with(brace)) {
      out += value;
      i += brace.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string controller_value(std::string_view type_name) {
  constexpr std::string_view SUFFIX = "Controller";
  if (type_name.ends_with(SUFFIX)) type_name.remove_suffix(SUFFIX.size());
  return ascii_lower(type_name);
}

std::string substitute_route_tokens(std::string_view text, std::string_view controller, std::string_view action) {
  return replace_route_token(replace_route_token(text, "controller", controller_value(controller)), "action",
                             ascii_lower(action));
}

std::optional<TSNode> nth_arg_expr(TSNode call, std::uint32_t n) {
  TSNode args = field(call, "arguments");
  if (!present(args)) return std::nullopt;
  for (TSNode a : named_children(args)) {
    if (!is(a, "argument")) continue;
    if (n > 0) {
      --n;
      continue;
    }
    TSNode name = field(a, "name");
    for (TSNode c : named_children(a))
      if (!present(name) || !ts_node_eq(c, name)) return c;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> member_name_text(TSNode member_access, std::string_view source) {
  TSNode name = field(member_access, "name");
  if (!present(name)) return std::nullopt;
  if (is(name, "generic_name")) {
    for (TSNode c : named_children(name))
      if (is(c, "identifier")) return std::string(text_of(c, source));
    return std::nullopt;
  }
  return std::string(text_of(name, source));
}

namespace {

// A receiver as the value it stands for: `p!` (null-forgiving) is `p`.
TSNode plain_receiver(TSNode expr) {
  for (int hops = 0; hops < 64 && is(expr, "postfix_unary_expression"); ++hops) {
    const std::uint32_t n = ts_node_child_count(expr);
    if (n < 2 || std::string_view(ts_node_type(ts_node_child(expr, n - 1))) != "!") break;
    expr = ts_node_named_child(expr, 0);
  }
  return expr;
}

CallQualifier receiver_call(TSNode expr, std::string name, std::string_view source) {
  const std::string_view receiver = vesk_grammars::receiver_text(expr, source);
  if (receiver == "this") return cq::SelfMethod{std::move(name)};
  if (is(expr, "identifier")) return cq::Attribute{std::string(receiver), std::move(name)};
  return cq::ComplexReceiver{std::string(receiver), std::move(name)};
}

// A call on a nullable receiver is a call on the receiver: `p!.Check()`, and
// `p?.Check()` (a conditional access ending in the method's name).
CallQualifier qualifier_of(TSNode call, std::string_view source) {
  TSNode fn = field(call, "function");
  if (!present(fn)) return cq::Bare{""};
  if (is(fn, "identifier")) return cq::SelfMethod{std::string(text_of(fn, source))};
  if (is(fn, "member_access_expression"))
    return receiver_call(plain_receiver(field(fn, "expression")), std::string(text_of(field(fn, "name"), source)),
                         source);
  if (is(fn, "conditional_access_expression")) {
    const TSNode condition = field(fn, "condition");
    const std::uint32_t n = ts_node_named_child_count(fn);
    const TSNode binding = n > 0 ? ts_node_named_child(fn, n - 1) : TSNode{};
    if (present(condition) && is(binding, "member_binding_expression"))
      if (const TSNode name = field(binding, "name"); is(name, "identifier"))
        return receiver_call(plain_receiver(condition), std::string(text_of(name, source)), source);
  }
  return cq::ComplexReceiver{std::string(vesk_grammars::receiver_text(fn, source)), ""};
}

// The type a `new` expression names as a simple name (a generic one with its
// arity, "Repo<>"), or none.
std::optional<std::string> created_type_name(TSNode type, std::string_view source) {
  // A nullable type (`OrderService?`) types its calls as the plain one does.
  if (is(type, "nullable_type")) type = field(type, "type");
  if (is(type, "generic_name")) return generic_type_name(type, source);
  if (is(type, "identifier")) return std::string(text_of(type, source));
  return std::nullopt;
}

std::optional<std::string> created_type(TSNode creation, std::string_view source) {
  return created_type_name(field(creation, "type"), source);
}

// The locals a declaration gives a type the code writes, as the method's
// local types: `OrderService x = ...;` (also `using`, `out OrderService x`,
// `foreach (OrderService o in ...)`) by the type stated, `var x = new T(...)`
// by the type made. Nothing is inferred from what a call returns.
void record_locals(TSNode decl, std::string_view source, NodeId method, CsharpParseState& st) {
  if (is(decl, "variable_declaration")) {
    const TSNode type = field(decl, "type");
    const bool implicit = is(type, "implicit_type");
    const std::optional<std::string> stated = implicit ? std::nullopt : created_type_name(type, source);
    if (!implicit && !stated) return;
    for (TSNode d : named_children(decl)) {
      if (!is(d, "variable_declarator")) continue;
      const TSNode name = field(d, "name");
      if (!present(name)) continue;
      if (stated) {
        st.nav.record_local_type(method, text_of(name, source), *stated);
        continue;
      }
      for (TSNode c : named_children(d))
        if (is(c, "object_creation_expression")) {
          if (auto t = created_type(c, source)) st.nav.record_local_type(method, text_of(name, source), *t);
          break;
        }
    }
    return;
  }
  const bool loop = is(decl, "foreach_statement");
  const TSNode type = field(decl, "type"), name = field(decl, loop ? "left" : "name");
  if (!present(type) || !present(name) || !is(name, "identifier")) return;
  if (auto t = created_type_name(type, source)) st.nav.record_local_type(method, text_of(name, source), *t);
}

struct ActionVerb {
  std::string_view attribute;
  std::string_view verb;
};
constexpr std::array<ActionVerb, 8> ACTION_VERB_ATTRIBUTES = {{{"Route", "ANY"},
                                                               {"HttpGet", "GET"},
                                                               {"HttpPost", "POST"},
                                                               {"HttpPut", "PUT"},
                                                               {"HttpDelete", "DELETE"},
                                                               {"HttpPatch", "PATCH"},
                                                               {"HttpHead", "HEAD"},
                                                               {"HttpOptions", "OPTIONS"}}};

// A property a body reads or assigns on a receiver whose type the code
// writes (`this.Total`, a typed local's or parameter's `c.Total`, `new
// Cart().Total`): a reference the build binds to the property's getter (a
// read) or setter (an assignment, named NAME.setter; `+=` and `++` both).
void accessor_uses(std::span<const BodyNode> listed, std::string_view source, NodeId id, NodeId module,
                   CsharpParseState& st) {
  const vesk_code_domain::TextMap* locals = nullptr;
  std::set<std::pair<std::string_view, std::string>> seen;
  bool looked = false;
  for (const BodyNode& b : listed) {
    if (b.nested || cs_walk_code(b.node) != CS_WALK_MEMBER) continue;
    const TSNode parent = b.parent;
    if (is(parent, "invocation_expression") && ts_node_eq(field(parent, "function"), b.node)) continue;
    const TSNode expr = field(b.node, "expression"), name_node = field(b.node, "name");
    if (!is(name_node, "identifier")) continue;
    const std::string_view receiver = text_of(expr, source);
    const std::string name(text_of(name_node, source));
    CallQualifier q;
    if (is(expr, "this_expression") || receiver == "this") {
      q = cq::SelfMethod{name};
    } else if (is(expr, "identifier")) {
      if (!looked) {
        looked = true;
        if (auto l = st.nav.local_types.find(id); l != st.nav.local_types.end()) locals = &l->second;
      }
      const auto t = locals ? locals->find(std::string(receiver)) : vesk_code_domain::TextMap::const_iterator{};
      if (!locals || t == locals->end() || t->second.empty()) continue;
      q = cq::Attribute{std::string(receiver), name};
    } else if (is(expr, "object_creation_expression") && created_type(expr, source)) {
      q = cq::ComplexReceiver{std::string(vesk_grammars::receiver_text(expr, source)), name};
    } else {
      continue;
    }
    bool written = false, read = true;
    if (is(parent, "assignment_expression") && ts_node_eq(field(parent, "left"), b.node)) {
      written = true;
      read = text_of(field(parent, "operator"), source) != "=";
    } else if (is(parent, "postfix_unary_expression") || is(parent, "prefix_unary_expression")) {
      for (TSNode c : all_children(parent)) {
        const std::string_view op = kind(c);
        written = written || op == "++" || op == "--";
      }
    }
    auto push = [&](std::string named) {
      if (!seen.emplace(receiver, named).second) return;
      CallQualifier use = q;
      std::visit([&](auto& v) { v.name = std::move(named); }, use);
      st.unresolved.push_back({id, module, std::move(use), ec::CALLS, row32(b.node)});
    };
    if (read) push(name);
    if (written) push(fmt::format("{}.setter", name));
  }
}

// The scope a local declared at `decl` is seen in: the nearest block or
// statement of its own (a `for`, `foreach`, `using` or switch section).
TSNode local_scope(TSNode decl) {
  TSNode at = ts_node_parent(decl);
  for (int hops = 0; hops < 16 && present(at); ++hops, at = ts_node_parent(at)) {
    const std::string_view k = kind(at);
    if (k == "block" || k == "for_statement" || k == "foreach_statement" || k == "using_statement" ||
        k == "switch_section")
      return at;
  }
  return TSNode{};
}

// The parameters and locals of one body by where each is seen: the
// method's parameters over the method, a local over its block. A call of
// one of their names calls the value it holds (`Func<int, int> g = ...;
// g(1)`), no method.
vesk_code_domain::ScopeLocals body_locals(TSNode body, const std::vector<BodyNode>& listed, std::string_view source) {
  vesk_code_domain::ScopeLocals locals;
  if (const TSNode owner = ts_node_parent(body); present(owner))
    if (const TSNode params = field(owner, "parameters"); present(params))
      for (TSNode p : named_children(params))
        if (const TSNode name = field(p, "name"); is(p, "parameter") && present(name))
          locals.declare(text_of(name, source), ts_node_start_byte(owner), ts_node_end_byte(owner));
  for (const BodyNode& b : listed) {
    if (b.nested || cs_walk_code(b.node) != CS_WALK_LOCAL) continue;
    const TSNode scope = local_scope(b.node);
    if (!present(scope)) continue;
    // A C# local's scope is its whole block (a use before the declaration
    // is an error, not the method's name).
    const std::uint32_t from = ts_node_start_byte(scope), end = ts_node_end_byte(scope);
    if (is(b.node, "variable_declaration")) {
      for (TSNode d : named_children(b.node))
        if (const TSNode name = field(d, "name"); is(d, "variable_declarator") && present(name))
          locals.declare(text_of(name, source), from, end);
    } else if (is(b.node, "foreach_statement")) {
      if (const TSNode name = field(b.node, "left"); is(name, "identifier"))
        locals.declare(text_of(name, source), ts_node_start_byte(b.node), ts_node_end_byte(b.node));
    } else if (const TSNode name = field(b.node, "name"); is(name, "identifier")) {
      locals.declare(text_of(name, source), from, end);
    }
  }
  return locals;
}

// The steps a member's body takes part in: its calls and the types it makes,
// its locals' types, its HTTP clients and its minimal API routes, all from
// one walk.
// `type_name`: the class the body's names may be fields of ("" for none).
void walk_body(TSNode body, const FileCtx& fc, NodeId id, CsharpParseState& st, std::string_view type_name = {}) {
  const std::vector<BodyNode> listed = body_nodes(body);
  const vesk_code_domain::ScopeLocals locals = body_locals(body, listed, fc.source);
  for (const BodyNode& b : listed) {
    if (b.nested) continue;
    const std::uint8_t code = cs_walk_code(b.node);
    if (code == CS_WALK_INVOCATION) {
      // A call of a bare name (read as the class's own method) that a
      // parameter or local around it declares calls that local's value.
      const TSNode fn = field(b.node, "function");
      const bool local =
          !locals.empty() && is(fn, "identifier") && locals.declares(text_of(fn, fc.source), ts_node_start_byte(fn));
      st.calls.push_back({id, qualifier_of(b.node, fc.source), row32(b.node), std::nullopt, local});
    } else if (code == CS_WALK_CREATION) {
      // `new OrderService(...)` calls the type it names; a name written in
      // full (`new A.B.OrderService()`) is left alone.
      if (auto type = created_type(b.node, fc.source)) st.calls.push_back({id, cq::Bare{std::move(*type)}, row32(b.node)});
    } else if (code == CS_WALK_LOCAL) {
      record_locals(b.node, fc.source, id, st);
    }
  }
  accessor_uses(listed, fc.source, id, fc.module, st);
  st.httpclient += client_walk(listed, fc, id, st, type_name, body);
  const RouteGroups groups = route_groups({&body, 1}, fc.source);
  for (const BodyNode& b : listed)
    if (cs_walk_code(b.node) == CS_WALK_INVOCATION)
      st.minimal_api += minimal_api_route_at(b.node, groups, fc, id, st, type_name, body);
}

// The accessor's keyword: "get", "set", "init" (or another), read from its
// tokens past its attributes and modifiers.
std::string_view accessor_keyword(TSNode accessor) {
  for (TSNode c : all_children(accessor))
    if (!ts_node_is_named(c)) return kind(c);
  return {};
}

void accessor_node(TSNode cells_of, TSNode body, std::string_view member, const FileCtx& fc, const MethodCtx& mc,
                   CsharpParseState& st) {
  const std::string qname = fmt::format("{}::{}", mc.parent_qname, member);
  const NodeId id = code_id(fc.repo, nk::METHOD, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, vesk_doc::entity_cells(cells_of, fc.source, fc.path)});
  push_edge(st, mc.parent_id, id, ec::DEFINES);
  st.nav.record(id, member, qname, nk::METHOD, mc.parent_id);
  if (!member.ends_with(".setter")) st.property_ids.insert(id);
  walk_body(body, fc, id, st, mc.type_name);
}

}  // namespace

void visit_property_accessors(TSNode decl, const FileCtx& fc, const MethodCtx& mc, CsharpParseState& st) {
  const TSNode name_node = field(decl, "name");
  if (!present(name_node)) return;
  const std::string_view name = text_of(name_node, fc.source);
  if (name.empty()) return;
  // `int Count => Sum();`: the getter is the whole property.
  if (const TSNode value = field(decl, "value"); is(value, "arrow_expression_clause")) {
    accessor_node(decl, value, name, fc, mc, st);
    return;
  }
  for (TSNode a : named_children(field(decl, "accessors"))) {
    const TSNode body = field(a, "body");
    if (!is(a, "accessor_declaration") || !present(body)) continue;
    const std::string_view keyword = accessor_keyword(a);
    if (keyword == "get") accessor_node(a, body, name, fc, mc, st);
    else if (keyword == "set" || keyword == "init") accessor_node(a, body, fmt::format("{}.setter", name), fc, mc, st);
  }
}

std::uint64_t visit_method(TSNode decl, const FileCtx& fc, const MethodCtx& mc, CsharpParseState& st) {
  TSNode name_node = field(decl, "name");
  if (!present(name_node)) return 0;
  const std::string_view name = text_of(name_node, fc.source);
  const std::string qname = fmt::format("{}::{}", mc.parent_qname, name);
  const NodeId id = code_id(fc.repo, nk::METHOD, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, vesk_doc::entity_cells(decl, fc.source, fc.path)});
  push_edge(st, mc.parent_id, id, ec::DEFINES);
  st.nav.record(id, name, qname, nk::METHOD, mc.parent_id);

  TSNode params = field(decl, "parameters");
  // A parameter's type, where the code names it simply (`OrderService svc`,
  // `Repo<Order> repo`), types the calls on it.
  if (present(params))
    for (TSNode p : named_children(params)) {
      TSNode pt = field(p, "type"), pn = field(p, "name");
      if (!is(p, "parameter") || !present(pt) || !present(pn)) continue;
      if (auto t = created_type_name(pt, fc.source)) st.nav.record_local_type(id, text_of(pn, fc.source), *t);
    }
  if (present(params))
    emit_param_injects(params, fc.source, id, fc.module, vesk_code_domain::di_stats::DiShape::CsharpFromservices,
                       true, st);
  TSNode body = field(decl, "body");
  if (present(body)) walk_body(body, fc, id, st, mc.type_name);
  if (mc.is_interface) st.refit += client_verb_attributes(decl, fc, id, st);

  std::uint64_t count = 0;
  for (const auto& a : own_attribute_nodes(decl, fc.source)) {
    std::string_view verb;
    for (const auto& row : ACTION_VERB_ATTRIBUTES)
      if (row.attribute == a.name) verb = row.verb;
    if (verb.empty()) continue;
    std::string base;
    std::string arg = a.arg ? redact(*a.arg) : std::string();
    // A template built from constants ([HttpGet(Routes.Items + "/{id}")]).
    std::optional<vesk_code_domain::path_template::PathTemplate> built;
    if (!a.arg)
      if (auto value = attr_built_arg(a.node)) built = cs_path(*value, mc.type_name, TSNode{}, fc.source, st, true);
    if (built) arg = redact(built->text);
    if (mc.prefix_built && !built) built = *mc.prefix_built;
    else if (mc.prefix_built && built) {
      vesk_code_domain::path_template::Builder both;
      both.append(*mc.prefix_built);
      both.append(*built);
      built = both.view();
    }
    // An action of no template in a controller of no [Route] is routed by
    // the controller route patterns the application maps: the default one's
    // path here ([HttpGet] Login() of AccountController: GET /Account/Login),
    // another pattern's once the build has read them all.
    if (arg.empty() && !built && mc.route_prefix.empty() && !mc.prefix_built && verb != "ANY" && mc.type_name.ends_with("Controller") &&
        mc.type_name.size() > 10) {
      const std::string_view controller = mc.type_name.substr(0, mc.type_name.size() - 10);
      // ASP.NET leaves an action's "Async" suffix out of its name.
      const std::string_view action =
          name.size() > 5 && name.ends_with("Async") ? name.substr(0, name.size() - 5) : name;
      if (auto path = ep::controller_route_path(ep::DEFAULT_CONTROLLER_PATTERN, controller, action)) {
        const NodeId route = emit_route_node(verb, redact(*path), decl, fc, st, nullptr);
        st.nav.record_fact(route, vesk_code_domain::nav_fact::ControllerRoute{
                                      {}, redact(controller), redact(action)});
        push_edge(st, route, id, ec::HANDLED_BY);
        ++count;
        continue;
      }
    }
    if (arg.empty()) {
      base = ep::join_path(mc.route_prefix, "/");
    } else if (arg.starts_with('/') || (arg.size() > 1 && arg.starts_with("~/"))) {
      base = std::string(std::string_view(arg).substr(arg.find_first_not_of('~')));
    } else {
      base = ep::join_path(mc.route_prefix, arg);
    }
    const std::string path = substitute_route_tokens(
        base.starts_with(vesk_code_domain::path_template::HOLE) ? base : ep::abs_path(base), mc.type_name, name);
    const NodeId route = emit_route_node(verb, path, decl, fc, st, built ? &*built : nullptr);
    push_edge(st, route, id, ec::HANDLED_BY);
    ++count;
  }
  return count;
}

}  // namespace vesk_parser_csharp
