#include "vesk/core/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vj = vesk_core::json;

TEST(JsonEscape, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\0", 1), "\\u0000"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\x0b", "\\u000b"},
      {"\x7f", "\x7f"},                       // DEL is not a control char for JSON
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xfe", "\xff\xfe"},               // bytes pass through untouched
      {"/", "/"},
      {"x\ny\"", "x\\ny\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vj::escape(c.in), c.out) << "input size " << c.in.size();
    EXPECT_EQ(vj::quoted(c.in), "\"" + c.out + "\"");
  }
  // Every control character escapes to a form that contains no raw control.
  for (int ch = 0; ch < 0x20; ++ch) {
    const std::string e = vj::escape(std::string(1, static_cast<char>(ch)));
    for (char o : e) EXPECT_GE(static_cast<unsigned char>(o), 0x20u) << ch;
  }
}

TEST(JsonEscape, EveryPositionOfLongerTexts) {
  // Texts longer than a machine word: each byte that needs escaping (and a
  // few high bytes that must pass through) at every position of a 24-byte
  // text of plain letters, against a byte-by-byte reference.
  auto reference = [](const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c < 0x20) out += vj::escape(std::string(1, static_cast<char>(c)));
      else out.push_back(static_cast<char>(c));
    }
    return out;
  };
  const unsigned char specials[] = {0x00, 0x1f, '\n', '"', '\\', 0x20, 0x21, 0x5b, 0x5d, 0x7f, 0x80, 0xa2, 0xdc, 0xff};
  for (unsigned char special : specials)
    for (std::size_t at = 0; at < 24; ++at) {
      std::string in(24, 'a');
      in[at] = static_cast<char>(special);
      EXPECT_EQ(vj::escape(in), reference(in)) << "byte " << int{special} << " at " << at;
      const bool escaped = special < 0x20 || special == '"' || special == '\\';
      EXPECT_EQ(vj::plain_prefix(in), escaped ? at : in.size()) << "byte " << int{special} << " at " << at;
    }
}

