/*
 * Condenses the cross edges of a merged graph into rows, one for each combination of two services,
 * mechanism and channel. cross_links first indexes node names and finds the request ends that
 * belong to test code, then walks the edges, asks the caller's service_of for both ends, and
 * either counts an edge as left out or adds it to a row. channel_of supplies the channel text from
 * a node's qualified name. A row carries the number of its edges, the highest confidence and the
 * names from the first edge.
 */
#include "vesk/graph/cross/cross_links.h"

#include <array>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/http_path.h"
#include "vesk/graph/cross/test_code.h"

namespace vesk_graph::types {

namespace {

namespace ec = vesk_core::edge_category;

// Each entry has its only colon at the end, so none is a prefix of another and their order does
// not affect the match.
constexpr std::array<std::string_view, 14> kChannelPrefixes{
    "queue_producer:", "queue_consumer:", "grpc_client:", "grpc:",  "ws_client:", "graphql_op:", "graphql_resolver:",
    "event_emit:",     "cli_invoke:",     "data_entity:", "config:", "cron:",      "infra:",      "route:"};

// Categories whose two ends are interchangeable, so cross_links may swap them to merge both
// directions into one row.
bool is_symmetric(vesk_core::EdgeCategoryId c) {
  return c == ec::SHARES_SCHEMA || c == ec::SHARES_DATA_ENTITY || c == ec::SHARES_CRON_SCHEDULE ||
         c == ec::SHARES_CONFIG || c == ec::SHARES_INFRA_REF || c == ec::SHARES_DEPENDENCY || c == ec::CO_CHANGES;
}

bool is_request(vesk_core::EdgeCategoryId c) {
  return c == ec::HTTP_CALLS || c == ec::GRPC_CALLS || c == ec::RPC_CALLS || c == ec::GRAPHQL_CALLS ||
         c == ec::WS_CONNECTS;
}

// Views into the navigation maps of the graph, valid only while those maps are unchanged.
struct Names {
  std::string_view qname;
  std::string_view name;
};

// The ends of request edges that only test code declares, every occurrence of
// a node's id read together.
std::unordered_set<vesk_core::NodeId> test_request_ends(const MergedGraph& graph) {
  // Only nodes at the end of a request edge are entered, and their cells are pooled over all repos
  // before judging. One occurrence outside test code can therefore count against the others.
  std::unordered_map<vesk_core::NodeId, std::vector<const vesk_core::Cell*>> ends;
  for (const auto& edge : graph.cross_edges) {
    if (!is_request(edge.category)) continue;
    ends.try_emplace(edge.from);
    ends.try_emplace(edge.to);
  }
  std::unordered_set<vesk_core::NodeId> out;
  if (ends.empty()) return out;
  for (const auto& repo : graph.repos)
    for (const auto& node : repo.nodes)
      if (auto it = ends.find(node.id); it != ends.end())
        for (const auto& cell : node.cells) it->second.push_back(&cell);
  for (const auto& [id, cells] : ends)
    if (test_code::only_in_tests(cells)) out.insert(id);
  return out;
}

}  // namespace

// An endpoint name becomes method, space, path. Otherwise a known prefix is cut off, so
// queue_producer:orders and queue_consumer:orders both give orders. Failing that, the fallback is
// used, or the base name if the fallback is empty.
std::string channel_of(std::string_view qname, std::string_view fallback) {
  const std::string_view base = vesk_code_domain::endpoint::split_owner(qname).base;
  if (auto ep = resolvers::http::parse_endpoint_qname(base)) return ep->method + " " + ep->path;
  for (auto prefix : kChannelPrefixes) {
    if (base.substr(0, prefix.size()) == prefix) return std::string(base.substr(prefix.size()));
  }
  return std::string(fallback.empty() ? base : fallback);
}

CrossLinks cross_links(const MergedGraph& graph, const ServiceKeyFn& service_of,
                       const std::unordered_set<vesk_core::NodeId>& test_code) {
  std::unordered_map<vesk_core::NodeId, Names> index;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      // If several repos hold the same id, the first one supplies the names, even if they are
      // empty.
      if (index.contains(node.id)) continue;
      Names n;
      if (auto q = repo.nav.qnames.find(node.id); q != repo.nav.qnames.end()) n.qname = q->second;
      if (auto s = repo.nav.names.find(node.id); s != repo.nav.names.end()) n.name = s->second;
      index.emplace(node.id, n);
    }
  }
  auto names_of = [&](vesk_core::NodeId id) {
    auto it = index.find(id);
    return it == index.end() ? Names{} : it->second;
  };

  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  // An ordered map, so the rows come out sorted by services, mechanism and channel whatever the
  // order of the edges.
  std::map<Key, CrossLink> rows;
  CrossLinks out;
  std::unordered_set<vesk_core::NodeId> tests = test_request_ends(graph);
  tests.insert(test_code.begin(), test_code.end());
  for (const auto& edge : graph.cross_edges) {
    auto from_key = service_of(edge.from);
    auto to_key = service_of(edge.to);
    // Checked before the test filter, so a test request with an unplaced end counts as unplaced.
    if (!from_key || !to_key) {
      ++out.unplaced;
      continue;
    }
    // Only requests between different services are left out; one within a single service stays
    // even if test code makes it.
    if (*from_key != *to_key && !tests.empty() && is_request(edge.category) &&
        (tests.contains(edge.from) || tests.contains(edge.to))) {
      ++out.test_requests;
      continue;
    }
    const Names src = names_of(edge.from);
    const Names dst = names_of(edge.to);
    std::string channel;
    // A fixed channel gives each pair of services a single row for this category.
    if (edge.category == ec::CO_CHANGES) {
      channel = "history";
    } else {
      channel = channel_of(src.qname, src.name);
      // The target is consulted only if the source yields nothing, as when it has neither a
      // qualified name nor a plain one.
      if (channel.empty()) channel = channel_of(dst.qname, dst.name);
    }
    std::string_view from_q = src.qname;
    std::string_view to_q = dst.qname;
    // An edge from web to api is stored as api, web and so shares a row with one from api to web.
    // The qualified names are swapped as well, to stay with their service.
    if (is_symmetric(edge.category) && *from_key > *to_key) {
      std::swap(*from_key, *to_key);
      std::swap(from_q, to_q);
    }
    std::string mechanism(vesk_code_domain::edge_category::name(edge.category));
    // The key copies the strings, because the row below takes the originals by move.
    Key key{*from_key, *to_key, mechanism, channel};
    auto it = rows.find(key);
    if (it == rows.end()) {
      rows.emplace(std::move(key), CrossLink{std::move(*from_key), std::move(*to_key), std::move(mechanism),
                                             std::move(channel), 1, edge.confidence, std::string(from_q),
                                             std::string(to_q)});
    } else {
      // Later edges raise the count and possibly the confidence; the example names stay those of
      // the first edge.
      ++it->second.count;
      if (edge.confidence > it->second.confidence) it->second.confidence = edge.confidence;
    }
  }
  out.rows.reserve(rows.size());
  for (auto& [key, row] : rows) out.rows.push_back(std::move(row));
  vesk_core::diag::diag_line(fmt::format("[cross-links] buckets={} unplaced={} cross_edges={}", out.rows.size(),
                                         out.unplaced, graph.cross_edges.size()));
  if (out.test_requests)
    vesk_core::diag::diag_line(fmt::format("[cross-links] test-code requests left out: {}", out.test_requests));
  return out;
}

}  // namespace vesk_graph::types
