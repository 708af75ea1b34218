#pragma once
// New and resolved violations of a change: the declared rules are checked on
// both sides, and since a check report lists at most 100 rows per violation and
// a cycle has no stable rows of its own, each side also gets a rule index with
// every row a forbid_edge rule forbids and every cycle a no_cycle rule sees.
// Rows are matched across the sides by (from, category, to) alone, so edges
// that only moved to other lines are neither new nor resolved.
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/engine/governance/check.h"

namespace vesk_engine::review {

using vesk_engine::check::CheckReport;
using vesk_engine::check::DeclaredRule;
using vesk_engine::check::Violation;
using vesk_engine::check::ViolationEdge;

struct RuleIndex {
  std::map<std::string, std::vector<ViolationEdge>, std::less<>> rows;             // forbid_edge rules
  std::map<std::string, std::vector<std::set<std::string>>, std::less<>> cycles;  // no_cycle rules

  // Rules whose categories or scopes do not resolve have no entry.
  static RuleIndex build(const vesk_graph::types::MergedGraph& graph, std::span<const DeclaredRule> rules);
  // The cycle a violation stands for: the indexed cycle whose smallest name
  // is its first row's source, else the sources of its rows.
  std::set<std::string> members_of(const Violation& v) const;
};

struct Side {
  const CheckReport& report;
  const RuleIndex& index;
  std::string_view name;  // "working tree" or "base"

  std::vector<const Violation*> violations_of(std::string_view rule_id) const;
};

using RuleErrors = std::vector<std::pair<std::string, std::string>>;

// This side's violations the other side does not have, each reduced to the
// rows that make it so; rules in `skip` are passed over; messages about rows
// a capped list cannot class are appended to `errors`.
std::vector<Violation> compare(const Side& self, const Side& other, const std::set<std::string, std::less<>>& skip,
                               std::string_view label, RuleErrors& errors);

// The violation with `rows` (the first 100 kept) and count n.
Violation reduced(const Violation& v, std::uint64_t n, std::vector<ViolationEdge> rows);

}  // namespace vesk_engine::review
