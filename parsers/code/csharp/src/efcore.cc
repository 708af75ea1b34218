// Entity Framework Core contexts: the entity types named by DbSet properties
// and by modelBuilder.Entity<T>() in OnModelCreating, their table names (from
// ToTable/ToView, a Table attribute, the DbSet property or the type name),
// one DATA_ENTITY node per type and file, and ACCESSES_DATA edges.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "state.h"
#include "vesk/code_domain/naming.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_csharp {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

namespace {

// For DbSet<Order> with "DbSet" expected, this yields Order. Only the first type argument counts;
// a name that is not generic, a different name or an empty argument list gives none.
std::optional<std::string> generic_first_arg(TSNode node, std::string_view expected, std::string_view source) {
  if (!is(node, "generic_name")) return std::nullopt;
  TSNode ident{}, args{};
  for (TSNode c : named_children(node)) {
    if (!present(ident) && is(c, "identifier")) ident = c;
    if (!present(args) && is(c, "type_argument_list")) args = c;
  }
  if (!present(ident) || text_of(ident, source) != expected || !present(args)) return std::nullopt;
  const auto first = named_children(args);
  if (first.empty()) return std::nullopt;
  return simple_type_name(text_of(first.front(), source));
}

// Matches on the member name alone: any receiver's .Entity<Order>() gives Order, whatever the
// receiver is called. Entity without a type argument gives none.
std::optional<std::string> entity_builder_model(TSNode call, std::string_view source) {
  TSNode fn = field(call, "function");
  if (!is(fn, "member_access_expression")) return std::nullopt;
  return generic_first_arg(field(fn, "name"), "Entity", source);
}

// A lambda without a parameters field gives an empty list, so it can't be found as the declarer of
// a receiver.
std::vector<std::string> lambda_param_names(TSNode lambda, std::string_view source) {
  std::vector<std::string> out;
  TSNode params = field(lambda, "parameters");
  if (!present(params)) return out;
  // In e => ... the field is the parameter itself; in (a, b) => ... it is a list to go through.
  if (is(params, "implicit_parameter") || is(params, "identifier")) {
    out.emplace_back(text_of(params, source));
    return out;
  }
  for (TSNode p : named_children(params)) {
    TSNode name = field(p, "name");
    if (is(p, "parameter") && present(name)) out.emplace_back(text_of(name, source));
  }
  return out;
}

// The ancestors of the node being examined, from the OnModelCreating body
// (index 0) down, with the lambdas among them indexed by the parameter names
// they declare; kept by the model walk so that finding the lambda that declares
// a receiver costs neither parent lookups nor a climb.
struct ModelPath {
  std::vector<TSNode> nodes;
  std::vector<std::pair<std::size_t, std::vector<std::string>>> lambdas;  // depth, names
  std::map<std::string, std::vector<std::size_t>, std::less<>> declared;    // name -> depths, innermost last

