// The Swift module scope index, implicit self and the Swift call hook.
#include "vesk/graph/lang/swift/swift_scope.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::swift_scope {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
namespace uc = vesk_code_domain::unicode_case;

namespace {

constexpr std::string_view EMITTER = "graph:swift_scope";

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const typename Map::key_type& key) {
  const auto at = map.find(key);
  return at == map.end() ? nullptr : &at->second;
}

bool word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  return (cp >= 0xAA && uc::is_alphabetic(cp)) || (cp >= 0xB2 && uc::is_numeric(cp));
}

// The first declaration keyword of a code text before its body, or empty.
std::string_view declaration_keyword(std::string_view code) {
  static constexpr std::array<std::string_view, 6> KEYWORDS = {"class", "struct", "enum",
                                                               "actor", "protocol", "extension"};
  bool in_string = false;
  int depth = 0;
  std::size_t word_start = std::string_view::npos;
  std::size_t pos = 0;
  while (true) {
    const bool at_end = pos >= code.size();
    uc::Decoded d{U' ', 0, true};
    if (!at_end) d = uc::decode(code, pos);
    const char32_t cp = at_end ? U' ' : (d.valid ? d.cp : U'\uFFFD');
    if (!at_end && !in_string && depth == 0 && d.valid && word_char(cp)) {
      if (word_start == std::string_view::npos) word_start = pos;
    } else {
      if (word_start != std::string_view::npos) {
        const std::string_view word = code.substr(word_start, pos - word_start);
        word_start = std::string_view::npos;
        for (std::string_view k : KEYWORDS)
          if (word == k) return k;
      }
      if (at_end) return {};
      if (cp == '"') in_string = !in_string;
      else if (cp == '(' && !in_string) ++depth;
      else if (cp == ')' && !in_string && depth > 0) --depth;
      else if (cp == '{' && !in_string && depth == 0) return {};
    }
    pos += d.len == 0 ? 1 : d.len;
  }
}

}  // namespace

std::string_view directory_key(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view{} : qname.substr(0, at);
}

std::size_t declaration_count(const vesk_core::Node& node, vesk_core::NodeKindId kind) {
  if (kind != nk::CLASS && kind != nk::STRUCT && kind != nk::ENUM) return 0;
  std::size_t count = 0;
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != vesk_core::cell_type::CODE || cell.payload.kind != vesk_core::PayloadKind::Text) continue;
    const std::string_view k = declaration_keyword(cell.payload.data);
    count += !k.empty() && k != "extension";
  }
  // A struct or an enum declares itself even when its code says nothing.
  return kind == nk::CLASS ? count : std::max<std::size_t>(count, 1);
}

SwiftModuleTypes SwiftModuleTypes::build(const RepoGraph& graph) {
  SwiftModuleTypes out;
  const auto& nav = graph.nav;
  std::unordered_map<NodeId, std::size_t> declarations;
  for (const vesk_core::Node& node : graph.nodes) {
    if (out.type_keys.contains(node.id)) continue;
    const auto* kind = find_in(nav.kinds, node.id);
    if (!kind || (*kind != nk::CLASS && *kind != nk::INTERFACE && *kind != nk::STRUCT && *kind != nk::ENUM)) continue;
    const auto* qname = find_in(nav.qnames, node.id);
    const auto* name = find_in(nav.names, node.id);
    const auto* parent = find_in(nav.parents, node.id);
    if (!qname || !name || !parent) continue;
    const auto* parent_qname = find_in(nav.qnames, *parent);
    const auto* parent_kind = find_in(nav.kinds, *parent);
    if (!parent_qname || !parent_kind || *parent_kind != nk::MODULE) continue;
    const std::string_view dir = directory_key(*qname);
    if (dir != directory_key(*parent_qname)) continue;
    declarations[node.id] = declaration_count(node, *kind);
    out.groups[std::string(dir)][*name].nodes.push_back(node.id);
    out.type_keys.emplace(node.id, std::pair{std::string(dir), *name});
  }
  for (auto& [dir, by_name] : out.groups)
    for (auto& [name, group] : by_name) {
      std::size_t count = 0;
      for (NodeId id : group.nodes)
        if (const std::size_t n = declarations[id]; n > 0) {
          count += n;
          group.primary = id;
        }
      if (count != 1) group.primary.reset();
    }
  return out;
}

