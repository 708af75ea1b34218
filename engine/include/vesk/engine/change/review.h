#pragma once
// The change review: in one call, what the working tree's change against a git
// revision does to one repository's graph: the changed nodes, their ranked
// impact, the tests to run, every added, removed or reconfidenced edge with its
// evidence tier, and the working tree's declared rules checked on both sides
// and reduced to the violations the change brings and the ones it removes.
// `blocking` tells a CI gate whether the change brings a violation or leaves
// a declared rule unchecked (the check's errors of the working tree). The
// record renders as a markdown pull-request report too.
//
// Reads both builds only; writes nothing but the revision builds' parse cache.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/blast.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/change/diff_impact.h"
#include "vesk/engine/change/tests_for.h"
#include "vesk/engine/governance/check.h"
#include "vesk/engine/history/delta.h"

namespace vesk_engine::review {

struct ReviewArgs {
  answers::BlastOptions impact;       // the diff impact's walk
  tests_for::TestsForArgs tests;      // the tests walk
  std::uint64_t max_impact = 50;      // impact rows kept
  std::uint64_t max_tests = 50;       // test rows kept
};

// The uncut counts. JSON keys in field order.
struct ReviewCounts {
  std::uint64_t nodes_changed = 0;
  std::uint64_t seeds = 0;
  std::uint64_t edges_added = 0;
  std::uint64_t edges_removed = 0;
  std::uint64_t impact = 0;  // before the max_impact cut
  std::uint64_t tests = 0;   // before the max_tests cut, plus the tests' omitted
  std::uint64_t untested_seeds = 0;
  std::uint64_t new_violations = 0;
  std::uint64_t resolved_violations = 0;
  std::map<std::string, std::uint64_t> edges_by_tier;  // only tiers that occur, byte order
  bool operator==(const ReviewCounts&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// One changed edge, read on its side (removed: the base; else the working
// tree). JSON keys in field order.
struct ReviewEdge {
  std::string change;  // "added", "removed" or "reconfidenced"
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::string tier;
  std::optional<std::string> note;
  std::optional<std::string> site_file;
  std::optional<std::int64_t> site_line;  // 1-based
  std::optional<std::string> emitter;
  bool operator==(const ReviewEdge&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: base, counts, cuts, changed, impact, tests, edges,
// new_violations, resolved_violations, check_errors ([rule id, message]
// pairs), blocking, base_parse_errors.
struct Review {
  std::string base;
  ReviewCounts counts;
  // Every cut the record holds, one text each: the impact and test rows past
  // max_impact and max_tests (counts stay uncut), and what the tests walk
  // left out of its rows' covers.
  std::vector<std::string> cuts;
  std::vector<diff_impact::ChangedNode> changed;
  answers::BlastRadius impact;
  tests_for::TestsFor tests;
  std::vector<ReviewEdge> edges;
  std::vector<check::Violation> new_violations;
  std::vector<check::Violation> resolved_violations;
  std::vector<std::pair<std::string, std::string>> check_errors;
  bool blocking = false;
  // The revision build's "<path>: <reason>" texts of the files it did not parse.
  std::vector<std::string> base_parse_errors;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// graph_delta_vs_rev, then review; the delta's error texts unchanged.
std::expected<Review, std::string> review_vs_rev(std::string_view repo, std::string_view base, const ReviewArgs& args);

// The review of a delta; prints the "[review]" line. Only the tests step's
// errors are returned (then nothing is printed).
std::expected<Review, std::string> review(const delta::RevDelta& rev_delta, const ReviewArgs& args);

// One edge row from the side's locator and the side's first edge of the key
// (none: tier "derived", note "no evidence recorded").
ReviewEdge edge_row(std::string_view change, const delta::EdgeKey& key, const answers::Locator& locator,
                    const vesk_core::Edge* edge);

// Rows by tier (fact, derived, heuristic, other), change (added, removed,
// other), category, from, to; stable.
void sort_edges(std::vector<ReviewEdge>& rows);

// The sections joined by blank lines, with one final "\n".
std::string finish(const std::vector<std::string>& blocks);

// The markdown report, every table cut at `markdown_rows` rows.
std::string render_markdown(const Review& review, std::uint64_t markdown_rows);

// The report's cell functions. Line breaks become spaces in all but `at`.
namespace md {
std::string text(std::string_view s);  // markdown-escaped
std::string code(std::string_view s);  // fenced, "—" when empty
std::string at(const std::optional<std::string>& file, const std::optional<std::int64_t>& line);
std::string none(const std::optional<std::string>& note);  // "_(note)_", unescaped
std::string sentence(std::string_view s);                   // capitalised, ends with "."
}  // namespace md

}  // namespace vesk_engine::review
