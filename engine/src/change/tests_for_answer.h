#pragma once
// The answer for a seed list, shared by every tests-for entry: one row per
// test found, each keeping its strongest finding, then signals, scope,
// ranking and limit.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/change/tests_for.h"
#include "change/tests_for_index.h"

namespace vesk_engine::tests_for {

// Evidence tiers, strongest first.
enum class HitTier : std::uint8_t { Fact = 0, Derived = 1, Heuristic = 2 };

// What one finding of a test contributes: the hops from the test towards the
// seed (the seed last), why, how far and how sure.
struct Hit {
  std::vector<std::pair<NodeId, EdgeCategoryId>> path;
  std::string_view reason;
  std::uint64_t depth = 0;
  HitTier tier = HitTier::Fact;
};

struct Row {
  std::optional<Hit> witness;
  std::string witness_seed;
  std::set<std::string> covers;
  std::set<std::uint64_t> seed_ids;
};

// Rows by test id, ascending.
using Rows = std::map<std::uint64_t, Row>;

// A located seed: its qualified name and id.
struct Seed {
  std::string qname;
  NodeId id;
  bool operator==(const Seed&) const = default;
};

// Merges a finding into the test's row: the seed joins `covers`, and the hit
// becomes the witness when it ranks before the current one by tier, depth,
// then seed qname (a full tie keeps the earlier witness).
void add_hit(Rows& rows, NodeId test, const Seed& seed, Hit hit);

// The ranking of answer rows: failed in the last run, more failures, seed on
// a failing trace, tier, a test file named after a covered seed's file,
// larger co-change share, depth, file (present first), qname. Strict weak
// order for a stable sort.
bool row_order(const TestHit& a, const TestHit& b);

// Builds the entry's own absence for an empty seed list (and logs it).
using NoSeedAbsence = std::function<absence::Absence()>;

// The inputs every entry hands over, the seeds already located (in
// first-appearance order).
struct SeedList {
  std::vector<Seed> seeds;
  std::vector<std::string> unresolved;
  std::string query;
  NoSeedAbsence no_seed;
  // The seeds are nodes the caller named (not a change's): an empty answer
  // names the forms of their languages the build does not read.
  bool named = false;
};

// The answer; never fails. Prints the "[tests-for]" lines.
TestsFor answer_for(const MergedGraph& graph, const answers::Locator& locator, const TestsForArgs& args,
                    SeedList input);

// What every entry does between its seeds and the answer: the limit check,
// de-duplication and location of the raw seeds.
std::expected<TestsFor, std::string> answer_raw_seeds(const MergedGraph& graph, std::span<const NodeId> raw_seeds,
                                                      std::vector<std::string> unresolved, std::string query,
                                                      NoSeedAbsence no_seed, const TestsForArgs& args,
                                                      bool named = false);

// The mechanisms every tests-for absence names.
std::vector<std::string> tests_mechanisms();

}  // namespace vesk_engine::tests_for
