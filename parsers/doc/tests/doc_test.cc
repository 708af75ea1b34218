#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/grammars/syntax.h"

namespace {

using vesk_doc::DocTag;

// A parsed TypeScript snippet that owns its parser and tree.
struct Parsed {
  std::string source;
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser{ts_parser_new(), ts_parser_delete};
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree{nullptr, ts_tree_delete};

  explicit Parsed(std::string src) : source(std::move(src)) {
    ts_parser_set_language(parser.get(), tree_sitter_typescript());
    tree.reset(ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())));
  }
  TSNode root() const { return ts_tree_root_node(tree.get()); }

  // First node (pre-order) of `kind`.
  TSNode find(std::string_view kind) const {
    std::vector<TSNode> stack{root()};
    while (!stack.empty()) {
      TSNode n = stack.back();
      stack.pop_back();
      if (kind == ts_node_type(n)) return n;
      for (uint32_t i = ts_node_child_count(n); i-- > 0;) stack.push_back(ts_node_child(n, i));
    }
    return TSNode{};
  }
  std::optional<std::string> doc_of(std::string_view kind) const { return vesk_doc::leading_doc(find(kind), source); }
};

TEST(PositionJson, EscapesThePathAndUsesZeroBasedRows) {
  Parsed p("function f() {}\n\nclass A {\n  m() {}\n}\n");
  EXPECT_EQ(vesk_doc::position_json(p.find("function_declaration"), "src/a.ts"),
            R"({"file":"src/a.ts","start_line":0,"end_line":0})");
  EXPECT_EQ(vesk_doc::position_json(p.find("class_declaration"), "dir\\x\"y\nz.ts"),
            R"({"file":"dir\\x\"y\nz.ts","start_line":2,"end_line":4})");
  EXPECT_EQ(vesk_doc::position_json_span(p.find("function_declaration"), p.find("class_declaration"), "a"),
            R"({"file":"a","start_line":0,"end_line":4})");
  EXPECT_EQ(vesk_doc::position_json_rows("\x01", 3, 7), R"({"file":"\u0001","start_line":3,"end_line":7})");
  // Rows of every width up to the largest, and a path longer than the text
  // around it.
  struct Case {
    std::string path;
    std::uint32_t start, end;
    std::string want;
  };
  const std::string long_path(300, 'p');
  const Case cases[] = {
      {"", 0, 9, R"({"file":"","start_line":0,"end_line":9})"},
      {"a", 10, 99999, R"({"file":"a","start_line":10,"end_line":99999})"},
      {"a", 4294967295u, 4294967295u, R"({"file":"a","start_line":4294967295,"end_line":4294967295})"},
      {long_path, 1000000000u, 123456789u,
       R"({"file":")" + long_path + R"(","start_line":1000000000,"end_line":123456789})"},
  };
  for (const Case& c : cases) EXPECT_EQ(vesk_doc::position_json_rows(c.path, c.start, c.end), c.want) << c.want;
}

TEST(EntityCells, CodePositionAndDocOnlyWhenDocumented) {
  Parsed p("/** Adds. */\nfunction add() {}\nfunction bare() {}\n");
  const auto documented = vesk_doc::entity_cells(p.find("function_declaration"), p.source, "a.ts");
  ASSERT_EQ(documented.size(), 3u);
  EXPECT_EQ(documented[0].kind, vesk_core::cell_type::CODE);
  EXPECT_EQ(documented[0].payload.data, "function add() {}");
  EXPECT_EQ(documented[1].payload.data, R"({"file":"a.ts","start_line":1,"end_line":1})");
  EXPECT_EQ(documented[2].kind, vesk_core::cell_type::DOC);
  EXPECT_EQ(documented[2].payload.data, "Adds.");
  Parsed bad(std::string("function f() { \"\xff\" }\n"));
  const auto cells = vesk_doc::entity_cells(bad.find("function_declaration"), bad.source, "b.ts");
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].payload.data, "");
}

