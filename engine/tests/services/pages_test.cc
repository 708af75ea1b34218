/*
 * Builds one front-end graph by hand and checks the page flow derived from it: the pages, the
 * links between code and pages, the links that lead nowhere and the pages nobody links to. The
 * graph mixes route nodes, redirects, handlers and unresolved references, so that one run shows
 * which of them end up in which list. The expected rows depend on the ids, positions and edges set
 * in front_end, so a change there shifts several checks at once.
 */
#include "vesk/engine/services/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"

// Inside the fixture's namespace, so its names win over those of other tests
// compiled in the same unit.
namespace answers_fixture::pages_test {

using namespace vesk_engine::pages;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::UnresolvedRef;

// Route nodes with this cell become pages. "GET /about" is a route without it and counts as a
// server route.
Cell nav_origin() { return json_cell(ct::ORIGIN, R"({"provenance":"nav_route"})"); }

UnresolvedRef nav_ref(std::uint64_t from, std::string text, vesk_core::EdgeCategoryId cat = ec::NAVIGATES_TO) {
  UnresolvedRef r;
  r.from = NodeId{from};
  r.qualifier = vesk_code_domain::call_qualifier::Bare{std::move(text)};
  r.category = cat;
  return r;
}

MergedGraph front_end() {
  Repo r;
  // An edge from a route to a function names a handler, an edge from one page to another is a
  // redirect, and an edge from a function to a page is a link.
  r.fn(1, "page:/", nk::ROUTE, {nav_origin()})
      .fn(2, "page:/contact", nk::ROUTE, {nav_origin()})
      .fn(3, "page:/[...a] @apps/web", nk::ROUTE, {nav_origin()})
      .fn(4, "page:/[...b] @apps", nk::ROUTE, {nav_origin()})
      .fn(5, "page:/404", nk::ROUTE, {nav_origin()})
      .fn(6, "page:/docs/[...slug]", nk::ROUTE, {nav_origin()})
      .fn(7, "page:/new", nk::ROUTE, {nav_origin()})
      .fn(8, "page:/alt", nk::ROUTE, {nav_origin()})
      .fn(9, "page:/old @apps/web", nk::ROUTE, {nav_origin()})
      .fn(20, "GET /about", nk::ROUTE)
      .fn(30, "web.pages.b", nk::FUNCTION, {position("apps/web/b.tsx", 0, 1)})
      .fn(31, "web.pages.a", nk::FUNCTION, {position("apps/web/a.tsx", 6, 9)})
      .fn(40, "web::nav::menu", nk::FUNCTION, {position("apps/web/menu.tsx", 2, 3)})
      .fn(41, "libs::x::go", nk::FUNCTION, {position("libs/x.ts", 0, 1)})
      .fn(42, "apps::x::jump", nk::FUNCTION, {position("apps/x.ts", 0, 1)})
      .edge(2, 30, ec::HANDLED_BY)
      .edge(2, 31, ec::HANDLED_BY)
      .edge(4, 5, ec::NAVIGATES_TO)
      .edge(9, 7, ec::NAVIGATES_TO)
      .edge(9, 8, ec::NAVIGATES_TO)
      .edge(40, 2, ec::NAVIGATES_TO);
  // Relies on the edge from 40 to 2 being the last one added. An edge appended after it would take
  // the weak confidence instead.
  r.g.edges.back().confidence = vesk_core::Confidence::Weak;
  // The two equal references from 40 to "/missing" become one row. "/about?tab=1" is dropped
  // because a server route serves the path without its query. "href:someVar", the CALLS reference
  // and the one from node 99, which no repository holds, give no row.
  r.g.unresolved = {nav_ref(40, "/missing"),     nav_ref(40, "/missing"),      nav_ref(40, "/about?tab=1"),
                    nav_ref(40, "href:someVar"), nav_ref(40, "/x", ec::CALLS), nav_ref(41, "/missing"),
                    nav_ref(42, "/gone"),        nav_ref(99, "/elsewhere")};
  UnresolvedRef attr = nav_ref(40, "/attr");
  attr.qualifier = vesk_code_domain::call_qualifier::Attribute{"router", "/attr"};
  r.g.unresolved.push_back(attr);
  // The same link in a second repository's edge list counts once.
  Repo other;
  other.g.repo = vesk_core::RepoId{2};
  other.edge(40, 2, ec::NAVIGATES_TO);
  return merged({r, other});
}

TEST(PageFlow, RootCatchAllForms) {
  struct Case {
    const char* path;
    bool want;
  };
  // Spaces and a trailing slash are ignored, but the parameter needs a name: "/[...]" and "/:*" do
  // not count. A catch-all below /docs is not one of the root.
  const Case cases[] = {{"/[...slug]", true}, {"/:path*", true},  {"/:path+", true},        {"*", true},
                        {"/**", true},        {" /[...a]/ ", true}, {"/[[...opt]]", true},  {"/docs/[...slug]", false},
                        {"/[...]", false},    {"/:*", false},     {"/", false},            {"/about", false}};
  for (const Case& c : cases) EXPECT_EQ(is_root_catchall(c.path), c.want) << c.path;
}

TEST(PageFlow, PagesLinksDeadAndUnlinked) {
  const MergedGraph g = front_end();
  testing::internal::CaptureStderr();
  const PageFlow flow = page_flow(g);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pages] dead refs a server route serves, dropped: 1\n"), std::string::npos) << err;

