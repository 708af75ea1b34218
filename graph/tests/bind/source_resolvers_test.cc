// Source resolvers, tsconfig cleaning and alias order.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "vesk/graph/bind/source_resolvers.h"

#include "fixtures/cpu_clock.h"
#include "fixtures/temp_dir.h"

namespace vesk_graph::sources {
namespace {

TEST(ResolveRelativeSource, Cases) {
  struct Case {
    std::string_view importer, spec;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"src::main", "./util", "src::util"},
      {"src::main", "../lib/api.ts", "lib::api"},
      {"a::b", "../../x", "x"},  // the second ".." finds nothing to remove
      {"src::main", "lib/util.dart", "src::lib::util"},
      {"src::main", "lib/util", std::nullopt},  // no extension, no leading dot
      {"src::main", "  \"./a.sol\"  ", "src::a"},
      {"src::main", "<./a.swift>", "src::a"},
      {"src::main", "''", std::nullopt},
      {"main", "..", std::nullopt},
      {"src::main", "./a.b.ts", "src::a.b"},
      {"src::main", "./dir.js/x", "src::dir::x"},
      {"a::::b::main", "./x.ts", "a::::b::x"},  // an empty component is kept
      {"a::::b::main", "../../x.ts", "a::x"},   // and taken off like any other
      {"::main", "../x.ts", "x"},
      {"::main", "./x.ts", "::x"},
      // A written segment holding "::" is one component: ".." takes it off whole.
      {"src::main", "./a::b/../c.ts", "src::c"},
      {"a:::b::main", "./x.ts", "a:::b::x"},
      {"a:::b::main", "../x.ts", "a::x"},  // components split from the left: "a", ":b"
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_relative_source(c.importer, c.spec), c.want) << c.spec;
}

TEST(ResolveRelativeSource, DeepImportersClimbAndDescendByComponent) {
  // Deeper than any directory tree seen in practice, in case a name is built
  // differently past some depth.
  std::string importer, dir;
  for (int i = 0; i < 70; ++i) {
    if (i != 0) dir += "::";
    dir += "d" + std::to_string(i);
  }
  importer = dir + "::main";
  std::string up_three = dir.substr(0, dir.rfind("::"));
  up_three = up_three.substr(0, up_three.rfind("::"));
  up_three = up_three.substr(0, up_three.rfind("::"));
  EXPECT_EQ(resolve_relative_source(importer, "./x.ts"), dir + "::x");
  EXPECT_EQ(resolve_relative_source(importer, "../../../x.ts"), up_three + "::x");
  EXPECT_EQ(resolve_relative_source(importer, "../../../a/b/../x.ts"), up_three + "::a::x");
  std::string climb;
  for (int i = 0; i < 70; ++i) climb += "../";
  EXPECT_EQ(resolve_relative_source(importer, climb + "x.ts"), "x");
  EXPECT_EQ(resolve_relative_source(importer, climb), std::nullopt);
  std::string down = "./";
  std::string want = dir;
  for (int i = 0; i < 40; ++i) {
    down += "e" + std::to_string(i) + "/";
    want += "::e" + std::to_string(i);
  }
  EXPECT_EQ(resolve_relative_source(importer, down + "../y.js"), want.substr(0, want.rfind("::")) + "::y");
}

TsAliasSet alias_set() {
  TsAliasSet s;
  TsAliases root{"", "", ".", {{"shared/*", "src/shared/*"}, {"@app", "src/app/index.ts"}}, "tsconfig.json"};
  TsAliases web{"packages/web", "packages::web", "src", {{"~/*", "*"}, {"up/*", "../../../../*"}}, "tsconfig.json"};
  sort_aliases(root.aliases);
  s.records = {root, web};
  return s;
}

TEST(ResolveTsSourceAliased, Cases) {
  TsAliasSet s = alias_set();
  struct Case {
    std::string_view importer, spec;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"any::mod", "shared/models/user", "src::shared::models::user"},
      {"any::mod", "'shared/x.tsx'", "src::shared::x"},
      {"any::mod", "@app", "src::app::index"},
      {"any::mod", "./local.dart", "any::local.dart"},  // relative: only TypeScript extensions drop
      {"any::mod", "react", std::nullopt},
      {"packages::web::page", "~/lib/a", "packages::web::src::lib::a"},
      {"packages::web::page", "shared/x", std::nullopt},  // the web record wins and has no such alias
      {"packages::webx::page", "shared/x", "src::shared::x"},  // not under packages/web
      {"packages::web::page", "up/x", std::nullopt},  // climbs above the repository root
      {"any::mod", "shared/a/../b.ts", "src::shared::b"},
      {"any::mod", "shared/.ts", std::nullopt},  // nothing left of the file name
      {"any::mod", "shared/a::b/../c", "src::shared::c"},
      {"a::b::mod", "../..", ""},  // the repository's top folder
      {"mod", ".", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_ts_source_aliased(c.importer, c.spec, s), c.want) << c.spec;
}

// A bare specifier no alias maps may name a package of the repository.
TEST(ResolveTsSourceAliased, WorkspacePackages) {
  TsAliasSet s = alias_set();
  s.packages = {{"@shop/common", "packages/common", "packages::common", {}}, {"web", "", "", {}}};
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"@shop/common", "packages::common"},
      {"@shop/common/src/util.ts", "packages::common::src::util"},
      {"@shop/common/", "packages::common"},
      {"@shop/common-extra", std::nullopt},
      {"web", ""},
      {"web/lib/a", "lib::a"},
      {"shared/x", "src::shared::x"},  // an alias comes first
      {"react", std::nullopt},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(resolve_ts_source_aliased("any::mod", spec, s), want) << spec;
}

