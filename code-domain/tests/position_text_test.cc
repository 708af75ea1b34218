#include "vesk/code_domain/position_text.h"

#include <gtest/gtest.h>

namespace position_text_test {
namespace {

using vesk_code_domain::read_text_position;
using vesk_code_domain::TextPosition;

TEST(TextPosition, ReadsOneBasedLinesAsZeroBased) {
  struct Case {
    std::string_view text;
    std::optional<TextPosition> want;
  };
  const Case cases[] = {
      {"main.tf:3-12", TextPosition{"main.tf", 2, 11}},
      {"c:/infra/main.tf:1-1", TextPosition{"c:/infra/main.tf", 0, 0}},
      {"a.tf:4294967296-4294967296", TextPosition{"a.tf", 4294967295u, 4294967295u}},
      {"a.tf:0-3", std::nullopt},
      {"a.tf:5-3", std::nullopt},
      {"a.tf:4294967297-4294967297", std::nullopt},
      {":1-2", std::nullopt},
      {"a.tf:1", std::nullopt},
      {"a.tf:1-x", std::nullopt},
      {"{\"file\":\"a\",\"start_line\":1,\"end_line\":2}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text_position(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace position_text_test