std::optional<NodeId> member(const RepoGraph& graph, std::span<const NodeId> types, std::string_view name) {
  std::optional<NodeId> hit;
  for (NodeId t : types) {
    const auto* methods = find_in(graph.symbols.type_methods, t);
    if (!methods) methods = find_in(graph.symbols.interface_methods, t);
    if (!methods) continue;
    const auto m = methods->find(std::string(name));
    if (m == methods->end()) continue;
    if (hit && *hit != m->second) return std::nullopt;
    hit = m->second;
  }
  return hit;
}

std::optional<std::string_view> caller_dir(const RepoGraph& graph, NodeId from) {
  const auto module = calls::enclosing_module(graph.nav, from);
  if (!module) return std::nullopt;
  const auto* qname = find_in(graph.nav.qnames, *module);
  if (!qname) return std::nullopt;
  return directory_key(*qname);
}

std::optional<NodeId> SwiftModuleTypes::extension_member_of(const RepoGraph& graph, NodeId from,
                                                            std::string_view name) const {
  const auto type = calls::enclosing_class_or_struct(graph.nav, from);
  if (!type) return std::nullopt;
  const auto* key = find_in(type_keys, *type);
  if (!key) return std::nullopt;
  const auto dir = groups.find(key->first);
  if (dir == groups.end()) return std::nullopt;
  const auto group = dir->second.find(key->second);
  if (group == dir->second.end()) return std::nullopt;
  return member(graph, group->second.nodes, name);
}

std::optional<std::pair<Evidence, NodeId>> SwiftModuleTypes::resolve(const RepoGraph& graph, const CallSite& site) {
  auto group_of = [&](std::string_view name) -> const TypeGroup* {
    const auto dir = caller_dir(graph, site.from);
    if (!dir) return nullptr;
    const auto by_dir = groups.find(std::string(*dir));
    if (by_dir == groups.end()) return nullptr;
    const auto g = by_dir->second.find(std::string(name));
    return g == by_dir->second.end() ? nullptr : &g->second;
  };
  if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
    const TypeGroup* g = group_of(bare->name);
    if (!g || !g->primary) return std::nullopt;
    ++same_module_type;
    return std::pair{calls::graph_evidence(EMITTER, "same_module_type"), *g->primary};
  }
  if (const auto* self = std::get_if<cq::SelfMethod>(&site.qualifier)) {
    const auto m = extension_member_of(graph, site.from, self->name);
    if (!m) return std::nullopt;
    ++extension_member;
    return std::pair{calls::graph_evidence(EMITTER, "extension_member"), *m};
  }
  if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) {
    const TypeGroup* g = group_of(attr->base);
    if (!g) return std::nullopt;
    const auto m = member(graph, g->nodes, attr->name);
    if (!m) return std::nullopt;
    ++same_module_static;
    return std::pair{calls::graph_evidence(EMITTER, "same_module_static"), *m};
  }
  return std::nullopt;
}

std::string SwiftModuleTypes::marker(std::uint64_t implicit_self) const {
  return fmt::format("[swift-scope] implicit_self={} same_module_static={} same_module_type={} extension_member={}",
                     implicit_self, same_module_static, same_module_type, extension_member);
}

std::uint64_t implicit_self(const RepoGraph& graph, const SwiftModuleTypes& types, std::vector<CallSite>& sites,
                            const calls::Admit& admit) {
  std::uint64_t rewritten = 0;
  for (CallSite& site : sites) {
    const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
    if (!bare) continue;
    const auto type = calls::enclosing_class_or_struct(graph.nav, site.from);
    if (!type) continue;
    std::optional<NodeId> method;
    if (const auto* methods = find_in(graph.symbols.type_methods, *type))
      if (const auto m = methods->find(bare->name); m != methods->end()) method = m->second;
    if (!method) method = types.extension_member_of(graph, site.from, bare->name);
    if (!method || (admit && !admit(graph, site, *method))) continue;
    site.qualifier = cq::SelfMethod{bare->name};
    ++rewritten;
  }
  return rewritten;
}

}  // namespace vesk_graph::swift_scope
