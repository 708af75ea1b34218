#pragma once
// The one seam between the build calls and the engine's build driver: builds
// one or several repositories into a merged graph with its parse errors,
// repository labels and roots. Writes no graph layout; an incremental build
// loads, reuses and saves each repository's parse cache.
#include <expected>
#include <string>
#include <vector>

#include "graph.h"

namespace vesk_py::driver {

struct BuildOptions {
  bool incremental = false;
  bool overlay = true;  // false: the overlay stanzas are not applied
};

struct BuildResult {
  MergedGraph graph;
  std::vector<std::string> parse_errors;  // "<path>: <reason>", walk order
  RepoTexts repo_labels;
  RepoTexts repo_roots;
};

// The driver's message on failure (for example a path that is not a directory).
std::expected<BuildResult, std::string> build_one(const std::string& repo_path, const BuildOptions& options);
std::expected<BuildResult, std::string> build_many(const std::vector<std::string>& repo_paths,
                                                   const BuildOptions& options);

}  // namespace vesk_py::driver
