/*
 * Runs whole walks over small temporary trees and checks both what they return and what they print
 * to stderr. A walk turns a root into sources, documents, collapsed regions and project roots;
 * some tests pass these on to the graph builders or to the build's inputs. The printed counts
 * matter as much as the lists, because they tell which rule dropped or collapsed something.
 * Capturing stderr is global to the process, so a capture has to be closed before the next walk
 * that captures begins.
 */
#include "vesk/engine/walk/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../code-domain/tests/walk_tree.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/engine/walk/parallel.h"
#include "walk/regions.h"

namespace vw = vesk_engine::walk;

namespace {

// One walk's result together with the lines it printed. has() wants a whole line to match, so a
// wrong count fails too, and dump() shows all the lines when a check fails.
struct Walked {
  vw::WalkResult result;
  std::vector<std::string> lines;
  bool has(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::string dump() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

// Opens its own stderr capture. GoogleTest permits one at a time, so this must not be called while
// a test still holds one.
Walked walk(const std::filesystem::path& root) {
  testing::internal::CaptureStderr();
  // The walk runs inside this initialiser, between opening the capture and reading it; lines
  // starts empty and is filled below.
  Walked w{vw::walk_source_files(root), {}};
  std::istringstream in(testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(in, line);) w.lines.push_back(line);
  return w;
}

// Keeps the order of the files, so comparing the result with a list checks the order as well.
std::vector<std::string> rels(const std::vector<vw::TextFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.first);
  return out;
}

// Takes the thread count from the running process, so the expected line is right for any pool
// size. The root appears as the caller spelled it.
std::string parallel_line(const std::filesystem::path& root, int n, int md, int json, int source) {
  return "[parallel] walk " + root.string() + ": read " + std::to_string(n) + " files on " +
         std::to_string(vesk_engine::parallel::threads()) + " threads (md " + std::to_string(md) + ", json " +
         std::to_string(json) + ", source " + std::to_string(source) + ")";
}

}  // namespace

TEST(Walk, EmptyAndMissingRoots) {
  WalkTree t;
  auto w = walk(t.root());
  EXPECT_TRUE(w.result.sources.empty());
  EXPECT_TRUE(w.result.regions.empty());
  EXPECT_TRUE(w.result.docs.empty());
  EXPECT_TRUE(w.result.roots.empty());
  EXPECT_EQ(w.lines, std::vector<std::string>{parallel_line(t.root(), 0, 0, 0, 0)});

  // A root that doesn't exist is no error: it prints the same line of zeros as an empty directory.
  auto missing = walk(t / "does-not-exist");
  EXPECT_EQ(missing.lines, std::vector<std::string>{parallel_line(t / "does-not-exist", 0, 0, 0, 0)});
}

// Names and contents are chosen to fall on both sides of each rule: letter case of suffixes, JSON
// with and without a recognised shape, and a .git directory next to a .git file.
TEST(Walk, ClassesOrderAndLists) {
  WalkTree t;
  t.file("README.MD", "# readme");
  t.file("Dockerfile.md", "doc or source");
  t.file("package.json", R"({"name":"web"})");
  t.file("settings/schema.json", R"({"type":"object","properties":{}})");
  t.file("settings/plain.json", R"({"a":1})");
  t.file("x.JSON", "{}");
  t.file("appsettings.Development.json", "not even json");
  t.file(".env.local", "A=1");
  t.file("deploy/app.yml", "a: 1");
  t.file("deploy/app.YML", "a: 1");
  t.file("src/b.py", "x = 1");
  t.file("src/a/z.go", "package a");
  t.file("src/a.ts", "export {}");
  t.file("notes.txt", "not collected");
  t.file("bad/invalid.py", std::string("\xff\xfe"));
  t.dir(".github/workflows");
  t.file(".github/workflows/ci.yaml", "on: push");
  t.file(".git/config", "[core]");
  t.file("sub/.git", "gitdir: ../.git/modules/sub");

  auto w = walk(t.root());
  // The order goes by path component: src/a/z.go comes before src/a.ts because the component "a"
  // sorts before "a.ts". Comparing whole strings would reverse them, since a dot sorts before a
  // slash.
  EXPECT_EQ(rels(w.result.sources),
            (std::vector<std::string>{".env.local", ".github/workflows/ci.yaml", "appsettings.Development.json",
                                      "deploy/app.yml", "package.json", "settings/schema.json", "src/a/z.go",
                                      "src/a.ts", "src/b.py"}));
  EXPECT_EQ(rels(w.result.docs), (std::vector<std::string>{"Dockerfile.md", "README.MD"}));
  ASSERT_EQ(w.result.regions.size(), 1u);
  EXPECT_EQ(w.result.regions[0], (vw::RegionAnchor{"sub", "sub", vw::RegionClass::Submodule}));
  // bad/invalid.py is pending (counted) but skipped on read, and listed.
  EXPECT_EQ(w.result.not_utf8, std::vector<std::string>{"bad/invalid.py"});
  // The 14 files are 2 documents, 4 JSON files to be examined and 8 sources. package.json counts
  // as a source because of its name, and deploy/app.YML and notes.txt aren't chosen at all. The
  // source list has 9 entries: 7 of the 8 that could be read, plus 2 admitted JSON files.
  EXPECT_TRUE(w.has(parallel_line(t.root(), 14, 2, 4, 8))) << w.dump();
  // Of the four examined, settings/schema.json passes by its content and
  // appsettings.Development.json by its name; settings/plain.json and x.JSON are dropped.
  EXPECT_TRUE(w.has("[contract] json sniffed=4 admitted=2")) << w.dump();
  EXPECT_TRUE(w.has("[walk] collapsed 1 regions (always=0 gitignore=0 bundle=0 dotnet=0 nested=1 config=0)"))
      << w.dump();
  ASSERT_EQ(w.result.roots.size(), 1u);
  EXPECT_EQ(w.result.roots[0].label, "web");
}

// A chosen file is read through the path the walk reached it by, joined from
// the root as given: a root with a trailing separator or a "." component
// reads the same texts as the plain one, at every depth.
TEST(Walk, EveryFormOfTheRootReadsTheSameTexts) {
  WalkTree t;
  t.file("top.py", "T = 1\n");
  t.file("pkg/a.py", "A = 2\n");
  t.file("pkg/deep/b.ts", "export const b = 3;\n");
  t.file("docs/notes.md", "# Notes\n");
  const std::vector<vw::TextFile> sources = {
      {"pkg/a.py", "A = 2\n"}, {"pkg/deep/b.ts", "export const b = 3;\n"}, {"top.py", "T = 1\n"}};
  const std::vector<vw::TextFile> docs = {{"docs/notes.md", "# Notes\n"}};
  const std::string plain = t.root().native();
  for (const std::string& root : {plain, plain + "/", plain + "//", plain + "/."}) {
    // Asking for records must not change the texts, so both settings run for each form of the
    // root.
    for (const bool records : {false, true}) {
      testing::internal::CaptureStderr();
      const vw::WalkResult w = vw::walk_source_files(root, {nullptr, records});
      // The text isn't needed, but the call is: it ends the capture so that the next round can
      // open one.
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(w.sources, sources) << root << " records=" << records;
      EXPECT_EQ(w.docs, docs) << root << " records=" << records;
    }
  }
}

// Records made from pairs in any order hold each path once, in path order,
// with the record given last for a path given twice; lookups find exactly
// the paths held.
TEST(Walk, PathRecordsSortAndKeepTheLastRecordOfAPath) {
  using Records = vw::PathRecords<int>;
  // Here the order is that of whole strings: "x-y/z", "x.py", "x/a.py", because '-', '.' and '/'
  // follow each other in ASCII. The repeated paths show that the last record wins even when the
  // duplicates aren't neighbours: b is given 1, 3 and 5 and keeps 5.
  const struct {
    std::vector<std::pair<std::string, int>> in;
    std::vector<std::pair<std::string, int>> want;
  } cases[] = {
      {{}, {}},
      {{{"a", 1}, {"a/b", 2}, {"b", 3}}, {{"a", 1}, {"a/b", 2}, {"b", 3}}},
      // a walk's order: a directory's files before a sibling that sorts first
      {{{"x/a.py", 1}, {"x.py", 2}, {"x-y/z", 3}}, {{"x-y/z", 3}, {"x.py", 2}, {"x/a.py", 1}}},
      {{{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}, {"b", 5}}, {{"a", 4}, {"b", 5}}},
      {{{"a", 1}, {"a", 2}}, {{"a", 2}}},
      {{{"c", 1}, {"b", 2}, {"a", 3}}, {{"a", 3}, {"b", 2}, {"c", 1}}},
  };
  for (const auto& c : cases) {
    const Records r = Records::from(c.in);
    using Pairs = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(Pairs(r.begin(), r.end()), c.want);
    for (const auto& [path, value] : c.want) {
      ASSERT_NE(r.find(path), r.end()) << path;
      EXPECT_EQ(r.at(path), value) << path;
    }
    // The absent paths fall before, between and after the held ones. "a/" lies between "a" and
    // "a/b", for example, so a lookup that returned the nearest place instead of the end would be
    // caught.
    for (const char* absent : {"", "a/", "aa", "x", "z"})
      if (std::none_of(c.want.begin(), c.want.end(), [&](const auto& p) { return p.first == absent; }))
        EXPECT_EQ(r.find(absent), r.end()) << absent;
  }
  // Inserting b before a shows that operator[] puts a new path in its sorted place, and the +=
  // that it finds an existing one: 2 + 10 = 12. The comparison with from() covers order and values
  // together.
  Records r;
  r["b"] = 2;
  r["a"] = 1;
  r["b"] += 10;
  EXPECT_EQ(r, Records::from({{"a", 1}, {"b", 12}}));
  EXPECT_EQ(r.erase("a"), 1u);
  EXPECT_EQ(r.erase("a"), 0u);
  EXPECT_EQ(r, Records::from({{"b", 12}}));
}

// A rebuild's walk takes each unchanged directory's listing from its record
// and makes a directory's path only for a gate that reads the file system:
// every gate still gives the verdict it gives a walk that lists everything,
// at the root and below an ignore file of its own.
TEST(Walk, RecordedListingsGateAsFreshOnes) {
  for (const bool root_ignore : {false, true}) {
    WalkTree t;
    if (root_ignore) t.file(".gitignore", "ignored/\n");
    t.file("app/main.py", "M = 1\n");
    // This folder and app/wt differ only in where their .git file points: a path under modules
    // makes a submodule, one under worktrees makes a worktree.
    t.file("app/sub/.git", "gitdir: ../../.git/modules/sub\n");
    t.file("app/sub/inner.py", "I = 1\n");
    t.file("app/wt/.git", "gitdir: /elsewhere/.git/worktrees/wt\n");
    t.file("app/wt/w.py", "W = 1\n");
    t.file("app/bin/project.assets.json", "{}");
    t.file("app/bin/gen.cs", "class G {}");
    t.file("app/node_modules/dep/index.js", "module.exports = 1;");
    for (const char* chunk : {"a.0123abcd.js", "b.89abcdef.js", "c.deadbeef.js"})
      t.file(std::string("web/dist2/") + chunk, "x");
    t.file("web/page.ts", "export const p = 1;\n");
    // An ignore file below the root applies from its own directory down, so lib/gen collapses with
    // or without a root ignore file.
    t.file("lib/.gitignore", "gen/\n");
    t.file("lib/gen/out.py", "O = 1\n");
    t.file("lib/keep.py", "K = 1\n");
    t.file("ignored/x.py", "X = 1\n");
    testing::internal::CaptureStderr();
    const vw::WalkResult first = vw::walk_source_files(t.root(), {nullptr, true});
    vw::KnownFiles known;
    // One past the present clock, so the records are dated after the writes above.
    known.taken_at_ns = vw::wall_clock_ns() + 1;
    // The records are copied, which leaves those in first intact for the comparisons after the
    // second walk.
    for (const auto& [rel, r] : first.records) known.files[rel] = r;
    for (const auto& [rel, d] : first.dir_records) known.dirs[rel] = d;
    // known is passed by a pointer the walk may write through, so after this call it no longer
    // holds what was put in.
    vw::WalkResult again = vw::walk_source_files(t.root(), {&known, true});
    testing::internal::GetCapturedStderr();
    const std::string name = root_ignore ? "with a root ignore file" : "without one";
    std::vector<std::string> regions;
    for (const auto& r : first.regions) regions.push_back(r.rel + " " + std::string(vesk_code_domain::walk_gating::region_class_text(r.cls)));
    std::vector<std::string> want_regions = {"app/bin build_output", "app/node_modules vendored", "app/sub submodule",
                                             "app/wt worktree", "lib/gen build_output", "web/dist2 build_output"};
    // Index 4 lies after the four app regions and before lib/gen, the place where "ignored" sorts.
    if (root_ignore) want_regions.insert(want_regions.begin() + 4, "ignored build_output");
    EXPECT_EQ(regions, want_regions) << name;
    std::vector<std::string> sources = rels(first.sources);
    std::vector<std::string> want = {"app/main.py", "lib/keep.py", "web/page.ts"};
    // Without the root ignore file the folder is ordinary, so its file joins the sources between
    // app and lib.
    if (!root_ignore) want.insert(want.begin() + 1, "ignored/x.py");
    EXPECT_EQ(sources, want) << name;
    EXPECT_EQ(again.regions, first.regions) << name;
    EXPECT_EQ(rels(again.sources), sources) << name;
    // Nothing changed between the two walks, so unread has as many entries as there are sources.
    EXPECT_EQ(again.unread.size(), sources.size()) << name;
    EXPECT_EQ(again.dir_records, first.dir_records) << name;
    // The listings moved from the records to the walk; every directory's
    // record keeps its stat, which tells whether the records are worth
    // writing again.
    ASSERT_EQ(known.dirs.size(), first.dir_records.size()) << name;
    for (const auto& [rel, d] : first.dir_records) EXPECT_EQ(known.dirs.at(rel).stat, d.stat) << name << " " << rel;
  }
}

// node_modules is gated by its name and also matches the ignore file. It is counted once, under
// always, so the name rule takes precedence over the pattern.
TEST(Walk, GitignoredDependencyTreeBecomesRegion) {
  WalkTree t;
  t.file(".gitignore", "node_modules/\n");
  t.file("node_modules/x.js", "x");
  t.file("index.js", "y");
  auto w = walk(t.root());
  EXPECT_TRUE(w.has("[walk] collapsed 1 regions (always=1 gitignore=0 bundle=0 dotnet=0 nested=0 config=0)"))
      << w.dump();
  EXPECT_TRUE(w.has("[walk] gitignore 1 files, 1 patterns, skipped 0 files")) << w.dump();
  EXPECT_EQ(rels(w.result.sources), std::vector<std::string>{"index.js"});

  const vesk_core::RepoId repo{42};
  const auto g = vw::build_region_graph(w.result.regions, repo);
  ASSERT_EQ(g.nodes.size(), 1u);
  const auto id = g.nodes[0].id;
  // The id is rebuilt from its parts alone, which ties a region to its repository and path and not
  // to anything particular to this walk.
  EXPECT_EQ(id, vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::REGION, "region:node_modules"));
  EXPECT_EQ(g.nav.qnames.at(id), "region:node_modules");
  EXPECT_EQ(g.nav.names.at(id), "node_modules");
  EXPECT_EQ(g.nav.kinds.at(id), vesk_core::node_kind::REGION);
  const auto* origin = g.nodes[0].cell(vesk_core::cell_type::ORIGIN);
  // Asserted rather than expected, because the lines below dereference the pointer.
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->payload.kind, vesk_core::PayloadKind::Json);
  EXPECT_EQ(origin->payload.data, R"({"provenance":"vendored","region":"node_modules"})");
  EXPECT_EQ(g.nodes[0].confidence, vesk_core::Confidence::Strong);
}