// A package.json with a name makes a package; its entries are module names.
// One without a name makes a package of its "imports" alone.
TEST(TsconfigRead, PackagesOfProjectRoots) {
  vesk_test::TempDir tmp;
  const std::filesystem::path repo = tmp.path / "repo";
  vesk_test::write_file(repo / "package.json", R"({"name": "shop", "main": "./server.js"})");
  vesk_test::write_file(repo / "packages/common/package.json",
                        R"({"name": " @shop/common ", "typings": "dist/index.d.ts", "main": "src/index.ts"})");
  vesk_test::write_file(repo / "packages/nameless/package.json", R"({"main": "index.js"})");
  vesk_test::write_file(repo / "packages/broken/package.json", R"({"name": )");
  vesk_test::write_file(repo / "packages/out/package.json", R"({"name": "out", "main": "../../../x.js"})");
  std::vector<vesk_code_domain::project_roots::ProjectRoot> roots(5);
  roots[0].dir = "";
  roots[1].dir = "packages/common";
  roots[2].dir = "packages/nameless";
  roots[3].dir = "packages/broken";
  roots[4].dir = "packages/out";
  const TsAliasSet s = TsAliasSet::read(repo, {}, "repo", roots);
  const std::vector<TsPackage> want = {
      {"shop", "", "", {"server"}},
      {"@shop/common", "packages/common", "packages::common",
       {"packages::common::dist::index.d", "packages::common::src::index"}},
      // Without a name it only scopes the "#" imports below it: no entry, never named.
      {.dir = "packages/nameless", .dir_qname = "packages::nameless", .workspace = false},
      {"out", "packages/out", "packages::out", {}},
  };
  EXPECT_EQ(s.packages, want);
}

