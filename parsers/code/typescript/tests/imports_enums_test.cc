// Import records, exported constants and enums.
#include <gtest/gtest.h>

#include "ts_test_util.h"

namespace {

using namespace ts_test;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::ImportStmt;
using vesk_code_domain::UnresolvedRef;

// Static imports give either one Module record for the whole statement (side-effect and namespace
// forms) or one Symbol record for each name they bind. The vector is compared as a whole, so the
// order counts too: statements in source order, and within one statement the default binding
// before the named ones. The import('dyn') call inside f adds no record.
TEST(Imports, RecordShapes) {
  auto r = parse(
      "import './polyfill';\n"
      "import * as api from '../api/client';\n"
      "\n"
      "import Def, { a, b as bee } from \"@scope/pkg\";\n"
      "import type { T } from './types';\n"
      "import { type U, default as V } from 'u';\n"
      "import x = require('legacy');\n"
      "function f() { import('dyn'); }\n",
      "src/a.ts", "src::a");
  const std::string m = "src::a";
  EXPECT_EQ(r.fp.imports, (std::vector<ImportStmt>{
                              {m, it::Module{"./polyfill", std::nullopt}, 0},
                              {m, it::Module{"../api/client", "api"}, 1},
                              {m, it::Symbol{"@scope/pkg", "default", "Def", 0}, 3},
                              {m, it::Symbol{"@scope/pkg", "a", std::nullopt, 0}, 3},
                              {m, it::Symbol{"@scope/pkg", "b", "bee", 0}, 3},
                              {m, it::Symbol{"./types", "T", std::nullopt, 0}, 4},
                              {m, it::Symbol{"u", "U", std::nullopt, 0}, 5},
                              {m, it::Symbol{"u", "default", "V", 0}, 5},
                              {m, it::Symbol{"legacy", "default", "x", 0}, 6},
                          }));
}

// Around error regions each import statement the walk reaches is listed
// once, at its own line and in document order.
TEST(Imports, AroundErrorRegions) {
  struct Case {
    const char* src;
    std::vector<std::uint32_t> lines;
  } cases[] = {
      {"import { a } from 'a';\n@@ import { b } from 'b';\nimport { c } from 'c';\nimport e from 'e'\n", {0, 1, 2, 3}},
      {"import { a } from 'a';\n)) import { b } from 'b';\n", {0, 1}},
      {"import { a } from 'a';\n@ import { b } from 'b';\nimport { c } from 'c';\n", {0, 2}},
      {"import { a, b } from 'a';\nfunction f( {\nimport { b } from 'b';\n", {0, 0}},
      {"import * as n from 'n';\nclass { import { b } from 'b';\nimport { c, d } from 'c';\n", {0, 2, 2}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.src, "src/a.ts", "src::a");
    std::vector<std::uint32_t> lines;
    for (const auto& i : r.fp.imports) lines.push_back(i.line);
    EXPECT_EQ(lines, c.lines) << c.src;
  }
}

// A node needs an exported const with a plain name. Objects, calls and template strings qualify by
// themselves; numbers, booleans and strings under 32 characters need a doc comment or a leading
// line comment. Functions do not become state variables even when documented, and neither do let,
// var, unexported, destructured or undocumented `declare` forms.
TEST(ExportedConstants, WhichValuesMakeANode) {
  struct Case {
    // This is an owning string because some sources are built by concatenation; a pointer into
    // such a temporary would dangle before the loop runs.
    std::string src;
    bool node;
  } cases[] = {
      {"export const C = '" + std::string(31, 'a') + "';", false},
      {"export const C = '" + std::string(32, 'a') + "';", true},
      {"export const C = '" + std::string(31, 'a') + "\u00e9';", true},  // 32 characters, 33 bytes
      {"/** Doc. */\nexport const C = 'short';", true},
      {"export const C = { a: 1 };", true},
      {"export const C = make();", true},
      {"export const C = `t`;", true},
      {"export const C = 42;", false},
      {"// Answer.\nexport const C = 42;", true},
      {"export const C = true;", false},
      {"export const C = false;", false},
      {"/** Flag. */\nexport const C = false;", true},
      {"export let C = { a: 1 };", false},
      {"export var C = { a: 1 };", false},
      {"const C = { a: 1 };", false},
      {"export const C = () => 1;", false},
      {"/** Fn. */\nexport const C = function () {};", false},
      {"export const { C } = { C: { a: 1 } };", false},
      {"export declare const C: number;", false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.src, "a.ts", "a");
    // The lookup asks for the STATE_VAR id, so a false case rules out that kind of node alone. An
    // arrow function named C may still have a node of another kind.
    EXPECT_EQ(r.node(id_of(nk::STATE_VAR, "a::C")) != nullptr, c.node) << c.src;
  }
}

TEST(ExportedConstants, NodeCellsAndRecords) {
  auto r = parse("/** Routes of the app. */\nexport const ROUTES = { home: '/' }, OTHER = 1, LAST;\n", "a.ts", "a");
  const NodeId routes = id_of(nk::STATE_VAR, "a::ROUTES");
  const Node* n = r.node(routes);
  // A fatal check, since the next line dereferences the node.
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->cells.size(), 3u);
  // The code cell holds one declarator, without `export const` and without its neighbours in the
  // list.
  EXPECT_EQ(cell_text(n, ck::CODE), "ROUTES = { home: '/' }");
  EXPECT_EQ(cell_text(n, ck::POSITION), R"({"file":"a.ts","start_line":1,"end_line":1})");
  EXPECT_EQ(cell_text(n, ck::DOC), "Routes of the app.");
  // The doc is shared by every declarator of the declaration.
  EXPECT_EQ(cell_text(r.node(id_of(nk::STATE_VAR, "a::OTHER")), ck::DOC), "Routes of the app.");
  // LAST has no value, and OTHER is a bare number; the shared doc is what earns both a node.
  EXPECT_EQ(cell_text(r.node(id_of(nk::STATE_VAR, "a::LAST")), ck::CODE), "LAST");
  EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, "a"), routes, ec::DEFINES));
  EXPECT_EQ(r.fp.nav.names.at(routes), "ROUTES");
  EXPECT_EQ(r.fp.nav.kinds.at(routes), nk::STATE_VAR);
  EXPECT_EQ(r.fp.nav.parents.at(routes), id_of(nk::MODULE, "a"));
}

