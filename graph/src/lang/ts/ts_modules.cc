// TypeScript folder imports and export chains.
#include "vesk/graph/lang/ts/ts_modules.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::ts_modules {

using vesk_code_domain::CallSite;
using vesk_code_domain::ExportStmt;
using vesk_code_domain::ImportStmt;
using vesk_code_domain::UnresolvedRef;
namespace cq = vesk_code_domain::call_qualifier;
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

// Which modules reach which along `export *`: the strongly connected
// components of the star graph (Tarjan's, on an explicit stack), a depth-first
// forest over the acyclic graph they make, each component's interval in it,
// and whether everything below a component hangs from it alone. A component
// reaches what lies inside its interval; below one that everything hangs
// from, nothing else.
class StarReach {
 public:
  // `next[i]`: the nodes node i re-exports from, in order.
  explicit StarReach(const std::vector<std::vector<std::uint32_t>>& next) {
    components(next);
    forest(next);
  }

  std::uint32_t tin(std::uint32_t node) const { return tin_[comp_[node]]; }

  // Whether `from` reaches a node whose tin is among `tins` (ascending):
  // true or false when the forest tells, none when it cannot.
  std::optional<bool> reaches(std::uint32_t from, std::span<const std::uint32_t> tins) const {
    const std::uint32_t c = comp_[from];
    const auto at = std::lower_bound(tins.begin(), tins.end(), tin_[c]);
    if (at != tins.end() && *at < tout_[c]) return true;
    if (alone_below_[c]) return false;
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // Components numbered as they complete: every component a component
  // reaches has a smaller number.
  void components(const std::vector<std::vector<std::uint32_t>>& next) {
    const std::size_t n = next.size();
    comp_.assign(n, NONE);
    std::vector<std::uint32_t> index(n, NONE), low(n, 0), members;
    std::vector<bool> on_stack(n, false);
    std::vector<std::pair<std::uint32_t, std::size_t>> calls;  // node, next edge to follow
    std::uint32_t counter = 0, comps = 0;
    for (std::uint32_t start = 0; start < n; ++start) {
      if (index[start] != NONE) continue;
      calls.emplace_back(start, 0);
      index[start] = low[start] = counter++;
      members.push_back(start);
      on_stack[start] = true;
      while (!calls.empty()) {
        auto& [v, edge] = calls.back();
        if (edge < next[v].size()) {
          const std::uint32_t w = next[v][edge++];
          if (index[w] == NONE) {
            index[w] = low[w] = counter++;
            members.push_back(w);
            on_stack[w] = true;
            calls.emplace_back(w, 0);
          } else if (on_stack[w]) {
            low[v] = std::min(low[v], index[w]);
          }
          continue;
        }
        const std::uint32_t done = v;
        calls.pop_back();
        if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
        if (low[done] != index[done]) continue;
        while (true) {
          const std::uint32_t w = members.back();
          members.pop_back();
          on_stack[w] = false;
          comp_[w] = comps;
          if (w == done) break;
        }
        ++comps;
      }
    }
    comps_ = comps;
  }

  // The acyclic graph of the components, depth first from those nothing
  // reaches (the highest number first), and which components everything below hangs
  // from alone (each child reached from no other component, and so on down).
  void forest(const std::vector<std::vector<std::uint32_t>>& next) {
    std::vector<std::vector<std::uint32_t>> children(comps_);
    for (std::uint32_t v = 0; v < next.size(); ++v)
      for (const std::uint32_t w : next[v])
        if (comp_[v] != comp_[w]) children[comp_[v]].push_back(comp_[w]);
    std::vector<std::uint32_t> parents(comps_, 0);
    for (auto& list : children) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      for (const std::uint32_t c : list) ++parents[c];
    }
    alone_below_.assign(comps_, true);
    for (std::uint32_t c = 0; c < comps_; ++c)
      for (const std::uint32_t d : children[c])
        if (parents[d] != 1 || !alone_below_[d]) alone_below_[c] = false;
    tin_.assign(comps_, NONE);
    tout_.assign(comps_, NONE);
    std::uint32_t counter = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;
    for (std::uint32_t root = comps_; root-- > 0;) {
      if (parents[root] != 0) continue;
      tin_[root] = counter++;
      stack.emplace_back(root, 0);
      while (!stack.empty()) {
        auto& [c, at] = stack.back();
        if (at < children[c].size()) {
          const std::uint32_t d = children[c][at++];
          if (tin_[d] == NONE) {
            tin_[d] = counter++;
            stack.emplace_back(d, 0);
          }
          continue;
        }
        tout_[c] = counter;
        stack.pop_back();
      }
    }
  }