TEST(LeadingDoc, BlockCommentKeepsOnlyTheText) {
  Parsed p("/**\n * Loads the user.\n */\nfunction load() {}\n");
  EXPECT_EQ(p.doc_of("function_declaration"), "Loads the user.");
}

TEST(LeadingDoc, LineCommentsJoinAndBlankLinesDoNotSeparate) {
  Parsed p("// first line\n//   second   line\n\n\nfunction load() {}\n");
  EXPECT_EQ(p.doc_of("function_declaration"), "first line second   line");
}

TEST(LeadingDoc, AnyOtherNodeBetweenEndsTheWalk) {
  Parsed p("// about x\nconst x = 1;\nfunction load() {}\n");
  EXPECT_EQ(p.doc_of("function_declaration"), std::nullopt);
  EXPECT_EQ(p.doc_of("lexical_declaration"), "about x");
}

TEST(LeadingDoc, DecoratorsBetweenCommentAndMemberAreSteppedOver) {
  Parsed p("class A {\n  /** Lists users. */\n  @Get('x')\n  @Auth()\n  list() {}\n}\n");
  EXPECT_EQ(p.doc_of("method_definition"), "Lists users.");
}

TEST(LeadingDoc, ExportedDeclarationTakesTheCommentBeforeTheExport) {
  Parsed p("/** Saves. */\nexport function save() {}\n");
  EXPECT_EQ(p.doc_of("function_declaration"), "Saves.");
  Parsed q("/** Conf. */\nexport const A = { a: 1 };\n");
  EXPECT_EQ(q.doc_of("lexical_declaration"), "Conf.");
}

TEST(LeadingDoc, RootAndUncommentedNodesHaveNone) {
  Parsed p("function load() {}\n");
  EXPECT_EQ(vesk_doc::leading_doc(p.root(), p.source), std::nullopt);
  EXPECT_EQ(p.doc_of("function_declaration"), std::nullopt);
}

TEST(LeadingDoc, BannersAndNotesAreNotDocs) {
  struct Case {
    const char* comment;
    std::optional<std::string> doc;
  } cases[] = {
      {"// Copyright 2024 Someone", std::nullopt},
      {"/* SPDX-License-Identifier: MIT */", std::nullopt},
      {"// This file is LICENSED UNDER the terms", std::nullopt},
      {"// TODO: remove", std::nullopt},
      {"// FIXME later", std::nullopt},
      {"// XXX", std::nullopt},
      {"// HACK around", std::nullopt},
      {"// ok", "ok"},
      {"// a", "a"},
      {"//", std::nullopt},
      {"/// triple", "triple"},
      {"//! inner", "inner"},
      {"// # heading", "# heading"},
      {"/* one */ /* two */", "one two"},
  };
  for (const auto& c : cases) {
    Parsed p(std::string(c.comment) + "\nfunction f() {}\n");
    EXPECT_EQ(p.doc_of("function_declaration"), c.doc) << c.comment;
  }
}

TEST(LeadingDoc, OnlyTheNearest64SiblingsAreRead) {
  std::string src;
  for (int i = 0; i < 70; ++i) src += "// c" + std::to_string(i) + "\n";
  src += "function f() {}\n";
  Parsed p(src);
  auto doc = p.doc_of("function_declaration");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->starts_with("c6 c7 ")) << *doc;
  EXPECT_TRUE(doc->ends_with("c69")) << *doc;
}

