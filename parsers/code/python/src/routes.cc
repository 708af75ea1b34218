// Route decorators (FastAPI, Flask) and Django URL patterns.
#include <fmt/format.h>

#include <algorithm>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace ws = vesk_code_domain::unicode_ws;
namespace ep = vesk_code_domain::endpoint;
namespace ptl = vesk_code_domain::path_template;

namespace {

constexpr std::string_view VERBS[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"};

bool is_verb(std::string_view v) {
  for (std::string_view k : VERBS)
    if (k == v) return true;
  return false;
}

std::string upper(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view strip_prefix_letters(std::string_view t) {
  while (!t.empty() && std::string_view("rRbBuUfF").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
  return t;
}

// A string literal starting the text (after blanks and prefix letters).
std::optional<std::string_view> leading_literal(std::string_view t) {
  t = strip_prefix_letters(ws::trim_start(t));
  if (t.empty() || (t.front() != '\'' && t.front() != '"')) return std::nullopt;
  return first_string_literal(t);
}

using vesk_core::ascii::is_word;

// The literal of a `path=` or `rule=` keyword argument in the argument text.
std::optional<std::string_view> keyword_path(std::string_view args) {
  for (std::string_view kw : {std::string_view("path"), std::string_view("rule")}) {
    for (std::size_t at = args.find(kw); at != std::string_view::npos; at = args.find(kw, at + 1)) {
      const std::string_view before = ws::trim_end(args.substr(0, at));
      if (!before.empty() && before.back() != ',') continue;
      if (at + kw.size() < args.size() && is_word(args[at + kw.size()])) continue;
      std::string_view after = ws::trim_start(args.substr(at + kw.size()));
      if (after.empty() || after.front() != '=' || (after.size() > 1 && after[1] == '=')) continue;
      return leading_literal(after.substr(1));
    }
  }
  return std::nullopt;
}

// The verbs of a Flask methods list or tuple; GET when none is read.
std::vector<std::string> route_methods(std::string_view args) {
  std::vector<std::string> verbs;
  const std::size_t m = args.find("methods");
  if (m != std::string_view::npos) {
    const std::size_t open = args.find_first_of("[(", m);
    if (open != std::string_view::npos) {
      const std::size_t close = args.find(args[open] == '[' ? ']' : ')', open);
      if (close != std::string_view::npos) {
        std::string_view list = args.substr(open + 1, close - open - 1);
        for (std::size_t at = 0;;) {
          const std::size_t cut = list.find(',', at);
          std::string_view piece =
              ws::trim(list.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
          while (!piece.empty() && piece.front() == '\'') piece.remove_prefix(1);
          while (!piece.empty() && piece.back() == '\'') piece.remove_suffix(1);
          while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
          while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
          std::string v = upper(ws::trim(piece));
          if (is_verb(v)) verbs.push_back(std::move(v));
          if (cut == std::string_view::npos) break;
          at = cut + 1;
        }
      }
    }
  }
  if (verbs.empty()) verbs.emplace_back("GET");
  return verbs;
}

// A route declared at `site` (a decorator, a URL pattern call).
void push_route(std::string_view verb, std::string_view path, Confidence confidence, std::optional<NodeId> handler,
                TSNode site, PyParseState& st, std::string_view router = {}, const ptl::PathTemplate* built = nullptr) {
  const std::string qname = fmt::format("{} {}", verb, path);
  auto holes = built ? ptl::route_holes(qname, built->exprs, built->keys) : std::nullopt;
  const NodeId id = code_id(st, nk::ROUTE, ptl::route_identity(qname, holes));
  if (holes) st.nav.record_fact(id, std::move(*holes));
  std::vector<Cell> cells;
  cells.push_back(Cell{ck::ROUTE_METHOD, vesk_core::CellPayload::text(std::string(verb))});
  cells.push_back(position_cell(site, st));
  st.nodes.push_back({id, st.repo, confidence, std::move(cells)});
  if (handler) st.edges.push_back({id, *handler, ec::HANDLED_BY, Confidence::Strong, {}});
  st.nav.record(id, qname, qname, nk::ROUTE);
  if (!router.empty()) {
    auto& facts = st.nav.facts[id];
    const vesk_code_domain::NavFact fact =
        vesk_code_domain::nav_fact::RouterRoute{std::string(st.module_qname), std::string(router)};
    if (std::find(facts.begin(), facts.end(), fact) == facts.end()) facts.push_back(fact);
  }
}

// `""` or `''` opening the argument text: a route at its router's own path.
bool empty_literal_first(std::string_view args) {
  args = strip_prefix_letters(ws::trim_start(args));
  if (args.size() < 2 || (args[0] != '"' && args[0] != '\'')) return false;
  if (args[1] != args[0]) return false;
  return args.size() == 2 || args[2] != args[0];
}

// path, re_path, url, or a module-qualified path. Only the end of a long
// callee is read: a method chain holds one callee inside the next, and reading
// each whole would cost its length squared.
bool django_pattern_call(TSNode callee, std::string_view source) {
  if (!present(callee)) return false;
  const std::uint32_t s = ts_node_start_byte(callee), e = ts_node_end_byte(callee);
  if (e - s > 16) return source.substr(s, e - s).ends_with(".path");
  const std::string_view f = text(callee, source);
  return f == "path" || f == "re_path" || f == "url" || f.ends_with(".path");
}

// The view a URL pattern hands its requests to, as its second positional
// argument (or its `view=` keyword) names it: a name (`cart`), a module's member (`views.cart`), or a
// class-based view's `as_view()` call on either (`views.CartView.as_view()`).
// Anything else (`include(...)`, a lambda, a call of another kind) names none.
std::optional<CallQualifier> django_view(TSNode arg, std::string_view source) {
  if (is(arg, "call")) {
    const TSNode f = field(arg, "function");
    if (!is(f, "attribute") || text(field(f, "attribute"), source) != "as_view") return std::nullopt;
    arg = field(f, "object");
  }
  if (is(arg, "identifier")) return vesk_code_domain::call_qualifier::Bare{std::string(text(arg, source))};
  if (!is(arg, "attribute")) return std::nullopt;
  const TSNode base = field(arg, "object"), name = field(arg, "attribute");
  if (!is(base, "identifier") || !present(name)) return std::nullopt;
  return vesk_code_domain::call_qualifier::Attribute{std::string(text(base, source)), std::string(text(name, source))};
}

// What `include(...)` as a pattern's view hands its patterns from: the
// module it names (a dotted path written in a string, or a name or dotted
// name the module binds), or lists of patterns (written in place, or a list
// the module assigns and names); in a (patterns, namespace) tuple, its first
// element. An include of anything else hands nothing that is read.
struct DjangoInclude {
  std::optional<vesk_code_domain::nav_fact::UrlInclude> module;
  std::vector<TSNode> lists;
};

std::optional<DjangoInclude> django_include(TSNode arg, const PyParseState& st) {
  const std::string_view source = st.source;
  if (!is(arg, "call") || last_dotted(text(field(arg, "function"), source)) != "include") return std::nullopt;
  DjangoInclude out;
  const auto pos = positional_args(field(arg, "arguments"));
  if (pos.empty()) return out;
  TSNode target = pos[0];
  if (is(target, "tuple")) {
    const std::vector<TSNode> parts = named_children(target);
    if (parts.empty()) return out;
    target = parts[0];
  }
  if (is(target, "list")) {
    out.lists.push_back(target);
  } else if (is(target, "string")) {
    if (auto dotted = leading_literal(text(target, source)); dotted && is_dotted_word(*dotted))
      out.module = vesk_code_domain::nav_fact::UrlInclude{std::string(*dotted), {}, false};
  } else if (is(target, "identifier")) {
    if (auto local = st.django_lists.find(std::string(text(target, source))); local != st.django_lists.end())
      out.lists = local->second;
    else
      out.module = vesk_code_domain::nav_fact::UrlInclude{std::string(text(target, source)), {}, true};
  } else if (is(target, "attribute") && is_dotted_word(text(target, source))) {
    out.module = vesk_code_domain::nav_fact::UrlInclude{std::string(text(target, source)), {}, true};
  }
  return out;
}

// The target name and list of a top-level `NAME = [...]` or `NAME += [...]`.
std::optional<std::pair<std::string_view, TSNode>> list_assignment(TSNode statement, std::string_view source) {
  TSNode a = statement;
  if (is(a, "expression_statement")) {
    const std::vector<TSNode> inner = named_children(a);
    if (inner.size() != 1) return std::nullopt;
    a = inner[0];
  }
  if (!is(a, "assignment") && !is(a, "augmented_assignment")) return std::nullopt;
  const TSNode left = field(a, "left"), right = field(a, "right");
  if (!is(left, "identifier") || !is(right, "list")) return std::nullopt;
  return std::pair{text(left, source), right};
}

// The path argument of a route decorator when it is built from parts: its
// first positional argument or its `path=` / `rule=` one, unless that is a
// plain string (read as written by the text rules above).
std::optional<ptl::PathTemplate> built_route_path(TSNode decorator, PyParseState& st) {
  TSNode call{};
  for (TSNode c : named_children(decorator))
    if (is(c, "call")) call = c;
  if (!present(call)) return std::nullopt;
  TSNode arg{};
  for (TSNode a : named_children(field(call, "arguments"))) {
    if (is(a, "comment")) continue;
    if (is(a, "keyword_argument")) {
      const std::string_view key = text(field(a, "name"), st.source);
      if (key == "path" || key == "rule") {
        arg = field(a, "value");
        break;
      }
      continue;
    }
    arg = a;
    break;
  }
  if (!present(arg)) return std::nullopt;
  if (is(arg, "string")) {
    bool interpolated = false;
    for (TSNode c : named_children(arg)) interpolated = interpolated || is(c, "interpolation");
    if (!interpolated) return std::nullopt;
  } else if (!is(arg, "binary_operator") && !is(arg, "identifier") && !is(arg, "attribute") && !is(arg, "call")) {
    return std::nullopt;
  }
  auto t = py_path(arg, TSNode{}, st);
  if (!t || !(t->text.starts_with('/') || t->text.starts_with(ptl::HOLE))) return std::nullopt;
  t->text = ptl::joined_text(t->text);
  return t;
}

}  // namespace

void check_route_decorator(TSNode decorator, NodeId handler, PyParseState& st) {
  std::string_view d = text(decorator, st.source);
  while (!d.empty() && d.front() == '@') d.remove_prefix(1);
  d = ws::trim(d);
  const std::size_t paren = d.find('(');
  if (paren == std::string_view::npos) return;
  const std::string_view callee = d.substr(0, paren);
  const std::string name = ascii_lower(last_dotted(callee));
  std::vector<std::string> verbs;
  const std::string_view args = d.substr(paren + 1);
  if (name == "route") {
    verbs = route_methods(d.substr(paren));
  } else {
    const std::string v = upper(name);
    if (!is_verb(v)) return;
    verbs.push_back(v);
  }
  // A path built from parts (`API_PREFIX + "/items"`, f"{PREFIX}/items"):
  // read as their template, a base read at run time one substitution.
  if (auto built = built_route_path(decorator, st)) {
    const std::size_t dot = callee.rfind('.');
    const std::string_view receiver = dot == std::string_view::npos ? std::string_view{} : ws::trim(callee.substr(0, dot));
    const auto p = st.router_prefixes.find(std::string(receiver));
    if (p != st.router_prefixes.end()) {
      built = join_prefixes(p->second, *built);
      ++st.routes_composed;
    }
    std::string full = built->text;
    if (!full.starts_with(ptl::HOLE)) full = ep::abs_path(full);
    full = vesk_code_domain::snapshots::redact_untrusted(full).text;
    std::string_view router = st.fastapi_routers.contains(std::string(receiver)) ? receiver : std::string_view{};
    if (auto root = st.router_roots.find(std::string(router)); root != st.router_roots.end()) router = root->second;
    const Confidence confidence = built->holes() > 0 ? Confidence::Medium : Confidence::Strong;
    for (const std::string& verb : verbs) push_route(verb, full, confidence, handler, decorator, st, router, &*built);
    return;
  }
  auto literal = leading_literal(args);
  if (!literal) literal = keyword_path(args);
  // `@router.get("")` (FastAPI) serves the router's own path.
  const bool at_prefix = !literal && name != "route" && empty_literal_first(args);
  if (at_prefix) literal = std::string_view{};
  if (!literal) return;
  // mock.patch('pkg.mod.fn') names a patched object, not a path.
  if (name == "patch" && literal->find('.') != std::string_view::npos && literal->find('/') == std::string_view::npos)
    return;
  const std::size_t dot = callee.rfind('.');
  const std::string_view receiver = dot == std::string_view::npos ? std::string_view{} : ws::trim(callee.substr(0, dot));
  const auto p = st.router_prefixes.find(std::string(receiver));
  const ptl::PathTemplate* built = p == st.router_prefixes.end() ? nullptr : &p->second;
  const std::string_view prefix = built ? std::string_view(built->text) : std::string_view{};
  const std::string joined = at_prefix ? std::string(prefix) : ep::join_path(prefix, *literal);
  // Under a prefix led by a base read at run time the path stays led by it.
  const std::string full =
      vesk_code_domain::snapshots::redact_untrusted(joined.starts_with(ptl::HOLE) ? joined : ep::abs_path(joined)).text;
  if (!prefix.empty()) ++st.routes_composed;
  if (built && built->holes() == 0) built = nullptr;
  // A route of a FastAPI router: the modules that mount the router put
  // their prefixes before it (settled by the graph build).
  std::string_view router = st.fastapi_routers.contains(std::string(receiver)) ? receiver : std::string_view{};
  if (auto root = st.router_roots.find(std::string(router)); root != st.router_roots.end()) router = root->second;
  const Confidence confidence = built ? Confidence::Medium : Confidence::Strong;
  for (const std::string& verb : verbs) push_route(verb, full, confidence, handler, decorator, st, router, built);
}

void scan_django_lists(std::span<const TSNode> statements, PyParseState& st) {
  if (st.source.find("include") == std::string_view::npos) return;
  std::unordered_map<std::string_view, std::vector<TSNode>> lists;
  for (TSNode s : statements)
    if (auto a = list_assignment(s, st.source)) lists[a->first].push_back(a->second);
  if (lists.empty()) return;
  // The names an include hands, alone or first in a tuple, in the
  // statements patterns are read from (never a function's or class's body).
  std::vector<TSNode> stack;
  for (TSNode s : statements)
    if (is(s, "expression_statement") || is(s, "assignment")) stack.push_back(s);
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    append_named_children(n, stack);
    if (!is(n, "call") || last_dotted(text(field(n, "function"), st.source)) != "include") continue;
    const auto pos = positional_args(field(n, "arguments"));
    if (pos.empty()) continue;
    TSNode target = pos[0];
    if (is(target, "tuple"))
      if (const std::vector<TSNode> parts = named_children(target); !parts.empty()) target = parts[0];
    if (!is(target, "identifier")) continue;
    if (auto l = lists.find(text(target, st.source)); l != lists.end())
      st.django_lists.emplace(std::string(l->first), l->second);
  }
}

void scan_django_routes(TSNode node, PyParseState& st) {
  namespace nf = vesk_code_domain::nav_fact;
  // A list the module includes by name is read where it is included.
  if (auto a = list_assignment(node, st.source); a && st.django_lists.contains(std::string(a->first))) return;
  // Each node with the pattern its patterns serve under (the including
  // patterns of the lists it lies in) and how many lists deep it is.
  struct Item {
    TSNode node;
    std::string prefix;
    std::uint32_t depth;
  };
  constexpr std::uint32_t MAX_LIST_DEPTH = 16;
  std::vector<Item> stack;
  stack.push_back({node, {}, 0});
  std::vector<TSNode> children;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const TSNode n = item.node;
    auto descend = [&] {
      children.clear();
      append_named_children(n, children);
      for (TSNode c : children) stack.push_back({c, item.prefix, item.depth});
    };
    if (!is(n, "call") || !django_pattern_call(field(n, "function"), st.source)) {
      descend();
      continue;
    }
    // The pattern is the literal first argument; a name or expression gives
    // none. The empty pattern matches where the including pattern ends.
    const auto pos = positional_args(field(n, "arguments"));
    // A pattern built from parts the module fixes whole (PREFIX + "cart/",
    // f"{P}/") reads as its value; one holding a substitution is not read.
    std::optional<std::string> fixed;
    if (!pos.empty()) {
      bool built = is(pos[0], "binary_operator") || is(pos[0], "identifier");
      if (is(pos[0], "string"))
        for (TSNode c : named_children(pos[0])) built = built || is(c, "interpolation");
      if (built)
        if (auto t = py_path(pos[0], TSNode{}, st); t && t->holes() == 0) fixed = std::move(t->text);
    }
    if (pos.empty() || (!is(pos[0], "string") && !fixed)) {
      descend();
      continue;
    }
    const std::string_view written = text(pos[0], st.source);
    std::optional<std::string_view> literal = fixed ? std::optional<std::string_view>(*fixed) : leading_literal(written);
    if (!literal && !empty_literal_first(written)) {
      descend();
      continue;
    }
    const std::string pattern = ep::join_url_patterns(
        item.prefix, vesk_code_domain::snapshots::redact_untrusted(literal.value_or("")).text);
    // `include(...)` is no route: the patterns of the module it names serve
    // under this pattern (settled by the graph build), those of a list it
    // hands under this pattern here.
    // The view: the second positional argument, else the `view=` keyword
    // (`path("grids/<slug>/", view=views.grid_detail, name="grid")`).
    const TSNode view_arg = pos.size() >= 2 ? pos[1] : keyword_value(n, "view", st.source);
    if (present(view_arg)) {
      if (auto include = django_include(view_arg, st)) {
        const std::string under = pattern == "/" ? std::string() : pattern;
        if (include->module && !include->module->target.empty()) {
          include->module->target = vesk_code_domain::snapshots::redact_untrusted(include->module->target).text;
          include->module->prefix = under;
          auto& facts = st.nav.facts[st.module];
          if (std::find(facts.begin(), facts.end(), vesk_code_domain::NavFact(*include->module)) == facts.end())
            facts.push_back(std::move(*include->module));
        }
        if (item.depth < MAX_LIST_DEPTH)
          for (TSNode list : include->lists) {
            const std::uint32_t patterns = ts_node_named_child_count(list);
            if (patterns > st.django_list_budget) break;
            st.django_list_budget -= patterns;
            stack.push_back({list, under, item.depth + 1});
          }
        continue;
      }
    }
    push_route("ANY", pattern, Confidence::Medium, std::nullopt, n, st);
    const NodeId route = st.nodes.back().id;
    auto& facts = st.nav.facts[route];
    const vesk_code_domain::NavFact own = nf::UrlPattern{std::string(st.module_qname)};
    if (std::find(facts.begin(), facts.end(), own) == facts.end()) facts.push_back(own);
    // The view is bound later, through the names the module imports or declares.
    if (!present(view_arg)) continue;
    if (auto view = django_view(view_arg, st.source))
      st.refs.push_back({route, st.module, std::move(*view), vesk_core::edge_category::HANDLED_BY,
                         vesk_code_domain::clamp_line(start_row(n))});
  }
}

}  // namespace vesk_parser_python
