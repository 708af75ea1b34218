// TypeScript folder imports and export chains.
#include "vesk/graph/lang/ts/ts_modules.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace vesk_graph::ts_modules {

using vesk_code_domain::ExportStmt;
using vesk_code_domain::ImportStmt;
namespace it = vesk_code_domain::import_target;

namespace {

// The module of exactly this name, else the one the same-stem table picks for it.
std::optional<NodeId> named_module(const RepoGraph& graph, imports::SameStem& stems, const std::string& qname,
                                   NodeId importer) {
  const auto& mods = graph.symbols.modules_by_qname;
  if (auto m = mods.find(qname); m != mods.end()) return m->second;
  auto picked = imports::ts_target(graph, stems, qname, std::nullopt, importer, "");
  if (!picked) return std::nullopt;
  return picked->first;
}

std::string joined(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : fmt::format("{}::{}", dir, name);
}

}  // namespace

std::optional<std::pair<NodeId, std::string_view>> folder_module(const RepoGraph& graph, imports::SameStem& stems,
                                                                 const sources::TsAliasSet& aliases,
                                                                 const std::string& candidate, NodeId importer) {
  if (const sources::TsPackage* pkg = aliases.package_at(candidate)) {
    for (const std::string& entry : pkg->entries) {
      if (auto m = named_module(graph, stems, entry, importer)) return std::make_pair(*m, "package_entry");
      if (auto m = named_module(graph, stems, joined(entry, "index"), importer))
        return std::make_pair(*m, "package_entry");
    }
  }
  if (auto m = named_module(graph, stems, joined(candidate, "index"), importer))
    return std::make_pair(*m, "dir_index");
  return std::nullopt;
}

std::optional<std::string> ExportCounts::marker() const {
  if (records == 0) return std::nullopt;
  return fmt::format("[ts-exports] records={} members={} reexport_edges={}", records, members, edges);
}

namespace {

// A step of the search for what a module exports under a name: the name in
// that module, or ("*") the module itself. A `local` step reads the module's
// own scope (its imports too); an exported name reads only its exports.
struct Step {
  NodeId module;
  std::string_view name;
  bool local = false;
  bool operator==(const Step&) const = default;
};
struct StepHash {
  std::size_t operator()(const Step& s) const noexcept {
    return (std::hash<std::uint64_t>{}(s.module.value) * 31 ^ std::hash<std::string_view>{}(s.name)) * 2 + s.local;
  }
};

class Exports {
 public:
  Exports(RepoGraph& graph, std::span<const ExportStmt> exports, std::span<const ImportStmt> imports,
          const ModuleOf& module_of, ExportCounts& counts)
      : graph_(graph), imports_(imports), module_of_(module_of), first_(exports.data()) {
    const auto& mods = graph.symbols.modules_by_qname;
    sources_.resize(exports.size());
    for (std::size_t i = 0; i < exports.size(); ++i) {
      const ExportStmt& x = exports[i];
      auto m = mods.find(x.from_module);
      if (m == mods.end()) continue;
      ++counts.records;
      auto& list = by_module_[m->second];
      if (list.empty()) order_.push_back(m->second);
      list.push_back(&x);
      by_name_[Step{m->second, x.name}].push_back(&x);
      if (!x.source) continue;
      if (auto t = module_of(x.from_module, m->second, *x.source)) {
        sources_[i] = t->first;
        imports::import_edge(graph, m->second, t->first, t->second, x.line);
        ++counts.edges;
      }
    }
  }

  // Every exporting module's names made its members, the modules it reads
  // from before it (a cycle, where that cannot be, in the order the modules
  // first export): a module done is looked up in its members alone.
  std::uint64_t bind() {
    std::uint64_t added = 0;
    for (const NodeId m : sources_first()) {
      for (const std::string& name : exported_names(m)) {
        if (members(m) != nullptr && members(m)->contains(name)) continue;
        if (auto target = find(Step{m, name, false})) {
          graph_.symbols.module_members[m].insert_or_assign(name, *target);
          ++added;
        }
      }
      done_.insert(m);
    }
    return added;
  }

 private:
  const types::ScopeNames* members(NodeId m) const {
    auto it = graph_.symbols.module_members.find(m);
    return it == graph_.symbols.module_members.end() ? nullptr : &it->second;
  }
  std::optional<NodeId> source(const ExportStmt* x) const { return sources_[static_cast<std::size_t>(x - first_)]; }
  std::span<const ExportStmt* const> records(NodeId m) const {
    auto it = by_module_.find(m);
    if (it == by_module_.end()) return {};
    return it->second;
  }
  // A module's records exporting `name` ("*": its `export *` records), in order.
  std::span<const ExportStmt* const> named(NodeId m, std::string_view name) const {
    auto it = by_name_.find(Step{m, name});
    if (it == by_name_.end()) return {};
    return it->second;
  }

