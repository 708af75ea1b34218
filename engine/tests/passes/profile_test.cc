/*
 * Pins the static profile of the code domain: name tables, the rule for entry points, carried edge
 * categories, effect sinks, and the weights for activation and communities. The tests share one
 * constant reference to the profile and need no setup or order among themselves. Lists are
 * compared together with their order, and lookups are tried with inputs they must refuse as well
 * as those they accept, so a changed table row shows up here as a failed expectation.
 */
#include "vesk/engine/passes/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/core/vocabulary.h"

namespace vesk_engine::profile {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;

const vesk_activation::DomainTables& T = CODE_PROFILE;

// Both parameters are deduced, and deduction allows no conversion, so the tables passed in must
// already be spans of const rows.
template <class Row, std::size_t N>
void expect_name_table(std::span<const Row> rows, const std::array<std::string_view, N>& names) {
  // A fatal failure only leaves this helper and not the calling test, so the remaining tables are
  // still checked.
  ASSERT_EQ(rows.size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    // Ids start at 1 and have no gaps, so a row's position is its id minus one. Other lookups in
    // these tests rely on that.
    EXPECT_EQ(rows[i].id.value, i + 1);
    EXPECT_EQ(rows[i].name, names[i]);
  }
}

std::vector<std::string> category_names(std::span<const EdgeCategoryId> ids) {
  std::vector<std::string> out;
  // Id 1 is the first name. at() throws for an id outside the table, including 0.
  for (EdgeCategoryId c : ids) out.emplace_back(ec::NAMES.at(c.value - 1));
  return out;
}

TEST(CodeProfile, NameTables) {
  EXPECT_EQ(T.name, "code");
  expect_name_table(T.node_kinds, nk::NAMES);
  expect_name_table(T.edge_categories, ec::NAMES);
  expect_name_table(T.cell_types, vesk_core::cell_type::NAMES);
}

TEST(CodeProfile, EntryRuleAndEntryKinds) {
  const std::vector<NodeKindId> want = {nk::ROUTE,         nk::GRPC_SERVICE,     nk::GRPC_SERVER, nk::RPC_PROCEDURE,
                                        nk::QUEUE_CONSUMER, nk::GRAPHQL_RESOLVER, nk::WS_HANDLER,  nk::EVENT_HANDLER,
                                        nk::CLI_COMMAND,   nk::CRON_JOB,         nk::COMPONENT};
  EXPECT_EQ(std::vector<NodeKindId>(T.entry.kinds.begin(), T.entry.kinds.end()), want);
  const auto kinds = entry_kinds();
  EXPECT_EQ(std::vector<NodeKindId>(kinds.begin(), kinds.end()), want);
  // COMPONENT counts both as a kind and as a role, so a function that plays the component role is
  // an entry although its own kind is not listed.
  EXPECT_EQ(std::vector<NodeKindId>(T.entry.roles.begin(), T.entry.roles.end()), std::vector{nk::COMPONENT});
  ASSERT_EQ(T.entry.name_rules.size(), 1u);
  const auto& rule = T.entry.name_rules[0];
  // The name rule is limited to functions and methods, so a class called "main" does not qualify.
  EXPECT_EQ(std::vector<NodeKindId>(rule.kinds.begin(), rule.kinds.end()), (std::vector{nk::FUNCTION, nk::METHOD}));
  EXPECT_EQ(std::vector<std::string_view>(rule.exact.begin(), rule.exact.end()), std::vector<std::string_view>{"main"});
  EXPECT_EQ(std::vector<std::string_view>(rule.prefixes.begin(), rule.prefixes.end()),
            (std::vector<std::string_view>{"test", "Test"}));
}

TEST(CodeProfile, IsEntryCases) {
  struct Case {
    std::optional<NodeKindId> kind;
    std::string_view name;
    std::vector<NodeKindId> roles;
    bool want;
  };
  // Kind, name and role each suffice alone. Prefixes are plain text, so "testing" and "Testable"
  // match although they are single words, while the exact name is case sensitive and "Main" fails.
  // Without a kind the name rule cannot apply, but a role still can.
  const std::vector<Case> cases = {
      {nk::FUNCTION, "main", {}, true},      {nk::FUNCTION, "testLogin", {}, true},
      {nk::FUNCTION, "TestLogin", {}, true}, {nk::METHOD, "testing", {}, true},
      {nk::METHOD, "Testable", {}, true},    {nk::FUNCTION, "Main", {}, false},
      {nk::FUNCTION, "helper", {}, false},   {nk::CLASS, "main", {}, false},
      {nk::CRON_JOB, "", {}, true},          {nk::FUNCTION, "render", {nk::COMPONENT}, true},
      {std::nullopt, "", {nk::COMPONENT}, true}, {std::nullopt, "main", {}, false},
      {nk::CLASS, "x", {nk::HOOK}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(T.entry.is_entry(c.kind, c.name, c.roles), c.want)
        << (c.kind ? c.kind->value : 0) << " '" << c.name << "'";
  }
}

TEST(CodeProfile, CarryCategoriesInOrder) {
  EXPECT_EQ(category_names(T.carry_categories),
            (std::vector<std::string>{"CALLS",         "USES",          "HTTP_CALLS",    "GRPC_CALLS",
                                      "RPC_CALLS",     "GRAPHQL_CALLS", "QUEUE_FLOWS",   "WS_CONNECTS",
                                      "EVENT_FLOWS",   "CLI_INVOKES",   "NAVIGATES_TO",  "HANDLED_BY",
                                      "INJECTS",       "ACCESSES_DATA", "TESTS",         "DOCUMENTS",
                                      "IMPLEMENTS",    "INHERITS_FROM", "RETURNS_TYPE",  "SHARES_SCHEMA",
                                      "SHARES_DATA_ENTITY", "INFRA_REFERENCES", "DEPENDS_ON", "SCHEDULES",
                                      "READS_CONFIG",  "DEFINES_CONFIG"}));
  EXPECT_TRUE(T.carries(ec::CALLS));
  // Containment, imports and shared change history are missing from the list above, and the lookup
  // must refuse them.
  EXPECT_FALSE(T.carries(ec::CONTAINS));
  EXPECT_FALSE(T.carries(ec::IMPORTS));
  EXPECT_FALSE(T.carries(ec::CO_CHANGES));
}

TEST(CodeProfile, EffectSinks) {
  std::vector<std::string_view> names;
  for (const auto& s : T.effect_sinks) names.push_back(s.name);
  // The order is part of the contract, since a lookup reports a sink by its index and the cases
  // below expect those numbers.
  EXPECT_EQ(names, (std::vector<std::string_view>{"db", "email", "queue_produce", "http_call", "event_emit", "rpc_call",
                                                  "ws_send", "graphql_op"}));
  struct Case {
    NodeKindId kind;
    EdgeCategoryId category;
    std::optional<std::size_t> want;
  };
  // A match needs both kind and category: DATABASE reaches sink 0 through ACCESSES_DATA but
  // nothing through USES. Different kinds can share a sink, as RPC_CALL and GRPC_CLIENT share 5.
  const std::vector<Case> cases = {
      {nk::DATABASE, ec::ACCESSES_DATA, 0}, {nk::SEARCH_INDEX, ec::ACCESSES_DATA, 0},
      {nk::EMAIL_SERVICE, ec::ACCESSES_DATA, 1}, {nk::QUEUE_PRODUCER, ec::USES, 2},
      {nk::ENDPOINT, ec::CALLS, 3},         {nk::ENDPOINT, ec::USES, 3},
      {nk::EVENT_EMITTER, ec::USES, 4},     {nk::RPC_CALL, ec::CALLS, 5},
      {nk::GRPC_CLIENT, ec::USES, 5},       {nk::WS_CLIENT, ec::USES, 6},
      {nk::GRAPHQL_OPERATION, ec::USES, 7}, {nk::DATABASE, ec::USES, std::nullopt},
      {nk::QUEUE_PRODUCER, ec::CALLS, std::nullopt}, {nk::FUNCTION, ec::CALLS, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto m = T.effect_sink(c.kind, c.category);
    // Reduces the match to its index, so that "no sink" and an index compare as plain optionals.
    EXPECT_EQ(m ? std::optional<std::size_t>(m->index) : std::nullopt, c.want)
        << nk::NAMES[c.kind.value - 1] << " " << ec::NAMES[c.category.value - 1];
  }
}

TEST(CodeProfile, ActivationWeightsAndProfiles) {
  EXPECT_EQ(T.base_weights.size(), 20u);
  std::vector<std::string_view> names;
  for (const auto& p : T.profiles) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"repair", "review", "onboard", "centrality"}));

