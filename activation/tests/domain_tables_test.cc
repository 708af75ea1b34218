#include "vesk/activation/domain_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace vesk_activation {
namespace {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;

constexpr NodeKindId K1{1}, K2{2}, K3{3}, K4{4}, K9{9};
constexpr EdgeCategoryId C1{1}, C2{2}, C3{3}, C4{4}, C5{5};

// A small domain, independent of the code domain's values.
constexpr std::array ENTRY_KINDS = {K1};
constexpr std::array ENTRY_ROLES = {K9};
constexpr std::array RULE_KINDS = {K2};
constexpr std::array<std::string_view, 1> RULE_EXACT = {"main"};
constexpr std::array<std::string_view, 2> RULE_PREFIXES = {"test", "on_"};
constexpr std::array RULE2_KINDS = {K3};
constexpr std::array<std::string_view, 0> RULE2_EXACT = {};
constexpr std::array<std::string_view, 1> RULE2_PREFIXES = {"handle"};
constexpr std::array NAME_RULES = {NameRule{RULE_KINDS, RULE_EXACT, RULE_PREFIXES},
                                   NameRule{RULE2_KINDS, RULE2_EXACT, RULE2_PREFIXES}};
constexpr std::array CARRY = {C2, C1};
constexpr std::array SINK_A_KINDS = {K3, K4};
constexpr std::array SINK_A_CATS = {C1};
constexpr std::array SINK_B_KINDS = {K4};
constexpr std::array SINK_B_CATS = {C2, C3};
constexpr std::array SINKS = {EffectSink{"a", SINK_A_KINDS, SINK_A_CATS}, EffectSink{"b", SINK_B_KINDS, SINK_B_CATS}};
constexpr std::array BASE = {CategoryWeight{C1, 5.0}, CategoryWeight{C2, 3.0}, CategoryWeight{C3, 0.0}};
constexpr std::array P_UP = {CategoryWeight{C2, 7.0}, CategoryWeight{C4, 2.0}};
constexpr std::array P_OFF = {CategoryWeight{C1, 0.0}};
constexpr std::array PROFILES = {ActivationProfile{"up", P_UP}, ActivationProfile{"off", P_OFF},
                                 ActivationProfile{"up", P_OFF}};
constexpr std::array COMMUNITY = {CommunityWeight{C1, 4}, CommunityWeight{C3, 2}, CommunityWeight{C1, 9}};

constexpr DomainTables TABLES{
    .name = "toy",
    .node_kinds = {},
    .edge_categories = {},
    .cell_types = {},
    .entry = {ENTRY_KINDS, ENTRY_ROLES, NAME_RULES},
    .carry_categories = CARRY,
    .effect_sinks = SINKS,
    .base_weights = BASE,
    .profiles = PROFILES,
    .community_weights = COMMUNITY,
};

TEST(EntryRule, IsEntry) {
  struct Case {
    std::optional<NodeKindId> kind;
    std::string_view name;
    std::vector<NodeKindId> roles;
    bool want;
  };
  const std::vector<Case> cases = {
      {K1, "", {}, true},                // entry kind
      {std::nullopt, "main", {}, false},  // no kind: only roles count
      {std::nullopt, "", {K4, K9}, true},
      {K4, "main", {K9}, true},
      {K2, "main", {}, true},
      {K2, "Main", {}, false},  // case-sensitive
      {K2, "mainly", {}, false},  // exact, not prefix
      {K2, "testing", {}, true},
      {K2, "tes", {}, false},  // shorter than the prefix
      {K2, "on_click", {}, true},
      {K2, "handleIt", {}, false},  // the rule for K3 does not apply to K2
      {K3, "handleIt", {}, true},
      {K3, "main", {}, false},
      {K4, "main", {K1}, false},  // K1 is an entry kind, not an entry role
      {K4, "test", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TABLES.entry.is_entry(c.kind, c.name, c.roles), c.want)
        << (c.kind ? c.kind->value : 0) << " '" << c.name << "'";
  }
}

TEST(DomainTables, EffectSinkScansPastSinksMissingTheCategory) {
  auto m = TABLES.effect_sink(K4, C1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, 0u);
  EXPECT_EQ(m->sink->name, "a");
  // Sink "a" lists K4 but not C3: the scan goes on to "b".
  m = TABLES.effect_sink(K4, C3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, 1u);
  EXPECT_EQ(m->sink, &TABLES.effect_sinks[1]);
  EXPECT_FALSE(TABLES.effect_sink(K3, C2));  // K3 only in "a", which lacks C2
  EXPECT_FALSE(TABLES.effect_sink(K1, C1));
}

TEST(DomainTables, CarriesAndCommunityWeight) {
  EXPECT_TRUE(TABLES.carries(C1));
  EXPECT_TRUE(TABLES.carries(C2));
  EXPECT_FALSE(TABLES.carries(C3));
  EXPECT_EQ(TABLES.community_weight(C1), 4u);  // first row wins
  EXPECT_EQ(TABLES.community_weight(C3), 2u);
  EXPECT_EQ(TABLES.community_weight(C5), 0u);
}

std::map<std::uint32_t, double> weights_of(const ActivationConfig& c) {
  std::map<std::uint32_t, double> m;
  for (const auto& [k, v] : c.weights) m[k.value] = v;
  return m;
}

TEST(DomainTables, ActivationConfigDefaultsAndProfiles) {
  const ActivationConfig base = TABLES.activation_config(std::nullopt);
  EXPECT_EQ(base.damping, 0.5);
  EXPECT_EQ(base.top_k, 50u);
  EXPECT_EQ(base.max_iterations, 100u);
  EXPECT_EQ(base.tolerance, 1e-6);
  EXPECT_EQ(base.walk, Walk::Forward);
  EXPECT_EQ(base.degree_specificity, 0);
  const std::map<std::uint32_t, double> base_w = {{1, 5.0}, {2, 3.0}, {3, 0.0}};
  EXPECT_EQ(weights_of(base), base_w);

  // Unknown names (and case differences) leave the base weights.
  for (std::string_view unknown : {"default", "Up", "", "up "}) {
    EXPECT_EQ(weights_of(TABLES.activation_config(unknown)), base_w) << unknown;
  }
  // The first profile of that name is laid over the base.
  EXPECT_EQ(weights_of(TABLES.activation_config("up")),
            (std::map<std::uint32_t, double>{{1, 5.0}, {2, 7.0}, {3, 0.0}, {4, 2.0}}));
  // A profile weight of 0 switches a positively weighted base category off.
  EXPECT_EQ(weights_of(TABLES.activation_config("off")).at(1), 0.0);
  // Only the weights change with a profile.
  const ActivationConfig up = TABLES.activation_config("up");
  EXPECT_EQ(up.top_k, 50u);
  EXPECT_EQ(up.walk, Walk::Forward);
}

}  // namespace
}  // namespace vesk_activation
