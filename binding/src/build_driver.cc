// The one place where the binding's build calls reach the engine's driver.
#include "build_driver.h"

#include <utility>

#include "vesk/engine/assembly/driver.h"

namespace vesk_py::driver {

namespace {

namespace assembly = vesk_engine::assembly;

assembly::GenerateOpts engine_options(const BuildOptions& options) {
  assembly::GenerateOpts opts;
  opts.overlay_text.reset();  // the repository's own .vesk/overlay.toml is read
  opts.overlay = options.overlay;
  return opts;
}

std::expected<BuildResult, std::string> adopt(assembly::BuildResult built) {
  if (!built) return std::unexpected(std::move(built.error()));
  assembly::GenerateResult& r = *built;
  // The driver's node and edge totals are not kept.
  return BuildResult{std::move(r.graph), std::move(r.parse_errors), std::move(r.repo_labels),
                     std::move(r.repo_roots)};
}

}  // namespace

std::expected<BuildResult, std::string> build_one(const std::string& repo_path, const BuildOptions& options) {
  return adopt(assembly::generate_one_opts(repo_path, options.incremental, engine_options(options)));
}

std::expected<BuildResult, std::string> build_many(const std::vector<std::string>& repo_paths,
                                                   const BuildOptions& options) {
  return adopt(assembly::generate_many_opts(repo_paths, options.incremental, engine_options(options)));
}

}  // namespace vesk_py::driver
