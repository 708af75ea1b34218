// The branches of the non-code file kinds. Each runs the readers of its kind,
// counts into the file's tally and builds the synthetic parse from what the
// readers found ("parse when any has nodes").
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/code_extractors/jobs/cron.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/code_extractors/config/iac.h"
#include "vesk/code_extractors/config/packages.h"
#include "vesk/code_extractors/frontend/nav_links.h"
#include "vesk/code_extractors/rpc/grpc.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/code_extractors/data/prisma.h"
#include "vesk/code_extractors/contracts/schemas.h"
#include "vesk/engine/assembly/route.h"

namespace vesk_engine::route {

// Turns one file that is not routed as code into an optional synthetic parse, while counts, marker
// lines and contract records go into a shared tally. The kind string picks the readers, whose
// nodes, edges and navigation are gathered reader by reader and joined at the end only if some
// reader found a node. The tally is filled along the way, so a file that yields no parse can still
// add to the totals. Results are moved into the gathered parts, so whatever is counted, marked or
// copied from them has to be read first.
void SynthTally::keep_contract(const vesk_code_extractors::contracts::ContractNodes& out) {
  if (out.nodes.empty()) return;
  vesk_code_extractors::contracts::ContractNodes kept;
  kept.nodes.reserve(out.nodes.size());
  // Only id, repo and confidence are copied, with empty cells: the full nodes are moved into the
  // parse afterwards, so the record needs its own light copy.
  for (const auto& n : out.nodes) kept.nodes.push_back(vesk_core::Node{n.id, n.repo, n.confidence, {}});
  kept.feature = out.feature;
  kept.ops_with_fields = out.ops_with_fields;
  kept.fields = out.fields;
  kept.refs_resolved = out.refs_resolved;
  kept.refs_external = out.refs_external;
  kept.kind = out.kind;
  contracts.push_back(std::move(kept));
}

namespace {

// What a kind's readers returned that the synthetic parse keeps.
struct ReaderParts {
  std::vector<std::vector<vesk_core::Node>> nodes;
  std::vector<std::vector<vesk_core::Edge>> edges;
  std::vector<CodeNav> navs;
  std::vector<vesk_core::Cell> module_cells;

  template <class Found>
  void add(Found out) {
    nodes.push_back(std::move(out.nodes));
    edges.push_back(std::move(out.edges));
    navs.push_back(std::move(out.nav));
  }

