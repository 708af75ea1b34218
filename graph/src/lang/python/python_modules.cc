// Python import roots, module members and the binding passes built on them.
#include "vesk/graph/lang/python/python_modules.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/core/vocabulary.h"
#include "route_cells.h"

namespace vesk_graph::python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace ev = vesk_code_domain::evidence;
namespace ptl = vesk_code_domain::path_template;

namespace {

constexpr std::string_view INIT_NAME = "__init__";
constexpr std::string_view INIT = "::__init__";

// Modules read through star imports, or rounds of re-exports bound, before
// giving up (malformed input may cycle, and a round may settle only one link
// of a chain).
constexpr std::size_t MAX_STEPS = 64;

std::string_view parent_of(std::string_view path) {
  const std::size_t cut = path.rfind("::");
  return cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut);
}

void join_into(std::string& out, std::string_view prefix, std::string_view name) {
  out.assign(prefix);
  if (!prefix.empty()) out.append("::");
  out.append(name);
}

// A chain of plain names joined by dots (`a`, `a.b.c`): nothing else is
// walked through modules.
bool is_name_chain(std::string_view chain) {
  if (chain.empty() || chain.front() == '.' || chain.back() == '.') return false;
  char last = 0;
  for (char c : chain) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      static_cast<unsigned char>(c) >= 0x80;
    if (!word && !(c == '.' && last != '.')) return false;
    last = c;
  }
  return true;
}

}  // namespace

PythonModules::PythonModules(const RepoGraph& graph, std::span<const std::string> project_dirs,
                             std::string_view top_name)
    : modules_(graph.symbols.modules_by_qname) {
  if (modules_.contains(std::string(INIT_NAME))) top_package_ = top_name;
  for (const auto& [qname, id] : modules_) {
    std::string_view q = qname;
    for (std::size_t cut = q.find("::"); cut != std::string_view::npos; cut = q.find("::", cut + 2))
      folders_.insert(q.substr(0, cut));
  }
  // A project's folder, and a `src` folder holding packages at the top or
  // in a project (a `src` with an `__init__` is a package, not a root).
  std::vector<std::string> roots;
  std::vector<std::string> bases{""};
  for (const std::string& dir : project_dirs) {
    std::string path;
    for (char c : dir) {
      if (c == '/') path += "::";
      else path.push_back(c);
    }
    if (!path.empty() && is_folder(path)) roots.push_back(path);
    bases.push_back(std::move(path));
  }
  for (const std::string& base : bases) {
    std::string src;
    join_into(src, base, "src");
    if (is_folder(src) && !modules_.contains(src + std::string(INIT))) roots.push_back(std::move(src));
  }
  // Deepest first, so a project's own folder wins over the repository's top.
  std::sort(roots.begin(), roots.end(), [](const std::string& a, const std::string& b) {
    const auto da = std::count(a.begin(), a.end(), ':'), db = std::count(b.begin(), b.end(), ':');
    return da != db ? da > db : a < b;
  });
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  roots.emplace_back();
  roots_ = std::move(roots);
}

bool PythonModules::is_folder(std::string_view path) const { return folders_.contains(path); }

std::optional<NodeId> PythonModules::module_at(std::string_view path) const {
  std::string key;
  key.reserve(path.size() + INIT.size());
  key.assign(path);
  if (auto m = modules_.find(key); m != modules_.end()) return m->second;
  join_into(key, path, INIT_NAME);
  if (auto m = modules_.find(key); m != modules_.end()) return m->second;
  return std::nullopt;
}

std::optional<std::size_t> PythonModules::place(std::string& path, std::string_view importer) {
  const std::size_t first_end = std::min(path.find("::"), path.size());
  const std::string_view first = std::string_view(path).substr(0, first_end);
  // The folder the importer runs from: its own, or the first one above its
  // packages (a folder with an `__init__` is a package, found from above).
  std::string_view own = parent_of(importer);
  while (!own.empty()) {
    join_into(scratch_, own, INIT_NAME);
    if (!modules_.contains(scratch_)) break;
    own = parent_of(own);
  }
  auto holds = [&](std::string_view root) {
    join_into(scratch_, root, first);
    return folders_.contains(std::string_view(scratch_)) || modules_.contains(scratch_);
  };
  auto under = [&](std::string_view root) {
    if (root.empty()) return first_end;
    path.insert(0, "::").insert(0, root);
    return root.size() + 2 + first_end;
  };
  if (holds(own)) return under(own);
  for (const std::string& root : roots_)
    if (holds(root)) return under(root);
  if (!top_package_.empty() && first == top_package_) {
    path.erase(0, first_end == path.size() ? first_end : first_end + 2);
    return 0;
  }
  return std::nullopt;
}

