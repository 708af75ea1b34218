// C and C++ repositories through the whole build: include-scope calls,
// out-of-line members placed under their class, and scoped call binding
// through prototypes, usings, qualifiers and base classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/lang/cpp/cpp_scope.h"
#include "vesk/parser_c_cpp/parse.h"

namespace {

namespace cpp_nk = vesk_core::node_kind;
namespace cpp_ec = vesk_core::edge_category;
using vesk_core::NodeId;

// Holds what one build left behind: its graph and the text it wrote to stderr. The tests look for
// a binding with calls(), for the lack of any binding with call_count(), and for the printed
// tallies with said(), which matches any part of the output. Both members are filled by
// build_cpp_repo, and err also serves as the failure message.
struct CppBuilt {
  vesk_graph::types::RepoGraph g;
  std::string err;

  // The evidence "emitter/rule" of every CALLS edge from `from` to `to` (by qualified names).
  std::vector<std::string> calls(std::string_view from, std::string_view to) const {
    // One entry is added per matching edge and repeats are kept, so comparing with a one-element
    // vector also proves that there is no second edge between the two functions.
    std::vector<std::string> out;
    for (const auto& e : g.edges) {
      if (e.category != cpp_ec::CALLS) continue;
      const auto f = g.nav.qnames.find(e.from), t = g.nav.qnames.find(e.to);
      // An edge with an unnamed end is skipped, since it can't be matched by qualified name.
      if (f == g.nav.qnames.end() || t == g.nav.qnames.end() || f->second != from || t->second != to) continue;
      const auto ev = vesk_code_domain::evidence::Evidence::of(e);
      // An edge without evidence gives "?", which equals no expected string, so it fails the
      // comparison instead of vanishing from it. Evidence without a rule gives the emitter
      // followed by a bare slash.
      out.push_back(ev ? ev->emitter + "/" + ev->rule.value_or("") : "?");
    }
    return out;
  }
  std::size_t call_count() const {
    std::size_t n = 0;
    for (const auto& e : g.edges) n += e.category == cpp_ec::CALLS;
    return n;
  }
  bool said(std::string_view line) const { return err.find(line) != std::string::npos; }
};

// Writes the files into a fresh directory, builds them as one repository and returns the graph
// with the log. The directory goes away on return, so callers can work only with what the result
// holds. A failed build is recorded as a test failure and leaves the graph empty, so the caller's
// own checks still run.
CppBuilt build_cpp_repo(const std::map<std::string, std::string>& files) {
  vesk_test::TempDir d;
  // Qualified names start below this directory: src/a.c becomes src::a.c and keeps its extension,
  // unlike the TypeScript modules.
  const auto repo = d.path / "repo";
  for (const auto& [rel, text] : files) vesk_test::write_file(repo / rel, text);
  testing::internal::CaptureStderr();
  auto r = vesk_engine::assembly::generate_many(std::vector<std::string>{repo.string()});
  CppBuilt out;
  // The capture is ended before the result is looked at, so the log is there for the messages of a
  // failed build too.
  out.err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.has_value());
  if (r) {
    EXPECT_TRUE(r->parse_errors.empty());
    // Just the first graph is taken over. With none, the default graph stays and lookups in it
    // find nothing.
    if (!r->graph.repos.empty()) out.g = std::move(r->graph.repos[0]);
  }
  return out;
}

using CppFiles = std::map<std::string, std::string>;

