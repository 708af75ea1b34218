// The change review record: impact, tests, changed edges with their tiers and
// the declared rules compared across the two sides of a revision delta.
#include "vesk/engine/change/review.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "change/review_rules.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/tiers.h"
#include "vesk/engine/outside/rules.h"

namespace vesk_engine::review {

namespace {

// Any change other than the two named ones ranks last; review() produces "reconfidenced" as the
// third.
int change_rank(std::string_view change) {
  if (change == "added") return 0;
  if (change == "removed") return 1;
  return 2;
}

// Works for any row type that has a write() of its own, and writes an empty array, not null, when
// there are no rows.
template <class Rows>
void write_list(vesk_core::json::Writer& w, std::string_view key, const Rows& rows) {
  w.key(key).begin_array();
  for (const auto& r : rows) r.write(w);
  w.end_array();
}

// The map holds just the tiers that occurred, so a missing one reads as 0. Looking it up with find
// leaves the const counts unchanged.
std::uint64_t tier_count(const ReviewCounts& c, std::string_view tier) {
  const auto it = c.edges_by_tier.find(std::string(tier));
  return it == c.edges_by_tier.end() ? 0 : it->second;
}

}  // namespace

// impact and tests are totals from before the cuts, so they may exceed the rows the record lists.
// Reconfidenced edges appear in edges_by_tier but in neither edge counter, so the tiers can add up
// to more than added plus removed.
void ReviewCounts::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("nodes_changed", nodes_changed)
      .field("seeds", seeds)
      .field("edges_added", edges_added)
      .field("edges_removed", edges_removed)
      .field("impact", impact)
      .field("tests", tests)
      .field("untested_seeds", untested_seeds)
      .field("new_violations", new_violations)
      .field("resolved_violations", resolved_violations);
  w.key("edges_by_tier").begin_object();
  for (const auto& [tier, n] : edges_by_tier) w.field(tier, n);
  w.end_object().end_object();
}

void ReviewEdge::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("change", change)
      .field("from_qname", from_qname)
      .field("to_qname", to_qname)
      .field("category", category)
      .field("tier", tier)
      .field_or_null("note", note)
      .field_or_null("site_file", site_file)
      .field_or_null("site_line", site_line)
      .field_or_null("emitter", emitter)
      .end_object();
}

// Each check error goes out as a pair of rule and message in an array, so one rule can appear more
// than once.
void Review::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("base", base);
  w.key("counts");
  counts.write(w);
  w.list("cuts", cuts);
  write_list(w, "changed", changed);
  w.key("impact");
  impact.write(w);
  w.key("tests");
  tests.write(w);
  write_list(w, "edges", edges);
  write_list(w, "new_violations", new_violations);
  write_list(w, "resolved_violations", resolved_violations);
  w.key("check_errors").begin_array();
  for (const auto& [rule, message] : check_errors) w.begin_array().string(rule).string(message).end_array();
  w.end_array().field("blocking", blocking).list("base_parse_errors", base_parse_errors).end_object();
}

// The locator and the edge must come from the same side of the delta as the change: the base for a
// removed edge, the working tree otherwise. A null edge still gives a row, graded as derived with
// a note, so the change is not lost from the list.
ReviewEdge edge_row(std::string_view change, const delta::EdgeKey& key, const answers::Locator& locator,
                    const vesk_core::Edge* edge) {
  ReviewEdge row;
  row.change = change;
  row.from_qname = locator.locate(key.from).qname;
  row.to_qname = locator.locate(key.to).qname;
  row.category = vesk_code_domain::edge_category::name(key.category);
  if (!edge) {
    row.tier = answers::TIER_DERIVED;
    row.note = "no evidence recorded";
    return row;
  }
  const auto evidence = vesk_code_domain::evidence::Evidence::of(*edge);
  answers::EvidenceTier tier = answers::tier_of(evidence, *edge);
  row.tier = tier.tier;
  row.note = std::move(tier.note);
  if (evidence) {
    row.site_file = evidence->file;
    // The stored line counts from 0 and the row from 1, so a stored 41 is shown as 42.
    if (evidence->line) row.site_line = static_cast<std::int64_t>(*evidence->line) + 1;
    row.emitter = evidence->emitter;
  }
  return row;
}

