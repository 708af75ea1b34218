#pragma once
// Edges an overlay declares (`[[edge]]`): both ends bound by qualified name
// (own repository first, then every repository), applied as cross edges with
// an ORIGIN and an EVIDENCE cell unless the edge already exists. Also the two
// helpers the declared route prefixes use: the repository's server routes and
// the scope path a `[[route_prefix]]` denotes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/core/ids.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/query/cells.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

using EdgeKey = std::tuple<vesk_core::NodeId, vesk_core::NodeId, vesk_core::EdgeCategoryId>;

// Shared by the repositories of one run of the external_edges pass.
struct EdgeStage {
  std::optional<std::set<EdgeKey>> known;                // taken at the first repository with edge stanzas
  std::optional<vesk_graph::cells::QnameIndex> all;      // every repository, built on the first miss
  std::uint64_t name_indexes = 0;                        // name indexes built during the pass
};

struct EdgeTally {
  std::vector<std::string> details;  // without the "[overlay] " tag
  std::uint64_t declared = 0, applied = 0, redundant = 0, orphaned = 0, rejected = 0, llm = 0, human = 0;
};

// Binds one stanza end: the own repository's smallest candidate, else (the
// all-repository index built on first need) the whole graph's.
std::optional<vesk_core::NodeId> bind(const vesk_graph::types::MergedGraph& graph,
                                      const vesk_graph::cells::QnameIndex& own, EdgeStage& stage,
                                      std::string_view name);

// Applies the repository's `[[edge]]` stanzas and prints their report; none
// (and silence) when the overlay has no edge stanza, kept or dropped.
std::optional<EdgeTally> apply_overlay_edges(vesk_graph::types::MergedGraph& graph, const RepoInputs& in,
                                             const vesk_code_domain::vesk_config::LoadedConfig& overlay,
                                             EdgeStage& stage);

// The repository's server routes (ROUTE nodes that are not front-end page
// routes), each once, with the file the locator gives.
std::vector<std::pair<vesk_core::NodeId, std::optional<std::string>>> server_routes(
    const vesk_graph::types::MergedGraph& graph, const vesk_engine::answers::Locator& locator, const RepoInputs& in);

// "." for a blank scope, ".", "./" or "/" forms; otherwise resolve_scope of
// the trimmed text.
std::string mount_scope(const vesk_graph::types::MergedGraph& graph, std::string_view scope);

}  // namespace vesk_engine::outside
