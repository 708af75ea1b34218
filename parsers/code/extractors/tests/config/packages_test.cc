/*
 * Checks which package names are drawn from dependency manifests and under which ecosystem prefix.
 * The package_names helper passes text and path to one entry point that picks the parser by file
 * name, then returns the qualified names in the order found. The second test feeds that same entry
 * point large malformed JSON and limits the time it may take.
 */
#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/config/packages.h"

#include <gtest/gtest.h>

#include <chrono>

namespace packages_test {

namespace pk = vesk_code_extractors::packages;

std::vector<std::string> package_names(std::string_view text, std::string_view path) {
  auto out = pk::extract_for_path(text, path, vesk_core::NodeId{1}, vesk_core::RepoId{2});
  std::vector<std::string> names;
  for (const auto& n : out.nodes) names.push_back(out.nav.qnames.at(n.id));
  // One edge per package, so a name listed in two sections must not add a second edge.
  EXPECT_EQ(out.edges.size(), out.nodes.size());
  return names;
}

TEST(Packages, SevenManifests) {
  struct Case {
    const char* path;
    std::string text;
    std::vector<std::string> want;
  };
  // Versions, extras and markers are cut off: Flask[async] with a marker becomes Flask. Runtime
  // entries, php in composer.json and python under Poetry, are not packages, but ext-json is. In
  // Cargo.toml, the keys of the multi-line table for big are not taken as packages, while a header
  // such as [dependencies.serde] names one itself. In package.json, react appears in two sections
  // but is reported once, and the nested key under x is ignored. A 300-character requirement name
  // is rejected.
  const Case cases[] = {
      {"svc/go.mod",
       "module example.com/svc\n\nrequire (\n\tgithub.com/a/b v1.0.0\n\tgolang.org/x/net v0.1.0 // indirect\n)\n"
       "require github.com/c/d v2.0.0\nrequire(\n\tgithub.com/e/f v1\n)\nreplace x => y\n",
       {"package:gomod:github.com/a/b", "package:gomod:golang.org/x/net", "package:gomod:github.com/c/d"}},
      {"Gemfile", "source 'https://rubygems.org'\ngem 'rails', '~> 7.0'\ngem('pg')\ngem RAILS\n  gem \"puma\" # web\n",
       {"package:rubygems:rails", "package:rubygems:puma"}},
      {"Cargo.toml",
       "[package]\nname = \"x\"\n[dependencies]\nrand = { version = \"0.8\", features = [\"std\"] }\n"
       "tokio.workspace = true\nbig = { version = \"1\",\n  features = [\"a\"], default-features = false }\n"
       "[dependencies.serde]\nversion = \"1\"\n[dev-dependencies.\"trybuild\"]\nversion = \"1\"\n"
       "[target.'cfg(unix)'.dependencies]\nlibc = \"0.2\"\n[workspace.dependencies]\nw = \"1\"\n",
       {"package:cargo:rand", "package:cargo:tokio", "package:cargo:big", "package:cargo:serde", "package:cargo:trybuild"}},
      {"package.json",
       "{\"name\":\"app\",\"dependencies\":{\"react\":\"^18\",\"x\":{\"nested\":1}},\"devDependencies\":{\"react\":\"18\","
       "\"ejs\":\"3\"},\"peerDependencies\":{},\"scripts\":{\"dependencies\":\"no\"}}",
       {"package:npm:react", "package:npm:x", "package:npm:ejs"}},
      {"composer.json", "{\"require\":{\"php\":\">=8\",\"ext-json\":\"*\",\"monolog/monolog\":\"^3\"}}",
       {"package:composer:ext-json", "package:composer:monolog/monolog"}},
      {"pyproject.toml",
       "[project]\nname = \"x\"\ndependencies=[\n  \"requests>=2.0\",  # http\n  \"Flask[async]; python_version>'3.8'\",\n]\n"
       "[project.optional-dependencies]\ndev = [\"pytest>=7\"]\n[tool.poetry.dependencies]\npython = \"^3.11\"\ndjango = \"5\"\n",
       {"package:pypi:requests", "package:pypi:Flask", "package:pypi:pytest", "package:pypi:django"}},
      {"requirements.txt", "Django==5.0\n-r base.txt\n-e .\n# only a comment\nname ; marker\nother @ https://x\n",
       {"package:pypi:Django", "package:pypi:name", "package:pypi:other"}},
      {"gemfile", "gem 'x'\n", {}},
      {"Cargo.toml", "[package]\nname = \"x\"\n", {}},
      {"requirements.txt", std::string(300, 'a') + "\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(package_names(c.text, c.path), c.want) << c.path << "\n" << c.text;
  // The file name must match exactly, including case, though any directory may come before it.
  for (const char* p : {"gemfile", "Package.json", "requirements-dev.txt", "poetry.lock"}) EXPECT_FALSE(pk::is_manifest_path(p));
  EXPECT_TRUE(pk::is_manifest_path("a/b/go.mod"));
}

TEST(Packages, HostileManifestsStayLinear) {
  std::string many;
  // Each repeat is 15 bytes, so the text is 1.5 million bytes of section names with no colon or
  // object after them. Searching the rest of the text again from each name would take roughly 75
  // billion steps.
  for (int i = 0; i < 100000; ++i) many += "\"dependencies\" ";
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_TRUE(package_names(many, "package.json").empty());
  // None of the 200,000 braces is closed, so a parser that recursed per brace or restarted at each
  // one would fail here.
  std::string open_braces = "\"dependencies\" " + std::string(200000, '{');
  EXPECT_TRUE(package_names(open_braces, "package.json").empty());
  // The clock starts before the first input, so both inputs share the two seconds.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace packages_test
