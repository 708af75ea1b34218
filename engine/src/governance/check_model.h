#pragma once
// The declared side of the reflexion model: components with the paths they
// own, the layer each component sits in and the admitted allows. Problems
// become (rule id, message) errors; the rest of the model still stands.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vesk/engine/governance/check.h"

namespace vesk_engine::check {

struct ComponentDecl {
  std::string name;
  std::vector<std::string> paths;  // as written, first-met order, no exact repeats
  std::optional<std::string> decl;  // of the first stanza
  std::string id;                   // of the first stanza
};

struct LayerFact {
  std::string name;
  std::uint32_t rank = 0;
  bool strict = false;
};

using RuleRef = std::pair<std::string, std::optional<std::string>>;  // (id, decl)

struct ModelEdb {
  std::vector<ComponentDecl> components;  // by name; the position is the component index
  std::map<std::string, std::size_t, std::less<>> index;
  std::map<std::string, std::size_t, std::less<>> owners;  // norm(path) -> component index
  std::map<std::size_t, LayerFact> layers;
  std::map<std::pair<std::size_t, std::size_t>, std::vector<RuleRef>> allows;
  std::vector<EdgeCategoryId> categories;  // named by admitted allows, first-met order
  std::vector<std::pair<std::string, std::string>> errors;
  std::set<std::tuple<std::size_t, std::size_t, std::string>> allow_ids;  // admitted (from, to, id)

  // Components and layers from the component and layer rules, in input order.
  static ModelEdb declare(std::span<const ConstraintRule* const> declarations);
  // Records one allow rule; the error message when it cannot be admitted.
  std::optional<std::string> admit_allow(const ConstraintRule& rule);
};

// A declared path as the owners map keys it: leading "./" and "/" and trailing
// "/" removed, "." for what is left empty.
std::string norm_path(std::string_view path);

// The reflexion model of the declared components against the graph's
// dependencies, and one divergence violation per forbidden dependency; prints
// the "[reflexion]" line.
std::pair<Reflexion, std::vector<Violation>> evaluate_model(Ctx& ctx, ModelEdb model);

}  // namespace vesk_engine::check
