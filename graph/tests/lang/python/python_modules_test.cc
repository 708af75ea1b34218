// The Python build finds modules as Python does: import roots, outside
// packages, re-exports in any order, and definitions shadowing imports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "build_fixture.h"
#include "fixtures/cpu_clock.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::testing_build {
namespace {

using types::RepoGraph;

struct PyBuilt {
  RepoGraph g;
  std::string err;
};

PyBuilt python(std::vector<File> files, std::vector<std::string> project_dirs = {}, std::string_view top_name = {}) {
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_python(REPO, parses(std::move(files)), project_dirs, top_name);
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

std::vector<std::string> imported(const RepoGraph& g, std::string_view importer) {
  std::vector<std::string> out;
  for (const auto& e : g.edges)
    if (e.category == ec::IMPORTS && e.from == id_of(nk::MODULE, importer)) out.push_back(g.nav.qnames.at(e.to));
  return out;
}

std::optional<std::string> bound(const RepoGraph& g, std::string_view importer, std::string_view local) {
  auto b = g.symbols.import_bindings.find(id_of(nk::MODULE, importer));
  if (b == g.symbols.import_bindings.end()) return std::nullopt;
  auto x = b->second.find(local);
  if (x == b->second.end()) return std::nullopt;
  return g.nav.qnames.at(x->second);
}

template <class... F>
std::vector<File> files(F&&... f) {
  std::vector<File> v;
  (v.push_back(std::move(f)), ...);
  return v;
}

TEST(PythonModules, ImportRootsAndOutsidePackages) {
  File shared("libs/shared/shared/__init__.py", "libs::shared::shared::__init__");
  File util("libs/shared/shared/util.py", "libs::shared::shared::util");
  File srcmod("src/pkg/a.py", "src::pkg::a");
  File tool("scripts/tool.py", "scripts::tool");
  File run("scripts/run.py", "scripts::run");
  run.import_module("tool");  // a script's sibling
  File html("app/html.py", "app::html");
  File app_init("app/__init__.py", "app::__init__");
  File view("app/view.py", "app::view");
  view.import_module("shared.util");  // a Python project's own folder
  view.import_module("pkg.a");        // a src folder of packages
  view.import_module("html");         // a package module's sibling is not on the path: outside
  view.import_module("os.path");      // outside
  view.import_symbol("tool", "main");  // outside for a package module: no guess by name
  PyBuilt b = python(files(std::move(shared), std::move(util), std::move(srcmod), std::move(tool), std::move(run),
                           std::move(html), std::move(app_init), std::move(view)),
                     {"libs/shared"});
  EXPECT_EQ(imported(b.g, "app::view"), (std::vector<std::string>{"libs::shared::shared::util", "src::pkg::a"}));
  EXPECT_EQ(imported(b.g, "scripts::run"), (std::vector<std::string>{"scripts::tool"}));
  EXPECT_EQ(bound(b.g, "app::view", "shared"), "libs::shared::shared::__init__");
  EXPECT_EQ(bound(b.g, "app::view", "html"), std::nullopt);
  EXPECT_NE(b.err.find("[imports] same-stem picks: explicit=0 importer=0 unresolved=0 outside=3 (stems=0 exts=)\n"),
            std::string::npos)
      << b.err;
}

// A top folder holding `__init__` is the package its folder names, found
// from the folder above; a top without one is no package by that name.
TEST(PythonModules, ATopPackageIsFoundByItsOwnName) {
  for (const bool package : {true, false}) {
    SCOPED_TRACE(package);
    std::vector<File> repo;
    if (package) repo.emplace_back("__init__.py", "__init__");
    repo.emplace_back("core.py", "core");
    File sub("sub/mod.py", "sub::mod");
    sub.import_module("mylib.core");
    sub.import_symbol("mylib", "core");
    sub.import_module("other.core");  // not the top's name: outside
    repo.push_back(std::move(sub));
    PyBuilt b = python(std::move(repo), {}, "mylib");
    if (package) {
      EXPECT_EQ(imported(b.g, "sub::mod"), (std::vector<std::string>{"core", "core"}));
      EXPECT_EQ(bound(b.g, "sub::mod", "mylib"), "__init__");
      EXPECT_EQ(bound(b.g, "sub::mod", "core"), "core");
    } else {
      EXPECT_EQ(imported(b.g, "sub::mod"), std::vector<std::string>{});
    }
    const std::string outside = package ? "outside=1 " : "outside=3 ";
    EXPECT_NE(b.err.find("[imports] same-stem picks: explicit=0 importer=0 unresolved=0 " + outside), std::string::npos)
        << b.err;
  }
}

TEST(PythonModules, ReexportsBindInAnyStatementOrder) {
  // The importer's statements come before the packages' that re-export.
  File m("m.py", "m");
  m.import_symbol("pkg", "Thing");
  m.import_symbol("pkg", "missing");
  File pkg("pkg/__init__.py", "pkg::__init__");
  pkg.p.imports.push_back({"pkg::__init__", vesk_code_domain::import_target::Symbol{"sub", "Thing", std::nullopt, 1}, 0});
  File sub("pkg/sub/__init__.py", "pkg::sub::__init__");
  sub.p.imports.push_back(
      {"pkg::sub::__init__", vesk_code_domain::import_target::Symbol{"impl", "Thing", std::nullopt, 1}, 0});
  File impl("pkg/sub/impl.py", "pkg::sub::impl");
  impl.child(nk::CLASS, impl.mod, "Thing");
  PyBuilt b = python(files(std::move(m), std::move(pkg), std::move(sub), std::move(impl)));
  EXPECT_EQ(bound(b.g, "m", "Thing"), "pkg::sub::impl::Thing");
  EXPECT_EQ(bound(b.g, "pkg::__init__", "Thing"), "pkg::sub::impl::Thing");
  EXPECT_EQ(bound(b.g, "m", "missing"), std::nullopt);
}

// Packages that each re-export a name from the next, the importer first:
// every round of re-export binding settles only the one nearest the
// definition, so the rounds must stay bounded for hostile input to cost
// linear time.
TEST(PythonModules, LongReexportChainsCostLinearTime) {
  const auto seconds = [](std::size_t n) {
    std::vector<File> chain;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = fmt::format("p{:06}", i);
      File f(name + "/__init__.py", name + "::__init__");
      if (i + 1 < n) f.import_symbol(fmt::format("p{:06}", i + 1), "Thing");
      else f.child(nk::CLASS, f.mod, "Thing");
      chain.push_back(std::move(f));
    }
    testing::internal::CaptureStderr();
    const double t0 = vesk_testing::thread_cpu_seconds();
    RepoGraph g = build::build_python(REPO, parses(std::move(chain)), {});
    const double t = vesk_testing::thread_cpu_seconds() - t0;
    testing::internal::GetCapturedStderr();
    // The packages nearest the definition are bound all the same.
    EXPECT_EQ(bound(g, fmt::format("p{:06}::__init__", n - 3), "Thing"), fmt::format("p{:06}::__init__::Thing", n - 1));
    return t;
  };
  const auto cost = vesk_testing::within_linear_bound([&] { return seconds(1000); },
                                                      [&] { return seconds(10000); }, 30, 0.5);
  EXPECT_TRUE(cost.holds) << cost.small << " s, then " << cost.large << " s";
}

// A module that star-imports thousands of modules and calls thousands of
// names none of them has: each name is looked for among a bounded number of
// the star-imported modules, not all of them.
TEST(PythonModules, ManyStarImportsCostLinearTime) {
  const auto seconds = [](std::size_t n) {
    std::vector<File> files;
    File hub("hub.py", "hub");
    const NodeId run = hub.child(nk::FUNCTION, hub.mod, "run");
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = fmt::format("m{:06}", i);
      File f(name + ".py", name);
      f.child(nk::FUNCTION, f.mod, fmt::format("f{}", i));
      files.push_back(std::move(f));
      hub.import_symbol(name, "*");
      hub.call(run, cq::Bare{fmt::format("missing{}", i)});
    }
    hub.call(run, cq::Bare{"f0"});
    files.push_back(std::move(hub));
    testing::internal::CaptureStderr();
    const double t0 = vesk_testing::thread_cpu_seconds();
    RepoGraph g = build::build_python(REPO, parses(std::move(files)), {});
    const double t = vesk_testing::thread_cpu_seconds() - t0;
    testing::internal::GetCapturedStderr();
    // A name of the first star-imported module is found all the same.
    EXPECT_EQ(edges_between(g, run, id_of(nk::FUNCTION, "m000000::f0"), ec::CALLS).size(), 1u);
    return t;
  };
  const auto cost = vesk_testing::within_linear_bound([&] { return seconds(500); },
                                                      [&] { return seconds(5000); }, 30, 0.5);
  EXPECT_TRUE(cost.holds) << cost.small << " s, then " << cost.large << " s";
}

