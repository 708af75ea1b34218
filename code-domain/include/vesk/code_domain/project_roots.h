#pragma once
// Project roots: directories holding a recognised project manifest, with the
// project's label and ecosystem.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk_code_domain::project_roots {

// The manifest of a declared (overlay) root and its ecosystem.
inline constexpr std::string_view DECLARED_MANIFEST = ".vesk/overlay.toml";
inline constexpr std::string_view DECLARED_ECOSYSTEM = "declared";

struct ProjectRoot {
  std::string dir;        // relative to the walked repository; "" for its top directory
  std::string label;      // manifest name, else last piece of dir, else "root"
  std::string manifest;   // "{dir}/{marker}" (the marker alone at the top)
  std::string ecosystem;  // "npm", "go", ..., "dotnet" or "declared"
  bool operator==(const ProjectRoot&) const = default;

  // `label` comes from manifest_label (already cleaned) when present.
  static ProjectRoot make(std::string_view dir, std::string_view ecosystem, std::string_view marker,
                          std::optional<std::string> label);
  // A root declared in the overlay; the label is used when clean_label accepts it.
  static ProjectRoot declared(std::string_view dir, std::optional<std::string_view> label);
};

struct DetectedRoot {
  std::string marker;          // the matching entry's name
  std::string_view ecosystem;  // a constant of the manifest table
  std::optional<std::string> label;
  bool operator==(const DetectedRoot&) const = default;
};

// Reads the entry of that name in the directory; none when it cannot be read.
using ReadEntry = std::function<std::optional<std::string>(std::string_view name)>;

// The root a directory makes, from the names of its entries that are not
// directories (sorted) and a reader; none without a recognised manifest.
std::optional<DetectedRoot> detect_root(std::span<const std::string> names, const ReadEntry& read);
// Whether detect_root looks at an entry of this name at all (a manifest's
// name or a project file's extension): the others may be left out of its
// names with the same answer.
bool may_mark_root(std::string_view name);

// Whether the manifest text confirms the marker (setup.cfg needs a
// "[metadata]" or "[options]" line, CMakeLists.txt a project( command).
bool confirms(std::string_view marker, std::string_view text);

// "{} project roots ({eco}={n} ...)", ecosystems in byte order.
std::string marker(std::span<const ProjectRoot> roots);

}  // namespace vesk_code_domain::project_roots
