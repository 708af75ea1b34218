#pragma once
// Cycles: the loops a merged graph holds, in four kinds. An event_loop or
// call_loop is a strongly connected set of code nodes over flow edges that
// spans two or more services (event when its witness passes a queue or event
// hop); a possible_loop is a set of services whose queue and event links in
// the service map form a cycle with no node-level loop over the same services
// (a heuristic suspicion); an import_cycle is a strongly connected set of
// modules of the module import graph. Every row carries one concrete witness
// cycle, each hop located at the site that justifies its edge. Read-only;
// nothing fails: a graph without loops answers an empty list.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/services/labels.h"
#include "vesk/engine/structure/module_imports.h"

namespace vesk_engine::cycles {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

struct CycleArgs {
  std::vector<std::string> kinds;    // "event" (event, call and possible loops), "import"; "all" runs both
  std::optional<std::string> scope;  // only rows whose members all lie under it
  std::uint64_t max_members = 50;    // longest members list; 0 keeps all

  // kinds event and import, no scope, 50 members.
  static CycleArgs defaults();
};

// JSON keys: from_qname, to_qname, category, channel, file, line.
struct CycleHop {
  std::string from_qname;  // a located qname, or a service id for a possible loop
  std::string to_qname;
  std::string category;    // edge-category name, or the link's mechanism text
  std::optional<std::string> channel;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  bool operator==(const CycleHop&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: kind, tier, services, mechanisms, channels, size, members, witness, note.
struct CycleRow {
  std::string kind;  // event_loop, call_loop, possible_loop or import_cycle
  std::string tier;  // derived, or heuristic for a possible loop
  std::vector<std::string> services;
  std::vector<std::string> mechanisms;
  std::vector<std::string> channels;
  std::uint64_t size = 0;  // the full member count
  std::vector<std::string> members;
  std::vector<CycleHop> witness;
  std::optional<std::string> note;
  bool operator==(const CycleRow&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The note of every possible loop.
inline constexpr std::string_view POSSIBLE_LOOP_NOTE =
    "each service both publishes to and consumes from the others, but no consumer-handler -> producer path is in "
    "the graph (callback registration and cross-module dispatch may be unextracted)";

// "all" -> [event, import], "event", "import"; exact and case-sensitive. Else
// "unknown cycle kind `{}` (expected event, import or all)".
std::expected<std::vector<std::string>, std::string> kinds_for(std::string_view kind);

// One aggregated link between two services, as possible loops read it from
// the service map.
struct LoopLink {
  std::string from;
  std::string to;
  std::string mechanism;  // edge category name
  std::string channel;
  std::string example_from_qname;
  std::string example_to_qname;
};

// The loops. Prints the service map's own "[arch]" line when the event family
// runs, "[scope] cycles scope={}: {} -> {}" with a scope, then
// "[cycles] event_loops={} call_loops={} possible={} import_cycles={} (sccs={} nodes={})".
std::vector<CycleRow> cycles(const MergedGraph& graph, const services::LabelMap& labels, const CycleArgs& args);

// Supplies the service links in the map's order, once, when possible loops need them.
using LinksFn = std::function<std::vector<LoopLink>(const MergedGraph&, const services::LabelMap&, const services::ServiceKeying&)>;

// The same with the service links taken from `links` instead of the service map.
std::vector<CycleRow> cycles_with_links(const MergedGraph& graph, const services::LabelMap& labels, const CycleArgs& args,
                                        const LinksFn& links);

// The rows as one JSON array.
std::string rows_json(const std::vector<CycleRow>& rows);

}  // namespace vesk_engine::cycles
