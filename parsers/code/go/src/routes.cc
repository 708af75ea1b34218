// HTTP routes of the common Go routers, router groups, and the mounts of
// router values that cross functions (parameters, struct fields).
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_go {

namespace cq = vesk_code_domain::call_qualifier;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace mnt = vesk_code_domain::mount;
namespace nf = vesk_code_domain::nav_fact;
namespace ptl = vesk_code_domain::path_template;

bool FieldPrefixes::is_router(const std::string& owner, const std::string& field) const {
  const FieldKey key{owner, field};
  return router_fields.contains(key) || grouped_fields.contains(key);
}

namespace {

const Mount ROOT = mnt::Prefix{""};

constexpr std::array<std::string_view, 9> METHODS = {"GET",   "PUT",    "POST",    "HEAD",   "PATCH",
                                                     "TRACE", "DELETE", "OPTIONS", "CONNECT"};

std::optional<std::string_view> method_name(std::string_view t) {
  for (std::string_view m : METHODS)
    if (m == t) return m;
  return std::nullopt;
}

std::optional<std::string_view> method_literal(TSNode n, std::string_view source) {
  auto s = string_literal_text(n, source);
  if (!s) return std::nullopt;
  return method_name(*s);
}

std::optional<std::vector<std::string_view>> method_list_literal(TSNode n, std::string_view source) {
  if (!is(n, "composite_literal")) return std::nullopt;
  std::vector<std::string_view> out;
  for (TSNode e : named_children(field(n, "body"))) {
    if (is(e, "comment")) continue;
    if (!is(e, "literal_element")) return std::nullopt;
    auto m = method_literal(first_named(e), source);
    if (!m) return std::nullopt;
    out.push_back(*m);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::pair<std::string_view, std::string_view>> method_pattern(TSNode n, std::string_view source) {
  auto s = string_literal_text(n, source);
  if (!s) return std::nullopt;
  const std::size_t cut = s->find_first_of(" \t");
  if (cut == std::string_view::npos) return std::nullopt;
  auto m = method_name(s->substr(0, cut));
  if (!m) return std::nullopt;
  std::size_t at = cut;
  while (at < s->size() && ((*s)[at] == ' ' || (*s)[at] == '\t')) ++at;
  const std::string_view rest = s->substr(at);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return std::pair{*m, rest};
}

std::optional<std::string_view> normalize_http_method(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> TABLE = {{{"GET", "GET"},
                                                                                           {"Get", "GET"},
                                                                                           {"POST", "POST"},
                                                                                           {"Post", "POST"},
                                                                                           {"PUT", "PUT"},
                                                                                           {"Put", "PUT"},
                                                                                           {"PATCH", "PATCH"},
                                                                                           {"Patch", "PATCH"},
                                                                                           {"DELETE", "DELETE"},
                                                                                           {"Delete", "DELETE"},
                                                                                           {"HEAD", "HEAD"},
                                                                                           {"Head", "HEAD"},
                                                                                           {"OPTIONS", "OPTIONS"},
                                                                                           {"Options", "OPTIONS"},
                                                                                           {"All", "ANY"},
                                                                                           {"Any", "ANY"}}};
  for (const auto& [n, m] : TABLE)
    if (n == name) return m;
  return std::nullopt;
}

// `http.MethodGet` … `http.MethodTrace`: net/http's constants, whose values
// are the method names by definition.
std::optional<std::string_view> net_http_method_constant(TSNode n, std::string_view source) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> CONSTANTS = {
      {{"MethodGet", "GET"},
       {"MethodHead", "HEAD"},
       {"MethodPost", "POST"},
       {"MethodPut", "PUT"},
       {"MethodPatch", "PATCH"},
       {"MethodDelete", "DELETE"},
       {"MethodConnect", "CONNECT"},
       {"MethodOptions", "OPTIONS"},
       {"MethodTrace", "TRACE"}}};
  if (!is(n, "selector_expression")) return std::nullopt;
  TSNode operand = field(n, "operand");
  if (!is(operand, "identifier") || text(operand, source) != "http") return std::nullopt;
  const std::string_view name = text(field(n, "field"), source);
  for (const auto& [constant, method] : CONSTANTS)
    if (constant == name) return method;
  return std::nullopt;
}

bool is_url_path(TSNode n, std::string_view source) {
  auto s = string_literal_text(n, source);
  return s && !s->empty() && s->front() == '/';
}

TSNode arg_at(const std::vector<TSNode>& args, std::size_t i) { return i < args.size() ? args[i] : TSNode{}; }

Mount apply_segments(Mount m, const std::vector<std::string>& segments) {
  for (const std::string& s : segments) m = mount_then(m, s);
  return m;
}

struct GroupPath {
  std::vector<std::string> segments;
  std::optional<FieldKey> base_field;
  std::optional<Mount> base_mount;
};

using Groups = std::map<FieldKey, std::vector<GroupPath>>;
using Locals = std::map<std::string, GroupPath>;

// A function's scope types, made the first time a step needs them: most
// bodies of a file that mentions Group never do, and collect_routes_in makes
// the same table itself when none was kept.
struct LazyScopeTypes {
  TSNode declaration;
  const std::vector<BodyNode>& nodes;
  std::string_view source;
  std::optional<TypesMap> made;
  const TypesMap& get() {
    if (!made) made = scope_types(declaration, nodes, source);
    return *made;
  }
};

// field_key, the scope's types read only for a selector on a plain name (the
// only syntax whose field they can name).
std::optional<FieldKey> lazy_field_key(TSNode expr, std::string_view source, LazyScopeTypes& types) {
  if (!named_selector(expr)) return std::nullopt;
  return field_key(expr, source, types.get());
}

std::optional<GroupPath> group_call_path(TSNode expr, std::string_view source, LazyScopeTypes& types,
                                         const Locals& locals) {
  if (!is(expr, "call_expression")) return std::nullopt;
  TSNode fn = field(expr, "function");
  if (!is(fn, "selector_expression") || text(field(fn, "field"), source) != "Group") return std::nullopt;
  const auto lit = string_literal_text(first_named(field(expr, "arguments")), source);
  if (!lit) return std::nullopt;
  TSNode operand = field(fn, "operand");
  GroupPath path;
  if (is(operand, "identifier")) {
    if (auto at = locals.find(std::string(text(operand, source))); at != locals.end()) path = at->second;
  } else {
    path.base_field = lazy_field_key(operand, source, types);
  }
  path.segments.emplace_back(*lit);
  return path;
}

std::optional<GroupPath> group_value(TSNode expr, std::string_view source, LazyScopeTypes& types,
                                     const Locals& locals) {
  if (is(expr, "identifier")) {
    auto at = locals.find(std::string(text(expr, source)));
    if (at == locals.end()) return std::nullopt;
    return at->second;
  }
  if (is_router_ctor(expr, source)) return GroupPath{};
  return group_call_path(expr, source, types, locals);
}

void scan_field_groups(const std::vector<BodyNode>& body, std::string_view source, LazyScopeTypes& types,
                       Locals& locals, Groups& groups) {
  for (const BodyNode& b : body) {
    const TSNode n = b.node;
    const std::string_view k = b.kind;
    if (k == "composite_literal") {
      if (auto owner = struct_type_name(field(n, "type"), source)) {
        for (TSNode e : named_children(field(n, "body"))) {
          if (!is(e, "keyed_element")) continue;
          TSNode key = first_named(field(e, "key"));
          if (!is(key, "identifier")) continue;
          if (auto g = group_value(first_named(field(e, "value")), source, types, locals))
            groups[FieldKey{*owner, std::string(text(key, source))}].push_back(std::move(*g));
        }
      }
    } else if (k == "assignment_statement") {
      const std::vector<TSNode> left = named_children(field(n, "left"));
      const std::vector<TSNode> right = named_children(field(n, "right"));
      if (text(field(n, "operator"), source) == "=" && !left.empty() && left.size() == right.size()) {
        // Both lookups only read: the group is asked first, so a field
        // assignment of no group reads no types.
        for (std::size_t i = 0; i < left.size(); ++i) {
          auto g = group_value(right[i], source, types, locals);
          if (!g) continue;
          if (auto key = lazy_field_key(left[i], source, types)) groups[*key].push_back(std::move(*g));
        }
      }
    } else if (k == "short_var_declaration") {
      const std::vector<TSNode> left = named_children(field(n, "left"));
      const std::vector<TSNode> right = named_children(field(n, "right"));
      if (left.size() == 1 && right.size() == 1 && is(left[0], "identifier"))
        if (auto g = group_call_path(right[0], source, types, locals))
          locals.insert_or_assign(std::string(text(left[0], source)), std::move(*g));
    }
  }
}

// The prefix of one field from the groups assigned to it; fields chained on
// other fields are resolved on an explicit stack, a cycle gives none.
std::optional<Mount> resolve_field_prefix(const FieldKey& key0, const Groups& groups,
                                          std::map<FieldKey, std::optional<Mount>>& memo) {
  std::set<FieldKey> visiting;
  struct Frame {
    FieldKey key;
    std::size_t i = 0;
    std::optional<Mount> candidate;
  };
  // Some(result) when the key needs no frame of its own.
  const auto quick = [&](const FieldKey& key) -> std::optional<std::optional<Mount>> {
    if (auto at = memo.find(key); at != memo.end()) return at->second;
    if (!groups.contains(key)) return std::optional<Mount>(ROOT);
    if (visiting.contains(key)) return std::optional<Mount>();
    return std::nullopt;
  };
  if (auto q = quick(key0)) return *q;
  std::vector<Frame> stack;
  visiting.insert(key0);
  stack.push_back(Frame{key0, 0, std::nullopt});
  std::optional<std::optional<Mount>> returned;
  std::optional<Mount> last;
  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    const std::vector<GroupPath>& paths = groups.at(stack[top].key);
    bool absent = false, pushed = false;
    while (stack[top].i < paths.size()) {
      const GroupPath& path = paths[stack[top].i];
      std::optional<Mount> start;
      if (path.base_mount) {
        start = *path.base_mount;
      } else if (!path.base_field) {
        start = ROOT;
      } else if (returned) {
        start = *returned;
        returned.reset();
      } else if (auto q = quick(*path.base_field)) {
        start = *q;
      } else {
        visiting.insert(*path.base_field);
        stack.push_back(Frame{*path.base_field, 0, std::nullopt});
        pushed = true;
        break;
      }
      if (!start) {
        absent = true;
        break;
      }
      Mount m = apply_segments(*start, path.segments);
      if (stack[top].i == 0)
        stack[top].candidate = std::move(m);
      else if (m != *stack[top].candidate) {
        absent = true;
        break;
      }
      ++stack[top].i;
    }
    if (pushed) continue;
    std::optional<Mount> result = absent ? std::nullopt : stack[top].candidate;
    visiting.erase(stack[top].key);
    memo[stack[top].key] = result;
    stack.pop_back();
    returned = result;
    last = std::move(result);
  }
  return last;
}

// One walked scope of a function: its body, or a router callback in it,
// whose router variables chain to the scopes around it.
// The variables one walked body hands to a Mount (name -> the mounting
// router's expression and the literal prefix), and the calls its variables
// are assigned (name -> call).
struct MountedVars {
  std::map<std::string, std::pair<TSNode, std::string>, std::less<>> by;
  std::map<std::string, TSNode, std::less<>> made_by;
};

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

std::string mount_text(const Mount& m) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, mnt::Prefix>) return "p\x1f" + v.prefix;
        if constexpr (std::is_same_v<T, mnt::Param>)
          return fmt::format("a\x1f{}\x1f{}\x1f{}", v.fn_qname, v.index, v.suffix);
        if constexpr (std::is_same_v<T, mnt::Field>)
          return fmt::format("f\x1f{}\x1f{}\x1f{}", v.owner, v.field, v.suffix);
      },
      m);
}

