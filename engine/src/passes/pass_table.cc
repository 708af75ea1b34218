// The code pass table and its runners.
#include "passes/pass_table.h"

#include <fmt/format.h>

#include "docs/adr.h"
#include "docs/doc_links.h"
#include "passes/contract_links.h"
#include "passes/evidence_sites.h"
#include "passes/provenance.h"
#include "passes/test_cells.h"
#include "passes/test_edges.h"
#include "passes/test_paths.h"
#include "passes/test_requests.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/outside/apply.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/http.h"
#include "vesk/graph/cross/messaging.h"
#include "vesk/graph/cross/rpc.h"
#include "vesk/graph/cross/shared.h"

namespace vesk_engine::passes {

namespace {

using vesk_activation::passes::Stage;
using vesk_graph::types::MergedGraph;

// One resolver row: remember the end of the cross edges, resolve, stamp.
template <class Resolve>
void resolver_row(MergedGraph& graph, std::string_view row, Resolve&& resolve) {
  // A count rather than an iterator or pointer, because appending may reallocate the list and
  // would leave either one dangling.
  const std::size_t before = graph.cross_edges.size();
  resolve(graph);
  // Relies on the resolver adding its edges at the end: an edge it placed before this position
  // would stay unstamped. The returned count is not used here.
  stamp_resolver_edges(graph, before, row);
}

// Has its own runner instead of run_resolver because the mounts and the test requests are built
// from the context, which run_resolver ignores.
void run_http(MergedGraph& g, const CodeBuildCtx& ctx) {
  // The mounts live for this pass only.
  auto mounts = outside::route_mounts(g, ctx.inputs, ctx.overlay);
  // Set before the resolver is built from the mounts, so that it starts with both the declared
  // mounts and the test requests.
  mounts.test_code = passes::test_code_requests(g, ctx.inputs);
  vesk_graph::resolvers::http::MountedHttpResolver resolver(mounts);
  resolver_row(g, "http", [&](MergedGraph& m) { resolver.resolve(m); });
}

// A resolver row: the resolvers keep nothing between runs, so each run
// makes a fresh one.
template <class Resolver, std::size_t Row>
void run_resolver(MergedGraph& g, const CodeBuildCtx&) {
  Resolver resolver;
  // The stamped name comes from RESOLVER_ROWS, not from the row of CODE_PASSES that names this
  // runner. The two tables must therefore agree on position: the "grpc" row passes 1, so its edges
  // carry RESOLVER_ROWS[1].name. Moving a resolver row means changing its index too.
  resolver_row(g, vesk_graph::resolvers::RESOLVER_ROWS[Row].name, [&](MergedGraph& m) { resolver.resolve(m); });
}

// The shared-name rows: one resolver with the row's kind and category.
template <auto Make, std::size_t Row>
void run_shared_name(MergedGraph& g, const CodeBuildCtx&) {
  // Make is a factory function fixed at compile time; calling it here gives each run its own
  // resolver, as in run_resolver.
  auto resolver = Make();
  resolver_row(g, vesk_graph::resolvers::RESOLVER_ROWS[Row].name, [&](MergedGraph& m) { resolver.resolve(m); });
}

namespace rs = vesk_graph::resolvers;

// Not wrapped in resolver_row, so the edges added here get no "resolver:" stamp from it. The
// overlay flag is the same one run_http passes for the mounts, so one option governs both.
void run_external_edges(MergedGraph& g, const CodeBuildCtx& ctx) {
  outside::apply_external_edges(g, ctx.inputs, ctx.overlay);
}
// From here on, most runners only adapt a pass to the signature the table needs; an unnamed
// context means the pass works from the merged graph alone.
void run_downgrade_test_paths(MergedGraph& g, const CodeBuildCtx&) { passes::downgrade_test_paths(g); }
void run_demote_unmatched_http_nodes(MergedGraph& g, const CodeBuildCtx&) { passes::demote_unmatched_http_nodes(g); }
void run_emit_tests_edges(MergedGraph& g, const CodeBuildCtx&) { passes::emit_tests_edges(g); }
void run_fill_test_cells(MergedGraph& g, const CodeBuildCtx&) { passes::fill_test_cells_reported(g); }
void run_link_doc_sections(MergedGraph& g, const CodeBuildCtx&) { docs::link_doc_sections(g); }
void run_fill_adr_decisions(MergedGraph& g, const CodeBuildCtx&) { adr::fill_adr_decisions_reported(g); }
void run_link_contract_routes(MergedGraph& g, const CodeBuildCtx&) { passes::link_contract_routes(g); }
void run_tag_synthetic_provenance(MergedGraph& g, const CodeBuildCtx& ctx) {
  passes::tag_synthetic_provenance(g, ctx.inputs);
}
void run_fill_evidence_sites(MergedGraph& g, const CodeBuildCtx&) { passes::fill_evidence_sites(g).report(); }
void run_sort_cross_edges(MergedGraph& g, const CodeBuildCtx&) { g.sort_cross_edges(); }

// Prerequisites are given by row name, so renaming a row means changing these lists as well. Each
// name listed stands earlier in the table than the row that needs it: "http", "external_edges" and
// "downgrade_test_paths" all precede "demote_unmatched_http_nodes".
constexpr std::string_view DEPS_DEMOTE[] = {"http", "external_edges", "downgrade_test_paths"};
constexpr std::string_view DEPS_TEST_CELLS[] = {"external_edges", "emit_tests_edges"};
constexpr std::string_view DEPS_ADR[] = {"link_doc_sections"};
// Needs only its direct predecessor: through DEPS_DEMOTE it also comes after "http",
// "external_edges" and "downgrade_test_paths".
constexpr std::string_view DEPS_CONTRACT[] = {"demote_unmatched_http_nodes"};
constexpr std::string_view DEPS_PROVENANCE[] = {"http", "external_edges"};
constexpr std::string_view DEPS_SORT[] = {"fill_evidence_sites"};

// The cell types a row declares that it writes, as raw numbers. Like the prerequisite lists they
// have static storage, so a table row may refer to them for the whole run of the program.
constexpr std::uint32_t WRITES_TEST[] = {vesk_core::cell_type::TEST.value};
constexpr std::uint32_t WRITES_DECISION[] = {vesk_core::cell_type::DECISION.value};
constexpr std::uint32_t WRITES_ORIGIN[] = {vesk_core::cell_type::ORIGIN.value};

}  // namespace

// Each row holds the name, prerequisites, cell types written, runner and stage. Rows of one stage
// stand together, in the order Resolve, Post, Finalize. A new row needs CODE_PASS_COUNT raised
// with it: too many rows do not compile, but too few leave default-built rows at the end without
// an error.
const std::array<CodePassSpec, CODE_PASS_COUNT> CODE_PASSES = {{
    {"http", {}, {}, run_http, Stage::Resolve},
    {"grpc", {}, {}, run_resolver<rs::grpc::GrpcStackResolver, 1>, Stage::Resolve},
    {"rpc", {}, {}, run_resolver<rs::rpc::RpcStackResolver, 2>, Stage::Resolve},
    {"queue", {}, {}, run_resolver<rs::queue::QueueStackResolver, 3>, Stage::Resolve},
    {"graphql", {}, {}, run_resolver<rs::graphql::GraphQLStackResolver, 4>, Stage::Resolve},
    {"websocket", {}, {}, run_resolver<rs::websocket::WebSocketStackResolver, 5>, Stage::Resolve},
    {"eventbus", {}, {}, run_resolver<rs::eventbus::EventBusResolver, 6>, Stage::Resolve},
    {"shared_schema", {}, {}, run_resolver<rs::schema::SharedSchemaResolver, 7>, Stage::Resolve},
    {"message_schema", {}, {}, run_resolver<rs::schema::MessageSchemaResolver, 8>, Stage::Resolve},
    {"cli", {}, {}, run_resolver<rs::cli::CliInvocationResolver, 9>, Stage::Resolve},
    {"db", {}, {}, run_resolver<rs::db::DbResolver, 10>, Stage::Resolve},
    {"cron", {}, {}, run_shared_name<rs::shared_names::cron_resolver, 11>, Stage::Resolve},
    {"config", {}, {}, run_shared_name<rs::shared_names::config_resolver, 12>, Stage::Resolve},
    {"iac", {}, {}, run_shared_name<rs::shared_names::iac_resolver, 13>, Stage::Resolve},
    {"package", {}, {}, run_shared_name<rs::shared_names::package_resolver, 14>, Stage::Resolve},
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
  // Also guards the unsigned subtraction below, which would wrap round to a huge length.
  if (graph.cross_edges.size() < before) return 0;  // the list got shorter: nothing is stamped
  // A view into the graph's own list, so stamping changes the edges in place. With 120 edges
  // before and 125 now, it covers the 5 from index 120; with none added it is empty.
  std::span<vesk_core::Edge> added(graph.cross_edges.data() + before, graph.cross_edges.size() - before);
  // Row "http" gives the emitter "resolver:http". Edges that already carry evidence keep it and
  // are not counted.
  return vesk_code_domain::evidence::stamp_missing(added, fmt::format("resolver:{}", row));
}

vesk_activation::passes::PassReport run_code_passes_with(MergedGraph& graph, const CodeBuildCtx& ctx) {
  // Declared outside the block so that it outlives the census, which ends with the block once the
  // passes are done.
  vesk_activation::passes::PassReport report;
  {
    // No row adds, drops or moves a node or changes a kind, so one census
    // serves every row that wants the nodes of a kind.
    const vesk_graph::types::KindCensusScope census(graph);
    // Runs the registry held by the profile rather than looping over CODE_PASSES here.
    report = profile::CODE_PROFILE.passes.run(graph, ctx);
  }
  // The counts are indexed by stage: 0 is resolve, 1 is post and 2 is finalize.
  vesk_core::diag::diag_line(fmt::format("[passes] domain={} resolve={} post={} finalize={}",
                                         profile::CODE_PROFILE.name, report.stage_counts[0], report.stage_counts[1],
                                         report.stage_counts[2]));
  // Comes after the last stage, so the summary describes the edges as the finalising passes left
  // them.
  passes::edge_cells_marker(graph);
  return report;
}

vesk_activation::passes::PassReport run_code_passes(MergedGraph& graph) {
  // An empty input list with the overlay on: passes that read the inputs find no repositories,
  // while the rest work on the graph as usual.
  const CodeBuildCtx ctx{{}, true};
  return run_code_passes_with(graph, ctx);
}

}  // namespace vesk_engine::passes
