/*
 * Exercises the decision whether a directory walk enters a directory, passes over it, or collapses
 * it into a counted region. The name checks are tried alone first, then gate_dir runs on small
 * trees built on disk, where name, content, neighbours and two flags from the caller compete for
 * the verdict. The last test feeds verdict kinds into the counters and asks dir_is_gated for a
 * plain yes or no. Trees are made afresh inside the tests, so nothing carries over.
 */
#include "vesk/code_domain/gates.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "vesk/code_domain/ignore_stack.h"
#include "walk_tree.h"

namespace wg = vesk_code_domain::walk_gating;
using wg::GateKind;
using wg::RegionClass;

TEST(Gates, HashedChunkNames) {
  for (const char* yes : {"main.3f2a1b9c.js", "chunk.0a1b2c3d4e.css", "x.ABCDEF12.mjs", "a.12345678.js.map",
                          "server.0a1b2c3d.cjs"})
    EXPECT_TRUE(wg::is_hashed_chunk(yes)) << yes;
  // The reasons differ: a dash before the hash, no hash, seven digits instead of eight, a .ts
  // ending, a g among the hex digits. The last name combines a missing stem with an upper-case
  // extension.
  for (const char* no : {"vendor-3f2a1b9c.js", "app.js", "main.3f2a1b9.js", "main.3f2a1b9c.ts", "main.3g2a1b9c.js",
                         "3f2a1b9c.JS"})
    EXPECT_FALSE(wg::is_hashed_chunk(no)) << no;
}

TEST(Gates, NameTables) {
  EXPECT_EQ(wg::always_region("node_modules"), RegionClass::Vendored);
  EXPECT_EQ(wg::always_region("TestResults"), RegionClass::BuildOutput);
  EXPECT_EQ(wg::always_region("Build"), std::nullopt);
  EXPECT_EQ(wg::always_region("Node_Modules"), std::nullopt);
  EXPECT_TRUE(wg::is_skip_name(".vesk"));
  EXPECT_FALSE(wg::is_skip_name(".github"));
  // Every name of the tables, and near-copies of it (one byte changed at
  // either end or in the middle, cut short, lengthened, upper-cased first).
  const std::vector<std::pair<std::string, std::optional<RegionClass>>> regions = {
      {"node_modules", RegionClass::Vendored}, {"vendor", RegionClass::Vendored},
      {".venv", RegionClass::Vendored},        {"site-packages", RegionClass::Vendored},
      {"bower_components", RegionClass::Vendored}, {"out", RegionClass::BuildOutput},
      {"dist", RegionClass::BuildOutput},      {"build", RegionClass::BuildOutput},
      {".next", RegionClass::BuildOutput},     {".nuxt", RegionClass::BuildOutput},
      {"target", RegionClass::BuildOutput},    {".cache", RegionClass::BuildOutput},
      {".angular", RegionClass::BuildOutput},  {"coverage", RegionClass::BuildOutput},
      {"__pycache__", RegionClass::BuildOutput}, {"TestResults", RegionClass::BuildOutput},
  };
  const std::vector<std::string> skipped = {".hg", ".vs", ".git", ".svn", ".idea", ".vesk", ".vscode"};
  auto near_copies = [](const std::string& name) {
    std::vector<std::string> out;
    // name must not be empty, since size() - 1 would wrap around; the empty name is checked
    // separately after the loops.
    for (std::size_t at : {std::size_t{0}, name.size() / 2, name.size() - 1}) {
      std::string c = name;
      // Flipping the lowest bit always yields a different byte, so a copy can never equal the name
      // itself.
      c[at] = static_cast<char>(c[at] ^ 0x01);
      out.push_back(c);
    }
    out.push_back(name.substr(0, name.size() - 1));
    out.push_back(name + "x");
    out.push_back("x" + name.substr(1));
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    // Names starting with a dot, an underscore or a capital come back unchanged, and the exact
    // name in this list would fail the no-match checks.
    if (upper != name) out.push_back(upper);
    return out;
  };
  for (const auto& [name, cls] : regions) {
    EXPECT_EQ(wg::always_region(name), cls) << name;
    // The two tables must stay disjoint: a name in both would make the verdict depend on which is
    // asked first.
    EXPECT_FALSE(wg::is_skip_name(name)) << name;
    for (const std::string& c : near_copies(name)) EXPECT_EQ(wg::always_region(c), std::nullopt) << c;
  }
  for (const std::string& name : skipped) {
    EXPECT_TRUE(wg::is_skip_name(name)) << name;
    EXPECT_EQ(wg::always_region(name), std::nullopt) << name;
    for (const std::string& c : near_copies(name)) EXPECT_FALSE(wg::is_skip_name(c)) << c;
  }
  EXPECT_FALSE(wg::is_skip_name(""));
  EXPECT_EQ(wg::always_region(""), std::nullopt);
  EXPECT_EQ(wg::region_class_text(RegionClass::Worktree), "worktree");
  EXPECT_EQ(wg::region_class_text(RegionClass::Excluded), "excluded");
}