// Records one mount fact on the function; true when it was new there.
bool record_mount_fact(GoFile& f, NodeId id, vesk_code_domain::NavFact fact) {
  std::string key = fmt::format("{}\x1e", id.value);
  if (const auto* a = std::get_if<nf::MountArg>(&fact))
    key += fmt::format("arg\x1f{}\x1f{}\x1f{}\x1f{}", a->line, a->callee, a->arg, mount_text(a->mount));
  else if (const auto* fm = std::get_if<nf::FieldMount>(&fact))
    key += fmt::format("field\x1f{}\x1f{}\x1f{}", fm->owner, fm->field, mount_text(fm->mount));
  if (!f.mount_fact_keys.insert(std::move(key)).second) return false;
  if (std::holds_alternative<nf::MountArg>(fact))
    ++f.counters.args;
  else
    ++f.counters.assigns;
  // Equal facts are kept out by the key set above, so the list takes it as is.
  f.nav.facts[id].push_back(std::move(fact));
  return true;
}

void record_field_mounts(TSNode node, RouteScope& scope) {
  GoFile& f = scope.f;
  std::vector<std::tuple<std::string, std::string, Mount>> triples;
  if (is(node, "composite_literal")) {
    auto type = struct_type_name(field(node, "type"), f.source);
    if (!type) return;
    for (TSNode e : named_children(field(node, "body"))) {
      if (!is(e, "keyed_element")) continue;
      TSNode key = first_named(field(e, "key"));
      if (!is(key, "identifier")) continue;
      if (auto m = scope.value_mount(first_named(field(e, "value")), false))
        triples.emplace_back(*type, std::string(text(key, f.source)), std::move(*m));
    }
  } else {
    if (text(field(node, "operator"), f.source) != "=") return;
    const std::vector<TSNode> left = named_children(field(node, "left"));
    const std::vector<TSNode> right = named_children(field(node, "right"));
    if (left.size() != right.size()) return;
    for (std::size_t i = 0; i < left.size(); ++i) {
      auto m = scope.value_mount(right[i], false);
      if (!m) continue;
      auto key = scope.key_of(left[i]);
      if (!key || !key->first) continue;
      triples.emplace_back(*key->first, key->second, std::move(*m));
    }
  }
  for (auto& [type, fl, m] : triples) {
    auto owner = scope.owner(type);
    if (!owner) continue;
    const bool is_new = record_mount_fact(f, scope.fn.id, nf::FieldMount{*owner, fl, std::move(m)});
    if (is_new && type.find('.') != std::string::npos) ++f.counters.foreign;
  }
}

