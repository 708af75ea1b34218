/*
 * Checks the dense text rendering against small graphs built in memory. Builder collects nodes,
 * name indexes and edges for one repository, graph_of joins such repositories into a merged graph,
 * and the tests compare the rendered text or call the scope and alias functions directly. Many
 * expectations depend on counts, such as three names under a prefix or more than half of the nodes
 * sharing a kind, so adding a node to a graph can change lines far from its own block.
 */
#include "vesk/projection_text/dense_text.h"

#include <gtest/gtest.h>

#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"

namespace {

using namespace vesk_projection_text;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// Written without spaces, because the field lookup matches the key, the colon and the value as one
// run.
Cell pos(const std::string& file, int a, int b) {
  return {ct::POSITION, CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(a) +
                                          ",\"end_line\":" + std::to_string(b) + "}")};
}
Cell text(vesk_core::CellTypeId t, std::string s) { return {t, CellPayload::text(std::move(s))}; }

// The calls chain. The short name is the part after the last "::", or the whole qname if there is
// none, and a node given no kind is left out of the kind index.
struct Builder {
  RepoGraph r;
  Builder& node(std::uint64_t id, const std::string& qname, std::optional<vesk_core::NodeKindId> kind,
                std::vector<Cell> cells = {}, vesk_core::Confidence conf = vesk_core::Confidence::Strong) {
    r.nodes.push_back(vesk_core::Node{NodeId{id}, {}, conf, std::move(cells)});
    const auto cut = qname.rfind("::");
    r.nav.names[NodeId{id}] = cut == std::string::npos ? qname : qname.substr(cut + 2);
    r.nav.qnames[NodeId{id}] = qname;
    if (kind) r.nav.kinds[NodeId{id}] = *kind;
    return *this;
  }
  Builder& edge(std::uint64_t f, std::uint64_t t, vesk_core::EdgeCategoryId c) {
    r.edges.push_back(vesk_test::edge(f, t, c));
    return *this;
  }
};

// Takes the builders by value, so moving the repositories out leaves the test's own builders
// intact.
MergedGraph graph_of(std::vector<Builder> bs, std::vector<vesk_core::Edge> cross = {}) {
  std::vector<RepoGraph> repos;
  for (Builder& b : bs) repos.push_back(std::move(b.r));
  return MergedGraph(std::move(repos), std::move(cross));
}

// With no nodes there are no scopes or defaults, and those sections disappear altogether; the
// legend and topology headings stay.
const char* const EMPTY_TEXT = "[LEGEND]\n> depends    * entry point    @ external\n\n[TOPOLOGY]\n\n";

// One graph for many rules: a repeated call edge, a call to an id that no node has, DEFINES and
// IMPORTS edges, one weak node, and a module with several cells of the same type.
MergedGraph users_graph() {
  Builder b;
  b.node(1, "web::handlers::users::create", nk::FUNCTION,
         {text(ct::CODE, "pub fn create(req: Request) -> Response {\n    todo!()\n}\n"),
          pos("web/handlers/users.rs", 10, 42)});
  b.node(2, "web::handlers::users::validate", nk::FUNCTION);
  b.node(3, "web::handlers::users::list", nk::FUNCTION, {}, vesk_core::Confidence::Weak);
  b.node(4, "main", nk::FUNCTION);
  // The last position cell has neither file nor end line, to show how an incomplete position
  // prints.
  b.node(5, "web::handlers::users", nk::MODULE,
         {text(ct::CODE, "a"), pos("src/a.rs", 0, 1), text(ct::DOC, "module doc"), text(ct::CODE, "b"),
          pos("lib/b/a.rs", 0, 1), Cell{ct::POSITION, CellPayload::json(R"({"start_line":1})")}});
  b.node(6, "x::Color", nk::ENUM);
  b.edge(4, 1, ec::CALLS).edge(1, 2, ec::CALLS).edge(1, 2, ec::CALLS).edge(2, 0x5be0cd19137e2179, ec::CALLS);
  b.edge(5, 1, ec::DEFINES).edge(1, 3, ec::IMPORTS);
  return graph_of({b});
}