  // A schema reader's nodes, edges and navigation; its module cells when it has any.
  void take_schema(vesk_code_extractors::schemas::SchemaNodes&& out) {
    // The cells are moved out before the rest is handed on. An empty list is skipped so that it
    // cannot wipe cells an earlier reader left.
    if (!out.module_cells.empty()) module_cells = std::move(out.module_cells);
    add(std::move(out));
  }
  // Edges, navigation or module cells alone do not count. Two readers that give 0 and 1 nodes make
  // this true; 0 and 0 make it false.
  bool any_nodes() const {
    for (const auto& g : nodes)
      if (!g.empty()) return true;
    return false;
  }
  // Moves the gathered lists out, so a successful call leaves the parts spent and must be the last
  // use of them.
  std::optional<FileParse> synthesise(std::string_view path, NodeId module, RepoId repo) {
    if (!any_nodes()) return std::nullopt;
    return synthetic_parse(path, module, repo, std::move(nodes), std::move(edges), std::move(navs),
                           std::move(module_cells));
  }
};

}  // namespace

std::optional<FileParse> route_non_code(std::string_view kind, std::string_view path, std::string_view source,
                                        const RouteContext& ctx, SynthTally& tally) {
  SynthCounts& c = tally.counts;
  ReaderParts parts;
  if (kind == "angular") {
    // The component's own code module receives the template's links.
    const NodeId module =
        ctx.module_qnames.module_id(angular_component_source(path, ctx.module_qnames.by_file), ctx.repo);
    auto links = vesk_code_extractors::nav_links::extract_template_links(source, module);
    c.nav_router += links.router;
    c.nav_href += links.href;
    c.nav_origin += links.origin;
    c.nav_template += links.template_links;
    c.nav_dynamic_skipped += links.dynamic_skipped;
    // The counters above are already added, so a template without refs still shows in the totals.
    if (links.refs.empty()) return std::nullopt;
    // The links alone: no module node, no nodes, edges or facts of the template's own.
    FileParse parse;
    parse.unresolved = std::move(links.refs);
    return parse;
  }
  // From here on the module belongs to the file itself, and its id is made from the repository and
  // the path.
  const NodeId module = synthetic_module_id(ctx.repo, path);
  if (kind == "yaml") {
    // Scheduled jobs first; a YAML file has no code for their references to reach.
    auto cron = vesk_code_extractors::cron::extract_cron_nodes(source, path, module, ctx.repo);
    parts.add(std::move(cron));
    // Environment definitions, then infrastructure, before the contract reader.
    parts.add(vesk_code_extractors::config::extract_yaml_env_defs(source, module, ctx.repo));
    parts.add(vesk_code_extractors::iac::extract_yaml(source, module, ctx.repo));
    auto contract = vesk_code_extractors::contracts::extract_yaml_contracts(source, path, module, ctx.repo);
    // Has to come before the move on the next line, which empties the nodes this call copies.
    tally.keep_contract(contract);
    parts.add(std::move(contract));
  } else if (kind == "dockerfile") {
    parts.add(vesk_code_extractors::config::extract_dockerfile_defs(source, module, ctx.repo));
    parts.add(vesk_code_extractors::iac::extract_dockerfile(source, path, module, ctx.repo));
  } else if (kind == "manifest") {
    parts.add(vesk_code_extractors::packages::extract_for_path(source, path, module, ctx.repo));
    // The executables the manifest declares, after its packages.
    auto bins = vesk_code_extractors::cli::extract_manifest_binaries(source, path, module, ctx.repo);
    // A marker line also decides caching: the repository routing keeps a manifest's reading for
    // the next build only when its tally holds no markers and no contracts.
    if (auto line = vesk_code_extractors::cli::manifest_marker(path, bins)) tally.markers.push_back(std::move(*line));
    parts.nodes.push_back(std::move(bins.nodes));
    // No edges are taken from the binaries; the empty group keeps this branch's node, edge and
    // navigation lists equal in length.
    parts.edges.emplace_back();
    parts.navs.push_back(std::move(bins.nav));
  } else if (kind == "dotenv") {
    parts.add(vesk_code_extractors::config::extract_dotenv_defs(source, module, ctx.repo));
  } else if (kind == "migration") {
    auto migration = vesk_code_extractors::migrations::extract_sql_migration(source, path, module, ctx.repo);
    // Written for each migration file, even one without nodes, and taken before the result is
    // moved away.
    tally.markers.push_back(migration.marker(path));
    parts.add(std::move(migration));
  } else if (kind == "prisma") {
    // The provider comes from the context because it is worked out once over the repository's
    // sources, not from this file alone.
    auto schema = vesk_code_extractors::prisma::extract_prisma_models(source, module, ctx.repo, ctx.prisma_provider);
    tally.markers.push_back(schema.marker(path));
    parts.add(std::move(schema));
  } else if (kind == "json") {
    // The order of the tests decides: the settings path wins whatever the text holds, then a
    // contract, then a JSON schema. Text that both sniffs accept goes to the contract reader, and
    // so does text that neither accepts.
    if (vesk_code_extractors::config::is_dotnet_settings_path(path)) {
      parts.add(vesk_code_extractors::config::extract_settings_json_defs(source, path, module, ctx.repo));
    } else if (!vesk_code_extractors::contracts::sniff_json_contract(source) &&
               vesk_code_extractors::schemas::sniff_json_schema(source)) {
      ++c.jsonschema_files;
      auto types = vesk_code_extractors::schemas::extract_json_schema_types(source, path, module, ctx.repo);
      // Counted before the types are moved into the parts below; afterwards the size would no
      // longer be theirs.
      c.jsonschema_types += types.nodes.size();
      c.jsonschema_defs += types.defs;
      parts.take_schema(std::move(types));
    } else {
      auto contract = vesk_code_extractors::contracts::extract_json_contract(source, path, module, ctx.repo);
      tally.keep_contract(contract);
      parts.add(std::move(contract));
    }
  } else if (kind == "avro") {
    ++c.avro_files;
    auto avro = vesk_code_extractors::schemas::extract_avro_records(source, path, module, ctx.repo);
    c.avro_records += avro.records;
    c.avro_enums += avro.enums;
    c.avro_fixed += avro.fixed;
    c.avro_field_records += avro.field_cells;
    c.avro_fields += avro.field_count;
    parts.take_schema(std::move(avro));
  } else if (kind == "proto") {
    ++c.proto_files;
    auto services = vesk_code_extractors::grpc::extract_grpc_service_nodes(source, path, module, ctx.repo);
    c.proto_services += services.service_count;
    c.proto_rpcs += services.rpc_count;
    if (services.package) ++c.proto_packages;
    // Assigned directly, since no earlier reader in this branch can have left cells, and before
    // the services are moved as a whole.
    parts.module_cells = std::move(services.module_cells);
    parts.add(std::move(services));
    auto messages = vesk_code_extractors::schemas::extract_proto_messages(source, path, module, ctx.repo);
    c.proto_messages += messages.records;
    c.proto_enums += messages.enums;
    c.proto_field_messages += messages.field_cells;
    c.proto_fields += messages.field_count;
    messages.module_cells.clear();  // the module keeps the service reader's cell
    parts.take_schema(std::move(messages));
  } else if (kind == "graphql") {
    // The repository routing rebuilds this tally for an unchanged schema from its kept reading, as
    // one file plus the stored resolver count. A counter added here must be restored there too, or
    // cached and fresh builds would report different totals.
    ++c.graphql_files;
    auto sdl = vesk_code_extractors::graphql::extract_graphql_sdl_file_nodes(source, module, ctx.repo);
    c.graphql_resolvers += sdl.nodes.size();
    if (sdl.nodes.empty()) return std::nullopt;
    // Moved member by member rather than through add, so the anchors stay in place for the attach
    // step after the parse is built.
    parts.nodes.push_back(std::move(sdl.nodes));
    parts.navs.push_back(std::move(sdl.nav));
    auto parse = parts.synthesise(path, module, ctx.repo);
    // The schema file's resolvers hang on its module.
    if (parse) vesk_code_extractors::anchor::attach(*parse, path, module, sdl.anchors);
    return parse;
  }
  // A kind that matches no branch arrives with nothing gathered and gives no parse.
  return parts.synthesise(path, module, ctx.repo);
}

}  // namespace vesk_engine::route