// The name a mount fact gives the function a call calls: `register(api)`,
// `s.register(api)` and `routes.Register(api)` call register, register and
// Register; none for a call of an outside package, of a router's own method
// or of Group.
std::optional<std::string> mount_callee(const CallParts& parts, RouteScope& scope) {
  GoFile& f = scope.f;
  TSNode fn = parts.function;
  if (is(fn, "identifier")) return std::string(text(fn, f.source));
  if (!is(fn, "selector_expression")) return std::nullopt;
  TSNode operand = parts.operand, fl = parts.field;
  if (!present(operand) || !present(fl)) return std::nullopt;
  std::string callee(text(fl, f.source));
  if (callee == "Group") return std::nullopt;
  if (is(operand, "identifier")) {
    const std::string base(text(operand, f.source));
    if (f.external_packages.contains(base) || scope.find_var(base)) return std::nullopt;
  }
  return callee;
}

void record_mount_args(TSNode call, const CallParts& parts, RouteScope& scope) {
  GoFile& f = scope.f;
  const auto name = mount_callee(parts, scope);
  if (!name) return;
  const std::string& callee = *name;
  const std::uint32_t line = row(call);
  std::uint32_t position = 0;
  for (TSNode a : named_children(parts.arguments)) {
    if (is(a, "comment")) continue;
    if (auto m = scope.value_mount(a, true))
      record_mount_fact(f, scope.fn.id, nf::MountArg{line, callee, position, std::move(*m)});
    ++position;
  }
}

std::string route_method_json(std::string_view method, const std::optional<std::string>& handler, std::string_view path,
                              TSNode call) {
  const TSPoint at = ts_node_start_point(call);
  vesk_core::json::Writer w;
  w.begin_object();
  w.field("method", method);
  w.field_or_null("handler", handler);
  w.field("file", path);
  w.field("line", static_cast<std::uint64_t>(at.row) + 1);
  w.field("col", static_cast<std::uint64_t>(at.column) + 1);
  w.end_object();
  return w.take();
}

// The function a chi callback given as a value calls (`itemRoutes`,
// `h.routes`): as a call of it in the function would be qualified, the
// method's receiver as itself; none for any other expression.
std::optional<std::pair<CallQualifier, std::string>> callback_value(TSNode value, RouteScope& scope) {
  const GoFile& f = scope.f;
  if (is(value, "identifier")) {
    std::string name(text(value, f.source));
    if (name == "_" || scope.find_var(name)) return std::nullopt;
    return std::pair{CallQualifier{cq::Bare{name}}, name};
  }
  if (!is(value, "selector_expression")) return std::nullopt;
  TSNode x = field(value, "operand"), m = field(value, "field");
  if (!is(x, "identifier") || !present(m)) return std::nullopt;
  const std::string base(text(x, f.source)), name(text(m, f.source));
  if (f.external_packages.contains(base) || scope.find_var(base)) return std::nullopt;
  if (f.receiver && f.receiver->first == base) return std::pair{CallQualifier{cq::SelfMethod{name}}, name};
  return std::pair{CallQualifier{cq::Attribute{base, name}}, name};
}

// `http.HandlerFunc(x)` and `http.Handler(x)` are conversions: the handler
// they make is x (nested conversions unwrapped, at most four).
TSNode http_handler_conversion(TSNode handler, std::string_view source) {
  for (int depth = 0; depth < 4 && is(handler, "call_expression"); ++depth) {
    TSNode fn = field(handler, "function");
    if (!is(fn, "selector_expression")) break;
    TSNode pkg = field(fn, "operand");
    const std::string_view name = text(field(fn, "field"), source);
    if (!is(pkg, "identifier") || text(pkg, source) != "http" || (name != "HandlerFunc" && name != "Handler")) break;
    std::vector<TSNode> inner;
    for (TSNode a : named_children(field(handler, "arguments")))
      if (!is(a, "comment")) inner.push_back(a);
    if (inner.size() != 1) break;
    handler = inner[0];
  }
  return handler;
}

// One route `call` registers on the router `operand`: `method` at `path`,
// handled by `handler`; `built` holds the substitutions of a path built from parts.
bool emit_route(TSNode call, TSNode operand, std::string_view method, std::string_view path, TSNode handler,
                RouteScope& scope, const ptl::PathTemplate* built = nullptr);

