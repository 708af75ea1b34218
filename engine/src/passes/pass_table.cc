// The code pass table and its runners.
#include "vesk/engine/passes/pass_table.h"

#include <fmt/format.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/passes/evidence_sites.h"
#include "vesk/engine/passes/pass_seams.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/resolvers/http.h"

namespace vesk_engine::profile {

namespace {

using vesk_activation::passes::Stage;
using vesk_graph::types::MergedGraph;

// One resolver row: remember the end of the cross edges, resolve, stamp.
template <class Resolve>
void resolver_row(MergedGraph& graph, std::string_view row, Resolve&& resolve) {
  const std::size_t before = graph.cross_edges.size();
  resolve(graph);
  stamp_resolver_edges(graph, before, row);
}

void run_http(MergedGraph& g, const CodeBuildCtx& ctx) {
  // The mounts live for this pass only.
  const auto mounts = external::route_mounts(g, ctx.inputs, ctx.overlay);
  vesk_graph::resolvers::http::MountedHttpResolver resolver(mounts);
  resolver_row(g, "http", [&](MergedGraph& m) { resolver.resolve(m); });
}

template <std::size_t N>
struct Literal {
  char text[N];
  constexpr Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A row whose resolver has not landed yet still runs the wrapper.
template <Literal Name>
void run_pending(MergedGraph& g, const CodeBuildCtx&) {
  resolver_row(g, Name.view(), [](MergedGraph& m) { pending::resolve(Name.view(), m); });
}

void run_external_edges(MergedGraph& g, const CodeBuildCtx& ctx) {
  external::apply_external_edges(g, ctx.inputs, ctx.overlay);
}
void run_downgrade_test_paths(MergedGraph& g, const CodeBuildCtx&) { passes::downgrade_test_paths(g); }
void run_demote_unmatched_http_nodes(MergedGraph& g, const CodeBuildCtx&) { passes::demote_unmatched_http_nodes(g); }
void run_emit_tests_edges(MergedGraph& g, const CodeBuildCtx&) { passes::emit_tests_edges(g); }
void run_fill_test_cells(MergedGraph& g, const CodeBuildCtx&) { passes::fill_test_cells_reported(g); }
void run_link_doc_sections(MergedGraph& g, const CodeBuildCtx&) { passes::link_doc_sections(g); }
void run_fill_adr_decisions(MergedGraph& g, const CodeBuildCtx&) { adr::fill_adr_decisions_reported(g); }
void run_link_contract_routes(MergedGraph& g, const CodeBuildCtx&) { passes::link_contract_routes(g); }
void run_tag_synthetic_provenance(MergedGraph& g, const CodeBuildCtx& ctx) {
  passes::tag_synthetic_provenance(g, ctx.inputs);
}
void run_fill_evidence_sites(MergedGraph& g, const CodeBuildCtx&) { passes::fill_evidence_sites(g).report(); }
void run_sort_cross_edges(MergedGraph& g, const CodeBuildCtx&) { g.sort_cross_edges(); }

constexpr std::string_view DEPS_DEMOTE[] = {"http", "external_edges", "downgrade_test_paths"};
constexpr std::string_view DEPS_TEST_CELLS[] = {"external_edges", "emit_tests_edges"};
constexpr std::string_view DEPS_ADR[] = {"link_doc_sections"};
constexpr std::string_view DEPS_CONTRACT[] = {"demote_unmatched_http_nodes"};
constexpr std::string_view DEPS_PROVENANCE[] = {"http", "external_edges"};
constexpr std::string_view DEPS_SORT[] = {"fill_evidence_sites"};

constexpr std::uint32_t WRITES_TEST[] = {vesk_core::cell_type::TEST.value};
constexpr std::uint32_t WRITES_DECISION[] = {vesk_core::cell_type::DECISION.value};
constexpr std::uint32_t WRITES_ORIGIN[] = {vesk_core::cell_type::ORIGIN.value};

}  // namespace

const std::array<CodePassSpec, CODE_PASS_COUNT> CODE_PASSES = {{
    {"http", {}, {}, run_http, Stage::Resolve},
    {"grpc", {}, {}, run_pending<"grpc">, Stage::Resolve},
    {"rpc", {}, {}, run_pending<"rpc">, Stage::Resolve},
    {"queue", {}, {}, run_pending<"queue">, Stage::Resolve},
    {"graphql", {}, {}, run_pending<"graphql">, Stage::Resolve},
    {"websocket", {}, {}, run_pending<"websocket">, Stage::Resolve},
    {"eventbus", {}, {}, run_pending<"eventbus">, Stage::Resolve},
    {"shared_schema", {}, {}, run_pending<"shared_schema">, Stage::Resolve},
    {"message_schema", {}, {}, run_pending<"message_schema">, Stage::Resolve},
    {"cli", {}, {}, run_pending<"cli">, Stage::Resolve},
    {"db", {}, {}, run_pending<"db">, Stage::Resolve},
    {"cron", {}, {}, run_pending<"cron">, Stage::Resolve},
    {"config", {}, {}, run_pending<"config">, Stage::Resolve},
    {"iac", {}, {}, run_pending<"iac">, Stage::Resolve},
    {"package", {}, {}, run_pending<"package">, Stage::Resolve},
    {"external_edges", {}, {}, run_external_edges, Stage::Post},
    {"downgrade_test_paths", {}, {}, run_downgrade_test_paths, Stage::Post},
    {"demote_unmatched_http_nodes", DEPS_DEMOTE, {}, run_demote_unmatched_http_nodes, Stage::Post},
    {"emit_tests_edges", {}, {}, run_emit_tests_edges, Stage::Post},
    {"fill_test_cells", DEPS_TEST_CELLS, WRITES_TEST, run_fill_test_cells, Stage::Post},
    {"link_doc_sections", {}, {}, run_link_doc_sections, Stage::Post},
    {"fill_adr_decisions", DEPS_ADR, WRITES_DECISION, run_fill_adr_decisions, Stage::Post},
    {"link_contract_routes", DEPS_CONTRACT, {}, run_link_contract_routes, Stage::Post},
    {"tag_synthetic_provenance", DEPS_PROVENANCE, WRITES_ORIGIN, run_tag_synthetic_provenance, Stage::Post},
    {"fill_evidence_sites", {}, {}, run_fill_evidence_sites, Stage::Finalize},
    {"sort_cross_edges", DEPS_SORT, {}, run_sort_cross_edges, Stage::Finalize},
}};

std::size_t stamp_resolver_edges(MergedGraph& graph, std::size_t before, std::string_view row) {
  if (graph.cross_edges.size() < before) return 0;  // the list got shorter: nothing is stamped
  std::span<vesk_core::Edge> added(graph.cross_edges.data() + before, graph.cross_edges.size() - before);
  return vesk_code_domain::evidence::stamp_missing(added, fmt::format("resolver:{}", row));
}

vesk_activation::passes::PassReport run_code_passes_with(MergedGraph& graph, const CodeBuildCtx& ctx) {
  vesk_activation::passes::PassReport report = CODE_PROFILE.passes.run(graph, ctx);
  vesk_core::diag::diag_line(fmt::format("[passes] domain={} resolve={} post={} finalize={}", CODE_PROFILE.name,
                                         report.stage_counts[0], report.stage_counts[1], report.stage_counts[2]));
  passes::edge_cells_marker(graph);
  return report;
}

vesk_activation::passes::PassReport run_code_passes(MergedGraph& graph) {
  const CodeBuildCtx ctx{{}, true};
  return run_code_passes_with(graph, ctx);
}

}  // namespace vesk_engine::profile
