// Rails routes files (verbs, root, resources with their standard actions,
// member, collection and nested routes, namespace and scope prefixes and
// modules, controller#action handlers) and verb-block routes of other Ruby
// files.
#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/utf8.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_ruby/parse.h"

namespace vesk_parser_ruby {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;
namespace ptl = vesk_code_domain::path_template;
using vesk_core::CellPayload;
using vesk_code_domain::unicode_ws::trim;

namespace {

// Makes the key spellings `only:` and `:only` compare equal to "only". Colons inside the text, as
// in `a:b`, are kept.
std::string_view trim_colons_spaces(std::string_view t) {
  while (!t.empty() && (t.front() == ':' || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ':' || t.back() == ' ')) t.remove_suffix(1);
  return t;
}

// Returns a view into the source, so it is valid only as long as the source is. Anything but a
// symbol or string gives an empty view, which walk_rails treats as no name.
std::string_view scope_literal(TSNode n, std::string_view source) {
  if (is(n, "simple_symbol")) {
    std::string_view t = text_of(n, source);
    while (!t.empty() && t.front() == ':') t.remove_prefix(1);
    return trim(t);
  }
  if (is(n, "string")) return strip_quotes(text_of(n, source));
  return {};
}

// Both the routes-file walk and the verb-block scan end here. A path that starts with a hole is
// kept as written instead of being passed through abs_path, since its beginning is an unknown
// expression.
void emit_rails_route(std::string_view verb, std::string_view path,
                      const std::optional<std::pair<std::string, std::string>>& handler, const FileCtx& fc,
                      std::uint32_t line, RubyParseState& st, const ptl::PathTemplate* built = nullptr) {
  const std::string clean =
      vesk_code_domain::snapshots::redact_untrusted(path.starts_with(ptl::HOLE) ? std::string(path) : ep::abs_path(path))
          .text;
  // The name is built from the redacted path, and the node's identity and its navigation record
  // derive from that name, so none of them takes the raw path.
  const std::string qname = fmt::format("{} {}", verb, clean);
  auto holes = built ? ptl::route_holes(qname, built->exprs, built->keys) : std::nullopt;
  // The identity must be computed before the next line moves the holes away.
  const NodeId id = code_id(fc.repo, nk::ROUTE, ptl::route_identity(qname, holes));
  if (holes) st.nav.record_fact(id, std::move(*holes));
  st.nodes.push_back({id, fc.repo, Confidence::Medium, {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))}}});
  st.nav.record(id, qname, qname, nk::ROUTE);
  // The controller may be defined in another file, so the edge is queued by class and method name
  // rather than linked here.
  if (handler) st.unresolved.push_back({id, fc.module, cq::Attribute{handler->first, handler->second}, ec::HANDLED_BY, line});
}

// `match` maps to ANY because its other arguments are not consulted for a verb. Any other method
// name gives nullopt, and the walker then simply descends into the call.
std::optional<std::string_view> rails_verb(std::string_view m) {
  if (m == "get") return "GET";
  if (m == "post") return "POST";
  if (m == "put") return "PUT";
  if (m == "patch") return "PATCH";
  if (m == "delete") return "DELETE";
  if (m == "match") return "ANY";
  return std::nullopt;
}

// The text of a symbol (":a", "a:" as a key) or string argument; empty for
// anything else.
std::string_view name_literal(TSNode n, std::string_view source) {
  if (is(n, "simple_symbol") || is(n, "hash_key_symbol")) return trim_colons_spaces(text_of(n, source));
  if (is(n, "string")) return strip_quotes(text_of(n, source));
  return {};
}

// The value of the `key:` pair among the arguments; a null node when there is none.
TSNode option(const std::vector<TSNode>& args, std::string_view key, std::string_view source) {
  // The first matching pair wins. Since both colon forms are trimmed, `to: x` and `:to => x` are
  // found by the same key "to".
  for (TSNode a : args)
    if (is(a, "pair") && trim_colons_spaces(text_of(field(a, "key"), source)) == key) return field(a, "value");
  return TSNode{};
}

