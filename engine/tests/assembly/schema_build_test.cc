// Schema files through a whole build: proto messages beside a service, Avro
// records and JSON Schema types reach the graph, with their summary lines.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"

namespace {

TEST(SchemaBuild, SchemaFilesGiveMessageTypesAndSummaryLines) {
  vesk_test::TempDir d;
  // M is both request and response of the call but is declared once, so one message is expected.
  vesk_test::write_file(d.path / "r" / "api" / "m.proto",
                        "package a.b;\nservice S { rpc Get(M) returns (M); }\nmessage M { string id = 1; }\n");
  // Kind is declared inside a field and has no namespace of its own. It takes shop from the
  // enclosing record, as Avro prescribes.
  vesk_test::write_file(d.path / "r" / "schemas" / "user.avsc",
                        "{\"type\":\"record\",\"name\":\"User\",\"namespace\":\"shop\",\"fields\":["
                        "{\"name\":\"kind\",\"type\":{\"type\":\"enum\",\"name\":\"Kind\",\"symbols\":[\"A\"]}}]}\n");
  // The schema carries no title or id, so its type is named after the file, order, and the
  // definition Line is nested under that name.
  vesk_test::write_file(d.path / "r" / "schemas" / "order.schema.json",
                        "{\"$schema\":\"https://json-schema.org/draft/2020-12/schema\",\"type\":\"object\",\n"
                        "\"$defs\":{\"Line\":{\"type\":\"object\"}}}\n");
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  // Set equality also rejects unexpected message types, such as one made from service S. A set
  // hides duplicates, though; the counts in the summary lines cover those.
  std::set<std::string> messages;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes)
      if (auto k = g.nav.kinds.find(n.id); k != g.nav.kinds.end() && k->second == vesk_core::node_kind::MESSAGE_TYPE)
        messages.insert(g.nav.qnames.at(n.id));
  EXPECT_EQ(messages, (std::set<std::string>{"message:proto:a.b.M", "message:avro:shop.User", "message:avro:shop.Kind",
                                             "message:jsonschema:order", "message:jsonschema:order.Line"}));
  // The trailing newline in the expected text pins the end of the line, so a counter appended to
  // it would fail this check.
  EXPECT_NE(err.find("[proto] files=1 services=1 messages=1 enums=0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[avro] files=1 records=1 enums=1 fixed=0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[schema-fields] proto_messages=1 proto_fields=1 avro_records=1 avro_fields=1\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[jsonschema] files=1 types=2 defs=1\n"), std::string::npos) << err;
}

}  // namespace
