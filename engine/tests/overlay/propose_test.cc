// Proposal snippets: which rows get source lines, which lines, and which
// files are never read; the guide and the argument checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "vesk/engine/overlay/propose.h"

namespace overlay_propose_test {
namespace {

namespace ol = vesk_engine::overlay;
namespace fs = std::filesystem;
using vesk_test::write_file;

vesk_engine::gaps::GapRow row_at(std::optional<std::string> file, std::optional<std::int64_t> line) {
  vesk_engine::gaps::GapRow r;
  r.category = "dead_symbol";
  r.file = std::move(file);
  r.line = line;
  return r;
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(OverlaySnippets, WhichLinesWhichFiles) {
  vesk_test::TempDir a, b, outside;
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  write_file(a.path / "src/ten.ts", ten);
  write_file(a.path / "src/crlf.ts", "one\r\ntwo\r\nthree");
  write_file(a.path / "src/long.ts", std::string(300, 'x') + "\n" + std::string(250, '\xC3') + "\n");
  write_file(a.path / "src/bad.ts", "ok\n\xFF\xFE\n");
  write_file(a.path / "big.ts", std::string((std::size_t{2} << 20) + 1, '\n'));
  write_file(a.path / "both.ts", "a\n");
  write_file(b.path / "both.ts", "b\n");
  write_file(outside.path / "secret.ts", "secret\n");
  fs::create_symlink(outside.path / "secret.ts", a.path / "src/link.ts");
  ASSERT_EQ(::mkfifo((a.path / "src/fifo.ts").c_str(), 0600), 0);

  struct Case {
    std::string name;
    vesk_engine::gaps::GapRow row;
    std::uint64_t either_side;
    std::optional<std::uint64_t> start;  // none: no snippet
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"line 2, three either side", row_at("src/ten.ts", 2), 3, 1, {"line 1", "line 2", "line 3", "line 4", "line 5"}},
      {"own line only", row_at("src/ten.ts", 7), 0, 7, {"line 7"}},
      {"near the end", row_at("./src/ten.ts", 9), 3, 6, {"line 6", "line 7", "line 8", "line 9", "line 10"}},
      {"huge either side", row_at("src/ten.ts", 10), UINT64_MAX, 1,
       {"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9", "line 10"}},
      {"CR dropped, last line without newline", row_at("src/crlf.ts", 3), 1, 2, {"two", "three"}},
      {"lines cut at 240 characters", row_at("src/long.ts", 1), 1, 1,
       {std::string(240, 'x'), repeated("\xEF\xBF\xBD", 240)}},
      {"invalid UTF-8 replaced", row_at("src/bad.ts", 2), 0, 2, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"beyond the end", row_at("src/ten.ts", 11), 3, std::nullopt, {}},
      {"line 0", row_at("src/ten.ts", 0), 3, std::nullopt, {}},
      {"no line", row_at("src/ten.ts", std::nullopt), 3, std::nullopt, {}},
      {"no file", row_at(std::nullopt, 1), 3, std::nullopt, {}},
      {"absolute", row_at((a.path / "src/ten.ts").string(), 1), 3, std::nullopt, {}},
      {"dot dot", row_at("src/../src/ten.ts", 1), 3, std::nullopt, {}},
      {"over 2 MiB", row_at("big.ts", 1), 0, std::nullopt, {}},
      {"link out of the root", row_at("src/link.ts", 1), 0, std::nullopt, {}},
      {"FIFO", row_at("src/fifo.ts", 1), 0, std::nullopt, {}},
      {"under two roots", row_at("both.ts", 1), 0, std::nullopt, {}},
  };
  const std::vector<std::string> roots = {a.path.string(), b.path.string()};
  for (const Case& c : cases) {
    ol::SnippetReader reader(roots, c.either_side);
    const auto s = reader.snippet(c.row);
    ASSERT_EQ(s.has_value(), c.start.has_value()) << c.name;
    EXPECT_EQ(reader.ambiguous(), c.name == "under two roots" ? 1u : 0u) << c.name;
    if (!s) continue;
    EXPECT_EQ(s->file, *c.row.file) << c.name;
    EXPECT_EQ(s->start_line, *c.start) << c.name;
    EXPECT_EQ(s->lines, c.lines) << c.name;
  }
}

TEST(OverlaySnippets, EachFileIsReadOnce) {
  vesk_test::TempDir a;
  write_file(a.path / "f.ts", "one\ntwo\n");
  ol::SnippetReader reader(std::vector<std::string>{a.path.string()}, 0);
  ASSERT_TRUE(reader.snippet(row_at("f.ts", 1)));
  write_file(a.path / "f.ts", "changed\n");
  EXPECT_EQ(reader.snippet(row_at("f.ts", 2))->lines, std::vector<std::string>{"two"});
}

TEST(OverlayProposal, GuideAndArguments) {
  EXPECT_EQ(ol::guide_text().size(), 1221u);
  EXPECT_TRUE(ol::guide_text().starts_with("Each row's `suggest` names what could close it (docs/overlay.md): "));
  EXPECT_TRUE(
      ol::guide_text().ends_with("try the candidate with vesk_py.overlay_try, and accept only what the verdict keeps."));
  EXPECT_EQ(ol::propose({}, {}).error(), "overlay propose: no repo paths");
  ol::ProposeOptions o;
  o.categories = {"dead_symbol", "Dead_Symbol"};
  const std::vector<std::string> paths = {"/nonexistent"};
  EXPECT_EQ(ol::propose(paths, o).error(),
            "unknown gaps category `Dead_Symbol` (one of: unpaired_endpoint, ambiguous_endpoint, unresolved_endpoint, "
            "wrapped_sink, unpaired_route, tag_only_queue, dead_symbol, cochange_no_edge, suspected_edge, "
            "orphaned_rule, redundant_rule, orphaned_cell)");
  EXPECT_EQ(ol::cap(std::string(241, 'a')), std::string(240, 'a'));
}

}  // namespace
}  // namespace overlay_propose_test
