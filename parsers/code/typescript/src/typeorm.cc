// TypeORM: entity classes and the data access of code that reaches a model
// through a repository or an entity manager.
#include <algorithm>

#include "internal.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_typescript {

namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

namespace {

// Builds the id from the repo, the node kind and the "sql" name of the model. An `@Entity` class
// and a repository call that name the same model therefore reach the same node. The name also goes
// out through `qname`, because both callers record it in the navigation index.
NodeId data_entity_id(RepoId repo, std::string_view model, std::string& qname) {
  qname = vesk_code_domain::jvm::data_entity_qname("sql", model);
  return NodeId::from_parts("code", repo, nk::DATA_ENTITY, qname);
}

// Whether a field of the class body carries @ObjectIdColumn (a MongoDB document).
bool has_object_id_column(TSNode body, std::string_view source) {
  // Decorators are looked up among the children of each member, not among the members themselves.
  for (TSNode member : named_children(body))
    for (TSNode d : named_children(member))
      if (is(d, "decorator") && decorator_name(d, source) == "ObjectIdColumn") return true;
  return false;
}

}  // namespace

// For `entities.User` the last part, "User", is the model; a plain identifier is taken whole. A
// name that does not start with an ASCII capital gives nothing, so `getRepository(target)` names
// no model.
std::optional<std::string> typeorm_model_arg(TSNode arguments, std::string_view source) {
  TSNode first = first_named_non_comment(arguments);
  TSNode name{};
  if (is(first, "member_expression"))
    name = field(first, "property");
  else if (is(first, "identifier"))
    name = first;
  if (!present(name)) return std::nullopt;
  const std::string_view t = text(name, source);
  if (t.empty() || t.front() < 'A' || t.front() > 'Z') return std::nullopt;
  return std::string(t);
}

// Judges by name alone: `this.entityManager` becomes "entitymanager" and passes, while
// `mongoManager` has the right ending but is turned down for containing "mongo".
bool is_entity_manager(TSNode receiver, std::string_view source) {
  TSNode name{};
  if (is(receiver, "member_expression"))
    name = field(receiver, "property");
  else if (is(receiver, "identifier"))
    name = receiver;
  if (!present(name)) return false;
  std::string lower(text(name, source));
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return lower.ends_with("manager") && lower.find("mongo") == std::string::npos;
}

// Two calls on User from one method raise `repo_calls` by two but leave one node and one edge,
// since the two sets hold what was already pushed. Without a repo no id can be built, so nothing
// is counted either.
void emit_typeorm_access(std::string_view model, NodeId accessor, Acc& acc) {
  if (!acc.repo) return;
  ++acc.typeorm.repo_calls;
  std::string qname;
  const NodeId entity = data_entity_id(*acc.repo, model, qname);
  if (acc.typeorm.data_entities.insert(entity).second) {
    // The node starts with no cells; `typeorm_entity_step` adds the table if the class comes later
    // in the walk.
    push_node(acc, entity, *acc.repo, {});
    acc.nav.record(entity, model, qname, nk::DATA_ENTITY);
  }
  if (acc.typeorm.access_pairs.insert({accessor, entity}).second) push_edge(acc, accessor, entity, ec::ACCESSES_DATA);
}

// `@Entity('users')` gives "users". A bare `@Entity`, an empty `@Entity()` and a name of nothing
// but whitespace give no table.
std::optional<std::string> entity_decorator_table(TSNode decorator, std::string_view source) {
  const auto kids = named_children(decorator);
  if (kids.empty() || !is(kids.front(), "call_expression")) return std::nullopt;
  TSNode args = field(kids.front(), "arguments");
  if (!present(args)) return std::nullopt;
  TSNode first = first_named_non_comment(args);
  if (!present(first)) return std::nullopt;
  auto table = is(first, "object") ? object_string_prop(first, source) : literal_string(first, source);
  if (!table) return std::nullopt;
  // A view into `table`, so it is copied into a new string before `table` goes out of scope.
  const std::string_view trimmed = vesk_code_domain::unicode_ws::trim(*table);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void typeorm_entity_step(TSNode cls, NodeId class_id, std::string_view class_name, const FileCtx& ctx, Acc& acc) {
  std::optional<TSNode> entity_decorator;
  for (TSNode d : class_decorators(cls)) {
    if (decorator_name(d, ctx.source) == "Entity") {
      entity_decorator = d;
      break;
    }
  }
  if (!entity_decorator) return;
  // Leaves before any counter or node is touched, so a MongoDB document gets no "sql" entity from
  // this step.
  if (TSNode body = field(cls, "body"); present(body) && has_object_id_column(body, ctx.source)) return;

  ++acc.typeorm.entities;
  std::optional<vesk_core::Cell> table_cell;
  if (auto table = entity_decorator_table(*entity_decorator, ctx.source)) {
    table_cell = vesk_code_domain::data_entity::table_cell(*table, "typeorm");
    ++acc.typeorm.table_cells;
  }

  std::string qname;
  const NodeId entity = data_entity_id(ctx.repo, class_name, qname);
  // A failed insert means a repository call has already pushed this entity, or another class of
  // the same name has. A second node is not pushed then.
  if (acc.typeorm.data_entities.insert(entity).second) {
    std::vector<vesk_core::Cell> cells;
    if (table_cell) cells.push_back(std::move(*table_cell));
    push_node(acc, entity, ctx.repo, std::move(cells));
  } else if (table_cell) {
    // A model met earlier in the file: its node takes the table.
    auto it = std::find_if(acc.nodes.rbegin(), acc.nodes.rend(), [&](const auto& n) { return n.id == entity; });
    if (it != acc.nodes.rend()) it->cells.push_back(std::move(*table_cell));
  }
  // Runs for a new and for a known entity alike, and passes the class as parent, which the record
  // made by `emit_typeorm_access` does not have.
  acc.nav.record(entity, class_name, qname, nk::DATA_ENTITY, class_id);
  push_edge(acc, class_id, entity, ec::DEFINES);
}

}  // namespace vesk_parser_typescript
