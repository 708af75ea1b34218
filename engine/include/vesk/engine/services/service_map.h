#pragma once
// The service map: every located node keyed to its service (the service key of
// services/labels.h), one summary per service, and the cross-repository edges
// aggregated into links between services by mechanism and channel.
//
// A node's file comes from the graph itself: its own position (or route/hit)
// cells, else one round of neighbour files over DEFINES, CONTAINS, CALLS and
// HANDLED_BY edges. Read-only over the graph; nothing here fails.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::services {

using vesk_graph::types::MergedGraph;

// JSON keys: id, repo, languages, files, nodes, routes, endpoints,
// cli_commands, queue_consumers, inbound, outbound.
struct ServiceSummary {
  std::string id;
  std::string repo;  // label of the repository whose node opened the service
  std::vector<std::string> languages;
  std::uint64_t files = 0;
  std::uint64_t nodes = 0;
  std::uint64_t routes = 0;
  std::uint64_t endpoints = 0;
  std::uint64_t cli_commands = 0;
  std::uint64_t queue_consumers = 0;
  std::uint64_t inbound = 0;   // links ending here
  std::uint64_t outbound = 0;  // links starting here
  bool operator==(const ServiceSummary&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: from, to, mechanism, channel, count, confidence,
// example_from_qname, example_to_qname.
struct ServiceLink {
  std::string from;
  std::string to;
  std::string mechanism;  // edge category name
  std::string channel;
  std::uint64_t count = 0;
  vesk_core::Confidence confidence = vesk_core::Confidence::Strong;  // the weakest edge's
  std::string example_from_qname;
  std::string example_to_qname;
  bool operator==(const ServiceLink&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: keying, services, links, self_links, unlocated_nodes.
struct ServiceMap {
  std::string keying;
  std::vector<ServiceSummary> services;  // ascending id
  std::vector<ServiceLink> links;        // ascending (from, to, mechanism, channel); never within one service
  std::uint64_t self_links = 0;          // aggregated links inside one service
  std::uint64_t unlocated_nodes = 0;     // PROJECT nodes aside
  bool operator==(const ServiceMap&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The file of every node that has one, files interned in first-met order.
struct FileIndex {
  static constexpr std::uint32_t NONE = UINT32_MAX;
  std::vector<std::string> files;
  // Every considered node (PROJECT nodes aside) and every node that took a
  // neighbour's file -> index into `files`, NONE for a node without a file.
  std::unordered_map<vesk_core::NodeId, std::uint32_t> file_of;
  std::uint64_t unlocated = 0;  // considered nodes left without a file
};

// The file index: own cells first (the first repository to place a node
// wins), then one round of neighbour files (the smallest file, then NodeId,
// among neighbours that had a file of their own).
FileIndex file_index(const MergedGraph& graph);

// The map under the graph's default keying.
ServiceMap service_map(const MergedGraph& graph, const LabelMap& labels);

// The map under a given keying. Prints the "[cross-links]" line, then under
// project-root keying the folded platform hosts when there are any, then
// "[arch] {} services, {} links (keying={} buckets={} unplaced={} self={} unlocated={})".
ServiceMap service_map_with(const MergedGraph& graph, const LabelMap& labels, const ServiceKeying& keying);

}  // namespace vesk_engine::services
