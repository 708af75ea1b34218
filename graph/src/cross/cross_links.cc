#include "vesk/graph/cross/cross_links.h"

#include <array>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/http_path.h"

namespace vesk_graph::types {

namespace {

namespace ec = vesk_core::edge_category;

constexpr std::array<std::string_view, 14> kChannelPrefixes{
    "queue_producer:", "queue_consumer:", "grpc_client:", "grpc:",  "ws_client:", "graphql_op:", "graphql_resolver:",
    "event_emit:",     "cli_invoke:",     "data_entity:", "config:", "cron:",      "infra:",      "route:"};

bool is_symmetric(vesk_core::EdgeCategoryId c) {
  return c == ec::SHARES_SCHEMA || c == ec::SHARES_DATA_ENTITY || c == ec::SHARES_CRON_SCHEDULE ||
         c == ec::SHARES_CONFIG || c == ec::SHARES_INFRA_REF || c == ec::SHARES_DEPENDENCY || c == ec::CO_CHANGES;
}

struct Names {
  std::string_view qname;
  std::string_view name;
};

}  // namespace

std::string channel_of(std::string_view qname, std::string_view fallback) {
  const std::string_view base = vesk_code_domain::endpoint::split_owner(qname).base;
  if (auto ep = resolvers::http::parse_endpoint_qname(base)) return ep->method + " " + ep->path;
  for (auto prefix : kChannelPrefixes) {
    if (base.substr(0, prefix.size()) == prefix) return std::string(base.substr(prefix.size()));
  }
  return std::string(fallback.empty() ? base : fallback);
}

CrossLinks cross_links(const MergedGraph& graph, const ServiceKeyFn& service_of) {
  std::unordered_map<vesk_core::NodeId, Names> index;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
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
  std::map<Key, CrossLink> rows;
  CrossLinks out;
  for (const auto& edge : graph.cross_edges) {
    auto from_key = service_of(edge.from);
    auto to_key = service_of(edge.to);
    if (!from_key || !to_key) {
      ++out.unplaced;
      continue;
    }
    const Names src = names_of(edge.from);
    const Names dst = names_of(edge.to);
    std::string channel;
    if (edge.category == ec::CO_CHANGES) {
      channel = "history";
    } else {
      channel = channel_of(src.qname, src.name);
      if (channel.empty()) channel = channel_of(dst.qname, dst.name);
    }
    std::string_view from_q = src.qname;
    std::string_view to_q = dst.qname;
    if (is_symmetric(edge.category) && *from_key > *to_key) {
      std::swap(*from_key, *to_key);
      std::swap(from_q, to_q);
    }
    std::string mechanism(vesk_code_domain::edge_category::name(edge.category));
    Key key{*from_key, *to_key, mechanism, channel};
    auto it = rows.find(key);
    if (it == rows.end()) {
      rows.emplace(std::move(key), CrossLink{std::move(*from_key), std::move(*to_key), std::move(mechanism),
                                             std::move(channel), 1, edge.confidence, std::string(from_q),
                                             std::string(to_q)});
    } else {
      ++it->second.count;
      if (edge.confidence > it->second.confidence) it->second.confidence = edge.confidence;
    }
  }
  out.rows.reserve(rows.size());
  for (auto& [key, row] : rows) out.rows.push_back(std::move(row));
  vesk_core::diag::diag_line(fmt::format("[cross-links] buckets={} unplaced={} cross_edges={}", out.rows.size(),
                                         out.unplaced, graph.cross_edges.size()));
  return out;
}

}  // namespace vesk_graph::types
