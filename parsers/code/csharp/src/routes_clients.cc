// Minimal-API route registrations (MapGet and the like under MapGroup
// prefixes) and HTTP client calls (HttpClient methods, request messages and
// verb attributes on client interfaces).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_csharp {

namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;

namespace {

struct NameVerb {
  std::string_view name;
  std::string_view verb;
};

constexpr std::array<NameVerb, 7> MAP_VERB_METHODS = {{{"MapGet", "GET"},
                                                        {"MapPost", "POST"},
                                                        {"MapPut", "PUT"},
                                                        {"MapDelete", "DELETE"},
                                                        {"MapPatch", "PATCH"},
                                                        {"MapHead", "HEAD"},
                                                        {"MapOptions", "OPTIONS"}}};

// SendAsync has no row because it takes its verb and URL from an HttpRequestMessage, which
// client_walk reads where the message is created.
constexpr std::array<NameVerb, 13> HTTP_CLIENT_METHODS = {{{"GetAsync", "GET"},
                                                            {"GetStringAsync", "GET"},
                                                            {"GetStreamAsync", "GET"},
                                                            {"GetByteArrayAsync", "GET"},
                                                            {"GetFromJsonAsync", "GET"},
                                                            {"PostAsync", "POST"},
                                                            {"PostAsJsonAsync", "POST"},
                                                            {"PutAsync", "PUT"},
                                                            {"PutAsJsonAsync", "PUT"},
                                                            {"PatchAsync", "PATCH"},
                                                            {"PatchAsJsonAsync", "PATCH"},
                                                            {"DeleteAsync", "DELETE"},
                                                            {"DeleteFromJsonAsync", "DELETE"}}};

// Members of HttpMethod, as in `HttpMethod.Get`, the first argument of a request message.
constexpr std::array<NameVerb, 8> HTTP_METHOD_MEMBERS = {{{"Get", "GET"},
                                                           {"Put", "PUT"},
                                                           {"Post", "POST"},
                                                           {"Head", "HEAD"},
                                                           {"Patch", "PATCH"},
                                                           {"Trace", "TRACE"},
                                                           {"Delete", "DELETE"},
                                                           {"Options", "OPTIONS"}}};

constexpr std::array<NameVerb, 7> CLIENT_VERB_ATTRIBUTES = {{{"Get", "GET"},
                                                              {"Post", "POST"},
                                                              {"Put", "PUT"},
                                                              {"Delete", "DELETE"},
                                                              {"Patch", "PATCH"},
                                                              {"Head", "HEAD"},
                                                              {"Options", "OPTIONS"}}};

// The match is exact and case-sensitive. The returned view points into a string literal of the
// table, so it may be kept.
template <std::size_t N>
std::optional<std::string_view> verb_of(const std::array<NameVerb, N>& table, std::string_view name) {
  for (const auto& row : table)
    if (row.name == name) return row.verb;
  return std::nullopt;
}

// The called member's name and the call's function node, for x.Name(...).
std::optional<std::string> called_member(TSNode call, std::string_view source) {
  TSNode fn = field(call, "function");
  if (!is(fn, "member_access_expression")) return std::nullopt;
  return member_name_text(fn, source);
}

// Shared last step for calls, request messages and attributes. It returns false, adding nothing,
// when the template does not read as a client URL, and callers count an endpoint only on true. The
// url is taken by value because its text is rewritten here.
bool emit_client_endpoint(std::string_view verb, vesk_code_domain::path_template::PathTemplate url, TSNode at,
                          const FileCtx& fc, NodeId caller, CsharpParseState& st) {
  // Redaction comes before parsing, so the path and the extra data derived from the template are
  // made from the redacted text.
  url.text = redact(url.text);
  auto read = ep::client_template_url(url);
  if (!read) return false;
  const TSPoint p = ts_node_start_point(at);
  ep::ClientEndpoint ce{std::string(verb),
                        std::move(read->path),
                        std::string(fc.path),
                        std::uint64_t{p.row} + 1,
                        std::uint64_t{p.column} + 1,
                        read->confidence};
  ep::push_client_endpoint_with(fc.repo, ce, read->extra, caller, st.nodes, st.edges, st.nav, st.endpoint_ids);
  // Cites the edge that the push just appended, so nothing may add another edge between these two
  // calls.
  ep::cite_call_site(st.edges.back(), "csharp", ce.line);
  return true;
}

}  // namespace