// A package.json is read as a reader that keeps one value per key reads it:
// a key stands where it first does, with its last value; a byte-order mark
// before it is passed over.
TEST(TsconfigRead, RepeatedKeysAndAByteOrderMark) {
  vesk_test::TempDir tmp;
  const std::filesystem::path repo = tmp.path / "repo";
  vesk_test::write_file(repo / "package.json",
                        "\xEF\xBB\xBF{\"name\": \"a\", \"exports\": {\".\": \"./one.js\", \"./x\": \"./x.js\", "
                        "\".\": {\"import\": \"./two.mjs\", \"require\": \"./two.cjs\", \"import\": \"./three.mjs\"}}, "
                        "\"name\": \"b\"}");
  std::vector<vesk_code_domain::project_roots::ProjectRoot> roots(1);
  const TsAliasSet s = TsAliasSet::read(repo, {}, "repo", roots);
  ASSERT_EQ(s.packages.size(), 1u);
  EXPECT_EQ(s.packages[0].name, "b");
  EXPECT_EQ(s.packages[0].entries, (std::vector<std::string>{"three", "two"}));
  EXPECT_EQ(s.packages[0].modules_for("x"), std::vector<std::string>{"x"});
}

// An "exports" or "imports" map of many entries is read in time linear in
// its entries (a reader that kept key order by searching the keys read so
// far took 0.33 s for 12,500 of them and 22.8 s for 100,000).
TEST(TsconfigRead, LargeExportsMapsCostLinearTime) {
  vesk_test::TempDir tmp;
  const auto seconds = [&](std::size_t n) {
    const std::filesystem::path repo = tmp.path / ("repo" + std::to_string(n));
    std::string text = "{\"name\": \"big\", \"imports\": {";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}\"#i{}\": \"./lib/i{}.js\"", i ? ", " : "", i, i);
    text += "}, \"exports\": {\".\": \"./index.js\"";
    for (std::size_t i = 0; i < n; ++i)
      text += fmt::format(", \"./sub{}\": {{\"import\": \"./dist/sub{}.mjs\"}}", i, i);
    text += "}}";
    vesk_test::write_file(repo / "package.json", text);
    std::vector<vesk_code_domain::project_roots::ProjectRoot> roots(1);
    const double t0 = vesk_testing::thread_cpu_seconds();
    const TsAliasSet s = TsAliasSet::read(repo, {}, "repo", roots);
    const double t = vesk_testing::thread_cpu_seconds() - t0;
    EXPECT_EQ(s.packages.at(0).entries, std::vector<std::string>{"index"});
    EXPECT_EQ(s.packages.at(0).modules_for("sub7"), (std::vector<std::string>{"dist::sub7", "src::sub7"}));
    return t;
  };
  const auto cost = vesk_testing::within_linear_bound([&] { return seconds(4000); },
                                                      [&] { return seconds(40000); }, 25, 0.1);
  EXPECT_TRUE(cost.holds) << cost.small << " s, then " << cost.large << " s";
}

