/*
 * Checks each bundled grammar twice over one table of snippets: that it parses a small valid
 * source without error, and that its static tables lie in one read-only mapping. The second check
 * takes the address span from vesk_ts_language_tables and looks it up in the process's own memory
 * map, so it depends on Linux's /proc. A grammar joins both checks by one more row in the table at
 * the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "vesk/grammars/grammars.h"

// tables.c, built with the runtime: the span of a language's parse and lex tables.
extern "C" void vesk_ts_language_tables(const TSLanguage* language, std::uintptr_t* lo, std::uintptr_t* hi);

namespace {

// The permissions of the mapping of this process that holds all of [lo, hi),
// empty when none does.
std::string grammar_tables_mapping(std::uintptr_t lo, std::uintptr_t hi) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    // A line starts like `7f00-7f80 r--p`: the dash splits the range into two hexadecimal
    // addresses without a 0x prefix, hence base 16.
    const auto dash = range.find('-');
    const std::uintptr_t from = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
    // The end address is exclusive on both sides, so equal ends still fit. A span that crosses
    // into a neighbouring mapping matches no line, even if both have the same permissions.
    if (from <= lo && hi <= to) return perms;
  }
  return {};
}

struct Snippet {
  const char* name;
  const TSLanguage* (*language)();
  std::string source;
};

class GrammarSnippet : public ::testing::TestWithParam<Snippet> {};

TEST_P(GrammarSnippet, ParsesWithoutError) {
  const Snippet& s = GetParam();
  const TSLanguage* lang = s.language();
  ASSERT_NE(lang, nullptr);
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  ASSERT_TRUE(ts_parser_set_language(parser.get(), lang)) << "ABI mismatch for " << s.name;
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
      ts_parser_parse_string(parser.get(), nullptr, s.source.data(), static_cast<uint32_t>(s.source.size())),
      ts_tree_delete);
  ASSERT_NE(tree, nullptr);
  TSNode root = ts_tree_root_node(tree.get());
  // Tree-sitter recovers from bad syntax and still returns a tree, so a non-null tree proves
  // little; the root's error flag covers the whole tree below it.
  EXPECT_FALSE(ts_node_has_error(root)) << s.name << ": " << ts_node_string(root);
  EXPECT_GT(ts_node_child_count(root), 0u);
}

// A grammar's tables, which its first parse maps in at once, lie together in
// the module's read-only constants: a span past their end would reach other
// memory, one that is too wide is left alone and maps in nothing.
TEST_P(GrammarSnippet, TablesLieTogetherInReadOnlyConstants) {
  std::uintptr_t lo = 0, hi = 0;
  vesk_ts_language_tables(GetParam().language(), &lo, &hi);
  // A language without tables gives zero for both, which fails here. The order also keeps the
  // unsigned subtraction below from wrapping.
  ASSERT_LT(lo, hi);
  // 8 << 20 is 8388608 bytes, or 8 MiB.
  EXPECT_LE(hi - lo, std::uintptr_t{8} << 20);
  const std::string perms = grammar_tables_mapping(lo, hi);
  // Permissions are four characters, such as `r--p`; an empty string means the lookup found no
  // mapping. The last character tells private from shared and is left out of the comparison below.
  ASSERT_EQ(perms.size(), 4u) << "no one mapping holds the tables";
  EXPECT_EQ(perms.substr(0, 3), "r--");
}

// The name becomes part of the test's name, so it must be unique in this list and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AllGrammars, GrammarSnippet,
    ::testing::Values(
        Snippet{"typescript", tree_sitter_typescript, "export function save(x: number): number { return x + 1; }\n"},
        Snippet{"tsx", tree_sitter_tsx, "const A = () => <div className=\"a\">{1}</div>;\n"},
        Snippet{"python", tree_sitter_python, "def f(x):\n    return x\n"},
        Snippet{"go", tree_sitter_go, "package main\n\nfunc main() {}\n"},
        Snippet{"java", tree_sitter_java, "class A { void f() {} }\n"},
        Snippet{"kotlin", tree_sitter_kotlin, "fun main() { println(1) }\n"},
        Snippet{"scala", tree_sitter_scala, "object A { def f(x: Int): Int = x }\n"},
        Snippet{"c_sharp", tree_sitter_c_sharp, "class A { void F() {} }\n"},
        Snippet{"php", tree_sitter_php, "<?php function f($x) { return $x; }\n"},
        Snippet{"ruby", tree_sitter_ruby, "def f(x)\n  x\nend\n"},
        Snippet{"dart", tree_sitter_dart, "void main() { print(1); }\n"},
        Snippet{"swift", tree_sitter_swift, "func f(x: Int) -> Int { return x }\n"},
        Snippet{"rust", tree_sitter_rust, "fn main() { let x = 1; }\n"},
        Snippet{"c", tree_sitter_c, "int main(void) { return 0; }\n"},
        Snippet{"cpp", tree_sitter_cpp, "namespace a { int f() { return 0; } }\n"},
        Snippet{"elixir", tree_sitter_elixir, "defmodule A do\n  def f(x), do: x\nend\n"},
        Snippet{"clojure", tree_sitter_clojure_orchard, "(defn f [x] x)\n"},
        Snippet{"solidity", tree_sitter_solidity, "contract A { function f() public {} }\n"},
        Snippet{"hcl", tree_sitter_hcl, "resource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n"}),
    [](const ::testing::TestParamInfo<Snippet>& info) { return std::string(info.param.name); });

}  // namespace