  std::vector<std::string> paths;
  for (const PageRecord& p : flow.pages) paths.push_back(p.path);
  // The order is by bytes: "4" sorts before "[" and "[" before "a". The checks below use positions
  // in this list. The "@apps/web" part of a node name is not part of the path.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/404", "/[...a]", "/[...b]", "/alt", "/contact",
                                             "/docs/[...slug]", "/new", "/old"}));
  const PageRecord& contact = flow.pages[5];
  EXPECT_EQ(contact, (PageRecord{"/contact", "page:/contact", "web.pages.a", "apps/web/a.tsx", 7, std::nullopt,
                                 false, 1}));
  // The page has redirects to /new and /alt and reports the one that sorts first.
  EXPECT_EQ(flow.pages[8].redirect_to, "/alt");
  EXPECT_EQ(flow.pages[3].redirect_to, "/404");
  EXPECT_TRUE(flow.pages[3].catchall);
  EXPECT_EQ(flow.pages[4].inbound_links, 1u);  // /alt, from the redirect

  // Redirects between pages do raise inbound_links but are not listed as links.
  ASSERT_EQ(flow.links.size(), 1u);
  EXPECT_EQ(flow.links[0], (NavLinkRecord{"web::nav::menu", "apps/web/menu.tsx", 3, "/contact", "weak"}));

  std::vector<std::pair<std::string, std::optional<std::string>>> dead;
  for (const DeadLink& d : flow.dead) dead.emplace_back(d.from_qname + " " + d.link, d.absorbed_by);
  // A file in apps/web gets the catch-all of that directory and a file directly in apps gets the
  // one of apps, together with its redirect target. libs/x.ts lies in neither and still gets
  // "/[...a]".
  const std::vector<std::pair<std::string, std::optional<std::string>>> want = {
      {"apps::x::jump /gone", "/[...b] -> /404"},
      {"libs::x::go /missing", "/[...a]"},
      {"web::nav::menu /missing", "/[...a]"},
  };
  EXPECT_EQ(dead, want);
  // "/" and the two root catch-alls have no inbound link either but are not reported.
  EXPECT_EQ(flow.unlinked, (std::vector<std::string>{"/docs/[...slug]", "/old @apps/web"}));
  EXPECT_EQ(flow.marker("binding", 2), "[pages] surface=binding repos=2 pages=9 links=1 dead=3 unlinked=2");
}

TEST(PageFlow, EmptyGraphAndNoCatchAll) {
  testing::internal::CaptureStderr();
  const PageFlow empty = page_flow(MergedGraph{});
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[pages]"), std::string::npos);
  EXPECT_EQ(empty.to_json(), R"({"pages":[],"links":[],"dead":[],"unlinked":[]})");

  Repo r;
  r.fn(1, "f", nk::FUNCTION, {position("a.ts", 0, 0)});
  // The link is reported as written, with its fragment, and without a catch-all nothing absorbs
  // it.
  r.g.unresolved = {nav_ref(1, "/nowhere#top")};
  const PageFlow flow = page_flow(merged({r}));
  ASSERT_EQ(flow.dead.size(), 1u);
  EXPECT_EQ(flow.dead[0], (DeadLink{"f", "a.ts", 1, "/nowhere#top", std::nullopt}));
}

}  // namespace answers_fixture::pages_test