// The three includes of a.c cover the cases: <b.h> exists only beside the includer and gives no
// edge, <d.h> is found under include/, and "c.h" is found beside a.c.
TEST(CppFamilyBuild, AngleIncludesAreNeverSoughtBesideTheIncluder) {
  // <b.h> means a header under the include roots (a vendored library's copy),
  // not the neighbouring src/b.h that "b.h" names.
  const CppBuilt b = build_cpp_repo({{"src/a.c", "#include <b.h>\n#include <d.h>\n#include \"c.h\"\nvoid boot(void) {}\n"},
                                     {"src/b.h", "void own(void);\n"},
                                     {"src/c.h", "void near(void);\n"},
                                     {"include/d.h", "void rooted(void);\n"}});
  std::vector<std::string> imported;
  for (const auto& e : b.g.edges)
    if (e.category == cpp_ec::IMPORTS && b.g.nav.qnames.at(e.from) == "src::a.c") imported.push_back(b.g.nav.qnames.at(e.to));
  // Sorting keeps the comparison free of the order in which the edges were built.
  std::sort(imported.begin(), imported.end());
  EXPECT_EQ(imported, (std::vector<std::string>{"include::d.h", "src::c.h"})) << b.err;
}

// The headers here hold function bodies, not prototypes, so a direct include leads straight to the
// definition. Four repositories cover one candidate, two candidates, separate includers and a
// header reached at second hand.
TEST(CppFamilyBuild, BareCallsBindThroughOneDirectInclude) {
  const auto one = build_cpp_repo({{"b.h", "void init_table(void) {}\n"},
                                   {"a.cpp", "#include \"b.h\"\nvoid boot() { init_table(); }\n"}});
  EXPECT_EQ(one.calls("a.cpp::boot", "b.h::init_table"), (std::vector<std::string>{"graph:c_includes/include"}))
      << one.err;
  EXPECT_TRUE(one.said("[c-includes] bare calls bound through a direct #include: 1 (ambiguous=0)")) << one.err;

  // Both headers define init_table and a.cpp includes both. The build draws no edge at all rather
  // than picking one, and counts the site as ambiguous.
  const auto two = build_cpp_repo({{"b.h", "void init_table(void) {}\n"},
                                   {"c.h", "void init_table(void) {}\n"},
                                   {"a.cpp", "#include \"b.h\"\n#include \"c.h\"\nvoid boot() { init_table(); }\n"}});
  EXPECT_EQ(two.call_count(), 0u) << two.err;
  EXPECT_TRUE(two.said("[c-includes] bare calls bound through a direct #include: 0 (ambiguous=1)")) << two.err;

  // Two files naming one function through different includes each bind
  // their own; every site counts, repeated or from a second caller.
  const auto apart = build_cpp_repo(
      {{"b.h", "void init_table(void) {}\n"},
       {"c.h", "void init_table(void) {}\n"},
       {"a.cpp", "#include \"b.h\"\nvoid boot() { init_table(); init_table(); }\nvoid again() { init_table(); }\n"},
       {"d.cpp", "#include \"c.h\"\nvoid boot() { init_table(); }\n"}});
  EXPECT_EQ(apart.calls("a.cpp::again", "b.h::init_table"), (std::vector<std::string>{"graph:c_includes/include"}))
      << apart.err;
  EXPECT_EQ(apart.calls("d.cpp::boot", "c.h::init_table"), (std::vector<std::string>{"graph:c_includes/include"}))
      << apart.err;
  // d.cpp doesn't include b.h, so the binding made for a.cpp must not carry over to the same name
  // asked from another file.
  EXPECT_TRUE(apart.calls("d.cpp::boot", "b.h::init_table").empty()) << apart.err;
  // The tally counts call sites: two in a.cpp's boot, one in again and one in d.cpp's boot make 4.
  EXPECT_TRUE(apart.said("[c-includes] bare calls bound through a direct #include: 4 (ambiguous=0)")) << apart.err;

  // Only direct includes count.
  const auto indirect = build_cpp_repo({{"c.h", "void init_table(void) {}\n"},
                                        {"b.h", "#include \"c.h\"\n"},
                                        {"a.cpp", "#include \"b.h\"\nvoid boot() { init_table(); }\n"}});
  // Counting every CALLS edge, not just those to c.h, shows that no other rule bound the call in
  // place of the include rule.
  EXPECT_EQ(indirect.call_count(), 0u) << indirect.err;
}

