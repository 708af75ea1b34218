// The rule index of one side and the comparison of two sides' violations.
#include "change/review_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace vesk_engine::review {

namespace {

using Ident = std::tuple<std::string, std::string, std::string>;

// Edges that differ only in their site or tier get the same identity. The sets hold it once, but
// the row lists in compare keep each such edge, so a count there is of rows and not of identities.
Ident ident_of(const ViolationEdge& r) { return {r.from_qname, r.category, r.to_qname}; }

// Joins the indexed rows with the listed evidence, so a rule without an index entry still has the
// rows its report shows.
std::set<Ident> edge_idents(const Side& side, std::string_view rule_id) {
  std::set<Ident> out;
  if (const auto it = side.index.rows.find(rule_id); it != side.index.rows.end())
    for (const ViolationEdge& r : it->second) out.insert(ident_of(r));
  for (const Violation* v : side.violations_of(rule_id))
    for (const ViolationEdge& r : v->evidence) out.insert(ident_of(r));
  return out;
}

// Whether the other side sees the same cycle.
bool cycle_known(const Side& self, const Side& other, const Violation& a) {
  // The sets must be equal, not just overlap: a component that grows from {a, b} to {a, b, c}
  // counts as a different cycle on either side. Without an index entry, the other side's own
  // violations are compared in the same way.
  const std::set<std::string> members = self.index.members_of(a);
  if (const auto it = other.index.cycles.find(a.rule_id); it != other.index.cycles.end())
    if (std::find(it->second.begin(), it->second.end(), members) != it->second.end()) return true;
  for (const Violation* q : other.violations_of(a.rule_id))
    if (other.index.members_of(*q) == members) return true;
  return false;
}

}  // namespace

RuleIndex RuleIndex::build(const vesk_graph::types::MergedGraph& graph, std::span<const DeclaredRule> rules) {
  RuleIndex index;
  if (rules.empty()) return index;
  vesk_engine::check::Ctx ctx(graph);
  for (const auto& [holder, rule] : rules) {
    // Rules of other kinds get no entry, and compare then has only their listed evidence to go by.
    if (std::holds_alternative<vesk_code_domain::external_inputs::NoCycle>(rule.kind)) {
      auto comps = vesk_engine::check::rule_cycles(ctx, rule, holder);
      if (!comps) continue;
      std::vector<std::set<std::string>> sets;
      for (const auto& comp : *comps) {
        std::set<std::string> names;
        // Members are stored by name, so the sets of two different graphs can be compared.
        for (vesk_core::NodeId m : comp) names.insert(ctx.locator().locate(m).qname);
        sets.push_back(std::move(names));
      }
      index.cycles.insert_or_assign(rule.id, std::move(sets));
    } else if (std::holds_alternative<vesk_code_domain::external_inputs::ForbidEdge>(rule.kind)) {
      auto rows = vesk_engine::check::forbidden_rows(ctx, rule);
      // A rule that resolves but forbids nothing present may still get an entry with an empty
      // list, which differs from having no entry: compare takes the entry as a full index.
      if (rows) index.rows.insert_or_assign(rule.id, std::move(*rows));
    }
  }
  return index;
}

std::set<std::string> RuleIndex::members_of(const Violation& v) const {
  if (v.evidence.empty()) return {};
  // The set is sorted, so begin is its smallest name. With cycles {a, b, c} and {x, y}, evidence
  // starting at x picks the second. The fallback below sees only the sources of the listed rows.
  const std::string& first = v.evidence.front().from_qname;
  if (const auto it = cycles.find(v.rule_id); it != cycles.end())
    for (const auto& set : it->second)
      if (!set.empty() && *set.begin() == first) return set;
  std::set<std::string> out;
  for (const ViolationEdge& r : v.evidence) out.insert(r.from_qname);
  return out;
}

std::vector<const Violation*> Side::violations_of(std::string_view rule_id) const {
  // The pointers lead into the report, so they hold only while it lives and its violations are not
  // changed.
  std::vector<const Violation*> out;
  for (const Violation& v : report.violations)
    if (v.rule_id == rule_id) out.push_back(&v);
  return out;
}

