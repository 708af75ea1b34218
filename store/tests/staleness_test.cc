#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "test_util.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/container.h"
#include "vesk/store/staleness.h"
#include "vesk/store/write_graph.h"

using namespace vesk_store;
using namespace vesk_store::layout;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace fs = std::filesystem;

namespace {

// Sets the modification time of `p` (not following a link) to `t` plus `delta` seconds.
void set_mtime(const fs::path& p, FileTime t, int delta) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(t.sec + delta);
  ts[1].tv_nsec = static_cast<long>(t.nsec);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Writes a layout of one empty repository graph rooted two levels above `dir`
// (the repository whose default graph directory `dir` is).
void save_empty_layout(const fs::path& dir) {
  MergedGraph g;
  g.repos.push_back(RepoGraph{});
  g.repos[0].repo = RepoId{1};
  LayoutMeta meta;
  meta.repos.push_back({RepoId{1}, "r", std::string("../.."), std::nullopt});
  ASSERT_TRUE(write_merged_sharded_meta(g, meta, dir));
}

struct StaleRepo {
  testing_util::TempDir tmp;
  fs::path root() const { return tmp.path; }
  fs::path dir() const { return default_gmap_dir(tmp.path); }

  StaleRepo() {
    testing_util::write_file(root() / "src/app.py", "print(1)\n");
    testing_util::write_file(root() / ".gitignore", "ignored/\n*.log\n");
    testing_util::write_file(root() / "ignored/x.py", "x\n");
    testing_util::write_file(root() / "gen/out.py", "y\n");
    testing_util::write_file(root() / "debug.log", "z\n");
    testing_util::write_file(root() / ".vesk/overlay.toml", "version = 1\n[walk]\nskip = [\"gen/\"]\n");
    testing_util::write_file(root() / ".vscode/settings.json", "{}\n");
  }

  void save() {
    save_empty_layout(dir());
    // Every file written before the manifest: make them plainly older.
    auto t = mtime_of(dir() / "manifest.json");
    ASSERT_TRUE(t);
    for (const char* f : {"src/app.py", ".gitignore", "ignored/x.py", "gen/out.py", "debug.log", "src", "ignored",
                          "gen", ".vscode/settings.json", ".vscode"})
      set_mtime(root() / f, *t, -100);
  }

  FileTime manifest_time() const { return *mtime_of(dir() / "manifest.json"); }

