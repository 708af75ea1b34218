/*
 * Holds the naming rules for data entities and infrastructure resources: fixed tables that
 * classify type names, and builders for the prefixed qualified names. The table lookups are linear
 * scans over compile-time arrays and keep no state. table_cell and table_of are a pair: the first
 * writes a table name into a JSON cell, the second reads it back, so the "table" key must stay the
 * same in both.
 */
#include "vesk/code_domain/naming.h"

#include <array>
#include <utility>

#include "json_read.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain {

namespace {

using path_text::equals_ascii_ci;

template <std::size_t N>
bool among(std::string_view s, const std::array<std::string_view, N>& list) {
  for (auto v : list) {
    if (v == s) return true;
  }
  return false;
}

}  // namespace

namespace jvm {

// Flavor "sql" and name "Order" give data_entity:sql:Order. The parts go in as they are, with no
// escaping of a ":" inside them.
std::string data_entity_qname(std::string_view flavor, std::string_view name) {
  std::string out = "data_entity:";
  out.append(flavor);
  out.push_back(':');
  out.append(name);
  return out;
}

// Matches the bare type name exactly, so `JpaRepository<Order>` with its type arguments finds
// nothing. The returned view points at a string literal and stays valid.
std::optional<std::string_view> repository_flavor(std::string_view base) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable{{
      {"Repository", "sql"},
      {"CrudRepository", "sql"},
      {"JpaRepository", "sql"},
      {"PagingAndSortingRepository", "sql"},
      {"JpaSpecificationExecutor", "sql"},
      {"ReactiveCrudRepository", "sql"},
      {"ReactiveSortingRepository", "sql"},
      {"R2dbcRepository", "sql"},
      {"CoroutineCrudRepository", "sql"},
      {"CoroutineSortingRepository", "sql"},
      {"MongoRepository", "nosql"},
      {"ReactiveMongoRepository", "nosql"},
  }};
  for (const auto& [name, flavor] : kTable) {
    if (name == base) return flavor;
  }
  return std::nullopt;
}

// An exact match, so the nullable form `Int?` is not in the list.
bool is_kotlin_value_type(std::string_view t) {
  static constexpr std::array<std::string_view, 19> kNames{
      "Int",  "Any",   "Map",    "Set",     "Long",    "Char",       "Byte",       "Unit",       "List",       "Float",
      "Short", "Array", "Double", "Boolean", "Nothing", "MutableMap", "MutableSet", "Collection", "MutableList"};
  return among(t, kNames);
}

// A separate list from the Kotlin one: String and Integer appear only here, Int and List only
// there.
bool is_non_injectable_type(std::string_view t) {
  static constexpr std::array<std::string_view, 14> kNames{
      "Long",    "Byte",    "Float",     "Short",      "String",     "Object",      "Double",
      "Number", "Integer", "Boolean", "Character", "BigDecimal", "BigInteger", "CharSequence"};
  return among(t, kNames);
}

}  // namespace jvm

namespace data_entity {

// Both values are written through quote_into, so a quote in a table name cannot break the JSON.
vesk_core::Cell table_cell(std::string_view table, std::string_view orm) {
  std::string out = "{\"orm\":";
  vesk_core::json::quote_into(out, orm);
  out.append(",\"table\":");
  vesk_core::json::quote_into(out, table);
  out.push_back('}');
  return vesk_core::Cell{vesk_core::cell_type::CODE, vesk_core::CellPayload::json(std::move(out))};
}

// Returns the first non-blank table name, trimmed. A cell of another kind, with unreadable JSON or
// without a string "table" is skipped, and the search goes on to the next cell.
std::optional<std::string> table_of(std::span<const vesk_core::Cell> cells) {
  for (const auto& cell : cells) {
    if (cell.kind != vesk_core::cell_type::CODE || cell.payload.kind != vesk_core::PayloadKind::Json) continue;
    auto doc = json_read::parse_lenient(cell.payload.data);
    if (!doc || !doc->is_object()) continue;
    auto it = doc->find("table");
    if (it == doc->end() || !it->is_string()) continue;
    std::string_view t = unicode_ws::trim(it->get_ref<const std::string&>());
    if (t.empty()) continue;
    return std::string(t);
  }
  return std::nullopt;
}

}  // namespace data_entity

namespace infra {

// The lookup ignores ASCII case, so AWS_LB gives "ingress". A type outside the table comes back
// unchanged, with its own case.
std::string canonical_kind(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTable{{
      {"aws_ecs_service", "service"},
      {"aws_apprunner_service", "service"},
      {"google_cloud_run_service", "service"},
      {"azurerm_container_group", "service"},
      {"aws_lambda_function", "service"},
      {"google_cloudfunctions_function", "service"},
      {"azurerm_function_app", "service"},
      {"aws_ecr_repository", "image"},
      {"google_artifact_registry_repository", "image"},
      {"docker_image", "image"},
      {"kubernetes_deployment", "deployment"},
      {"kubernetes_service", "service"},
      {"kubernetes_cron_job", "cronjob"},
      {"kubernetes_cron_job_v1", "cronjob"},
      {"kubernetes_config_map", "configmap"},
      {"kubernetes_secret", "secret"},
      {"aws_secretsmanager_secret", "secret"},
      {"kubernetes_ingress", "ingress"},
      {"kubernetes_ingress_v1", "ingress"},
      {"aws_lb", "ingress"},
  }};
  for (const auto& [name, kind] : kTable) {
    if (equals_ascii_ci(name, type)) return std::string(kind);
  }
  return std::string(type);
}

// Kind "service" and name "api" give infra:service:api. canonical_kind is not applied here, so the
// caller chooses which form of the kind goes in.
std::string qname(std::string_view kind, std::string_view name) {
  std::string out = "infra:";
  out.append(kind);
  out.push_back(':');
  out.append(name);
  return out;
}

}  // namespace infra

}  // namespace vesk_code_domain
