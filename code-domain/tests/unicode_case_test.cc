#include "vesk/code_domain/unicode_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace uc = vesk_code_domain::unicode_case;

TEST(UnicodeCase, LowerCasesCharacterByCharacter) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"OrderService", "orderservice"},
      {"ÀÉÎ", "àéî"},
      {"ΣΑΣ", "σασ"},                    // no final-sigma context: each Σ maps alone
      {"\xC4\xB0", "i\xCC\x87"},         // İ becomes two characters
      {"Ǆ", "ǆ"},                        // a title-case pair maps to its lower form
      {"a\xFF" "B", "a\xFF" "b"},        // an invalid byte is kept and has no case
      {"日本", "日本"},
      {"@AZ[`az{", "@az[`az{"},          // only A-Z move, the bytes beside them stay
      {"ABC\xC3\x80" "D", "abc\xC3\xA0" "d"},  // ASCII first, then a character past it
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uc::to_lower(c.in), c.out) << c.in;
}

TEST(UnicodeCase, PropertiesAndCounts) {
  EXPECT_TRUE(uc::is_uppercase(U'A'));
  EXPECT_TRUE(uc::is_uppercase(U'Ω'));
  EXPECT_FALSE(uc::is_uppercase(U'ǅ'));  // title case is neither
  EXPECT_FALSE(uc::is_lowercase(U'ǅ'));
  EXPECT_TRUE(uc::is_lowercase(U'ß'));
  EXPECT_TRUE(uc::is_lowercase(U'ª'));   // Lowercase property, no mapping
  EXPECT_FALSE(uc::is_lowercase(U'1'));
  EXPECT_EQ(uc::char_count("añ\xFF"), 3u);
  EXPECT_TRUE(uc::is_ascii("plain"));
  EXPECT_FALSE(uc::is_ascii("plañ"));
}

}  // namespace

namespace {

TEST(UnicodeCase, AlphabeticAndNumeric) {
  struct Case {
    char32_t cp;
    bool alphabetic, numeric;
  };
  const std::vector<Case> cases = {
      {U'a', true, false},      {U'Z', true, false},       {U'_', false, false},     {U'7', false, true},
      {U'é', true, false},      {U'日', true, false},      {U'Ⅻ', true, true},       // letter number: both
      {U'\u0345', true, false},  // a combining mark with the Alphabetic property
      {U'٣', false, true},      {U'½', false, true},       {U'\u00D7', false, false}, {U'-', false, false},
      {U'\U0001F600', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uc::is_alphabetic(c.cp), c.alphabetic) << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(uc::is_numeric(c.cp), c.numeric) << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(UnicodeCase, FullUpperCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "ABC"},
      {"\u00E9t\u00E9", "\u00C9T\u00C9"},         // one character each
      {"stra\u00DFe", "STRASSE"},                     // sharp s becomes two characters
      {"\u0131", "I"},                                // dotless i
      {"\u017F", "S"},                                // long s
      {"\u03C2", "\u03A3"},                          // final sigma
      {"\uFB03", "FFI"},                              // a ligature of three
      {"\u01C6", "\u01C4"},                          // a digraph to its capital form
      {"\xFFx", "\xFFX"},                            // an invalid byte stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(uc::to_upper(in), want) << in;
}

}  // namespace
