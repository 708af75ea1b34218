// Runs this test binary again with VESK_THREADS=1 (the pool size is fixed once
// per process) and checks what a walk reports there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../code-domain/tests/walk_tree.h"
#include "fixtures/child_run.h"
#include "vesk/engine/walk/parallel.h"
#include "vesk/engine/walk/walk.h"

namespace par = vesk_engine::parallel;

// Also meaningful on its own: maps and walks report the process's pool size.
TEST(ThreadCount, WalkAndMapsReportThePoolSize) {
  WalkTree t;
  for (int i = 0; i < 30; ++i) t.file("src/f" + std::to_string(i) + ".py", "x = 1");
  const std::size_t n = par::threads();
  std::fprintf(stderr, "pool size %zu\n", n);
  testing::internal::CaptureStderr();
  const auto result = vesk_engine::walk::walk_source_files(t.root());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.sources.size(), 30u);
  for (std::size_t i = 1; i < result.sources.size(); ++i) EXPECT_LT(result.sources[i - 1].first, result.sources[i].first);
  EXPECT_NE(err.find(": read 30 files on " + std::to_string(n) + " threads (md 0, json 0, source 30)"),
            std::string::npos)
      << err;
  std::vector<int> items(10, 1);
  EXPECT_EQ(par::par_map_ordered(items, [](const int& v) { return v; }).second, n);
}

TEST(ThreadCount, VeskThreadsOneRunsWithoutAPool) {
  if (const char* v = std::getenv("VESK_THREADS"); v && std::string(v) == "1") GTEST_SKIP() << "already the child";
  const vesk_test::ChildRun child = vesk_test::run_self("VESK_THREADS=1", "ThreadCount.WalkAndMapsReportThePoolSize");
  EXPECT_TRUE(child.ok) << child.out;
  EXPECT_NE(child.out.find("pool size 1\n"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