TEST(JsonUtf8, Validity) {
  EXPECT_TRUE(vj::is_valid_utf8(""));
  EXPECT_TRUE(vj::is_valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(vj::is_valid_utf8("\xff"));
  EXPECT_FALSE(vj::is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(vj::is_valid_utf8("\xe0\x80\xaf"));      // overlong
  EXPECT_FALSE(vj::is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(vj::is_valid_utf8("\xf4\x90\x80\x80"));  // > U+10FFFF
  EXPECT_FALSE(vj::is_valid_utf8("\xe2\x82"));          // truncated
  EXPECT_FALSE(vj::is_valid_utf8("\xe2\x28\xa1"));      // bad continuation
}

TEST(JsonUtf8, LongAsciiRunsAroundEveryOffset) {
  // A multi-byte character, a bad byte or a truncated sequence at every offset
  // of a long ASCII text, so that word-wide and byte-wise checks both meet it.
  for (std::size_t at = 0; at <= 24; ++at) {
    const std::string before(at, 'a'), after(24 - at, 'b');
    EXPECT_TRUE(vj::is_valid_utf8(before + after)) << at;
    EXPECT_TRUE(vj::is_valid_utf8(before + "\xf0\x9f\x98\x80" + after)) << at;
    EXPECT_FALSE(vj::is_valid_utf8(before + "\xff" + after)) << at;
    EXPECT_FALSE(vj::is_valid_utf8(before + "\xed\xa0\x80" + after)) << at;
    EXPECT_FALSE(vj::is_valid_utf8(before + "\xe2\x82")) << at;
  }
}

TEST(JsonUtf8, OneHighByteAtEveryOffsetOfEveryLength) {
  // The ASCII shortcut reads whole words, several a step, then the tail: a
  // lone high byte anywhere in a text of any length must still be found, and
  // a text without one must pass, whichever of those loops reads its bytes
  // (lengths reach past two of its widest steps).
  for (std::size_t n = 0; n <= 160; ++n) {
    std::string text(n, 'a');
    EXPECT_TRUE(vj::is_valid_utf8(text)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      text[at] = '\x80';
      EXPECT_FALSE(vj::is_valid_utf8(text)) << n << " at " << at;
      text[at] = '\x7f';
      EXPECT_TRUE(vj::is_valid_utf8(text)) << n << " at " << at;
      text[at] = 'a';
    }
  }
}

TEST(JsonWriter, OrderedCompact) {
  vj::Writer w;
  w.begin_object()
      .field("zeta", "z\"")
      .field("alpha", std::int64_t{-3})
      .key("list")
      .begin_array()
      .number(std::uint64_t{18446744073709551615ull})
      .boolean(true)
      .null()
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .string("s")
      .end_array()
      .field("f", 0.5)
      .field("g", 2.0)
      .key("nested")
      .begin_object()
      .field("b", false)
      .key("raw")
      .raw("[1,2]")
      .end_object()
      .end_object();
  EXPECT_EQ(w.str(),
            "{\"zeta\":\"z\\\"\",\"alpha\":-3,\"list\":[18446744073709551615,true,null,{},[],\"s\"],"
            "\"f\":0.5,\"g\":2.0,\"nested\":{\"b\":false,\"raw\":[1,2]}}");
}

TEST(JsonWriter, FieldOrNull) {
  vj::Writer w;
  w.begin_object()
      .field_or_null("file", std::optional<std::string>("a\"b.py"))
      .field_or_null("line", std::optional<std::int64_t>(-7))
      .field_or_null("via", std::optional<std::string>())
      .field_or_null("end", std::optional<std::int64_t>())
      .field("n", 1)
      .end_object();
  EXPECT_EQ(w.str(), "{\"file\":\"a\\\"b.py\",\"line\":-7,\"via\":null,\"end\":null,\"n\":1}");
}

namespace {
struct Point {
  int x = 0;
  std::optional<std::string> label;
  void write(vj::Writer& w) const { w.begin_object().field("x", x).field_or_null("label", label).end_object(); }
};
}  // namespace

TEST(JsonWriter, ValuesOfEveryKindOrNull) {
  // Each kind a record holds, present and absent, inside an object and an
  // array: numbers keep their sign and width, texts are escaped, records
  // write themselves, and an absent value is null in place.
  vj::Writer w;
  w.begin_object()
      .field_or_null("u64", std::optional<std::uint64_t>(18446744073709551615ull))
      .field_or_null("i32", std::optional<int>(-2147483647 - 1))
      .field_or_null("u32", std::optional<std::uint32_t>(4294967295u))
      .field_or_null("u16", std::optional<std::uint16_t>(65535))
      .field_or_null("b", std::optional<bool>(false))
      .field_or_null("d", std::optional<double>(2.0))
      .field_or_null("sv", std::optional<std::string_view>("q\\"))
      .field_or_null("p", std::optional<Point>(Point{3, "t"}))
      .field_or_null("none", std::optional<Point>())
      .key("arr")
      .begin_array()
      .value_or_null(std::optional<std::string>())
      .value_or_null(std::optional<std::int64_t>(7))
      .value(Point{})
      .value(std::string("s"))
      .value(true)
      .end_array()
      .end_object();
  EXPECT_EQ(w.str(),
            "{\"u64\":18446744073709551615,\"i32\":-2147483648,\"u32\":4294967295,\"u16\":65535,\"b\":false,"
            "\"d\":2.0,\"sv\":\"q\\\\\",\"p\":{\"x\":3,\"label\":\"t\"},\"none\":null,"
            "\"arr\":[null,7,{\"x\":0,\"label\":null},\"s\",true]}");
}

TEST(JsonWriter, Lists) {
  // A list is one array in order, after a key or as an element, whatever
  // range holds it; an empty range is [] and commas fall between elements.
  const std::vector<std::string> texts = {"a", "b\"c", ""};
  const std::vector<std::string_view> views = {"x"};
  const std::set<std::string> sorted = {"z", "y"};
  const std::vector<std::uint32_t> parts = {1, 2};
  const std::vector<Point> points = {Point{1, {}}, Point{2, "two"}};
  const std::vector<std::vector<std::string>> lists = {{"a"}, {}, {"b", "c"}};
  vj::Writer w;
  w.begin_object()
      .list("texts", texts)
      .list("empty", std::vector<std::string>{})
      .list("views", views)
      .list("sorted", sorted)
      .list("parts", parts)
      .list("points", points)
      .list("lists", lists)
      .key("nested")
      .begin_array()
      .list(views)
      .list(std::vector<std::string>{})
      .list(texts)
      .end_array()
      .end_object();
  EXPECT_EQ(w.str(),
            "{\"texts\":[\"a\",\"b\\\"c\",\"\"],\"empty\":[],\"views\":[\"x\"],\"sorted\":[\"y\",\"z\"],"
            "\"parts\":[1,2],\"points\":[{\"x\":1,\"label\":null},{\"x\":2,\"label\":\"two\"}],"
            "\"lists\":[[\"a\"],[],[\"b\",\"c\"]],"
            "\"nested\":[[\"x\"],[],[\"a\",\"b\\\"c\",\"\"]]}");
  EXPECT_EQ(vj::text_of(points.back()), "{\"x\":2,\"label\":\"two\"}");
  EXPECT_EQ(vj::text_of(std::span<const Point>(points).first(1)), "[{\"x\":1,\"label\":null}]");
  EXPECT_EQ(vj::text_of(std::vector<Point>{}), "[]");
}

TEST(JsonWriter, TopLevelValuesAndNumbers) {
  vj::Writer a;
  a.begin_array().number(1.0 / 0.0).number(0.1).number(1e300).number(-0.0).end_array();
  EXPECT_EQ(a.str(), "[null,0.1,1e+300,-0.0]");
  vj::Writer n;
  n.begin_array().number(1LL).number(2ULL).number(std::size_t{3}).number(-4).number(5u).end_array();
  EXPECT_EQ(n.str(), "[1,2,3,-4,5]");
  vj::Writer s;
  s.string("x");
  EXPECT_EQ(s.take(), "\"x\"");
}
