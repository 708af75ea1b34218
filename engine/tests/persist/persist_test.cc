/*
 * Saves small merged graphs into scratch directories and checks the files, the manifest and the
 * lines printed on standard error. The tests share no state: a TempDir holds the files of each one
 * that touches the disk, and the expected outcome depends on what was put there before the save.
 * Between them they cover how roots are recorded relative to the graph directory, which old files
 * a save may remove, which directories it refuses, and when it leaves files untouched.
 */
#include "vesk/engine/persist/persist.h"

#include "persist/persist_fixture.h"
#include "vesk/store/manifest.h"
#include "vesk/store/self_ignore.h"

using namespace vesk_engine::persist;
using namespace persist_fixture;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;

namespace {

TEST(Persist, RelativeRoots) {
  // The result is the way from dir to root. From r/.vesk/graph it takes two steps up, hence
  // "../..", and equal paths give ".". None of the paths needs to exist, and "a/.." and a trailing
  // "/./" are folded before comparing. A root with the byte 0xff, which is not valid UTF-8, gives
  // no result.
  struct Case {
    const char* dir;
    const char* root;
    const char* want;  // nullptr: none
  } cases[] = {
      {"/nonexistent-w/r/.vesk/graph", "/nonexistent-w/r", "../.."},
      {"/nonexistent-w/out", "/nonexistent-w/r", "../r"},
      {"/nonexistent-w/r", "/nonexistent-w/r", "."},
      {"/nonexistent-w/a/../r/.vesk/graph", "/nonexistent-w/r/./", "../.."},
      {"/nonexistent-w/out", "/nonexistent-w/r\xff/x", nullptr},
  };
  for (const auto& c : cases) {
    auto r = relative_root(c.dir, c.root);
    if (c.want) {
      ASSERT_TRUE(r) << c.dir;
      EXPECT_EQ(*r, c.want) << c.dir;
    } else {
      EXPECT_FALSE(r) << c.dir;
    }
  }
  TempDir d;
  stdfs::create_directories(d.path / "real");
  stdfs::create_directory_symlink(d.path / "real", d.path / "link");
  // The existing part of the path is resolved through the link, while the missing tail is kept as
  // text with "yet/.." cancelled out.
  EXPECT_EQ(lenient_absolute(d.path / "link" / "not" / "yet" / ".." / "x"), d.path / "real" / "not" / "x");
  EXPECT_EQ(lenient_absolute(d.path / "link"), d.path / "real");
}

TEST(Persist, LayoutMetaRows) {
  TempDir d;
  const stdfs::path root = d.path / "repo";
  // HEAD holds 40 characters and a line feed; the recorded rev is the 40 characters without the
  // line feed.
  write(root / ".git" / "HEAD", std::string(40, 'e') + "\n");
  const stdfs::path plain = d.path / "plain";
  stdfs::create_directories(plain);
  // The rows are the union of the ids in both maps, ordered by id: 1 is in both, 5 only in labels
  // and 9 only in roots. The literal lists 5 first so that the order of the result is really
  // tested.
  LabelMap labels = {{RepoId{5}, "five"}, {RepoId{1}, "one"}};
  LabelMap roots = {{RepoId{1}, root.string()}, {RepoId{9}, plain.string()}};
  auto meta = layout_meta(labels, roots, {"e1", "e2"}, root / ".vesk" / "graph");
  ASSERT_EQ(meta.repos.size(), 3u);
  EXPECT_EQ(meta.repos[0].id.value, 1u);
  EXPECT_EQ(meta.repos[0].label, "one");
  EXPECT_EQ(meta.repos[0].root, "../..");
  EXPECT_EQ(meta.repos[0].rev, std::string(40, 'e'));
  EXPECT_EQ(meta.repos[1].label, "five");  // a label without a root
  EXPECT_FALSE(meta.repos[1].root);
  EXPECT_FALSE(meta.repos[1].rev);
  EXPECT_EQ(meta.repos[2].label, "");  // a root without a label, outside any work tree
  // Three steps up from repo/.vesk/graph reach the scratch directory, and plain lies directly in
  // it.
  EXPECT_EQ(meta.repos[2].root, "../../../plain");
  EXPECT_FALSE(meta.repos[2].rev);
  EXPECT_EQ(meta.parse_errors, (std::vector<std::string>{"e1", "e2"}));
}

MergedGraph one_repo_graph() {
  MergedGraph g;
  g.repos.push_back(tiny_repo(7, 1));
  return g;
}

TEST(Persist, SaveWritesSelfIgnoreAndRewritesNothingTheSecondTime) {
  TempDir d;
  const stdfs::path root = d.path;
  const stdfs::path dir = root / ".vesk" / "graph";
  const MergedGraph g = one_repo_graph();
  const LabelMap labels = {{RepoId{7}, "r"}};
  const LabelMap roots = {{RepoId{7}, root.string()}};
  // A failing ASSERT_TRUE inside the lambda returns from the lambda only, so the checks after the
  // call still run.
  std::string err = stderr_of([&] { ASSERT_TRUE(persist_graph(g, labels, roots, {}, dir, "py")); });
  EXPECT_EQ(slurp(dir / ".gitignore"), vesk_store::persist::SELF_IGNORE_TEXT);
  // The cut at 51 bytes further down relies on this length: it drops exactly the last byte.
  EXPECT_EQ(slurp(dir / ".gitignore").size(), 52u);
  EXPECT_TRUE(has(err, "[gmap] meta: repos=1 labeled=1 rooted=1 rev_recorded=0 parse_errors=0 properties=0 pass_undo=0 writer=py"))
      << err;
  EXPECT_TRUE(has(err, "[gmap] wrote " + dir.string() + " writer=py shards=1 cross=0 bytes=")) << err;
  EXPECT_TRUE(has(err, "[timing] persist writer=py ")) << err;
  const auto manifest = vesk_store::layout::read_manifest(dir);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->shards[0].path, "repo-7.gmap");
  EXPECT_EQ(manifest->repos[0].root, "../..");

