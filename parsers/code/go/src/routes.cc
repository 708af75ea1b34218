// HTTP routes of the common Go routers: the registration forms of one call,
// the route node each makes, and the walk of a function's body (and of the
// router callbacks in it) for them. The mounts of router values that cross
// functions are in mounts.cc and field_prefixes.cc, the handlers a route
// names in handlers.cc.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal.h"
#include "route_scope.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_go {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace mnt = vesk_code_domain::mount;
namespace ptl = vesk_code_domain::path_template;

using namespace route_walk;

namespace {

// Matched exactly as spelled, in upper case. ANY is not among them: it stands for a registration
// without a fixed method and is set by the code below.
constexpr std::array<std::string_view, 9> METHODS = {"GET",   "PUT",    "POST",    "HEAD",   "PATCH",
                                                     "TRACE", "DELETE", "OPTIONS", "CONNECT"};

// The view returned points into METHODS, not into the argument, so it does not depend on the
// source text staying alive.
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

// Reads `[]string{"GET", "POST"}`. One element that is not a known method literal, a constant such
// as `http.MethodGet` included, rejects the whole list, so a Match is never registered with part
// of its methods. An empty list is rejected too.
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

// Splits net/http's combined pattern: "GET /items/{id}" gives GET and "/items/{id}". Extra blanks
// between the two are skipped. "GET example.com/x" gives none, because what follows the method
// must start with a slash.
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

// Maps a router's method name to the HTTP method, in the two spellings routers use, `GET` and
// `Get`. `All` and `Any` both become ANY. The match is exact, so a name such as `GetUser` gives
// none.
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
  // The package is matched by its written name, so the constants are not recognised under another
  // import alias.
  if (!is(operand, "identifier") || text(operand, source) != "http") return std::nullopt;
  const std::string_view name = text(field(n, "field"), source);
  for (const auto& [constant, method] : CONSTANTS)
    if (constant == name) return method;
  return std::nullopt;
}

// The empty check has to come before front(), which needs at least one character.
bool is_url_path(TSNode n, std::string_view source) {
  auto s = string_literal_text(n, source);
  return s && !s->empty() && s->front() == '/';
}

// An index past the end gives a null node, which callers test with present() or pass on as an
// absent handler.
TSNode arg_at(const std::vector<TSNode>& args, std::size_t i) { return i < args.size() ? args[i] : TSNode{}; }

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

// One route `call` registers on the router `operand`: `method` at `path`,
// handled by `handler`; `built` holds the substitutions of a path built from parts.
bool emit_route(TSNode call, TSNode operand, std::string_view method, std::string_view path, TSNode handler,
                RouteScope& scope, const ptl::PathTemplate* built = nullptr);

// The path argument of a registration: a literal as written, else the path
// the expression builds ("/"-led or led by a base substitution).
std::optional<ptl::PathTemplate> route_arg_path(TSNode arg, RouteScope& scope) {
  // A literal is taken without asking for a leading slash, so `g.GET("", h)` on a group still
  // registers the group's own path. url_path_arg is the stricter test, used where the name alone
  // does not show a registration.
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

// Finds the path and handler of a registration by argument position, then hands over to
// emit_route. The positions differ by form: 0 and 1 for `r.Get(path, h)`, 1 and 2 for
// `r.Add(method, path, h)`. False means no route was made.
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
  // Set for the "GET /x" pattern form, where the argument holds the method as well and cannot be
  // used as the path itself.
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
  // For `r.GET("/x", Auth, h.Get)` the handler index is 1, and the scan from the end picks
  // args[2], `h.Get`. Trailing comments are skipped, and with nothing after the handler index the
  // argument there stands.
  if (!f.imports_echo)
    for (std::size_t i = args.size(); i > handler_index + 1; --i)
      if (!is(args[i - 1], "comment")) {
        handler = args[i - 1];
        break;
      }
  return emit_route(call, operand, method, path->text, handler, scope, &*path);
}