TEST(Workspaces, GlobsAndDeclarations) {
  const std::vector<std::string> globs = {"packages/*", "apps/**", "tools/pkg-*", "!**/test/**", "!apps/old"};
  struct Case {
    std::string_view dir;
    bool in;
  };
  const Case cases[] = {
      {"packages/core", true},         {"packages/core/nested", false}, {"apps/web", true},
      {"apps/web/admin", true},        {"apps", true},                  {"apps/old", false},
      {"apps/web/test/fixture", false}, {"tools/pkg-a", true},          {"tools/other", false},
      {"packages/core/node_modules/x", false}, {"examples/stray", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_workspaces(c.dir, globs), c.in) << c.dir;

  using Globs = std::optional<std::vector<std::string>>;
  EXPECT_EQ(package_json_workspaces(R"({"workspaces": ["./packages/*/", "apps/*"]})"),
            Globs({"packages/*", "apps/*"}));
  EXPECT_EQ(package_json_workspaces(R"({"workspaces": {"packages": ["libs/*"], "nohoist": ["**/x"]}})"),
            Globs({"libs/*"}));
  EXPECT_EQ(package_json_workspaces(R"({"name": "x"})"), std::nullopt);
  EXPECT_EQ(package_json_workspaces(R"({"workspaces": "packages/*"})"), std::nullopt);
  EXPECT_EQ(pnpm_workspaces("# top\npackages:\n  - 'packages/*'  # libraries\n  - \"apps/*\"\n- '!**/test/**'\n"
                            "catalog:\n  - react\n"),
            Globs({"packages/*", "apps/*", "!**/test/**"}));
  EXPECT_EQ(pnpm_workspaces("packages: ['a/*', \"b\"]\n"), Globs({"a/*", "b"}));
  EXPECT_EQ(pnpm_workspaces("catalog:\n  react: 18\n"), std::nullopt);
}

TEST(WorkspacePackage, SubpathsAndSources) {
  TsPackage p;
  p.name = "@acme/core";
  p.dir = "packages/core";
  p.dir_qname = "packages::core";
  p.out_dir = "build";
  p.root_dir = "lib";
  p.subpaths = {{"utils", {"dist/utils.mjs", "dist/utils.d.ts"}},
                {"*", {"dist/*.js"}},
                {"icons/*", {"build/icons/*.js"}},
                {"none", {}}};
  using Mods = std::vector<std::string>;
  // A target as written, then its source: out_dir to root_dir, else src/.
  EXPECT_EQ(p.modules_for("utils"), Mods({"packages::core::dist::utils", "packages::core::dist::utils.d",
                                          "packages::core::src::utils"}));
  EXPECT_EQ(p.modules_for("a/b"), Mods({"packages::core::dist::a::b", "packages::core::src::a::b"}));
  // The longest text before "*" wins.
  EXPECT_EQ(p.modules_for("icons/x"), Mods({"packages::core::build::icons::x", "packages::core::lib::icons::x"}));
  // What "*" matched may not climb out; a key without a target gives nothing.
  EXPECT_EQ(p.modules_for("../../../etc/passwd"), Mods());
  EXPECT_EQ(p.modules_for("icons/../../x"), Mods());
  EXPECT_EQ(p.modules_for("none"), Mods());
  // Without any key: the path below the package, then its source.
  p.subpaths.clear();
  EXPECT_EQ(p.modules_for("dist/x.js"), Mods({"packages::core::dist::x", "packages::core::src::x"}));
  EXPECT_EQ(p.modules_for("x/../../y"), Mods());
  EXPECT_EQ(p.modules_for(""), Mods());
}

TEST(TsconfigText, CommentsAndTrailingCommasGoStringsStay) {
  std::string text = R"({
  // line comment
  "compilerOptions": { /* block */ "baseUrl": "  ", "paths": { "a//b": ["x//y",], }, },
})";
  auto rec = TsAliasSet::from_text(text, "tsconfig.json");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->base_url, ".");
  ASSERT_EQ(rec->aliases.size(), 1u);
  EXPECT_EQ(rec->aliases[0], (std::pair<std::string, std::string>{"a//b", "x//y"}));
  EXPECT_EQ(clean_tsconfig_text("[1, 2 ,\n ]"), "[1, 2 ]");
  EXPECT_EQ(clean_tsconfig_text("{\"a\\\"//\": 1} // x"), "{\"a\\\"//\": 1} ");
  bool unparsed = false;
  EXPECT_FALSE(TsAliasSet::from_text("{ nope", "tsconfig.json", &unparsed));
  EXPECT_TRUE(unparsed);
  EXPECT_FALSE(TsAliasSet::from_text("{\"compilerOptions\":{\"paths\":{\"a\":[],\" \":[\"x\"],\"b\":[1]}}}",
                                     "tsconfig.json", &unparsed));
  EXPECT_FALSE(unparsed);
}

TEST(TsconfigText, AliasOrder) {
  std::vector<std::pair<std::string, std::string>> a = {
      {"shared/*", "1"}, {"shared/core/*", "2"}, {"shared", "3"}, {"abc", "4"}, {"x*", "5"}};
  sort_aliases(a);
  std::vector<std::string> order;
  for (const auto& [p, t] : a) order.push_back(p);
  EXPECT_EQ(order, (std::vector<std::string>{"abc", "shared", "shared/core/*", "shared/*", "x*"}));
}

}  // namespace
}  // namespace vesk_graph::sources

