// Executables declared in pyproject.toml, package.json and Cargo.toml.
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/cli/cli.h"

namespace {

namespace mcase = vesk_code_extractors::cli;

// The path matters as much as the text, because the file name decides which manifest format is
// read. Names are joined in node order.
std::string mcase_names(std::string_view path, std::string_view text) {
  const auto out = mcase::extract_manifest_binaries(text, path, vesk_core::NodeId{3}, vesk_core::RepoId{1});
  std::string s;
  for (const auto& n : out.nodes) {
    if (!s.empty()) s += ",";
    s += out.nav.qnames.at(n.id);
  }
  return s;
}

TEST(CliManifestCases, DeclaredExecutables) {
  struct Case {
    std::string path;
    std::string text;
    std::string names;
  };
  // Tables in pyproject.toml are merged by name, so mytool appears once. Headers may hold spaces
  // and quotes, and an inline table may span lines with a brace inside a string. A string bin
  // takes the package name without its scope, an object gives its keys in sorted order, and an
  // array or broken JSON gives nothing. Cargo reads names from bin tables, not from package or
  // example. File names are case-sensitive, so cargo.toml is ignored.
  const Case cases[] = {
      {"pyproject.toml",
       "[project]\nname = \"x\"\n[project.scripts]\nmytool = \"pkg.cli:main\"\n# c\n\n[tool.poetry.scripts]\n"
       "mytool = \"pkg.cli:main\"\nother = \"pkg:run\"\n[tool.other]\nnope = 1\n",
       "cli:mytool,cli:other"},
      {"sub/pyproject.toml",
       "[ project . \"scripts\" ]\nname = { a = \"x}\",\n  b = \"y\" }\n'quoted' = \"m:f\"\n\"a b\" = \"m:f\"\n-x = 1\n"
       "[project.entry-points.\"console_scripts\"]\nep = \"m:f\"\n[[tool.something]]\nz = 1\n",
       "cli:name,cli:quoted"},
      {"package.json", R"({"name": "@example/deploy-cli", "bin": "bin/cli.js"})", "cli:deploy-cli"},
      {"package.json", R"({"name": "tool", "bin": {"b": "x.js", "a": "y.js"}})", "cli:a,cli:b"},
      {"package.json", R"({"name": "tool", "bin": ["x.js"]})", ""},
      {"package.json", R"({"name": "tool", "bin": "x.js")", ""},
      // A key spelled with escapes is the same key; a text that never spells
      // the key declares nothing.
      {"package.json", R"({"name": "tool", "\u0062in": {"t": "x.js"}})", "cli:t"},
      {"package.json", R"({"name": "tool", "\u0062\u0069\u006e": "x.js"})", "cli:tool"},
      {"package.json", R"({"name": "tool", "main": "x.js", "scripts": {"t": "node x"}})", ""},
      {"Cargo.toml",
       "[package]\nname = \"pkg\"\n[[bin]]\nname = \"server\"\n[[example]]\nname = \"ex\"\n[[ bin ]]\nname = 'admin'\n"
       "[[bin]]\nname = \"server\"\n",
       "cli:server,cli:admin"},
      {"cargo.toml", "[[bin]]\nname = \"x\"\n", ""},
      {"Pyproject.toml", "[project.scripts]\nx = \"m:f\"\n", ""},
      {"go.mod", "module x\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mcase_names(c.path, c.text), c.names) << c.path << "\n" << c.text;
}

TEST(CliManifestCases, MarkerLine) {
  // Three entries are declared, but mytool occurs twice, so the marker must say 2.
  const std::string text = "[project.scripts]\nmytool = \"a:b\"\n[tool.poetry.scripts]\nmytool = \"a:b\"\nother = \"c:d\"\n";
  const auto out = mcase::extract_manifest_binaries(text, "pyproject.toml", vesk_core::NodeId{3}, vesk_core::RepoId{1});
  EXPECT_EQ(mcase::manifest_marker("pyproject.toml", out),
            "[cli-decl] manifest bins=2 (pyproject=2 setup=0 npm=0 cargo=0) path=pyproject.toml");
  // The manifest sits in a subdirectory, so the format is recognised by the last path component
  // while the marker keeps the full path.
  const auto npm = mcase::extract_manifest_binaries(R"({"name":"t","bin":"x"})", "web/package.json",
                                                   vesk_core::NodeId{3}, vesk_core::RepoId{1});
  EXPECT_EQ(mcase::manifest_marker("web/package.json", npm),
            "[cli-decl] manifest bins=1 (pyproject=0 setup=0 npm=1 cargo=0) path=web/package.json");
  // The marker depends on both inputs: an unknown file name gives none even with nodes present,
  // and a known one gives none when the result is empty.
  EXPECT_FALSE(mcase::manifest_marker("go.mod", npm));
  EXPECT_FALSE(mcase::manifest_marker("Cargo.toml", mcase::CliNodes{}));
  using KV = std::optional<std::pair<std::string_view, std::string_view>>;
  // The dotted key comes back whole, not split into parts.
  EXPECT_EQ(mcase::toml_key_value("a.b-c = 1"), KV({"a.b-c", "1"}));
  // Quotes around a key are removed but an escape inside it stays as written, so the result still
  // holds the backslash.
  EXPECT_EQ(mcase::toml_key_value("\"k\\\"q\" = v"), KV({"k\\\"q", "v"}));
  // Refused are an empty key, an empty value, a double equals sign, an unclosed quote and a
  // missing equals sign.
  for (const char* bad : {"= 1", "k =", "k == 1", "\"open = 1", "k 1"}) EXPECT_FALSE(mcase::toml_key_value(bad)) << bad;
}

}  // namespace