// Puts the path under the receiver's mount, then writes the node, its navigation records and the
// handler reference. A receiver whose mount cannot be told makes no route and leaves the counters
// untouched.
bool emit_route(TSNode call, TSNode operand, std::string_view method, std::string_view path, TSNode handler,
                RouteScope& scope, const ptl::PathTemplate* built) {
  GoFile& f = scope.f;
  auto mount = scope.receiver_mount(operand);
  if (!mount) return false;
  const std::string qname = vesk_code_domain::endpoint::mount_route_qname(method, *mount, path);
  // The qualified name is the method, a blank and the mounted path, so the text after the first
  // blank is the full path: "GET /api/x" gives "/api/x".
  const std::size_t blank = qname.find(' ');
  const std::string route_path = blank == std::string::npos ? std::string() : qname.substr(blank + 1);
  if (std::holds_alternative<mnt::Param>(*mount)) ++f.counters.param;
  if (std::holds_alternative<mnt::Field>(*mount)) ++f.counters.field;
  // Without `built`, as for a gorilla chain with a literal path, there are no substitutions to
  // record.
  auto holes = built ? ptl::route_holes(qname, built->exprs, built->keys) : std::nullopt;
  // The file is no part of the identity: the same method and path registered at two places in a
  // repository, with the same substitutions, share one route id.
  const NodeId id = NodeId::from_parts("code", f.repo, nk::ROUTE, ptl::route_identity(qname, holes));
  RouteHandler h = route_handler(handler, scope);

  std::vector<vesk_core::Cell> cells;
  cells.push_back({ck::POSITION, vesk_core::CellPayload::json(vesk_doc::position_json(call, f.path))});
  // `h.text` is read here, before `h` is moved into bind_route_handler at the end.
  cells.push_back(
      {ck::ROUTE_METHOD, vesk_core::CellPayload::json(route_method_json(method, h.text, f.path, call))});
  // The node is pushed for every registration, while the navigation record below is made just the
  // first time this id is seen.
  push_node(f, id, std::move(cells));
  ++f.counters.registrations;
  ++f.counters.positioned;
  if (!is(operand, "identifier")) f.field_forms.insert(ts_node_start_byte(call));
  if (f.recorded_routes.insert(id).second) f.nav.record(id, qname, qname, nk::ROUTE);
  if (holes) f.nav.record_fact(id, std::move(*holes));
  f.route_paths.insert(route_path);
  f.route_nodes.insert(qname);

  bind_route_handler(id, call, std::move(h), scope);
  return true;
}

// Handles `r.HandleFunc("/p", h).Methods("GET", "POST")`: `call` is the outer Methods call, and
// one route per method is made from the inner call, which holds the router, path and handler.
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
    // An argument that is neither a literal nor a net/http constant is passed over; if no argument
    // can be read, no route is made.
    if (!lit) continue;
    std::string upper(*lit);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The emit stands left of `||` so that it runs for each method; the other way round, the first
    // success would skip the rest.
    any = emit_route_from_call(inner, upper, 0, 1, std::nullopt, scope) || any;
  }
  return any;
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
  // Goes from the last link back to the router: for `r.Methods("GET").Path("/p").HandlerFunc(h)`
  // it sees Path, then Methods, and ends with `link` at `r`. After 16 links it stops, and a longer
  // chain is rejected below because `link` is still a call.
  for (int depth = 0; depth < 16 && is(link, "call_expression"); ++depth) {
    TSNode fn = field(link, "function");
    if (!is(fn, "selector_expression")) return false;
    const std::string_view name = text(field(fn, "field"), source);
    const std::vector<TSNode> args = code_args(field(link, "arguments"));
    if (name == "Methods") {
      for (TSNode a : args) {
        auto m = string_literal_text(a, source);
        if (!m) m = net_http_method_constant(a, source);
        // One method that cannot be read drops the whole chain, so it is not recorded with a part
        // of its methods.
        if (!m) return false;
        std::string upper(*m);
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        methods.push_back(std::move(upper));
      }
    } else if (name == "Path") {
      // A second Path link, or one without exactly one argument, is not a form this reads.
      if (path || args.size() != 1) return false;
      path = string_literal_text(args[0], source);
      if (!path) return false;
    } else if (name != "Name" && name != "Queries" && name != "Headers" && name != "Schemes" && name != "NewRoute") {
      return false;
    }
    link = field(fn, "operand");
  }
  // What is left must be the router expression itself, and a path must have been found: a chain of
  // matchers alone names no route.
  if (!path || !present(link) || is(link, "call_expression")) return false;
  if (methods.empty()) methods.emplace_back("ANY");
  bool any = false;
  for (const std::string& m : methods) any = emit_route(call, link, m, *path, handler[0], scope) || any;
  return any;
}

// True for `Get` and `Handle`, false for `GET` and `get`. Mixed-case names are also common on
// caches, maps and clients, so registration asks more of their arguments.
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
  // The walk meets both calls of `r.HandleFunc("/p", h).Methods("GET")`. The inner one is left to
  // the outer, or the route would be registered a second time as ANY.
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
  // These can take method, path, handler, as in `r.Method("GET", "/x", h)`. HandleFunc is left
  // out, since its first argument is a path or a pattern.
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
    // Handle also has a two-argument form, tried further down; Add, Method and MethodFunc have no
    // other form here.
    if (name != "Handle") return false;
  }
  if (name == "Match") {
    // The shape is a list of methods, a path and a handler: `r.Match([]string{"GET", "POST"},
    // "/x", h)` makes two routes but raises the match counter once.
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
    // The combined pattern is tried before the plain path, since "GET /x" does not start with a
    // slash and would fail the test below. A plain "/x" has no method and registers as ANY.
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
  // For a field the last name is what counts: `s.client.Get("/x")` is judged by `client`.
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
  // `cache.Get("key")` stops here for want of a path, while `r.GET("users", h)` passes, as the
  // upper-case name is enough of a sign.
  if (has_upper_then_lower(name) && !url_path_arg(arg_at(args, 0), scope)) return false;
  const bool done = emit_route_from_call(call, *method, 0, 1, std::nullopt, scope);
  if (done && name == "Any") ++scope.f.counters.any;
  return done;
}

