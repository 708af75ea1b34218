/*
 * Merges facts from outside the code analysis into a graph, one repository's inputs at a time.
 * Route prefixes from the configuration are matched to server routes by file scope and returned as
 * mounts, leaving the graph itself untouched. The edge step and the cell step do change the graph
 * in place; the cell step notes whether anything changed and refreshes the derived data only then.
 * The overlay switch holds back declared mounts and edges, but not history, SCIP or cell input.
 */
#include "vesk/engine/outside/apply.h"

#include <fmt/format.h>

#include <filesystem>

#include "outside/declared.h"
#include "outside/entrypoints.h"
#include "outside/history.h"
#include "outside/overlay_edges.h"
#include "outside/scip.h"
#include "outside/sidecar.h"
#include "outside/test_reports.h"
#include "passes/evidence_sites.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/outside/rules.h"

namespace vesk_engine::outside {

namespace cfg = vesk_code_domain::vesk_config;
using vesk_graph::types::MergedGraph;

namespace {

bool has_prefixes(const RepoInputs& in) { return in.config && !in.config->config.route_prefix.empty(); }

// The mounts of the inputs' stanzas; with `report`, the "[overlay]
// route_prefix" line of each repository that declares any.
vesk_graph::resolvers::http::RouteMounts mounts_of(const MergedGraph& graph, std::span<const RepoInputs> inputs,
                                                   bool report) {
  vesk_graph::resolvers::http::RouteMounts mounts;
  // Without any declared prefix, the locator is never built.
  if (std::none_of(inputs.begin(), inputs.end(), has_prefixes)) return mounts;
  const vesk_engine::answers::Locator locator(graph);
  for (const RepoInputs& in : inputs) {
    if (!has_prefixes(in)) continue;
    const auto routes = server_routes(graph, locator, in);
    // A route without a file cannot be tested against a scope, so it is never mounted, only
    // counted for the report.
    const auto unlocatable = std::count_if(routes.begin(), routes.end(), [](const auto& r) { return !r.second; });
    std::uint64_t mounted = 0;
    for (const auto& [decl, span] : in.config->config.route_prefix) {
      const std::string scope = mount_scope(graph, decl.scope);
      // A prefix declared by a human gets Medium confidence; any other origin gets Weak.
      const auto confidence = decl.origin == cfg::Origin::human ? vesk_core::Confidence::Medium
                                                                : vesk_core::Confidence::Weak;
      for (const auto& [route, file] : routes)
        if (file && vesk_engine::answers::in_scope(*file, scope)) {
          mounts.add(route, decl.prefix, confidence);
          // Counts pairs of stanza and route, not distinct routes: two stanzas covering the same
          // three routes give mounted=6.
          ++mounted;
        }
    }
    if (report)
      vesk_core::diag::diag_line(fmt::format("[overlay] route_prefix repo={} stanzas={} mounted={} unlocatable={}",
                                             in.name, in.config->config.route_prefix.size(), mounted, unlocatable));
  }
  return mounts;
}

}  // namespace

vesk_graph::resolvers::http::RouteMounts route_mounts(const MergedGraph& graph, std::span<const RepoInputs> inputs,
                                                      bool overlay) {
  if (!overlay) return {};
  return mounts_of(graph, inputs, true);
}

// Loads each root's configuration itself and keeps only repositories that declare prefixes. It
// takes no overlay switch and logs no route_prefix line.
vesk_graph::resolvers::http::RouteMounts declared_route_mounts(
    const MergedGraph& graph, std::span<const std::pair<vesk_core::RepoId, std::string>> roots) {
  std::vector<RepoInputs> inputs;
  for (const auto& [repo, root] : roots) {
    RepoInputs in;
    in.root = root;
    in.name = root;
    in.repo = repo;
    in.config = cfg::load(std::filesystem::path(root));
    if (has_prefixes(in)) inputs.push_back(std::move(in));
  }
  return mounts_of(graph, inputs, false);
}

void apply_external_edges(MergedGraph& graph, std::span<const RepoInputs> inputs, bool overlay) {
  // One stage is shared by all repositories, so it outlives a single pass of the loop.
  EdgeStage stage;
  for (const RepoInputs& in : inputs) {
    if (in.config) {
      const auto& c = in.config->config;
      if (overlay) {
        apply_overlay_edges(graph, in, *in.config, stage);
      } else if (!c.constants.empty() || !c.route_prefix.empty() || !c.wrapper.empty() || !c.edge.empty()) {
        // Only the declarations whose effect the switch withholds say so.
        vesk_core::diag::diag_line(fmt::format("[overlay] disabled (--no-overlay) repo={}", in.name));
      }
    }
    // These two run even without a configuration and with the overlay off.
    history_edges(graph, in);
    scip_edges(graph, in);
  }
}

void apply_external_cells(MergedGraph& graph, std::span<const RepoInputs> inputs) {
  if (inputs.empty()) return;
  bool changed = false;
  for (const RepoInputs& in : inputs) {
    // The compound assignment runs the call on its right even when changed is already true; a
    // short-circuit "||" would skip later steps after the first change.
    changed |= apply_sidecar(graph, in);
    changed |= history_cells(graph, in);
    if (in.config) {
      changed |= apply_declared_cells(graph, in, *in.config);
      // Test reports are read between the declared cells and the declared entrypoints; without a
      // configuration they are read on their own.
      changed |= ingest_test_reports(graph, in);
      changed |= apply_declared_entrypoints(graph, in, *in.config);
    } else {
      changed |= ingest_test_reports(graph, in);
    }
  }
  // Rules, evidence sites and the edge order are left alone when no step reported a change.
  if (!changed) return;
  report_rules(graph);
  vesk_engine::passes::fill_evidence_sites(graph);
  graph.sort_cross_edges();
}

}  // namespace vesk_engine::outside
