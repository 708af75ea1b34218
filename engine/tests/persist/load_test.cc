/*
 * Runs load_or_rebuild against real directories: a layout is saved, then aged, damaged, relinked
 * or left out, and the outcome is judged by the returned graph, the rebuild reason and the lines
 * on stderr. Repo provides the sources and the saved layout, and load makes the call while
 * capturing stderr. Staleness depends on modification times, so a test that wants the layout to
 * pass that check saves first and ages the sources afterwards.
 */
#include "vesk/engine/persist/load.h"

#include "persist/persist_fixture.h"
#include "vesk/engine/persist/persist.h"
#include "vesk/store/manifest.h"
#include "vesk/store/staleness.h"

using namespace vesk_engine::persist;
using namespace persist_fixture;
namespace layout = vesk_store::layout;

namespace {

// A two-file TypeScript repository in which c.ts imports and calls a function of a.ts. The
// constructor writes sources only; until save() runs there is no layout, which several tests rely
// on.
struct Repo {
  TempDir tmp;
  stdfs::path root() const { return tmp.path / "repo"; }
  stdfs::path dir() const { return root() / ".vesk" / "graph"; }
  Repo() {
    write(root() / "src" / "a.ts", "export function a(): number { return b(); }\nfunction b() { return 1; }\n");
    write(root() / "src" / "c.ts", "import { a } from './a';\nexport const c = a();\n");
  }
  // Builds and saves the layout as the binding's save to the default directory does.
  vesk_engine::assembly::GenerateResult save() {
    // The ASSERT macros return from the enclosing function without a value, so they sit in a void
    // lambda and the result leaves through r. A failed assertion ends only the lambda; save() then
    // returns r as it was default-constructed.
    vesk_engine::assembly::GenerateResult r;
    stderr_of([&] {
      auto built = vesk_engine::assembly::generate_one_opts(root().string(), false, {});
      ASSERT_TRUE(built) << built.error();
      ASSERT_TRUE(persist_graph(built->graph, built->repo_labels, built->repo_roots, built->parse_errors, dir(), "py"));
      // Moving comes last because persist_graph still reads from built.
      r = std::move(*built);
    });
    return r;
  }
  // Needs a saved layout, since the new times are counted back from the manifest's own.
  void age_sources() {
    // Sources written in the same instant as the manifest must not count as newer.
    const timespec t = mtime(dir() / "manifest.json");
    // Creating the files also touched src, so the directory gets the old time along with them.
    for (const char* f : {"src/a.ts", "src/c.ts", "src"}) {
      // The first entry is the access time, left alone by UTIME_OMIT. The second drops the
      // fraction and goes back ten seconds: a manifest written at 1000.7 gives sources dated
      // 990.0.
      struct timespec ts[2] = {{0, UTIME_OMIT}, {t.tv_sec - 10, 0}};
      ::utimensat(AT_FDCWD, (root() / f).c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
  }
};

// Replaces *err on each call, so a test that loads twice sees only the output of the latest call.
std::expected<LoadResult, LoadError> load(const stdfs::path& dir, std::optional<stdfs::path> repo, bool allow,
                                          std::string* err) {
  // Starting out as an error means that a value can only have come from load_or_rebuild.
  std::expected<LoadResult, LoadError> out = std::unexpected(LoadError{});
  *err = stderr_of([&] { out = load_or_rebuild(dir, repo, allow); });
  return out;
}

TEST(Load, NoLayoutNeedsAPathOrPermission) {
  TempDir d;
  std::string err;
  // Both the path and the permission are missing here, and the message names the permission: that
  // refusal takes precedence over the hint to pass repo_path.
  auto r = load(d.path / "empty", std::nullopt, false, &err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (d.path / "empty").string() + ": needs rebuild (no layout); rebuild disabled by the caller");
  r = load(d.path / "empty", std::nullopt, true, &err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (d.path / "empty").string() + ": needs rebuild (no layout); pass repo_path to rebuild it");
  r = load(d.path / "empty", d.path / "missing", true, &err);
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error().display(), "cannot rebuild: repo root " + (d.path / "missing").string() + " does not exist"));
}

TEST(Load, ServesAFreshLayoutWithoutParsing) {
  Repo repo;
  const auto built = repo.save();
  repo.age_sources();
  std::string err;
  auto r = load(repo.dir(), repo.root(), true, &err);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->rebuild_reason) << err;
  EXPECT_FALSE(has(err, "[timing] repo=")) << err;  // nothing was parsed
  EXPECT_TRUE(has(err, "[gmap] loaded " + repo.dir().string() + ": repos=1 labeled=1 parse_errors=0")) << err;
  EXPECT_EQ(r->result.node_count, built.node_count);
  EXPECT_EQ(r->result.edge_count, built.edge_count);
  EXPECT_EQ(r->result.repo_labels, built.repo_labels);
  // Nodes and edges are compared as a whole, because equal counts would not reveal a field lost in
  // storage.
  EXPECT_EQ(r->result.graph.repos[0].nodes, built.graph.repos[0].nodes);
  EXPECT_EQ(r->result.graph.repos[0].edges, built.graph.repos[0].edges);
  EXPECT_EQ(r->result.repo_roots.begin()->second, repo.root().string());
  // Without a repository path the recorded root serves the staleness check.
  r = load(repo.dir(), std::nullopt, true, &err);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->rebuild_reason) << err;
}

