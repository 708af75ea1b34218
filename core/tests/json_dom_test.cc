/*
 * Parses JSON texts and checks what compact, pretty and repeated_key make of the result, or that
 * parse refuses the text.
 */
#include "vesk/core/json_dom.h"

#include <string>

#include <gtest/gtest.h>

namespace jd = vesk_core::json_dom;

namespace {

TEST(JsonDom, CompactKeepsValuesAndOrder) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"( { "b" : [1, -2, 1.5, 1e2, true, null], "a" : "x\u0001/\u00e9" } )",
       "{\"b\":[1,-2,1.5,100.0,true,null],\"a\":\"x\\u0001/\xc3\xa9\"}"},
      {"18446744073709551615", "18446744073709551615"},
      {"1e-400", "0.0"},
      {"[[],{}]", "[[],{}]"},
  };
  for (const Case& c : cases) {
    auto v = jd::parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error();
    EXPECT_EQ(jd::compact(*v), c.out);
  }
  // A number too large for a double is refused, while 1e-400 above underflows to 0.0 and passes.
  for (std::string_view bad : {"1e400", "-1e400", "[1] x", "{\"a\":1,}"}) EXPECT_FALSE(jd::parse(bad)) << bad;
  // A key is repeated only within one object, even a nested one: k twice under a counts, a in two
  // sibling objects does not.
  EXPECT_EQ(jd::repeated_key(*jd::parse(R"([{"a":{"k":1,"k":2}},{"a":1}])")), "k");
  EXPECT_FALSE(jd::repeated_key(*jd::parse(R"([{"a":1},{"a":1}])")));
}

TEST(JsonDom, PrettySpreadsContainersOverLines) {
  auto v = jd::parse(R"({"a":[1,{"b":null}],"e":[],"o":{}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(jd::pretty(*v), "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"e\": [],\n  \"o\": {}\n}");
  EXPECT_EQ(jd::pretty(*jd::parse("7")), "7");
}

}  // namespace
