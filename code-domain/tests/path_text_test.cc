#include "vesk/code_domain/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pt = vesk_code_domain::path_text;

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // Bytes next to the letter ranges, non-letters and UTF-8 pass unchanged.
  const std::string in = "@AZ[`az{ 09_-\xc3\x89\xc3\xa9\xff";
  EXPECT_EQ(pt::ascii_lower(in), "@az[`az{ 09_-\xc3\x89\xc3\xa9\xff");
  EXPECT_EQ(pt::ascii_upper(in), "@AZ[`AZ{ 09_-\xc3\x89\xc3\xa9\xff");
  EXPECT_EQ(pt::ascii_lower(""), "");
  EXPECT_EQ(pt::ascii_upper(""), "");
}

TEST(AsciiCase, EqualityAndSuffixIgnoreAsciiCaseOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"GET", "get", true},
      {"PyW", "pYw", true},
      {"get", "gets", false},
      {"@", "`", false},                     // neighbours of the letter ranges never fold
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},       // non-ASCII compared exactly
      {"\xc3\xa9", "\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pt::equals_ascii_ci(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(pt::equals_ascii_ci(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(pt::ends_with_ascii_ci("Main.CSPROJ", ".csproj"));
  EXPECT_FALSE(pt::ends_with_ascii_ci("proj", ".csproj"));
  EXPECT_TRUE(pt::starts_with_ascii_ci("Test_login", "test_"));
  EXPECT_FALSE(pt::starts_with_ascii_ci("tes", "test_"));
  EXPECT_FALSE(pt::starts_with_ascii_ci("atest_", "test_"));
}

TEST(LossyText, AsciiPassesWholeAndEveryInvalidSequenceIsReplaced) {
  // An ASCII name is its own text; one byte past ASCII anywhere, first or
  // last, sends the whole name through the replacing decoder.
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"manage.py", "manage.py"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xc3\xa9.py", "caf\xc3\xa9.py"},
      {"\xff" "abc", r + "abc"},
      {"abc\xff", "abc" + r},
      {"abc\xc3", "abc" + r},           // a sequence cut short at the end
      {"a\xe2\x82z", "a" + r + "z"},    // one replacement for the maximal invalid subpart
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(pt::lossy_utf8(c.in), c.out) << c.in;
  // The same text from the form that copies nothing for an ASCII name (a
  // view of the name itself) and writes any other into the buffer given,
  // which a stale text from an earlier name never leaks into.
  std::string buf = "stale";
  for (const auto& c : cases) {
    const std::string_view text = pt::lossy_utf8_in(c.in, buf);
    EXPECT_EQ(text, c.out) << c.in;
    if (text == c.in) EXPECT_TRUE(text.data() == c.in.data() || text.data() == buf.data()) << c.in;
  }
}