// Every declaration of a long flat file asks for its doc: the work per
// question stays bounded (no walk from the first sibling), with the tree made
// by parse_source as the parsers make theirs, and for any tree.
TEST(LeadingDoc, WorkPerDeclarationIsBoundedOnAFileOfManyDeclarations) {
  constexpr int kDecls = 20000;
  std::string src = "package p\n";
  for (int i = 0; i < kDecls; ++i) {
    if (i % 1000 == 7) src += "// about a" + std::to_string(i) + "\n";
    src += "var a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  }
  auto tree = vesk_grammars::parse_source(src, tree_sitter_go());
  ASSERT_TRUE(tree);
  const TSNode root = ts_tree_root_node(tree->get());
  const std::uint64_t before = vesk_grammars::sibling_steps();
  int asked = 0, documented = 0;
  TSTreeCursor c = ts_tree_cursor_new(root);
  ASSERT_TRUE(ts_tree_cursor_goto_first_child(&c));
  do {
    const TSNode n = ts_tree_cursor_current_node(&c);
    if (std::string_view(ts_node_type(n)) != "var_declaration") continue;
    ++asked;
    if (auto doc = vesk_doc::leading_doc(n, src)) {
      ++documented;
      EXPECT_TRUE(doc->starts_with("about a")) << *doc;
    }
  } while (ts_tree_cursor_goto_next_sibling(&c));
  ts_tree_cursor_delete(&c);
  const std::uint64_t steps = vesk_grammars::sibling_steps() - before;
  EXPECT_EQ(asked, kDecls);
  EXPECT_EQ(documented, kDecls / 1000);
  // One listing of the root's children, then a few steps per question.
  EXPECT_LT(steps, std::uint64_t{kDecls} * 200) << steps;
}

// Each method of a class asks for its doc, and the first one also for the
// doc of the body it starts: the questions go back and forth between a body
// and the class holding it, and each list of children is made once per class
// all the same.
TEST(LeadingDoc, ABodyAndItsClassAreListedOncePerClass) {
  constexpr int kClasses = 200;
  std::string src;
  for (int i = 0; i < kClasses; ++i)
    src += "class K" + std::to_string(i) + "\n  # doc of a\n  def a; end\n  def b; end\n  def c; end\nend\n";
  auto tree = vesk_grammars::parse_source(src, tree_sitter_ruby());
  ASSERT_TRUE(tree);
  std::vector<TSNode> methods;
  std::vector<TSNode> stack{ts_tree_root_node(tree->get())};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (std::string_view(ts_node_type(n)) == "method") methods.push_back(n);
    for (std::uint32_t i = ts_node_named_child_count(n); i-- > 0;) stack.push_back(ts_node_named_child(n, i));
  }
  ASSERT_EQ(methods.size(), std::size_t{3} * kClasses);
  const std::uint64_t before = vesk_grammars::sibling_steps();
  int documented = 0;
  for (const TSNode m : methods)
    if (auto doc = vesk_doc::leading_doc(m, src)) {
      EXPECT_EQ(*doc, "doc of a");
      ++documented;
    }
  const std::uint64_t steps = vesk_grammars::sibling_steps() - before;
  EXPECT_EQ(documented, kClasses);
  EXPECT_LT(steps, std::uint64_t{kClasses} * 22) << steps;  // 27 per class with one list kept
}

// The one-search form sees what previous_siblings lists (in its order, up to
// the limit, stopping where the visitor says) and returns parent_of's answer.
void expect_one_search_agrees(TSNode n) {
  const std::vector<TSNode> want = vesk_grammars::previous_siblings(n, 64);
  for (const std::size_t stop_after : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
    std::vector<TSNode> seen;
    const TSNode parent = vesk_grammars::parent_after_previous_siblings(n, 64, [&](TSNode s) {
      seen.push_back(s);
      return seen.size() < stop_after;
    });
    EXPECT_TRUE(ts_node_eq(parent, vesk_grammars::parent_of(n))) << ts_node_type(n);
    ASSERT_EQ(seen.size(), std::min(want.size(), stop_after)) << ts_node_type(n);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(ts_node_eq(seen[i], want[i])) << ts_node_type(n);
  }
}

