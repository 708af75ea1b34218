#pragma once
// API contract documents (OpenAPI, AsyncAPI, Pact, feature YAML).
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk_code_extractors::contracts {

// Values are stored; never renumber.
enum class ContractKind : std::uint8_t { OpenApi = 0, AsyncApi = 1, Pact = 2, FeatureYaml = 3 };

// The contract kind of a JSON text, from its marker keys: "openapi"/"swagger"
// (with "paths"), "asyncapi" (with "channels"), or "interactions" +
// "consumer" + "provider". Markers are looked for in the first and, for
// texts over 16 KiB, the last 8 KiB only.
std::optional<ContractKind> sniff_json_contract(std::string_view text);

// The byte offset of the first occurrence of `needle` (which carries its own
// quotes) that is followed, after optional white space, by ":".
std::optional<std::size_t> key_pos(std::string_view haystack, std::string_view needle);

}  // namespace vesk_code_extractors::contracts
