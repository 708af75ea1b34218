#pragma once
// The architecture check: does the code keep the rules declared for it? The
// rules come from the graph's CONSTRAINT cells (overlay stanzas and sidecar
// entries): forbid_edge and no_cycle rules are decided one by one against the
// graph's edges, components, layers and allows build a declared model that the
// reflexion model compares with the dependencies the code has, and invariants
// are listed as unchecked. Reads the graph only; every problem of a rule is an
// entry of the report, never a failure.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vesk/code_domain/external_inputs.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/coverage.h"
#include "vesk/engine/governance/check_rows.h"
#include "vesk/engine/outside/rules.h"

namespace vesk_engine::check {

using vesk_code_domain::external_inputs::ConstraintRule;
using DeclaredRule = vesk_engine::outside::DeclaredRule;

// One broken rule. JSON keys: rule_id, rule_kind, decl, severity, tier, count, evidence.
struct Violation {
  std::string rule_id;    // "reflexion:{from}->{to}" for a divergence
  std::string rule_kind;  // "forbid_edge", "no_cycle" or "divergence"
  std::optional<std::string> decl;
  std::string severity = "VIOLATION";
  std::string tier;
  std::uint64_t count = 0;              // rows before the cut (no_cycle: the cycle component's size)
  std::vector<ViolationEdge> evidence;  // at most ROW_CAP
  bool operator==(const Violation&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: name, paths, layer, nodes, decl.
struct ComponentSummary {
  std::string name;
  std::vector<std::string> paths;
  std::optional<std::string> layer;
  std::uint64_t nodes = 0;
  std::optional<std::string> decl;
  bool operator==(const ComponentSummary&) const = default;
};

// JSON keys: from, to, edges, status, tier, allowed_by.
struct MatrixCell {
  std::string from;
  std::string to;
  std::uint64_t edges = 0;
  std::string status;  // "convergence", "divergence" or "observed"
  std::string tier;
  std::optional<std::string> allowed_by;
  bool operator==(const MatrixCell&) const = default;
};

// JSON keys: from, to, rule_id, decl, tier, caveats.
struct ReflexionAbsence {
  std::string from;
  std::string to;
  std::string rule_id;
  std::optional<std::string> decl;
  std::string tier = "fact";
  std::vector<coverage::CoverageNote> caveats;
  bool operator==(const ReflexionAbsence&) const = default;
};

// JSON keys: files, nodes, edges_to_mapped, sample.
struct Unmapped {
  std::uint64_t files = 0;
  std::uint64_t nodes = 0;
  std::uint64_t edges_to_mapped = 0;
  std::vector<std::string> sample;  // at most UNMAPPED_SAMPLE files, byte order
  bool operator==(const Unmapped&) const = default;
};

inline constexpr std::size_t UNMAPPED_SAMPLE = 50;

// The reflexion model. JSON keys: closed, components, matrix, absences, unmapped, convergences, divergences.
struct Reflexion {
  bool closed = false;
  std::vector<ComponentSummary> components;
  std::vector<MatrixCell> matrix;
  std::vector<ReflexionAbsence> absences;
  Unmapped unmapped;
  std::uint64_t convergences = 0;
  std::uint64_t divergences = 0;
  bool operator==(const Reflexion&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: rules, checked, unchecked, errors ([rule_id, message] pairs), violations, reflexion.
struct CheckReport {
  std::uint64_t rules = 0;
  std::uint64_t checked = 0;
  std::vector<std::string> unchecked;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<Violation> violations;
  std::optional<Reflexion> reflexion;
  bool operator==(const CheckReport&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// One rule decided against the graph: none for a kind that no query decides
// (anything but forbid_edge and no_cycle); an error message; or the
// violations (forbid_edge at most one, no_cycle one per cycle component).
// A rule is declared on a node (`holder`); a no_cycle rule looks for cycles
// only among the nodes of that node's repository.
using Evaluation = std::optional<std::expected<std::vector<Violation>, std::string>>;
Evaluation evaluate(Ctx& ctx, const ConstraintRule& rule, NodeId holder);

// Every row a forbid_edge rule forbids, sorted, before the evidence cap; the
// rule's category or scope error otherwise (also for another kind of rule).
std::expected<std::vector<ViolationEdge>, std::string> forbidden_rows(Ctx& ctx, const ConstraintRule& rule);
// The cyclic components of a no_cycle rule's graph (within the repository of
// its holder), in the cycle search's order; the rule's category or scope error
// otherwise.
std::expected<std::vector<std::vector<NodeId>>, std::string> rule_cycles(Ctx& ctx, const ConstraintRule& rule,
                                                                        NodeId holder);

// Every rule of the list against the graph, in list order; prints the
// "[check]" summary line (and the tier line when something is violated).
CheckReport check_rules(const MergedGraph& graph, std::span<const DeclaredRule> rules);

// A repository of the graph and its root directory.
using RepoRoot = std::pair<vesk_core::RepoId, std::string>;

// The graph's own declared rules (outside::declared_constraints), checked;
// then, for each repository whose root is given, every rule, component and
// layer stanza of its `.vesk/overlay.toml` that the graph does not hold is an
// error (its id, where it is declared and why it is not applied) and a
// constraint stanza counts among the rules, so a declared rule is never
// silently left out. A file set aside whole gives its warning as the error of
// the id ".vesk/overlay.toml".
CheckReport check(const MergedGraph& graph, std::span<const RepoRoot> roots = {});

}  // namespace vesk_engine::check
