/*
 * Feeds frontend source text to the route table extractor and compares the pages and handlers it
 * finds. Object tables and JSX route elements both go through extract_route_tables; the helpers
 * flatten its result into page names and "path -> handler" strings, so a table row can state nodes
 * and references side by side. Further tests call the object scanner, the value readers and the
 * path functions on their own, which shows at which step a wrong route arises. The last test
 * bounds the CPU time spent on huge, unbalanced text.
 */
#include "vesk/code_extractors/frontend/nav_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace nr = vesk_code_extractors::nav_routes;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId NAVR_REPO{41};
// Built from NAVR_REPO, which therefore has to stay defined above it: constants of one file are
// initialized in the order they are written.
const NodeId NAVR_MODULE = NodeId::from_parts("code", NAVR_REPO, vesk_core::node_kind::MODULE, "web::routes");

std::string navr_qualifier(const vesk_code_domain::CallQualifier& q) {
  if (const auto* b = std::get_if<vesk_code_domain::call_qualifier::Bare>(&q)) return b->name;
  // The bar separates an Attribute from a Bare name that holds dots itself: pages.Home prints as
  // "pages|Home", while a.b.c stays one bare name and prints as "a.b.c".
  if (const auto* a = std::get_if<vesk_code_domain::call_qualifier::Attribute>(&q)) return a->base + "|" + a->name;
  return "?";
}

// "path -> handler / => redirect" per reference, in order.
std::vector<std::string> navr_refs(const nr::NavRouteOut& out) {
  std::vector<std::string> s;
  for (const auto& r : out.refs) {
    // The nav tables hold two names per page: names has the plain path, such as "/users", and
    // qnames has "page:/users". The at() call throws if a reference starts from a node that the
    // extract never registered.
    const std::string path = out.nav.names.at(r.from);
    const char* arrow = r.category == vesk_core::edge_category::HANDLED_BY ? " -> " : " => ";
    s.push_back(path + arrow + navr_qualifier(r.qualifier));
  }
  return s;
}

std::vector<std::string> navr_paths(const nr::NavRouteOut& out) {
  std::vector<std::string> s;
  for (const auto& n : out.nodes) s.push_back(out.nav.qnames.at(n.id));
  return s;
}

TEST(NavRouteTables, DataRouterNestsChildrenUnderTheirParent) {
  const auto out = nr::extract_route_tables(
      "const router = createBrowserRouter([\n"
      "  { path: 'users', element: <Users />, children: [{ path: ':id', element: <User /> }] }\n"
      "])\n",
      NAVR_MODULE, NAVR_REPO);
  EXPECT_EQ(navr_paths(out), (std::vector<std::string>{"page:/users", "page:/users/:id"}));
  EXPECT_EQ(navr_refs(out), (std::vector<std::string>{"/users -> Users", "/users/:id -> User"}));
  // Asserted before the loop, because the checks inside it would pass without running if no node
  // came back.
  ASSERT_EQ(out.nodes.size(), 2u);
  for (const auto& n : out.nodes) {
    ASSERT_EQ(n.cells.size(), 2u);
    EXPECT_EQ(n.cells[0].kind, vesk_core::cell_type::ROUTE_METHOD);
    EXPECT_EQ(n.cells[0].payload.data, "GET");
    EXPECT_EQ(n.cells[1].kind, vesk_core::cell_type::ORIGIN);
    EXPECT_EQ(n.cells[1].payload.data, R"({"provenance":"nav_route"})");
    EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
  }
  // Lines count from 0: the users object stands on the second line of the snippet.
  EXPECT_EQ(out.refs[0].line, 1u);
  EXPECT_EQ(out.refs[0].from_module, NAVR_MODULE);
  // Comparing the counters as one vector prints them together on a mismatch. Two routes are marked
  // and bound, and one of them, ":id", takes its path from a parent.
  EXPECT_EQ((std::vector<std::uint64_t>{out.marked, out.bound, out.redirects, out.children, out.rejected, out.catchall}),
            (std::vector<std::uint64_t>{2, 2, 0, 1, 0, 0}));
}