// [z-a] is a reversed range and can't be compiled. The gen/ pattern stands after it, so the
// gitignore=1 count shows that reading went on past the rejected line.
TEST(Walk, RejectedGitignoreLineWarnsAndTheRestApplies) {
  WalkTree t;
  t.file(".gitignore", "*.log\n[z-a]\ngen/\n");
  t.file("a.log");
  t.file("gen/x.py");
  t.file("keep.py");
  auto w = walk(t.root());
  const bool warned = std::any_of(w.lines.begin(), w.lines.end(), [](const std::string& l) {
    return l.starts_with("[walk] warning: ") && l.find(".gitignore: line 2") != std::string::npos;
  });
  EXPECT_TRUE(warned) << w.dump();
  EXPECT_EQ(rels(w.result.sources), std::vector<std::string>{"keep.py"});
  EXPECT_TRUE(w.has("[walk] collapsed 1 regions (always=0 gitignore=1 bundle=0 dotnet=0 nested=0 config=0)"))
      << w.dump();
}

// web has two manifests and yields a single root, the npm one, which is why go counts 2 and not 3.
// The empty go.mod in svc/b names no module, so the label falls back to the directory name.
TEST(Walk, ProjectRootsAndDeclarations) {
  WalkTree t;
  t.file("web/package.json", R"({"name":"web"})");
  t.file("web/go.mod", "module example.com/web\n");
  t.file("svc/a/go.mod", "module example.com/a\n");
  t.file("svc/b/go.mod", "");
  t.dir("svc/b/package.json");  // a directory named like a manifest is no candidate
  auto w = walk(t.root());
  EXPECT_TRUE(w.has("[roots] 3 project roots (go=2 npm=1)")) << w.dump();
  ASSERT_EQ(w.result.roots.size(), 3u);
  EXPECT_EQ(w.result.roots[0], (vw::ProjectRoot{"svc/a", "example.com/a", "svc/a/go.mod", "go"}));
  EXPECT_EQ(w.result.roots[1], (vw::ProjectRoot{"svc/b", "b", "svc/b/go.mod", "go"}));
  EXPECT_EQ(w.result.roots[2], (vw::ProjectRoot{"web", "web", "web/package.json", "npm"}));

  // Each of the four declared paths meets a different outcome: web already has a manifest,
  // node_modules/pkg lies in a collapsed region, tools/cli is accepted but loses its label, and
  // absent doesn't exist.
  t.file(".vesk/overlay.toml",
         "version = 1\n"
         "[[project]]\npath = \"./web/\"\n"
         "[[project]]\npath = \"node_modules/pkg\"\n"
         "[[project]]\npath = \"tools/cli\"\nlabel = \"bad${x}\"\n"
         "[[project]]\npath = \"absent\"\n");
  // Created on disk so that the declaration is refused for its region, not because the directory
  // is missing.
  t.dir("node_modules/pkg");
  t.dir("tools/cli");
  w = walk(t.root());
  EXPECT_TRUE(w.has("[roots] declared root web shadowed by npm manifest web/package.json")) << w.dump();
  EXPECT_TRUE(w.has("[roots] declared root node_modules/pkg skipped: inside region node_modules (vendored)"))
      << w.dump();
  EXPECT_TRUE(w.has("[roots] declared root tools/cli label \"bad${x}\" rejected (a label holds no `::`, `${` or "
                    "control chars, at most 200 chars): using \"cli\""))
      << w.dump();
  EXPECT_TRUE(w.has("[roots] declared root absent skipped: not a directory the walk reads (absent, a file, or under "
                    "a skipped directory)"))
      << w.dump();
  // The two skipped declarations, node_modules/pkg and absent, are counted together as missing, so
  // 1 + 1 + 2 accounts for all four.
  EXPECT_TRUE(w.has("[roots] declared=1 shadowed=1 missing=2")) << w.dump();
  EXPECT_TRUE(w.has("[roots] 4 project roots (declared=1 go=2 npm=1)")) << w.dump();
  // The declared root sorts in among the found ones by path, after svc/b and before web, and names
  // the overlay as its manifest.
  EXPECT_EQ(w.result.roots[2], (vw::ProjectRoot{"tools/cli", "cli", ".vesk/overlay.toml", "declared"}));

  const auto g = vw::build_project_graph(w.result.roots, vesk_core::RepoId{7});
  ASSERT_EQ(g.nodes.size(), 4u);
  EXPECT_EQ(g.nodes[2].cell(vesk_core::cell_type::ORIGIN)->payload.data,
            R"({"ecosystem":"declared","label":"cli","manifest":".vesk/overlay.toml","path":"tools/cli","provenance":"project_root"})");
}

