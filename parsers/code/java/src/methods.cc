// Methods and constructors, and the routes their annotations (and a type's
// own annotations) declare.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_java {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace ep = vesk_code_domain::endpoint;
using vesk_core::CellPayload;

namespace {

// "Outer.Inner" of a type's qualified name under the file's scope ("a::b::Outer::Inner").
std::string in_file_class(std::string_view qname, std::string_view file_scope) {
  // For a::b::Outer::Inner and scope a::b, six characters go and Outer.Inner is left. The test for
  // "::" after the scope keeps a::bc::X from being cut by a::b.
  if (!file_scope.empty() && qname.starts_with(file_scope) && qname.substr(file_scope.size()).starts_with("::"))
    qname.remove_prefix(file_scope.size() + 2);
  std::string out;
  for (std::size_t at = 0; at < qname.size(); ++at) {
    if (qname.substr(at).starts_with("::")) {
      out.push_back('.');
      ++at;
    } else {
      out.push_back(qname[at]);
    }
  }
  return out;
}

// Whether an identifier declares a name in its parent (a local, a parameter).
bool declares_local(TSNode id, TSNode parent) {
  // These nodes also hold identifiers that are mere uses: in "int a = b" both a and b can sit
  // under the declarator, but only a is its name field.
  const std::string_view pk = kind(parent);
  if (pk == "formal_parameter" || pk == "catch_formal_parameter" || pk == "variable_declarator" ||
      pk == "resource" || pk == "enhanced_for_statement" || pk == "instanceof_expression")
    return ts_node_eq(field(parent, "name"), id);
  // Covers the form x -> ..., where the parameter is a plain identifier and not a list.
  if (pk == "lambda_expression") return ts_node_eq(field(parent, "parameters"), id);
  return pk == "inferred_parameters" || pk == "type_pattern" || pk == "record_pattern_component";
}

// Collects the constants of the enum and the names declared anywhere in the method, without regard
// to blocks, so that a bare name can be told apart from a local of the same name. The constants
// must be registered already, as visit_enum_body does before it visits members.
EnumRefScope enum_ref_scope(TSNode method, std::string_view enum_qname, std::string_view source, const Acc& acc) {
  EnumRefScope scope;
  scope.enum_qname = enum_qname;
  if (auto e = acc.enum_constants.find(std::string(enum_qname)); e != acc.enum_constants.end())
    for (const auto& [name, _] : e->second) scope.constants.insert(name);
  // (node, parent): the walk carries parents, since asking the tree for one
  // costs the node's depth.
  std::vector<std::pair<TSNode, TSNode>> stack{{method, TSNode{}}};
  while (!stack.empty()) {
    // Copied, not bound by reference, because pop_back destroys the element. The method node has a
    // null parent, but it is no identifier, so declares_local is not asked about it.
    const auto [n, parent] = stack.back();
    stack.pop_back();
    if (is(n, "identifier") && declares_local(n, parent)) scope.locals.emplace(text(n, source));
    const std::vector<TSNode> kids = named_children(n);
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.emplace_back(*k, n);
  }
  return scope;
}

}  // namespace

