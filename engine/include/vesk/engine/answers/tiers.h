#pragma once
// Evidence tiers: the one classifier that grades how far an edge can be
// trusted from the evidence record stamped on it. "fact" means a parser,
// extractor or the graph build saw the relation in the source; "derived" means
// a later stage inferred it (or nothing says where it came from); "heuristic"
// means it rests on names alone, on declarations or on git history. Edge
// explanation, architecture checks, change review and index ingestion all call
// tier_of, so its table is the engine's single definition of these words.
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"

namespace vesk_engine::answers {

using vesk_code_domain::evidence::Evidence;

inline constexpr std::string_view TIER_FACT = "fact";
inline constexpr std::string_view TIER_DERIVED = "derived";
inline constexpr std::string_view TIER_HEURISTIC = "heuristic";

// A tier word (one of the three constants above) and an optional reason.
struct EvidenceTier {
  std::string_view tier;
  std::optional<std::string> note;
  bool operator==(const EvidenceTier&) const = default;
};

// The part of an emitter before its first ':' (the whole emitter without one).
std::string_view emitter_stage(std::string_view emitter);

// Grades one edge. `evidence` is the edge's evidence record (Evidence::of), or
// null when it has none; of the edge only its confidence and its ORIGIN cells
// are read. Pure; never fails.
EvidenceTier tier_of(const Evidence* evidence, const vesk_core::Edge& edge);
inline EvidenceTier tier_of(const std::optional<Evidence>& evidence, const vesk_core::Edge& edge) {
  return tier_of(evidence ? &*evidence : nullptr, edge);
}

// The tier of a cycle, a fact composed of its hops and read in no one place:
// "heuristic" when one of its hops is, else "derived". Every answer that
// reports a cycle uses it, so one cycle has one tier.
inline std::string_view cycle_tier(bool heuristic_hop) { return heuristic_hop ? TIER_HEURISTIC : TIER_DERIVED; }

}  // namespace vesk_engine::answers