// The nested svc/.ai/brakenwold is kept while the same folder at the root is passed over, because
// only the root's copy counts as the engine's output.
TEST(Walk, SkipPatternsMigrationsAndEngineOutput) {
  WalkTree t;
  t.file(".vesk/overlay.toml", "version = 1\n[walk]\nskip = [\"generated/\", \"*.snap.ts\"]\n");
  t.file("generated/a.ts");
  t.file("b.snap.ts");
  t.file("c.ts");
  t.file(".ai/brakenwold/out.ts");
  t.file("svc/.ai/brakenwold/in.ts");
  t.file("db/migrations/big.sql", std::string(5000000, ' '));
  // Exactly at the cap of 4194304 bytes and still read, so the limit itself is allowed; big.sql is
  // over it and gets reported.
  t.file("db/migrations/edge.sql", std::string(4194304, ' '));
  auto w = walk(t.root());
  EXPECT_TRUE(w.has("[walk] skipped engine output .ai/brakenwold")) << w.dump();
  EXPECT_TRUE(w.has("[migrations] skipped file=db/migrations/big.sql over_cap=4194304")) << w.dump();
  // The single excluded file is b.snap.ts. The generated folder becomes a region, counted as
  // config=1 in the next check, and the file inside it isn't counted here.
  EXPECT_TRUE(w.has("[walk] config skip 2 patterns, excluded 1 files")) << w.dump();
  EXPECT_TRUE(w.has("[walk] collapsed 1 regions (always=0 gitignore=0 bundle=0 dotnet=0 nested=0 config=1)"))
      << w.dump();
  EXPECT_EQ(rels(w.result.sources),
            (std::vector<std::string>{"c.ts", "db/migrations/edge.sql", "svc/.ai/brakenwold/in.ts"}));
  ASSERT_EQ(w.result.regions.size(), 1u);
  EXPECT_EQ(w.result.regions[0], (vw::RegionAnchor{"generated", "generated", vw::RegionClass::Excluded}));

  // The overlay the walk read is handed on, so the build reads the file once:
  // the inputs made from it keep it after the file is gone; the file read
  // again finds none; a given overlay text still wins over both.
  ASSERT_TRUE(w.result.overlay.has_value());
  EXPECT_EQ(w.result.overlay->config.walk.skip, (std::vector<std::string>{"generated/", "*.snap.ts"}));
  std::filesystem::remove(t / ".vesk/overlay.toml");
  namespace ext = vesk_engine::outside;
  const auto handed = ext::repo_inputs({3}, t.root().string(), "r", std::nullopt, w.result.overlay);
  ASSERT_TRUE(handed.config.has_value());
  EXPECT_EQ(handed.config->config.walk.skip, w.result.overlay->config.walk.skip);
  EXPECT_FALSE(ext::repo_inputs({3}, t.root().string(), "r", std::nullopt).config.has_value());
  const auto given =
      ext::repo_inputs({3}, t.root().string(), "r", std::string_view("version = 1\n"), w.result.overlay);
  ASSERT_TRUE(given.config.has_value());
  // The given text has no skip list and the result has none either, so it replaces the walk's
  // overlay instead of being merged with it.
  EXPECT_TRUE(given.config->config.walk.skip.empty());
  EXPECT_FALSE(walk(t.root()).result.overlay.has_value());
}

