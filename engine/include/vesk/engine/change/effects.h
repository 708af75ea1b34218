#pragma once
// Effects: which effect sinks (data stores, mail, queue publications,
// outbound HTTP, events, RPC, WebSocket sends, GraphQL operations) named code
// reaches downstream, and by which path. One breadth-first walk from all
// seeds at once stops at every sink; each sink reached becomes one row with
// its read/write mode, witness hops and their sites, the services the path
// crosses, the receivers one flow hop past it and, for an outside endpoint,
// its hosts.
//
// Reads the graph only and holds nothing afterwards. Bad seed names or class
// filters are the only errors; a walk that finds nothing answers empty with
// an absence saying why.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::find {
class FindIndex;
}  // namespace vesk_engine::find

namespace vesk_engine::effects {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// The most seed names one answer takes.
inline constexpr std::size_t MAX_SEEDS = 64;

struct EffectsArgs {
  std::uint64_t depth = 8;                          // hops
  std::optional<std::vector<std::string>> classes;  // keep only these sink classes
  bool writes_only = false;                         // drop db rows that do not write
  bool cross_service = false;                       // walk on past each send into its receivers
  std::optional<std::string> scope;                 // a path or project label the rows lie under
};

// One step of a witness path. JSON keys: from_qname, to_qname, category,
// site_file, site_line.
struct EffectHop {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::optional<std::string> site_file;
  std::optional<std::int64_t> site_line;  // 1-based
  bool operator==(const EffectHop&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// A receiver one flow hop past a sink. JSON keys: qname, kind, category, file, line.
struct EffectTarget {
  std::string qname;
  std::string kind;
  std::string category;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  bool operator==(const EffectTarget&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// One sink. JSON keys: class, qname, name, kind, file, line, mode, depth,
// seed, via_config, services_crossed, downstream, path, tier, external_hosts.
struct EffectRow {
  std::string klass;
  std::string qname;
  std::string name;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::optional<std::string> mode;   // "read", "write" or "read_write"
  std::uint64_t depth = 0;
  std::string seed;
  std::optional<std::string> via_config;
  std::uint64_t services_crossed = 0;
  std::vector<EffectTarget> downstream;
  std::vector<EffectHop> path;
  std::string tier = "derived";
  std::vector<std::string> external_hosts;  // ascending
  std::size_t row_index = 0;                // the sink table row; orders rows, never written
  bool operator==(const EffectRow&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// The sink classes in ascending byte order, as `counts` writes them.
inline constexpr std::array<std::string_view, 8> COUNT_ORDER = {
    "db", "email", "event_emit", "graphql_op", "http_call", "queue_produce", "rpc_call", "ws_send"};

// The answer. JSON keys: seeds, effects, counts, writes, unresolved, absence
// (null exactly when effects is non-empty).
struct Effects {
  std::vector<std::string> seeds;
  std::vector<EffectRow> effects;
  std::array<std::uint64_t, 8> counts{};  // by COUNT_ORDER
  std::uint64_t writes = 0;
  std::vector<std::string> unresolved;
  std::optional<absence::Absence> absence;
  bool operator==(const Effects&) const = default;
  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The distinct categories of the sink table's rows, first seen first.
std::vector<std::string> sink_mechanisms();

// The first file of the nodes that have one, when every such file names the
// same language; none otherwise.
std::optional<std::string> one_language_file(const answers::Locator& locator, std::span<const NodeId> nodes);

// Whether the row counts as a write: any class but db, or a db row whose mode
// is "write" or "read_write".
bool is_write(const EffectRow& row);

// The analysis. Errors: "effects: no seed qname given"; "effects: {} seed
// names, more than the 64 one answer takes; name fewer"; "effects: the class
// filter is empty; valid: {}"; "unknown effect class `{}`; valid: {}".
// Prints the "[effects]" line (and "[effects-external]", "[absence]" on their
// conditions). A find index of the graph, when the caller holds one, spares
// building one.
std::expected<Effects, std::string> effects(const MergedGraph& graph, const services::LabelMap& labels,
                                            std::span<const std::string> names, const EffectsArgs& args,
                                            const find::FindIndex* index = nullptr);

}  // namespace vesk_engine::effects