// A member declared in a header and defined in a source file must end up as one METHOD node under
// its class. The second repository shows the opposite outcome, where no class can be settled on
// and the definition stays a function of its file.
TEST(CppFamilyBuild, OutOfLineMembersMoveUnderTheirClass) {
  const auto r = build_cpp_repo(
      {{"foo.h", "namespace ns { class Foo { public: void run(); void stop() {} }; }\n"},
       {"foo.cpp", "#include \"foo.h\"\nvoid ns::Foo::run() { stop(); }\n"}});
  const NodeId cls = NodeId::from_parts("code", r.g.repo, cpp_nk::CLASS, "ns::Foo");
  // The id is made from the class's qualified name, without the source file. A definition left
  // under foo.cpp would have another id, and the next assertion would stop the test.
  const NodeId run = NodeId::from_parts("code", r.g.repo, cpp_nk::METHOD, "ns::Foo::run");
  ASSERT_TRUE(r.g.nav.parents.contains(run)) << r.err;
  EXPECT_EQ(r.g.nav.parents.at(run), cls);
  EXPECT_EQ(r.g.nav.names.at(run), "run");
  bool out_of_line = false;
  // The DEFINES edge from class to member has to carry the out_of_line rule. If several edges
  // joined the pair, the last one would decide.
  for (const auto& e : r.g.edges)
    if (e.category == cpp_ec::DEFINES && e.from == cls && e.to == run)
      out_of_line = vesk_code_domain::evidence::Evidence::of(e)->rule == "out_of_line";
  EXPECT_TRUE(out_of_line);
  EXPECT_TRUE(r.said("[cpp-members] out-of-line members bound: 1 (by_name=0 renamed=0 namespace_fns=0 ambiguous=0 "
                     "unbound=0)"))
      << r.err;
  // The bare call inside the moved member reaches the class's own method.
  EXPECT_EQ(r.calls("ns::Foo::run", "ns::Foo::stop"), (std::vector<std::string>{"graph:calls/self_method"})) << r.err;

  // x.cpp includes nothing and writes a bare Foo, which fits a::Foo and b::Foo alike.
  const auto clash = build_cpp_repo({{"a/foo.h", "namespace a { class Foo {}; }\n"},
                                     {"b/foo.h", "namespace b { class Foo {}; }\n"},
                                     {"x.cpp", "void Foo::run() {}\n"}});
  // An unplaced definition stays a FUNCTION under its file and keeps the written qualifier in its
  // name, Foo::run, so it can still be told from a plain run.
  const NodeId fn = NodeId::from_parts("code", clash.g.repo, cpp_nk::FUNCTION, "x.cpp::Foo::run");
  ASSERT_TRUE(clash.g.nav.kinds.contains(fn)) << clash.err;
  EXPECT_EQ(clash.g.nav.names.at(fn), "Foo::run");
  EXPECT_TRUE(clash.said("unbound=1)")) << clash.err;
}

