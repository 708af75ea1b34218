/*
 * Exercises the find search on small hand-built graphs: how a query is normalized, which tier a
 * node matches in, how rows are ordered and cut, and how kinds, scope and liveness shape the
 * answer. Most tests fill a Repo, pass it through merged() and compare the rows that hits() or
 * tier_of() return, while later ones call find_nodes_with_live() and look at its absence too. The
 * log lines on stderr are checked as exact text, so a test that asserts on them captures stderr
 * around just the calls it measures.
 */
#include "vesk/engine/answers/find.h"

#include <gtest/gtest.h>

#include "answers/fixture.h"

namespace {

using namespace answers_fixture;
using namespace vesk_engine::find;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

// Holds the two row fields that the ranking tests compare. Whole vectors of hits are compared, so
// an expected list fixes the order of the rows as well as their content.
struct Hit {
  std::string qname;
  std::string match;
  bool operator==(const Hit&) const = default;
};
// gtest picks this up to print readable rows when a comparison of hits fails.
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << "{" << h.qname << ", " << h.match << "}"; }

std::vector<Hit> hits(const MergedGraph& g, std::string_view query, FindOptions opts = {}) {
  opts.top_k = opts.top_k;  // as given
  // search() logs to stderr, and the text is dropped here to keep test output quiet. gtest allows
  // one stderr capture at a time, so hits() and tier_of() must not be called while a test is
  // capturing.
  testing::internal::CaptureStderr();
  const SearchResult r = search(g, query, opts);
  testing::internal::GetCapturedStderr();
  std::vector<Hit> out;
  for (const FoundNode& f : r.rows) out.push_back({f.qname, f.match});
  return out;
}

// Searches with top_k 0, which returns the matches uncut, so a low-ranked node cannot be mistaken
// for a miss. A node that matches in no tier gives "-".
std::string tier_of(const MergedGraph& g, std::string_view query, std::string_view qname) {
  for (const Hit& h : hits(g, query, FindOptions{std::nullopt, std::nullopt, 0})) {
    if (h.qname == qname) return h.match;
  }
  return "-";
}

TEST(Find, QueryForms) {
  // Outer spaces and the tab are trimmed first. The second variant then turns both "." and "/"
  // into "::", while the raw spelling stays first.
  const Query q = Query::make("  pkg.mod/Func\t");
  EXPECT_EQ(q.raw, "pkg.mod/Func");
  EXPECT_EQ(q.variants, (std::vector<std::string>{"pkg.mod/Func", "pkg::mod::Func"}));
  EXPECT_EQ(q.lower, "pkg.mod/func");
  // There is one lower-cased suffix per variant. The leading "::" makes a suffix match begin at a
  // segment boundary, so "mod::func" could not match the tail of "xmod::func".
  EXPECT_EQ(q.suffixes, (std::vector<std::string>{"::pkg.mod/func", "::pkg::mod::func"}));
  // Rewriting "a::b" changes nothing, so the same text is not listed a second time.
  EXPECT_EQ(Query::make("a::b").variants.size(), 1u);
  const Query u = Query::make("\u00C9T\u0130");  // ÉTİ: İ lower-cases to two characters
  EXPECT_EQ(u.lower, "\u00E9ti\u0307");
  // Three input characters become four code points, because the last one turns into "i" plus
  // U+0307. Code that indexes lower_chars must not assume the length of the raw query.
  EXPECT_EQ(u.lower_chars, (std::vector<char32_t>{0xE9, 't', 'i', 0x307}));
}

