// Routes declared by code: the Ktor routing blocks of the syntax tree and
// dotted verb registrations found in the text.
#include <fmt/format.h>

#include "routes.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_kotlin::routes {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace endpoint = vesk_code_domain::endpoint;
using vesk_core::CellPayload;

// Matching is exact and case-sensitive: `get` gives GET, while `Get` and `route` give nothing. The
// returned view points at a string literal with static lifetime, so KtorCall::verb can hold it
// without a copy.
std::optional<std::string_view> ktor_verb(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> VERBS = {{{"get", "GET"},
                                                                                          {"post", "POST"},
                                                                                          {"put", "PUT"},
                                                                                          {"patch", "PATCH"},
                                                                                          {"delete", "DELETE"},
                                                                                          {"head", "HEAD"},
                                                                                          {"options", "OPTIONS"}}};
  for (const auto& [word, verb] : VERBS)
    if (word == name) return verb;
  return std::nullopt;
}

// Returns the bytes strictly between the two quote tokens as they stand in the source, with
// escapes and interpolations left unevaluated. `""` gives an empty string, not nullopt; nullopt
// means the node is absent, is not closed by a double-quote token at both ends, or holds invalid
// UTF-8.
std::optional<std::string> literal_body(TSNode literal, std::string_view source) {
  const std::uint32_t count = present(literal) ? ts_node_child_count(literal) : 0;
  if (count < 2) return std::nullopt;
  const TSNode first = ts_node_child(literal, 0), last = ts_node_child(literal, count - 1);
  if (kind_of(first) != "\"" || kind_of(last) != "\"" || ts_node_eq(first, last)) return std::nullopt;
  const std::uint32_t s = ts_node_end_byte(first), e = ts_node_start_byte(last);
  // Both bounds are checked first because substr throws on a start past the end, and a reversed
  // range would wrap the unsigned length.
  if (s > e || e > source.size()) return std::nullopt;
  const std::string_view body = source.substr(s, e - s);
  if (!vesk_core::json::is_valid_utf8(body)) return std::nullopt;
  return std::string(body);
}

// Tells two tree forms apart by the first named child of a call that has a trailing lambda. In
// `get { }` that child is the identifier itself; in `get("/x") { }` it is an inner call holding
// the name and the arguments, while the lambda sits on the outer call. Each early return without a
// match leaves the shape at None, which makes scan_ktor walk the node like ordinary code.
KtorCall ktor_call(TSNode call, std::string_view source) {
  KtorCall out;
  if (!is(call, "call_expression")) return out;
  const auto lambda = named_child_of_kind(call, {"annotated_lambda"});
  if (!lambda || ts_node_named_child_count(call) == 0) return out;
  const TSNode c = ts_node_named_child(call, 0);
  if (is(c, "identifier")) {
    // This form carries no path of its own. `route { }` also lands here and stays None, because
    // route is not a verb.
    if (auto verb = ktor_verb(text_of(c, source))) {
      out.shape = KtorCall::Shape::VerbBlock;
      out.verb = *verb;
      out.lambda = *lambda;
    }
    return out;
  }
  if (!is(c, "call_expression") || ts_node_named_child_count(c) == 0) return out;
  const TSNode n = ts_node_named_child(c, 0);
  if (!is(n, "identifier")) return out;
  const std::string_view name = text_of(n, source);
  std::optional<std::string_view> verb;
  // A route call keeps `verb` empty, and scan_ktor tests exactly that to open a new prefix instead
  // of emitting a route.
  if (name != "route") {
    verb = ktor_verb(name);
    if (!verb) return out;
  }
  const auto args = named_child_of_kind(c, {"value_arguments"});
  if (!args) return out;
  const auto arg = named_child_of_kind(*args, {"value_argument"});
  if (!arg || ts_node_named_child_count(*arg) == 0) return out;
  const TSNode s = ts_node_named_child(*arg, 0);
  if (!is(s, "string_literal")) return out;
  auto path = literal_body(s, source);
  if (!path) return out;
  // The fields are filled only after the last check has passed, so a None result never carries a
  // half-read path.
  out.shape = KtorCall::Shape::ScopedBlock;
  out.verb = verb;
  out.path = std::move(*path);
  out.args = *args;
  out.lambda = *lambda;
  return out;
}

namespace {

// Counting the dot as part of a word makes the boundary test refuse member calls such as
// `client.get("/x") {`; the letters make it refuse `forget("/x") {`.
bool is_boundary_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

}  // namespace

