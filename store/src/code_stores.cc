// The sorted, stored forms of a graph's navigation maps and symbol table.
#include <algorithm>

#include "vesk/store/code_section.h"

namespace vesk_store::code_section {
namespace {

// Map keys are unique, so sorting by id gives one fixed order, and equal maps give equal vectors
// whatever order the map iterates in.
template <class Map>
std::vector<std::pair<NodeId, typename Map::mapped_type>> sorted_by_id(const Map& m) {
  std::vector<std::pair<NodeId, typename Map::mapped_type>> out(m.begin(), m.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  return out;
}

// Byte-wise text order (a prefix sorts first).
template <class Names>
ScopedEntries sorted_by_text(const Names& m) {
  ScopedEntries out(m.begin(), m.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

// The kinds of `nav` are not stored here; to_owned needs them handed back by its caller.
CodeNavStore CodeNavStore::from_owned(const vesk_code_domain::CodeNav& nav) {
  CodeNavStore s;
  s.names = sorted_by_id(nav.names);
  s.qnames = sorted_by_id(nav.qnames);
  s.parents = sorted_by_id(nav.parents);
  s.children = sorted_by_id(nav.children);
  return s;
}

vesk_code_domain::CodeNav CodeNavStore::to_owned(std::span<const NodeKindPair> kinds) const {
  vesk_code_domain::CodeNav nav;
  for (const auto& [id, name] : names) nav.names[id] = name;
  for (const auto& [id, qname] : qnames) nav.qnames[id] = qname;
  // The kinds come from the argument, as the store has none of its own. Should an id occur twice
  // in a list, the later entry wins.
  for (const auto& [id, kind] : kinds) nav.kinds[id] = kind;
  for (const auto& [id, parent] : parents) nav.parents[id] = parent;
  for (const auto& [id, kids] : children) nav.children[id] = kids;
  return nav;
}

SymbolTableStore SymbolTableStore::from_owned(const vesk_graph::types::SymbolTable& table) {
  SymbolTableStore s;
  s.names = sorted_by_text(table.modules_by_qname);
  // The position in this array is the only thing that says which map a slot of `scoped` holds.
  // to_owned_table lists the maps in the same order, and a change to one list alone would, for
  // instance, restore type methods as module members.
  const std::unordered_map<NodeId, vesk_graph::types::ScopeNames>* maps[4] = {
      &table.module_members, &table.type_methods, &table.interface_methods, &table.import_bindings};
  for (std::size_t t = 0; t < 4; ++t) {
    auto& out = s.scoped[t];
    out.reserve(maps[t]->size());
    // Sorted on two levels: names within a scope here, then the scopes by id below.
    for (const auto& [scope, inner] : *maps[t]) out.emplace_back(scope, sorted_by_text(inner));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  }
  return s;
}

vesk_graph::types::SymbolTable SymbolTableStore::to_owned_table() const {
  vesk_graph::types::SymbolTable t;
  for (const auto& [name, id] : names) t.modules_by_qname[name] = id;
  std::unordered_map<NodeId, vesk_graph::types::ScopeNames>* maps[4] = {&t.module_members, &t.type_methods,
                                                                        &t.interface_methods, &t.import_bindings};
  for (std::size_t k = 0; k < 4; ++k) {
    for (const auto& [scope, entries] : scoped[k]) {
      // Indexing creates the scope even when it has no entries, so empty scopes survive the round
      // trip. The clear makes a repeated scope replace the earlier one instead of merging with it.
      auto& inner = (*maps[k])[scope];
      inner.clear();
      for (const auto& [name, id] : entries) inner[name] = id;
    }
  }
  return t;
}

CodeSection CodeSection::from_repo_graph(const vesk_graph::types::RepoGraph& graph) {
  CodeSection s;
  s.nav = CodeNavStore::from_owned(graph.nav);
  s.symbols = SymbolTableStore::from_owned(graph.symbols);
  // Calls and unresolved entries keep the order they have in the graph; only the properties are
  // sorted by id, so that their order does not depend on how the graph's container iterates.
  s.calls = graph.calls;
  s.unresolved = graph.unresolved;
  s.properties.assign(graph.properties.begin(), graph.properties.end());
  std::sort(s.properties.begin(), s.properties.end(), [](NodeId a, NodeId b) { return a.value < b.value; });
  return s;
}

bool CodeSection::is_empty() const {
  // Tests for scopes, not names: a scope with no names in it still makes the section non-empty.
  bool scoped_empty = std::all_of(symbols.scoped.begin(), symbols.scoped.end(), [](const auto& v) { return v.empty(); });
  return nav.names.empty() && nav.qnames.empty() && nav.parents.empty() && nav.children.empty() &&
         symbols.names.empty() && scoped_empty && calls.empty() && unresolved.empty() && properties.empty();
}

}  // namespace vesk_store::code_section
