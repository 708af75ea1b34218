#pragma once
// Repository graph build: one language group's file parses become one
// resolved RepoGraph.
//
//   merge_parses        file parses -> one graph + working lists (imports,
//                       call sites, references); folds role overlays
//   build_symbol_table  modules, members and methods by name
//   rename_nodes        moves nodes to new ids everywhere they occur
//   build_*             one entry per language family (merge, symbols,
//                       imports, calls, references, family extras, tallies)
//
// The entries never fail: whatever cannot be bound stays in the graph's
// `calls` and `unresolved` lists.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/imports.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/lang/rust/rust_paths.h"
#include "vesk/graph/types.h"

namespace vesk_graph::build {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_code_domain::FileParse;
using vesk_code_domain::ImportStmt;
using vesk_code_domain::UnresolvedRef;
using vesk_core::NodeId;
using vesk_core::RepoId;

// What merge_parses hands back: the graph and the group's working lists, each
// the per-file lists concatenated in file order.
struct MergeResult {
  RepoGraph graph;
  std::vector<ImportStmt> imports;
  std::vector<CallSite> calls;
  std::vector<UnresolvedRef> refs;
  std::vector<vesk_code_domain::ExportStmt> exports;
};

// Folds the parses (consumed) into one graph: nodes deduplicated by id (first
// confidence, cells of all), edges appended, navigation maps merged,
// home modules of declarations in shared packages recorded, then role overlays
// folded. Prints "[home-module] ..." and "[roles] ..." when they have counts.
MergeResult merge_parses(RepoId repo, std::vector<FileParse> parses);

// Fills modules_by_qname, module_members, type_methods and interface_methods
// from the graph's navigation maps; leaves import_bindings and home_modules.
void build_symbol_table(RepoGraph& graph);

// Moves nodes to new ids (pairs of old, new; equal pairs ignored, last pair of
// an old id wins) in nodes, edges, both call-site and reference lists (the
// caller's, then the graph's), the property set, home modules and every
// navigation map. A node renamed onto an existing id is merged into it; the
// returned set holds the old ids so merged.
std::unordered_set<NodeId> rename_nodes(RepoGraph& graph, std::vector<CallSite>& calls,
                                        std::vector<UnresolvedRef>& refs,
                                        std::span<const std::pair<NodeId, NodeId>> pairs);

// ---- family entries ----
// Language group name -> entry:
//   "typescript"                                    build_typescript (tsconfig aliases, workspace packages)
//   "swift"                                         build_swift
//   "php" "java" "scala" "kotlin" "csharp" "elixir" "clojure"   build_dotted
//   "python"                                        build_python
//   "ruby"                                          build_ruby
//   "rust"                                          build_rust (crate list)
//   "c_cpp"                                         build_c_cpp (include resolver)
//   "go"                                            build_go
//   any other name                                  build_ts_like (resolve_relative_source, inherited calls off)

// TypeScript and every language without a family of its own. `resolver` maps
// (importer module qname, specifier) to a candidate module qname; an empty
// function resolves nothing.
RepoGraph build_ts_like(RepoId repo, std::vector<FileParse> parses, const sources::SourceResolver& resolver,
                        bool inherited_calls);
// TypeScript and JavaScript: build_ts_like with the aliased resolver and
// inherited calls, where a folder imported by name stands for its package
// entry or index file, and the names modules export under other names or
// through other modules (re-exports, CommonJS exports, default exports) are
// bound first (ts_modules).
RepoGraph build_typescript(RepoId repo, std::vector<FileParse> parses, const sources::TsAliasSet& aliases);
// Dart: build_ts_like over `package:` URIs, and an import without a prefix
// brings the public names of the library it names (and what it exports).
RepoGraph build_dart(RepoId repo, std::vector<FileParse> parses, const sources::SourceResolver& resolver);
RepoGraph build_swift(RepoId repo, std::vector<FileParse> parses);
// One pipeline for both: same-stem table, dotted import binding, its report,
// then calls and references. Python builds find modules as Python does: a
// package's "__init__" module stands for the package, absolute imports are
// looked for under the import roots (the top, a `src` folder of packages,
// `project_dirs`: the "/"-separated folders of the Python project roots;
// `top_name`, the top folder's own name, names the top when it is a
// package) and bind nothing outside them, attribute calls and bases reach a
// module's members through module names, and super calls bind through the
// bases (see lang/python/python_modules.h). `group` is the language group's
// name: its imports name what `dotted_names_of` says, Java and Kotlin names
// also bind through the packages their files declare (lang/jvm), and
// Elixir's through modules' full names (lang/elixir). `owners`: the
// "/"-separated folders of the repository's projects, in which C# binds a
// type copied into several of them to the caller's own project's copy.
RepoGraph build_dotted(RepoId repo, std::vector<FileParse> parses, std::string_view group = "java",
                       std::span<const std::string> owners = {});
RepoGraph build_python(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs = {},
                       std::string_view top_name = {});
RepoGraph build_ruby(RepoId repo, std::vector<FileParse> parses);
RepoGraph build_rust(RepoId repo, std::vector<FileParse> parses, std::span<const rust_paths::RustCrate> crates);
// `include_resolver` maps (including module qname, #include text) to a module qname.
RepoGraph build_c_cpp(RepoId repo, std::vector<FileParse> parses, const sources::SourceResolver& include_resolver);
RepoGraph build_go(RepoId repo, std::vector<FileParse> parses);

// The family named by a language group, as the table above says.
enum class Family : std::uint8_t { TsLike, Swift, Dotted, Python, Ruby, Rust, CCpp, Go };
Family family_of(std::string_view group_name);
// What the imports of a dotted language group name: namespaces for "csharp",
// packages for the others.
imports::DottedNames dotted_names_of(std::string_view group_name);

}  // namespace vesk_graph::build
