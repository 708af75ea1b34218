/*
 * Checks the two readers that turn JSON cell payloads into typed values: RpcPackageCell::parse,
 * which gives a package record or nothing, and parse_argv_cell, which gives lists of arguments or
 * an empty result. Both are all or nothing: one wrong element rejects the payload and no partial
 * value comes out.
 */
#include <gtest/gtest.h>

#include "vesk/code_domain/channel_cells.h"
#include "vesk/core/vocabulary.h"

using vesk_code_domain::parse_argv_cell;
using vesk_code_domain::RpcPackageCell;
using vesk_core::Cell;
using vesk_core::CellPayload;

TEST(ChannelCells, RpcPackageCellReadsOrRejectsWhole) {
  // Unknown keys such as x are skipped, and an explicit null reads the same as an absent field.
  auto r = RpcPackageCell::parse(
      R"({"imports":["a/b.proto"],"package":"acme.billing","go_package":null,"java_package":"com.acme","x":{"y":1}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->package, "acme.billing");
  EXPECT_EQ(r->go_package, std::nullopt);
  EXPECT_EQ(r->java_package, "com.acme");
  EXPECT_EQ(r->imports, std::vector<std::string>{"a/b.proto"});
  // No field is required, so an empty object equals a default record.
  EXPECT_EQ(RpcPackageCell::parse("{}"), RpcPackageCell{});
  // Refused are a repeated key, a wrong type, a non-string list element, trailing text, a
  // non-object and a cut-off object.
  for (const char* bad : {R"({"package":"a","package":"b"})", R"({"imports":"a.proto"})", R"({"imports":[1]})",
                          R"({"package":3})", R"({"package":"a"} x)", "[]", "{"}) {
    EXPECT_EQ(RpcPackageCell::parse(bad), std::nullopt) << bad;
  }
}

TEST(ChannelCells, ArgvCellGivesItsListsOrNothing) {
  namespace ct = vesk_core::cell_type;
  using L = std::vector<std::vector<std::string>>;
  // An empty inner list is kept as an entry. The extra parentheses stop the macro from splitting
  // the braces at their commas.
  EXPECT_EQ(parse_argv_cell(Cell{ct::CODE, CellPayload::json(R"({"bin":"tool","argv":[["a","b"],[]]})")}),
            (L{{"a", "b"}, {}}));
  // The same cell may be a positional array: first bin, then argv.
  EXPECT_EQ(parse_argv_cell(Cell{ct::CODE, CellPayload::json(R"(["tool",[["x"]]])")}), (L{{"x"}}));
  // In turn: no bin, a number among the arguments, a flat list, a text payload, another cell kind,
  // and broken JSON.
  for (const Cell& c : {Cell{ct::CODE, CellPayload::json(R"({"argv":[["a"]]})")},
                        Cell{ct::CODE, CellPayload::json(R"({"bin":"t","argv":[["a",1]]})")},
                        Cell{ct::CODE, CellPayload::json(R"({"bin":"t","argv":["a"]})")},
                        Cell{ct::CODE, CellPayload::text(R"({"bin":"t","argv":[["a"]]})")},
                        Cell{ct::ORIGIN, CellPayload::json(R"({"bin":"t","argv":[["a"]]})")},
                        Cell{ct::CODE, CellPayload::json("{")}}) {
    EXPECT_TRUE(parse_argv_cell(c).empty()) << c.payload.data;
  }
  // Deep nesting from a hostile payload is read without recursion and rejected.
  const std::string deep = R"({"bin":"t","argv":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  // The brackets balance, so the text is well-formed JSON and a syntax error cannot be what
  // rejects it.
  EXPECT_TRUE(parse_argv_cell(Cell{ct::CODE, CellPayload::json(deep)}).empty());
  EXPECT_EQ(RpcPackageCell::parse(R"({"imports":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}"),
            std::nullopt);
}
