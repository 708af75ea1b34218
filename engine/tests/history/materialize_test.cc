#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/proc_table.h"
#include "history/git_fixture.h"
#include "vesk/engine/history/delta.h"
#include "vesk/engine/history/materialize.h"

namespace {

namespace gr = vesk_engine::history;
namespace stdfs = std::filesystem;
using history_fixture::crafted_commit;
using history_fixture::OwnTmp;
using history_fixture::Repo;
using history_fixture::TreeRow;

TreeRow file_row(Repo& r, std::string path, std::string text, std::string mode = "100644") {
  return {std::move(mode), "blob", history_fixture::blob(r, std::move(text)), std::move(path)};
}
TreeRow link_row(Repo& r, std::string path, std::string target) {
  return {"120000", "blob", history_fixture::blob(r, std::move(target)), std::move(path)};
}

// One field of /proc/self/status, in bytes.
std::size_t status_bytes(std::string_view field) {
  const std::string status = vesk_test::read_stat("/proc/self/status");
  const std::size_t at = status.find(std::string(field) + ":");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + field.size() + 1)) * 1024;
}

// How far the resident set rose above its size at the mark: the kernel's
// high-water mark of the process, reset at the mark.
struct PeakMemory {
  std::size_t base = 0;
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base = status_bytes("VmRSS");
  }
  std::size_t growth() const { return status_bytes("VmHWM") - base; }
};

TEST(Materialize, LinksSubmodulesAndModes) {
  Repo r;  // made before TMPDIR moves, so that it lies elsewhere
  OwnTmp tmp;
  const std::string sha = crafted_commit(
      r, {file_row(r, "tool.sh", "#!/bin/sh\n", "100755"), file_row(r, "a/b", "inside\n"),
          link_row(r, "top_out", "../outside"), link_row(r, "top_in", "a/b"), link_row(r, "top_abs", "/etc/passwd"),
          link_row(r, "top_empty", ""), link_row(r, "d/up_one", "../y"), link_row(r, "d/up_two", "../../y"),
          link_row(r, "d/after_name", "y/../../z"), {"160000", "commit", std::string(40, '1'), "vendor/sub"},
          // Targets past the system's path limit, one so long that it comes in pieces.
          link_row(r, "d/long", std::string(PATH_MAX, 'a')),
          link_row(r, "d/longer", std::string(gr::kWholeBlob + 1, 'a'))});
  stdfs::path dir;
  {
    auto m = gr::materialize_rev(r.repo(), gr::Rev{"crafted", sha});
    ASSERT_TRUE(m) << m.error();
    dir = m->dir;
    EXPECT_EQ(dir.parent_path(), tmp.dir.path);
    EXPECT_TRUE(dir.filename().string().starts_with("vesk-delta-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(stdfs::status(dir).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    EXPECT_EQ(m->files, 2u);
    EXPECT_EQ(m->gitlinks_skipped, 1u);
    EXPECT_EQ(m->symlinks, 2u);
    EXPECT_EQ(m->skipped_symlinks, 7u);
    EXPECT_EQ(m->snapshots, 0u);
    EXPECT_EQ(vesk_test::slurp(dir / "tool.sh"), "#!/bin/sh\n");
    EXPECT_EQ(stdfs::status(dir / "tool.sh").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
    EXPECT_EQ(stdfs::read_symlink(dir / "top_in"), "a/b");
    EXPECT_EQ(stdfs::read_symlink(dir / "d/up_one"), "../y");
    for (const char* gone :
         {"top_out", "top_abs", "top_empty", "d/up_two", "d/after_name", "d/long", "d/longer", "vendor/sub"})
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / gone))) << gone;
  }
  EXPECT_FALSE(stdfs::exists(dir));
}

TEST(Materialize, UnsafeTreesFailBeforeAnythingIsCreated) {
  Repo r;  // made before TMPDIR moves, so that it lies elsewhere
  OwnTmp tmp;
  struct Case {
    const char* name;
    std::vector<TreeRow> rows;
    std::string unsafe;
  };
  const std::vector<Case> cases = {
      {"a .git component", {file_row(r, "vendor/.git/config", "[core]\n")}, "vendor/.git/config"},
      // Each link passes the per-link check; together they would lead outside.
      {"an entry below a link",
       {link_row(r, "a/b", ".."), link_row(r, "a/b/c", "../.."), file_row(r, "a/b/c/evil", "x\n")},
       "a/b/c"},
      {"an entry below a file", {file_row(r, "f", "x\n"), file_row(r, "f/g", "y\n")}, "f/g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sha = crafted_commit(r, c.rows);
    auto m = gr::materialize_rev(r.repo(), gr::Rev{"x", sha});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "refusing unsafe path in the rev tree: " + c.unsafe);
    EXPECT_EQ(tmp.entries(), 0u);
  }
  EXPECT_EQ(gr::materialize_rev(r.repo(), gr::Rev{"nope", std::string(40, '2')}).error(),
            "git ls-tree nope failed in " + r.repo());
  EXPECT_EQ(tmp.entries(), 0u);
}

