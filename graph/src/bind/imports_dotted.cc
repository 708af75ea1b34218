// Dotted import binding: Python and the languages with dotted module paths.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>


#include "vesk/graph/bind/calls.h"
#include "vesk/graph/bind/imports.h"
#include "vesk/graph/lang/elixir/elixir_modules.h"
#include "vesk/graph/lang/jvm/jvm_packages.h"
#include "vesk/graph/lang/python/python_modules.h"

namespace vesk_graph::imports {

namespace it = vesk_code_domain::import_target;

namespace {

// Appends the path with its dots turned into "::". Copied a part at a time,
// not a byte at a time: every import statement has its path turned.
void append_dotted(std::string& out, std::string_view path) {
  for (std::size_t at = 0;;) {
    const std::size_t dot = path.find('.', at);
    if (dot == std::string_view::npos) {
      out.append(path.substr(at));
      return;
    }
    out.append(path.substr(at, dot - at)).append("::");
    at = dot + 1;
  }
}

std::string dotted(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  append_dotted(out, path);
  return out;
}


// Module names; in a Python build a package's "__init__" module stands for
// the package when no module has its name.
class Modules {
 public:
  Modules(const RepoGraph& graph, const python::PythonModules* python)
      : table_(graph.symbols.modules_by_qname), python_(python) {}
  std::optional<NodeId> find(const std::string& qname) const {
    if (python_) return python_->module_at(qname);
    if (auto m = table_.find(qname); m != table_.end()) return m->second;
    return std::nullopt;
  }