TEST(Gates, VerdictOrderAndNestedRepositories) {
  WalkTree t;
  // What sits at .git decides the class: a directory, or a link to one, means NestedRepo; a file
  // means Submodule, even when empty, unless its gitdir leads into worktrees.
  t.dir("repo/.git");
  t.file("sub/.git", "gitdir: ../.git/modules/lib\n");
  t.file("wt/.git", "  gitdir: ../.git/worktrees/feature  \r\n");
  t.file("empty/.git", "");
  t.dir("realgit");
  t.link("linked/.git", t / "realgit");
  t.dir("node_modules");
  t.dir("plain");

  struct Case {
    const char* dir;
    bool ignored, excluded;
    wg::GateVerdict want;
  };
  // Flags are set so that gates compete. repo has both flags and is still Nested; node_modules
  // with both is Config, with ignored alone Always; plain with ignored is Gitignore. The
  // precedence is therefore nested, config, always, gitignore, descend.
  const Case cases[] = {
      {".git", false, false, {GateKind::Skip, RegionClass::Vendored}},
      {"repo", true, true, {GateKind::Nested, RegionClass::NestedRepo}},
      {"sub", false, false, {GateKind::Nested, RegionClass::Submodule}},
      {"wt", false, false, {GateKind::Nested, RegionClass::Worktree}},
      {"empty", false, false, {GateKind::Nested, RegionClass::Submodule}},
      {"linked", false, false, {GateKind::Nested, RegionClass::NestedRepo}},
      {"node_modules", true, false, {GateKind::Always, RegionClass::Vendored}},
      {"node_modules", true, true, {GateKind::Config, RegionClass::Excluded}},
      {"plain", true, false, {GateKind::Gitignore, RegionClass::BuildOutput}},
      {"plain", false, false, {GateKind::Descend, RegionClass::Vendored}},
  };
  for (const auto& c : cases) {
    const auto v = wg::gate_dir(t / c.dir, c.dir, c.ignored, c.excluded);
    EXPECT_EQ(v.kind, c.want.kind) << c.dir;
    // The class is compared just for verdicts that are regions; in other rows that column is
    // filler.
    if (v.is_region()) EXPECT_EQ(v.region_class, c.want.region_class) << c.dir;
  }
}

TEST(Gates, DotnetAndBundles) {
  WalkTree t;
  t.file("a/obj/project.assets.json", "{}");
  // The extension is upper-case on purpose: b/bin is descended into, so project file names are
  // matched with case.
  t.file("b/Tool.CSPROJ");
  t.dir("b/bin");
  t.file("c/App.sln");
  t.dir("c/bin");
  t.file("d/Directory.Build.props");
  t.dir("d/obj");
  t.dir("e/lib");
  // A project file beside it does not gate lib, because the directory's own name has to fit as
  // well.
  t.file("e/x.csproj");

  EXPECT_EQ(wg::gate_dir(t / "a/obj", "obj", false, false).kind, GateKind::Dotnet);
  EXPECT_EQ(wg::gate_dir(t / "b/bin", "bin", false, false).kind, GateKind::Descend);
  EXPECT_EQ(wg::gate_dir(t / "c/bin", "bin", false, false).kind, GateKind::Dotnet);
  EXPECT_EQ(wg::gate_dir(t / "d/obj", "obj", false, false).kind, GateKind::Dotnet);
  EXPECT_EQ(wg::gate_dir(t / "e/lib", "lib", false, false).kind, GateKind::Descend);

  t.file("web/static/main.3f2a1b9c.js");
  t.file("web/static/chunk.0a1b2c3d4e.css");
  t.file("web/static/readme.txt");
  // The name looks hashed but belongs to a link, which must not count. Two regular chunks remain,
  // too few for a bundle.
  t.link("web/static/linked.aaaaaaaa.js", t / "web/static/readme.txt");
  EXPECT_EQ(wg::gate_dir(t / "web/static", "static", false, false).kind, GateKind::Descend);
  // The third regular chunk tips the verdict. The second call sees it, so the directory is read
  // again.
  t.file("web/static/app.deadbeef.map");
  const auto v = wg::gate_dir(t / "web/static", "static", false, false);
  EXPECT_EQ(v.kind, GateKind::Bundle);
  EXPECT_EQ(v.region_class, RegionClass::BuildOutput);
}

TEST(Gates, CountsMarkerAndDirIsGated) {
  wg::GateCounts c;
  c.add(GateKind::Always);
  c.add(GateKind::Always);
  c.add(GateKind::Config);
  c.add(GateKind::Descend);
  c.add(GateKind::Skip);
  // Descend and Skip were added too but are not regions: 2 Always + 1 Config = 3.
  EXPECT_EQ(c.total(), 3u);
  EXPECT_EQ(c.marker(), "collapsed 3 regions (always=2 gitignore=0 bundle=0 dotnet=0 nested=0 config=1)");

  WalkTree t;
  t.dir(".git");
  t.dir("src");
  t.dir("dist");
  wg::IgnoreStack stack;
  // .git is skipped rather than collapsed, so false here does not mean that the walk enters it.
  EXPECT_FALSE(wg::dir_is_gated(t / ".git", ".git", stack));
  EXPECT_FALSE(wg::dir_is_gated(t / "src", "src", stack));
  EXPECT_TRUE(wg::dir_is_gated(t / "dist", "dist", stack));
}
