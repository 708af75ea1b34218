/*
 * Checks the helpers that read a node's file and line range out of its position cell, and the one
 * that escapes text for JSON. The readers search the raw text for a quoted key followed at once by
 * a colon and the value instead of parsing it, so the tables pin down which spellings are found.
 * node_position combines these lookups for a whole node.
 */
#include "vesk/projection_text/lines.h"

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace vesk_projection_text {
namespace {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Node;
namespace ct = vesk_core::cell_type;

Node node_with(std::vector<Cell> cells) {
  Node n;
  n.id = vesk_core::NodeId{7};
  n.cells = std::move(cells);
  return n;
}

// Digits must follow the colon directly and fit in 32 bits: 4294967295 is returned, while
// 4294967296 gives nullopt rather than wrapping to 0.
TEST(ExtractJsonNum, Table) {
  struct Case {
    std::string_view json;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {R"({"file":"a.rs","start_line":4,"end_line":9})", 4},
      {R"({"start_line":0})", 0},
      {R"({"start_line": 4})", std::nullopt},  // a space after the colon
      {R"({"start_line":-4})", std::nullopt},
      {R"({"start_line":"4"})", std::nullopt},
      {R"({"start_line":4294967295})", 4294967295u},
      {R"({"start_line":4294967296})", std::nullopt},
      {R"({"start_line":99999999999999999999999})", std::nullopt},  // no wrap-around
      {R"({"end_line":3})", std::nullopt},
      {R"({"start_line":12)", 12},  // digits up to the end of the text
      {R"({"note":"\"start_line\":5"})", std::nullopt},  // escaped quotes do not form the needle
      {R"({"note":"x","start_line":5,"start_line":6})", 5},  // first occurrence wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_json_num(c.json, "start_line"), c.want) << c.json;
  }
}

// An empty value and a missing one differ: "file":"" gives an empty string, while a number, a
// space after the colon or an unclosed quote gives nullopt.
TEST(ExtractJsonStr, Table) {
  struct Case {
    std::string_view json;
    std::optional<std::string_view> want;
  } cases[] = {
      {R"({"file":"src/a.ts","start_line":1})", "src/a.ts"},
      {R"({"file":""})", ""},
      {R"({"file": "a"})", std::nullopt},
      {R"({"file":"unterminated)", std::nullopt},
      {R"({"file":3})", std::nullopt},
      {R"({"file":"a\"b.ts"})", "a\\"},  // escapes are not interpreted
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_json_str(c.json, "file"), c.want) << c.json;
  }
}

// Cells of another type or with a text payload are skipped, and after that cell order decides.
// Line numbers come back as stored, still 0-based.
TEST(NodePosition, FirstJsonPositionCellDecides) {
  const Cell text_pos{ct::POSITION, CellPayload::text("a.tf:1-2")};
  const Cell good{ct::POSITION, CellPayload::json(R"({"file":"a.rs","start_line":0,"end_line":4})")};
  const Cell other{ct::POSITION, CellPayload::json(R"({"file":"b.rs","start_line":7,"end_line":8})")};
  const Cell lacking{ct::POSITION, CellPayload::json(R"({"file":"c.rs","start_line":7})")};
  const Cell doc{ct::DOC, CellPayload::json(R"({"file":"d.rs","start_line":1,"end_line":1})")};

  EXPECT_EQ(node_position(node_with({})), std::nullopt);
  EXPECT_EQ(node_position(node_with({doc})), std::nullopt);
  EXPECT_EQ(node_position(node_with({text_pos})), std::nullopt);
  EXPECT_EQ(node_position(node_with({text_pos, good, other})), (Position{"a.rs", 0, 4}));
  EXPECT_EQ(node_position(node_with({other, good})), (Position{"b.rs", 7, 8}));
  // The first JSON POSITION cell lacks a key: later cells are not consulted.
  EXPECT_EQ(node_position(node_with({lacking, good})), std::nullopt);
}

TEST(EscapeJsonString, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\t\n\r\b\f", "\\t\\n\\r\\b\\f"},
      {"\x1b", "\\u001b"},
      {std::string_view("\0", 1), "\\u0000"},
      {"\x7f", "\x7f"},
      {"é/→", "é/→"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_json_string(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace vesk_projection_text
