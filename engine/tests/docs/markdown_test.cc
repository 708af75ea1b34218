/*
 * Checks how Markdown text is split into sections at its headings, and which slug, line range and
 * text each section gets. Table texts go through chunk_markdown, and md_shapes reduces the chunks
 * to slug and range so that a whole document fits on one table row. heading_slug and bound_section
 * are also called on their own, the latter around its limit of 65,536 bytes.
 */
#include "docs/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace md_sections_test {

using vesk_engine::docs::bound_section;
using vesk_engine::docs::chunk_markdown;
using vesk_engine::docs::DocChunk;
using vesk_engine::docs::heading_slug;

struct SectionShape {
  std::string slug;
  std::uint32_t start;
  std::uint32_t end;
};

std::vector<SectionShape> md_shapes(std::string_view text) {
  std::vector<SectionShape> out;
  for (const DocChunk& c : chunk_markdown(text)) out.push_back({c.slug, c.start_line, c.end_line});
  return out;
}

TEST(MarkdownSections, SlugsLineRangesAndHeadingRules) {
  struct Case {
    std::string text;
    std::vector<SectionShape> want;
  };
  const std::vector<Case> cases{
      {"# Intro\ntext\n# Intro\ntext", {{"intro", 0, 1}, {"intro-1", 2, 3}}},
      {"# Setup\na\n# Setup-1\nb\n# Setup\nc", {{"setup", 0, 1}, {"setup-1", 2, 3}, {"setup-2", 4, 5}}},
      {"lead\n# !!!\nx\n## ???\ny", {{"overview", 0, 0}, {"section-1", 1, 2}, {"section-2", 3, 4}}},
      {"# Top\n\nbody\n\n\n# Empty\n\n", {{"top", 0, 2}, {"empty", 5, 5}}},
      {"# A\n```\n# x\n~~~\n```\n# B\nz", {{"a", 0, 4}, {"b", 5, 6}}},
      {"# A\n~~~\n````\n# still\n~~~~\n# B", {{"a", 0, 4}, {"b", 5, 5}}},
      {"# A\n```\n# never closed\n", {{"a", 0, 2}}},
      {"# A\n#Usage\n### Usage\nUsage\n=====\n   ## Usage\nu", {{"a", 0, 4}, {"usage", 5, 6}}},
      {"# A\r\nx\r\n# B\r\n", {{"a", 0, 1}, {"b", 2, 2}}},
      {"   \n\t\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = md_shapes(c.text);
    // A wrong count must stop the test here, because the loop below indexes want by the size of
    // got.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].slug, c.want[i].slug) << c.text;
      EXPECT_EQ(got[i].start, c.want[i].start) << c.text;
      EXPECT_EQ(got[i].end, c.want[i].end) << c.text;
    }
  }
  // Unnamed counters and slug maps are per document.
  EXPECT_EQ(chunk_markdown("x").front().slug, "overview");
  EXPECT_EQ(chunk_markdown("# A\n\ttext \n").front().text, "# A\n\ttext");
  // Section texts: lines joined by line feeds, a "\r\n" line end one line
  // feed, any other '\r' kept where it stands inside the section.
  const std::vector<std::pair<std::string, std::vector<std::string>>> texts{
      {"# A\r\nx\r\n# B\r\n", {"# A\nx", "# B"}},
      {"# A\r\nx\r\ny\r", {"# A\nx\ny"}},
      {"# A\nmid\rdle\r\nz\r\r\n# B\nq", {"# A\nmid\rdle\nz", "# B\nq"}},
      {"lead\r\n\r\n# H\n a \n", {"lead", "# H\n a"}},
      {"x\r\n  y  \n\r\n", {"x\n  y"}},
      {"# A\n\r\n\r\nb\r\n## C\r\n\r\n", {"# A\n\n\nb", "## C"}},
  };
  // In the third row, "z\r\r\n" loses one '\r' with its line end and the other to the trim at the
  // section's end.
  for (const auto& [text, want] : texts) {
    std::vector<std::string> got;
    for (const DocChunk& c : chunk_markdown(text)) got.push_back(c.text);
    EXPECT_EQ(got, want) << text;
  }
}

TEST(MarkdownSections, HeadingSlugs) {
  // A run of bytes other than ASCII letters and digits becomes one hyphen, with none at the ends.
  // The first umlaut literal is split because the b after \x9C would otherwise be read as another
  // hex digit.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2. Use Postgres (15)!", "2-use-postgres-15"}, {"\xC3\x9C" "ber uns", "ber-uns"},
      {"HTML form posting (browser) \xF0\x9F\x86\x95", "html-form-posting-browser"},
      {"snake_case  Name", "snake-case-name"},        {"!!!", ""},
      {"\xC3\xA9\xC3\xA8", ""},
  };
  for (const auto& [heading, want] : cases) EXPECT_EQ(heading_slug(heading), want) << heading;
}

TEST(MarkdownSections, BoundKeepsCharactersAndLines) {
  const std::string exact(65536, 'a');
  // The outer whitespace goes before the size is measured, so this input is longer than the limit
  // and still not truncated.
  EXPECT_EQ(bound_section("  \n" + exact + "\n "), (vesk_engine::docs::BoundText{exact, false}));

  std::string over = std::string(40000, 'a') + "\n" + std::string(25536, 'b');  // 65,537 bytes
  auto cut = bound_section(over);
  EXPECT_TRUE(cut.truncated);
  // The cut goes back to the last line break, so the whole line of b's is dropped although only
  // one byte was too many.
  EXPECT_EQ(cut.text, std::string(40000, 'a'));

  std::string two;
  while (two.size() < 70000) two += "\xC3\xA9";
  EXPECT_EQ(bound_section(two).text.size(), 65536u);
  std::string three;
  while (three.size() < 70000) three += "\xE2\x82\xAC";
  auto t3 = bound_section(three);
  EXPECT_TRUE(t3.truncated);
  // 65,536 is 3 * 21,845 + 1, so the last byte would split a character and is given up.
  EXPECT_EQ(t3.text.size(), 65535u);
  // The cut section keeps its line range: a truncated chunk still starts at its heading.
  auto chunks = chunk_markdown("# Big\n" + three);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].truncated);
  EXPECT_EQ(chunks[0].end_line, 1u);
}

TEST(MarkdownSections, ManyIdenticalHeadingsStayLinear) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "# Same\n";
  auto chunks = chunk_markdown(text);
  ASSERT_EQ(chunks.size(), 100000u);
  EXPECT_EQ(chunks[0].slug, "same");
  // The first heading has no suffix, so the heading at index n gets -n. Retrying from 1 for each
  // heading would take about five billion lookups here.
  EXPECT_EQ(chunks[99999].slug, "same-99999");
}

}  // namespace md_sections_test