Violation reduced(const Violation& v, std::uint64_t n, std::vector<ViolationEdge> rows) {
  Violation out;
  out.rule_id = v.rule_id;
  out.rule_kind = v.rule_kind;
  out.decl = v.decl;
  out.severity = v.severity;
  out.count = n;
  // Trimming happens after the caller has counted, so count may exceed the rows kept. The tier
  // comes from the first row, which makes the order of rows matter.
  if (rows.size() > vesk_engine::check::ROW_CAP) rows.resize(vesk_engine::check::ROW_CAP);
  out.tier = rows.empty() ? v.tier : rows.front().tier;
  out.evidence = std::move(rows);
  return out;
}

std::vector<Violation> compare(const Side& self, const Side& other, const std::set<std::string, std::less<>>& skip,
                               std::string_view label, RuleErrors& errors) {
  std::vector<Violation> out;
  for (const Violation& a : self.report.violations) {
    if (skip.contains(a.rule_id)) continue;
    // A cycle is the same cycle when its member set is.
    if (a.rule_kind == "no_cycle") {
      // A cycle is passed on whole, as single rows of it say nothing about whether it is new.
      if (!cycle_known(self, other, a)) out.push_back(a);
      continue;
    }
    const std::set<Ident> theirs = edge_idents(other, a.rule_id);
    const auto indexed = self.index.rows.find(a.rule_id);
    if (a.rule_kind == "forbid_edge" && indexed != self.index.rows.end()) {
      // The index lists every row, so nothing is left unclassed.
      std::set<Ident> ours;
      std::vector<ViolationEdge> rows;
      for (const ViolationEdge& r : indexed->second) {
        ours.insert(ident_of(r));
        if (!theirs.contains(ident_of(r))) rows.push_back(r);
      }
      // Evidence the index does not hold is still considered, and ours keeps a row found in both
      // from being added twice.
      for (const ViolationEdge& r : a.evidence)
        if (!ours.contains(ident_of(r)) && !theirs.contains(ident_of(r))) rows.push_back(r);
      if (rows.empty()) continue;
      vesk_engine::check::sort_rows(rows);
      // The size is read before the call because the order in which arguments are evaluated is not
      // fixed, and the move could empty rows first.
      const std::uint64_t n = rows.size();
      out.push_back(reduced(a, n, std::move(rows)));
      continue;
    }
    // Only the listed rows can be compared.
    std::vector<ViolationEdge> rows;
    for (const ViolationEdge& r : a.evidence)
      if (!theirs.contains(ident_of(r))) rows.push_back(r);
    if (rows.empty()) continue;
    const auto cut = other.violations_of(a.rule_id);
    // If the other side's list was cut, a row missing from it may simply lie beyond the cut. With
    // 100 of 250 rows listed there and 3 rows here outside them, those 3 become an error message
    // and not a violation.
    const auto short_list =
        std::find_if(cut.begin(), cut.end(), [](const Violation* q) { return q->evidence.size() < q->count; });
    if (short_list != cut.end()) {
      const Violation& q = **short_list;
      errors.emplace_back(a.rule_id, fmt::format("the {} lists {} of {} {} rows (check::MAX_EVIDENCE); {} {} row(s) "
                                                 "outside that list are not classed {}",
                                                 other.name, q.evidence.size(), q.count, a.rule_kind, rows.size(),
                                                 self.name, label));
      continue;
    }
    // Here the other list is complete, so the rows found do count. The message only tells that
    // this side may have more, and the count below covers just the rows found.
    if (a.evidence.size() < a.count)
      errors.emplace_back(a.rule_id, fmt::format("the {} lists {} of {} {} rows (check::MAX_EVIDENCE); only the "
                                                 "listed rows are classed {}",
                                                 self.name, a.evidence.size(), a.count, a.rule_kind, label));
    const std::uint64_t n = rows.size();
    out.push_back(reduced(a, n, std::move(rows)));
  }
  return out;
}

}  // namespace vesk_engine::review
