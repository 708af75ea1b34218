/*
 * Checks how proto files, Avro schemas and JSON Schema documents become message nodes with fields,
 * positions, names and parents. Each extractor takes a text, its path and a module id, and returns
 * nodes, DEFINES edges, a name index, module cells and counters in one result. The tests start
 * with the shared JSON reader and cell builders and then take the three formats in turn. Helpers
 * turn nodes and edges into strings, so that their order is compared along with their content.
 * Further cases cover the caps on fields, definitions and nesting, and input that is broken or
 * hostile.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "vesk/code_extractors/contracts/schemas.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace sch = vesk_code_extractors::schemas;
const vesk_core::RepoId SCH_REPO{23};
// Declarations that are not nested in another one take this module as their parent.
const vesk_core::NodeId SCH_MODULE =
    vesk_core::NodeId::from_parts("code", SCH_REPO, vesk_core::node_kind::MODULE, "schemas_mod");

std::string sch_cell(const vesk_core::Node& n, vesk_core::CellTypeId type) {
  const auto* c = n.cell(type);
  return c ? c->payload.data : std::string("<none>");
}

// "qname" of every node, in order, joined by "; ".
std::string sch_qnames(const sch::SchemaNodes& out) {
  std::string s;
  // The lookup with at throws for an id that was not recorded, so a node left out of the name
  // index fails the test. Order matters in the result: an outer declaration is expected before the
  // ones nested in it.
  for (const auto& n : out.nodes) s += (s.empty() ? "" : "; ") + out.nav.qnames.at(n.id);
  return s;
}

// "Parent>Child" for every DEFINES edge, by short names.
std::string sch_defines(const sch::SchemaNodes& out) {
  // The edge category is not looked at, so this relies on the extractors adding no other kind of
  // edge. Both ends must be in the name index.
  std::string s;
  for (const auto& e : out.edges)
    s += (s.empty() ? "" : "; ") + out.nav.names.at(e.from) + ">" + out.nav.names.at(e.to);
  return s;
}

// The reference points into the given result, which therefore has to outlive it; do not pass a
// temporary.
const vesk_core::Node& sch_node(const sch::SchemaNodes& out, std::string_view qname) {
  for (const auto& n : out.nodes)
    if (out.nav.qnames.at(n.id) == qname) return n;
  // Throwing ends the test at once with the missing name, where a default node would let later
  // checks compare the wrong thing.
  throw std::runtime_error("no node " + std::string(qname));
}

TEST(SchemaOutput, ReaderKeepsBraceLinesAndBoundsDepth) {
  auto obj = sch::read_json("\n[\n{\"a\":\n1,\"a\":2\n}]");
  ASSERT_TRUE(obj);
  const auto& inner = obj->array()->items.at(0);
  ASSERT_TRUE(inner.object());
  EXPECT_EQ(inner.object()->start_line, 2u);
  EXPECT_EQ(inner.object()->end_line, 4u);
  EXPECT_EQ(inner.object()->entries.size(), 2u);  // a repeated key is kept, get takes the first

  // For n = 2 this builds [[1]], so n is exactly the number of open arrays around the number.
  auto nested = [](int n) { return std::string(n, '[') + "1" + std::string(n, ']'); };
  // The limit is inclusive: 128 levels are read and one more is refused.
  EXPECT_TRUE(sch::read_json(nested(128)));
  EXPECT_FALSE(sch::read_json(nested(129)));
  const std::string too_deep = nested(129);
  // This goes around read_json and starts at depth 0, so the refusal must come from the reader's
  // own count.
  sch::JsonReader direct{too_deep};
  EXPECT_FALSE(direct.value(0));  // the reader bounds itself too
  // Text after the value and a comma before the closing brace are both errors, so a document is
  // read whole or not at all.
  EXPECT_FALSE(sch::read_json("{\"a\":1} x"));
  EXPECT_FALSE(sch::read_json("{\"a\":1,}"));
}

TEST(SchemaOutput, Cells) {
  // The fields list is written even when empty, while reserved and truncated appear only when
  // there is something to say.
  EXPECT_EQ(sch::schema_fields_cell("proto", {}, {}, false).payload.data, "{\"format\":\"proto\",\"fields\":[]}");
  EXPECT_EQ(sch::schema_fields_cell("proto", {"{\"name\":\"a\",\"type\":\"b\"}"}, {"2", "o\"ld"}, true).payload.data,
            "{\"format\":\"proto\",\"fields\":[{\"name\":\"a\",\"type\":\"b\"}],\"reserved\":[\"2\",\"o\\\"ld\"],"
            "\"truncated\":true}");
  EXPECT_EQ(sch::position_cell("a\\b\"c\x01.proto", 1, 2).payload.data,
            "{\"file\":\"a\\\\b\\\"c\\u0001.proto\",\"start_line\":1,\"end_line\":2}");
  // The end is the number of the last line, counted from zero, and a final line break starts no
  // new line. So "a\nb" and "a\nb\n" both end at 1, two bare line breaks end at 1, and empty text
  // ends at 0.
  struct {
    const char* text;
    const char* end;
  } cases[] = {{"a\nb", "1"}, {"a\nb\n", "1"}, {"a", "0"}, {"", "0"}, {"\n\n", "1"}};
  for (const auto& c : cases)
    EXPECT_EQ(sch::module_cell("m.avsc", c.text).payload.data,
              fmt::format("{{\"file\":\"m.avsc\",\"start_line\":0,\"end_line\":{}}}", c.end))
        << c.text;
}

TEST(ProtoMessages, SimpleMessage) {
  // The whole file is on one line, with the package statement in front of the message it
  // qualifies.
  auto out = sch::extract_proto_messages("package a.b; message M { string id = 1; }", "m.proto", SCH_MODULE, SCH_REPO);
  ASSERT_EQ(out.nodes.size(), 1u);
  const auto& n = out.nodes[0];
  // The name is built from the format, the package and the message name, so equal names in
  // different packages stay apart.
  EXPECT_EQ(out.nav.qnames.at(n.id), "message:proto:a.b.M");
  // The id follows from the repository, the kind and the qualified name alone, so a change to any
  // of these gives the message a new id.
  EXPECT_EQ(n.id, vesk_core::NodeId::from_parts("code", SCH_REPO, vesk_core::node_kind::MESSAGE_TYPE,
                                                "message:proto:a.b.M"));
  EXPECT_EQ(n.confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(sch_cell(n, vesk_core::cell_type::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"proto\",\"decl\":\"message\",\"package\":\"a.b\"}");
  EXPECT_EQ(sch_cell(n, vesk_core::cell_type::SCHEMA_FIELDS),
            "{\"format\":\"proto\",\"fields\":[{\"name\":\"id\",\"type\":\"string\",\"number\":1}]}");
  EXPECT_EQ(out.nav.parents.at(n.id), SCH_MODULE);
  EXPECT_EQ(out.records, 1u);
  EXPECT_EQ(out.field_cells, 1u);
  EXPECT_EQ(out.field_count, 1u);
  // Proto adds no cell to the module here, unlike the Avro and JSON Schema cases below, which add
  // one each.
  EXPECT_TRUE(out.module_cells.empty());
}

std::string proto_many_fields(int n) {
  std::string s = "message Big {\n";
  // Field names and numbers start at 1, so f500 is the 500th field and f501 the first one past the
  // cap.
  for (int i = 1; i <= n; ++i) s += fmt::format("  int32 f{} = {};\n", i, i);
  return s + "}\n";
}

TEST(ProtoMessages, DeclarationsAndFields) {
  // Types lose a leading dot, and numbers are normalized: 0x0F becomes 15 and -0x2 becomes -2. A
  // number that is no integer, such as 1e5, drops the number key but keeps the field. Reserved
  // entries inside a oneof and extension ranges are skipped without being taken for fields. A
  // message inside a service gives no node. An unterminated string ends with its line, so the
  // message on the next line is still read.
  struct Case {
    std::string text;
    const char* qname;   // node whose fields are checked
    const char* fields;  // its SCHEMA_FIELDS payload, or "<none>"
    const char* qnames;  // every node
    const char* defines;
  } cases[] = {
      {"message Outer {\n message Inner {}\n}", "message:proto:Outer.Inner", "{\"format\":\"proto\",\"fields\":[]}",
       "message:proto:Outer; message:proto:Outer.Inner", "Outer>Inner"},
      {"message M { enum E { A = 0; } E e = 1; }", "message:proto:M.E",
       "{\"format\":\"proto\",\"values\":[{\"name\":\"A\",\"number\":0}]}", "message:proto:M; message:proto:M.E",
       "M>E"},
      {"enum E { option allow_alias = true; A = 0; B = 0 [(x) = { y: 1 }]; N = -0x2; reserved -9 to -5, 3 to max, \"OLD\"; }",
       "message:proto:E",
       "{\"format\":\"proto\",\"values\":[{\"name\":\"A\",\"number\":0},{\"name\":\"B\",\"number\":0},"
       "{\"name\":\"N\",\"number\":-2}],\"reserved\":[\"-9 to -5\",\"3 to max\",\"OLD\"]}",
       "message:proto:E", ""},
      {"message M { repeated .foo.Bar items = 2 [deprecated = true]; }", "message:proto:M",
       "{\"format\":\"proto\",\"fields\":[{\"name\":\"items\",\"type\":\"foo.Bar\",\"number\":2,\"label\":\"repeated\"}]}",
       "message:proto:M", ""},
      {"message M { map<string, .pkg.V> m = 3; }", "message:proto:M",
       "{\"format\":\"proto\",\"fields\":[{\"name\":\"m\",\"type\":\"map<string,pkg.V>\",\"number\":3}]}",
       "message:proto:M", ""},
      {"message M { oneof kind { string a = 4; reserved 9; int32 b = 5; } }", "message:proto:M",
       "{\"format\":\"proto\",\"fields\":[{\"name\":\"a\",\"type\":\"string\",\"number\":4,\"oneof\":\"kind\"},"
       "{\"name\":\"b\",\"type\":\"int32\",\"number\":5,\"oneof\":\"kind\"}]}",
       "message:proto:M", ""},
      {"message M { reserved 2, 0x0F, 9 to 11, 40 to max; reserved \"old\"; }", "message:proto:M",
       "{\"format\":\"proto\",\"fields\":[],\"reserved\":[\"2\",\"15\",\"9 to 11\",\"40 to max\",\"old\"]}",
       "message:proto:M", ""},
      {"message M { int32 big = 1e5; int32 opt = 7 [(a) = { b: 1 }]; }", "message:proto:M",
       "{\"format\":\"proto\",\"fields\":[{\"name\":\"big\",\"type\":\"int32\"},"
       "{\"name\":\"opt\",\"type\":\"int32\",\"number\":7}]}",
       "message:proto:M", ""},
      {"service S { message T {} }\nmessage T { }", "message:proto:T", "{\"format\":\"proto\",\"fields\":[]}",
       "message:proto:T", ""},
      {"option x = \"unterminated\nmessage After { string s = 1; }", "message:proto:After",
       "{\"format\":\"proto\",\"fields\":[{\"name\":\"s\",\"type\":\"string\",\"number\":1}]}",
       "message:proto:After", ""},
      {"message P { required string foo = 1; extensions 10 to 30; }", "message:proto:P",
       "{\"format\":\"proto\",\"fields\":[{\"name\":\"foo\",\"type\":\"string\",\"number\":1,\"label\":\"required\"}]}",
       "message:proto:P", ""},
  };
  for (const auto& c : cases) {
    auto out = sch::extract_proto_messages(c.text, "x.proto", SCH_MODULE, SCH_REPO);
    EXPECT_EQ(sch_qnames(out), c.qnames) << c.text;
    EXPECT_EQ(sch_defines(out), c.defines) << c.text;
    // Without this guard the lookup below would throw when nothing was extracted, hiding the
    // mismatches already reported.
    if (out.nodes.empty()) continue;
    EXPECT_EQ(sch_cell(sch_node(out, c.qname), vesk_core::cell_type::SCHEMA_FIELDS), c.fields) << c.text;
  }
  // One field more than the cap of 500, to see exactly where the list is cut.
  auto big = sch::extract_proto_messages(proto_many_fields(501), "x.proto", SCH_MODULE, SCH_REPO);
  ASSERT_EQ(big.nodes.size(), 1u);
  const std::string payload = sch_cell(big.nodes[0], vesk_core::cell_type::SCHEMA_FIELDS);
  // The quotes belong to the search text, so only a whole field name matches.
  EXPECT_NE(payload.find("\"f500\""), std::string::npos);
  EXPECT_EQ(payload.find("\"f501\""), std::string::npos);
  // What lies past the cut is kept as a digest: a declaration that differs
  // only there gives another cell.
  EXPECT_NE(payload.find("],\"truncated\":true,\"cut\":\""), std::string::npos);
  std::string renamed = proto_many_fields(501);
  // The first match is the field's name, and the new name has the same length, so nothing before
  // the cut changes.
  renamed.replace(renamed.find("f501"), 4, "g501");
  const auto other = sch::extract_proto_messages(renamed, "x.proto", SCH_MODULE, SCH_REPO);
  // Both cells list the same 500 fields, so only the digest of the cut part can tell them apart.
  EXPECT_NE(sch_cell(other.nodes[0], vesk_core::cell_type::SCHEMA_FIELDS), payload);
  // Fields past the cap are not counted, so this is the number kept and not the 501 declared.
  EXPECT_EQ(big.field_count, 500u);
}

TEST(ProtoMessages, LinesEnumsAndUnbalancedInput) {
  // A and B are never closed. Lines count from zero, and the enum takes 1 to 3.
  auto out = sch::extract_proto_messages("message A {\n  enum E {\n    X = 0;\n  }\n  message B {\n", "x.proto",
                                         SCH_MODULE, SCH_REPO);
  ASSERT_EQ(out.nodes.size(), 3u);
  EXPECT_EQ(sch_cell(out.nodes[0], vesk_core::cell_type::POSITION),
            "{\"file\":\"x.proto\",\"start_line\":0,\"end_line\":4}");
  EXPECT_EQ(sch_cell(out.nodes[1], vesk_core::cell_type::POSITION),
            "{\"file\":\"x.proto\",\"start_line\":1,\"end_line\":3}");
  EXPECT_EQ(sch_cell(out.nodes[1], vesk_core::cell_type::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"proto\",\"decl\":\"enum\"}");
  // Enums have a counter of their own, so the three nodes split into one enum and two records.
  EXPECT_EQ(out.enums, 1u);
  EXPECT_EQ(out.records, 2u);
  // The stray B still hangs under A, since A is open when B begins.
  EXPECT_EQ(out.nav.parents.at(out.nodes[2].id), out.nodes[0].id);

  // Generated hostile input: many unclosed and stray braces, a trailing open comment.
  std::string hostile;
  // Every third step opens a message. The other two close one brace and open another without a
  // name, so the depth grows by one per three steps and 6,667 braces are still open at the end.
  for (int i = 0; i < 20000; ++i) hostile += i % 3 == 0 ? "message M" + std::to_string(i) + " { " : "} { ";
  hostile += "/* never closed";
  auto h = sch::extract_proto_messages(hostile, "h.proto", SCH_MODULE, SCH_REPO);
  // No exact number is expected; it is enough that the extractor returns and keeps at least one
  // message.
  EXPECT_FALSE(h.nodes.empty());

  // A leading 0 means octal, so 010 is 8 and 08 is invalid. 0x needs digits after it, and a plus
  // sign is allowed. The long number is 2 to the power of 64, one more than 64 bits can hold, and
  // is refused instead of wrapping to 0.
  const std::pair<const char*, std::optional<std::uint64_t>> ints[] = {
      {"0x1F", 31}, {"010", 8}, {"0", 0}, {"08", std::nullopt}, {"0x", std::nullopt}, {"+5", 5},
      {"18446744073709551616", std::nullopt}, {"1e5", std::nullopt}};
  for (const auto& [text, want] : ints) EXPECT_EQ(sch::parse_proto_int(text), want) << text;
}

TEST(AvroRecords, NamesFieldsAndNesting) {
  // Address states no namespace and takes shop.orders from the record around it. The later plain
  // "Address" must resolve to that same full name.
  const char* user = R"({"type":"record","name":"User","namespace":"shop.orders","fields":[
 {"name":"id","type":"long"},
 {"name":"addr","type":{"type":"record","name":"Address","fields":[{"name":"street","type":"string"}]}},
 {"name":"prev","type":["null","Address"],"default":null}
]})";
  auto out = sch::extract_avro_records(user, "u.avsc", SCH_MODULE, SCH_REPO);
  // The nested record becomes a node of its own, and the field that holds it keeps only its full
  // name as type.
  EXPECT_EQ(sch_qnames(out), "message:avro:shop.orders.User; message:avro:shop.orders.Address");
  EXPECT_EQ(sch_defines(out), "User>Address");
  const auto& u = sch_node(out, "message:avro:shop.orders.User");
  EXPECT_EQ(sch_cell(u, vesk_core::cell_type::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"avro\",\"decl\":\"record\",\"namespace\":\"shop.orders\"}");
  // The default of prev is null, yet the cell says true: the key records that a default exists,
  // not what it is. Union members are joined with a bar.
  EXPECT_EQ(sch_cell(u, vesk_core::cell_type::SCHEMA_FIELDS),
            "{\"format\":\"avro\",\"fields\":[{\"name\":\"id\",\"type\":\"long\"},"
            "{\"name\":\"addr\",\"type\":\"shop.orders.Address\"},"
            "{\"name\":\"prev\",\"type\":\"null|shop.orders.Address\",\"default\":true}]}");
  EXPECT_EQ(sch_cell(u, vesk_core::cell_type::POSITION), "{\"file\":\"u.avsc\",\"start_line\":0,\"end_line\":4}");
  EXPECT_EQ(out.module_cells.size(), 1u);
  EXPECT_EQ(out.records, 2u);
  // Three fields of User and one of Address; the counter runs over all records in the file.
  EXPECT_EQ(out.field_count, 4u);

  // A logical type follows its base type in parentheses. A union with a member that is no type,
  // here the number 1, loses its type but keeps the field. A dotted name overrides the namespace
  // attribute, so a.b.C ignores x and its item D becomes a.b.D. An error declaration and an enum
  // without a name give no node and are not counted. A byte order mark at the start is skipped.
  struct Case {
    const char* text;
    const char* qnames;
    const char* fields;  // SCHEMA_FIELDS of the first node
    std::uint64_t records, enums, fixed;
  } cases[] = {
      {R"({"type":"record","name":"R","fields":[{"name":"t","type":{"type":"map","values":{"type":"long","logicalType":"timestamp-millis"}}},
          {"name":"u","type":["null",1]},{"name":"g","type":{"type":"string","logicalType":"uuid"}}]})",
       "message:avro:R",
       "{\"format\":\"avro\",\"fields\":[{\"name\":\"t\",\"type\":\"map<long(timestamp-millis)>\"},{\"name\":\"u\"},"
       "{\"name\":\"g\",\"type\":\"string(uuid)\"}]}",
       1, 0, 0},
      {R"([{"type":"record","name":"A","fields":[]},{"type":"enum","name":"E","symbols":["X"]},
          {"type":"fixed","name":"F","size":16},{"type":"error","name":"Err","fields":[]},{"type":"enum"}])",
       "message:avro:A; message:avro:E; message:avro:F", "{\"format\":\"avro\",\"fields\":[]}", 1, 1, 1},
      {R"({"type":"record","name":"a.b.C","namespace":"x","fields":[{"name":"l","type":{"type":"array","items":"D"}}]})",
       "message:avro:a.b.C", "{\"format\":\"avro\",\"fields\":[{\"name\":\"l\",\"type\":\"array<a.b.D>\"}]}", 1, 0, 0},
      {"\xEF\xBB\xBF{\"type\":\"record\",\"name\":\"Bom\",\"fields\":[]}", "message:avro:Bom",
       "{\"format\":\"avro\",\"fields\":[]}", 1, 0, 0},
  };
  for (const auto& c : cases) {
    auto o = sch::extract_avro_records(c.text, "c.avsc", SCH_MODULE, SCH_REPO);
    EXPECT_EQ(sch_qnames(o), c.qnames) << c.text;
    // Only the first node's fields are compared, and the guard keeps an empty result from being
    // indexed.
    if (!o.nodes.empty()) EXPECT_EQ(sch_cell(o.nodes[0], vesk_core::cell_type::SCHEMA_FIELDS), c.fields) << c.text;
    EXPECT_EQ(o.records, c.records) << c.text;
    EXPECT_EQ(o.enums, c.enums) << c.text;
    EXPECT_EQ(o.fixed, c.fixed) << c.text;
  }
}

TEST(AvroRecords, RepeatedNamesAndLimits) {
  // The second A adds no node, but its fields are still walked, so the enum B inside it is found
  // and attached to A.
  auto dup = sch::extract_avro_records(
      R"([{"type":"record","name":"A","fields":[]},{"type":"record","name":"A","fields":[{"name":"b","type":{"type":"enum","name":"B","symbols":[]}}]}])",
      "d.avsc", SCH_MODULE, SCH_REPO);
  EXPECT_EQ(sch_qnames(dup), "message:avro:A; message:avro:B");
  EXPECT_EQ(sch_defines(dup), "A>B");

  std::string many = R"({"type":"record","name":"Wide","fields":[)";
  // Names start at f0 here, so f500 is the 501st field and the only one past the cap.
  for (int i = 0; i < 501; ++i) many += fmt::format("{}{{\"name\":\"f{}\",\"type\":\"int\"}}", i ? "," : "", i);
  many += "]}";
  auto wide = sch::extract_avro_records(many, "w.avsc", SCH_MODULE, SCH_REPO);
  ASSERT_EQ(wide.nodes.size(), 1u);
  const std::string wide_cell = sch_cell(wide.nodes[0], vesk_core::cell_type::SCHEMA_FIELDS);
  EXPECT_NE(wide_cell.find("],\"truncated\":true,\"cut\":\""), std::string::npos);
  std::string narrower = many;
  // Searching from the end finds the type of f500, which lies past the cut; the 500 listed fields
  // stay the same and only the digest can change.
  narrower.replace(narrower.rfind("\"int\""), 5, "\"long\"");
  EXPECT_NE(sch_cell(sch::extract_avro_records(narrower, "w.avsc", SCH_MODULE, SCH_REPO).nodes[0],
                     vesk_core::cell_type::SCHEMA_FIELDS),
            wide_cell);
  EXPECT_EQ(wide.field_count, 500u);
}

TEST(SchemaHostileInput, DeepNestingYieldsNothing) {
  // 512,000 bytes nested far past any limit: refused without recursing.
  const std::string deep = std::string(256000, '[') + std::string(256000, ']');
  // This is 200,000 objects inside each other, all properly closed, so depth is the only reason to
  // refuse it.
  const std::string deep_obj = [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "{\"a\":";
    return s + "1" + std::string(200000, '}');
  }();
  for (const auto* text : {&deep, &deep_obj}) {
    // The same texts go to both JSON-based extractors, and each has to return an empty result
    // instead of running out of stack.
    EXPECT_TRUE(sch::extract_avro_records(*text, "d.avsc", SCH_MODULE, SCH_REPO).nodes.empty());
    EXPECT_TRUE(sch::extract_json_schema_types(*text, "d.json", SCH_MODULE, SCH_REPO).nodes.empty());
  }
}

TEST(JsonSchemaTypes, SchemaNames) {
  // The name comes from $id without its fragment or trailing slash, then from the title, then from
  // the file name. A value with a space is passed over, so "Two Words" falls back to Order from
  // the path. Properties are enough to make a schema an object, even beside type array, but a
  // plain string type is not. An openapi key rules the document out despite its $schema, and the
  // path .json leaves no name at all.
  struct Case {
    const char* text;
    const char* path;
    const char* qnames;
  } cases[] = {
      {R"({"title":"Two Words","$id":"https://x.io/schemas/order.schema.json#frag","type":"object"})", "s/a.json",
       "message:jsonschema:https://x.io/schemas/order.schema.json"},
      {R"({"$id":"https://a.io/spec/schema.json","type":"object"})", "spec/schema.json",
       "message:jsonschema:https://a.io/spec/schema.json"},
      {R"({"title":"Order","$id":"urn:shop:order","type":"object"})", "o.json", "message:jsonschema:urn:shop:order"},
      {R"({"title":"Two Words","type":"object"})", "s/Order.Schema.JSON", "message:jsonschema:Order"},
      {R"({"title":"Shop","type":"object"})", "x.json", "message:jsonschema:Shop"},
      {R"({"$id":"urn:x/","properties":{}})", "dir\\Thing.json", "message:jsonschema:urn:x"},
      {R"({"$id":"has space","properties":{}})", "dir/Thing.json", "message:jsonschema:Thing"},
      {R"({"type":"array","properties":{}})", "a.json", "message:jsonschema:a"},
      {R"({"type":"string"})", "a.json", ""},
      {R"({"openapi":"3.0.0","$schema":"http://json-schema.org/draft-07/schema#","type":"object"})", "a.json", ""},
      {R"({"type":"object"})", ".json", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sch_qnames(sch::extract_json_schema_types(c.text, c.path, SCH_MODULE, SCH_REPO)), c.qnames) << c.text;

  // Endings are removed without regard to case, .json before .schema. That is why user.json.schema
  // loses only its last part.
  const std::pair<const char*, const char*> stems[] = {
      {"user.schema.json", "user"}, {"USER.SCHEMA.JSON", "USER"}, {"user.schema", "user"}, {"user.json.schema", "user.json"}};
  for (const auto& [in, want] : stems) EXPECT_EQ(sch::schema_stem(in), want) << in;
}

TEST(JsonSchemaTypes, Definitions) {
  // A occurs in both definition lists. 1Foo and "Foo Bar" do not qualify as names, and S is no
  // object type, which leaves A and B.
  const char* doc = R"({"title":"Root","type":"object","$id":"r",
"definitions":{"A":{"type":"object"},"1Foo":{"type":"object"},"Foo Bar":{"type":"object"},"S":{"type":"string"}},
"$defs":{"A":{"properties":{}},"B":{"properties":{},"$id":"b\"id"}}})";
  auto out = sch::extract_json_schema_types(doc, "root.json", SCH_MODULE, SCH_REPO);
  // Named by its $id, shown by its title.
  EXPECT_EQ(sch_qnames(out), "message:jsonschema:r; message:jsonschema:r.A; message:jsonschema:r.B");
  // Edges print short names, so the root appears by its title although its qualified name uses the
  // $id r.
  EXPECT_EQ(sch_defines(out), "Root>A; Root>B");
  // The root counts as a record and the definitions count separately, so the two numbers add up to
  // the node count.
  EXPECT_EQ(out.records, 1u);
  EXPECT_EQ(out.defs, 2u);
  EXPECT_EQ(sch_cell(out.nodes[0], vesk_core::cell_type::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"jsonschema\",\"decl\":\"object\",\"id\":\"r\"}");
  // B's own $id is kept in its cell, with the quote escaped, but does not replace its name under
  // the root.
  EXPECT_EQ(sch_cell(out.nodes[2], vesk_core::cell_type::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"jsonschema\",\"decl\":\"def\",\"id\":\"b\\\"id\"}");
  EXPECT_EQ(sch_cell(out.nodes[1], vesk_core::cell_type::POSITION),
            "{\"file\":\"root.json\",\"start_line\":1,\"end_line\":1}");
  EXPECT_EQ(out.module_cells.size(), 1u);

  // A root that is no object type: definitions hang on the module, no DEFINES.
  auto loose = sch::extract_json_schema_types(R"({"definitions":{"X":{"type":"object"}}})", "loose.json",
                                              SCH_MODULE, SCH_REPO);
  // With neither $id nor title, the prefix comes from the file name loose.json, even though the
  // root itself gives no node.
  EXPECT_EQ(sch_qnames(loose), "message:jsonschema:loose.X");
  EXPECT_TRUE(loose.edges.empty());
  EXPECT_EQ(loose.nav.parents.at(loose.nodes[0].id), SCH_MODULE);

  std::string wide = R"({"type":"object","definitions":{)";
  // Three hundred definitions, all of them valid, so only the cap can drop any.
  for (int i = 0; i < 300; ++i) wide += fmt::format("{}\"D{}\":{{\"type\":\"object\"}}", i ? "," : "", i);
  wide += "}}";
  auto capped = sch::extract_json_schema_types(wide, "w.json", SCH_MODULE, SCH_REPO);
  // The cap of 256 nodes includes the root, which leaves room for 255 definitions; the remaining
  // 45 are dropped.
  EXPECT_EQ(capped.nodes.size(), 256u);
  EXPECT_EQ(capped.defs, 255u);
}

}  // namespace
