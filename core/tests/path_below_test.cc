#include "vesk/core/path_below.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(PathBelow, FolderAndWhatLiesBelowIt) {
  struct Case {
    std::string_view path, dir;
    bool at_or_below, below;
  };
  const Case cases[] = {
      {"app", "app", true, false},             // the folder itself
      {"app/x.ts", "app", true, true},
      {"app/a/b/c.ts", "app", true, true},
      {"app/a", "app/a", true, false},
      {"apple/x.ts", "app", false, false},     // a common prefix is no folder
      {"apple", "app", false, false},
      {"ap", "app", false, false},             // shorter than the folder
      {"src/app/x.ts", "app", false, false},   // the folder elsewhere in the path
      {"app", "app/x.ts", false, false},       // above, not below
      {"x.ts", "", true, true},                // the empty folder is the root
      {"a/b", "", true, true},
      {"", "", true, false},
      {"", "app", false, false},
      {"app/", "app/", true, false},           // a trailing "/" is a byte of the name
      {"app/x", "app/", false, false},
      {"/api/users", "/api", true, true},      // URL paths read the same way
      {"/apiv2", "/api", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk_core::path_at_or_below(c.path, c.dir), c.at_or_below) << c.path << " in " << c.dir;
    EXPECT_EQ(vesk_core::path_below(c.path, c.dir), c.below) << c.path << " below " << c.dir;
  }
}
