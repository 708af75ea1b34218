/*
 * Checks CodeSpan, which stands in for a piece of source text by file, byte range and XXH64 hash.
 * The binary form is tag 2, then varints for the file index, start and length, then the 8-byte
 * hash; decoding needs the strings table that the index refers to. slice takes the text back out
 * of a source only if the range fits, the hash agrees and the result is UTF-8. The JSON form
 * carries the same fields, and the reader is strict about its shape.
 */
#include <gtest/gtest.h>

#include <xxhash.h>

#include "vesk/code_domain/code_span.h"

using vesk_code_domain::CodeSpan;
using vesk_code_domain::is_span_payload;
using vesk_code_domain::put_varint;
using vesk_code_domain::take_varint;
using vesk_code_domain::xxh64;
using vesk_core::CellPayload;

namespace {
// Builds the string byte by byte, since a string made from a literal would stop at the first zero
// byte.
std::string bytes(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned b : v) s.push_back(static_cast<char>(b));
  return s;
}
const std::vector<std::string> kTable{"a.py", "src/b.ts"};
}  // namespace

TEST(CodeSpan, VarintForms) {
  CodeSpan s{"src/b.ts", 300, 300, 0};
  const std::string enc = s.encode(0);
  // Tag 2, file index 0, start 300, length 0. For 300 the low seven bits are 44, written with the
  // continuation bit as 0xAC, and 300 >> 7 leaves 0x02.
  EXPECT_EQ(enc.substr(0, 5), bytes({2, 0, 0xAC, 0x02, 0}));
  std::size_t pos = 0;
  // Skips the tag and index bytes. Nine bytes carry 63 bits, so the largest value needs a tenth
  // byte holding the single bit left, 0x01.
  const std::string max = CodeSpan{"", ~0ull, ~0ull, 0}.encode(0).substr(2, 10);
  EXPECT_EQ(max.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(max.back()), 0x01);
  EXPECT_EQ(take_varint(max, pos, "start"), ~0ull);
  EXPECT_EQ(pos, 10u);
}

