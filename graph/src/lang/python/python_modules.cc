// Python import roots, module members and the binding passes built on them.
#include "vesk/graph/lang/python/python_modules.h"

#include <algorithm>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace ev = vesk_code_domain::evidence;

namespace {

constexpr std::string_view INIT_NAME = "__init__";
constexpr std::string_view INIT = "::__init__";

// Modules read through star imports, classes up the bases, or rounds of
// re-exports bound, before giving up (malformed input may cycle, and a round
// may settle only one link of a chain).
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
                                                          std::string_view first) const {
  if (auto b = calls::member_of(graph.symbols.import_bindings, home, first)) {
    if (calls::kind_of(graph.nav, *b) != nk::MODULE) return std::nullopt;
    return Reached{path_of(graph, *b), b};
  }
  if (folder_bindings_.empty()) return std::nullopt;
  if (auto f = folder_bindings_.find(home); f != folder_bindings_.end())
    if (auto p = f->second.find(first); p != f->second.end()) return Reached{p->second, std::nullopt};
  return std::nullopt;
}

std::optional<NodeId> PythonModules::attribute(const RepoGraph& graph, NodeId home, std::string_view chain,
                                               std::string_view name) const {
  if (!is_name_chain(chain)) return std::nullopt;
  std::size_t dot = chain.find('.');
  auto at = start(graph, home, chain.substr(0, dot));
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
    auto target = attribute(g, *hook_home_, chain, name);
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

void PythonModules::bind_super_calls(RepoGraph& graph) {
  const bool any = std::any_of(graph.calls.begin(), graph.calls.end(), [](const calls::CallSite& s) {
    return std::holds_alternative<cq::SuperMethod>(s.qualifier);
  });
  if (!any) return;
  // Each class's bases in the order their edges came (the header's, as the
  // references were bound in order), never the class itself.
  std::unordered_map<NodeId, std::vector<NodeId>> bases;
  for (const auto& e : graph.edges)
    if (e.category == ec::INHERITS_FROM && e.from != e.to && calls::kind_of(graph.nav, e.from) == nk::CLASS &&
        calls::kind_of(graph.nav, e.to) == nk::CLASS) {
      auto& list = bases[e.from];
      if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
    }
  // The method `name` of the first class, depth first and left to right up
  // the bases (the order Python looks when no base is shared), that has it.
  auto definer = [&](NodeId cls, std::string_view name) -> std::optional<NodeId> {
    std::unordered_set<NodeId> seen{cls};
    std::vector<NodeId> stack;
    auto push_bases = [&](NodeId c) {
      if (auto b = bases.find(c); b != bases.end()) stack.insert(stack.end(), b->second.rbegin(), b->second.rend());
    };
    push_bases(cls);
    for (std::size_t steps = 0; !stack.empty() && steps < MAX_STEPS; ++steps) {
      const NodeId c = stack.back();
      stack.pop_back();
      if (!seen.insert(c).second) continue;
      if (auto m = calls::member_of(graph.symbols.type_methods, c, name)) return m;
      push_bases(c);
    }
    return std::nullopt;
  };
  // Bound in place: the sites still unbound close up, in order.
  std::size_t kept = 0;
  calls::EnclosingClass classes;
  for (std::size_t i = 0; i < graph.calls.size(); ++i) {
    calls::CallSite& site = graph.calls[i];
    const auto* s = std::get_if<cq::SuperMethod>(&site.qualifier);
    const auto cls = s ? classes.of(graph.nav, site.from) : std::nullopt;
    const auto target = cls ? definer(*cls, s->name) : std::nullopt;
    if (target) {
      calls::push_call_ref(graph, site, *target, "graph:calls", "inherited_method");
      continue;
    }
    if (i != kept) graph.calls[kept] = std::move(site);
    ++kept;
  }
  graph.calls.erase(graph.calls.begin() + static_cast<std::ptrdiff_t>(kept), graph.calls.end());
}

}  // namespace vesk_graph::python
