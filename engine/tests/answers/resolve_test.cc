/*
 * Checks how a pasted signal (stack trace, diff or test ids), a seed name and a documentation
 * query are turned into graph nodes. Each test builds a small graph whose positions and edges
 * decide the result, runs one lookup through a wrapper that captures stderr, and compares rows,
 * absence and diagnostic lines. The signal and documentation lookups share one answer type, so
 * both wrappers return the same struct. Much of the weight lies on empty answers, where the reason
 * and note must tell apart a cut by top_k, a scope that removed everything and a lookup that found
 * nothing.
 */
#include "vesk/engine/answers/resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "vesk/engine/docs/governing_docs.h"

namespace {

using namespace answers_fixture;
using namespace vesk_engine::answers;
using vesk_engine::docs::governing_docs_with_live;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// Ends the note for a valid signal kind; an unknown kind gets a different sentence without it.
const std::string TAIL = "; none resolved to a node in this graph";

TEST(SignalNote, CountsByKind) {
  // One line ends in \r\n and the others in \n, so frame counting has to cope with both.
  const std::string py = "Traceback (most recent call last):\n  File \"app/a.py\", line 3, in f\n    x()\r\n"
                         "  File \"app/b.py\", line 9, in g\n";
  // A diff note counts added lines when there are some under a file header: `+a`, `+b` and `+`
  // make 3, and the `+++` header is not one of them. Otherwise it counts paths, so `+stray` before
  // its header leaves 1 path, and /dev/null is never a path. Auto reads `a::b c::d` as a
  // stacktrace with 0 frames. Kind names are case-sensitive, so `Auto` is refused.
  const struct {
    std::string text;
    std::string kind;
    std::string note;
  } cases[] = {
      {py, "stacktrace", "the stacktrace signal held 2 stack frames" + TAIL},
      {py, "auto", "the stacktrace signal (auto-detected) held 2 stack frames" + TAIL},
      {"  at com.acme.Foo.run(Foo.java:42)", "stacktrace", "the stacktrace signal held 1 stack frame" + TAIL},
      {"    at run (/srv/app.js:10:5)", "stacktrace", "the stacktrace signal held 1 stack frame" + TAIL},
      {"version:1.2 a.:12 .x: b.c:x", "stacktrace", "the stacktrace signal held 0 stack frames" + TAIL},
      {"File \"noline.py\" in f", "stacktrace", "the stacktrace signal held 0 stack frames" + TAIL},
      {"main.go:12 +0x1d\nutil.go:3", "auto", "the stacktrace signal (auto-detected) held 2 stack frames" + TAIL},
      {"--- a/src/old.py\n+++ /dev/null\n+x\n", "diff", "the diff signal held 1 path" + TAIL},
      {"+++ b/src/x.py\t2024-01-01\n+a\n+b\n c\n+\n", "diff", "the diff signal held 3 added lines" + TAIL},
      {"+stray\n+++ b/x.py\n", "auto", "the diff signal (auto-detected) held 1 path" + TAIL},  // the header line
      {"+stray\n+++ /dev/null\n", "auto", "the diff signal (auto-detected) held 0 paths" + TAIL},
      {"src/a.py\nREADME\n\nlib/b.ts\n", "diff", "the diff signal held 2 paths" + TAIL},
      {"tests/test_a.py::test_one tests/test_b.py::test_two", "test", "the test signal held 2 test ids" + TAIL},
      {"tests/test_a.py::test_one", "test", "the test signal held 1 test id" + TAIL},
      {" tests/test_a.py::test_one\n", "auto", "the test signal (auto-detected) held 1 test id" + TAIL},
      {"a::b c::d", "auto", "the stacktrace signal (auto-detected) held 0 stack frames" + TAIL},
      {"x", "trace", "`trace` is not a signal kind (stacktrace, test, diff or auto), so nothing was resolved"},
      {"x", "Auto", "`Auto` is not a signal kind (stacktrace, test, diff or auto), so nothing was resolved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.kind);
    EXPECT_EQ(signal_note(c.text, c.kind), c.note);
  }
  // A hunk header is enough to make a diff, even on the second line and without any file header.
  EXPECT_EQ(detect_signal_kind("x\n@@ -1 +1 @@"), "diff");
  EXPECT_EQ(detect_signal_kind("Error\n  at f (x.js:1:1)"), "stacktrace");
}

// f (src/x.ts lines 10-20, 1-based 11-21) calls g (src/y.ts 1-based 1-5); h in lib/x.ts.
MergedGraph signal_graph() {
  Repo r;
  r.fn(1, "m::f", nk::FUNCTION, {position("src/x.ts", 10, 20)});
  r.fn(2, "m::g", nk::FUNCTION, {position("src/y.ts", 0, 4)});
  r.fn(3, "m::h", nk::FUNCTION, {position("lib/z.ts", 0, 4)});
  r.edge(1, 2, ec::CALLS).edge(3, 2, ec::CALLS).edge(1, 3, ec::CALLS);
  return merged({std::move(r)});
}

const std::string TRACE = "Error: boom\n    at g (/abs/path/src/y.ts:2:1)\n    at f (/abs/path/src/x.ts:12:5)\n";

struct ResolveOut {
  vesk_engine::absence::Answer<LocatedNode> answer;
  std::string err;
};

// The live set is passed in and not computed from the graph, so a test decides by itself which
// rows are marked live; by default none are.
ResolveOut resolve(const MergedGraph& g, std::string_view text, std::string_view kind, std::optional<std::uint64_t> top_k,
            std::optional<std::string_view> scope, const LiveSet& live = {}) {
  testing::internal::CaptureStderr();
  auto a = resolve_signal_located_with_live(g, live, text, kind, top_k, scope);
  return {std::move(a), testing::internal::GetCapturedStderr()};
}

TEST(Resolve, RowsKeepSignalOrderWithScores) {
  const MergedGraph g = signal_graph();
  // Only f is put in the live set, so the two rows must differ in their live flag.
  const ResolveOut o = resolve(g, TRACE, "auto", std::nullopt, std::nullopt, LiveSet{NodeId{1}});
  ASSERT_EQ(o.answer.results.size(), 2u);
  EXPECT_EQ(o.answer.results[0].qname, "m::g");
  EXPECT_EQ(o.answer.results[0].file, "src/y.ts");
  EXPECT_EQ(o.answer.results[0].line, 1);
  EXPECT_FALSE(o.answer.results[0].live);
  EXPECT_EQ(o.answer.results[1].qname, "m::f");
  EXPECT_TRUE(o.answer.results[1].live);
  // Scores are only required to be positive; the order of the rows comes from the frames, with g
  // named first.
  EXPECT_GT(o.answer.results[0].score, 0.0);
  EXPECT_GT(o.answer.results[1].score, 0.0);
  EXPECT_FALSE(o.answer.absence.has_value());
  EXPECT_NE(o.err.find("[live] annotate surface=resolve rows=2 live=1 entry_kinds=11\n"), std::string::npos);
}

TEST(Resolve, EmptyAnswers) {
  const MergedGraph g = signal_graph();
  // Both frames do resolve, and the limit of 0 then removes them. The note has to say so, since
  // no_match alone would read as if nothing had been found.
  const ResolveOut cut = resolve(g, TRACE, "stacktrace", 0, std::nullopt);
  ASSERT_TRUE(cut.answer.absence.has_value());
  EXPECT_EQ(cut.answer.absence->reason, "no_match");
  EXPECT_EQ(cut.answer.absence->note, "top_k 0 kept none of the 2 resolved nodes");
  const ResolveOut one = resolve(g, "at f (/abs/path/src/x.ts:12:5)", "stacktrace", 0, std::nullopt);
  EXPECT_EQ(one.answer.absence->note, "top_k 0 kept none of the 1 resolved node");
  EXPECT_EQ(resolve(g, TRACE, "stacktrace", 1, std::nullopt).answer.results.size(), 1u);

  // Both nodes lie under src, so the scope lib removes both. Each has a file, hence unlocatable=0.
  const ResolveOut scoped = resolve(g, TRACE, "auto", std::nullopt, std::string_view("lib"));
  EXPECT_TRUE(scoped.answer.results.empty());
  EXPECT_EQ(scoped.answer.absence->reason, "no_match");
  EXPECT_EQ(scoped.answer.absence->note, "2 results outside scope `lib`");
  EXPECT_NE(scoped.err.find("[scope] resolve scope=lib: 2 -> 0 (unlocatable=0)"), std::string::npos);
  EXPECT_NE(scoped.err.find("[live] annotate surface=resolve rows=0 live=0 entry_kinds=11"), std::string::npos);

  // The frame is well formed and counted, but its file is not in the graph, so the reason is
  // no_signal_match and not no_match.
  const ResolveOut none = resolve(g, "at q (/x/nowhere.rb:1:1)", "auto", std::nullopt, std::nullopt);
  EXPECT_EQ(none.answer.absence->reason, "no_signal_match");
  EXPECT_EQ(none.answer.absence->note,
            "the stacktrace signal (auto-detected) held 1 stack frame; none resolved to a node in this graph");
  // The absence carries the signal text as it was given.
  EXPECT_EQ(none.answer.absence->query, "at q (/x/nowhere.rb:1:1)");
  EXPECT_NE(none.err.find("[absence] primitive=resolve reason=no_signal_match mechanisms=-"), std::string::npos);
  // A scope that had nothing to remove is not a scope-emptied answer.
  const ResolveOut none_scoped = resolve(g, "at q (/x/nowhere.rb:1:1)", "auto", std::nullopt, std::string_view("lib"));
  EXPECT_EQ(none_scoped.answer.absence->reason, "no_signal_match");
}

TEST(ResolveSeed, QnameFirstThenScopeNarrowsSeveral) {
  Repo r;
  // Here `run` is the qualified name of node 1 and the plain name of node 2, so the lookup must
  // prefer the qualified name.
  r.node(1, "x", "run", nk::FUNCTION);
  r.node(2, "run", "m::run", nk::FUNCTION);
  r.node(10, "handler", "api::handler", nk::FUNCTION, {position("api/h.ts", 0, 1)});
  r.node(11, "handler", "web::handler", nk::FUNCTION, {position("web/h.ts", 0, 1)});
  r.node(12, "handler", "anon::handler", nk::FUNCTION);
  // Incoming calls among the handlers are three for node 11, two for node 12 and none for node 10.
  // The unscoped pick is therefore the most called one, and the scope api has to override it to
  // reach node 10.
  r.edge(2, 1, ec::CALLS).edge(2, 11, ec::CALLS).edge(1, 11, ec::CALLS).edge(12, 11, ec::CALLS);
  r.edge(1, 12, ec::CALLS).edge(2, 12, ec::CALLS);
  const MergedGraph g = merged({std::move(r)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_seed(g, "run", std::nullopt), NodeId{1});
  EXPECT_EQ(resolve_seed(g, "nothing", std::nullopt), std::nullopt);
  const auto unscoped = resolve_seed(g, "handler", std::nullopt);
  const std::string quiet = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unscoped, NodeId{11});
  EXPECT_EQ(quiet.find("[scope] seed"), std::string::npos);

  testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_seed(g, "handler", std::string_view("api")), NodeId{10});
  const std::string err = testing::internal::GetCapturedStderr();
  // The total of 3 includes anon::handler, which has no file and so cannot be in the scope. The
  // line appears only when the scope decided the pick.
  EXPECT_NE(err.find("[scope] seed 'handler' -> api::handler (1 of 3 candidates in scope api)\n"), std::string::npos);

  // Nothing located in the scope: the unscoped pick, no seed line; a file-less node never wins by scope.
  testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_seed(g, "handler", std::string_view("docs")), NodeId{11});
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[scope] seed"), std::string::npos);
}