// Orders by tier rank first, then added before removed before the rest, then by category and the
// two names. The last step makes the order independent of how the delta listed its edges.
void sort_edges(std::vector<ReviewEdge>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ReviewEdge& a, const ReviewEdge& b) {
    if (const int ta = check::tier_rank(a.tier), tb = check::tier_rank(b.tier); ta != tb) return ta < tb;
    if (const int ca = change_rank(a.change), cb = change_rank(b.change); ca != cb) return ca < cb;
    return std::tie(a.category, a.from_qname, a.to_qname) < std::tie(b.category, b.from_qname, b.to_qname);
  });
}

// Puts a blank line between blocks and one newline at the end. No blocks at all give a single
// newline.
std::string finish(const std::vector<std::string>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += "\n\n";
    out += blocks[i];
  }
  return out + "\n";
}

// Builds the record from the two graphs in rev_delta, which it reads by reference and does not
// change. A failure to find the tests ends it with an error, whereas rules that cannot be checked
// are collected in the record and make it blocking.
std::expected<Review, std::string> review(const delta::RevDelta& rev_delta, const ReviewArgs& args) {
  Review out;
  out.base = rev_delta.answer.base;
  out.base_parse_errors = rev_delta.base_build.parse_errors;
  const vesk_graph::types::MergedGraph& before = rev_delta.base_build.graph;
  const vesk_graph::types::MergedGraph& after = rev_delta.work_build.graph;

  // 1. Impact, cut after its rows are counted.
  diff_impact::DiffImpact impact = diff_impact::diff_impact_from_delta(rev_delta, args.impact);
  out.changed = std::move(impact.changed);
  out.impact = std::move(impact.impact);
  // The total must be read before the resize below. With 350 rows and max_impact 200, the count
  // stays 350 and the cut note reads "the first 200 of 350 rows".
  out.counts.impact = out.impact.results.size();
  if (out.impact.results.size() > args.max_impact) {
    out.impact.results.resize(args.max_impact);
    out.cuts.push_back(fmt::format("impact: the first {} of {} rows (max_impact)", args.max_impact, out.counts.impact));
  }

  // 2-3. Tests, cut the same way; the kept rows name the test files.
  // Each untested seed says what may reach it from a test all the same.
  tests_for::TestsForArgs tests_args = args.tests;
  // Set on a copy, so it overrides whatever the caller chose without altering the caller's
  // arguments.
  tests_args.untested_reach = true;
  auto tests = tests_for::tests_for_delta(rev_delta, tests_args);
  if (!tests) return std::unexpected(std::move(tests.error()));
  out.tests = std::move(*tests);
  // Rows the test search already left out are added back, so the total does not depend on where
  // rows were dropped.
  out.counts.tests = out.tests.tests.size() + out.tests.omitted;
  if (out.tests.tests.size() > args.max_tests) {
    out.tests.tests.resize(args.max_tests);
    // The file list is rebuilt from the kept rows, or it would still name files whose tests were
    // cut. The set drops repeats and sorts the names; a test without a file adds none.
    std::set<std::string> files;
    for (const tests_for::TestHit& t : out.tests.tests)
      if (t.file) files.insert(*t.file);
    out.tests.test_files.assign(files.begin(), files.end());
    out.cuts.push_back(fmt::format("tests: the first {} of {} rows (max_tests)", args.max_tests, out.counts.tests));
  }
  if (out.tests.covers_cut) out.cuts.push_back("tests: " + *out.tests.covers_cut);

  // 4-6. Edge rows, each read on its own side.
  const answers::Locator before_at(before), after_at(after);
  // One index per side, from edge key to edge. A removed edge has to be looked up in the base: the
  // working tree no longer has it, and the row would claim that no evidence was recorded.
  const delta::EdgeMap before_edges = delta::first_edges(before), after_edges = delta::first_edges(after);
  const delta::GraphDelta& d = rev_delta.delta;
  out.edges.reserve(d.edges_added.size() + d.edges_removed.size() + d.edges_reconfidenced.size());
  const auto add = [&](std::string_view change, const delta::EdgeKey& key, const delta::EdgeMap& edges,
                       const answers::Locator& at) {
    const auto it = edges.find(key);
    // A key missing from the index is passed on as null, which edge_row() handles.
    out.edges.push_back(edge_row(change, key, at, it == edges.end() ? nullptr : it->second));
  };
  for (const delta::EdgeKey& k : d.edges_added) add("added", k, after_edges, after_at);
  for (const delta::EdgeKey& k : d.edges_removed) add("removed", k, before_edges, before_at);
  for (const auto& r : d.edges_reconfidenced) add("reconfidenced", r.key, after_edges, after_at);
  sort_edges(out.edges);

  // 7-9. The working tree's rules on both sides, compared. The working tree
  // is checked as check() checks it, its overlay read again, so a stanza the
  // build dropped (a misspelled key, kind or folder, a file that does not
  // parse) is an error here too.
  const std::vector<check::DeclaredRule> rules = outside::declared_constraints(after);
  const std::vector<check::RepoRoot> roots(rev_delta.work_build.repo_roots.begin(),
                                           rev_delta.work_build.repo_roots.end());
  const check::CheckReport after_report = check::check(after, roots);
  // The base is checked against the working tree's rules and not its own, so both reports answer
  // to one set of rules and a difference between them comes from the graphs.
  const check::CheckReport before_report = check::check_rules(before, rules);
  const RuleIndex after_index = RuleIndex::build(after, rules), before_index = RuleIndex::build(before, rules);
  out.check_errors = after_report.errors;
  std::set<std::string, std::less<>> failed;
  // Both comparisons below are given these names, so the set has to be complete before the first
  // of them runs.
  for (const auto& [rule, _] : after_report.errors) failed.insert(rule);
  const Side now{after_report, after_index, "working tree"}, then{before_report, before_index, "base"};
  // The same comparison runs twice with the sides swapped: violations of the working tree set
  // against the base are new, and those of the base set against the working tree are resolved.
  out.new_violations = compare(now, then, failed, "new", out.check_errors);
  out.resolved_violations = compare(then, now, failed, "resolved", out.check_errors);

  // 10-11. Counts and the gate.
  ReviewCounts& c = out.counts;
  c.nodes_changed = out.changed.size();
  c.seeds = out.impact.seeds.size();
  for (const ReviewEdge& e : out.edges) {
    if (e.change == "added") ++c.edges_added;
    else if (e.change == "removed") ++c.edges_removed;
    // An entry is created the first time a tier is seen, so a tier without edges has no key in the
    // output.
    ++c.edges_by_tier[e.tier];
  }
  c.untested_seeds = out.tests.untested.size();
  c.new_violations = out.new_violations.size();
  c.resolved_violations = out.resolved_violations.size();
  // A rule that cannot be checked blocks as a violation does: a gate that
  // passed with every rule gone would report a failure as success.
  out.blocking = !out.new_violations.empty() || !out.check_errors.empty();

  // Resolved violations and cut lists are reported here but do not block. The impact and tests
  // figures are the uncut totals.
  vesk_core::diag::diag_line(fmt::format(
      "[review] base={} changed={} seeds={} impact={} tests={} untested={} edges +{} -{} (fact={} derived={} "
      "heuristic={}) violations new={} resolved={} blocking={}",
      out.base, c.nodes_changed, c.seeds, c.impact, c.tests, c.untested_seeds, c.edges_added, c.edges_removed,
      tier_count(c, answers::TIER_FACT), tier_count(c, answers::TIER_DERIVED), tier_count(c, answers::TIER_HEURISTIC),
      c.new_violations, c.resolved_violations, out.blocking ? "true" : "false"));
  return out;
}

// Builds the delta between the repository and the base revision and hands its error back unchanged
// when that fails. The delta owns both graphs and stays alive here until review() has returned.
std::expected<Review, std::string> review_vs_rev(std::string_view repo, std::string_view base, const ReviewArgs& args) {
  auto rev_delta = delta::graph_delta_vs_rev(repo, base);
  if (!rev_delta) return std::unexpected(std::move(rev_delta.error()));
  return review(*rev_delta, args);
}

}  // namespace vesk_engine::review