// Links that leave the repository or loop, FIFOs, and an unreadable file must neither leak outside
// text nor stop the walk. The checks are mostly about what must be absent, and the listing of
// ok.py shows that the walk still did its work.
TEST(Walk, HostileTrees) {
  WalkTree t;
  // A second tree beside the root, so links into it lead out of the repository while their targets
  // are ordinary readable files.
  WalkTree outside;
  outside.file("secret.py", "SECRET = 1");
  outside.file("package.json", R"({"name":"leaked"})");
  t.file("ok.py", "x = 1");
  t.link("to-root", "/");
  t.link("loop/self", "..");
  t.link("loop2/a", t / "loop2");
  t.link("secret.py", outside / "secret.py");
  t.link("svc/package.json", outside / "package.json");
  // Named like a manifest but with no writer at the other end, so trying to read it for a label
  // could block.
  t.fifo("fifo/package.json");
  t.fifo("fifo/pipe.py");
  // The chmod below removes all permissions. That stops an ordinary user but not root, so no check
  // depends on whether this file could be read.
  t.file("unreadable/x.py", "y = 2");
  ::chmod((t / "unreadable/x.py").c_str(), 0);
  t.file("nested/.git", "gitdir: /etc/../etc\n");
  t.file("inside/real.py", "z = 3");
  // A link to a file inside the repository gives a source of its own, unlike the directory links
  // below it.
  t.link("inside/alias.py", t / "inside/real.py");
  t.link("inside/dirlink", t / "inside");  // a cycle: never re-entered
  t.link("other/dirlink", t / "inside");

  auto w = walk(t.root());
  // Looks at the texts as well as the paths, so outside content would be noticed under whatever
  // name it arrived.
  for (const auto& [rel, text] : w.result.sources) {
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << rel;
    EXPECT_EQ(rel.find("to-root"), std::string::npos) << rel;
  }
  const auto got = rels(w.result.sources);
  EXPECT_NE(std::find(got.begin(), got.end(), "ok.py"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "inside/alias.py"), got.end());
  // Both links name a directory the walk reaches by its own path: neither adds anything.
  EXPECT_EQ(std::find(got.begin(), got.end(), "other/dirlink/real.py"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "inside/dirlink/real.py"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "secret.py"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "fifo/pipe.py"), got.end());
  // Roots form for the link and the FIFO, labelled from their directories: nothing was read from them.
  for (const auto& r : w.result.roots) EXPECT_NE(r.label, "leaked");
  // Each directory is walked once: the loops add nothing.
  EXPECT_LT(w.result.sources.size(), 20u);
}