TEST(Materialize, ListingChecks) {
  const std::string oid(40, 'a');
  auto rec = [&](std::string mode, std::string type, std::string path) {
    return mode + " " + type + " " + oid + "\t" + path + std::string(1, '\0');
  };
  struct Case {
    const char* name;
    std::string listing;
    std::expected<std::size_t, std::string> entries;
  };
  const Case cases[] = {
      {"kinds", rec("100644", "blob", "a") + rec("120000", "blob", "l") + rec("160000", "commit", "s") +
                    rec("040000", "tree", "t/.."),
       3},
      {"no tab", "100644 blob x" + std::string(1, '\0'), std::unexpected(std::string("unexpected ls-tree record: 100644 blob x"))},
      {"two fields", "100644 blob\tp" + std::string(1, '\0'), std::unexpected(std::string("unexpected ls-tree record: 100644 blob\tp"))},
      {"absolute", rec("100644", "blob", "/etc/x"), std::unexpected(std::string("refusing unsafe path in the rev tree: /etc/x"))},
      {"dot", rec("100644", "blob", "a/./b"), std::unexpected(std::string("refusing unsafe path in the rev tree: a/./b"))},
      {"dot dot", rec("100644", "blob", "../b"), std::unexpected(std::string("refusing unsafe path in the rev tree: ../b"))},
      {"doubled slash", rec("100644", "blob", "a//b"), std::unexpected(std::string("refusing unsafe path in the rev tree: a//b"))},
      {"trailing slash", rec("100644", "blob", "a/"), std::unexpected(std::string("refusing unsafe path in the rev tree: a/"))},
      {"below a submodule", rec("160000", "commit", "s") + rec("100644", "blob", "s/x"),
       std::unexpected(std::string("refusing unsafe path in the rev tree: s/x"))},
      {".gitignore is a name like others", rec("100644", "blob", ".github/.gitignore"), 1},
      {"long listing", "100644 blob " + oid + "     12\ta" + std::string(1, '\0') + "160000 commit " + oid +
                           "       -\ts" + std::string(1, '\0'),
       2},
      {"a size that is no count", "100644 blob " + oid + "  1x\ta" + std::string(1, '\0'),
       std::unexpected("unexpected ls-tree record: 100644 blob " + oid + "  1x\ta")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = gr::parse_tree_listing(c.listing);
    if (c.entries) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->size(), *c.entries);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.entries.error());
    }
  }
  // A long listing's size field gives the entry's size; a submodule has none.
  auto sized = gr::parse_tree_listing("100644 blob " + oid + "     12\ta" + std::string(1, '\0') + "160000 commit " +
                                      oid + "       -\ts" + std::string(1, '\0'));
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_EQ((*sized)[0].size, std::optional<std::uint64_t>(12));
  EXPECT_EQ((*sized)[1].size, std::nullopt);
  EXPECT_EQ(gr::scratch_name(42, 7, 0xabc), "vesk-delta-42-7-00000abc");
}

TEST(Materialize, FailureWhileWritingRemovesTheTree) {
  Repo r;  // made before TMPDIR moves, so that it lies elsewhere
  OwnTmp tmp;
  // The second name is valid for git but not for the file system.
  const std::string sha = crafted_commit(r, {file_row(r, "a", "x\n"), file_row(r, std::string(300, 'n'), "y\n")});
  auto m = gr::materialize_rev(r.repo(), gr::Rev{"long", sha});
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("materialise " + tmp.dir.path.string() + "/vesk-delta-")) << m.error();
  EXPECT_EQ(tmp.entries(), 0u);
}