// The path argument of a registration: a literal as written, else the path
// the expression builds ("/"-led or led by a base substitution).
std::optional<ptl::PathTemplate> route_arg_path(TSNode arg, RouteScope& scope) {
  if (auto lit = string_literal_text(arg, scope.f.source)) {
    ptl::Builder b;
    b.literal(*lit);
    return b.take();
  }
  return route_path_of(arg, scope.f, scope.fn.declaration);
}

// Whether the argument is a "/"-led literal or an expression building a path.
bool url_path_arg(TSNode arg, RouteScope& scope) {
  if (string_literal_text(arg, scope.f.source)) return is_url_path(arg, scope.f.source);
  return present(arg) && route_path_of(arg, scope.f, scope.fn.declaration).has_value();
}

bool emit_route_from_call(TSNode call, std::string_view method, std::size_t path_index, std::size_t handler_index,
                          std::optional<std::string_view> explicit_path, RouteScope& scope) {
  GoFile& f = scope.f;
  TSNode operand = field(field(call, "function"), "operand");
  if (!present(operand)) return false;
  if (!scope.receiver_mount(operand)) return false;
  TSNode arguments = field(call, "arguments");
  if (!present(arguments)) return false;
  const std::vector<TSNode> args = named_children(arguments);
  std::optional<ptl::PathTemplate> path;
  if (explicit_path) {
    ptl::Builder b;
    b.literal(*explicit_path);
    path = b.take();
  } else {
    path = route_arg_path(arg_at(args, path_index), scope);
  }
  if (!path) return false;
  // A constant's value folded in is text read from the file: redacted as any.
  if (path->folded) path->text = vesk_code_domain::snapshots::redact_untrusted(path->text).text;
  // Middleware comes before the handler (gin's r.GET("/x", Auth, h.Get)): the
  // handler is the last argument, except under echo (see GoFile::imports_echo).
  TSNode handler = arg_at(args, handler_index);
  if (!f.imports_echo)
    for (std::size_t i = args.size(); i > handler_index + 1; --i)
      if (!is(args[i - 1], "comment")) {
        handler = args[i - 1];
        break;
      }
  return emit_route(call, operand, method, path->text, handler, scope, &*path);
}

bool emit_route(TSNode call, TSNode operand, std::string_view method, std::string_view path, TSNode handler,
                RouteScope& scope, const ptl::PathTemplate* built) {
  GoFile& f = scope.f;
  auto mount = scope.receiver_mount(operand);
  if (!mount) return false;
  const std::string qname = vesk_code_domain::endpoint::mount_route_qname(method, *mount, path);
  const std::size_t blank = qname.find(' ');
  const std::string route_path = blank == std::string::npos ? std::string() : qname.substr(blank + 1);
  if (std::holds_alternative<mnt::Param>(*mount)) ++f.counters.param;
  if (std::holds_alternative<mnt::Field>(*mount)) ++f.counters.field;
  auto holes = built ? ptl::route_holes(qname, built->exprs, built->keys) : std::nullopt;
  const NodeId id = NodeId::from_parts("code", f.repo, nk::ROUTE, ptl::route_identity(qname, holes));
  handler = http_handler_conversion(handler, f.source);
  std::optional<std::string> handler_text;
  std::optional<CallQualifier> handler_ref;
  if (is(handler, "identifier")) {
    handler_text = std::string(text(handler, f.source));
    handler_ref = cq::Bare{*handler_text};
  } else if (is(handler, "selector_expression")) {
    TSNode x = field(handler, "operand"), m = field(handler, "field");
    if (is(x, "identifier") && present(m)) {
      const std::string base(text(x, f.source)), name(text(m, f.source));
      handler_text = fmt::format("{}.{}", base, name);
      if (f.receiver && f.receiver->first == base) {
        handler_ref = cq::Attribute{f.receiver->second, name};
        ++f.counters.receiver_handlers;
      } else if (auto type = stated_type(f, scope.fn.id, base)) {
        // The method of the value's stated type; an outside type's binds nothing.
        if (!outside_type(f, *type)) handler_ref = cq::Attribute{std::move(*type), name};
      } else {
        handler_ref = cq::Attribute{base, name};
      }
    }
  }

  std::vector<vesk_core::Cell> cells;
  cells.push_back({ck::POSITION, vesk_core::CellPayload::json(vesk_doc::position_json(call, f.path))});
  cells.push_back(
      {ck::ROUTE_METHOD, vesk_core::CellPayload::json(route_method_json(method, handler_text, f.path, call))});
  push_node(f, id, std::move(cells));
  ++f.counters.registrations;
  ++f.counters.positioned;
  if (!is(operand, "identifier")) f.field_forms.insert(ts_node_start_byte(call));
  if (f.recorded_routes.insert(id).second) f.nav.record(id, qname, qname, nk::ROUTE);
  if (holes) f.nav.record_fact(id, std::move(*holes));
  f.route_paths.insert(route_path);
  f.route_nodes.insert(qname);

  const std::uint32_t line = row(call);
  if (handler_ref) {
    f.unresolved.push_back({id, f.module, std::move(*handler_ref), ec::HANDLED_BY, line});
  } else if (is(handler, "func_literal")) {
    const std::uint32_t start = ts_node_start_byte(handler);
    f.literal_handlers.insert(start);
    if (f.literal_handler_routes.emplace(start, id).second) {
      for (LiteralCallee& c : func_literal_callees(handler, f, scope.fn.id)) {
        f.unresolved.push_back({id, f.module, std::move(c.qualifier), ec::HANDLED_BY, c.line});
        ++f.counters.handled_by_refs;
      }
    }
  }
  return true;
}

bool try_emit_gorilla_methods_chain(TSNode call, RouteScope& scope) {
  TSNode inner = field(field(call, "function"), "operand");
  if (!is(inner, "call_expression")) return false;
  TSNode inner_fn = field(inner, "function");
  if (!is(inner_fn, "selector_expression")) return false;
  const std::string_view inner_name = text(field(inner_fn, "field"), scope.f.source);
  if (inner_name != "Handle" && inner_name != "HandleFunc") return false;
  bool any = false;
  for (TSNode a : named_children(field(call, "arguments"))) {
    auto lit = string_literal_text(a, scope.f.source);
    if (!lit) lit = net_http_method_constant(a, scope.f.source);
    if (!lit) continue;
    std::string upper(*lit);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    any = emit_route_from_call(inner, upper, 0, 1, std::nullopt, scope) || any;
  }
  return any;
}

