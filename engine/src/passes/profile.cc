/*
 * Holds the fixed tables that describe code graphs to the activation engine and gathers them into
 * one constant, CODE_PROFILE, together with the list of code passes. The tables name the node
 * kinds, edge categories and cell types, say which nodes count as entry points and effects, and
 * weigh edge categories for activation and for communities. Small arrays come first and larger
 * rows are built from them, so a row can use only what is declared above it. The data is constexpr
 * and is not changed at run time.
 */
#include "vesk/engine/passes/profile.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "passes/pass_table.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::profile {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_activation::ActivationProfile;
using vesk_activation::CategoryWeight;
using vesk_activation::CommunityWeight;
using vesk_activation::EffectSink;
using vesk_activation::NameRule;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;

namespace {

// (id, name) tables in id order, built from the vocabulary's name lists.
template <class Row, class Id, std::size_t N>
constexpr std::array<Row, N> name_table(const std::array<std::string_view, N>& names) {
  // Ids start at 1, so names[0] gets id 1 and names[4] gets id 5. The position in the vocabulary's
  // list is therefore the id: a name inserted in the middle shifts the ids of those after it.
  std::array<Row, N> rows{};
  for (std::size_t i = 0; i < N; ++i) rows[i] = Row{Id{static_cast<std::uint32_t>(i + 1)}, names[i]};
  return rows;
}

constexpr auto NODE_KINDS = name_table<vesk_activation::NodeKindName, NodeKindId>(nk::NAMES);
constexpr auto EDGE_CATEGORIES = name_table<vesk_activation::EdgeCategoryName, EdgeCategoryId>(ec::NAMES);
constexpr auto CELL_TYPES = name_table<vesk_activation::CellTypeName, vesk_core::CellTypeId>(ct::NAMES);

// This one list feeds both the profile's entry rules and entry_kinds(), so a kind added here
// reaches the readers of either.
constexpr std::array ENTRY_KINDS = {nk::ROUTE,          nk::GRPC_SERVICE,     nk::GRPC_SERVER, nk::RPC_PROCEDURE,
                                    nk::QUEUE_CONSUMER, nk::GRAPHQL_RESOLVER, nk::WS_HANDLER,  nk::EVENT_HANDLER,
                                    nk::CLI_COMMAND,    nk::CRON_JOB,         nk::COMPONENT};
constexpr std::array ENTRY_ROLES = {nk::COMPONENT};

constexpr std::array NAME_RULE_KINDS = {nk::FUNCTION, nk::METHOD};
constexpr std::array<std::string_view, 1> NAME_RULE_EXACT = {"main"};
constexpr std::array<std::string_view, 2> NAME_RULE_PREFIXES = {"test", "Test"};
// The rule pairs function and method nodes with the exact name "main" and with two prefixes that
// differ in case. It is built from the three arrays above, so a change to one of them changes the
// rule.
constexpr std::array NAME_RULES = {NameRule{NAME_RULE_KINDS, NAME_RULE_EXACT, NAME_RULE_PREFIXES}};

// Imports, definitions, containment and co-changes are left out, although BASE_WEIGHTS has rows
// for them. A category added to one table is not added to the other.
constexpr std::array CARRY_CATEGORIES = {
    ec::CALLS,         ec::USES,          ec::HTTP_CALLS,   ec::GRPC_CALLS,       ec::RPC_CALLS,
    ec::GRAPHQL_CALLS, ec::QUEUE_FLOWS,   ec::WS_CONNECTS,  ec::EVENT_FLOWS,      ec::CLI_INVOKES,
    ec::NAVIGATES_TO,  ec::HANDLED_BY,    ec::INJECTS,      ec::ACCESSES_DATA,    ec::TESTS,
    ec::DOCUMENTS,     ec::IMPLEMENTS,    ec::INHERITS_FROM, ec::RETURNS_TYPE,    ec::SHARES_SCHEMA,
    ec::SHARES_DATA_ENTITY, ec::INFRA_REFERENCES, ec::DEPENDS_ON, ec::SCHEDULES, ec::READS_CONFIG,
    ec::DEFINES_CONFIG};

// Caches, blob stores and search indexes share the "db" label with databases, so the effect name
// does not tell them apart.
constexpr std::array DB_KINDS = {nk::DATA_ENTITY, nk::DATABASE, nk::CACHE, nk::BLOB_STORE, nk::SEARCH_INDEX};
constexpr std::array EMAIL_KINDS = {nk::EMAIL_SERVICE};
constexpr std::array QUEUE_PRODUCE_KINDS = {nk::QUEUE_PRODUCER};
constexpr std::array HTTP_CALL_KINDS = {nk::ENDPOINT};
constexpr std::array EVENT_EMIT_KINDS = {nk::EVENT_EMITTER};
constexpr std::array RPC_CALL_KINDS = {nk::GRPC_CLIENT, nk::RPC_CALL};
constexpr std::array WS_SEND_KINDS = {nk::WS_CLIENT};
constexpr std::array GRAPHQL_OP_KINDS = {nk::GRAPHQL_OPERATION};
constexpr std::array BY_ACCESS = {ec::ACCESSES_DATA};
constexpr std::array BY_USE = {ec::USES};
// This array and the next hold the same two categories in opposite order, one for "http_call" and
// one for "rpc_call". Check whether the reader depends on the order before merging them.
constexpr std::array BY_CALL_OR_USE = {ec::CALLS, ec::USES};
constexpr std::array BY_USE_OR_CALL = {ec::USES, ec::CALLS};

// Each row joins an effect label to the node kinds that stand for it and the edge categories that
// reach them. No kind appears in two rows; "db" and "email" share their category, so their kinds
// alone separate them.
constexpr std::array EFFECT_SINKS = {
    EffectSink{"db", DB_KINDS, BY_ACCESS},
    EffectSink{"email", EMAIL_KINDS, BY_ACCESS},
    EffectSink{"queue_produce", QUEUE_PRODUCE_KINDS, BY_USE},
    EffectSink{"http_call", HTTP_CALL_KINDS, BY_CALL_OR_USE},
    EffectSink{"event_emit", EVENT_EMIT_KINDS, BY_USE},
    EffectSink{"rpc_call", RPC_CALL_KINDS, BY_USE_OR_CALL},
    EffectSink{"ws_send", WS_SEND_KINDS, BY_USE},
    EffectSink{"graphql_op", GRAPHQL_OP_KINDS, BY_USE},
};

// Calls, in process or over HTTP, gRPC, RPC and GraphQL, weigh most at 5.0, and structure such as
// DEFINES and CONTAINS weighs 1.0. CO_CHANGES is written out at 0.0; removing the row equals that
// only if a category without a row counts as zero.
constexpr std::array BASE_WEIGHTS = {
    CategoryWeight{ec::CALLS, 5.0},         CategoryWeight{ec::HTTP_CALLS, 5.0},
    CategoryWeight{ec::GRPC_CALLS, 5.0},    CategoryWeight{ec::RPC_CALLS, 5.0},
    CategoryWeight{ec::GRAPHQL_CALLS, 5.0}, CategoryWeight{ec::QUEUE_FLOWS, 4.0},
    CategoryWeight{ec::WS_CONNECTS, 4.0},   CategoryWeight{ec::EVENT_FLOWS, 4.0},
    CategoryWeight{ec::CLI_INVOKES, 3.0},   CategoryWeight{ec::NAVIGATES_TO, 3.0},
    CategoryWeight{ec::HANDLED_BY, 4.0},    CategoryWeight{ec::IMPORTS, 3.0},
    CategoryWeight{ec::USES, 3.0},          CategoryWeight{ec::SHARES_SCHEMA, 2.0},
    CategoryWeight{ec::TESTS, 2.0},         CategoryWeight{ec::INJECTS, 2.0},
    CategoryWeight{ec::DEFINES, 1.0},       CategoryWeight{ec::CONTAINS, 1.0},
    CategoryWeight{ec::DOCUMENTS, 0.5},     CategoryWeight{ec::CO_CHANGES, 0.0},
};

// Against the base table this raises CALLS from 5.0 to 8.0, USES from 3.0 to 6.0 and TESTS from
// 2.0 to 4.0, and adds data access and configuration reads, which have no base row.
constexpr std::array REPAIR_WEIGHTS = {
    CategoryWeight{ec::CALLS, 8.0},         CategoryWeight{ec::USES, 6.0},    CategoryWeight{ec::ACCESSES_DATA, 6.0},
    CategoryWeight{ec::READS_CONFIG, 5.0},  CategoryWeight{ec::IMPORTS, 5.0}, CategoryWeight{ec::TESTS, 4.0},
};
constexpr std::array REVIEW_WEIGHTS = {
    CategoryWeight{ec::CALLS, 6.0},         CategoryWeight{ec::TESTS, 6.0},        CategoryWeight{ec::IMPLEMENTS, 5.0},
    CategoryWeight{ec::INHERITS_FROM, 5.0}, CategoryWeight{ec::RETURNS_TYPE, 4.0},
};
// Favours layout over calls: CONTAINS rises from 1.0 to 5.0 and DOCUMENTS from 0.5 to 3.0, while
// CALLS has no row here.
constexpr std::array ONBOARD_WEIGHTS = {
    CategoryWeight{ec::CONTAINS, 5.0}, CategoryWeight{ec::IMPORTS, 5.0},   CategoryWeight{ec::HANDLED_BY, 6.0},
    CategoryWeight{ec::DEFINES, 3.0},  CategoryWeight{ec::DOCUMENTS, 3.0},
};
// Structure alone: containment, documentation and tests do not count.
constexpr std::array CENTRALITY_WEIGHTS = {
    CategoryWeight{ec::DEFINES, 0.0},   CategoryWeight{ec::CONTAINS, 0.0},
    CategoryWeight{ec::DOCUMENTS, 0.0}, CategoryWeight{ec::TESTS, 0.0},
};
// The lists are partial. "centrality" holds nothing but zeros, so it has a meaning only when laid
// over other weights, not when read alone.
constexpr std::array PROFILES = {
    ActivationProfile{"repair", REPAIR_WEIGHTS},
    ActivationProfile{"review", REVIEW_WEIGHTS},
    ActivationProfile{"onboard", ONBOARD_WEIGHTS},
    ActivationProfile{"centrality", CENTRALITY_WEIGHTS},
};

// Whole numbers on a scale of their own, not comparable with the activation weights: CALLS is 4
// here and 5.0 there. CALLS and HANDLED_BY bind strongest; containment, tests, documentation and
// co-changes have no row.
constexpr std::array COMMUNITY_WEIGHTS = {
    CommunityWeight{ec::DEFINES, 1},          CommunityWeight{ec::IMPORTS, 1},
    CommunityWeight{ec::CALLS, 4},            CommunityWeight{ec::USES, 2},
    CommunityWeight{ec::INJECTS, 3},          CommunityWeight{ec::HANDLED_BY, 4},
    CommunityWeight{ec::HTTP_CALLS, 3},       CommunityWeight{ec::GRPC_CALLS, 3},
    CommunityWeight{ec::QUEUE_FLOWS, 3},      CommunityWeight{ec::GRAPHQL_CALLS, 3},
    CommunityWeight{ec::WS_CONNECTS, 3},      CommunityWeight{ec::EVENT_FLOWS, 3},
    CommunityWeight{ec::CLI_INVOKES, 2},      CommunityWeight{ec::ACCESSES_DATA, 2},
    CommunityWeight{ec::HAS_ATTRIBUTE, 1},    CommunityWeight{ec::INHERITS_FROM, 2},
    CommunityWeight{ec::RETURNS_TYPE, 1},     CommunityWeight{ec::SCHEDULES, 2},
    CommunityWeight{ec::READS_CONFIG, 1},     CommunityWeight{ec::DEFINES_CONFIG, 1},
    CommunityWeight{ec::INFRA_REFERENCES, 1}, CommunityWeight{ec::IMPLEMENTS, 2},
    CommunityWeight{ec::RPC_CALLS, 3},        CommunityWeight{ec::NAVIGATES_TO, 2},
};

}  // namespace

// Constant-initialised from the tables above, so it is usable from any static
// initialiser in the program.
constinit const CodeProfile CODE_PROFILE{{
    .name = "code",
    .node_kinds = NODE_KINDS,
    .edge_categories = EDGE_CATEGORIES,
    .cell_types = CELL_TYPES,
    .entry = {ENTRY_KINDS, ENTRY_ROLES, NAME_RULES},
    .carry_categories = CARRY_CATEGORIES,
    .effect_sinks = EFFECT_SINKS,
    .base_weights = BASE_WEIGHTS,
    .profiles = PROFILES,
    .community_weights = COMMUNITY_WEIGHTS,
}, {passes::CODE_PASSES}};

// The span views an array with static storage, so it stays valid for the whole program and callers
// need not copy it.
std::span<const vesk_core::NodeKindId> entry_kinds() { return ENTRY_KINDS; }

}  // namespace vesk_engine::profile
