/*
 * Exercises the build driver and the assembly steps beneath it, mostly by building small source
 * trees in temporary directories and checking the returned result together with the exact lines
 * written to stderr. The whole-build tests that need parsed code install a stub parser, so that
 * node counts, errors and cache traffic depend on the driver and not on real parsing. Later tests
 * skip the walk and hand prepared sources, parses or a substitute group builder straight to the
 * language and assembly functions. Both substitutes are installed through global setters and have
 * to be taken out again before another test runs. Each stderr capture is closed before the next
 * one opens, since GoogleTest allows only one at a time.
 */
#include "assembly/walk_uses.h"
#include "assembly/rpc_needles.h"
#include "fixtures/temp_dir.h"
#include "vesk/engine/assembly/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>

#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/assembly.h"
#include "vesk/engine/assembly/route.h"

namespace stdfs = std::filesystem;
using namespace vesk_engine::assembly;
using vesk_code_domain::FileParse;
using vesk_code_domain::project_roots::ProjectRoot;
using vesk_core::NodeId;
using vesk_core::RepoId;

namespace {

using vesk_test::TempDir;

// One MODULE node under the planned name; "THROW" throws, like a crashing parser.
std::expected<FileParse, std::string> fake_parser(std::string_view source, std::string_view path, std::string_view,
                                                  RepoId repo, std::string_view module_qname) {
  // Thrown before any node is made, so a THROW file adds nothing to the graph and shows up only as
  // an error line.
  if (source.find("THROW") != std::string_view::npos) throw std::runtime_error("parser blew up");
  FileParse p;
  // The id is computed from the repository, the kind and the qualified name alone, which lets a
  // test work out the same id and look for it with has_node.
  const NodeId module = NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, module_qname);
  p.nodes.push_back(vesk_core::Node{module, repo, vesk_core::Confidence::Strong, {}});
  p.nav.record(module, std::string(path), module_qname, vesk_core::node_kind::MODULE);
  return p;
}

// Installs the stub for the lifetime of the object and clears it on every way out, including a
// failed ASSERT that returns early. Tests declare it before their directories and builds, so it is
// in place for the first build and removed last.
struct FakeParser {
  FakeParser() { vesk_engine::route::set_parser_for_tests(&fake_parser); }
  ~FakeParser() { vesk_engine::route::set_parser_for_tests(nullptr); }
};

// Scans all graphs, because one repository can own several: a Python and a TypeScript file in the
// same tree land in separate language graphs, and a match in either one counts.
bool has_node(const vesk_graph::types::MergedGraph& g, NodeId id) {
  for (const auto& r : g.repos)
    for (const auto& n : r.nodes)
      if (n.id == id) return true;
  return false;
}

}  // namespace

TEST(Driver, RegularFileIsNotADirectory) {
  TempDir d;
  const std::string file = (d.path / "plain.txt").string();
  vesk_test::write_file(file, "x");
  // The rejection has to be the same with and without the cache, as the incremental mode is the
  // one that would create a .vesk directory.
  for (bool incremental : {false, true}) {
    testing::internal::CaptureStderr();
    BuildResult r = generate_one_opts(file, incremental, GenerateOpts{});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a directory: " + file);
    // Finding no identity line shows that the path is refused before the driver works out a
    // repository key for it.
    EXPECT_EQ(err.find("[repo-id]"), std::string::npos);
  }
  // Asking for an entry below a regular file is not an error for exists; it answers false, so this
  // check cannot throw.
  EXPECT_FALSE(stdfs::exists(d.path / "plain.txt" / ".vesk"));
}

