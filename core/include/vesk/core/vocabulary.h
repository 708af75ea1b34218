/*
 * Gives three separate sets of small integer ids, for node kinds, edge categories and cell types,
 * and for each set a table that turns an id back into its text. In each namespace the ids run from
 * 1 without gaps up to COUNT, and the string for an id sits in NAMES at id - 1. The constants,
 * COUNT and NAMES are written out by hand, with nothing here deriving one from another, so a new
 * entry has to be made in all of them together. Everything is a compile-time constant, so there is
 * no setup order and no shared mutable state.
 */
#pragma once
// The constant tables of node kinds, edge categories and cell types, by id.
#include <array>
#include <string_view>

#include "vesk/core/ids.h"

namespace vesk_core {

namespace node_kind {
// Numbering starts at 1, which leaves 0 without a constant or a name in this set. New kinds belong
// after the last one: an id put in the middle would renumber each kind behind it and shift its
// place in NAMES.
inline constexpr NodeKindId MODULE{1};
inline constexpr NodeKindId CLASS{2};
inline constexpr NodeKindId FUNCTION{3};
inline constexpr NodeKindId METHOD{4};
inline constexpr NodeKindId ROUTE{5};
inline constexpr NodeKindId PACKAGE{6};
inline constexpr NodeKindId INTERFACE{7};
inline constexpr NodeKindId STRUCT{8};
inline constexpr NodeKindId ENDPOINT{9};
inline constexpr NodeKindId ENUM{10};
inline constexpr NodeKindId GRPC_SERVICE{11};
inline constexpr NodeKindId GRPC_CLIENT{12};
inline constexpr NodeKindId QUEUE_CONSUMER{13};
inline constexpr NodeKindId QUEUE_PRODUCER{14};
inline constexpr NodeKindId GRAPHQL_RESOLVER{15};
inline constexpr NodeKindId GRAPHQL_OPERATION{16};
inline constexpr NodeKindId WS_HANDLER{17};
inline constexpr NodeKindId WS_CLIENT{18};
inline constexpr NodeKindId EVENT_HANDLER{19};
inline constexpr NodeKindId EVENT_EMITTER{20};
inline constexpr NodeKindId CLI_COMMAND{21};
inline constexpr NodeKindId CLI_INVOCATION{22};
inline constexpr NodeKindId DATABASE{23};
inline constexpr NodeKindId CACHE{24};
inline constexpr NodeKindId BLOB_STORE{25};
inline constexpr NodeKindId SEARCH_INDEX{26};
inline constexpr NodeKindId EMAIL_SERVICE{27};
inline constexpr NodeKindId COMPONENT{28};
inline constexpr NodeKindId HOOK{29};
inline constexpr NodeKindId SERVICE{30};
inline constexpr NodeKindId DIRECTIVE{31};
inline constexpr NodeKindId PIPE{32};
inline constexpr NodeKindId GUARD{33};
inline constexpr NodeKindId COMPOSABLE{34};
inline constexpr NodeKindId ATTRIBUTE{35};
inline constexpr NodeKindId DATA_ENTITY{36};
inline constexpr NodeKindId CRON_JOB{37};
inline constexpr NodeKindId CONFIG_KEY{38};
inline constexpr NodeKindId INFRA_RESOURCE{39};
inline constexpr NodeKindId PACKAGE_DEP{40};
inline constexpr NodeKindId REGION{41};
inline constexpr NodeKindId DOC_SECTION{42};
inline constexpr NodeKindId STATE_VAR{43};
inline constexpr NodeKindId DOC_SPACE{44};
inline constexpr NodeKindId PROJECT{45};
// The cell types have a MESSAGE_TYPE too, with id 17 there against 46 here, so the namespace has
// to be part of the name wherever both sets are in use.
inline constexpr NodeKindId MESSAGE_TYPE{46};
inline constexpr NodeKindId GRPC_SERVER{47};
inline constexpr NodeKindId RPC_PROCEDURE{48};
inline constexpr NodeKindId RPC_CALL{49};
// Also the highest id, since the ids are dense from 1: a loop over the kinds runs from 1 to COUNT
// inclusive, and a table indexed directly by id needs COUNT + 1 slots.
inline constexpr std::uint32_t COUNT = 49;
// Position is the only link to the ids: METHOD is 4 and its string is at index 3, RPC_CALL is 49
// and its string is at index 48. A 0 must be ruled out before subtracting 1. Two strings swapped
// here would still compile and mislabel both kinds.
inline constexpr std::array<std::string_view, 49> NAMES = {
    "MODULE",
    "CLASS",
    "FUNCTION",
    "METHOD",
    "ROUTE",
    "PACKAGE",
    "INTERFACE",
    "STRUCT",
    "ENDPOINT",
    "ENUM",
    "GRPC_SERVICE",
    "GRPC_CLIENT",
    "QUEUE_CONSUMER",
    "QUEUE_PRODUCER",
    "GRAPHQL_RESOLVER",
    "GRAPHQL_OPERATION",
    "WS_HANDLER",
    "WS_CLIENT",
    "EVENT_HANDLER",
    "EVENT_EMITTER",
    "CLI_COMMAND",
    "CLI_INVOCATION",
    "DATABASE",
    "CACHE",
    "BLOB_STORE",
    "SEARCH_INDEX",
    "EMAIL_SERVICE",
    "COMPONENT",
    "HOOK",
    "SERVICE",
    "DIRECTIVE",
    "PIPE",
    "GUARD",
    "COMPOSABLE",
    "ATTRIBUTE",
    "DATA_ENTITY",
    "CRON_JOB",
    "CONFIG_KEY",
    "INFRA_RESOURCE",
    "PACKAGE_DEP",
    "REGION",
    "DOC_SECTION",
    "STATE_VAR",
    "DOC_SPACE",
    "PROJECT",
    "MESSAGE_TYPE",
    "GRPC_SERVER",
    "RPC_PROCEDURE",
    "RPC_CALL",
};
}  // namespace node_kind

namespace edge_category {
// A numbering of its own that starts again at 1, so a bare number says nothing without its set: 1
// is DEFINES here, MODULE among the node kinds and CODE among the cell types.
inline constexpr EdgeCategoryId DEFINES{1};
inline constexpr EdgeCategoryId CONTAINS{2};
// Shares its name with a cell type whose id is 16, while this one is 3.
inline constexpr EdgeCategoryId IMPORTS{3};
inline constexpr EdgeCategoryId CALLS{4};
inline constexpr EdgeCategoryId USES{5};
inline constexpr EdgeCategoryId DOCUMENTS{6};
inline constexpr EdgeCategoryId TESTS{7};
inline constexpr EdgeCategoryId INJECTS{8};
inline constexpr EdgeCategoryId HANDLED_BY{9};
inline constexpr EdgeCategoryId HTTP_CALLS{10};
inline constexpr EdgeCategoryId GRPC_CALLS{11};
inline constexpr EdgeCategoryId QUEUE_FLOWS{12};
inline constexpr EdgeCategoryId GRAPHQL_CALLS{13};
inline constexpr EdgeCategoryId WS_CONNECTS{14};
inline constexpr EdgeCategoryId EVENT_FLOWS{15};
inline constexpr EdgeCategoryId SHARES_SCHEMA{16};
inline constexpr EdgeCategoryId CLI_INVOKES{17};
inline constexpr EdgeCategoryId ACCESSES_DATA{18};
inline constexpr EdgeCategoryId HAS_ATTRIBUTE{19};
inline constexpr EdgeCategoryId INHERITS_FROM{20};
inline constexpr EdgeCategoryId RETURNS_TYPE{21};
inline constexpr EdgeCategoryId SHARES_DATA_ENTITY{22};
inline constexpr EdgeCategoryId SCHEDULES{23};
inline constexpr EdgeCategoryId SHARES_CRON_SCHEDULE{24};
inline constexpr EdgeCategoryId READS_CONFIG{25};
inline constexpr EdgeCategoryId DEFINES_CONFIG{26};
inline constexpr EdgeCategoryId SHARES_CONFIG{27};
inline constexpr EdgeCategoryId INFRA_REFERENCES{28};
inline constexpr EdgeCategoryId SHARES_INFRA_REF{29};
inline constexpr EdgeCategoryId DEPENDS_ON{30};
inline constexpr EdgeCategoryId SHARES_DEPENDENCY{31};
inline constexpr EdgeCategoryId IMPLEMENTS{32};
inline constexpr EdgeCategoryId SHARES_DATA_SOURCE{33};
// Differs by one letter from the node kind RPC_CALL, which has id 49.
inline constexpr EdgeCategoryId RPC_CALLS{34};
inline constexpr EdgeCategoryId NAVIGATES_TO{35};
inline constexpr EdgeCategoryId CO_CHANGES{36};
// The literal is repeated as the array size below, and the two have to change together.
inline constexpr std::uint32_t COUNT = 36;
// The size is fixed by hand, which catches only half of the mistakes: one string too many fails to
// compile, but one too few leaves the last element an empty view, so CO_CHANGES (36, index 35)
// would read as empty text.
inline constexpr std::array<std::string_view, 36> NAMES = {
    "DEFINES",
    "CONTAINS",
    "IMPORTS",
    "CALLS",
    "USES",
    "DOCUMENTS",
    "TESTS",
    "INJECTS",
    "HANDLED_BY",
    "HTTP_CALLS",
    "GRPC_CALLS",
    "QUEUE_FLOWS",
    "GRAPHQL_CALLS",
    "WS_CONNECTS",
    "EVENT_FLOWS",
    "SHARES_SCHEMA",
    "CLI_INVOKES",
    "ACCESSES_DATA",
    "HAS_ATTRIBUTE",
    "INHERITS_FROM",
    "RETURNS_TYPE",
    "SHARES_DATA_ENTITY",
    "SCHEDULES",
    "SHARES_CRON_SCHEDULE",
    "READS_CONFIG",
    "DEFINES_CONFIG",
    "SHARES_CONFIG",
    "INFRA_REFERENCES",
    "SHARES_INFRA_REF",
    "DEPENDS_ON",
    "SHARES_DEPENDENCY",
    "IMPLEMENTS",
    "SHARES_DATA_SOURCE",
    "RPC_CALLS",
    "NAVIGATES_TO",
    "CO_CHANGES",
};
}  // namespace edge_category

namespace cell_type {
// These are the values a cell's `kind` is compared with, as in prefetch_payload.
inline constexpr CellTypeId CODE{1};
inline constexpr CellTypeId DOC{2};
inline constexpr CellTypeId POSITION{3};
inline constexpr CellTypeId INTENT{4};
inline constexpr CellTypeId ROUTE_METHOD{5};
inline constexpr CellTypeId ENDPOINT_HIT{6};
inline constexpr CellTypeId TEST{7};
inline constexpr CellTypeId ATTN{8};
inline constexpr CellTypeId FAIL{9};
inline constexpr CellTypeId CONSTRAINT{10};
inline constexpr CellTypeId DECISION{11};
inline constexpr CellTypeId ENV{12};
inline constexpr CellTypeId CONV{13};
inline constexpr CellTypeId VECTOR{14};
inline constexpr CellTypeId ORIGIN{15};
inline constexpr CellTypeId IMPORTS{16};
inline constexpr CellTypeId MESSAGE_TYPE{17};
inline constexpr CellTypeId RPC_PACKAGE{18};
inline constexpr CellTypeId DOC_TAGS{19};
inline constexpr CellTypeId ROLE{20};
inline constexpr CellTypeId EVIDENCE{21};
inline constexpr CellTypeId SCHEMA_FIELDS{22};
inline constexpr CellTypeId COVERAGE{23};
inline constexpr CellTypeId ENTRYPOINT{24};
inline constexpr CellTypeId ACCESS_MODE{25};
// An id is in range when it is at least 1 and at most COUNT, so 25 (ACCESS_MODE) is still valid
// and a check with `<` would drop it.
inline constexpr std::uint32_t COUNT = 25;
// The views point at string literals, which live as long as the program, so a name taken from here
// can be kept without copying. Looking up ROLE (20) reads index 19.
inline constexpr std::array<std::string_view, 25> NAMES = {
    "CODE",
    "DOC",
    "POSITION",
    "INTENT",
    "ROUTE_METHOD",
    "ENDPOINT_HIT",
    "TEST",
    "ATTN",
    "FAIL",
    "CONSTRAINT",
    "DECISION",
    "ENV",
    "CONV",
    "VECTOR",
    "ORIGIN",
    "IMPORTS",
    "MESSAGE_TYPE",
    "RPC_PACKAGE",
    "DOC_TAGS",
    "ROLE",
    "EVIDENCE",
    "SCHEMA_FIELDS",
    "COVERAGE",
    "ENTRYPOINT",
    "ACCESS_MODE",
};
}  // namespace cell_type

}  // namespace vesk_core
