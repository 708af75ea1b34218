#pragma once
// Small naming helpers shared by parsers, extractors and resolvers: JVM data
// entities and injectable types, the data-entity table cell, and
// infrastructure resource names. Comparisons are exact unless stated.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk/core/ids.h"

namespace vesk_code_domain {

namespace jvm {
// "data_entity:{flavor}:{name}"
std::string data_entity_qname(std::string_view flavor, std::string_view name);
// "sql" or "nosql" for a known data-repository base type, else none.
std::optional<std::string_view> repository_flavor(std::string_view base_type);
// Kotlin's built-in value and collection types (String is not one).
bool is_kotlin_value_type(std::string_view type_name);
// Boxed primitives, String and friends: never an injected dependency.
bool is_non_injectable_type(std::string_view type_name);
}  // namespace jvm

namespace data_entity {
// A CODE cell with the Json payload {"orm":"...","table":"..."}.
vesk_core::Cell table_cell(std::string_view table, std::string_view orm);
// The trimmed "table" of the first CODE Json cell that has a non-blank one.
std::optional<std::string> table_of(std::span<const vesk_core::Cell> cells);
}  // namespace data_entity

namespace infra {
// The canonical kind of a resource type (ASCII case ignored), or the type itself.
std::string canonical_kind(std::string_view resource_type);
// "infra:{kind}:{name}"
std::string qname(std::string_view kind, std::string_view name);
}  // namespace infra

}  // namespace vesk_code_domain
