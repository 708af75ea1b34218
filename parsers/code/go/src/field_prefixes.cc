// Router groups kept in struct fields (`s.api = r.Group("/api")`): the
// prefix each field of a router type serves under, read across the file's
// functions, and the router types and constructors of the common Go routers.
#include <fmt/format.h>

#include <algorithm>

#include "internal.h"
#include "route_scope.h"

namespace vesk_parser_go {

namespace mnt = vesk_code_domain::mount;

using route_walk::ROOT;

// Either source is enough: a field whose declared type is no known router still counts once a
// group was assigned to it.
bool FieldPrefixes::is_router(const std::string& owner, const std::string& field) const {
  const FieldKey key{owner, field};
  return router_fields.contains(key) || grouped_fields.contains(key);
}

namespace {

// Applied left to right, so segments must be stored outermost first; an empty list returns the
// base unchanged.
Mount apply_segments(Mount m, const std::vector<std::string>& segments) {
  for (const std::string& s : segments) m = mount_then(m, s);
  return m;
}

// A group value not yet resolved: a base, then the Group literals applied to it. At most one base
// is set; with neither, resolve_field_prefix starts from ROOT. A base field stays a key because
// its own groups may come from a function scanned later.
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
  // A reference, so the vector must outlive this object and stay in place until the last get();
  // scan_field_prefixes moves it away after the walk.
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

// Reads `x.Group("/v1")` with a string literal as first argument; a computed prefix gives none. If
// local `api` holds ["/api"], `api.Group("/v1")` yields ["/api", "/v1"]. An identifier absent from
// locals leaves the path without a base, so it counts from ROOT.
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

// An identifier must be a known local here, unlike the operand in group_call_path, since nothing
// else shows that it holds a router. A constructor gives an empty path, which resolves to ROOT.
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

// Walks the nodes in list order and fills locals on the way, so a local's group is seen just by
// nodes that come after its declaration. Groups gather per field without being compared;
// resolve_field_prefix decides whether they agree.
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
      // Left and right are paired by index, which needs equal counts: `a, b = f()` has two against
      // one and is skipped, as are compound operators such as `+=`.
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
      // A constructor result is not stored, yet a later `r.Group("/api")` on the unknown `r` still
      // starts from ROOT. The right side is read before the name is replaced, so `g :=
      // g.Group("/v1")` extends the earlier `g`.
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
  // Keys with a frame on the stack; meeting one again means the field depends on itself, as in
  // `s.api = s.api.Group("/v1")`.
  std::set<FieldKey> visiting;
  struct Frame {
    FieldKey key;
    std::size_t i = 0;
    std::optional<Mount> candidate;
  };
  // Some(result) when the key needs no frame of its own.
  const auto quick = [&](const FieldKey& key) -> std::optional<std::optional<Mount>> {
    // The outer optional says whether the key is settled, the inner one whether it has a prefix; a
    // memoised none is thus an answer and not a reason to resolve again.
    if (auto at = memo.find(key); at != memo.end()) return at->second;
    if (!groups.contains(key)) return std::optional<Mount>(ROOT);
    if (visiting.contains(key)) return std::optional<Mount>();
    return std::nullopt;
  };
  if (auto q = quick(key0)) return *q;
  std::vector<Frame> stack;
  visiting.insert(key0);
  stack.push_back(Frame{key0, 0, std::nullopt});
  // Carries a popped frame's result to its parent, which takes it in place of a new lookup and
  // clears it so the next path cannot reuse it.
  std::optional<std::optional<Mount>> returned;
  std::optional<Mount> last;
  while (!stack.empty()) {
    // An index and not a reference to the frame, because push_back may reallocate the stack;
    // `paths` refers into groups and is unaffected.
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
        // Suppose s.api = r.Group("/api") and s.v1 = s.api.Group("/v1"). Asking for v1 first
        // pushes api, which starts at ROOT and gets "/api"; v1 then resumes at the same path, its
        // `i` not advanced, and adds "/v1".
        visiting.insert(*path.base_field);
        stack.push_back(Frame{*path.base_field, 0, std::nullopt});
        pushed = true;
        break;
      }
      // One base without a prefix voids the whole field, even if its other assignments would
      // resolve.
      if (!start) {
        absent = true;
        break;
      }
      Mount m = apply_segments(*start, path.segments);
      // Assignments have to agree: "/api" twice keeps the prefix, "/api" and "/v2" give none,
      // since no single prefix would hold for both.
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

}  // namespace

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

// Looser than router_type: empty text and call texts pass, and so does a bare `Engine`, for which
// router_type gives none. `*gin.Engine` loses its star and splits into `gin` and `Engine`; a name
// outside the lists fails.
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

// Pointers are unwrapped first, so `*gin.Engine` and `gin.Engine` classify alike; an unlisted name
// falls through to the final none.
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

namespace {

// Gives `mod::Run` for a function and `mod::Server::Routes` for a method on Server. A method whose
// receiver type can't be read gives none rather than a name that would look like a plain
// function's.
std::optional<std::string> function_qname(TSNode decl, std::string_view source, std::string_view module_qname) {
  TSNode name = field(decl, "name");
  if (!present(name)) return std::nullopt;
  if (is(decl, "function_declaration")) return fmt::format("{}::{}", module_qname, text(name, source));
  const Receiver r = parse_receiver(field(decl, "receiver"), source);
  if (!r.type) return std::nullopt;
  return fmt::format("{}::{}::{}", module_qname, *r.type, text(name, source));
}

}  // namespace

// The order matters: declared router fields, then the groups in function bodies, then prefixes.
// Resolving waits for the last body because a field may be based on one assigned in a later
// function.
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
        // One declaration can name several fields, as in `a, b *gin.RouterGroup`; an embedded
        // field has no name and adds nothing.
        for (TSNode fname : children_by_field(fd, "name"))
          if (ts_node_is_named(fname))
            fp.router_fields.insert_or_assign(
                FieldKey{std::string(text(name, source)), std::string(text(fname, source))}, *rt);
      }
    }
  }
  for (const auto& [key, type] : fp.router_fields) fp.router_field_names.insert(key.second);
  // Without this text no Group call can match, so the bodies are left unread. Prefixes,
  // grouped_fields and the two by-body tables then stay empty, and a field set from a constructor
  // is known just by its declared type.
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
    // Parameters enter as a base mount without segments, so a field grouped from one keeps the
    // Param as its start. Mounts of other kinds are not seeded; those names then count as unknown
    // locals.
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

}  // namespace vesk_parser_go