TEST(Driver, GoModuleLines) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // The second case combines CRLF endings, indentation, quotes and a trailing comment. In the
  // fourth, modulex is a different word, the bare module has no path and the quoted path is empty,
  // so the search goes on until the tab-separated last line yields last/one. A text with no module
  // line gives nullopt, not an empty string.
  const Case cases[] = {
      {"module example.com/app\n", "example.com/app"},
      {"// c\r\n  module \"example.com/q\" // trailing\r\n", "example.com/q"},
      {"module `x/y`", "x/y"},
      {"modulex example.com/a\nmodule\nmodule \"\"\nmodule\tlast/one", "last/one"},
      {"go 1.21\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(go_module_path(c.text), c.want) << c.text;
}

TEST(Driver, GoModulesForProjectRoots) {
  TempDir d;
  std::vector<ProjectRoot> roots;
  for (int i = 0; i < 6; ++i) {
    // Index 0 is the repository root itself, whose directory is the empty string; the others are
    // svc1 to svc5.
    const std::string dir = i == 0 ? "" : "svc" + std::to_string(i);
    vesk_test::write_file(d.path / dir / "go.mod", "module example.com/m" + std::to_string(i) + "\n");
    roots.push_back(ProjectRoot::make(dir, "go", "go.mod", std::nullopt));
  }
  testing::internal::CaptureStderr();
  auto set = go_modules_for(d.path, roots, "repoX");
  // Only the first four roots are spelled out and the rest are folded into a count: 6 - 4 gives +2
  // more. The root's empty directory is printed as a dot.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[go-modules] 6 module roots (.=example.com/m0 svc1=example.com/m1 svc2=example.com/m2 "
            "svc3=example.com/m3 +2 more) repo=repoX\n");
  EXPECT_EQ(set.size(), 6u);
  // The key keeps the empty directory as it is, without the dot of the log line, so it starts with
  // the equals sign. The 20 characters cover the first entry, the semicolon and the next directory
  // name.
  EXPECT_EQ(set.context_key().substr(0, 20), "=example.com/m0;svc1");

  testing::internal::CaptureStderr();
  // A span of one element, svc1, checks the singular wording and that no "more" suffix appears.
  auto one = go_modules_for(d.path, std::span(roots).subspan(1, 1), "r");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[go-modules] 1 module root (svc1=example.com/m1) repo=r\n");
  testing::internal::CaptureStderr();
  // The roots are given, but no go.mod can be read below this path. The result is an empty set and
  // no log line at all.
  EXPECT_TRUE(go_modules_for(d.path / "nothing", roots, "r").empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The roots probed for go.mod and the tsconfig files: a root the walk listed
// without the file is passed over; one holding it, one the walk did not list
// and one whose path may stand for two names are kept; the modules read from
// the roots kept are those read from every root.
TEST(Driver, RootsProbedOnlyWhereTheirListingMayHoldTheFile) {
  TempDir d;
  const std::vector<std::pair<std::string, std::vector<std::string>>> tree = {
      {"", {"package.json"}},
      {"both", {"package.json", "go.mod", "tsconfig.json"}},
      {"ts", {"package.json", "tsconfig.base.json"}},
      {"none", {"package.json", "go.sum", "tsconfig.app.json"}},
      {"mod", {"go.mod"}},
  };
  for (const auto& [dir, files] : tree)
    for (const std::string& f : files)
      vesk_test::write_file(d.path / dir / f, f == "go.mod" ? "module example.com/" + dir + "\n" : "{}\n");
  // Reduces roots to their directories, so that the checks below compare both membership and
  // order.
  const auto dirs = [](const std::vector<ProjectRoot>& roots) {
    std::vector<std::string> out;
    for (const ProjectRoot& r : roots) out.push_back(r.dir);
    return out;
  };
  const std::array<std::string_view, 1> go{"go.mod"};
  const std::array<std::string_view, 2> ts{"tsconfig.json", "tsconfig.base.json"};
  using Dirs = std::vector<std::string>;
  testing::internal::CaptureStderr();
  // The two walks cover the same tree and differ only in the second option, which makes the walk
  // keep directory listings. The output of both is captured and dropped.
  const vesk_engine::walk::WalkResult listed = vesk_engine::walk::walk_source_files(d.path, {nullptr, true});
  const vesk_engine::walk::WalkResult unlisted = vesk_engine::walk::walk_source_files(d.path);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(dirs(listed.roots), (Dirs{"", "both", "mod", "none", "ts"}));
  // The file name has to match exactly: "none" holds go.sum and is still passed over.
  EXPECT_EQ(dirs(roots_that_may_hold(listed, listed.roots, go)), (Dirs{"both", "mod"}));
  // One of the wanted names is enough. "both" has tsconfig.json and "ts" has only
  // tsconfig.base.json, while the tsconfig.app.json in "none" matches neither.
  EXPECT_EQ(dirs(roots_that_may_hold(listed, listed.roots, ts)), (Dirs{"both", "ts"}));
  // Without listings there is no proof that a file is absent, so no root may be dropped.
  EXPECT_EQ(dirs(roots_that_may_hold(unlisted, unlisted.roots, go)), dirs(unlisted.roots));
  std::vector<ProjectRoot> odd = listed.roots;
  odd.push_back(ProjectRoot::make("never-walked", "npm", "package.json", std::nullopt));
  // These three bytes are the UTF-8 form of U+FFFD, the replacement character. Different
  // undecodable names can turn into the same text, so a listing under such a path proves nothing
  // about the real directory.
  odd.push_back(ProjectRoot::make("none/\xEF\xBF\xBD", "npm", "package.json", std::nullopt));
  EXPECT_EQ(dirs(roots_that_may_hold(listed, odd, go)), (Dirs{"both", "mod", "never-walked", "none/\xEF\xBF\xBD"}));

  testing::internal::CaptureStderr();
  const auto all = go_modules_for(d.path, listed.roots, "r");
  const auto kept = go_modules_for(d.path, roots_that_may_hold(listed, listed.roots, go), "r");
  // Holds the output of both calls back to back. If they logged the same text, the first half
  // equals the second, which is what the last check compares; a kept list that lost or added a
  // module would break the match.
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(all.context_key(), kept.context_key());
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(lines.substr(0, lines.size() / 2), lines.substr(lines.size() / 2));
}

// Before its assembly a rebuild reads the non-code kinds, and the documents
// only when no kept graph serves them; a parsed file waits for its cached
// parse. Each source's route is the one the path gives.
TEST(Driver, ARebuildReadsTheNonCodeTextsAndTheDocumentsNoKeptGraphServes) {
  namespace vw = vesk_engine::walk;
  TempDir d;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"README.md", "# Notes\n"}, {"a.ts", "export const a = 1;\n"}, {"deploy/app.yaml", "kind: Service\n"},
      {"lib/b.py", "B = 2\n"}, {"schema.graphql", "type Query { a: Int }\n"}};
  for (const auto& [rel, text] : files) vesk_test::write_file(d.path / rel, text);
  testing::internal::CaptureStderr();
  const vw::WalkResult first = vw::walk_source_files(d.path, {nullptr, true});
  vw::KnownFiles known;
  // The snapshot is dated one nanosecond past the current clock, so files written a moment ago
  // still lie before it. The test depends on all five being recognised as known and left unread by
  // the next walk.
  known.taken_at_ns = vw::wall_clock_ns() + 1;
  for (const auto& [rel, r] : first.records) known.files[rel] = r;
  struct Case {
    bool docs_kept;
    std::vector<std::string> read;  // the texts present after, sorted
  };
  // The YAML text is read in both cases and the README only when no kept graph covers the
  // documents. The TypeScript, Python and GraphQL files stay unread either way, since their parses
  // may come from the cache.
  for (const Case& c : {Case{false, {"README.md", "deploy/app.yaml"}}, Case{true, {"deploy/app.yaml"}}}) {
    // A fresh walk for each case, because read_unserved fills in texts and shortens the unread
    // list of the result it is given.
    vw::WalkResult w = vw::walk_source_files(d.path, {&known, true});
    ASSERT_EQ(w.unread.size(), files.size());
    std::vector<std::optional<std::string_view>> routes;
    ASSERT_TRUE(read_unserved(w, routes, c.docs_kept));
    std::vector<std::string> read;
    for (const auto* list : {&w.sources, &w.docs})
      for (const auto& [rel, text] : *list)
        if (!text.empty()) read.push_back(rel);
    // The names come from two lists, sources and then docs, so they are sorted before being
    // compared.
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, c.read) << c.docs_kept;
    // With five files, 5 - 2 = 3 stay unread when the documents are read and 5 - 1 = 4 when they
    // are not.
    EXPECT_EQ(w.unread.size(), files.size() - c.read.size()) << c.docs_kept;
    // Routes run parallel to the sources and are matched by index, so the sizes must agree before
    // the loop uses one index for both. Documents get no route.
    ASSERT_EQ(routes.size(), w.sources.size());
    for (std::size_t i = 0; i < routes.size(); ++i)
      EXPECT_EQ(routes[i], vesk_engine::route::parser_route(w.sources[i].first)) << w.sources[i].first;
  }
  testing::internal::GetCapturedStderr();
}