// A blob far larger than what it takes in the repository (zeros) is written
// into the scratch tree without being held whole, and the build of the
// revision lists it by its size.
TEST(Materialize, ALargeBlobIsWrittenWithoutBeingHeldWhole) {
  Repo r;  // made before TMPDIR moves, so that it lies elsewhere
  OwnTmp tmp;
  constexpr std::size_t kBig = std::size_t{48} << 20;
  r.write("package.json", "{\"name\": \"t\"}\n");
  r.write("app/main.ts", "export function a() { return 1; }\n");
  std::ofstream(r.dir / "app/big.py").close();
  stdfs::resize_file(r.dir / "app/big.py", kBig);  // sparse: no disk, made at once
  const std::string sha = r.commit("big");
  const std::string oid = r.git({"rev-parse", "HEAD:app/big.py"});
  stdfs::remove(r.dir / "app/big.py");  // only the revision has it
  {
    const PeakMemory peak;
    auto m = gr::materialize_rev(r.repo(), gr::Rev{"HEAD", sha});
    const std::size_t grew = peak.growth();
    ASSERT_TRUE(m) << m.error();
    EXPECT_LT(grew, kBig / 8);  // about 1 MiB; the whole blob held is over kBig
    EXPECT_EQ(m->files, 3u);
    EXPECT_EQ(stdfs::file_size(m->dir / "app/big.py"), kBig);
    EXPECT_EQ(r.git({"hash-object", "--", (m->dir / "app/big.py").string()}), oid);  // the same bytes
  }
  const PeakMemory peak;
  auto delta = vesk_engine::delta::graph_delta_vs_rev(r.repo(), "HEAD");
  const std::size_t grew = peak.growth();
  ASSERT_TRUE(delta) << delta.error();
  EXPECT_LT(grew, kBig / 2);  // the build's own needs, about 11 MiB
  const std::string listed =
      "app/big.py: " + std::to_string(kBig) + " bytes, over the 16 MiB cap on a source file; not parsed";
  EXPECT_NE(std::ranges::find(delta->base_build.parse_errors, listed), delta->base_build.parse_errors.end());
  EXPECT_EQ(tmp.entries(), 0u);
}

// A blob past the most a build reads of a file at its path is never asked of
// git nor written: a sparse stand-in of its size (no block of it on disk),
// which the build over the tree lists by its size alone. Within its cap, a
// blob too large to hand over whole is still written as its pieces arrive.
TEST(Materialize, BlobsPastTheirReadCapAreWrittenAsTheirSizeAlone) {
  constexpr std::uint64_t kSourceCap = std::uint64_t{16} << 20;
  Repo r;  // made before TMPDIR moves, so that it lies elsewhere
  OwnTmp tmp;
  struct Want {
    const char* path;
    std::uint64_t size;
    bool stand_in;
  };
  const Want wants[] = {
      {"src/big.py", kSourceCap + 1, true},
      {"data/zeros.bin", kSourceCap + 1, true},
      {"data/pieces.bin", gr::kWholeBlob * 2, false},
      // Below `.vesk` a snapshot file is read up to its own, larger cap.
      {".vesk/history-snapshot/commits.jsonl", kSourceCap + 1, false},
  };
  for (const Want& w : wants) {
    stdfs::create_directories((r.dir / w.path).parent_path());
    std::ofstream(r.dir / w.path).close();
    stdfs::resize_file(r.dir / w.path, w.size);  // sparse: no disk, made at once
  }
  const std::string sha = r.commit("big");
  auto m = gr::materialize_rev(r.repo(), gr::Rev{"HEAD", sha});
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->files, 4u);
  EXPECT_EQ(m->past_cap, 2u);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.path);
    struct stat st{};
    ASSERT_EQ(::lstat((m->dir / w.path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), w.size);
    if (w.stand_in) EXPECT_EQ(st.st_blocks, 0);  // nothing written
    else EXPECT_EQ(r.git({"hash-object", "--", (m->dir / w.path).string()}), r.git({"rev-parse", sha + ":" + w.path}));
  }
  EXPECT_EQ(gr::read_cap("src/big.py"), kSourceCap);
  EXPECT_EQ(gr::read_cap(".vesk/overlay.toml"), kSourceCap);
  EXPECT_EQ(gr::read_cap(".vesk/vectors.jsonl"), std::uint64_t{256} << 20);
  EXPECT_EQ(gr::read_cap(".vesk/docs-snapshot/manifest.jsonl"), std::uint64_t{256} << 20);
}

