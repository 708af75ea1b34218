// Bodies of the stand-ins declared in seams.h.
#include "vesk/engine/build/seams.h"

#include <algorithm>

#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_extractors/constants.h"
#include "vesk/engine/outside/sidecar.h"
#include "vesk/graph/build.h"

namespace vesk_engine::external {

RepoInputs repo_inputs(vesk_core::RepoId repo, std::string_view root, std::string_view name,
                       std::optional<std::string_view> config_text) {
  // Interim: only the project configuration is read (no "[overlay]" lines, no
  // sidecar or snapshot inputs); the outside-facts issue completes this.
  RepoInputs in;
  in.root = std::string(root);
  in.name = std::string(name);
  in.repo = repo;
  if (config_text)
    in.config = vesk_code_domain::vesk_config::parse_str(*config_text);
  else
    in.config = vesk_code_domain::vesk_config::load(std::filesystem::path(std::string(root)));
  return in;
}

void apply_external_cells(vesk_graph::types::MergedGraph& graph, std::span<const RepoInputs> inputs) {
  // Interim: only the sidecar cells are applied; the other outside facts and
  // the closing steps arrive with their issue.
  for (const RepoInputs& in : inputs) apply_sidecar(graph, in);
}

}  // namespace vesk_engine::external
