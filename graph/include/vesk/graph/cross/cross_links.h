#pragma once
// Service-level facts from cross-repository edges: the channel an
// endpoint-like node talks on, and one aggregated row per pair of services,
// mechanism and channel.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_graph::types {

// One aggregated link between two services.
struct CrossLink {
  std::string from;       // service key of the source side
  std::string to;         // service key of the target side
  std::string mechanism;  // edge category name ("UNKNOWN" outside the table)
  std::string channel;    // possibly empty
  std::uint64_t count = 0;
  vesk_core::Confidence confidence = vesk_core::Confidence::Strong;  // the weakest of the row's edges
  std::string example_from_qname;  // ends of the first edge that made the row
  std::string example_to_qname;
  bool operator==(const CrossLink&) const = default;
};

struct CrossLinks {
  std::vector<CrossLink> rows;  // ordered by from, to, mechanism, channel (byte-wise)
  std::uint64_t unplaced = 0;   // cross edges with no service key at an end
  // Request edges (HTTP, gRPC, RPC, GraphQL, WebSocket) between two services
  // with an end that only test code declares: a test's request is no link
  // between services (inside one service it stays a self link).
  std::uint64_t test_requests = 0;
  bool operator==(const CrossLinks&) const = default;
};

// Maps a node to its service key, or none when it belongs to no service.
using ServiceKeyFn = std::function<std::optional<std::string>(vesk_core::NodeId)>;

// The channel of a qualified name (owner suffix ignored): "GET /users" for an
// HTTP endpoint name, the text after a known channel prefix ("queue_consumer:",
// "config:", "route:", ...), else the fallback when non-empty, else the name.
std::string channel_of(std::string_view qname, std::string_view fallback);

// Aggregates the cross edges by service pair, mechanism and channel, request
// edges of test code left out: an end only test files declare, or one of
// `test_code` (ends the caller knows are test code, as a request every caller
// of which is a test). Prints "[cross-links] buckets={} unplaced={}
// cross_edges={}" on every call, and "[cross-links] test-code requests left
// out: {}" when there were any.
CrossLinks cross_links(const MergedGraph& graph, const ServiceKeyFn& service_of,
                       const std::unordered_set<vesk_core::NodeId>& test_code = {});

}  // namespace vesk_graph::types
