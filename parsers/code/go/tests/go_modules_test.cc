#include "vesk/parser_go/go_modules.h"

#include <gtest/gtest.h>

using vesk_parser_go::GoModules;

TEST(GoModules, ImportsMapToTheLongestCoveringModule) {
  const auto set = GoModules::from_entries({{".", "shop"}, {"services/api", "shop/api"}, {"tools", "shop/tools"}});
  struct Case {
    const char* import;
    const char* importer;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"shop/api/internal/db", "x", "services::api::internal::db"},
      {"shop/util", "x", "util"},
      {"fmt", "x", std::nullopt},
      {"shop/tools/gen", "x", "tools::gen"},
      {"shop/toolsx", "x", "toolsx"},
      {"shop", "x", ""},
      {"shop/api", "x", "services::api"},
      {"shop//a/./b", "x", "a::.::b"},
      {"sho", "x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(set.map_import(c.import, c.importer), c.want) << c.import;
}

TEST(GoModules, EntriesAreNormalisedSortedAndDeduplicated) {
  const auto set = GoModules::from_entries(
      {{"./a//b/", "m/ab"}, {"a\\b", " m/ab\t"}, {"../x", "m/x"}, {"tools", "  "}, {"", "shop"}, {"", "shop"}});
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.modules()[0].dir, "");
  EXPECT_EQ(set.modules()[1].dir, "../x");
  EXPECT_EQ(set.modules()[1].qname_prefix, "..::x");
  EXPECT_EQ(set.modules()[2].dir, "a/b");
  EXPECT_EQ(set.modules()[2].qname_prefix, "a::b");
  EXPECT_EQ(set.modules()[2].module_path, "m/ab");
  EXPECT_EQ(set.context_key(), "=shop;../x=m/x;a/b=m/ab");
  const auto pairs = set.iter();
  EXPECT_EQ(pairs.front(), (GoModules::Entry{".", "shop"}));
  EXPECT_EQ(set.map_import("m/ab/c", "z"), "a::b::c");
}

TEST(GoModules, KeysAndRootOnly) {
  EXPECT_EQ(GoModules::from_entries({{"", "shop"}, {"tools", "shop/tools"}}).context_key(), "=shop;tools=shop/tools");
  const auto none = GoModules::root_only("");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.context_key(), "");
  EXPECT_TRUE(GoModules::root_only(" \t").empty());
  EXPECT_EQ(GoModules::root_only("example.com/m").context_key(), "=example.com/m");
}

TEST(GoModules, SamePathInTwoDirectoriesPrefersTheImportersOwn) {
  const auto set = GoModules::from_entries({{"a", "m"}, {"b", "m"}});
  EXPECT_EQ(set.map_import("m/x", "b::cmd"), "b::x");
  EXPECT_EQ(set.map_import("m/x", "a::cmd"), "a::x");
  EXPECT_EQ(set.map_import("m/x", "c"), "a::x");  // neither contains it: the first wins
  const auto nested = GoModules::from_entries({{"", "m"}, {"b", "m"}});
  EXPECT_EQ(nested.map_import("m/x", "b::y"), "b::x");  // both contain it: the longer prefix wins
  EXPECT_EQ(nested.map_import("m/x", "y"), "x");
}