TEST(CppFamilyBuild, OutOfLinePlacementOutcomes) {
  // The kind and qualified name together make the id to look up; name and parent are then read
  // from the graph under that id. The marker is a piece of the [cpp-members] line.
  struct Case {
    const char* what;
    CppFiles files;
    vesk_core::NodeKindId kind;
    const char* qname;
    const char* name;
    const char* parent;
    const char* marker;
  };
  // In the first case x.cpp writes Foo::run and the class is outer::Foo, so it is found by name
  // and the member is renamed to outer::Foo::run, which sets both counters. A namespace function
  // isn't a member: it stays under x.cpp as a FUNCTION with its name cut to log, and raises
  // namespace_fns while bound stays 0. Two global classes named Foo get their directory as a
  // prefix, a::Foo and b::Foo; a/foo.cpp sits beside the first, while c/foo.cpp sits beside
  // neither and counts as ambiguous.
  const std::vector<Case> cases = {
      {"found by suffix",
       {{"o.h", "namespace outer { class Foo { void run(); }; }\n"}, {"x.cpp", "void Foo::run() {}\n"}},
       cpp_nk::METHOD, "outer::Foo::run", "run", "outer::Foo",
       "bound: 1 (by_name=1 renamed=1 namespace_fns=0 ambiguous=0 unbound=0)"},
      {"written inside the namespace block",
       {{"w.h", "namespace ui { class W { void draw(); }; }\n"},
        {"w.cpp", "#include \"w.h\"\nnamespace ui {\nvoid W::draw() {}\n}\n"}},
       cpp_nk::METHOD, "ui::W::draw", "draw", "ui::W",
       "bound: 1 (by_name=0 renamed=0 namespace_fns=0 ambiguous=0 unbound=0)"},
      {"namespace function",
       {{"u.h", "namespace util { void log(); }\n"}, {"x.cpp", "void util::log() {}\n"}},
       cpp_nk::FUNCTION, "x.cpp::util::log", "log", "x.cpp",
       "bound: 0 (by_name=0 renamed=0 namespace_fns=1 ambiguous=0 unbound=0)"},
      {"directory decides between two types of one name",
       {{"a/foo.h", "class Foo { void run(); };\n"},
        {"b/foo.h", "class Foo { void run(); };\n"},
        {"a/foo.cpp", "void Foo::run() {}\n"}},
       cpp_nk::METHOD, "a::Foo::run", "run", "a::Foo",
       "bound: 1 (by_name=0 renamed=0 namespace_fns=0 ambiguous=0 unbound=0)"},
      {"neither directory matches",
       {{"a/foo.h", "class Foo { void run(); };\n"},
        {"b/foo.h", "class Foo { void run(); };\n"},
        {"c/foo.cpp", "void Foo::run() {}\n"}},
       cpp_nk::FUNCTION, "c::foo.cpp::Foo::run", "Foo::run", "c::foo.cpp",
       "bound: 0 (by_name=0 renamed=0 namespace_fns=0 ambiguous=1 unbound=0)"},
  };
  for (const Case& c : cases) {
    const auto r = build_cpp_repo(c.files);
    const NodeId id = NodeId::from_parts("code", r.g.repo, c.kind, c.qname);
    // This stops the test when the id is absent, since the at() calls below would throw.
    ASSERT_TRUE(r.g.nav.names.contains(id)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.g.nav.names.at(id), c.name) << c.what;
    EXPECT_EQ(r.g.nav.qnames.at(r.g.nav.parents.at(id)), c.parent) << c.what;
    EXPECT_TRUE(r.said(c.marker)) << c.what << "\n" << r.err;
  }
  // The namespace function is what a qualified call through its prototype reaches.
  const auto call = build_cpp_repo({{"u.h", "namespace util { void log(); }\n"},
                                    {"x.cpp", "void util::log() {}\n"},
                                    {"c.cpp", "#include \"u.h\"\nvoid g() { util::log(); }\n"}});
  // c.cpp sees only the prototype in u.h, yet the edge must end at the body in x.cpp, a file it
  // doesn't include.
  EXPECT_EQ(call.calls("c.cpp::g", "x.cpp::util::log"), (std::vector<std::string>{"graph:cpp_scope/qualified"}))
      << call.err;
}

