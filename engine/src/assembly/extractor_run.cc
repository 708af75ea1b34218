// The cross-cutting extractor run of one code file. The steps run in a fixed
// order; a step whose extractor is not part of the build yet is one comment
// line at its place, so the order stays visible where it will be filled.
#include "vesk/engine/assembly/extractor_run.h"

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "assembly/extractor_sites.h"
#include "assembly/inline_handlers.h"
#include "assembly/merge_nav.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/code_extractors/config/secrets_flags.h"
#include "vesk/code_extractors/contracts/openapi_annot.h"
#include "vesk/code_extractors/data/data_entities.h"
#include "vesk/code_extractors/data/data_sources.h"
#include "vesk/code_extractors/frontend/angular.h"
#include "vesk/code_extractors/frontend/nav_links.h"
#include "vesk/code_extractors/frontend/nav_routes.h"
#include "vesk/code_extractors/frontend/react.h"
#include "vesk/code_extractors/frontend/vue.h"
#include "vesk/code_extractors/http/ts_routes.h"
#include "vesk/code_extractors/jobs/cron.h"
#include "vesk/code_extractors/messaging/eventbus.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/code_extractors/messaging/websocket.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/code_extractors/rpc/grpc.h"
#include "vesk/code_extractors/rpc/trpc.h"
#include "vesk/code_extractors/services/services.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/diag.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::assembly {

namespace anchor = vesk_code_extractors::anchor;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;

ExtractStats& ExtractStats::operator+=(const ExtractStats& o) {
  nav_routes_marked += o.nav_routes_marked;
  nav_routes_bound += o.nav_routes_bound;
  nav_routes_redirects += o.nav_routes_redirects;
  nav_routes_children += o.nav_routes_children;
  nav_routes_rejected += o.nav_routes_rejected;
  nav_routes_catchall += o.nav_routes_catchall;
  ts_routes_client_calls_skipped += o.ts_routes_client_calls_skipped;
  nav_links_router += o.nav_links_router;
  nav_links_href += o.nav_links_href;
  nav_links_origin += o.nav_links_origin;
  nav_links_dynamic_skipped += o.nav_links_dynamic_skipped;
  return *this;
}

std::vector<anchor::Site> sites_at(std::string_view source, std::span<const SitePosition> positions) {
  std::vector<anchor::Site> out;
  if (positions.empty()) return out;
  std::vector<std::size_t> newlines;
  for (std::size_t i = source.find('\n'); i != std::string_view::npos; i = source.find('\n', i + 1))
    newlines.push_back(i);
  out.reserve(positions.size());
  for (const auto& p : positions) {
    const std::size_t offset = std::min(p.offset, source.size());
    const auto below = static_cast<std::uint64_t>(std::lower_bound(newlines.begin(), newlines.end(), offset) -
                                                  newlines.begin());
    out.push_back(anchor::Site{p.mode, p.id, vesk_code_domain::clamp_line(below)});
  }
  return out;
}