TEST(Load, StaleSourcesRebuildAndWriteBack) {
  Repo repo;
  repo.save();
  repo.age_sources();
  // Written after the ageing, so a.ts alone carries a current time and is newer than the manifest.
  write(repo.root() / "src" / "a.ts", "export function a(): number { return 2; }\n");
  std::string err;
  auto r = load(repo.dir(), std::nullopt, true, &err);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->rebuild_reason, "stale: sources changed since the layout was written");
  EXPECT_TRUE(has(err, "[gmap] rebuilt " + repo.dir().string() + " (stale: sources changed since the layout was written)"))
      << err;
  // save() stores with the writer "py"; this tag shows that the second write came from the
  // rebuild.
  EXPECT_TRUE(has(err, "writer=rebuild")) << err;
  EXPECT_TRUE(stdfs::exists(repo.dir() / "parse_cache.bin"));
  std::string quiet;
  // Preset to true so that the expected false must come from the call. If the written-back layout
  // still counted as stale, the next load would rebuild again.
  bool stale = true;
  quiet = stderr_of([&] { stale = layout::is_gmap_stale(repo.dir(), repo.root()); });
  EXPECT_FALSE(stale) << quiet;
}

TEST(Load, RebuildReasonsFromTheManifest) {
  // The reason is matched as a substring, which leaves the JSON parser's own wording after "does
  // not parse: " open.
  struct Case {
    const char* manifest;
    const char* reason;
  } cases[] = {
      {R"({"schema_version":1,"shards":[]})", "old format (manifest schema 1, this build reads 2)"},
      {R"({"schema_version":2,"shards":[]})", "written by another vesk build (no build stamp)"},
      {R"({"schema_version":2,"build_stamp":"0.4.0+pffffffffffffffff","shards":[]})",
       "written by another vesk build (0.4.0+pffffffffffffffff)"},
      {"not json", "manifest.json does not parse: "},
  };
  for (const auto& c : cases) {
    // A new repository for each case, since the rebuild replaces the manifest under test. No
    // save() is made: the manifest is the only layout file, so the reason has to come from it and
    // not from a shard.
    Repo repo;
    write(repo.dir() / "manifest.json", c.manifest);
    std::string err;
    auto r = load(repo.dir(), repo.root(), true, &err);
    ASSERT_TRUE(r) << c.manifest << ": " << r.error().display();
    ASSERT_TRUE(r->rebuild_reason);
    EXPECT_TRUE(has(*r->rebuild_reason, c.reason)) << *r->rebuild_reason;
    // The closing parenthesis is left out of the match because the reason may continue past the
    // expected text.
    EXPECT_TRUE(has(err, "[gmap] rebuilt " + repo.dir().string() + " (" + c.reason)) << err;
    EXPECT_TRUE(layout::read_manifest(repo.dir())) << c.manifest;  // written back
  }
}

