#include <gtest/gtest.h>

#include <thread>

#include "vesk/code_domain/resolution_stats.h"

using namespace vesk_code_domain;
using di_stats::DiShape;

TEST(ResolutionStats, DiMarker) {
  di_stats::reset();
  EXPECT_FALSE(di_stats::take_marker({}, "web"));
  di_stats::record(DiShape::TsCtor);
  di_stats::record(DiShape::TsCtor);
  di_stats::record(DiShape::TsCtor);
  EXPECT_EQ(di_stats::take_marker({{"typescript", 3}}, "web"),
            "[di] injects refs: python=0 go=0 typescript=3 java=0 csharp=0 php=0 scala=0 (shapes: ts-ctor=3) repo=web");
  // The take emptied the counters.
  EXPECT_FALSE(di_stats::take_marker({}, "web"));

  EXPECT_EQ(di_stats::take_marker({{"kotlin", 0}, {"go", 1}, {"go", 2}, {"kotlin", 4}}, "r"),
            "[di] injects refs: python=0 go=3 typescript=0 java=0 csharp=0 php=0 scala=0 kotlin=4 (shapes: none) repo=r");
  EXPECT_EQ(di_stats::take_marker({{"kotlin", 0}, {"go", 1}}, "r"),
            "[di] injects refs: python=0 go=1 typescript=0 java=0 csharp=0 php=0 scala=0 (shapes: none) repo=r");

  di_stats::record(DiShape::KotlinField);
  di_stats::record(DiShape::JavaCtor);
  di_stats::reset();
  EXPECT_FALSE(di_stats::take_marker({}, "r"));
  di_stats::record(DiShape::KotlinField);
  di_stats::record(DiShape::JavaCtor);
  EXPECT_EQ(di_stats::take_marker({}, "r"),
            "[di] injects refs: python=0 go=0 typescript=0 java=0 csharp=0 php=0 scala=0 (shapes: java-ctor=1 "
            "kotlin-field=1) repo=r");
  EXPECT_EQ(di_stats::shape_name(DiShape::CsharpPrimaryCtor), "csharp-primary-ctor");
}

TEST(ResolutionStats, RecvIsPerThread) {
  recv_stats::reset();
  recv_stats::record();
  recv_stats::record();
  std::uint64_t other = 99;
  std::thread t([&] {
    recv_stats::record();
    other = recv_stats::take();
  });
  t.join();
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(recv_stats::take(), 2u);
  EXPECT_EQ(recv_stats::take(), 0u);
}

TEST(ResolutionStats, RecvMarker) {
  EXPECT_FALSE(recv_stats::marker_line({{"go", 0}}, {{"elixir", 0}}, "r"));
  EXPECT_EQ(recv_stats::marker_line({{"go", 2}}, {}, "r"),
            "[recv] receiver-typed calls bound: csharp=0 java=0 typescript=0 python=0 ruby=0 go=2 dart=0 rust=0 "
            "(fields: csharp=0 java=0 typescript=0 python=0 ruby=0 go=0 dart=0 rust=0) repo=r");
  EXPECT_EQ(recv_stats::group(recv_stats::tally({{"swift", 0}, {"kotlin", 3}})),
            "csharp=0 java=0 typescript=0 python=0 ruby=0 go=0 dart=0 rust=0 kotlin=3");
}