// Goes through one body in the order of its nodes, binding router variables as they are declared
// so that later registrations find their mounts. Bodies of router callbacks are walked separately,
// by collect_routes_in_closure.
void walk_routes(const std::vector<BodyNode>& body, RouteScope& scope) {
  const std::string_view source = scope.f.source;
  // Collected before the walk because a Mount usually follows the routes it affects: in `sub :=
  // chi.NewRouter(); sub.Get("/x", h); r.Mount("/api", sub)` the prefix must be known when `sub`
  // is declared.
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
        // A group value takes its parent's mount plus its prefix. A chi router that the function's
        // own body returns gets a Param mount on the function's result, since its prefix is up to
        // the callers; scopes of callbacks, where `at` is not 0, are excluded. Other constructed
        // routers start at the root.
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
        // A variable that holds no router stays unbound here, so registration can still judge its
        // calls by the receiver's name and type.
        if (m) scope.bind_var(name, std::move(*m));
      }
    } else if (k == "call_expression") {
      // A call taken as a router callback or as the mount of a function's result is finished with,
      // and is not tried as a route as well.
      if (router_closure(b.call, scope) || mount_of_result(b.call, scope)) continue;
      bool skip_mounts = false;
      const bool registered = registration(n, b.call, b.parent, scope, skip_mounts);
      // A call's arguments are read as routers handed to a function just when the call made no
      // route and is not the inner part of a Methods chain.
      if (!registered && !skip_mounts) record_mount_args(n, b.call, scope);
    }
  }
  // `mounted` is local to this call, so the pointer to it must not outlive the walk.
  scope.mounted = outer;
}

}  // namespace

namespace {

// Null when no types were kept for this body; RouteScope then works them out at the first need.
const TypesMap* kept_types(const FuncRoutes& fn, const GoFile& f) {
  auto at = f.field_prefixes.types_by_body.find(ts_node_start_byte(fn.body));
  return at != f.field_prefixes.types_by_body.end() ? &at->second : nullptr;
}

// The names a body returns alone (`return r`), outside its literals, when it
// makes a chi router: such a router serves where its callers mount it.
std::set<std::string, std::less<>> returned_routers(const FuncRoutes& fn, std::string_view source) {
  std::set<std::string, std::less<>> out;
  // Without a chi router made in the body no return matters, and the second walk is spared.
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
    // A return inside a function literal leaves that literal, not this function.
    if (is(n, "func_literal")) continue;
    if (is(n, "return_statement")) {
      const TSNode list = first_named(n);
      // Just a lone value counts: `return r` gives `r`, while `return r, nil` gives nothing.
      const TSNode value = is(list, "expression_list") && named_count(list) == 1 ? first_named(list) : TSNode{};
      if (is(value, "identifier")) out.emplace(text(value, source));
      continue;
    }
    append_named_children_reversed(n, stack);
  }
  return out;
}

}  // namespace

// Walks a function's own body as scope 0. The RouteWalk it returns carries the scopes and pending
// closures that collect_routes_in_closure needs, so it must be kept until those bodies are done.
RouteWalk collect_routes_in(const FuncRoutes& fn, GoFile& f) {
  RouteWalk walk;
  walk.scopes.emplace_back();
  // The parameters' mounts are bound before the walk, so a route on a router passed in is found
  // under its parameter and not taken for one at the root.
  for (auto& [name, m] : seed_param_mounts(fn.declaration, fn.qname, f.source))
    walk.scopes[0].vars.emplace(name, std::move(m));
  // Must be set before walk_routes, which consults it at each chi router declared in the body.
  walk.returned = returned_routers(fn, f.source);
  RouteScope scope{f, fn, walk, 0, kept_types(fn, f)};
  walk_routes(fn.nodes, scope);
  return walk;
}

void collect_routes_in_closure(const FuncRoutes& fn, RouteWalk& walk, TSNode literal,
                               const std::vector<BodyNode>& body, GoFile& f) {
  // The earlier walk files a router callback under the start byte of its literal; a literal that
  // is not there takes no router and is left alone.
  auto at = walk.closures.find(ts_node_start_byte(literal));
  if (at == walk.closures.end()) return;
  // Taken out of the map before the walk, so the same literal is not walked twice and the walk may
  // add closures of its own.
  RouterClosure c = std::move(at->second);
  walk.closures.erase(at);
  RouteWalk::Scope s;
  s.vars.emplace(std::move(c.param), std::move(c.mount));
  // The parent index lets find_var climb from the callback to the variables around it, while the
  // callback's own parameter, bound in the new scope, hides an outer router of the same name.
  s.parent = c.scope;
  s.depth = c.depth;
  walk.scopes.push_back(std::move(s));
  RouteScope scope{f, fn, walk, static_cast<std::uint32_t>(walk.scopes.size() - 1), kept_types(fn, f)};
  walk_routes(body, scope);
}

}  // namespace vesk_parser_go