// Two declarations of Status fold into one node. Members collect across both, and where a name
// repeats the first declaration wins.
TEST(Enums, NodesMembersAndMerging) {
  auto r = parse(
      "export enum Status { Active, Done = 'done', 'In Review' = 3, '' = 4 }\n"
      "enum Status { Active = 9, Archived }\n"
      "const enum Empty {}\n",
      "a.ts", "a");
  const NodeId status = id_of(nk::ENUM, "a::Status");
  EXPECT_EQ(r.nodes(status).size(), 1u);
  EXPECT_EQ(r.fp.nav.kinds.at(status), nk::ENUM);
  EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, "a"), status, ec::DEFINES));
  std::vector<std::string> members;
  for (NodeId child : r.fp.nav.children.at(status)) members.push_back(r.fp.nav.names.at(child));
  // Active appears once despite its second declaration, Archived is appended from the second body,
  // quotes are stripped from 'In Review', and the member with the empty name is dropped.
  EXPECT_EQ(members, (std::vector<std::string>{"Active", "Done", "In Review", "Archived"}));
  const NodeId done = id_of(nk::ATTRIBUTE, "a::Status::Done");
  EXPECT_EQ(cell_text(r.node(done), ck::CODE), "Done = 'done'");
  EXPECT_TRUE(r.has_edge(status, done, ec::HAS_ATTRIBUTE));
  EXPECT_NE(r.node(id_of(nk::ATTRIBUTE, "a::Status::In Review")), nullptr);
  // The text comes from the first body; taking the second would show `Active = 9`.
  EXPECT_EQ(cell_text(r.node(id_of(nk::ATTRIBUTE, "a::Status::Active")), ck::CODE), "Active");
  EXPECT_NE(r.node(id_of(nk::ENUM, "a::Empty")), nullptr);
  // The counts are taken after merging: Status and Empty make 2 enums, and the four distinct
  // Status members make 4.
  EXPECT_EQ(r.err, "[ts-enums] enums=2 members=4 member_uses=0 member_refs=0 file=a.ts\n");
}

// Reading a member of an enum declared in the file gives a direct edge. Reading one through an
// imported name gives an unresolved reference, to be bound once the other module is known.
TEST(Enums, MemberReads) {
  auto r = parse(
      "import { Color } from './color';\n"
      "import * as Cfg from './cfg';\n"
      "import config from './config';\n"
      "enum Status { Active, Done }\n"
      "function f() {\n"
      "  if (x === Status.Active) use(Status.Active, Status.Missing);\n"
      "  paint(Color.Red);\n"
      "  listen(config.port, Cfg.Port, Other.Thing, Color.red);\n"
      "  Status.Done();\n"
      "}\n",
      "a.ts", "a");
  const NodeId f = id_of(nk::FUNCTION, "a::f");
  auto uses = r.edges(ec::USES);
  // Status.Active is read twice in f but yields one edge. Status.Missing is not a declared member,
  // and Status.Done() is a call rather than a read, so neither adds one.
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].from, f);
  EXPECT_EQ(uses[0].to, id_of(nk::ATTRIBUTE, "a::Status::Active"));
  EXPECT_TRUE(uses[0].cells.empty());
  const NodeId m = id_of(nk::MODULE, "a");
  EXPECT_EQ(r.fp.unresolved, (std::vector<UnresolvedRef>{{f, m, cq::Attribute{"Cfg", "Port"}, ec::USES, 7},
                                                         {f, m, cq::Attribute{"Color", "Red"}, ec::USES, 6}}));
  EXPECT_EQ(r.err, "[ts-enums] enums=1 members=2 member_uses=1 member_refs=2 file=a.ts\n");
}

// The name `a` is neither an enum nor an import, so every count would be zero, and then the
// summary line is left out altogether.
TEST(Enums, NoLineWithoutEnumsOrReads) {
  auto r = parse("function f() { a.b; }\n", "a.ts", "a");
  EXPECT_EQ(r.err, "");
}

}  // namespace
