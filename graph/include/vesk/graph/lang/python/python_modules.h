#pragma once
// How Python finds a repository's modules, and the binding built on it.
//
// An absolute import is looked for under the import roots: the repository's
// top, a `src` folder holding packages (at the top or in a Python project),
// the folder of every Python project (pyproject.toml, setup.py, setup.cfg),
// and the folder the importing file runs from (a script's own folder, or the
// first folder above a package). When the top itself is a package (it holds
// `__init__`: an installed package, or a checkout whose top is the package),
// Python finds it from the folder above, by the top folder's own name: an
// import whose first name is that name, found under no root, names the top.
// An import whose first name is found under none of them is an outside
// package (the standard library or an installed one) and binds nothing: a
// repository file that only shares its last name is not it.
//
// A package is its folder, its module the `__init__` file (when it has one).
// What `pkg.name` reaches is the member of that module: a definition, a name
// the module imports (a package's re-exports, star imports included), else
// the submodule `name`.
// The call hook, the leftover reference pass and the super-call pass bind
// attribute chains through module names (`pkg.f()`, `pkg.mod.f()`, a base
// `forms.Form`) and `super()` calls through the bases a class header names.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/types.h"

namespace vesk_graph::python {

using types::RepoGraph;
using vesk_core::NodeId;

class PythonModules {
 public:
  // `project_dirs`: the repository-relative folders ("/"-separated, "" for
  // the top) of the repository's Python project roots; `top_name`: the
  // repository top folder's own name (none when unknown). Reads the graph's
  // module table, which must outlive this index and stay as it is.
  PythonModules(const RepoGraph& graph, std::span<const std::string> project_dirs, std::string_view top_name = {});

  // Places the "::" path of an absolute import written in the module named
  // `importer` (its first part the import's first name) under the import
  // root that name is found under, rewriting `path` to the module path:
  // the importer's own root is tried first, then the roots deepest first,
  // then the top's own name when the top is a package. Gives the length of
  // the leading part of `path` the first name now stands for (0 for the
  // top), or none for an outside package (`path` left as it was).
  std::optional<std::size_t> place(std::string& path, std::string_view importer);
  // Whether a "::" path is a folder holding Python modules.
  bool is_folder(std::string_view path) const;
  // The module of a "::" path ("" for the top): its file, else its
  // package's `__init__`.
  std::optional<NodeId> module_at(std::string_view path) const;

  // `import a.b` where `a` has no module of its own (a namespace package):
  // `local` names the folder `path` in the importer.
  void bind_folder(NodeId importer, std::string local, std::string path);
  // Binds `local` in the importer to what the import at `line` names. When
  // the module defines that name itself, the later of the two is what the
  // name holds once the module has loaded: that is settled at the end.
  void bind(RepoGraph& graph, NodeId importer, const std::string& local, NodeId target, std::uint32_t line);
  // `from pkg import name` where pkg's module does not define `name`: the
  // package may import it (a re-export, or a star import), which is known
  // once every import is bound. `local` and `name` must outlive the binding.
  void bind_export(NodeId importer, NodeId module, const std::string& local, const std::string& name,
                   std::uint32_t line);
  // Binds the re-exports, round after round while one binds (a package may
  // re-export what another package re-exports, in any statement order; a
  // chain deeper than the rounds allowed stays unbound past them), then
  // settles the imports of names their module defines too: an import below
  // the definition binds; one above it is shadowed, and still what a class
  // header of that name reads (`class Form(Form)` extends the imported Form).
  void finish_bindings(RepoGraph& graph);
  // `from source import *` in the module `importer`.
  void add_star(NodeId importer, NodeId source);
  // What the module offers as `name` beyond its own definitions: a name it
  // imports, else a public name of a module it star-imports (and so on, to
  // a bounded count of modules read).
  std::optional<NodeId> exported(const RepoGraph& graph, NodeId module, std::string_view name) const;
  // The member `name` of the module reached by `chain` ("a" or "a.b.c", its
  // first name bound in the module `home`), or none.
  // `from`, when given, is the calling function: its own imports come first.
  std::optional<NodeId> attribute(const RepoGraph& graph, NodeId home, std::string_view chain,
                                  std::string_view name, std::optional<NodeId> from = std::nullopt) const;