  std::vector<std::uint32_t> comp_;  // each node's component
  std::uint32_t comps_ = 0;
  std::vector<std::uint32_t> tin_, tout_;  // each component's interval [tin, tout) in the forest
  std::vector<bool> alone_below_;
};

// Heterogeneous lookup of texts by view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

class TsExports::Table {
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

 public:
  Table(RepoGraph& graph, std::span<const ExportStmt> exports, std::span<const ImportStmt> imports,
        const ModuleOf& module_of)
      : graph_(graph), imports_(imports), module_of_(module_of), first_(exports.data()) {
    const auto& mods = graph.symbols.modules_by_qname;
    sources_.resize(exports.size());
    for (std::size_t i = 0; i < exports.size(); ++i) {
      const ExportStmt& x = exports[i];
      auto m = mods.find(x.from_module);
      if (m == mods.end()) continue;
      ++counts_.records;
      auto& list = by_module_[m->second];
      if (list.empty()) order_.push_back(m->second);
      list.push_back(&x);
      by_name_[Step{m->second, x.name}].push_back(&x);
      if (x.name == "*") starred_.insert(m->second);
      if (!x.source) continue;
      if (auto t = module_of(x.from_module, m->second, *x.source)) {
        sources_[i] = t->first;
        imports::import_edge(graph, m->second, t->first, t->second, x.line);
        ++counts_.edges;
      }
    }
  }

  // Every exporting module's named exports made its members, the modules it
  // reads from before it (a cycle, where that cannot be, in the order the
  // modules first export): a module done holds all of them.
  void bind_named() {
    std::unordered_set<std::string_view> seen;
    for (const NodeId m : sources_first()) {
      seen.clear();
      for (const ExportStmt* x : records(m)) {
        if (x->name == "*" || !seen.insert(x->name).second) continue;
        if (members(m) != nullptr && members(m)->contains(x->name)) continue;
        if (auto target = find(Step{m, x->name, false})) {
          graph_.symbols.module_members[m].insert_or_assign(x->name, *target);
          ++counts_.members;
        }
      }
      done_.insert(m);
    }
  }

  std::optional<NodeId> member(NodeId m, std::string_view name) {
    if (const auto* own = members(m))
      if (auto hit = own->find(name); hit != own->end()) return hit->second;
    if (name == "default" || name == "*" || !starred_.contains(m)) return std::nullopt;
    if (!reach_) index_stars();
    // Only a name some module of the star graph holds passes through a star;
    // one that all of them hold as the same node is that node wherever it is
    // reached, and whether it is the forest of components mostly tells.
    const auto held = holders_.find(name);
    if (held == holders_.end()) return std::nullopt;
    std::optional<NodeId> target;
    std::optional<bool> reached;
    if (!held->second.mixed) reached = reach_->reaches(star_node_.at(m), held->second.tins);
    if (reached) {
      if (!*reached) return std::nullopt;
      target = held->second.node;
    } else {
      Asked asked{m, std::string(name)};
      if (missed_.contains(asked)) return std::nullopt;
      target = find(Step{m, name, false});
      if (!target) {
        missed_.insert(std::move(asked));
        return std::nullopt;
      }
    }
    graph_.symbols.module_members[m].insert_or_assign(name, *target);
    ++counts_.members;
    return target;
  }