// Four of the six nodes are functions and five are strong, so both become defaults and just the
// exceptions repeat those lines. The doubled call gives one topology line, and the DEFINES and
// IMPORTS edges give none. The module lists its files by base name, shows no code, and prints its
// incomplete position as ":1". Topology lines stand in the order of their printed text, "W" before
// "m", while blocks follow the full names, main before web.
TEST(DenseText, WholeText) {
  const MergedGraph g = users_graph();
  EXPECT_EQ(render_merged(g),
            "[LEGEND]\n"
            "> depends    * entry point    @ external\n"
            "\n"
            "[SCOPES]\n"
            "WHU = web::handlers::users\n"
            "\n"
            "[DEFAULTS]\n"
            ":kind       Function\n"
            ":confidence strong\n"
            "\n"
            "[TOPOLOGY]\n"
            "WHU::create > WHU::validate\n"
            "WHU::validate > @unresolved#5be0cd19137e2179\n"
            "main * > WHU::create\n"
            "\n"
            "[main] *\n"
            "\n"
            "[WHU]\n"
            ":kind       Module\n"
            ":files      a.rs, a.rs\n"
            ":doc        module doc\n"
            ":position   :1\n"
            "\n"
            "[WHU::create]\n"
            ":code       pub fn create(req: Request) -> Response {…\n"
            ":position   web/handlers/users.rs:10-42\n"
            "\n"
            "[WHU::list]\n"
            ":confidence weak\n"
            "\n"
            "[WHU::validate]\n"
            "\n"
            "[x::Color]\n"
            ":kind       ENUM\n"
            "\n");
  const std::string full = render_merged_full(g);
  EXPECT_NE(full.find("[WHU::create]\n:code\n  pub fn create(req: Request) -> Response {\n      todo!()\n  }\n"
                      ":position   web/handlers/users.rs:10-42\n"),
            std::string::npos);
}

TEST(DenseText, EmptyGraphs) {
  EXPECT_EQ(render_merged(MergedGraph{}), EMPTY_TEXT);
  EXPECT_EQ(render_merged_full(graph_of({Builder{}, Builder{}})), EMPTY_TEXT);
}

TEST(DenseText, PrefixCountingAndRanking) {
  Builder b;
  // "abcdefghi" is 9 bytes: never counted; "abcdefghij" is 10: counted.
  b.node(1, "abcdefghi::a", nk::FUNCTION).node(2, "abcdefghi::b", nk::FUNCTION).node(3, "abcdefghi::c", nk::FUNCTION);
  b.node(4, "abcdefghij::a", nk::FUNCTION).node(5, "abcdefghij::b", nk::FUNCTION).node(6, "abcdefghij::c", nk::FUNCTION);
  // Counted twice only: no scope.
  b.node(7, "twice_only::a", nk::FUNCTION).node(8, "twice_only::b", nk::FUNCTION);
  // Of the three prefixes, one fails on length and one on its count of two, which leaves a single
  // scope.
  const ScopeTable t = dense::build_scopes(graph_of({b}).repos);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (std::pair<std::string, std::string>{"Ab", "abcdefghij"}));
}

// Neither repository reaches three names alone; two from the first and one from the second do so
// together.
TEST(DenseText, CountsAddUpAcrossRepositories) {
  Builder a, b;
  a.node(1, "shared_prefix::x", nk::FUNCTION).node(2, "shared_prefix::y", nk::FUNCTION);
  b.node(3, "shared_prefix::z", nk::FUNCTION);
  EXPECT_EQ(dense::build_scopes(graph_of({a, b}).repos).size(), 1u);
}

TEST(DenseText, AliasCollisions) {
  // Shared by the calls below, each of which adds its alias, so their order matters.
  std::unordered_set<std::string> given;
  EXPECT_EQ(dense::make_alias("analytics_core", given), "An");
  // The initials of the segments. The next path has the same initials and adds the second letter
  // of its last segment, giving WHUt. The last segment "u" has no second letter, so numbering
  // starts at 2, and "uta" finds WHU, WHUt and WHU2 taken and gets WHU3.
  EXPECT_EQ(dense::make_alias("web::handlers::users", given), "WHU");
  EXPECT_EQ(dense::make_alias("west::hub::util", given), "WHUt");
  EXPECT_EQ(dense::make_alias("wide::html::u", given), "WHU2");
  EXPECT_EQ(dense::make_alias("web::hub::uta", given), "WHU3");
  EXPECT_EQ(dense::make_alias("", given), "Xx");
  // Takes the initials, the form with the extra letter and the numbers 2 to 99.
  std::unordered_set<std::string> full = {"AB", "ABb"};
  for (int n = 2; n <= 99; ++n) full.insert("AB" + std::to_string(n));
  EXPECT_EQ(dense::make_alias("a::bb", full), "AB");  // every form taken: reused
}

