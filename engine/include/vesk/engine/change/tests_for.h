#pragma once
// Tests for a change: which test cases to run when named nodes, the lines of
// a unified diff, or the working tree's change against a git revision change.
// Every entry turns its input into seed nodes and hands them to one answer,
// which walks backward from all seeds at once to the test cases that reach
// them (each node from the few seeds nearest to it, so a change of any size
// costs a bounded multiple of the graph), keeps one row per test with its
// strongest evidence, adds ingested failures and co-change history, and
// ranks, scopes and limits the rows.
//
// Each call reads the graph only and holds nothing afterwards. Bad arguments
// are the only errors (messages beginning "tests_for: "); a change no test
// reaches is an empty answer with an absence saying why.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/graph/types.h"

namespace vesk_engine::find {
class FindIndex;
}  // namespace vesk_engine::find

namespace vesk_engine::delta {
struct RevDelta;
}  // namespace vesk_engine::delta

namespace vesk_engine::possible {
class SiteIndex;
}  // namespace vesk_engine::possible
namespace vesk_engine::mentions {
class MentionIndex;
}  // namespace vesk_engine::mentions

namespace vesk_engine::tests_for {

using vesk_graph::types::MergedGraph;

struct TestsForArgs {
  std::optional<std::uint64_t> limit;  // rows kept after ranking; 0 is refused
  std::optional<std::string> scope;    // a path or project label the tests must lie under
  std::uint64_t depth = 6;             // the most hops a backward walk takes
  bool module_level = true;            // test modules paired by name with a seed's module count
  bool signals = true;                 // read ingested failures and co-change history
  // The graph's unbound sites read once (possible::SiteIndex), when the
  // caller holds them; none reads them from the graph.
  const possible::SiteIndex* sites = nullptr;
  // Where the names of the graph's nodes are written (mentions::MentionIndex),
  // asked for only by an empty answer; none searches no text.
  std::function<const mentions::MentionIndex*()> mentions;
  // Each untested seed gets a row saying what may reach it from a test all
  // the same (TestsFor::untested_seeds); without, the answer has no such key.
  bool untested_reach = false;
};

// One test to run. JSON keys: qname, name, kind, file, line, tier, reason,
// depth, covers, path, signals, cochange_permille, fails, window.
struct TestHit {
  std::string qname;
  std::string name;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::string tier;                  // "fact", "derived" or "heuristic"
  // "changed_test", "tests_edge", "reaches", "module_tests_edge", "cochange" or "possible_call" (a
  // call site the build could not bind whose callee name is the seed's, at tier heuristic)
  std::string reason;
  std::uint64_t depth = 0;
  std::vector<std::string> covers;                            // seed qnames, ascending
  std::vector<std::pair<std::string, std::string>> path;      // (hop qname, category name), test to seed
  std::vector<std::string> signals;  // "failed_last_run", "seed_on_failing_trace", "cochange"
  std::optional<std::uint32_t> cochange_permille;
  std::optional<std::uint32_t> fails;
  std::optional<std::uint32_t> window;
  // The test's file is named after the file of a seed it covers (not written:
  // it ranks the row among rows of its tier).
  bool named_after_seed = false;
  std::optional<std::string> repo;  // the label of the node's repository (Locator::repo_label)
  bool operator==(const TestHit&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// An untested seed and what may reach it from a test though no row says so,
// as an empty answer's absence reads it: the unbound sites that may call the
// seed or a node its walk passes, then the lines writing one of their names
// where the build read no use of it. JSON keys: qname, tier,
// possible_count, possible_first.
struct UntestedSeed {
  std::string qname;
  // "FACT" when nothing is found and every source was searched, else "HEURISTIC".
  std::string tier = "FACT";
  std::uint64_t possible_count = 0;                     // the sites, then the lines
  std::optional<absence::PossibleSite> possible_first;  // the first of them
  bool operator==(const UntestedSeed&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The answer. JSON keys: seeds, tests, omitted, test_files, untested,
// unresolved, covers_cut, base_parse_errors (only in an answer against a
// revision), absence (null exactly when tests is non-empty), untested_seeds
// (only when TestsForArgs::untested_reach asks for it).
struct TestsFor {
  std::vector<std::string> seeds;  // qnames in seed order
  std::vector<TestHit> tests;
  std::uint64_t omitted = 0;
  std::vector<std::string> test_files;
  std::vector<std::string> untested;
  std::vector<std::string> unresolved;
  // Set when a node lies within reach of more seeds than the walk takes it
  // from: what that leaves out of the rows' covers (untested stays whole).
  std::optional<std::string> covers_cut;
  // Against a revision: its build's "<path>: <reason>" texts of the files it
  // did not parse.
  std::optional<std::vector<std::string>> base_parse_errors;
  std::optional<absence::Absence> absence;
  // Per entry of `untested`, in its order: what may reach that seed.
  std::optional<std::vector<UntestedSeed>> untested_seeds;
  bool operator==(const TestsFor&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The tests for qualified or bare names. Each trimmed name resolves to the
// first row of a find search when that row matched its qname or name
// exactly; other names are unresolved. `index`, when given, is a find index
// of `graph`. Errors: "tests_for: no seed qname given" and the limit message.
std::expected<TestsFor, std::string> tests_for(const MergedGraph& graph, std::span<const std::string> qnames,
                                               const TestsForArgs& args, const find::FindIndex* index = nullptr);

// The tests for a unified diff (its added lines) or a changed-file list.
// Errors: the limit message.
std::expected<TestsFor, std::string> tests_for_diff(const MergedGraph& graph, std::string_view diff_text,
                                                    const TestsForArgs& args);

// The tests for the change a revision delta records, answered over its
// working tree's graph. The seeds are the added, moved and edited nodes (a
// container only when its own code changed) and the surviving ends of every
// added or removed edge the walk follows out of code that is not test code,
// except TESTS edges that pair a module by name; so a deleted test seeds
// nothing, and a new test seeds itself, not what it calls. An absence counts
// the working tree's parse errors in `unparsed_files`. Errors: the limit
// message, after the seeds are derived.
std::expected<TestsFor, std::string> tests_for_delta(const delta::RevDelta& delta, const TestsForArgs& args);

// The tests for the working tree of `repo_path` against the git revision
// `base`: both sides are built (the parse cache saved, no graph written) and
// their delta answered by tests_for_delta. Errors: the graph delta's messages
// (a path that is no directory, a revision that does not resolve, git or a
// build failing), then those of tests_for_delta.
std::expected<TestsFor, std::string> tests_for_rev(std::string_view repo_path, std::string_view base,
                                                   const TestsForArgs& args);

}  // namespace vesk_engine::tests_for
