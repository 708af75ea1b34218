// The passes that read the whole module before the dispatch: the Django
// import flag, the SQLAlchemy and Django model scan and the router prefixes.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ptl = vesk_code_domain::path_template;

namespace {

bool django_module(std::string_view t) { return t == "django" || t.starts_with("django."); }

struct DjangoMeta {
  std::optional<std::string> db_table;
  std::optional<std::string> app_label;
  bool abstract = false;
};

DjangoMeta read_meta(TSNode body, std::string_view source) {
  DjangoMeta meta;
  for (TSNode c : named_children(body)) {
    if (!is(c, "class_definition") || text(field(c, "name"), source) != "Meta") continue;
    for (TSNode s : named_children(field(c, "body"))) {
      if (!is(s, "expression_statement")) continue;
      for (TSNode a : named_children(s)) {
        if (!is(a, "assignment")) continue;
        TSNode left = field(a, "left"), right = field(a, "right");
        if (!is(left, "identifier") || !present(right)) continue;
        const std::string_view name = text(left, source);
        if (name == "app_label") meta.app_label = plain_string_literal(right, source);
        else if (name == "db_table") meta.db_table = plain_string_literal(right, source);
        else if (name == "abstract") meta.abstract = is(right, "true");
      }
    }
    break;
  }
  return meta;
}

// The application label of a module path: the segment before its last "models".
std::optional<std::string_view> module_app_label(std::string_view qname) {
  std::vector<std::string_view> segs;
  for (std::size_t at = 0;;) {
    const std::size_t cut = qname.find("::", at);
    segs.push_back(qname.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 2;
  }
  for (std::size_t i = segs.size(); i-- > 0;) {
    if (segs[i] != "models") continue;
    if (i == 0 || segs[i - 1].empty()) return std::nullopt;
    return segs[i - 1];
  }
  return std::nullopt;
}

bool is_django_model(TSNode cls, const PyParseState& st) {
  for (TSNode base : named_children(field(cls, "superclasses"))) {
    if (!is(base, "attribute")) continue;
    TSNode obj = field(base, "object"), attr = field(base, "attribute");
    if (!present(obj) || !present(attr) || text(attr, st.source) != "Model") continue;
    const std::string_view o = text(obj, st.source);
    if (django_module(o) || (o == "models" && st.imports_django)) return true;
  }
  return false;
}

// A module statement list: expression statements replaced by their children.
std::vector<TSNode> module_statements(TSNode root) {
  std::vector<TSNode> out;
  for (TSNode c : named_children(root)) {
    if (is(c, "expression_statement")) {
      for (TSNode e : named_children(c)) out.push_back(e);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void scan_django_import(TSNode root, PyParseState& st) {
  for (TSNode c : named_children(root)) {
    if (is(c, "import_from_statement")) {
      if (django_module(text(field(c, "module_name"), st.source))) {
        st.imports_django = true;
        return;
      }
    } else if (is(c, "import_statement")) {
      for (TSNode m : named_children(c)) {
        TSNode name = m;
        if (is(m, "aliased_import")) {
          name = field(m, "name");
          if (!present(name)) continue;
        }
        if (django_module(text(name, st.source))) {
          st.imports_django = true;
          return;
        }
      }
    }
  }
}

void prescan_models(TSNode root, PyParseState& st) {
  for (TSNode c : named_children(root)) {
    TSNode cls = c;
    if (is(c, "decorated_definition")) {
      auto def = split_decorated(c).second;
      if (!def) continue;
      cls = *def;
    }
    if (!is(cls, "class_definition")) continue;
    TSNode name_node = field(cls, "name");
    if (!present(name_node)) continue;
    const std::string_view name = text(name_node, st.source);
    TSNode body = field(cls, "body");

    bool tablename = false;
    for (TSNode s : named_children(body)) {
      if (!is(s, "expression_statement")) continue;
      for (TSNode a : named_children(s)) {
        if (!is(a, "assignment") || text(field(a, "left"), st.source) != "__tablename__" ||
            !is(field(a, "left"), "identifier") || !is(field(a, "right"), "string"))
          continue;
        tablename = true;
        const std::string table =
            vesk_code_domain::snapshots::redact_untrusted(strip_string_quotes(text(field(a, "right"), st.source))).text;
        if (!table.empty())
          st.sqlalchemy_tables.insert_or_assign(std::string(name),
                                                code_id(st, nk::DATA_ENTITY, fmt::format("data_entity:sql:{}", table)));
        break;
      }
      if (tablename) break;
    }
    if (tablename) continue;

    if (!is_django_model(cls, st)) continue;
    const DjangoMeta meta = read_meta(body, st.source);
    if (meta.abstract) continue;
    const std::string qname = fmt::format("data_entity:sql:{}", name);
    const NodeId entity = code_id(st, nk::DATA_ENTITY, qname);
    if (!st.data_entities.insert(entity).second) continue;
    std::string table;
    if (meta.db_table) {
      table = *meta.db_table;
      ++st.django_models;
    } else {
      const std::string lower = to_lower(name);
      std::optional<std::string_view> label;
      if (meta.app_label) label = *meta.app_label;
      else label = module_app_label(st.module_qname);
      table = label ? fmt::format("{}_{}", *label, lower) : lower;
      ++st.django_models;
      ++st.django_implicit_tables;
    }
    // Table names come from analysed code: anything secret-like is masked.
    table = vesk_code_domain::snapshots::redact_untrusted(table).text;
    std::vector<Cell> cells;
    cells.push_back(vesk_code_domain::data_entity::table_cell(table, "django"));
    st.nodes.push_back({entity, st.repo, Confidence::Medium, std::move(cells)});
    const NodeId cls_id = code_id(st, nk::CLASS, fmt::format("{}::{}", st.module_qname, name));
    st.nav.record(entity, name, qname, nk::DATA_ENTITY, cls_id);
    st.edges.push_back({cls_id, entity, ec::DEFINES, Confidence::Strong, {}});
  }
}

namespace {

constexpr std::size_t MAX_MOUNT_DEPTH = 16;

// `a` before `b` as route paths join, either of them possibly empty.
std::string join_prefixes(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return vesk_code_domain::endpoint::join_path(a, b);
}

// The prefix keyword `name` of `call` gives: a plain string as written, and
// one built from parts (`prefix=API_PREFIX`, `prefix=f"{BASE}/v1"`,
// `prefix=settings.API_V1_STR`) as its template, read in the scope of the
// function whose body is `body` (none at module level): a constant the
// module fixes folded in, any other operand one substitution. None without
// the keyword.
std::optional<ptl::PathTemplate> prefix_arg(TSNode call, std::string_view name, PyParseState& st, TSNode body = {}) {
  const TSNode args = field(call, "arguments");
  if (!present(args)) return std::nullopt;
  for (TSNode a : named_children(args)) {
    if (!is(a, "keyword_argument") || text(field(a, "name"), st.source) != name) continue;
    const TSNode value = field(a, "value");
    bool plain = is(value, "string");
    if (plain)
      for (TSNode c : named_children(value)) plain = plain && !is(c, "interpolation");
    if (plain) {
      auto t = keyword_string_arg(call, name, st.source);
      if (!t) return std::nullopt;
      ptl::PathTemplate out;
      out.written = out.text = std::move(*t);
      out.literal = true;
      return out;
    }
    auto t = py_path(value, body, st, true);
    if (t) t->text = ptl::joined_text(t->text);
    return t;
  }
  return std::nullopt;
}

// The names the module uses as routers: the receivers of route decorators on
// its functions (`@users.get(...)`), and both sides of its include_router
// calls.
std::unordered_set<std::string> router_uses(const std::vector<TSNode>& list, const PyParseState& st) {
  std::unordered_set<std::string> used;
  for (TSNode e : list) {
    if (is(e, "decorated_definition")) {
      for (TSNode d : split_decorated(e).first) {
        std::string_view t = text(d, st.source);
        while (!t.empty() && t.front() == '@') t.remove_prefix(1);
        const std::string_view callee = t.substr(0, t.find('('));
        const std::size_t dot = callee.rfind('.');
        if (dot == std::string_view::npos || callee.size() == t.size()) continue;
        const std::string verb = ascii_lower(callee.substr(dot + 1));
        static constexpr std::string_view VERBS[] = {"get", "put", "post", "head", "patch", "delete", "options",
                                                     "api_route", "websocket"};
        if (std::find(std::begin(VERBS), std::end(VERBS), verb) != std::end(VERBS))
          used.emplace(callee.substr(0, dot));
      }
    } else if (is(e, "call") && last_dotted(text(field(e, "function"), st.source)) == "include_router") {
      TSNode function = field(e, "function");
      if (is(function, "attribute") && is(field(function, "object"), "identifier"))
        used.emplace(text(field(function, "object"), st.source));
      for (TSNode a : named_children(field(e, "arguments")))
        if (is(a, "identifier")) {
          used.emplace(text(a, st.source));
          break;
        }
    }
  }
  return used;
}

// One include_router call of the module.
struct IncludeCall {
  TSNode call;
  std::string mounter;  // the object it is called on, "" when not a plain name
  std::string mounted;  // the router it includes, as written
  bool named = false;   // `mounted` is a plain name
  std::optional<ptl::PathTemplate> prefix;
};

// The include_router calls of a statement list, their prefixes read in the
// scope of the function whose body holds it (none at module level).
std::vector<IncludeCall> include_calls(const std::vector<TSNode>& list, PyParseState& st, TSNode body = {}) {
  std::vector<IncludeCall> out;
  for (TSNode e : list) {
    if (!is(e, "call") || last_dotted(text(field(e, "function"), st.source)) != "include_router") continue;
    IncludeCall c{e, {}, {}, false, prefix_arg(e, "prefix", st, body)};
    TSNode function = field(e, "function");
    if (is(function, "attribute") && is(field(function, "object"), "identifier"))
      c.mounter = text(field(function, "object"), st.source);
    for (TSNode a : named_children(field(e, "arguments"))) {
      if (is(a, "identifier")) {
        c.mounted = text(a, st.source);
        c.named = true;
        break;
      }
    }
    if (!c.named) {
      // `include_router(items.router, ...)`: the first argument, when it is
      // a dotted name.
      for (TSNode a : named_children(field(e, "arguments"))) {
        if (is(a, "keyword_argument")) continue;
        if (is(a, "attribute") && is_dotted_word(text(a, st.source))) c.mounted = text(a, st.source);
        break;
      }
    }
    if (!c.mounted.empty()) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

ptl::PathTemplate join_prefixes(const ptl::PathTemplate& a, const ptl::PathTemplate& b) {
  if (a.text.empty()) return b;
  if (b.text.empty()) return a;
  ptl::PathTemplate out = a;
  out.text = join_prefixes(a.text, b.text);
  out.written = join_prefixes(a.written, b.written);
  out.keys.insert(out.keys.end(), b.keys.begin(), b.keys.end());
  out.exprs.insert(out.exprs.end(), b.exprs.begin(), b.exprs.end());
  out.literal = a.literal || b.literal;
  out.folded = a.folded || b.folded;
  return out;
}

void scan_router_prefixes(TSNode root, PyParseState& st) {
  const std::vector<TSNode> list = module_statements(root);
  const std::unordered_set<std::string> used = router_uses(list, st);
  // 1. Declarations: APIRouter and Blueprint, and a router the module makes
  // by another callee (a subclass of APIRouter) with a `prefix`, which the
  // module uses as a router.
  for (TSNode e : list) {
    if (!is(e, "assignment")) continue;
    TSNode left = field(e, "left"), right = field(e, "right");
    if (!is(left, "identifier") || !is(right, "call")) continue;
    const std::string name(text(left, st.source));
    const std::string_view function = text(field(right, "function"), st.source);
    const std::string_view callee = last_dotted(function);
    std::optional<ptl::PathTemplate> prefix;
    if (callee == "APIRouter") {
      st.fastapi_routers.insert(name);
      prefix = prefix_arg(right, "prefix", st);
    } else if (callee == "Blueprint") {
      prefix = prefix_arg(right, "url_prefix", st);
    } else if (used.contains(name) && is_dotted_word(function)) {
      prefix = prefix_arg(right, "prefix", st);
      if (!prefix) continue;
      st.fastapi_routers.insert(name);
    } else {
      continue;
    }
    if (!prefix || prefix->text.empty()) continue;
    st.router_prefixes.insert_or_assign(name, std::move(*prefix));
  }

  // 2. The module's own mounts of the routers it declares, in statement
  // order; each router's path in the module follows from them: the prefix
  // of every mount before what it had, and before that the path of the
  // router mounting it.
  const std::vector<IncludeCall> calls = include_calls(list, st);
  const std::unordered_map<std::string, ptl::PathTemplate> made = st.router_prefixes;
  auto declared = [&](const std::string& n) { return made.contains(n) || st.fastapi_routers.contains(n); };
  std::unordered_map<std::string, std::vector<const IncludeCall*>> own_mounts;
  for (const IncludeCall& c : calls)
    if (c.named) own_mounts[c.mounted].push_back(&c);
  std::unordered_map<std::string, ptl::PathTemplate> memo;
  std::unordered_set<std::string> climbing;
  std::function<ptl::PathTemplate(const std::string&, std::size_t)> path_of =
      [&](const std::string& r, std::size_t depth) -> ptl::PathTemplate {
    if (auto m = memo.find(r); m != memo.end()) return m->second;
    const auto own = made.find(r);
    ptl::PathTemplate acc = own == made.end() ? ptl::PathTemplate{} : own->second;
    const auto mounts = own_mounts.find(r);
    if (mounts == own_mounts.end() || depth > MAX_MOUNT_DEPTH || !climbing.insert(r).second) return acc;
    for (const IncludeCall* c : mounts->second) {
      const ptl::PathTemplate above = declared(c->mounter) ? path_of(c->mounter, depth + 1) : ptl::PathTemplate{};
      acc = join_prefixes(join_prefixes(above, c->prefix.value_or(ptl::PathTemplate{})), acc);
    }
    climbing.erase(r);
    return memo.emplace(r, acc).first->second;
  };
  for (const auto& [r, mounts] : own_mounts) {
    ptl::PathTemplate p = path_of(r, 0);
    if (!p.text.empty()) st.router_prefixes.insert_or_assign(r, std::move(p));
    // A router another router of the module includes moves with that one's
    // mounts elsewhere: its routes name the outermost such router.
    std::string top = r;
    for (std::size_t depth = 0; depth < MAX_MOUNT_DEPTH; ++depth) {
      const auto up = own_mounts.find(top);
      if (up == own_mounts.end()) break;
      const auto by = std::find_if(up->second.begin(), up->second.end(), [&](const IncludeCall* c) {
        return st.fastapi_routers.contains(c->mounter) && c->mounter != top;
      });
      if (by == up->second.end()) break;
      top = (*by)->mounter;
    }
    if (top != r && st.fastapi_routers.contains(r)) st.router_roots.insert_or_assign(r, top);
  }

  // 3. Mounts of routers this module does not declare (`items.router`, or a
  // name it imports): facts on the module for the graph build, with the path
  // the mounting router has here.
  const auto mount = [&](const IncludeCall& c, std::string router) {
    const ptl::PathTemplate above = declared(router) ? path_of(router, 0) : ptl::PathTemplate{};
    const ptl::PathTemplate own = c.prefix.value_or(ptl::PathTemplate{});
    // The substitutions of both prefixes, the mounting router's first, for
    // the repository build to fold the constants they name.
    std::vector<std::string> exprs = above.exprs, keys = above.keys;
    exprs.insert(exprs.end(), own.exprs.begin(), own.exprs.end());
    keys.insert(keys.end(), own.keys.begin(), own.keys.end());
    st.nav.facts[st.module].push_back(vesk_code_domain::nav_fact::RouterMount{
        std::move(router), c.mounted, vesk_code_domain::snapshots::redact_untrusted(own.text).text,
        vesk_code_domain::snapshots::redact_untrusted(above.text).text, std::move(exprs), std::move(keys)});
  };
  for (const IncludeCall& c : calls) {
    if (c.mounter.empty() || (c.named && declared(c.mounted))) continue;
    if (!is(field(c.call, "function"), "attribute")) continue;
    mount(c, c.mounter);
  }

  // 4. The mounts an application factory makes at the top of its body
  // (`def get_application(): application = FastAPI(); ...
  // application.include_router(api_router, prefix=settings.api_prefix)`):
  // routers the module imports, under the prefix read in the function's
  // scope; an application or router the function makes itself is none of
  // the module's routers.
  for (TSNode e : list) {
    const TSNode def = is(e, "decorated_definition") ? field(e, "definition") : e;
    if (!is(def, "function_definition")) continue;
    const TSNode body = field(def, "body");
    if (!present(body) || text(body, st.source).find("include_router") == std::string_view::npos) continue;
    const std::vector<TSNode> inner = module_statements(body);
    std::unordered_set<std::string_view> locals;
    for (TSNode s : inner)
      if (is(s, "assignment") && is(field(s, "left"), "identifier")) locals.insert(text(field(s, "left"), st.source));
    for (const IncludeCall& c : include_calls(inner, st, body)) {
      if (c.mounter.empty() || locals.contains(c.mounted.substr(0, c.mounted.find('.')))) continue;
      if (c.named && declared(c.mounted)) continue;
      if (!is(field(c.call, "function"), "attribute")) continue;
      mount(c, locals.contains(c.mounter) ? std::string() : c.mounter);
    }
  }
}

}  // namespace vesk_parser_python
