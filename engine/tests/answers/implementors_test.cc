/*
 * Checks which types and methods implement or extend a given one, in both directions, with the
 * depth, the preceding step and the evidence tier of each row. Tests build a graph whose heritage
 * edges carry chosen confidences, call run(), and compare the shortened rows from brief() or the
 * absence that explains an empty result. Edges point from the subtype to the supertype, so a Down
 * walk goes against them and an Up walk follows them.
 */
#include "vesk/engine/answers/implementors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "vesk/engine/answers/unread.h"

namespace {

using namespace answers_fixture;
using namespace vesk_engine::implementors;
using vesk_core::Confidence;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// Repo::edge() appends at the end, so back() is the edge just added and its confidence can be set
// afterwards.
void add(Repo& r, std::uint64_t from, std::uint64_t to, EdgeCategoryId cat, Confidence c = Confidence::Strong) {
  r.edge(from, to, cat);
  r.g.edges.back().confidence = c;
}

// Keeps the answer together with the stderr text of the same call, so that a test can check both.
struct ImplementorsOut {
  vesk_engine::absence::Answer<Implementor> answer;
  std::string err;
};

// The call finishes before the captured text is read, so err holds every line the call logged. By
// default it walks down through all levels with nothing live.
ImplementorsOut run(const MergedGraph& g, std::string_view q, HierarchyDirection d = HierarchyDirection::Down,
        bool transitive = true, const LiveSet& live = {}) {
  testing::internal::CaptureStderr();
  auto a = implementors_with_live(g, live, q, d, transitive);
  return {std::move(a), testing::internal::GetCapturedStderr()};
}

// The row fields that the hierarchy tests compare, leaving out place and liveness. Here via is the
// qname of the step before, and it is empty for rows at depth 1.
struct Brief {
  std::string qname;
  std::uint64_t depth;
  std::optional<std::string> via;
  std::string relation;
  std::string tier;
  bool operator==(const Brief&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Brief& b) {
  return os << "{" << b.qname << " d" << b.depth << " via=" << b.via.value_or("-") << " " << b.relation << " "
            << b.tier << "}";
}
std::vector<Brief> brief(const ImplementorsOut& o) {
  std::vector<Brief> out;
  for (const Implementor& i : o.answer.results) out.push_back({i.qname, i.depth, i.via, i.relation, i.tier});
  return out;
}

// C -> B -> A by INHERITS_FROM, with the given confidences.
MergedGraph hierarchy(Confidence cb, Confidence ba) {
  // Only A gets a position. The two confidences are passed separately so that a test can weaken
  // either step of the path.
  Repo r;
  r.fn(1, "m::A", nk::CLASS, {position("src/a.ts", 0, 9)});
  r.fn(2, "m::B", nk::CLASS);
  r.fn(3, "m::C", nk::CLASS);
  add(r, 2, 1, ec::INHERITS_FROM, ba);
  add(r, 3, 2, ec::INHERITS_FROM, cb);
  return merged({std::move(r)});
}

TEST(Implementors, ClassHierarchyBothWays) {
  const MergedGraph g = hierarchy(Confidence::Strong, Confidence::Strong);
  // Only C is live, so the flag must follow each row's own id and not spread to B, which lies
  // between C and the target.
  const LiveSet live = {NodeId{3}};
  // The spaces around the name are trimmed before it is resolved, and the log line shows the bare
  // target.
  const ImplementorsOut down = run(g, " m::A ", HierarchyDirection::Down, true, live);
  EXPECT_EQ(brief(down), (std::vector<Brief>{{"m::B", 1, std::nullopt, "INHERITS_FROM", "FACT"},
                                             {"m::C", 2, "m::B", "INHERITS_FROM", "FACT"}}));
  EXPECT_FALSE(down.answer.results[0].live);
  EXPECT_TRUE(down.answer.results[1].live);
  EXPECT_FALSE(down.answer.absence.has_value());
  EXPECT_NE(down.err.find("[live] annotate surface=implementors rows=2 live=1 entry_kinds=11\n"), std::string::npos);
  EXPECT_NE(down.err.find("[implementors] target=m::A direction=Down transitive=true found=2 fact=2 derived=0 "
                          "heuristic=0\n"),
            std::string::npos);

  // Without the transitive walk only direct subtypes are reported, so C at depth 2 disappears.
  EXPECT_EQ(brief(run(g, "m::A", HierarchyDirection::Down, false)),
            (std::vector<Brief>{{"m::B", 1, std::nullopt, "INHERITS_FROM", "FACT"}}));
  // Going up, the same edges are read from their other end, so B is again the step before, now on
  // the way to A.
  EXPECT_EQ(brief(run(g, "m::C", HierarchyDirection::Up)),
            (std::vector<Brief>{{"m::B", 1, std::nullopt, "INHERITS_FROM", "FACT"},
                                {"m::A", 2, "m::B", "INHERITS_FROM", "FACT"}}));
}

TEST(Implementors, TierIsTheWeakestOnThePath) {
  // B is reached over ba alone and C over ba and then cb, so C takes the weaker of the two. In the
  // first case ba is Strong and gives B FACT, and the Weak cb lowers C to HEURISTIC. In the second
  // the Weak ba holds C at HEURISTIC although cb is Medium.
  const struct {
    Confidence cb, ba;
    const char* b_tier;
    const char* c_tier;
  } cases[] = {
      {Confidence::Weak, Confidence::Strong, "FACT", "HEURISTIC"},
      {Confidence::Medium, Confidence::Weak, "HEURISTIC", "HEURISTIC"},
      {Confidence::Strong, Confidence::Medium, "DERIVED", "DERIVED"},
  };
  for (const auto& c : cases) {
    const ImplementorsOut o = run(hierarchy(c.cb, c.ba), "m::A");
    ASSERT_EQ(o.answer.results.size(), 2u);
    EXPECT_EQ(o.answer.results[0].tier, c.b_tier);
    EXPECT_EQ(o.answer.results[1].tier, c.c_tier);
  }
  // Three rows, one derived: the summary counts.
  Repo r;
  r.fn(1, "A", nk::INTERFACE);
  r.fn(2, "B", nk::CLASS);
  r.fn(3, "C", nk::CLASS);
  r.fn(4, "D", nk::CLASS);
  add(r, 2, 1, ec::IMPLEMENTS);
  // The first edge between a pair decides the tier, so C stays DERIVED despite the Strong edge
  // that follows.
  add(r, 3, 1, ec::IMPLEMENTS, Confidence::Medium);
  add(r, 3, 1, ec::IMPLEMENTS);  // a later, stronger duplicate does not count
  // D reaches A through B by an edge of another category. Its row names the relation of its own
  // last step, INHERITS_FROM, and not the IMPLEMENTS above it.
  add(r, 4, 2, ec::INHERITS_FROM);
  const ImplementorsOut o = run(merged({std::move(r)}), "A");
  EXPECT_EQ(brief(o), (std::vector<Brief>{{"B", 1, std::nullopt, "IMPLEMENTS", "FACT"},
                                          {"C", 1, std::nullopt, "IMPLEMENTS", "DERIVED"},
                                          {"D", 2, "B", "INHERITS_FROM", "FACT"}}));
  EXPECT_NE(o.err.find("[implementors] target=A direction=Down transitive=true found=3 fact=2 derived=1 heuristic=0"),
            std::string::npos);
}

// Interface I with method run; X and Y implement I and define run (X's also
// IMPLEMENTS I's run when `method_edge`); Z defines an unrelated method.
MergedGraph methods(bool method_edge) {
  // Methods are tied to their owners by DEFINES edges alone. Y defines stop before run, so a
  // lookup that took the first method of a type instead of comparing names would be caught.
  Repo r;
  r.fn(1, "I", nk::INTERFACE);
  r.fn(2, "X", nk::CLASS);
  r.fn(3, "Y", nk::CLASS);
  r.fn(11, "I::run", nk::METHOD);
  r.fn(12, "X::run", nk::METHOD, {position("src/x.ts", 4, 6)});
  r.fn(13, "Y::run", nk::METHOD);
  r.fn(14, "Y::stop", nk::METHOD);
  add(r, 1, 11, ec::DEFINES);
  add(r, 2, 12, ec::DEFINES);
  add(r, 3, 14, ec::DEFINES);
  add(r, 3, 13, ec::DEFINES);
  add(r, 2, 1, ec::IMPLEMENTS);
  add(r, 3, 1, ec::IMPLEMENTS);
  if (method_edge) add(r, 12, 11, ec::IMPLEMENTS);
  return merged({std::move(r)});
}

TEST(Implementors, MethodsOfTheSameNameInTheOwnersHierarchy) {
  // No heritage edge touches I::run itself. The rows come from its owner I, down to X and Y, and
  // from there to the methods that are also named run.
  const ImplementorsOut o = run(methods(false), "I::run");
  EXPECT_EQ(brief(o), (std::vector<Brief>{{"X::run", 1, std::nullopt, "IMPLEMENTS", "FACT"},
                                          {"Y::run", 1, std::nullopt, "IMPLEMENTS", "FACT"}}));
  EXPECT_EQ(o.answer.results[0].file, "src/x.ts");
  EXPECT_EQ(o.answer.results[0].line, 5);
  // The method's own heritage edge reaches X::run again: reported once, as a method row.
  const ImplementorsOut again = run(methods(true), "I::run");
  // With the extra edge, X::run can be reached in two ways, and the rows must stay exactly the
  // same.
  EXPECT_EQ(brief(again), brief(o));
  // Upwards from X::run: its own edge, and I's run through X's supertype.
  const ImplementorsOut up = run(methods(true), "X::run", HierarchyDirection::Up);
  // Both ways lead to I::run, which therefore appears once.
  EXPECT_EQ(brief(up), (std::vector<Brief>{{"I::run", 1, std::nullopt, "IMPLEMENTS", "FACT"}}));
}

TEST(Implementors, EmptyWalksExplainThemselves) {
  Repo r;
  // The .py file is what lets the note for the class add the forms left unread for its language.
  r.fn(1, "Lone", nk::CLASS, {position("src/lone.py", 0, 3)});
  r.fn(2, "Lone::go", nk::METHOD);
  add(r, 1, 2, ec::DEFINES);
  const MergedGraph g = merged({std::move(r)});
  // The class's file names its language's unread forms; the method, placed nowhere, names none.
  const std::string py_forms = vesk_engine::unread::clause(std::vector<std::optional<std::string>>{"src/lone.py"},
                                                           std::vector<std::string>{"IMPLEMENTS", "INHERITS_FROM"});

  // The symbol exists but has no heritage edge, which is reported as no_edges and kept apart from
  // unknown_symbol.
  const ImplementorsOut up = run(g, "Lone", HierarchyDirection::Up);
  ASSERT_TRUE(up.answer.absence.has_value());
  EXPECT_EQ(up.answer.absence->reason, "no_edges");
  EXPECT_EQ(up.answer.absence->note,
            "`Lone` (CLASS) in this graph: no IMPLEMENTS / INHERITS_FROM edge leaves it, so it has no supertype" + py_forms);
  EXPECT_EQ(up.answer.absence->mechanisms, (std::vector<std::string>{"IMPLEMENTS", "INHERITS_FROM"}));
  EXPECT_NE(up.err.find("[absence] primitive=implementors reason=no_edges mechanisms=IMPLEMENTS,INHERITS_FROM"),
            std::string::npos);

  // The same class gets a different sentence for Down, since a missing subtype and a missing
  // supertype are separate findings.
  const ImplementorsOut down = run(g, "Lone", HierarchyDirection::Down);
  EXPECT_EQ(down.answer.absence->note, "`Lone` (CLASS) in this graph: no IMPLEMENTS / INHERITS_FROM edge reaches it, "
                                       "so nothing implements or extends it" + py_forms);

  // For a method the note covers both searches that failed: its own edges, and the types related
  // to its owner. It quotes the owner and the bare method name.
  const ImplementorsOut method = run(g, "Lone::go", HierarchyDirection::Down);
  EXPECT_TRUE(method.answer.results.empty());
  EXPECT_EQ(method.answer.absence->note,
            "`Lone::go` (METHOD) in this graph: nothing implements or overrides it: no heritage edge reaches it, and "
            "no type that implements or extends its owner `Lone` declares a `go`");
  const ImplementorsOut method_up = run(g, "Lone::go", HierarchyDirection::Up);
  EXPECT_EQ(method_up.answer.absence->note,
            "`Lone::go` (METHOD) in this graph: it implements or overrides nothing: no heritage edge leaves it, and "
            "no supertype of its owner `Lone` declares a `go`");
  // The summary line is logged for an empty result too, with all counts at zero.
  EXPECT_NE(method_up.err.find("found=0 fact=0 derived=0 heuristic=0"), std::string::npos);
}

TEST(Implementors, ResolvingTheName) {
  Repo r;
  r.fn(1, "m::Shape", nk::CLASS);
  r.fn(2, "f::Shape", nk::FUNCTION);
  r.fn(3, "m::Circle", nk::CLASS);
  r.fn(4, "m::Shaper", nk::CLASS);
  add(r, 3, 1, ec::INHERITS_FROM);
  // The two calls give f::Shape degree 2 against 1 for m::Shape. Picking by degree alone would
  // choose the function, so the test shows that the kind decides.
  add(r, 2, 3, ec::CALLS);
  add(r, 2, 4, ec::CALLS);
  const MergedGraph g = merged({std::move(r)});
  // Both a FUNCTION and a CLASS are named exactly: the class wins.
  EXPECT_EQ(brief(run(g, "Shape")), (std::vector<Brief>{{"m::Circle", 1, std::nullopt, "INHERITS_FROM", "FACT"}}));

  // Only a case-insensitive match: unknown symbol with suggestions, query untrimmed.
  const ImplementorsOut miss = run(g, " shape ");
  EXPECT_TRUE(miss.answer.results.empty());
  ASSERT_TRUE(miss.answer.absence.has_value());
  EXPECT_EQ(miss.answer.absence->reason, "unknown_symbol");
  // The absence keeps the spaces of the query, while the log line prints the trimmed target.
  EXPECT_EQ(miss.answer.absence->query, " shape ");
  EXPECT_FALSE(miss.answer.absence->suggestions.empty());
  EXPECT_LE(miss.answer.absence->suggestions.size(), 3u);
  EXPECT_NE(miss.err.find("[live] annotate surface=implementors rows=0 live=0 entry_kinds=11"), std::string::npos);
  EXPECT_NE(miss.err.find("[implementors] target=shape direction=Down transitive=true found=0"), std::string::npos);
}

}  // namespace
