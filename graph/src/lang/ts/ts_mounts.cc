// Express router mounts across files.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/lang/ts/ts_modules.h"

namespace vesk_graph::ts_modules {

namespace nk = vesk_core::node_kind;
namespace nf = vesk_code_domain::nav_fact;
namespace ep = vesk_code_domain::endpoint;
namespace it = vesk_code_domain::import_target;

namespace {

constexpr std::size_t MAX_DEPTH = 16;
constexpr std::size_t MAX_PREFIXES = 16;
constexpr std::string_view EXPORTS = "module.exports";

using Router = std::pair<std::string, std::string>;  // (module qname, router name in it)

struct Mount {
  Router mounter;
  std::string prefix;
};

// The file a cell places its node in (a POSITION or a ROUTE_METHOD cell), if any.
std::optional<std::string> file_of(const vesk_core::Cell& cell) {
  std::string spill;
  const auto site = vesk_code_domain::evidence::locate_ref(std::span(&cell, 1), spill);
  if (!site) return std::nullopt;
  return std::string(site->file);
}

// The file of a node: its first cell that places it.
std::optional<std::string> file_of(const vesk_core::Node& node) {
  for (const auto& c : node.cells)
    if (auto f = file_of(c)) return f;
  return std::nullopt;
}

// The node's cells placing it in a file none of `files` names go, when one
// that does is left; cells of no file stay.
void keep_cells_of(vesk_core::Node& node, const std::set<std::string>& files) {
  const auto others = [&](const vesk_core::Cell& c) {
    const auto f = file_of(c);
    return f && !files.contains(*f);
  };
  const bool placed = std::any_of(node.cells.begin(), node.cells.end(), [&](const vesk_core::Cell& c) {
    const auto f = file_of(c);
    return f && files.contains(*f);
  });
  if (placed) std::erase_if(node.cells, others);
}

}  // namespace

std::uint64_t mount_routes(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                           std::vector<vesk_code_domain::CallSite>& calls,
                           std::vector<vesk_code_domain::UnresolvedRef>& refs, const ModuleOf& module_of) {
  auto& nav = graph.nav;
  // 1. Mounts of other modules' routers, default exports, and the routes.
  std::vector<std::pair<NodeId, const nf::RouterMount*>> mounting;
  std::map<std::string, std::vector<std::string>, std::less<>> exported;  // module qname -> names
  std::vector<NodeId> routes;
  for (const auto& [id, facts] : nav.facts) {
    bool route = false;
    for (const auto& f : facts) {
      if (std::holds_alternative<nf::RouterRoute>(f)) route = true;
      const auto* m = std::get_if<nf::RouterMount>(&f);
      if (!m || calls::kind_of(nav, id) != nk::MODULE) continue;
      const auto q = nav.qnames.find(id);
      if (q == nav.qnames.end()) continue;
      if (m->router == EXPORTS)
        exported[q->second].push_back(m->mounted);
      else
        mounting.emplace_back(id, m);
    }
    if (route && calls::kind_of(nav, id) == nk::ROUTE) routes.push_back(id);
  }
  if (mounting.empty() || routes.empty()) return 0;
  std::sort(routes.begin(), routes.end());
  std::sort(mounting.begin(), mounting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // 2. What each mount names: the router another module makes.
  std::unordered_map<std::string, std::vector<const vesk_code_domain::ImportStmt*>> imports_of;
  for (const auto& s : imports) imports_of[s.from_module].push_back(&s);
  std::map<Router, std::vector<Mount>> mounts;  // mounted router -> its mounts
  auto add = [&](NodeId importer, const std::string& from, std::string_view spec, std::optional<std::string> name,
                 const Mount& m) {
    const auto target = module_of(from, importer, spec);
    if (!target) return;
    const auto tq = nav.qnames.find(target->first);
    if (tq == nav.qnames.end()) return;
    if (name) {
      mounts[{tq->second, *name}].push_back(m);
    } else if (const auto e = exported.find(tq->second); e != exported.end()) {
      for (const auto& n : e->second) mounts[{tq->second, n}].push_back(m);
    }
  };
  for (const auto& [module, fact] : mounting) {
    const std::string& from = nav.qnames.at(module);
    const Mount m{{from, fact->router}, fact->prefix};
    const std::string& mounted = fact->mounted;
    if (mounted.starts_with('\'')) {
      add(module, from, std::string_view(mounted).substr(1), std::nullopt, m);
      continue;
    }
    const auto list = imports_of.find(from);
    if (list == imports_of.end()) continue;
    for (const auto* s : list->second) {
      if (s->scope) continue;
      if (const auto* sym = std::get_if<it::Symbol>(&s->target)) {
        if (sym->level != 0 || sym->alias.value_or(sym->name) != mounted) continue;
        add(module, from, sym->module, sym->name == "default" ? std::nullopt : std::optional(sym->name), m);
        break;
      }
    }
  }
  if (mounts.empty()) return 0;

  // 3. The prefixes each router serves under, through the mounts above it.
  std::map<Router, std::set<std::string>> memo;
  std::set<Router> climbing;
  std::function<std::set<std::string>(const Router&, std::size_t)> prefixes =
      [&](const Router& r, std::size_t depth) -> std::set<std::string> {
    if (auto m = memo.find(r); m != memo.end()) return m->second;
    const auto ms = mounts.find(r);
    if (ms == mounts.end() || depth > MAX_DEPTH || climbing.contains(r)) return {""};
    climbing.insert(r);
    std::set<std::string> out;
    for (const Mount& m : ms->second)
      for (const std::string& above : prefixes(m.mounter, depth + 1))
        if (out.size() < MAX_PREFIXES) out.insert(above.empty() ? m.prefix : ep::join_path(above, m.prefix));
    climbing.erase(r);
    return memo.emplace(r, std::move(out)).first->second;
  };

  // 4. Each route moves, for the modules whose mounted router declares it,
  // to the prefixed paths, its handler references from those modules with it.
  std::unordered_map<NodeId, std::vector<std::size_t>> refs_of;
  for (std::size_t i = 0; i < refs.size(); ++i)
    if (refs[i].category == vesk_core::edge_category::HANDLED_BY) refs_of[refs[i].from].push_back(i);
  std::unordered_map<NodeId, std::size_t> at;
  // The handlers written inline a route is linked to already: each copy of
  // the route is handled by them too.
  std::unordered_map<NodeId, std::vector<std::size_t>> handled_by;
  {
    const std::unordered_set<NodeId> listed(routes.begin(), routes.end());
    for (std::size_t i = 0; i < graph.edges.size(); ++i)
      if (graph.edges[i].category == vesk_core::edge_category::HANDLED_BY && listed.contains(graph.edges[i].from))
        handled_by[graph.edges[i].from].push_back(i);
  }
  std::vector<std::pair<NodeId, NodeId>> renames;
  std::vector<std::size_t> dropped;  // handler edges of another file's copy of a route
  std::map<NodeId, std::string> named;
  std::uint64_t moved = 0;
  for (NodeId route : routes) {
    const auto q = nav.qnames.find(route);
    if (q == nav.qnames.end()) continue;
    // A route of a project keeps its owner tag after the new path.
    const auto split = ep::split_owner(q->second);
    const std::string qname(split.base);
    const std::string owner = split.owner ? " @" + std::string(*split.owner) : std::string();
    const std::size_t blank = qname.find(' ');
    if (blank == std::string::npos) continue;
    const std::string verb = qname.substr(0, blank), path = qname.substr(blank + 1);
    bool stays = false;
    std::map<NodeId, std::string> finals;                        // new id -> qname
    std::map<NodeId, std::set<NodeId>> module_to;                // declaring module -> new ids
    // The declaring modules' files, by the route each serves its copy as
    // (`route` itself for those it stays in): two modules declaring one path
    // under different mounts are two routes, each with its own handlers.
    std::map<NodeId, std::set<std::string>> files_to;
    if (at.empty())
      for (std::size_t i = 0; i < graph.nodes.size(); ++i) at.emplace(graph.nodes[i].id, i);
    const auto node_file = [&](NodeId id) -> std::optional<std::string> {
      const auto p = at.find(id);
      return p == at.end() ? std::nullopt : file_of(graph.nodes[p->second]);
    };
    for (const auto& f : nav.facts.at(route)) {
      const auto* r = std::get_if<nf::RouterRoute>(&f);
      if (!r) continue;
      const auto above = prefixes({r->module, r->router}, 0);
      const NodeId module = NodeId::from_parts("code", graph.repo, nk::MODULE, r->module);
      const auto file = node_file(module);
      for (const std::string& p : above) {
        std::string full = verb + " " + ep::canonical_http_path(ep::join_path(p, path)) + owner;
        const NodeId id = p.empty() ? route : NodeId::from_parts("code", graph.repo, nk::ROUTE, full);
        if (file) files_to[id].insert(*file);
        if (id == route) {
          stays = true;
          continue;
        }
        module_to[module].insert(id);
        finals.emplace(id, std::move(full));
      }
    }
    if (finals.empty()) continue;
    std::set<std::string> moved_files;  // files whose declaration moves off `route` alone
    for (const auto& [id, files] : files_to)
      if (id != route)
        for (const auto& f : files)
          if (!files_to[route].contains(f)) moved_files.insert(f);
    // Each inline handler's file: a handler of a file no mount moves keeps
    // the route where it is.
    std::vector<std::pair<std::size_t, std::optional<std::string>>> inline_handlers;
    if (const auto h = handled_by.find(route); h != handled_by.end())
      for (const std::size_t i : h->second) {
        auto file = node_file(graph.edges[i].to);
        if (file && !moved_files.contains(*file) &&
            std::none_of(files_to.begin(), files_to.end(), [&](const auto& t) { return t.second.contains(*file); }))
          stays = true;
        inline_handlers.emplace_back(i, std::move(file));
      }
    // Whether the handler of file `file` (unknown: every copy's) handles copy `id`.
    const auto handles = [&](NodeId id, const std::optional<std::string>& file) {
      if (!file) return true;
      if (const auto t = files_to.find(id); t != files_to.end() && t->second.contains(*file)) return true;
      return id == route && !moved_files.contains(*file);
    };
    ++moved;
    // Handler references of the moved modules go with the route.
    std::vector<vesk_code_domain::UnresolvedRef> added;
    if (const auto rs = refs_of.find(route); rs != refs_of.end())
      for (std::size_t i : rs->second) {
        const auto to = module_to.find(refs[i].from_module);
        if (to == module_to.end()) {
          stays = true;
          continue;
        }
        bool first = true;
        for (NodeId id : to->second) {
          if (first) {
            refs[i].from = id;
            first = false;
          } else {
            auto copy = refs[i];
            copy.from = id;
            added.push_back(std::move(copy));
          }
        }
      }
    refs.insert(refs.end(), added.begin(), added.end());
    const NodeId primary = stays ? route : finals.begin()->first;
    for (const auto& [id, full] : finals) {
      if (id == primary) continue;
      if (at.contains(id)) continue;
      const auto src = at.find(route);
      if (src == at.end()) continue;
      vesk_core::Node node = graph.nodes[src->second];
      node.id = id;
      if (const auto t = files_to.find(id); t != files_to.end()) keep_cells_of(node, t->second);
      graph.nodes.push_back(std::move(node));
      at.emplace(id, graph.nodes.size() - 1);
      nav.record(id, full, full, nk::ROUTE);
      for (const auto& [i, file] : inline_handlers) {
        if (!handles(id, file)) continue;
        vesk_core::Edge edge = graph.edges[i];
        edge.from = id;
        graph.edges.push_back(std::move(edge));
      }
    }
    // The route itself (or the copy it becomes) keeps its own files' places
    // and handlers alone.
    if (const auto src = at.find(route); src != at.end()) {
      std::set<std::string> own;
      if (const auto t = files_to.find(primary); t != files_to.end()) own = t->second;
      if (primary == route) {
        for (const auto& c : graph.nodes[src->second].cells)
          if (auto f = file_of(c); f && !moved_files.contains(*f)) own.insert(*f);
      }
      keep_cells_of(graph.nodes[src->second], own);
    }
    for (const auto& [i, file] : inline_handlers)
      if (!handles(primary, file)) dropped.push_back(i);
    if (primary != route) {
      renames.emplace_back(route, primary);
      named.emplace(primary, finals.at(primary));
    }
  }
  if (!dropped.empty()) {
    std::sort(dropped.begin(), dropped.end());
    std::size_t d = 0, w = 0;
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      if (d < dropped.size() && dropped[d] == i) {
        while (d < dropped.size() && dropped[d] == i) ++d;
        continue;
      }
      if (w != i) graph.edges[w] = std::move(graph.edges[i]);
      ++w;
    }
    graph.edges.resize(w);
  }
  if (!renames.empty()) {
    const auto merged = build::rename_nodes(graph, calls, refs, renames);
    for (const auto& [from, to] : renames) {
      if (merged.contains(from)) continue;
      nav.qnames[to] = named.at(to);
      nav.names[to] = named.at(to);
    }
  }
  if (moved > 0) vesk_core::diag::diag_line(fmt::format("[ts-mounts] routes moved under mounts of other files={}", moved));
  return moved;
}

}  // namespace vesk_graph::ts_modules