void PythonModules::bind_folder(NodeId importer, std::string local, std::string path) {
  folder_bindings_[importer].insert_or_assign(std::move(local), std::move(path));
}

void PythonModules::bind(RepoGraph& graph, NodeId importer, const std::string& local, NodeId target,
                         std::uint32_t line) {
  if (auto defined = calls::member_of(graph.symbols.module_members, importer, local)) {
    clashes_.push_back({importer, local, target, *defined, line});
    return;
  }
  graph.symbols.import_bindings[importer][local] = target;
}

void PythonModules::bind_export(NodeId importer, NodeId module, const std::string& local, const std::string& name,
                                std::uint32_t line) {
  exports_.push_back({importer, module, &local, &name, line});
}

void PythonModules::finish_bindings(RepoGraph& graph) {
  for (std::size_t round = 0; round < MAX_STEPS && !exports_.empty(); ++round) {
    const std::size_t bound = std::erase_if(exports_, [&](const Export& e) {
      auto target = exported(graph, e.module, *e.name);
      if (!target) return false;
      // A name another statement bound keeps that binding.
      if (!calls::member_of(graph.symbols.import_bindings, e.importer, *e.local))
        bind(graph, e.importer, *e.local, *target, e.line);
      return true;
    });
    if (bound == 0) break;
  }
  exports_.clear();
  if (clashes_.empty()) return;
  // The definitions' first lines, read in one pass over the nodes (few are asked).
  std::unordered_map<NodeId, std::optional<std::uint32_t>> lines;
  for (const Clash& c : clashes_) lines.emplace(c.definition, std::nullopt);
  for (const auto& node : graph.nodes)
    if (auto at = lines.find(node.id); at != lines.end() && !at->second)
      if (auto site = ev::locate(node.cells); site && site->line) at->second = *site->line;
  for (Clash& c : clashes_) {
    const auto defined = lines.at(c.definition);
    if (defined && *defined > c.line) shadowed_[c.importer].insert_or_assign(std::move(c.local), c.target);
    else graph.symbols.import_bindings[c.importer][c.local] = c.target;
  }
  clashes_.clear();
}

void PythonModules::add_star(NodeId importer, NodeId source) {
  auto& list = stars_[importer];
  if (std::find(list.begin(), list.end(), source) == list.end()) list.push_back(source);
}

