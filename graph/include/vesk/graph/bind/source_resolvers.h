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
// specifier naming it (or a path below it) means.
struct TsPackage {
  std::string name;       // "name" as written ("@scope/pkg")
  std::string dir;        // relative to the repository root, "" for the root
  std::string dir_qname;  // dir with "/" made "::"
  // The modules its "types" (else "typings") and "main" name, in that order,
  // as qualified names (one trailing .ts .tsx .js .jsx .mjs .cjs removed, ".d.ts" kept as ".d").
  std::vector<std::string> entries;
  bool operator==(const TsPackage&) const = default;
};

struct TsAliasSet {
  std::vector<TsAliases> records;  // ascending by dir
  std::vector<TsPackage> packages;  // ascending by dir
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

// Relative specifiers as above (dropping only .ts .tsx .js .jsx .mjs .cjs; one that
// climbs to the repository's top folder gives ""); any other through the path
// aliases of the deepest project directory holding the importer, else, when
// it names a package of the repository or a path below one, that folder or
// module.
std::optional<std::string> resolve_ts_source_aliased(std::string_view importer_qname, std::string_view spec,
                                                     const TsAliasSet& aliases);

// The module a path below the repository's top names ('/' or '\\' between
// folders): its parts joined by "::" ("." passed over, ".." climbing, never
// above the top), one trailing .ts .tsx .js .jsx .mjs .cjs dropped (".d.ts"
// leaves ".d"); none when no file name is left. Dots inside a name stay.
std::optional<std::string> ts_path_qname(std::string_view path);

// resolve_ts_source_aliased bound to an alias set (kept by reference: it must
// outlive the resolver).
SourceResolver aliased_resolver(const TsAliasSet& aliases);
// resolve_relative_source as a SourceResolver.
SourceResolver relative_resolver();

}  // namespace vesk_graph::sources
