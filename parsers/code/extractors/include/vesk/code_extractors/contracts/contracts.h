#pragma once
// API contract documents (OpenAPI, AsyncAPI, Pact, feature YAML).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_extractors/contracts/contract_tree.h"
#include "vesk/core/ids.h"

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

// ---- contract nodes ----

// One file's contract operations: DOC_SECTION nodes with their cells.
struct ContractNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;  // stays empty
  std::optional<std::string> feature;
  vesk_code_domain::CodeNav nav;
  std::uint64_t ops_with_fields = 0, fields = 0, refs_resolved = 0, refs_external = 0;
  std::optional<ContractKind> kind;
};

// A repository's tally of contract records.
struct ContractCounts {
  std::unordered_set<vesk_core::NodeId> ids;
  std::uint64_t files = 0;
  std::uint64_t openapi = 0, asyncapi = 0, pact = 0, feature_yaml = 0;
  std::uint64_t ops_with_fields = 0, fields = 0, refs_resolved = 0, refs_external = 0;
  std::set<std::string> feature_yaml_features;
  std::uint64_t speckit_ops = 0;
  std::set<std::string> speckit_features;

  void record(const ContractNodes& rec);
  // The "[contract]" and "[sdd]" summary lines, in order (none for an empty tally).
  std::vector<std::string> summary_lines() const;
};

// Appends one operation node (CODE label, POSITION, ORIGIN payload) and records it.
void push_op(ContractNodes& rec, std::string qname, std::string name, const std::optional<std::string>& summary,
             std::string_view file, std::uint32_t line, std::string payload, vesk_core::NodeId module,
             vesk_core::RepoId repo);
// ',"operation_id":"…"' for an id, "" for none.
std::string operation_id_field(const std::optional<std::string>& id);
// A complete JSON string literal.
std::string json_str(std::string_view text);

// ---- OpenAPI ----

struct Op {
  std::string method;
  std::string path;
  std::string raw_path;
  std::optional<std::string> operation_id;
  std::uint32_t line = 0;
};

inline constexpr std::size_t MAX_CONTRACT_OPS = 2000;

// The text split at '\n' (a '\r' before it belongs to the break).
std::vector<std::string_view> contract_lines(std::string_view text);
std::vector<Op> scan_openapi(std::string_view text);
std::string fold_server_base(std::string_view value);
std::string join_path(std::string_view base, std::string_view path);
bool version_value(std::string_view value);
std::optional<std::size_t> top_level_block(const std::vector<std::string_view>& lines, std::string_view key);

void emit_openapi(ContractNodes& rec, std::vector<Op> ops, const YNode* tree, std::string_view file,
                  vesk_core::NodeId module, vesk_core::RepoId repo);

// ---- AsyncAPI ----

struct ChannelOp {
  std::string channel;
  std::optional<std::string> operation_id;
  std::string_view action;  // "publish" or "subscribe"
  std::uint32_t line = 0;
};

std::vector<ChannelOp> scan_asyncapi(std::string_view text);
std::optional<std::string> v3_channel_ref(std::string_view text);
std::optional<std::string_view> flow_ref(std::string_view text);
// Keeps the first operation of each (action, channel), at most 2000.
void dedup_channel_ops(std::vector<ChannelOp>& ops);
void emit_asyncapi(ContractNodes& rec, std::vector<ChannelOp> ops, const YNode* tree, std::string_view file,
                   vesk_core::NodeId module, vesk_core::RepoId repo);

// The spec-kit feature folder a contract document lies in ("specs/<feature>/contracts/...").
std::optional<std::string> speckit_feature(std::string_view path);

// A feature declaration file's record, or nothing when the path or its
// top-level backend_routes key says it is none.
std::optional<ContractNodes> extract_feature_yaml(std::string_view text, std::string_view path,
                                                  vesk_core::NodeId module, vesk_core::RepoId repo);

// The contract operations of a YAML file (nothing for other YAML).
ContractNodes extract_yaml_contracts(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                     vesk_core::RepoId repo);

// The contract operations of a JSON file the sniff recognises (OpenAPI and Swagger).
ContractNodes extract_json_contract(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                    vesk_core::RepoId repo);

}  // namespace vesk_code_extractors::contracts
