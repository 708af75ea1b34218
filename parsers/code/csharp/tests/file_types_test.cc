// The file walk (usings, namespaces, top-level and nested types), bases,
// field types and injection.
#include <gtest/gtest.h>

#include <cstdlib>

#include "csharp_test_util.h"
#include "vesk/code_domain/resolution_stats.h"

namespace csharp_test {
namespace {

namespace it = vesk_code_domain::import_target;

// The module node is created even for empty source, so later code can rely on finding it.
TEST(CsharpFile, EmptyFileGivesOnlyTheModuleAndNoDiagnostics) {
  auto r = cs_parse("", "src::Empty", "src/Empty.cs");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, cs_id(nk::MODULE, "src::Empty"));
  EXPECT_TRUE(r.fp.edges.empty());
  EXPECT_EQ(r.err, "");
}

TEST(CsharpFile, TypesAreScopedByDirectoryOrNamespace) {
  struct Case {
    std::string module, source;
    std::vector<std::string> packages, classes;
  };
  // Without a namespace, the module name minus its last segment is the scope: src::Models::User
  // gives src::Models, and the class User is added to that. A namespace replaces the directory,
  // and nested ones give a package per level. A file-local type in a namespace is scoped by the
  // whole module name instead, which keeps equal names in different files apart. Both record forms
  // count as classes.
  const std::vector<Case> cases = {
      {"src::Models::User", "class User {}", {}, {"src::Models::User"}},
      {"User", "class User {}", {}, {"User"}},
      {"src::Cart", "namespace Acme.Shop;\nclass Cart {}", {"Acme::Shop"}, {"Acme::Shop::Cart"}},
      {"src::C", "namespace A { namespace B { class C {} } }", {"A", "A::B"}, {"A::B::C"}},
      {"src::C", "namespace N { class Outer { class Inner {} } }", {"N"}, {"N::Outer", "N::Outer::Inner"}},
      {"src::C", "namespace N { file class Hidden {} }", {"N"}, {"src::C::Hidden"}},
      {"src::P", "record struct Point(int X, int Y); record Person(string Name);", {}, {"src::Point", "src::Person"}},
  };
  for (const auto& c : cases) {
    auto r = cs_parse(c.source, c.module);
    EXPECT_EQ(r.qnames(nk::PACKAGE), c.packages) << c.source;
    EXPECT_EQ(r.qnames(nk::CLASS), c.classes) << c.source;
  }
  auto s = cs_parse("struct P {} interface IX {} enum Color : byte { Red }", "m");
  EXPECT_EQ(s.qnames(nk::STRUCT), std::vector<std::string>{"P"});
  EXPECT_EQ(s.qnames(nk::INTERFACE), std::vector<std::string>{"IX"});
  EXPECT_EQ(s.qnames(nk::ENUM), std::vector<std::string>{"Color"});
  // The underlying type of an enum is recorded as a base, just like a base class.
  EXPECT_EQ(s.bare_refs(ec::INHERITS_FROM), std::vector<std::string>{"byte"});
}

TEST(CsharpFile, UsingDirectivesBecomeImports) {
  auto r = cs_parse(
      "using System.Collections.Generic;\nusing static System.Math;\nusing Json = System.Text.Json;\n"
      "global using Xunit;\nnamespace N { using Inner.Api; }",
      "src::M");
  // Five directives give four imports, because the Json alias is left out. A dotted name is split
  // at its last dot into module and symbol; a single segment such as Xunit becomes a module
  // import.
  ASSERT_EQ(r.fp.imports.size(), 4u);
  const auto& s0 = std::get<it::Symbol>(r.fp.imports[0].target);
  EXPECT_EQ(s0.module, "System::Collections");
  EXPECT_EQ(s0.name, "Generic");
  const auto& s1 = std::get<it::Symbol>(r.fp.imports[1].target);
  EXPECT_EQ(s1.module, "System");
  EXPECT_EQ(s1.name, "Math");
  EXPECT_EQ(std::get<it::Module>(r.fp.imports[2].target).path, "Xunit");
  // A using inside namespace N still belongs to the file's module. Lines count from zero, so the
  // directive on the fifth line has 4.
  EXPECT_EQ(r.fp.imports[3].from_module, "src::M");
  EXPECT_EQ(r.fp.imports[3].line, 4u);
}

TEST(CsharpTypes, BasesSplitIntoInheritsAndImplements) {
  auto r = cs_parse(
      "namespace Api { public class UsersController : ControllerBase, IUserApi {} "
      "class L : System.Collections.Generic.List<int>, Item, I, IO {} }",
      "m");
  const NodeId users = cs_id(nk::CLASS, "Api::UsersController");
  ASSERT_NE(r.node(users), nullptr);
  EXPECT_EQ(r.bare_refs(ec::INHERITS_FROM), (std::vector<std::string>{"ControllerBase", "List", "Item", "I"}));
  EXPECT_EQ(r.bare_refs(ec::IMPLEMENTS), (std::vector<std::string>{"IUserApi", "IO"}));
  EXPECT_EQ(r.fp.unresolved.front().from, users);
}

TEST(CsharpTypes, InjectionAndFieldTypes) {
  namespace ds = vesk_code_domain::di_stats;
  // These counters are shared by the whole process, so other tests may have raised them already.
  // The test compares differences from the values read before its parse.
  auto slot = [](ds::DiShape s) { return ds::COUNTS[static_cast<std::size_t>(s)].load(); };
  const auto primary0 = slot(ds::DiShape::CsharpPrimaryCtor), ctor0 = slot(ds::DiShape::CsharpCtor);
  auto r = cs_parse(
      "class OrderService(IOrderRepository repo, ILogger<OrderService>? log, int retries) {}\n"
      "class ReportWorker { public ReportWorker(IClock clock, string name) {} }\n"
      "class Report { public Report(IClock clock, string name) {} }\n"
      "[Service] class Plain { public Plain(IBus bus) {} }\n"
      "interface IHas { User Current { get; } }\n"
      "class Has { User Current { get; } static readonly HttpClient Client = new(); }\n"
      "record Person(string Name, Address Home);\n",
      "m");
  // ReportWorker and Report have the same constructor and differ only in name, yet IClock appears
  // once: Report is not treated as a service. Plain is, through its attribute. Parameters of type
  // int and string are dropped, and the record's Address is not injected.
  EXPECT_EQ(r.bare_refs(ec::INJECTS), (std::vector<std::string>{"IOrderRepository", "ILogger", "IClock", "IBus"}));
  // OrderService supplies two through its primary constructor; ReportWorker and Plain supply one
  // each through ordinary constructors.
  EXPECT_EQ(slot(ds::DiShape::CsharpPrimaryCtor) - primary0, 2u);
  EXPECT_EQ(slot(ds::DiShape::CsharpCtor) - ctor0, 2u);
  const auto& ft = r.fp.nav.field_types;
  auto type_of = [&](std::string_view owner, std::string_view f) -> std::string {
    auto o = ft.find(cs_id(nk::CLASS, owner));
    if (o == ft.end()) return "<none>";
    auto t = o->second.find(std::string(f));
    return t == o->second.end() ? "<none>" : t->second;
  };
  EXPECT_EQ(type_of("OrderService", "repo"), "IOrderRepository");
  // A generic type keeps its arity: ILogger<T> is no ILogger.
  EXPECT_EQ(type_of("OrderService", "log"), "ILogger<>");
  EXPECT_EQ(type_of("OrderService", "retries"), "<none>");
  // A record parameter still gives a field type, even though it is not an injection.
  EXPECT_EQ(type_of("Person", "Home"), "Address");
  EXPECT_EQ(type_of("Person", "Name"), "<none>");
  EXPECT_EQ(type_of("Has", "Current"), "User");
  EXPECT_EQ(type_of("Has", "Client"), "HttpClient");
  // Property types are kept for the class Has but not for the interface IHas, which has no entry
  // at all.
  EXPECT_EQ(ft.count(cs_id(nk::INTERFACE, "IHas")), 0u);
}

TEST(CsharpTypes, StateVariablesNeedADocOrANonLiteralValue) {
  auto r = cs_parse(
      "class T {\n public const int Max = 10;\n /// <summary>Upper bound.</summary>\n public const int Doc = 5;\n"
      " static readonly HttpClient Client = new();\n private int plain = 1;\n}",
      "m");
  // Max and plain hold bare literals and have no doc comment, so they are dropped. Doc is a
  // literal too but is kept for its summary, and Client is kept because new() is not a literal.
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{"T::Doc", "T::Client"}));
}

