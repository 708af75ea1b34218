#pragma once
// The scope a route walk reads one body in, shared by the route tables
// (routes.cc), the mounts of router values (mounts.cc) and the handlers a
// route names (handlers.cc).
#include <fmt/format.h>

#include "internal.h"
#include "vesk/code_domain/endpoint.h"

namespace vesk_parser_go {

namespace mnt = vesk_code_domain::mount;

namespace route_walk {

inline const Mount ROOT = mnt::Prefix{""};

// The variables one walked body hands to a Mount (name -> the mounting
// router's expression and the literal prefix), and the calls its variables
// are assigned (name -> call).
struct MountedVars {
  std::map<std::string, std::pair<TSNode, std::string>, std::less<>> by;
  std::map<std::string, TSNode, std::less<>> made_by;
};

// One walked scope of a function: its body, or a router callback in it,
// whose router variables chain to the scopes around it.
struct RouteScope {
  GoFile& f;
  const FuncRoutes& fn;
  RouteWalk& walk;
  std::uint32_t at = 0;  // walk.scopes[at]
  const TypesMap* types = nullptr;
  const MountedVars* mounted = nullptr;  // of the body being walked

  std::string_view src() const { return f.source; }

  const TypesMap& scope() {
    if (types) return *types;
    if (!walk.lazy_types) walk.lazy_types = scope_types(fn.declaration, fn.nodes, f.source);
    return *walk.lazy_types;
  }

  // The router variable of this name in the nearest scope that binds it.
  const Mount* find_var(std::string_view name) const {
    for (std::optional<std::uint32_t> s = at; s; s = walk.scopes[*s].parent) {
      const auto& vars = walk.scopes[*s].vars;
      if (auto v = vars.find(name); v != vars.end()) return &v->second;
    }
    return nullptr;
  }
  void bind_var(std::string_view name, Mount m) { walk.scopes[at].vars.insert_or_assign(std::string(name), std::move(m)); }

  // (owner type when the variable has one, field).
  std::optional<std::pair<std::optional<std::string>, std::string>> key_of(TSNode expr) {
    const auto sel = named_selector(expr);
    if (!sel) return std::nullopt;
    const TypesMap& t = scope();
    std::optional<std::string> owner;
    if (auto at = t.find(std::string(text(sel->operand, src()))); at != t.end()) owner = at->second;
    return std::pair{std::move(owner), std::string(text(sel->field, src()))};
  }

  std::optional<std::string> owner(std::string_view type) const {
    if (const std::size_t dot = type.find('.'); dot != std::string_view::npos) {
      auto at = f.repo_packages.find(std::string(type.substr(0, dot)));
      if (at == f.repo_packages.end()) return std::nullopt;
      const std::string_view after = type.substr(dot + 1);
      if (at->second.empty()) return std::string(after);
      return fmt::format("{}::{}", at->second, after);
    }
    const std::size_t cut = f.module_qname.rfind("::");
    if (cut == std::string_view::npos) return std::string(type);
    return fmt::format("{}::{}", f.module_qname.substr(0, cut), type);
  }

  Mount typed_field_mount(const std::string& owner_type, const std::string& fl) const {
    const FieldKey key{owner_type, fl};
    if (auto at = f.field_prefixes.prefixes.find(key); at != f.field_prefixes.prefixes.end()) return at->second;
    if (auto at = f.field_prefixes.router_fields.find(key);
        at != f.field_prefixes.router_fields.end() && at->second == RouterType::Root)
      return ROOT;
    if (auto o = owner(owner_type)) return mnt::Field{*o, fl, ""};
    return ROOT;
  }

  std::optional<Mount> receiver_mount(TSNode expr) {
    // chi's r.With(mw...) is r with middleware added: the same prefix.
    for (std::size_t i = 0; is(expr, "call_expression"); ++i) {
      TSNode fn_node = field(expr, "function");
      if (i == MAX_CHAIN_SEGMENTS || !is(fn_node, "selector_expression") ||
          text(field(fn_node, "field"), src()) != "With")
        return std::nullopt;
      expr = field(fn_node, "operand");
    }
    if (is(expr, "identifier")) {
      if (const Mount* m = find_var(text(expr, src()))) return *m;
      return ROOT;
    }
    auto key = key_of(expr);
    if (!key) return std::nullopt;
    if (!key->first) return ROOT;
    return typed_field_mount(*key->first, key->second);
  }

  // The mount of a group value: `r.Group("/api")`, or gorilla's
  // `r.PathPrefix("/api").Subrouter()`; a prefix that is not a literal makes none.
  std::optional<Mount> group_mount(TSNode call) {
    TSNode fn_node = field(call, "function");
    if (!is(fn_node, "selector_expression")) return std::nullopt;
    const std::string_view name = text(field(fn_node, "field"), src());
    if (name == "Subrouter") {
      call = field(fn_node, "operand");
      fn_node = field(call, "function");
      if (!is(call, "call_expression") || !is(fn_node, "selector_expression") ||
          text(field(fn_node, "field"), src()) != "PathPrefix")
        return std::nullopt;
    } else if (name != "Group") {
      return std::nullopt;
    }
    const auto lit = string_literal_text(first_named(field(call, "arguments")), src());
    if (!lit) return std::nullopt;
    const Mount start = receiver_mount(field(fn_node, "operand")).value_or(ROOT);
    return mount_then(start, *lit);
  }

  std::optional<Mount> value_mount(TSNode expr, bool allow_fields) {
    while (is(expr, "parenthesized_expression")) expr = first_named(expr);
    if (is(expr, "identifier")) {
      if (const Mount* m = find_var(text(expr, src()))) return *m;
      return std::nullopt;
    }
    if (is(expr, "call_expression")) {
      if (is_router_ctor(expr, src())) return ROOT;
      return group_mount(expr);
    }
    if (is(expr, "selector_expression") && allow_fields) {
      const auto& fp = f.field_prefixes;
      if (!fp.router_field_names.contains(text(field(expr, "field"), src()))) return std::nullopt;
      auto key = key_of(expr);
      if (!key || !key->first || !fp.is_router(*key->first, key->second)) return std::nullopt;
      return typed_field_mount(*key->first, key->second);
    }
    return std::nullopt;
  }
};

// ---- mounts (mounts.cc)

// The arguments of a call, comments left out.
std::vector<TSNode> code_args(TSNode arguments);
bool is_chi_ctor(TSNode expr, std::string_view source);
// The mount facts of a field assignment or a struct literal.
void record_field_mounts(TSNode node, RouteScope& scope);
// The mount facts of the router values a call hands to a function.
void record_mount_args(TSNode call, const CallParts& parts, RouteScope& scope);
bool router_closure(const CallParts& parts, RouteScope& scope);
bool mount_of_result(const CallParts& parts, RouteScope& scope);
MountedVars mounted_vars(const std::vector<BodyNode>& body, std::string_view source);

// ---- handlers (handlers.cc)

std::optional<std::pair<CallQualifier, std::string>> callback_value(TSNode value, RouteScope& scope);

// The handler a route registration names: its text as written, and the
// reference it binds by (none for a function literal or another expression).
struct RouteHandler {
  TSNode node;
  std::optional<std::string> text;
  std::optional<CallQualifier> ref;
};
RouteHandler route_handler(TSNode handler, RouteScope& scope);
// The HANDLED_BY references of the route `id` to its handler.
void bind_route_handler(NodeId id, TSNode call, RouteHandler handler, RouteScope& scope);

}  // namespace route_walk

}  // namespace vesk_parser_go
