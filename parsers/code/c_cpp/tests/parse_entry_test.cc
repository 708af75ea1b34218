// Dialect choice, grammar fallback by error weight, the MODULE node and the
// debug lines of the C/C++ parser.
#include <cstdlib>

#include "c_cpp_test_util.h"
#include "state.h"

namespace c_cpp_test {
namespace {

TEST(CppDialect, FromPathByCaseSensitiveExtension) {
  const std::pair<const char*, Dialect> cases[] = {
      {"x.c", Dialect::C},           {"src/x.cpp", Dialect::Cpp},  {"x.hh", Dialect::Cpp},
      {"a/b.tpp", Dialect::Cpp},     {"x.h", Dialect::Ambiguous},  {"x.H", Dialect::Ambiguous},
      {"x.C", Dialect::Ambiguous},   {"Makefile", Dialect::Ambiguous}, {".c", Dialect::Ambiguous},
      {"dir.c/file", Dialect::Ambiguous}, {"x.CPP", Dialect::Ambiguous},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(Dialect::from_path(path), want) << path;
}

TEST(CppErrorWeight, CountsOutermostErrorBytesAndMissingNodes) {
  // Clean source weighs nothing.
  vesk_test::SyntaxTree clean("int f(void) { return 1; }\n", tree_sitter_c());
  EXPECT_EQ(vesk_parser_c_cpp::error_weight(clean.root()), 0u);
  // A missing ";" is one MISSING node.
  vesk_test::SyntaxTree missing("int x = 1\n", tree_sitter_c());
  ASSERT_TRUE(ts_node_has_error(missing.root()));
  EXPECT_GE(vesk_parser_c_cpp::error_weight(missing.root()), 1u);
  // The weight never exceeds the file: nested ERROR spans are counted once.
  const std::string junk = "@@ { @@ ( @@ [ @@ } ) ] @@\n";
  vesk_test::SyntaxTree broken(junk, tree_sitter_cpp());
  const std::uint64_t w = vesk_parser_c_cpp::error_weight(broken.root());
  EXPECT_GT(w, 0u);
  EXPECT_LE(w, junk.size());
}

// The switch is read once per process: turn it on before any test runs.
const bool CPP_QNAME_DEBUG_ON = (setenv("VESK_QNAME_DEBUG", "1", 1), true);

TEST(CppHeaderChoice, CleanHeaderIsParsedOnceAsCpp) {
  ASSERT_TRUE(CPP_QNAME_DEBUG_ON && vesk_parser_c_cpp::qname_debug());
  const auto r = parse_cpp("class Widget {};\n", "src::ui::widget.h", "src/ui/widget.h");
  EXPECT_NE(r.err.find("[qname] c_cpp: header parsed as cpp (cpp_error_bytes=0, c_error_bytes=-) file=src/ui/widget.h"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 header types scoped (0 namespace, 1 directory)"), std::string::npos) << r.err;
  // A C or C++ dialect never prints the header line; all-zero counters print no summary.
  const auto c = parse_cpp("int x;\n", "m.c", "m.c");
  EXPECT_EQ(c.err, "");
}

TEST(CppHeaderChoice, CFallbackWinsOnlyWithStrictlySmallerWeight) {
  // An old-style C definition: the C++ tree has a one-byte error, the C tree none.
  const auto r = parse_cpp("int f(a, b) int a; int b; { return g(a); }\n", "m.h", "m.h");
  EXPECT_NE(r.err.find("header parsed as c (cpp_error_bytes=1, c_error_bytes=0) file=m.h"), std::string::npos) << r.err;
  ASSERT_NE(r.node(cpp_id(nk::FUNCTION, "m.h::f")), nullptr) << r.err;
  ASSERT_EQ(r.fp.calls.size(), 1u) << r.err;
  EXPECT_EQ(r.fp.calls[0].qualifier, vesk_code_domain::CallQualifier(cq::Bare{"g"}));
  // Equal weights keep the C++ tree.
  const auto tie = parse_cpp("int x = 1\n", "t.h", "t.h");
  EXPECT_NE(tie.err.find("header parsed as cpp (cpp_error_bytes=1, c_error_bytes=1) file=t.h"), std::string::npos)
      << tie.err;
  // The same old-style text in a .c file is C without the header line.
  EXPECT_EQ(parse_cpp("int f(a) int a; { return a; }\n", "k.c", "k.c").err.find("header parsed"), std::string::npos);
  // C++-only syntax in an ambiguous header stays C++ (namespaces and classes appear).
  const auto cpp = parse_cpp("namespace ui { class W { public: void f(); }; }\n", "m.h", "m.h");
  EXPECT_NE(cpp.node(cpp_id(nk::CLASS, "ui::W")), nullptr);
}

TEST(CppHeaderChoice, AnAlmostCleanHeaderWithCppOnlyDeclarationsSkipsTheCReading) {
  // Declarations C reads cleanly, to bring an error of one byte under one in a hundred.
  std::string filler;
  for (int i = 0; i < 40; ++i) filler += "int filler_" + std::to_string(i) + ";\n";
  struct Case {
    const char* label;
    std::string source;
    const char* line;  // the expected header line, up to the file
  };
  const Case cases[] = {
      {"a namespace and a class, one missing byte: C++ without a C reading",
       "namespace ui { class W { public: void f(); }; }\nint x = 1\n" + filler,
       "header parsed as cpp (cpp_error_bytes=1, c_error_bytes=-)"},
      {"a template, one missing byte: C++ without a C reading",
       "template <typename T> T id(T v) { return v; }\nint x = 1\n" + filler,
       "header parsed as cpp (cpp_error_bytes=1, c_error_bytes=-)"},
      {"no C++-only declaration: the C reading still decides",
       "int f(a, b) int a; int b; { return g(a); }\n" + filler,
       "header parsed as c (cpp_error_bytes=1, c_error_bytes=0)"},
      {"C++-only declarations but an error of one byte in a hundred or more: C is read too",
       "namespace ui { class W {}; }\nint x = 1\n",
       "header parsed as cpp (cpp_error_bytes=1, c_error_bytes="},
  };
  for (const Case& c : cases) {
    const auto r = parse_cpp(c.source, "m.h", "m.h");
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.label << "\n" << r.err;
    EXPECT_EQ(r.err.find("c_error_bytes=-", 0) != std::string::npos,
              std::string_view(c.line).ends_with("c_error_bytes=-)"))
        << c.label << "\n" << r.err;
  }
}

TEST(CppModule, EmptyFileIsOneModuleNodeNamedByStem) {
  const std::string src = "// nothing here\n";
  const auto r = parse_cpp(src, "src::net::socket.cpp", "src/net/socket.cpp");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_TRUE(r.fp.edges.empty());
  EXPECT_TRUE(r.fp.imports.empty());
  EXPECT_TRUE(r.fp.calls.empty());
  const NodeId mod = cpp_id(nk::MODULE, "src::net::socket.cpp");
  EXPECT_EQ(r.fp.nodes[0].id, mod);
  EXPECT_EQ(r.fp.nav.names.at(mod), "socket");
  EXPECT_EQ(vesk_test::cell_text(r.node(mod), ck::CODE), src);
}

TEST(CppModule, IfdefArmsMergeIntoOneFunction) {
  const auto r = parse_cpp("#ifdef FAST\nvoid run() { a(); }\n#else\nvoid run() { b(); }\n#endif\n");
  const NodeId run = cpp_id(nk::FUNCTION, "m::run");
  EXPECT_EQ(r.nodes(run).size(), 1u);
  EXPECT_EQ(cells_of_type(r.node(run), ck::CODE), 2u);
  EXPECT_EQ(r.edges(cpp_id(nk::MODULE, "m"), run, ec::DEFINES).size(), 1u);
  EXPECT_EQ(r.fp.calls.size(), 2u);
}

}  // namespace
}  // namespace c_cpp_test
