/*
 * Checks the rules that turn a path into a language and a module name, and a language into its
 * build group. The tests work on strings alone and create no files. Tables pair each input with
 * its expected result, and a null or absent language means that the path is not recognised. The
 * second table lists extensions in full, so a newly supported one has to be added there if it is
 * one byte away from a listed one.
 */
#include "vesk/engine/walk/language.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ex = vesk_engine::walk;

// The extension follows the last dot of the last path part, is case-sensitive and needs a name
// before it, so c.H, .vue and dir.py/file give nothing. The marker .component.ts makes a file
// angular: it also matches the start of .component.tsx, and it counts in a directory name, as in
// a.component.ts/b.tsx. Without the leading dot, component.ts stays typescript.
TEST(Language, DetectLanguageTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.h", "c_cpp"},           {"a/b/c.H", nullptr},          {"a/b/c", nullptr},
      {"a/b/.h", nullptr},            {"web/x.component.tsx", "angular"},
      {"web/x.componentx.ts", "typescript"},                        {"src/app/user.component.ts", "angular"},
      {"src/app/user.ts", "typescript"}, {"src/app/component.ts", "typescript"},
      {"a.component.ts/b.tsx", "angular"},                          {"x.js", "typescript"},
      {"x.jsx", "typescript"},        {"query.graphqls", "graphql"}, {"schema.avsc", "avro"},
      {"api.proto", "proto"},         {"main.tf", "terraform"},      {"vars.hcl", "terraform"},
      {"m.py", "python"},             {"m.PY", nullptr},             {"x.kts", nullptr},
      {"x.pyi", nullptr},             {"x.mjs", "typescript"},       {"x.cts", nullptr},
      {"Dockerfile", nullptr},        {".env", nullptr},             {".vue", nullptr},
      {"a.vue", "vue"},               {"a.kt", "kotlin"},            {"a.cljc", "clojure"},
      {"x.abcdefghi", nullptr},       {"x.", nullptr},               {"dir.py/file", nullptr},
      {"a.sol", "solidity"},          {"a.exs", "elixir"},           {"a.tpp", "c_cpp"},
      {"lib/index.cjs", "typescript"}, {"x.MJS", nullptr},           {"x.mts", nullptr},
  };
  for (const auto& [path, want] : cases) {
    const auto got = ex::detect_language(path);
    // The message in the else branch reads the value of got, which is fine because gtest evaluates
    // it only when the check fails, that is, when there is a value.
    if (want)
      EXPECT_EQ(got.value_or("<none>"), want) << path;
    else
      EXPECT_FALSE(got.has_value()) << path << " -> " << *got;
  }
}

TEST(Language, EveryExtensionOfTheTableAndNothingNearIt) {
  const std::pair<const char*, const char*> table[] = {
      {"c", "c_cpp"},      {"h", "c_cpp"},          {"cc", "c_cpp"},         {"hh", "c_cpp"},       {"cpp", "c_cpp"},
      {"cxx", "c_cpp"},    {"hpp", "c_cpp"},        {"hxx", "c_cpp"},        {"inl", "c_cpp"},      {"ipp", "c_cpp"},
      {"tpp", "c_cpp"},    {"py", "python"},        {"go", "go"},            {"ts", "typescript"},  {"tsx", "typescript"},
      {"js", "typescript"}, {"jsx", "typescript"},  {"rs", "rust"},          {"kt", "kotlin"},      {"cs", "csharp"},
      {"mjs", "typescript"}, {"cjs", "typescript"},
      {"rb", "ruby"},      {"ex", "elixir"},        {"exs", "elixir"},       {"tf", "terraform"},   {"hcl", "terraform"},
      {"vue", "vue"},      {"php", "php"},          {"clj", "clojure"},      {"cljs", "clojure"},   {"cljc", "clojure"},
      {"sol", "solidity"}, {"java", "java"},        {"dart", "dart"},        {"swift", "swift"},    {"scala", "scala"},
      {"proto", "proto"},  {"gql", "graphql"},      {"graphql", "graphql"},  {"graphqls", "graphql"}, {"avsc", "avro"},
  };
  for (const auto& [ext, want] : table) {
    const std::string e(ext);
    EXPECT_EQ(ex::detect_language("dir/f." + e).value_or("<none>"), want) << e;
    // One byte more, one byte less, or a byte changed: no language (or another one's).
    for (const std::string near : {e + "x", e.substr(0, e.size() - 1), "X" + e.substr(1), e + std::string(1, '\0')}) {
      const auto got = ex::detect_language("dir/f." + near);
      // A changed extension can be a listed one itself: "ts" plus x is "tsx", and "cs" less its
      // last byte is "c". The result is therefore checked against the table. The variant with a
      // zero byte never matches an entry, since std::string compares its full length.
      const bool listed = std::any_of(std::begin(table), std::end(table), [&](const auto& t) { return near == t.first; });
      EXPECT_EQ(got.has_value(), listed) << "f." << near;
    }
  }
}

