// TypeScript modules through the TypeScript family build: export chains
// through barrels, default exports, folder imports and workspace packages,
// on hand-built file parses.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "fixtures/cpu_clock.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::testing_build {
namespace {

using sources::TsAliasSet;
using types::RepoGraph;

RepoGraph build(std::vector<File> files, const TsAliasSet& aliases = {}) {
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_typescript(REPO, parses(std::move(files)), aliases);
  testing::internal::GetCapturedStderr();
  return g;
}

NodeId fn(std::string_view qname) { return id_of(nk::FUNCTION, qname); }
NodeId module(std::string_view qname) { return id_of(nk::MODULE, qname); }

// The rules of the IMPORTS edges from -> to, in edge order.
std::vector<std::string> import_rules(const RepoGraph& g, std::string_view from, std::string_view to) {
  std::vector<std::string> out;
  for (const Edge* e : edges_between(g, module(from), module(to), ec::IMPORTS)) out.push_back(rule_of(*e));
  return out;
}

// Each call site names a local name; the table says which declaration it
// must reach (none: the call stays unbound). The n-th row's call is on line n.
struct Expect {
  std::string local;
  std::optional<std::string> target;
};

// A call of each row's name (a bare name, or "base.name") from `from`.
void call_all(File& f, NodeId from, const std::vector<Expect>& table) {
  for (std::uint32_t line = 0; line < table.size(); ++line) {
    const std::string& local = table[line].local;
    if (auto dot = local.find('.'); dot != std::string::npos)
      f.call(from, cq::Attribute{local.substr(0, dot), local.substr(dot + 1)}, line);
    else
      f.call(from, cq::Bare{local}, line);
  }
}

void expect_calls(const RepoGraph& g, NodeId caller, const std::vector<Expect>& table) {
  for (std::uint32_t line = 0; line < table.size(); ++line) {
    std::vector<std::string> reached;
    for (const Edge& e : g.edges)
      if (e.from == caller && e.category == ec::CALLS && vesk_code_domain::evidence::Evidence::of(e)->line == line)
        reached.push_back(g.nav.qnames.at(e.to));
    const Expect& x = table[line];
    if (x.target)
      EXPECT_EQ(reached, std::vector<std::string>{*x.target}) << x.local;
    else
      EXPECT_EQ(reached, std::vector<std::string>{}) << x.local;
  }
}

TEST(TsModules, ExportChainsBindToTheDeclarationTheyName) {
  File users("src/users.ts", "src::users");
  users.child(nk::FUNCTION, users.mod, "getUser");
  users.child(nk::FUNCTION, users.mod, "listUsers");
  File posts("src/posts.ts", "src::posts");
  posts.child(nk::FUNCTION, posts.mod, "getPost");
  posts.child(nk::FUNCTION, posts.mod, "latest");
  posts.export_name("default", "latest");
  File anon("src/anon.ts", "src::anon");
  anon.child(nk::FUNCTION, anon.mod, "default");  // export default () => ...
  File barrel("src/barrel.ts", "src::barrel");
  barrel.child(nk::FUNCTION, barrel.mod, "getUser");  // its own declaration wins over a star
  barrel.export_name("*", "*", "./users", 1);
  barrel.export_name("fetchPost", "getPost", "./posts", 2);
  barrel.export_name("newest", "default", "./posts", 3);
  barrel.export_name("posts", "*", "./posts", 4);
  File top("src/top.ts", "src::top");
  top.export_name("*", "*", "./barrel", 1);
  File local("src/local.ts", "src::local");
  local.import_symbol("./users", "listUsers");
  local.import_symbol("./posts", "default", "P");
  local.import_module("./users", "U");
  local.export_name("who", "listUsers");
  local.export_name("default", "P");
  local.export_name("people", "U");
  File page("src/page.ts", "src::page");
  const NodeId run = page.child(nk::FUNCTION, page.mod, "run");
  page.import_symbol("./top", "listUsers");
  page.import_symbol("./top", "getUser");
  page.import_symbol("./top", "fetchPost");
  page.import_symbol("./top", "newest");
  page.import_symbol("./top", "posts", "p");
  page.import_module("./barrel", "q");
  page.import_symbol("./local", "who");
  page.import_symbol("./local", "default", "L");
  page.import_symbol("./local", "people");
  page.import_symbol("./posts", "default", "D");
  page.import_symbol("./anon", "default", "A");
  page.import_symbol("./users", "default", "N");  // no default export: the module
  page.import_symbol("./top", "missing");
  const std::vector<Expect> table = {
      {"listUsers", "src::users::listUsers"}, {"getUser", "src::barrel::getUser"},
      {"fetchPost", "src::posts::getPost"},   {"newest", "src::posts::latest"},
      {"p.getPost", "src::posts::getPost"},   {"q.listUsers", "src::users::listUsers"},
      {"who", "src::users::listUsers"},       {"L", "src::posts::latest"},
      {"people.getUser", "src::users::getUser"}, {"D", "src::posts::latest"},
      {"A", "src::anon::default"},            {"missing", std::nullopt},
      {"q.fetchPost", "src::posts::getPost"},
  };
  call_all(page, run, table);
  const RepoGraph g = build({std::move(users), std::move(posts), std::move(anon), std::move(barrel), std::move(top),
                             std::move(local), std::move(page)});
  expect_calls(g, run, table);
  // The import of a module without a default export binds the module, as before.
  EXPECT_EQ(g.symbols.import_bindings.at(module("src::page")).at("N"), module("src::users"));
  // Every re-export with a source is an import of the module it reads.
  EXPECT_EQ(import_rules(g, "src::barrel", "src::users"), std::vector<std::string>{"reexport"});
  EXPECT_EQ(import_rules(g, "src::barrel", "src::posts"), (std::vector<std::string>{"reexport", "reexport", "reexport"}));
  EXPECT_EQ(import_rules(g, "src::top", "src::barrel"), std::vector<std::string>{"reexport"});
}

// A name several `export *` sources hold is the first source's; a named
// export comes before every star, and a default never passes through one.
TEST(TsModules, StarSourcesAnswerInTheirOrder) {
  File a("src/a.ts", "src::a");
  a.child(nk::FUNCTION, a.mod, "dup");
  a.child(nk::FUNCTION, a.mod, "named");
  a.child(nk::FUNCTION, a.mod, "default");
  File inner("src/inner.ts", "src::inner");
  inner.child(nk::FUNCTION, inner.mod, "deep");
  inner.child(nk::FUNCTION, inner.mod, "dup");
  File mid("src/mid.ts", "src::mid");  // a barrel itself, bound before the one reading it
  mid.export_name("*", "*", "./inner");
  File c("src/c.ts", "src::c");
  c.child(nk::FUNCTION, c.mod, "dup");
  c.child(nk::FUNCTION, c.mod, "late");
  c.child(nk::FUNCTION, c.mod, "other");
  File barrel("src/barrel.ts", "src::barrel");
  barrel.export_name("*", "*", "./a", 1);
  barrel.export_name("*", "*", "./mid", 2);
  barrel.export_name("*", "*", "./c", 3);
  barrel.export_name("named", "other", "./c", 4);
  File page("src/page.ts", "src::page");
  const NodeId run = page.child(nk::FUNCTION, page.mod, "run");
  for (const char* name : {"dup", "deep", "late", "named"}) page.import_symbol("./barrel", name);
  page.import_symbol("./barrel", "default", "D");  // a::default stays behind the star
  const std::vector<Expect> table = {{"dup", "src::a::dup"},     {"deep", "src::inner::deep"},
                                     {"late", "src::c::late"},   {"named", "src::c::other"},
                                     {"D", "src::barrel"}};  // the module: no default of its own
  call_all(page, run, table);
  const RepoGraph g = build({std::move(a), std::move(inner), std::move(mid), std::move(c), std::move(barrel),
                             std::move(page)});
  expect_calls(g, run, table);
}

// Barrels that re-export each other end: each module is asked once per name.
TEST(TsModules, ReexportCyclesEnd) {
  File a("src/a.ts", "src::a");
  a.child(nk::FUNCTION, a.mod, "fa");
  a.export_name("*", "*", "./b");
  a.export_name("ghost", "ghost", "./b");
  File b("src/b.ts", "src::b");
  b.child(nk::FUNCTION, b.mod, "fb");
  b.export_name("*", "*", "./a");
  b.export_name("ghost", "shade", "./a");
  b.export_name("shade", "ghost", "./a");
  File main("src/main.ts", "src::main");
  const NodeId run = main.child(nk::FUNCTION, main.mod, "run");
  main.import_symbol("./a", "fb");
  main.import_symbol("./b", "fa");
  main.import_symbol("./a", "ghost");
  const std::vector<Expect> table = {{"fb", "src::b::fb"}, {"fa", "src::a::fa"}, {"ghost", std::nullopt}};
  call_all(main, run, table);
  const RepoGraph g = build({std::move(a), std::move(b), std::move(main)});
  expect_calls(g, run, table);
  EXPECT_EQ(import_rules(g, "src::a", "src::b").size(), 2u);
  EXPECT_EQ(import_rules(g, "src::b", "src::a").size(), 3u);
}

// Modules that each declare a function and `export *` from the next, in a
// ring or a chain, read from the first through imports and a namespace, and
// each importing the function of the one before it through the one after
// it: each module exports every name of the modules after it, which made
// whole, module by module, is quadratic, and so is a walk along the stars
// per name asked; a name held by one module is found by whether the asking
// module reaches it.
TEST(TsModules, StarRingsAndChainsCostLinearTime) {
  const auto seconds = [](std::size_t n, bool ring) {
    std::vector<File> files;
    const auto mod = [](std::size_t i) { return fmt::format("src::m{}", i); };
    std::vector<NodeId> users;
    for (std::size_t i = 0; i < n; ++i) {
      File f(fmt::format("src/m{}.ts", i), mod(i));
      f.child(nk::FUNCTION, f.mod, fmt::format("f{}", i));
      if (ring || i + 1 < n) f.export_name("*", "*", fmt::format("./m{}", (i + 1) % n), 1);
      const std::string before = fmt::format("f{}", (i + n - 1) % n);
      f.import_symbol(fmt::format("./m{}", (i + 1) % n), before);
      users.push_back(f.child(nk::FUNCTION, f.mod, fmt::format("use{}", i)));
      f.call(users.back(), cq::Bare{before}, 3);
      files.push_back(std::move(f));
    }
    File main("src/main.ts", "src::main");
    const NodeId run = main.child(nk::FUNCTION, main.mod, "run");
    main.import_symbol("./m0", fmt::format("f{}", n - 1));
    main.import_symbol("./m0", "f1");
    main.import_symbol("./m0", "missing");
    main.import_module("./m0", "ns");
    // From the middle of the ring its first module is ahead; of the chain, behind.
    main.import_symbol(fmt::format("./m{}", n / 2), "f0");
    std::vector<Expect> table = {{fmt::format("f{}", n - 1), fmt::format("src::m{}::f{}", n - 1, n - 1)},
                                 {"f1", "src::m1::f1"},
                                 {"missing", std::nullopt},
                                 {fmt::format("ns.f{}", n / 3), fmt::format("src::m{}::f{}", n / 3, n / 3)},
                                 {"ns.absent", std::nullopt},
                                 {"f0", ring ? std::optional<std::string>("src::m0::f0") : std::nullopt}};
    call_all(main, run, table);
    files.push_back(std::move(main));
    testing::internal::CaptureStderr();
    const double t0 = vesk_testing::thread_cpu_seconds();
    const RepoGraph g = build::build_typescript(REPO, parses(std::move(files)), {});
    const double t = vesk_testing::thread_cpu_seconds() - t0;
    testing::internal::GetCapturedStderr();
    expect_calls(g, run, table);
    // In the ring every module reaches the one before it; in the chain none
    // does, and the last imports from the first, which reaches everything.
    for (const std::size_t i : {std::size_t{1}, n / 2, n - 1}) {
      const bool reached = ring || i == n - 1;
      EXPECT_EQ(edges_between(g, users[i], fn(fmt::format("{}::f{}", mod(i - 1), i - 1)), ec::CALLS).size(),
                reached ? 1u : 0u)
          << i;
    }
    return t;
  };
  for (const bool ring : {true, false}) {
    const auto cost = vesk_testing::within_linear_bound([&] { return seconds(400, ring); },
                                                        [&] { return seconds(4000, ring); }, 30, 0.5);
    EXPECT_TRUE(cost.holds) << (ring ? "ring: " : "chain: ") << cost.small << " s, then " << cost.large << " s";
  }
}

// Names asked through `export *` from each module of a small star graph:
// a diamond, a module reached only across the forest of depth-first order
// (from `side`, which stars `shared` after `top` reached it first), a ring
// hanging below, and names held by one module, by two as different
// declarations, or by none the stars reach.
TEST(TsModules, StarNamesAreFoundWhereverTheStarsReach) {
  std::vector<File> files;
  auto module_file = [&](std::string name, std::vector<std::string> stars, std::vector<std::string> fns) {
    File f(fmt::format("src/{}.ts", name), fmt::format("src::{}", name));
    for (const std::string& fn : fns) f.child(nk::FUNCTION, f.mod, fn);
    for (std::uint32_t i = 0; i < stars.size(); ++i) f.export_name("*", "*", "./" + stars[i], i);
    files.push_back(std::move(f));
  };
  module_file("top", {"left", "right", "side"}, {});
  module_file("left", {"shared"}, {"dup"});
  module_file("right", {"shared", "ring1"}, {});
  module_file("shared", {}, {"common", "dup"});
  module_file("side", {"shared"}, {"sideOnly"});
  module_file("ring1", {"ring2"}, {"r1"});
  module_file("ring2", {"ring1"}, {"r2"});
  module_file("apart", {}, {"elsewhere"});
  File main("src/main.ts", "src::main");
  const NodeId run = main.child(nk::FUNCTION, main.mod, "run");
  // (module imported from, name, local)
  const std::vector<std::tuple<std::string, std::string, std::string>> asked = {
      {"top", "common", "a"},   {"top", "dup", "b"},      {"right", "dup", "c"},  {"top", "r2", "d"},
      {"ring2", "r1", "e"},     {"side", "common", "f"},  {"left", "sideOnly", "g"},
      {"top", "elsewhere", "h"}, {"ring1", "common", "i"}, {"top", "sideOnly", "j"}};
  for (const auto& [from, name, local] : asked) main.import_symbol("./" + from, name, local);
  const std::vector<Expect> table = {
      {"a", "src::shared::common"}, {"b", "src::left::dup"},   {"c", "src::shared::dup"},
      {"d", "src::ring2::r2"},      {"e", "src::ring1::r1"},   {"f", "src::shared::common"},
      {"g", std::nullopt},          {"h", std::nullopt},       {"i", std::nullopt},
      {"j", "src::side::sideOnly"}};
  call_all(main, run, table);
  files.push_back(std::move(main));
  const RepoGraph g = build(std::move(files));
  expect_calls(g, run, table);
}

TEST(TsModules, FolderImportsFindTheirModule) {
  File root_index("index.ts", "index");
  root_index.child(nk::FUNCTION, root_index.mod, "boot");
  File lib("lib/index.ts", "lib::index");
  lib.child(nk::FUNCTION, lib.mod, "auth");
  File util_file("util.ts", "util");
  util_file.child(nk::FUNCTION, util_file.mod, "fromFile");
  File util_dir("util/index.ts", "util::index");
  util_dir.child(nk::FUNCTION, util_dir.mod, "fromFolder");
  File app("app/index.ts", "app::index");
  app.child(nk::FUNCTION, app.mod, "serve");
  File shared("packages/common/src/main.ts", "packages::common::src::main");
  shared.child(nk::FUNCTION, shared.mod, "share");
  File helper("packages/common/src/helper.ts", "packages::common::src::helper");
  helper.child(nk::FUNCTION, helper.mod, "help");
  File ui("packages/ui/index.ts", "packages::ui::index");
  ui.child(nk::FUNCTION, ui.mod, "button");
  File main("app/deep/main.test.ts", "app::deep::main.test");
  const NodeId run = main.child(nk::FUNCTION, main.mod, "run");
  main.import_symbol("..", "serve");
  main.import_symbol("../../lib", "auth");
  main.import_symbol("../..", "boot");
  main.import_symbol("../../util", "fromFile");
  main.import_symbol("../../util", "fromFolder");  // util.ts is the module `../../util` names
  main.import_symbol("@shop/common", "share");
  main.import_symbol("@shop/common/src/helper", "help");
  main.import_symbol("@shop/ui", "button");
  main.import_symbol("@shop/none", "x");
  const std::vector<Expect> table = {{"serve", "app::index::serve"},
                                     {"auth", "lib::index::auth"},
                                     {"boot", "index::boot"},
                                     {"fromFile", "util::fromFile"},
                                     {"fromFolder", std::nullopt},
                                     {"share", "packages::common::src::main::share"},
                                     {"help", "packages::common::src::helper::help"},
                                     {"button", "packages::ui::index::button"}};
  call_all(main, run, table);
  TsAliasSet aliases;
  // "types" names a declaration file the repository does not hold: "main" serves.
  aliases.packages = {
      {"@shop/common", "packages/common", "packages::common",
       {"packages::common::dist::index.d", "packages::common::src::main"}},
      {"@shop/ui", "packages/ui", "packages::ui", {"packages::ui::dist::index"}},
  };
  const RepoGraph g = build({std::move(root_index), std::move(lib), std::move(util_file), std::move(util_dir),
                             std::move(app), std::move(shared), std::move(helper), std::move(ui), std::move(main)},
                            aliases);
  expect_calls(g, run, table);
  const std::string_view importer = "app::deep::main.test";
  EXPECT_EQ(import_rules(g, importer, "app::index"), std::vector<std::string>{"dir_index"});
  EXPECT_EQ(import_rules(g, importer, "index"), std::vector<std::string>{"dir_index"});
  EXPECT_EQ(import_rules(g, importer, "util"), (std::vector<std::string>{"symbol", "symbol"}));
  EXPECT_EQ(import_rules(g, importer, "packages::common::src::main"), std::vector<std::string>{"package_entry"});
  EXPECT_EQ(import_rules(g, importer, "packages::common::src::helper"), std::vector<std::string>{"symbol"});
  EXPECT_EQ(import_rules(g, importer, "packages::ui::index"), std::vector<std::string>{"dir_index"});
}

}  // namespace
}  // namespace vesk_graph::testing_build
