// The mounts of router values that cross functions: a router handed to a
// function (`register(api)`), assigned to a struct field, given to chi's
// Route, Group and Mount, or returned; each read as a mount fact on the
// function, resolved across files later.
#include <fmt/format.h>

#include <algorithm>

#include "internal.h"
#include "route_scope.h"
#include "vesk/code_domain/endpoint.h"

namespace vesk_parser_go {

namespace mnt = vesk_code_domain::mount;
namespace nf = vesk_code_domain::nav_fact;

namespace route_walk {

namespace {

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

}  // namespace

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

// The arguments of a call, comments left out.
std::vector<TSNode> code_args(TSNode arguments) {
  std::vector<TSNode> out;
  for (TSNode a : named_children(arguments))
    if (!is(a, "comment")) out.push_back(a);
  return out;
}

namespace {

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

}  // namespace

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

}  // namespace route_walk

using route_walk::ROOT;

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

}  // namespace vesk_parser_go
