// Functions and calls: free and member functions, out-of-line definitions,
// prototype and static facts, call qualifiers and local types.
#include "c_cpp_test_util.h"

namespace c_cpp_test {
namespace {

using vesk_code_domain::CallQualifier;

std::vector<CallQualifier> call_qualifiers(const FileParse& fp) {
  std::vector<CallQualifier> out;
  for (const auto& c : fp.calls) out.push_back(c.qualifier);
  return out;
}

TEST(CppCallables, FreeFunctionsAndParameterTypes) {
  const auto r = parse_cpp("int add(int a, int b) { return a + b; }\nvoid draw(Canvas& c, void (*cb)(int)) {}\n");
  const NodeId add = cpp_id(nk::FUNCTION, "m::add");
  EXPECT_EQ(r.edges(cpp_id(nk::MODULE, "m"), add, ec::DEFINES).size(), 1u);
  EXPECT_FALSE(r.fp.nav.local_types.contains(add));
  const auto& locals = r.fp.nav.local_types.at(cpp_id(nk::FUNCTION, "m::draw"));
  EXPECT_EQ(locals.at("c"), "Canvas");
  EXPECT_EQ(locals.size(), 1u);
}

TEST(CppCallables, OutOfLineMembers) {
  // Class declared earlier in the file: bound in-file.
  const auto bound = parse_cpp("class Widget {};\nvoid Widget::draw() {}\n");
  const NodeId draw = cpp_id(nk::METHOD, "m::Widget::draw");
  EXPECT_EQ(bound.edges(cpp_id(nk::CLASS, "m::Widget"), draw, ec::DEFINES).size(), 1u);
  EXPECT_EQ(bound.fp.nav.names.at(draw), "draw");
  // No class in the file: provisional, named with the directory prefix.
  const auto prov = parse_cpp("void Widget::draw() {}\n", "src::ui::widget.cpp", "src/ui/widget.cpp");
  const NodeId pdraw = cpp_id(nk::METHOD, "src::ui::Widget::draw");
  EXPECT_EQ(prov.edges(cpp_id(nk::MODULE, "src::ui::widget.cpp"), pdraw, ec::DEFINES).size(), 1u);
  EXPECT_EQ(prov.fp.nav.names.at(pdraw), "Widget::draw");
  // Inside a namespace: the namespaced key binds, or the namespace prefixes the provisional name.
  const auto ns_bound = parse_cpp("namespace ui { class Widget {}; }\nnamespace ui { void Widget::draw() {} }\n");
  EXPECT_NE(ns_bound.node(cpp_id(nk::METHOD, "m::ui::Widget::draw")), nullptr);
  const auto ns_prov = parse_cpp("namespace ui { void Widget::draw() {} }\n");
  EXPECT_NE(ns_prov.node(cpp_id(nk::METHOD, "ui::Widget::draw")), nullptr);
  // A leading "::" is a free function.
  const auto global = parse_cpp("void ::g() {}\n");
  EXPECT_NE(global.node(cpp_id(nk::FUNCTION, "m::::g")), nullptr);
  // Templated class members lose their arguments.
  const auto tmpl = parse_cpp("template <typename T> struct Box { T get(); };\ntemplate <typename T> T Box<T>::get() { return T(); }\n");
  EXPECT_NE(tmpl.node(cpp_id(nk::METHOD, "m::Box::get")), nullptr);
}

TEST(CppCallables, InClassMembers) {
  const auto r = parse_cpp("class W { public: W() {} void paint() { fill(); } void later(); template <class U> void put(U) {} };\n");
  const NodeId cls = cpp_id(nk::CLASS, "m::W");
  for (const char* q : {"m::W::W", "m::W::paint", "m::W::put"})
    EXPECT_EQ(r.edges(cls, cpp_id(nk::METHOD, q), ec::DEFINES).size(), 1u) << q;
  EXPECT_EQ(r.node(cpp_id(nk::METHOD, "m::W::later")), nullptr);
}

// A test macro is one function per test, named by its names when it has two
// or more (the C++ grammar reads `TEST(S, N) {` as a function of no type
// named TEST, the C grammar as a macro call before a block), by its string
// (Catch2, doctest) or Boost's first name, under the suites open around it;
// with one name or other arguments it keeps the name it had, and each is the
// caller of its own calls.
TEST(CppCallables, TestMacrosAreOneFunctionPerTest) {
  struct Case {
    const char* path;
    const char* source;
    std::vector<std::string> functions;  // in order, the helper first
  };
  const std::vector<Case> cases = {
      {"t.cpp", "int h() { return 0; }\nTEST(Suite, One) { h(); }\nTEST(Suite, Two) { h(); }\n",
       {"m::h", "m::Suite.One", "m::Suite.Two"}},
      {"t.cpp",
       "int h() { return 0; }\nTEST_F(Fixture, Name) { h(); }\nJSONTEST_FIXTURE_LOCAL(ValueTest, size) { h(); }\n",
       {"m::h", "m::Fixture.Name", "m::ValueTest.size"}},
      {"t.cpp", "int h() { return 0; }\nnamespace { TEST(A, /* why */ B) { h(); } }\n", {"m::h", "m::A.B"}},
      {"t.cpp", "int h() { return 0; }\nTEST(Streamable, int) { h(); }\n", {"m::h", "m::Streamable.int"}},
      {"t.cpp", "int h() { return 0; }\nACTION(Once) { h(); }\n", {"m::h", "m::ACTION"}},
      {"t.cpp", "int h() { return 0; }\nMATCHER_P(HasX, x, \"\") { h(); }\nMATCHER_P(HasY, y, \"has y\") { h(); }\n",
       {"m::h", "m::HasX", "m::HasY"}},
      {"t.c", "int h(void) { return 0; }\nTEST(group, one) { h(); }\nTEST(group, two) { h(); }\n",
       {"m::h", "m::group.one", "m::group.two"}},
      {"t.c", "int h(void) { return 0; }\nTEST_SETUP(group) { h(); }\n", {"m::h", "m::group"}},
      // A test named by a string (Catch2, doctest) is named by it as written.
      {"t.cpp",
       "int h() { return 0; }\nTEST_CASE(\"adds numbers\", \"[math]\") { h(); }\nTEST_CASE(\"subtracts\") { h(); }\n",
       {"m::h", "m::adds numbers", "m::subtracts"}},
      {"t.cpp",
       "int h() { return 0; }\nTEST_CASE_METHOD(Fixture, \"with fixture\", \"[x]\") { h(); }\n"
       "SCENARIO(\"a scenario\") { GIVEN(\"a\") { h(); } }\n",
       {"m::h", "m::with fixture", "m::a scenario"}},
      // Boost names a test by its first argument, under its suites.
      {"t.cpp",
       "int h() { return 0; }\nBOOST_AUTO_TEST_SUITE(s)\nBOOST_AUTO_TEST_CASE(add_case) { h(); }\n"
       "BOOST_FIXTURE_TEST_CASE(sub_case, Fixture) { h(); }\nBOOST_AUTO_TEST_SUITE_END()\n"
       "BOOST_AUTO_TEST_CASE(outer) { h(); }\n",
       {"m::h", "m::s.add_case", "m::s.sub_case", "m::outer"}},
      // doctest's suites: a body, or a begin and an end.
      {"t.cpp",
       "int h() { return 0; }\nTEST_SUITE(\"s\") {\n  TEST_CASE(\"dsub\") { h(); }\n}\n"
       "TEST_SUITE_BEGIN(\"t\");\nTEST_CASE(\"dadd\") { h(); }\nTEST_SUITE_END();\nTEST_CASE(\"top\") { h(); }\n",
       {"m::h", "m::s.dsub", "m::t.dadd", "m::top"}},
      // Two tests of one name stay two, the second told by its line.
      {"t.cpp", "int h() { return 0; }\nTEST_CASE(\"same\") { h(); }\nTEST_CASE(\"same\") { h(); }\n",
       {"m::h", "m::same", "m::same (line 3)"}},
      // One named by C++ names repeats only in alternative preprocessor
      // branches: one test.
      {"t.cpp", "int h() { return 0; }\n#if A\nTEST(S, N) { h(); }\n#else\nTEST(S, N) { h(); }\n#endif\n",
       {"m::h", "m::S.N"}},
      {"t.cpp",
       "int h() { return 0; }\nTEST_P(Suite, Name) { h(); }\nINSTANTIATE_TEST_SUITE_P(A, Suite, testing::Values(1));\n",
       {"m::h", "m::Suite.Name"}},
  };
  for (const Case& c : cases) {
    const auto r = parse_cpp(c.source, "m", c.path);
    EXPECT_EQ(r.qnames(nk::FUNCTION), c.functions) << c.source;
    std::vector<std::string> callers;
    for (const auto& call : r.fp.calls) callers.push_back(r.fp.nav.qnames.at(call.from));
    std::sort(callers.begin(), callers.end());
    callers.erase(std::unique(callers.begin(), callers.end()), callers.end());
    std::vector<std::string> tests(c.functions.begin() + 1, c.functions.end());
    std::sort(tests.begin(), tests.end());
    EXPECT_EQ(callers, tests) << c.source;
  }
  // The suite marks Boost writes without a `;` are read whole.
  EXPECT_EQ(parse_cpp("BOOST_AUTO_TEST_SUITE(s)\nBOOST_AUTO_TEST_CASE(a) {}\nBOOST_AUTO_TEST_SUITE_END()\n", "m", "t.cpp")
                .fp.first_error_row,
            std::nullopt);
  // A constructor with two unnamed parameters stays a method of its class.
  const auto ctor = parse_cpp("class W { public: W(A, B) {} };\n");
  EXPECT_EQ(ctor.qnames(nk::METHOD), (std::vector<std::string>{"m::W::W"}));
}

TEST(CppCallables, StaticAndPrototypeFacts) {
  const auto r = parse_cpp(
      "static void tidy();\nstatic void tidy() {}\nnamespace { void hidden() {} }\n"
      "void pub(int);\nint f(int), g;\nextern int (*fp)(int);\n"
      "template<> void swap<Foo>(Foo&, Foo&);\nnamespace n { void inner(); }\nextern \"C\" { void cfn(void); }\n");
  EXPECT_TRUE(has_fact(r.fp, "m", nf::StaticFn{"tidy"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::StaticFn{"hidden"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::DeclaresFn{"", "pub"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::DeclaresFn{"", "f"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::DeclaresFn{"", "swap"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::DeclaresFn{"n", "inner"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::DeclaresFn{"", "cfn"}));
  EXPECT_EQ(fact_count(r.fp, "m"), 7u);
  EXPECT_NE(r.node(cpp_id(nk::FUNCTION, "m::hidden")), nullptr);
}

TEST(CppCallables, CallQualifiers) {
  const auto r = parse_cpp(
      "void W::go() {\n this->update();\n obj.update();\n ptr->update();\n Foo::make();\n ::exit(1);\n"
      " std::make_unique<Widget>();\n fn<int>(x);\n run();\n}\n");
  const std::vector<CallQualifier> want = {
      cq::Bare{"run"},
      cq::ComplexReceiver{"fn<int>", ""},
      cq::Attribute{"std", "make_unique<Widget>"},
      cq::Attribute{"", "exit"},
      cq::Attribute{"Foo", "make"},
      cq::Attribute{"ptr", "update"},
      cq::Attribute{"obj", "update"},
      cq::SelfMethod{"update"},
  };
  EXPECT_EQ(call_qualifiers(r.fp), want);
  EXPECT_EQ(r.fp.calls.back().line, 1u);
  EXPECT_EQ(r.fp.calls.front().from, cpp_id(nk::METHOD, "W::go"));
}

TEST(CppCallables, LambdasHideCallsButOuterCallsStay) {
  const auto r = parse_cpp("void f() { auto k = [&]{ run(); }; each(v, [](int i) { g(i); }); outer(h()); }\n");
  const std::vector<CallQualifier> want = {cq::Bare{"outer"}, cq::Bare{"h"}, cq::Bare{"each"}};
  EXPECT_EQ(call_qualifiers(r.fp), want);
}

TEST(CppCallables, LocalTypes) {
  const auto r = parse_cpp(
      "void f() {\n auto w = Widget(1);\n auto p = new Foo;\n auto s = make_shared<Conn>();\n auto n = 5;\n int i = 0;\n"
      " Bar b;\n Twice t;\n Other t2;\n for (const Item& it : items) {}\n for (auto& a : items) {}\n"
      " try {} catch (const Error& e) {}\n using ns::thing;\n}\n"
      "void twice() { A x; B x; }\n");
  const auto& locals = r.fp.nav.local_types.at(cpp_id(nk::FUNCTION, "m::f"));
  const std::pair<const char*, const char*> want[] = {{"w", "Widget"}, {"p", "Foo"},   {"s", "make_shared"},
                                                      {"n", ""},       {"b", "Bar"},   {"it", "Item"},
                                                      {"a", ""},       {"e", "Error"}};
  for (const auto& [name, ty] : want) {
    ASSERT_TRUE(locals.contains(name)) << name;
    EXPECT_EQ(locals.at(name), ty) << name;
  }
  EXPECT_FALSE(locals.contains("i"));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::UsingName{"", "ns", "thing"}));
  EXPECT_EQ(r.fp.nav.local_types.at(cpp_id(nk::FUNCTION, "m::twice")).at("x"), "");
}

TEST(CppCallables, DeepBodyNestingIsIterative) {
  std::string src = "void f() { ";
  for (int i = 0; i < 20000; ++i) src += "{ ";
  src += "g(); ";
  for (int i = 0; i < 20000; ++i) src += "} ";
  src += "}\n";
  const auto r = parse_cpp(src);
  ASSERT_EQ(r.fp.calls.size(), 1u);
}

}  // namespace
}  // namespace c_cpp_test
