/*
 * Exercises context packing on three levels: the token estimate, the greedy fidelity choice on
 * hand-made candidates, and whole packs built from node ids or from a query. The end-to-end tests
 * build a small merged graph, run one pack with stderr captured, then compare the returned struct
 * with the diagnostic lines it printed. Both sides matter, because the marker and absence lines
 * are matched as exact text. Later tests check that a caller's held index, live set and edge table
 * change neither the answer nor the diagnostics, and that the JSON keeps its key order.
 */
#include "vesk/engine/answers/pack.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "answers/fixture.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/live.h"

namespace vesk_engine::answers {
namespace {

using namespace answers_fixture;
namespace nk = vesk_core::node_kind;
namespace cat = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;

// Builds the cell that gives a node source text. A node without one, such as billing::Config in
// the sample, has no code to show.
Cell code(std::string s) { return text_cell(ct::CODE, std::move(s)); }

// billing::charge (seed-like) calls ledger::post and audit::log; ledger::post calls
// store::write; util::noop stands alone; billing::Config has no code.
MergedGraph sample() {
  // Many expectations count on this exact shape, so a new node or edge here can shift candidate
  // counts and notes. From node 1, nodes 2, 3 and 6 are one hop away and node 4 is two hops away,
  // while 5 and 7 have no edges at all.
  Repo r;
  r.fn(1, "billing::charge", nk::FUNCTION,
       {position("src/billing.py", 0, 3), code("def charge(card):\n    post(card)\n    log(card)\n    return 1\n")});
  r.fn(2, "ledger::post", nk::FUNCTION, {position("src/ledger.py", 10, 12), code("def post(x):\n    write(x)\n")});
  r.fn(3, "audit::log", nk::FUNCTION, {position("lib/audit.py", 0, 1), code("def log(x):\n    pass\n")});
  // It carries no position on purpose: the scope test needs one neighbour whose file is unknown.
  r.fn(4, "store::write", nk::FUNCTION, {code("def write(x):\n    pass\n")});
  r.fn(5, "util::noop", nk::FUNCTION, {position("src/util.py", 0, 0), code("def noop(): pass")});
  r.fn(6, "billing::Config", nk::CLASS, {position("src/billing.py", 20, 30)});
  // The name shares the prefix `charg` with billing::charge, which gives the fuzzy query two
  // matches, and having no edges lets the tests show that it never enters as a neighbour.
  r.fn(7, "billing::charge_all", nk::FUNCTION, {position("src/billing.py", 40, 41), code("def charge_all():\n  x\n")});
  r.edge(1, 2, cat::CALLS).edge(1, 3, cat::CALLS).edge(2, 4, cat::CALLS).edge(1, 6, cat::USES);
  return merged({r});
}

// The default of 8000 tokens is far more than the sample needs, so a test that wants pressure on
// the budget has to pass a smaller one.
PackOptions opts(std::uint64_t budget = 8000) {
  PackOptions o;
  o.budget = budget;
  return o;
}

// Must be paired with a preceding CaptureStderr, since googletest allows one stderr capture at a
// time. Calling it also ends the capture, which is why some tests call it and drop the result.
std::string capture_end() { return ::testing::internal::GetCapturedStderr(); }

// Arguments run from the cheapest fidelity to the dearest: qname, outline, preview, full. The last
// two are optional because a node without source has neither.
FidelityCosts costs(std::uint64_t q, std::uint64_t o, std::optional<std::uint64_t> p, std::optional<std::uint64_t> f) {
  return {q, o, p, f};
}

// The divisor is in tenths of a byte per token, so the estimate is bytes times ten over the
// divisor, rounded up: 37 bytes at 37 give 370 / 37 = 10, and 38 bytes give 380 / 37 = 10.27,
// hence 11.
TEST(PackTokens, EstimateRoundsUpAndSaturates) {
  EXPECT_EQ(estimate_tokens(0, 37), 0u);
  EXPECT_EQ(estimate_tokens(37, 37), 10u);
  EXPECT_EQ(estimate_tokens(38, 37), 11u);
  EXPECT_EQ(estimate_tokens(5, 10), 5u);
  EXPECT_EQ(estimate_tokens(5, 3), 5u);  // the divisor is at least 10
  // Ten times the largest 64-bit value would overflow. The expected result is that product held at
  // the maximum and then divided by 200 with rounding up, not a small wrapped number.
  EXPECT_EQ(estimate_tokens(std::numeric_limits<std::uint64_t>::max(), 200),
            std::numeric_limits<std::uint64_t>::max() / 200 + 1);
}

TEST(PackGreedy, ComparesRatiosExactly) {
  // Gain per token 1999999999/1999999998 against 1999999998/1999999997: equal as
  // doubles, but the second is larger. Only one of them fits the budget.
  std::vector<PackCand> c = {
      {costs(1999999998, 4000000000u, std::nullopt, std::nullopt), "fact", NodeId{1}, 1999999999, {}, true},
      {costs(1999999997, 4000000000u, std::nullopt, std::nullopt), "fact", NodeId{2}, 1999999998, {}, true},
  };
  // Guards the premise of the test: if the two quotients differed as doubles, a floating-point
  // comparison would pass as well. Cross-multiplied as integers, 1999999999 * 1999999997 is one
  // less than 1999999998 squared, so the second candidate wins.
  ASSERT_EQ(1999999999.0 / 1999999998.0, 1999999998.0 / 1999999997.0);
  const PackChoice choice = pack_greedy(c, 1999999999);
  // The choice runs parallel to the candidates, with nullopt for one left out. Taking the second
  // costs 1999999997 of 1999999999 tokens, and the 2 left cannot pay for the first.
  EXPECT_EQ(choice, (PackChoice{std::nullopt, Fidelity::Qname}));
}

TEST(PackGreedy, NeighboursStayAtOrBelowTheSeedCeiling) {
  // The seed fits a preview but not its full block: its neighbour may not go
  // above preview even though its own full block would fit.
  std::vector<PackCand> c = {
      {costs(2, 5, 20, 500), "fact", NodeId{1}, 1999999999, {}, true},
      {costs(2, 5, 10, 12), "derived", NodeId{2}, 900000000, {}, false},
  };
  // The seed's preview takes 20 and its full block at 500 is out of reach. The neighbour's full
  // block would bring the total to only 32 of 60, so the ceiling alone holds it at preview.
  EXPECT_EQ(pack_greedy(c, 60), (PackChoice{Fidelity::Preview, Fidelity::Preview}));
  // A seed without source tops out at Outline, which lifts the ceiling to Full.
  c[0].costs = costs(2, 5, std::nullopt, std::nullopt);
  // Outline is the best this seed can offer, so it counts as fully served: 5 for the seed plus 12
  // for the neighbour's full block is 17 of 60.
  EXPECT_EQ(pack_greedy(c, 60), (PackChoice{Fidelity::Outline, Fidelity::Full}));
  // No neighbour before a seed has a fidelity: a seed too big for the budget
  // keeps every neighbour out.
  c[0].costs = costs(100, 200, std::nullopt, std::nullopt);
  // The seed's bare qname already costs 100. The neighbour's qname at 2 would fit easily, yet it
  // must not be packed without its seed.
  EXPECT_EQ(pack_greedy(c, 60), (PackChoice{std::nullopt, std::nullopt}));
  // Zero rank: no gain, never packed.
  c[0].costs = costs(2, 5, std::nullopt, std::nullopt);
  c[1].rank = 0;
  EXPECT_EQ(pack_greedy(c, 60), (PackChoice{Fidelity::Outline, std::nullopt}));
}

TEST(PackIds, SeedsQueryTextAndMarker) {
  const MergedGraph g = sample();
  // Mixes a repeated id and an unknown one. The repeat is dropped, while 999 stays in the query
  // text as `id:999` but does not count as a seed, which gives seeds=2 in the marker.
  const std::vector<NodeId> ids = {NodeId{1}, NodeId{5}, NodeId{1}, NodeId{999}};
  ::testing::internal::CaptureStderr();
  const Pack p = pack_ids(g, ids, opts());
  const std::string err = capture_end();
  EXPECT_EQ(p.query, "billing::charge, util::noop, id:999");
  ASSERT_FALSE(p.absence);
  ASSERT_GE(p.nodes.size(), 2u);
  EXPECT_EQ(p.nodes[0].id, NodeId{1});
  EXPECT_EQ(p.nodes[0].tier, "fact");
  EXPECT_EQ(p.nodes[0].reason, "seed");
  EXPECT_EQ(p.nodes[0].matched, std::nullopt);
  EXPECT_EQ(p.nodes[0].fidelity, "full");
  EXPECT_EQ(p.nodes[0].rank, 1u);
  EXPECT_EQ(p.nodes[0].file, "src/billing.py");
  EXPECT_EQ(p.nodes[0].line, 1);
  EXPECT_EQ(p.nodes[1].id, NodeId{5});
  EXPECT_EQ(p.nodes[1].rank, 2u);
  EXPECT_LE(p.used_tokens, p.budget_tokens);
  EXPECT_EQ(p.bytes, p.text.size());
  EXPECT_EQ(p.bytes_per_token, "3.7");
  // Usage is measured on the whole rendered text, title included, and not as the sum of the node
  // costs.
  EXPECT_EQ(p.used_tokens, estimate_tokens(p.text.size(), 37));
  EXPECT_EQ(p.dropped, p.candidates - p.nodes.size());
  EXPECT_TRUE(p.text.starts_with("# context for billing::charge, util::noop, id:999\n"));
  // Neighbours: 2, 3, 6 direct, 4 two hops away; the unconnected 7 never.
  std::vector<std::uint64_t> got;
  for (const PackedNode& n : p.nodes) got.push_back(n.id.value);
  EXPECT_EQ(std::count(got.begin(), got.end(), 7u), 0);
  // Two seeds plus the neighbours 2, 3, 4 and 6.
  EXPECT_EQ(p.candidates, 6u);
  // The single outline is billing::Config, which has no code; everything else fits in full under
  // 8000 tokens, and so no rerender is needed.
  const std::string marker = fmt::format(
      "[pack] query=billing::charge, util::noop, id:999 seeds=2 candidates=6 packed={} (full={} preview=0 outline={} "
      "qname=0) tokens={}/8000 bytes={} bpt=3.7 rerenders=0\n",
      p.nodes.size(), p.nodes.size() - 1, 1, p.used_tokens, p.bytes);
  EXPECT_NE(err.find(marker), std::string::npos) << err;
}

TEST(PackIds, NoSeedAbsences) {
  const MergedGraph g = sample();
  struct Case {
    std::vector<NodeId> ids;
    std::string query;
    std::string note;
  };
  // The note counts distinct ids: 998, 999, 998 makes 2, and the noun follows the number.
  const std::vector<Case> cases = {
      {{}, "", "no seed id was given"},
      {{NodeId{999}}, "id:999", "none of the 1 seed id names a node in this graph"},
      {{NodeId{998}, NodeId{999}, NodeId{998}}, "id:998, id:999", "none of the 2 seed ids names a node in this graph"},
  };
  // A held edge table is never asked for when there is nothing to rank.
  int asked = 0;
  // The callback counts its calls, so the final check on `asked` proves that neither the id route
  // nor the query route requests the table when there are no seeds.
  PackReuse reuse;
  reuse.edges = [&]() -> const vesk_activation::EdgeTable* {
    ++asked;
    return nullptr;
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const Pack p = pack_ids(g, c.ids, opts(), reuse);
    const std::string err = capture_end();
    ASSERT_TRUE(p.absence);
    EXPECT_EQ(p.absence->reason, "no_match");
    EXPECT_EQ(p.absence->note, c.note);
    EXPECT_EQ(p.query, c.query);
    EXPECT_EQ(p.text, "");
    EXPECT_TRUE(p.nodes.empty());
    EXPECT_NE(err.find("[absence] primitive=pack reason=no_match"), std::string::npos) << err;
    EXPECT_NE(err.find("seeds=0 candidates=0 packed=0"), std::string::npos) << err;
  }
  ::testing::internal::CaptureStderr();
  pack(g, "zzzqqq", opts(), reuse);
  capture_end();
  EXPECT_EQ(asked, 0);
}

TEST(PackIds, QueryTextOfManyIds) {
  const MergedGraph g = sample();
  const std::vector<NodeId> ids = {NodeId{2}, NodeId{3}, NodeId{4}, NodeId{5}, NodeId{6}};
  ::testing::internal::CaptureStderr();
  const Pack p = pack_ids(g, ids, opts());
  capture_end();
  // The first three names are spelled out and the rest are only counted: five ids leave +2.
  EXPECT_EQ(p.query, "ledger::post, audit::log, store::write +2 more");
}

TEST(PackRun, BudgetTooSmall) {
  const MergedGraph g = sample();
  const std::vector<NodeId> ids = {NodeId{5}};
  ::testing::internal::CaptureStderr();
  const Pack p = pack_ids(g, ids, opts(0));
  const std::string err = capture_end();
  ASSERT_TRUE(p.absence);
  EXPECT_EQ(p.absence->reason, "budget_too_small");
  // The title "# context for util::noop\n" and "\nalso: util::noop\n" are 43 bytes: 12 tokens at 3.7.
  EXPECT_EQ(p.absence->note,
            "a budget of 0 tokens packs no node: the smallest pack, the title and `util::noop` as a bare qname, is 12 "
            "tokens at 3.7 bytes per token");
  EXPECT_EQ(p.text, "");
  // Nothing was packed, so the one candidate counts as dropped.
  EXPECT_EQ(p.candidates, p.dropped);
  EXPECT_EQ(p.used_tokens, 0u);
  EXPECT_NE(err.find("[absence] primitive=pack reason=budget_too_small"), std::string::npos);
  EXPECT_NE(err.find("seeds=1 candidates=1 packed=0"), std::string::npos) << err;
}

TEST(PackRun, SeedsAreNeverCutButNeighboursAre) {
  const MergedGraph g = sample();
  const std::vector<NodeId> ids = {NodeId{1}, NodeId{2}, NodeId{3}, NodeId{4}, NodeId{5}};
  PackOptions o = opts();
  // The limit is below the number of seeds. All five seeds stay, which leaves no place for the
  // remaining neighbour, billing::Config.
  o.candidates = 3;
  ::testing::internal::CaptureStderr();
  const Pack p = pack_ids(g, ids, o);
  capture_end();
  EXPECT_EQ(p.candidates, 5u);
  for (const PackedNode& n : p.nodes) EXPECT_EQ(n.reason, "seed");
}

TEST(PackRun, NeighboursWaitForTheBudgetOfTheSeeds) {
  const MergedGraph g = sample();
  const std::vector<NodeId> ids = {NodeId{1}};
  // Enough for the seed's full block only: the neighbours stay out, their ranks missing.
  const std::uint64_t seed_full = pack_costs(g.subset(ids), NodeId{1}, 37).value()[3].value();
  // Index 3 of the costs is the full block. The 12 extra tokens leave room for text that the node
  // cost leaves out: the title line alone is 30 bytes, or 9 tokens at 3.7.
  PackOptions o = opts(seed_full + 12);
  // Must equal the ratio passed to pack_costs above, or the budget would be computed in different
  // tokens from those the pack uses.
  o.bytes_per_token_tenths = 37;
  ::testing::internal::CaptureStderr();
  const Pack p = pack_ids(g, ids, o);
  capture_end();
  ASSERT_FALSE(p.absence);
  ASSERT_EQ(p.nodes.size(), 1u);
  EXPECT_EQ(p.nodes[0].fidelity, "full");
  EXPECT_EQ(p.dropped, p.candidates - 1);
  EXPECT_LE(p.used_tokens, p.budget_tokens);
}

TEST(PackRun, FitLoopLowersUntilTheTextFits) {
  const MergedGraph g = sample();
  const std::vector<NodeId> ids = {NodeId{1}};
  PackOptions o = opts();
  // At 1.0 bytes per token a token is exactly one byte, which is why used_tokens can be compared
  // directly with bytes at the end.
  o.bytes_per_token_tenths = 10;
  // The greedy fill does not price the title, headings and joins: a budget of the
  // node costs alone overflows once rendered.
  ::testing::internal::CaptureStderr();
  const Pack full = pack_ids(g, ids, o);
  capture_end();
  ASSERT_FALSE(full.absence);
  std::uint64_t priced = 0;
  for (const PackedNode& n : full.nodes) priced += n.tokens;
  o.budget = priced;
  ::testing::internal::CaptureStderr();
  const Pack tight = pack_ids(g, ids, o);
  capture_end();
  EXPECT_EQ(tight.bytes_per_token, "1.0");
  // A positive count shows that the first rendering went over the budget and was lowered, so the
  // test did not pass on an easy fit.
  EXPECT_GT(tight.rerenders, 0u);
  EXPECT_LE(tight.used_tokens, tight.budget_tokens);
  EXPECT_EQ(tight.used_tokens, tight.bytes);
}

TEST(PackRun, ScopeKeepsUnlocatableNeighbours) {
  const MergedGraph g = sample();
  const std::vector<NodeId> ids = {NodeId{1}};
  PackOptions o = opts();
  o.scope = "src";
  ::testing::internal::CaptureStderr();
  const Pack p = pack_ids(g, ids, o);
  const std::string err = capture_end();
  // Neighbours 2 (src), 3 (lib: out), 4 (no file: kept), 6 (src).
  EXPECT_NE(err.find("[scope] pack scope=src: 4 -> 3 (unlocatable=1)"), std::string::npos) << err;
  for (const PackedNode& n : p.nodes) EXPECT_NE(n.id, NodeId{3});
  // The scope line counts neighbours alone, 4 down to 3; the seed brings the candidates back to 4.
  EXPECT_EQ(p.candidates, 4u);
}

TEST(Pack, ExactMatchesAloneBecomeSeeds) {
  const MergedGraph g = sample();
  ::testing::internal::CaptureStderr();
  const Pack p = pack(g, "charge", opts());
  capture_end();
  ASSERT_FALSE(p.absence);
  std::vector<const PackedNode*> seeds;
  for (const PackedNode& n : p.nodes)
    if (n.reason == "seed") seeds.push_back(&n);
  ASSERT_EQ(seeds.size(), 1u);
  // `charge` is the exact name of node 1, so charge_all, a mere prefix match, is not made a seed
  // beside it.
  EXPECT_EQ(seeds[0]->id, NodeId{1});
  EXPECT_EQ(seeds[0]->tier, "fact");
  EXPECT_EQ(seeds[0]->matched, "exact_name");

  ::testing::internal::CaptureStderr();
  // No node is named `charg`, so the weaker matches become the seeds, marked with the heuristic
  // tier.
  const Pack fuzzy = pack(g, "charg", opts());
  capture_end();
  ASSERT_FALSE(fuzzy.absence);
  std::size_t heuristic = 0;
  for (const PackedNode& n : fuzzy.nodes)
    if (n.reason == "seed") {
      EXPECT_EQ(n.tier, "heuristic");
      ++heuristic;
    }
  EXPECT_EQ(heuristic, 2u);  // charge and charge_all
}

TEST(Pack, NoMatchIsFindsAbsence) {
  const MergedGraph g = sample();
  ::testing::internal::CaptureStderr();
  const Pack p = pack(g, "zzzqqq", opts());
  const std::string err = capture_end();
  ASSERT_TRUE(p.absence);
  EXPECT_EQ(p.absence->reason, "no_match");
  EXPECT_NE(err.find("[pack] query=zzzqqq seeds=0 candidates=0 packed=0"), std::string::npos) << err;
}

TEST(Pack, HeldIndexAndLiveSetGiveTheSameAnswer) {
  // The sample plus an entry point, so the live set is not empty.
  Repo r;
  r.fn(1, "billing::charge", nk::FUNCTION,
       {position("src/billing.py", 0, 3), code("def charge(card):\n    post(card)\n    log(card)\n    return 1\n")});
  r.fn(2, "ledger::post", nk::FUNCTION, {position("src/ledger.py", 10, 12), code("def post(x):\n    write(x)\n")});
  r.fn(3, "audit::log", nk::FUNCTION, {position("lib/audit.py", 0, 1), code("def log(x):\n    pass\n")});
  r.fn(4, "store::write", nk::FUNCTION, {code("def write(x):\n    pass\n")});
  r.fn(7, "billing::charge_all", nk::FUNCTION, {position("src/billing.py", 40, 41), code("def charge_all():\n  x\n")});
  r.fn(8, "tests::test_charge", nk::FUNCTION, {position("tests/t.py", 0, 1), code("def test_charge():\n  charge()\n")});
  r.edge(1, 2, cat::CALLS).edge(1, 3, cat::CALLS).edge(2, 4, cat::CALLS).edge(8, 1, cat::CALLS);
  const MergedGraph g = merged({r});
  // A different graph, used to build an index that does not belong to `g`.
  const MergedGraph other = sample();

  const find::FindIndex index(g);
  const find::FindIndex other_index(other);
  const LiveReport live = entrypoint_reachable_report(g);
  ASSERT_TRUE(live.set.contains(NodeId{1}));
  const vesk_activation::EdgeTable table = vesk_activation::EdgeTable::read(g);

  auto with = [](std::uint64_t budget, std::uint64_t seeds, std::optional<std::string> scope) {
    PackOptions o = opts(budget);
    o.seeds = seeds;
    o.scope = std::move(scope);
    return o;
  };
  // Besides ordinary queries, the cases take the paths that end early or empty: a budget of 0, a
  // scope no file is in, zero seeds, no match, and empty or blank queries.
  const struct {
    std::string query;
    PackOptions options;
  } cases[] = {
      {"charge", opts()},           {"charg", opts(300)},           {"charge", with(8000, 1, "src")},
      {"charge", with(8000, 5, "nowhere")}, {"post", opts(0)},      {"zzzqqq", opts()},
      {"", opts()},                 {"  \t ", opts()},              {"billing.charge", with(8000, 0, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ::testing::internal::CaptureStderr();
    const std::string plain = pack(g, c.query, c.options).to_json();
    const std::string plain_err = capture_end();
    ::testing::internal::CaptureStderr();
    const std::string indexed = pack(g, c.query, c.options, PackReuse{nullptr, &index}).to_json();
    const std::string indexed_err = capture_end();
    ::testing::internal::CaptureStderr();
    // The live report, index and table are all derived from `g` and outlive the call, since the
    // pack receives only pointers to them.
    const std::string both = pack(g, c.query, c.options, PackReuse{&live, &index, [&] { return &table; }}).to_json();
    const std::string both_err = capture_end();
    ::testing::internal::CaptureStderr();
    const std::string foreign = pack(g, c.query, c.options, PackReuse{nullptr, &other_index}).to_json();
    const std::string foreign_err = capture_end();

    EXPECT_EQ(indexed, plain);
    EXPECT_EQ(both, plain);
    EXPECT_EQ(foreign, plain);  // an index of another graph is not used
    // Nothing held changes the diagnostics: a held live set prints its line.
    EXPECT_EQ(indexed_err, plain_err);
    EXPECT_EQ(foreign_err, plain_err);
    EXPECT_NE(plain_err.find("[live] profile=code "), std::string::npos) << plain_err;
    EXPECT_EQ(both_err, plain_err);
  }
}

TEST(Pack, JsonKeysAndDeterminism) {
  const MergedGraph g = sample();
  ::testing::internal::CaptureStderr();
  const std::string a = pack(g, "charge", opts(300)).to_json();
  const std::string b = pack(g, "charge", opts(300)).to_json();
  capture_end();
  EXPECT_EQ(a, b);
  // ordered_json keeps the keys as they were written; the default json type would sort them and
  // hide a change of order.
  const auto j = nlohmann::ordered_json::parse(a);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "text", "budget_tokens", "used_tokens", "bytes", "bytes_per_token",
                                            "candidates", "nodes", "dropped", "rerenders", "absence"}));
  keys.clear();
  for (const auto& [k, v] : j["nodes"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "qname", "kind", "repo", "file", "line", "fidelity", "tokens", "rank",
                                            "tier", "reason", "matched"}));
}

}  // namespace
}  // namespace vesk_engine::answers
