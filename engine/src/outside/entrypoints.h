#pragma once
// Entry points an overlay declares (`[entrypoints] qnames`): code called from
// outside the build is marked with an ENTRYPOINT cell so that reachability
// does not take it for dead. A pattern is an exact qualified name or a
// prefix "a::b::*"; it is matched in the declaring repository first and, only
// when nothing matches there, in every repository.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/core/ids.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

// Qualified name -> the nodes bearing it (first occurrence of each node).
class QnameTable {
 public:
  static QnameTable build(const std::vector<vesk_graph::types::RepoGraph>& repos, std::optional<vesk_core::RepoId> repo);
  // The nodes a pattern matches, in name order for a prefix pattern.
  std::vector<vesk_core::NodeId> matches(std::string_view pattern) const;
  // Tables built in this process (a bound on the work of hostile overlays).
  static std::uint64_t builds() { return builds_.load(std::memory_order_relaxed); }

 private:
  std::map<std::string, std::vector<vesk_core::NodeId>, std::less<>> by_name_;
  static inline std::atomic<std::uint64_t> builds_{0};
};

// Marks the nodes; true when one was newly marked. Silent, and false, without patterns.
bool apply_declared_entrypoints(vesk_graph::types::MergedGraph& graph, const RepoInputs& in,
                                const vesk_code_domain::vesk_config::LoadedConfig& overlay);

}  // namespace vesk_engine::outside