TEST(Load, DamagedShardRebuildsOrNeedsPermission) {
  Repo repo;
  repo.save();
  // Without this, staleness could be reported in place of the damage.
  repo.age_sources();
  auto m = layout::read_manifest(repo.dir());
  ASSERT_TRUE(m);
  const stdfs::path shard = repo.dir() / m->shards[0].path;
  std::string bytes = slurp(shard);
  // Flipping one bit in the middle keeps the shard's length, so the hash is what has to notice the
  // change.
  bytes[bytes.size() / 2] ^= 1;
  write(shard, bytes);
  std::string err;
  auto r = load(repo.dir(), std::nullopt, false, &err);
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error().display(), "needs rebuild (shard " + m->shards[0].name + " does not match its manifest hash); rebuild disabled by the caller"))
      << r.error().display();
  // The refused load left the damaged shard where it was, so this call meets the same damage. No
  // path is given; the rebuild uses the root recorded in the layout.
  r = load(repo.dir(), std::nullopt, true, &err);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->rebuild_reason, "shard " + m->shards[0].name + " does not match its manifest hash");
}

TEST(Load, UnresolvedCodeSpansRebuild) {
  TempDir d;
  const stdfs::path root = d.path / "repo";
  const std::string source = "export function f() {\n  return 1;\n}\n";
  write(root / "src" / "a.ts", source);
  vesk_graph::types::MergedGraph g;
  g.repos.push_back(tiny_repo(7, 1));
  namespace ct = vesk_core::cell_type;
  // Lines count from 0 and the end is included: 0 to 2 covers all three lines of the source. The
  // CODE cell below equals those lines without the final newline, which lets the text be stored as
  // a span (spanned=1) instead of inline.
  g.repos[0].nodes[0].cells.push_back(
      {ct::POSITION, vesk_core::CellPayload::json(R"({"file":"src/a.ts","start_line":0,"end_line":2})")});
  g.repos[0].nodes[0].cells.push_back({ct::CODE, vesk_core::CellPayload::text("export function f() {\n  return 1;\n}")});
  const stdfs::path dir = root / ".vesk" / "graph";
  std::string err = stderr_of([&] {
    ASSERT_TRUE(persist_graph(g, {{vesk_core::RepoId{7}, "repo"}}, {{vesk_core::RepoId{7}, root.string()}}, {}, dir, "py"));
  });
  ASSERT_TRUE(has(err, "[gmap] code spans: spanned=1 inline=0")) << err;
  // The same length, another text, and the old modification time: only the span check notices.
  const timespec before = mtime(root / "src" / "a.ts");
  write(root / "src" / "a.ts", "export function g() {\n  return 2;\n}\n");
  struct timespec ts[2] = {{0, UTIME_OMIT}, before};
  ::utimensat(AT_FDCWD, (root / "src" / "a.ts").c_str(), ts, AT_SYMLINK_NOFOLLOW);
  // The file and its directory end up ten seconds older than the manifest, so the time check finds
  // nothing and the load gets as far as comparing the span with the source.
  const timespec m = mtime(dir / "manifest.json");
  struct timespec older[2] = {{0, UTIME_OMIT}, {m.tv_sec - 10, 0}};
  ::utimensat(AT_FDCWD, (root / "src" / "a.ts").c_str(), older, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, (root / "src").c_str(), older, AT_SYMLINK_NOFOLLOW);
  // With rebuilding disallowed, the reason comes back as an error and the layout stays untouched
  // for the direct read further down.
  auto r = load(dir, std::nullopt, false, &err);
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error().display(),
                  "needs rebuild (source changed since the layout was written: 1 code spans unresolved)"))
      << r.error().display() << err;
  EXPECT_TRUE(has(err, "[gmap] code spans: rehydrated=0 unresolved=1")) << err;
  // Read as stored, the node has no code rather than the span reference.
  std::optional<LayoutRead> read;
  stderr_of([&] {
    // read_layout succeeds where load_or_rebuild refused: it counts unresolved spans and leaves
    // the decision to its caller.
    auto rd = read_layout(dir);
    ASSERT_TRUE(rd);
    read = std::move(*rd);
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(read->unresolved_spans, 1u);
  const auto& node = read->result.graph.repos[0].nodes[0];
  EXPECT_FALSE(node.cell(ct::CODE));
  EXPECT_TRUE(node.cell(ct::POSITION));
  // Exactly one cell is gone, so dropping the code did not take other cells of the node with it.
  EXPECT_EQ(node.cells.size(), g.repos[0].nodes[0].cells.size() - 1);
}

TEST(Load, NoPersistRebuildWritesNothing) {
  Repo repo;
  // The switch stops the writing, not the rebuild: the graph is still returned and the reason is
  // still reported.
  EnvVar off("VESK_NO_PERSIST", "1");
  std::string err;
  auto r = load(repo.dir(), repo.root(), true, &err);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->rebuild_reason, "no layout");
  EXPECT_FALSE(stdfs::exists(repo.dir() / "manifest.json"));
  EXPECT_FALSE(stdfs::exists(repo.dir() / "parse_cache.bin"));
  EXPECT_TRUE(has(err, "[gmap] rebuilt ")) << err;
  // Only the exact text "1" turns persistence off; even a trailing space makes it an ordinary
  // value.
  for (const char* v : {"true", "0", "yes", "1 "}) {
    EnvVar on("VESK_NO_PERSIST", v);
    EXPECT_FALSE(persistence_off()) << v;
  }
}

