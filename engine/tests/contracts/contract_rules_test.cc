// The format rule sets, one case table each, and the payload reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/contract_rules.h"

namespace {

using namespace vesk_engine::contracts;

// Leaving type out makes an untyped field, which the rules treat differently from a field whose
// type is a mismatch.
Field f(std::string name, std::optional<std::string> type = std::nullopt, bool required = false) {
  Field x;
  x.name = std::move(name);
  x.type = std::move(type);
  x.required = required;
  return x;
}
// The type defaults to int64 so that cases about numbers need not repeat it. Enum values pass
// nullopt, since they have a number and no type.
Field num(std::string name, std::uint64_t n, std::optional<std::string> type = "int64", bool repeated = false) {
  Field x = f(std::move(name), std::move(type));
  x.number = n;
  x.repeated = repeated;
  return x;
}
Field with_default(Field x) {
  x.has_default = true;
  return x;
}

// Fills the single section "fields", the one the Avro and proto field cases compare. The reserved
// entries stay as raw text, such as "5 to 9", and are interpreted by the rules.
Schema fields_schema(std::string format, std::vector<Field> fields, bool truncated = false,
                     std::vector<std::string> reserved = {}) {
  Schema s;
  s.format = std::move(format);
  s.sections["fields"] = std::move(fields);
  s.truncated = truncated;
  s.reserved = std::move(reserved);
  return s;
}

// "field:rule:producer>consumer" per change ("-" for an absent side), then "|T" when truncated.
std::string brief(const Diff& d) {
  std::string out;
  for (const FieldChange& c : d.changes) {
    if (!out.empty()) out += ' ';
    out += c.field + ":" + std::string(c.rule) + ":" + c.producer.value_or("-") + ">" + c.consumer.value_or("-");
    // The mark comes after the consumer value, so a:type_changed:int>string! is a breaking change
    // and the same text without it is not.
    if (c.breaking) out += "!";
  }
  if (d.truncated) out += "|T";
  return out;
}

// Only the producer can be marked truncated here; the loop passes the consumer as complete.
struct JsonCase {
  const char* name;
  const FieldRules* rules;
  std::vector<Field> producer;
  std::vector<Field> consumer;
  bool producer_truncated;
  std::string want;
};

// Data flows from producer to consumer, so a change is harmless when the consumer accepts whatever
// the producer may send. Integer into number is a widening; number into integer breaks, because a
// fraction would not fit. The rule set passed in decides how a missing field is named and whether
// it is reported: a producer-only optional field is an extra under the message rules and silent
// under the request rules.
TEST(ContractJsonRules, CaseTable) {
  // References and nesting limit what is reported. A $ref on one side alone replaces the
  // comparison of the whole section, so x and y are not mentioned. A field whose references differ
  // hides the fields below it, while equal references hide even differing children. A missing
  // object covers its children only if it is listed first: a then a.b gives one change, a.b then a
  // gives two. A missing required a.b counts only when the consumer has a.
  const std::vector<JsonCase> cases = {
      {"integer to number widens", &MESSAGE_FIELD_RULES, {f("a", "integer")}, {f("a", "number")}, false,
       "a:type_widened:integer>number"},
      {"number to integer breaks", &MESSAGE_FIELD_RULES, {f("a", "number")}, {f("a", "integer")}, false,
       "a:type_changed:number>integer!"},
      {"string to nullable widens", &MESSAGE_FIELD_RULES, {f("a", "string")}, {f("a", "string|null")}, false,
       "a:type_widened:string>string|null"},
      {"nullable to string breaks", &MESSAGE_FIELD_RULES, {f("a", "string|null")}, {f("a", "string")}, false,
       "a:type_changed:string|null>string!"},
      {"format dropped widens", &MESSAGE_FIELD_RULES, {f("a", "string(date-time)")}, {f("a", "string")}, false,
       "a:type_widened:string(date-time)>string"},
      {"format added breaks", &MESSAGE_FIELD_RULES, {f("a", "string")}, {f("a", "string(date-time)")}, false,
       "a:type_changed:string>string(date-time)!"},
      {"no split inside array", &MESSAGE_FIELD_RULES, {f("a", "array<a|b>")}, {f("a", "array<a|b>|null")}, false,
       "a:type_widened:array<a|b>>array<a|b>|null"},
      {"untyped producer", &MESSAGE_FIELD_RULES, {f("a")}, {f("a", "string")}, false, "a:untyped:->string"},
      {"untyped consumer", &MESSAGE_FIELD_RULES, {f("a", "string")}, {f("a")}, false, ""},
      {"untyped with request rules", &REQUEST_FIELD_RULES, {f("a")}, {f("a", "string")}, false, ""},
      {"one-sided $ref", &MESSAGE_FIELD_RULES, {f("$ref", "#/c/A"), f("x", "int")}, {f("y", "int")}, false,
       "$ref:unresolved_ref:#/c/A>-"},
      {"differing ref field, none below", &MESSAGE_FIELD_RULES, {f("a", "#/s/A"), f("a.b", "int")},
       {f("a", "#/s/B"), f("a.b", "string")}, false, "a:unresolved_ref:#/s/A>#/s/B"},
      {"equal refs", &MESSAGE_FIELD_RULES, {f("a", "#/s/A"), f("a.b", "int")}, {f("a", "#/s/A"), f("a.c", "int")},
       false, ""},
      {"consumer object reported once", &MESSAGE_FIELD_RULES, {}, {f("a", "object"), f("a.b", "int")}, false,
       "a:consumer_field_not_produced:->object!"},
      {"child before parent both reported", &MESSAGE_FIELD_RULES, {}, {f("a.b", "int"), f("a", "object")}, false,
       "a.b:consumer_field_not_produced:->int! a:consumer_field_not_produced:->object!"},
      {"producer extra", &MESSAGE_FIELD_RULES, {f("a", "int")}, {}, false, "a:producer_extra_field:int>-"},
      {"required producer field missing", &REQUEST_FIELD_RULES, {f("a", "int", true)}, {}, false,
       "a:missing_required_field:int>-!"},
      {"required nested needs its parent", &REQUEST_FIELD_RULES, {f("a.b", "int", true)}, {}, false, ""},
      {"required nested with parent", &REQUEST_FIELD_RULES, {f("a", "object"), f("a.b", "int", true)},
       {f("a", "object")}, false,
       "a.b:missing_required_field:int>-!"},
      {"optional producer-only request field", &REQUEST_FIELD_RULES, {f("a", "int")}, {}, false, ""},
      {"undeclared request field", &REQUEST_FIELD_RULES, {}, {f("a", "int")}, false,
       "a:undeclared_request_field:->int"},
      {"response expects undeclared", &RESPONSE_FIELD_RULES, {}, {f("a", "int")}, false,
       "a:consumer_expects_undeclared_field:->int!"},
      {"truncated producer suppresses consumer-only", &MESSAGE_FIELD_RULES, {f("a", "int")},
       {f("a", "string"), f("b", "int")}, true, "a:type_changed:int>string!|T"},
  };
  for (const JsonCase& c : cases) {
    Diff d;
    // A truncated producer list cannot prove a field absent. In the last case b exists on the
    // consumer alone and is not reported, while a, present on both sides, still breaks from int to
    // string.
    json_section(d, "s", {c.producer, c.producer_truncated}, {c.consumer, false}, *c.rules);
    EXPECT_EQ(brief(d), c.want) << c.name;
  }
}

TEST(ContractJsonRules, TypeAlternatives) {
  // A consumer alternative without format accepts any format; one with a format only the same.
  EXPECT_EQ(json_type_change("string(date-time)", "string"), TypeChange::Widened);
  // The producer may send any string, which the date-time alternative does not accept, and the
  // added null does not make up for that.
  EXPECT_EQ(json_type_change("string", "string(date-time)|null"), TypeChange::Changed);
  EXPECT_EQ(json_type_change("string(date-time)", "string(date-time)|null"), TypeChange::Widened);
  EXPECT_EQ(json_type_change("integer", "number"), TypeChange::Widened);
  // A bar splits only outside angle brackets and parentheses: the ones in array<a|b> and x(c|d)
  // stay, the two between the parts cut, leaving three parts.
  EXPECT_EQ((split_top("array<a|b>|x(c|d)|e")), (std::vector<std::string_view>{"array<a|b>", "x(c|d)", "e"}));
}

// The two lists are an older and a newer declaration of the same side, not two peers. Only the
// newer one can be truncated in these cases.
struct EvolveCase {
  const char* name;
  const EvolveRules* rules;
  std::vector<Field> old_fields;
  std::vector<Field> new_fields;
  bool new_truncated;
  std::string want;
};

// The direction of a harmless change depends on who sends the data. A request may widen, since old
// callers still fit: integer to number passes. A response may narrow but not widen: string to
// string|null breaks, because existing readers could now get a null. Payload rules accept no
// change between two known types, so integer to number breaks there too.
TEST(ContractEvolveRules, CaseTable) {
  // Requiredness follows the same split: a new required field breaks requests but not responses,
  // and a response field that becomes optional breaks its readers. One field can give two changes,
  // the type or reference first and the required flag second. Removing a and a.x is reported once,
  // for a. The type any counts as untyped. With a truncated new side a missing field is no proof
  // of removal, so just the truncation mark is left.
  const std::vector<EvolveCase> cases = {
      {"request widened", &REQUEST_RULES, {f("a", "integer")}, {f("a", "number")}, false,
       "a:request_type_widened:integer>number"},
      {"request narrowed", &REQUEST_RULES, {f("a", "number")}, {f("a", "integer")}, false,
       "a:request_type_changed:number>integer!"},
      {"response narrowed", &RESPONSE_RULES, {f("a", "string|null")}, {f("a", "string")}, false,
       "a:response_type_narrowed:string|null>string"},
      {"response widened breaks", &RESPONSE_RULES, {f("a", "string")}, {f("a", "string|null")}, false,
       "a:response_type_changed:string>string|null!"},
      {"request type dropped", &REQUEST_RULES, {f("a", "string")}, {f("a")}, false, "a:request_type_widened:string>-"},
      {"request type added", &REQUEST_RULES, {f("a")}, {f("a", "string")}, false, "a:untyped:->string"},
      {"payload type change", &PAYLOAD_RULES, {f("a", "integer")}, {f("a", "number")}, false,
       "a:payload_type_changed:integer>number!"},
      {"payload untyped", &PAYLOAD_RULES, {f("a", "any")}, {f("a", "number")}, false, "a:untyped:any>number"},
      {"new required request field", &REQUEST_RULES, {}, {f("a", "int", true)}, false,
       "a:new_required_request_field:->int!"},
      {"new optional request field", &REQUEST_RULES, {}, {f("a", "int")}, false, "a:request_field_added:->int"},
      {"new required response field", &RESPONSE_RULES, {}, {f("a", "int", true)}, false,
       "a:response_field_added:->int"},
      {"removed response field", &RESPONSE_RULES, {f("a", "int"), f("a.x", "int")}, {}, false,
       "a:response_field_removed:int>-!"},
      {"removed request field", &REQUEST_RULES, {f("a", "int")}, {}, false, "a:request_field_removed:int>-"},
      {"request now required", &REQUEST_RULES, {f("a", "int")}, {f("a", "int", true)}, false,
       "a:new_required_request_field:optional>required!"},
      {"response now optional", &RESPONSE_RULES, {f("a", "int", true)}, {f("a", "int")}, false,
       "a:response_field_now_optional:required>optional!"},
      {"ref and required", &RESPONSE_RULES, {f("a", "#/A")}, {f("a", "#/B", true)}, false,
       "a:unresolved_ref:#/A>#/B a:response_field_now_required:optional>required"},
      {"truncated new side hides removals", &RESPONSE_RULES, {f("a", "int")}, {}, true, "|T"},
  };
  for (const EvolveCase& c : cases) {
    // Changes are appended to the Diff, so each case needs an empty one.
    Diff d;
    evolve_section(d, "s", {c.old_fields, false}, {c.new_fields, c.new_truncated}, *c.rules);
    EXPECT_EQ(brief(d), c.want) << c.name;
  }
}

// The writer's schema describes the stored data and the reader's is the one used to decode it, so
// swapping the lists changes the answer.
struct AvroCase {
  const char* name;
  std::vector<Field> writer;
  std::vector<Field> reader;
  std::string want;
};

// Numeric promotion works in one direction, int to long and not back, and reaches into arrays, so
// array<int> reads as array<double>. A plain type fits a union that contains it, but a union does
// not fit one of its members, because the null branch has nowhere to go. The order of branches
// does not matter.
TEST(ContractAvroRules, CaseTable) {
  // A record name matches on its last part when one side is unqualified: shop.model.User resolves
  // to User, while two full names ending in User and Account break. Fields untyped on both sides
  // are reported as having no schema, without breaking. A field the reader alone declares needs a
  // default, otherwise old data cannot fill it; one the writer alone declares is skipped in
  // decoding.
  const std::vector<AvroCase> cases = {
      {"int to long", {f("a", "int")}, {f("a", "long")}, "a:avro_promotion:int>long"},
      {"long to int", {f("a", "long")}, {f("a", "int")}, "a:avro_type_changed:long>int!"},
      {"string into union", {f("a", "string")}, {f("a", "null|string")}, "a:avro_type_resolves:string>null|string"},
      {"union into string", {f("a", "null|string")}, {f("a", "string")}, "a:avro_type_changed:null|string>string!"},
      {"union reordered", {f("a", "null|string")}, {f("a", "string|null")},
       "a:avro_type_resolves:null|string>string|null"},
      {"array promotion", {f("a", "array<int>")}, {f("a", "array<double>")},
       "a:avro_promotion:array<int>>array<double>"},
      {"array to map", {f("a", "array<int>")}, {f("a", "map<int>")}, "a:avro_type_changed:array<int>>map<int>!"},
      {"qualified name resolves", {f("a", "shop.model.User")}, {f("a", "User")},
       "a:avro_type_resolves:shop.model.User>User"},
      {"other record", {f("a", "shop.model.User")}, {f("a", "shop.model.Account")},
       "a:avro_type_changed:shop.model.User>shop.model.Account!"},
      {"logical type dropped", {f("a", "long(timestamp-millis)")}, {f("a", "long")},
       "a:avro_type_resolves:long(timestamp-millis)>long"},
      {"untyped both", {f("a")}, {f("a")}, "a:avro_no_schema:->-"},
      {"reader default", {}, {with_default(f("b", "int"))}, "b:avro_reader_field_default:->int"},
      {"reader no default", {}, {f("b", "int")}, "b:avro_reader_field_no_default:->int!"},
      {"writer only", {f("a", "int")}, {}, "a:avro_writer_field_ignored:int>-"},
  };
  for (const AvroCase& c : cases)
    EXPECT_EQ(brief(avro_rules(fields_schema("avro", c.writer), fields_schema("avro", c.reader))), c.want) << c.name;
  // A truncated reader hides writer-only fields, a truncated writer reader-only ones.
  EXPECT_EQ(brief(avro_rules(fields_schema("avro", {f("a", "int")}), fields_schema("avro", {f("b", "int")}, true))),
            "b:avro_reader_field_no_default:->int!|T");
}

// The text nests 100000 arrays, far more than the parser follows. It keeps MAX_DEPTH array levels
// and turns what lies below into a Named leaf, so parsing, resolving and destroying the value use
// bounded recursion.
TEST(ContractAvroRules, DeepTypeTextParsesWithinTheBound) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "array<";
  deep += "int";
  deep.append(100000, '>');
  const AvroTy t = AvroTy::parse(deep);
  unsigned depth = 0;
  const AvroTy* at = &t;
  // Walks down with a pointer instead of recursion, so the test itself does not depend on the
  // depth.
  while (at->kind == AvroTy::Kind::Array) {
    at = &at->inner.front();
    ++depth;
  }
  EXPECT_EQ(depth, AvroTy::MAX_DEPTH);
  EXPECT_EQ(at->kind, AvroTy::Kind::Named);
  EXPECT_EQ(avro_resolve(t, t), Resolution::Identical);
  // Both sides are arrays at the first level, but below it one side is a further array and the
  // other is long, so they cannot resolve.
  EXPECT_EQ(avro_resolve(t, AvroTy::parse("array<long>")), Resolution::Incompatible);
}

