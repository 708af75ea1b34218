// Front-end navigation through whole builds: route tables and links in React
// code, Angular templates and route arrays, and Next.js pages grafted after
// the parse cache, each bound in resolution.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace navb_nk = vesk_core::node_kind;
namespace navb_ec = vesk_core::edge_category;

// A build reduced to readable strings, so that tests compare names instead of ids. As sets they
// drop order and repeats, which means a doubled edge is not noticed here.
struct NavBuild {
  std::set<std::string> qnames;  // "KIND qname"
  std::set<std::string> edges;   // "from -CATEGORY-> to"
  std::set<std::string> roles;   // "qname {roles payload}": declarations folded onto their hosts
  std::string err;
};

// Runs the whole build on one repository and flattens its graph. Nodes are read before edges,
// because the edge strings are put together from the names collected on the way.
NavBuild navb_build(const std::filesystem::path& repo) {
  const std::vector<std::string> paths = {repo.string()};
  auto built = vesk_test::build_captured(paths);
  NavBuild out;
  out.err = std::move(built.err);
  EXPECT_TRUE(built.result) << out.err;
  // The failed expectation above does not stop the function, so it returns here with the captured
  // text and empty sets; the caller's own checks then fail too.
  if (!built.result) return out;
  for (const auto& g : built.result->graph.repos) {
    std::map<vesk_core::NodeId, std::string> names;
    for (const auto& n : g.nodes) {
      auto q = g.nav.qnames.find(n.id);
      auto k = g.nav.kinds.find(n.id);
      // A node lacking a qualified name or a kind is left out of the sets. An edge touching one
      // still appears, with an empty string for that end.
      if (q == g.nav.qnames.end() || k == g.nav.kinds.end()) continue;
      names[n.id] = q->second;
      // Kind ids start at 1 while the name table starts at 0, hence the minus one; the edge
      // categories below follow the same scheme.
      out.qnames.insert(std::string(navb_nk::NAMES[k->second.value - 1]) + " " + q->second);
      for (const auto& c : n.cells)
        if (c.kind == vesk_core::cell_type::ROLE) out.roles.insert(q->second + " " + c.payload.data);
    }
    for (const auto& e : g.edges) {
      // Just the two categories that navigation produces are kept, so containment, imports and
      // calls do not clutter the failure output.
      if (e.category != navb_ec::NAVIGATES_TO && e.category != navb_ec::HANDLED_BY) continue;
      out.edges.insert(names[e.from] + " -" + std::string(navb_ec::NAMES[e.category.value - 1]) + "-> " +
                       names[e.to]);
    }
  }
  return out;
}

