/*
 * Builds the two inputs of an architecture check by hand, a graph and a list of rules. Nodes and
 * edges go into a Repo through helpers that return that same Repo, so calls chain, and the test
 * then moves it into merged to get the graph. The rule makers all end in one function that fills
 * the common fields, and held then attaches an owner node to each finished rule. The using lines
 * give the test files their short names for kinds, categories and rule types.
 */
#pragma once
// Hand-built graphs and rules for the architecture-check tests; each test file
// opens a namespace of its own inside this one.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answers/fixture.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/check.h"

namespace check_fixture {

using answers_fixture::MergedGraph;
using answers_fixture::Repo;
using answers_fixture::merged;
using answers_fixture::on_small_stack;
using answers_fixture::position;
using vesk_code_domain::evidence::Evidence;
using vesk_code_domain::external_inputs::ConstraintRule;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_engine::check::DeclaredRule;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace ei = vesk_code_domain::external_inputs;

// A node of the kind with its file and 0-based line.
inline Repo& at(Repo& r, std::uint64_t id, const std::string& qname, vesk_core::NodeKindId kind,
                const std::string& file, std::uint64_t line = 0) {
  // Start and end are the same line, so the node covers one line.
  return r.fn(id, qname, kind, {position(file, line, line)});
}

// An edge carrying an evidence record.
inline Repo& cited(Repo& r, std::uint64_t from, std::uint64_t to, EdgeCategoryId category, const Evidence& evidence) {
  r.edge(from, to, category);
  // The record goes on the last edge of the list, so this must directly follow the call that
  // appends the edge.
  r.g.edges.back().cells.push_back(evidence.to_cell());
  return r;
}

// The line is passed on 0-based, as evidence stores it; a reported row shows it one higher.
inline Evidence site(const std::string& emitter, const std::string& file, std::uint32_t line) {
  return Evidence::make(emitter).at(file, line);
}

// The source text is fixed to overlay for all rules made here. Without a decl the field stays
// empty rather than holding an empty string.
inline ConstraintRule rule(std::string id, ei::ConstraintKind kind, std::vector<std::string> categories = {},
                           std::optional<std::string> decl = std::nullopt) {
  return ConstraintRule{std::move(id), "overlay", std::move(decl), std::move(kind), std::move(categories)};
}
inline ConstraintRule forbid(std::string id, std::string from, std::string to, std::vector<std::string> cats = {}) {
  return rule(std::move(id), ei::ForbidEdge{std::move(from), std::move(to)}, std::move(cats));
}
inline ConstraintRule no_cycle(std::string id, std::optional<std::string> scope, std::vector<std::string> cats = {}) {
  return rule(std::move(id), ei::NoCycle{std::move(scope)}, std::move(cats));
}
inline ConstraintRule component(std::string id, std::string name, std::vector<std::string> paths,
                                std::optional<std::string> decl = std::nullopt) {
  // A component takes no categories, so the list is passed empty to reach the decl argument behind
  // it.
  return rule(std::move(id), ei::Component{std::move(name), std::move(paths)}, {}, std::move(decl));
}
inline ConstraintRule layer(std::string id, std::string name, std::uint32_t rank, std::vector<std::string> comps,
                            bool strict = false) {
  return rule(std::move(id), ei::Layer{std::move(name), rank, std::move(comps), strict});
}
inline ConstraintRule allow(std::string id, std::string from, std::string to, std::vector<std::string> cats = {}) {
  return rule(std::move(id), ei::Allow{std::move(from), std::move(to)}, std::move(cats));
}

// Rules as the graph would hand them over: all held by one node.
inline std::vector<DeclaredRule> held(std::vector<ConstraintRule> rules) {
  // The rules arrive by value so that each can be moved out, and their order is kept.
  std::vector<DeclaredRule> out;
  for (ConstraintRule& r : rules) out.emplace_back(NodeId{1}, std::move(r));
  return out;
}

}  // namespace check_fixture
