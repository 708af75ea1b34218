#pragma once
// The compatibility rules of each contract format, one comparison of two
// declarations each: JSON Schema with OpenAPI and AsyncAPI field by field
// (producer against consumer), their evolution from a revision to the
// working tree (old against new), Avro schema resolution (writer against
// reader) and the protobuf wire rules. Every rule appends to a Diff; the
// breaking value of a rule is fixed by its name, never computed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/contracts/contract_schema.h"

namespace vesk_engine::contracts {

// One side of a section comparison.
struct SectionSide {
  std::span<const Field> fields;
  bool truncated = false;
};

struct RuleOf {
  std::string_view rule;
  bool breaking = false;
};

// How one-sided fields and types are judged in a producer/consumer section.
struct FieldRules {
  std::optional<std::string_view> missing_required;  // breaking
  std::optional<RuleOf> producer_only;
  RuleOf consumer_only;
  bool compare_types = false;
};

extern const FieldRules MESSAGE_FIELD_RULES;
extern const FieldRules REQUEST_FIELD_RULES;
extern const FieldRules RESPONSE_FIELD_RULES;

enum class TypeChange : std::uint8_t { None, Widened, Changed, Untyped };

// Whether every alternative of the producer's type `a` is accepted by the
// consumer's type `b` ("integer" by "number"; a format in parentheses only
// by the same format).
TypeChange json_type_change(std::string_view a, std::string_view b);
// A type that names a reference: contains "#" or "/", or ends with ".yaml", ".yml" or ".json".
bool is_ref(const std::optional<std::string>& type);
// The top-level "|" alternatives; "(" "<" and ")" ">" nest. Views into `type`.
std::vector<std::string_view> split_top(std::string_view type);

// Producer against consumer for one section.
void json_section(Diff& diff, std::string_view section, SectionSide producer, SectionSide consumer,
                  const FieldRules& rules);

// How one section of a contract evolved from a revision (old) to the working tree (new).
struct EvolveRules {
  enum class Direction : std::uint8_t { Request, Response, Payload };
  std::string_view changed_rule;     // breaking
  std::string_view compatible_rule;  // not breaking
  RuleOf removed;
  RuleOf added;
  RuleOf added_required;
  RuleOf now_required;
  RuleOf now_optional;
  Direction direction = Direction::Payload;
};

extern const EvolveRules REQUEST_RULES;
extern const EvolveRules RESPONSE_RULES;
extern const EvolveRules PAYLOAD_RULES;

// `producer` holds the old side's values, `consumer` the new side's.
void evolve_section(Diff& diff, std::string_view section, SectionSide old_side, SectionSide new_side,
                    const EvolveRules& rules);

// An Avro type read from its text form ("array<int>", "null|string",
// "long(timestamp-millis)", a possibly qualified record name).
struct AvroTy {
  enum class Kind : std::uint8_t { Union, Array, Map, Named };
  Kind kind = Kind::Named;
  std::vector<AvroTy> inner;  // union branches, or the one item / value type
  std::string name;
  std::optional<std::string> logical;
  bool operator==(const AvroTy&) const = default;

  // Never fails. Text nested deeper than MAX_DEPTH levels is read as one
  // named type, so no text can make parsing or resolving recurse deeply.
  static AvroTy parse(std::string_view text);
  static constexpr unsigned MAX_DEPTH = 128;
};

// Best first.
enum class Resolution : std::uint8_t { Identical, Resolves, Promotion, Incompatible };

// Can data written as `writer` be read as `reader`?
Resolution avro_resolve(const AvroTy& writer, const AvroTy& reader);

// The writer's record against the reader's ("fields" section); `producer`
// holds the writer's values.
Diff avro_rules(const Schema& writer, const Schema& reader);

// Whether a reserved entry ("5", "9 to 11", "40 to max") covers `number`.
bool reserves(std::span<const std::string> entries, std::uint64_t number);

// Producer against consumer by field number first, name second; an enum's
// values (section "values") by name first, number second.
Diff proto_rules(const Schema& producer, const Schema& consumer);

// Whether an enum's reserved entries ("-1", "9 to 11", "40 to max") cover
// `number`, or name `name`.
bool reserves_enum(std::span<const std::string> entries, std::int64_t number);
bool reserves_name(std::span<const std::string> entries, std::string_view name);
// An enum value's number as written (negative numbers are held in two's complement).
std::string enum_number_text(std::uint64_t number);

// A protobuf service at a revision (old) against the working tree (new), rpc
// by rpc (section "rpcs"): a removed rpc, a changed request or response type
// and a changed streaming side break callers; an added rpc does not.
Diff proto_service_rules(const Schema& old_side, const Schema& new_side);

}  // namespace vesk_engine::contracts