std::optional<NodeId> PythonModules::exported(const RepoGraph& graph, NodeId module, std::string_view name) const {
  const auto& sym = graph.symbols;
  if (auto b = calls::member_of(sym.import_bindings, module, name)) return b;
  // A star import brings the public names only.
  if (stars_.empty() || name.starts_with('_')) return std::nullopt;
  std::vector<NodeId> stack{module};
  std::unordered_set<NodeId> seen{module};
  // Counted per module read, not per module followed: a module may
  // star-import thousands, and every name asked of it would read them all.
  std::size_t read = 0;
  while (!stack.empty()) {
    const NodeId at = stack.back();
    stack.pop_back();
    const auto s = stars_.find(at);
    if (s == stars_.end()) continue;
    // Each source's own names, then (in statement order) what it star-imports.
    const std::size_t mark = stack.size();
    for (NodeId source : s->second) {
      if (!seen.insert(source).second) continue;
      if (++read > MAX_STEPS) return std::nullopt;
      if (auto m = calls::member_of(sym.module_members, source, name)) return m;
      if (auto b = calls::member_of(sym.import_bindings, source, name)) return b;
      stack.push_back(source);
    }
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return std::nullopt;
}

std::string PythonModules::path_of(const RepoGraph& graph, NodeId module) const {
  auto q = graph.nav.qnames.find(module);
  if (q == graph.nav.qnames.end()) return {};
  std::string_view path = q->second;
  if (path.ends_with(INIT)) path.remove_suffix(INIT.size());
  else if (path == INIT_NAME) return {};  // the top's own package
  return std::string(path);
}

std::optional<PythonModules::Reached> PythonModules::member(const RepoGraph& graph, std::string_view path,
                                                           std::string_view name) const {
  const auto& sym = graph.symbols;
  auto reach = [&](NodeId n) -> Reached {
    if (calls::kind_of(graph.nav, n) == nk::MODULE) return {path_of(graph, n), n};
    return {{}, n};
  };
  // The module's own definitions, then the names it imports.
  if (auto mod = module_at(path)) {
    if (auto m = calls::member_of(sym.module_members, *mod, name)) return reach(*m);
    if (auto x = exported(graph, *mod, name)) return reach(*x);
  }
  // A package's submodule or subpackage.
  std::string sub;
  join_into(sub, path, name);
  if (auto m = module_at(sub)) return Reached{std::move(sub), m};
  if (is_folder(sub)) return Reached{std::move(sub), std::nullopt};
  return std::nullopt;
}

std::optional<PythonModules::Reached> PythonModules::start(const RepoGraph& graph, NodeId home,
                                                          std::string_view first,
                                                          std::optional<NodeId> from) const {
  // The calling function's own imports, then the module's.
  std::optional<NodeId> scopes[2] = {from && *from != home ? from : std::nullopt, home};
  for (const auto& scope : scopes) {
    if (!scope) continue;
    if (auto b = calls::member_of(graph.symbols.import_bindings, *scope, first)) {
      if (calls::kind_of(graph.nav, *b) != nk::MODULE) return std::nullopt;
      return Reached{path_of(graph, *b), b};
    }
    if (folder_bindings_.empty()) continue;
    if (auto f = folder_bindings_.find(*scope); f != folder_bindings_.end())
      if (auto p = f->second.find(first); p != f->second.end()) return Reached{p->second, std::nullopt};
  }
  return std::nullopt;
}

std::optional<NodeId> PythonModules::attribute(const RepoGraph& graph, NodeId home, std::string_view chain,
                                               std::string_view name, std::optional<NodeId> from) const {
  if (!is_name_chain(chain)) return std::nullopt;
  std::size_t dot = chain.find('.');
  auto at = start(graph, home, chain.substr(0, dot), from);
  while (at && dot != std::string_view::npos) {
    const std::size_t next = chain.find('.', dot + 1);
    const std::string_view part = chain.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1);
    at = member(graph, at->path, part);
    if (at && at->path.empty()) return std::nullopt;  // a chain through a class or a value: not a module's
    dot = next;
  }
  if (!at) return std::nullopt;
  auto hit = member(graph, at->path, name);
  if (!hit) return std::nullopt;
  return hit->node;
}

calls::FamilyHook PythonModules::hook() {
  return [this](const RepoGraph& g, const calls::CallSite& site) -> std::optional<calls::HookHit> {
    std::string_view chain, name;
    const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
    if (bare) {
      if (stars_.empty()) return std::nullopt;
    } else if (const auto* a = std::get_if<cq::Attribute>(&site.qualifier)) {
      chain = a->base;
      name = a->name;
    } else if (const auto* c = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
      chain = c->receiver;
      name = c->name;
    } else {
      return std::nullopt;
    }
    if (hook_from_ != site.from) {
      hook_from_ = site.from;
      hook_home_ = homes_.of(g, site.from);
    }
    if (!hook_home_) return std::nullopt;
    if (bare) {
      // A name a star import brought (the shared rules tried the rest).
      if (!stars_.contains(*hook_home_)) return std::nullopt;
      auto target = exported(g, *hook_home_, bare->name);
      if (!target) return std::nullopt;
      return calls::HookHit(*target, "graph:calls", calls::rule_text(calls::Rule::ImportBinding));
    }
    auto target = attribute(g, *hook_home_, chain, name, site.from);
    if (!target) return std::nullopt;
    return calls::HookHit(*target, "graph:calls", calls::rule_text(calls::Rule::Attribute));
  };
}

