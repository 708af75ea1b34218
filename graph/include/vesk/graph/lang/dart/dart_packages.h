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

#include "vesk/graph/bind/source_resolvers.h"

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

}  // namespace vesk_graph::dart
