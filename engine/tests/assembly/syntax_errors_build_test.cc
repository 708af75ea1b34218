// Files whose syntax trees hold errors, through a whole build: every such file
// is listed among the parse errors with its first error line, the
// declarations the grammar still read inside an error region are kept, and
// valid code a grammar misreads (Kotlin accessor-like calls and suspend
// lambdas, a C++ namespace opened by a macro) gives all its declarations and
// no error.
#include "fixtures/temp_dir.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "assembly/build_checks.h"
#include "vesk/core/vocabulary.h"

namespace syntax_errors_build_test {
namespace {

namespace nk = vesk_core::node_kind;

struct File {
  const char* path;
  const char* source;
  const char* error;                  // the parse error row, or nullptr for a clean file
  std::vector<std::string> declared;  // "KIND name" that must be in the graph
};

// "KIND short-name" of every declaration in the graph.
std::set<std::string> declarations(const vesk_engine::assembly::GenerateResult& r) {
  std::set<std::string> out;
  for (const auto& g : r.graph.repos)
    for (const auto& [id, name] : g.nav.names) {
      const auto k = g.nav.kinds.find(id);
      if (k == g.nav.kinds.end()) continue;
      const std::string_view kind = k->second == nk::FUNCTION    ? "FUNCTION"
                                    : k->second == nk::METHOD    ? "METHOD"
                                    : k->second == nk::CLASS     ? "CLASS"
                                    : k->second == nk::STRUCT    ? "STRUCT"
                                    : k->second == nk::ROUTE     ? "ROUTE"
                                    : k->second == nk::PACKAGE   ? "PACKAGE"
                                                                 : "";
      if (!kind.empty()) out.insert(std::string(kind) + " " + name);
    }
  return out;
}

TEST(SyntaxErrorsBuild, ListedWithTheirLineAndDeclarationsKept) {
  const std::vector<File> files = {
      // Valid Kotlin the grammar misread: everything after it was lost.
      {"kt/Routes.kt",
       "package p\nfun f() {\n    route(\"/u\") {\n        val l = 1\n        get(\"/x\") { bar() }\n    }\n}\n"
       "class C { fun g() = f() }\n",
       nullptr,
       {"FUNCTION f", "CLASS C", "METHOD g", "ROUTE GET /u/x"}},
      {"kt/Jobs.kt",
       "package p\nclass Jobs {\n    fun m() {\n        val x = suspend { 1 }\n    }\n    fun n() = 2\n}\n"
       "class After { fun k() = 3 }\n",
       nullptr,
       {"METHOD m", "METHOD n", "CLASS After", "METHOD k"}},
      {"kt/Cut.kt", "package p\nfun cut() {\n\nfun kept() {}\nclass KeptKt {}\n", "kt/Cut.kt: syntax error at line 2",
       {"FUNCTION kept", "CLASS KeptKt"}},
      // A namespace opened and closed by macros defined in another header.
      {"cpp/include/fmt/format.h",
       "#include \"base.h\"\nFMT_BEGIN_NAMESPACE\nnamespace detail {\nint helper(int x) {\n  return x + 1;\n}\n"
       "struct widget {\n  int a;\n};\n}\nFMT_END_NAMESPACE\n",
       nullptr,
       {"FUNCTION helper", "STRUCT widget"}},
      {"go/cut.go", "package p\n\nfunc goKept() { }}\n\nfunc goAfter() int { return 1 }\n", "go/cut.go: syntax error at line 3",
       {"FUNCTION goKept"}},
      {"scala/Cut.scala", "object ScalaKept { def a = 1 }}\nclass ScalaAfter { def m = 1 }\n",
       "scala/Cut.scala: syntax error at line 1", {"CLASS ScalaKept"}},
      {"rb/cut.rb", "class RbKept\n  def rb_a; end\n  )\n  def rb_b; end\nend\n", "rb/cut.rb: syntax error at line 2",
       {"CLASS RbKept", "METHOD rb_a"}},
      {"cs/Cut.cs", "class CsOpen {\n  void M() {}\n\nclass CsKept {}\n", "cs/Cut.cs: syntax error at line 1",
       {"CLASS CsKept"}},
      {"php/cut.php", "<?php\nfunction php_open() {\n\nfunction php_kept() {}\n", "php/cut.php: syntax error at line 1",
       {"FUNCTION php_kept"}},
      {"rs/src/cut.rs", "fn rs_open() {\n\nfn rs_kept() {}\n", "rs/src/cut.rs: syntax error at line 1",
       {"FUNCTION rs_kept"}},
      {"swift/Cut.swift", "class SwOpen {\n  func m() {\n\nclass SwKept { func n() {} }\n",
       "swift/Cut.swift: syntax error at line 1", {"CLASS SwKept"}},
      {"ex/lib/cut.ex", "defmodule ExOpen do\n  def a do\n\ndefmodule ExKept do\n  def b, do: 2\nend\n",
       "ex/lib/cut.ex: syntax error at line 1", {"FUNCTION b"}},
      {"clj/src/cut.clj", "(ns cut)\n(defn f []\n\n(defn clj-kept [] 2)\n", "clj/src/cut.clj: syntax error at line 2",
       {"FUNCTION clj-kept"}},
      // Only listed: their grammars keep declarations beside the error.
      {"java/Cut.java", "class JavaKept {\n  void m() {\n    int x = ;\n  }\n}\n", "java/Cut.java: syntax error at line 3",
       {"CLASS JavaKept"}},
      {"py/cut.py", "def py_a():\n    pass\n)\ndef py_b():\n    pass\n", "py/cut.py: syntax error at line 3",
       {"FUNCTION py_b"}},
      {"ts/cut.ts", "function a() {}\n]\nfunction tsKept() {}\n", "ts/cut.ts: syntax error at line 2",
       {"FUNCTION tsKept"}},
      {"dart/lib/cut.dart", "void a() {}\n]\nvoid dartKept() {}\n", "dart/lib/cut.dart: syntax error at line 2", {}},
      {"c/cut.c", "int a(void) { return 0; }}\nint b(void) { return 1; }\n", "c/cut.c: syntax error at line 1", {}},
      {"sol/Cut.sol", "contract A {}\n}\ncontract B {}\n", "sol/Cut.sol: syntax error at line 2", {}},
      {"tf/main.tf", "resource \"a\" \"b\" {\n  x = [\n}\n", "tf/main.tf: syntax error at line 2", {}},
      {"ok/fine.py", "def fine():\n    return 1\n", nullptr, {"FUNCTION fine"}},
  };
  vesk_test::TempDir d;
  std::vector<std::string> want_errors;
  for (const File& f : files) {
    vesk_test::write_file(d.path / f.path, f.source);
    if (f.error) want_errors.emplace_back(f.error);
  }
  const std::vector<std::string> paths = {d.path.string()};
  const auto built = vesk_test::build_captured(paths);
  ASSERT_TRUE(built.result) << built.result.error();
  std::vector<std::string> errors = built.result->parse_errors;
  std::sort(errors.begin(), errors.end());
  std::sort(want_errors.begin(), want_errors.end());
  EXPECT_EQ(errors, want_errors);
  EXPECT_EQ(built.err.find("PANIC"), std::string::npos) << built.err;
  const std::set<std::string> have = declarations(*built.result);
  for (const File& f : files)
    for (const std::string& d : f.declared) EXPECT_TRUE(have.contains(d)) << f.path << ": " << d;
}

}  // namespace
}  // namespace syntax_errors_build_test