void PythonModules::bind_leftover_refs(RepoGraph& graph) {
  // Bound in place: the references still unbound close up, in order.
  struct Bound {
    std::size_t at;
    NodeId target;
    calls::Rule rule;
  };
  std::vector<Bound> bound;
  for (std::size_t i = 0; i < graph.unresolved.size(); ++i) {
    const auto& ref = graph.unresolved[i];
    if (const auto* attr = std::get_if<cq::Attribute>(&ref.qualifier)) {
      if (auto target = attribute(graph, ref.from_module, attr->base, attr->name); target && *target != ref.from)
        bound.push_back({i, *target, calls::Rule::Attribute});
    } else if (const auto* bare = std::get_if<cq::Bare>(&ref.qualifier)) {
      const bool heritage = ref.category == ec::INHERITS_FROM || ref.category == ec::IMPLEMENTS;
      std::optional<NodeId> target;
      if (heritage && !shadowed_.empty())
        if (auto s = shadowed_.find(ref.from_module); s != shadowed_.end())
          if (auto t = s->second.find(bare->name); t != s->second.end()) target = t->second;
      if (!target && stars_.contains(ref.from_module)) target = exported(graph, ref.from_module, bare->name);
      if (target && *target != ref.from) bound.push_back({i, *target, calls::Rule::ImportBinding});
    }
  }
  if (bound.empty()) return;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  refs.reserve(bound.size());
  for (const Bound& b : bound) refs.push_back(graph.unresolved[b.at]);
  const calls::SiteFiles sites = calls::SiteFiles::of(graph, refs);
  for (std::size_t k = 0; k < refs.size(); ++k)
    calls::push_site_edge(graph, refs[k].from, bound[k].target, refs[k].category, "graph:refs",
                          calls::rule_text(bound[k].rule), refs[k].line, sites.file_of(refs[k]));
  std::size_t kept = 0, next = 0;
  for (std::size_t i = 0; i < graph.unresolved.size(); ++i) {
    if (next < bound.size() && bound[next].at == i) {
      ++next;
      continue;
    }
    if (i != kept) graph.unresolved[kept] = std::move(graph.unresolved[i]);
    ++kept;
  }
  graph.unresolved.erase(graph.unresolved.begin() + static_cast<std::ptrdiff_t>(kept), graph.unresolved.end());
}

