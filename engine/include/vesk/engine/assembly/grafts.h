#pragma once
// The repository-wide grafts that complete one repository's parse results
// after the parse cache and before the language group builds: wrapper sites,
// client endpoint folding, Next.js pages, constant folding of queues and
// events, RPC needles, the anchoring census, owner qualification, client
// hosts and the filter of the repository's own imports. They work on the
// parse results in place and never fail: a failure inside one file's step is
// one error line and the step goes on.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/lang/rust/rust_paths.h"

namespace vesk_code_extractors::constants {
struct ConstTable;
}  // namespace vesk_code_extractors::constants

namespace vesk_engine::assembly::rpc_needles {
struct RpcContext;
}  // namespace vesk_engine::assembly::rpc_needles

namespace vesk_engine::route {
struct ModuleQnames;
}  // namespace vesk_engine::route

namespace vesk_engine::walk {
class DeferredTexts;
}

namespace vesk_engine::assembly::grafts {

// What the grafts hand back to the build driver.
struct GraftCounts {
  std::uint64_t needle_files = 0;  // source files with an RPC needle record
  bool operator==(const GraftCounts&) const = default;
};

// Language name -> that language's parses in walk order (the routing result).
using ByLanguage = std::map<std::string, std::vector<vesk_code_domain::FileParse>, std::less<>>;

// Every parse of every language, languages in map order.
std::vector<vesk_code_domain::FileParse*> all_parses(ByLanguage& by_language);

// Per source, what a constant fold knows of its text: nothing, or whether a
// site there could read a name through constants (queue: a row could read a
// topic; event: the scan asked the resolver). Judgments an earlier build kept
// for the same text spare the read and the scan.
using FoldJudgments = std::vector<std::optional<bool>>;

// Per source, the count of constants a fold left unresolved in a text where
// it folded nothing, when a build under a constant table of the same bindings
// found so: the fold's counts follow from the text, its path and the table's
// answers alone, so such a text is neither read nor scanned again and counts
// as found. Given by the caller; each scan that folds nothing fills its entry.
using QuietFolds = std::vector<std::optional<std::uint64_t>>;

// Runs every graft in its fixed order. `config` is the repository's overlay
// configuration when the build applies overlay declarations, else null.
GraftCounts apply_post_cache(ByLanguage& by_language, std::span<const std::pair<std::string, std::string>> sources,
                             vesk_core::RepoId repo, const rpc_needles::RpcContext& rpc,
                             const vesk_code_extractors::constants::ConstTable& consts,
                             std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                             std::span<const vesk_graph::rust_paths::RustCrate> crates,
                             const vesk_graph::sources::TsAliasSet& ts_aliases,
                             const vesk_code_domain::vesk_config::LoadedConfig* config,
                             std::vector<std::string>& errors, std::string_view label,
                             walk::DeferredTexts* texts = nullptr,
                             std::span<const std::optional<std::uint64_t>> marks = {},
                             const route::ModuleQnames* plan = nullptr,
                             FoldJudgments* queue_fold = nullptr, FoldJudgments* event_fold = nullptr,
                             QuietFolds* queue_quiet = nullptr, QuietFolds* event_quiet = nullptr);

// The anchoring census of every parse, with its four lines.
void census(std::span<vesk_code_domain::FileParse* const> parses, std::string_view label);

struct ImportFilter {
  std::uint64_t kept = 0;
  std::uint64_t dropped = 0;
  std::uint64_t languages = 0;
  bool operator==(const ImportFilter&) const = default;
  // "[imports] local-filter: kept {}, dropped {} intra-repo name(s) across {}
  // language group(s) repo={}", or none when no language counted.
  std::optional<std::string> line(std::string_view label) const;
};
// Rewrites the IMPORTS cells without the repository's own modules, crates and
// path aliases.
ImportFilter filter_local_imports(ByLanguage& by_language,
                                  std::span<const vesk_graph::rust_paths::RustCrate> crates,
                                  const vesk_graph::sources::TsAliasSet& ts_aliases);

}  // namespace vesk_engine::assembly::grafts
