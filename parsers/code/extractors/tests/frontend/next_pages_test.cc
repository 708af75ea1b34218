/*
 * Checks how page files of a Next.js project become routes. page_route turns a file path into a
 * URL path, NextRoots decides from the package.json files whether a path belongs to a project that
 * declares next, and default_export names the component a file exports. graft_page joins the path
 * and export steps into one node with at most one handler reference, so the earlier tables explain
 * what it yields. A final test bounds the CPU time for export lists that do not close nearby.
 */
#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/frontend/next_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "vesk/core/vocabulary.h"

namespace {

namespace np = vesk_code_extractors::next_pages;
using vesk_core::NodeId;
using vesk_core::RepoId;

TEST(NextPageRoutes, PathsTable) {
  struct Case {
    const char* path;
    std::optional<np::PageRoute> want;
  };
  // The two flags are catch-all and app directory. A group like (shop) and a slot like @modal drop
  // out of the URL, while (.)photo and _lib give no route at all. The names _app and _document are
  // special only directly under pages, whereas _middleware is refused deeper down too. An index
  // file drops its name, an index directory keeps it. A catch-all has to be the last segment, and
  // only pages or src/pages at the start of the path counts, so lib/pages does not.
  const Case cases[] = {
      {"pages/index.tsx", np::PageRoute{"/", false, false}},
      {"src/pages/blog/[slug].tsx", np::PageRoute{"/blog/:slug", false, false}},
      {"pages/docs/[...path].jsx", np::PageRoute{"/docs/[...path]", true, false}},
      {"pages/[[...slug]].tsx", np::PageRoute{"/[[...slug]]", true, false}},
      {"app/page.tsx", np::PageRoute{"/", false, true}},
      {"app/(shop)/cart/[id]/page.tsx", np::PageRoute{"/cart/:id", false, true}},
      {"app/@modal/login/page.js", np::PageRoute{"/login", false, true}},
      {"pages/blog/_app.tsx", np::PageRoute{"/blog/_app", false, false}},
      {"pages/index/about.tsx", np::PageRoute{"/index/about", false, false}},
      {"pages/api/users.ts", std::nullopt},
      {"pages/_app.tsx", std::nullopt},
      {"pages/_document.jsx", std::nullopt},
      {"pages/api.ts", std::nullopt},
      {"pages/blog/_middleware.ts", std::nullopt},
      {"pages/Button.test.tsx", std::nullopt},
      {"pages/Button.stories.tsx", std::nullopt},
      {"pages/types.d.ts", std::nullopt},
      {"pages/page.mdx", std::nullopt},
      {"app/layout.tsx", std::nullopt},
      {"app/blog/route.ts", std::nullopt},
      {"app/(.)photo/page.tsx", std::nullopt},
      {"app/_lib/page.tsx", std::nullopt},
      {"pages/[...slug]/edit.tsx", std::nullopt},
      {"pages/[].tsx", std::nullopt},
      {"pages/[a b].tsx", std::nullopt},
      {"pages/[a.b].tsx", std::nullopt},
      {"pages/a b/x.tsx", std::nullopt},
      {"pages/q?/x.tsx", std::nullopt},
      {"lib/pages/x.tsx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(np::page_route(c.path), c.want) << c.path;
}

TEST(NextPageRoots, DeepestRootDecides) {
  // Package files under node_modules must not count: two of them list next and would otherwise
  // raise the number of next roots above one.
  const std::vector<std::pair<std::string_view, std::string_view>> files = {
      {"package.json", R"({"devDependencies": {"next": "14"}})"},
      {"tools/package.json", R"({"dependencies": {"left-pad": "1"}})"},
      {"node_modules/next/package.json", R"({"dependencies": {"next": "14"}})"},
      {"web/node_modules/x/package.json", R"({"peerDependencies": {"next": "*"}})"},
      {"broken/package.json", "{ not json"},
      {"pages/index.tsx", "export default function Home() {}"},
  };
  const auto roots = np::NextRoots::from_files(files);
  EXPECT_EQ(roots.next_count(), 1u);
  // The roots are the top directory, tools and broken. A package.json that does not parse still
  // marks a root, only without next.
  EXPECT_EQ(roots.roots().size(), 3u);
  EXPECT_EQ(roots.rel_under_next_root("pages/index.tsx"), "pages/index.tsx");
  // The deepest root decides, so tools, which lacks next, hides the top directory that has it. The
  // directory toolsx merely shares its first letters and still belongs to the top: roots match by
  // whole path segments.
  EXPECT_EQ(roots.rel_under_next_root("tools/pages/x.tsx"), std::nullopt);
  EXPECT_EQ(roots.rel_under_next_root("toolsx/pages/x.tsx"), "toolsx/pages/x.tsx");
  EXPECT_FALSE(np::declares_next(R"({"dependencies": []})"));
  // Lists nested 1000 deep have to give a plain false instead of exhausting the stack.
  EXPECT_FALSE(np::declares_next(std::string(1000, '[') + std::string(1000, ']')));
}

TEST(NextPageRoots, DeclaresNextTable) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {R"({"dependencies": {"next": "14"}})", true},
      {R"({"peerDependencies": {"react": "18", "next": "*"}})", true},
      // Escapes spell the same key.
      {R"({"dependencies": {"\u006eext": "14"}})", true},
      {R"({"dependencies": {"n\u0065xt": "14"}})", true},
      {R"({"dependencies": {"\u006eexts": "14"}})", false},
      // The word elsewhere is not a dependency.
      {R"({"name": "next", "scripts": {"dev": "next dev"}})", false},
      {R"({"dependencies": {"next-auth": "4"}})", false},
      {R"({"dependencies": {"react": "18"}})", false},
      {R"({"dependencies": {"next": "14"})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(np::declares_next(c.text), c.want) << c.text;
}

TEST(NextPageExports, DefaultExportTable) {
  struct Case {
    std::string text;
    std::optional<np::DefaultExport> want;
  };
  const Case cases[] = {
      {"export default function HomePage() {}", np::DefaultExport{"HomePage", 0}},
      {"\n\nexport default async function Page() {}", np::DefaultExport{"Page", 2}},
      {"export default class Settings extends Base {}", np::DefaultExport{"Settings", 0}},
      {"function Dashboard() {}\nexport default withRouter(Dashboard)", np::DefaultExport{"Dashboard", 1}},
      {"const Profile = () => null\nexport default connect(mapState)(Profile)", np::DefaultExport{"Profile", 1}},
      {"function Card() {}\nexport default React.memo(Card)", np::DefaultExport{"Card", 1}},
      {"export default () => null", std::nullopt},
      {"function Page() {}\nexport { Page as default }", np::DefaultExport{"Page", 1}},
      {"import Page from './p'\nexport { Page as default }", std::nullopt},
      {"import Page from './p'\nexport default Page", std::nullopt},
      {"function Header() {}\nfunction Footer() {}\nexport default compose(Header, Footer)", std::nullopt},
      {"const s = 'export default function Fake() {}'\n// export default function Nope() {}\n", std::nullopt},
      {"// function Page() {}\nexport default Page", std::nullopt},
      {"export const x = 1\nexport default function Real() {}", np::DefaultExport{"Real", 1}},
      {"export default function () {}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(np::default_export(c.text), c.want) << c.text;
}

TEST(NextPageGraft, OnePageOneRoute) {
  const RepoId repo{43};
  const NodeId module = NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, "pages::blog::[slug]");
  const auto g = np::graft_page("src/pages/blog/[slug].tsx", "\nexport default function Post() {}\n", module, repo);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->route.path, "/blog/:slug");
  ASSERT_EQ(g->out.nodes.size(), 1u);
  EXPECT_EQ(g->out.nav.qnames.at(g->out.nodes[0].id), "page:/blog/:slug");
  ASSERT_EQ(g->out.refs.size(), 1u);
  EXPECT_EQ(std::get<vesk_code_domain::call_qualifier::Bare>(g->out.refs[0].qualifier).name, "Post");
  EXPECT_EQ(g->out.refs[0].line, 1u);

  // An imported component has no declaration in this file, so the handler stays unknown, but the
  // page and its node are kept.
  const auto imported = np::graft_page("pages/x.tsx", "import X from './x'\nexport default X", module, repo);
  ASSERT_TRUE(imported);
  EXPECT_TRUE(imported->out.refs.empty());
  EXPECT_EQ(imported->out.nodes.size(), 1u);
  // An API path is no page, so there is no graft even though the file has a named default export.
  EXPECT_FALSE(np::graft_page("pages/api/x.ts", "export default function H() {}", module, repo));
}

TEST(NextPageExports, HostileTextStaysLinear) {
  std::string open_lists;
  // Eight characters repeated 100000 times: looking for the closing brace from each list would
  // read about 40 billion characters.
  for (int i = 0; i < 100000; ++i) open_lists += "export {";
  std::string far_close = open_lists + "}";
  // Both texts matter: in the first a search for the brace fails, in the second it succeeds only
  // at the very end. Pointers avoid copying 800 KB strings.
  for (const std::string* text : {&open_lists, &far_close}) {
    const auto start = vesk_testing::thread_cpu_clock::now();
    EXPECT_EQ(np::default_export(*text), std::nullopt);
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(5));
  }
}

}  // namespace
