// The symbol table: modules, members and methods by name.
#include <map>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/build/build.h"

namespace vesk_graph::build {

namespace nk = vesk_core::node_kind;

// Fills graph.symbols from graph.nav alone, without looking at nodes or edges, so the navigation
// maps must be complete when it runs.
void build_symbol_table(RepoGraph& graph) {
  const auto& nav = graph.nav;
  auto& sym = graph.symbols;

  // 1. Modules by qualified name.
  for (const auto& [id, qname] : nav.qnames) {
    auto k = nav.kinds.find(id);
    if (k != nav.kinds.end() && k->second == nk::MODULE) sym.modules_by_qname[qname] = id;
  }

  // 2. Bare module names that exactly one module yields.
  std::map<std::string, std::vector<NodeId>> bare;
  // Bare names are gathered first and added in a second loop, so the map is not changed while it
  // is walked.
  for (const auto& [qname, id] : sym.modules_by_qname) {
    auto n = nav.names.find(id);
    if (n == nav.names.end()) continue;
    if (auto b = vesk_code_domain::bare_module_qname(qname, n->second)) bare[*b].push_back(id);
  }
  // A bare name shared by two modules is ambiguous and gets no entry. try_emplace lets a real
  // qualified name win over an equal bare one.
  for (const auto& [name, ids] : bare)
    if (ids.size() == 1) sym.modules_by_qname.try_emplace(name, ids.front());

  // 3. Members and methods.
  if (nav.kinds.empty()) return;
  for (const auto& [parent, kids] : nav.children) {
    auto pk = nav.kinds.find(parent);
    if (pk == nav.kinds.end()) continue;
    vesk_core::NodeKindId kind = pk->second;
    // Returns a pointer into nav.names, or null for a child without a name, which the callers
    // skip.
    auto named = [&](NodeId c) -> const std::string* {
      auto n = nav.names.find(c);
      return n == nav.names.end() ? nullptr : &n->second;
    };
    auto is_method = [&](NodeId c) {
      auto k = nav.kinds.find(c);
      return k != nav.kinds.end() && k->second == nk::METHOD;
    };
    if (kind == nk::CLASS || kind == nk::STRUCT || kind == nk::ENUM) {
      // The entry is created even if the type has no methods, whereas an interface gets one only
      // with its first method. Among children with equal names the last one wins.
      auto& methods = sym.type_methods[parent];
      for (NodeId c : kids)
        if (const std::string* n = named(c); n && is_method(c)) methods[*n] = c;
    } else if (kind == nk::MODULE || kind == nk::PACKAGE) {
      auto& members = sym.module_members[parent];
      for (NodeId c : kids)
        if (const std::string* n = named(c)) members[*n] = c;
    } else if (kind == nk::INTERFACE) {
      for (NodeId c : kids)
        if (const std::string* n = named(c); n && is_method(c)) sym.interface_methods[parent][*n] = c;
    }
  }
}

}  // namespace vesk_graph::build