  // Removes all entries at this depth or deeper, so that nodes[0..depth) are left. The depth must
  // not exceed the current size, or resize would pad the path with null nodes; model_walk keeps to
  // this because a node's parent is pushed before the node is popped.
  void truncate(std::size_t depth) {
    nodes.resize(depth);
    while (!lambdas.empty() && lambdas.back().first >= depth) {
      for (const auto& name : lambdas.back().second) {
        // The lookup can't miss, since push added each of these names, and undoing the deepest
        // lambda first keeps the last depth the right one to drop. With (_, _) => the name was
        // pushed twice and is popped twice, and the entry is erased at the second pop.
        auto it = declared.find(name);
        it->second.pop_back();
        if (it->second.empty()) declared.erase(it);
      }
      lambdas.pop_back();
    }
  }
  void push(TSNode n, std::string_view source) {
    if (is(n, "lambda_expression")) {
      auto names = lambda_param_names(n, source);
      // nodes.size() is the index the lambda is about to get, so this has to come before the
      // push_back.
      for (const auto& name : names) declared[name].push_back(nodes.size());
      lambdas.emplace_back(nodes.size(), std::move(names));
    }
    nodes.push_back(n);
  }
};

// Finds the entity a ToTable or ToView call configures, in two ways. In
// b.Entity<Order>().HasKey(k).ToTable("orders") it steps back along the chain, through HasKey, to
// Entity<Order>. In b.Entity<Order>(e => e.ToTable("orders")) the chain ends at e, and the lambda
// declaring e leads to the call it was passed to.
std::optional<std::string> to_table_call(TSNode call, const ModelPath& path, std::string_view source) {
  TSNode current = field(call, "function");
  for (;;) {
    TSNode recv = field(current, "expression");
    if (!present(recv)) return std::nullopt;
    if (is(recv, "invocation_expression")) {
      if (auto t = entity_builder_model(recv, source)) return t;
      TSNode fn = field(recv, "function");
      if (!is(fn, "member_access_expression")) return std::nullopt;
      current = fn;
      continue;
    }
    if (!is(recv, "identifier")) return std::nullopt;
    // The innermost enclosing lambda that declares the receiver's name; the
    // body itself (depth 0) is where the search stops.
    auto d = path.declared.find(text_of(recv, source));
    if (d == path.declared.end()) return std::nullopt;
    const std::size_t i = d->second.back();
    const auto& a = path.nodes;
    // The lambda must be a direct argument of the Entity call. With the body at 0, a statement at
    // 1, the call at 2, its argument list at 3 and the argument at 4, the lambda is at i = 5 and
    // a[i - 3] is the call. Below 4, that index would reach the body itself or run off the front.
    if (i < 4 || !is(a[i - 1], "argument") || !is(a[i - 2], "argument_list") || !is(a[i - 3], "invocation_expression"))
      return std::nullopt;
    return entity_builder_model(a[i - 3], source);
  }
}

// Collects entity types in the order met, without duplicates, and the first table name met for
// each. Outer calls are visited before the receivers inside them, so of two ToTable calls in one
// chain the later one is kept, while between separate statements the earlier one is.
void model_walk(TSNode body, std::string_view source, std::vector<std::string>& builders,
                std::map<std::string, std::string, std::less<>>& to_table) {
  std::vector<std::pair<TSNode, std::size_t>> stack{{body, 0}};  // node and its depth below the body
  ModelPath path;
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    // The stack may jump from a deep node back to a sibling higher up; cutting the path here
    // leaves exactly the ancestors of n for to_table_call.
    path.truncate(depth);
    const auto kids = named_children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);  // first child first
    if (is(n, "invocation_expression")) {
      if (auto t = entity_builder_model(n, source);
          t && std::find(builders.begin(), builders.end(), *t) == builders.end())
        builders.push_back(*t);
      TSNode fn = field(n, "function");
      const std::string_view member = is(fn, "member_access_expression") ? text_of(field(fn, "name"), source) : "";
      if (member == "ToTable" || member == "ToView") {
        // Only a string literal gives a name. A constant or a blank string is passed over, and the
        // entity falls back to the other sources.
        auto first = nth_arg_expr(n, 0);
        auto lit = first ? string_literal_text(*first, source) : std::nullopt;
        const std::string_view table = lit ? trim(*lit) : std::string_view{};
        if (!table.empty())
          if (auto t = to_table_call(n, path, source)) to_table.try_emplace(*t, std::string(table));
      }
    }
    // Pushed after n is examined, so n is not on its own path but is there for its children, which
    // are popped next.
    path.push(n, source);
  }
}

// Climbs from the given declaration to the root first, so the result covers the whole file
// whichever context asks. It descends through namespaces, classes and records only, which reaches
// nested types but skips method bodies. Keys are bare class names, and the first class met under a
// name keeps the entry.
void scan_table_attributes(TSNode from, std::string_view source, std::map<std::string, std::string, std::less<>>& out) {
  TSNode top = from;
  for (TSNode p = ts_node_parent(top); present(p); p = ts_node_parent(p)) top = p;
  std::vector<TSNode> stack{top};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "class_declaration" || k == "record_declaration") {
      for (const auto& a : own_attribute_nodes(n, source)) {
        if (a.name != "Table" || !a.arg) continue;
        const std::string_view table = trim(*a.arg);
        TSNode name = field(n, "name");
        if (!table.empty() && present(name)) out.try_emplace(std::string(text_of(name, source)), std::string(table));
        break;
      }
    } else if (k != "compilation_unit" && k != "declaration_list" && k != "namespace_declaration" &&
               k != "file_scoped_namespace_declaration") {
      continue;
    }
    append_named_children(n, stack);
  }
}

}  // namespace

