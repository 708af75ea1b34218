/*
 * Checks what a split answer looks like from outside: default arguments, the query text echoed in
 * an absence, JSON keys, row writers and the stderr marker line. The answers are filled in by hand
 * or come from the empty-answer builder, so no cut is planned here. Where key order matters the
 * raw writer text is compared, because nlohmann sorts object keys when it parses.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/splits.h"

namespace splits_answer_test {

using answers_fixture::merged;
using answers_fixture::Repo;
using vesk_engine::splits::CutEdge;
using vesk_engine::splits::SplitAnswer;
using vesk_engine::splits::SplitArgs;
namespace sp = vesk_engine::splits;

TEST(SplitArgs, DefaultsPlanTwoModulePartsAtATenthShare) {
  const SplitArgs a;
  EXPECT_EQ(a.quotient, "module");
  EXPECT_EQ(a.parts, 2u);
  EXPECT_EQ(a.min_share, 0.1);
  EXPECT_EQ(a.seed, 42u);
  EXPECT_EQ(a.max_cut_edges, 50u);
  EXPECT_EQ(a.surface, "engine");
  EXPECT_FALSE(a.scope || a.source || a.sink);
}

// The query text repeats the arguments before any clamping: 20 parts and a NaN share appear as
// given. The quotient and the anchors lose their outer spaces, the quotient keeps its case, and
// the scope keeps its leading space. Unset optional pieces are left out altogether, so `zero`
// prints a sink without a source.
TEST(SplitQuery, ArgumentsPrintAsPassedWithOptionalPiecesInOrder) {
  struct Case {
    SplitArgs args;
    std::string want;
  };
  SplitArgs all;
  all.quotient = "  Modules ";
  all.parts = 20;
  all.min_share = std::numeric_limits<double>::quiet_NaN();
  all.scope = " svc/a";
  all.source = " a.ts ";
  all.sink = "b";
  SplitArgs zero;
  zero.min_share = 0;
  zero.sink = "x";
  const Case cases[] = {
      {SplitArgs{}, "quotient=module parts=2 min_share=0.1 seed=42"},
      {all, "quotient=Modules parts=20 min_share=NaN seed=42 scope= svc/a source=a.ts sink=b"},
      {zero, "quotient=module parts=2 min_share=0 seed=42 sink=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sp::query_text(c.args), c.want);
}

TEST(SplitEmpty, WritesEveryKeyWithAnEmptyPlanAndANoMatchAbsence) {
  Repo r;
  r.fn(1, "a::f", vesk_core::node_kind::FUNCTION);
  const auto graph = merged({r});
  // The empty-answer builder reports the absence on stderr, so the capture has to start before the
  // call.
  testing::internal::CaptureStderr();
  const SplitAnswer a = sp::empty(graph, SplitArgs{}, "global", "none", 0, "nothing to split");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[absence] primitive=splits reason=no_match"), std::string::npos) << err;

  const auto j = nlohmann::json::parse(a.to_json());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // nlohmann sorts object keys; the writer's order is checked on the text below.
  EXPECT_EQ(keys.size(), 14u);
  const std::string text = a.to_json();
  std::size_t at = 0;
  // Each search starts where the previous key was found, so the loop checks order as well as
  // presence.
  for (const char* k : {"mode", "quotient", "units", "parts", "cut_weight", "global_min_weight", "balanced",
                        "cut_edges_total", "cut_edges", "arch", "shared_writes", "cycles", "tier", "absence"}) {
    const std::size_t next = text.find(fmt::format("\"{}\":", k), at);
    ASSERT_NE(next, std::string::npos) << k;
    at = next;
  }
  EXPECT_EQ(j["balanced"], false);
  EXPECT_EQ(j["tier"], "heuristic");
  // The top-level quotient is the name passed to the builder, while the absence query is printed
  // from the arguments and still says module.
  EXPECT_EQ(j["quotient"], "none");
  for (const char* list : {"parts", "cut_edges", "arch", "shared_writes", "cycles"}) EXPECT_EQ(j[list].size(), 0u);
  EXPECT_EQ(j["absence"]["reason"], "no_match");
  EXPECT_EQ(j["absence"]["query"], "quotient=module parts=2 min_share=0.1 seed=42");
  EXPECT_EQ(j["absence"]["note"], "nothing to split");
  const auto& mech = j["absence"]["mechanisms"];
  ASSERT_EQ(mech.size(), 24u);
  EXPECT_EQ(mech.front(), "DEFINES");
  EXPECT_EQ(mech[8], "QUEUE_FLOWS");
  EXPECT_EQ(mech.back(), "NAVIGATES_TO");
}

TEST(SplitMarker, CountsTotalsNotListedRowsAndNamesTheSurface) {
  SplitAnswer a;
  a.mode = "global";
  a.quotient = "module";
  a.units = 7;
  a.parts.resize(3);
  a.cut_weight = 9;
  a.global_min_weight = 4;
  a.balanced = true;
  // The total is 120 but only 50 rows are listed; the marker must print 120.
  a.cut_edges_total = 120;
  a.cut_edges.resize(50);
  a.cycles.resize(1);
  EXPECT_EQ(sp::marker_line(a, ""),
            "[splits] mode=global quotient=module units=7 parts=3 cut_weight=9 global_min=4 balanced=true "
            "cut_edges=120 shared_writes=0 part_cycles=1 surface=engine");
  testing::internal::CaptureStderr();
  // Finishing prints the marker plus one newline and hands back an equal answer.
  const SplitAnswer back = sp::finish(a, "py");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), sp::marker_line(a, "py") + "\n");
  EXPECT_EQ(back, a);
}

TEST(SplitRows, CutEdgeAndCheckRowsWriteTheirKeysInOrder) {
  CutEdge e{"a::f", "b::g", "CALLS", 0, 1, 4, std::string("a.ts"), 3, std::string("evidence")};
  // Parsing and dumping sorts the keys, so this comparison covers names and values; the two rows
  // below are compared as raw text and pin the written order.
  EXPECT_EQ(nlohmann::json::parse([&] {
              vesk_core::json::Writer w;
              e.write(w);
              return w.take();
            }())
                .dump(),
            R"({"basis":"evidence","category":"CALLS","file":"a.ts","from_part":0,"from_qname":"a::f","line":3,)"
            R"("to_part":1,"to_qname":"b::g","weight":4})");
  sp::SharedWrite s;
  s.entity.qname = "db::t";
  s.kind = "DATA_ENTITY";
  s.parts = {0, 1, 2};
  s.modes = {{2, "read"}};
  // The writers list stays empty here: the total is a field of its own and is not counted from the
  // rows.
  s.writers_total = 7;
  s.tier = "derived";
  vesk_core::json::Writer w;
  s.write(w);
  const std::string text = w.take();
  EXPECT_NE(text.find(R"("parts":[0,1,2],"modes":[[2,"read"]],"writers":[],"writers_total":7,"tier":"derived")"),
            std::string::npos)
      << text;
  sp::ArchDiff d{1, {"svc"}, "splits_service"};
  vesk_core::json::Writer w2;
  d.write(w2);
  EXPECT_EQ(w2.take(), R"({"part":1,"services":["svc"],"verdict":"splits_service"})");
}

}  // namespace splits_answer_test