TEST(Find, TiersOfTheSpecExamples) {
  // A node can qualify for several tiers at once, and each expectation below names the one
  // reported for it.
  Repo r;
  r.fn(1, "m::Parse", nk::FUNCTION);
  r.fn(2, "m::parseArgs", nk::FUNCTION);
  r.fn(3, "m::doParse", nk::FUNCTION);
  r.fn(4, "m::do_parse", nk::FUNCTION);
  r.fn(5, "m::reparse", nk::FUNCTION);
  r.fn(6, "pkg::mod::Func", nk::FUNCTION);
  r.fn(7, "app::pkg::mod::func", nk::FUNCTION);
  r.fn(8, "m::FooBar", nk::CLASS);
  r.fn(9, "m::prase_x", nk::FUNCTION);
  r.node(10, "parse_tree", "tree::parser::Walker", nk::CLASS);
  r.fn(11, "a::b", nk::FUNCTION);
  r.node(12, "Stränge", "m::Stränge", nk::FUNCTION);
  const MergedGraph g = merged({std::move(r)});

  EXPECT_EQ(tier_of(g, "parse", "m::Parse"), "exact_ci");
  EXPECT_EQ(tier_of(g, "Parse", "m::Parse"), "exact_name");
  EXPECT_EQ(tier_of(g, "parse", "m::parseArgs"), "name_prefix");
  // The match starts at the capital P after a lower-case letter, and in do_parse right after the
  // underscore. In "reparse" no boundary precedes it, which leaves only name_substring.
  EXPECT_EQ(tier_of(g, "parse", "m::doParse"), "name_word");
  EXPECT_EQ(tier_of(g, "parse", "m::do_parse"), "name_word");
  EXPECT_EQ(tier_of(g, "parse", "m::reparse"), "name_substring");
  // The name parse_tree also holds p, a, r, s, e, r in order, so this case shows that a qname
  // substring takes precedence over a subsequence of the name.
  EXPECT_EQ(tier_of(g, "parser", "tree::parser::Walker"), "qname_substring");
  EXPECT_EQ(tier_of(g, "pkg.mod.Func", "pkg::mod::Func"), "exact_qname");
  // The dotted query becomes "::pkg::mod::func" in lower case, which is how this longer qname
  // ends.
  EXPECT_EQ(tier_of(g, "pkg.mod.Func", "app::pkg::mod::func"), "qname_suffix");
  EXPECT_EQ(tier_of(g, "a/b", "a::b"), "exact_qname");
  EXPECT_EQ(tier_of(g, "foobar", "m::FooBar"), "exact_ci");
  EXPECT_EQ(tier_of(g, "bar", "m::FooBar"), "name_word");
  // The letters p, r, s occur in "parse" in this order but not side by side, so no substring tier
  // applies.
  EXPECT_EQ(tier_of(g, "prs", "m::Parse"), "subsequence");
  EXPECT_EQ(tier_of(g, "pr", "m::prase_x"), "name_prefix");
  EXPECT_EQ(tier_of(g, "pe", "m::Parse"), "-");  // two letters never reach subsequence
  // Case folding has to cover letters outside ASCII, here Ä against ä.
  EXPECT_EQ(tier_of(g, "STRÄNGE", "m::Stränge"), "exact_ci");
  EXPECT_EQ(tier_of(g, "xyz", "m::Parse"), "-");
}

TEST(Find, WordStartsFollowCaseAndSeparators) {
  Repo r;
  r.fn(1, "m::HTTPServer", nk::CLASS);  // no lower->upper change before "Server"
  r.fn(2, "m::getÄrger", nk::FUNCTION);
  r.fn(3, "m::a.b:c/d-e f", nk::FUNCTION);
  const MergedGraph g = merged({std::move(r)});
  EXPECT_EQ(tier_of(g, "server", "m::HTTPServer"), "name_substring");
  // Ä counts as an upper-case letter after "t", so a word starts there just as it would at an
  // ASCII capital.
  EXPECT_EQ(tier_of(g, "ärger", "m::getÄrger"), "name_word");
  // The query contains a separator itself. It is matched as a whole, and only its first letter has
  // to stand at a word start, here after "-".
  EXPECT_EQ(tier_of(g, "e f", "m::a.b:c/d-e f"), "name_word");
  EXPECT_EQ(tier_of(g, "c/d", "m::a.b:c/d-e f"), "name_word");
}

TEST(Find, RankingAndTopK) {
  Repo r;
  // Two exact_name hits: a MODULE of degree 2, a FUNCTION of degree 0; the FUNCTION comes first.
  r.node(1, "save", "store::save", nk::MODULE);
  r.node(2, "save", "store::api::save", nk::FUNCTION);
  // name_prefix hits: one of higher degree, two of equal degree and length decided by bytes, a longer one.
  r.fn(3, "z::saveAll", nk::FUNCTION);
  r.fn(4, "b::saveOne", nk::FUNCTION);
  r.fn(5, "a::saveOne", nk::FUNCTION);
  r.fn(6, "long::saveOne", nk::FUNCTION);
  r.fn(7, "x::other", nk::FUNCTION);
  // Node 3 gets an edge to node 7 and a self-loop, so it has the highest degree among the prefix
  // hits. Its qname would sort last by bytes, so its place ahead of a::saveOne comes from degree
  // alone.
  r.edge(1, 7, ec::CALLS).edge(7, 1, ec::CALLS).edge(3, 7, ec::CALLS).edge(3, 3, ec::CALLS);
  const MergedGraph g = merged({std::move(r)});
  const std::vector<Hit> want = {{"store::api::save", "exact_name"}, {"store::save", "exact_name"},
                                 {"z::saveAll", "name_prefix"},      {"a::saveOne", "name_prefix"},
                                 {"b::saveOne", "name_prefix"},      {"long::saveOne", "name_prefix"}};
  EXPECT_EQ(hits(g, "save", FindOptions{std::nullopt, std::nullopt, 0}), want);

  testing::internal::CaptureStderr();
  // The cut to three rows happens after counting: the marker still reports matched=6 and the tiers
  // of all six.
  const SearchResult three = search(g, "save", FindOptions{std::nullopt, std::nullopt, 3});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[find] query='save' matched=6 tiers=exact_name:2,name_prefix:4 top_k=3\n");
  EXPECT_EQ(three.rows.size(), 3u);
  EXPECT_EQ(three.rows[2].qname, "z::saveAll");
}

