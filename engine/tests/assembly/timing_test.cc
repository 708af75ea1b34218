/*
 * Pins the exact text of the timing output: durations printed as milliseconds with one decimal,
 * then the repo, build and persist lines that embed them. A change of wording, field order or
 * rounding fails here.
 */
#include "vesk/engine/assembly/timing.h"

#include <gtest/gtest.h>

using namespace vesk_engine::assembly::timing;
using namespace std::chrono_literals;

TEST(Timing, DurationTextTruncatesToTenths) {
  struct Case {
    Duration d;
    const char* text;
  };
  // Digits past the first decimal are dropped, not rounded: 1999999ns is 1.999999ms and prints
  // 1.9ms. The small negative value must print without a minus sign.
  const Case cases[] = {
      {1234567890ns, "1234.5ms"}, {1999999ns, "1.9ms"}, {999us, "0.9ms"}, {99us, "0.0ms"},
      {0ns, "0.0ms"},             {3600s, "3600000.0ms"}, {100us, "0.1ms"}, {-5ns, "0.0ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.d), c.text) << c.d.count();
}

TEST(Timing, RepoAndBuildLines) {
  PhaseTimes p{1ms, 2ms, 3ms, 4ms, 5ms};
  EXPECT_EQ(p.repo_marker("./repo"),
            "[timing] repo=./repo walk=1.0ms parse=2.0ms const_scan=3.0ms grafts=4.0ms language_build=5.0ms");

  BuildTimes b;
  b.repos = 2;
  b.resolve = 10ms;
  b.post = 20ms;
  b.finalize = 30ms;
  b.total = 1s;
  // A merge: no external_cells part; no pass: slowest "none".
  EXPECT_EQ(b.marker(),
            "[timing] build repos=2 resolve=10.0ms post=20.0ms finalize=30.0ms total=1000.0ms slowest_pass=none");
  // Once set, the optional part appears between finalize and total; 250us is 0.25ms and is cut to
  // 0.2ms.
  b.external_cells = 250us;
  b.slowest_pass = std::make_pair(std::string("http_resolver"), 7ms);
  EXPECT_EQ(b.marker(),
            "[timing] build repos=2 resolve=10.0ms post=20.0ms finalize=30.0ms external_cells=0.2ms total=1000.0ms "
            "slowest_pass=http_resolver:7.0ms");
}

TEST(Timing, PersistLineShowsInvalidBytesAsReplacement) {
  EXPECT_EQ(persist_marker("py", 1500us, std::filesystem::path("/r/.vesk/graph")),
            "[timing] persist writer=py 1.5ms dir=/r/.vesk/graph");
  // The lone 0xFF byte is not valid UTF-8, so the line carries U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(persist_marker("rebuild", 0ns, std::filesystem::path("/r/\xff/g")),
            "[timing] persist writer=rebuild 0.0ms dir=/r/\xEF\xBF\xBD/g");
}