TEST(PythonModules, ADefinitionBelowAnImportShadowsIt) {
  File base("app/base.py", "app::base");
  const NodeId base_form = base.child(nk::CLASS, base.mod, "Form");
  const NodeId fast_f = base.child(nk::FUNCTION, base.mod, "f");
  File forms("app/forms.py", "app::forms");
  forms.import_symbol("app.base", "Form", std::nullopt, 0);
  const NodeId form = forms.child(nk::CLASS, forms.mod, "Form");  // `class Form(Form)` on line 3
  forms.p.nodes.back().cells[0] = position(forms.path, 3);
  forms.ref(form, cq::Bare{"Form"}, ec::INHERITS_FROM, 3);
  forms.child(nk::FUNCTION, forms.mod, "f");  // `def f()` on line 0, then `from app.base import f` on line 5
  forms.import_symbol("app.base", "f", std::nullopt, 5);
  const NodeId make = forms.child(nk::FUNCTION, forms.mod, "make");
  forms.call(make, cq::Bare{"Form"}, 9);
  forms.call(make, cq::Bare{"f"}, 10);
  PyBuilt b = python(files(std::move(base), std::move(forms)));
  // The header reads the imported Form; code that runs later the class.
  auto heritage = edges_between(b.g, form, base_form, ec::INHERITS_FROM);
  ASSERT_EQ(heritage.size(), 1u);
  EXPECT_EQ(rule_of(*heritage[0]), "import_binding");
  EXPECT_TRUE(edges_between(b.g, form, form, ec::INHERITS_FROM).empty());
  EXPECT_EQ(edges_between(b.g, make, form, ec::CALLS).size(), 1u);
  EXPECT_EQ(edges_between(b.g, make, fast_f, ec::CALLS).size(), 1u);
  EXPECT_EQ(bound(b.g, "app::forms", "Form"), std::nullopt);
}

}  // namespace
}  // namespace vesk_graph::testing_build
