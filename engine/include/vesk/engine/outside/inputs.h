#pragma once
// One repository's outside inputs: where it lives, how the build names it,
// its identifier and its overlay declarations. Made once per repository
// before its language builds and read, unchanged, by every outside-fact step
// of the build (route mounts, edges in the pass table, cells after it).
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk/code_domain/config.h"
#include "vesk/core/ids.h"
#include "vesk/graph/cross/test_code.h"

namespace vesk_engine::outside {

struct RepoInputs {
  std::string root;  // the repository root as the driver gave it
  std::string name;  // the label the driver keys the repository by ("repo=" in every line)
  std::optional<vesk_code_domain::vesk_config::LoadedConfig> config;  // the overlay, when there is one
  vesk_core::RepoId repo;
  // The repository's test files as its build made them from its walk (its
  // overlay and project files), read by every step that asks; none when the
  // inputs were made without a walk.
  std::shared_ptr<const vesk_graph::test_code::TestFiles> test_files;

  // Prints "[overlay] loaded {origin} repo=... version=... (twelve counts)
  // errors=N", then every configuration warning as "[overlay] error: ...".
  // Does nothing without an overlay.
  void report_overlay(std::string_view origin) const;
};

// The overlay comes from `config_text` when given ("overlay_text"; the
// repository's own file is then not read), else from `.vesk/overlay.toml`
// under the root. A present overlay is reported at once.
RepoInputs repo_inputs(vesk_core::RepoId repo, std::string_view root, std::string_view name,
                       std::optional<std::string_view> config_text);
// The same with the repository's own file as a walk already read it
// (`file_overlay`, none when absent), used unless `config_text` is given.
RepoInputs repo_inputs(vesk_core::RepoId repo, std::string_view root, std::string_view name,
                       std::optional<std::string_view> config_text,
                       std::optional<vesk_code_domain::vesk_config::LoadedConfig> file_overlay);

// The detail lines of one outside-fact step: the first 32 as "{tag} {line}",
// then "{tag} ... N more detail lines" when there are more.
inline constexpr std::size_t kMaxDetailLines = 32;
void print_details(std::string_view tag, std::span<const std::string> details, std::size_t cap = kMaxDetailLines);

}  // namespace vesk_engine::outside
