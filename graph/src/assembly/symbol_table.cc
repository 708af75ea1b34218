// The symbol table: modules, members and methods by name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::build {

namespace nk = vesk_core::node_kind;

namespace {

// The lookups of a block of ids are all made before any answer is used: each
// one long after the decode misses the cache, and misses that do not wait for
// each other overlap. The answers are then used in the order the ids came, so
// every table gets the same inserts in the same order as one lookup at a time.
constexpr std::size_t kLookAhead = 32;

// One step of the members-and-methods walk, in walk order: a parent whose
// table the kids after it fill, or a kid.
struct ScopeStep {
  enum class What : std::uint8_t { Kid, Type, Module, Interface };
  NodeId id;
  What what = What::Kid;
  bool methods_only = false;            // a kid of a type or an interface
  std::uint32_t kids = 0;               // a parent's kid count: room for its table
  const std::string* name = nullptr;    // a kid's name, once looked up; null: none, or not a method where one is asked
};

// Fills the tables from the steps, the kids' names and kinds looked up first.
// `table` and `owner` carry the open parent from one call to the next (a
// parent's kids may span two blocks); a null `table` with an owner is an
// interface, whose table exists only once it holds a method. A table is
// given room for every kid of its parent when opened: its list then never
// grows (a kid that is no method, or unnamed, costs a little unused room).
void fill_tables(const vesk_code_domain::CodeNav& nav, types::SymbolTable& sym, std::vector<ScopeStep>& steps,
                 types::ScopeNames*& table, NodeId& owner, std::uint32_t& owner_kids) {
  for (ScopeStep& s : steps)
    if (s.what == ScopeStep::What::Kid)
      if (auto n = nav.names.find(s.id); n != nav.names.end()) s.name = &n->second;
  // A type's table holds its methods; a module's holds what it declares,
  // never the table it reads (a view `bouncing_tickets` reading the table
  // of that name is the module's `bouncing_tickets`).
  for (ScopeStep& s : steps) {
    if (s.what != ScopeStep::What::Kid || s.name == nullptr) continue;
    const auto k = nav.kinds.find(s.id);
    if (s.methods_only ? k == nav.kinds.end() || k->second != nk::METHOD
                       : k != nav.kinds.end() && k->second == nk::DATA_ENTITY)
      s.name = nullptr;
  }
  for (const ScopeStep& s : steps) {
    switch (s.what) {
      case ScopeStep::What::Type:
        table = &sym.type_methods[s.id], owner = s.id;
        table->reserve(s.kids);
        break;
      case ScopeStep::What::Module:
        table = &sym.module_members[s.id], owner = s.id;
        table->reserve(s.kids);
        break;
      case ScopeStep::What::Interface: table = nullptr, owner = s.id, owner_kids = s.kids; break;
      case ScopeStep::What::Kid:
        if (s.name == nullptr) break;
        if (table != nullptr) {
          (*table)[*s.name] = s.id;
        } else {
          types::ScopeNames& methods = sym.interface_methods[owner];
          if (methods.empty()) methods.reserve(owner_kids);
          methods[*s.name] = s.id;
        }
        break;
    }
  }
  steps.clear();
}

}  // namespace

void build_symbol_table(RepoGraph& graph) {
  const auto& nav = graph.nav;
  auto& sym = graph.symbols;

  // 1. Modules by qualified name.
  {
    using Entry = decltype(nav.qnames)::value_type;
    std::array<const Entry*, kLookAhead> block;
    std::array<bool, kLookAhead> module;
    std::size_t n = 0;
    const auto flush = [&] {
      for (std::size_t i = 0; i < n; ++i) {
        auto k = nav.kinds.find(block[i]->first);
        module[i] = k != nav.kinds.end() && k->second == nk::MODULE;
      }
      for (std::size_t i = 0; i < n; ++i)
        if (module[i]) sym.modules_by_qname[block[i]->second] = block[i]->first;
      n = 0;
    };
    for (const Entry& entry : nav.qnames) {
      block[n++] = &entry;
      if (n == kLookAhead) flush();
    }
    flush();
  }

  // 2. Bare module names that exactly one module yields.
  std::map<std::string, std::vector<NodeId>> bare;
  for (const auto& [qname, id] : sym.modules_by_qname) {
    auto n = nav.names.find(id);
    if (n == nav.names.end()) continue;
    if (auto b = vesk_code_domain::bare_module_qname(qname, n->second)) bare[*b].push_back(id);
  }
  for (const auto& [name, ids] : bare)
    if (ids.size() == 1) sym.modules_by_qname.try_emplace(name, ids.front());

  // 3. Members and methods: a type's or an interface's named METHOD kids, a
  // module's or a package's named kids (a later kid of the same name wins).
  // Parents' kinds are looked up a block at a time, and so are the kids'
  // names and kinds.
  if (nav.kinds.empty()) return;
  using Parent = decltype(nav.children)::value_type;
  std::array<const Parent*, kLookAhead> parents;
  std::array<std::optional<vesk_core::NodeKindId>, kLookAhead> kinds;
  std::size_t n = 0;
  std::vector<ScopeStep> steps;
  steps.reserve(4 * kLookAhead);
  types::ScopeNames* table = nullptr;
  NodeId owner;
  std::uint32_t owner_kids = 0;
  const auto flush_parents = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      auto k = nav.kinds.find(parents[i]->first);
      kinds[i] = k == nav.kinds.end() ? std::nullopt : std::optional(k->second);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!kinds[i]) continue;
      const vesk_core::NodeKindId kind = *kinds[i];
      ScopeStep::What what;
      if (kind == nk::CLASS || kind == nk::STRUCT || kind == nk::ENUM) what = ScopeStep::What::Type;
      else if (kind == nk::MODULE || kind == nk::PACKAGE) what = ScopeStep::What::Module;
      else if (kind == nk::INTERFACE) what = ScopeStep::What::Interface;
      else continue;
      const auto& kids = parents[i]->second;
      steps.push_back(ScopeStep{parents[i]->first, what, false, static_cast<std::uint32_t>(kids.size())});
      const bool methods_only = what != ScopeStep::What::Module;
      for (NodeId c : kids) {
        steps.push_back(ScopeStep{c, ScopeStep::What::Kid, methods_only});
        if (steps.size() >= 4 * kLookAhead) fill_tables(nav, sym, steps, table, owner, owner_kids);
      }
    }
    n = 0;
  };
  for (const Parent& p : nav.children) {
    parents[n++] = &p;
    if (n == kLookAhead) flush_parents();
  }
  flush_parents();
  fill_tables(nav, sym, steps, table, owner, owner_kids);
}

}  // namespace vesk_graph::build
