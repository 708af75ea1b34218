// Enum bodies (constants as ATTRIBUTE nodes, constant bodies, body
// declarations) and the end-of-file resolution of member references.
#include <fmt/format.h>

#include "state.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_java {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;

// Enum constants become ATTRIBUTE nodes owned by their type and are also indexed in
// acc.enum_constants, by the qualified name of the enum and then by constant name.
// resolve_member_refs later looks up the references queued in acc.member_refs in that index and
// turns them into USES edges or unresolved entries. The enum bodies of a file must therefore be
// visited before it runs. The count that visit_enum_body returns covers routes from the body
// declarations, not from the bodies of single constants.
std::uint64_t visit_enum_body(TSNode body, const FileCtx& fc, const TypeCtx& tc, Acc& acc) {
  const std::vector<TSNode> kids = named_children(body);
  // Registration first, so methods see constants declared after them.
  auto& constants = acc.enum_constants[std::string(tc.qname)];
  for (TSNode c : kids) {
    if (!is(c, "enum_constant")) continue;
    TSNode name = field(c, "name");
    if (!present(name)) continue;
    const std::string_view n = text(name, fc.source);
    // For RED in a::b::Color the id is built from a::b::Color::RED, the same string the second
    // loop uses for the node, so a USES edge made from this index lands on that node.
    constants[std::string(n)] = code_id(fc.repo, nk::ATTRIBUTE, fmt::format("{}::{}", tc.qname, n));
  }
  std::uint64_t routes = 0;
  for (TSNode c : kids) {
    if (is(c, "enum_constant")) {
      TSNode name = field(c, "name");
      if (!present(name)) continue;
      const std::string_view n = text(name, fc.source);
      const std::string qname = fmt::format("{}::{}", tc.qname, n);
      const NodeId id = code_id(fc.repo, nk::ATTRIBUTE, qname);
      acc.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(c, fc.source, fc.path)});
      acc.edges.push_back({tc.type_id, id, ec::HAS_ATTRIBUTE, Confidence::Strong, {}});
      acc.nav.record(id, n, qname, nk::ATTRIBUTE, tc.type_id);
      ++acc.enum_constant_count;
      TSNode cbody = field(c, "body");
      if (present(cbody)) {
        ++acc.enum_const_bodies;
        // not used
        for (TSNode m : named_children(cbody))
          if (is(m, "method_declaration")) visit_method(m, fc, qname, id, "", std::nullopt, tc.enum_scope, acc);
      }
    } else if (is(c, "enum_body_declarations")) {
      for (TSNode m : named_children(c)) routes += visit_type_member(m, fc, tc, acc);
    }
  }
  return routes;
}

// Returns the number of USES edges added and the number of references left unresolved. References
// that fit neither case are dropped without being counted.
std::pair<std::uint64_t, std::uint64_t> resolve_member_refs(Acc& acc, NodeId module,
                                                            const std::set<std::string, std::less<>>& imported) {
  std::vector<MemberRef> refs = std::move(acc.member_refs);
  // A moved-from vector has no guaranteed contents; clear makes it empty for certain.
  acc.member_refs.clear();
  std::set<std::pair<NodeId, NodeId>> pairs;
  std::uint64_t uses = 0, unresolved = 0;
  auto constant_of = [&](const std::string& enum_qname, const std::string& name) -> std::optional<NodeId> {
    auto e = acc.enum_constants.find(enum_qname);
    if (e == acc.enum_constants.end()) return std::nullopt;
    auto c = e->second.find(name);
    if (c == e->second.end()) return std::nullopt;
    return c->second;
  };
  auto use = [&](NodeId from, NodeId to) {
    // A method that names RED three times gets one edge and adds one to uses.
    if (!pairs.emplace(from, to).second) return;
    acc.edges.push_back({from, to, ec::USES, Confidence::Strong, {}});
    ++uses;
  };
  for (const MemberRef& r : refs) {
    if (r.qualifier) {
      if (auto by = acc.enums_by_name.find(*r.qualifier); by != acc.enums_by_name.end()) {
        // When two enums in the file share a simple name the qualifier is ambiguous, and the
        // reference is dropped rather than bound to either.
        if (by->second.size() == 1)
          if (auto c = constant_of(by->second.front(), r.name)) use(r.from, *c);
      } else if (imported.contains(*r.qualifier)) {
        acc.unresolved.push_back({r.from, module, cq::Attribute{*r.qualifier, r.name}, ec::USES, r.line});
        ++unresolved;
      }
    } else if (r.enum_scope) {
      // A bare name is looked up only in the enum whose code it stands in.
      if (auto c = constant_of(*r.enum_scope, r.name)) use(r.from, *c);
    }
  }
  return {uses, unresolved};
}

}  // namespace vesk_parser_java
