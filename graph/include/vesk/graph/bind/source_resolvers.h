#pragma once
// Import source resolvers: turn an import specifier, as written in an
// importing module, into the qualified name of a candidate module of the
// repository ("::"-joined, the form of modules_by_qname). They never touch the
// disk; import binding looks the name up itself.
//
// These are pure path functions the graph build needs (the Swift entry uses
// resolve_relative_source itself), so they live here rather than with the
// language assembly, which binds the aliased one to its TsAliasSet and hands
// it to build_ts_like. TsAliasSet::read reads tsconfig files confined to the
// repository root.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/project_roots.h"

namespace vesk_graph::sources {

// (importing module qname, specifier) -> candidate module qname.
using SourceResolver = std::function<std::optional<std::string>(std::string_view, std::string_view)>;

// The path aliases of one directory's tsconfig file.
struct TsAliases {
  std::string dir;        // relative to the repository root, "" for the root
  std::string dir_qname;  // dir with "/" made "::"
  std::string base_url;   // trimmed compilerOptions.baseUrl, else "."
  std::vector<std::pair<std::string, std::string>> aliases;  // (pattern, first target), alias order
  std::string file;       // "tsconfig.json" or "tsconfig.base.json"
  bool operator==(const TsAliases&) const = default;
};

// A package of the repository: a package.json with a name, which a bare
// specifier naming it (or a path below it) means. Where the repository
// declares workspaces (package.json "workspaces", pnpm-workspace.yaml), only
// the root package and the folders the workspace globs list are named so
// (`workspace`); a folder imported by path means any package's entries.
struct TsPackage {
  std::string name;       // "name" as written ("@scope/pkg")
  std::string dir;        // relative to the repository root, "" for the root
  std::string dir_qname;  // dir with "/" made "::"
  // The modules the package's own name means, as qualified names (one
  // trailing .ts .tsx .js .jsx .mjs .cjs removed, ".d.ts" kept as ".d"):
  // what "exports" gives for "." (every target of its conditions, nested
  // ones too, in written order), then "types" (else "typings"), "main" and
  // "module"; after them, for each in that order, the source it builds from
  // (source_modules).
  std::vector<std::string> entries;
  // The other subpaths of "exports": (key without its leading "./", which
  // may hold one "*"; the targets of its conditions in written order, as
  // paths below the package). Targets that are not "./" paths staying
  // inside the package are dropped.
  std::vector<std::pair<std::string, std::vector<std::string>>> subpaths;
  // Its package.json "imports": (key as written, "#" first, which may hold
  // one "*"; the targets of its conditions in written order, as paths below
  // the package), kept like the subpaths of "exports". A package.json
  // without a "name" makes a package of these alone (`name` empty): the
  // nearest package.json of a file decides what its "#" specifiers mean.
  std::vector<std::pair<std::string, std::vector<std::string>>> imports;
  // The package's tsconfig.json compilerOptions outDir and rootDir (followed
  // through its relative "extends"), as paths below the package ("" when
  // absent or leaving it).
  std::string out_dir;
  std::string root_dir;
  bool workspace = true;  // whether a bare specifier may name it
  bool operator==(const TsPackage&) const = default;

  // The modules a path below the package names (as package-relative paths
  // like "dist/index.mjs"), each as written, then each one's source: a path
  // into `out_dir` moved to `root_dir`, else the same path under src/ (its
  // first folder replaced by src, a bare file name put in src), with its
  // extension (".d.ts" too) dropped, so that the module table finds the file
  // whatever its TypeScript or JavaScript extension. Duplicates dropped.
  std::vector<std::string> source_modules(std::span<const std::string> targets) const;
  // The modules a subpath of the package means ("" for the package itself:
  // `entries`): the subpath's exports key (an exact key, else the pattern
  // whose text before "*" is longest, "*" replaced by what it matched), the
  // path below the package as written when no key matches. Empty when a key
  // matches but none of its targets stays inside the package.
  std::vector<std::string> modules_for(std::string_view subpath) const;
  // The modules a "#" specifier means through `imports` (an exact key, else
  // the pattern as for exports); none when no key matches or none of its
  // targets stays inside the package.
  std::vector<std::string> imports_for(std::string_view spec) const;
};

struct TsAliasSet {
  std::vector<TsAliases> records;  // ascending by dir
  std::vector<TsPackage> packages;  // ascending by dir
  // The workspace globs the repository declares, in written order ("!" for
  // an exclusion); none when it declares no workspace.
  std::optional<std::vector<std::string>> workspaces;
  bool operator==(const TsAliasSet&) const = default;

