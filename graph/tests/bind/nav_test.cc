// Navigation links and navigation route endpoints.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/bind/nav.h"

namespace vesk_graph::testing_build {
namespace {

using namespace vesk_graph::nav;
using types::RepoGraph;
using vesk_code_domain::UnresolvedRef;

// Checks how written navigation links become edges to route nodes, and how edges that end at a
// module are then moved to its component. Each test fills a small graph with routes, then either
// resolves links against it or lifts the endpoints already in it. Both steps change the graph in
// place, so the tests read the returned counts together with the edges and unresolved links left
// behind. A route takes part as a navigation target through its origin cell, not through its kind
// alone.
Cell origin(std::string json) { return Cell{vesk_core::cell_type::ORIGIN, CellPayload::json(std::move(json))}; }
// Written without a blank after the colon: is_nav_route misses the same JSON with one.
const Cell NAV_MARK = origin("{\"provenance\":\"nav_route\"}");

// A graph holding one module with one function in it, to which each test adds its routes. Nodes
// must be added before run, which reads the graph as it then stands.
struct NavGraph {
  RepoGraph g;
  NodeId mod{100}, from{101};
  NavGraph() {
    // The module must stay the first node, because a test below changes its file through nodes[0].
    g.nodes.push_back(Node{mod, REPO, Confidence::Strong, {position("src/app.tsx")}});
    g.nav.record(mod, "app", "src::app", nk::MODULE);
    g.nodes.push_back(Node{from, REPO, Confidence::Strong, {}});
    g.nav.record(from, "Menu", "src::app::Menu", nk::FUNCTION, mod);
  }
  // The id comes from the qualified name, so the same name gives the same id. With nav false the
  // route lacks the mark and stands for a server endpoint.
  NodeId route(std::string qname, bool nav = true) {
    NodeId id = id_of(nk::ROUTE, qname);
    Node n{id, REPO, Confidence::Strong, {Cell{vesk_core::cell_type::ROUTE_METHOD, CellPayload::text("GET")}}};
    if (nav) n.cells.push_back(NAV_MARK);
    g.nodes.push_back(std::move(n));
    g.nav.record(id, qname, qname, nk::ROUTE);
    return id;
  }
  // The default source is the id of from. It is spelled out because a default argument can't read
  // a member.
  UnresolvedRef link(std::string text, NodeId f = NodeId{101}) {
    return UnresolvedRef{f, mod, cq::Bare{std::move(text)}, ec::NAVIGATES_TO, 3};
  }
  NavStats run(std::vector<UnresolvedRef> refs) {
    return resolve_nav_links(g, refs, calls::SiteFiles::of(g));
  }
};

TEST(NavRoutes, MarkAndPath) {
  EXPECT_FALSE(is_nav_route(std::vector<Cell>{origin("{\"provenance\": \"nav_route\"}")}));
  // Further keys after the mark do no harm.
  EXPECT_TRUE(is_nav_route(std::vector<Cell>{origin("{\"provenance\":\"nav_route\",\"x\":1}")}));
  // The same text counts only in an ORIGIN cell.
  EXPECT_FALSE(is_nav_route(std::vector<Cell>{Cell{vesk_core::cell_type::DOC, CellPayload::text("\"provenance\":\"nav_route\"")}}));
  struct Case {
    std::string_view qname;
    std::optional<std::string_view> want;
  };
  // The kind or method before the path and the " @apps/web" after it are cut off. A lower-case
  // method, a path without its leading slash, or no prefix at all gives no path.
  const Case cases[] = {
      {"page:/users/[id]", "/users/[id]"}, {"route:/a @apps/web", "/a"}, {"GET /api/users", "/api/users"},
      {"get /x", std::nullopt},          {"GET x", std::nullopt},      {"GET ", std::nullopt},
      {"/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nav_route_path(c.qname), c.want) << c.qname;
}

TEST(NavLinks, TiersRulesAndConfidence) {
  struct Case {
    std::vector<std::string> routes;
    std::string link;
    std::string rule;
    Confidence conf;
  };
  // Query and fragment are dropped before matching, so "/users/42?tab=1#top" is matched as
  // "/users/42". The same route reached through "href:" gets Medium where the plain link gets
  // Strong. "/settings/profile" merely ends in "/profile", hence Weak.
  const std::vector<Case> cases = {
      {{"page:/users/[id]"}, "/users/42?tab=1#top", "param", Confidence::Medium},
      {{"page:/about"}, "href:/about", "href_exact", Confidence::Medium},
      {{"page:/about"}, "/about", "exact", Confidence::Strong},
      {{"page:/docs/[...slug]"}, "/docs/a/b", "scoped", Confidence::Medium},
      {{"page:/docs/[[...slug]]"}, "/docs", "scoped", Confidence::Medium},
      {{"page:/profile"}, "/settings/profile", "suffix", Confidence::Weak},
      {{"page:/files/:rest*"}, "/files", "scoped", Confidence::Medium},
  };
  for (const auto& c : cases) {
    NavGraph n;
    NodeId r = n.route(c.routes[0]);
    // Keeps what the run writes to stderr out of the test output.
    testing::internal::CaptureStderr();
    NavStats st = n.run({n.link(c.link)});
    testing::internal::GetCapturedStderr();
    auto e = edges_between(n.g, n.from, r, ec::NAVIGATES_TO);
    // Must stop the test on failure, since e[0] is read next.
    ASSERT_EQ(e.size(), 1u) << c.link;
    EXPECT_EQ(rule_of(*e[0]), c.rule) << c.link;
    EXPECT_EQ(e[0]->confidence, c.conf) << c.link;
    EXPECT_EQ(st.links, 1u);
  }
}

TEST(NavLinks, UnmatchedClassification) {
  {
    NavGraph n;
    n.route("page:/docs/[...slug]");
    NavStats st = n.run({n.link("/docs")});  // a catch-all that may not be empty
    EXPECT_EQ(st.dead, 1u);
  }
  {
    NavGraph n;
    // A route that matches everything says nothing about a link, so "/x" stays dead and is counted
    // as a catch-all hit as well.
    n.route("page:/*");
    n.route("GET /api/health", false);
    // The three "/x" links are each counted, but leave two unresolved entries: one from the
    // function and one from the module. The href link and the one to the server endpoint are
    // counted on their own and leave none.
    NavStats st = n.run({n.link("/x"), n.link("/x"), n.link("/x", NodeId{100}), n.link("href:/y"),
                         n.link("/api/health")});
    EXPECT_EQ(st.dead, 3u);
    EXPECT_EQ(st.catchall, 3u);
    EXPECT_EQ(st.href_unmatched, 1u);
    EXPECT_EQ(st.server, 1u);
    EXPECT_EQ(n.g.unresolved.size(), 2u);  // once per (from, text)
  }
  {
    NavGraph n;
    // Without any navigation route "/a" is not called dead but counted under no_router. The two
    // orphans are the link whose target is not a bare text and the one from node 999, which the
    // graph doesn't hold.
    NavStats st = n.run({n.link("/a"), UnresolvedRef{n.from, n.mod, cq::SelfMethod{"x"}, ec::NAVIGATES_TO, 0},
                         n.link("/a", NodeId{999})});
    EXPECT_EQ(st.no_router, 1u);
    EXPECT_EQ(st.orphan, 2u);
    EXPECT_TRUE(n.g.unresolved.empty());
  }
  {
    NavGraph n;
    n.route("page:/[id]");  // only parameters: never a suffix match
    NavStats st = n.run({n.link("/a/b")});
    EXPECT_EQ(st.dead, 1u);
  }
}

TEST(NavLinks, OwnerRoutesWinAndDuplicatesCollapse) {
  NavGraph n;
  // Puts the module below apps/web, which makes the "@apps/web" routes its own.
  n.g.nodes[0].cells = {position("apps/web/src/app.tsx")};
  NodeId mine = n.route("page:/a @apps/web");
  NodeId theirs = n.route("page:/a @apps/admin");
  NodeId only_theirs = n.route("page:/b @apps/admin");
  NavStats st = n.run({n.link("/a"), n.link("/a"), n.link("/b")});
  // Counts links, not edges: the two "/a" links share one edge. "/b" exists only in the other app,
  // so that route is taken.
  EXPECT_EQ(st.exact, 3u);
  EXPECT_EQ(edges_between(n.g, n.from, mine, ec::NAVIGATES_TO).size(), 1u);
  EXPECT_TRUE(edges_between(n.g, n.from, theirs, ec::NAVIGATES_TO).empty());
  EXPECT_EQ(edges_between(n.g, n.from, only_theirs, ec::NAVIGATES_TO).size(), 1u);
}

TEST(NavLift, ModuleEndsMoveToTheSingleComponent) {
  NavGraph n;
  NodeId page = n.route("page:/home");
  // Without the mark its HANDLED_BY edge stays on the module, even though the path is the same as
  // the page's.
  NodeId server = n.route("GET /home", false);
  NodeId other = n.route("page:/other");
  NodeId comp{200};
  n.g.nodes.push_back(Node{comp, REPO, Confidence::Strong, {}});
  n.g.nav.record(comp, "Home", "src::app::Home", nk::FUNCTION, n.mod);
  // The role is what makes this function a component. Menu, also a function of the module, has
  // none, so Home is the only candidate. back() must still be the node pushed above.
  n.g.nodes.back().cells.push_back(Cell{vesk_core::cell_type::ROLE, CellPayload::json("{\"roles\":[\"COMPONENT\"]}")});
  n.g.edges.push_back(Edge{page, n.mod, ec::HANDLED_BY, Confidence::Strong, {}});
  n.g.edges.push_back(Edge{server, n.mod, ec::HANDLED_BY, Confidence::Strong, {}});
  n.g.edges.push_back(Edge{n.mod, other, ec::NAVIGATES_TO, Confidence::Strong, {}});
  n.g.edges.push_back(Edge{comp, other, ec::NAVIGATES_TO, Confidence::Medium, {}});
  n.g.unresolved.push_back(n.link("/dead", n.mod));
  // The three are the page's HANDLED_BY edge, the module's NAVIGATES_TO edge and the unresolved
  // link. The second counts although it is dropped as a duplicate.
  EXPECT_EQ(lift_nav_endpoints(n.g), 3u);
  EXPECT_EQ(edges_between(n.g, page, comp, ec::HANDLED_BY).size(), 1u);
  EXPECT_EQ(edges_between(n.g, server, n.mod, ec::HANDLED_BY).size(), 1u);
  auto nav_edges = edges_between(n.g, comp, other, ec::NAVIGATES_TO);
  ASSERT_EQ(nav_edges.size(), 1u);  // the lifted duplicate is dropped
  // The edge that was already on the component keeps its own confidence; the Strong of the dropped
  // one is not taken over.
  EXPECT_EQ(nav_edges[0]->confidence, Confidence::Medium);
  EXPECT_EQ(n.g.unresolved[0].from, comp);

  // A second component: nothing moves.
  NodeId comp2{201};
  // Its kind alone makes it a component, without a role cell or even a node.
  n.g.nav.record(comp2, "Other", "src::app::Other", nk::COMPONENT, n.mod);
  // Gives the second call an edge it would move if there were still one component.
  n.g.edges.push_back(Edge{n.mod, page, ec::NAVIGATES_TO, Confidence::Strong, {}});
  EXPECT_EQ(lift_nav_endpoints(n.g), 0u);
}

// A node listed twice is read at its first place: the route's first entry
// holds the navigation mark and the component's its role, the later copies
// neither. Lifting reads only the nodes it may ask about (routes of the
// candidates, children of their modules), each as the whole graph lists it.
TEST(NavLift, ReadsEachAskedNodeAtItsFirstPlace) {
  // The second round swaps the marks to the later copies, where they must have no effect.
  for (const bool marks_first : {true, false}) {
    NavGraph n;
    NodeId page = n.route("page:/home", marks_first);
    NodeId comp{200};
    const Cell role{vesk_core::cell_type::ROLE, CellPayload::json("{\"roles\":[\"COMPONENT\"]}")};
    n.g.nodes.push_back(Node{comp, REPO, Confidence::Strong, {}});
    if (marks_first) n.g.nodes.back().cells.push_back(role);
    n.g.nav.record(comp, "Home", "src::app::Home", nk::FUNCTION, n.mod);
    // The later copies, with what the first places lack.
    n.g.nodes.push_back(Node{page, REPO, Confidence::Strong, {}});
    if (!marks_first) n.g.nodes.back().cells.push_back(NAV_MARK);
    n.g.nodes.push_back(Node{comp, REPO, Confidence::Strong, {}});
    if (!marks_first) n.g.nodes.back().cells.push_back(role);
    n.g.edges.push_back(Edge{page, n.mod, ec::HANDLED_BY, Confidence::Strong, {}});
    n.g.unresolved.push_back(n.link("/dead", n.mod));
    // Two are the HANDLED_BY edge and the unresolved link. In the other round neither the route
    // nor the component qualifies, so both stay on the module.
    EXPECT_EQ(lift_nav_endpoints(n.g), marks_first ? 2u : 0u) << marks_first;
    EXPECT_EQ(edges_between(n.g, page, comp, ec::HANDLED_BY).size(), marks_first ? 1u : 0u) << marks_first;
    EXPECT_EQ(n.g.unresolved[0].from, marks_first ? comp : n.mod) << marks_first;
  }
}

// Moved edges that come to say the same keep the first of them, in edge
// order; a moved edge an unmoved one already says is dropped; the edges
// around them keep their order.
TEST(NavLift, MovedEdgesSayingTheSameKeepTheFirst) {
  NavGraph n;
  NodeId other = n.route("page:/other");
  NodeId third = n.route("page:/third");
  NodeId comp{200};
  n.g.nodes.push_back(Node{comp, REPO, Confidence::Strong, {}});
  n.g.nav.record(comp, "Home", "src::app::Home", nk::COMPONENT, n.mod);
  // Of the two module edges to other, this Weak one stays because it comes first, not the stronger
  // one after it.
  n.g.edges.push_back(Edge{n.mod, other, ec::NAVIGATES_TO, Confidence::Weak, {}});
  n.g.edges.push_back(Edge{n.from, third, ec::CALLS, Confidence::Strong, {}});
  n.g.edges.push_back(Edge{n.mod, other, ec::NAVIGATES_TO, Confidence::Strong, {}});
  // Once moved, this says the same as the Medium edge after it. The unmoved edge wins even though
  // it stands later.
  n.g.edges.push_back(Edge{n.mod, third, ec::NAVIGATES_TO, Confidence::Strong, {}});
  n.g.edges.push_back(Edge{comp, third, ec::NAVIGATES_TO, Confidence::Medium, {}});
  // All three module edges count as moved, though two of them are then dropped, which leaves three
  // of the five edges.
  EXPECT_EQ(lift_nav_endpoints(n.g), 3u);
  std::vector<std::tuple<NodeId, NodeId, Confidence>> got;
  for (const auto& e : n.g.edges) got.emplace_back(e.from, e.to, e.confidence);
  EXPECT_EQ(got, (std::vector<std::tuple<NodeId, NodeId, Confidence>>{{comp, other, Confidence::Weak},
                                                                       {n.from, third, Confidence::Strong},
                                                                       {comp, third, Confidence::Medium}}));
}

}  // namespace
}  // namespace vesk_graph::testing_build
