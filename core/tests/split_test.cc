/*
 * Checks that split_fields keeps empty fields, at the end too, and takes any byte as separator.
 */
#include "vesk/core/split.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace std::string_view_literals;

TEST(SplitFields, EverySeparatorEndsAField) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    char sep;
    V fields;
  };
  // n separators give n + 1 fields: " " gives two empty ones. The sv suffix keeps the NULs.
  const Case cases[] = {
      {"100644 blob abc", ' ', V{"100644", "blob", "abc"}},
      {"a||b", '|', V{"a", "", "b"}},
      {"", ' ', V{""}},
      {" ", ' ', V{"", ""}},
      {"x\0y\0"sv, '\0', V{"x", "y", ""}},
      {"no separator", '|', V{"no separator"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk_core::split_fields(c.text, c.sep), c.fields) << c.text;
}