namespace {

// What the receivers before a Map call say about its group: the prefix of the
// MapGroup literals (and of a group variable the chain starts from), whether
// any group was seen, and whether every MapGroup on the way had a literal.
struct GroupChain {
  // The prefix keeps whatever could be read even when literal is false; route_groups checks the
  // flag before it binds a variable to the prefix.
  std::string prefix;
  bool grouped = false;
  bool literal = true;
};

// Follows the receivers backwards from `receiver`: MapGroup calls add their
// literal; other calls that are no Map call (WithTags, RequireAuthorization,
// …) configure the same group and are passed; a variable bound to a group
// gives that group's prefix; anything else ends the chain. A MapGroup whose
// prefix is not a literal ends it too, keeping the literals after it.
GroupChain group_chain(TSNode receiver, std::string_view source, const RouteGroups& groups) {
  // For `app.MapGroup("/api").WithTags("x").MapGroup("/v1").MapGet(...)` the walk starts at the
  // "/v1" call, passes WithTags, collects "/api" and stops at `app`. The literals are then "/v1",
  // "/api", the reverse of the order in which they apply.
  GroupChain out;
  std::vector<std::string> literals;
  std::string base;
  for (TSNode current = receiver;;) {
    if (is(current, "identifier")) {
      // A hit sets grouped even with no MapGroup in the chain, so `var b = a.WithTags("x")`
      // inherits the prefix of a.
      if (auto at = groups.find(text_of(current, source)); at != groups.end()) {
        base = at->second;
        out.grouped = true;
      }
      break;
    }
    if (!is(current, "invocation_expression")) break;
    TSNode fn = field(current, "function");
    if (!is(fn, "member_access_expression")) break;
    auto name = member_name_text(fn, source);
    if (!name) break;
    // This test must precede the one for names starting with "Map", which MapGroup would also
    // match and which ends the chain.
    if (*name == "MapGroup") {
      auto first = nth_arg_expr(current, 0);
      auto lit = first ? string_literal_text(*first, source) : std::nullopt;
      if (!lit) {
        out.literal = false;
        break;
      }
      literals.push_back(std::move(*lit));
      out.grouped = true;
    } else if (name->starts_with("Map")) {
      break;
    }
    // Each step moves to the receiver, a node inside the current one, so the loop ends.
    current = field(fn, "expression");
  }
  // The variable's prefix is outermost, then the literals from last collected to first.
  out.prefix = std::move(base);
  for (auto it = literals.rbegin(); it != literals.rend(); ++it) out.prefix = ep::join_path(out.prefix, *it);
  return out;
}

}  // namespace

// Maps each variable bound once to a literal group onto its full prefix. The sets of assigned
// names span all roots, so one name bound in two of the walked roots gets no prefix.
RouteGroups route_groups(std::span<const TSNode> roots, std::string_view source) {
  RouteGroups groups;
  std::set<std::string, std::less<>> assigned, reassigned;
  for (TSNode root : roots) {
    // A cheap text test that spares walking roots in which no group can be made.
    if (text_of(root, source).find("MapGroup") == std::string_view::npos) continue;
    std::vector<TSNode> stack{root};
    while (!stack.empty()) {
      TSNode n = stack.back();
      stack.pop_back();
      const std::vector<TSNode> children = named_children(n);
      // Children are pushed in reverse so that nodes come off the stack in source order. `var v1 =
      // api.MapGroup("/v1")` needs `api` to be in groups already.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
      TSNode name{}, value{};
      if (is(n, "variable_declarator")) {
        name = field(n, "name");
        if (!children.empty() && !ts_node_eq(children.back(), name)) value = children.back();
      } else if (is(n, "assignment_expression")) {
        // The value stays null here, so an assignment counts towards the name but does not bind a
        // group. `g` declared bare and then assigned is seen twice and ends without a prefix.
        name = field(n, "left");
      }
      if (!is(name, "identifier")) continue;
      std::string var(text_of(name, source));
      // A variable assigned twice holds no one group.
      if (!assigned.insert(var).second) {
        reassigned.insert(std::move(var));
        continue;
      }
      if (!is(value, "invocation_expression")) continue;
      GroupChain chain = group_chain(value, source, groups);
      // Both flags are needed: grouped rules out ordinary calls, and literal rules out a chain
      // whose outer prefix is unknown.
      if (chain.grouped && chain.literal) groups.emplace(std::move(var), std::move(chain.prefix));
    }
  }
  // The first binding may already be in groups, so it is taken out here. A variable built from it
  // keeps the prefix worked out during the walk.
  for (const auto& var : reassigned) groups.erase(var);
  return groups;
}

// Starts at the receiver, so the Map call itself is not part of the chain. Without a group the
// prefix is empty.
std::string map_group_prefix(TSNode member_access, std::string_view source, const RouteGroups& groups) {
  return group_chain(field(member_access, "expression"), source, groups).prefix;
}

