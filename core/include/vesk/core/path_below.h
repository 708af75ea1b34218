#pragma once
// Whether a "/"-separated path (repository-relative, a URL path, an import
// path) lies in a folder, compared as text: the folder must be a whole run of
// leading components, so "apple/x" is not in "app".
#include <string_view>

namespace vesk_core {

// `path` is the folder `dir` itself or lies below it. The empty `dir` is the
// root and holds every path; `dir` is written without a trailing "/".
constexpr bool path_at_or_below(std::string_view path, std::string_view dir) {
  return dir.empty() || (path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/'));
}

// `path` lies below the folder `dir`, not the folder itself (the root holds
// every path but the empty one).
constexpr bool path_below(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path_at_or_below(path, dir);
}

}  // namespace vesk_core
