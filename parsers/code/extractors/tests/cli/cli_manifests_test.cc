/*
 * Checks the names and the marker line that manifest files produce, both from a single extraction
 * result. Each case gives a path and a text; the helper extracts the binaries, then asks for the
 * marker with the same path and joins the two, so one string shows whether they agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace climf = vesk_code_extractors::cli;
const vesk_core::RepoId CLIMF_REPO{52};
const vesk_core::NodeId CLIMF_MODULE =
    vesk_core::NodeId::from_parts("code", CLIMF_REPO, vesk_core::node_kind::MODULE, "manifest");

// A result without nodes or marker prints as " | -", because the separator is added in either
// case.
std::string climf_run(std::string_view path, std::string_view text) {
  auto out = climf::extract_manifest_binaries(text, path, CLIMF_MODULE, CLIMF_REPO);
  std::string s;
  for (const auto& n : out.nodes) s += (s.empty() ? "" : ",") + out.nav.qnames.at(n.id);
  return s + " | " + climf::manifest_marker(path, out).value_or("-");
}

TEST(CliManifests, DeclaredBinaries) {
  // The count in the marker is that of distinct valid names. In the sub/pyproject.toml case t and
  // u count, "my tool" and -bad are refused as names, and the entries under the entry-points and
  // tool tables are not read, which leaves bins=2. The brace inside the string "}" must not close
  // the inline table early, or u would be lost.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"pyproject.toml",
       "[project.scripts]\nmytool = \"pkg.cli:main\"\n\n# c\n[tool.poetry.scripts]\nmytool = \"pkg.cli:main\"\nother = \"pkg:run\"\n",
       "cli:mytool,cli:other | [cli-decl] manifest bins=2 (pyproject=2 setup=0 npm=0 cargo=0) path=pyproject.toml"},
      {"sub/pyproject.toml",
       "[ project . \"scripts\" ]\nt = { a = \"x\",\n  b = \"}\" }\nu = \"m:f\"\n\"my tool\" = \"x\"\n-bad = \"x\"\n"
       "[project.entry-points.\"console_scripts\"]\nno = \"x\"\n[[tool.something]]\nnope = \"x\"\n",
       "cli:t,cli:u | [cli-decl] manifest bins=2 (pyproject=2 setup=0 npm=0 cargo=0) path=sub/pyproject.toml"},
      {"package.json", "{\"name\":\"@example/deploy-cli\",\"bin\":\"./bin/x.js\"}",
       "cli:deploy-cli | [cli-decl] manifest bins=1 (pyproject=0 setup=0 npm=1 cargo=0) path=package.json"},
      {"package.json", "{\"name\":\"p\",\"bin\":{\"b\":\"x\",\"a\":\"y\"}}",
       "cli:a,cli:b | [cli-decl] manifest bins=2 (pyproject=0 setup=0 npm=2 cargo=0) path=package.json"},
      {"package.json", "{\"name\":\"p\",\"bin\":[\"x\"]}", " | -"},
      {"package.json", "{\"name\":\"p\",\"bin\":", " | -"},
      {"Cargo.toml",
       "[package]\nname = \"pkg\"\n[[bin]]\nname = \"server\"\n[[example]]\nname = \"ex\"\n[[ bin ]]\nname = \"admin\"\n",
       "cli:server,cli:admin | [cli-decl] manifest bins=2 (pyproject=0 setup=0 npm=0 cargo=2) path=Cargo.toml"},
      {"cargo.toml", "[[bin]]\nname = \"x\"\n", " | -"},
      {"Pyproject.toml", "[project.scripts]\nx = \"m\"\n", " | -"},
      {"go.mod", "module x\n", " | -"},
  };
  for (const auto& [path, text, want] : cases) EXPECT_EQ(climf_run(path, text), want) << path << ": " << text;
}

}  // namespace
