// Stale feature flags over hand-made graphs of flag nodes, reads and
// definitions.
#include "vesk/engine/change/flags.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "change/fixture.h"
#include "vesk/code_domain/evidence.h"

namespace flags_test {

using namespace change_fixture;
namespace fl = vesk_engine::flags;
using vesk_code_domain::evidence::Evidence;

// Builds small graphs of flag nodes with read and definition edges and checks which keys fl::flags
// reports as dead, undefined, single_site or quiet. The helpers make cells and edges, graph()
// joins them into two merged repositories, and the tests compare rows, notes, counts, JSON and the
// stderr summary. Ages count back from the newest blame time in the graph, which is HEAD because
// flags.yaml is blamed there, so a test sets the age of a read through the reader's blame alone.
// Times are in seconds: 90 days are 90 * 86,400 = 7,776,000.
constexpr std::int64_t HEAD = 1'000'000'000;

// The source given here is what the report lists among a flag's providers.
Cell env(std::string_view source) { return json_cell(ct::ENV, fmt::format(R"({{"source":"{}"}})", source)); }
// Gives a reader its change time; one reader without such a cell is enough to leave a key's
// last_read_change empty.
Cell blame_at(std::int64_t last) {
  return json_cell(ct::ATTN, fmt::format(R"({{"source":"git-blame","last":{},"span_changes":1}})", last));
}

Edge read(std::uint64_t from, std::uint64_t to, std::string file, std::uint32_t line) {
  Edge e = edge(from, to, ec::READS_CONFIG);
  e.cells.push_back(Evidence::make("flags").at(std::move(file), line).to_cell());
  return e;
}
// Sets the file alone instead of calling at(), so the evidence carries no line and the reported
// definition has none either.
Edge define(std::uint64_t from, std::uint64_t to, std::string file) {
  Edge e = edge(from, to, ec::DEFINES_CONFIG);
  Evidence ev = Evidence::make("flags");
  ev.file = std::move(file);
  e.cells.push_back(ev.to_cell());
  return e;
}

// Keeps the order of the findings, so comparing the result checks that order too. The strings are
// copied, which lets a caller pass a row of a temporary report.
std::vector<std::string> statuses(const fl::FlagRow& row) {
  std::vector<std::string> out;
  for (const auto& f : row.findings) out.push_back(f.status);
  return out;
}

// Points into r, so the report must outlive the row. A key without a row gives nullptr.
const fl::FlagRow* row_of(const fl::FlagsReport& r, std::string_view key) {
  for (const auto& row : r.flags) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// Repository 1: function 1 (blamed `reader_last`) reads "solo" twice through
// one node and "shared"; function 2 (no history) reads "shared"; flags.yaml
// (node 3) defines "old" and "shared"; node 9 is "config:flag:" alone and
// node 8 "config:env:X". Repository 2 holds another "shared" flag node.
MergedGraph graph(std::int64_t reader_last, bool with_definitions = true) {
  Repo a;
  a.g.repo = vesk_core::RepoId{1};
  a.fn(1, "app::check", nk::FUNCTION, {position("src/app.ts", 4, 9), blame_at(reader_last)})
      .fn(2, "app::other", nk::FUNCTION, {position("src/other.ts", 0, 3)})
      .fn(3, "flags.yaml", nk::MODULE, {position("flags.yaml", 0, 5), blame_at(HEAD)})
      .node(10, "solo", "config:flag:solo", nk::CONFIG_KEY, {env("openfeature")})
      .node(11, "shared", "config:flag:shared", nk::CONFIG_KEY, {env("launchdarkly")})
      .node(12, "old", "config:flag:old", nk::CONFIG_KEY, {env("flipt")})
      .node(9, "", "config:flag:", nk::CONFIG_KEY)
      .node(8, "X", "config:env:X", nk::CONFIG_KEY);
  // Assigned before the definitions are appended; the other way round the assignment would drop
  // them.
  a.g.edges = {read(1, 10, "src/app.ts", 5), read(1, 10, "src/app.ts", 7), read(1, 11, "src/app.ts", 6),
               read(1, 9, "src/app.ts", 8), read(1, 8, "src/app.ts", 8)};
  // Without these edges flags.yaml is still a node but no longer counts as a definition file.
  if (with_definitions) {
    a.g.edges.push_back(define(3, 12, "flags.yaml"));
    a.g.edges.push_back(define(3, 11, "flags.yaml"));
  }
  Repo b;
  b.g.repo = vesk_core::RepoId{2};
  // The same key sits on node 11 in the first repository and node 21 here; the report joins both
  // into one row.
  b.fn(2, "app::other", nk::FUNCTION, {position("src/other.ts", 0, 3)})
      .node(21, "shared", "config:flag:shared", nk::CONFIG_KEY, {env("unleash")});
  b.g.edges = {read(2, 21, "src/other.ts", 1)};
  return merged({std::move(a), std::move(b)});
}

// app::check is blamed exactly 90 days before HEAD, so "solo" only just counts as quiet.
TEST(Flags, GroupsKeysAndFindsStaleOnes) {
  testing::internal::CaptureStderr();
  const fl::FlagsReport r = fl::flags(graph(HEAD - 7'776'000), fl::FlagsArgs{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.flags.size(), 3u);  // neither the empty key nor the env key is a flag

  const fl::FlagRow* shared = row_of(r, "shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->providers, (std::vector<std::string>{"launchdarkly", "unleash"}));
  // app::check reads it in one repository and app::other in the other; two readers rule out
  // single_site.
  EXPECT_EQ(shared->readers, 2u);
  EXPECT_EQ(shared->last_read_change, std::nullopt);  // app::other has no history
  EXPECT_TRUE(shared->findings.empty());
  EXPECT_EQ(r.flags.back().key, "shared");  // rows with findings first

  const fl::FlagRow* solo = row_of(r, "solo");
  ASSERT_NE(solo, nullptr);
  ASSERT_EQ(solo->reads.size(), 1u);  // two edges from one function: one site
  EXPECT_EQ(solo->reads[0].line, 6);
  EXPECT_EQ(statuses(*solo), (std::vector<std::string>{"undefined", "single_site", "quiet"}));
  EXPECT_EQ(solo->findings[1].note, "read only in app::check (src/app.ts:6)");
  EXPECT_EQ(solo->findings[2].note,
            "no reading line changed in 90 days before the snapshot's newest change (git blame, not runtime use)");
  // flags.yaml defines two keys but counts as one file.
  EXPECT_EQ(solo->findings[0].note,
            "read, but none of the 1 flag definition file(s) in the graph defines it; a provider console keeps "
            "definitions outside the repo");

  const fl::FlagRow* old = row_of(r, "old");
  ASSERT_NE(old, nullptr);
  // A key that is never read has no read site and no read age, so it is neither single_site nor
  // quiet.
  EXPECT_EQ(statuses(*old), std::vector<std::string>{"dead"});
  EXPECT_EQ(old->findings[0].note,
            "defined in flags.yaml; no literal read of the key is extracted (a key built at runtime is not captured)");
  EXPECT_EQ(old->definitions[0].line, std::nullopt);

  // Counts findings, not keys: "solo" adds three, "old" one and "shared" none.
  EXPECT_EQ(r.counts, (std::map<std::string, std::uint64_t>{{"dead", 1}, {"quiet", 1}, {"single_site", 1}, {"undefined", 1}}));
  EXPECT_TRUE(r.quiet_evaluated);
  EXPECT_EQ(r.history_now, HEAD);
  EXPECT_NE(err.find("[flags] keys=3 defined_files=1 dead=1 undefined=1 single_site=1 quiet=1 quiet_evaluated=true\n"),
            std::string::npos)
      << err;
  EXPECT_NE(r.to_json().find(R"("counts":{"dead":1,"quiet":1,"single_site":1,"undefined":1},"absence":null})"),
            std::string::npos);
}

// A read 7,775,999 seconds old is not quiet, while one at 7,776,000 is. With quiet_days at 0 even
// a read changed at HEAD qualifies, its age of 0 reaching the limit.
TEST(Flags, QuietBoundaryIsInclusive) {
  const fl::FlagsReport later = fl::flags(graph(HEAD - 7'776'000 + 1), fl::FlagsArgs{});
  EXPECT_EQ(statuses(*row_of(later, "solo")), (std::vector<std::string>{"undefined", "single_site"}));
  fl::FlagsArgs zero;
  zero.quiet_days = 0;
  EXPECT_EQ(statuses(*row_of(fl::flags(graph(HEAD), zero), "solo")).back(), "quiet");
}

TEST(Flags, UndefinedNeedsADefinitionFileAndDeadCountsMore) {
  testing::internal::CaptureStderr();
  const fl::FlagsReport r = fl::flags(graph(HEAD, /*with_definitions=*/false), fl::FlagsArgs{});
  const std::string err = testing::internal::GetCapturedStderr();
  // The reader is blamed at HEAD, so quiet is absent because of age, and undefined because no file
  // defines flags.
  EXPECT_EQ(statuses(*row_of(r, "solo")), std::vector<std::string>{"single_site"});
  EXPECT_EQ(r.definitions_in_graph, 0u);
  EXPECT_NE(err.find("[flags] undefined not evaluated: no flag definition file in the graph (read keys=2)\n"),
            std::string::npos)
      << err;

  Repo d;
  d.g.repo = vesk_core::RepoId{1};
  d.node(12, "old", "config:flag:old", nk::CONFIG_KEY, {env("flipt")});
  // Three files define one key, so the note names f1.yaml and folds the rest into "+2 more".
  for (std::uint64_t f = 1; f <= 3; ++f) {
    d.fn(f, fmt::format("f{}.yaml", f), nk::MODULE);
    d.g.edges.push_back(define(f, 12, fmt::format("f{}.yaml", f)));
  }
  const fl::FlagsReport dead = fl::flags(merged({std::move(d)}), fl::FlagsArgs{});
  ASSERT_EQ(dead.flags.size(), 1u);
  EXPECT_EQ(dead.flags[0].findings[0].note,
            "defined in f1.yaml (+2 more); no literal read of the key is extracted (a key built at runtime is not "
            "captured)");
}

TEST(Flags, NoFlagAnswersWithTheAbsence) {
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "m", nk::MODULE, {position("m.py", 0, 1)});
  const fl::FlagsReport none = fl::flags(merged({std::move(r)}), fl::FlagsArgs{});
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->query, "quiet_days=90");
  EXPECT_EQ(none.absence->reason, "no_match");
  EXPECT_EQ(none.absence->mechanisms, (std::vector<std::string>{"READS_CONFIG", "DEFINES_CONFIG"}));
  // All four statuses keep an entry even when there is no row.
  EXPECT_EQ(none.counts.size(), 4u);

  fl::FlagsArgs scoped;
  scoped.scope = "lib";
  const fl::FlagsReport outside = fl::flags(graph(HEAD), scoped);
  ASSERT_TRUE(outside.absence);
  EXPECT_EQ(outside.absence->query, "quiet_days=90 scope=lib");
  // flags.yaml lies outside lib, so this count covers the graph and not the scope.
  EXPECT_EQ(outside.definitions_in_graph, 1u);
}

}  // namespace flags_test