  // The times are taken before the 20 ms pause, so that a rewrite by the second save would show as
  // a later time and not hide behind a coarse clock.
  const timespec t_manifest = mtime(dir / "manifest.json");
  const timespec t_shard = mtime(dir / "repo-7.gmap");
  const timespec t_ignore = mtime(dir / ".gitignore");
  ::usleep(20000);
  // Stays set until the end of the test, so the third save runs with it as well.
  EnvVar verbose("VESK_STORE_VERBOSE", "1");
  err = stderr_of([&] { ASSERT_TRUE(persist_graph(g, labels, roots, {}, dir, "py")); });
  EXPECT_TRUE(has(err, "[store] write_sharded: 1 shards skipped (unchanged), 0 written, manifest unchanged")) << err;
  // The shard in use is listed by the previous manifest too, yet it must not count as a leftover.
  EXPECT_FALSE(has(err, "removed")) << err;
  EXPECT_TRUE(same_time(t_manifest, mtime(dir / "manifest.json")));
  EXPECT_TRUE(same_time(t_shard, mtime(dir / "repo-7.gmap")));
  EXPECT_TRUE(same_time(t_ignore, mtime(dir / ".gitignore")));

  // A .gitignore holding other text, or the text without its last line feed, is replaced.
  write(dir / ".gitignore", std::string(vesk_store::persist::SELF_IGNORE_TEXT.substr(0, 51)));
  stderr_of([&] { ASSERT_TRUE(persist_graph(g, labels, roots, {}, dir, "py")); });
  EXPECT_EQ(slurp(dir / ".gitignore"), vesk_store::persist::SELF_IGNORE_TEXT);
}

