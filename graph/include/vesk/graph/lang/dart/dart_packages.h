#pragma once
// Dart packages: a `package:NAME/path.dart` URI names the file path.dart
// under the lib folder of the package called NAME, the name its
// pubspec.yaml gives. A repository may hold several packages (an app and
// its own libraries), each in a folder of its own.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/types.h"

namespace vesk_graph::dart {

// A package of the repository.
struct DartPackage {
  std::string name;  // the pubspec's name
  std::string dir;   // its folder, relative to the repository root ("" for the root)
  bool operator==(const DartPackage&) const = default;
};

// The module a Dart import URI names: a `package:` URI of a package of the
// repository (one name two pubspecs give names none), a relative path as the
// relative-source resolver reads it; none for an outside package, a `dart:`
// library, or a path that climbs out of the package's lib folder.
std::optional<std::string> resolve_dart_source(std::string_view importer_qname, std::string_view spec,
                                               std::span<const DartPackage> packages);

// The resolver for the Dart build, over its own copy of the packages.
sources::SourceResolver dart_resolver(std::vector<DartPackage> packages);

// What an import without a prefix brings into the importing file: every
// public (not `_`-prefixed) top-level declaration of the library it names,
// and what that library passes on by `export` (followed through libraries,
// `show` names only where given), less the names of its `hide`. Bound as the
// file's names where the file declares no such name and no prefix or shown
// name holds it already; a name two imports bring as different declarations
// binds nothing. Shown names a library passes on by `export` bind too.
// Counts the names bound.
std::uint64_t bind_unprefixed_imports(types::RepoGraph& graph,
                                      std::span<const vesk_code_domain::ImportStmt> imports,
                                      std::span<const vesk_code_domain::ExportStmt> exports,
                                      const sources::SourceResolver& resolver);

}  // namespace vesk_graph::dart