void PythonModules::mount_routes(RepoGraph& graph) {
  namespace nf = vesk_code_domain::nav_fact;
  namespace ep = vesk_code_domain::endpoint;
  auto& nav = graph.nav;
  // 1. The routes of routers and the mounts, in id order.
  const auto [routes, mounting] = holders_of<nf::RouterRoute, nf::RouterMount>(nav);
  if (routes.empty() || mounting.empty()) return;
  auto is_router = [&](std::optional<NodeId> n) { return n && calls::kind_of(nav, *n) == nk::STATE_VAR; };
  struct Mount {
    std::optional<NodeId> mounter;  // a router of the mounting module, none for the application
    std::string prefix;             // the mounter's own path in its module, then the mount's prefix
  };
  std::unordered_map<NodeId, std::vector<Mount>> mounts;  // mounted router -> its mounts
  for (NodeId module : mounting)
    for (const auto& f : nav.facts.at(module)) {
      const auto* m = std::get_if<nf::RouterMount>(&f);
      if (!m) continue;
      std::optional<NodeId> mounted;
      const std::string_view text = m->mounted;
      if (const std::size_t dot = text.rfind('.'); dot != std::string_view::npos) {
        mounted = attribute(graph, module, text.substr(0, dot), text.substr(dot + 1));
      } else {
        mounted = calls::member_of(graph.symbols.import_bindings, module, text);
        if (!mounted) mounted = calls::member_of(graph.symbols.module_members, module, text);
      }
      if (!is_router(mounted)) continue;
      auto mounter = calls::member_of(graph.symbols.module_members, module, m->router);
      std::string prefix = m->router_prefix.empty() ? m->prefix
                           : m->prefix.empty()      ? m->router_prefix
                                                    : ep::join_path(m->router_prefix, m->prefix);
      mounts[*mounted].push_back({is_router(mounter) ? mounter : std::nullopt, std::move(prefix)});
    }
  if (mounts.empty()) return;
  // 2. The prefixes each router serves under, through the routers it is
  // mounted on (bounded: a cycle or a deep chain stops there).
  auto join = [](std::string_view a, std::string_view b) {
    if (b.empty()) return std::string(a);
    if (a.empty()) return std::string(b);
    return ep::join_path(a, b);
  };
  std::unordered_map<NodeId, std::set<std::string>> memo;
  std::unordered_set<NodeId> climbing;
  constexpr std::size_t MAX_DEPTH = 16, MAX_PREFIXES = 16;
  std::function<const std::set<std::string>&(NodeId, std::size_t)> prefixes =
      [&](NodeId router, std::size_t depth) -> const std::set<std::string>& {
    static const std::set<std::string> root{""};
    if (auto m = memo.find(router); m != memo.end()) return m->second;
    auto ms = mounts.find(router);
    if (ms == mounts.end() || depth > MAX_DEPTH || !climbing.insert(router).second) return root;
    std::set<std::string> out;
    for (const Mount& m : ms->second)
      for (const std::string& above : m.mounter ? prefixes(*m.mounter, depth + 1) : root)
        if (out.size() < MAX_PREFIXES) out.insert(join(above, m.prefix));
    climbing.erase(router);
    return memo.emplace(router, std::move(out)).first->second;
  };
  // 3. Each route's handlers, by the module that declares them: the route
  // moves to its router's first prefix joined with its path.
  const std::unordered_set<NodeId> route_set(routes.begin(), routes.end());
  std::unordered_map<NodeId, std::vector<std::size_t>> handled;
  for (std::size_t i = 0; i < graph.edges.size(); ++i)
    if (graph.edges[i].category == ec::HANDLED_BY && route_set.contains(graph.edges[i].from))
      handled[graph.edges[i].from].push_back(i);
  std::unordered_map<NodeId, std::size_t> at;  // node positions, made when a route splits
  std::vector<std::pair<NodeId, NodeId>> pairs;
  std::map<NodeId, std::string> named;
  for (NodeId route : routes) {
    const auto q = nav.qnames.find(route);
    const auto edges = handled.find(route);
    if (q == nav.qnames.end() || edges == handled.end()) continue;
    // A route of a project keeps its owner tag after the new path.
    const auto split = ep::split_owner(q->second);
    const std::string_view qname = split.base;
    const std::size_t blank = qname.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view verb = qname.substr(0, blank), path = qname.substr(blank + 1);
    const auto& facts = nav.facts.at(route);
    std::map<NodeId, std::string> finals;  // final id -> qname
    std::vector<std::pair<std::size_t, NodeId>> moves;
    // The files of the handlers each final route keeps (those staying at
    // the route under the route's own id): its declarations' places.
    std::map<NodeId, std::set<std::string>> files;
    if (at.empty())
      for (std::size_t i = 0; i < graph.nodes.size(); ++i) at.emplace(graph.nodes[i].id, i);
    for (std::size_t e : edges->second) {
      std::optional<std::string> file;
      if (auto h = at.find(graph.edges[e].to); h != at.end())
        if (auto site = ev::locate(graph.nodes[h->second].cells)) file = std::move(site->file);
      NodeId final_id = route;
      const auto home = calls::enclosing_module(nav, graph.edges[e].to);
      const auto hq = home ? nav.qnames.find(*home) : nav.qnames.end();
      auto placed = [&] {
        if (file) files[final_id].insert(*file);
      };
      if (hq == nav.qnames.end()) {
        placed();
        continue;
      }
      for (const auto& f : facts) {
        const auto* r = std::get_if<nf::RouterRoute>(&f);
        if (!r || r->module != hq->second) continue;
        std::string var = r->module;
        var.append("::").append(r->router);
        const NodeId router = NodeId::from_parts("code", graph.repo, nk::STATE_VAR, var);
        const auto& above = prefixes(router, 0);
        if (above.empty() || above.begin()->empty()) break;
        std::string full(verb);
        // Under a prefix led by a base read at run time the path stays led by it.
        const std::string joined = ep::join_path(*above.begin(), path);
        full.append(" ").append(joined.starts_with(ptl::HOLE) ? joined : ep::abs_path(joined));
        if (split.owner) full.append(" @").append(*split.owner);
        const NodeId id = NodeId::from_parts("code", graph.repo, nk::ROUTE, full);
        if (id != route) {
          finals.emplace(id, std::move(full));
          moves.emplace_back(e, id);
          final_id = id;
        }
        break;
      }
      placed();
    }
    if (moves.empty()) continue;
    // The route keeps its id while a handler stays at its path; else it
    // becomes the first of the paths it moves to. Other paths are new nodes.
    const bool stays = moves.size() < edges->second.size();
    const NodeId primary = stays ? route : finals.begin()->first;
    const std::vector<vesk_core::Cell> source_cells = graph.nodes[at.at(route)].cells;
    for (const auto& [id, full] : finals) {
      if (id == primary) continue;
      if (!at.contains(id)) {
        graph.nodes.push_back(vesk_core::Node{id, graph.repo, graph.nodes[at.at(route)].confidence,
                                              declaration_cells(source_cells, files[id])});
        at.emplace(id, graph.nodes.size() - 1);
        nav.record(id, full, full, nk::ROUTE);
      }
    }
    // The route itself keeps the places of what stays, or of the path it moves to.
    graph.nodes[at.at(route)].cells = declaration_cells(source_cells, files[primary]);
    for (const auto& [e, id] : moves)
      if (id != primary) graph.edges[e].from = id;
    if (primary != route) {
      pairs.emplace_back(route, primary);
      named.emplace(primary, finals.at(primary));
    }
  }
  if (pairs.empty()) return;
  std::vector<calls::CallSite> no_calls;
  std::vector<vesk_code_domain::UnresolvedRef> no_refs;
  const std::unordered_set<NodeId> merged = build::rename_nodes(graph, no_calls, no_refs, pairs);
  for (const auto& [from, to] : pairs) {
    if (merged.contains(from)) continue;
    nav.qnames[to] = named.at(to);
    nav.names[to] = named.at(to);
  }
}

