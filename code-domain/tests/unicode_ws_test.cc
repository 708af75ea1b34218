#include <gtest/gtest.h>

#include "vesk/code_domain/unicode_ws.h"

namespace uws = vesk_code_domain::unicode_ws;

TEST(UnicodeWs, TrimSplitAndTest) {
  // U+2000, U+2028, U+3000, U+0085, U+00A0, U+1680, U+205F around and inside.
  const std::string padded = "\xE2\x80\x80\t x\xE3\x80\x80y \xE2\x80\xA8\xC2\x85";
  EXPECT_EQ(uws::trim(padded), "x\xE3\x80\x80y");
  EXPECT_EQ(uws::split_ws(padded), (std::vector<std::string_view>{"x", "y"}));
  EXPECT_TRUE(uws::contains_ws("a\xC2\xA0" "b"));
  EXPECT_TRUE(uws::contains_ws("a\xE1\x9A\x80" "b"));
  EXPECT_TRUE(uws::contains_ws("a\xE2\x81\x9F" "b"));
  // Near misses: U+200B (zero width space) and U+00A9 are not white space.
  EXPECT_FALSE(uws::contains_ws("a\xE2\x80\x8B" "b\xC2\xA9"));
  EXPECT_EQ(uws::trim("\xE2\x80\x8B"), "\xE2\x80\x8B");
  EXPECT_EQ(uws::trim(""), "");
  EXPECT_EQ(uws::trim(" \n "), "");
  EXPECT_TRUE(uws::split_ws("  ").empty());
}
