// The shared-name resolvers: cron jobs, configuration keys, infrastructure
// resources and package dependencies of one exact qualified name, linked
// across repositories.
#include <fmt/format.h>

#include <map>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/shared.h"

namespace vesk_graph::resolvers::shared_names {

namespace {
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

// The Dockerfile reader's placeholder for a root Dockerfile that names no
// image: every such repository has it, so it says nothing shared.
constexpr std::string_view IMAGE_PLACEHOLDER = "infra:image:image";

bool terraform_position(std::span<const Cell> cells) {
  for (const Cell& c : cells) {
    if (c.kind != ct::POSITION || c.payload.kind != vesk_core::PayloadKind::Text) continue;
    std::string_view t = c.payload.data;
    const std::size_t colon = t.rfind(':');
    if (colon != std::string_view::npos) t = t.substr(0, colon);
    if (t.size() >= 3 && t.ends_with(".tf")) return true;
  }
  return false;
}
}  // namespace

SharedNameResolver cron_resolver() { return {nk::CRON_JOB, ec::SHARES_CRON_SCHEDULE}; }
SharedNameResolver config_resolver() { return {nk::CONFIG_KEY, ec::SHARES_CONFIG}; }
SharedNameResolver iac_resolver() { return {nk::INFRA_RESOURCE, ec::SHARES_INFRA_REF, true}; }
SharedNameResolver package_resolver() { return {nk::PACKAGE_DEP, ec::SHARES_DEPENDENCY}; }

void SharedNameResolver::resolve(MergedGraph& graph) {
  // Name order keeps the appended edges independent of hashing.
  std::map<std::string_view, std::vector<PairItem>> groups;
  std::uint64_t resources = 0, tf = 0, k8s = 0;
  for (const RepoGraph& g : graph.repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, kind_)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      const std::string_view qname = q->second;
      if (iac_report_ && qname.size() >= 6 && qname.starts_with("infra:")) {
        ++resources;
        ++(terraform_position(node.cells) ? tf : k8s);
      }
      if (iac_report_ && qname == IMAGE_PLACEHOLDER) continue;
      groups[qname].push_back(PairItem{node.id, g.repo, node.confidence});
    }
  }
  std::uint64_t paired = 0;
  for (const auto& [name, items] : groups) {
    if (items.size() < 2) continue;
    paired += emit_cross_repo_pairs(items, category_, std::nullopt, std::nullopt, graph.cross_edges);
  }
  if (iac_report_ && resources > 0) {
    vesk_core::diag::diag_line(fmt::format("[iac] resources={} paired={} tf={} k8s={}", resources, paired, tf, k8s));
  }
}

}  // namespace vesk_graph::resolvers::shared_names
