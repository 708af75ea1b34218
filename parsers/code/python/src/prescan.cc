// The passes that read the whole module before the dispatch: the Django
// import flag, the SQLAlchemy and Django model scan and the router prefixes.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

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

// `mounter.include_router(mounted, prefix=...)` of a router this module does
// not declare: a fact on the module for the graph build.
void mount_elsewhere(TSNode call, TSNode function, TSNode mounted, PyParseState& st) {
  TSNode object = field(function, "object");
  if (!is(object, "identifier")) return;
  std::string prefix = keyword_string_arg(call, "prefix", st.source).value_or("");
  st.nav.facts[st.module].push_back(vesk_code_domain::nav_fact::RouterMount{
      std::string(text(object, st.source)), std::string(text(mounted, st.source)),
      vesk_code_domain::snapshots::redact_untrusted(prefix).text});
}

}  // namespace

void scan_router_prefixes(TSNode root, PyParseState& st) {
  const std::vector<TSNode> list = module_statements(root);
  for (TSNode e : list) {
    if (!is(e, "assignment")) continue;
    TSNode left = field(e, "left"), right = field(e, "right");
    if (!is(left, "identifier") || !is(right, "call")) continue;
    const std::string_view callee = last_dotted(text(field(right, "function"), st.source));
    std::string_view keyword;
    if (callee == "APIRouter") keyword = "prefix";
    else if (callee == "Blueprint") keyword = "url_prefix";
    else continue;
    if (callee == "APIRouter") st.fastapi_routers.emplace(text(left, st.source));
    auto prefix = keyword_string_arg(right, keyword, st.source);
    if (!prefix || prefix->empty()) continue;
    st.router_prefixes.insert_or_assign(std::string(text(left, st.source)), std::move(*prefix));
  }
  for (TSNode e : list) {
    if (!is(e, "call") || last_dotted(text(field(e, "function"), st.source)) != "include_router") continue;
    TSNode router{};
    for (TSNode a : named_children(field(e, "arguments"))) {
      if (is(a, "identifier")) {
        router = a;
        break;
      }
    }
    TSNode function = field(e, "function");
    if (!present(router)) {
      // `include_router(items.router, ...)`, or a router another module
      // declares: the graph build finds it and mounts it under this one.
      for (TSNode a : named_children(field(e, "arguments"))) {
        if (is(a, "keyword_argument")) continue;
        if (is(a, "attribute") && is_dotted_word(text(a, st.source))) router = a;
        break;
      }
      if (present(router) && is(function, "attribute")) mount_elsewhere(e, function, router, st);
      continue;
    }
    if (!st.router_prefixes.contains(std::string(text(router, st.source))) &&
        !st.fastapi_routers.contains(std::string(text(router, st.source))) && is(function, "attribute"))
      mount_elsewhere(e, function, router, st);
    auto prefix = keyword_string_arg(e, "prefix", st.source);
    if (!prefix || prefix->empty()) continue;
    const std::string name(text(router, st.source));
    auto held = st.router_prefixes.find(name);
    std::string joined = held == st.router_prefixes.end() ? *prefix
                                                          : vesk_code_domain::endpoint::join_path(*prefix, held->second);
    st.router_prefixes.insert_or_assign(name, std::move(joined));
  }
}

}  // namespace vesk_parser_python