  // Without a profile name the configuration consists of the base weights alone.
  const auto base = T.activation_config(std::nullopt);
  EXPECT_EQ(base.weights.size(), 20u);
  EXPECT_EQ(base.weights.at(ec::CALLS), 5.0);
  EXPECT_EQ(base.weights.at(ec::DOCUMENTS), 0.5);
  // The zero has to be written out. A category missing from the map weighs 1.0, so removing this
  // entry would raise its weight instead of leaving it silent.
  EXPECT_EQ(base.weights.at(ec::CO_CHANGES), 0.0);
  EXPECT_FALSE(base.weights.contains(ec::ACCESSES_DATA));  // weighs 1.0 by absence
  // "default" is not among the four profile names, yet it is accepted and gives the base weights.
  EXPECT_EQ(T.activation_config("default").weights, base.weights);

  const auto repair = T.activation_config("repair");
  // A profile is laid over the base: the 20 base entries remain, two are added, and an existing
  // one such as CALLS is replaced, going from 5.0 to 8.0.
  EXPECT_EQ(repair.weights.size(), 22u);  // ACCESSES_DATA and READS_CONFIG join
  EXPECT_EQ(repair.weights.at(ec::CALLS), 8.0);
  EXPECT_EQ(repair.weights.at(ec::READS_CONFIG), 5.0);
  EXPECT_EQ(repair.weights.at(ec::HTTP_CALLS), 5.0);