TEST(NavRouteTables, ObjectFormsTable) {
  struct Case {
    const char* text;
    std::vector<std::string> refs;
    std::uint64_t children, rejected, catchall;
  };
  // An absolute child path replaces the parent's, while an empty path or index: true stays on it:
  // under '/users', '/about' gives /about and '' gives /users. Only the latter adds to children,
  // so that row expects 1. A literal path without a component counts as rejected, as does a
  // template path with ${id}, but a path read from a variable is passed over uncounted. A relative
  // redirect is resolved against the route's own path, so 'home' under /admin becomes /admin/home.
  const Case cases[] = {
      {"[{ path: '/users', component: U, children: [{ path: '/about', component: A }, { path: '', component: E }] }]",
       {"/users -> U", "/about -> A", "/users -> E"}, 1, 0, 0},
      {"[{ path: '/app', component: App, children: [{ index: true, element: <Home /> }] }]",
       {"/app -> App", "/app -> Home"}, 1, 0, 0},
      {"[{ index: true, element: <Home /> }]", {"/ -> Home"}, 0, 0, 0},
      {"[{ path: '/a', name: 'a' }, { path: `/x/${id}`, component: X }]", {}, 0, 2, 0},
      {"[{ path: someVar, component: X }]", {}, 0, 0, 0},
      {"[{ path: '/admin', children: [{ path: '', redirectTo: 'home', pathMatch: 'full' }] }]",
       {"/admin => /admin/home"}, 1, 0, 0},
      {"[{ path: '**', component: NotFound }]", {"/** -> NotFound"}, 0, 0, 1},
      {"[{ path: 'admin', loadChildren: () => import('./admin/admin.module').then(m => m.AdminModule) }]", {}, 0, 0, 0},
      {"[{ path: 'about', component: () => import('./views/About.vue') }]", {"/about -> About"}, 0, 0, 0},
      {"[{ path: '/p', component: pages.Home }, { path: '/q', component: a.b.c }]", {"/p -> pages|Home", "/q -> a.b.c"},
       0, 0, 0},
      {"[{ path: '/dash', lazy: () => import('./routes/dash.page.tsx') }]", {"/dash -> DashPage"}, 0, 0, 0},
      {"[{ path: '/x', element: <Navigate to='/y' replace /> }]", {"/x => /y"}, 0, 0, 0},
      {"[{ path: '/u/:id(\\\\d+)', component: U }, { path: '/a b', component: B }]", {"/u/:id(\\\\d+) -> U"}, 0, 1, 0},
      // The same route object twice: one node, one reference.
      {"a = [{ path: '/same', component: S }]; b = [{ path: '/same', component: S }]", {"/same -> S"}, 0, 0, 0},
      // A type literal only yields its first key, so it is no route.
      {"type R = { path: string; component: any }", {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto out = nr::extract_route_tables(c.text, NAVR_MODULE, NAVR_REPO);
    EXPECT_EQ(navr_refs(out), c.refs) << c.text;
    EXPECT_EQ(out.children, c.children) << c.text;
    EXPECT_EQ(out.rejected, c.rejected) << c.text;
    EXPECT_EQ(out.catchall, c.catchall) << c.text;
  }
  // The table row for loadChildren only shows that no reference arises; this shows that the page
  // node exists all the same.
  const auto admin = nr::extract_route_tables(
      "[{ path: 'admin', loadChildren: () => import('./admin/admin.module').then(m => m.AdminModule) }]", NAVR_MODULE,
      NAVR_REPO);
  EXPECT_EQ(navr_paths(admin), (std::vector<std::string>{"page:/admin"}));
}

TEST(NavRouteTables, JsxRouteElements) {
  const auto out = nr::extract_route_tables(
      "<Routes>\n"
      "  <Route path=\"/\" element={<Layout />}>\n"
      "    <Route index element={<Home />} />\n"
      "    <Route path=\"about\" element={<About />} />\n"
      "  </Route>\n"
      "  <Route path=\"old\" element={<Navigate to=\"/new\" replace />} />\n"
      "</Routes>\n"
      "const list: Array<Route> = []; <Route path={dyn} element={<X />} />\n",
      NAVR_MODULE, NAVR_REPO);
  // Three nodes but four references: the index route shares the node "/" with its layout, and both
  // components stay attached to it. Array<Route> is a type and path={dyn} has no literal, so
  // neither adds a page.
  EXPECT_EQ(navr_paths(out), (std::vector<std::string>{"page:/", "page:/about", "page:/old"}));
  EXPECT_EQ(navr_refs(out), (std::vector<std::string>{"/ -> Layout", "/ -> Home", "/about -> About", "/old => /new"}));
  EXPECT_EQ(out.children, 2u);
  EXPECT_EQ(out.marked, 3u);
  EXPECT_EQ(out.refs[1].line, 2u);
}

TEST(NavRouteScanner, BracesInsideTextAreNotBrackets) {
  struct Case {
    const char* text;
    std::vector<std::string> keys_of_first;  // keys of the first recorded object
    std::size_t count;
  };
  // An object is recorded when it has a path or index key with a value, so the shorthand { path,
  // element } gives none. Outer objects come before the ones nested in them, which is why objs[0]
  // is the outer one. An object inside a template's ${ } is still scanned, and a quoted string
  // ends at its line, so 'unclosed does not swallow the index key. A comment that never closes
  // hides the rest of the text.
  const Case cases[] = {
      {"{ path: 'a', children: [{ path: 'b' }] }", {"path", "children"}, 2},
      {"{ 'path': '/x', 'index': true }", {"path", "index"}, 1},
      {"{ path: '}', x: \"{\", y: `}${ {path: 1} }`, z: 1 }", {"path", "x", "y", "z"}, 2},
      {"{ path: 1, // }\n x: 2 }", {"path", "x"}, 1},
      {"{ path: 1, /* } */ x: 2 }", {"path", "x"}, 1},
      {"{ path: 1, re: /}/, x: 2 }", {"path", "re", "x"}, 1},
      {"x = /{/; { path: 1 }", {"path"}, 1},
      {"a / b / c; { path: 1 }", {"path"}, 1},
      {"{ name: 'n', component: C }", {}, 0},
      {"{ path, element }", {}, 0},
      {"{ path: 'unclosed\n, index: 1 }", {"path", "index"}, 1},
      {"{ path: 1 } /* never closed { path: 2 }", {"path"}, 1},
  };
  for (const auto& c : cases) {
    const auto objs = nr::scan_objects(c.text);
    ASSERT_EQ(objs.size(), c.count) << c.text;
    // With no object recorded there is no objs[0] to read.
    if (c.count == 0) continue;
    std::vector<std::string> keys;
    for (const auto& k : objs[0].keys) keys.push_back(k.name);
    EXPECT_EQ(keys, c.keys_of_first) << c.text;
  }
  const std::string outer = "{ path: 'a', children: [{ path: 'b' }] }";
  const auto objs = nr::scan_objects(outer);
  const auto& children = objs[0].keys[1];
  // The value range is half open and untrimmed: it starts right after the colon and ends before
  // the closing brace, blanks included. Readers such as literal and ident_path trim for
  // themselves.
  EXPECT_EQ(outer.substr(children.value_start, children.value_end - children.value_start), " [{ path: 'b' }] ");
}

TEST(NavRouteValues, ReadersTable) {
  // Outer blanks are dropped, but the text between the quotes comes back raw: escapes stay and
  // ${id} is not evaluated. An empty literal is a value, unlike nullopt, which means that the text
  // is no single closed literal.
  EXPECT_EQ(nr::literal("  \"/users\"  "), "/users");
  EXPECT_EQ(nr::literal("`/x/${id}`"), "/x/${id}");
  EXPECT_EQ(nr::literal("'a\\'b'"), "a\\'b");
  EXPECT_EQ(nr::literal("''"), "");
  EXPECT_EQ(nr::literal("'a' + 'b'"), std::nullopt);
  EXPECT_EQ(nr::literal("'a"), std::nullopt);
  EXPECT_EQ(nr::ident_path(" pages.Home "), "pages.Home");
  for (const char* bad : {"Home()", "<Users />", ".x", "x.", "1x", "a..b"}) EXPECT_EQ(nr::ident_path(bad), std::nullopt) << bad;

  const auto tag = nr::parse_tag("<Route path='/a' element={<A />} />", 0);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->name, "Route");
  ASSERT_EQ(tag->attrs.size(), 2u);
  EXPECT_EQ(tag->attrs[0].second, "'/a'");
  EXPECT_EQ(tag->attrs[1].second, "{<A />}");
  EXPECT_TRUE(tag->self_closing);
  // The end is one past the closing bracket, here the full length of 35. The "/>" of <A /> inside
  // the braces must not end the tag early.
  EXPECT_EQ(tag->end, 35u);
  EXPECT_EQ(nr::parse_tag("<Route index>", 0)->attrs[0].second, std::nullopt);
  EXPECT_EQ(nr::parse_tag("<>", 0)->name, "");
  EXPECT_EQ(nr::parse_tag("</Route>", 0), std::nullopt);
  // A tag is read only up to a bounded length, so one with a 5000 character attribute gives
  // nothing although it is well formed.
  EXPECT_EQ(nr::parse_tag("<Route a='" + std::string(5000, 'x') + "' />", 0), std::nullopt);

  struct Jsx {
    const char* value;
    nr::JsxReading::Kind kind;
    const char* text;
  };
  // React.StrictMode and Suspense are looked through to the component inside, but an unknown
  // wrapper such as RequireAuth is itself the answer. A lower case tag is plain markup. Navigate
  // with a target that is no literal gives None, so it is not taken for a page component.
  const Jsx jsx[] = {
      {"<React.StrictMode><Suspense fallback={<Spin />}><Dashboard /></Suspense></React.StrictMode>",
       nr::JsxReading::Kind::Component, "Dashboard"},
      {"<RequireAuth><Admin /></RequireAuth>", nr::JsxReading::Kind::Component, "RequireAuth"},
      {"<div />", nr::JsxReading::Kind::None, ""},
      {"<Navigate to={'/login'} replace />", nr::JsxReading::Kind::Navigate, "/login"},
      {"<Navigate to={path} />", nr::JsxReading::Kind::None, ""},
  };
  for (const auto& j : jsx) {
    const auto r = nr::jsx_element(j.value);
    EXPECT_EQ(r.kind, j.kind) << j.value;
    EXPECT_EQ(r.text, j.text) << j.value;
  }

  struct Lazy {
    const char* value;
    std::optional<std::string> want;
  };
  // The handler is the member picked in then(), or else a name made from the file: index gives way
  // to its directory, m.default falls back to the file name, and "x.page" becomes XPage. Upper
  // casing may lengthen the text, as ß turns into SS. When nothing is left before the extension,
  // as in './.ts', there is no handler.
  const Lazy lazy[] = {
      {"() => import('./pages/Settings')", "Settings"},
      {"() => import('./pages/admin/index.tsx')", "admin"},
      {"() => import('./a').then(m => m.default)", "a"},
      {"() => import('./x.page.ts')", "XPage"},
      {"() => import('./user-profile')", "user-profile"},
      {"() => import('./ß.page')", "SSPage"},
      {"() => import('./d').then(m => m.Dashboard)", "Dashboard"},
      {"lazy(() => load('./x'))", std::nullopt},
      {"() => import('./.ts')", std::nullopt},
  };
  for (const auto& l : lazy) EXPECT_EQ(nr::lazy_import_handler(l.value), l.want) << l.value;
}

TEST(NavRouteValues, PathFunctionsTable) {
  // Empty and "." segments vanish and ".." removes the one before it: a, b, c, ".." leaves /a/b.
  // The result starts with a slash and has no trailing one, except for the root itself.
  EXPECT_EQ(nr::normalize("a//b/./c/../"), "/a/b");
  EXPECT_EQ(nr::normalize(""), "/");
  EXPECT_EQ(nr::normalize("/"), "/");
  EXPECT_EQ(nr::compose("/users", ":id"), "/users/:id");
  EXPECT_EQ(nr::compose("/users", "/about"), "/about");
  EXPECT_EQ(nr::compose("", "x"), "/x");
  EXPECT_EQ(nr::compose("/b", ""), "/b");

  EXPECT_TRUE(nr::is_route_path("/users/:id(\\d+)"));
  EXPECT_TRUE(nr::is_route_path("/café"));
  for (std::string bad : {std::string("/a b"), std::string("/x,y"), std::string("users"), std::string("/x/${id}"),
                          "/" + std::string(300, 'a')})
    EXPECT_FALSE(nr::is_route_path(bad)) << bad;

  // Both the star forms and the bracketed spellings count as catch-all; a plain parameter such as
  // :id does not.
  for (const char* yes : {"/docs/*", "/**", "/files/:path*", "/[...slug]", "/[[...slug]]"})
    EXPECT_TRUE(nr::is_catchall(yes)) << yes;
  for (const char* no : {"/users/:id", "/"}) EXPECT_FALSE(nr::is_catchall(no)) << no;

  // The query and fragment are cut before the link is joined to its base. A link with a scheme or
  // a leading "//" leaves the site and gives nullopt.
  EXPECT_EQ(nr::absolute_link("/admin", "users?tab=1#top"), "/admin/users");
  for (const char* external : {"https://x.io/a", "//cdn/x", "mailto:a@b"})
    EXPECT_EQ(nr::absolute_link("/admin", external), std::nullopt) << external;
}

// Crafted text stays linear: each case would be quadratic without its bound.
TEST(NavRouteScanner, HostileTextStaysLinear) {
  const std::vector<std::string> texts = {
      std::string(100000, '(') + std::string(100000, '}'),
      [] {
        std::string s;
        // Here a slash after "=" opens a regex whose class never closes. With no line break in the
        // text, a fresh scan from each slash would run to the end every time.
        for (int i = 0; i < 350000; ++i) s += "=/[";
        return s;
      }(),
      std::string(200000, '{') + "path: 'x', component: X" + std::string(200000, '}'),
      [] {
        // Nested children whose constraints would grow every path by a kilobyte.
        std::string s;
        // Joined naively, each level adds 1005 characters, so the deepest of 3000 paths would
        // reach about 3 MB and all of them together about 4.5 GB.
        for (int i = 0; i < 3000; ++i) s += "{path:':a(" + std::string(1000, 'x') + ")',component:X,children:[";
        return s + std::string(3000, ']') + std::string(3000, '}');
      }(),
      [] {
        // Nested route objects, none inside its parent's children.
        std::string s;
        // The children list is closed before the next object opens under x. A search up through
        // the enclosing objects for a list that holds the route would find none and cost about
        // 1.25 billion steps in total.
        for (int i = 0; i < 50000; ++i) s += "{path:'a',component:X,children:[],x:";
        return s + "1" + std::string(50000, '}');
      }(),
      [] {
        std::string s;
        // None of these tags closes, so reading each one to the end of the 500000 characters would
        // take about 5 billion steps.
        for (int i = 0; i < 20000; ++i) s += "<Route path='/a' element=";
        return s;
      }(),
  };
  for (const auto& text : texts) {
    const double start = vesk_testing::thread_cpu_seconds();
    (void)nr::extract_route_tables(text, NAVR_MODULE, NAVR_REPO);
    // Thread CPU time is measured, so other load on the machine does not count. The message shows
    // 40 characters because the texts run to megabytes.
    EXPECT_LT(vesk_testing::thread_cpu_seconds() - start, 5.0) << text.substr(0, 40);
  }
}

}  // namespace