namespace vesk_graph::sources {
namespace {

TEST(TsconfigText, DeepNestingIsHarmless) {
  std::string deep = "{\"compilerOptions\":{\"paths\":{\"a\":[\"x\"]}},\"n\":" + std::string(200000, '[') +
                     std::string(200000, ']') + "}";
  auto rec = TsAliasSet::from_text(deep, "tsconfig.json");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->aliases.size(), 1u);
}

// A repository named by a relative path reads the same tsconfig files as by
// its absolute path, at the root and under a project root.
TEST(TsconfigRead, RelativeRootReadsTheSameFiles) {
  vesk_test::TempDir tmp;
  const std::filesystem::path repo = tmp.path / "repo";
  vesk_test::write_file(repo / "tsconfig.json", R"({"compilerOptions":{"paths":{"@a/*":["src/a/*"]}}})");
  vesk_test::write_file(repo / "web" / "tsconfig.base.json", R"({"compilerOptions":{"paths":{"@w":["w"]}}})");
  std::vector<vesk_code_domain::project_roots::ProjectRoot> roots(1);
  roots[0].dir = "web";
  const TsAliasSet from_abs = TsAliasSet::read(repo, roots, "repo");
  ASSERT_EQ(from_abs.records.size(), 2u);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path);
  const TsAliasSet from_rel = TsAliasSet::read("repo", roots, "repo");
  const TsAliasSet from_dot = TsAliasSet::read("./repo/", roots, "repo");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(from_rel, from_abs);
  EXPECT_EQ(from_dot, from_abs);
}

// Which project roots' files are read: a missing or refused file falls to
// tsconfig.base.json, a root reached through a link inside the repository is
// read through it, and a link to a file or out of the repository never is.
TEST(TsconfigRead, LinksAndMissingFilesPerRoot) {
  namespace fs = std::filesystem;
  const std::string aliases = R"({"compilerOptions":{"paths":{"@a":["a"]}}})";
  struct Case {
    std::string name;
    std::function<void(const fs::path& repo, const fs::path& outside)> lay;
    std::vector<std::string> want;  // the records' files, "dir/name"
  };
  const std::vector<Case> cases = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, {}},
      {"base only",
       [&](const fs::path& repo, const fs::path&) { vesk_test::write_file(repo / "web/tsconfig.base.json", aliases); },
       {"web/tsconfig.base.json"}},
      {"a directory named tsconfig.json",
       [&](const fs::path& repo, const fs::path&) {
         fs::create_directories(repo / "web/tsconfig.json");
         vesk_test::write_file(repo / "web/tsconfig.base.json", aliases);
       },
       {"web/tsconfig.base.json"}},
      {"root linked inside the repository",
       [&](const fs::path& repo, const fs::path&) {
         vesk_test::write_file(repo / "real/tsconfig.json", aliases);
         fs::create_directory_symlink(repo / "real", repo / "web");
       },
       {"web/tsconfig.json"}},
      {"tsconfig.json a link",
       [&](const fs::path& repo, const fs::path&) {
         vesk_test::write_file(repo / "real.json", aliases);
         fs::create_directories(repo / "web");
         fs::create_symlink(repo / "real.json", repo / "web/tsconfig.json");
       },
       {}},
      {"root linked out of the repository",
       [&](const fs::path& repo, const fs::path& outside) {
         vesk_test::write_file(outside / "tsconfig.json", aliases);
         fs::create_directory_symlink(outside, repo / "web");
       },
       {}},
      {"a file where the root's directory is",
       [&](const fs::path& repo, const fs::path&) { vesk_test::write_file(repo / "web", aliases); }, {}},
  };
  for (const Case& c : cases) {
    vesk_test::TempDir tmp;
    const fs::path repo = tmp.path / "repo";
    fs::create_directories(repo);
    c.lay(repo, tmp.path / "outside");
    std::vector<vesk_code_domain::project_roots::ProjectRoot> roots(1);
    roots[0].dir = "web";
    std::vector<std::string> got;
    for (const TsAliases& r : TsAliasSet::read(repo, roots, "repo").records) got.push_back(r.dir + "/" + r.file);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace vesk_graph::sources