// The arguments of a call, comments left out.
std::vector<TSNode> code_args(TSNode arguments) {
  std::vector<TSNode> out;
  for (TSNode a : named_children(arguments))
    if (!is(a, "comment")) out.push_back(a);
  return out;
}

// gorilla's route built link by link: `r.Methods("GET").Path("/p").HandlerFunc(h)`,
// its Methods, Path and matching links (Name, Queries, Headers, Schemes, a
// NewRoute) in any order: a route per method (ANY without Methods) at the
// path, on the router the chain starts with.
bool try_emit_gorilla_route_chain(TSNode call, RouteScope& scope) {
  const std::string_view source = scope.f.source;
  const std::vector<TSNode> handler = code_args(field(call, "arguments"));
  if (handler.size() != 1) return false;
  std::vector<std::string> methods;
  std::optional<std::string_view> path;
  TSNode link = field(field(call, "function"), "operand");
  for (int depth = 0; depth < 16 && is(link, "call_expression"); ++depth) {
    TSNode fn = field(link, "function");
    if (!is(fn, "selector_expression")) return false;
    const std::string_view name = text(field(fn, "field"), source);
    const std::vector<TSNode> args = code_args(field(link, "arguments"));
    if (name == "Methods") {
      for (TSNode a : args) {
        auto m = string_literal_text(a, source);
        if (!m) m = net_http_method_constant(a, source);
        if (!m) return false;
        std::string upper(*m);
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        methods.push_back(std::move(upper));
      }
    } else if (name == "Path") {
      if (path || args.size() != 1) return false;
      path = string_literal_text(args[0], source);
      if (!path) return false;
    } else if (name != "Name" && name != "Queries" && name != "Headers" && name != "Schemes" && name != "NewRoute") {
      return false;
    }
    link = field(fn, "operand");
  }
  if (!path || !present(link) || is(link, "call_expression")) return false;
  if (methods.empty()) methods.emplace_back("ANY");
  bool any = false;
  for (const std::string& m : methods) any = emit_route(call, link, m, *path, handler[0], scope) || any;
  return any;
}