TEST(Driver, DisambiguationGroups) {
  using vesk_code_domain::walk_gating::IdentitySource;
  // The first and third inputs share a key and the second stands alone. Only the colliding ones
  // get their display path appended after an @; the lone key has to stay as it is, or its
  // repository id would change for no reason.
  std::vector<RepoIdentity> ids = {{"git:h/a", IdentitySource::GitRemote},
                                   {"git:h/b", IdentitySource::GitRemote},
                                   {"git:h/a", IdentitySource::GitRemote}};
  const std::vector<std::string> displays = {"/w/one", "/w/two", "/w/three"};
  // The keys are rewritten in place, while the return value carries one log line for each shared
  // key.
  const auto lines = disambiguate(ids, displays);
  EXPECT_EQ(lines, (std::vector<std::string>{"[repo-id] 2 inputs share key git:h/a; disambiguated by path"}));
  EXPECT_EQ(ids[0].key, "git:h/a@/w/one");
  EXPECT_EQ(ids[1].key, "git:h/b");
  EXPECT_EQ(ids[2].key, "git:h/a@/w/three");
  EXPECT_EQ(ids[2].source, IdentitySource::GitRemote);
}

TEST(Driver, OneRepositoryEndToEndWithCache) {
  FakeParser fake;
  TempDir d;
  vesk_test::write_file(d.path / "src" / "app.py", "x = 1\n");
  // Shares the stem "app" with the Python file beside it, which is what gives files=2 stems=1 in
  // the cross-language line.
  vesk_test::write_file(d.path / "src" / "app.ts", "export const x = 1\n");
  vesk_test::write_file(d.path / "src" / "bad.py", "THROW\n");
  const std::string root = d.path.string();

  testing::internal::CaptureStderr();
  BuildResult r = generate_one_opts(root, true, GenerateOpts{});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find("[repo-id] source=dir key="), std::string::npos) << err;
  EXPECT_NE(err.find("[modules] cross-language stems: files=2 stems=1"), std::string::npos) << err;
  EXPECT_NE(err.find("[timing] repo=" + root + " walk="), std::string::npos) << err;
  EXPECT_NE(err.find("[timing] build repos=1 resolve="), std::string::npos) << err;
  EXPECT_NE(err.find(" external_cells="), std::string::npos) << err;
  EXPECT_NE(err.find(" slowest_pass="), std::string::npos) << err;
  // The repository line comes before the passes, the build line after them.
  EXPECT_LT(err.find("[timing] repo="), err.find("[timing] build repos=1"));
  // Three files were walked but only two parsed. The one that threw is not stored, so a later
  // build tries it again instead of reusing a result.
  EXPECT_NE(err.find("[incremental] saved 2 entries"), std::string::npos) << err;
  ASSERT_EQ(r->parse_errors.size(), 1u);
  EXPECT_EQ(r->parse_errors[0], "src/bad.py: PANIC (python parser/extractors): parser blew up");
  ASSERT_EQ(r->repo_labels.size(), 1u);
  // The map has exactly one entry, so its key is the id under which the build filed the
  // repository.
  const RepoId repo = r->repo_labels.begin()->first;
  EXPECT_EQ(r->repo_roots.at(repo), root);
  EXPECT_EQ(r->repo_labels.at(repo), d.path.filename().string());
  EXPECT_TRUE(has_node(r->graph, NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, "src::app.py")));
  EXPECT_TRUE(has_node(r->graph, NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, "src::app.ts")));
  EXPECT_GE(r->node_count, 2u);

  const stdfs::path cache_file = d.path / ".vesk" / "graph" / "parse_cache.bin";
  struct stat before {};
  // Taken ahead of a 20 ms pause, so that a cache file rewritten by the next build would carry a
  // visibly different modification time.
  ASSERT_EQ(::stat(cache_file.c_str(), &before), 0);
  ::usleep(20000);

  // Without the build memo, an unchanged rebuild takes the parse cache's road.
  const stdfs::path memo_file = d.path / ".vesk" / "graph" / "build_memo.bin";
  // If the memo were left in place, the next build would be answered from it and the parse cache
  // would not be exercised.
  ASSERT_TRUE(stdfs::remove(memo_file));
  testing::internal::CaptureStderr();
  BuildResult again = generate_one_opts(root, true, GenerateOpts{});
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again);
  // The two good files come from the cache and the throwing one is parsed again and fails again,
  // which is why the error list below equals that of the first build.
  EXPECT_NE(err.find("(synthetic 0, reused 2, reparsed 0, failed 1)"), std::string::npos) << err;
  EXPECT_NE(err.find("[incremental] unchanged 2 entries - parse_cache.bin not rewritten\n"), std::string::npos)
      << err;
  struct stat after {};
  ::stat(cache_file.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(again->node_count, r->node_count);
  EXPECT_EQ(again->parse_errors, r->parse_errors);
  EXPECT_EQ(again->graph, r->graph);

  // With it (written again by that rebuild), the next one is served from it
  // and leaves the parse cache alone.
  ASSERT_TRUE(stdfs::is_regular_file(memo_file));
  testing::internal::CaptureStderr();
  BuildResult served = generate_one_opts(root, true, GenerateOpts{});
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(served);
  EXPECT_NE(err.find("[incremental] " + root + ": inputs unchanged, the last build served from build_memo.bin (" +
                     std::to_string(r->node_count) + " nodes, "),
            std::string::npos)
      << err;
  // Its time in tenths of a millisecond.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(texts taken from their records\) in [0-9]+\.[0-9] ms\n)"))) << err;
  EXPECT_EQ(err.find("(parse cache"), std::string::npos) << err;
  ::stat(cache_file.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(served->node_count, r->node_count);
  // No file is parsed on this road, so the parse errors must be carried by the memo itself; a
  // served build may not look cleaner than the one it stands for.
  EXPECT_EQ(served->parse_errors, r->parse_errors);
  EXPECT_EQ(served->graph, r->graph);
}

TEST(Driver, LinkedVeskIsNeverWrittenThroughAndTheLineSaysWhy) {
  FakeParser fake;
  TempDir d;
  TempDir elsewhere;
  vesk_test::write_file(d.path / "app.py", "x = 1\n");
  // The cache directory is a link to a second temporary directory, so anything written through it
  // would turn up there.
  stdfs::create_directory_symlink(elsewhere.path, d.path / ".vesk");
  const std::string root = d.path.string();
  testing::internal::CaptureStderr();
  BuildResult r = generate_one_opts(root, true, GenerateOpts{});
  const std::string err = testing::internal::GetCapturedStderr();
  // A cache that cannot be saved is a warning and not a failure: the build still returns its
  // graph.
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find("[incremental] " + root + ": warning: failed to save parse cache: refusing to write through "
                     "symbolic link " + (d.path / ".vesk").string() + "\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(stdfs::is_empty(elsewhere.path));
}

// The first build on the memo's road makes its cache directory before its
// walk, so that the root's listing it records is the one the next rebuild
// finds: that rebuild is served and writes nothing (its memo stays the file
// the first build wrote).
TEST(Driver, TheRebuildAfterAFirstBuildWritesNothing) {
  FakeParser fake;
  TempDir d;
  vesk_test::write_file(d.path / "src" / "app.py", "x = 1\n");
  // Settled long before either build: only what the builds do can tell.
  const auto past = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
  // The times are set after the files are written, because creating an entry renews the
  // modification time of its directory. The root is included, since its own listing is part of
  // what the rebuild compares.
  for (const auto& p : {d.path / "src" / "app.py", d.path / "src", d.path}) stdfs::last_write_time(p, past);
  // Builds twice: the second is served from `memo_file` and leaves it as the
  // first wrote it.
  const auto second_is_served = [](const std::function<BuildResult()>& build, const stdfs::path& memo_file) {
    // A fatal assertion in here returns from the lambda only, which must therefore return void;
    // the test goes on with its next call.
    testing::internal::CaptureStderr();
    BuildResult first = build();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << err;
    struct stat before {};
    ASSERT_EQ(::stat(memo_file.c_str(), &before), 0) << err;
    testing::internal::CaptureStderr();
    BuildResult served = build();
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(served) << err;
    EXPECT_NE(err.find("the last build served from " + memo_file.filename().string()), std::string::npos) << err;
    struct stat after {};
    ASSERT_EQ(::stat(memo_file.c_str(), &after), 0);
    // The inode catches a memo replaced by a renamed new file and the modification time one
    // rewritten in place, so the two together rule out any write.
    EXPECT_EQ(after.st_ino, before.st_ino) << err;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << err;
    EXPECT_EQ(served->graph, first->graph);
  };
  const std::string root = d.path.string();
  second_is_served([&] { return generate_one_opts(root, true, GenerateOpts{}); },
                   d.path / ".vesk" / "graph" / "build_memo.bin");

  // So with several repositories: each one's cache directory is made first.
  TempDir m;
  for (const char* repo : {"one", "two"}) {
    vesk_test::write_file(m.path / repo / "app.py", "x = 1\n");
    // Only the repositories and their files are backdated; the parent directory is not one of the
    // paths being built.
    for (const auto& p : {m.path / repo / "app.py", m.path / repo}) stdfs::last_write_time(p, past);
  }
  const std::vector<std::string> paths = {(m.path / "one").string(), (m.path / "two").string()};
  // The memo of a build over several repositories is kept under the first path, in a file with its
  // own name.
  second_is_served([&] { return generate_many_opts(paths, true, GenerateOpts{}); },
                   m.path / "one" / ".vesk" / "graph" / "build_memo_many.bin");
}

TEST(Driver, IdentityPathDiffersFromWalkRoot) {
  FakeParser fake;
  TempDir scratch;
  TempDir real;
  vesk_test::write_file(scratch.path / "a.py", "x = 1\n");
  testing::internal::CaptureStderr();
  // The first argument is the tree that is walked and the second the path the repository is known
  // by. The identity line and the stored root must name the second, the timing line the first.
  BuildResult r = generate_one_inner(scratch.path, real.path.string(), nullptr, GenerateOpts{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_NE(err.find("repo=" + real.path.string() + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[timing] repo=" + scratch.path.string() + " "), std::string::npos) << err;
  EXPECT_EQ(r->repo_roots.begin()->second, real.path.string());
}

TEST(Driver, ManyRepositoriesClonesAndFailures) {
  FakeParser fake;
  TempDir d;
  // Two directories with the same origin URL, so both get the key git:example.com/team/api, with
  // the scheme and the .git ending removed. Their last path component is the same as well.
  for (const char* clone : {"one/api", "two/api"}) {
    vesk_test::write_file(d.path / clone / ".git" / "config", "[remote \"origin\"]\n\turl = https://example.com/team/api.git\n");
    vesk_test::write_file(d.path / clone / ".git" / "HEAD", "ref: refs/heads/main\n");
    vesk_test::write_file(d.path / clone / "main.py", "x = 1\n");
  }
  const std::vector<std::string> paths = {(d.path / "one/api").string(), (d.path / "missing").string(),
                                          (d.path / "two/api").string()};
  testing::internal::CaptureStderr();
  BuildResult r = generate_many(paths);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find("[repo-id] 2 inputs share key git:example.com/team/api; disambiguated by path\n"),
            std::string::npos)
      << err;
  // Three paths were given, but the missing one is not counted as a repository.
  EXPECT_NE(err.find("[timing] build repos=2 "), std::string::npos) << err;
  ASSERT_EQ(r->repo_roots.size(), 2u);
  ASSERT_EQ(r->repo_labels.size(), 2u);
  std::vector<std::string> labels;
  for (const auto& [id, label] : r->repo_labels) labels.push_back(label);
  std::sort(labels.begin(), labels.end());
  // The directory name alone would label both "api", so the parent is added to tell them apart.
  EXPECT_EQ(labels, (std::vector<std::string>{"one/api", "two/api"}));
  // One unusable path is reported among the parse errors and the others are still built.
  EXPECT_EQ(r->parse_errors, (std::vector<std::string>{"not a directory: " + paths[1]}));
  EXPECT_EQ(r->graph.repos.size(), 2u + 0u);  // one python graph per repository (no regions, roots or docs)

  // Nothing usable at all.
  const std::vector<std::string> none = {(d.path / "missing").string(), (d.path / "gone").string()};
  testing::internal::CaptureStderr();
  BuildResult fail = generate_many(none);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(fail);
  // Only when no path yields a graph does the whole call fail. It names the first error alone,
  // although both paths were missing.
  EXPECT_EQ(fail.error(), "no graphs produced from 2 paths; first error: not a directory: " + none[0]);
}

TEST(Driver, ManyWithAnEmptyDirectoryFailsWithNoGraphs) {
  TempDir d;
  // The path is a real directory, so no error is recorded for it, and the message below ends right
  // after "first error: ".
  const std::vector<std::string> paths = {d.path.string()};
  testing::internal::CaptureStderr();
  BuildResult r = generate_many(paths);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no graphs produced from 1 paths; first error: ");
  // The one-repository build of the same directory succeeds with nothing.
  testing::internal::CaptureStderr();
  BuildResult one = generate_one_opts(d.path.string(), false, GenerateOpts{});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->node_count, 0u);
  EXPECT_EQ(one->edge_count, 0u);
}

TEST(LangBuild, RustCrates) {
  std::vector<vesk_engine::route::Source> src;
  // Chosen around what makes a crate root. src/main.rs, src/bin/tool.rs, src/bin/x/main.rs and
  // tests/top.rs qualify; tests/it/deep.rs and src/bin/x/other.rs are ordinary modules, nested too
  // deep or not named main.
  for (const char* p : {"src/lib.rs", "src/main.rs", "src/bin/tool.rs", "src/bin/x/main.rs", "tests/it/deep.rs",
                        "tests/top.rs", "sub/only.rs", "sub/src/lib.rs", "src/bin/x/other.rs", "README.md"})
    src.emplace_back(p, "");
  std::vector<ProjectRoot> roots = {ProjectRoot::make("", "cargo", "Cargo.toml", std::string("my-crate")),
                                    ProjectRoot::make("sub", "cargo", "Cargo.toml", std::string("sub-crate")),
                                    ProjectRoot::make("web", "npm", "package.json", std::nullopt)};
  const auto crates = lang_build::rust_crates(src, roots);
  // Of the three project roots only the two cargo ones give a crate; the npm root is skipped.
  ASSERT_EQ(crates.size(), 2u);
  // The hyphen in the package name becomes an underscore, as Rust identifiers cannot contain one.
  EXPECT_EQ(crates[0].crate_ident, "my_crate");
  EXPECT_EQ(crates[0].dir_prefix, "");
  EXPECT_EQ(crates[0].lib_root, "src::lib");
  // The library root is held in its own field and not repeated here. The list is sorted, and files
  // under sub belong to the second crate and do not appear.
  EXPECT_EQ(crates[0].roots,
            (std::vector<std::string>{"src::bin::tool", "src::bin::x::main", "src::main", "tests::top"}));
  EXPECT_EQ(crates[1].crate_ident, "sub_crate");
  EXPECT_EQ(crates[1].dir_prefix, "sub");
  EXPECT_EQ(crates[1].lib_root, "sub::src::lib");
  EXPECT_TRUE(crates[1].roots.empty());
}

TEST(LangBuild, GroupOrderAndFolding) {
  const RepoId repo{4};
  vesk_engine::route::ByLanguage by;
  std::uint64_t next = 1;
  // Each language gets one parse with one node, numbered in the order added: yaml 1, go 2,
  // typescript 3, python 4, vue 5, kotlin 6, java 7. The checks below use these numbers to tell
  // which languages were folded into which graph.
  auto add = [&](const std::string& lang) {
    FileParse p;
    const NodeId id{next++};
    p.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Strong, {}});
    p.nav.record(id, lang, lang + "::m", vesk_core::node_kind::MODULE);
    by[lang].push_back(std::move(p));
  };
  for (const char* l : {"yaml", "go", "typescript", "python", "vue", "kotlin", "java"}) add(l);
  const lang_build::TsAliasSet ts;
  const vesk_engine::assembly::c_includes::IncludeRoots inc;
  testing::internal::CaptureStderr();
  auto built = lang_build::build_language_graphs(std::move(by), repo, "r", ts, inc, {});
  testing::internal::GetCapturedStderr();
  // go, java (+kotlin), python, yaml, then one typescript build of typescript + vue.
  EXPECT_EQ(built.groups, 5u);
  ASSERT_EQ(built.graphs.size(), 5u);
  auto ids = [](const vesk_graph::types::RepoGraph& g) {
    std::vector<std::uint64_t> out;
    for (const auto& n : g.nodes) out.push_back(n.id.value);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(built.graphs[0]), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(ids(built.graphs[1]), (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(ids(built.graphs[2]), (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(ids(built.graphs[3]), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(ids(built.graphs[4]), (std::vector<std::uint64_t>{3, 5}));
  // Tallies keep one entry per sorted group, named by family.
  std::vector<std::string> names;
  for (const auto& [n, c] : built.injects) names.push_back(n);
  // Seven tallies stand against five graphs. Kotlin keeps its own name although its nodes went
  // into the Java graph, while Vue is counted under typescript, which is why that name occurs
  // twice.
  EXPECT_EQ(names, (std::vector<std::string>{"go", "java", "kotlin", "python", "typescript", "typescript", "yaml"}));
  EXPECT_TRUE(built.errors.empty());
}

TEST(LangBuild, HeritageMarker) {
  using lang_build::HeritageTally;
  // No tallies, or tallies that are all zero, give no marker, so nothing is logged for a
  // repository without heritage references.
  EXPECT_FALSE(lang_build::heritage_marker({}, "r"));
  const std::vector<HeritageTally> zero = {{"go", 0, 0}};
  EXPECT_FALSE(lang_build::heritage_marker(zero, "r"));
  // The numbers are bound first and unresolved second. The input is out of order on purpose: the
  // marker sorts by language, and java=0 is still printed because its other count is 2.
  const std::vector<HeritageTally> t = {{"typescript", 3, 1}, {"java", 0, 2}};
  EXPECT_EQ(lang_build::heritage_marker(t, "r"),
            "[heritage] refs bound: java=0 typescript=3 unresolved: java=2 typescript=1 repo=r");
}

TEST(Assembly, NoSourcesStillWritesTheParallelLine) {
  const vesk_parser_go::GoModules go;
  const lang_build::TsAliasSet ts;
  const vesk_engine::assembly::c_includes::IncludeRoots inc;
  const vesk_engine::assembly::rpc_needles::RpcContext rpc;
  const GenerateOpts opts;
  auto loaded = vesk_code_domain::vesk_config::parse_str("version = 1\n[constants]\nAPI_BASE = \"/api\"\n");
  const assemble::AssembleCtx ctx{"r", go, ts, inc, rpc, {}, opts, RepoId{1}, &loaded};
  testing::internal::CaptureStderr();
  assemble::RepoAssembly a = assemble::build_graphs_for_repo({}, nullptr, ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.graphs.empty());
  EXPECT_TRUE(a.errors.empty());
  // The walk happens outside this function, so its share of the times stays at zero here.
  EXPECT_EQ(a.times.walk.count(), 0);
  EXPECT_NE(err.find("[parallel] r: const-scan 0 files, rpc-needles 0 files, 0 language graphs on "),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[const]"), std::string::npos);
  // The overlay line is expected only if the configuration text really gave constants. API_BASE is
  // then the single pin, and with no sources there is nothing for it to override.
  if (!loaded.config.constants.empty())
    EXPECT_NE(err.find("[overlay] constants repo=r pinned=1 overrode=0 rejected=0\n"), std::string::npos) << err;
  // Overlay off: no pins.
  const GenerateOpts off{std::nullopt, false};
  // Same inputs and the same loaded configuration as before; only the options differ, so the
  // missing line can be put down to the switch.
  const assemble::AssembleCtx ctx_off{"r", go, ts, inc, rpc, {}, off, RepoId{1}, &loaded};
  testing::internal::CaptureStderr();
  assemble::build_graphs_for_repo({}, nullptr, ctx_off);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[overlay] constants"), std::string::npos);
}

namespace {

// Stands in for the real group builder with one outcome per language: python throws, go returns an
// error in place of its graph, and any other name succeeds with the nodes of its parses.
lang_build::LangBuild crashing_builder(std::string name, std::vector<FileParse> parses,
                                       const lang_build::LangBuildCtx& ctx) {
  if (name == "python") throw std::runtime_error("builder exploded");
  lang_build::LangBuild b;
  b.language = name;
  // Filled in before the go branch returns, so a failed group also carries a count of 1. The test
  // can then see whether such a count leaks into the heritage line.
  b.heritage = {name, 1, 0};
  b.receiver_bindings = 0;
  if (name == "go") {
    b.graph = std::unexpected(std::string("go graph: module qname collision: m"));
    return b;
  }
  vesk_graph::types::RepoGraph g;
  g.repo = ctx.repo;
  for (auto& p : parses)
    for (auto& n : p.nodes) g.nodes.push_back(n);
  b.graph = std::move(g);
  return b;
}

}  // namespace

TEST(LangBuild, AGroupThatCrashesIsOneLineAndTheOthersAreKept) {
  lang_build::set_group_builder_for_tests(&crashing_builder);
  vesk_engine::route::ByLanguage by;
  // The parses are empty, so the ruby graph has no nodes, yet it still counts as a built graph.
  for (const char* l : {"go", "python", "ruby"}) by[l].push_back(FileParse{});
  const lang_build::TsAliasSet ts;
  const vesk_engine::assembly::c_includes::IncludeRoots inc;
  testing::internal::CaptureStderr();
  auto built = lang_build::build_language_graphs(std::move(by), RepoId{1}, "r", ts, inc, {});
  const std::string err = testing::internal::GetCapturedStderr();
  // The real builder is put back before the checks, so a failing one cannot leave the substitute
  // behind for later tests.
  lang_build::set_group_builder_for_tests(nullptr);
  EXPECT_EQ(built.groups, 3u);
  EXPECT_EQ(built.graphs.size(), 1u);  // ruby
  // Errors follow the sorted group order. A returned error is passed on word for word, while a
  // thrown one is given the group's name and PANIC in front.
  EXPECT_EQ(built.errors, (std::vector<std::string>{"go graph: module qname collision: m",
                                                    "python graph: PANIC: builder exploded"}));
  // Only the built group's heritage counts.
  EXPECT_NE(err.find("[heritage] refs bound: ruby=1 unresolved: ruby=0 repo=r\n"), std::string::npos) << err;
}