  // The call hook: attribute calls through module names (rule "attribute").
  calls::FamilyHook hook();
  // Unbound references through module names (a base class `forms.Form`,
  // rule "attribute"), and class headers naming a shadowed import (rule
  // "import_binding"), bound after the shared rules.
  void bind_leftover_refs(RepoGraph& graph);
  // FastAPI routers mounted across modules (`app.include_router(api_router,
  // prefix="/api")` in one, `router.include_router(items.router,
  // prefix="/items")` in another): each route of a mounted router moves to
  // the path its mounts give it (the first, when it is mounted under several).
  // Runs once the imports are bound.
  void mount_routes(RepoGraph& graph);
  // Django URL includes (`path("download/", include("releases.urls"))`, also
  // `include(blog_urls)` by an imported module): each pattern of an included
  // module moves under every prefix the includes above it give, with the
  // cells of its own declaration and the views it names (`refs`, the
  // build's unbound references, still unbound). Runs once the imports are
  // bound.
  void mount_url_patterns(RepoGraph& graph, std::vector<vesk_code_domain::UnresolvedRef>& refs);
  // Calls of a class bound from edge `first_edge` on: a class that declares
  // `__init__` is constructed by it, so the call is of `__init__`.
  static void calls_to_init(RepoGraph& graph, std::size_t first_edge);
  // The calls on a class the shared rules left, once the class headers are
  // bound: `super().m()`, and `self.m()` or `cls.m()` of a method the class
  // does not declare, bind to `m` of the first base, in header order and up
  // its bases, that defines it (rule "inherited_method"); a call on a
  // receiver whose class the code writes (a local's or parameter's type, a
  // field's, a constructor `QP(1).get()`) binds to the method of that class
  // or, failing that, of its bases (rule "receiver_type"). A field is typed
  // on the class or on the first base that types it, in the module that
  // base is declared in (`factory = Svc()` on a mixin; `Release.objects`
  // by the manager the model's class attribute makes); a local `with C() as
  // x` binds is what `C.__enter__` (`__aenter__`) is annotated to return, C
  // itself without an annotation. `reads`: the parse's attribute reads (see
  // calls::take_accessor_uses); each that reaches a property's getter (an
  // assignment: its setter) so is a call of it (rule "property"), the
  // others bind nothing.
  void bind_class_calls(RepoGraph& graph, std::span<const vesk_code_domain::UnresolvedRef> reads);

 private:
  // What an attribute chain reached: a module or folder by its path, or
  // another node.
  struct Reached {
    std::string path;  // a module or folder; empty for another node
    std::optional<NodeId> node;
  };
  std::optional<Reached> member(const RepoGraph& graph, std::string_view path, std::string_view name) const;
  std::optional<Reached> start(const RepoGraph& graph, NodeId home, std::string_view first,
                               std::optional<NodeId> from) const;
  // The class the type text names (`QP`, `models.QP`) where `from` (under
  // `home`) reads it, or none.
  std::optional<NodeId> class_named(const RepoGraph& graph, NodeId home, NodeId from, std::string_view type) const;
  std::string path_of(const RepoGraph& graph, NodeId module) const;

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Names = std::unordered_set<std::string_view, NameHash, std::equal_to<>>;
  const std::unordered_map<std::string, NodeId>& modules_;
  Names folders_;                   // every folder of a module path (its leading parts)
  std::vector<std::string> roots_;  // import roots, deepest first; "" last
  std::string top_package_;         // the top's name when the top is a package, else empty
  // importer -> local name -> folder (namespace packages, few)
  std::unordered_map<NodeId, std::map<std::string, std::string, std::less<>>> folder_bindings_;
  // importer -> the modules it star-imports, in statement order
  std::unordered_map<NodeId, std::vector<NodeId>> stars_;
  struct Export {
    NodeId importer, module;
    const std::string* local;
    const std::string* name;
    std::uint32_t line;
  };
  std::vector<Export> exports_;
  // An import of a name its module defines too, until settled.
  struct Clash {
    NodeId importer;
    std::string local;
    NodeId target, definition;
    std::uint32_t line;
  };
  std::vector<Clash> clashes_;
  // importer -> local name -> imported node, where a definition shadows it (few)
  std::unordered_map<NodeId, std::map<std::string, NodeId, std::less<>>> shadowed_;
  std::string scratch_;
  // The call hook's home module, kept for the run of sites of one node.
  std::optional<NodeId> hook_from_, hook_home_;
  calls::EnclosingHome homes_;
};

}  // namespace vesk_graph::python