TEST(NavBuild, ReactRoutesAndLinksBindToPages) {
  vesk_test::TempDir d;
  const auto repo = d.path / "web";
  // The child path is relative to its parent: users with the child :id must give /users/:id, which
  // accounts for children=1 among the two routes.
  vesk_test::write_file(repo / "src" / "routes.tsx",
                        "import { createBrowserRouter } from 'react-router-dom'\n"
                        "export function Users() { return <div /> }\n"
                        "export function User() { return <div /> }\n"
                        "export const router = createBrowserRouter([\n"
                        "  { path: 'users', element: <Users />, children: [{ path: ':id', element: <User /> }] },\n"
                        "])\n");
  // Each form of navigation appears here: a plain string, a conditional with two string arms, a
  // bare variable, an assignment to location.href, a template string in a Link and an ordinary
  // anchor.
  vesk_test::write_file(repo / "src" / "menu.tsx",
                        "import { Link, useNavigate } from 'react-router-dom'\n"
                        "export function Menu({ id, flag, to }) {\n"
                        "  const navigate = useNavigate()\n"
                        "  navigate('/d'); navigate(flag ? '/admin' : '/home'); navigate(to)\n"
                        "  window.location.href = '/account'\n"
                        "  return <nav><Link to={`/users/${id}`}>u</Link><a href=\"/docs\">d</a></nav>\n"
                        "}\n");
  const NavBuild b = navb_build(repo);
  EXPECT_NE(b.err.find("[extract] nav-routes marked: 2 (page-qnamed 2) (bound=2 redirects=0 children=1 rejected=0 "
                       "catchall=0)"),
            std::string::npos)
      << b.err;
  // Router links are /d, the two arms of the conditional, and the Link, making 4. The assignment
  // and the anchor make 2 hrefs. navigate(to) has no readable target and is the one skipped.
  EXPECT_NE(b.err.find("[nav-links] router=4 href=2 origin=0 template=0 dynamic_skipped=1"), std::string::npos)
      << b.err;
  EXPECT_TRUE(b.qnames.contains("ROUTE page:/users"));
  EXPECT_TRUE(b.qnames.contains("ROUTE page:/users/:id"));
  // The component folds onto its function; the module's link lifts onto the one component.
  EXPECT_TRUE(b.roles.contains(R"(src::routes::Users {"roles":["COMPONENT"]})")) << testing::PrintToString(b.roles);
  // The template string /users/${id} must meet the route's :id parameter, although the link and
  // the route are declared in different files.
  EXPECT_TRUE(b.edges.contains("src::menu::Menu -NAVIGATES_TO-> page:/users/:id")) << testing::PrintToString(b.edges);
  // Just the start of the edge is matched, so the check holds whichever node the handler turns out
  // to be.
  bool users_handled = false;
  for (const auto& e : b.edges) users_handled = users_handled || e.starts_with("page:/users -HANDLED_BY-> ");
  EXPECT_TRUE(users_handled) << testing::PrintToString(b.edges);
}

TEST(NavBuild, AngularTemplateLinksAndRouteArray) {
  vesk_test::TempDir d;
  const auto repo = d.path / "ng";
  // AppComponent carries two decorators and must end up with two roles. AuthGuard carries none, so
  // its GUARD role cannot come from a decorator.
  vesk_test::write_file(repo / "src" / "app" / "app.component.ts",
                        "import { Component, Injectable } from '@angular/core'\n"
                        "@Component({ selector: 'app-root', templateUrl: './app.component.html' })\n"
                        "@Injectable()\n"
                        "export class AppComponent {}\n"
                        "export class AuthGuard {}\n");
  // Three template forms: a static routerLink, a bound one given as an array with a variable part,
  // and a navigate call in an event handler. Together they give the template=3 checked below.
  vesk_test::write_file(repo / "src" / "app" / "app.component.html",
                        "<a routerLink=\"/home\">Home</a>\n"
                        "<a [routerLink]=\"['/users', id]\">User</a>\n"
                        "<button (click)=\"router.navigate(['/x'])\">x</button>\n");
  // HomeComponent and NotFoundComponent are not declared anywhere in the fixture, yet their routes
  // must still be created: a route does not depend on its component being found.
  vesk_test::write_file(repo / "src" / "app" / "app.routes.ts",
                        "import { Routes } from '@angular/router'\n"
                        "export const routes: Routes = [\n"
                        "  { path: '', redirectTo: 'home', pathMatch: 'full' },\n"
                        "  { path: 'home', component: HomeComponent },\n"
                        "  { path: 'admin', loadChildren: () => import('./admin/admin.module').then(m => m.AdminModule) },\n"
                        "  { path: '**', component: NotFoundComponent },\n"
                        "]\n");
  const NavBuild b = navb_build(repo);
  EXPECT_NE(b.err.find("template=3"), std::string::npos) << b.err;
  for (const char* q : {"ROUTE page:/", "ROUTE page:/home", "ROUTE page:/admin", "ROUTE page:/**"})
    EXPECT_TRUE(b.qnames.contains(q)) << q << "\n" << testing::PrintToString(b.qnames);
  // Compared as a whole set, so a role given to a further declaration would also fail. Both roles
  // of AppComponent sit in a single payload.
  EXPECT_EQ(b.roles, (std::set<std::string>{R"(src::app::app.component::AppComponent {"roles":["COMPONENT","SERVICE"]})",
                                            R"(src::app::app.component::AuthGuard {"roles":["GUARD"]})"}));
  // redirectTo is written without a slash; the redirect is expected as a navigation edge between
  // the two routes, not as a handler.
  EXPECT_TRUE(b.edges.contains("page:/ -NAVIGATES_TO-> page:/home")) << testing::PrintToString(b.edges);
  // The template's links leave the component source's module, lifted onto its one component.
  EXPECT_TRUE(b.edges.contains("src::app::app.component::AppComponent -NAVIGATES_TO-> page:/home"))
      << testing::PrintToString(b.edges);
  // The admin entry loads a module lazily and names no component, so the route exists but nothing
  // may be bound as its handler.
  for (const auto& e : b.edges) EXPECT_FALSE(e.starts_with("page:/admin -HANDLED_BY")) << e;
}