  const auto centrality = T.activation_config("centrality");
  // Centrality sets these four to zero, DOCUMENTS down from 0.5, while CALLS keeps its base weight
  // of 5.0.
  for (EdgeCategoryId c : {ec::DEFINES, ec::CONTAINS, ec::DOCUMENTS, ec::TESTS}) {
    EXPECT_EQ(centrality.weights.at(c), 0.0) << c.value;
  }
  EXPECT_EQ(centrality.weights.at(ec::CALLS), 5.0);
  EXPECT_EQ(T.activation_config("review").weights.at(ec::RETURNS_TYPE), 4.0);
  EXPECT_EQ(T.activation_config("onboard").weights.at(ec::HANDLED_BY), 6.0);
}

TEST(CodeProfile, CommunityWeights) {
  EXPECT_EQ(T.community_weights.size(), 24u);
  // Zero is also the answer for a category without a row, so a row with weight zero would be
  // indistinguishable from a missing one.
  for (const auto& w : T.community_weights) EXPECT_GT(w.weight, 0u);
  EXPECT_EQ(T.community_weight(ec::CALLS), 4u);
  EXPECT_EQ(T.community_weight(ec::HANDLED_BY), 4u);
  EXPECT_EQ(T.community_weight(ec::INJECTS), 3u);
  EXPECT_EQ(T.community_weight(ec::NAVIGATES_TO), 2u);
  EXPECT_EQ(T.community_weight(ec::CONTAINS), 0u);
  EXPECT_EQ(T.community_weight(ec::TESTS), 0u);
  // An id outside the vocabulary gets 0 like any category without a row, and is not an error.
  EXPECT_EQ(T.community_weight(EdgeCategoryId{999}), 0u);
}

}  // namespace
}  // namespace vesk_engine::profile