TEST(Materialize, UntrackedLocalInputsAreCopied) {
  Repo r;  // made before TMPDIR moves, so that it lies elsewhere
  OwnTmp tmp;
  r.write("src/a.ts", "export const a = 1;\n");
  const std::string base = r.commit("base");
  r.write(".vesk/overlay.toml", "version = 1\n");
  r.git({"add", ".vesk/overlay.toml"});  // tracked in the working tree, absent from the revision
  r.write(".vesk/history-snapshot/meta.json", "{\"v\":1}\n");
  ::chmod((r.dir / ".vesk/history-snapshot/meta.json").c_str(), 0400);
  vesk_test::TempDir outside;
  vesk_test::write_file(outside.path / "secret", "secret\n");
  stdfs::create_directory_symlink(outside.path, r.dir / ".vesk/linked");
  stdfs::path dir;
  {
    auto m = gr::materialize_rev(r.repo(), gr::Rev{"base", base});
    ASSERT_TRUE(m) << m.error();
    dir = m->dir;
    EXPECT_EQ(m->snapshots, 1u);
    EXPECT_EQ(vesk_test::slurp(dir / ".vesk/history-snapshot/meta.json"), "{\"v\":1}\n");
    EXPECT_EQ(stdfs::status(dir / ".vesk/history-snapshot/meta.json").permissions() & stdfs::perms::all,
              stdfs::perms::owner_read);
    EXPECT_FALSE(stdfs::exists(dir / ".vesk/overlay.toml"));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / ".vesk/linked")));
  }
  EXPECT_FALSE(stdfs::exists(dir));  // read-only copies do not hold the removal up
}

// An outside input past the cap a build reads it under is never read or
// written whole into the scratch tree, tracked (from the revision) or copied
// (untracked): a sparse stand-in of its size, which the build refuses by its
// size as it refuses the original. Under its cap, or under another name, a
// file keeps its bytes.
TEST(Materialize, InputsPastTheirCapAreWrittenAsTheirSizeAlone) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kOverlay = 16 * kMiB + 1;
  constexpr std::uint64_t kVectors = std::uint64_t{4} << 30;
  Repo r;  // made before TMPDIR moves, so that it lies elsewhere
  OwnTmp tmp;
  r.write("src/a.ts", "export const a = 1;\n");
  stdfs::create_directories(r.dir / ".vesk");
  std::ofstream(r.dir / ".vesk/overlay.toml").close();
  stdfs::resize_file(r.dir / ".vesk/overlay.toml", kOverlay);
  r.git({"add", ".vesk/overlay.toml"});
  const std::string base = r.commit("base");
  stdfs::remove(r.dir / ".vesk/overlay.toml");  // only the revision has it
  std::ofstream(r.dir / ".vesk/vectors.jsonl").close();
  stdfs::resize_file(r.dir / ".vesk/vectors.jsonl", kVectors);
  r.write(".vesk/cells.jsonl", "\n");
  struct Want {
    const char* path;
    std::uint64_t size;
    bool stand_in;
  };
  const Want wants[] = {{".vesk/overlay.toml", kOverlay, true},
                        {".vesk/vectors.jsonl", kVectors, true},
                        {".vesk/cells.jsonl", 1, false}};
  {
    auto m = gr::materialize_rev(r.repo(), gr::Rev{"base", base});
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->snapshots, 2u);
    for (const Want& w : wants) {
      SCOPED_TRACE(w.path);
      struct stat st{};
      ASSERT_EQ(::lstat((m->dir / w.path).c_str(), &st), 0);
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), w.size);
      if (w.stand_in) EXPECT_EQ(st.st_blocks, 0);  // no byte written
      else EXPECT_EQ(vesk_test::slurp(m->dir / w.path), "\n");
    }
  }
  EXPECT_EQ(tmp.entries(), 0u);

  // Through a whole delta: the revision's build refuses the stand-ins as the
  // working tree's build refuses the originals.
  testing::internal::CaptureStderr();
  auto delta = vesk_engine::delta::graph_delta_vs_rev(r.repo(), base);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(delta) << delta.error();
  const std::string refused = ".vesk/vectors.jsonl: cannot read: larger than 268435456 bytes";
  std::size_t seen = 0;
  for (std::size_t at = err.find(refused); at != std::string::npos; at = err.find(refused, at + 1)) ++seen;
  EXPECT_EQ(seen, 2u) << err;  // the working tree's build and the revision's
  EXPECT_NE(err.find(".vesk/overlay.toml: cannot read: larger than 16777216 bytes"), std::string::npos) << err;
  EXPECT_EQ(tmp.entries(), 0u);
}

}  // namespace