// The verb views come from the set's rows and the paths are copies, so the result does not need
// `t` to stay alive.
std::vector<std::pair<std::string_view, std::string>> hits(std::string_view t, const RoutePatternSet& set) {
  namespace ws = vesk_code_domain::unicode_ws;
  std::vector<std::pair<std::string_view, std::string>> out;
  for (const auto& [needle, verb] : set.rows) {
    // An empty needle ends the row list; searching for it would match at every position.
    if (needle.empty()) break;
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = t.find(needle, pos);
      if (at == std::string_view::npos) break;
      const std::size_t lit = at + needle.size();
      // A refused match resumes just after the needle, so the quoted text behind it is still
      // searched.
      if ((set.word_boundary && at > 0 && is_boundary_byte(t[at - 1])) ||
          (needle.front() == '.' && vesk_code_domain::endpoint::file_path_receiver(t, at))) {
        pos = lit;
        continue;
      }
      // A backslash takes the next byte with it, so an escaped quote does not end the path. A
      // backslash as the last byte can carry `i` past the end, hence the >= test below.
      std::size_t i = lit;
      while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
      // No closing quote is left in the text, so this needle is finished; the next row still
      // starts from the beginning.
      if (i >= t.size()) break;
      const std::string_view path = t.substr(lit, i - lit);
      pos = i + 1;
      if (path.empty() || path.front() != '/') continue;
      std::size_t j = pos;
      bool accepted = true;
      // For `get("/a") {` the scan stands on `) {` after the closing quote, skips the parenthesis
      // and the space, and accepts at the brace. For `get("/a").body()` it stops at the dot and
      // rejects.
      if (set.follow == FollowRule::Brace) {
        while (j < t.size()) {
          if (t[j] == ')') ++j;
          else if (std::size_t w = ws::ws_len_at(t, j)) j += w;
          else break;
        }
        accepted = j < t.size() && t[j] == '{';
      } else if (set.follow == FollowRule::Comma) {
        while (j < t.size())
          if (std::size_t w = ws::ws_len_at(t, j)) j += w;
          else break;
        accepted = j < t.size() && t[j] == ',';
      }
      if (accepted) out.emplace_back(verb, std::string(path));
    }
  }
  return out;
}

// Each needle ends with the opening quote, so the path begins right where the needle stops.
const RoutePatternSet KTOR_TEXT_PATTERNS{{{{"get(\"", "GET"},
                                           {"post(\"", "POST"},
                                           {"put(\"", "PUT"},
                                           {"patch(\"", "PATCH"},
                                           {"delete(\"", "DELETE"},
                                           {"head(\"", "HEAD"},
                                           {"options(\"", "OPTIONS"}}},
                                         FollowRule::Brace,
                                         true};
// These needles start with a dot, so the byte before them is normally the end of a receiver's name
// and a word boundary test would refuse nearly every call. The file_path_receiver check in hits
// does the filtering instead.
const RoutePatternSet DOTTED_UPPER_PATTERNS{{{{".GET(\"", "GET"},
                                              {".POST(\"", "POST"},
                                              {".PUT(\"", "PUT"},
                                              {".PATCH(\"", "PATCH"},
                                              {".DELETE(\"", "DELETE"},
                                              {".HEAD(\"", "HEAD"},
                                              {".OPTIONS(\"", "OPTIONS"}}},
                                            FollowRule::Free,
                                            false};
// The required comma leaves out one-argument lookups: `.get("/x")` stops at the parenthesis and is
// rejected, `.get("/x", handler)` is taken.
const RoutePatternSet DOTTED_LOWER_PATTERNS{{{{".get(\"", "GET"},
                                              {".post(\"", "POST"},
                                              {".put(\"", "PUT"},
                                              {".patch(\"", "PATCH"},
                                              {".delete(\"", "DELETE"},
                                              {".head(\"", "HEAD"},
                                              {".options(\"", "OPTIONS"}}},
                                            FollowRule::Comma,
                                            false};

// The key is claimed before anything is built, so a repeated name leaves the state untouched.
// `st.route_keys` is also used by the Spring routes, which keeps a route found both ways to a
// single node. The position cell needs both the node and the context.
void emit_route(std::string_view verb, std::string_view qname, std::optional<TSNode> at, const KotlinFileContext* ctx,
                RepoId repo, Confidence confidence, KotlinParseState& st) {
  if (!st.route_keys.emplace(qname).second) return;
  const NodeId id = code_id(repo, nk::ROUTE, qname);
  std::vector<Cell> cells{Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))}};
  if (at && ctx) cells.push_back(Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(*at, ctx->path))});
  st.nodes.push_back({id, repo, confidence, std::move(cells)});
  st.nav.record(id, qname, qname, nk::ROUTE);
}

