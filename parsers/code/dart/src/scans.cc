// The passes around the declaration walk: names bound to a Dio client,
// navigation routes (GoRoute path keys) and server routes read from the raw
// text, Dio base URLs, and URL-shaped constants and getters.
#include <fmt/format.h>

#include <array>
#include <map>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_dart {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace nf = vesk_code_domain::nav_fact;

namespace {

// Paths longer than this are not routes.
constexpr std::size_t MAX_ROUTE_PATH = 256;

bool any_of_kind(std::string_view k, std::initializer_list<std::string_view> kinds) {
  for (std::string_view x : kinds)
    if (x == k) return true;
  return false;
}

// ---- Dio receivers

void dio_binding_at(TSNode n, std::string_view source, std::map<std::string, std::pair<bool, bool>>& flags) {
  // Notes what one declaration says about a name. The first flag means it was bound to Dio, the
  // second that it was bound to something else. A name may collect both from different places in
  // the file, and collect_dio_receivers then rejects it.
  const std::vector<TSNode> children = solid_children(n);
  std::size_t name_at = children.size();
  for (std::size_t i = 0; i < children.size(); ++i)
    if (is(children[i], "identifier")) {
      name_at = i;
      break;
    }
  if (name_at == children.size()) return;
  auto& [dio, other] = flags[std::string(text_of(children[name_at], source))];
  const std::string_view k = kind_of(n);
  TSNode type{};
  if (k == "initialized_identifier" || k == "static_final_declaration") {
    // In a list such as Dio a = x, b = y the type stands once, before the list, so it is looked up
    // as the sibling before the parent and applies to each name.
    const TSNode prev = ts_node_prev_named_sibling(ts_node_parent(n));
    if (is(prev, "type_identifier")) type = prev;
  } else {
    for (std::size_t i = 0; i < name_at; ++i)
      if (is(children[i], "type_identifier")) type = children[i];
  }
  // A written type settles the matter and the initialiser is not read: Object dio = Dio() sets the
  // second flag, not the first.
  if (present(type)) {
    (text_of(type, source) == "Dio" ? dio : other) = true;
    return;
  }
  if (k == "getter_signature" || k == "formal_parameter") return;
  if (name_at + 1 >= children.size()) return;
  const TSNode init = children[name_at + 1];
  std::string_view ctor;
  if (is(init, "method_invocation")) {
    if (const TSNode fn = field(init, "function"); is(fn, "identifier")) ctor = text_of(fn, source);
  } else if (is(init, "const_object_expression") || is(init, "new_expression")) {
    TSNode t = field(init, "type");
    if (!present(t)) t = child_of_kind(init, "type_identifier");
    ctor = text_of(t, source);
  }
  if (ctor.empty()) return;
  // Only a capitalised name is taken as a constructor of another class: c = HttpClient() counts
  // against c, while c = makeClient() proves nothing and changes no flag.
  if (ctor == "Dio") dio = true;
  else if (ctor.front() >= 'A' && ctor.front() <= 'Z') other = true;
}

bool unicode_space(char32_t cp) {
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Steps by whole code points, since a space such as U+3000 takes three bytes. It stops at the
// first non-space or invalid sequence and returns s.size() when the text runs out, so callers
// check the bound before indexing.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const auto d = vesk_code_domain::unicode_case::decode(s, i);
    if (!d.valid || !unicode_space(d.cp)) break;
    i += d.len;
  }
  return i;
}

