/*
 * Pins how lcov coverage text becomes one record per source path, how a path named in a trace is
 * mapped to one relative to the repository, and how repeated records are combined. The parsing and
 * merging tests flatten their results with a shared helper, so one string comparison covers paths,
 * order and hit counts. Path mapping runs against a real directory and a symlink to it.
 */
#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "vesk/snapshots/reports.h"

namespace {

using vesk_snapshots::LcovFileRecord;
using vesk_snapshots::merge;
using vesk_snapshots::parse_lcov;
using vesk_snapshots::rel_path;

// Each row as "sf|rel|line:hits,...".
std::string rows_text(const std::vector<LcovFileRecord>& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += r.sf + "|" + r.rel.value_or("-") + "|";
    for (const auto& [line, hits] : r.lines) out += fmt::format("{}:{},", line, hits);
    out += "\n";
  }
  return out;
}

TEST(Lcov, DaRules) {
  const std::string trace =
      "TN:suite\n"
      "DA:1,1\n"  // before any SF: skipped
      "SF:src/b.py\n"
      "FN:1,f\nFNDA:1,f\nBRDA:1,0,0,1\nLF:3\nLH:2\n"
      "DA:1,2\n"
      "DA:2,0,checksum\n"
      "  DA:3 , 5  \r\n"
      "DA:0,1\nDA:-1,1\nDA:x,1\nDA:4,-1\nDA:5,\nDA:6\nDA:+7,1\n"
      "DA:8,99999999999\nDA:8,1\n"
      "DA:1,3\n"
      "end_of_record\n"
      "DA:9,9\n"  // after end_of_record: skipped
      "SF:B.py\n"
      "end_of_record\n"
      "SF:src/b.py\n"
      "DA:2,4\n"
      "end_of_record";
  vesk_test::TempDir t;
  EXPECT_EQ(rows_text(parse_lcov(trace, t.path)),
            "B.py|B.py|\n"
            "src/b.py|src/b.py|1:5,2:4,3:5,7:1,8:4294967295,\n");
}

TEST(Lcov, RelPath) {
  vesk_test::TempDir t;
  const auto real = t.path / "repo";
  std::filesystem::create_directories(real / "src");
  vesk_test::write_file(real / "src/a.py", "");
  const auto link = t.path / "link";
  std::filesystem::create_directory_symlink(real, link);
  const std::vector<std::string> roots = {real.string() + "/", link.string() + "/"};
  // With the link spelling left out of the roots, a linked path matches only once resolved on
  // disk, so the missing file yields nothing.
  const std::vector<std::string> real_only = {real.string() + "/"};
  struct Row {
    std::string name;
    const std::vector<std::string>* roots;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"src/a.py", &roots, "src/a.py"},
      {"./src/a.py", &roots, "src/a.py"},
      {"././src/a.py", &roots, "src/a.py"},
      {"../x.py", &roots, std::nullopt},
      {"./", &roots, std::nullopt},
      {"src\\a.py", &roots, "src/a.py"},
      {real.string() + "/src/a.py", &roots, "src/a.py"},
      {link.string() + "/src/a.py", &roots, "src/a.py"},
      {link.string() + "/src/a.py", &real_only, "src/a.py"},  // through its own canonical form
      {link.string() + "/src/missing.py", &real_only, std::nullopt},
      {"/elsewhere/a.py", &roots, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(rel_path(row.name, *row.roots), row.want) << row.name;
}

// Sums saturate: 4294967290 + 10 gives 4294967295 instead of wrapping to 4. A missing rel does not
// count as the first, so b.py takes its second record's.
TEST(Lcov, MergeSumsAndKeepsTheFirstRel) {
  const std::vector<LcovFileRecord> rows = {
      {"b.py", std::nullopt, {{1, 1}}},
      {"a.py", "a.py", {{1, 4294967290u}, {2, 1}}},
      {"b.py", "first", {{1, 2}, {3, 1}}},
      {"a.py", "second", {{1, 10}}},
      {"c.py", std::nullopt, {{5, 5}}},
  };
  EXPECT_EQ(rows_text(merge(rows)),
            "a.py|a.py|1:4294967295,2:1,\n"
            "b.py|first|1:3,3:1,\n"
            "c.py|-|5:5,\n");
}

}  // namespace