void PythonModules::calls_to_init(RepoGraph& graph, std::size_t first_edge) {
  calls::calls_to_constructors(graph, first_edge, INIT_NAME);
}

std::optional<NodeId> PythonModules::class_named(const RepoGraph& graph, NodeId home, NodeId from,
                                                 std::string_view type) const {
  const auto& sym = graph.symbols;
  // The names the module imports under `if TYPE_CHECKING:`, asked last.
  auto checking = [&]() -> std::optional<NodeId> {
    const auto q = graph.nav.qnames.find(home);
    if (q == graph.nav.qnames.end()) return std::nullopt;
    std::string qname = q->second;
    qname.append(vesk_code_domain::TYPE_CHECKING_SCOPE);
    const NodeId scope = NodeId::from_parts("code", graph.repo, nk::MODULE, qname);
    if (!sym.import_bindings.contains(scope)) return std::nullopt;
    return scope;
  };
  std::optional<NodeId> n;
  const std::size_t dot = type.rfind('.');
  if (dot == std::string_view::npos) {
    if (from != home) n = calls::member_of(sym.import_bindings, from, type);
    if (!n) n = calls::member_of(sym.module_members, home, type);
    if (!n) n = exported(graph, home, type);
    if (!n)
      if (const auto scope = checking()) n = calls::member_of(sym.import_bindings, *scope, type);
  } else {
    n = attribute(graph, home, type.substr(0, dot), type.substr(dot + 1), from);
    if (!n)
      if (const auto scope = checking()) n = attribute(graph, home, type.substr(0, dot), type.substr(dot + 1), scope);
  }
  if (n && calls::kind_of(graph.nav, *n) == nk::CLASS) return n;
  return std::nullopt;
}