  // The exporting modules, each after the exporting modules it re-exports
  // from (depth first from each in turn, on an explicit stack).
  std::vector<NodeId> sources_first() const {
    std::vector<NodeId> out;
    std::unordered_set<NodeId> entered;
    std::vector<std::pair<NodeId, std::size_t>> stack;  // module, next record to follow
    for (const NodeId start : order_) {
      if (!entered.insert(start).second) continue;
      stack.emplace_back(start, 0);
      while (!stack.empty()) {
        auto& [m, next] = stack.back();
        const auto list = records(m);
        if (next == list.size()) {
          out.push_back(m);
          stack.pop_back();
          continue;
        }
        const auto t = source(list[next++]);
        if (t && by_module_.contains(*t) && entered.insert(*t).second) stack.emplace_back(*t, 0);
      }
    }
    return out;
  }

  // The names a module exports besides its own declarations: its named
  // exports, then, through its `export *` sources (each module once), their
  // declarations and named exports but their default (a module done: its
  // members, which hold them all).
  std::vector<std::string> exported_names(NodeId start) const {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> seen;
    auto note = [&](std::string_view n) {
      if (n != "*" && seen.insert(n).second) out.emplace_back(n);
    };
    std::vector<NodeId> stack{start};
    std::unordered_set<NodeId> visited{start};
    while (!stack.empty()) {
      const NodeId m = stack.back();
      stack.pop_back();
      const bool through_star = m != start;
      if (through_star)
        if (const auto* own = members(m))
          for (const auto& [n, node] : *own)
            if (n != "default") note(n);
      if (through_star && done_.contains(m)) continue;
      for (const ExportStmt* x : records(m)) {
        if (x->name != "*") {
          if (!through_star || x->name != "default") note(x->name);
          continue;
        }
        if (auto t = source(x); t && visited.insert(*t).second) stack.push_back(*t);
      }
    }
    return out;
  }

  // The declaration (or module, for "*") a step finally names, searched
  // depth first in order of preference, each step once.
  std::optional<NodeId> find(Step first) {
    std::vector<Step>& stack = stack_;
    stack.assign(1, first);
    visited_.clear();
    while (!stack.empty()) {
      const Step s = stack.back();
      stack.pop_back();
      if (!visited_.insert(s).second) continue;
      if (s.name == "*") return s.module;
      if (const auto* own = members(s.module))
        if (auto hit = own->find(s.name); hit != own->end()) return hit->second;
      // A module done exports nothing its members do not hold.
      if (!s.local && done_.contains(s.module)) continue;
      next_.clear();
      if (s.local) {
        imported_steps(s, next_);
      } else {
        for (const ExportStmt* x : named(s.module, s.name)) {
          if (!x->source) {
            next_.push_back(Step{s.module, x->local, true});
          } else if (auto t = source(x)) {
            next_.push_back(Step{*t, x->local, false});
          }
        }
        if (s.name != "default") star_steps(s, next_);
      }
      // Popped last first: pushed in reverse order of preference.
      for (auto it = next_.rbegin(); it != next_.rend(); ++it) stack.push_back(*it);
    }
    return std::nullopt;
  }

  // The steps into a module's `export *` sources for a name, in order. When
  // every source is settled, only the first that holds the name can answer
  // (the others end at once): that one alone, found by one lookup rather
  // than by asking each of a barrel's thousands of sources.
  void star_steps(const Step& s, std::vector<Step>& next) {
    if (const auto* index = star_index(s.module)) {
      if (auto hit = index->find(s.name); hit != index->end()) next.push_back(Step{hit->second, s.name, false});
      return;
    }
    for (const ExportStmt* x : named(s.module, "*"))
      if (auto t = source(x)) next.push_back(Step{*t, s.name, false});
  }

  // Whether a module's members hold every name it exports, now and later:
  // it is done, or it exports nothing but its own declarations.
  bool settled(NodeId m) const { return done_.contains(m) || !by_module_.contains(m); }

  // For a module whose `export *` sources are all settled, the first of them
  // holding each name (but "default"), made on first need; none otherwise.
  const std::unordered_map<std::string_view, NodeId>* star_index(NodeId m) {
    auto [it, fresh] = star_index_.try_emplace(m);
    if (fresh) {
      const auto stars = named(m, "*");
      const bool all_settled = std::all_of(stars.begin(), stars.end(), [&](const ExportStmt* x) {
        const auto t = source(x);
        return !t || settled(*t);
      });
      if (all_settled) {
        auto& index = it->second.emplace();
        for (const ExportStmt* x : stars)
          if (const auto t = source(x))
            if (const auto* own = members(*t))
              for (const auto& [n, node] : *own)
                if (n != "default") index.try_emplace(n, *t);
      }
    }
    return it->second ? &*it->second : nullptr;
  }