TEST(Find, KindsFilterAndNodesWithoutKind) {
  Repo a, b;
  a.node(1, "run", "m::run", std::nullopt);
  a.node(2, "run", "m::Run", nk::CLASS);
  a.node(3, "run", "m::run_fn", nk::FUNCTION);
  // Node 3 has different qnames in the two repositories, and the row shows the one from the
  // repository merged first.
  b.node(3, "run", "other::run_fn", nk::FUNCTION);  // the same id in a second repository: one row
  const MergedGraph g = merged({std::move(a), std::move(b)});
  // Without kinds the kindless node is found but ranks among the non-primary ones.
  EXPECT_EQ(hits(g, "run", FindOptions{std::nullopt, std::nullopt, 0}),
            (std::vector<Hit>{{"m::Run", "exact_name"}, {"m::run_fn", "exact_name"}, {"m::run", "exact_name"}}));
  // A kind filter also drops the node without a kind, since it cannot be shown to be a FUNCTION.
  const FindOptions fns{std::vector<NodeKindId>{nk::FUNCTION}, std::nullopt, 0};
  EXPECT_EQ(hits(g, "run", fns), (std::vector<Hit>{{"m::run_fn", "exact_name"}}));
  // An empty kind list is not the same as no list: it admits no kind, so nothing matches, whereas
  // nullopt leaves kinds unfiltered.
  const FindOptions none{std::vector<NodeKindId>{}, std::nullopt, 0};
  EXPECT_TRUE(hits(g, "run", none).empty());
}

TEST(Find, NodeWithoutQnameMatchesByName) {
  Repo r;
  // Without a qname the row falls back to a placeholder built from the id, but the match itself
  // still comes from the name.
  r.node(77, "orphan", std::nullopt, nk::FUNCTION);
  const MergedGraph g = merged({std::move(r)});
  EXPECT_EQ(hits(g, "orphan"), (std::vector<Hit>{{"(unknown:77)", "exact_name"}}));
}

// Gives three handlers that differ in place: one under src/api, one under src/web and one with no
// position. The single call from main gives web::handler degree 1. Several tests depend on these
// counts and degrees, so a node or edge added here changes their expectations.
MergedGraph scoped_graph() {
  Repo r;
  r.fn(1, "api::handler", nk::FUNCTION, {position("src/api/h.py", 3, 9)});
  r.fn(2, "web::handler", nk::FUNCTION, {position("src/web/h.py", 0, 1)});
  r.fn(3, "gen::handler", nk::FUNCTION);
  r.fn(4, "main", nk::FUNCTION, {position("src/web/main.py", 0, 1)});
  r.edge(4, 2, ec::CALLS);
  return merged({std::move(r)});
}

TEST(Find, ScopeKeepsUnlocatableCandidates) {
  const MergedGraph g = scoped_graph();
  testing::internal::CaptureStderr();
  // The handler in src/web is dropped, and gen::handler stays because it has no file to test
  // against the scope. That makes 3 -> 2 with one unlocatable row.
  const SearchResult r = search(g, " handler ", FindOptions{std::nullopt, std::string("src/api"), 20});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].qname, "api::handler");
  EXPECT_EQ(r.rows[0].file, std::optional<std::string>("src/api/h.py"));
  EXPECT_EQ(r.rows[0].line, 4);
  EXPECT_EQ(r.rows[1].qname, "gen::handler");
  EXPECT_EQ(r.scope_dropped, 1u);
  EXPECT_NE(err.find("[scope] find scope=src/api: 3 -> 2 (unlocatable=1)\n"), std::string::npos);
  // The marker counts what is left after scoping and prints the trimmed query.
  EXPECT_NE(err.find("[find] query='handler' matched=2 tiers=exact_name:2 top_k=20\n"), std::string::npos);
}