namespace {

// `app.MapDefaultControllerRoute()`, `app.MapControllerRoute("default",
// "{controller=Home}/{action=Index}/{id?}")` (the pattern named `pattern:` or
// second), `routes.MapRoute(name: "default", template: "...")`: the module
// maps that controller route pattern. Whether the call is one.
bool record_controller_pattern(TSNode call, std::string_view member, const FileCtx& fc, CsharpParseState& st) {
  namespace nf = vesk_code_domain::nav_fact;
  if (member == "MapDefaultControllerRoute") {
    st.nav.record_fact(fc.module, nf::ControllerRoute{std::string(ep::DEFAULT_CONTROLLER_PATTERN), {}, {}});
    return true;
  }
  if (member != "MapControllerRoute" && member != "MapRoute") return false;
  std::optional<std::string> pattern;
  // Counts unlabelled arguments alone. In `("default", "{controller=Home}")` the first has index 0
  // and the second, at index 1, is the pattern.
  std::uint32_t positional = 0;
  const TSNode args = field(call, "arguments");
  for (TSNode a : named_children(args)) {
    if (!is(a, "argument")) continue;
    const TSNode label = field(a, "name");
    TSNode value{};
    // The value is the first child other than the label, which comes before it in `pattern:
    // "..."`.
    for (TSNode c : named_children(a))
      if (!present(label) || !ts_node_eq(c, label)) {
        value = c;
        break;
      }
    if (!present(value)) continue;
    if (present(label)) {
      const std::string_view l = text_of(label, fc.source);
      // A labelled pattern stands over a positional one, since the branch below requires that none
      // has been found yet.
      if (l == "pattern" || l == "template") pattern = string_literal_text(value, fc.source);
    } else if (positional++ == 1 && !pattern) {
      pattern = string_literal_text(value, fc.source);
    }
  }
  // A pattern that is not a string literal records nothing, but the call still returns true so
  // that it is not tried as a verb route.
  if (pattern) st.nav.record_fact(fc.module, nf::ControllerRoute{redact(*pattern), {}, {}});
  return true;
}

}  // namespace

// Returns 1 when a route node was emitted and 0 otherwise, so callers can add up the results.
// Conventional controller patterns are recorded on the way and count as 0.
std::uint64_t minimal_api_route_at(TSNode n, const RouteGroups& groups, const FileCtx& fc, NodeId owner,
                                   CsharpParseState& st, std::string_view type_name, TSNode body) {
  TSNode fn = field(n, "function");
  if (!is(fn, "member_access_expression")) return 0;
  auto member = member_name_text(fn, fc.source);
  if (!member) return 0;
  if (record_controller_pattern(n, *member, fc, st)) return 0;
  auto verb = verb_of(MAP_VERB_METHODS, *member);
  if (!verb) return 0;
  auto first = nth_arg_expr(n, 0);
  if (!first) return 0;
  std::optional<vesk_code_domain::path_template::PathTemplate> built;
  auto tmpl = string_literal_text(*first, fc.source);
  // A path built from parts (app.MapGet(ApiRoutes.Base + "/items", h), $"{prefix}/items").
  if (!tmpl && (built = cs_path(*first, type_name, body, fc.source, st))) tmpl = built->text;
  if (!tmpl) return 0;
  const std::string joined = ep::join_path(map_group_prefix(fn, fc.source, groups), *tmpl);
  // A path starting with a substitution is not passed through abs_path, because the unknown part
  // may already bring its own leading slash or more. Redaction comes last, over prefix and path
  // together.
  const std::string path = redact(joined.starts_with(vesk_code_domain::path_template::HOLE) ? joined : ep::abs_path(joined));
  const NodeId route = emit_route_node(*verb, path, n, fc, st, built ? &*built : nullptr);
  auto handler = nth_arg_expr(n, 1);
  std::optional<CallQualifier> named;
  // A handler given by name is left for later resolution: `List` becomes a bare name and
  // `Handlers.List` an attribute of `Handlers`. A lambda, a longer chain such as `A.B.List`, or no
  // handler at all leaves named empty.
  if (handler && is(*handler, "identifier")) {
    named = cq::Bare{std::string(text_of(*handler, fc.source))};
  } else if (handler && is(*handler, "member_access_expression")) {
    TSNode base = field(*handler, "expression");
    auto mname = member_name_text(*handler, fc.source);
    if (is(base, "identifier") && mname) named = cq::Attribute{std::string(text_of(base, fc.source)), *mname};
  }
  // Each route gets one HANDLED_BY link: a pending one when the handler has a name, otherwise an
  // edge straight to owner, the code that registers it.
  if (named)
    st.unresolved.push_back({route, fc.module, std::move(*named), ec::HANDLED_BY, row32(*handler)});
  else
    push_edge(st, route, owner, ec::HANDLED_BY);
  return 1;
}