// A quoted path starting at `i`: its text, when it closes within the route
// length bound and is 1 to 256 bytes long.
std::optional<std::string_view> quoted_path(std::string_view s, std::size_t i) {
  if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return std::nullopt;
  // The window ends just past the last place a closing quote may stand. With i = 10 the path may
  // fill bytes 11 to 266, the quote may be at 267 and limit is 268. An unclosed quote therefore
  // costs a short search, not one to the end of the file.
  const std::size_t limit = std::min(s.size(), i + 1 + MAX_ROUTE_PATH + 1);
  const std::size_t close = s.substr(0, limit).find(s[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view path = s.substr(i + 1, close - i - 1);
  if (path.empty() || path.size() > MAX_ROUTE_PATH) return std::nullopt;
  return path;
}

using RouteKeys = std::set<std::pair<std::string, std::string>>;

void emit_dart_route(std::string_view method, std::string_view path, RepoId repo, DartParseState& st, RouteKeys& keys,
                     bool nav) {
  // Checked before anything is stored, so a path with broken UTF-8 leaves no key, node or nav
  // entry.
  if (!vesk_core::json::is_valid_utf8(path)) return;
  const std::string qname = nav ? fmt::format("page:{}", path) : fmt::format("{} {}", method, path);
  // The same route found twice gives the same qname, and so would give a second node with the same
  // id; the set lets just the first through. GET /users and POST /users differ, and both stay.
  if (!keys.emplace(std::string(method), qname).second) return;
  const NodeId id = code_id(repo, nk::ROUTE, qname);
  std::vector<vesk_core::Cell> cells{vesk_core::Cell{ck::ROUTE_METHOD, vesk_core::CellPayload::text(std::string(method))}};
  if (nav) cells.push_back(vesk_core::Cell{ck::ORIGIN, vesk_core::CellPayload::json(R"({"provenance":"nav_route"})")});
  st.nodes.push_back({id, repo, vesk_core::Confidence::Medium, std::move(cells)});
  st.nav.record(id, nav ? path : std::string_view(qname), qname, nk::ROUTE);
}

// ---- literals

void collect_returns(TSNode n, std::vector<TSNode>& out) {
  // Walks with its own stack, so deep nesting does not use up the call stack. Children are pushed
  // last to first, which makes them pop in source order.
  std::vector<TSNode> stack;
  for (std::uint32_t i = ts_node_named_child_count(n); i > 0; --i) stack.push_back(ts_node_named_child(n, i - 1));
  while (!stack.empty()) {
    const TSNode c = stack.back();
    stack.pop_back();
    const std::string_view k = kind_of(c);
    if (k == "return_statement") {
      out.push_back(c);
      continue;
    }
    // Returns inside a nested function or class do not belong to the getter being read, so these
    // subtrees are not entered.
    if (any_of_kind(k, {"function_body", "class_definition", "function_expression", "local_function_declaration",
                        "lambda_expression"}))
      continue;
    for (std::uint32_t i = ts_node_named_child_count(c); i > 0; --i) stack.push_back(ts_node_named_child(c, i - 1));
  }
}

using Pair = std::pair<std::string, std::string>;

void const_literals(TSNode list, std::string_view source, std::vector<Pair>& out) {
  for (TSNode d : named_children(list)) {
    if (!is(d, "static_final_declaration")) continue;
    const TSNode name = declarator_name(d), value = declarator_value(d);
    if (!present(name) || !is(value, "string_literal")) continue;
    if (auto path = url_shaped(dart_string_path(value, source)))
      out.emplace_back(std::string(text_of(name, source)), std::move(*path));
  }
}

std::optional<Pair> getter_literal(TSNode sig, TSNode body, std::string_view source) {
  const TSNode name = field(sig, "name");
  if (!present(name) || !present(body)) return std::nullopt;
  const std::vector<TSNode> parts = solid_children(body);
  if (parts.empty()) return std::nullopt;
  TSNode expr = parts.front();
  // Both getter forms are read: get users => '/users' has the expression as its first child, while
  // { return '/users'; } has a block that must be searched.
  if (is(expr, "block")) {
    std::vector<TSNode> returns;
    collect_returns(expr, returns);
    // With two returns the value depends on a branch, and with none there is no value, so exactly
    // one is required.
    if (returns.size() != 1) return std::nullopt;
    const std::vector<TSNode> inner = solid_children(returns.front());
    if (inner.size() != 1) return std::nullopt;
    expr = inner.front();
  }
  if (!is(expr, "string_literal")) return std::nullopt;
  auto path = url_shaped(dart_string_path(expr, source));
  if (!path) return std::nullopt;
  return Pair{std::string(text_of(name, source)), std::move(*path)};
}

// ---- base URLs

std::optional<std::string> base_url_argument(TSNode args, std::string_view source) {
  for (TSNode a : named_children(args)) {
    // A named argument stands directly in the argument list, or inside an "argument".
    TSNode named = is(a, "named_argument") ? a : TSNode{};
    if (is(a, "argument")) {
      const TSNode first = ts_node_named_child(a, 0);
      if (is(first, "named_argument")) named = first;
    }
    if (!present(named)) continue;
    const std::vector<TSNode> parts = named_children(named);
    if (parts.size() < 2 || !is(parts[0], "label")) continue;
    if (find_identifier(parts[0], source).value_or("") != "baseUrl") continue;
    // The value may span several sibling nodes, so the text runs from the first of them to the end
    // of the named argument: baseUrl: cfg.host gives cfg.host whole.
    const std::uint32_t from = ts_node_start_byte(parts[1]), to = ts_node_end_byte(named);
    if (from > to || to > source.size()) return std::nullopt;
    const std::string_view t = trim(source.substr(from, to - from));
    if (t.empty() || !vesk_core::json::is_valid_utf8(t)) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

// Lets a chain broken over lines compare as one string: dio, .options and .baseUrl on separate
// lines become dio.options.baseUrl.
std::string without_space(std::string_view t) {
  std::string out;
  for (char c : t)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out += c;
  return out;
}

}  // namespace

// Visits the whole tree, and flags are keyed by name alone, without scope. If one function has Dio
// api and another has Client api, api carries both flags and is left out, because the later text
// scan knows a receiver only by its name.
void collect_dio_receivers(TSNode root, std::string_view source, DartParseState& st) {
  std::map<std::string, std::pair<bool, bool>> flags;
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (any_of_kind(kind_of(n), {"getter_signature", "formal_parameter", "initialized_identifier",
                                 "static_final_declaration", "initialized_variable_definition"}))
      dio_binding_at(n, source, flags);
    for (std::uint32_t i = ts_node_named_child_count(n); i > 0; --i) stack.push_back(ts_node_named_child(n, i - 1));
  }
  for (const auto& [name, f] : flags)
    if (f.first && !f.second) st.dio_receivers.insert(name);
}

// Reads text rather than syntax nodes, so a match in a comment or string counts as well.
// st.dio_receivers has to be filled before the call.
void scan_dart_routes(const DartCtx& cx, DartParseState& st) {
  const std::string_view s = cx.source;
  RouteKeys keys;
  // Every valid path key, found once, so that a GoRoute without its own path
  // takes the next valid key after it without re-reading the text.
  std::vector<std::pair<std::size_t, std::string_view>> path_keys;
  for (std::size_t at = s.find("path"); at != std::string_view::npos; at = s.find("path", at + 1)) {
    std::size_t i = skip_space(s, at + 4);
    if (i >= s.size() || s[i] != ':') continue;
    // The value must be a quoted literal: path: '/home' is kept, path: Routes.home is not. Entries
    // come out in rising position, which the forward-only next_key below relies on.
    if (auto p = quoted_path(s, skip_space(s, i + 1))) path_keys.emplace_back(at, *p);
  }
  std::size_t next_key = 0;
  constexpr std::string_view GO_ROUTE = "GoRoute(";
  for (std::size_t at = s.find(GO_ROUTE); at != std::string_view::npos; at = s.find(GO_ROUTE, at + 1)) {
    // With path keys at 50 and 200 and GoRoute( at 100 and 140, from is 108 and then 148; both
    // pass over the key at 50 and take the one at 200. next_key is not moved on after use, and
    // emit_dart_route drops the repeat.
    const std::size_t from = at + GO_ROUTE.size();
    while (next_key < path_keys.size() && path_keys[next_key].first < from) ++next_key;
    if (next_key < path_keys.size()) emit_dart_route("ANY", path_keys[next_key].second, cx.repo, st, keys, true);
  }
  static constexpr std::array<std::string_view, 7> VERBS = {"get", "post", "put", "patch", "delete", "head", "options"};
  for (std::string_view verb : VERBS) {
    // The needle includes the parenthesis, so .get<T>( is not matched. Searching verb by verb
    // emits the GET routes before the first POST, whatever their order in the text.
    const std::string needle = fmt::format(".{}(", verb);
    for (std::size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + 1)) {
      const auto path = quoted_path(s, skip_space(s, at + needle.size()));
      // The leading slash keeps lookups such as map.get('key') and calls with a full URL out of
      // the routes.
      if (!path || !path->starts_with('/')) continue;
      const std::string_view receiver = vesk_code_domain::endpoint::ident_before(s, at);
      if (vesk_code_domain::endpoint::is_http_client_receiver(receiver)) continue;
      // A call on a Dio client sends a request rather than serving one, so it is counted and not
      // emitted.
      if (st.dio_receivers.contains(receiver)) {
        ++st.route_skips;
        continue;
      }
      std::string method(verb);
      for (char& ch : method) ch = static_cast<char>(ch - 'a' + 'A');
      emit_dart_route(method, *path, cx.repo, st, keys, false);
    }
  }
}

BaseCounts collect_base_urls(TSNode root, const DartCtx& cx, DartParseState& st) {
  BaseCounts counts;
  auto record = [&](std::string expr, TSNode at) {
    ++counts.bases;
    // A value ending in .baseUrl, such as other.options.baseUrl, is taken over from another
    // setting rather than written out. The test uses the text before redaction.
    if (expr.ends_with(".baseUrl")) ++counts.copies;
    // A base URL can carry credentials: stored redacted.
    st.nav.record_fact(cx.module,
                       nf::ClientBase{"dio", vesk_code_domain::snapshots::redact_untrusted(expr).text, row32(at)});
  };
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind_of(n);
    if (k == "method_invocation") {
      // BaseOptions(...) is a constructor call.
      const TSNode fn = field(n, "function");
      if (is(fn, "identifier") && text_of(fn, cx.source) == "BaseOptions")
        if (auto expr = base_url_argument(child_of_kind(field(n, "arguments"), "arguments"), cx.source))
          record(std::move(*expr), fn);
    } else if (k == "identifier" && text_of(n, cx.source) == "BaseOptions") {
      // The same call can also appear as an identifier followed by a selector that holds the
      // arguments.
      const TSNode next = ts_node_next_named_sibling(n);
      if (is(next, "selector") && is(ts_node_named_child(next, 0), "argument_part"))
        if (auto expr = base_url_argument(first_descendant_of_kind(next, "arguments"), cx.source)) record(*expr, n);
    } else if (k == "new_expression" || k == "const_object_expression") {
      TSNode type = field(n, "type");
      if (!present(type)) type = child_of_kind(n, "type_identifier");
      TSNode args = field(n, "arguments");
      if (!present(args)) args = child_of_kind(n, "arguments");
      if (text_of(type, cx.source) == "BaseOptions" && present(args))
        if (auto expr = base_url_argument(args, cx.source)) record(*expr, n);
    } else if (k == "assignment_expression") {
      const TSNode left = field(n, "left"), right = field(n, "right");
      if (present(left) && present(right)) {
        const std::string l = without_space(text_of(left, cx.source));
        TSNode op = field(n, "operator");
        if (!present(op)) op = ts_node_next_sibling(left);
        const std::string_view op_text = text_of(op, cx.source);
        const std::string_view r = trim(text_of(right, cx.source));
        if (l.size() >= 16 && l.ends_with(".options.baseUrl") && (op_text == "=" || op_text == "?\?=") && !r.empty())
          record(std::string(r), n);
      }
    }
    for (std::uint32_t i = ts_node_named_child_count(n); i > 0; --i) stack.push_back(ts_node_named_child(n, i - 1));
  }
  return counts;
}