// Folder links inside a repository: each directory is walked once, under its
// own path when the walk reaches it, else under the first link to it in walk
// order; every other link adds nothing and is counted.
TEST(Walk, FolderLinksWalkEachDirectoryOnce) {
  struct Case {
    std::string name;
    std::function<void(WalkTree&)> make;
    std::vector<std::string> sources;
    std::string links_line;  // "" when no link is passed over
  };
  std::vector<std::string> eight;
  for (int i = 0; i < 8; ++i) eight.push_back("d" + std::to_string(i) + "/m.py");
  // In the first case each of 8 folders links to all 8, itself included, which makes the 64. In
  // the third, node_modules is collapsed and not walked under its own path, so a/pkg comes first
  // and gets the file, while a/pkg2 and b/pkg are the two passed over. In the fourth, the links a
  // and b both end at c, and root and tmp leave the repository.
  const std::vector<Case> cases = {
      {"eight folders each linking to all eight",
       [](WalkTree& t) {
         for (int i = 0; i < 8; ++i) {
           t.file("d" + std::to_string(i) + "/m.py", "x = 1");
           for (int j = 0; j < 8; ++j)
             t.link("d" + std::to_string(i) + "/l" + std::to_string(j), "../d" + std::to_string(j));
         }
       },
       eight, "[walk] passed over 64 links: walked_already=64 outside_repo=0"},
      {"a link sorting before the directory it names",
       [](WalkTree& t) {
         t.file("src/app/m.py", "x = 1");
         t.link("lib", "src");
         t.link("src/app/up", "../..");
       },
       {"src/app/m.py"}, "[walk] passed over 2 links: walked_already=2 outside_repo=0"},
      {"links into a collapsed directory: the first in walk order walks it",
       [](WalkTree& t) {
         t.file("node_modules/pkg/index.js", "x");
         t.link("b/pkg", "../node_modules/pkg");
         t.link("a/pkg", "../node_modules/pkg");
         t.link("a/pkg2", "../b/pkg");
       },
       {"a/pkg/index.js"}, "[walk] passed over 2 links: walked_already=2 outside_repo=0"},
      {"a link to a link to a directory, and links out of the repository",
       [](WalkTree& t) {
         t.file("c/m.py", "x = 1");
         t.link("b", "c");
         t.link("a", "b");
         t.link("root", "/");
         t.link("tmp", "/tmp");
       },
       {"c/m.py"}, "[walk] passed over 4 links: walked_already=2 outside_repo=2"},
      {"no links",
       [](WalkTree& t) { t.file("m.py", "x = 1"); },
       {"m.py"}, ""},
  };
  for (const Case& c : cases) {
    WalkTree t;
    c.make(t);
    auto w = walk(t.root());
    EXPECT_EQ(rels(w.result.sources), c.sources) << c.name;
    // Searched by prefix because the line may be absent: a walk that passes over no link prints
    // none, which is compared as an empty string.
    const auto line = std::find_if(w.lines.begin(), w.lines.end(),
                                   [](const std::string& l) { return l.starts_with("[walk] passed over"); });
    EXPECT_EQ(line == w.lines.end() ? "" : *line, c.links_line) << c.name << "\n" << w.dump();
    // The same walk again gives the same lists.
    EXPECT_EQ(rels(walk(t.root()).result.sources), c.sources) << c.name;
  }
}