// The names an `only:` or `except:` value lists: one symbol or string, an
// array of them or a %i[] / %w[] list.
std::vector<std::string> name_list(TSNode value, std::string_view source) {
  std::vector<std::string> out;
  if (!present(value)) return out;
  if (const std::string_view one = name_literal(value, source); !one.empty()) {
    out.emplace_back(one);
    return out;
  }
  for (TSNode c : named_children(value)) {
    std::string_view t = name_literal(c, source);
    // Items of %i[] and %w[] carry neither colon nor quotes, so name_literal returns nothing for
    // them and their text is taken directly.
    if (t.empty() && (is(c, "bare_symbol") || is(c, "bare_string"))) t = trim(text_of(c, source));
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Supplies the parameter name of nested routes. The order of the tests matters: "stories" must hit
// "ies" to give "story", and "classes" must hit "sses" to give "class" before the plain "s" rule
// could leave "classe". A word ending in "ss", such as "access", stays as it is.
std::string singular(std::string_view plural) {
  const std::string p(plural);
  if (p.ends_with("ies") && p.size() > 3) return p.substr(0, p.size() - 3) + "y";
  for (std::string_view tail : {"sses", "shes", "ches", "xes", "zes"})
    if (p.ends_with(tail)) return p.substr(0, p.size() - 2);
  if (p.ends_with("s") && !p.ends_with("ss")) return p.substr(0, p.size() - 1);
  return p;
}

// Names the controller of a singular `resource`: "story" gives "stories", "day" keeps its y after
// a vowel and gives "days", and "box" gives "boxes".
std::string plural(std::string_view name) {
  const std::string n(name);
  if (n.ends_with("y") && n.size() > 1 && std::string_view("aeiou").find(n[n.size() - 2]) == std::string_view::npos)
    return n.substr(0, n.size() - 1) + "ies";
  for (std::string_view tail : {"s", "x", "z", "ch", "sh"})
    if (n.ends_with(tail)) return n + "es";
  return n + "s";
}

// Also works on a whole "controller#action" text, because the module goes in front: "admin" and
// "stories#index" give "admin/stories#index".
std::string join_module(std::string_view module, std::string_view name) {
  if (module.empty()) return std::string(name);
  return fmt::format("{}/{}", module, name);
}

// Which part of a resource a block of its routes file stands in.
enum class Within : std::uint8_t { Resource, Member, Collection };

// The resource a block belongs to: its controller and the path prefixes of its
// collection (/stories), one member (/stories/:id) and the routes nested
// under a member (/stories/:story_id).
struct ResourceScope {
  std::string controller;  // with its module: "admin/stories"
  std::string collection, member, nested;
  // While this is Resource, a verb call's own `on:` option decides where its route goes; inside a
  // member or collection block the block decides.
  Within within = Within::Resource;
};

// What a block of a routes file stands in: the path prefix (no leading or
// trailing "/"), the module of the controllers it names, and its resource.
struct RouteScope {
  std::string prefix;
  std::string module;
  // Empty at the top of the file and directly inside a namespace or scope block; the shorthand
  // forms that name only an action need it set.
  std::optional<ResourceScope> resource;
};

// Bundles the file context and the parse state for the route helpers. It holds references, so it
// must not outlive either.
struct Emitter {
  const FileCtx& fc;
  RubyParseState& st;
  void route(std::string_view verb, std::string_view path, std::optional<std::string_view> handler_text,
             std::uint32_t line, const ptl::PathTemplate* built = nullptr) {
    std::optional<std::pair<std::string, std::string>> handler;
    // Text without a "#" gives no handler here; the route is still emitted, only without its
    // handler edge.
    if (handler_text) handler = parse_handler(*handler_text);
    emit_rails_route(verb, path, handler, fc, line, st, built);
  }
};

// The handler a verb call names: `to: "c#a"` (or the `"path" => "c#a"`
// pair), or `controller:` with `action:`; the action alone falls to the
// resource's controller. Controllers are under the block's module.
std::optional<std::string> named_handler(const std::vector<TSNode>& args, std::optional<std::string_view> pair_value,
                                         const RouteScope& scope, std::string_view source) {
  // The value of a `"path" => "c#a"` pair takes precedence, and `to:` is read only when there is
  // none.
  std::optional<std::string_view> to = pair_value;
  if (!to)
    if (const TSNode v = option(args, "to", source); is(v, "string")) to = strip_quotes(text_of(v, source));
  if (to) {
    if (to->find('#') == std::string_view::npos) return std::string(*to);  // no handler; kept for parse_handler
    return join_module(scope.module, *to);
  }
  const std::string_view action = name_literal(option(args, "action", source), source);
  if (action.empty()) return std::nullopt;
  const std::string_view controller = name_literal(option(args, "controller", source), source);
  if (!controller.empty()) return fmt::format("{}#{}", join_module(scope.module, controller), action);
  // The resource's controller already carries its module, so joining it again would give
  // "admin/admin/stories".
  if (scope.resource) return fmt::format("{}#{}", scope.resource->controller, action);
  return std::nullopt;
}

// The standard routes of `resources` (plural) or `resource` (singular), with
// only: and except: applied.
void emit_resource_routes(bool plural_form, const ResourceScope& res, const std::optional<std::vector<std::string>>& only,
                          const std::vector<std::string>& except, std::uint32_t line, Emitter& out) {
  struct Action {
    std::string_view name, verb;
    bool on_member;
    std::string_view suffix;
  };
  // An update is reached by PATCH and by PUT, hence two rows with one name; `except: :update`
  // drops both. A plural resource without options yields eight routes.
  static constexpr Action ACTIONS[] = {
      {"index", "GET", false, ""},    {"create", "POST", false, ""},  {"new", "GET", false, "new"},
      {"edit", "GET", true, "edit"},  {"show", "GET", true, ""},      {"update", "PATCH", true, ""},
      {"update", "PUT", true, ""},    {"destroy", "DELETE", true, ""}};
  auto listed = [](const std::vector<std::string>& names, std::string_view a) {
    return std::find(names.begin(), names.end(), a) != names.end();
  };
  for (const Action& a : ACTIONS) {
    if (!plural_form && a.name == "index") continue;
    // An absent `only` lets each action through, while a present but empty list blocks them all;
    // this is why it is an optional and `except` is a plain vector.
    if ((only && !listed(*only, a.name)) || listed(except, a.name)) continue;
    const std::string& base = a.on_member ? res.member : res.collection;
    const std::string path = a.suffix.empty() ? base : ep::join_path(base, a.suffix);
    out.route(a.verb, path, fmt::format("{}#{}", res.controller, a.name), line);
  }
}

// `resources :a` or `resource :a`: the routes of each name; the scope of the
// block (for the last name), when there is one.
std::optional<RouteScope> resource_call(TSNode call, bool plural_form, const RouteScope& scope, Emitter& out) {
  // The views taken below point into the file's source and stay usable for the whole call.
  const std::string_view source = out.fc.source;
  const std::vector<TSNode> args = named_children(field(call, "arguments"));
  // `only: []` keeps no standard route: a resource for its member routes alone.
  std::optional<std::vector<std::string>> only;
  if (const TSNode o = option(args, "only", source); present(o)) only = name_list(o, source);
  const std::vector<std::string> except = name_list(option(args, "except", source), source);
  const std::string_view path_option = name_literal(option(args, "path", source), source);
  const std::string_view controller_option = name_literal(option(args, "controller", source), source);
  std::string_view param = name_literal(option(args, "param", source), source);
  if (param.empty()) param = "id";
  std::optional<RouteScope> inner;
  for (TSNode a : args) {
    if (is(a, "pair")) continue;
    std::string_view name = name_literal(a, source);
    while (!name.empty() && name.front() == ':') name.remove_prefix(1);
    name = trim(name);
    if (name.empty()) continue;
    ResourceScope res;
    // `resources :stories` uses the name itself as controller and `resource :profile` its plural,
    // "profiles". A `controller:` option replaces either and still gets the module in front.
    const std::string controller =
        controller_option.empty() ? (plural_form ? std::string(name) : plural(name)) : std::string(controller_option);
    res.controller = join_module(scope.module, controller);
    // Under the prefix "admin", `resources :stories` gives the collection admin/stories, the
    // member admin/stories/:id and the nested prefix admin/stories/:story_id. A singular resource
    // has no id in its path, so all three are the same.
    res.collection = ep::join_path(scope.prefix, path_option.empty() ? name : path_option);
    res.member = plural_form ? ep::join_path(res.collection, fmt::format(":{}", param)) : res.collection;
    res.nested = plural_form ? ep::join_path(res.collection, fmt::format(":{}_id", singular(name))) : res.collection;
    emit_resource_routes(plural_form, res, only, except, row32(call), out);
    // Braced initialisers run left to right, so `res.nested` is copied before `res` is moved from.
    // Each name overwrites the scope of the one before.
    inner = RouteScope{res.nested, scope.module, std::move(res)};
  }
  return inner;
}

// A verb call: its route, when it names a path (or, inside a resource, an
// action), and the handler it names.
void verb_call(TSNode call, std::string_view verb, const RouteScope& scope, Emitter& out) {
  const std::string_view source = out.fc.source;
  const std::vector<TSNode> args = named_children(field(call, "arguments"));
  const TSNode first = args.empty() ? TSNode{} : args.front();
  std::string_view path;
  std::optional<std::string_view> pair_value;
  std::optional<ptl::PathTemplate> built;
  bool action_name = false;  // the path names an action of the resource
  if (is(first, "pair")) {
    const TSNode key = field(first, "key"), value = field(first, "value");
    // A leading pair is a route only in the form `"path" => ...`; a call that starts with an
    // option such as `to:` has no path and emits nothing.
    if (!is(key, "string")) return;
    path = strip_quotes(text_of(key, source));
    if (is(value, "string")) pair_value = strip_quotes(text_of(value, source));
  } else if (is(first, "string") && rb_built(first)) {
    // A path built from its interpolations ("#{prefix}/items").
    built = rb_path(first, TSNode{}, source, out.st);
    if (!built) return;
    // `path` is a view into this string, so the text must be replaced first and not changed again
    // until the route is emitted.
    built->text = ptl::joined_text(built->text);
    path = built->text;
  } else if (is(first, "string")) {
    path = strip_quotes(text_of(first, source));
    // Inside a resource, `get "preview"` names an action, while `get "a/b"` is a path under the
    // block's prefix.
    action_name = scope.resource && path.find('/') == std::string_view::npos;
  } else if (is(first, "simple_symbol") && scope.resource) {
    path = name_literal(first, source);
    action_name = true;
  } else {
    return;
  }
  if (path.empty()) return;
  std::string prefix = scope.prefix;
  std::optional<std::string> handler = named_handler(args, pair_value, scope, source);
  // Within `resources :stories`, `get :preview, on: :member` goes to stories/:id/preview, with
  // `on: :collection` to stories/preview, and with neither to stories/:story_id/preview. Unless
  // the call names a handler, all three get stories#preview.
  if (action_name) {
    const ResourceScope& res = *scope.resource;
    Within within = res.within;
    if (within == Within::Resource) {
      const std::string_view on = name_literal(option(args, "on", source), source);
      if (on == "member") within = Within::Member;
      else if (on == "collection") within = Within::Collection;
    }
    prefix = within == Within::Member ? res.member : within == Within::Collection ? res.collection : res.nested;
    if (!handler) handler = fmt::format("{}#{}", res.controller, path);
  }
  // With no prefix, a built path skips join_path so that a hole at its start is still at the start
  // when emit_rails_route tests for it.
  out.route(verb, prefix.empty() && built ? std::string(path) : ep::join_path(prefix, path), handler, row32(call),
            built ? &*built : nullptr);
}

}  // namespace

// Turns one controller segment into a Ruby class name: "user_profiles" gives "UserProfiles".
// Underscores are dropped, and only the character that starts a piece is changed.
std::string camelize_segment(std::string_view text) {
  std::string out;
  bool piece_start = true;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '_') {
      piece_start = true;
      ++i;
      continue;
    }
    // The length is cut to the bytes left, so a multi-byte character truncated at the end of the
    // text is not read past it.
    const std::size_t len = std::min(vesk_core::utf8::seq_len(static_cast<unsigned char>(text[i])), text.size() - i);
    if (piece_start) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // Upper-casing needs the code point, so the payload bits of the lead byte are joined with
      // six bits from each following byte. For "é", bytes C3 A9, that is 3 shifted by six plus
      // 0x29, or U+00E9.
      char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      vesk_code_domain::unicode_case::append_upper(out, cp);
      piece_start = false;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// "admin/user_profiles#show" gives the class "Admin::UserProfilesController" and the method
// "show". The split is at the first "#", and a blank controller or action means no handler.
std::optional<std::pair<std::string, std::string>> parse_handler(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view controller = trim(text.substr(0, hash)), action = trim(text.substr(hash + 1));
  if (controller.empty() || action.empty()) return std::nullopt;
  std::string cls;
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = controller.find('/', from);
    // The test on `from` covers a leading slash: the first segment is then empty, yet "/home"
    // still becomes "::HomeController", a name anchored at the top level.
    if (!cls.empty() || from > 0) cls += "::";
    cls += camelize_segment(controller.substr(from, slash == std::string_view::npos ? slash : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  cls += "Controller";
  return std::pair{vesk_code_domain::snapshots::redact_untrusted(cls).text,
                   vesk_code_domain::snapshots::redact_untrusted(action).text};
}

// Calls that open a scope push only their block, paired with the new scope's index; other nodes
// push their children with the index they came with. A prefix or module therefore reaches exactly
// the code inside its block.
void walk_rails(TSNode root, const FileCtx& fc, RubyParseState& st, RailsCounters& counters) {
  // Pre-order in source order: children are pushed last-first. Scopes live
  // once in `scopes` (a deque: references stay valid); the stack holds their
  // indices.
  std::deque<RouteScope> scopes{RouteScope{}};
  std::vector<std::pair<TSNode, std::size_t>> stack;
  stack.emplace_back(root, 0);
  Emitter out{fc, st};
  // Takes the first block child only. A call without one pushes nothing, and its arguments are not
  // walked.
  auto push_block = [&](TSNode call, std::size_t scope_index) {
    for (TSNode c : named_children(call))
      if (is(c, "block") || is(c, "do_block")) {
        stack.emplace_back(c, scope_index);
        return;
      }
  };
  while (!stack.empty()) {
    // A copy, not a reference, because pop_back destroys the stack entry on the next line.
    const auto [node, scope_index] = stack.back();
    stack.pop_back();
    if (is(node, "call")) {
      const RouteScope scope = scopes[scope_index];
      const std::string_view method = text_of(field(node, "method"), fc.source);
      if (method == "namespace" || method == "scope") {
        const std::vector<TSNode> args = named_children(field(node, "arguments"));
        std::optional<std::string_view> positional, path_segment;
        for (TSNode a : args) {
          // Only the first symbol or string counts as the name; further ones are ignored.
          if (!positional && (is(a, "simple_symbol") || is(a, "string"))) positional = scope_literal(a, fc.source);
          if (is(a, "pair") && trim_colons_spaces(text_of(field(a, "key"), fc.source)) == "path")
            path_segment = scope_literal(field(a, "value"), fc.source);
        }
        // `path:` beats the positional name for the URL, while the module below still uses the
        // name. `namespace :admin, path: "manage"` gives the prefix "manage" and the module
        // "admin".
        std::string_view segment = trim(path_segment.value_or(positional.value_or(std::string_view{})));
        while (!segment.empty() && segment.front() == '/') segment.remove_prefix(1);
        while (!segment.empty() && segment.back() == '/') segment.remove_suffix(1);
        // A namespace names the controllers' module too; a scope only with module:.
        std::string_view module = method == "namespace" ? trim(positional.value_or(std::string_view{}))
                                                        : name_literal(option(args, "module", fc.source), fc.source);
        while (!module.empty() && module.front() == '/') module.remove_prefix(1);
        RouteScope inner = scope;
        // A scope that adds no path, such as one with only `module:`, leaves the prefix alone and
        // is not counted.
        if (!segment.empty()) {
          ++counters.scopes;
          inner.prefix = ep::join_path(scope.prefix, segment);
        }
        if (!module.empty()) inner.module = join_module(scope.module, module);
        // Actions named without a path no longer refer to the outer resource in here, though the
        // prefix still includes that resource's nested path.
        inner.resource.reset();
        scopes.push_back(std::move(inner));
        push_block(node, scopes.size() - 1);
        continue;
      }
      // Outside a resource these names have no special meaning, and the call is walked like any
      // other.
      if ((method == "member" || method == "collection") && scope.resource) {
        RouteScope inner = scope;
        inner.resource->within = method == "member" ? Within::Member : Within::Collection;
        // The prefix changes along with `within`, because paths containing a slash and nested
        // resources use the prefix and not the resource's own fields.
        inner.prefix = method == "member" ? scope.resource->member : scope.resource->collection;
        scopes.push_back(std::move(inner));
        push_block(node, scopes.size() - 1);
        continue;
      }
      // One call can add several nodes, so the number of routes is taken from how much the list
      // grew.
      const std::size_t before = st.nodes.size();
      std::optional<RouteScope> inner;
      if (!present(field(node, "arguments"))) {
        // No route without arguments.
      } else if (method == "resources" || method == "resource") {
        inner = resource_call(node, method == "resources", scope, out);
      } else if (method == "root") {
        const std::vector<TSNode> args = named_children(field(node, "arguments"));
        std::optional<std::string> handler;
        if (!args.empty() && is(args.front(), "string"))
          handler = join_module(scope.module, strip_quotes(text_of(args.front(), fc.source)));
        // The root route sits at the prefix itself, so inside `namespace :admin` it belongs to
        // admin and not to the top of the site.
        out.route("GET", ep::join_path(scope.prefix, "/"), handler, row32(node));
      } else if (auto verb = rails_verb(method)) {
        verb_call(node, *verb, scope, out);
      }
      // Only routes under a non-empty prefix are counted, and the blocks of resources provide one
      // as well.
      if (!scope.prefix.empty()) counters.routes += st.nodes.size() - before;
      if (inner) {
        // The scope must be stored before push_block, which refers to it by its index, the last in
        // the deque.
        scopes.push_back(std::move(*inner));
        push_block(node, scopes.size() - 1);
        continue;
      }
    }
    const std::vector<TSNode> kids = named_children(node);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, scope_index);
  }
}

void scan_verb_blocks(TSNode root, const FileCtx& fc, RubyParseState& st) {
  static constexpr std::pair<std::string_view, std::string_view> VERBS[] = {
      {"get", "GET"},         {"post", "POST"},   {"put", "PUT"},   {"patch", "PATCH"},    {"delete", "DELETE"},
      {"head", "HEAD"},       {"options", "OPTIONS"}, {"link", "LINK"}, {"unlink", "UNLINK"}};
  // A route's path is a quoted string starting with "/" (its quotes
  // stripped): the slash of a quote-slash pair lies inside the route's call.
  // A file without one has no route, and the walk enters only subtrees that
  // hold one, in the order a full walk keeps their calls.
  thread_local std::vector<std::uint32_t> slashes;
  // The vector lives as long as the thread and keeps its memory between files, so positions from
  // the previous file must be dropped here.
  slashes.clear();
  // An interpolation may lead a path ("#{base}/x"): its start counts as one.
  for (std::size_t at = fc.source.find('/', 1); at != std::string_view::npos; at = fc.source.find('/', at + 1))
    if (fc.source[at - 1] == '\'' || fc.source[at - 1] == '"' || fc.source[at - 1] == '}')
      slashes.push_back(static_cast<std::uint32_t>(at));
  if (slashes.empty()) return;
  static thread_local vesk_grammars::SymbolCodes call_code([](std::string_view k) -> std::uint8_t { return k == "call"; });
  thread_local std::vector<TSNode> calls;
  calls.clear();
  vesk_grammars::append_walked(root, calls, [](TSNode n) {
    const std::uint32_t start = ts_node_start_byte(n);
    // Positions were appended in ascending order, which the binary search relies on. With one
    // slash at byte 40, a node spanning 10 to 30 is skipped and one spanning 35 to 60 is entered.
    const auto next = std::lower_bound(slashes.begin(), slashes.end(), start);
    if (next == slashes.end() || *next >= ts_node_end_byte(n)) return vesk_grammars::WalkStep::Skip;
    // A kept call is entered too, so routes written inside the block of another call, such as a
    // namespace, are found as well.
    return call_code(n) != 0 ? vesk_grammars::WalkStep::EnterKeep : vesk_grammars::WalkStep::Enter;
  });
  for (const TSNode n : calls) {
    if (!present(field(n, "receiver"))) {
      const std::string_view method = text_of(field(n, "method"), fc.source);
      std::optional<std::string_view> verb;
      for (const auto& [word, v] : VERBS)
        if (word == method) verb = v;
      const std::vector<TSNode> args = verb ? named_children(field(n, "arguments")) : std::vector<TSNode>{};
      if (verb && !args.empty() && is(args.front(), "string")) {
        std::optional<ptl::PathTemplate> built;
        // A string with an interpolation is turned into a template whose text replaces the quoted
        // source; if no template results, the stripped source text is used instead.
        if (rb_built(args.front()))
          if ((built = rb_path(args.front(), TSNode{}, fc.source, st))) built->text = ptl::joined_text(built->text);
        const std::string_view path = built ? std::string_view(built->text) : strip_quotes(text_of(args.front(), fc.source));
        const std::vector<TSNode> kids = named_children(n);
        // The block is looked for in its field and also as the last child, so either shape of the
        // tree counts.
        const bool has_block = present(field(n, "block")) ||
                               (!kids.empty() && (is(kids.back(), "block") || is(kids.back(), "do_block")));
        // `get "items" do` emits nothing, because a path has to start with a slash or with a hole
        // that may stand for one.
        if (!path.empty() && (path.front() == '/' || path.starts_with(ptl::HOLE)) && has_block)
          emit_rails_route(*verb, path, std::nullopt, fc, row32(n), st, built ? &*built : nullptr);
      }
    }
  }
}

}  // namespace vesk_parser_ruby