// Gathers the types from all members before it emits anything, since OnModelCreating may stand
// below or above the DbSet properties whose tables it names.
void emit_efcore_entities(TSNode decl, const FileCtx& fc, NodeId class_id, CsharpParseState& st) {
  TSNode body = field(decl, "body");
  if (!present(body)) return;
  std::vector<std::pair<std::string, std::string>> dbsets;
  std::vector<std::string> builders;
  std::map<std::string, std::string, std::less<>> to_table;
  for (TSNode m : named_children(body)) {
    if (is(m, "method_declaration") && text_of(field(m, "name"), fc.source) == "OnModelCreating" &&
        present(field(m, "body"))) {
      model_walk(field(m, "body"), fc.source, builders, to_table);
    } else if (is(m, "property_declaration") && present(field(m, "type"))) {
      TSNode type = field(m, "type");
      // Strips qualifiers and the nullable mark in any nesting: for X.Y.DbSet<Order>? the loop
      // goes from the nullable type to the qualified name to DbSet<Order>.
      for (;;) {
        if (is(type, "alias_qualified_name") || is(type, "qualified_name")) type = field(type, "name");
        else if (is(type, "nullable_type")) type = field(type, "type");
        else break;
      }
      auto t = generic_first_arg(type, "DbSet", fc.source);
      const std::string_view prop = text_of(field(m, "name"), fc.source);
      if (!t || prop.empty()) continue;
      bool known = false;
      // With two DbSet properties of one type, the first gives the fallback table name.
      for (const auto& d : dbsets) known = known || d.first == *t;
      if (!known) dbsets.emplace_back(*t, std::string(prop));
    }
  }
  // Counted before the early return, so a context that names no entity still shows in the summary.
  ++st.contexts;
  std::vector<std::pair<std::string, std::optional<std::string>>> entities;
  for (const auto& d : dbsets) entities.emplace_back(d.first, d.second);
  // Types known only from Entity<T>() follow the DbSet ones and carry no property name; a type
  // found both ways keeps its property.
  for (const auto& b : builders) {
    bool known = false;
    for (const auto& e : entities) known = known || e.first == b;
    if (!known) entities.emplace_back(b, std::nullopt);
  }
  if (entities.empty()) return;
  // Scanned once per parse state, and only when some context has entities. An engaged but empty
  // map means the scan ran and found nothing.
  if (!st.table_attributes) {
    st.table_attributes.emplace();
    scan_table_attributes(decl, fc.source, *st.table_attributes);
  }
  for (const auto& [type, prop] : entities) {
    const std::string qname = fmt::format("data_entity:sql:{}", type);
    const NodeId id = code_id(fc.repo, nk::DATA_ENTITY, qname);
    // A type already emitted by an earlier context in the file gets no second node, so that
    // context's table name stands; this one adds just its edge.
    if (st.entity_ids.insert(id).second) {
      std::string table;
      // The order is the precedence: for Order, ToTable("orders") beats [Table("order_tbl")],
      // which beats a property named Orders, which beats the type name Order.
      if (auto t = to_table.find(type); t != to_table.end()) {
        table = t->second;
        ++st.to_table;
      } else if (auto a = st.table_attributes->find(type); a != st.table_attributes->end()) {
        table = a->second;
        ++st.table_attr;
      } else if (prop) {
        table = *prop;
        ++st.dbset_name;
      } else {
        table = type;
        ++st.type_name;
      }
      ++st.entities;
      st.nodes.push_back(
          {id, fc.repo, Confidence::Strong, {vesk_code_domain::data_entity::table_cell(redact(table), "efcore")}});
      st.nav.record(id, type, qname, nk::DATA_ENTITY, class_id);
    }
    push_edge(st, class_id, id, ec::ACCESSES_DATA);
  }
}

}  // namespace vesk_parser_csharp
