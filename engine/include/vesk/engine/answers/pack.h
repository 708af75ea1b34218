#pragma once
// The context pack: the code a language model needs about a subject within a
// token budget. Seeds come from a query (through find) or from node ids; their
// neighbourhood is ranked by personalised PageRank; every candidate is priced
// at each fidelity of the ladder (bare name, outline, preview, full source);
// the budget is spent greedily where detail is worth most per token, seeds
// before neighbours and no neighbour above the seeds' level; the chosen nodes
// are rendered as one Markdown text, which is lowered until it fits.
//
// Every answer, packed or empty, prints one "[pack]" line on stderr. The pack
// only reads the merged graph.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/graph/types.h"
#include "vesk/projection_text/fidelity.h"

namespace vesk_engine::find {
class FindIndex;
}  // namespace vesk_engine::find

namespace vesk_engine::answers {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_projection_text::ladder::Fidelity;

struct PackOptions {
  std::optional<std::string> preset;  // activation profile for the neighbour ranking; unknown = base weights
  std::optional<std::string> scope;   // keeps query seeds and neighbours under this path or project
  std::uint64_t budget = 8000;        // tokens
  std::uint64_t seeds = 5;            // find rows that may become seeds (pack only)
  std::uint64_t candidates = 200;     // most nodes competing for the budget, seeds included (never cut)
  std::uint32_t bytes_per_token_tenths = 37;  // used as max(value, 10)
};

// One packed node. JSON keys: id, qname, kind, file, line, fidelity, tokens,
// rank, tier, reason, matched.
struct PackedNode {
  NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::string fidelity;              // "qname", "outline", "preview", "full"
  std::uint64_t tokens = 0;
  std::uint64_t rank = 0;  // 1-based position in the candidate list
  std::string tier;        // "fact", "heuristic" or "derived"
  std::string reason;      // "seed" or "neighbour"
  std::optional<std::string> matched;
  std::optional<std::string> repo;  // the label of the node's repository (Locator::repo_label)
  bool operator==(const PackedNode&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The answer. JSON keys: query, text, budget_tokens, used_tokens, bytes,
// bytes_per_token, candidates, nodes, dropped, rerenders, absence.
struct Pack {
  std::string query;
  std::string text;
  std::uint64_t budget_tokens = 0;
  std::uint64_t used_tokens = 0;
  std::uint64_t bytes = 0;
  std::string bytes_per_token;  // "3.7"
  std::uint64_t candidates = 0;
  std::vector<PackedNode> nodes;
  std::uint64_t dropped = 0;
  std::uint64_t rerenders = 0;
  std::optional<absence::Absence> absence;
  bool operator==(const Pack&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// What a caller that answers many packs over one unchanged graph may already
// hold. Each is optional; the answer is the same with or without them.
struct PackReuse {
  // The graph's live set with its "[live]" line. Absent: computed afresh for
  // the call; present: its line is printed in place of the computation's.
  const LiveReport* live = nullptr;
  // A find index of this very graph. Absent: find builds a temporary one.
  const find::FindIndex* find_index = nullptr;
  // Gives the edge table of this very graph (vesk_activation::EdgeTable::read),
  // asked only when a neighbour ranking runs. Absent: the ranking reads the
  // graph itself.
  std::function<const vesk_activation::EdgeTable*()> edges;
};

// Seeds from find rows: the exact-tier rows when there are any, else every row.
Pack pack(const MergedGraph& graph, std::string_view query, const PackOptions& options,
          const PackReuse& reuse = {});
// Seeds from ids (repeats counted once, unknown ids skipped); options.seeds is not read.
Pack pack_ids(const MergedGraph& graph, std::span<const NodeId> ids, const PackOptions& options,
              const PackReuse& reuse = {});

// ---- the algorithm's parts, exposed for tests ----

// One seed: tier "fact" or "heuristic", the find tier that matched (none for ids).
struct PackSeed {
  std::string_view tier;
  NodeId id;
  std::optional<std::string> matched;
};

using FidelityCosts = std::array<std::optional<std::uint64_t>, 4>;

// One candidate the ladder can render.
struct PackCand {
  FidelityCosts costs;    // per fidelity, Qname..Full; none where it would render lower
  std::string_view tier;  // "fact", "heuristic" or "derived"
  NodeId id;
  std::uint64_t rank = 0;  // seeds 2000000000 - k, neighbours round(score * 1e9); at most 2^40 assumed
  std::optional<std::string> matched;
  bool is_seed = false;
};

// Per candidate, the chosen fidelity (none: not packed).
using PackChoice = std::vector<std::optional<Fidelity>>;

// The worth of each fidelity: 1, 3, 6, 10.
inline constexpr std::array<std::uint64_t, 4> WORTH = {1, 3, 6, 10};

// ceil(min(bytes * 10, 2^64 - 1) / tenths): the token estimate of a text.
std::uint64_t estimate_tokens(std::uint64_t bytes, std::uint32_t tenths);
// The four costs of a node (its text plus the joining line break), none when
// no repository holds it.
std::optional<FidelityCosts> pack_costs(const MergedGraph& graph, NodeId id, std::uint32_t tenths);
// The greedy fill: best gain per token first, compared exactly by cross-multiplication.
PackChoice pack_greedy(std::span<const PackCand> cands, std::uint64_t budget);
// The algorithm proper; called with at least one seed. `edges`: as PackReuse::edges.
Pack pack_run(const MergedGraph& graph, std::span<const PackSeed> seeds, std::string_view query,
              const PackOptions& options, const vesk_activation::EdgeTable* edges = nullptr);
// The empty answer (text "", no nodes); prints the marker.
Pack pack_empty(std::string_view query, std::uint64_t budget, std::uint32_t tenths, std::size_t seed_count,
                std::uint64_t candidate_count, absence::Absence absence);
// "[pack] query={} seeds={} candidates={} packed={} (full={} preview={} outline={} qname={}) tokens={}/{}
// bytes={} bpt={} rerenders={}"
void pack_marker(const Pack& pack, std::size_t seed_count);

}  // namespace vesk_engine::answers
