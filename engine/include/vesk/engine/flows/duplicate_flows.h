#pragma once
// Duplicate flows: entry points whose forward flows reach the same nodes.
// Identical node sets form exact groups (two routes aliasing one handler);
// sets whose verified Jaccard similarity reaches a threshold join near groups.
// Similar sets meet through MinHash banding over portable node keys, never by
// comparing every pair; utility hubs are left out of what a flow reached.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::duplicate_flows {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// The seed of the similarity hashing: the bytes "dupflows" read big-endian.
inline constexpr std::uint64_t SEED = 0x647570666C6F7773ull;

struct DupFlowArgs {
  std::optional<std::string> scope;
  std::string surface = "py";
  std::size_t depth = 6;
  double threshold = 0.8;  // in (0, 1]; the host checks it
  std::size_t min_size = 3;
  std::uint64_t seed = SEED;
  bool include_tests = false;
  bool keep_hubs = false;
};

// JSON keys: kind, tier, entries, jaccard, shared, union, differing, services.
struct DupFlowGroup {
  std::string kind;  // "exact" or "near"
  std::string tier;  // "derived" or "heuristic"
  std::vector<answers::Located> entries;
  double jaccard = 1.0;
  std::uint64_t shared = 0;
  std::uint64_t union_ = 0;
  std::vector<answers::Located> differing;
  std::vector<std::string> services;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: entries, flows, hubs_ignored, candidates, oversized_buckets, groups, absence.
struct DuplicateFlows {
  std::uint64_t entries = 0;
  std::uint64_t flows = 0;
  std::uint64_t hubs_ignored = 0;
  std::uint64_t candidates = 0;
  std::uint64_t oversized_buckets = 0;
  std::vector<DupFlowGroup> groups;
  std::optional<absence::Absence> absence;
  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// "threshold must be in (0, 1], got {}" unless 0 < threshold <= 1.
std::optional<std::string> threshold_error(double threshold);

// Orders located rows by qname, file (none first), line (none first), kind, id.
bool by_place(const answers::Located& a, const answers::Located& b);

// Connected components of verified class pairs (first, second, jaccard):
// each component's classes ascending with its smallest Jaccard, by root.
std::vector<std::pair<std::vector<std::uint32_t>, double>> near_components(
    std::span<const std::tuple<std::uint32_t, std::uint32_t, double>> pairs, std::size_t classes);

// The answer. Prints an "[absence]" line when no group forms, then the
// "[dupflows]" line. Never fails.
DuplicateFlows duplicate_flows(const MergedGraph& graph, const services::LabelMap& labels, const DupFlowArgs& args);

}  // namespace vesk_engine::duplicate_flows