// A stop request ends the walk where it is: nothing more is listed or read.
TEST(Walk, StopRequestEndsTheWalk) {
  WalkTree t;
  for (int i = 0; i < 4; ++i) t.file("d" + std::to_string(i) + "/m.py", "x = 1");
  {
    const vesk_core::interrupt::Watch watch([](void*) { return false; }, nullptr);
    vesk_core::interrupt::request();
    auto w = walk(t.root());
    EXPECT_TRUE(w.result.sources.empty());
    // A stopped walk still prints its closing line, with zeros for what it didn't read.
    EXPECT_TRUE(w.has(parallel_line(t.root(), 0, 0, 0, 0))) << w.dump();
  }
  // With the watch gone, the same tree gives all four files, so the earlier request doesn't
  // linger.
  EXPECT_EQ(walk(t.root()).result.sources.size(), 4u);
}

// A walk for every text admits the files no parser reads (templates,
// configuration, .json of any shape) as sources, under the same rules: no
// binary file, nothing past a link out of the repository, no gated or
// ignored folder, no marker line when asked to be quiet.
TEST(Walk, EveryTextAdmitsTheFilesNoParserReads) {
  WalkTree outside;
  outside.file("secret.txt", "remove");
  WalkTree t;
  t.file("app/a.py", "def remove():\n    pass\n");
  t.file("lib/page.html.heex", "<.badge kind={:new}/>\n");
  t.file("Pages/Home.razor", "<button @onclick=\"Go\">x</button>\n");
  t.file("conf/jobs.yaml", "job: remove\n");
  t.file("conf/any.json", "{\"a\": \"remove\"}\n");
  // The length is given because building the string from the literal alone would stop at the zero
  // byte, which is what makes this file binary.
  t.file("bin/blob.dat", std::string("ab\0cd", 5));
  t.file("node_modules/dep/index.js", "remove();\n");
  t.file("ignored/x.txt", "remove\n");
  t.file(".gitignore", "ignored/\n");
  t.link("out", outside.root() / "secret.txt");
  vw::WalkOptions options;
  options.every_text = true;
  options.quiet = true;
  testing::internal::CaptureStderr();
  const vw::WalkResult every = vw::walk_source_files(t.root(), options);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> got = rels(every.sources);
  // Sorted by plain byte order so that the comparison tests which files are there, not their
  // order; capital P therefore comes before the lower-case names.
  std::sort(got.begin(), got.end());
  // The ignore file is itself a text and is listed. The binary file, the link out and the two
  // gated folders are missing, each for a different rule.
  EXPECT_EQ(got, (std::vector<std::string>{".gitignore", "Pages/Home.razor", "app/a.py", "conf/any.json",
                                           "conf/jobs.yaml", "lib/page.html.heex"}));
  // Without the option the walk is as it was: a parser's files and the routed ones (YAML).
  const Walked plain = walk(t.root());
  // conf/any.json is gone here because its content has no recognised shape, while jobs.yaml stays
  // on account of its suffix.
  EXPECT_EQ(rels(plain.result.sources), (std::vector<std::string>{"app/a.py", "conf/jobs.yaml"}));
}