// Removal touches only what the layout owns: the files its previous manifest
// listed, versioned shards no manifest lists, and temporaries of writers that
// are gone. Unlisted files of the user's (a plain shard name included) stay.
TEST(Persist, OrphanShardsExample) {
  TempDir d;
  const stdfs::path dir = d.path / "out";
  // This stands for the previous save: the two listed files belong to the layout, and the graph
  // saved below needs neither, because its one shard is repo-7.gmap.
  write(dir / "manifest.json", R"({"shards":[{"path":"repo-7-03.gmap"}],"cross":{"path":"cross_stack.gmap"}})");
  for (const char* f : {"repo-7-03.gmap", "cross_stack.gmap", "repo-7-04.gmap", "repo-x.gmap", "repo-7.gmap.bak",
                        "notes.gmap", "repo-7.0123456789abcdef.gmap", "repo-7.gmap.999999999.3.tmp"})
    write(dir / f, "x");
  write(d.path / "target.gmap", "x");
  // The link has the name of a shard but no manifest lists it, so it must still be there as a link
  // after the save.
  stdfs::create_symlink(d.path / "target.gmap", dir / "repo-9.gmap");
  const MergedGraph g = one_repo_graph();
  const std::string err =
      stderr_of([&] { ASSERT_TRUE(persist_graph(g, {{RepoId{7}, "r"}}, {}, {}, dir, "py")); });
  // The first two were listed by the old manifest and the third is a versioned shard. Those are
  // the 3 files the message counts; the temporary is gone as well but is not part of that count.
  for (const char* f : {"repo-7-03.gmap", "cross_stack.gmap", "repo-7.0123456789abcdef.gmap",
                        "repo-7.gmap.999999999.3.tmp"})
    EXPECT_FALSE(stdfs::exists(dir / f)) << f;
  // repo-7.gmap is here because the save has just written it; the other names were there before
  // and were not listed.
  for (const char* f : {"repo-7-04.gmap", "repo-x.gmap", "repo-7.gmap.bak", "notes.gmap", "repo-7.gmap"})
    EXPECT_TRUE(stdfs::exists(dir / f)) << f;
  EXPECT_TRUE(stdfs::is_symlink(dir / "repo-9.gmap"));
  // The dead writer's temporary beside repo-7.gmap went with the write of that shard, before the tidying.
  EXPECT_TRUE(has(err, "[gmap] removed 3 file(s) of the previous layout from " + dir.string())) << err;
  // The name must be cross_stack.gmap, or repo- with one or two groups of digits and then .gmap,
  // with nothing after it. A fitting name is not enough for removal from the graph directory:
  // repo-7-04.gmap has this form and stays in the check above.
  for (const char* ok : {"cross_stack.gmap", "repo-1.gmap", "repo-12-00.gmap", "repo-1-100.gmap"})
    EXPECT_TRUE(is_orphan_shard_name(ok)) << ok;
  for (const char* no : {"repo-1-2-3.gmap", "repo-a.gmap", "repo--1.gmap", "cross_stack.gmap.tmp", "repo-1.gmap/"})
    EXPECT_FALSE(is_orphan_shard_name(no)) << no;
}

// A directory of the user's (a repository root given as the graph directory)
// is refused before anything is written or removed.
TEST(Persist, NeverWritesIntoADirectoryThatIsNotALayout) {
  TempDir d;
  const stdfs::path dir = d.path / "repo";
  write(dir / "main.go", "package main\n");
  write(dir / ".gitignore", "bin/\n");
  write(dir / "repo-1.gmap", "mine");
  const MergedGraph g = one_repo_graph();
  // Declared outside the lambda because stderr_of hands back only the printed text. It starts out
  // as success, so the check for failure passes only if persist_graph has really returned an
  // error.
  std::expected<void, std::string> r;
  stderr_of([&] { r = persist_graph(g, {{RepoId{7}, "r"}}, {}, {}, dir, "py"); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error(), dir.string() + " is not a graph directory")) << r.error();
  EXPECT_EQ(slurp(dir / ".gitignore"), "bin/\n");
  EXPECT_EQ(slurp(dir / "repo-1.gmap"), "mine");
  EXPECT_FALSE(stdfs::exists(dir / "manifest.json"));
  // The 3 entries are the files written above, so the refused save left neither a shard nor a
  // temporary behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 3);
}

// The files an incremental build keeps beside a graph make no directory a
// stranger's: a graph is written over them.
TEST(Persist, TheBuildsOwnFilesBelongToTheLayout) {
  TempDir d;
  for (const char* name : {"parse_cache.bin", "parse_cache.delta", "build_memo.bin", "text_facts.bin", "docs_graph.bin"}) {
    // Each alone in a directory of its own: no graph written before it.
    const stdfs::path dir = d.path / name / ".vesk" / "graph";
    write(dir / name, "kept");
    std::expected<void, std::string> r;
    stderr_of([&] { r = persist_graph(one_repo_graph(), {{RepoId{7}, "r"}}, {}, {}, dir, "py"); });
    EXPECT_TRUE(r) << name << ": " << (r ? std::string() : r.error());
    // The graph is added beside the build's file, whose bytes must not change.
    EXPECT_EQ(slurp(dir / name), "kept") << name;
  }
}

