// The overlay delta: the same repositories built without and with their
// overlay, their summary counts compared, the orphans counted on both sides,
// and the keep / review / drop verdict on what the overlay changed.
#include "vesk/engine/overlay/overlay_delta.h"

#include <fmt/format.h>

#include <algorithm>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"

namespace vesk_engine::overlay {

namespace {

using gaps::clamped_count;
using gaps::collect_rows;
using gaps::declared_wrappers;
using gaps::DeltaMap;
using gaps::graph_counts;
using gaps::RepoRoots;
using gaps::tally_delta;

// Measures what an overlay does to a build by building the same repositories twice and comparing
// the graphs. overlay_delta() runs both builds, reduces each graph to counts and takes per-name
// differences. verdict() judges those counts, and the result is returned and also written as one
// diagnostic line; to_json() serves callers that want it as data. The rule count is read
// separately from the configs on disk: it sums four sections, and a repository whose config fails
// to load adds nothing.
std::uint64_t rules_of(std::span<const std::string> paths) {
  std::uint64_t rules = 0;
  for (const std::string& path : paths) {
    const auto loaded = vesk_code_domain::vesk_config::load(path);
    if (!loaded) continue;
    for (const auto& [section, n] : loaded->section_counts())
      if (section == "route_prefix" || section == "wrapper" || section == "edge" || section == "constants") rules += n;
  }
  return rules;
}

// The two sides must differ in opts.overlay alone, or the delta would show more than the overlay's
// effect. A single path takes the one-repository build, more than one the joint build.
vesk_engine::assembly::BuildResult build_side(std::span<const std::string> paths, bool incremental, bool overlay) {
  vesk_engine::assembly::GenerateOpts opts;
  opts.overlay = overlay;
  if (paths.size() == 1) return vesk_engine::assembly::generate_one_opts(paths[0], incremental, opts);
  return vesk_engine::assembly::generate_many_opts(paths, incremental, opts);
}

}  // namespace

// Differences are judged name by name, never as a net sum. If gaps go from {a: 2} to {a: 1, b: 1},
// the fall in a is an improvement and the rise in b makes it "review". Without an improvement the
// answer is "drop", even when gaps rose.
std::string_view verdict(const GraphCounts& without, const GraphCounts& with) {
  const DeltaMap gaps = tally_delta(without.gaps_by_category, with.gaps_by_category);
  const DeltaMap nodes = tally_delta(without.nodes_by_kind, with.nodes_by_kind);
  const auto rose = [](const auto& kv) { return kv.second > 0; };
  bool improved = std::any_of(nodes.begin(), nodes.end(), rose) ||
                  std::any_of(gaps.begin(), gaps.end(), [](const auto& kv) { return kv.second < 0; });
  if (!improved) {
    // A rise in structure edges alone is no improvement.
    const std::string_view defines = vesk_code_domain::edge_category::name(vesk_core::edge_category::DEFINES);
    const std::string_view contains = vesk_code_domain::edge_category::name(vesk_core::edge_category::CONTAINS);
    for (const auto& [name, d] : tally_delta(without.edges_by_category, with.edges_by_category))
      if (d > 0 && name != defines && name != contains) improved = true;
  }
  if (!improved) return "drop";
  return std::any_of(gaps.begin(), gaps.end(), rose) ? "review" : "keep";
}

// Counts rows, limited to the orphan categories. The wrappers passed in affect which rows are
// collected, so each side has to be given its own.
std::uint64_t orphan_count(const MergedGraph& graph, const DeclaredWrappers& wrappers) {
  return collect_rows(graph, {}, ORPHAN_CATEGORIES, wrappers).size();
}

std::string OverlayDelta::to_json() const {
  vesk_core::json::Writer w;
  w.begin_object().field("rules", rules).field("edges_without", edges_without).field("edges_with", edges_with);
  gaps::write_delta(w, "added_by_category", added_by_category);
  w.field("orphans_without", orphans_without).field("orphans_with", orphans_with);
  // A key must be followed at once by its value, which the nested write supplies.
  w.key("without");
  without.write(w);
  w.key("with");
  with.write(w);
  gaps::write_delta(w, "nodes_added_by_kind", nodes_added_by_kind);
  w.field("verdict", verdict).end_object();
  return w.take();
}

std::expected<OverlayDelta, std::string> overlay_delta(std::span<const std::string> repo_paths, bool incremental) {
  if (repo_paths.empty()) return std::unexpected(std::string("overlay_delta: no repo paths"));
  // 1. Both builds first; either failure is the call's error.
  auto bare = build_side(repo_paths, incremental, false);
  if (!bare) return std::unexpected(bare.error());
  // Both graphs are needed at the same time below, so bare is kept while the second build runs.
  auto overlaid = build_side(repo_paths, incremental, true);
  if (!overlaid) return std::unexpected(overlaid.error());
  // 2. Summaries, deltas and orphans (the with-side's wrappers own their sinks).
  OverlayDelta d;
  d.rules = rules_of(repo_paths);
  d.without = graph_counts(bare->graph);
  d.with = graph_counts(overlaid->graph);
  d.added_by_category = tally_delta(d.without.edges_by_category, d.with.edges_by_category);
  // The bare side gets no declared wrappers, since those come from the overlay it was built
  // without.
  d.orphans_without = orphan_count(bare->graph, {});
  const RepoRoots roots(overlaid->repo_roots.begin(), overlaid->repo_roots.end());
  d.orphans_with = orphan_count(overlaid->graph, declared_wrappers(roots));
  d.nodes_added_by_kind = tally_delta(d.without.nodes_by_kind, d.with.nodes_by_kind);
  // Needs both summaries filled in above; the returned view is copied into the string that the
  // result owns.
  d.verdict = std::string(verdict(d.without, d.with));
  d.edges_without = bare->edge_count;
  d.edges_with = overlaid->edge_count;
  // The counts are made signed before subtracting, so a loss prints as one: 120 edges without and
  // 117 with give "-3 edges".
  vesk_core::diag::diag_line(fmt::format("[overlay] {} rules, {:+} edges, orphans {}\u2192{}, gaps {}\u2192{}, verdict={}",
                                         d.rules, clamped_count(d.edges_with) - clamped_count(d.edges_without),
                                         d.orphans_without, d.orphans_with, d.without.total_gaps(),
                                         d.with.total_gaps(), d.verdict));
  return d;
}

}  // namespace vesk_engine::overlay
