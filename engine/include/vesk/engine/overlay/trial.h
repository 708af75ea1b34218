#pragma once
// What a candidate overlay would change, measured by rebuilding.
//
// The candidate is merged into the primary repository's overlay text in
// memory and the repositories are built with the current text, the merged
// text and, optionally, the merged text without each stanza in turn. Every
// overlay text reaches the build through the build options, never through the
// file: the overlay file and the stored graph are left alone. One parse cache
// serves every build of a single repository and is saved once at the end; a
// cached parse never depends on the overlay, whose effects are applied after
// the cache.
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/governance/gaps.h"
#include "vesk/engine/overlay/writer.h"

namespace vesk_engine::overlay {

using vesk_engine::gaps::DeltaMap;
using vesk_engine::gaps::GraphCounts;

struct TryOptions {
  std::string surface;  // ends the marker line and names the caller to the report; empty means "engine"
  bool leave_one_out = true;
};

// The change between two GraphCounts; names whose change is 0 are left out.
// JSON keys: nodes, edges, gaps.
struct GraphDelta {
  DeltaMap nodes;
  DeltaMap edges;
  DeltaMap gaps;
  bool operator==(const GraphDelta&) const = default;

  // `to` minus `from`.
  static GraphDelta between(const GraphCounts& from, const GraphCounts& to);
  bool empty() const { return nodes.empty() && edges.empty() && gaps.empty(); }
  void write(vesk_core::json::Writer& w) const;
};

// What one build yields.
struct Measured {
  std::set<std::string, std::less<>> gaps;  // gap ids of every report row
  GraphCounts counts;
};

// JSON keys: stanza, gaps, closes, marginal, verdict.
struct StanzaTrial {
  std::string stanza;                // its handle
  std::vector<std::string> gaps;     // the ids it links
  std::vector<std::string> closes;   // those only it closes
  GraphDelta marginal;               // from the build without it to the build with every stanza
  std::string verdict;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: stanzas, base, with, delta, verdict, closed, builds.
struct TryReport {
  std::vector<StanzaTrial> stanzas;  // empty without leave-one-out
  GraphCounts base;
  GraphCounts with;
  GraphDelta delta;
  std::string verdict;
  std::vector<std::string> closed;
  std::uint64_t builds = 0;
  // Not part of the answer: files parsed again by the builds after the first.
  std::uint64_t reparsed_after_first = 0;

  std::string to_json() const;
};

// Merges `candidate` into the first repository's overlay text and measures
// it. The error is the first failure's message; nothing but the first
// repository's parse cache (one repository only) is written.
std::expected<TryReport, std::string> try_candidate(std::span<const std::string> repo_paths,
                                                    std::string_view candidate, const TryOptions& options);
// The same for a candidate the caller has scanned already (report_candidate).
std::expected<TryReport, std::string> try_candidate(std::span<const std::string> repo_paths,
                                                    const Candidate& candidate, const TryOptions& options);

// One stanza's result from the builds with the current overlay, with every
// stanza, and with every stanza but this one.
StanzaTrial stanza_trial(const StanzaRef& stanza, const Measured& base, const Measured& merged,
                         const Measured& without);

}  // namespace vesk_engine::overlay