TEST(Persist, DefaultDirectoryTidyingAndLegacyNotice) {
  TempDir d;
  const stdfs::path root = d.path / "repo";
  const stdfs::path dir = root / ".vesk" / "graph";
  // These lie in .vesk itself, one level above the graph directory. A save to the default
  // directory removes the two with shard names, although no manifest is there, and leaves
  // keep.txt.
  write(root / ".vesk" / "repo-12.gmap", "old");
  write(root / ".vesk" / "cross_stack.gmap", "old");
  write(root / ".vesk" / "keep.txt", "old");
  const stdfs::path legacy = root / ".ai" / "brakenwold";
  // In the legacy directory the manifest protects what it lists: repo-1.gmap and cross_stack.gmap
  // stay, while the unlisted repo-2.gmap is removed.
  write(legacy / "manifest.json", R"({"shards":[{"path":"repo-1.gmap"}],"cross":{"path":"cross_stack.gmap"}})");
  for (const char* f : {"repo-1.gmap", "repo-2.gmap", "cross_stack.gmap"}) write(legacy / f, "x");
  const MergedGraph g = one_repo_graph();
  // Two ids sharing one root report the legacy directory once.
  const LabelMap roots = {{RepoId{7}, root.string()}, {RepoId{8}, root.string()}};
  const std::string err = stderr_of([&] { ASSERT_TRUE(persist_graph(g, {}, roots, {}, dir, "py")); });
  EXPECT_FALSE(stdfs::exists(root / ".vesk" / "repo-12.gmap"));
  EXPECT_FALSE(stdfs::exists(root / ".vesk" / "cross_stack.gmap"));
  EXPECT_TRUE(stdfs::exists(root / ".vesk" / "keep.txt"));
  EXPECT_TRUE(stdfs::exists(legacy / "repo-1.gmap"));
  EXPECT_TRUE(stdfs::exists(legacy / "cross_stack.gmap"));
  EXPECT_FALSE(stdfs::exists(legacy / "repo-2.gmap"));
  const std::string notice = "[gmap] legacy layout ignored: " + legacy.string() +
                             " (0.5.0 reads and writes .vesk/graph; safe to delete)";
  ASSERT_TRUE(has(err, notice)) << err;
  // The first and the last occurrence are at the same position, so the notice was printed once.
  EXPECT_EQ(err.find(notice), err.rfind(notice));

  // Saving elsewhere reports the legacy directory but tidies nothing.
  write(legacy / "repo-3.gmap", "x");
  // The target is not .vesk/graph under the root, so the unlisted repo-3.gmap survives here,
  // whereas repo-2.gmap did not survive the save above.
  const std::string err2 = stderr_of([&] { ASSERT_TRUE(persist_graph(g, {}, roots, {}, d.path / "out", "py")); });
  EXPECT_TRUE(has(err2, notice)) << err2;
  EXPECT_TRUE(stdfs::exists(legacy / "repo-3.gmap"));
}

TEST(Persist, LinkedVeskOrGraphDirectoryIsNeverWrittenThrough) {
  TempDir d;
  const MergedGraph g = one_repo_graph();
  for (const char* which : {".vesk", ".vesk/graph"}) {
    // which[5] tells the two cases apart: ".vesk" has five characters, so index 5 is the
    // terminating zero and the suffix is "1"; in ".vesk/graph" it is the slash and the suffix is
    // "2".
    const stdfs::path root = d.path / (std::string("r") + (which[5] ? "2" : "1"));
    const stdfs::path target = d.path / (std::string("t") + (which[5] ? "2" : "1"));
    stdfs::create_directories(target);
    // In the second case .vesk must be a real directory, because the link is created inside it; in
    // the first case .vesk is itself the link.
    stdfs::create_directories(which[5] ? root / ".vesk" : root);
    stdfs::create_directory_symlink(target, root / which);
    auto r = persist_graph(g, {}, {{RepoId{7}, root.string()}}, {}, root / ".vesk" / "graph", "py");
    ASSERT_FALSE(r) << which;
    EXPECT_TRUE(has(r.error(), "is a symbolic link")) << r.error();
    EXPECT_TRUE(has(r.error(), "py: persist to ")) << r.error();
    // Not even an empty graph subdirectory may appear behind the link.
    EXPECT_TRUE(stdfs::is_empty(target)) << which;
  }
}

TEST(Persist, SettleManifestMtimeSetsTheReadTime) {
  // Earlier or later than the write, the manifest takes the time given: the
  // moment the graph's sources were read.
  TempDir d;
  write(d.path / "manifest.json", "{}");
  // The file's own time is the base, so the two settings lie 100 seconds before and after the
  // write. The odd nanosecond values show that the fraction is carried over and not rounded away.
  const timespec now = mtime(d.path / "manifest.json");
  settle_manifest_mtime(d.path, FileTime{now.tv_sec - 100, 7});
  const timespec earlier = mtime(d.path / "manifest.json");
  EXPECT_EQ(earlier.tv_sec, now.tv_sec - 100);
  EXPECT_EQ(earlier.tv_nsec, 7);
  settle_manifest_mtime(d.path, FileTime{now.tv_sec + 100, 123});
  const timespec later = mtime(d.path / "manifest.json");
  EXPECT_EQ(later.tv_sec, now.tv_sec + 100);
  EXPECT_EQ(later.tv_nsec, 123);
  settle_manifest_mtime(d.path / "missing", FileTime{now.tv_sec + 200, 0});  // silent
}

}  // namespace