namespace {

bool is_ts_family(std::string_view language) {
  return language == "typescript" || language == "vue" || language == "react" || language == "angular";
}

template <typename T>
void append_moved(std::vector<T>& into, std::vector<T>&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

// What an extractor found, moved out of `out`: its nodes and navigation.
template <class Found>
void take_nodes(FileParse& parse, Found&& out) {
  append_moved(parse.nodes, std::move(out.nodes));
  merge_nav(parse.nav, std::move(out.nav));
}

// What an extractor of placed facts found, moved out of `out`: its nodes and
// navigation, and the anchors that place its facts on functions at step 26.
template <class Found>
void take_anchored(FileParse& parse, std::vector<anchor::Anchor>& anchors, Found&& out) {
  append_moved(anchors, std::move(out.anchors));
  take_nodes(parse, out);
}

// What an extractor of nodes and edges found, moved out of `out`, the edges
// without evidence stamped as the extractor's (`by`).
template <class Found>
void take_stamped(FileParse& parse, Found&& out, std::string_view by) {
  vesk_code_domain::evidence::stamp_missing(out.edges, by);
  append_moved(parse.edges, std::move(out.edges));
  take_nodes(parse, out);
}

// Steps 1 and 2: queue consumers (whose callbacks step 28 binds) and producers.
void run_queues(FileParse& parse, std::string_view source, std::string_view path, vesk_core::NodeId module,
                vesk_core::RepoId repo, std::vector<anchor::Anchor>& anchors,
                std::vector<vesk_code_extractors::queues::ConsumerCallback>& callbacks) {
  namespace queues = vesk_code_extractors::queues;
  queues::QueueSides sides = queues::extract_queue_sides(source, path, module, repo);
  for (queues::QueueNodes* side : {&sides.consumers, &sides.producers}) {
    append_moved(anchors, std::move(side->anchors));
    append_moved(callbacks, std::move(side->callbacks));
    take_stamped(parse, *side, "extractor:queues");
  }
}

// Step 17: the routes a TypeScript or JavaScript back end declares.
void run_ts_routes(FileParse& parse, std::string_view source, std::string_view path, vesk_core::NodeId module,
                   vesk_core::RepoId repo, ExtractStats& stats) {
  const auto q = parse.nav.qnames.find(module);
  auto out = vesk_code_extractors::ts_routes::extract_ts_backend_routes(
      source, path, module, repo, parse.imports, q == parse.nav.qnames.end() ? std::string_view{} : q->second);
  stats.ts_routes_client_calls_skipped += out.client_calls_skipped;
  if (!out.nodes.empty()) {
    vesk_core::diag::diag_line(fmt::format("[ts-routes] routes={} positioned={} any={} path={}", out.nodes.size(),
                                           out.positioned, out.any_routes, path));
  }
  append_moved(parse.unresolved, std::move(out.unresolved));
  // The router facts the build applies mounts across files with.
  for (const auto& [id, facts] : out.nav.facts)
    for (const auto& f : facts) parse.nav.record_fact(id, f);
  for (auto& [id, fact] : out.facts) parse.nav.record_fact(id, std::move(fact));
  take_nodes(parse, out);
  // Handlers written inline: each the handler of the route its call declares, else its caller's.
  inline_handlers::settle(parse, out.declared_at);
}

// Step 18: tRPC procedures and calls, one summary line when either found any.
void run_trpc(FileParse& parse, std::string_view source, std::string_view path, vesk_core::NodeId module,
              vesk_core::RepoId repo, std::vector<anchor::Anchor>& anchors) {
  namespace trpc = vesk_code_extractors::trpc;
  trpc::TrpcNodes procs = trpc::extract_trpc_procedure_nodes(source, module, repo);
  trpc::TrpcNodes calls = trpc::extract_trpc_call_nodes(source, module, repo);
  if (procs.nodes.empty() && calls.nodes.empty()) return;
  vesk_core::diag::diag_line(fmt::format("[trpc] routers={} procedures={} calls={} callers={} anchors={} path={}",
                                         procs.routers, procs.nodes.size(), calls.nodes.size(), calls.callers,
                                         procs.anchors.size() + calls.anchors.size(), path));
  take_anchored(parse, anchors, procs);
  take_anchored(parse, anchors, calls);
}

// Step 13: the tables, collections and labels the file reads, writes or
// declares; access sites wait for step 27 with their mode.
void run_data_entities(FileParse& parse, std::string_view source, vesk_core::NodeId module, vesk_core::RepoId repo,
                       std::vector<SitePosition>& positions, std::vector<vesk_core::NodeId>& declared) {
  namespace de = vesk_code_extractors::data_entities;
  de::DataAccess access = de::extract_data_entity_access(source, module, repo);
  take_stamped(parse, access.entities, "extractor:data_entities");
  for (const de::AccessSite& site : access.sites) {
    std::optional<std::string> mode;
    if (site.verb == de::AccessVerb::Read) mode = "read";
    else if (site.verb == de::AccessVerb::Write) mode = "write";
    positions.push_back(SitePosition{site.entity, site.offset, std::move(mode)});
  }
  append_moved(declared, std::move(access.declared));
}

// Steps 20 to 24: route tables, navigation links, then the React, Angular and
// Vue declarations the file's language admits.
void run_front_end(FileParse& parse, std::string_view source, std::string_view path, std::string_view language,
                   vesk_core::NodeId module, vesk_core::RepoId repo, ExtractStats& stats) {
  namespace cx = vesk_code_extractors;
  auto routes = cx::nav_routes::extract_route_tables(source, module, repo);
  stats.nav_routes_marked += routes.marked;
  stats.nav_routes_bound += routes.bound;
  stats.nav_routes_redirects += routes.redirects;
  stats.nav_routes_children += routes.children;
  stats.nav_routes_rejected += routes.rejected;
  stats.nav_routes_catchall += routes.catchall;
  append_moved(parse.unresolved, std::move(routes.refs));
  take_nodes(parse, routes);

  auto links = cx::nav_links::extract_nav_links(source, language, module);
  stats.nav_links_router += links.router;
  stats.nav_links_href += links.href;
  stats.nav_links_origin += links.origin;
  stats.nav_links_dynamic_skipped += links.dynamic_skipped;
  append_moved(parse.unresolved, std::move(links.refs));

  std::string module_qname;
  if (auto q = parse.nav.qnames.find(module); q != parse.nav.qnames.end()) module_qname = q->second;
  if (language == "react" || language == "typescript")
    take_nodes(parse, cx::react::extract_react_nodes(source, module_qname, module, repo));
  if (language == "angular" || language == "typescript")
    take_nodes(parse, cx::angular::extract_angular_nodes(source, module_qname, module, repo));
  if (language == "vue" || language == "typescript")
    take_nodes(parse, cx::vue::extract_vue_nodes(source, path, module_qname, module, repo));
}

}  // namespace

void apply_cross_cutting_extractors(FileParse& parse, std::string_view source, std::string_view path,
                                    std::string_view language, vesk_core::NodeId module, vesk_core::RepoId repo,
                                    ExtractStats& stats) {
  // Working data gathered by the steps below and used by steps 26 to 28.
  std::vector<anchor::Anchor> anchors;
  std::vector<SitePosition> data_access_positions;
  std::vector<SitePosition> config_read_positions;
  std::vector<SitePosition> flag_read_positions;
  std::vector<vesk_core::NodeId> data_entity_ids;
  std::vector<vesk_code_extractors::queues::ConsumerCallback> queue_callbacks;
  // The scanners' needle finders share one pass over the file.
  const vesk_core::MultiFind::SharedScope shared_pass(source);

  run_queues(parse, source, path, module, repo, anchors, queue_callbacks);  // 1, 2

  {  // 3. Commands the file declares; Kotlin is read as Java.
    const std::string_view cli_language = language == "kotlin" ? std::string_view("java") : language;
    auto cli = vesk_code_extractors::cli::extract_cli_command_nodes(source, cli_language, module, repo);
    if (auto line = vesk_code_extractors::cli::decl_marker(cli_language, cli, path)) vesk_core::diag::diag_line(*line);
    append_moved(parse.unresolved, std::move(cli.handler_refs));
    take_nodes(parse, cli);
  }
  // 4. Programs the file starts with literal command lines.
  take_nodes(parse, vesk_code_extractors::cli::extract_cli_invocation_nodes(source, module, repo));
  {  // 5-8. WebSocket servers, then clients; event emitters, then handlers.
    namespace websocket = vesk_code_extractors::websocket;
    namespace eventbus = vesk_code_extractors::eventbus;
    take_anchored(parse, anchors, websocket::extract_ws_handler_nodes(source, path, module, repo));
    take_anchored(parse, anchors, websocket::extract_ws_client_nodes(source, path, module, repo));
    take_anchored(parse, anchors, eventbus::extract_event_emitter_nodes(source, path, module, repo));
    take_anchored(parse, anchors, eventbus::extract_event_handler_nodes(source, path, module, repo));
  }
  {  // 9-10. GraphQL operations a client sends, then the resolvers the code declares.
    namespace graphql = vesk_code_extractors::graphql;
    take_anchored(parse, anchors, graphql::extract_graphql_operation_nodes(source, path, module, repo));
    take_anchored(parse, anchors, graphql::extract_graphql_resolver_nodes(source, language, module, repo));
  }
  // 11. gRPC client stubs and their dials.
  take_anchored(parse, anchors, vesk_code_extractors::grpc::extract_grpc_client_nodes(source, path, module, repo));
  // 12. The data stores and services the file's clients talk to.
  take_stamped(parse, vesk_code_extractors::data_sources::extract_data_source_nodes(source, path, module, repo),
               "extractor:data_sources");
  run_data_entities(parse, source, module, repo, data_access_positions, data_entity_ids);  // 13
  {  // 14. Scheduled jobs, their SCHEDULES edges and the references to the code they run.
    auto cron = vesk_code_extractors::cron::extract_cron_nodes(source, path, module, repo);
    append_moved(parse.unresolved, std::move(cron.refs));
    take_stamped(parse, cron, "extractor:cron");
  }
  {  // 15. Environment and setting reads; their sites let step 27 move the edges onto functions.
    auto reads = vesk_code_extractors::config::extract_config_reads(source, path, module, repo);
    for (const auto& [id, offset] : reads.read_sites) config_read_positions.push_back(SitePosition{id, offset, {}});
    take_stamped(parse, reads, "extractor:config");
  }
  {  // 16. Secret-store reads (they stay on the module) and flag evaluations (moved at step 27).
    namespace sf = vesk_code_extractors::secrets_flags;
    auto secrets = sf::extract_secret_refs(source, path, module, repo);
    auto flags = sf::extract_feature_flags(source, path, module, repo);
    const std::reference_wrapper<const vesk_code_extractors::config::ConfigNodes> both[] = {std::cref(secrets),
                                                                                           std::cref(flags)};
    if (auto line = sf::marker(both, language)) vesk_core::diag::diag_line(fmt::format("{} path={}", *line, path));
    for (const auto& [id, offset] : flags.read_sites) flag_read_positions.push_back(SitePosition{id, offset, {}});
    take_stamped(parse, secrets, "extractor:secrets_flags");
    take_stamped(parse, flags, "extractor:secrets_flags");
  }

  if (is_ts_family(language)) {
    run_ts_routes(parse, source, path, module, repo, stats);  // 17
    run_trpc(parse, source, path, module, repo, anchors);  // 18
    // 19. The hosts GraphQL clients and tRPC links are built with: ClientHost facts on the module.
    for (auto& [host, line] : vesk_code_extractors::graphql::graphql_client_hosts(source))
      parse.nav.record_fact(module, vesk_code_domain::nav_fact::ClientHost{"graphql", std::move(host), line});
    for (auto& [host, line] : vesk_code_extractors::trpc::trpc_client_hosts(source))
      parse.nav.record_fact(module, vesk_code_domain::nav_fact::ClientHost{"rpc", std::move(host), line});
    run_front_end(parse, source, path, language, module, repo, stats);  // 20-24
  }

  {  // 25. API operations documented by annotations beside their handlers.
    auto ops = vesk_code_extractors::openapi_annot::extract_annotated_ops(source, path, language, parse, module, repo);
    take_nodes(parse, ops);
  }

  // 26. Anchor the facts, then stamp exactly the edges attach appended.
  const std::size_t edges_before = parse.edges.size();
  anchor::attach(parse, path, module, anchors);
  vesk_code_domain::evidence::stamp_missing(std::span(parse.edges).subspan(edges_before), "extractor:anchor");

  // 27. Move module-level data, configuration and flag reads onto their functions.
  anchor::rehome_to_owner(parse, path, module, ec::ACCESSES_DATA, sites_at(source, data_access_positions),
                          data_entity_ids, "extractor:data_entities");
  anchor::rehome_to_owner(parse, path, module, ec::READS_CONFIG, sites_at(source, config_read_positions), {},
                          "extractor:config");
  anchor::rehome_to_owner(parse, path, module, ec::READS_CONFIG, sites_at(source, flag_read_positions), {},
                          "extractor:secrets_flags");

  // 28. Bind each queue consumer to the function that handles its messages.
  const auto callback_stats = vesk_code_extractors::queues::bind_consumer_callbacks(parse, module, queue_callbacks);
  if (auto line = callback_stats.marker(path)) vesk_core::diag::diag_line(*line);
  {  // 29. Classes that play a service role, read from the navigation index as the steps above left it.
    auto services = vesk_code_extractors::services::extract_service_nodes(source, language, parse.nav, module, repo);
    take_stamped(parse, services, "extractor:services");
  }
}

}  // namespace vesk_engine::assembly