// Section s1 documents f twice; s2 (no file) documents f; s3 documents g.
MergedGraph docs_graph() {
  Repo r;
  r.fn(1, "m::f", nk::FUNCTION, {position("src/f.py", 0, 3)});
  r.fn(2, "m::g", nk::FUNCTION);
  r.fn(3, "m::flow", nk::FUNCTION);
  r.fn(20, "docs::guide#rules", nk::DOC_SECTION, {position("docs/guide.md", 4, 9)});
  r.fn(21, "docs::loose", nk::DOC_SECTION);
  r.fn(22, "docs::other", nk::DOC_SECTION, {position("docs/other.md", 0, 1)});
  // The repeated edge from 20 to 1 is deliberate: the query for f must still list that section
  // once.
  r.edge(20, 1, ec::DOCUMENTS).edge(21, 1, ec::DOCUMENTS).edge(20, 1, ec::DOCUMENTS).edge(22, 2, ec::DOCUMENTS);
  r.edge(1, 2, ec::CALLS);
  return merged({std::move(r)});
}

// Marks only docs::loose as live, which lets the tests see the flag on one row and not on the
// other.
ResolveOut docs(const MergedGraph& g, std::string_view q, std::optional<std::string_view> scope = {}) {
  testing::internal::CaptureStderr();
  auto a = governing_docs_with_live(g, LiveSet{NodeId{21}}, q, scope);
  return {std::move(a), testing::internal::GetCapturedStderr()};
}