TEST(Load, RecordedRootsOfADefaultDirectoryMustLieInsideItsRepository) {
  Repo repo;
  Repo other;
  repo.save();
  // Point the recorded root at another repository.
  auto m = layout::read_manifest(repo.dir());
  ASSERT_TRUE(m);
  // Recorded roots are relative to the layout directory. From repo/.vesk/graph, three steps up
  // reach the temporary directory and the fourth its parent, where the other temporary directory
  // is expected to lie.
  m->repos[0].root = "../../../../" + other.tmp.path.filename().string() + "/repo";
  // A foreign stamp makes the layout unusable as stored, which forces the question of which root
  // to rebuild from.
  m->build_stamp = "other";
  write(repo.dir() / "manifest.json", layout::manifest_text(*m));
  std::string err;
  auto r = load(repo.dir(), std::nullopt, true, &err);
  // With the outside root rejected and no repo_path given, nothing is left to rebuild from,
  // although rebuilding was allowed.
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error().display(), "pass repo_path to rebuild it")) << r.error().display();
  EXPECT_TRUE(has(err, "outside " + repo.root().string() + "; not used for a rebuild")) << err;

  // A directory the caller named uses its recorded roots.
  const stdfs::path out = repo.tmp.path / "out";
  stderr_of([&] {
    auto built = vesk_engine::assembly::generate_one_opts(repo.root().string(), false, {});
    ASSERT_TRUE(built);
    ASSERT_TRUE(persist_graph(built->graph, built->repo_labels, built->repo_roots, {}, out, "py"));
  });
  auto om = layout::read_manifest(out);
  om->build_stamp = "";
  write(out / "manifest.json", layout::manifest_text(*om));
  r = load(out, std::nullopt, true, &err);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->rebuild_reason, "written by another vesk build (no build stamp)");
}

TEST(Load, LinkedVeskSkipsTheWriteBack) {
  Repo repo;
  const stdfs::path target = repo.tmp.path / "elsewhere";
  stdfs::create_directories(target);
  // The link points to an existing directory, so a write that followed it would succeed and land
  // in elsewhere.
  stdfs::create_directory_symlink(target, repo.root() / ".vesk");
  std::string err;
  auto r = load(repo.dir(), repo.root(), true, &err);
  ASSERT_TRUE(r) << r.error().display();
  // No layout exists either, yet the link is the reported reason: it is checked before the
  // manifest is looked for.
  EXPECT_EQ(r->rebuild_reason, (repo.root() / ".vesk").string() + " is a symbolic link");
  // A failed write-back is only a warning; the caller still receives the rebuilt graph.
  EXPECT_TRUE(has(err, "[gmap] warning: rebuilt " + repo.dir().string() + " but could not write it: ")) << err;
  EXPECT_TRUE(has(err, "is a symbolic link")) << err;
  EXPECT_FALSE(stdfs::exists(target / "graph" / "manifest.json"));
}

}  // namespace