// Each row is a repository of its own with one caller and one target to check. Where a row has
// several callers, its marker counts the sites of the whole repository, not just the pair named in
// the row.
TEST(CppScopedBinding, PrototypesUsingsAndQualifiers) {
  // from and to are qualified names as CppBuilt::calls compares them. The marker may be a single
  // counter such as "qualified=1", which leaves the others unchecked.
  struct Case {
    const char* what;
    CppFiles files;
    const char* from;
    const char* to;
    const char* evidence;  // empty: no edge
    const char* marker;
  };
  // A static definition can't be reached from another file, so its prototype leads nowhere and the
  // counter stays 0. Two using directives that both offer f give an ambiguous site and no edge. In
  // "local without type" the variable T hides the struct of that name, so T.f() must not be read
  // as a call on the type. The rows with two files ask for one name from the same global scope:
  // using=3 is the sum of g and k in c.cpp and h in d.cpp, and d.cpp must get o::f although c.cpp
  // got n::f.
  const std::vector<Case> cases = {
      {"prototype",
       {{"a.h", "namespace n { void f(); }\n"},
        {"a.cpp", "#include \"a.h\"\nnamespace n { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nnamespace n { void g() { f(); } }\n"}},
       "c.cpp::n::g", "a.cpp::n::f", "graph:cpp_scope/prototype", "prototype=1 using=0 ambiguous=0"},
      // Two callers one after the other, each in its own namespace: each
      // binds through its own scope.
      {"callers in two namespaces, first",
       {{"a.h", "namespace n { void f(); }\nnamespace o { void f(); }\n"},
        {"a.cpp", "#include \"a.h\"\nnamespace n { void f() {} }\nnamespace o { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nnamespace n { void g() { f(); } }\nnamespace o { void h() { f(); } }\n"}},
       "c.cpp::n::g", "a.cpp::n::f", "graph:cpp_scope/prototype", "prototype=2 using=0 ambiguous=0"},
      {"callers in two namespaces, second",
       {{"a.h", "namespace n { void f(); }\nnamespace o { void f(); }\n"},
        {"a.cpp", "#include \"a.h\"\nnamespace n { void f() {} }\nnamespace o { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nnamespace n { void g() { f(); } }\nnamespace o { void h() { f(); } }\n"}},
       "c.cpp::o::h", "a.cpp::o::f", "graph:cpp_scope/prototype", "prototype=2 using=0 ambiguous=0"},
      {"static definition",
       {{"a.h", "namespace n { void f(); }\n"},
        {"a.cpp", "#include \"a.h\"\nnamespace n { static void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nnamespace n { void g() { f(); } }\n"}},
       "c.cpp::n::g", "a.cpp::n::f", "", "prototype=0 using=0 ambiguous=0"},
      {"using directive",
       {{"a.h", "namespace n { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nusing namespace n;\nvoid g() { f(); }\n"}},
       "c.cpp::g", "a.h::n::f", "graph:cpp_scope/using", "prototype=0 using=1 ambiguous=0"},
      {"using declaration",
       {{"a.h", "namespace n { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nusing n::f;\nvoid g() { f(); }\n"}},
       "c.cpp::g", "a.h::n::f", "graph:cpp_scope/using", "prototype=0 using=1 ambiguous=0"},
      {"two directives",
       {{"a.h", "namespace n { void f() {} }\nnamespace o { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nusing namespace n;\nusing namespace o;\nvoid g() { f(); }\n"}},
       "c.cpp::g", "a.h::n::f", "", "prototype=0 using=0 ambiguous=1"},
      {"namespace qualifier",
       {{"a.h", "namespace n { void f() {} }\n"}, {"c.cpp", "#include \"a.h\"\nvoid g() { n::f(); }\n"}},
       "c.cpp::g", "a.h::n::f", "graph:cpp_scope/qualified", "qualified=1"},
      {"type qualifier",
       {{"t.h", "struct T { static void f() {} };\n"}, {"c.cpp", "#include \"t.h\"\nvoid g() { T::f(); }\n"}},
       "c.cpp::g", "T::f", "graph:cpp_scope/qualified", "qualified=1"},
      {"local without type",
       {{"t.h", "struct T { static void f() {} };\n"},
        {"c.cpp", "#include \"t.h\"\nvoid g() { auto T = make(); T.f(); }\n"}},
       "c.cpp::g", "T::f", "", "qualified=0"},
      {"typed receiver through a using",
       {{"w.h", "namespace ui { class W { public: void paint() {} }; }\nnamespace ux { class W { public: void paint() {} }; }\n"},
        {"c.cpp", "#include \"w.h\"\nusing namespace ui;\nvoid g(W& w) { w.paint(); }\n"}},
       "c.cpp::g", "ui::W::paint", "graph:cpp_scope/receiver_using", "receiver_using=1"},
      // One name asked from one scope by two files with different usings:
      // each file's own usings decide; and every site counts.
      {"same name and scope, two files, second",
       {{"a.h", "namespace n { void f() {} }\nnamespace o { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nusing namespace n;\nvoid g() { f(); }\nvoid k() { f(); }\n"},
        {"d.cpp", "#include \"a.h\"\nusing namespace o;\nvoid h() { f(); }\n"}},
       "d.cpp::h", "a.h::o::f", "graph:cpp_scope/using", "prototype=0 using=3 ambiguous=0"},
      {"same name and scope, two files, first",
       {{"a.h", "namespace n { void f() {} }\nnamespace o { void f() {} }\n"},
        {"c.cpp", "#include \"a.h\"\nusing namespace n;\nvoid g() { f(); }\nvoid k() { f(); }\n"},
        {"d.cpp", "#include \"a.h\"\nusing namespace o;\nvoid h() { f(); }\n"}},
       "c.cpp::k", "a.h::n::f", "graph:cpp_scope/using", "prototype=0 using=3 ambiguous=0"},
      {"same receiver type name, two files",
       {{"w.h", "namespace ui { class W { public: void paint() {} }; }\nnamespace ux { class W { public: void paint() {} }; }\n"},
        {"c.cpp", "#include \"w.h\"\nusing namespace ui;\nvoid g(W& w) { w.paint(); }\n"},
        {"d.cpp", "#include \"w.h\"\nusing namespace ux;\nvoid h(W& w) { w.paint(); }\n"}},
       "d.cpp::h", "ux::W::paint", "graph:cpp_scope/receiver_using", "receiver_using=2"},
      {"same type qualifier, two files",
       {{"w.h", "namespace ui { struct W { static void make() {} }; }\nnamespace ux { struct W { static void make() {} }; }\n"},
        {"c.cpp", "#include \"w.h\"\nusing namespace ui;\nvoid g() { W::make(); }\n"},
        {"d.cpp", "#include \"w.h\"\nusing namespace ux;\nvoid h() { W::make(); }\n"}},
       "d.cpp::h", "ux::W::make", "graph:cpp_scope/qualified", "qualified=2"},
  };
  for (const Case& c : cases) {
    const auto r = build_cpp_repo(c.files);
    const auto got = r.calls(c.from, c.to);
    // An empty string starts with its terminating zero, so this test is false for the rows that
    // expect no edge.
    if (*c.evidence) EXPECT_EQ(got, (std::vector<std::string>{c.evidence})) << c.what << "\n" << r.err;
    else EXPECT_TRUE(got.empty()) << c.what << "\n" << r.err;
    EXPECT_TRUE(r.said(c.marker)) << c.what << "\n" << r.err;
  }
}