// Against the runtime's own (slow) answers, on a tree parse_source made (its
// child lists kept between questions) and on one it did not.
TEST(Siblings, ParentAndPreviousSiblingsMatchTheRuntime) {
  std::string src = "class A {\n  @d m() {}\n  n() {}\n}\nexport function f() {}\n;;\nconst x = [1, , 2];\n";
  for (int i = 0; i < 20; ++i) src += "let v" + std::to_string(i) + " = g(" + std::to_string(i) + ");\n";
  Parsed raw(src);
  auto kept = vesk_grammars::parse_source(src, tree_sitter_typescript());
  ASSERT_TRUE(kept);
  for (const TSNode root : {raw.root(), ts_tree_root_node(kept->get())}) {
    std::vector<TSNode> stack{root};
    int checked = 0;
    while (!stack.empty()) {
      const TSNode n = stack.back();
      stack.pop_back();
      EXPECT_TRUE(ts_node_eq(vesk_grammars::parent_of(n), ts_node_parent(n))) << ts_node_type(n);
      const auto prev = vesk_grammars::previous_siblings(n, 64);
      TSNode want = ts_node_prev_sibling(n);
      for (const TSNode got : prev) {
        EXPECT_TRUE(ts_node_eq(got, want)) << ts_node_type(n);
        want = ts_node_prev_sibling(want);
      }
      EXPECT_TRUE(ts_node_is_null(want)) << ts_node_type(n);
      expect_one_search_agrees(n);
      ++checked;
      for (uint32_t i = 0; i < ts_node_child_count(n); ++i) stack.push_back(ts_node_child(n, i));
    }
    EXPECT_GT(checked, 100);
  }
}

// A descent may start again from a node an earlier question entered: the
// answers must not depend on the order of the questions, also where empty
// and missing nodes share a start byte with their neighbours.
TEST(Siblings, AnswersDoNotDependOnTheOrderOfQuestions) {
  const std::string sources[] = {
      "class A {\n  /** a */ m() { return f(g(1), h); }\n  n() {}\n}\nfunction k() { if (x) { y(); } }\n",
      "const x = [1, , 2];\nlet y = (1 + ;\nf(1\n;;\n{ { } }\n",
      "namespace N { export class C { @d p = 1; q() { return () => { z(); }; } } }\n",
  };
  for (const std::string& src : sources) {
    auto tree = vesk_grammars::parse_source(src, tree_sitter_typescript());
    ASSERT_TRUE(tree);
    std::vector<TSNode> all{ts_tree_root_node(tree->get())};
    for (std::size_t i = 0; i < all.size(); ++i)
      for (uint32_t c = 0; c < ts_node_child_count(all[i]); ++c) all.push_back(ts_node_child(all[i], c));
    std::vector<TSNode> reversed(all.rbegin(), all.rend());
    // A stride through the list: each question far from the one before.
    std::vector<TSNode> scattered;
    for (std::size_t i = 0; i < all.size(); ++i) scattered.push_back(all[(i * 7919) % all.size()]);
    for (const auto* order : {&all, &reversed, &scattered}) {
      for (const TSNode n : *order) {
        EXPECT_TRUE(ts_node_eq(vesk_grammars::parent_of(n), ts_node_parent(n))) << ts_node_type(n) << " in " << src;
        TSNode want = ts_node_prev_sibling(n);
        for (const TSNode got : vesk_grammars::previous_siblings(n, 64)) {
          EXPECT_TRUE(ts_node_eq(got, want)) << ts_node_type(n) << " in " << src;
          want = ts_node_prev_sibling(want);
        }
        EXPECT_TRUE(ts_node_is_null(want)) << ts_node_type(n) << " in " << src;
        expect_one_search_agrees(n);
      }
    }
  }
}

