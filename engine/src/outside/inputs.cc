/*
 * Gathers what the outside steps need to know about one repository: its root, name, id and parsed
 * overlay. The overlay comes from a text given by the caller, from one already loaded, or from the
 * file under the root, and what was loaded is reported on the diagnostic output.
 */
#include "vesk/engine/outside/inputs.h"

#include <filesystem>

#include <fmt/format.h>

#include "vesk/core/diag.h"

namespace vesk_engine::outside {

namespace cfg = vesk_code_domain::vesk_config;
using vesk_core::diag::diag_line;

RepoInputs repo_inputs(vesk_core::RepoId repo, std::string_view root, std::string_view name,
                       std::optional<std::string_view> config_text) {
  // The file is read only when no text is given, as the text would win anyway.
  return repo_inputs(repo, root, name, config_text,
                     config_text ? std::nullopt : cfg::load(std::filesystem::path(std::string(root))));
}

RepoInputs repo_inputs(vesk_core::RepoId repo, std::string_view root, std::string_view name,
                       std::optional<std::string_view> config_text,
                       std::optional<cfg::LoadedConfig> file_overlay) {
  RepoInputs in;
  in.root = std::string(root);
  in.name = std::string(name);
  in.repo = repo;
  std::string_view origin = cfg::OVERLAY_FILE;
  // A given text replaces file_overlay entirely; the two are not merged.
  if (config_text) {
    in.config = cfg::parse_str(*config_text);
    origin = "overlay_text";
  } else {
    in.config = std::move(file_overlay);
  }
  in.report_overlay(origin);
  return in;
}

void RepoInputs::report_overlay(std::string_view origin) const {
  // Without an overlay nothing is printed.
  if (!config) return;
  std::string counts;
  for (const auto& [section, count] : config->section_counts()) {
    if (!counts.empty()) counts += ' ';
    counts += fmt::format("{}={}", section, count);
  }
  diag_line(fmt::format("[overlay] loaded {} repo={} version={} ({}) errors={}", origin, name,
                        config->config.version, counts, config->warnings.size()));
  for (const std::string& w : config->warnings) diag_line("[overlay] error: " + w);
}

// With 7 details and a cap of 5, prints five lines and then "... 2 more detail lines".
void print_details(std::string_view tag, std::span<const std::string> details, std::size_t cap) {
  for (std::size_t i = 0; i < details.size() && i < cap; ++i) diag_line(fmt::format("{} {}", tag, details[i]));
  if (details.size() > cap) diag_line(fmt::format("{} ... {} more detail lines", tag, details.size() - cap));
}

}  // namespace vesk_engine::outside