// Prototypes are followed through nested includes, but not without end: m8.h is the eighth header
// on the way from c.cpp and still counts, m9.h is the ninth and doesn't.
TEST(CppScopedBinding, VisibilityStopsAfterEightIncludes) {
  CppFiles files;
  // c.cpp -> m1.h -> ... -> m9.h; each header declares one function defined in a source.
  files["c.cpp"] = "#include \"m1.h\"\nvoid g() { f8(); f9(); }\n";
  // For i = 3 this writes m3.h, which includes m4.h and declares f3, and f3.cpp, which defines it.
  // m9.h has no include and ends the chain.
  for (int i = 1; i <= 9; ++i) {
    std::string text = i < 9 ? "#include \"m" + std::to_string(i + 1) + ".h\"\n" : "";
    text += "void f" + std::to_string(i) + "();\n";
    files["m" + std::to_string(i) + ".h"] = text;
    files["f" + std::to_string(i) + ".cpp"] = "void f" + std::to_string(i) + "() {}\n";
  }
  const auto r = build_cpp_repo(files);
  EXPECT_EQ(r.calls("c.cpp::g", "f8.cpp::f8"), (std::vector<std::string>{"graph:cpp_scope/prototype"})) << r.err;
  // f8 is bound from the same caller, so the missing edge to f9 comes from the distance and not
  // from a chain that failed to resolve.
  EXPECT_TRUE(r.calls("c.cpp::g", "f9.cpp::f9").empty()) << r.err;
}