TEST(CleanLines, MarkersSemicolonsAndTrailingCloses) {
  EXPECT_EQ(vesk_doc::clean_lines(";;; lisp doc\r\n; more"), (std::vector<std::string>{"lisp doc", "more"}));
  EXPECT_EQ(vesk_doc::clean_lines("/** a */ */\n*\n* b"), (std::vector<std::string>{"a */", "b"}));
  EXPECT_EQ(vesk_doc::clean_lines("# python doc\n#nospace"), (std::vector<std::string>{"python doc", "#nospace"}));
  EXPECT_EQ(vesk_doc::clean_lines("\xC2\xA0// nbsp-trimmed\xE3\x80\x80"), (std::vector<std::string>{"nbsp-trimmed"}));
  EXPECT_EQ(vesk_doc::clean_lines("  \n\n"), std::nullopt);
  EXPECT_EQ(vesk_doc::clean_lines("// Permission is hereby granted, free"), std::nullopt);
  EXPECT_EQ(vesk_doc::clean_lines("// Todos are listed here"), std::nullopt);
  EXPECT_EQ(vesk_doc::clean_lines("// Keep Our TODO list"), (std::vector<std::string>{"Keep Our TODO list"}));
}

// Lines are trimmed of ASCII white space first, and of any other white
// space only where such a character (or a byte past ASCII) meets an edge:
// both kinds mixed at either end, alone on a line, after a marker or a
// semicolon, and bytes past ASCII that are no white space.
TEST(CleanLines, WhiteSpacePastAsciiAtEitherEdge) {
  using Lines = std::optional<std::vector<std::string>>;
  struct Case {
    const char* text;
    Lines want;
  };
  const Case cases[] = {
      {"  \xC2\xA0 // lead \t", Lines{{"lead"}}},
      {"// tail \xE3\x80\x80 \t\xC2\x85", Lines{{"tail"}}},
      {" \xE2\x80\xA8 \n// kept", Lines{{"kept"}}},
      {"\xE3 // bad lead", Lines{{"\xE3 // bad lead"}}},
      {"// end bad \xE2\x80", Lines{{"end bad \xE2\x80"}}},
      {"; \xC2\xA0semi\xC2\xA0", Lines{{"semi"}}},
      {"/** \xE2\x80\x80 block \xE2\x80\x89*/", Lines{{"block"}}},
      {"# \xE1\x9A\x80ruby\xE2\x81\x9F  ", Lines{{"ruby"}}},
      {"\xC2\xA0", std::nullopt},
      {" \t\xE3\x80\x80\t ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vesk_doc::clean_lines(c.text), c.want) << c.text;
}

TEST(CleanLines, BannersAreFoundInAnyCaseAnywhereInTheJoinedText) {
  struct Case {
    const char* text;
    bool banner;
  } cases[] = {
      {"// cOPYRIGHT (c) 2024", true},
      {"/**\n * Short summary.\n * @license Licensed\n * UNDER the MIT terms\n */", true},  // joined across lines
      {"// see spdx-LICENSE-identifier", true},
      {"// done. All Rights Reserved", true},                   // at the very end
      {"// copycopyright", true},                               // a near miss just before
      {"// all all rights reserved", true},                     // a false start of the same phrase
      {"// permission is hereby grant", false},                 // cut short at the end
      {"// all rights\n\n// reserved", true},                   // blank lines between
      {"// COPYR\xC4\xB0GHT notice", false},                    // a non-ASCII capital I is no I
      {"// licensed-under", false},
      {"// Spdx license", false},
      {"// x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vesk_doc::clean_lines(c.text) == std::nullopt, c.banner) << c.text;
  // A marker counts only at the very start of the joined text, in any case.
  EXPECT_EQ(vesk_doc::clean_lines("// tOdO: later"), std::nullopt);
  EXPECT_EQ(vesk_doc::clean_lines("// Hackathon notes"), std::nullopt);
  EXPECT_EQ(vesk_doc::clean_lines("// not a todo"), (std::vector<std::string>{"not a todo"}));
}

TEST(CapDoc, CutsAtACharacterBoundaryNotAfter500Bytes) {
  EXPECT_EQ(vesk_doc::cap_doc(std::string(600, 'a')), std::string(500, 'a'));
  // 499 ASCII bytes then a 3-byte character straddling byte 500.
  std::string s = std::string(499, 'b') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(vesk_doc::cap_doc(s), std::string(499, 'b'));
  // A cut that lands after a space trims it.
  std::string t = std::string(499, 'c') + " " + std::string(20, 'd');
  EXPECT_EQ(vesk_doc::cap_doc(t), std::string(499, 'c'));
  EXPECT_EQ(vesk_doc::cap_doc("  short  "), "short");
}

TEST(LeadingDoc, LongDocIsCapped) {
  Parsed p("// " + std::string(600, 'y') + "\nfunction f() {}\n");
  EXPECT_EQ(p.doc_of("function_declaration"), std::string(500, 'y'));
}

TEST(LeadingDocLinesWhere, RejectedCommentsAreSteppedOver) {
  Parsed p("/// @notice keep me\n// drop me\n/// @dev and me\nfunction f() {}\n");
  auto lines = vesk_doc::leading_doc_lines_where(p.find("function_declaration"), p.source,
                                                 [](std::string_view raw) { return raw.starts_with("///"); });
  EXPECT_EQ(lines, (std::vector<std::string>{"@notice keep me", "@dev and me"}));
  auto none = vesk_doc::leading_doc_lines_where(p.find("function_declaration"), p.source,
                                                [](std::string_view) { return false; });
  EXPECT_EQ(none, std::nullopt);
  Parsed q("/// exported\nexport function g() {}\n");
  EXPECT_EQ(vesk_doc::leading_doc_lines_where(q.find("function_declaration"), q.source,
                                              [](std::string_view) { return true; }),
            (std::vector<std::string>{"exported"}));
}

TEST(DocTags, SplitsUnderTheDefaultTag) {
  auto tags = vesk_doc::split_doc_tags({"Adds two numbers.", "@param a the   first", "@return"}, "notice");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0], (DocTag{"notice", "Adds two numbers.", std::nullopt}));
  EXPECT_EQ(tags[1], (DocTag{"param", "the first", "a"}));
  EXPECT_EQ(tags[2], (DocTag{"return", "", std::nullopt}));
}

TEST(DocTags, CustomTagsContinuationsAndInvalidWords) {
  auto tags = vesk_doc::split_doc_tags(
      {"", "@custom:security audited", "@ not a tag", "  more  ", "@1bad word", "@dev x", "@custom:9 y"}, "notice");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], (DocTag{"custom:security", "audited @ not a tag more @1bad word", std::nullopt}));
  EXPECT_EQ(tags[1], (DocTag{"dev", "x @custom:9 y", std::nullopt}));
  EXPECT_TRUE(vesk_doc::is_tag_name("in-her_it2"));
  EXPECT_FALSE(vesk_doc::is_tag_name(""));
  EXPECT_FALSE(vesk_doc::is_tag_name("_x"));
  EXPECT_FALSE(vesk_doc::is_tag_name("a.b"));
}

TEST(DocTags, UnbindName) {
  DocTag t = vesk_doc::finish_tag("param", "who");
  EXPECT_EQ(t, (DocTag{"param", "", "who"}));
  t.unbind_name();
  EXPECT_EQ(t, (DocTag{"param", "who", std::nullopt}));
  DocTag u = vesk_doc::finish_tag("inheritdoc", "Base  the docs");
  u.unbind_name();
  EXPECT_EQ(u, (DocTag{"inheritdoc", "Base the docs", std::nullopt}));
  DocTag v{"dev", "x", std::nullopt};
  v.unbind_name();
  EXPECT_EQ(v, (DocTag{"dev", "x", std::nullopt}));
  EXPECT_EQ(vesk_doc::finish_tag("param", "  "), (DocTag{"param", "", std::nullopt}));
}

}  // namespace
