#pragma once
// Import binding: path-spec imports become IMPORTS edges from the importing
// module and local names in symbols.import_bindings; the same-stem table
// settles imports of a stem that several side-by-side files share
// (src/api.ts beside src/api.js).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/types.h"

namespace vesk_graph::calls {
class GlobalNames;
}  // namespace vesk_graph::calls
namespace vesk_graph::python {
class PythonModules;
}  // namespace vesk_graph::python
namespace vesk_graph::jvm {
class JvmPackages;
}  // namespace vesk_graph::jvm
namespace vesk_graph::elixir {
class ElixirModules;
}  // namespace vesk_graph::elixir

namespace vesk_graph::imports {

using types::RepoGraph;
using vesk_core::NodeId;

// Bare module names shared by two or more modules, with each one's extension.
struct SameStem {
  std::optional<std::unordered_map<NodeId, std::string>> importer_exts;  // built on first need
  std::map<std::string, std::vector<std::pair<std::string, NodeId>>> stems;  // stem -> (ext, module)
  std::uint64_t explicit_picks = 0;
  std::uint64_t importer_picks = 0;
  std::uint64_t unresolved = 0;  // counted by the import binders
  // Imports left to outside packages, for binders that tell them (Python).
  std::optional<std::uint64_t> outside;

  struct Decision {
    enum class Kind : std::uint8_t { NoEntry, Node, Undecided } kind = Kind::NoEntry;
    NodeId node;
    bool operator==(const Decision&) const = default;
  };
  // By the written extension, else by the importer's own extension.
  Decision pick(const RepoGraph& graph, std::string_view stem, std::optional<std::string_view> ext,
                NodeId importer);
  // A qualified name that may lack leading segments.
  Decision pick_path(const RepoGraph& graph, std::string_view path, NodeId importer);
  // "[imports] same-stem picks: explicit={} importer={} unresolved={} (stems={} exts={})", with
  // " outside={}" after `unresolved` when the binder counted outside imports.
  std::optional<std::string> marker() const;
  void report() const;
};

SameStem same_stem_table(const RepoGraph& graph);

// The extension written in an import path (a view into it), or none.
std::optional<std::string_view> spec_ext(std::string_view spec);

// Whether `target` is the importing module or declared in it: an import
// never binds a file to itself, whatever name the two share.
bool own_file(const RepoGraph& graph, NodeId importer, NodeId target);

// IMPORTS edge, Strong, evidence {graph:imports, rule, line, basis site}.
void import_edge(RepoGraph& graph, NodeId from, NodeId to, std::string_view rule, std::uint32_t line);

// The module a candidate qname names: exact, else through the same-stem table.
std::optional<std::pair<NodeId, std::string_view>> ts_target(const RepoGraph& graph, SameStem& stems,
                                                             std::string_view candidate,
                                                             std::optional<std::string_view> ext, NodeId importer,
                                                             std::string_view rule);

// Where a candidate name no module has may still lead (a TypeScript folder's
// index file or package entry), with the rule that says how; none gives up.
using TargetFallback =
    std::function<std::optional<std::pair<NodeId, std::string_view>>(const std::string& candidate, NodeId importer)>;

// The module a specifier written in `from_module` names, as the path-spec
// binding finds it: the resolver's candidate, exactly or through the
// same-stem table (rule "same_stem", else `rule`), else the fallback; never
// the importer's own file.
std::optional<std::pair<NodeId, std::string_view>> spec_target(const RepoGraph& graph, SameStem& stems,
                                                               const sources::SourceResolver& resolver,
                                                               const TargetFallback& fallback,
                                                               std::string_view from_module, std::string_view spec,
                                                               NodeId importer, std::string_view rule);

// What a module exports under a name, where a family reads more than the
// module's members (TypeScript's `export *`).
using MemberLookup = std::function<std::optional<NodeId>(NodeId module, std::string_view name)>;

// Binds every statement whose importer is a known module and whose path the
// resolver maps to a module: one edge to the module ("module", "symbol",
// "same_stem" or the fallback's rule); module aliases and imported names
// recorded as bindings (a default import: the module's member "default"
// when it has one, else the module). An imported name is looked up by
// `member` when given, else among the module's members.
void resolve_imports_ts(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                        const sources::SourceResolver& resolver, SameStem& stems,
                        const TargetFallback& fallback = {}, const MemberLookup& member = {});

// What a dotted import names, for the rule that keeps an import of something
// outside the repository from binding to a file or declaration here that
// shares only its last name. Declared names are the files' Package facts.
enum class DottedNames : std::uint8_t {
  // A package, or a type in one (Java, Kotlin `import`; Python declares
  // none): a file that declares its package binds an import only when the
  // repository declares the imported package.
  Packages,
  // A namespace, or a type in one (C# `using`, `using static`): every using
  // binds only when its whole path is a namespace the repository declares
  // (or a declared namespace followed by a type's name), read as written or
  // from within a namespace its own file declares.
  Namespaces,
};

// Binds dotted imports (Python and the dotted-name languages): the path as a
// "::" name, relative levels counted off the importer's name, then the module
// table, the same-stem table and a repository-wide unique name. Rules
// "module", "submodule", "symbol", "same_stem" and "tail_unique".
// `python`, for a Python build: a module "pkg::__init__" also stands for
// "pkg" when no module "pkg" exists; an absolute import is looked for under
// the import roots, and one found under none is an outside package, counted
// in `stems.outside` and bound to nothing; a name a package re-exports (its
// `__init__` imports it) binds to what it names, whatever the order of the
// statements.
// `globals`, when given, is the build's index of repository-wide names (the
// binding never changes the names it indexes); else one is made here.
// `jvm`, for a Java or Kotlin build: a single-name import from a file that
// declares its package binds the declaration of that name (the class, object
// or function, not the file that holds it), found by its package when no
// module is named like it (rule "package_member": the edge goes to the file
// that declares it); two files of the package declaring the name bind none.
// `elixir`, for an Elixir build: a `use`, `alias` or `import` of a module the
// repository declares binds that module by its full name (rule "full_name",
// the edge to the module itself, none from its own file), the alias (or the
// last name) bound to it.
void resolve_imports_python(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                            SameStem& stems, python::PythonModules* python = nullptr,
                            calls::GlobalNames* globals = nullptr, DottedNames names = DottedNames::Packages,
                            jvm::JvmPackages* jvm = nullptr, elixir::ElixirModules* elixir = nullptr);

// Binds require paths (Ruby): "lib/util" binds the module "lib::util" when
// it exists, with one "module" edge and the binding of its last segment (or
// the alias); anything else is dropped.
void resolve_imports_slash(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports);

}  // namespace vesk_graph::imports