// Kotlin shares the group of java, and the TypeScript family shares one, but "js" keeps its own. A
// name without a rule is returned unchanged.
TEST(Language, BuildGroup) {
  EXPECT_EQ(ex::build_group("js"), "js");
  EXPECT_EQ(ex::build_group("kotlin"), "java");
  for (const char* ts : {"typescript", "vue", "react", "angular"}) EXPECT_EQ(ex::build_group(ts), "typescript");
  EXPECT_EQ(ex::build_group("go"), "go");
  EXPECT_EQ(ex::build_group("anything"), "anything");
}

TEST(Language, ModuleNames) {
  // Only the last extension goes, so "file.name.py" keeps "file.name".
  EXPECT_EQ(ex::path_to_qname("pkg/mod/file.name.py"), "pkg::mod::file.name");
  EXPECT_EQ(ex::path_to_qname("win\\dir\\f.cs"), "win::dir::f");
  EXPECT_EQ(ex::path_to_qname("src/app/user.ts"), "src::app::user");
  EXPECT_EQ(ex::path_to_qname("lib/a.tar.gz"), "lib::a.tar");
  // A dot at the start of the name does not begin an extension, so the name stays whole.
  EXPECT_EQ(ex::path_to_qname(".env"), ".env");
  EXPECT_EQ(ex::path_to_qname("Makefile"), "Makefile");
  // Each separator becomes "::" on its own, and empty parts are kept: the leading slash gives "::"
  // and the double slash gives "::::".
  EXPECT_EQ(ex::path_to_qname("/x//y.go"), "::x::::y");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD. Valid
  // multi-byte characters, as in the next case, pass through unchanged.
  EXPECT_EQ(ex::path_to_qname("a/\xff.py"), "a::\xEF\xBF\xBD");
  EXPECT_EQ(ex::path_to_qname("caf\xc3\xa9\\x/\xc3\xa9t\xc3\xa9.rb"), "caf\xc3\xa9::x::\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(ex::path_to_qname("\\lead/and/trail/"), "::lead::and::trail::");
  EXPECT_EQ(ex::path_to_qname("/lead/and/trail/"), "::lead::and::trail::");
  EXPECT_EQ(ex::path_to_qname("a_long_dir/caf\xc3\xa9/x.py"), "a_long_dir::caf\xc3\xa9::x");
  EXPECT_EQ(ex::path_to_qname("a_long_dir/cafe/\xff.py"), "a_long_dir::cafe::\xEF\xBF\xBD");
  // The replacement also applies to directory parts, and the valid text around the bad byte is
  // kept.
  EXPECT_EQ(ex::path_to_qname("a_long_dir/caf\xff/x.py"), "a_long_dir::caf\xEF\xBF\xBD::x");
  EXPECT_EQ(ex::path_to_qname(""), "");

  // Replaces both kinds of separator in the same way but keeps the extension, so app.yaml and
  // socket.h stay whole.
  EXPECT_EQ(ex::synthetic_module_qname("a.b/c.d"), "a.b::c.d");
  EXPECT_EQ(ex::synthetic_module_qname("/x"), "::x");
  EXPECT_EQ(ex::synthetic_module_qname("x"), "x");
  EXPECT_EQ(ex::synthetic_module_qname("deploy/k8s/app.yaml"), "deploy::k8s::app.yaml");
  EXPECT_EQ(ex::synthetic_module_qname("include\\net\\socket.h"), "include::net::socket.h");
  EXPECT_EQ(ex::synthetic_module_qname("schema.graphql"), "schema.graphql");
}
