// Dart package URIs: the package's lib folder by its pubspec name.
#include "vesk/graph/lang/dart/dart_packages.h"

#include "vesk/code_domain/unicode_ws.h"

namespace vesk_graph::dart {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

constexpr std::string_view SCHEME = "package:";

// The "/"-separated pieces of `path` appended to `out` with "::" between
// them; false for a piece that climbs ("..") or an empty path.
bool append_pieces(std::string& out, std::string_view path) {
  bool any = false;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view piece = path.substr(at, slash - at);
    at = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return false;
    if (!out.empty()) out.append("::");
    out.append(piece);
    any = true;
  }
  return any;
}

}  // namespace

std::optional<std::string> resolve_dart_source(std::string_view importer_qname, std::string_view spec,
                                               std::span<const DartPackage> packages) {
  std::string_view s = ws::trim(spec);
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  if (!s.starts_with(SCHEME)) {
    if (s.starts_with("dart:")) return std::nullopt;
    return sources::resolve_relative_source(importer_qname, s);
  }
  s.remove_prefix(SCHEME.size());
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos || !s.ends_with(".dart")) return std::nullopt;
  const std::string_view name = s.substr(0, slash);
  const DartPackage* found = nullptr;
  for (const DartPackage& p : packages) {
    if (p.name != name) continue;
    if (found != nullptr && found->dir != p.dir) return std::nullopt;
    found = &p;
  }
  if (found == nullptr) return std::nullopt;
  std::string out;
  if (!found->dir.empty() && !append_pieces(out, found->dir)) return std::nullopt;
  append_pieces(out, "lib");
  const std::string_view rest = s.substr(slash + 1, s.size() - slash - 1 - std::string_view(".dart").size());
  if (!append_pieces(out, rest)) return std::nullopt;
  return out;
}

sources::SourceResolver dart_resolver(std::vector<DartPackage> packages) {
  return [packages = std::move(packages)](std::string_view importer, std::string_view spec) {
    return resolve_dart_source(importer, spec, packages);
  };
}

}  // namespace vesk_graph::dart
