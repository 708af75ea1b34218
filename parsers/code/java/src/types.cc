// Type declarations: the type node, its super types, its data-entity facts,
// stereotype and Lombok facts, route prefix, declarative client role, members
// and type-level routes.
#include <fmt/format.h>

#include <algorithm>

#include "state.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_java {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;
using vesk_code_domain::di_stats::DiShape;
using vesk_core::CellPayload;

namespace {

// Turns one Java type declaration into nodes, edges and counters in the shared Acc.
// visit_type_decl first records the type and its edge from the parent, then its super types, then
// its entity and repository facts. It goes on to work out injection, route prefix and client role
// and puts them in a TypeCtx, which has to be filled before the members are visited because they
// are given it. The type's own route annotations come last. Super types leave here as unresolved
// names, while data entities are linked directly by an id built from their name.
bool is_comment(TSNode n) { return is(n, "line_comment") || is(n, "block_comment"); }

// The simple name of a type text: generic arguments cut, last "." or ":" piece.
std::string_view simple_type_name(std::string_view t) {
  // The generic part must go before the search for the last dot, or "a.Repo<b.Pet>" would give
  // "Pet>" instead of "Repo".
  const std::size_t lt = t.find('<');
  if (lt != std::string_view::npos) t = t.substr(0, lt);
  t = trim(t);
  const std::size_t cut = t.find_last_of(".:");
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  return trim(t);
}

// The text of a type node up to its first "<": a nested generic argument is
// read only as far as its base name, so deep generics stay linear.
std::string_view type_head(TSNode n, std::string_view source) {
  const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > e || e > source.size()) return {};
  // The cap limits how much of a huge type text is scanned. It can fall inside a multi-byte
  // character when no "<" comes before it, which is why the result is checked for valid UTF-8 and
  // dropped if it fails.
  std::string_view t = source.substr(s, std::min<std::size_t>(e - s, 4096));
  const std::size_t lt = t.find('<');
  if (lt != std::string_view::npos) t = t.substr(0, lt);
  return vesk_core::json::is_valid_utf8(t) ? t : std::string_view{};
}

// The "@" belongs to each entry because has_annotation searches the raw modifiers text.
// @RestController needs its own entry, since "@Controller" does not occur in it.
constexpr std::array<std::string_view, 8> STEREOTYPES = {"@Service",    "@Component",     "@RestController",
                                                         "@Controller", "@Repository",    "@Configuration",
                                                         "@Named",      "@Singleton"};

}  // namespace

// Hands the super type on as a bare name with the edge category it should get, so
// "com.acme.Base<T>" is recorded as "Base". An empty name adds nothing.
void emit_heritage_ref(std::string_view super_text, vesk_core::EdgeCategoryId category, NodeId type_id,
                       NodeId module_id, std::uint32_t line, Acc& acc) {
  const std::string_view name = simple_type_name(super_text);
  if (name.empty()) return;
  acc.unresolved.push_back({type_id, module_id, cq::Bare{std::string(name)}, category, line});
}

