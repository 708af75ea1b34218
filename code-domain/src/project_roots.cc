/*
 * Finds project roots from the file names in a directory and builds the records that describe
 * them. may_mark_root filters on the name alone; detect_root then walks the marker tables, reads a
 * candidate through the caller's callback and has confirms judge its text. ProjectRoot::make and
 * ProjectRoot::declared build the records, and marker sums them up per ecosystem in one line.
 */
#include "vesk/code_domain/project_roots.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <utility>

#include "vesk/code_domain/manifest_labels.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/cat.h"
#include "vesk/core/lines.h"
#include "vesk/core/name_sieve.h"

namespace vesk_code_domain::project_roots {

namespace {

// Whole-name markers in table order: the first that is present and confirmed wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kNamed = {{
    {"package.json", "npm"},     {"go.mod", "go"},           {"Cargo.toml", "cargo"},
    {"pyproject.toml", "python"}, {"setup.py", "python"},    {"setup.cfg", "python"},
    {"pom.xml", "maven"},        {"build.gradle", "gradle"}, {"build.gradle.kts", "gradle"},
    {"pubspec.yaml", "dart"},    {"mix.exs", "elixir"},      {"composer.json", "php"},
    {"Gemfile", "ruby"},         {"Package.swift", "swift"}, {"CMakeLists.txt", "cmake"},
    {"build.sbt", "sbt"},        {"deps.edn", "clojure"},    {"project.clj", "clojure"},
}};

// Extension markers (ASCII case ignored), never read.
constexpr std::array<std::string_view, 4> kDotnetExt = {"sln", "csproj", "fsproj", "vbproj"};

// The names are derived from kNamed at compile time, so the sieve cannot fall out of step with the
// table.
constexpr std::array<std::string_view, kNamed.size()> marker_names() {
  std::array<std::string_view, kNamed.size()> out{};
  for (std::size_t i = 0; i < kNamed.size(); ++i) out[i] = kNamed[i].first;
  return out;
}
constexpr vesk_core::NameSieve kNamedSieve(marker_names());

template <class F>
bool any_line(std::string_view text, F&& pred) {
  // The loop ends only because take_line cuts the line it returns off the front of text.
  while (!text.empty()) {
    if (pred(vesk_core::lines::take_line(text))) return true;
  }
  return false;
}

// `apps/web` gives `web`; a last component that clean_label refuses gives `root`.
std::string fallback_label(std::string_view dir) {
  const std::size_t slash = dir.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
  if (auto l = clean_label(last)) return *l;
  return "root";
}

}  // namespace

// Only the two markers tested here depend on their content; any other is confirmed by its name,
// even with empty text.
bool confirms(std::string_view marker, std::string_view text) {
  if (marker == "setup.cfg") {
    return any_line(text, [](std::string_view line) {
      line = unicode_ws::trim(line);
      return line == "[options]" || line == "[metadata]";
    });
  }
  if (marker == "CMakeLists.txt") {
    // CMake command names ignore case, hence the lowered copy, which must outlive the line views.
    // `PROJECT (x)` matches, while `project_x(` fails at the underscore.
    const std::string lower = path_text::ascii_lower(text);
    return any_line(lower, [](std::string_view line) {
      line = unicode_ws::trim_start(line);
      if (!line.starts_with("project")) return false;
      line = unicode_ws::trim_start(line.substr(7));
      return line.starts_with("(");
    });
  }
  return true;
}

namespace {

// Whether the name's extension (after its last dot, a leading dot not one)
// is `ext`, ASCII case ignored.
bool has_extension(std::string_view name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && path_text::equals_ascii_ci(name.substr(dot + 1), ext);
}

}  // namespace

// A true result makes the name a candidate only, since detect_root may still refuse it on its
// content.
bool may_mark_root(std::string_view name) {
  // Sizes and first bytes before the bytes: most names differ there.
  if (kNamedSieve.may_hold(name))
    for (const auto& [marker, eco] : kNamed)
      if (name.size() == marker.size() && name.front() == marker.front() && name == marker) return true;
  // The walk asks this of every file it lists: the extension is found once,
  // not once per project file extension.
  const std::size_t dot = name.rfind('.');
  // A name such as `.sln` is a dot file without an extension, the same rule as in has_extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view project : kDotnetExt)
    if (ext.size() == project.size() && path_text::equals_ascii_ci(ext, project)) return true;
  return false;
}

std::optional<DetectedRoot> detect_root(std::span<const std::string> names, const ReadEntry& read) {
  // The table is the outer loop, so package.json beats go.mod however the directory lists them.
  for (const auto& [marker, eco] : kNamed) {
    for (const auto& name : names) {
      if (name != marker) continue;
      // A failed read counts as empty text: that rules out setup.cfg and CMakeLists.txt, but other
      // markers still make a root, with a label drawn from no text.
      const std::string text = read(name).value_or(std::string{});
      if (!confirms(marker, text)) continue;
      return DetectedRoot{name, eco, manifest_label(name, text)};
    }
  }
  // Reached only when no named marker was confirmed; a solution file goes before a project file.
  for (std::string_view ext : kDotnetExt)
    for (const auto& name : names)
      if (has_extension(name, ext)) return DetectedRoot{name, "dotnet", manifest_label(name, "")};
  return std::nullopt;
}

ProjectRoot ProjectRoot::make(std::string_view dir, std::string_view ecosystem, std::string_view marker,
                              std::optional<std::string> label) {
  ProjectRoot r;
  r.dir = std::string(dir);
  // An empty dir must not yield a manifest path with a leading slash.
  r.manifest = dir.empty() ? std::string(marker) : vesk_core::cat(dir, '/', marker);
  r.label = label ? std::move(*label) : fallback_label(dir);
  r.ecosystem = std::string(ecosystem);
  return r;
}

ProjectRoot ProjectRoot::declared(std::string_view dir, std::optional<std::string_view> label) {
  ProjectRoot r;
  r.dir = std::string(dir);
  std::optional<std::string> cleaned;
  // Unlike in make, the label given here is cleaned first, and a refused one falls back to the
  // directory name.
  if (label) cleaned = clean_label(*label);
  r.label = cleaned ? std::move(*cleaned) : fallback_label(dir);
  r.manifest = std::string(DECLARED_MANIFEST);
  r.ecosystem = std::string(DECLARED_ECOSYSTEM);
  return r;
}

std::string marker(std::span<const ProjectRoot> roots) {
  // The ordered map makes the line independent of the order of the roots, as in `3 project roots
  // (go=1 npm=2)`.
  std::map<std::string, std::size_t, std::less<>> per;
  for (const auto& r : roots) ++per[r.ecosystem];
  std::string parts;
  for (const auto& [eco, n] : per) {
    if (!parts.empty()) parts.push_back(' ');
    parts += vesk_core::cat(eco, '=', n);
  }
  return vesk_core::cat(roots.size(), " project roots (", parts, ')');
}

}  // namespace vesk_code_domain::project_roots