TEST(Find, HostAnswerWithLiveFlagsAndAbsences) {
  const MergedGraph g = scoped_graph();
  // Node 4 is live too but does not match "handler", so the annotation below counts one live row.
  const vesk_engine::answers::LiveSet live = {NodeId{2}, NodeId{4}};

  testing::internal::CaptureStderr();
  const auto found = find_nodes_with_live(g, live, "handler", FindOptions{});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(found.results.size(), 3u);
  EXPECT_FALSE(found.absence);
  EXPECT_EQ(found.results[0].qname, "web::handler");  // degree 1 first
  EXPECT_TRUE(found.results[0].live);
  EXPECT_FALSE(found.results[1].live);
  EXPECT_NE(err.find("[live] annotate surface=find rows=3 live=1 entry_kinds=11\n"), std::string::npos);

  // Blank query: no scope resolution, the empty-query note.
  testing::internal::CaptureStderr();
  const auto blank = find_nodes_with_live(g, live, "  ", FindOptions{std::nullopt, std::string("api"), 20});
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(blank.absence);
  EXPECT_EQ(blank.absence->note, "the query is empty, so it matches nothing");
  // The absence repeats the query as the caller typed it, while the marker prints it trimmed.
  EXPECT_EQ(blank.absence->query, "  ");
  EXPECT_EQ(blank.absence->reason, "no_match");
  EXPECT_EQ(err.find("[scope]"), std::string::npos);
  EXPECT_NE(err.find("[find] query='' matched=0 tiers=- top_k=20\n"), std::string::npos);
  EXPECT_NE(err.find("[live] annotate surface=find rows=0 live=0 entry_kinds=11\n"), std::string::npos);
  EXPECT_NE(err.find("[absence] primitive=find reason=no_match mechanisms=- caveats=0 suggestions=0\n"),
            std::string::npos);

  testing::internal::CaptureStderr();
  const auto kinds = find_nodes_with_live(g, live, " nothing ",
                                          FindOptions{std::vector<NodeKindId>{nk::FUNCTION, nk::CLASS}, std::nullopt, 20});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(kinds.absence);
  // The note lists the requested kinds in the order given and quotes the trimmed query.
  EXPECT_EQ(kinds.absence->note, "no FUNCTION / CLASS node matches `nothing` by name or qname in any find tier");
  EXPECT_EQ(kinds.absence->query, " nothing ");

  // A scope that removes every candidate gives the scope-emptied absence.
  testing::internal::CaptureStderr();
  // "main" does match, but its only node lies in src/web. The note therefore speaks of a result
  // outside the scope, not of a failed match.
  const auto emptied = find_nodes_with_live(g, live, "main", FindOptions{std::nullopt, std::string("src/api"), 20});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(emptied.absence);
  EXPECT_EQ(emptied.absence->note, "1 result outside scope `src/api`");
}

TEST(Find, DegreesAndMarker) {
  const MergedGraph g = scoped_graph();
  // Only id and tier are filled in, which is enough for degrees() and log_marker() here.
  std::vector<Candidate> cands(2);
  cands[0].id = NodeId{2};
  cands[0].tier = Tier::ExactName;
  cands[1].id = NodeId{4};
  cands[1].tier = Tier::Subsequence;
  const auto deg = degrees(cands, g);
  // The one edge 4 -> 2 adds one to the degree of both its ends.
  EXPECT_EQ(deg.at(NodeId{2}), 1u);
  EXPECT_EQ(deg.at(NodeId{4}), 1u);
  testing::internal::CaptureStderr();
  log_marker("q", cands, 2, 0);
  // With no candidates the tier list prints as "-", and top_k is printed just as passed.
  log_marker("", {}, 0, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[find] query='q' matched=2 tiers=exact_name:1,subsequence:1 top_k=0\n"
            "[find] query='' matched=0 tiers=- top_k=5\n");
}

TEST(Find, PrebuiltIndexGivesTheSameAnswer) {
  const MergedGraph g = scoped_graph();
  // The index is built from the same graph that is searched below. Its size is the node count, 4.
  const FindIndex index(g, /*with_degrees=*/true);
  EXPECT_EQ(index.size(), 4u);
  testing::internal::CaptureStderr();
  const auto a = find_nodes_with_live(g, {}, "handler", FindOptions{}, &index);
  const auto b = find_nodes_with_live(g, {}, "handler", FindOptions{});
  testing::internal::GetCapturedStderr();
  // Comparing the JSON covers the order of the rows and every written field, so the index may
  // change the cost of a search but not its answer.
  EXPECT_EQ(a.to_json(), b.to_json());
}

}  // namespace
