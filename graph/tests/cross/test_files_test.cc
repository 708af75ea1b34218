#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/graph/cross/test_code.h"

namespace vc = vesk_code_domain::vesk_config;
using vesk_graph::test_code::TestFiles;

// One answer for every test-code mark: the test paths, the overlay's
// declared patterns, and the nearest project's test mark (a project folder
// inside a test project's folder is its own).
TEST(TestFiles, EveryMarkAnswersThroughOnePredicate) {
  const TestFiles files(vc::WalkConfig{{}, {"qa/", "*.check.ts", "!qa/keep.js"}}.tests_matcher(),
                        {{"Harness", true}, {"Harness/Tool", false}, {"Api", false}});
  struct Case {
    const char* file;
    bool test;
  } cases[] = {
      {"src/orders.spec.ts", true},       // a test file name
      {"__tests__/orders.ts", true},      // a test folder
      {"qa/aaa_balance.js", true},        // a declared folder
      {"src/audit.check.ts", true},       // a declared pattern
      {"qa/keep.js", false},              // negated in the declaration
      {"Harness/Fakes.cs", true},         // a test project
      {"Harness/Tool/Program.cs", false}, // a project of its own inside it
      {"HarnessX/Fakes.cs", false},       // another folder that shares the name's start
      {"Api/Program.cs", false},
      {"src/qa.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files(c.file), c.test) << c.file;
  EXPECT_TRUE(files.beyond_paths());

  const TestFiles paths_only;
  EXPECT_FALSE(paths_only.beyond_paths());
  EXPECT_TRUE(paths_only("src/orders.spec.ts"));
  EXPECT_FALSE(paths_only("qa/aaa_balance.js"));
  // A project that marks no test project marks nothing beyond the paths.
  EXPECT_FALSE(TestFiles(std::nullopt, {{"Api", false}}).beyond_paths());
}
