// Error regions of a syntax tree: the first error row, the named children
// read through error nodes, and a parse that takes a same-shape rewrite only
// when it reads better.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vesk/grammars/syntax.h"

namespace syntax_test {
namespace {

using vesk_grammars::first_error_row;
using vesk_grammars::parse_source;
using vesk_grammars::parse_source_repaired;

std::optional<std::uint32_t> error_row(const std::string& source, const TSLanguage* language) {
  auto tree = parse_source(source, language);
  EXPECT_TRUE(tree);
  return first_error_row(ts_tree_root_node(tree->get()));
}

TEST(SyntaxErrors, FirstErrorRow) {
  struct Case {
    std::string source;
    const TSLanguage* language;
    std::optional<std::uint32_t> row;
  };
  const Case cases[] = {
      {"def f():\n    return 1\n", tree_sitter_python(), std::nullopt},
      {"def f():\n    return 1\n)\ndef g():\n    pass\n", tree_sitter_python(), 2},
      // A missing token counts like an error node.
      {"int a() { return 0; }\nint b() { return 1 }\n", tree_sitter_c(), 1},
      {"package p\n\nfunc a() { }}\n", tree_sitter_go(), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(error_row(c.source, c.language), c.row) << c.source;
}

TEST(SyntaxErrors, NamedChildrenThroughErrors) {
  const std::string source = "package p\n\nfunc a() { }}\n\nfunc b() {}\n";
  auto tree = parse_source(source, tree_sitter_go());
  ASSERT_TRUE(tree);
  std::vector<std::string> kinds;
  for (TSNode n : vesk_grammars::named_children_through_errors(ts_tree_root_node(tree->get())))
    kinds.emplace_back(ts_node_type(n));
  EXPECT_EQ(kinds, (std::vector<std::string>{"package_clause", "function_declaration", "function_declaration"}));
}

// Rewrites for the repaired parse: one that fixes the source, one that breaks
// it earlier, and one of another length.
std::optional<std::string> fix(std::string_view s, TSNode) {
  std::string out(s);
  out[out.find("\n)") + 1] = ' ';
  return out;
}
std::optional<std::string> break_first_line(std::string_view s, TSNode) {
  std::string out(s);
  out[0] = ')';
  return out;
}
std::optional<std::string> longer(std::string_view s, TSNode) { return std::string(s) + " "; }

TEST(SyntaxErrors, RepairedParseOnlyWhenItReadsBetter) {
  const std::string source = "def f():\n    return 1\n)\ndef g():\n    pass\n";
  struct Case {
    vesk_grammars::SourceRepair repair;
    std::optional<std::uint32_t> row;
  };
  const Case cases[] = {{&fix, std::nullopt}, {&break_first_line, 2}, {&longer, 2}, {nullptr, 2}};
  for (const Case& c : cases) {
    // The text the tree was read from: the rewrite only when its tree is kept.
    std::string read_from = "stale";
    auto tree = parse_source_repaired(source, tree_sitter_python(), c.repair, &read_from);
    ASSERT_TRUE(tree);
    EXPECT_EQ(first_error_row(ts_tree_root_node(tree->get())), c.row);
    EXPECT_EQ(read_from, c.row ? "" : *fix(source, {}));
  }
}

}  // namespace
}  // namespace syntax_test
