#pragma once
// Service splits: where a graph, or one scope of it, splits into 2 to 8 parts at
// the least coupling, or what must be cut to separate a source from a sink, and
// what that plan breaks. This header holds the call's arguments, its answer
// record with the rows that describe and check a plan, the empty answer every
// failed plan returns and the marker line every call ends with.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::splits {

using vesk_engine::answers::Located;
using vesk_graph::types::MergedGraph;

// The planner's arguments. The engine accepts any values: `parts` is used
// clamped into 2..8, `min_share` into [0, 0.5] (a non-finite share as 0.1);
// an unknown quotient or an incomplete source/sink pair gives an empty answer.
// The host's check of a quotient word: "module" or "community" (trimmed, any
// ASCII case; "modules" is module, "communities" community); any other word,
// the blank one included, refused: "unknown split quotient `{}` (expected
// module or community)". The engine's own reading takes a blank word for
// module.
std::expected<std::string_view, std::string> quotient_of(std::string_view word);

struct SplitArgs {
  std::string quotient = "module";  // "module" or "community", trimmed, any case
  std::optional<std::string> scope;
  std::optional<std::string> source;  // st mode: the anchor of part 0
  std::optional<std::string> sink;    // st mode: the anchor of part 1
  std::string surface = "engine";     // printed in the marker line only
  std::uint64_t parts = 2;
  double min_share = 0.1;
  std::uint64_t seed = 42;
  std::uint64_t max_cut_edges = 50;  // 0 lists every cut edge
};

// JSON keys: id, nodes, units, label, modules, services, entries, top_members.
struct SplitPart {
  std::uint32_t id = 0;
  std::uint64_t nodes = 0;
  std::uint64_t units = 0;
  std::string label;
  std::vector<std::string> modules;
  std::vector<std::pair<std::string, std::uint64_t>> services;  // service key, node count
  std::uint64_t entries = 0;
  std::vector<Located> top_members;
  bool operator==(const SplitPart&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: from_qname, to_qname, category, from_part, to_part, weight, file, line, basis.
struct CutEdge {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::uint32_t from_part = 0;
  std::uint32_t to_part = 0;
  std::uint32_t weight = 0;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::optional<std::string> basis;
  bool operator==(const CutEdge&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: part, services, verdict ("aligned", "splits_service", "spans_services" or "unplaced").
struct ArchDiff {
  std::uint32_t part = 0;
  std::vector<std::string> services;
  std::string verdict;
  bool operator==(const ArchDiff&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: entity, kind, parts, modes, writers, writers_total, tier.
struct SharedWrite {
  Located entity;
  std::string kind;
  std::vector<std::uint32_t> parts;
  std::vector<std::pair<std::uint32_t, std::string>> modes;  // part, access mode
  std::vector<Located> writers;
  std::uint64_t writers_total = 0;
  std::string tier;
  bool operator==(const SharedWrite&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: parts, witness, tier.
struct PartCycle {
  std::vector<std::uint32_t> parts;
  std::vector<CutEdge> witness;
  std::string tier;
  bool operator==(const PartCycle&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: mode, quotient, units, parts, cut_weight, global_min_weight,
// balanced, cut_edges_total, cut_edges, arch, shared_writes, cycles, tier, absence.
struct SplitAnswer {
  std::string mode;      // "global" or "st"
  std::string quotient;  // "module", "community" or "none"
  std::uint64_t units = 0;
  std::vector<SplitPart> parts;
  std::uint64_t cut_weight = 0;
  std::uint64_t global_min_weight = 0;
  bool balanced = false;
  std::uint64_t cut_edges_total = 0;
  std::vector<CutEdge> cut_edges;
  std::vector<ArchDiff> arch;
  std::vector<SharedWrite> shared_writes;
  std::vector<PartCycle> cycles;
  std::string tier = "heuristic";
  std::optional<absence::Absence> absence;  // set exactly when there is no plan
  bool operator==(const SplitAnswer&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The edge categories an empty answer names as its mechanisms, in order.
std::vector<std::string> split_mechanisms();

// The query text of an empty answer: "quotient={} parts={} min_share={} seed={}"
// with the arguments as passed, then " scope=", " source=" and " sink=" pieces
// for those that are set.
std::string query_text(const SplitArgs& args);

// The answer of a plan that cannot be made: every list empty, the counts 0 and
// an absence with reason no_match and the note (logged under "splits").
SplitAnswer empty(const MergedGraph& graph, const SplitArgs& args, std::string_view mode, std::string_view quotient,
                  std::uint64_t units, std::string note);

// The marker line of a finished answer, without its line break.
std::string marker_line(const SplitAnswer& answer, std::string_view surface);

// Prints the marker line on standard error and returns the answer unchanged.
SplitAnswer finish(SplitAnswer answer, std::string_view surface);

// The planner: the plan for the graph (or the arguments' scope of it) over
// module or community units, described and checked, or an empty answer whose
// absence says why there is none. Reads the graph only; prints one marker line.
SplitAnswer splits(const MergedGraph& graph, const services::LabelMap& labels, const SplitArgs& args);

}  // namespace vesk_engine::splits