TEST(CsharpFile, DebugSwitchesPrintScopeAndUsingLines) {
  // The switches are read once per process: the check runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both variables must be set before the child's first parse. The parser is called directly
  // because the pattern is matched against the child's stderr, and exit code 1 reports a failed
  // parse. The pattern is anchored at both ends, so extra output fails the test. Class A is the
  // one type scoped to src, B is the one kept file-local, and the using and class C inside N
  // account for the other two lines.
  EXPECT_EXIT(
      {
        setenv("VESK_QNAME_DEBUG", "1", 1);
        setenv("VESK_CSHARP_DEBUG", "00", 1);
        auto r = vesk_parser_csharp::parse_file("class A {}\nfile class B {}\nnamespace N { using X.Y; file class C {} }",
                                                "src/M.cs", "src::M", CS_REPO);
        std::exit(r.has_value() ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^\\[qname\\] csharp: 1 top-level types scoped to src \\(directory, 1 file-local kept\\) file=src/M.cs\n"
      "\\[csharp-using\\] 1 block-namespace usings bound to the file module src::M file=src/M.cs\n"
      "\\[qname\\] csharp-file-local: 1 file-local types in block namespaces scoped to src::M file=src/M.cs\n$");
}

// The opener must contain exactly one opening brace, since one closing brace is added per level:
// depth 3 gives three openers and then }}}.
std::string cs_nested(const std::string& open, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  return out + std::string(depth, '}');
}

TEST(CsharpHostile, DeepClassesDoNotExhaustTheStack) {
  // The depth is far beyond the limit of 64, and the parse must still succeed, with the deeper
  // classes left out. The names repeat, but each level adds a segment, as in C and C::C, so the
  // nodes stay distinct.
  auto r = vesk_parser_csharp::parse_file(cs_nested("class C { ", 10000), "deep.cs", "deep", CS_REPO);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->nodes.size(), 65u);  // the module and the 64 outermost classes
}

TEST(CsharpHostile, DeepNamespacesDoNotExhaustTheStack) {
  auto r = vesk_parser_csharp::parse_file(cs_nested("namespace N { ", 10000), "deep.cs", "deep", CS_REPO);
  // Only success is checked here; how many packages are kept is left open.
  EXPECT_TRUE(r.has_value());
}

TEST(CsharpHostile, LongMapGroupChainIsWalkedByALoop) {
  std::string chain = "app";
  // Each call is the receiver of the next, so the syntax tree is about 100000 levels deep, and a
  // recursive walk would need stack for every link. The groups only prefix the final MapGet, so
  // one route is reported.
  for (int i = 0; i < 100000; ++i) chain += ".MapGroup(\"g\")";
  chain += ".MapGet(\"x\", h);";
  auto r = cs_parse(chain, "deep", "deep.cs");
  EXPECT_EQ(r.err, "[csharp-minimal-api] 1 top-level Map* routes in deep.cs\n");
}

}  // namespace
}  // namespace csharp_test
