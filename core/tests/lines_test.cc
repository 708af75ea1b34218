/*
 * Checks how text is cut into lines, by for_each_line, which hands them to a callback, and by
 * take_line, which cuts the first one off a view.
 */
#include "vesk/core/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vl = vesk_core::lines;

namespace {
std::vector<std::string> all_lines(std::string_view text) {
  std::vector<std::string> out;
  // Returning true keeps the walk going, so a text is collected to its end.
  vl::for_each_line(text, [&](std::string_view line) {
    out.emplace_back(line);
    return true;
  });
  return out;
}
}  // namespace

TEST(Lines, SplitsAtNewlineDroppingOneCarriageReturn) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a"}},                 // a lone final CR ends the last line too
      {"a\r\r\nb", {"a\r", "b"}},     // only one CR is dropped
      {"a\rb\n", {"a\rb"}},           // a CR inside a line stays
      {"\n\nx", {"", "", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_lines(c.text), c.lines) << c.text;
}

TEST(Lines, TakeLineAdvancesAndForEachStopsWhenAsked) {
  std::string_view rest = "one\r\ntwo\nthree";
  // Each call moves rest past the line and its line ending, so the order of these checks matters.
  EXPECT_EQ(vl::take_line(rest), "one");
  EXPECT_EQ(rest, "two\nthree");
  EXPECT_EQ(vl::take_line(rest), "two");
  EXPECT_EQ(vl::take_line(rest), "three");
  EXPECT_TRUE(rest.empty());

  std::vector<std::string> seen;
  // The callback stores a line before it returns false, so "stop" is collected and "c" is not.
  vl::for_each_line("a\nstop\nc\n", [&](std::string_view line) {
    seen.emplace_back(line);
    return line != "stop";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "stop"}));
}
