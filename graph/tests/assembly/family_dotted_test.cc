// Dotted import binding through the Python and dotted-name family entries.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::testing_build {
namespace {

using types::RepoGraph;
namespace it = vesk_code_domain::import_target;

// Records an import as though parsed from the file's module. The level is the number of leading
// dots, so 0 means absolute. The module's name must already be registered, since at() throws
// otherwise.
void import_from(File& f, std::string module, std::string name, std::uint32_t level,
                 std::optional<std::string> alias = std::nullopt) {
  f.p.imports.push_back({f.p.nav.qnames.at(f.mod), it::Symbol{std::move(module), std::move(name), std::move(alias), level}, 0});
}

RepoGraph python(std::vector<File> files) {
  // The build writes to stderr. Every capture needs its matching Get call, because only one
  // capture may be active at a time.
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_python(REPO, parses(std::move(files)));
  testing::internal::GetCapturedStderr();
  return g;
}

// (target qname, rule) of every IMPORTS edge from the module.
std::vector<std::pair<std::string, std::string>> imports_of(const RepoGraph& g, std::string_view importer) {
  // Edge order is kept and repeated edges stay, so the comparisons below check the order and
  // number of edges as well as their targets.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : g.edges)
    if (e.category == ec::IMPORTS && e.from == id_of(nk::MODULE, importer))
      out.emplace_back(g.nav.qnames.at(e.to), rule_of(e));
  return out;
}

// An importer without any bindings and a local name that is not bound both give nullopt.
std::optional<std::string> bound(const RepoGraph& g, std::string_view importer, const std::string& local) {
  auto b = g.symbols.import_bindings.find(id_of(nk::MODULE, importer));
  if (b == g.symbols.import_bindings.end()) return std::nullopt;
  auto x = b->second.find(local);
  if (x == b->second.end()) return std::nullopt;
  return g.nav.qnames.at(x->second);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DottedImports, SymbolAndSubmoduleForms) {
  File pkg("pkg/__init__.py", "pkg::__init__");
  pkg.child(nk::FUNCTION, pkg.mod, "sub");  // a member of the same name does not win over the module
  pkg.child(nk::FUNCTION, pkg.mod, "f");
  File sub("pkg/sub.py", "pkg::sub");
  File util("a/b/util.py", "a::b::util");
  // The id is kept now because the file is moved into the build before the edges are checked.
  NodeId helper = util.child(nk::FUNCTION, util.mod, "helper");
  File c("a/b/c.py", "a::b::c");
  NodeId run = c.child(nk::FUNCTION, c.mod, "run");
  import_from(c, "pkg", "sub", 0);
  import_from(c, "pkg", "f", 0, "g");
  // The module is found but the name is not. An edge to pkg::__init__ is still expected, the
  // second of the two equal rows below, but no binding for the name.
  import_from(c, "pkg", "missing", 0);
  // Level 1 is the importer's own package: a::b::c drops its last segment, and util is then found
  // as a::b::util.
  import_from(c, "util", "helper", 1);
  // With no module given, the name itself is looked up as a module in that package and bound under
  // its alias.
  import_from(c, "", "util", 1, "u");
  import_from(c, "numpy", "array", 0);  // outside package: nothing
  // The bare name can reach the other file's function only through the import above, which the
  // rule checked at the end confirms.
  c.call(run, cq::Bare{"helper"}, 4);
  RepoGraph g = python({std::move(pkg), std::move(sub), std::move(util), std::move(c)});
  // Six imports give five rows, in import order, because numpy contributes none.
  EXPECT_EQ(imports_of(g, "a::b::c"), (Pairs{{"pkg::sub", "submodule"},
                                             {"pkg::__init__", "symbol"},
                                             {"pkg::__init__", "symbol"},
                                             {"a::b::util", "symbol"},
                                             {"a::b::util", "submodule"}}));
  EXPECT_EQ(bound(g, "a::b::c", "sub"), "pkg::sub");
  EXPECT_EQ(bound(g, "a::b::c", "g"), "pkg::__init__::f");
  EXPECT_EQ(bound(g, "a::b::c", "missing"), std::nullopt);
  EXPECT_EQ(bound(g, "a::b::c", "u"), "a::b::util");
  auto call = edges_between(g, run, helper, ec::CALLS);
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(rule_of(*call[0]), "import_binding");
}

TEST(DottedImports, ModuleForms) {
  File a("a/__init__.py", "a::__init__");
  File abc("a/b/c.py", "a::b::c");
  File lone("x/y/z.py", "x::y::z");
  // There is no file for the package tools itself; this module alone puts that first segment in
  // the repository.
  File t("tools/fmt.py", "tools::fmt");
  t.child(nk::FUNCTION, t.mod, "render");
  File m("m.py", "m");
  m.import_module("a.b.c");
  m.import_module("x.y.z");
  m.import_module("a.b.c", "abc");
  m.import_module("a");
  m.import_module("tools.lib.render");  // under a repository package: the unique member named render
  m.import_module("lib.render");        // outside package (no top-level lib): nothing, whatever its last name
  m.import_module("requests");          // outside package: nothing
  RepoGraph g = python({std::move(a), std::move(abc), std::move(lone), std::move(t), std::move(m)});
  // Importing a.b.c twice, once with an alias, gives two edges to the same module. The two imports
  // from outside give none.
  EXPECT_EQ(imports_of(g, "m"), (Pairs{{"a::b::c", "module"},
                                       {"x::y::z", "module"},
                                       {"a::b::c", "module"},
                                       {"a::__init__", "module"},
                                       {"tools::fmt::render", "tail_unique"}}));
  // `import a.b.c` binds `a` to the package a, not to a.b.c; without a module x, `x` stays unbound.
  EXPECT_EQ(bound(g, "m", "a"), "a::__init__");
  // The edge to x::y::z above exists all the same: an import can add an edge without binding a
  // local name.
  EXPECT_EQ(bound(g, "m", "x"), std::nullopt);
  EXPECT_EQ(bound(g, "m", "abc"), "a::b::c");
  EXPECT_EQ(bound(g, "m", "render"), "tools::fmt::render");
}

// Level 1 stands for the importer's package, and each further level drops one more segment. From
// p::s::t, level 1 is p::s and level 2 is p, so the first import finds p::q.
TEST(DottedImports, RelativeLevelsCountOffTheImporter) {
  File top("x.py", "x");
  File pkg_init("p/__init__.py", "p::__init__");
  File q("p/q.py", "p::q");
  File deep("p/s/t.py", "p::s::t");
  import_from(deep, "", "q", 2);    // from .. import q
  // Five levels are more than the importer has, so q is looked up from the top. Only p::q exists,
  // so this import adds no row to the expected list.
  import_from(deep, "q", "f", 5);   // past the top: from q import f
  import_from(deep, "", "x", 9);    // past the top, no module: the name itself
  // For an __init__ file, dropping the last segment gives its own package p::r as level 1. Level 2
  // is then p, as for an ordinary module in the same directory.
  File in_init("p/r/__init__.py", "p::r::__init__");
  import_from(in_init, "", "q", 2);  // from .. import q inside a package's __init__
  RepoGraph g = python({std::move(top), std::move(pkg_init), std::move(q), std::move(deep), std::move(in_init)});
  EXPECT_EQ(imports_of(g, "p::s::t"), (Pairs{{"p::q", "submodule"}, {"x", "submodule"}}));
  EXPECT_EQ(imports_of(g, "p::r::__init__"), (Pairs{{"p::q", "submodule"}}));
}

TEST(DottedImports, PackageInitStandsForItsPackageInPythonOnly) {
  // The build consumes its files, so the lambda makes a fresh, equal set for each of the two
  // families.
  auto files = [] {
    File pkg("pkg/__init__.py", "pkg::__init__");
    File m("m.py", "m");
    m.import_module("pkg");
    std::vector<File> v;
    v.push_back(std::move(pkg));
    v.push_back(std::move(m));
    return v;
  };
  EXPECT_EQ(imports_of(python(files()), "m"), (Pairs{{"pkg::__init__", "module"}}));
  testing::internal::CaptureStderr();
  RepoGraph dotted = build::build_dotted(REPO, parses(files()));
  testing::internal::GetCapturedStderr();
  // The same input gives no edge here, as the dotted family does not take pkg::__init__ for pkg.
  EXPECT_TRUE(imports_of(dotted, "m").empty());
}

TEST(DottedImports, DottedFamilyBindsHandBuiltSymbols) {
  File order("com/acme/Order.java", "com::acme::Order");
  File svc("com/acme/Svc.java", "com::acme::Svc");
  // The module is already written with "::". Joined to the name it gives com::acme::Order, which
  // is a module of its own, hence the rule "submodule" and not "symbol" below.
  import_from(svc, "com::acme", "Order", 0);
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_dotted(REPO, parses([&] {
                                      std::vector<File> v;
                                      v.push_back(std::move(order));
                                      v.push_back(std::move(svc));
                                      return v;
                                    }()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(imports_of(g, "com::acme::Svc"), (Pairs{{"com::acme::Order", "submodule"}}));
  EXPECT_EQ(bound(g, "com::acme::Svc", "Order"), "com::acme::Order");
}

}  // namespace
}  // namespace vesk_graph::testing_build
