/*
 * Tests how free text such as a stack trace, a diff or a test id is turned into graph nodes. The
 * early tests cover the string helpers, the guess of the signal kind and the parsers that turn
 * text into file and line pairs. The later ones run a Resolver over one sample graph, where those
 * pairs are matched against POSITION cells and test ids against names. The last test checks the
 * entry points and the counters they print to stderr.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/query/signals.h"

using namespace vesk_graph::signal;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
using Ids = std::vector<NodeId>;
using Frames = std::vector<FramePos>;

namespace {
// An empty file leaves the node without a POSITION cell, so it can be found by name but not by
// file and line. The JSON is written without spaces after the colons, the form that json_num_field
// reads. The short name is the part after the last "::", so src::y::g is recorded as g.
void add(RepoGraph& g, std::uint64_t id, std::string qname, vesk_core::NodeKindId kind, std::string file = "",
         std::uint32_t start = 0, std::uint32_t end = 0) {
  vesk_core::Node n{NodeId{id}, g.repo, Confidence::Strong, {}};
  if (!file.empty()) {
    n.cells.push_back(Cell{ct::POSITION, CellPayload::json(fmt::format(
                                             R"({{"file":"{}","start_line":{},"end_line":{}}})", file, start, end))});
  }
  g.nodes.push_back(std::move(n));
  const auto cut = qname.rfind("::");
  g.nav.record(NodeId{id}, cut == std::string::npos ? qname : qname.substr(cut + 2), qname, kind);
}

// Line ranges nest and base names repeat: 21 lies inside 20, 51 inside 50, and util.py exists
// under both src/a and lib. The frame tests depend on these overlaps, so changing a range can
// change which node wins.
MergedGraph sample() {
  RepoGraph r;
  r.repo = vesk_core::RepoId{1};
  add(r, 10, "src::app::views", nk::MODULE, "src/app/views.py", 0, 100);
  add(r, 11, "src::app::views::index", nk::FUNCTION, "src/app/views.py", 40, 45);
  add(r, 20, "src::a::util::Klass", nk::CLASS, "src/a/util.py", 0, 99);
  add(r, 21, "src::a::util::Klass::m", nk::METHOD, "src/a/util.py", 10, 20);
  add(r, 30, "lib::util::helper", nk::FUNCTION, "lib/util.py", 5, 12);
  add(r, 40, "src::x::f", nk::FUNCTION, "/abs/src/x.ts", 15, 18);
  add(r, 50, "src::y", nk::MODULE, "src/y.py", 0, 30);
  add(r, 51, "src::y::g", nk::FUNCTION, "src/y.py", 10, 14);
  add(r, 60, "tests::test_api::TestUser::test_create", nk::METHOD);
  add(r, 61, "test_only_name", nk::FUNCTION);
  // A POSITION cell in Text form is not used by the resolver.
  vesk_core::Node text_pos{NodeId{70}, r.repo, Confidence::Strong,
                           {Cell{ct::POSITION, CellPayload::text(R"({"file":"t.py","start_line":0,"end_line":9})")}}};
  r.nodes.push_back(text_pos);
  MergedGraph g;
  g.repos.push_back(std::move(r));
  return g;
}
}  // namespace

TEST(Signals, SupportingOperations) {
  // Outer blanks are trimmed, backslashes become slashes and repeated leading "./" parts are
  // dropped, but "../" stays because removing it would name another path.
  EXPECT_EQ(normalize_query_path("  ./.\\src\\x.py "), "src/x.py");
  EXPECT_EQ(normalize_query_path("././a"), "a");
  EXPECT_EQ(normalize_query_path("../a"), "../a");
  EXPECT_EQ(vesk_graph::signal::basename("a/b\\c.py"), "c.py");
  EXPECT_EQ(vesk_graph::signal::basename("c.py"), "c.py");
  EXPECT_EQ(vesk_graph::signal::basename("a/"), "");
  EXPECT_TRUE(path_tail_matches("src/x.py", "x.py"));
  // A tail must begin at a path separator, so x.py does not match inside ax.py. Either argument
  // may be the longer one, but an empty path matches nothing.
  EXPECT_FALSE(path_tail_matches("src/ax.py", "x.py"));
  EXPECT_FALSE(path_tail_matches("src/x.py", ""));
  EXPECT_TRUE(path_tail_matches("x.py", "a/b/x.py"));
  EXPECT_TRUE(path_tail_matches("x.py", "x.py"));
  EXPECT_EQ(json_num_field(R"({"start_line":12,"end_line":4294967296})", "start_line"), 12u);
  // 4294967296 is 2^32, one more than 32 bits can hold, so the field counts as absent instead of
  // wrapping to 0.
  EXPECT_FALSE(json_num_field(R"({"start_line":12,"end_line":4294967296})", "end_line"));
  EXPECT_FALSE(json_num_field(R"({"start_line": 12})", "start_line"));
}

TEST(Signals, SniffKind) {
  EXPECT_EQ(sniff_signal_kind("--- a/x\n+++ b/x\n"), "diff");
  EXPECT_EQ(sniff_signal_kind("Traceback:\n  File \"src/app/views.py\", line 42, in index"), "stacktrace");
  EXPECT_EQ(sniff_signal_kind("tests/test_api.py::TestUser::test_create"), "test");
  // The same test id followed by more words is no longer taken as a test.
  EXPECT_EQ(sniff_signal_kind("tests/test_api.py::TestUser::test_create failed badly"), "stacktrace");
  EXPECT_EQ(sniff_signal_kind("main.go:88"), "stacktrace");
}

TEST(Signals, FrameParsing) {
  EXPECT_EQ(stacktrace_frames("  File \"src/app/views.py\", line 42, in index"), (Frames{{"src/app/views.py", 42}}));
  EXPECT_EQ(stacktrace_frames("    at f (/srv/app/src/routes.ts:17:9)"), (Frames{{"/srv/app/src/routes.ts", 17}}));
  EXPECT_EQ(stacktrace_frames("\t/home/u/svc/main.go:88 +0x1d"), (Frames{{"/home/u/svc/main.go", 88}}));
  // A URL with a number after its path must not be taken for a source frame.
  EXPECT_EQ(stacktrace_frames("GET http://host/path:12"), Frames{});
  EXPECT_EQ(stacktrace_frames("\tat com.acme.Foo.bar(Bar.java:42)"), (Frames{{"Bar.java", 42}}));
  EXPECT_EQ(stacktrace_frames("thread panicked at src/main.rs:10:5:"), (Frames{{"src/main.rs", 10}}));
  // A line number that is too large drops only its own frame; parsing goes on to c.py.
  EXPECT_EQ(stacktrace_frames("a.py:1, b.py:99999999999, c.py:3"), (Frames{{"a.py", 1}, {"c.py", 3}}));
}

TEST(Signals, DiffParsing) {
  // Counting starts at the new-file line of the hunk header: the context line is 12, so the added
  // one is 13.
  EXPECT_EQ(diff_changed_lines("--- a/f.py\n+++ b/f.py\n@@ -1 +12,2 @@\n ctx\n+added\n"), (Frames{{"f.py", 13}}));
  // Text after the tab and the carriage returns are not part of the path. The removed line does
  // not advance the count, but the blank line does, so the additions fall on 3 and 5.
  EXPECT_EQ(diff_changed_lines("+++ b/f.py\t2024-01-01\r\n@@ -3,2 +3,3 @@\r\n-gone\r\n+new\r\n\r\n+more\r\n"),
            (Frames{{"f.py", 3}, {"f.py", 5}}));
  EXPECT_EQ(diff_changed_lines("--- a/src/x.py\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n"), Frames{});
  EXPECT_EQ(diff_changed_lines("+orphan\n"), Frames{});
}

TEST(Signals, ResolvesFrames) {
  MergedGraph g = sample();
  Resolver r(g);
  EXPECT_EQ(r.resolve("  File \"src/app/views.py\", line 42, in index", "stacktrace"), Ids{NodeId{11}});
  // Both frames fall within node 40's range of 15 to 18, and the node is returned once.
  EXPECT_EQ(r.resolve("Error\n    at f (/abs/src/x.ts:17:9)\n    at f (/abs/src/x.ts:18:1)", "auto"), Ids{NodeId{40}});
  // Innermost entry wins: the method inside the class.
  EXPECT_EQ(r.resolve_frame("src/a/util.py", 16), NodeId{21});
  // Path tail match beats a smaller base-name-only match.
  const auto before = r.path_suffix;
  EXPECT_EQ(r.resolve_frame("src/a/util.py", 11), NodeId{21});
  // The counters add up over the Resolver's lifetime, so the test compares against a value saved
  // before the call.
  EXPECT_EQ(r.path_suffix, before + 1);
  // No tail match: the smaller span among base-name matches (lib/util.py 5-12).
  const auto fb = r.basename_fallback;
  EXPECT_EQ(r.resolve_frame("other/util.py", 11), NodeId{30});
  EXPECT_EQ(r.basename_fallback, fb + 1);
  // Node 70 covers this line, but its position is stored as Text, so nothing is found.
  EXPECT_FALSE(r.resolve_frame("t.py", 1));
  EXPECT_FALSE(r.resolve_frame("nowhere.py", 1));
  EXPECT_EQ(r.resolve("x", "Stacktrace"), Ids{});
  EXPECT_EQ(r.resolve("x", "other"), Ids{});
}

TEST(Signals, ResolvesDiffsAndFileLists) {
  MergedGraph g = sample();
  Resolver r(g);
  // The added line is 13, inside both module 50 (0 to 30) and function 51 (10 to 14); the inner
  // one is returned.
  EXPECT_EQ(r.resolve("--- a/src/y.py\n+++ b/src/y.py\n@@ -1 +12,2 @@\n ctx\n+added\n", "auto"), Ids{NodeId{51}});
  // A deleted file: nothing collected, so the text is read as a file list.
  EXPECT_EQ(r.resolve("--- a/src/y.py\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n", "diff"), (Ids{NodeId{50}, NodeId{51}}));
}

TEST(Signals, ResolvesTestIds) {
  MergedGraph g = sample();
  Resolver r(g);
  // The path form with slashes and .py is not node 60's qualified name, so it resolves without
  // raising the exact-match counter. The "::" form below equals that name and raises it.
  EXPECT_EQ(r.resolve("tests/test_api.py::TestUser::test_create", "auto"), Ids{NodeId{60}});
  EXPECT_EQ(r.exact_qname_hits, 0u);
  EXPECT_EQ(r.resolve("tests::test_api::TestUser::test_create", "test"), Ids{NodeId{60}});
  EXPECT_EQ(r.exact_qname_hits, 1u);
  // Two tokens that lead to the same node give one result, and an id with nothing after "::" gives
  // none.
  EXPECT_EQ(r.resolve("x.py::test_only_name a.py::test_only_name", "test"), Ids{NodeId{61}});
  EXPECT_EQ(r.resolve("x.py::", "test"), Ids{});
}

TEST(Signals, EntryPointsPrintCounters) {
  MergedGraph g = sample();
  testing::internal::CaptureStderr();
  Ids one = resolve_signal(g, "  File \"src/app/views.py\", line 42, in index", "auto");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[resolve] file signal: path-suffix=1 basename-fallback=0\n");
  EXPECT_EQ(one, Ids{NodeId{11}});

  testing::internal::CaptureStderr();
  // Results stay aligned with the input: items that resolve to nothing, including one of unknown
  // kind, keep an empty list in their place.
  auto many = resolve_signals(g, {{"nothing here", "stacktrace"},
                                  {"tests::test_api::TestUser::test_create", "test"},
                                  {"x", "bogus"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[resolve] batch items=3 resolved=1 path-suffix=0 basename-fallback=0 exact-qname=1\n");
  EXPECT_EQ(many, (std::vector<Ids>{{}, {NodeId{60}}, {}}));

  testing::internal::CaptureStderr();
  // An empty batch prints no summary line at all.
  EXPECT_TRUE(resolve_signals(g, {}).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  resolve_signal(g, "tests::test_api::TestUser::test_create", "test");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[resolve] test-id exact-qname tokens=1\n");
}