// The reserved entries belong to the consumer, which checks them against numbers the producer
// still uses.
struct ProtoCase {
  const char* name;
  std::vector<Field> producer;
  std::vector<Field> consumer;
  std::vector<std::string> consumer_reserved;
  std::string want;
};

// Fields are matched by name and by number. The same name under numbers 1 and 2 is a changed
// number and breaks; the same number under id and ident is a rename and does not. One field can
// break twice, first by type and then by cardinality. Type names agree when one is the unqualified
// end of the other, so shop.orders.Order equals Order but not OrderV2.
TEST(ContractProtoRules, CaseTable) {
  // A producer field that the consumer lacks breaks if its number is reserved there: 7 lies within
  // "5 to 9", and 500 within "5 to max". A reserved name such as foo covers no number, so x is
  // just unknown. When a and b both use number 1, the second is reported as a rename of a.
  const std::vector<ProtoCase> cases = {
      {"number changed", {num("id", 1)}, {num("id", 2)}, {}, "id:proto_number_changed:1>2!"},
      {"renamed", {num("id", 1)}, {num("ident", 1)}, {}, "id:proto_renamed:id>ident"},
      {"type and label", {num("id", 1)}, {num("id", 1, "string", true)}, {},
       "id:proto_wire_type:int64>string! id:proto_cardinality_changed:singular>repeated!"},
      {"package-qualified type", {num("o", 1, "shop.orders.Order")}, {num("o", 1, "Order")}, {}, ""},
      {"other type", {num("o", 1, "Order")}, {num("o", 1, "OrderV2")}, {}, "o:proto_wire_type:Order>OrderV2!"},
      {"reserved range", {num("x", 7)}, {}, {"5 to 9"}, "x:proto_reserved_reused:int64>reserved!"},
      {"reserved to max", {num("x", 500)}, {}, {"5 to max"}, "x:proto_reserved_reused:int64>reserved!"},
      {"reserved name never matches", {num("x", 7)}, {}, {"foo"}, "x:proto_unknown_field:int64>-"},
      {"first of a duplicated number", {num("a", 1), num("b", 1)}, {num("a", 1)}, {}, "b:proto_renamed:b>a"},
  };
  for (const ProtoCase& c : cases)
    EXPECT_EQ(brief(proto_rules(fields_schema("proto", c.producer), fields_schema("proto", c.consumer, false,
                                                                                       c.consumer_reserved))),
              c.want)
        << c.name;
  // Ranges include their lower end, so 5 is reserved and 4 is not.
  const std::vector<std::string> entries = {"5 to max"};
  EXPECT_TRUE(reserves(entries, 5));
  EXPECT_FALSE(reserves(entries, 4));
  // Entries are read leniently but not guessed: a plus sign and surrounding spaces are accepted,
  // while "1 to x" reserves nothing, not even its readable start 1.
  const std::vector<std::string> odd = {"-1", "+3", " 9 ", "1 to x"};
  EXPECT_TRUE(reserves(odd, 3));
  EXPECT_TRUE(reserves(odd, 9));
  EXPECT_FALSE(reserves(odd, 1));
}