void PythonModules::bind_class_calls(RepoGraph& graph, std::span<const vesk_code_domain::UnresolvedRef> reads) {
  if (graph.calls.empty() && reads.empty()) return;
  // Each class's bases in the order their edges came (the header's, as the
  // references were bound in order), never the class itself; made once.
  std::optional<std::unordered_map<NodeId, std::vector<NodeId>>> bases;
  auto bases_of = [&]() -> const std::unordered_map<NodeId, std::vector<NodeId>>& {
    if (bases) return *bases;
    bases.emplace();
    for (const auto& e : graph.edges)
      if (e.category == ec::INHERITS_FROM && e.from != e.to && calls::kind_of(graph.nav, e.from) == nk::CLASS &&
          calls::kind_of(graph.nav, e.to) == nk::CLASS) {
        auto& list = (*bases)[e.from];
        if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
      }
    return *bases;
  };
  // What `found` gives for the first base, depth first and left to right up
  // the bases (the order Python looks when no base is shared), that gives
  // one, through as many levels of bases as every language looks; each
  // class is looked at once.
  auto up_bases = [&](NodeId cls, auto&& found) -> std::optional<NodeId> {
    const auto& all = bases_of();
    std::unordered_set<NodeId> seen{cls};
    std::vector<std::pair<NodeId, std::size_t>> stack;  // a base and its level (1: a direct base)
    auto push_bases = [&](NodeId c, std::size_t level) {
      if (level > calls::MAX_BASE_LEVELS) return;
      if (auto b = all.find(c); b != all.end())
        for (auto it = b->second.rbegin(); it != b->second.rend(); ++it) stack.emplace_back(*it, level);
    };
    push_bases(cls, 1);
    while (!stack.empty()) {
      const auto [c, level] = stack.back();
      stack.pop_back();
      if (!seen.insert(c).second) continue;
      if (auto m = found(c)) return m;
      push_bases(c, level + 1);
    }
    return std::nullopt;
  };
  // The method `name` of the first base that has it.
  auto definer = [&](NodeId cls, std::string_view name) {
    return up_bases(cls, [&](NodeId c) { return calls::member_of(graph.symbols.type_methods, c, name); });
  };
  // The class or one of its bases declares `name`.
  auto method_of = [&](NodeId cls, std::string_view name) {
    auto m = calls::member_of(graph.symbols.type_methods, cls, name);
    return m ? m : definer(cls, name);
  };
  // The class the type a class writes for its field names, read where
  // that class is declared: the class's own, else its first base's.
  auto field_class = [&](NodeId cls, std::string_view name) -> std::optional<NodeId> {
    auto typed = [&](NodeId c) -> std::optional<NodeId> {
      const auto written = calls::declared_field_type(graph, c, name);
      if (!written || written->empty()) return std::nullopt;
      const auto module = calls::enclosing_module(graph.nav, c);
      return module ? class_named(graph, *module, c, *written) : std::nullopt;
    };
    auto own = typed(cls);
    return own ? own : up_bases(cls, typed);
  };
  // `C().__enter__()`, the type the parser gives a `with C() as x` local:
  // the class `__enter__` is annotated to return, read in its module, or C
  // for an instance of its own (no annotation, `Self`, its type variable).
  auto entered = [&](NodeId home, NodeId from, std::string_view type) -> std::optional<NodeId> {
    static constexpr std::string_view ENTERS[] = {"().__enter__()", "().__aenter__()"};
    for (const std::string_view enters : ENTERS) {
      if (!type.ends_with(enters)) continue;
      const auto cls = class_named(graph, home, from, type.substr(0, type.size() - enters.size()));
      if (!cls) return std::nullopt;
      const auto enter = method_of(*cls, enters.substr(3, enters.size() - 5));
      if (!enter) return cls;
      const auto r = graph.nav.return_types.find(*enter);
      if (r == graph.nav.return_types.end() || r->second == "Self") return cls;
      const auto module = calls::enclosing_module(graph.nav, *enter);
      return module ? class_named(graph, *module, *enter, r->second) : std::nullopt;
    }
    return class_named(graph, home, from, type);
  };
  // The class a receiver's text names where the site reads it: a local's or
  // parameter's written type, a `self.x` field's or a `Model.x` class
  // field's, or a constructor call.
  calls::EnclosingClass classes;
  auto receiver_class = [&](const calls::CallSite& site, std::string_view receiver,
                            bool plain) -> std::optional<NodeId> {
    if (receiver.empty() || receiver.size() > 512) return std::nullopt;
    auto home_of = [&]() { return homes_.of(graph, site.from); };
    if (plain) {
      auto t = calls::local_type(graph, site.from, receiver);
      if (!t || t->empty()) return std::nullopt;
      const auto home = home_of();
      return home ? entered(*home, site.from, *t) : std::nullopt;
    }
    const std::size_t dot = receiver.find('.');
    if (dot != std::string_view::npos && receiver.find('.', dot + 1) == std::string_view::npos &&
        is_name_chain(receiver)) {
      const std::string_view base = receiver.substr(0, dot), name = receiver.substr(dot + 1);
      std::optional<NodeId> cls;
      if (base == "self") {
        cls = classes.of(graph.nav, site.from);
      } else if (!calls::local_type(graph, site.from, base)) {
        if (const auto home = home_of()) cls = class_named(graph, *home, site.from, base);
      }
      if (!cls || calls::kind_of(graph.nav, *cls) != nk::CLASS) return std::nullopt;
      return field_class(*cls, name);
    }
    // `QP(1)` or `models.QP(1)`: the call of a class is an instance of it.
    const std::size_t open = receiver.find('(');
    if (open == std::string_view::npos || !is_name_chain(receiver.substr(0, open))) return std::nullopt;
    if (calls::balanced_end(receiver, open, '(', ')') != receiver.size()) return std::nullopt;
    const auto home = home_of();
    return home ? class_named(graph, *home, site.from, receiver.substr(0, open)) : std::nullopt;
  };
  // The method a site names on its receiver's class, and the rule that binds it.
  auto target_of = [&](const calls::CallSite& site) -> std::pair<std::optional<NodeId>, std::string_view> {
    if (const auto* s = std::get_if<cq::SuperMethod>(&site.qualifier)) {
      if (auto cls = classes.of(graph.nav, site.from)) return {definer(*cls, s->name), "inherited_method"};
    } else if (const auto* m = std::get_if<cq::SelfMethod>(&site.qualifier)) {
      if (auto cls = classes.of(graph.nav, site.from); cls && calls::kind_of(graph.nav, *cls) == nk::CLASS &&
                                                        !calls::member_of(graph.symbols.type_methods, *cls, m->name))
        return {definer(*cls, m->name), "inherited_method"};
    } else {
      std::optional<NodeId> cls;
      std::string_view name;
      if (const auto* a = std::get_if<cq::Attribute>(&site.qualifier)) {
        cls = receiver_class(site, a->base, true);
        name = a->name;
      } else if (const auto* c = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
        cls = receiver_class(site, c->receiver, false);
        name = c->name;
      }
      if (cls) return {method_of(*cls, name), "receiver_type"};
    }
    return {std::nullopt, {}};
  };
  // Bound in place: the sites still unbound close up, in order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < graph.calls.size(); ++i) {
    calls::CallSite& site = graph.calls[i];
    if (const auto [target, rule] = target_of(site); target) {
      calls::push_call_ref(graph, site, *target, "graph:calls", rule);
      continue;
    }
    if (i != kept) graph.calls[kept] = std::move(site);
    ++kept;
  }
  graph.calls.erase(graph.calls.begin() + static_cast<std::ptrdiff_t>(kept), graph.calls.end());
  // A read of a property runs its getter: a call of it. `self.name` reads
  // the class's own member first, as a call does.
  // An assignment (a read named NAME.setter) runs the setter, found as a
  // method of that name is.
  for (const vesk_code_domain::UnresolvedRef& read : reads) {
    const calls::CallSite site{read.from, read.qualifier, read.line};
    std::optional<NodeId> target;
    if (const auto* m = std::get_if<cq::SelfMethod>(&read.qualifier)) {
      if (auto cls = classes.of(graph.nav, read.from); cls && calls::kind_of(graph.nav, *cls) == nk::CLASS)
        target = method_of(*cls, m->name);
    } else {
      target = target_of(site).first;
    }
    if (!target) continue;
    if (calls::is_accessor_target(graph, read.qualifier, *target)) calls::push_call_ref(graph, site, *target, "graph:calls", "property");
  }
}

}  // namespace vesk_graph::python