std::uint64_t scan_minimal_api_routes(TSNode root, const RouteGroups& groups, const FileCtx& fc, NodeId owner,
                                      CsharpParseState& st) {
  // The buffer is reused between calls on a thread to save allocations, so it must be cleared
  // first, and nothing called from the loop below may enter this function again.
  thread_local std::vector<TSNode> calls;
  calls.clear();
  vesk_grammars::append_walked(root, calls, [](TSNode n) {
    switch (cs_walk_code(n)) {
      case CS_WALK_INVOCATION:
        // Kept calls are entered too, since in `app.MapGet(...).WithName(...)` the MapGet call
        // sits inside the outer one.
        return vesk_grammars::WalkStep::EnterKeep;
      case CS_WALK_OPAQUE:
        // An opaque subtree is skipped unless it holds a parse error, in which case calls may have
        // ended up inside it.
        return ts_node_has_error(n) ? vesk_grammars::WalkStep::Enter : vesk_grammars::WalkStep::Skip;
      default:
        return vesk_grammars::WalkStep::Enter;
    }
  });
  std::uint64_t count = 0;
  for (const TSNode n : calls) count += minimal_api_route_at(n, groups, fc, owner, st);
  return count;
}

// Looks at two shapes: a created request message, whose first argument names the verb and second
// the URL, and a client method whose name gives the verb. type_name and body_node let cs_path
// resolve constants and locals.
std::uint64_t client_walk(std::span<const BodyNode> body, const FileCtx& fc, NodeId caller, CsharpParseState& st,
                          std::string_view type_name, TSNode body_node) {
  std::uint64_t count = 0;
  for (const BodyNode& b : body) {
    if (b.nested) continue;
    const TSNode n = b.node;
    if (cs_walk_code(n) == CS_WALK_CREATION) {
      const std::string_view type = trim(text_of(field(n, "type"), fc.source));
      // 18 is the length of "HttpRequestMessage". The suffix test also accepts a qualified name
      // such as `System.Net.Http.HttpRequestMessage`.
      if (type.size() < 18 || !type.ends_with("HttpRequestMessage")) continue;
      auto method = nth_arg_expr(n, 0);
      // The verb has to be written as a member; a variable or `new HttpMethod("X")` is passed
      // over.
      if (!method || !is(*method, "member_access_expression")) continue;
      auto member = member_name_text(*method, fc.source);
      auto verb = member ? verb_of(HTTP_METHOD_MEMBERS, *member) : std::nullopt;
      auto second = nth_arg_expr(n, 1);
      auto url = verb && second ? cs_path(*second, type_name, body_node, fc.source, st) : std::nullopt;
      if (url && emit_client_endpoint(*verb, std::move(*url), n, fc, caller, st)) ++count;
    } else if (cs_walk_code(n) == CS_WALK_INVOCATION) {
      auto member = called_member(n, fc.source);
      // The receiver's type is not checked, so a method of the same name on another object gets
      // this far. What then keeps it out is emit_client_endpoint refusing a template that is no
      // client URL.
      auto verb = member ? verb_of(HTTP_CLIENT_METHODS, *member) : std::nullopt;
      if (!verb) continue;
      auto first = nth_arg_expr(n, 0);
      auto url = first ? cs_path(*first, type_name, body_node, fc.source, st) : std::nullopt;
      if (url && emit_client_endpoint(*verb, std::move(*url), n, fc, caller, st)) ++count;
    }
  }
  return count;
}

// Handles declarations whose attribute carries verb and path, such as `[Get("/users")]`. An
// attribute without an argument has no path and is skipped.
std::uint64_t client_verb_attributes(TSNode decl, const FileCtx& fc, NodeId caller, CsharpParseState& st) {
  std::uint64_t count = 0;
  for (const auto& a : own_attribute_nodes(decl, fc.source)) {
    auto verb = verb_of(CLIENT_VERB_ATTRIBUTES, a.name);
    if (!verb || !a.arg) continue;
    // The argument is wrapped as a one-literal template so that it takes the same route as built
    // URLs. The dereference of take() relies on the literal having been written first.
    vesk_code_domain::path_template::Builder literal;
    literal.literal(*a.arg);
    if (emit_client_endpoint(*verb, *literal.take(), a.node, fc, caller, st)) ++count;
  }
  return count;
}

}  // namespace vesk_parser_csharp
