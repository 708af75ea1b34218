#pragma once
// Contract declarations and their declared fields: where a graph holds a
// contract (a message type, or a contract operation marked by its ORIGIN
// cell), the field lists its SCHEMA_FIELDS cells carry, and the change list
// every comparison of two declarations appends to.
//
// Payload texts come from analysed repositories: they are read with the
// shared strict JSON reader, whose nesting bound turns deep text into an
// unreadable payload instead of deep recursion.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/core/json_dom.h"
#include "vesk/graph/types.h"

namespace vesk_engine::contracts {

using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;

// One declared difference. `change` and `rule` are static texts of the
// shared vocabulary. JSON keys: section, field, change, producer, consumer,
// rule, breaking.
struct FieldChange {
  std::string section;
  std::string field;  // empty for a whole-section change
  std::string_view change;
  std::optional<std::string> producer;  // in revision comparisons: the older side
  std::optional<std::string> consumer;  // in revision comparisons: the newer side
  std::string_view rule;
  bool breaking = false;
  bool operator==(const FieldChange&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The accumulator of one comparison: changes in the order the rules recorded
// them, and whether a one-sided field could not be judged because the other
// side's list is cut short.
struct Diff {
  std::vector<FieldChange> changes;
  bool truncated = false;
  // The fields of one side left unjudged because the other side's list is
  // cut short: how many rows a truncated comparison leaves out.
  std::uint64_t left_out = 0;

  // One such field.
  void leave_out() {
    truncated = true;
    ++left_out;
  }

  void push(std::string_view section, std::string_view field, std::string_view change,
            std::optional<std::string_view> producer, std::optional<std::string_view> consumer, std::string_view rule,
            bool breaking);
  bool any_breaking() const;
  bool any_unknown() const;  // some change word is "unknown"
  bool has_rule(std::string_view rule) const;
};

// The "note" and "changes" members that close every contract row, with
// "left_out" between them on a truncated one.
void write_note_and_changes(vesk_core::json::Writer& w, std::optional<std::string_view> note,
                            std::span<const FieldChange> changes, std::optional<std::uint64_t> left_out = std::nullopt);

// (section, field, rule, breaking) of every change, sorted, then the marker
// ("", "", "truncated" or "", false). Texts borrow from the diff.
using SignatureItem = std::tuple<std::string_view, std::string_view, std::string_view, bool>;
std::vector<SignatureItem> signature(const Diff& diff);

// One declared field of a section.
struct Field {
  std::string name;  // a path: the text before "." or "[" names an enclosing field
  std::optional<std::string> type;
  std::optional<std::uint64_t> number;  // an enum value's negative number in two's complement
  bool repeated = false;
  bool required = false;
  bool has_default = false;
  bool operator==(const Field&) const = default;

  // One element of a section array; nothing without a string "name".
  static std::optional<Field> parse(const vesk_core::json_dom::Value& v);
};

// A parsed SCHEMA_FIELDS payload: sections by name, ascending.
struct Schema {
  std::string format;
  std::map<std::string, std::vector<Field>> sections;
  std::vector<std::string> reserved;
  bool truncated = false;
  std::uint64_t cut_count = 0;  // the entries past the cut, when the declaration counted them

  // The section's fields, or an empty list.
  std::span<const Field> fields_of(std::string_view section) const;
};

enum class SchemaError : std::uint8_t { NoFields, Conflicting, Unparsable };

using SchemaResult = std::expected<Schema, SchemaError>;

// What a truncated comparison of two declarations left out: the entries past
// the cut of the side that cut more (as far as its declaration counted them),
// and the fields it set aside unjudged because the other side is cut.
std::uint64_t left_out(const Diff& diff, const SchemaResult& a, const SchemaResult& b);

// The payload read alone (a text that is not a JSON object with a string
// "format" is Unparsable).
SchemaResult parse_schema(std::string_view payload);

// One declaration node.
struct Holder {
  std::string qname;
  RepoId repo_id;
  bool is_message_type = false;
  bool is_service = false;  // a protobuf service, its rpcs its fields (contract breaks only)
  std::vector<std::string> payloads;  // distinct SCHEMA_FIELDS texts, first met first
  std::optional<vesk_core::json_dom::Value> contract;  // the parsed contract cell

  // The payload read as a schema (NoFields without one, Conflicting with
  // more), read on the first call only: a holder is asked once per pairing
  // it is in, and its payloads do not change once collected.
  const SchemaResult& schema() const;
  // The schema's format, else the contract's "source", else empty.
  std::string format() const;
  // A string member of the contract value (the last of a repeated key).
  std::optional<std::string_view> contract_text(std::string_view key) const;

  mutable std::optional<SchemaResult> read_schema;  // schema()'s memo
};

using Holders = std::map<NodeId, Holder>;

// Every MESSAGE_TYPE node, and every DOC_SECTION node with a contract cell,
// whose qualified name its repository records. Never fails.
Holders collect_holders(const MergedGraph& graph);

// The last string member `key` of a JSON object, or none.
std::optional<std::string_view> string_member(const vesk_core::json_dom::Value& object, std::string_view key);

// The text without its leading and trailing "/" (a channel name).
std::string_view trim_slashes(std::string_view text);
// A borrowed view of an optional text.
inline std::optional<std::string_view> opt_view(const std::optional<std::string>& t) {
  return t ? std::optional<std::string_view>(*t) : std::nullopt;
}

// "message:proto:shop.Order" -> "shop.Order"; any other name whole.
std::string_view message_key(std::string_view qname);
// The text after the last "." or ":", or the whole name.
std::string_view last_segment(std::string_view name);

// (repository, short type name) -> the message-type holders of that name.
using TypeIndex = std::map<std::pair<RepoId, std::string>, std::vector<NodeId>>;
TypeIndex type_index(const Holders& holders);

struct TypeLookup {
  enum class Kind : std::uint8_t { Found, Unresolved, Ambiguous };
  Kind kind = Kind::Unresolved;
  NodeId id;
};
// A type named in code, resolved within its own repository only; a name with
// anything but letters, digits, ".", ":" and "_" is unresolved.
TypeLookup resolve_type(const TypeIndex& index, RepoId repo, const std::optional<std::string>& declared);

}  // namespace vesk_engine::contracts
