#include <gtest/gtest.h>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/history/timeline.h"

namespace {

namespace tl = vesk_engine::timeline;
namespace st = vesk_store::timeline;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;

const std::string kSha0 = "1111111" + std::string(33, 'a');
const std::string kSha1 = "abcdef0" + std::string(33, 'b');
const std::string kSha2 = "1111111" + std::string(33, 'c');

// pkg::parse (id 99 until rev 1, then 100) calls safeParse until rev 1, then
// safeParseAsync, and itself from rev 2; safeParse uses it throughout.
tl::TimelineStore store() {
  tl::TimelineStore s;
  s.revs = {{kSha0, 10, "A"}, {kSha1, 20, "B"}, {kSha2, 30, "C"}};
  s.strings = {"pkg::parse", "lib/types.js", "pkg::safeParse", "pkg::safeParseAsync", "a::dup", "b::dup"};
  const std::uint32_t fn = nk::FUNCTION.value;
  s.nodes = {{NodeId{100}, fn, 0, 2, 157, 0, st::OPEN, {{1, NodeId{99}}}},
             {NodeId{200}, fn, 2, 2, 40, 0, st::OPEN, {}},
             {NodeId{300}, fn, 3, 0, 0, 1, st::OPEN, {}},
             {NodeId{400}, fn, 4, 0, 0, 0, st::OPEN, {}},
             {NodeId{401}, fn, 5, 0, 0, 0, st::OPEN, {}}};
  s.edges = {{NodeId{99}, NodeId{200}, ec::CALLS.value, 0, 1},
             {NodeId{100}, NodeId{300}, ec::CALLS.value, 1, st::OPEN},
             {NodeId{100}, NodeId{100}, ec::CALLS.value, 2, st::OPEN},
             {NodeId{200}, NodeId{100}, ec::USES.value, 0, st::OPEN},
             {NodeId{400}, NodeId{777}, ec::CALLS.value, 0, st::OPEN}};
  return s;
}

TEST(TimelineQueries, AsOfChoosesARevision) {
  const auto s = store();
  struct Case {
    const char* text;
    std::expected<std::uint32_t, std::string> index;
  };
  const std::string range = "in the timeline's 3 revs (1111111..1111111): give an index 0..=2 or a commit id prefix of at least 7 hex chars";
  const Case cases[] = {
      {"0", 0},
      {" 1 ", 1},
      {"+2", 2},
      {"ABCDEF0", 1},
      {"abcdef0b", 1},
      {"3", std::unexpected("no rev `3` " + range)},
      {"-1", std::unexpected("no rev `-1` " + range)},
      {"", std::unexpected("no rev `` " + range)},
      {"abcdef", std::unexpected("no rev `abcdef` " + range)},  // six digits: read as a number
      {"1234567", std::unexpected("no rev `1234567` " + range)},  // seven: a prefix, never an index
      {"1111111", std::unexpected(std::string("`1111111` names 2 revs of the timeline: give more of the commit id"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto view = tl::as_of(s, c.text);
    if (c.index) {
      ASSERT_TRUE(view) << view.error();
      EXPECT_EQ(view->rev.index, *c.index);
    } else {
      ASSERT_FALSE(view);
      EXPECT_EQ(view.error(), c.index.error());
    }
  }
  EXPECT_EQ(tl::as_of(tl::TimelineStore{}, "0").error(), "the timeline holds no revs");
  EXPECT_EQ(tl::window(tl::TimelineStore{}), "the timeline (no revs)");

  // At rev 0 the node still carries its old id, and the edge's end follows it.
  auto at0 = tl::as_of(s, "0").value();
  EXPECT_EQ(at0.ids, (std::vector<NodeId>{NodeId{99}, NodeId{200}, NodeId{400}, NodeId{401}}));
  EXPECT_EQ(at0.qnames.front(), "pkg::parse");
  EXPECT_EQ(at0.summary().to_json(),
            "{\"rev\":{\"index\":0,\"sha\":\"" + kSha0 +
                "\",\"time\":10,\"subject\":\"A\"},\"nodes\":4,\"edges\":3,\"by_category\":{\"CALLS\":2,\"USES\":1}}");
  auto at2 = tl::as_of(s, "2").value();
  EXPECT_EQ(at2.edges.size(), 4u);
  EXPECT_EQ(at2.edges[1].from, NodeId{100});
}

TEST(TimelineQueries, EdgeHistoryOfANode) {
  const auto s = store();
  const auto current = answers_fixture::merged({});
  auto rows_of = [&](std::string name, std::optional<std::string_view> category) {
    std::vector<std::string> out;
    auto answer = tl::edge_history(current, s, name, category);
    for (const auto& r : answer.results)
      out.push_back(r.category + " " + r.direction + " " + r.other_qname + " " + std::to_string(r.since.index) + ".." +
                    (r.until ? std::to_string(r.until->index) : "open") + (r.since_window_start ? " start" : ""));
    return out;
  };
  const std::vector<std::string> all = {
      "CALLS out pkg::safeParse 0..1 start",  // stored under the old id, still this node's
      "USES in pkg::safeParse 0..open start",
      "CALLS out pkg::safeParseAsync 1..open",
      "CALLS out pkg::parse 2..open",  // a self-loop is one row
  };
  EXPECT_EQ(rows_of("pkg::parse", std::nullopt), all);
  EXPECT_EQ(rows_of(" parse ", std::nullopt), all);  // the one qname ending "::parse"
  EXPECT_EQ(rows_of("pkg::parse", "calls"),
            (std::vector<std::string>{all[0], all[2], all[3]}));

  auto first = tl::edge_history(current, s, "pkg::parse", std::nullopt).results.front();
  EXPECT_EQ(first.other_kind, "FUNCTION");
  EXPECT_EQ(first.file, "lib/types.js");
  EXPECT_EQ(first.line, 40);
  EXPECT_EQ(first.tier, "derived");
  auto unknown_end = tl::edge_history(current, s, "a::dup", std::nullopt).results.front();
  EXPECT_EQ(unknown_end.other_qname, "(unknown:777)");
  EXPECT_EQ(unknown_end.other_kind, "UNKNOWN");

  struct Case {
    const char* name;
    std::optional<std::string_view> category;
    std::string reason, note;
  };
  const std::string w = "the timeline's 3 revs (1111111..1111111)";
  const Case cases[] = {
      {"pkg::parse", "bogus", "no_edges", "`bogus` is not an edge category"},
      {"pkg::safeParseAsync", "IMPORTS", "no_edges", "no IMPORTS edge touches `pkg::safeParseAsync` in " + w},
      {"b::dup", std::nullopt, "no_edges", "no edge touches `b::dup` in " + w},
      {"dup", std::nullopt, "unknown_symbol", "`dup` matches 2 qnames in " + w + " (a::dup, b::dup): give the full qname"},
      {"nothing", std::nullopt, "unknown_symbol",
       "no node of " + w + " has the qname `nothing` or a qname ending `::nothing`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = tl::edge_history(current, s, c.name, c.category);
    EXPECT_TRUE(answer.results.empty());
    ASSERT_TRUE(answer.absence);
    EXPECT_EQ(answer.absence->reason, c.reason);
    EXPECT_EQ(answer.absence->note, c.note);
  }
  EXPECT_EQ(tl::edge_history(current, s, "b::dup", std::nullopt).absence->mechanisms, std::vector<std::string>{"CALLS"});
}

}  // namespace
