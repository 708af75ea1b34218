#pragma once
// The navigation index: names, kinds, parents, children, types and facts of
// nodes, keyed by NodeId. Nodes themselves carry none of this.
//
// Variant order of Mount and NavFact is their stored index: never reorder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/node_map.h"

namespace vesk_code_domain {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::NodeMap;

// Where a router's path prefix comes from.
namespace mount {
// Known in the file; empty for a router constructed on the spot.
struct Prefix {
  std::string prefix;
  bool operator==(const Prefix&) const = default;
};
// The `index` of a Param that stands for what the function returns: a router
// it makes and returns has the prefixes its callers mount the result under.
inline constexpr std::uint32_t RESULT = 0xFFFFFFFFu;
// Parameter `index` (0-based) of function `fn_qname`, then `suffix`.
struct Param {
  std::string fn_qname;
  std::uint32_t index = 0;
  std::string suffix;
  bool operator==(const Param&) const = default;
};
// Whatever is stored in field `field` of type `owner`, then `suffix`.
struct Field {
  std::string owner;
  std::string field;
  std::string suffix;
  bool operator==(const Field&) const = default;
};
}  // namespace mount

using Mount = std::variant<mount::Prefix, mount::Param, mount::Field>;

// Typed facts attached to a node. Lines are unsigned 32-bit as the writer reports them.
namespace nav_fact {
// Function `name` declared inside C++ namespace `ns` (on the module node).
struct DeclaresFn {
  std::string ns;
  std::string name;
  bool operator==(const DeclaresFn&) const = default;
};
// `using namespace ns;` standing in scope `within`.
struct UsingNamespace {
  std::string within;
  std::string ns;
  bool operator==(const UsingNamespace&) const = default;
};
// `using ns::name;` standing in scope `within`.
struct UsingName {
  std::string within;
  std::string ns;
  std::string name;
  bool operator==(const UsingName&) const = default;
};
// At `line`, a call of `callee` passes a router as argument `arg` (0-based).
struct MountArg {
  std::uint32_t line = 0;
  std::string callee;
  std::uint32_t arg = 0;
  Mount mount;
  bool operator==(const MountArg&) const = default;
};
// A router stored in field `field` of type `owner`.
struct FieldMount {
  std::string owner;
  std::string field;
  Mount mount;
  bool operator==(const FieldMount&) const = default;
};
// A file-local (static) C or C++ function of the module.
struct StaticFn {
  std::string name;
  bool operator==(const StaticFn&) const = default;
};
// A client declared through `via` with the literal host or URL `host`.
struct ClientHost {
  std::string via;
  std::string host;
  std::uint32_t line = 0;
  bool operator==(const ClientHost&) const = default;
};
// An HTTP client created with the base-URL expression `expr` (source text).
struct ClientBase {
  std::string via;
  std::string expr;
  std::uint32_t line = 0;
  bool operator==(const ClientBase&) const = default;
};
// Constant `name` holds the literal text `value`.
struct ValueLiteral {
  std::string name;
  std::string value;
  bool operator==(const ValueLiteral&) const = default;
};
// The method is abstract (declared without a body).
struct AbstractMethod {
  bool operator==(const AbstractMethod&) const = default;
};
// The prefix a URL-building function puts before its paths: the prefix's
// name as written in the source (e.g. "apiPrefix", "#basePath").
struct UrlPrefix {
  std::string name;
  bool operator==(const UrlPrefix&) const = default;
};
// Type `name` is declared as the type whose text is `shape`.
struct TypeAlias {
  std::string name;
  std::string shape;
  bool operator==(const TypeAlias&) const = default;
};
// The file's module declares this package (Java and Kotlin; "" for the
// default package) or namespace (C#: one fact per namespace the file declares).
struct Package {
  std::string name;  // dotted as written, "a.b.c"
  bool operator==(const Package&) const = default;
};
// One declaration of a Swift function or initialiser of this name (overloads
// of one name share a node and list one fact each). `labels` holds one
// "label:" per parameter, "_:" for a parameter without one; `kinds` one byte
// per parameter: 'r' required, 'd' with a default value, 'v' variadic.
// `file_only`: private or fileprivate, so only its own file may call it.
struct Parameters {
  std::string labels;
  std::string kinds;
  std::string file;  // the declaring file's path, only when `file_only`
  bool file_only = false;
  bool operator==(const Parameters&) const = default;
};
// A route declared on the router variable `router` of the Python module
// `module` (a FastAPI APIRouter): the prefixes it is mounted under elsewhere
// go before its path.
struct RouterRoute {
  std::string module;
  std::string router;
  bool operator==(const RouterRoute&) const = default;
};
// `router.include_router(mounted, prefix=prefix)` in the module: `mounted`
// (a name or a dotted name, as written) serves under `router`'s paths, and
// under `router_prefix`, the path `router` has in the module itself (the
// prefix it is made with, and the module's own mounts of it). Prefixes built
// from parts hold "${…}" per substitution; `written` and `keys` list them,
// those of `router_prefix` first, as PathHoles does for a route.
struct RouterMount {
  std::string router;
  std::string mounted;
  std::string prefix;
  std::string router_prefix;
  std::vector<std::string> written;
  std::vector<std::string> keys;
  bool operator==(const RouterMount&) const = default;
};
// A JavaScript or TypeScript route declared on parameter `arg` (0-based) of
// the function its module exports as `name` ("default" for the default
// export): a route only when some call hands that parameter a server router
// or app.
struct ParamRoute {
  std::string name;
  std::uint32_t arg = 0;
  bool operator==(const ParamRoute&) const = default;
};
// The module calls the function that module `spec` (as written) exports as
// `name`, handing argument `arg` a server router or app; when `via` is not
// empty, handing it the module's own parameter `via_arg` of the function it
// exports as `via` (a router only when that parameter is handed one).
struct PassesRouter {
  std::string spec;
  std::string name;
  std::uint32_t arg = 0;
  std::string via;
  std::uint32_t via_arg = 0;
  bool operator==(const PassesRouter&) const = default;
};
// The function literal handed to a router method call as its last argument
// (`router.get('/x', async (req, res) => ...)`), whose path literal starts at
// byte `at` of the file: the route's handler when the call declares a route.
// Held only between a TypeScript parse and its route extraction.
struct RouteHandler {
  std::uint32_t at = 0;
  bool operator==(const RouteHandler&) const = default;
};
// A Django URL pattern of the Python module `module` (its qualified name):
// the patterns that include that module go before it.
struct UrlPattern {
  std::string module;
  bool operator==(const UrlPattern&) const = default;
};
// `path(prefix, include(target))` in the module: every pattern of the module
// `target` names serves under `prefix` (a Django pattern as written). The
// target is a dotted module path (`"releases.urls"`), or, when `named`, a
// name or dotted name the module binds (`include(blog_urls)`).
struct UrlInclude {
  std::string target;
  std::string prefix;
  bool named = false;
  bool operator==(const UrlInclude&) const = default;
};
// The type declares `count` type parameters (C# `class Repo<T, U>`: 2); a
// type without this fact declares none. C# tells types apart by it: `Repo`
// and `Repo<T>` are two types.
struct TypeParameters {
  std::uint32_t count = 0;
  bool operator==(const TypeParameters&) const = default;
};
// The module keeps a supertest agent under `name`: a variable or a member
// assigned one (`const agent = request(app)`, `exports.agent = ...`,
// `g.request = supertest.agent(app)` in a hook), or, when `global`, a global
// (`global.request = supertest(app)`): another file's `helper.agent.get('/x')`
// (or `request.get('/x')`) sends the test's request.
struct AgentMember {
  std::string name;
  bool global = false;
  bool operator==(const AgentMember&) const = default;
};
// A route whose path holds substitutions ("${…}", in path order): each one's
// expression as written (a constant the overlay pins by that name folds in)
// and the key of the declaration that may fix its value ("" for none), read
// once every file of the repository is parsed.
struct PathHoles {
  std::vector<std::string> written;
  std::vector<std::string> keys;
  bool operator==(const PathHoles&) const = default;
};
// ASP.NET conventional routing. On a module: `pattern` is a controller route
// pattern it maps (MapControllerRoute(pattern: "{controller=Home}/{action=
// Index}/{id?}"), MapDefaultControllerRoute()). On a route: the action it
// stands for, which carries no template of its own in a controller with no
// [Route], by its `controller` (the class's name without "Controller") and
// `action` names; the repository's patterns give its path.
struct ControllerRoute {
  std::string pattern;
  std::string controller;
  std::string action;
  bool operator==(const ControllerRoute&) const = default;
};
// The module is a script (TypeScript and JavaScript: it imports, exports
// and requires nothing): its top-level declarations are global, seen by
// every file of the repository without an import.
struct Script {
  bool operator==(const Script&) const = default;
};
}  // namespace nav_fact

using NavFact = std::variant<nav_fact::DeclaresFn,      // 0
                             nav_fact::UsingNamespace,  // 1
                             nav_fact::UsingName,       // 2
                             nav_fact::MountArg,        // 3
                             nav_fact::FieldMount,      // 4
                             nav_fact::StaticFn,        // 5
                             nav_fact::ClientHost,      // 6
                             nav_fact::ClientBase,      // 7
                             nav_fact::ValueLiteral,    // 8
                             nav_fact::AbstractMethod,  // 9
                             nav_fact::UrlPrefix,       // 10
                             nav_fact::TypeAlias,       // 11
                             nav_fact::Package,         // 12
                             nav_fact::Parameters,      // 13
                             nav_fact::RouterRoute,     // 14
                             nav_fact::RouterMount,     // 15
                             nav_fact::ParamRoute,      // 16
                             nav_fact::PassesRouter,    // 17
                             nav_fact::RouteHandler,    // 18
                             nav_fact::UrlPattern,      // 19
                             nav_fact::UrlInclude,      // 20
                             nav_fact::TypeParameters,  // 21
                             nav_fact::AgentMember,     // 22
                             nav_fact::PathHoles,       // 23
                             nav_fact::ControllerRoute,  // 24
                             nav_fact::Script>;          // 25

// Text to text (field or local name to its type text).
using TextMap = std::unordered_map<std::string, std::string>;

// Ten per-node maps (NodeMap: flat and fast to look up, references to entries
// stable across inserts); nothing may depend on their iteration order
// (writers that need a stable order sort by NodeId). A default CodeNav is
// empty.
struct CodeNav {
  NodeMap<std::string> names;                 // short name
  NodeMap<std::string> qnames;                // "::"-joined qualified name
  NodeMap<NodeKindId> kinds;
  NodeMap<NodeId> parents;
  NodeMap<std::vector<NodeId>> children;      // recording order
  NodeMap<TextMap> field_types;               // owner type -> field -> type
  NodeMap<TextMap> local_types;               // scope -> local -> type ("" = untyped)
  NodeMap<std::vector<NavFact>> facts;        // no duplicates, recording order
  NodeMap<std::string> return_types;
  NodeMap<std::string> method_sigs;

  bool operator==(const CodeNav&) const = default;

  // Sets name, qname and kind (replacing). With a parent: sets parents[id] and
  // appends id to children[parent] without searching (a repeat lists it twice;
  // a new parent leaves it in the old parent's list too).
  void record(NodeId id, std::string_view name, std::string_view qname, NodeKindId kind,
              std::optional<NodeId> parent = std::nullopt);
  // Appends the fact unless an equal fact is already listed for id.
  void record_fact(NodeId id, NavFact fact);
  // record_fact for each fact of the batch in order, at a cost linear in the
  // facts listed and given (where one record_fact per fact scans the list).
  void record_facts(NodeId id, std::vector<NavFact> batch);
  // Empty field or type: nothing. Otherwise sets (replacing) owner's field type.
  void record_field_type(NodeId owner, std::string_view field, std::string_view type);
  // Empty name: nothing. New name: stored with its type (may be empty). Same
  // name with a different type: the type becomes "" and stays so.
  void record_local_type(NodeId scope, std::string_view name, std::string_view type);
  // Empty text: nothing (an earlier text stays). Otherwise sets (replacing).
  void record_return_type(NodeId id, std::string_view text);
  void record_method_sig(NodeId id, std::string_view text);
};

}  // namespace vesk_code_domain
