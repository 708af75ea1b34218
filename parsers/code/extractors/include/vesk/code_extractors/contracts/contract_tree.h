#pragma once
// The contract document tree, read from YAML (a tolerant, line-based reader of
// the subset API descriptions use) or from JSON (the strict reader). Nothing
// here fails: what the YAML reader cannot read becomes null or is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_code_extractors::contracts {

struct YNode {
  enum class Type : std::uint8_t { Scalar, Map, List };
  Type type = Type::Scalar;
  std::string text;               // Scalar: as written, after unquoting
  std::string_view kind = "null";  // Scalar: "string", "integer", "number", "boolean" or "null"
  std::vector<std::pair<std::string, YNode>> map;  // document order, repeated keys kept
  std::vector<YNode> list;

  static YNode null() { return {}; }
  static YNode scalar(std::string text, std::string_view kind);
  bool is_map() const { return type == Type::Map; }
  bool is_list() const { return type == Type::List; }
  bool is_scalar() const { return type == Type::Scalar; }
  bool is_null() const { return type == Type::Scalar && kind == "null"; }
  // The first value under `key` of a mapping; nothing otherwise.
  const YNode* get(std::string_view key) const;
};

// One significant YAML line: trimmed text and bytes of leading white space.
struct YLine {
  std::string_view text;
  std::int64_t indent = 0;
};

std::vector<YLine> yaml_document(std::string_view text);

struct YamlScan {
  std::vector<YLine> lines;
  std::size_t pos = 0;
  YNode block(std::int64_t parent, int depth);
  YNode list(std::int64_t indent, int depth);
  std::optional<YNode> value(std::string_view text, std::int64_t indent, int depth, bool mapping);
};

// The whole YAML text as one tree.
YNode read_yaml(std::string_view text);
// The JSON text as a tree; nothing when it is malformed or nested too deeply.
std::optional<YNode> read_json(std::string_view text);

// One-line readers.
std::optional<YNode> inline_value(std::string_view text);
std::optional<YNode> flow_value(std::string_view text, std::size_t& pos, int depth);
std::optional<YNode> flow_quoted(std::string_view text, std::size_t& pos);
YNode plain_scalar(std::string_view text);
std::string_view strip_props(std::string_view text);
std::string_view strip_comment(std::string_view text);

// Line functions applied to raw lines.
std::string_view trim_space(std::string_view text);
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view text);
std::string_view unquote(std::string_view text);
std::string_view value_of(std::string_view line);
std::optional<std::string_view> list_rest(std::string_view trimmed);

}  // namespace vesk_code_extractors::contracts
