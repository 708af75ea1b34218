// The unified diff of overlay texts: headers, hunks, context, the table
// bound and the output bound.
#include <gtest/gtest.h>

#include <string>

#include "overlay/diff.h"

namespace overlay_diff_test {
namespace {

using vesk_engine::overlay::unified_diff;

// "l0\n" .. "l{n-1}\n", with `changed` lines replaced by "X{i}".
std::string numbered(int n, std::initializer_list<int> changed = {}) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const bool x = std::find(changed.begin(), changed.end(), i) != changed.end();
    out += (x ? "X" : "l") + std::to_string(i) + "\n";
  }
  return out;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OverlayDiff, Cases) {
  const struct {
    std::string before, after;
    bool existed;
    std::string diff;
  } cases[] = {
      {"a\nb\n", "a\nb\n", true, ""},
      {"a\r\nb", "a\nb\n", true, ""},
      {"", "", false, ""},
      {"", "a\nb\nc\n", false, "--- /dev/null\n+++ b/.vesk/overlay.toml\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n"},
      {"a\n", "", true, "--- a/.vesk/overlay.toml\n+++ b/.vesk/overlay.toml\n@@ -1,1 +0,0 @@\n-a\n"},
      // Deletion before insertion.
      {"A\nX\n", "B\nX\n", true, "--- a/.vesk/overlay.toml\n+++ b/.vesk/overlay.toml\n@@ -1,2 +1,2 @@\n-A\n+B\n X\n"},
      // One change in a long file: three lines of context each side.
      {numbered(20), numbered(20, {10}), true,
       "--- a/.vesk/overlay.toml\n+++ b/.vesk/overlay.toml\n@@ -8,7 +8,7 @@\n l7\n l8\n l9\n-l10\n+X10\n l11\n l12\n "
       "l13\n"},
      // Near the start: fewer lines of context.
      {numbered(5), numbered(5, {1}), true,
       "--- a/.vesk/overlay.toml\n+++ b/.vesk/overlay.toml\n@@ -1,5 +1,5 @@\n l0\n-l1\n+X1\n l2\n l3\n l4\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_diff(c.before, c.after, c.existed), c.diff) << c.before;
}

TEST(OverlayDiff, HunksJoinAcrossSixUnchangedLines) {
  // Lines 5 and 12 changed: six unchanged lines between them.
  const std::string six = unified_diff(numbered(30), numbered(30, {5, 12}), true);
  EXPECT_EQ(count_of(six, "@@ -"), 1u) << six;
  EXPECT_NE(six.find("@@ -3,14 +3,14 @@\n"), std::string::npos) << six;
  // Lines 5 and 13: seven between them, two hunks.
  const std::string seven = unified_diff(numbered(30), numbered(30, {5, 13}), true);
  EXPECT_EQ(count_of(seven, "@@ -"), 2u) << seven;
}

TEST(OverlayDiff, TableBoundAndOutputBound) {
  // n lines tagged `tag`, the line "shared" at index `shared_at`.
  auto lines = [](std::string_view tag, int n, int shared_at = -1) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += (i == shared_at ? std::string("shared") : std::string(tag) + std::to_string(i)) + "\n";
    return out;
  };
  // A middle of 2000 x 2000 lines is compared line by line: the shared line
  // is kept.
  const std::string table = unified_diff(lines("a", 2000, 0), lines("b", 2000, 1), true);
  EXPECT_NE(table.find("\n+b0\n shared\n"), std::string::npos) << table.substr(0, 200);
  // 2000 x 2001 lines: beyond the table, all deletions then all insertions.
  const std::string linear = unified_diff(lines("a", 2000, 0), lines("b", 2001, 1), true);
  EXPECT_EQ(linear.find("\n shared\n"), std::string::npos);
  EXPECT_NE(linear.find("@@\n-shared\n-a1\n"), std::string::npos) << linear.substr(0, 200);

  // 401 lines or more are cut to 400.
  const std::string cut = unified_diff("", lines("n", 500), false);
  EXPECT_EQ(count_of(cut, "\n"), 400u);
  EXPECT_TRUE(cut.ends_with("\n+n395\n... diff cut at 400 lines (104 more)\n")) << cut.substr(cut.size() - 60);
  const std::string exact = unified_diff("", lines("n", 397), false);
  EXPECT_EQ(count_of(exact, "\n"), 400u);
  EXPECT_EQ(exact.find("diff cut"), std::string::npos);
  EXPECT_NE(unified_diff("", lines("n", 398), false).find("diff cut at 400 lines (2 more)"), std::string::npos);
}

}  // namespace
}  // namespace overlay_diff_test