// Adds one ROUTE node and one HANDLED_BY edge for each route that jvm_annotation_routes makes from
// the annotations and the prefix, and returns their number. The annotations are gathered first and
// passed on together.
std::uint64_t check_route_annotations(TSNode node, std::string_view source, std::string_view path, NodeId handler,
                                      RepoId repo, std::string_view prefix, Acc& acc, const ep::PathHoleList& prefix_holes) {
  std::vector<ep::AnnotationPair> pairs;
  for (const OwnAnnotation& a : own_annotation_nodes(node, source)) {
    pairs.push_back(annotation_pair(a, source, acc));
    // An explicit method element, as in method = RequestMethod.POST, replaces the verbs of the
    // pair just pushed.
    if (auto method = ann_pair_value(a.node, "method", source))
      pairs.back().methods = ep::request_method_verbs(text(*method, source));
  }
  std::uint64_t count = 0;
  for (const ep::RoutePair& r : ep::jvm_annotation_routes(pairs, prefix, prefix_holes)) {
    const std::string qname = fmt::format("{} {}", r.verb, redact(r.path));
    auto holes = vesk_code_domain::path_template::route_holes(qname, r.holes.exprs, r.holes.keys);
    // The id comes from route_identity, which takes the holes into account, while the nav entry
    // below keeps the readable verb and path.
    const NodeId id = code_id(repo, nk::ROUTE, vesk_code_domain::path_template::route_identity(qname, holes));
    acc.nodes.push_back({id, repo, Confidence::Strong,
                         {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(r.verb))},
                          Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(node, path))}}});
    acc.edges.push_back({id, handler, ec::HANDLED_BY, Confidence::Strong, {}});
    acc.nav.record(id, qname, qname, nk::ROUTE);
    // The holes are moved away here, so this has to come after the id is built from them.
    if (holes) acc.nav.record_fact(id, std::move(*holes));
    ++count;
  }
  return count;
}

// Records the method and the calls in its body, then treats its annotations as served routes or as
// client endpoints. Parameter types are not part of the qualified name, so overloads share one id.
// Returns the number of routes served, which is 0 for a client interface.
std::uint64_t visit_method(TSNode node, const FileCtx& fc, std::string_view owner_qname, NodeId owner_id,
                           std::string_view route_prefix, const std::optional<ClientIface>& client,
                           std::optional<std::string_view> enum_scope, Acc& acc, const ep::PathHoleList& prefix_holes) {
  TSNode name_node = field(node, "name");
  if (!present(name_node)) return 0;
  const std::string_view name = text(name_node, fc.source);
  const std::string qname = fmt::format("{}::{}", owner_qname, name);
  const NodeId id = code_id(fc.repo, nk::METHOD, qname);
  if (enum_scope) ++acc.enum_methods;
  acc.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(node, fc.source, fc.path)});
  acc.edges.push_back({owner_id, id, ec::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, name, qname, nk::METHOD, owner_id);
  // Its parameters, one fact per overload: a call binds the method only when
  // its arguments fit one of them (a `T... xs` takes any number).
  if (const TSNode list = field(node, "parameters"); present(list)) {
    vesk_code_domain::nav_fact::Parameters params;
    // For (String a, int... b) kinds becomes "rv" and labels "_:_:". Other children of the list,
    // such as comments, add nothing, so both strings describe the same parameters.
    for (TSNode p : named_children(list)) {
      if (is(p, "formal_parameter")) params.kinds += 'r';
      else if (is(p, "spread_parameter")) params.kinds += 'v';
      else continue;
      params.labels += "_:";
    }
    acc.nav.record_fact(id, std::move(params));
  }

  TSNode body = field(node, "body");
  if (present(body)) {
    const TSNode params = field(node, "parameters");
    // The method's own names and its class, for the paths its requests build.
    acc.paths.where_method = node;
    acc.paths.where_class = in_file_class(owner_qname, acc.paths.file_scope);
    if (enum_scope) {
      const EnumRefScope scope = enum_ref_scope(node, *enum_scope, fc.source, acc);
      collect_calls_in(body, fc, id, &scope, acc, params, owner_id);
    } else {
      collect_calls_in(body, fc, id, nullptr, acc, params, owner_id);
    }
    // Cleared so that paths read later, outside this body, are not looked up among the names of
    // this method.
    acc.paths.where_method.reset();
  }

  if (!client) return check_route_annotations(node, fc.source, fc.path, id, fc.repo, route_prefix, acc, prefix_holes);
  // On a client interface the annotations describe requests that are sent, not served. The routes
  // go into a throwaway Acc, so only their number survives, as routes_suppressed, and the
  // endpoints are recorded by client_method_endpoints instead.
  Acc scratch;
  acc.routes_suppressed += check_route_annotations(node, fc.source, fc.path, id, fc.repo, route_prefix, scratch);
  client_method_endpoints(node, id, fc, *client, acc);
  return 0;
}

}  // namespace vesk_parser_java
