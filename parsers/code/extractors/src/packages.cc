/*
 * Tells whether the last segment of a path is one of a fixed set of package manifest names; the
 * match is exact and case-sensitive, and just "/" separates segments.
 */
#include "vesk/code_extractors/packages.h"

#include <array>

namespace vesk_code_extractors::packages {

bool is_manifest_path(std::string_view path) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "go.mod", "Gemfile", "Cargo.toml", "package.json", "composer.json", "pyproject.toml", "requirements.txt"};
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto n : kNames)
    if (last == n) return true;
  return false;
}

}  // namespace vesk_code_extractors::packages
