#pragma once
// Cell entries and constraint rules.
//
// CONSTRAINT, DECISION, CONV and FAIL cells hold an *entry array*: the compact
// JSON text of an array of objects, each keyed by its (`source`, `id`) pair,
// kept in canonical form (object keys in byte order at every depth) and sorted
// by that key. These functions validate, merge, remove and write entries, and
// read CONSTRAINT entries back as typed rules. All are pure: no state, no I/O.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json_dom.h"

namespace vesk_code_domain::external_inputs {

using Json = vesk_core::json_dom::Value;

// Reads JSON text as an entry or payload value: the strict reader (nesting
// bounded at 128 levels, exact integers) that also refuses an object holding
// one key twice. The error carries its line and column.
std::expected<Json, std::string> parse_json(std::string_view text);

// Success, or the first rule the entry breaks (as a message).
std::expected<void, std::string> validate_entry(vesk_core::CellTypeId cell_type, const Json& entry);

// Inserts `entry` (canonical, its `status` lower-cased) into the existing
// cell's entry array, replacing every entry of the same key. Does not validate.
// Fails with "the existing cell is not an entry array".
std::expected<vesk_core::CellPayload, std::string> merge_entry(const vesk_core::CellPayload* existing,
                                                              const Json& entry);

// Many entries merged into one cell: the payload merge_entry gives when
// called once per entry in turn, each on the last one's result, with the
// existing array read once and the result written once (a cell that many
// records reach costs each record its own entry, not the whole array).
class EntryMerge {
 public:
  // Starts from the existing cell (none: no entry yet). Fails as merge_entry does.
  static std::expected<EntryMerge, std::string> from(const vesk_core::CellPayload* existing);
  // Adds `entry` as merge_entry would (canonical, `status` lower-cased), replacing
  // every entry of its key, an earlier added one included.
  void add(const Json& entry);
  // The merged entry array.
  vesk_core::CellPayload payload() &&;

 private:
  std::vector<Json> existing_;
  std::vector<Json> added_;
  // Keys compared as texts, so that a borrowed key finds an owned one.
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, std::string_view>(a.first, a.second) <
             std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
  };
  // (source, id) -> index in added_.
  std::map<std::pair<std::string, std::string>, std::size_t, KeyLess> keys_;
};

// The payload without the entries keyed (source, id), re-sorted; none when no
// entry is left (the caller drops the cell). A payload that is not an entry
// array comes back unchanged.
std::optional<vesk_core::CellPayload> remove_entry(const vesk_core::CellPayload& payload, std::string_view source,
                                                   std::string_view id);

// Sorts the entries stably by key and writes them as a canonical array.
vesk_core::CellPayload entries_payload(std::vector<Json> entries);

// (source, id): each the member's text when it is a JSON string, else "".
std::pair<std::string_view, std::string_view> entry_key(const Json& entry);

// The value with the members of every object sorted by key bytes (stable).
Json canonical(const Json& value);

// Absent or null gives none; a string its text (untrimmed); any other type
// fails with "`{key}` must be a string". `object` must be an object.
std::expected<std::optional<std::string_view>, std::string> string_field(const Json& object, std::string_view key);

// A non-empty array of non-blank strings, trimmed; none for anything else.
std::optional<std::vector<std::string>> string_list(const Json& object, std::string_view key);

// ---- constraint rules

struct ForbidEdge {
  std::string from, to;
  bool operator==(const ForbidEdge&) const = default;
};
struct NoCycle {
  std::optional<std::string> scope;
  bool operator==(const NoCycle&) const = default;
};
struct Invariant {
  std::string text;
  bool operator==(const Invariant&) const = default;
};
struct Component {
  std::string name;
  std::vector<std::string> paths;
  bool operator==(const Component&) const = default;
};
struct Layer {
  std::string name;
  std::uint32_t rank = 0;
  std::vector<std::string> components;
  bool strict = false;
  bool operator==(const Layer&) const = default;
};
struct Allow {
  std::string from, to;
  bool operator==(const Allow&) const = default;
};
using ConstraintKind = std::variant<ForbidEdge, NoCycle, Invariant, Component, Layer, Allow>;

struct ConstraintRule {
  std::string id;      // trimmed, never blank
  std::string source;  // trimmed, never blank
  std::optional<std::string> decl;
  ConstraintKind kind;
  std::vector<std::string> categories;  // as written, in order
  bool operator==(const ConstraintRule&) const = default;
};

// One rule per entry that forms one, in entry-array order; a payload that is
// not an entry array gives none. Never reports.
std::vector<ConstraintRule> parse_constraints(const vesk_core::CellPayload& payload);
std::optional<ConstraintRule> constraint_rule(const Json& entry);

}  // namespace vesk_code_domain::external_inputs