// The inner path takes one of the 25 places, so two of the 26 letter prefixes get no alias, and
// the one ending the alphabet must be among them.
TEST(DenseText, AtMostTwentyFiveScopesLongestFirst) {
  Builder b;
  std::uint64_t id = 1;
  // 26 candidate prefixes of equal saving: the first 25 by path get aliases.
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string prefix = std::string("prefix_") + c + "xyz";
    for (int k = 0; k < 3; ++k) b.node(id++, prefix + "::f" + std::to_string(k), nk::FUNCTION);
  }
  // A scope path that prefixes another: the longer is listed first and wins.
  for (int k = 0; k < 3; ++k) b.node(id++, "prefix_axyz::inner::g" + std::to_string(k), nk::FUNCTION);
  const ScopeTable t = dense::build_scopes(graph_of({b}).repos);
  ASSERT_EQ(t.size(), 25u);
  EXPECT_EQ(t[0].second, "prefix_axyz::inner");
  // If the shorter path came first, its alias would match here and leave "::inner::g0" behind it.
  EXPECT_EQ(abbreviate("prefix_axyz::inner::g0", t), t[0].first + "::g0");
  for (const auto& [alias, path] : t) EXPECT_NE(path, "prefix_zxyz");
  // Starts at 2 because the first entry leads by length; the rest are equally long and must be in
  // path order.
  for (std::size_t i = 2; i < t.size(); ++i) EXPECT_LT(t[i - 1].second, t[i].second);
}

TEST(DenseText, DefaultsNeedMoreThanHalf) {
  Builder half;
  // Two of four is exactly half, which is not enough. The node without a kind counts towards the
  // total: among the three that have one, two functions would be a majority.
  half.node(1, "a", nk::FUNCTION).node(2, "b", nk::FUNCTION).node(3, "c", nk::CLASS).node(4, "d", std::nullopt);
  const std::string h = render_merged(graph_of({half}));
  EXPECT_EQ(h.find("[DEFAULTS]\n:kind"), std::string::npos);
  EXPECT_NE(h.find("[DEFAULTS]\n:confidence strong\n"), std::string::npos);
  EXPECT_NE(h.find("[a]\n:kind       Function\n\n"), std::string::npos);
  EXPECT_NE(h.find("[d]\n\n"), std::string::npos);  // no kind entry, no kind line

  Builder more;
  // Three of four is more than half, so Function becomes the default and just the class states its
  // kind.
  more.node(1, "a", nk::FUNCTION).node(2, "b", nk::FUNCTION).node(3, "c", nk::FUNCTION).node(4, "d", nk::CLASS);
  const std::string m = render_merged(graph_of({more}));
  EXPECT_NE(m.find("[DEFAULTS]\n:kind       Function\n:confidence strong\n"), std::string::npos);
  EXPECT_NE(m.find("[a]\n\n"), std::string::npos);
  EXPECT_NE(m.find("[d]\n:kind       Class\n\n"), std::string::npos);
}

TEST(DenseText, CrossEdgesAndRepeatedNames) {
  Builder a, b;
  a.node(1, "svc::client", nk::FUNCTION);
  b.node(2, "svc::route", nk::ROUTE).node(3, "svc::client", nk::FUNCTION);
  // The second edge starts at an id no node has and gives no line. The third joins the same two
  // nodes as the first and adds no second line.
  const std::vector<vesk_core::Edge> cross = {{NodeId{1}, NodeId{2}, ec::HTTP_CALLS, {}, {}},
                                              {NodeId{9}, NodeId{2}, ec::HTTP_CALLS, {}, {}},
                                              {NodeId{1}, NodeId{2}, ec::SHARES_SCHEMA, {}, {}}};
  const std::string t = render_merged(graph_of({a, b}, cross));
  EXPECT_NE(t.find("[TOPOLOGY]\nsvc::client > svc::route\n\n"), std::string::npos);
  // Two blocks of the same name, in repository order; the route is an entry point.
  EXPECT_NE(t.find("[svc::client]\n\n[svc::client]\n\n[svc::route] *\n:kind       Route\n\n"), std::string::npos);
}

}  // namespace