// Walks the tree with an explicit stack instead of recursion. Children are pushed in reverse so
// that they pop in source order, which matters because emit_route keeps the position of the first
// occurrence of a route.
void scan_ktor(std::span<const TSNode> top, std::string_view source, const KotlinFileContext& ctx,
               KotlinParseState& st) {
  struct Item {
    TSNode node;
    NodeId owner;
    std::size_t prefix;
  };
  // Route blocks nested deeper than this are not followed: each level holds
  // its whole prefix, so a deep tower would cost memory quadratic in its height.
  constexpr std::size_t MAX_ROUTE_DEPTH = 64;
  // Stack items hold an index into `prefixes`, so all calls in one block share one string. Entry 0
  // is the empty top-level prefix. `prefix_depth` runs parallel to it, and the two must grow
  // together.
  std::vector<std::string> prefixes{""};
  std::vector<std::size_t> prefix_depth{0};
  std::vector<Item> stack;
  for (auto c = top.rbegin(); c != top.rend(); ++c) stack.push_back({*c, ctx.module_id, 0});
  std::set<std::pair<NodeId, NodeId>> pairs;
  std::set<std::string, std::less<>> found;
  auto push_children = [&](TSNode n, NodeId owner, std::size_t k) {
    const std::vector<TSNode> children = named_children(n);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, owner, k});
  };
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    // Routes inside a known function are handled by that function rather than by the module. A
    // function missing from the map leaves the enclosing owner in place.
    if (is(item.node, "function_declaration"))
      if (auto f = st.function_by_syntax_node.find(ts_node_start_byte(item.node)); f != st.function_by_syntax_node.end())
        item.owner = f->second;
    const KtorCall call = ktor_call(item.node, source);
    if (call.shape == KtorCall::Shape::None) {
      push_children(item.node, item.owner, item.prefix);
      continue;
    }
    if (call.verb) {
      const std::string& p = prefixes[item.prefix];
      std::optional<std::string> path;
      // Under a prefix, any path is composed with it, and a bare `get { }` contributes an empty
      // one. Without a prefix the path must start with a slash, so a top-level `get { }` or
      // `get("x") { }` yields no route.
      if (!p.empty()) path = endpoint::compose_route_path(p, call.path.value_or(""));
      else if (call.path && call.path->starts_with('/')) path = *call.path;
      if (path) {
        const std::string q = endpoint::route_qname(*call.verb, redact(*path));
        // This must be built from the same parts as the id in emit_route, which returns nothing
        // and may skip the node as already known.
        const NodeId id = code_id(ctx.repo, nk::ROUTE, q);
        emit_route(*call.verb, q, item.node, &ctx, ctx.repo, Confidence::Medium, st);
        // The edge is decided apart from the node: a second owner of a known route still gets its
        // own edge, while a repeat under the same owner adds none.
        if (pairs.emplace(id, item.owner).second) {
          st.edges.push_back({id, item.owner, ec::HANDLED_BY, Confidence::Medium, {}});
          ++st.counts[counter::HANDLED_BY];
        }
        found.insert(q);
      }
      stack.push_back({call.lambda, item.owner, item.prefix});
    } else if (prefix_depth[item.prefix] < MAX_ROUTE_DEPTH) {
      // At the depth limit the lambda is not pushed, so routes inside it are not seen; the call's
      // arguments are still walked below.
      prefix_depth.push_back(prefix_depth[item.prefix] + 1);
      prefixes.push_back(endpoint::join_path(prefixes[item.prefix], call.path.value_or("")));
      stack.push_back({call.lambda, item.owner, prefixes.size() - 1});
    }
    if (call.shape == KtorCall::Shape::ScopedBlock) stack.push_back({call.args, item.owner, item.prefix});
  }
  st.counts[counter::AST_ROUTES] += found.size();
  // The text scan here feeds a counter only and creates no nodes, so the two totals can be
  // compared.
  std::set<std::string, std::less<>> would_find;
  for (const auto& [verb, path] : hits(source, KTOR_TEXT_PATTERNS)) would_find.insert(fmt::format("{} {}", verb, path));
  st.counts[counter::TEXT_WOULD_FIND] += would_find.size();
}

namespace {

// The server libraries whose routes are registered as a lower-case verb
// method on the app or router with the path and a handler,
// app.get("/health", { ctx -> ... }): Javalin, Spark, Jooby, Helidon,
// Undertow and Ratpack, by package. The same call on anything else
// (m.put("/health", "anon") on a map) registers nothing, so that form counts
// only in a file importing one of them.
constexpr std::array<std::string_view, 7> ROUTE_SERVERS = {"io::javalin", "spark",       "io::jooby", "org::jooby",
                                                           "io::helidon", "io::undertow", "ratpack"};

// The match respects package boundaries: `spark` and `spark::x` count, `sparkling` does not. An
// import target that is neither a module nor a symbol leaves `p` empty and matches nothing.
bool imports_route_server(const KotlinParseState& st) {
  namespace it = vesk_code_domain::import_target;
  for (const auto& imp : st.imports) {
    std::string_view p;
    if (const auto* m = std::get_if<it::Module>(&imp.target)) p = m->path;
    else if (const auto* sym = std::get_if<it::Symbol>(&imp.target)) p = sym->module;
    for (std::string_view server : ROUTE_SERVERS)
      if (p == server || (p.starts_with(server) && p.substr(server.size()).starts_with("::"))) return true;
  }
  return false;
}

}  // namespace

void scan_text_routes(std::string_view source, RepoId repo, KotlinParseState& st) {
  const bool server = imports_route_server(st);
  for (const RoutePatternSet* set : {&DOTTED_UPPER_PATTERNS, &DOTTED_LOWER_PATTERNS}) {
    if (set == &DOTTED_LOWER_PATTERNS && !server) continue;
    // A text match has no syntax node or known handler, so these routes get neither a position nor
    // a HANDLED_BY edge.
    for (const auto& [verb, path] : hits(source, *set))
      emit_route(verb, fmt::format("{} {}", verb, redact(path)), std::nullopt, nullptr, repo, Confidence::Medium, st);
  }
}

}  // namespace vesk_parser_kotlin::routes
