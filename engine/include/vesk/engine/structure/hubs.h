#pragma once
// Hubs: which nodes carry the most structural load. Three ranked lists of
// located rows from the hub index (hub_index.h): fan-in hubs (shared
// utilities), fan-out hubs (orchestrators) and cross-service nodes (callers or
// callees in two or more services), each row with its counted degrees, its
// five busiest categories, the services on either side, its HITS scores,
// whether an entry point reaches it and a one-word label. Read-only; every
// empty outcome is an absence, never an error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/services/labels.h"
#include "vesk/engine/structure/hub_index.h"

namespace vesk_engine::hubs {

using structure::HubArgs;
using vesk_graph::types::MergedGraph;

// JSON keys: qname, kind, file, line, label, fan_in, fan_out, by_category,
// caller_services, callee_services, authority, hub, live, tier.
struct HubRow {
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::string label;                 // utility, orchestrator, bottleneck or connector
  std::uint32_t fan_in = 0;
  std::uint32_t fan_out = 0;
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> by_category;  // name, in, out
  std::vector<std::string> caller_services;
  std::vector<std::string> callee_services;
  double authority = 0.0;
  double hub = 0.0;
  bool live = false;
  std::string tier = "derived";
  bool operator==(const HubRow&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: fan_in, fan_out, cross_service, nodes, edges, p99_in, p99_out, absence.
struct HubsAnswer {
  std::vector<HubRow> fan_in;
  std::vector<HubRow> fan_out;
  std::vector<HubRow> cross_service;
  std::uint64_t nodes = 0;  // in-scope listed nodes (the row candidates)
  std::uint64_t edges = 0;  // counted edges
  std::uint32_t p99_in = 0;
  std::uint32_t p99_out = 0;
  std::optional<absence::Absence> absence;
  bool operator==(const HubsAnswer&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// Supplies the live set when a row needs it; the host binding hands in the
// set it keeps for the graph. Empty: computed with entrypoint_reachable.
using LiveFn = std::function<const answers::LiveSet&()>;

// "category={} min_degree={} include_tests={}" and " scope={}" with a scope;
// "carry" without a category. Texts exactly as passed.
std::string query(const HubArgs& args);

// A node's per-category (name, in, out), busiest first, ties by name; at most five.
std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> by_category(
    const vesk_activation::algo::hubs::DegreeTable& degrees, std::uint32_t node);

// The answer. Prints the absence line when there is one, then
// "[hubs] nodes={} edges={} p99_in={} p99_out={} fan_in={} fan_out={} cross_service={} hits_iters={} surface={}".
HubsAnswer hubs(const MergedGraph& graph, const services::LabelMap& labels, const HubArgs& args, const LiveFn& live = {});

}  // namespace vesk_engine::hubs