// The line is printed even when every counter is zero, so its absence can't be mistaken for
// "nothing bound". The newline in the expected text fixes ambiguous as the last field.
TEST(CppScopedBinding, NothingBoundStillPrintsTheTally) {
  const auto r = build_cpp_repo({{"a.c", "int main(void) { return 0; }\n"}});
  EXPECT_TRUE(r.said("[cpp-scope] implicit_this=0 qualified=0 receiver_using=0 prototype=0 using=0 ambiguous=0\n"))
      << r.err;
}

// a.h and b.h include each other. The walk from c.cpp has to stop, and it must still have visited
// b.h by way of a.h, where fb is declared.
TEST(CppScopedBinding, IncludeCyclesEnd) {
  const auto r = build_cpp_repo({{"a.h", "#include \"b.h\"\nvoid fa();\n"},
                                 {"b.h", "#include \"a.h\"\nvoid fb();\n"},
                                 {"b.cpp", "void fb() {}\n"},
                                 {"c.cpp", "#include \"a.h\"\nvoid g() { fb(); }\n"}});
  EXPECT_EQ(r.calls("c.cpp::g", "b.cpp::fb"), (std::vector<std::string>{"graph:cpp_scope/prototype"})) << r.err;
}

// A rebuild from the parse cache binds what the first build bound: the facts
// the scoped binding reads (prototypes, statics, usings) survive the cache.
TEST(CppFamilyBuild, CachedRebuildBindsTheSame) {
  vesk_test::TempDir d;
  const auto repo = d.path / "repo";
  vesk_test::write_file(repo / "a.h", "namespace n { void f(); }\n");
  vesk_test::write_file(repo / "a.cpp", "#include \"a.h\"\nnamespace n { void f() {} static void s() {} }\n");
  // The caller g sits inside namespace n, so f is found through its prototype there and the using
  // directive isn't needed. That is why the expected tally has prototype=1 and using=0.
  vesk_test::write_file(repo / "c.cpp", "#include \"a.h\"\nusing namespace n;\nnamespace n { void g() { f(); } }\n");
  const std::vector<std::string> paths{repo.string()};
  std::vector<std::string> markers;
  // The first pass parses the files and fills the cache; the second builds from it. On the first
  // pass there is no memo to delete yet, and remove just returns false for a missing file.
  for (int run = 0; run < 2; ++run) {
    // Without the build memo, which would serve the second build whole.
    std::filesystem::remove(repo / ".vesk" / "graph" / "build_memo_many.bin");
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_many_opts(paths, true, vesk_engine::assembly::GenerateOpts{});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << err;
    const auto at = err.find("[cpp-scope]");
    ASSERT_NE(at, std::string::npos) << err;
    // Cuts out the tally without its newline, so the two runs can be compared as plain strings.
    markers.push_back(err.substr(at, err.find('\n', at) - at));
    // The three files are a.h, a.cpp and c.cpp. Without this check the equal tallies could come
    // from a second full parse and would say nothing about the cache.
    if (run == 1) EXPECT_NE(err.find("reused 3, reparsed 0"), std::string::npos) << err;
  }
  EXPECT_EQ(markers[0], "[cpp-scope] implicit_this=0 qualified=0 receiver_using=0 prototype=1 using=0 ambiguous=0");
  // The first tally is checked against a fixed text, so two runs that both bound nothing wouldn't
  // pass.
  EXPECT_EQ(markers[1], markers[0]);
}