 private:
  const std::unordered_map<std::string, NodeId>& table_;
  const python::PythonModules* python_;
};

std::string_view tail_of(std::string_view path) {
  const std::size_t cut = path.find_last_of(".:/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The package a relative import starts from (the importer's name without
// its last `level` segments), then the module named from there, written over
// `out`.
void relative_base_into(std::string& out, std::string_view from_module, std::uint32_t level, std::string_view module) {
  std::string_view pkg = from_module;
  for (std::uint32_t i = 0; i < level && !pkg.empty(); ++i) {
    const std::size_t cut = pkg.rfind("::");
    pkg = cut == std::string_view::npos ? std::string_view{} : pkg.substr(0, cut);
  }
  out.assign(pkg);
  if (module.empty()) return;
  if (!pkg.empty()) out.append("::");
  append_dotted(out, module);
}

// The packages (Java, Kotlin) or namespaces (C#) the repository's files
// declare, "::"-joined, and what an import of each language may bind to (see
// DottedNames): an outside library never binds to a file that shares only
// its last name.
class DeclaredPackages {
 public:
  DeclaredPackages(const RepoGraph& graph, DottedNames names) : names_(names) {
    for (const auto& [id, facts] : graph.nav.facts)
      for (const auto& f : facts)
        if (const auto* p = std::get_if<vesk_code_domain::nav_fact::Package>(&f)) {
          declaring_.insert(id);
          std::string name = dotted(p->name);
          if (names_ == DottedNames::Namespaces && !name.empty()) own_[id].push_back(name);
          packages_.insert(std::move(name));
        }
  }
  // A module path (a package, or a namespace in C#).
  bool admits(NodeId importer, std::string_view path) {
    if (names_ == DottedNames::Namespaces) return admits_using(importer, path);
    if (!declaring_.contains(importer)) return true;
    return declared_or_type_in(path);
  }
  // The namespace a C# using names, as written or relative to a namespace
  // of its file (see admits_using), or none.
  std::optional<std::string_view> namespace_named(NodeId importer, std::string_view path) {
    if (packages_.contains(path)) return path;
    const auto own = own_.find(importer);
    if (own == own_.end()) return std::nullopt;
    for (const std::string& ns : own->second)
      for (std::string_view scope = ns; !scope.empty();) {
        relative_.assign(scope).append("::").append(path);
        if (packages_.contains(relative_)) return std::string_view(relative_);
        const std::size_t cut = scope.rfind("::");
        scope = cut == std::string_view::npos ? std::string_view{} : scope.substr(0, cut);
      }
    return std::nullopt;
  }
  // A name in a module path: in C# the using's whole path is looked up.
  bool admits(NodeId importer, std::string_view base, std::string_view name) {
    if (names_ == DottedNames::Packages) return admits(importer, base);
    whole_.assign(base);
    if (!base.empty()) whole_.append("::");
    whole_.append(name);
    return admits_using(importer, whole_);
  }

 private:
  // The path is declared, or is a type inside a package: the longest
  // declared leading part (the default package "" included) followed by a
  // capitalised name.
  bool declared_or_type_in(std::string_view path) const {
    if (packages_.contains(path)) return true;
    std::size_t end = path.size();
    while (end > 0) {
      const std::size_t cut = path.rfind("::", end - 1);
      end = cut == std::string_view::npos ? 0 : cut;
      if (!packages_.contains(path.substr(0, end))) continue;
      const std::size_t next = end == 0 ? 0 : end + 2;
      return next < path.size() && path[next] >= 'A' && path[next] <= 'Z';
    }
    return false;
  }
  // A C# using names its namespace (or a type in one, when static) as
  // written, or a namespace relative to one that encloses it: those of its
  // own file and their leading parts.
  bool admits_using(NodeId importer, std::string_view path) {
    if (declared_or_type_in(path)) return true;
    const auto own = own_.find(importer);
    if (own == own_.end()) return false;
    for (const std::string& ns : own->second)
      for (std::string_view scope = ns; !scope.empty();) {
        relative_.assign(scope).append("::").append(path);
        if (packages_.contains(relative_)) return true;
        const std::size_t cut = scope.rfind("::");
        scope = cut == std::string_view::npos ? std::string_view{} : scope.substr(0, cut);
      }
    return false;
  }

  // Asked by views of each path and its leading parts: a copy per question
  // allocated for nearly every path.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  DottedNames names_;
  std::unordered_set<NodeId> declaring_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> packages_;
  std::unordered_map<NodeId, std::vector<std::string>> own_;  // C#: each file's namespaces
  std::string whole_, relative_;                               // reused between questions
};

}  // namespace

void resolve_imports_python(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                            SameStem& stems, python::PythonModules* python, calls::GlobalNames* shared,
                            DottedNames names, jvm::JvmPackages* jvm, elixir::ElixirModules* elixir) {
  if (python) stems.outside = 0;
  if (imports.empty() || graph.symbols.modules_by_qname.empty()) return;
  const Modules modules(graph, python);
  // An absolute path (written over `out`) placed under the import root its
  // first name is found under: the length of the part the first name stands
  // for, none for an outside package.
  auto rooted = [&](std::string& out, std::string_view importer) {
    const std::optional<std::size_t> first = python->place(out, importer);
    if (!first) ++*stems.outside;
    return first;
  };
  // Binding changes only import_bindings and edges, never the names indexed.
  std::optional<calls::GlobalNames> own;
  calls::GlobalNames& globals = shared ? *shared : own.emplace(graph);
  DeclaredPackages packages(graph, names);
  // C#: a using reaches the namespace of its whole name, whatever other
  // namespaces end in the same last name (the namespace index of the C#
  // build reads the types it brings).
  std::unordered_map<std::string_view, NodeId> namespaces;
  if (names == DottedNames::Namespaces)
    for (const auto& [id, kind] : graph.nav.kinds)
      if (kind == vesk_core::node_kind::PACKAGE)
        if (const auto q = graph.nav.qnames.find(id); q != graph.nav.qnames.end()) namespaces.emplace(q->second, id);
  using Kind = SameStem::Decision::Kind;
  // The names each statement is looked up by, written over the same buffers
  // from one statement to the next: a build turns thousands of paths and
  // keeps none of them.
  std::string path, base, full;
  // A file's statements come one after another: its module is looked up once.
  const std::string* last_from = nullptr;
  std::optional<NodeId> last_importer;
  for (const auto& stmt : imports) {
    if (last_from == nullptr || *last_from != stmt.from_module) {
      last_from = &stmt.from_module;
      const auto imp = graph.symbols.modules_by_qname.find(stmt.from_module);
      last_importer = imp == graph.symbols.modules_by_qname.end() ? std::nullopt : std::optional(imp->second);
    }
    if (!last_importer) continue;
    const NodeId importer = *last_importer;
    // An import inside a function (Python) binds its names for that
    // function only, and is no import of the module: the function runs it
    // when called, which is how a module avoids an import cycle.
    const NodeId binder = stmt.scope.value_or(importer);
    auto bind = [&](const std::string& local, NodeId target) {
      // A name the statement hides is not the importer's (an Elixir alias
      // inside a describe is its tests').
      if (!stmt.hidden.empty() && std::find(stmt.hidden.begin(), stmt.hidden.end(), local) != stmt.hidden.end())
        return;
      if (stmt.scope) graph.symbols.import_bindings[binder][local] = target;
      else if (python) python->bind(graph, importer, local, target, stmt.line);
      else graph.symbols.import_bindings[importer][local] = target;
    };
    // Every rule below ends in an edge to a target, never to the importer.
    auto edge = [&](NodeId target, std::string_view rule) {
      if (own_file(graph, importer, target)) return false;
      if (!stmt.scope) import_edge(graph, importer, target, rule, stmt.line);
      return true;
    };
    if (const auto* mod = std::get_if<it::Module>(&stmt.target)) {
      if (elixir) {
        // An Elixir alias names a module by its full name; the alias is its
        // last name. Also a module of the importer's own file.
        if (auto named = elixir->find(mod->path)) {
          edge(*named, "full_name");
          const std::size_t dot = mod->path.rfind('.');
          bind(mod->alias ? *mod->alias : dot == std::string::npos ? mod->path : mod->path.substr(dot + 1), *named);
          if (!stmt.scope) ++elixir->aliases_bound;
          continue;
        }
      }
      path.clear();
      append_dotted(path, mod->path);
      if (!packages.admits(importer, path)) continue;
      if (!namespaces.empty())
        if (const auto ns = packages.namespace_named(importer, path))
          if (const auto node = namespaces.find(*ns); node != namespaces.end()) {
            // The using brings the namespace's types, never its name.
            edge(node->second, "namespace");
            continue;
          }
      // The part of the path the import's first name stands for.
      std::size_t first_size = std::min(path.find("::"), path.size());
      if (python) {
        const auto placed = rooted(path, stmt.from_module);
        if (!placed) continue;
        first_size = *placed;
      }
      std::optional<NodeId> target = modules.find(path);
      if (!target && python && python->is_folder(path)) {
        // A namespace package (a folder without `__init__`): no module to
        // point at, but its name reaches its modules.
        if (mod->alias) {
          python->bind_folder(binder, *mod->alias, path);
        } else {
          python->bind_folder(binder, mod->path.substr(0, mod->path.find('.')), path.substr(0, first_size));
        }
        continue;
      }
      std::string_view rule = "module";
      SameStem::Decision d;
      if (!target) {
        d = stems.pick_path(graph, path, importer);
        if (d.kind == Kind::Node) {
          target = d.node;
          rule = "same_stem";
        }
      }
      if (target) {
        if (!edge(*target, rule)) continue;
        if (mod->alias) {
          bind(*mod->alias, *target);
        } else if (const std::size_t dot = mod->path.find('.'); dot == std::string::npos) {
          bind(mod->path, *target);
        } else {
          // `import a.b.c` makes `a` usable, and `a` is the package a (a
          // folder, for a namespace package).
          std::string first = mod->path.substr(0, dot);
          const std::string top_path = path.substr(0, first_size);
          if (auto top = modules.find(top_path)) bind(first, *top);
          else if (python && python->is_folder(top_path)) python->bind_folder(binder, first, top_path);
        }
        continue;
      }
      const std::string tail(tail_of(mod->path));
      std::optional<NodeId> g = globals.function(tail);
      if (!g) {
        if (d.kind == Kind::Undecided) {
          ++stems.unresolved;
          continue;
        }
        g = globals.module(tail);
        if (!g) continue;
      }
      if (edge(*g, "tail_unique")) bind(mod->alias ? *mod->alias : tail, *g);
    } else if (const auto* sym = std::get_if<it::Symbol>(&stmt.target)) {
      if (sym->level == 0) {
        base.clear();
        append_dotted(base, sym->module);
        if (python && !base.empty() && !rooted(base, stmt.from_module)) continue;
      } else {
        relative_base_into(base, stmt.from_module, sym->level, sym->module);
      }
      if (!packages.admits(importer, base, sym->name)) continue;
      if (python && sym->name == "*") {
        if (stmt.scope) continue;  // a syntax error inside a function
        // Every public name of the module, looked up through it when asked.
        if (auto source = modules.find(base); source && edge(*source, "wildcard")) python->add_star(importer, *source);
        continue;
      }
      if (base.empty()) full.assign(sym->name);
      else full.assign(base).append("::").append(sym->name);
      const std::string& local = sym->alias ? *sym->alias : sym->name;
      if (!namespaces.empty())
        if (const auto ns = packages.namespace_named(importer, full))
          if (const auto node = namespaces.find(*ns); node != namespaces.end()) {
            edge(node->second, "namespace");
            continue;
          }
      // A Java or Kotlin import names a declaration of a package, whatever
      // folder holds the file that declares it.
      const bool packaged = jvm != nullptr && sym->level == 0 && jvm->declares(importer);
      // A class and a function of the name in the package: the import
      // reaches the files of both, and the name means the pair.
      auto pair_files = [&](const std::vector<NodeId>& pair, std::optional<NodeId> reached) {
        for (NodeId member : pair)
          if (auto file = calls::enclosing_module(graph.nav, member); file && file != reached) {
            edge(*file, "package_member");
            reached = file;
          }
      };
      if (auto sub = modules.find(full)) {
        if (!edge(*sub, "submodule")) continue;
        // The file's declaration of that name is what the import names.
        std::optional<NodeId> named;
        if (packaged) named = calls::member_of(graph.symbols.module_members, *sub, sym->name);
        if (named)
          if (const auto* pair = jvm->pair_of(*named)) pair_files(*pair, sub);
        bind(local, named.value_or(*sub));
        continue;
      }
      if (packaged) {
        if (const auto* pair = jvm->pair(base, sym->name)) {
          pair_files(*pair, std::nullopt);
          bind(local, pair->front());
          ++jvm->imports_bound;
          continue;
        }
        if (auto declared = jvm->member(base, sym->name)) {
          if (auto file = calls::enclosing_module(graph.nav, *declared); file && edge(*file, "package_member")) {
            bind(local, *declared);
            ++jvm->imports_bound;
          }
          continue;
        }
      }
      std::optional<NodeId> target = modules.find(base);
      std::string_view rule = "symbol";
      if (!target) {
        const SameStem::Decision d = stems.pick_path(graph, base, importer);
        if (d.kind == Kind::Node) {
          target = d.node;
          rule = "same_stem";
        } else {
          if (auto g = globals.function(sym->name)) {
            if (edge(*g, "tail_unique")) bind(local, *g);
          } else if (d.kind == Kind::Undecided) {
            ++stems.unresolved;
          }
          continue;
        }
      }
      if (!edge(*target, rule)) continue;
      if (auto m = calls::member_of(graph.symbols.module_members, *target, sym->name)) bind(local, *m);
      else if (python) python->bind_export(binder, *target, local, sym->name, stmt.line);
    }
  }
  if (python) python->finish_bindings(graph);
}

}  // namespace vesk_graph::imports