  bool stale(std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    bool s = is_gmap_stale(dir(), root());
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return s;
  }
};

TEST(Staleness, FreshAfterWriteAndNoManifestIsStaleSilently) {
  StaleRepo r;
  std::string err;
  EXPECT_TRUE(r.stale(&err));
  EXPECT_EQ(err, "");
  r.save();
  EXPECT_FALSE(r.stale(&err)) << err;
  // The same layout reached through a symlinked .vesk is not read: stale.
  testing_util::TempDir other;
  fs::create_directory_symlink(r.root() / ".vesk", other.path / ".vesk");
  EXPECT_TRUE(is_gmap_stale(default_gmap_dir(other.path), r.root()));
  EXPECT_TRUE(linked_graph_dir(default_gmap_dir(other.path)));
  EXPECT_FALSE(linked_graph_dir(r.dir()));
}

TEST(Staleness, SourceChangesThatCountAndThatDoNot) {
  struct Case {
    const char* touched;
    bool stale;
  };
  const Case cases[] = {
      {"src/app.py", true},
      {"debug.log", false},             // ignored by .gitignore
      {"gen/out.py", false},            // excluded by the overlay's walk skip
      {"ignored", true},                // an ignored directory that changed (a new file in it)
      {".vscode/settings.json", false},  // never entered
      {".vscode", false},
  };
  for (const auto& c : cases) {
    StaleRepo r;
    r.save();
    set_mtime(r.root() / c.touched, r.manifest_time(), 5);
    EXPECT_EQ(r.stale(), c.stale) << c.touched;
  }
}

TEST(Staleness, ChangesSeenAtEveryDepth) {
  // Below the root every walked directory is judged by its gate first; what
  // the scan then reads of it (its files, its own time, its `.gitignore`)
  // must still count, however deep.
  struct Case {
    const char* touched;  // made newer than the manifest; none: nothing touched
    bool stale;
  };
  const Case cases[] = {
      {nullptr, false},
      {"src/pkg", true},                // a walked directory whose entries changed
      {"src/pkg/mod.py", true},         // a file one level below a walked directory
      {"src/pkg/deep/leaf.py", true},   // and two levels below
      {"src/pkg/deep/skipped.tmp", false},  // ignored by the `.gitignore` inside src/pkg
      {"src/pkg/.gitignore", true},
  };
  for (const auto& c : cases) {
    StaleRepo r;
    testing_util::write_file(r.root() / "src/pkg/mod.py", "m\n");
    testing_util::write_file(r.root() / "src/pkg/deep/leaf.py", "l\n");
    testing_util::write_file(r.root() / "src/pkg/deep/skipped.tmp", "s\n");
    testing_util::write_file(r.root() / "src/pkg/.gitignore", "*.tmp\n");
    r.save();
    for (const char* f : {"src/pkg/mod.py", "src/pkg/deep/leaf.py", "src/pkg/deep/skipped.tmp", "src/pkg/.gitignore",
                          "src/pkg/deep", "src/pkg", "src"})
      set_mtime(r.root() / f, r.manifest_time(), -100);
    if (c.touched) set_mtime(r.root() / c.touched, r.manifest_time(), 5);
    EXPECT_EQ(r.stale(), c.stale) << (c.touched ? c.touched : "(nothing)");
  }
}

TEST(Staleness, ChangesSeenWithoutIgnoreRules) {
  // No `.gitignore` anywhere and no overlay: every file is walked and counts.
  const char* files[] = {"app.py", "lib/util.py", "lib/deep/leaf.py"};
  struct Case {
    const char* touched;  // none: nothing touched
    bool stale;
  };
  const Case cases[] = {{nullptr, false}, {"app.py", true}, {"lib/util.py", true}, {"lib/deep/leaf.py", true}};
  for (const auto& c : cases) {
    testing_util::TempDir tmp;
    for (const char* f : files) testing_util::write_file(tmp.path / f, "x\n");
    const fs::path dir = default_gmap_dir(tmp.path);
    save_empty_layout(dir);
    const FileTime t = *mtime_of(dir / "manifest.json");
    for (const char* f : {"app.py", "lib/util.py", "lib/deep/leaf.py", "lib/deep", "lib"})
      set_mtime(tmp.path / f, t, -100);
    if (c.touched) set_mtime(tmp.path / c.touched, t, 5);
    ::setenv("VESK_STORE_VERBOSE", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_gmap_stale(dir, tmp.path), c.stale) << (c.touched ? c.touched : "(nothing)");
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("VESK_STORE_VERBOSE");
    if (!c.touched) EXPECT_NE(err.find("[gmap] stale-scan: gated=1 files=3 verdict=fresh"), std::string::npos) << err;
  }
}

// The scan keeps a listed directory's descriptor open for its turn only up
// to a bound, so that a tree far wider than the descriptors the process may
// hold leaves room for what the scan itself opens: every directory's
// `.gitignore` is read (its ignored file, newer than the save, does not
// count), and a change is seen in whichever directory it lies.
TEST(Staleness, AWideTreeIsScannedWithinTheDescriptorLimit) {
  constexpr int kDirs = 240;
  testing_util::TempDir tmp;
  auto in = [&](int i, const char* name) { return tmp.path / ("d" + std::to_string(i)) / name; };
  for (int i = 0; i < kDirs; ++i) {
    testing_util::write_file(in(i, "f.py"), "x\n");
    testing_util::write_file(in(i, ".gitignore"), "*.log\n");
    testing_util::write_file(in(i, "x.log"), "ignored\n");
  }
  const fs::path dir = default_gmap_dir(tmp.path);
  save_empty_layout(dir);
  const FileTime t = *mtime_of(dir / "manifest.json");
  for (int i = 0; i < kDirs; ++i) {
    for (const char* name : {"f.py", ".gitignore", "."}) set_mtime(in(i, name), t, -100);
    set_mtime(in(i, "x.log"), t, 5);
  }
  // Room for the descriptors open now and a hundred more: fewer than the
  // directories one listing queues.
  int open_now = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(open_now + 100);
  ASSERT_LT(low.rlim_cur, static_cast<rlim_t>(kDirs));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_FALSE(is_gmap_stale(dir, tmp.path));
  for (int i = 0; i < kDirs; i += 17) {
    set_mtime(in(i, "f.py"), t, 5);
    EXPECT_TRUE(is_gmap_stale(dir, tmp.path)) << in(i, "f.py");
    set_mtime(in(i, "f.py"), t, -100);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

// A directory whose listing takes several reads of the system's entries is
// judged whole: a change is seen in whichever read its entry comes.
TEST(Staleness, ADirectoryListedInSeveralReadsIsJudgedWhole) {
  constexpr int kFiles = 900;
  testing_util::TempDir tmp;
  auto file_of = [&](int i) { return tmp.path / "many" / ("module_with_a_longer_name_" + std::to_string(i) + ".py"); };
  for (int i = 0; i < kFiles; ++i) testing_util::write_file(file_of(i), "x\n");
  const fs::path dir = default_gmap_dir(tmp.path);
  save_empty_layout(dir);
  const FileTime t = *mtime_of(dir / "manifest.json");
  for (int i = 0; i < kFiles; ++i) set_mtime(file_of(i), t, -100);
  set_mtime(tmp.path / "many", t, -100);
  EXPECT_FALSE(is_gmap_stale(dir, tmp.path));
  for (int i = 0; i < kFiles; i += 53) {
    set_mtime(file_of(i), t, 5);
    EXPECT_TRUE(is_gmap_stale(dir, tmp.path)) << file_of(i);
    set_mtime(file_of(i), t, -100);
  }
}

TEST(Staleness, AGraphDirectoryInsideTheRepositoryIsNotScanned) {
  // The layout lives in keep/graph of the repository it describes: what is
  // written into it after the save is never a source change, while a sibling
  // whose name merely starts with the same text is walked like any directory.
  struct Case {
    const char* written;  // made newer than the manifest; none: nothing written
    bool stale;
  };
  const Case cases[] = {
      {nullptr, false},
      {"keep/graph/notes.txt", false},  // inside the graph directory
      {"keep/graphs/x.py", true},       // a sibling sharing the name's first letters
      {"keep/graph.py", true},
      {"app.py", true},
  };
  for (const auto& c : cases) {
    testing_util::TempDir tmp;
    for (const char* f : {"app.py", "keep/graphs/x.py", "keep/graph.py"}) testing_util::write_file(tmp.path / f, "x\n");
    const fs::path dir = tmp.path / "keep" / "graph";
    save_empty_layout(dir);
    const FileTime t = *mtime_of(dir / "manifest.json");
    for (const char* f : {"app.py", "keep/graphs/x.py", "keep/graph.py", "keep/graphs"}) set_mtime(tmp.path / f, t, -100);
    if (c.written) {
      testing_util::write_file(tmp.path / c.written, "y\n");
      set_mtime(tmp.path / c.written, t, 5);
    }
    // The directories holding the layout changed when it was written; only
    // the written files' own times are asked about here.
    set_mtime(tmp.path / "keep", t, -100);
    set_mtime(tmp.path, t, -100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_gmap_stale(dir, tmp.path), c.stale) << (c.written ? c.written : "(nothing)");
    testing::internal::GetCapturedStderr();
  }
}

TEST(Staleness, ASkipRuleAloneStillJudgesFiles) {
  // No `.gitignore` anywhere, but the overlay skips a file pattern: a file it
  // skips is not walked (touching it leaves the layout fresh), the others are.
  struct Case {
    const char* touched;
    bool stale;
  };
  const Case cases[] = {{"lib/out.gen.py", false}, {"out.gen.py", false}, {"lib/util.py", true}};
  for (const auto& c : cases) {
    testing_util::TempDir tmp;
    for (const char* f : {"app.py", "out.gen.py", "lib/util.py", "lib/out.gen.py"})
      testing_util::write_file(tmp.path / f, "x\n");
    testing_util::write_file(tmp.path / ".vesk/overlay.toml", "version = 1\n[walk]\nskip = [\"*.gen.py\"]\n");
    const fs::path dir = default_gmap_dir(tmp.path);
    save_empty_layout(dir);
    const FileTime t = *mtime_of(dir / "manifest.json");
    for (const char* f : {"app.py", "out.gen.py", "lib/util.py", "lib/out.gen.py", "lib"})
      set_mtime(tmp.path / f, t, -100);
    set_mtime(tmp.path / c.touched, t, 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_gmap_stale(dir, tmp.path), c.stale) << c.touched;
    testing::internal::GetCapturedStderr();
  }
}

TEST(Staleness, ScanCountsWhatItWalks) {
  StaleRepo r;
  testing_util::write_file(r.root() / "node_modules/x/i.js", "1\n");
  fs::create_symlink("src/app.py", r.root() / "file_link");
  fs::create_directory_symlink("src", r.root() / "dir_link");
  ASSERT_EQ(::mkfifo((r.root() / "fifo").c_str(), 0644), 0);
  fs::create_directory(r.root() / "empty");
  r.save();
  for (const char* f : {"node_modules", "node_modules/x", "node_modules/x/i.js", "empty"})
    set_mtime(r.root() / f, r.manifest_time(), -100);
  // Links and other entries are neither counted nor followed; gated are the
  // ignored, excluded and skipped directories and node_modules.
  ::setenv("VESK_STORE_VERBOSE", "1", 1);
  std::string err;
  EXPECT_FALSE(r.stale(&err));
  EXPECT_EQ(err, "[gmap] stale-scan: gated=5 files=2 verdict=fresh\n");
  // A link whose own time is newer changes nothing; a gated directory does.
  set_mtime(r.root() / "file_link", r.manifest_time(), 5);
  EXPECT_FALSE(r.stale(&err));
  set_mtime(r.root() / "node_modules", r.manifest_time(), 5);
  EXPECT_TRUE(r.stale(&err));
  EXPECT_TRUE(err.ends_with("verdict=stale\n")) << err;
  ::unsetenv("VESK_STORE_VERBOSE");
}

TEST(Staleness, ExternalInputsAndBuildIdentity) {
  StaleRepo r;
  r.save();
  std::string err;
  testing_util::write_file(r.root() / ".vesk/overlay.toml", "version = 1\n");
  EXPECT_TRUE(r.stale(&err));
  EXPECT_NE(err.find("[gmap] stale: external input changed (.vesk/overlay.toml) - regenerating"), std::string::npos)
      << err;

  StaleRepo added;
  added.save();
  testing_util::write_file(added.root() / ".vesk/snapshots/a.json", "{}");
  testing_util::write_file(added.root() / ".vesk/cells.jsonl", "{}");
  EXPECT_TRUE(added.stale(&err));
  EXPECT_NE(err.find("(.vesk/cells.jsonl)"), std::string::npos) << err;  // the first that sorts

  StaleRepo ignored;
  ignored.save();
  for (const char* f : {".vesk/cells.lock", ".vesk/cells.jsonl.tmp", ".vesk/x.gmap", ".vesk/graph/new.txt",
                        ".vesk/manifest.json", ".vesk/parse_cache.bin", ".vesk/.gitignore", ".vesk/.tmp"})
    testing_util::write_file(ignored.root() / f, "x");
  EXPECT_FALSE(ignored.stale(&err)) << err;

  StaleRepo stamp;
  stamp.save();
  auto m = read_manifest(stamp.dir());
  m->build_stamp = "0.0.0+pdeadbeefdeadbeef";
  testing_util::write_file(stamp.dir() / "manifest.json", manifest_text(*m));
  EXPECT_TRUE(stamp.stale(&err));
  EXPECT_NE(err.find("[gmap] stale: build stamp mismatch (manifest=" + std::string(engine_version()) +
                     "+0.0.0+pdeadbeefdeadbeef build=" + std::string(build_stamp()) + ") \u2014 regenerating"),
            std::string::npos)
      << err;

  testing_util::write_file(stamp.dir() / "manifest.json", R"({"schema_version":1})");
  EXPECT_TRUE(stamp.stale(&err));
  EXPECT_NE(err.find("[gmap] stale: manifest schema 1 != 2 - regenerating"), std::string::npos) << err;
}

TEST(Staleness, FingerprintNeverFollowsLinks) {
  StaleRepo r;
  testing_util::write_file(r.root() / "outside.txt", "secret");
  fs::create_symlink(r.root() / "outside.txt", r.root() / ".vesk/linked.txt");
  fs::create_directories(r.root() / "elsewhere");
  testing_util::write_file(r.root() / "elsewhere/x.json", "{}");
  fs::create_directory_symlink(r.root() / "elsewhere", r.root() / ".vesk/snapshots");
  const InputMap fp = external_inputs_fingerprint(r.root());
  ASSERT_EQ(fp.size(), 1u);
  EXPECT_EQ(fp.begin()->first, ".vesk/overlay.toml");
  EXPECT_EQ(fp.begin()->second, hex_xxhash64(std::string_view("version = 1\n[walk]\nskip = [\"gen/\"]\n")));
  // A symlinked .vesk has no inputs at all.
  testing_util::TempDir other;
  fs::create_directory_symlink(r.root() / ".vesk", other.path / ".vesk");
  EXPECT_TRUE(external_inputs_fingerprint(other.path).empty());
}

TEST(Staleness, PerRepositoryRecordedInputs) {
  Manifest m;
  m.external_inputs = {{".vesk/a", "1"}};
  EXPECT_EQ(&recorded_inputs_for(m, "/d", "/r"), &m.external_inputs);
  m.repos = {{RepoId{1}, "a", std::string("/r/one"), {}}, {RepoId{2}, "b", std::string("/r/two"), {}}};
  m.external_inputs_by_repo = {{RepoId{1}, {{".vesk/x", "2"}}}};
  EXPECT_EQ(recorded_inputs_for(m, "/d", "/r/one").at(".vesk/x"), "2");
  EXPECT_TRUE(recorded_inputs_for(m, "/d", "/r/two").empty());        // a row without inputs
  EXPECT_EQ(&recorded_inputs_for(m, "/d", "/r/three"), &m.external_inputs);  // no row matches

  EXPECT_EQ(first_changed_input({{"b", "1"}, {"c", "1"}}, {{"b", "2"}, {"a", "1"}, {"c", "1"}}), "a");
  EXPECT_EQ(first_changed_input({{"b", "1"}}, {{"b", "1"}}), std::nullopt);
  EXPECT_EQ(first_changed_input({{"b", "1"}}, {}), "b");
}

}  // namespace

namespace {

// A sparse file of `size` bytes: no disk written, made at once.
void sparse_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).close();
  fs::resize_file(p, size);
}

}  // namespace