std::vector<std::pair<std::string, std::string>> collect_literals(TSNode root, std::string_view source) {
  std::vector<Pair> out;
  // Looks only at direct children of the root and, below, at the members of a container, so
  // constants local to a function are not collected.
  for (TSNode n : named_children(root)) {
    const std::string_view k = kind_of(n);
    if (k == "function_declaration") {
      const TSNode sig = field(n, "signature");
      if (is(sig, "getter_signature"))
        if (auto p = getter_literal(sig, field(n, "body"), source)) out.push_back(std::move(*p));
    } else if (k == "static_final_declaration_list") {
      const_literals(n, source, out);
    } else if (any_of_kind(k, {"class_definition", "mixin_declaration", "enum_declaration", "extension_declaration",
                               "extension_type_declaration"})) {
      TSNode name_node = field(n, "name");
      std::optional<std::string> owner;
      if (is(name_node, "extension_type_name")) owner = find_identifier(name_node, source);
      else if (present(name_node)) owner = std::string(text_of(name_node, source));
      else if (k == "mixin_declaration") owner = find_identifier(n, source);
      TSNode body = field(n, "body");
      if (!present(body)) body = child_of_kind(n, "class_body");
      // An unnamed extension has no owner to qualify its members with, so it is skipped.
      if (!owner || !present(body)) continue;
      std::vector<Pair> mine;
      for (TSNode item : named_children(body)) {
        if (is(item, "declaration")) {
          for (TSNode l : named_children(item))
            if (is(l, "static_final_declaration_list")) const_literals(l, source, mine);
        } else if (is(item, "method_declaration")) {
          // In a container the getter_signature sits one level inside the signature field, while a
          // top-level getter has it as the field itself.
          const TSNode getter = child_of_kind(field(item, "signature"), "getter_signature");
          if (present(getter))
            if (auto p = getter_literal(getter, field(item, "body"), source)) mine.push_back(std::move(*p));
        }
      }
      // Qualifying by owner keeps equal names apart: users in Api and in Admin become Api.users
      // and Admin.users.
      for (Pair& p : mine) out.emplace_back(fmt::format("{}.{}", *owner, p.first), std::move(p.second));
    }
  }
  return out;
}

}  // namespace vesk_parser_dart