void entity_class_step(TSNode decl, const FileCtx& fc, std::string_view simple_name, NodeId type_id, Acc& acc) {
  const auto mods = modifiers_text(decl, fc.source);
  if (!mods) return;
  bool nosql;
  // @Document is tested first, so a type that carries both annotations counts as nosql.
  if (has_annotation(*mods, "@Document")) nosql = true;
  else if (has_annotation(*mods, "@Entity")) nosql = false;
  else return;
  std::optional<std::string> table;
  if (auto t = declared_table(own_annotation_nodes(decl, fc.source), nosql, fc.source)) {
    const std::string_view trimmed = trim(*t);
    // A blank table name counts as none stated. The entity node is still written; it just gets no
    // table cell.
    if (!trimmed.empty()) table = redact(trimmed);
  }
  // The name is built from the flavor and the simple class name, without package or outer class.
  // data_repository_step builds its target the same way, which is how its edges meet this node;
  // change both together.
  const std::string qname = vesk_code_domain::jvm::data_entity_qname(nosql ? "nosql" : "sql", simple_name);
  const NodeId id = code_id(fc.repo, nk::DATA_ENTITY, qname);
  std::vector<Cell> cells{Cell{ck::CODE, CellPayload::text(std::string(simple_name))}};
  ++acc.jpa_entities;
  if (table) {
    cells.push_back(vesk_code_domain::data_entity::table_cell(*table, "jpa"));
    ++acc.jpa_table_cells;
  }
  acc.nodes.push_back({id, fc.repo, Confidence::Strong, std::move(cells)});
  acc.edges.push_back({type_id, id, ec::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, simple_name, qname, nk::DATA_ENTITY, type_id);
}

void data_repository_step(TSNode decl, const FileCtx& fc, NodeId type_id, Acc& acc) {
  for (TSNode clause : named_children(decl)) {
    if (!is(clause, "extends_interfaces") && !is(clause, "super_interfaces") && !is(clause, "superclass")) continue;
    // An explicit stack keeps deeply nested generics off the call stack. The walk covers the whole
    // clause, so a generic type nested in another one's arguments is looked at too.
    std::vector<TSNode> stack{clause};
    while (!stack.empty()) {
      TSNode n = stack.back();
      stack.pop_back();
      const std::vector<TSNode> kids = named_children(n);
      for (TSNode k : kids) stack.push_back(k);
      if (!is(n, "generic_type")) continue;
      std::optional<std::string_view> base;
      TSNode args{};
      for (TSNode k : kids) {
        if (!base && (is(k, "type_identifier") || is(k, "scoped_type_identifier"))) base = text(k, fc.source);
        if (!present(args) && is(k, "type_arguments")) args = k;
      }
      if (!base) continue;
      std::string_view b = *base;
      const std::size_t cut = b.find_last_of(".:");
      if (cut != std::string_view::npos) b = b.substr(cut + 1);
      const auto flavor = vesk_code_domain::jvm::repository_flavor(trim(b));
      // A generic type counts when its base name has a repository flavor and it states type
      // arguments. The flavor also goes into the entity's name, so it has to agree with the one
      // entity_class_step chose.
      if (!flavor || !present(args)) continue;
      for (TSNode a : named_children(args)) {
        const std::string_view entity = simple_type_name(type_head(a, fc.source));
        if (entity.empty()) continue;
        const NodeId target =
            code_id(fc.repo, nk::DATA_ENTITY, vesk_code_domain::jvm::data_entity_qname(*flavor, entity));
        acc.edges.push_back({type_id, target, ec::ACCESSES_DATA, Confidence::Medium, {}});
        // The first argument with a usable name is the entity. Stopping here keeps the second one,
        // such as Integer in <Pet, Integer>, from becoming a target.
        break;
      }
    }
  }
}

// Returns true once the type has been recorded, even if it has no body. On false nothing was added
// to acc, because the depth, name and kind checks all come before the first write.
bool visit_type_decl(TSNode node, const FileCtx& fc, std::string_view scope, NodeId parent, std::uint32_t depth,
                     Acc& acc) {
  if (depth > MAX_TYPE_DEPTH) return false;
  TSNode name_node = field(node, "name");
  if (!present(name_node)) return false;
  const std::string_view name = text(name_node, fc.source);
  const std::string_view k = kind(node);
  vesk_core::NodeKindId node_kind;
  if (k == "class_declaration" || k == "record_declaration") node_kind = nk::CLASS;
  else if (k == "interface_declaration") node_kind = nk::INTERFACE;
  else if (k == "enum_declaration") node_kind = nk::ENUM;
  else return false;

  // An enum Status in scope "p::Order" becomes "p::Order::Status"; with an empty scope the bare
  // name is used.
  const std::string qname = scope.empty() ? std::string(name) : fmt::format("{}::{}", scope, name);
  const NodeId id = code_id(fc.repo, node_kind, qname);
  acc.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(node, fc.source, fc.path)});
  acc.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, name, qname, node_kind, parent);

  // Super types.
  auto heritage = [&](TSNode t, vesk_core::EdgeCategoryId category) {
    // Comments are named nodes in the tree and can stand between the types, where they would
    // otherwise be read as super types.
    if (is_comment(t)) return;
    emit_heritage_ref(text(t, fc.source), category, id, fc.module, row32(t), acc);
  };
  for (TSNode t : named_children(field(node, "superclass"))) heritage(t, ec::INHERITS_FROM);
  // The interfaces clause wraps its types in a list node, so it takes two loops where the
  // superclass takes one.
  for (TSNode list : named_children(field(node, "interfaces")))
    for (TSNode t : named_children(list)) heritage(t, ec::IMPLEMENTS);
  if (k == "interface_declaration")
    for (TSNode c : named_children(node))
      if (is(c, "extends_interfaces"))
        for (TSNode list : named_children(c))
          for (TSNode t : named_children(list)) heritage(t, ec::INHERITS_FROM);

  entity_class_step(node, fc, name, id, acc);
  data_repository_step(node, fc, id, acc);

  bool is_component = false;
  if (const auto mods = modifiers_text(node, fc.source))
    for (std::string_view s : STEREOTYPES)
      if (has_annotation(*mods, s)) {
        is_component = true;
        break;
      }

  const std::vector<OwnAnnotation> own = own_annotation_nodes(node, fc.source);
  bool all = false, required = false;
  for (const OwnAnnotation& a : own) {
    if (a.name != "AllArgsConstructor" && a.name != "RequiredArgsConstructor") continue;
    // A Lombok constructor counts as injected in a stereotype class. Elsewhere it counts if its
    // onConstructor argument names an injecting annotation, as in onConstructor = @__(@Autowired).
    bool counted = is_component;
    if (!counted) {
      const std::string_view args = text(field(a.node, "arguments"), fc.source);
      counted = args.find("onConstructor") != std::string_view::npos &&
                (has_annotation(args, "@Autowired") || has_annotation(args, "@Inject") ||
                 has_annotation(args, "@Resource"));
    }
    if (!counted) continue;
    (a.name == "AllArgsConstructor" ? all : required) = true;
  }
  // When both constructors count, the one that takes all fields wins.
  const LombokCtor lombok = all ? LombokCtor::All : required ? LombokCtor::Required : LombokCtor::Absent;

  // A record's header is its constructor's parameter list, so the injections are read from there.
  if (k == "record_declaration" && (lombok != LombokCtor::Absent || is_component)) {
    TSNode params = field(node, "parameters");
    if (present(params)) emit_params_as_injects(params, fc.source, id, fc.module, DiShape::JavaCtor, acc);
  }

  TSNode body = field(node, "body");
  if (!present(body)) return true;

  std::vector<ep::AnnotationPair> pairs;
  pairs.reserve(own.size());
  // The pairs are built once and serve both the prefix text and the pair it came from, whose holes
  // go into the TypeCtx.
  for (const OwnAnnotation& a : own) pairs.push_back(annotation_pair(a, fc.source, acc));
  const std::string prefix = ep::jvm_route_prefix(pairs);
  const ep::AnnotationPair* prefix_pair = ep::jvm_route_prefix_pair(pairs);

  std::optional<ClientIface> client;
  if (k == "interface_declaration") {
    std::vector<TSNode> methods;
    for (TSNode m : named_children(body))
      if (is(m, "method_declaration")) methods.push_back(m);
    // The client role takes all direct methods together, so they are collected before any member
    // is visited.
    client = client_iface_of(node, own, methods, acc, fc.source);
    if (client) ++acc.declarative_clients;
  }

  TypeCtx tc;
  tc.qname = qname;
  tc.route_prefix = prefix;
  if (prefix_pair) tc.prefix_holes = prefix_pair->holes;
  tc.type_id = id;
  tc.module_id = fc.module;
  tc.client = client;
  if (k == "enum_declaration") tc.enum_scope = qname;
  tc.is_component = is_component;
  tc.lombok_ctor = lombok;
  tc.depth = depth;

  std::uint64_t member_routes = 0;
  if (k == "enum_declaration") {
    ++acc.enums;
    // Qualified names are kept in a list, so two enums of one simple name in a file both stay
    // visible and the name can be seen to be ambiguous.
    acc.enums_by_name[std::string(name)].push_back(qname);
    member_routes = visit_enum_body(body, fc, tc, acc);
  } else {
    for (TSNode m : vesk_grammars::named_children_through_errors(body)) member_routes += visit_type_member(m, fc, tc, acc);
  }

  if (!client) {
    check_route_annotations(node, fc.source, fc.path, id, fc.repo, "", acc);
  } else {
    // On a client interface these annotations describe requests it sends, not routes it serves.
    // The check still runs, but into a throwaway Acc, and just its count is kept.
    Acc scratch;
    acc.routes_suppressed += check_route_annotations(node, fc.source, fc.path, id, fc.repo, "", scratch);
  }

  if (member_routes > 0 && !prefix.empty())
    vesk_core::diag::diag_line(
        fmt::format("[java-routes] composed {} action routes under '{}' in {}", member_routes, prefix, fc.path));
  return true;
}

}  // namespace vesk_parser_java