// Two live peers' enum values: by name first, number second; a value one side lacks does not break.
TEST(ContractProtoRules, EnumValues) {
  // The section name "values" sets enum values apart from message fields, which live in "fields"
  // and follow other rules.
  const auto values = [](std::vector<Field> v) {
    Schema s;
    s.format = "proto";
    s.sections["values"] = std::move(v);
    return s;
  };
  // Numbers are stored unsigned, so -1 is kept as 18446744073709551615, and the enum rules turn it
  // back into -1 for the report.
  const auto v = [](std::string name, std::int64_t n) { return num(std::move(name), static_cast<std::uint64_t>(n), std::nullopt); };
  // Order plays no part: A and B swapped compare equal. Unlike a field, an enum value that keeps
  // its number under a new name breaks. B=1 against C=2 shares neither name nor number, so both
  // are reported as unknown, each with its own number on its own side.
  struct Case {
    const char* name;
    std::vector<Field> producer, consumer;
    std::string want;
  } cases[] = {
      {"same", {v("A", 0), v("B", 1)}, {v("B", 1), v("A", 0)}, ""},
      {"renumbered", {v("A", 0), v("B", 1)}, {v("A", 0), v("B", -1)}, "B:enum_value_number_changed:1>-1!"},
      {"renamed", {v("B", 1)}, {v("C", 1)}, "B:enum_value_renamed:B>C!"},
      {"one side only", {v("A", 0), v("B", 1)}, {v("A", 0), v("C", 2)},
       "B:proto_unknown_enum_value:1>- C:proto_unknown_enum_value:->2"},
  };
  for (const Case& c : cases) EXPECT_EQ(brief(proto_rules(values(c.producer), values(c.consumer))), c.want) << c.name;
  // Enum ranges may be negative and include both ends: "-9 to -5" covers -5 but not -4. Here max
  // is 2147483647, the largest 32-bit signed value, so the next number is outside. Names are
  // compared exactly, so a trailing space prevents a match.
  const std::vector<std::string> entries = {"-9 to -5", "3 to max", "OLD", "7"};
  EXPECT_TRUE(reserves_enum(entries, -5));
  EXPECT_FALSE(reserves_enum(entries, -4));
  EXPECT_TRUE(reserves_enum(entries, 2147483647));
  EXPECT_FALSE(reserves_enum(entries, 2147483648LL));
  EXPECT_TRUE(reserves_name(entries, "OLD"));
  EXPECT_FALSE(reserves_name(entries, "7 "));
  // A negative number reads as one only in an enum's values.
  const auto s = parse_schema(R"({"format":"proto","values":[{"name":"N","number":-2}],"fields":[{"name":"f","number":-2}]})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(enum_number_text(*s->fields_of("values")[0].number), "-2");
  // The field survives without its number; the same -2 is kept under "values" and dropped under
  // "fields".
  EXPECT_FALSE(s->fields_of("fields")[0].number.has_value());
}

// Bad parts are dropped one by one instead of failing the payload. The entry without a name and
// the bare 7 go, leaving two fields; the number -1 is discarded while its field stays; the
// reserved 6 goes because it is not a string. A missing format makes the whole payload unparsable,
// whereas a format without sections is a valid empty schema.
TEST(ContractSchema, PayloadsAndSignatures) {
  const auto s = parse_schema(
      R"({"format":"proto","fields":[{"name":"a","number":-1},{"name":"b","number":1.5,"label":"optional"},{"type":"x"},7],)"
      R"("reserved":["5",6],"truncated":true,"note":"x"})");
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->fields_of("fields").size(), 2u);
  EXPECT_FALSE(s->fields_of("fields")[0].number.has_value());
  EXPECT_FALSE(s->fields_of("fields")[1].repeated);
  EXPECT_EQ(s->reserved, (std::vector<std::string>{"5"}));
  EXPECT_TRUE(s->truncated);
  EXPECT_EQ(parse_schema("{}").error(), SchemaError::Unparsable);
  EXPECT_TRUE(parse_schema(R"({"format":"avro"})")->sections.empty());
  // Deep nesting reads as unparsable, never as deep recursion.
  std::string deep = R"({"format":"avro","fields":)";
  // The brackets are balanced, so it is the depth and not a syntax error that has to be refused.
  deep.append(100000, '[');
  deep.append(100000, ']');
  deep += "}";
  EXPECT_EQ(parse_schema(deep).error(), SchemaError::Unparsable);

  // The two diffs hold the same fields under the same rules, in opposite order and with different
  // kinds and values. Equal signatures show that order, kind and the producer and consumer texts
  // do not count.
  Diff a, b;
  a.push("s", "x", "type", "1", "2", "r1", true);
  a.push("s", "a", "type", std::nullopt, std::nullopt, "r2", false);
  b.push("s", "a", "unknown", "9", std::nullopt, "r2", false);
  b.push("s", "x", "type", std::nullopt, "2", "r1", true);
  EXPECT_EQ(signature(a), signature(b));
  // A truncated diff may have missed changes, so it must not pass for the complete one.
  b.truncated = true;
  EXPECT_NE(signature(a), signature(b));
}

}  // namespace
