// The check driver: rules sorted to their evaluators, the declared model and
// the reflexion model run, everything collected into one report.
#include "vesk/engine/governance/check.h"

#include <algorithm>

#include <fmt/format.h>

#include "governance/check_model.h"
#include "vesk/core/diag.h"

namespace vesk_engine::check {

namespace {

namespace ei = vesk_code_domain::external_inputs;
using vesk_core::json::Writer;

// Components and layers describe the model other rules are held against; they are not checked
// themselves and do not count as rules.
bool is_declaration(const ConstraintRule& rule) {
  return std::holds_alternative<ei::Component>(rule.kind) || std::holds_alternative<ei::Layer>(rule.kind);
}

}  // namespace

// `count` can be larger than the evidence list, because the evaluators cap the rows but not the
// count.
void Violation::write(Writer& w) const {
  w.begin_object().field("rule_id", rule_id).field("rule_kind", rule_kind).field_or_null("decl", decl);
  w.field("severity", severity).field("tier", tier).field("count", count).key("evidence").begin_array();
  for (const ViolationEdge& e : evidence) e.write(w);
  w.end_array().end_object();
}

void Reflexion::write(Writer& w) const {
  // Each section is opened at the end of one chain and closed at the start of the next, so a
  // statement moved or dropped here unbalances the JSON.
  w.begin_object().field("closed", closed).key("components").begin_array();
  for (const ComponentSummary& c : components) {
    w.begin_object().field("name", c.name).list("paths", c.paths);
    w.field_or_null("layer", c.layer).field("nodes", c.nodes).field_or_null("decl", c.decl).end_object();
  }
  w.end_array().key("matrix").begin_array();
  for (const MatrixCell& m : matrix) {
    w.begin_object().field("from", m.from).field("to", m.to).field("edges", m.edges).field("status", m.status);
    w.field("tier", m.tier).field_or_null("allowed_by", m.allowed_by).end_object();
  }
  w.end_array().key("absences").begin_array();
  for (const ReflexionAbsence& a : absences) {
    w.begin_object().field("from", a.from).field("to", a.to).field("rule_id", a.rule_id);
    w.field_or_null("decl", a.decl).field("tier", a.tier).key("caveats").begin_array();
    for (const coverage::CoverageNote& c : a.caveats) c.write(w);
    w.end_array().end_object();
  }
  w.end_array().key("unmapped").begin_object().field("files", unmapped.files).field("nodes", unmapped.nodes);
  w.field("edges_to_mapped", unmapped.edges_to_mapped);
  w.list("sample", unmapped.sample);
  w.end_object().field("convergences", convergences).field("divergences", divergences).end_object();
}

// Each error is a two-element array of id and message, not an object. `reflexion` is null when no
// component was declared.
void CheckReport::write(Writer& w) const {
  w.begin_object().field("rules", rules).field("checked", checked).list("unchecked", unchecked);
  w.key("errors").begin_array();
  for (const auto& [id, message] : errors) w.begin_array().string(id).string(message).end_array();
  w.end_array().key("violations").begin_array();
  for (const Violation& v : violations) v.write(w);
  w.end_array().field_or_null("reflexion", reflexion).end_object();
}

namespace {

// Every rule of the list against the graph, in list order; no line printed.
CheckReport evaluate_rules(const MergedGraph& graph, std::span<const DeclaredRule> input) {
  CheckReport report;
  // 1. Declarations for the model, rules for the evaluators, each in input order.
  std::vector<const ConstraintRule*> declarations;
  // The whole pair is kept, not just the rule, because evaluate() also needs the node that holds
  // it. Both lists point into `input`.
  std::vector<const DeclaredRule*> rules;
  for (const DeclaredRule& declared : input) {
    if (is_declaration(declared.second)) {
      declarations.push_back(&declared.second);
    } else {
      rules.push_back(&declared);
    }
  }
  // Declarations are left out: two components, a layer and three forbid_edge rules give rules=3.
  report.rules = rules.size();

  // 2-7. Nothing is built for an empty input.
  if (!declarations.empty() || !rules.empty()) {
    Ctx ctx(graph);
    ModelEdb model = ModelEdb::declare(declarations);
    for (const auto* declared : rules) {
      const ConstraintRule* rule = &declared->second;
      // An allow rule is not evaluated alone. It joins the model, so every one must be admitted
      // before evaluate_model() runs below; being admitted is what counts as checked.
      if (std::holds_alternative<ei::Allow>(rule->kind)) {
        if (auto error = model.admit_allow(*rule)) {
          report.errors.emplace_back(rule->id, std::move(*error));
        } else {
          ++report.checked;
        }
        continue;
      }
      Evaluation outcome = evaluate(ctx, *rule, declared->first);
      // Three outcomes: no value means that no evaluator handles the kind, an error means that the
      // rule could not be run, and a list means that it was checked. An empty list is a rule that
      // holds.
      if (!outcome) {
        report.unchecked.push_back(rule->id);
      } else if (!*outcome) {
        report.errors.emplace_back(rule->id, std::move(outcome->error()));
      } else {
        ++report.checked;
        for (Violation& v : **outcome) report.violations.push_back(std::move(v));
      }
    }
    // Taken out before the model is moved into evaluate_model(), and outside the test for
    // components, so that declaration errors are reported even when no component is left.
    for (auto& e : model.errors) report.errors.push_back(std::move(e));
    model.errors.clear();
    // Without components there is nothing to map nodes to, so `reflexion` stays unset. Divergences
    // join the ordinary violations and are sorted with them.
    if (!model.components.empty()) {
      auto [reflexion, divergences] = evaluate_model(ctx, std::move(model));
      for (Violation& v : divergences) report.violations.push_back(std::move(v));
      report.reflexion = std::move(reflexion);
    }
  }

  // 8. Violations by rule id; one rule's violations keep their order.
  std::stable_sort(report.violations.begin(), report.violations.end(),
                   [](const Violation& a, const Violation& b) { return a.rule_id < b.rule_id; });
  return report;
}

// 9. The summary line, and the tier line when something is violated.
void print_summary(const CheckReport& report) {
  // `tiers` is indexed by tier_rank(): 0 fact, 1 derived, 2 heuristic; a higher rank is not
  // counted. Violations of other kinds than the two named ones show up only in the total, so the
  // two counts need not add up to it.
  std::uint64_t forbid = 0, cycles = 0, tiers[3] = {0, 0, 0};
  for (const Violation& v : report.violations) {
    forbid += v.rule_kind == "forbid_edge";
    cycles += v.rule_kind == "no_cycle";
    if (const int t = tier_rank(v.tier); t < 3) ++tiers[t];
  }
  vesk_core::diag::diag_line(
      fmt::format("[check] rules={} checked={} violations={} (forbid_edge={} no_cycle={}) unchecked={} errors={}",
                  report.rules, report.checked, report.violations.size(), forbid, cycles, report.unchecked.size(),
                  report.errors.size()));
  if (!report.violations.empty()) {
    vesk_core::diag::diag_line(
        fmt::format("[check] tiers fact={} derived={} heuristic={}", tiers[0], tiers[1], tiers[2]));
  }
}

}  // namespace

// For a list of rules the caller supplies; check() takes the rules from the graph and adds the
// overlay's errors.
CheckReport check_rules(const MergedGraph& graph, std::span<const DeclaredRule> input) {
  CheckReport report = evaluate_rules(graph, input);
  print_summary(report);
  return report;
}

CheckReport check(const MergedGraph& graph, std::span<const RepoRoot> roots) {
  const std::vector<DeclaredRule> rules = outside::declared_constraints(graph);
  // Evaluated without printing, because the loop below still adds errors and rules that the
  // summary must include.
  CheckReport report = evaluate_rules(graph, rules);
  // The overlay stanzas that never became a rule of the graph: each is an
  // error that says why, and a rule among the declared ones.
  for (const auto& [repo, root] : roots) {
    const auto loaded = vesk_code_domain::vesk_config::load(root);
    if (!loaded) continue;
    // The repository is named only when there are several, as the message is unambiguous with one.
    const std::string where = roots.size() > 1 ? fmt::format(" (repository {})", root) : std::string();
    // An ignored overlay yields one error per warning, filed under the overlay's file name for
    // lack of a rule id. The rule count stays as it is, since no stanza was read as a rule.
    if (loaded->ignored) {
      for (const std::string& w : loaded->warnings)
        report.errors.emplace_back(std::string(vesk_code_domain::vesk_config::OVERLAY_FILE),
                                   fmt::format("{}{}; none of its rules is checked", w, where));
      continue;
    }
    for (const outside::UnappliedStanza& u : outside::unapplied_stanzas(graph, repo, *loaded)) {
      // Only constraint stanzas count as rules; any other unapplied stanza adds an error alone.
      report.rules += u.kind == "constraint";
      const std::string decl = fmt::format("{}:{}", vesk_code_domain::vesk_config::OVERLAY_FILE, u.line);
      report.errors.emplace_back(u.id.empty() ? decl : u.id, fmt::format("{} {}{}", decl, u.reason, where));
    }
  }
  print_summary(report);
  return report;
}

}  // namespace vesk_engine::check