TEST(NavBuild, NextPagesUnderTheirRoot) {
  vesk_test::TempDir d;
  const auto repo = d.path / "site";
  // next is listed under devDependencies alone, which must be enough to make this directory a
  // Next.js root.
  vesk_test::write_file(repo / "package.json", R"({"name": "site", "devDependencies": {"next": "14.0.0"}})");
  vesk_test::write_file(repo / "src" / "pages" / "blog" / "[slug].tsx",
                        "import React from 'react'\n\nexport default function Post() { return <article /> }\n");
  // The directory in parentheses is a route group and adds nothing to the path, and [id] becomes
  // :id, so the page is /cart/:id.
  vesk_test::write_file(repo / "app" / "(shop)" / "cart" / "[id]" / "page.tsx",
                        "export default function Cart() { return <div /> }\n");
  // Files that must not become pages: an API handler, the _app wrapper and a layout, although all
  // of them lie in a pages or app directory.
  vesk_test::write_file(repo / "pages" / "api" / "users.ts", "export default function handler() {}\n");
  vesk_test::write_file(repo / "pages" / "_app.tsx", "export default function App() { return <div /> }\n");
  vesk_test::write_file(repo / "app" / "layout.tsx", "export default function Layout() { return <div /> }\n");
  // A nested package with its own manifest that does not depend on next, so the pages directory
  // under it must not be taken as routes.
  vesk_test::write_file(repo / "tools" / "package.json", R"({"name": "tools"})");
  vesk_test::write_file(repo / "tools" / "pages" / "x.tsx", "export default function X() { return <div /> }\n");
  const NavBuild b = navb_build(repo);
  // pages_dir=1 is the blog post under src/pages and app_dir=1 is the cart page; roots=1 shows
  // that tools was not counted.
  EXPECT_NE(b.err.find("[nav-pages] next roots=1 pages=2 (pages_dir=1 app_dir=1 catchall=0) repo="),
            std::string::npos)
      << b.err;
  std::set<std::string> pages;
  for (const auto& q : b.qnames)
    if (q.starts_with("ROUTE page:")) pages.insert(q);
  // The exact set proves both halves: the two pages are present and none of the excluded files
  // slipped in.
  EXPECT_EQ(pages, (std::set<std::string>{"ROUTE page:/blog/:slug", "ROUTE page:/cart/:id"}));
  bool post = false;
  for (const auto& e : b.edges) post = post || e.starts_with("page:/blog/:slug -HANDLED_BY-> ");
  EXPECT_TRUE(post) << testing::PrintToString(b.edges);

  // The counterpart: a React project with a pages directory but no next dependency. Not even the
  // summary line may be printed.
  vesk_test::TempDir plain;
  vesk_test::write_file(plain.path / "p" / "package.json", R"({"dependencies": {"react": "18"}})");
  vesk_test::write_file(plain.path / "p" / "pages" / "index.tsx", "export default function Home() {}\n");
  const NavBuild none = navb_build(plain.path / "p");
  EXPECT_EQ(none.err.find("[nav-pages]"), std::string::npos) << none.err;
}

}  // namespace
