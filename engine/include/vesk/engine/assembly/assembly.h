#pragma once
// One repository's walked files to its language graphs: routing through the
// parse cache, the constant table with the overlay's pins, the repository-wide
// grafts and one graph build per language group, each phase timed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/parser_go/go_modules.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/assembly/route.h"
#include "vesk/engine/assembly/grafts.h"
#include "vesk/engine/assembly/include_roots.h"
#include "vesk/engine/assembly/lang_build.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/engine/assembly/timing.h"
#include "vesk/graph/lang/rust/rust_paths.h"
#include "vesk/graph/cross/test_code.h"
#include "vesk/graph/types.h"

namespace vesk_engine::assembly {

// The build options, handed unchanged from the caller to the build.
struct GenerateOpts {
  // When present, read as the project configuration instead of `.vesk/overlay.toml`.
  std::optional<std::string> overlay_text;
  // Whether the overlay sections of the configuration are applied.
  bool overlay = true;
  bool operator==(const GenerateOpts&) const = default;
};

}  // namespace vesk_engine::assembly

namespace vesk_engine::assembly::lang_build {

using vesk_code_domain::project_roots::ProjectRoot;
using vesk_graph::rust_paths::RustCrate;

// The Cargo crates of the repository and their entry files, sorted by module
// prefix, then name.
std::vector<RustCrate> rust_crates(std::span<const route::Source> sources, std::span<const ProjectRoot> roots);

struct LanguageGraphs {
  std::vector<vesk_graph::types::RepoGraph> graphs;  // build order
  std::size_t groups = 0;                            // groups submitted
  std::vector<std::string> errors;                   // failed builds, build order
  vesk_code_domain::LangCounts injects;              // per sorted group, by family
};

// Groups the parses (Kotlin folded into Java, the TypeScript family into one
// "typescript" group last), builds every group in parallel and collects. A
// group whose build crashes gives "{} graph: PANIC: {}" and nothing else; the
// other groups are kept. `roots`: the repository's project roots (the Python
// ones are import roots of the Python build); `top_name`: the repository's
// top folder's own name (a Python package's name when the top is one).
LanguageGraphs build_language_graphs(route::ByLanguage by_language, vesk_core::RepoId repo, std::string_view label,
                                     const TsAliasSet& ts_aliases, const c_includes::IncludeRoots& include_roots,
                                     std::span<const RustCrate> crates, std::span<const ProjectRoot> roots = {},
                                     std::string_view top_name = {});

// "[heritage] refs bound: {} unresolved: {} repo={}", or none when all are zero.
std::optional<std::string> heritage_marker(std::span<const HeritageTally> tallies, std::string_view label);

// Replaces the per-group build for tests (null restores build_one). Not
// thread-safe against a running build.
using GroupBuilder = LangBuild (*)(std::string name, std::vector<vesk_code_domain::FileParse> parses,
                                   const LangBuildCtx& ctx);
void set_group_builder_for_tests(GroupBuilder fn);

// "typescript" for the TypeScript family (typescript, vue, react, angular),
// else the name itself.
std::string_view matrix_row(std::string_view language);

}  // namespace vesk_engine::assembly::lang_build

namespace vesk_engine::walk {
class DeferredTexts;
}
namespace vesk_engine::assembly::text_facts {
class FactStore;
}

namespace vesk_engine::assembly::assemble {

using vesk_code_domain::project_roots::ProjectRoot;

// What the assembly reads of its repository; everything is borrowed.
struct AssembleCtx {
  std::string_view label;  // the repository root as the driver gave it ("repo=" in every line)
  const vesk_parser_go::GoModules& go_modules;
  const lang_build::TsAliasSet& ts_aliases;
  const c_includes::IncludeRoots& include_roots;
  const rpc_needles::RpcContext& rpc;
  std::span<const ProjectRoot> roots;
  const GenerateOpts& opts;
  vesk_core::RepoId repo;
  const vesk_code_domain::vesk_config::LoadedConfig* config = nullptr;
  // The texts' content hashes as the walk found them (parallel to the
  // sources), when it kept them; else empty.
  std::span<const std::uint64_t> source_hashes = {};
  // The texts the walk left unread, read only when a step needs one; none
  // when every text is present.
  walk::DeferredTexts* texts = nullptr;
  // Per-file results kept from earlier builds by content hash (with the
  // hashes above), taken in place of reading and scanning a text, and filled
  // with this build's; none without a parse cache.
  text_facts::FactStore* facts = nullptr;
  // Each source's parser route (route::parser_route of its path, parallel to
  // the sources) when the caller asked them already; else empty.
  std::span<const std::optional<std::string_view>> routes = {};
  // The repository's top folder's own name (a Python package's name when
  // the top holds `__init__.py`); empty when unknown.
  std::string_view top_name = {};
  // The repository's test files as the build made them from its walk; when
  // none, the assembly makes them from `config` and `roots`.
  const vesk_graph::test_code::TestFiles* test_files = nullptr;
};

struct RepoAssembly {
  std::vector<vesk_graph::types::RepoGraph> graphs;
  std::vector<std::string> errors;
  timing::PhaseTimes times;  // walk left zero
};

// Never fails: every per-item failure is a line of `errors`.
RepoAssembly build_graphs_for_repo(std::span<const route::Source> sources, cache::ParseCache* cache,
                                   const AssembleCtx& ctx);

}  // namespace vesk_engine::assembly::assemble
