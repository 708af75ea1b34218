#pragma once
// Stale feature flags: every flag key the configuration extractor put in the
// graph (a CONFIG_KEY "config:flag:<key>" with READS_CONFIG edges from the
// reading code and DEFINES_CONFIG edges from flag definition files), grouped
// across repositories, with where it is defined and read, and findings that
// point at likely stale flags: dead, undefined, single_site and quiet.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/graph/types.h"

namespace vesk_engine::flags {

using vesk_graph::types::MergedGraph;

struct FlagsArgs {
  std::optional<std::string> scope;
  std::uint32_t quiet_days = 90;
};

// JSON keys: qname, kind, file, line.
struct FlagSite {
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  bool operator==(const FlagSite&) const = default;
};

// JSON keys: status, tier, note.
struct FlagFinding {
  std::string status;  // "dead", "undefined", "single_site", "quiet"
  std::string tier;
  std::string note;
  bool operator==(const FlagFinding&) const = default;
};

// JSON keys: key, providers, definitions, reads, readers, last_read_change, findings.
struct FlagRow {
  std::string key;
  std::vector<std::string> providers;
  std::vector<FlagSite> definitions;
  std::vector<FlagSite> reads;
  std::uint64_t readers = 0;
  std::optional<std::int64_t> last_read_change;
  std::vector<FlagFinding> findings;
  bool operator==(const FlagRow&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: flags, definitions_in_graph, quiet_evaluated, history_now,
// quiet_days, counts, absence.
struct FlagsReport {
  std::vector<FlagRow> flags;
  std::uint64_t definitions_in_graph = 0;
  bool quiet_evaluated = false;
  std::optional<std::int64_t> history_now;
  std::uint32_t quiet_days = 90;
  std::map<std::string, std::uint64_t> counts;  // dead, quiet, single_site, undefined
  std::optional<absence::Absence> absence;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The report; prints one or two "[flags]" lines. Never fails.
FlagsReport flags(const MergedGraph& graph, const FlagsArgs& args);

}  // namespace vesk_engine::flags