  // The package whose directory is exactly the one named ("::"-joined).
  const TsPackage* package_at(std::string_view dir_qname) const;

  // Reads tsconfig.json, else tsconfig.base.json, of the repository root and of
  // every project root's directory. Never fails: unreadable files are skipped,
  // unparsable ones reported as "[tsconfig] unparsed file={}"; each record
  // made prints "[tsconfig] {} path aliases (baseUrl={}) file={} repo={}".
  // The package.json of each of `package_roots` with a "name" makes a package
  // (one that is unreadable, not JSON or unnamed is passed over silently).
  static TsAliasSet read(const std::filesystem::path& repo_root,
                         std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                         std::string_view repo_text,
                         std::span<const vesk_code_domain::project_roots::ProjectRoot> package_roots = {});
  // The record made from one tsconfig text, or none when it holds no alias.
  // Sets base_url, aliases and file; the caller sets dir and dir_qname.
  // Unparsable text gives none with `*unparsed` set.
  static std::optional<TsAliases> from_text(std::string_view text, std::string_view file_name,
                                            bool* unparsed = nullptr);
};

// tsconfig text with comments and trailing commas removed (strings untouched).
std::string clean_tsconfig_text(std::string_view text);
// Sorts (pattern, target) pairs into alias order: patterns without "*" first,
// then the one whose first "*" stands further right; ties by pattern bytes. Stable.
void sort_aliases(std::vector<std::pair<std::string, std::string>>& aliases);

// Relative specifiers (leading ".") and specifiers naming a source file
// (.ts .tsx .js .jsx .sol .dart .swift), resolved against the importer's
// directory; quotes and angle brackets around the text are dropped.
std::optional<std::string> resolve_relative_source(std::string_view importer_qname, std::string_view spec);

// Whether the repository holds a module of this qualified name (or a folder
// whose index file it is).
using ModuleExists = std::function<bool(const std::string& qname)>;

// Relative specifiers as above (dropping only .ts .tsx .js .jsx .mjs .cjs; one that
// climbs to the repository's top folder gives ""); any other through the path
// aliases of the deepest project directory holding the importer, else, when
// it names a package of the repository or a path below one, the first of the
// modules it means (TsPackage::modules_for) that `exists` finds, else that
// folder or module; a "#" specifier likewise through the "imports" of the
// package.json nearest the importer (TsPackage::imports_for).
std::optional<std::string> resolve_ts_source_aliased(std::string_view importer_qname, std::string_view spec,
                                                     const TsAliasSet& aliases, const ModuleExists& exists = {});

// The workspace globs of a root package.json text ("workspaces" as an array,
// or an object's "packages" array) or of a pnpm-workspace.yaml text (its
// top-level "packages" list); none when the text declares none.
std::optional<std::vector<std::string>> package_json_workspaces(std::string_view text);
std::optional<std::vector<std::string>> pnpm_workspaces(std::string_view text);
// Whether a folder (relative to the repository root, '/' between parts) is
// one the workspace globs list: matched by a glob ("*" within a part, "**"
// for any parts) and by no "!" glob after it; never a folder in node_modules.
bool in_workspaces(std::string_view dir, std::span<const std::string> globs);

// The module a path below the repository's top names ('/' or '\\' between
// folders): its parts joined by "::" ("." passed over, ".." climbing, never
// above the top), one trailing .ts .tsx .js .jsx .mjs .cjs dropped (".d.ts"
// leaves ".d"); none when no file name is left. Dots inside a name stay.
std::optional<std::string> ts_path_qname(std::string_view path);

// resolve_ts_source_aliased bound to an alias set (kept by reference: it must
// outlive the resolver) and, when given, to a module table's test.
SourceResolver aliased_resolver(const TsAliasSet& aliases, ModuleExists exists = {});
// resolve_relative_source as a SourceResolver.
SourceResolver relative_resolver();

}  // namespace vesk_graph::sources