bool has_upper_then_lower(std::string_view name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  return std::any_of(name.begin() + 1, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The registration forms of one call; true when a route was registered.
// `skip_mounts` is set for the inner call of a `.Methods(...)` chain.
bool registration(TSNode call, const CallParts& parts, TSNode parent, RouteScope& scope, bool& skip_mounts) {
  const std::string_view source = scope.f.source;
  TSNode fn = parts.function;
  if (!is(fn, "selector_expression") || !present(parts.field)) return false;
  const std::string_view name = text(parts.field, source);
  const bool handle_like =
      name == "Add" || name == "Handle" || name == "Method" || name == "HandleFunc" || name == "MethodFunc";
  if (handle_like && is(parent, "selector_expression") && text(field(parent, "field"), source) == "Methods") {
    skip_mounts = true;
    return false;
  }
  if (name == "Methods") return try_emit_gorilla_methods_chain(call, scope);
  if (name == "HandlerFunc" || name == "Handler") return try_emit_gorilla_route_chain(call, scope);
  // No other name registers anything: its arguments are not listed.
  if (!handle_like && name != "Match" && !normalize_http_method(name)) return false;
  TSNode arguments = parts.arguments;
  if (!present(arguments)) return false;
  const std::vector<TSNode> args = named_children(arguments);
  const bool three_form = name == "Add" || name == "Handle" || name == "Method" || name == "MethodFunc";
  if (three_form) {
    if (args.size() >= 3 && url_path_arg(args[1], scope)) {
      auto m = method_literal(args[0], source);
      if (!m) m = net_http_method_constant(args[0], source);
      if (m) {
        const bool done = emit_route_from_call(call, *m, 1, 2, std::nullopt, scope);
        if (done) ++scope.f.counters.handle;
        return done;
      }
    }
    if (name != "Handle") return false;
  }
  if (name == "Match") {
    if (args.size() < 3 || !url_path_arg(args[1], scope)) return false;
    auto methods = method_list_literal(args[0], source);
    if (!methods) return false;
    bool any = false;
    for (std::string_view m : *methods) any = emit_route_from_call(call, m, 1, 2, std::nullopt, scope) || any;
    if (any) ++scope.f.counters.match;
    return any;
  }
  if (name == "Handle" || name == "HandleFunc") {
    if (args.empty()) return false;
    if (auto p = method_pattern(args[0], source)) {
      const bool done = emit_route_from_call(call, p->first, 0, 1, p->second, scope);
      if (done) ++scope.f.counters.pattern;
      return done;
    }
    if (url_path_arg(args[0], scope)) return emit_route_from_call(call, "ANY", 0, 1, std::nullopt, scope);
    return false;
  }
  const auto method = normalize_http_method(name);
  if (!method) return false;
  TSNode operand = parts.operand;
  std::string_view receiver_name;
  if (is(operand, "identifier"))
    receiver_name = text(operand, source);
  else if (is(operand, "selector_expression"))
    receiver_name = text(field(operand, "field"), source);
  if (!receiver_name.empty() && is_go_client_receiver(receiver_name)) return false;
  // net/http's own Get and Post send requests: `http.Post(url, ...)` registers nothing.
  if (is(operand, "identifier") && receiver_name == "http" && !scope.find_var(receiver_name)) return false;
  // A value whose type the code states as no router (s *Store, h
  // http.Header) reads or sends: its Get("/x") registers nothing.
  if (is(operand, "identifier")) {
    if (auto type = stated_type(scope.f, scope.fn.id, receiver_name); type && !router_type_text(*type)) {
      ++scope.f.counters.non_router_receivers;
      return false;
    }
  }
  if (has_upper_then_lower(name) && !url_path_arg(arg_at(args, 0), scope)) return false;
  const bool done = emit_route_from_call(call, *method, 0, 1, std::nullopt, scope);
  if (done && name == "Any") ++scope.f.counters.any;
  return done;
}


// `r.Route("/x", itemRoutes)` or `r.Group(h.routes)` on a router of the
// walk, in a file importing chi: the function given is called there with r's router (under /x for
// Route), so the call is recorded, and its router parameter is mounted as a
// call handing it the router would mount it. True when the call is one.
bool callback_of_value(TSNode value, std::optional<std::string_view> segment, const CallParts& parts,
                       RouteScope& scope) {
  if (!scope.f.imports_chi) return false;
  if (!is(parts.operand, "identifier") || !scope.find_var(text(parts.operand, scope.f.source))) return false;
  auto callee = callback_value(value, scope);
  if (!callee) return false;
  auto mount = scope.receiver_mount(parts.operand);
  if (!mount) return false;
  GoFile& f = scope.f;
  const std::uint32_t line = row(value);
  f.calls.push_back({scope.fn.id, std::move(callee->first), line});
  record_mount_fact(f, scope.fn.id,
                    nf::MountArg{line, std::move(callee->second), 0, segment ? mount_then(*mount, *segment) : *mount});
  return true;
}

// `r.Route("/x", func(r chi.Router) {...})` or `r.Group(func(r chi.Router)
// {...})`: the callback is handed r's router (under /x for Route), and is
// kept to be walked when its calls are; true when the call is one.
bool router_closure(const CallParts& parts, RouteScope& scope) {
  const std::string_view source = scope.f.source;
  if (!present(parts.field)) return false;
  const std::string_view name = text(parts.field, source);
  if (name != "Route" && name != "Group") return false;
  const std::vector<TSNode> args = code_args(parts.arguments);
  std::optional<std::string_view> segment;
  TSNode literal{};
  if (name == "Route" && args.size() == 2 && !is(args[1], "func_literal")) {
    segment = string_literal_text(args[0], source);
    if (!segment) return false;
    return callback_of_value(args[1], *segment, parts, scope);
  }
  if (name == "Group" && args.size() == 1 && !is(args[0], "func_literal"))
    return callback_of_value(args[0], std::nullopt, parts, scope);
  if (name == "Route" && args.size() >= 2 && is(args[1], "func_literal")) {
    segment = string_literal_text(args[0], source);
    if (!segment) return false;
    literal = args[1];
  } else if (name == "Group" && args.size() == 1 && is(args[0], "func_literal")) {
    literal = args[0];
  } else {
    return false;
  }
  // One parameter, of a router type the code states.
  const std::vector<TSNode> params = code_args(field(literal, "parameters"));
  if (params.size() != 1 || !is(params[0], "parameter_declaration") || !router_type(field(params[0], "type"), source))
    return false;
  std::vector<TSNode> names;
  for (TSNode n : children_by_field(params[0], "name"))
    if (ts_node_is_named(n)) names.push_back(n);
  if (names.size() != 1 || text(names[0], source) == "_") return false;
  auto mount = scope.receiver_mount(parts.operand);
  if (!mount) return false;
  const std::uint32_t depth = scope.walk.scopes[scope.at].depth + 1;
  if (depth > MAX_ROUTER_CLOSURE_DEPTH) return true;
  scope.walk.closures.insert_or_assign(
      ts_node_start_byte(literal),
      RouterClosure{std::string(text(names[0], source)), segment ? mount_then(*mount, *segment) : std::move(*mount),
                    scope.at, depth});
  return true;
}

// chi's `r.Mount("/x", sub())`: what sub returns serves under r's prefix and
// /x; one mount fact into sub's result. True when the call is one.
bool mount_of_result(const CallParts& parts, RouteScope& scope) {
  if (!present(parts.field) || text(parts.field, scope.f.source) != "Mount") return false;
  const std::vector<TSNode> args = code_args(parts.arguments);
  if (args.size() != 2) return false;
  // `sub := users.Routes(); r.Mount("/x", sub)`: the call the variable holds.
  TSNode made = args[1];
  if (is(made, "identifier") && scope.mounted)
    if (auto v = scope.mounted->made_by.find(text(made, scope.f.source)); v != scope.mounted->made_by.end())
      made = v->second;
  if (!is(made, "call_expression")) return false;
  const auto segment = string_literal_text(args[0], scope.f.source);
  if (!segment) return false;
  const auto callee = mount_callee(call_parts(made), scope);
  if (!callee) return false;
  auto mount = scope.receiver_mount(parts.operand);
  if (!mount) return false;
  record_mount_fact(scope.f, scope.fn.id,
                    nf::MountArg{row(made), *callee, mnt::RESULT, mount_then(*mount, *segment)});
  return true;
}

bool is_chi_ctor(TSNode expr, std::string_view source) {
  if (!is_router_ctor(expr, source)) return false;
  return text(field(field(expr, "function"), "operand"), source) == "chi";
}

// The variables a body mounts (`r.Mount("/x", sub)`), each with the one
// Mount call naming it (none when two do), and the call each holds when the
// body assigns it one (`sub := users.Routes()`).
MountedVars mounted_vars(const std::vector<BodyNode>& body, std::string_view source) {
  MountedVars out;
  std::set<std::string, std::less<>> twice;
  for (const BodyNode& b : body) {
    if (b.kind == "short_var_declaration") {
      const std::vector<TSNode> left = named_children(field(b.node, "left"));
      const std::vector<TSNode> right = named_children(field(b.node, "right"));
      if (left.size() == 1 && right.size() == 1 && is(left[0], "identifier") && is(right[0], "call_expression"))
        out.made_by.insert_or_assign(std::string(text(left[0], source)), right[0]);
      continue;
    }
    if (b.kind != "call_expression" || !present(b.call.field) || text(b.call.field, source) != "Mount") continue;
    const std::vector<TSNode> args = code_args(b.call.arguments);
    if (args.size() != 2 || !is(args[1], "identifier")) continue;
    const auto segment = string_literal_text(args[0], source);
    if (!segment) continue;
    const std::string name(text(args[1], source));
    if (twice.contains(name)) continue;
    if (out.by.erase(name)) {
      twice.insert(name);
      continue;
    }
    out.by.emplace(name, std::pair{b.call.operand, std::string(*segment)});
  }
  return out;
}

void walk_routes(const std::vector<BodyNode>& body, RouteScope& scope) {
  const std::string_view source = scope.f.source;
  const MountedVars mounted = mounted_vars(body, source);
  const MountedVars* outer = scope.mounted;
  scope.mounted = &mounted;
  for (const BodyNode& b : body) {
    const TSNode n = b.node;
    const std::string_view k = b.kind;
    if (k == "assignment_statement" || k == "composite_literal") {
      record_field_mounts(n, scope);
    } else if (k == "short_var_declaration") {
      const std::vector<TSNode> left = named_children(field(n, "left"));
      const std::vector<TSNode> right = named_children(field(n, "right"));
      if (left.size() == 1 && right.size() == 1 && is(left[0], "identifier")) {
        const std::string_view name = text(left[0], source);
        std::optional<Mount> m;
        const auto mount_at = mounted.by.find(name);
        if (!is_router_ctor(right[0], source))
          m = scope.group_mount(right[0]);
        else if (mount_at != mounted.by.end() && is_chi_ctor(right[0], source)) {
          // A chi router this body makes and mounts: its routes serve where
          // the Mount puts it, under the mounting router's prefix.
          if (auto at = scope.receiver_mount(mount_at->second.first)) m = mount_then(*at, mount_at->second.second);
          else m = ROOT;
        } else if (scope.at == 0 && scope.walk.returned.contains(name) && is_chi_ctor(right[0], source))
          m = mnt::Param{scope.fn.qname, mnt::RESULT, ""};
        else
          m = ROOT;
        if (m) scope.bind_var(name, std::move(*m));
      }
    } else if (k == "call_expression") {
      if (router_closure(b.call, scope) || mount_of_result(b.call, scope)) continue;
      bool skip_mounts = false;
      const bool registered = registration(n, b.call, b.parent, scope, skip_mounts);
      if (!registered && !skip_mounts) record_mount_args(n, b.call, scope);
    }
  }
  scope.mounted = outer;
}

}  // namespace

Mount mount_then(const Mount& m, std::string_view segment) {
  using vesk_code_domain::endpoint::join_path;
  return std::visit(
      [&](const auto& v) -> Mount {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, mnt::Prefix>) return mnt::Prefix{join_path(v.prefix, segment)};
        if constexpr (std::is_same_v<T, mnt::Param>)
          return mnt::Param{v.fn_qname, v.index, join_path(v.suffix, segment)};
        if constexpr (std::is_same_v<T, mnt::Field>) return mnt::Field{v.owner, v.field, join_path(v.suffix, segment)};
      },
      m);
}

