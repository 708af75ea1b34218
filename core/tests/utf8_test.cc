/*
 * Checks the UTF-8 encoder at the first and last code point of each length, and seq_len, which
 * reads a sequence's length off its lead byte. The two are tied together: the length announced
 * must equal the bytes appended.
 */
#include "vesk/core/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/core/json.h"

namespace u8 = vesk_core::utf8;

TEST(Utf8Append, EachLengthAtItsBoundaries) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string("\0", 1)},
      {0x41, "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xE9, "\xc3\xa9"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x20AC, "\xe2\x82\xac"},
      {0xFFFD, "\xef\xbf\xbd"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that append adds to the string and does not replace it.
    std::string out = "x";
    u8::append(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_TRUE(vesk_core::json::is_valid_utf8(out));
    // The lead byte announces exactly the length written.
    EXPECT_EQ(u8::seq_len(static_cast<unsigned char>(c.bytes[0])), c.bytes.size());
  }
}

TEST(Utf8SeqLen, BytesThatStartNoSequenceAdvanceByOne) {
  // Continuation bytes: a length of 1 lets a scan over malformed text still move forward.
  for (unsigned b = 0x80; b <= 0xBF; ++b) EXPECT_EQ(u8::seq_len(static_cast<unsigned char>(b)), 1u) << b;
  for (unsigned b = 0xF8; b <= 0xFF; ++b) EXPECT_EQ(u8::seq_len(static_cast<unsigned char>(b)), 1u) << b;
  EXPECT_EQ(u8::seq_len(0xC0), 2u);  // overlong leads still announce their form
  EXPECT_EQ(u8::seq_len(0xF7), 4u);
}
