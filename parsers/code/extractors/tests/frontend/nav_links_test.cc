/*
 * Checks how navigation targets are pulled out of frontend code and templates. An extractor finds
 * sites such as router calls, link tags, location assignments and origin strings, and reads the
 * expression at each one into targets that are a path, dynamic or ignored. An emitter then turns
 * paths into references, drops repeated keys and keeps the counters. The tests cover the whole
 * path first, then the expression reader, the small scanners and the emitter alone, and last the
 * running time on texts built to force repeated scans.
 */
#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/frontend/nav_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "vesk/core/vocabulary.h"

namespace {

namespace nl = vesk_code_extractors::nav_links;
using vesk_core::NodeId;
using vesk_core::RepoId;

const NodeId NAVL_MODULE = NodeId::from_parts("code", RepoId{42}, vesk_core::node_kind::MODULE, "web::app");

std::vector<std::string> navl_keys(const nl::NavLinkOut& out) {
  std::vector<std::string> keys;
  // std::get throws if the qualifier holds another alternative, so this also checks that the
  // references are Bare.
  for (const auto& r : out.refs) keys.push_back(std::get<vesk_code_domain::call_qualifier::Bare>(r.qualifier).name);
  return keys;
}

// The language matters to the result: under "angular" a Link tag is no link, while routerLink is.
std::vector<std::string> navl_links(std::string_view text, std::string_view language = "typescript") {
  return navl_keys(nl::extract_nav_links(text, language, NAVL_MODULE));
}

// Prints the targets in order with a space between them. "<dyn>" is a target known only at run
// time, "<ign>" one that is no page of the app.
std::string navl_target(std::string_view expr) {
  std::string s;
  for (const auto& t : nl::targets_at(expr)) {
    if (!s.empty()) s += " ";
    s += t.kind == nl::Target::Kind::Path ? t.path : t.kind == nl::Target::Kind::Dynamic ? "<dyn>" : "<ign>";
  }
  return s;
}

TEST(NavLinks, ReactRouterFile) {
  const auto out = nl::extract_nav_links(
      "import { Link, useNavigate } from 'react-router-dom'\n"
      "export function Menu({ id, flag, to }) {\n"
      "  const navigate = useNavigate()\n"
      "  navigate('/d')\n"
      "  navigate(flag ? '/admin' : '/home')\n"
      "  navigate(to)\n"
      "  fetch(`${location.origin}/api`)\n"
      "  window.location.href = '/account'\n"
      "  return <div><Link to={`/users/${id}`}>u</Link><a href=\"/docs\">d</a>\n"
      "    <a href=\"#top\" /><a href=\"mailto:x\" /><img src='/logo.png' /><a href=\"/logo.png\" /></div>\n"
      "}\n",
      "typescript", NAVL_MODULE);
  // The order follows the kinds of site, not the text: router calls, link tags, anchors, then
  // location assignments. So "/account" comes last although its line stands above the tags.
  // Anchors and location changes carry "href:" to keep them apart from router links.
  EXPECT_EQ(navl_keys(out), (std::vector<std::string>{"/d", "/admin", "/home", "/users/${...}", "href:/docs",
                                                      "href:/account"}));
  EXPECT_EQ(out.router, 4u);
  EXPECT_EQ(out.href, 2u);
  // The origin string is the argument of fetch, which is a request and not a navigation.
  EXPECT_EQ(out.origin, 0u);
  EXPECT_EQ(out.template_links, 0u);
  // Counts navigate(to). The fragment, the mailto and the image are ignored targets and are not
  // counted here.
  EXPECT_EQ(out.dynamic_skipped, 1u);
  // Lines count from 0, so the fourth line is 3.
  EXPECT_EQ(out.refs[0].line, 3u);
  EXPECT_EQ(out.refs[0].from, NAVL_MODULE);
  EXPECT_EQ(out.refs[0].category, vesk_core::edge_category::NAVIGATES_TO);
}

TEST(NavLinks, GatesAndContextsTable) {
  struct Case {
    const char* text;
    const char* language;
    std::vector<std::string> keys;
  };
  // Router calls count only if the text imports a matching router; a mention in a comment is not
  // enough, and next/link does not unlock redirect. Link with href is a router link for next/link
  // but a plain "href:" for react-router. Comparing location.href is no assignment, and mylocation
  // is another name. A Navigate given as a route's element is left out, even inside wrappers such
  // as Suspense, but one inside Guard children counts. Comment signs within a string do not start
  // a comment.
  const Case cases[] = {
      {"router.push('/x')", "typescript", {}},
      {"// vue-router\nrouter.push('/x')", "typescript", {}},
      {"import { useRouter } from 'vue-router'\nthis.$router.push('/a'); router.replace('/b')", "typescript",
       {"/b", "/a"}},
      {"import Router from 'next/router'\nRouter.push('/c')", "typescript", {"/c"}},
      {"import { useRouter } from 'next/router'\nconst r = useRouter()\nr.push('/r')", "typescript", {"/r"}},
      {"import x from 'react-router'\nfunction navigate(to) {}\nconst { push } = useHistory()\npush('/p')",
       "typescript", {}},
      {"import { redirect } from 'next/navigation'\nredirect('/login'); permanentRedirect('/new')", "typescript",
       {"/login", "/new"}},
      {"import x from 'next/link'\nredirect('/login')", "typescript", {}},
      {"import Link from 'next/link'\n<Link href=\"/x\">x</Link>", "typescript", {"/x"}},
      {"import x from 'react-router'\n<Link href=\"/x\">x</Link>", "typescript", {"href:/x"}},
      {"import '@angular/router'\nthis.router.navigate(['/users', id]); this.router.navigateByUrl('/home')", "angular",
       {"/users/${...}", "/home"}},
      {"import '@angular/router'\n<Link to='/l' /><a routerLink='/r'>x</a>", "angular", {"/r"}},
      {"import 'react-router'\nlocation.href == x; location.href === y; location.assign('/a');\n"
       "location.replace(`/b/${id}`); mylocation.href = '/no'",
       "typescript", {"href:/a", "href:/b/${...}"}},
      {"const u = `${window.location.origin}/reset/${id}`", "typescript", {"/reset/${...}"}},
      {"fetch(`${window.location.origin}/reset/${id}`); axios.post(`${location.origin}/x`)", "typescript", {}},
      {"const a = location.origin + '/x/' + id; const b = location.origin + path; const c = location.origin",
       "typescript", {"/x/${...}"}},
      {"import 'vue-router'\n<router-link to=\"/a\">a</router-link><RouterLink :to=\"{ path: '/b' }\" />"
       "<RouterLink :to />",
       "vue", {"/a", "/b"}},
      {"import 'vue-router'\n// router.push('/c1')\n/* router.push('/c2') */\n<!-- <a href=\"/c3\"> -->\n"
       "const s = '// not a comment'; router.push('/kept')",
       "typescript", {"/kept"}},
      {"import 'react-router'\nnavigate('/x'); <Link to='/x' /><a href='/x' />", "typescript", {"/x", "href:/x"}},
      {"import 'react-router'\nconst el = { element: <Navigate to='/gone' /> }; <Guard><Navigate to='/in' /></Guard>",
       "typescript", {"/in"}},
      {"import 'react-router'\n<Route path='/' element={<React.StrictMode><Suspense><Navigate to='/x' />"
       "</Suspense></React.StrictMode>} />",
       "typescript", {}},
      {"import 'react-router'\n<UI.Link to='/ui' /><NavLink to={`/users/${id}`} />", "typescript",
       {"/ui", "/users/${...}"}},
      {"import 'react-router'\n<a / href='/broken'><a href='/ok'>", "typescript", {"href:/ok"}},
      {"import 'react-router'\n<link href='/style' /><base href='/' />", "typescript", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(navl_links(c.text, c.language), c.keys) << c.text;
  // The first site of a key decides its line; a second site adds nothing.
  const auto twice = nl::extract_nav_links(
      "import 'react-router'\nconst navigate = useNavigate()\nnavigate('/x')\n<Link to='/x' />", "typescript",
      NAVL_MODULE);
  // The counter counts the references kept, not the sites seen.
  EXPECT_EQ(twice.router, 1u);
  ASSERT_EQ(twice.refs.size(), 1u);
  EXPECT_EQ(twice.refs[0].line, 2u);
}

TEST(NavLinks, AngularTemplate) {
  const auto out = nl::extract_template_links(
      "<a routerLink=\"/home\">Home</a>\n"
      "<a [routerLink]=\"['/users', id]\" routerLink=\"/both\">U</a>\n"
      "<button (click)=\"router.navigate(['/x'])\">x</button>\n"
      "<a [href]=\"url\">dyn</a>\n"
      "<!-- <a routerLink=\"/hidden\"></a> -->\n",
      NAVL_MODULE);
  // Calls in event handlers come first, then plain routerLink attributes, then bound ones. The
  // second anchor has both forms and gives both targets. The link inside the HTML comment is not
  // read.
  EXPECT_EQ(navl_keys(out), (std::vector<std::string>{"/x", "/home", "/both", "/users/${...}"}));
  EXPECT_EQ(out.template_links, 4u);
  EXPECT_EQ(out.dynamic_skipped, 1u);
}

TEST(NavLinkTargets, ExpressionsTable) {
  struct Case {
    const char* expr;
    const char* want;
  };
  // Both branches of a conditional are targets, and so are both sides of ||. "?." is optional
  // chaining unless a digit follows, so "flag ?.5 : x" is a conditional with two dynamic results.
  // A path segment holding a computed part becomes "${...}" as a whole: "${x}-y" loses its "-y".
  // Dots are resolved, so '/a/./b/../c/' gives /a/c. Query and fragment are cut, but not at a ? or
  // # inside a hole. A file ending makes a path ignored, while the 2 in 1.2 is not one.
  const Case cases[] = {
      {"flag ? '/admin' : '/home'", "/admin /home"},
      {"a ? b ? '/x' : '/y' : '/z'", "/x /y /z"},
      {"a || '/fallback'", "<dyn> /fallback"},
      {"obj?.path", "<dyn>"},
      {"flag ?.5 : x", "<dyn> <dyn>"},
      {"'/users/' + user.id + '/edit'", "/users/${...}/edit"},
      {"`/users/${id}/posts`", "/users/${...}/posts"},
      {"'/a/' + `${x}-y`", "/a/${...}"},
      {"(('/x'))", "/x"},
      {"(a) + (b)", "<dyn>"},
      {"['/users', id, 'edit']", "/users/${...}/edit"},
      {"['/users', { queryParams: q }]", "/users"},
      {"[base, 'x']", "<dyn>"},
      {"[]", "<dyn>"},
      {"{ pathname: '/x', query: q }", "/x"},
      {"{ 'path': '/x' }", "/x"},
      {"{ name: 'n' }", "<dyn>"},
      {"null", "<ign>"},
      {"undefined", "<ign>"},
      {"'/a/./b/../c/'", "/a/c"},
      {"'/'", "/"},
      {"'/a?tab=1#top'", "/a"},
      {"`/a/${x ? '/b#c' : 'd?e'}/f`", "/a/${...}/f"},
      {"'/u/{{u.id}}'", "/u/${...}"},
      {"'#top'", "<ign>"},
      {"'//cdn/x'", "<ign>"},
      {"'mailto:x'", "<ign>"},
      {"'tel:1'", "<ign>"},
      {"'javascript:void(0)'", "<ign>"},
      {"'/logo.png'", "<ign>"},
      {"'/file.tar.gz'", "<ign>"},
      {"'/docs/page.html'", "<ign>"},
      {"'/releases/1.2'", "/releases/1.2"},
      {"'/users/1'", "/users/1"},
      {"'/a:b'", "/a:b"},
      {"'users/1'", "<dyn>"},
      {"'../x'", "<dyn>"},
      {"''", "<dyn>"},
      {"':id'", "<dyn>"},
  };
  for (const auto& c : cases) EXPECT_EQ(navl_target(c.expr), c.want) << c.expr;
}

TEST(NavLinkTargets, ScannersAndRecorder) {
  EXPECT_EQ(nl::split_top("a,(b,c),'d,e'", ','), (std::vector<std::string_view>{"a", "(b,c)", "'d,e'"}));
  // A closing bracket can be the separator itself: "a", "b" and the empty rest make three pieces.
  // Empty input still gives one piece.
  EXPECT_EQ(nl::split_top("a)b)", ')').size(), 3u);
  EXPECT_EQ(nl::split_top("", ',').size(), 1u);
  EXPECT_EQ(nl::read_expr("x = '/a', b", 4), "'/a'");
  EXPECT_EQ(nl::read_expr("'unterminated", 0), "'unterminated");
  // Expressions have a length limit. Past it the result is none rather than a cut text that could
  // be taken for a path.
  EXPECT_EQ(nl::read_expr(std::string(2000, 'a'), 0), std::nullopt);
  // A quoted string ends at the line feed, index 3, so a stray quote cannot swallow the following
  // lines.
  EXPECT_EQ(nl::skip_lit("'ab\ncd'", 0), 3u);
  // The backtick at 5 is inside a string within the hole and does not close the template. The one
  // at 9 does, and the result is the index after it.
  EXPECT_EQ(nl::skip_lit("`a${'`'}b`c", 0), 10u);
  EXPECT_EQ(nl::skip_lit("`never", 0), 6u);
  EXPECT_EQ(nl::first_arg("(" + std::string(1100, 'a') + ")", 1), std::nullopt);

  nl::Emitter em("l0\nl1\nl2 here", NAVL_MODULE);
  em.site({nl::Target::of_path("/p")}, false, false, 0);
  em.site({nl::Target::of_path("/p")}, true, false, 7);
  em.site({nl::Target::of_path("/p")}, false, false, 7);
  // The dynamic target is not counted as skipped, because the same site also gives a path. The
  // next call has nothing but a dynamic target and is the one counted.
  em.site({nl::Target::dynamic(), nl::Target::of_path("/q")}, false, true, 7);
  em.site({nl::Target::dynamic()}, false, false, 7);
  em.site({nl::Target::ignored()}, false, false, 7);
  // finish is called on a moved emitter, so em must not be used after this.
  const auto out = std::move(em).finish();
  EXPECT_EQ(navl_keys(out), (std::vector<std::string>{"/p", "href:/p", "/q"}));
  EXPECT_EQ(out.refs[0].line, 0u);
  EXPECT_EQ(out.refs[1].line, 2u);
  // "/p" and "/q" both count as router links; the origin site "/q" is counted under origin as
  // well. The repeated "/p" adds nothing.
  EXPECT_EQ(out.router, 2u);
  EXPECT_EQ(out.href, 1u);
  EXPECT_EQ(out.origin, 1u);
  EXPECT_EQ(out.dynamic_skipped, 1u);
}

TEST(NavLinks, HostileTextStaysLinear) {
  std::vector<std::string> texts;
  texts.push_back("import 'react-router'\n" + std::string(300000, '('));
  {
    std::string s = "import 'react-router'\nconst navigate = useNavigate()\n";
    // The backtick of one call closes at that of the next, so calls fall in turn inside and
    // outside a literal.
    for (int i = 0; i < 50000; ++i) s += "navigate(`";
    texts.push_back(s);
  }
  {
    std::string s;
    for (int i = 0; i < 60000; ++i) s += "location.origin.";
    texts.push_back(s);
  }
  {
    std::string s = "import 'vue-router'\n";
    // None of these tags has its ">", so looking for the end of each one through the rest of the
    // text would cost quadratic time.
    for (int i = 0; i < 30000; ++i) s += "<a href='/x' ";
    texts.push_back(s);
  }
  texts.push_back("import 'react-router'\nnavigate(" + std::string(100000, '`') + ")");
  {
    // Template holes nested far past 32 levels, and a conditional chain far past depth 16.
    std::string holes = "import 'react-router'\nconst navigate = useNavigate()\nnavigate(";
    for (int i = 0; i < 20000; ++i) holes += "`${";
    texts.push_back(holes);
    std::string chain = "import 'react-router'\nconst navigate = useNavigate()\nnavigate(";
    // Each conditional holds the next in its else branch, so a reader that recurses per branch
    // needs a depth limit.
    for (int i = 0; i < 150; ++i) chain += "c ? '/a' : ";
    texts.push_back(chain + "'/z')");
    std::string objects = "import 'react-router'\n<Link to={";
    for (int i = 0; i < 600; ++i) objects += "{path:";
    texts.push_back(objects + "'/p'" + std::string(600, '}') + "} />");
  }
  for (const auto& text : texts) {
    const auto start = vesk_testing::thread_cpu_clock::now();
    (void)nl::extract_nav_links(text, "typescript", NAVL_MODULE);
    (void)nl::extract_template_links(text, NAVL_MODULE);
    // The limit holds for each text and covers both extractors together. The message shows just
    // the first 40 characters, as the texts are huge.
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(5)) << text.substr(0, 40);
  }
}

}  // namespace