bool is_router_ctor(TSNode expr, std::string_view source) {
  if (!is(expr, "call_expression")) return false;
  TSNode fn = field(expr, "function");
  if (!is(fn, "selector_expression")) return false;
  TSNode operand = field(fn, "operand");
  if (!is(operand, "identifier")) return false;
  const std::string_view pkg = text(operand, source), name = text(field(fn, "field"), source);
  if (pkg == "gin") return name == "New" || name == "Default";
  if (pkg == "chi") return name == "NewMux" || name == "NewRouter";
  if (pkg == "mux") return name == "NewRouter";
  if (pkg == "echo" || pkg == "fiber" || pkg == "httprouter") return name == "New";
  if (pkg == "http") return name == "NewServeMux";
  return false;
}

bool router_type_text(std::string_view type) {
  while (type.starts_with('*')) type.remove_prefix(1);
  // Made by a call ("New()", "chi.NewRouter()"): typed later, if at all.
  if (type.empty() || type.ends_with(')')) return true;
  const std::size_t dot = type.find('.');
  if (dot == std::string_view::npos)
    // The router library's own package (gin's own tests use Engine, RouterGroup).
    return type == "Engine" || type == "RouterGroup" || type == "IRouter" || type == "IRoutes" || type == "Mux" ||
           type == "Router" || type == "Echo" || type == "Group" || type == "App" || type == "ServeMux";
  const std::string_view pkg = type.substr(0, dot), name = type.substr(dot + 1);
  if (pkg == "gin") return name == "Engine" || name == "IRouter" || name == "IRoutes" || name == "RouterGroup";
  if (pkg == "chi") return name == "Mux" || name == "Router";
  if (pkg == "mux" || pkg == "httprouter") return name == "Router";
  if (pkg == "echo") return name == "Echo" || name == "Group";
  if (pkg == "http") return name == "ServeMux";
  if (pkg == "fiber") return name == "App" || name == "Group" || name == "Router";
  return false;
}

std::optional<RouterType> router_type(TSNode type, std::string_view source) {
  type = unwrap_pointer(type);
  if (is(type, "type_identifier")) {
    const std::string_view t = text(type, source);
    if (t == "IRouter" || t == "IRoutes" || t == "RouterGroup") return RouterType::Group;
    return std::nullopt;
  }
  if (!is(type, "qualified_type")) return std::nullopt;
  const std::string_view pkg = text(field(type, "package"), source), name = text(field(type, "name"), source);
  if (pkg == "gin") {
    if (name == "Engine") return RouterType::Root;
    if (name == "IRouter" || name == "IRoutes" || name == "RouterGroup") return RouterType::Group;
  } else if (pkg == "chi") {
    // A chi.Router may be a subrouter of a Route or Group callback.
    if (name == "Mux") return RouterType::Root;
    if (name == "Router") return RouterType::Group;
  } else if (pkg == "mux") {
    if (name == "Router") return RouterType::Root;
  } else if (pkg == "echo") {
    if (name == "Echo") return RouterType::Root;
    if (name == "Group") return RouterType::Group;
  } else if (pkg == "http") {
    if (name == "ServeMux") return RouterType::Root;
  } else if (pkg == "fiber") {
    if (name == "App") return RouterType::Root;
    if (name == "Group" || name == "Router") return RouterType::Group;
  } else if (pkg == "httprouter") {
    if (name == "Router") return RouterType::Root;
  }
  return std::nullopt;
}

std::map<std::string, Mount> seed_param_mounts(TSNode declaration, const std::optional<std::string>& fn_qname,
                                               std::string_view source) {
  std::map<std::string, Mount> out;
  if (!fn_qname) return out;
  const std::vector<TSNode> params = named_children(field(declaration, "parameters"));
  // Only a parameter of a router type seeds a mount; most functions have
  // none, and then their parameters' names need not be read.
  if (std::none_of(params.begin(), params.end(), [&](TSNode p) {
        return is(p, "parameter_declaration") && router_type(field(p, "type"), source);
      }))
    return out;
  std::uint32_t position = 0;
  for (TSNode p : params) {
    std::optional<RouterType> type;
    if (is(p, "parameter_declaration"))
      type = router_type(field(p, "type"), source);
    else if (!is(p, "variadic_parameter_declaration"))
      continue;
    std::vector<TSNode> names;
    for (TSNode n : children_by_field(p, "name"))
      if (ts_node_is_named(n)) names.push_back(n);
    if (names.empty()) {
      ++position;
      continue;
    }
    for (TSNode n : names) {
      const std::uint32_t at = position++;
      const std::string_view name = text(n, source);
      if (!type || name == "_") continue;
      if (*type == RouterType::Root)
        out.insert_or_assign(std::string(name), ROOT);
      else
        out.insert_or_assign(std::string(name), mnt::Param{*fn_qname, at, ""});
    }
  }
  return out;
}

