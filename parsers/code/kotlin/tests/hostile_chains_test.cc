// Long method chains and deeply nested calls in Kotlin bodies: one link per
// line, as formatted code would have them.
#include <chrono>
#include <string>

#include "fixtures/cpu_clock.h"
#include "kotlin_test_util.h"

namespace kotlin_hostile_chains {
namespace {

TEST(KotlinHostile, LongChainsAndNestedCallsStayFast) {
  const struct {
    const char* imports;
    const char* head;
    const char* link;
    const char* tail;
    int closers;
  } shapes[] = {
      {"", "repo", "\n        .find(\"/x\")", "", 0},
      {"import io.ktor.client.request.*\n", "client", "\n        .request(\"/r\")", "", 0},
      {"", "", "f(\n", ")", 20000},
  };
  for (const auto& s : shapes) {
    std::string body = s.head;
    for (int i = 0; i < 20000; ++i) body += s.link;
    if (s.closers) body += "1";
    for (int i = 0; i < s.closers; ++i) body += s.tail;
    const auto start = vesk_testing::thread_cpu_clock::now();
    auto r = kotlin_test::kt_parse(std::string(s.imports) + "\nfun f() {\n    " + body + "\n}\n");
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(10)) << s.link;
    EXPECT_FALSE(r.fp.calls.empty()) << s.link;
  }
}

}  // namespace
}  // namespace kotlin_hostile_chains