TEST(CodeSpan, PutVarintReadsBackThroughTakeVarint) {
  struct Case {
    std::uint64_t v;
    std::string bytes;
  };
  // 0x7F is the largest value that fits one byte, and 0x80 is the first that needs two.
  const Case cases[] = {
      {0, bytes({0})},
      {0x7F, bytes({0x7F})},
      {0x80, bytes({0x80, 0x01})},
      {300, bytes({0xAC, 0x02})},
      {~0ull, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  std::string all = "x";
  for (const auto& c : cases) {
    std::string one;
    put_varint(one, c.v);
    EXPECT_EQ(one, c.bytes) << c.v;
    put_varint(all, c.v);  // appends, never overwrites
  }
  // Starts after the x. Each read moves pos past its own bytes, so the values come back in order
  // and end exactly at the end of the text.
  std::size_t pos = 1;
  for (const auto& c : cases) EXPECT_EQ(take_varint(all, pos, "v"), c.v);
  EXPECT_EQ(pos, all.size());
}

TEST(CodeSpan, EncodeDecodeRoundTrip) {
  CodeSpan s = CodeSpan::of("src/b.ts", 1000, "function f() {}");
  // The text is 15 bytes long, so the span ends at 1000 + 15; end is exclusive.
  EXPECT_EQ(s.end, 1015u);
  auto back = CodeSpan::decode(s.encode(1), kTable);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  std::vector<std::string_view> views{"x", "y"};
  // The payload stores only index 1, so another table gives another file name. Decoding with the
  // wrong table is not noticed.
  EXPECT_EQ(CodeSpan::decode(s.encode(1), views)->file, "y");
}

TEST(CodeSpan, DecodeErrors) {
  const std::string hash8(8, '\0');
  struct Case {
    std::string payload;
    std::string error;
  };
  // The byte in a truncation message is the offset where input ran out. In the overflow case the
  // tenth varint byte is 0x02, which would be bit 64. In the range case each number fits, but
  // 2^64-1 plus 1 does not.
  const std::vector<Case> cases{
      {"", "not a CODE span payload (tag None)"},
      {bytes({7, 0}), "not a CODE span payload (tag Some(7))"},
      {bytes({2}), "truncated varint (file) at byte 1"},
      {bytes({2, 2, 0, 0}) + hash8, "file index 2 outside the 2-entry strings table"},
      {bytes({2, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), "varint (start) overflows u64"},
      {bytes({2, 0, 0x80}), "truncated varint (start) at byte 3"},
      {bytes({2, 0, 0}), "truncated varint (len) at byte 3"},
      {bytes({2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1}) + hash8, "range 18446744073709551615+1 past u64"},
      {bytes({2, 0, 0, 0}) + std::string(7, '\0'), "truncated payload: no 8-byte xxh64 at byte 4"},
      {bytes({2, 0, 0, 0}) + std::string(9, '\0'), "1 trailing byte(s)"},
  };
  for (const auto& c : cases) {
    auto r = CodeSpan::decode(c.payload, kTable);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(CodeSpan::decode(bytes({2, 0, 0, 0}) + hash8, std::vector<std::string>{}).error(),
            "file index 0 outside the 0-entry strings table");
}

TEST(CodeSpan, OfAndSlice) {
  CodeSpan empty = CodeSpan::of("f", 5, "");
  EXPECT_EQ(empty.end, 5u);
  // The hash is plain XXH64 with seed 0, also for empty text.
  EXPECT_EQ(empty.hash, XXH64(nullptr, 0, 0));
  // Start 2^64-2 plus 3 bytes would wrap round, so the end stops at the largest value.
  EXPECT_EQ(CodeSpan::of("f", ~0ull - 1, "abc").end, ~0ull);

  const std::string src = "abc def ghi";
  CodeSpan s = CodeSpan::of("f", 4, "def");
  EXPECT_EQ(s.slice(src), "def");
  // The range 4 to 7 still fits, so only the hash reveals the change.
  EXPECT_FALSE(s.slice("abc xyz ghi"));  // changed under the span
  EXPECT_FALSE(s.slice("abc d"));        // past the end
  // Here range and hash both agree, and the UTF-8 check alone refuses the slice.
  CodeSpan bad = CodeSpan::of("f", 0, "\xFF\xFE");
  EXPECT_FALSE(bad.slice("\xFF\xFE"));   // not UTF-8

  // A source known to be UTF-8 as a whole: every range gives the same answer
  // with the hint as with the byte-by-byte check (two-, three- and four-byte
  // characters, ranges cutting into each of them).
  const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC\xF0\x9F\x98\x80" "c";
  for (std::size_t from = 0; from <= text.size(); ++from)
    for (std::size_t to = from; to <= text.size(); ++to) {
      // The span is made from the very range it is sliced from, so the hash agrees and only the
      // character boundaries decide. The 12 bytes of text give 91 ranges, empty ones included.
      const CodeSpan span = CodeSpan::of("f", from, std::string_view(text).substr(from, to - from));
      EXPECT_EQ(span.slice(text, true), span.slice(text)) << from << ".." << to;
    }
}

TEST(CodeSpan, JsonForm) {
  CodeSpan s{"a\"b.py", 1, 9, 0xABC};
  // The hash is written as 16 lowercase hex digits with leading zeros.
  EXPECT_EQ(s.to_json(), R"({"code_span":{"file":"a\"b.py","start":1,"end":9,"xxh64":"0000000000000abc"}})");
  EXPECT_EQ(CodeSpan::from_payload(s.to_payload()), s);
  EXPECT_TRUE(is_span_payload(s.to_payload()));

  auto j = [](std::string t) { return CellPayload::json(std::move(t)); };
  // In turn: an extra outer key, a hash of 15 and then 17 characters, start after end, and numbers
  // written as 1.0 or 1e0. Each one makes the payload something other than a span.
  EXPECT_FALSE(CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":1,"end":9,"xxh64":"0000000000000abc"},"x":1})")));
  EXPECT_FALSE(CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":1,"end":9,"xxh64":"000000000000abc"}})")));
  EXPECT_FALSE(CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":1,"end":9,"xxh64":"00000000000000abc"}})")));
  EXPECT_FALSE(CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":9,"end":1,"xxh64":"0000000000000abc"}})")));
  EXPECT_FALSE(CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":1.0,"end":9,"xxh64":"0000000000000abc"}})")));
  EXPECT_FALSE(CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":1e0,"end":9,"xxh64":"0000000000000abc"}})")));
  // This hash has the right length, 16, but ends in x, which is not a hex digit.
  auto upper = CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":1,"end":9,"xxh64":"+00000000000ABCx","k":0}})"));
  EXPECT_FALSE(upper);
  // A leading plus and uppercase digits are read, and an extra key inside code_span is ignored,
  // unlike one beside it.
  auto plus = CodeSpan::from_payload(j(R"({"code_span":{"file":"a","start":1,"end":9,"xxh64":"+00000000000ABCD","k":0}})"));
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->hash, 0xABCDu);
  // The same text counts as a span only in a JSON payload.
  EXPECT_FALSE(is_span_payload(CellPayload::text(s.to_json())));
  EXPECT_FALSE(is_span_payload(CellPayload::bytes(s.to_json())));
}
