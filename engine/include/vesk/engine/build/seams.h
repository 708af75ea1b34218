#pragma once
// Stand-ins for the neighbours of the build driver that are not built yet.
// Each keeps the name and signature its owner will have; its body does as
// little as the build can live with and says so in one comment. When the
// owner lands, its block moves out of this file (a duplicate definition makes
// the compiler point here).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/doc_records.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/core/ids.h"
#include "vesk/graph/rust_paths.h"
#include "vesk/graph/source_resolvers.h"
#include "vesk/graph/types.h"
#include "vesk/engine/build/extractor_run.h"

#include "vesk/engine/build/include_roots.h"
#include "vesk/engine/build/lang_build.h"
#include "vesk/engine/build/grafts.h"

// ---- cross-cutting extractor run of a code file ----
// Landed: vesk/engine/extractor_run.h (ExtractStats, apply_cross_cutting_extractors).

// ---- extractor predicates ----
namespace vesk_code_extractors {

namespace constants {
struct ConstTable;
}  // namespace constants

}  // namespace vesk_code_extractors

// ---- language assembly and grafts ----
// Landed: vesk/engine/include_roots.h (IncludeRoots).

// Landed: vesk/engine/build/rpc_needles.h (RpcContext).
namespace vesk_engine::build::rpc_needles {
struct RpcContext;
}

// Landed: vesk/engine/lang_build.h (LangBuildCtx, LangBuild, build_one, HeritageTally).

// Landed: vesk/engine/grafts.h (GraftCounts, ByLanguage, apply_post_cache).

// ---- outside facts ----
namespace vesk_engine::external {

struct RepoInputs {
  std::string root;
  std::string name;
  std::optional<vesk_code_domain::vesk_config::LoadedConfig> config;
  vesk_core::RepoId repo;
};

RepoInputs repo_inputs(vesk_core::RepoId repo, std::string_view root, std::string_view name,
                       std::optional<std::string_view> config_text);

void apply_external_cells(vesk_graph::types::MergedGraph& graph, std::span<const RepoInputs> inputs);

}  // namespace vesk_engine::external

// ---- pass table ----
// Landed: vesk/engine/pass_table.h (CodeBuildCtx, run_code_passes_with) and
// vesk/activation/pass_registry.h (PassReport).