  void bind_uses(std::span<const CallSite> calls, std::span<const UnresolvedRef> refs) {
    if (starred_.empty()) return;
    const auto& bindings = graph_.symbols.import_bindings;
    auto ask = [&](NodeId m, std::string_view name) {
      if (starred_.contains(m)) member(m, name);
    };
    // A name bound to a module: what is looked up in it through that name.
    auto through = [&](NodeId home, std::string_view local, std::string_view name) {
      auto b = calls::member_of(bindings, home, local);
      if (b && starred_.contains(*b)) member(*b, name);
    };
    calls::EnclosingHome homes;
    std::optional<NodeId> last_from, home;
    for (const CallSite& site : calls) {
      if (last_from != site.from) {
        last_from = site.from;
        home = homes.of(graph_, site.from);
      }
      if (!home) continue;
      if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
        ask(*home, bare->name);
      } else if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) {
        ask(*home, attr->base);
        through(*home, attr->base, attr->name);
      } else if (const auto* complex = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
        if (auto t = calls::constructed_type(complex->receiver)) {
          ask(*home, *t);
          through(*home, *t, *t);
        }
      }
    }
    for (const UnresolvedRef& ref : refs) {
      if (const auto* bare = std::get_if<cq::Bare>(&ref.qualifier)) {
        ask(ref.from_module, bare->name);
        through(ref.from_module, bare->name, bare->name);
      } else if (const auto* attr = std::get_if<cq::Attribute>(&ref.qualifier)) {
        ask(ref.from_module, attr->base);
        through(ref.from_module, attr->base, attr->name);
      }
    }
  }

  const ExportCounts& counts() const { return counts_; }

 private:
  // A name asked of a module that none of its sources exports.
  struct Asked {
    NodeId module;
    std::string name;
    bool operator==(const Asked&) const = default;
  };
  struct AskedHash {
    std::size_t operator()(const Asked& a) const noexcept {
      return std::hash<std::uint64_t>{}(a.module.value) * 31 ^ std::hash<std::string_view>{}(a.name);
    }
  };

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
      next_.clear();
      if (s.local) {
        imported_steps(s, next_);
      } else {
        // A module done holds every name it exports by name.
        if (!done_.contains(s.module)) {
          for (const ExportStmt* x : named(s.module, s.name)) {
            if (!x->source) {
              next_.push_back(Step{s.module, x->local, true});
            } else if (auto t = source(x)) {
              next_.push_back(Step{*t, x->local, false});
            }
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
    if (!starred_.contains(s.module) || !star_names().contains(s.name)) return;
    if (const auto* index = star_index(s.module)) {
      if (auto hit = index->find(s.name); hit != index->end()) next.push_back(Step{hit->second, s.name, false});
      return;
    }
    for (const ExportStmt* x : named(s.module, "*"))
      if (auto t = source(x)) next.push_back(Step{*t, s.name, false});
  }

  // The names a step through a star can end at: those a module of the star
  // graph holds, or exports by a record leading somewhere (its own scope, or
  // a source found). A name none of them does (`export { f as y } from
  // './self'`, whose source is the module itself and leads nowhere) is asked
  // of no star source, where each such name walked every star below its
  // module. A name made a member later was found through one of these, so
  // the set, made on first need, holds it already.
  const std::unordered_set<std::string, TextHash, std::equal_to<>>& star_names() {
    if (!star_names_) {
      auto& names = star_names_.emplace();
      std::unordered_set<NodeId> nodes;
      for (const NodeId m : order_) {
        if (!starred_.contains(m)) continue;
        nodes.insert(m);
        for (const ExportStmt* x : named(m, "*"))
          if (const auto t = source(x)) nodes.insert(*t);
      }
      for (const NodeId m : nodes) {
        if (const auto* own = members(m))
          for (const auto& [n, node] : *own) names.emplace(n);
        for (const ExportStmt* x : records(m))
          if (x->name != "*" && (!x->source || source(x))) names.emplace(x->name);
      }
    }
    return *star_names_;
  }

  // The star graph (the modules with an `export *` record and their
  // sources), its reach, and the names its modules hold, once every named
  // export is bound.
  void index_stars() {
    std::vector<std::vector<std::uint32_t>> next;
    std::vector<NodeId> nodes;
    auto node_of = [&](NodeId m) {
      auto [it, fresh] = star_node_.try_emplace(m, static_cast<std::uint32_t>(nodes.size()));
      if (fresh) {
        nodes.push_back(m);
        next.emplace_back();
      }
      return it->second;
    };
    for (const NodeId m : order_) {
      if (!starred_.contains(m)) continue;
      const std::uint32_t v = node_of(m);
      for (const ExportStmt* x : named(m, "*"))
        if (const auto t = source(x)) {
          const std::uint32_t w = node_of(*t);
          next[v].push_back(w);
        }
    }
    reach_.emplace(next);
    for (std::uint32_t v = 0; v < nodes.size(); ++v) {
      const auto* own = members(nodes[v]);
      if (own == nullptr) continue;
      for (const auto& [n, node] : *own) {
        if (n == "default") continue;
        auto [it, fresh] = holders_.try_emplace(n, Holders{node});
        if (!fresh && it->second.node != node) it->second.mixed = true;
        it->second.tins.push_back(reach_->tin(v));
      }
    }
    for (auto& [n, h] : holders_) std::sort(h.tins.begin(), h.tins.end());
  }

  // Whether a module's members hold every name it exports, now and later:
  // it exports nothing but its own declarations, or it is done and has no
  // `export *` source (whose names join its members only when asked).
  bool settled(NodeId m) const {
    return !by_module_.contains(m) || (done_.contains(m) && !starred_.contains(m));
  }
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
  std::unordered_set<NodeId> done_;             // modules whose named exports are all members
  std::unordered_set<NodeId> starred_;          // modules with an `export *` record
  std::unordered_map<NodeId, std::optional<std::unordered_map<std::string_view, NodeId>>> star_index_;
  // The modules of the star graph, by their number in it, and what it reaches.
  std::unordered_map<NodeId, std::uint32_t> star_node_;
  std::optional<StarReach> reach_;
  // A name the star graph's modules hold: the node (when all hold the same
  // one) and the tins of the modules holding it, ascending.
  struct Holders {
    NodeId node;
    bool mixed = false;
    std::vector<std::uint32_t> tins;
  };
  std::unordered_map<std::string, Holders, TextHash, std::equal_to<>> holders_;
  std::optional<std::unordered_set<std::string, TextHash, std::equal_to<>>> star_names_;
  std::unordered_set<Asked, AskedHash> missed_;
  ExportCounts counts_;
  // The search's working lists, kept across searches.
  std::vector<Step> stack_, next_;
  std::unordered_set<Step, StepHash> visited_;
  std::optional<std::unordered_map<Step, std::vector<const ImportStmt*>, StepHash>> imports_by_name_;
};

TsExports::TsExports(RepoGraph& graph, std::span<const ExportStmt> exports, std::span<const ImportStmt> imports,
                     const ModuleOf& module_of)
    : table_(std::make_unique<Table>(graph, exports, imports, module_of)) {
  table_->bind_named();
}

TsExports::~TsExports() = default;

std::optional<NodeId> TsExports::member(NodeId module, std::string_view name) { return table_->member(module, name); }

void TsExports::bind_uses(std::span<const CallSite> calls, std::span<const UnresolvedRef> refs) {
  table_->bind_uses(calls, refs);
}

const ExportCounts& TsExports::counts() const { return table_->counts(); }

std::uint64_t calls_to_constructors(RepoGraph& graph, std::size_t first_edge) {
  return calls::calls_to_constructors(graph, first_edge, "constructor");
}

namespace {

namespace nk = vesk_core::node_kind;

// The class or interface a type name names where module `module` writes it:
// what its import binds, else the module's own declaration; none for a name
// the module does not bind.
std::optional<NodeId> type_in(const RepoGraph& graph, NodeId module, std::string_view name) {
  const auto& sym = graph.symbols;
  std::optional<NodeId> t;
  if (auto x = calls::member_of(sym.import_bindings, module, name))
    t = calls::heritage_through_module(graph, *x, name);
  else
    t = calls::member_of(sym.module_members, module, name);
  if (!t) return std::nullopt;
  const auto k = calls::kind_of(graph.nav, *t);
  if (k != nk::CLASS && k != nk::INTERFACE) return std::nullopt;
  return t;
}

// The type field `name` of `owner` states, read where owner is declared.
std::optional<NodeId> stated_field_type(const RepoGraph& graph, NodeId owner, std::string_view name) {
  const auto written = calls::declared_field_type(graph, owner, name);
  if (!written || written->empty()) return std::nullopt;
  const auto module = calls::enclosing_module(graph.nav, owner);
  if (!module) return std::nullopt;
  return type_in(graph, *module, *written);
}

// A receiver of plain names, `a.b`, `a?.b`, `a.b!.c`: its names, at most
// MAX_CHAIN of them; nothing for any other receiver (a call, an index).
constexpr std::size_t MAX_CHAIN = 8;
bool chain_names(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    while (i < text.size() && vesk_core::ascii::is_js_word(text[i])) ++i;
    if (i == start || out.size() == MAX_CHAIN) return false;
    out.push_back(text.substr(start, i - start));
    if (i < text.size() && text[i] == '!') ++i;
    if (i == text.size()) return out.size() >= 2;
    if (text[i] == '?') ++i;
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
}

}  // namespace

std::uint64_t bind_field_chains(RepoGraph& graph) {
  std::vector<CallSite>& sites = graph.calls;
  std::size_t kept = 0;
  std::vector<std::string_view> names;
  std::string joined;
  std::uint64_t bound = 0;
  for (std::size_t at = 0; at < sites.size(); ++at) {
    CallSite& site = sites[at];
    const auto* c = std::get_if<cq::ComplexReceiver>(&site.qualifier);
    std::optional<NodeId> type;
    if (c && !c->name.empty() && chain_names(c->receiver, names)) {
      std::size_t next = 1;
      joined.assign(names.front());
      for (std::size_t i = 1; i < names.size(); ++i) joined.append(".").append(names[i]);
      // A name the code types whole (`r.current` of `useRef<Editor>()`), a
      // local or parameter, or a field of the class (`this.client`).
      if (auto whole = calls::local_type(graph, site.from, joined); whole && !whole->empty()) {
        if (auto home = calls::enclosing_home_module(graph, site.from)) type = type_in(graph, *home, *whole);
        next = names.size();
      } else if (names.front() == "this") {
        // `this.f.m()` is the call binder's own.
        auto cls = names.size() > 2 ? calls::enclosing_class_or_struct(graph.nav, site.from) : std::nullopt;
        if (cls && calls::kind_of(graph.nav, *cls) == nk::CLASS) type = stated_field_type(graph, *cls, names[1]);
        next = 2;
      } else if (auto local = calls::local_type(graph, site.from, names.front()); local && !local->empty()) {
        if (auto home = calls::enclosing_home_module(graph, site.from)) type = type_in(graph, *home, *local);
      }
      for (; type && next < names.size(); ++next) type = stated_field_type(graph, *type, names[next]);
    }
    const std::optional<NodeId> method = type ? calls::type_method(graph, *type, c->name) : std::nullopt;
    if (!method) {
      if (kept != at) sites[kept] = std::move(site);
      ++kept;
      continue;
    }
    calls::push_call_ref(graph, site, *method, "graph:calls", "receiver_type");
    ++bound;
  }
  sites.erase(sites.begin() + static_cast<std::ptrdiff_t>(kept), sites.end());
  if (bound) vesk_core::diag::diag_line(fmt::format("[ts-fields] calls bound through typed fields: {}", bound));
  return bound;
}

}  // namespace vesk_graph::ts_modules
