#pragma once
// The constant tables that tell the generic graph algorithms what a domain's
// nodes and edges mean: entry points, carry categories, effect sinks,
// activation weights and profiles, community weights.
//
// Every table is a read-only span over static storage, kept in its order; the
// record is a literal type so a domain can define its tables as constants.
// Every lookup is a linear scan in table order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vesk/activation/activation_config.h"
#include "vesk/core/ids.h"

namespace vesk_activation {

struct NodeKindName {
  vesk_core::NodeKindId id;
  std::string_view name;
};
struct EdgeCategoryName {
  vesk_core::EdgeCategoryId id;
  std::string_view name;
};
struct CellTypeName {
  vesk_core::CellTypeId id;
  std::string_view name;
};

// Names that make a node of the listed kinds an entry point.
struct NameRule {
  std::span<const vesk_core::NodeKindId> kinds;
  std::span<const std::string_view> exact;     // bytewise, case-sensitive equality
  std::span<const std::string_view> prefixes;  // bytewise, case-sensitive prefix
};

struct EntryRule {
  std::span<const vesk_core::NodeKindId> kinds;
  std::span<const vesk_core::NodeKindId> roles;  // role kinds that make a node an entry point
  std::span<const NameRule> name_rules;

  // kind: none when the caller has no kind for the node; name: the node's short
  // name (empty when unknown); roles: the role kinds the node plays.
  bool is_entry(std::optional<vesk_core::NodeKindId> kind, std::string_view name,
                std::span<const vesk_core::NodeKindId> roles) const;
};

// One class of side effect: nodes of `kinds` reached through `categories`.
struct EffectSink {
  std::string_view name;  // e.g. "db", "queue_produce"
  std::span<const vesk_core::NodeKindId> kinds;
  std::span<const vesk_core::EdgeCategoryId> categories;
};

struct CategoryWeight {
  vesk_core::EdgeCategoryId category;
  double weight = 0.0;
};

struct ActivationProfile {
  std::string_view name;
  std::span<const CategoryWeight> weights;  // laid over the base weights
};

struct CommunityWeight {
  vesk_core::EdgeCategoryId category;
  std::uint32_t weight = 0;
};

// The matching sink and its 0-based position in `effect_sinks`.
struct EffectSinkMatch {
  std::size_t index = 0;
  const EffectSink* sink = nullptr;
};

struct DomainTables {
  std::string_view name;
  std::span<const NodeKindName> node_kinds;          // id order
  std::span<const EdgeCategoryName> edge_categories;  // id order
  std::span<const CellTypeName> cell_types;          // id order
  EntryRule entry;
  std::span<const vesk_core::EdgeCategoryId> carry_categories;
  std::span<const EffectSink> effect_sinks;  // priority order
  std::span<const CategoryWeight> base_weights;
  std::span<const ActivationProfile> profiles;
  std::span<const CommunityWeight> community_weights;

  // The first sink listing both the kind and the category.
  std::optional<EffectSinkMatch> effect_sink(vesk_core::NodeKindId kind, vesk_core::EdgeCategoryId category) const;
  // Whether the category carries impact, flow and reachability.
  bool carries(vesk_core::EdgeCategoryId category) const;
  // The category's community weight; 0 (takes no part) when not listed.
  std::uint32_t community_weight(vesk_core::EdgeCategoryId category) const;
  // Defaults plus the base weights, with the named profile's weights laid over
  // them. No name, or a name no profile has, gives the base weights alone.
  ActivationConfig activation_config(std::optional<std::string_view> profile) const;
};

}  // namespace vesk_activation