// Hostile nesting through the whole build road (parser, extractors, passes).
TEST(CppFamilyBuild, DeeplyNestedHeaderBuilds) {
  // Each round opens a namespace and a struct, so f lies 20000 scopes deep, and the closing loop
  // matches them pair by pair. A template header in front of a namespace isn't valid C++, yet
  // build_cpp_repo still expects an empty list of parse errors.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "namespace n { struct S { template <typename T> ";
  deep += "void f() {}\n";
  for (int i = 0; i < 10000; ++i) deep += "}; }\n";
  const auto r = build_cpp_repo({{"deep.h", deep}, {"a.cpp", "#include \"deep.h\"\nvoid g() { f(); }\n"}});
  // The tally shows that the passes ran to their end; whether f was bound is left open. The log is
  // cut to 2000 characters to keep a failure message readable.
  EXPECT_TRUE(r.said("[cpp-scope] implicit_this=")) << r.err.substr(0, 2000);
}

// Base classes are not recorded by the parser; this adds the edges a
// heritage pass would, and checks the implicit this through them (cycles
// included).
TEST(CppScopedBinding, InheritedMembersThroughImplicitThis) {
  // The parses and the ids computed below must use the same repository id, or the added edges
  // would point at nodes that don't exist.
  const vesk_core::RepoId repo{5};
  using vesk_parser_c_cpp::Dialect;
  auto parse = [&](std::string_view src, std::string_view path) {
    auto r = vesk_parser_c_cpp::parse_file(src, path, path, Dialect::from_path(path), repo);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  };
  std::vector<vesk_code_domain::FileParse> parses;
  // Other has a reset too, so the name alone can't decide; only the base class edge singles out
  // Base::reset.
  parses.push_back(parse("class Base { public: void reset() {} };\nclass Other { public: void reset() {} };\n", "b.h"));
  parses.push_back(parse(
      "#include \"b.h\"\nclass Derived { public: Derived() {} void go() { reset(); Derived(); } };\n", "d.h"));
  auto id = [&](vesk_core::NodeKindId k, std::string_view q) { return NodeId::from_parts("code", repo, k, q); };
  const NodeId base = id(cpp_nk::CLASS, "Base"), derived = id(cpp_nk::CLASS, "Derived");
  // The two edges make Derived and Base each other's base. The first is what the lookup needs, the
  // second closes a cycle it has to survive. They must be in place before the parses are moved
  // into the build.
  parses[1].edges.push_back({derived, base, cpp_ec::INHERITS_FROM, vesk_core::Confidence::Strong, {}});
  parses[1].edges.push_back({base, derived, cpp_ec::INHERITS_FROM, vesk_core::Confidence::Strong, {}});
  testing::internal::CaptureStderr();
  auto g = vesk_graph::build::build_c_cpp(repo, std::move(parses), vesk_graph::sources::relative_resolver());
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> rules;
  // Collects each call made by go as rule and target, such as "implicit_this->Base::reset", so the
  // counts below check both at once.
  for (const auto& e : g.edges)
    if (e.category == cpp_ec::CALLS && e.from == id(cpp_nk::METHOD, "Derived::go"))
      rules.push_back(vesk_code_domain::evidence::Evidence::of(e)->rule.value_or("") + "->" + g.nav.qnames.at(e.to));
  // The call naming the class itself (a temporary) is not taken for a member call.
  EXPECT_EQ(std::count(rules.begin(), rules.end(), "implicit_this->Base::reset"), 1) << err;
  // Derived has a constructor of its own name, which a plain search among the class's members
  // would find for the call Derived().
  EXPECT_EQ(std::count(rules.begin(), rules.end(), "self_method->Derived::Derived"), 0) << err;
  EXPECT_NE(err.find("[cpp-scope] implicit_this=1 "), std::string::npos) << err;
}

}  // namespace
