/*
 * Answers domain questions by scanning small configured tables: whether a node is an entry point,
 * which sink an edge reaches, and what weight a category has. Where several rows could match, the
 * effect and community lookups take the first, so row order matters.
 */
#include "vesk/activation/domain_tables.h"

#include <algorithm>

namespace vesk_activation {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;

namespace {

template <class T>
bool has(std::span<const T> list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Roles are checked first, so a node of unknown kind can still qualify through a role; without a
// kind nothing further can match.
bool EntryRule::is_entry(std::optional<NodeKindId> kind, std::string_view name,
                         std::span<const NodeKindId> node_roles) const {
  for (NodeKindId role : node_roles) {
    if (has(roles, role)) return true;
  }
  if (!kind) return false;
  if (has(kinds, *kind)) return true;
  for (const NameRule& rule : name_rules) {
    // A name counts only for the kinds its rule lists, by exact match or by prefix, and case
    // matters.
    if (!has(rule.kinds, *kind)) continue;
    for (std::string_view e : rule.exact) {
      if (name == e) return true;
    }
    for (std::string_view p : rule.prefixes) {
      if (name.starts_with(p)) return true;
    }
  }
  return false;
}

std::optional<EffectSinkMatch> DomainTables::effect_sink(NodeKindId kind, EdgeCategoryId category) const {
  for (std::size_t i = 0; i < effect_sinks.size(); ++i) {
    const EffectSink& sink = effect_sinks[i];
    // Kind and category must match within the same row. The result points at that table row and is
    // valid only as long as the table.
    if (has(sink.kinds, kind) && has(sink.categories, category)) return EffectSinkMatch{i, &sink};
  }
  return std::nullopt;
}

bool DomainTables::carries(EdgeCategoryId category) const { return has(carry_categories, category); }

std::uint32_t DomainTables::community_weight(EdgeCategoryId category) const {
  for (const CommunityWeight& w : community_weights) {
    if (w.category == category) return w.weight;
  }
  return 0;
}

ActivationConfig DomainTables::activation_config(std::optional<std::string_view> profile) const {
  ActivationConfig config;  // damping 0.5, top_k 50, 100 iterations, tolerance 1e-6, Forward, specificity 0
  // Base weights go in first and a profile then overwrites only the categories it names: base {1:
  // 0.5, 2: 1.0} with profile {2: 3.0} gives {1: 0.5, 2: 3.0}. An unknown profile name leaves the
  // base weights.
  for (const CategoryWeight& w : base_weights) config.weights[w.category] = w.weight;
  if (profile) {
    for (const ActivationProfile& p : profiles) {
      if (p.name != *profile) continue;
      for (const CategoryWeight& w : p.weights) config.weights[w.category] = w.weight;
      break;
    }
  }
  return config;
}

}  // namespace vesk_activation