TEST(GoverningDocs, RowsScopeAndAbsences) {
  const MergedGraph g = docs_graph();
  const ResolveOut all = docs(g, "m::f");
  // Three DOCUMENTS edges reach f, but two come from the same section, leaving two rows.
  ASSERT_EQ(all.answer.results.size(), 2u);
  EXPECT_EQ(all.answer.results[0].qname, "docs::guide#rules");
  EXPECT_EQ(all.answer.results[0].line, 5);
  EXPECT_EQ(all.answer.results[0].score, 0.0);
  EXPECT_EQ(all.answer.results[1].qname, "docs::loose");
  EXPECT_TRUE(all.answer.results[1].live);
  EXPECT_NE(all.err.find("[live] annotate surface=docs rows=2 live=1 entry_kinds=11"), std::string::npos);

  // The scope keeps rows without a file.
  const ResolveOut scoped = docs(g, "m::f", std::string_view("src"));
  ASSERT_EQ(scoped.answer.results.size(), 1u);
  EXPECT_EQ(scoped.answer.results[0].qname, "docs::loose");
  EXPECT_NE(scoped.err.find("[scope] governing_docs scope=src: 2 -> 1 (unlocatable=1)"), std::string::npos);

  const ResolveOut emptied = docs(g, "m::g", std::string_view("src"));
  // The count of 1 also shows that the CALLS edge from f to g does not make f a documentation row.
  EXPECT_EQ(emptied.answer.absence->note, "1 result outside scope `src`");

  // The symbol exists but has no documentation, which is no_edges; the mechanisms name the edge
  // category that was searched.
  const ResolveOut undocumented = docs(g, "m::flow");
  ASSERT_TRUE(undocumented.answer.absence.has_value());
  EXPECT_EQ(undocumented.answer.absence->reason, "no_edges");
  EXPECT_EQ(undocumented.answer.absence->note, "no DOCUMENTS edge reaches `m::flow` in this graph");
  EXPECT_EQ(undocumented.answer.absence->mechanisms, std::vector<std::string>{"DOCUMENTS"});
  EXPECT_NE(undocumented.err.find("[absence] primitive=governing_docs reason=no_edges mechanisms=DOCUMENTS"),
            std::string::npos);

  // `m::fl` is only a prefix of m::flow. It must not resolve to that node, but gives
  // unknown_symbol with suggestions.
  const ResolveOut prefix = docs(g, "m::fl");
  ASSERT_TRUE(prefix.answer.absence.has_value());
  EXPECT_EQ(prefix.answer.absence->reason, "unknown_symbol");
  EXPECT_FALSE(prefix.answer.absence->suggestions.empty());
  EXPECT_NE(prefix.err.find("[live] annotate surface=docs rows=0 live=0 entry_kinds=11"), std::string::npos);
}

}  // namespace
