// Django URL includes: the patterns of a module another module includes
// (`path("download/", include("releases.urls"))`) serve under the including
// pattern, at every level of includes.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/lang/python/python_modules.h"
#include "route_cells.h"

namespace vesk_graph::python {

namespace {

namespace nk = vesk_core::node_kind;
namespace nf = vesk_code_domain::nav_fact;
namespace ev = vesk_code_domain::evidence;

constexpr std::string_view ANY = "ANY ";

// Levels of includes read above a module's patterns, and prefixes kept per
// module (malformed input may nest without end or fan out). A module included
// from further up serves under a prefix that is not read: the substitution
// "${…}" stands for it, so its routes show they are partial.
constexpr std::size_t MAX_DEPTH = 64, MAX_PREFIXES = 16;

using vesk_code_domain::endpoint::join_url_patterns;

std::optional<std::string> file_of(std::span<const vesk_core::Cell> cells) {
  if (auto site = ev::locate(cells)) return std::move(site->file);
  return std::nullopt;
}

}  // namespace

void PythonModules::mount_url_patterns(RepoGraph& graph, std::vector<vesk_code_domain::UnresolvedRef>& refs) {
  auto& nav = graph.nav;
  // 1. The patterns and the modules that include others, in id order.
  const auto [patterns, including] = holders_of<nf::UrlPattern, nf::UrlInclude>(nav);
  if (patterns.empty() || including.empty()) return;

  // 2. The module each include names: a dotted path found as an absolute
  // import from the including module, or a module the name is bound to.
  struct Include {
    NodeId by;
    std::string prefix;
  };
  std::unordered_map<NodeId, std::vector<Include>> included;
  auto is_module = [&](std::optional<NodeId> n) { return n && calls::kind_of(nav, *n) == nk::MODULE; };
  for (NodeId module : including) {
    const auto q = nav.qnames.find(module);
    if (q == nav.qnames.end()) continue;
    const std::string importer = q->second;
    for (const auto& f : nav.facts.at(module)) {
      const auto* inc = std::get_if<nf::UrlInclude>(&f);
      if (!inc || inc->target.empty()) continue;
      std::optional<NodeId> target;
      const std::string_view t = inc->target;
      const std::size_t dot = t.rfind('.');
      if (!inc->named) {
        std::string path;
        for (char c : t) {
          if (c == '.') path += "::";
          else path.push_back(c);
        }
        if (place(path, importer)) target = module_at(path);
      } else if (dot == std::string_view::npos) {
        target = calls::member_of(graph.symbols.import_bindings, module, t);
      } else {
        target = attribute(graph, module, t.substr(0, dot), t.substr(dot + 1));
      }
      if (is_module(target) && *target != module) included[*target].push_back({module, inc->prefix});
    }
  }
  if (included.empty()) return;

  // 3. The prefixes each module's patterns serve under, through the modules
  // that include it (a module no one includes serves at its own patterns).
  std::unordered_map<NodeId, std::set<std::string>> memo;
  std::unordered_set<NodeId> climbing;
  std::optional<NodeId> first_cut;  // the first module included from beyond the levels read
  std::function<const std::set<std::string>&(NodeId, std::size_t)> prefixes =
      [&](NodeId module, std::size_t depth) -> const std::set<std::string>& {
    static const std::set<std::string> root{""};
    static const std::set<std::string> unread{std::string(vesk_code_domain::path_template::HOLE)};
    if (auto m = memo.find(module); m != memo.end()) return m->second;
    const auto in = included.find(module);
    // A module no one includes serves at its own patterns; one met again
    // while climbing (a cycle) adds nothing above itself.
    if (in == included.end() || climbing.contains(module)) return root;
    if (depth > MAX_DEPTH) {
      if (!first_cut) first_cut = module;
      return unread;
    }
    climbing.insert(module);
    std::set<std::string> out;
    for (const Include& inc : in->second)
      for (const std::string& above : prefixes(inc.by, depth + 1))
        if (out.size() < MAX_PREFIXES) {
          std::string joined = join_url_patterns(above, inc.prefix);
          out.insert(joined == "/" ? std::string() : std::move(joined));
        }
    climbing.erase(module);
    return memo.emplace(module, std::move(out)).first->second;
  };

  // 4. Each pattern of an included module moves under its prefixes, with the
  // cells of its own declaration and the view it names; a route that every
  // declaring module moves is renamed to its first new path.
  std::unordered_map<NodeId, std::size_t> at;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) at.emplace(graph.nodes[i].id, i);
  std::unordered_map<NodeId, std::vector<std::size_t>> refs_of;
  for (std::size_t i = 0; i < refs.size(); ++i)
    if (refs[i].category == vesk_core::edge_category::HANDLED_BY) refs_of[refs[i].from].push_back(i);
  std::vector<std::pair<NodeId, NodeId>> renames;
  std::map<NodeId, std::string> renamed_to;
  for (NodeId route : patterns) {
    const auto q = nav.qnames.find(route);
    const auto pos = at.find(route);
    if (q == nav.qnames.end() || pos == at.end() || !q->second.starts_with(ANY)) continue;
    // A route of a project keeps its owner tag after the new pattern.
    const auto split = vesk_code_domain::endpoint::split_owner(q->second);
    const std::string pattern(split.base.substr(ANY.size()));
    const std::string owner = split.owner ? fmt::format(" @{}", *split.owner) : std::string();
    // The declarations: each declaring module, its file and new paths.
    struct Declaration {
      NodeId module;
      std::optional<std::string> file;
      std::vector<std::string> moved;  // the new qualified names
      bool stays = false;
    };
    std::vector<Declaration> decls;
    bool moves = false;
    for (const auto& f : nav.facts.at(route)) {
      const auto* p = std::get_if<nf::UrlPattern>(&f);
      if (!p) continue;
      const auto m = graph.symbols.modules_by_qname.find(p->module);
      if (m == graph.symbols.modules_by_qname.end()) continue;
      Declaration d{m->second, std::nullopt, {}, false};
      if (auto mp = at.find(d.module); mp != at.end()) d.file = file_of(graph.nodes[mp->second].cells);
      for (const std::string& prefix : prefixes(d.module, 0)) {
        if (prefix.empty()) {
          d.stays = true;
          continue;
        }
        d.moved.push_back(fmt::format("{}{}{}", ANY, join_url_patterns(prefix, pattern), owner));
      }
      moves = moves || !d.moved.empty();
      decls.push_back(std::move(d));
    }
    if (!moves) continue;
    const vesk_core::Node source = graph.nodes[pos->second];
    auto cells_of = [&](const Declaration& d) {
      std::set<std::string> files;
      if (d.file) files.insert(*d.file);
      return declaration_cells(source.cells, files);
    };
    const bool stays = std::any_of(decls.begin(), decls.end(), [](const Declaration& d) { return d.stays; });
    std::optional<NodeId> primary;  // the new id the route itself takes, when nothing stays
    std::vector<vesk_core::Cell> kept;
    for (const Declaration& d : decls) {
      if (d.stays)
        for (vesk_core::Cell& c : cells_of(d)) kept.push_back(std::move(c));
      const auto own = refs_of.find(route);
      for (std::size_t k = 0; k < d.moved.size(); ++k) {
        const std::string& qname = d.moved[k];
        const NodeId id = NodeId::from_parts("code", graph.repo, nk::ROUTE, qname);
        std::vector<vesk_core::Cell> cells = cells_of(d);
        if (!stays && !primary) {
          primary = id;
          renamed_to.emplace(id, qname);
          kept = std::move(cells);
        } else if (id == primary) {
          for (vesk_core::Cell& c : cells) kept.push_back(std::move(c));
        } else if (auto existing = at.find(id); existing != at.end()) {
          auto& into = graph.nodes[existing->second].cells;
          for (vesk_core::Cell& c : cells) into.push_back(std::move(c));
        } else {
          graph.nodes.push_back(vesk_core::Node{id, graph.repo, source.confidence, std::move(cells)});
          at.emplace(id, graph.nodes.size() - 1);
          nav.record(id, qname, qname, nk::ROUTE);
        }
        // The view this declaration names handles each of its new routes.
        if (own == refs_of.end()) continue;
        for (std::size_t r : own->second) {
          if (refs[r].from_module != d.module) continue;
          if (k == 0 && !d.stays) {
            refs[r].from = id;
          } else {
            vesk_code_domain::UnresolvedRef copy = refs[r];
            copy.from = id;
            refs.push_back(std::move(copy));
          }
        }
      }
    }
    graph.nodes[pos->second].cells = std::move(kept);
    if (primary) renames.emplace_back(route, *primary);
  }
  if (first_cut) {
    const auto q = nav.qnames.find(*first_cut);
    vesk_core::diag::diag_line(fmt::format(
        "[py-urls] includes nested deeper than {} levels: the prefixes {} is included under are not read; the "
        "routes below it begin with {}",
        MAX_DEPTH, q == nav.qnames.end() ? std::string("?") : q->second, vesk_code_domain::path_template::HOLE));
  }
  if (renames.empty()) return;
  std::vector<calls::CallSite> no_calls;
  const std::unordered_set<NodeId> merged = build::rename_nodes(graph, no_calls, refs, renames);
  for (const auto& [from, to] : renames) {
    if (merged.contains(from)) continue;
    nav.qnames[to] = renamed_to.at(to);
    nav.names[to] = renamed_to.at(to);
  }
}

}  // namespace vesk_graph::python