TEST(Staleness, InputsPastTheirCapAreStampedUnread) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    const char* key;
    std::uint64_t size;
    bool over;
  };
  // The three inputs a build reads under a cap, at and past it; a name the
  // build does not read (in a subdirectory) is hashed whatever its size.
  const Case cases[] = {
      {".vesk/overlay.toml", 16 * kMiB, false},
      {".vesk/overlay.toml", 16 * kMiB + 1, true},
      {".vesk/cells.jsonl", 64 * kMiB + 1, true},
      {".vesk/vectors.jsonl", 256 * kMiB + 1, true},
      {".vesk/vectors.jsonl", std::uint64_t{4} << 30, true},
      {".vesk/snapshots/cells.jsonl", 17 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
    testing_util::TempDir tmp;
    sparse_file(tmp.path / c.key, c.size);
    const InputMap fp = external_inputs_fingerprint(tmp.path);
    ASSERT_EQ(fp.size(), 1u);
    EXPECT_EQ(fp.begin()->first, c.key);
    if (c.over)
      EXPECT_EQ(fp.begin()->second, OVER_CAP_STAMP);
    else
      EXPECT_EQ(fp.begin()->second, hex_xxhash64(std::string(static_cast<std::size_t>(c.size), '\0')));
  }

  // The verdict: a graph saved beside an over-cap sidecar stays fresh while
  // the file stays past its cap (the build refuses it whatever it holds), and
  // is stale once the file comes under it.
  StaleRepo r;
  sparse_file(r.root() / ".vesk/vectors.jsonl", std::uint64_t{4} << 30);
  r.save();
  std::string err;
  EXPECT_FALSE(r.stale(&err)) << err;
  fs::resize_file(r.root() / ".vesk/vectors.jsonl", std::uint64_t{5} << 30);
  EXPECT_FALSE(r.stale(&err)) << err;
  fs::resize_file(r.root() / ".vesk/vectors.jsonl", 10);
  EXPECT_TRUE(r.stale(&err));
  EXPECT_NE(err.find("external input changed (.vesk/vectors.jsonl)"), std::string::npos) << err;
}
