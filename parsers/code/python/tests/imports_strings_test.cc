// Import records, string-literal readers and hostile input.
#include <chrono>

#include "fixtures/cpu_clock.h"
#include "py_test_util.h"
#include "state.h"

namespace py_test {
namespace {

namespace it = vesk_code_domain::import_target;
using vesk_code_domain::ImportTarget;

TEST(Imports, RecordsOfModuleLevelStatements) {
  auto r = parse(
      "import os, sys\nimport os.path as osp\nfrom .models import User as U\nfrom .. import views\n"
      "from pkg import (a,\n  b)\nfrom pkg import *\nfrom . import x\n"
      "try:\n    import json\nexcept ImportError:\n    pass\ndef f():\n    import re\n",
      "app::views");
  const std::vector<std::pair<ImportTarget, std::uint32_t>> want = {
      {it::Module{"os", std::nullopt}, 0},
      {it::Module{"sys", std::nullopt}, 0},
      {it::Module{"os.path", "osp"}, 1},
      {it::Symbol{"models", "User", "U", 1}, 2},
      {it::Symbol{"", "views", std::nullopt, 2}, 3},
      {it::Symbol{"pkg", "a", std::nullopt, 0}, 4},
      {it::Symbol{"pkg", "b", std::nullopt, 0}, 4},
      {it::Symbol{"pkg", "*", std::nullopt, 0}, 6},  // every public name, bound by the graph build
      {it::Symbol{"", "x", std::nullopt, 1}, 7},
      {it::Module{"json", std::nullopt}, 9},  // a module-level `try` runs on load
      {it::Module{"re", std::nullopt}, 13},   // a function's import is the function's: scoped to it
  };
  ASSERT_EQ(r.fp.imports.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.fp.imports[i].target, want[i].first) << i;
    EXPECT_EQ(r.fp.imports[i].line, want[i].second) << i;
    EXPECT_EQ(r.fp.imports[i].from_module, "app::views");
    EXPECT_EQ(r.fp.imports[i].scope.has_value(), i + 1 == want.size()) << i;
  }
}

TEST(StringLiterals, QuotesPrefixesAndFirstLiterals) {
  using vesk_parser_python::first_string_literal;
  using vesk_parser_python::strip_string_quotes;
  const std::vector<std::pair<std::string, std::string>> strip = {
      {"\"\"\"doc\"\"\"", "doc"}, {"\"\"\"\"\"\"", ""},       {"rb'x'", "x"},   {"BR\"x\"", "x"},
      {"\"abc\"", "abc"},         {"\"\"\"a\"", "\"\"a"},     {"'x", "'x"},     {"fx", "x"},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(strip_string_quotes(in), out) << in;

  const std::string max(256, 'a');
  const std::vector<std::pair<std::string, std::optional<std::string>>> first = {
      {"(f'/v/{x}')", "/v/{x}"},
      {R"(('a\'b', 'c'))", R"(a\'b)"},
      {"('', '/later')", std::nullopt},
      {"(\"\"\"doc\"\"\")", std::nullopt},
      {"('" + max + "')", max},
      {"('" + max + "a')", std::nullopt},
      {"('open", std::nullopt},
      {"(PATH)", std::nullopt},
  };
  for (const auto& [in, out] : first) {
    auto got = first_string_literal(in);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, out) << in;
  }
}

// The parse's CPU time on this thread: other work on a busy machine does not count.
double seconds(const std::string& source) {
  const double t0 = vesk_testing::thread_cpu_seconds();
  auto r = parse(source);
  EXPECT_FALSE(r.fp.nodes.empty());
  return vesk_testing::thread_cpu_seconds() - t0;
}

// Deep nesting must neither exhaust the stack nor cost more than linear time:
// ten times the depth may cost at most about ten times as much (with slack).
TEST(Hostile, DeepNestingParsesInLinearTime) {
  const auto brackets = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']') + "\n"; };
  const auto optional = [](std::size_t n) {
    std::string s = "class C:\n    x: '";
    for (std::size_t i = 0; i < n; ++i) s += "Optional[";
    s += "Foo" + std::string(n, ']') + "'\n";
    return s;
  };
  const auto chain = [](std::size_t n) {
    std::string s = "def f():\n    x";
    for (std::size_t i = 0; i < n; ++i) s += ".a()";
    return s + "\n";
  };
  const auto nested_calls = [](std::size_t n) {
    std::string s = "urlpatterns = ";
    for (std::size_t i = 0; i < n; ++i) s += "path(";
    return s + std::string(n, ')') + "\n";
  };
  const auto module_chain = [](std::size_t n) {
    std::string s = "x";
    for (std::size_t i = 0; i < n; ++i) s += ".path()";
    return s + "\n";
  };
  const auto nested_defs = [](std::size_t n) {
    // Indentation grows with depth, so depth is the square root of the size.
    std::string s;
    for (std::size_t i = 0; i * i < n * 10; ++i) s += std::string(i, ' ') + "def f():\n";
    return s + std::string(n, ' ') + "pass\n";
  };
  const auto nested_blocks = [](std::size_t n) {
    // Module-level blocks in blocks, each declaring a function of the module.
    std::string s;
    std::size_t i = 0;
    for (; i * i < n * 10; ++i)
      s += std::string(i, ' ') + "def f(): pass\n" + std::string(i, ' ') + (i % 2 ? "with y:\n" : "if x:\n");
    return s + std::string(i, ' ') + "pass\n";
  };
  for (auto make : {+brackets, +optional, +chain, +nested_calls, +module_chain, +nested_defs, +nested_blocks}) {
    const std::string small = make(10000), large = make(100000);
    const auto bound = vesk_testing::within_linear_bound([&] { return seconds(small); },
                                                         [&] { return seconds(large); }, 30, 0.5);
    EXPECT_TRUE(bound.holds) << bound.large << " s against " << bound.small << " s";
  }
  // The deep string annotation is read through its levels.
  auto r = parse(optional(100000));
  EXPECT_FALSE(r.fp.nav.field_types.contains(id_of(nk::CLASS, "m::C")));
  auto shallow = parse(optional(20));
  EXPECT_EQ(shallow.fp.nav.field_types.at(id_of(nk::CLASS, "m::C")).at("x"), "Foo");
}

}  // namespace
}  // namespace py_test