  // What a module's own name bound by one of its imports leads to: the
  // imported name in its module (a default import falling back to the module
  // itself, as the import binding does), or a namespace import's module.
  void imported_steps(const Step& s, std::vector<Step>& next) {
    for (const ImportStmt* imp : imports_binding(s.module, s.name)) {
      if (const auto* m = std::get_if<it::Module>(&imp->target)) {
        if (auto t = module_of_(imp->from_module, s.module, m->path)) next.push_back(Step{t->first, "*", false});
      } else if (const auto* y = std::get_if<it::Symbol>(&imp->target)) {
        auto t = module_of_(imp->from_module, s.module, y->module);
        if (!t) continue;
        next.push_back(Step{t->first, y->name, false});
        if (y->name == "default") next.push_back(Step{t->first, "*", false});
      }
    }
  }

  // The import statements that bind `name` in the module `m`, in order,
  // indexed on first need (a file's statements come together).
  std::span<const ImportStmt* const> imports_binding(NodeId m, std::string_view name) {
    if (!imports_by_name_) {
      imports_by_name_.emplace();
      const auto& mods = graph_.symbols.modules_by_qname;
      const std::string* run = nullptr;
      std::optional<NodeId> importer;
      for (const ImportStmt& imp : imports_) {
        if (run == nullptr || *run != imp.from_module) {
          run = &imp.from_module;
          const auto found = mods.find(imp.from_module);
          importer = found == mods.end() ? std::nullopt : std::optional<NodeId>(found->second);
        }
        if (!importer) continue;
        const std::string* local = nullptr;
        if (const auto* mod = std::get_if<it::Module>(&imp.target)) {
          if (mod->alias) local = &*mod->alias;
        } else if (const auto* y = std::get_if<it::Symbol>(&imp.target)) {
          local = y->alias ? &*y->alias : &y->name;
        }
        if (local) (*imports_by_name_)[Step{*importer, *local}].push_back(&imp);
      }
    }
    auto it = imports_by_name_->find(Step{m, name});
    if (it == imports_by_name_->end()) return {};
    return it->second;
  }

  RepoGraph& graph_;
  std::span<const ImportStmt> imports_;
  const ModuleOf& module_of_;
  std::unordered_map<NodeId, std::vector<const ExportStmt*>> by_module_;
  // The same records by module and exported name: a barrel of many names
  // finds each one's records without reading all of them.
  std::unordered_map<Step, std::vector<const ExportStmt*>, StepHash> by_name_;
  std::vector<NodeId> order_;
  const ExportStmt* first_;
  std::vector<std::optional<NodeId>> sources_;  // each record's source module, by its position
  std::unordered_set<NodeId> done_;             // modules whose exported names are all members
  std::unordered_map<NodeId, std::optional<std::unordered_map<std::string_view, NodeId>>> star_index_;
  // The search's working lists, kept across searches.
  std::vector<Step> stack_, next_;
  std::unordered_set<Step, StepHash> visited_;
  std::optional<std::unordered_map<Step, std::vector<const ImportStmt*>, StepHash>> imports_by_name_;
};

}  // namespace

ExportCounts bind_exports(RepoGraph& graph, std::span<const ExportStmt> exports, std::span<const ImportStmt> imports,
                          const ModuleOf& module_of) {
  ExportCounts counts;
  if (exports.empty()) return counts;
  Exports table(graph, exports, imports, module_of, counts);
  counts.members = table.bind();
  return counts;
}

std::uint64_t calls_to_constructors(RepoGraph& graph, std::size_t first_edge) {
  std::uint64_t moved = 0;
  for (std::size_t i = first_edge; i < graph.edges.size(); ++i) {
    vesk_core::Edge& e = graph.edges[i];
    if (e.category != vesk_core::edge_category::CALLS) continue;
    auto kind = graph.nav.kinds.find(e.to);
    if (kind == graph.nav.kinds.end() || kind->second != vesk_core::node_kind::CLASS) continue;
    auto methods = graph.symbols.type_methods.find(e.to);
    if (methods == graph.symbols.type_methods.end()) continue;
    if (auto ctor = methods->second.find("constructor"); ctor != methods->second.end()) {
      e.to = ctor->second;
      ++moved;
    }
  }
  return moved;
}

}  // namespace vesk_graph::ts_modules
