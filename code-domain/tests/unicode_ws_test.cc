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

TEST(UnicodeWs, EndsMeetingAsciiAndMultiByteWhiteSpace) {
  // Each white-space character alone, after an ASCII letter and after an
  // ASCII space, at both ends: trimming and splitting must find it.
  const std::string_view spaces[] = {" ", "\t", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x8A",
                                     "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view s : spaces) {
    const std::string sp(s);
    EXPECT_EQ(uws::trim(sp + "a" + sp + " " + sp), "a") << sp;
    EXPECT_EQ(uws::trim_end("a " + sp), "a") << sp;
    EXPECT_EQ(uws::trim_start(sp + " " + sp + "a"), "a") << sp;
    EXPECT_EQ(uws::split_ws("x" + sp + "y" + sp), (std::vector<std::string_view>{"x", "y"})) << sp;
    EXPECT_TRUE(uws::contains_ws("x" + sp + "y")) << sp;
  }
  // A trailing byte that only ends a non-space character is kept.
  EXPECT_EQ(uws::trim_end("a\xE2\x80\x8B"), "a\xE2\x80\x8B");
  EXPECT_EQ(uws::trim_end("a\xC2\xA9"), "a\xC2\xA9");
}

// The look before a trim never says no where the trim's text begins with an
// accepted byte: every row is checked against trim_start itself, and the
// table holds what the look answers.
TEST(UnicodeWs, MayBeginWithNeverRulesOutWhatTheTrimKeeps) {
  const auto is_c = [](char c) { return c == 'c'; };
  const struct {
    std::string text;
    bool may;
  } cases[] = {
      {"", false},
      {" \t\r\n\v\f", false},
      {"class A", true},
      {"  \tclass A", true},
      {"  def x", false},
      {"\v\fc", true},
      {std::string("  \0c", 4), false},
      {"\xC2\xA0" "class A", true},        // no-break space: the trim takes it
      {"\t\xE3\x80\x80" "class", true},    // ideographic space
      {"  \xC2\xA9 class", true},          // not white space, but past ASCII: not ruled out
  };
  for (const auto& c : cases) {
    const bool may = uws::may_begin_with(c.text, is_c);
    EXPECT_EQ(may, c.may) << c.text;
    const std::string_view kept = uws::trim_start(c.text);
    if (!kept.empty() && kept.front() == 'c') EXPECT_TRUE(may) << c.text;
  }
}