namespace {

std::optional<std::string> function_qname(TSNode decl, std::string_view source, std::string_view module_qname) {
  TSNode name = field(decl, "name");
  if (!present(name)) return std::nullopt;
  if (is(decl, "function_declaration")) return fmt::format("{}::{}", module_qname, text(name, source));
  const Receiver r = parse_receiver(field(decl, "receiver"), source);
  if (!r.type) return std::nullopt;
  return fmt::format("{}::{}::{}", module_qname, *r.type, text(name, source));
}

}  // namespace

FieldPrefixes scan_field_prefixes(TSNode root, std::string_view source, std::string_view module_qname) {
  FieldPrefixes fp;
  for (TSNode decl : named_children(root)) {
    if (!is(decl, "type_declaration")) continue;
    for (TSNode spec : named_children(decl)) {
      if (!is(spec, "type_spec")) continue;
      TSNode name = field(spec, "name"), type = field(spec, "type");
      if (!present(name) || !is(type, "struct_type")) continue;
      TSNode list{};
      for (TSNode c : named_children(type))
        if (is(c, "field_declaration_list")) {
          list = c;
          break;
        }
      for (TSNode fd : named_children(list)) {
        if (!is(fd, "field_declaration")) continue;
        const auto rt = router_type(field(fd, "type"), source);
        if (!rt) continue;
        for (TSNode fname : children_by_field(fd, "name"))
          if (ts_node_is_named(fname))
            fp.router_fields.insert_or_assign(
                FieldKey{std::string(text(name, source)), std::string(text(fname, source))}, *rt);
      }
    }
  }
  for (const auto& [key, type] : fp.router_fields) fp.router_field_names.insert(key.second);
  if (source.size() < 5 || source.find("Group") == std::string_view::npos) return fp;
  Groups groups;
  for (TSNode decl : named_children(root)) {
    if (!is(decl, "function_declaration") && !is(decl, "method_declaration")) continue;
    TSNode body = field(decl, "body");
    if (!present(body)) continue;
    std::vector<BodyNode> nodes = body_nodes(body, false);
    LazyScopeTypes types{decl, nodes, source, std::nullopt};
    const auto fn_qname = function_qname(decl, source, module_qname);
    Locals locals;
    for (auto& [name, m] : seed_param_mounts(decl, fn_qname, source))
      if (std::holds_alternative<mnt::Param>(m)) locals.emplace(name, GroupPath{{}, std::nullopt, m});
    scan_field_groups(nodes, source, types, locals, groups);
    if (types.made) fp.types_by_body.insert_or_assign(ts_node_start_byte(body), std::move(*types.made));
    fp.nodes_by_body.insert_or_assign(ts_node_start_byte(body), std::move(nodes));
  }
  std::map<FieldKey, std::optional<Mount>> memo;
  for (const auto& [key, paths] : groups) {
    if (auto m = resolve_field_prefix(key, groups, memo)) fp.prefixes.insert_or_assign(key, std::move(*m));
    fp.grouped_fields.insert(key);
    fp.router_field_names.insert(key.second);
  }
  return fp;
}

namespace {

const TypesMap* kept_types(const FuncRoutes& fn, const GoFile& f) {
  auto at = f.field_prefixes.types_by_body.find(ts_node_start_byte(fn.body));
  return at != f.field_prefixes.types_by_body.end() ? &at->second : nullptr;
}

// The names a body returns alone (`return r`), outside its literals, when it
// makes a chi router: such a router serves where its callers mount it.
std::set<std::string, std::less<>> returned_routers(const FuncRoutes& fn, std::string_view source) {
  std::set<std::string, std::less<>> out;
  const bool makes = std::any_of(fn.nodes.begin(), fn.nodes.end(), [&](const BodyNode& b) {
    if (b.kind != "short_var_declaration") return false;
    const std::vector<TSNode> right = named_children(field(b.node, "right"));
    return right.size() == 1 && is_chi_ctor(right[0], source);
  });
  if (!makes) return out;
  std::vector<TSNode> stack{fn.body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "func_literal")) continue;
    if (is(n, "return_statement")) {
      const TSNode list = first_named(n);
      const TSNode value = is(list, "expression_list") && named_count(list) == 1 ? first_named(list) : TSNode{};
      if (is(value, "identifier")) out.emplace(text(value, source));
      continue;
    }
    append_named_children_reversed(n, stack);
  }
  return out;
}

}  // namespace

RouteWalk collect_routes_in(const FuncRoutes& fn, GoFile& f) {
  RouteWalk walk;
  walk.scopes.emplace_back();
  for (auto& [name, m] : seed_param_mounts(fn.declaration, fn.qname, f.source))
    walk.scopes[0].vars.emplace(name, std::move(m));
  walk.returned = returned_routers(fn, f.source);
  RouteScope scope{f, fn, walk, 0, kept_types(fn, f)};
  walk_routes(fn.nodes, scope);
  return walk;
}

void collect_routes_in_closure(const FuncRoutes& fn, RouteWalk& walk, TSNode literal,
                               const std::vector<BodyNode>& body, GoFile& f) {
  auto at = walk.closures.find(ts_node_start_byte(literal));
  if (at == walk.closures.end()) return;
  RouterClosure c = std::move(at->second);
  walk.closures.erase(at);
  RouteWalk::Scope s;
  s.vars.emplace(std::move(c.param), std::move(c.mount));
  s.parent = c.scope;
  s.depth = c.depth;
  walk.scopes.push_back(std::move(s));
  RouteScope scope{f, fn, walk, static_cast<std::uint32_t>(walk.scopes.size() - 1), kept_types(fn, f)};
  walk_routes(body, scope);
}

}  // namespace vesk_parser_go
