/*
 * Checks history, tests and scip snapshots in real directories below a temporary repository's
 * .vesk. A snapshot is a meta.json beside its record files, and the meta carries a hash and row
 * counts that must agree with them. The rejection test starts from a sound snapshot, written
 * through the library for history and tests and by hand for scip, damages it and calls the reader.
 * The reader then returns no value and gives its reason on standard error, which is compared as
 * exact text. The last test turns to the history writer and plants symbolic links in its way.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/history.h"
#include "vesk/code_domain/snapshots/scip.h"
#include "vesk/code_domain/snapshots/test_runs.h"

namespace {

using namespace vesk_code_domain::snapshots;
namespace stdfs = std::filesystem;
using vesk_test::slurp;
using vesk_test::TempDir;
using vesk_test::write_file;

// Constants with no clock behind them, because FreshMetaMatchesTheCheckedInFile compares the
// resulting meta.json with a stored copy byte for byte.
HistoryMeta sample_meta() { return HistoryMeta::create("0123456789abcdef0123456789abcdef01234567", 2000, std::nullopt, ""); }

// Covers the optional fields both set and unset, and a commit with no files. Changing a row
// changes the data hash, and so the checked-in meta.json as well.
std::vector<HistoryCommit> sample_commits() {
  return {{"c3", 30, {{"b.txt", 1, 0, std::nullopt}}},
          {"c2", 20, {{"b.txt", 2, 1, "a.txt"}, {"img.png", std::nullopt, std::nullopt, std::nullopt}}},
          {"c1", 10, {}}};
}

// What a reader printed on standard error.
template <class F>
std::string stderr_of(F&& f) {
  // GoogleTest allows one stderr capture at a time, so `f` must not call stderr_of itself.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// The data_hash stored in a history snapshot's meta.
std::string sample_hash(const stdfs::path& dir) { return read_record<HistoryMeta>(slurp(dir / "meta.json"))->data_hash; }

// A scip snapshot written by hand, as the outside tool would.
void store_scip(const stdfs::path& repo, std::string documents, std::string symbols, std::uint64_t docs,
                std::uint64_t syms) {
  const auto dir = repo / ".vesk" / "scip-snapshot";
  write_file(dir / "documents.jsonl", documents);
  write_file(dir / "symbols.jsonl", symbols);
  // The hash comes from the bytes just written, but the two counts come from the caller, who must
  // make them agree with the rows for a sound snapshot.
  ScipMeta m{1, "tool-writer", "scip-typescript", "0.3", "/src", docs, syms, 0, data_hash(documents, symbols)};
  write_file(dir / "meta.json", meta_bytes(m));
}

TEST(SnapshotFiles, DataHashOfEmptyParts) {
  EXPECT_EQ(data_hash("", ""), "ef46db3751d8e999");
  EXPECT_EQ(source_hash(""), "ef46db3751d8e999");
}

TEST(SnapshotFiles, HistoryRoundTripsWithBlameByPath) {
  TempDir t;
  // Out of path order, with "b" twice: the result must be "a", then the "b" with runs {1, 2, 5},
  // then the "b" with {3, 3, 6}.
  const std::vector<BlameFile> blame = {{"b", {{1, 2, 5}}}, {"a", {}}, {"b", {{3, 3, 6}}}};
  auto written = write_history(t.path, sample_meta(), sample_commits(), blame);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->commits, 3u);
  EXPECT_EQ(written->blame_files, 3u);

  std::optional<HistorySnapshot> back;
  EXPECT_EQ(stderr_of([&] { back = read_history(t.path); }), "");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->meta, *written);
  EXPECT_EQ(back->commits, sample_commits());
  ASSERT_EQ(back->blame.size(), 3u);
  EXPECT_EQ(back->blame[0].p, "a");
  EXPECT_EQ(back->blame[1].runs, (std::vector<BlameRun>{{1, 2, 5}}));  // equal paths keep their order
  EXPECT_EQ(back->blame[2].runs, (std::vector<BlameRun>{{3, 3, 6}}));

  const auto dir = t.path / ".vesk" / "history-snapshot";
  // The first row is 53 characters and its newline makes 54. Its unset fourth field leaves no key
  // in the JSON.
  EXPECT_EQ(slurp(dir / "commits.jsonl").substr(0, 54), R"({"c":"c3","t":30,"files":[{"p":"b.txt","a":1,"d":0}]})" "\n");
  // No temporary is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir)) ++entries;
  // The three are commits.jsonl, blame.jsonl and meta.json.
  EXPECT_EQ(entries, 3u);
}

// A repository named by a relative path reads the snapshot it wrote.
TEST(SnapshotFiles, RelativeRepositoryReadsItsSnapshot) {
  TempDir t;
  ASSERT_TRUE(write_history(t.path / "repo", sample_meta(), sample_commits(), {}));
  const auto cwd = stdfs::current_path();
  stdfs::current_path(t.path);
  const std::optional<HistorySnapshot> back = read_history("repo");
  // The working directory belongs to the whole process, so it is restored before ASSERT_TRUE,
  // which would leave the test early on failure and strand later tests in a removed directory.
  stdfs::current_path(cwd);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->commits, sample_commits());
}

TEST(SnapshotFiles, FreshMetaMatchesTheCheckedInFile) {
  const char* src = std::getenv("VESK_SOURCE_DIR");
  if (src == nullptr) GTEST_SKIP() << "VESK_SOURCE_DIR not set";
  TempDir t;
  ASSERT_TRUE(write_history(t.path, sample_meta(), sample_commits(), {}));
  // Compares raw bytes, so a change in key order, spacing or number format fails here even when
  // the parsed values are equal.
  EXPECT_EQ(slurp(t.path / ".vesk/history-snapshot/meta.json"),
            slurp(stdfs::path(src) / "code-domain/tests/snapshots/history_meta.json"));
}

// Each rejection prints exactly one line naming its snapshot and reason.
TEST(SnapshotFiles, RejectionsPrintOneLine) {
  struct Row {
    std::string what;
    std::string tag;  // history, tests or scip
    std::function<void(const stdfs::path& repo, const stdfs::path& dir)> spoil;
    std::string reason;
  };
  // Replaces the first occurrence of `from`, which must be present: a failed find gives npos, and
  // replace then throws std::out_of_range.
  auto patch_meta = [](const stdfs::path& dir, std::string_view from, std::string_view to) {
    std::string m = slurp(dir / "meta.json");
    m.replace(m.find(from), from.size(), to);
    write_file(dir / "meta.json", m);
  };
  // The target a record file links to, outside every case's repository
  // (and removed with it: a sibling of the repository would outlive the test).
  TempDir outside;
  const Row rows[] = {
      {"meta absent", "history", [](auto&, auto& dir) { stdfs::remove(dir / "meta.json"); }, "meta.json absent"},
      {"newer version", "history", [&](auto&, auto& dir) { patch_meta(dir, "\"version\": 1", "\"version\": 2"); },
       "meta.json: version 2 (reader wants 1)"},
      {"upper-case hash", "history",
       [&](auto&, auto& dir) {
         std::string m = slurp(dir / "meta.json");
         // The key, colon, space and opening quote take 14 characters, so `at` is the first of the
         // 16 hash digits. The row needs a hash with at least one letter, since toupper leaves 0-9
         // as they are.
         const auto at = m.find("\"data_hash\": \"") + 14;
         for (std::size_t i = at; i < at + 16; ++i) m[i] = static_cast<char>(std::toupper(m[i]));
         write_file(dir / "meta.json", m);
       },
       ""},  // filled below: the computed and the stored hash
      {"row count one off", "history", [&](auto&, auto& dir) { patch_meta(dir, "\"commits\": 3", "\"commits\": 4"); },
       "row counts commits=3 blame_files=0 != meta commits=4 blame_files=0"},
      {"third line bad, blank lines counted", "history",
       [&](auto&, auto& dir) {
         const std::string commits = "\n{\"c\":\"a\",\"t\":1,\"files\":[]}\n{\"c\":\n";
         write_file(dir / "commits.jsonl", commits);
         // Stores the hash of the new bytes, so that the parse error is the fault under test and
         // not a hash mismatch.
         patch_meta(dir, sample_hash(dir), data_hash(commits, ""));
       },
       "commits.jsonl:3: EOF while parsing a value at line 1 column 5"},
      {"meta is a FIFO", "history",
       [](auto&, auto& dir) {
         // mkfifo fails on a name that exists, so the real file goes first. A plain blocking open
         // of a FIFO with no writer would hang, so the reader has to turn it down without waiting.
         stdfs::remove(dir / "meta.json");
         ASSERT_EQ(::mkfifo((dir / "meta.json").c_str(), 0644), 0);
       },
       "meta.json: not a regular file"},
      {"record file links out of the repository", "history",
       [&](auto&, auto& dir) {
         // The target really exists, so the failure comes from the link itself and not from a
         // missing file. The expected text is the system's message for ELOOP.
         write_file(outside.path / "commits.jsonl", "{}");
         stdfs::remove(dir / "commits.jsonl");
         stdfs::create_symlink(outside.path / "commits.jsonl", dir / "commits.jsonl");
       },
       "commits.jsonl: Too many levels of symbolic links"},
      {"meta nested too deep", "history",
       [](auto&, auto& dir) { write_file(dir / "meta.json", std::string(100000, '[')); },
       "meta.json: recursion limit exceeded at line 1 column 129"},
      {"tests meta absent", "tests", [](auto&, auto& dir) { stdfs::remove(dir / "meta.json"); }, "meta.json absent"},
      {"scip ids 0, 1, 3", "scip",
       [](auto& repo, auto&) {
         // The count of 3 matches the three rows, leaving the gap in the ids as the fault: the
         // third row should carry id 2.
         store_scip(repo, "", "{\"id\":0,\"symbol\":\"a\"}\n{\"id\":1,\"symbol\":\"b\"}\n{\"id\":3,\"symbol\":\"c\"}\n", 0, 3);
       },
       "symbols.jsonl:3: id 3 (ids run 0..3 in row order)"},
      {"scip hash", "scip",
       [&](auto& repo, auto& dir) {
         store_scip(repo, "", "", 0, 0);
         // A lone newline changes the hashed bytes but adds no row, so the counts still agree at 0
         // and the hash alone is wrong.
         write_file(dir / "symbols.jsonl", "\n");
       },
       "data_hash mismatch: " + data_hash("", "\n") + " != meta ef46db3751d8e999"},
  };
  for (const Row& row : rows) {
    // A new repository for each row keeps one row's damage from reaching the next.
    TempDir t;
    if (row.tag == "history") {
      ASSERT_TRUE(write_history(t.path, sample_meta(), sample_commits(), {}));
    } else if (row.tag == "tests") {
      TestsMeta tm;
      tm.reports = {"r.xml"};
      tm.passed = 1;
      ASSERT_TRUE(append_tests_run(t.path, tm, {}, {}, 10, false));
    } else {
      store_scip(t.path, "", "", 0, 0);
    }
    const std::string dir_name = row.tag == "history" ? "history-snapshot" : row.tag == "tests" ? "test-snapshot" : "scip-snapshot";
    const auto dir = t.path / ".vesk" / dir_name;
    std::string reason = row.reason;
    if (row.what == "upper-case hash") {
      // Read before spoil runs, because afterwards the meta holds the upper-case form. The message
      // puts the computed hash first and the stored one second.
      const std::string h = sample_hash(dir);
      std::string upper = h;
      for (char& c : upper) c = static_cast<char>(std::toupper(c));
      reason = "data_hash " + h + " != meta " + upper;
    }
    row.spoil(t.path, dir);
    bool present = true;
    const std::string printed = stderr_of([&] {
      if (row.tag == "history") present = read_history(t.path).has_value();
      else if (row.tag == "tests") present = read_tests(t.path).has_value();
      else present = read_scip(t.path).has_value();
    });
    EXPECT_FALSE(present) << row.what;
    EXPECT_EQ(printed, "[" + row.tag + "] snapshot incomplete dir=" + dir.string() + " reason=" + reason + "\n")
        << row.what;
  }
}

TEST(SnapshotFiles, MissingDirectoryIsSilent) {
  TempDir t;
  // No directory means no snapshot was taken, which is not an error. A directory without its
  // meta.json is reported, as the "meta absent" rows show.
  EXPECT_EQ(stderr_of([&] {
              EXPECT_FALSE(read_history(t.path));
              EXPECT_FALSE(read_tests(t.path));
              EXPECT_FALSE(read_scip(t.path));
            }),
            "");
}

TEST(SnapshotFiles, MissingBlameFileReadsAsNoBlame) {
  TempDir t;
  ASSERT_TRUE(write_history(t.path, sample_meta(), sample_commits(), {}));
  // The snapshot was written with no blame, so its count is 0 and its hash covers an empty blame
  // part. Both still match once the file is gone.
  stdfs::remove(t.path / ".vesk/history-snapshot/blame.jsonl");
  auto back = read_history(t.path);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->blame.empty());
}

// Planted links never carry a write out of the repository.
TEST(SnapshotFiles, WritersRefusePlantedLinks) {
  TempDir outside;
  struct Row {
    std::string what;
    std::function<void(const stdfs::path& repo)> plant;
    std::string message_start;  // "" when the write succeeds
  };
  const Row rows[] = {
      {".vesk is a link", [&](auto& repo) { stdfs::create_directory_symlink(outside.path, repo / ".vesk"); },
       "create "},
      {"snapshot dir is a link",
       [&](auto& repo) {
         stdfs::create_directories(repo / ".vesk");
         stdfs::create_directory_symlink(outside.path, repo / ".vesk/history-snapshot");
       },
       "create "},
      {"a temporary name is a link",
       [&](auto& repo) {
         stdfs::create_directories(repo / ".vesk/history-snapshot");
         // Neither link's target exists, so a write that followed one would create "victim"
         // outside and fail the is_empty check below. The write must succeed here, unlike the next
         // row, where a final file name is the link.
         stdfs::create_symlink(outside.path / "victim", repo / ".vesk/history-snapshot/commits.jsonl.tmp");
         stdfs::create_symlink(outside.path / "victim", repo / ".vesk/history-snapshot/meta.json.tmp");
       },
       ""},
      {"a record file is a link",
       [&](auto& repo) {
         stdfs::create_directories(repo / ".vesk/history-snapshot");
         stdfs::create_symlink(outside.path / "victim", repo / ".vesk/history-snapshot/blame.jsonl");
       },
       "write "},
  };
  for (const Row& row : rows) {
    TempDir repo;
    row.plant(repo.path);
    auto w = write_history(repo.path, sample_meta(), sample_commits(), {});
    if (row.message_start.empty()) {
      EXPECT_TRUE(w) << row.what;
    } else {
      ASSERT_FALSE(w) << row.what;
      EXPECT_TRUE(w.error().starts_with(row.message_start)) << row.what << ": " << w.error();
    }
    // Checked after refused and successful writes alike, since an error return does not show that
    // nothing was written first. `outside` is shared by the rows, so it must still be empty after
    // each.
    EXPECT_TRUE(stdfs::is_empty(outside.path)) << row.what;
  }
}

}  // namespace
