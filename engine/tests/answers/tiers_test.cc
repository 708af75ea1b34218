/*
 * Checks how evidence and an edge's confidence become a tier (`fact`, `derived` or `heuristic`)
 * with a reason text. The table hands its evidence to tier_of directly, beside the edge, so a row
 * can vary one input while the other stays plain. The second test covers evidence that is absent
 * or does not read, and there goes through Evidence::of to take it from the edge's own cells.
 */
#include "vesk/engine/answers/tiers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"

namespace {

using vesk_code_domain::evidence::Basis;
using vesk_code_domain::evidence::Evidence;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_engine::answers::EvidenceTier;
using vesk_engine::answers::tier_of;
using vesk_test::edge;
namespace ec = vesk_core::edge_category;

Evidence ev(std::string emitter, std::optional<std::string> rule, Basis basis, std::optional<std::string> file = {},
            std::optional<std::uint32_t> line = {}) {
  Evidence e;
  e.emitter = std::move(emitter);
  e.rule = std::move(rule);
  e.basis = basis;
  e.file = std::move(file);
  e.line = line;
  return e;
}


// Rows are filled by position, so the order of the fields matters. The evidence is held by value
// because tier_of takes a pointer to it, which must stay valid during the call.
struct Case {
  const char* label;
  Evidence evidence;
  Edge edge;
  EvidenceTier want;
};

// Several rows pin which check wins. A name-only rule gives `heuristic` even with Basis::None, but
// only for its own emitter: `global_unique_method` from `graph:calls` stays a fact. Weak
// confidence lowers a `graph` binding to `derived` and leaves a `parser` one a fact. The stage is
// the text before the colon and is case-sensitive, so `Graph` is unknown.
TEST(EvidenceTier, DecisionTable) {
  // Three origins for one overlay row: text that is not JSON, a provenance that is a number, and a
  // usable string. The row expects `propose`, so the first two must be passed over; a row without
  // an origin falls back to `overlay`.
  const Cell origin_bad{vesk_core::cell_type::ORIGIN, CellPayload::text("not json")};
  const Cell origin_none{vesk_core::cell_type::ORIGIN, CellPayload::json("{\"provenance\":3}")};
  const Cell origin_ok{vesk_core::cell_type::ORIGIN, CellPayload::json("{\"provenance\":\"propose\"}")};
  // After `confirms:` comes the first emitter, with its rule behind a slash:
  // `confirms:graph:call/import_binding` is told as `graph:call (import_binding)`, while
  // `confirms:parser:ts` has no slash and is told as `parser:ts`. An empty second value in the
  // wanted tier means that no reason text is given.
  const std::vector<Case> cases = {
      {"scip bare", ev("scip", std::nullopt, Basis::Site), edge(1, 2), {"fact", "resolved by a SCIP index (index)"}},
      {"scip other rule", ev("scip:go", "x", Basis::Site), edge(1, 2), {"fact", "resolved by a SCIP index (go)"}},
      {"scip confirms",
       ev("scip:java", "confirms:graph:call/import_binding", Basis::Site, "a.py", 4),
       edge(1, 2),
       {"fact", "confirmed by a SCIP index (java) at a.py:5; first emitted by graph:call (import_binding)"}},
      {"scip confirms no slash, file only",
       ev("scip:ts", "confirms:parser:ts", Basis::File, "b.ts"),
       edge(1, 2),
       {"fact", "confirmed by a SCIP index (ts) at b.ts; first emitted by parser:ts"}},
      {"scip confirms no file", ev("scip:ts", "confirms:x", Basis::Site), edge(1, 2),
       {"fact", "confirmed by a SCIP index (ts); first emitted by x"}},
      {"name-only refs", ev("graph:refs", "global_unique_method", Basis::Site), edge(1, 2),
       {"heuristic", "name-only binding (global_unique_method)"}},
      {"name-only beats basis none", ev("graph:nav", "suffix", Basis::None), edge(1, 2),
       {"heuristic", "name-only binding (suffix)"}},
      {"same rule other emitter", ev("graph:calls", "global_unique_method", Basis::Site), edge(1, 2), {"fact", {}}},
      {"graph weak no rule", ev("graph:call", std::nullopt, Basis::Site), edge(1, 2, ec::CALLS, Confidence::Weak),
       {"derived", "inferred binding (-, weak confidence)"}},
      {"graph medium with rule", ev("graph:call", "receiver", Basis::Site), edge(1, 2, ec::CALLS, Confidence::Medium),
       {"derived", "inferred binding (receiver, medium confidence)"}},
      {"graph strong", ev("graph:call", std::nullopt, Basis::Site), edge(1, 2), {"fact", {}}},
      {"parser weak stays fact", ev("parser:python", std::nullopt, Basis::Site),
       edge(1, 2, ec::CALLS, Confidence::Weak), {"fact", {}}},
      {"parser basis none", ev("parser:go", std::nullopt, Basis::None), edge(1, 2),
       {"derived", "no location recorded"}},
      {"resolver basis none", ev("resolver:http", std::nullopt, Basis::None), edge(1, 2), {"derived", {}}},
      {"pass", ev("pass", "x", Basis::Site), edge(1, 2), {"derived", {}}},
      {"unknown stage case", ev("Graph:call", std::nullopt, Basis::Site), edge(1, 2),
       {"derived", "unknown emitter stage `Graph`"}},
      {"empty stage", ev(":x", std::nullopt, Basis::Site), edge(1, 2), {"derived", "unknown emitter stage ``"}},
      {"history", ev("history:cochange", std::nullopt, Basis::None), edge(1, 2),
       {"heuristic", "files change together in git history; not a code reference"}},
      {"overlay edge bare", ev("overlay:edge", std::nullopt, Basis::None), edge(1, 2),
       {"heuristic", "declared in .vesk/overlay.toml by overlay"}},
      {"overlay edge file line, bad origins skipped",
       ev("overlay:edge", std::nullopt, Basis::Site, ".vesk/overlay.toml", 11),
       edge(1, 2, ec::CALLS, Confidence::Strong, {origin_bad, origin_none, origin_ok}),
       {"heuristic", "declared in .vesk/overlay.toml:12 by propose"}},
      {"overlay edge file only", ev("overlay:edge", std::nullopt, Basis::File, "o.toml"), edge(1, 2),
       {"heuristic", "declared in o.toml by overlay"}},
      {"overlay wrapper rule", ev("overlay:wrapper", "w1", Basis::None), edge(1, 2),
       {"heuristic", "matched by a declared `.vesk/overlay.toml` stanza (w1)"}},
      {"overlay other no rule", ev("overlay:route_prefix", std::nullopt, Basis::None), edge(1, 2),
       {"heuristic", "matched by a declared `.vesk/overlay.toml` stanza"}},
  };
  for (const Case& c : cases) {
    // Every row fails at the same source line, so the label is what tells them apart in the
    // output.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tier_of(&c.evidence, c.edge), c.want);
  }
}

TEST(EvidenceTier, NoReadableEvidenceIsDerived) {
  EXPECT_EQ(tier_of(nullptr, edge(1, 2)), (EvidenceTier{"derived", "no evidence recorded"}));
  // A first EVIDENCE cell that does not read counts as none, even with a good one after it.
  Edge e = edge(1, 2, ec::CALLS, Confidence::Strong, {Cell{vesk_core::cell_type::EVIDENCE, CellPayload::json("{oops")},
                                     ev("parser:ts", std::nullopt, Basis::Site).to_cell()});
  // Had the second cell been read, parser evidence with Basis::Site would have given `fact`;
  // `derived` shows that the search ended at the broken cell.
  EXPECT_EQ(tier_of(Evidence::of(e), e), (EvidenceTier{"derived", "no evidence recorded"}));
}

}  // namespace
