// Declarations and scopes: header-scoped type names, namespaces, preprocessor
// branches, includes, usings, field types, and deep nesting.
#include <fmt/format.h>

#include "c_cpp_test_util.h"
#include "state.h"

namespace c_cpp_test {
namespace {

// A type in a header is named by its namespace, or by its directory when it has none, so that
// other files can refer to it; in a source file the whole module name comes first. The same Widget
// in namespace ui is ui::Widget from widget.h but src::ui::widget.cpp::ui::Widget from widget.cpp.
TEST(CppDecls, TypeNamesDependOnHeaderAndNamespace) {
  struct Case {
    const char* path;
    const char* module;
    const char* source;
    NodeKindId kind;
    const char* qname;
  };
  // The w.h row has no directory, so its struct is plain S. A union is expected as a STRUCT node,
  // and the partial specialization Box<T*> drops its arguments to become m::Box.
  const Case cases[] = {
      {"src/ui/widget.h", "src::ui::widget.h", "class Widget {};", nk::CLASS, "src::ui::Widget"},
      {"src/ui/widget.h", "src::ui::widget.h", "namespace ui { class Widget {}; }", nk::CLASS, "ui::Widget"},
      {"src/ui/widget.cpp", "src::ui::widget.cpp", "class Widget {};", nk::CLASS, "src::ui::widget.cpp::Widget"},
      {"src/ui/widget.cpp", "src::ui::widget.cpp", "namespace ui { class Widget {}; }", nk::CLASS,
       "src::ui::widget.cpp::ui::Widget"},
      {"w.h", "w.h", "struct S { int x; };", nk::STRUCT, "S"},
      {"m.cpp", "m", "union U { int a; float b; };", nk::STRUCT, "m::U"},
      {"m.cpp", "m", "enum class Color { Red };", nk::ENUM, "m::Color"},
      {"m.cpp", "m", "template <typename T> class Box<T*> { };", nk::CLASS, "m::Box"},
  };
  for (const Case& c : cases) {
    const auto r = parse_cpp(c.source, c.module, c.path);
    // The id covers kind as well as name, so a union recorded under another kind would fail here
    // even with the right qname.
    EXPECT_NE(r.node(cpp_id(c.kind, c.qname)), nullptr) << c.path << ": " << c.source;
  }
  // The namespace's PACKAGE node keeps the module prefix even in a header, while the class inside
  // it does not. The two are tied only by edges: MODULE contains PACKAGE, and PACKAGE defines the
  // class.
  const auto ns = parse_cpp("namespace ui { class Widget {}; }", "src::ui::widget.h", "src/ui/widget.h");
  const NodeId pkg = cpp_id(nk::PACKAGE, "src::ui::widget.h::ui");
  EXPECT_EQ(ns.edges(cpp_id(nk::MODULE, "src::ui::widget.h"), pkg, ec::CONTAINS).size(), 1u);
  EXPECT_EQ(ns.edges(pkg, cpp_id(nk::CLASS, "ui::Widget"), ec::DEFINES).size(), 1u);
}

// An exported class (`class EXPORT Name`) is read with its macro blanked even
// when another macro call the grammar cannot read stands in the file; a
// macro call before a member (`DEPRECATED("…") void f()`) is blanked in any
// class body, exported or not (read as a member it made the header read
// better as C, which lost the class), and around the namespace it stays an
// error. The file is listed only where something is still unread.
TEST(CppDecls, ExportedClassesBesideOtherMacroCalls) {
  struct Case {
    const char* source;
    std::vector<std::string> classes;
    // Only members with a body belong here: the pure virtual write and the bare declaration of set
    // in the sources below produce no METHOD node.
    std::vector<std::string> methods;
    // Zero-based row of the first place still unread, or nullopt when the file must not be listed.
    // In the last case the broken int b = ; is the fifth line, hence 4.
    std::optional<std::uint32_t> error_row;
  };
  const std::vector<Case> cases = {
      {"namespace Json {\nclass JSON_API Value {\npublic:\n  DEPRECATED(\"use the other\")\n"
       "  void setComment(const char* c) {}\n  bool isAllocated() const { return a_ != 0; }\n};\n}\n",
       {"Json::Value"},
       {"Json::Value::setComment", "Json::Value::isAllocated"},
       std::nullopt},
      {"namespace Json {\nclass JSON_API Exception : public std::exception {\npublic:\n"
       "  char const* what() const noexcept override { return m_.c_str(); }\n};\n"
       "class JSON_API Writer {\npublic:\n  JSON_DEPRECATED(\"use the builder\")\n  virtual int write(int v) = 0;\n"
       "  int flush() { return 0; }\n};\n}\n",
       {"Json::Exception", "Json::Writer"},
       {"Json::Exception::what", "Json::Writer::flush"},
       std::nullopt},
      {"PUSH_WARNINGS(4251 \\\n/* dll interface */)\nnamespace Json {\nclass JSON_API Features {\n public:\n"
       "  static Features all() { return strict(); }\n  static Features strict() { return Features(); }\n};\n}\n",
       {"Json::Features"},
       {"Json::Features::all", "Json::Features::strict"},
       1},
      // A message the grammar cannot read past makes the whole class one
      // error (its members free functions), with and without an export macro.
      {"namespace Json {\nclass Value {\npublic:\n  DEPRECATED(\"use setComment(String const&) instead\")\n"
       "  void a() {}\n  void b() {}\n};\n}\n",
       {"Json::Value"},
       {"Json::Value::a", "Json::Value::b"},
       std::nullopt},
      {"namespace Json {\nclass JSON_API Value {\npublic:\n  JSONCPP_DEPRECATED(\"use setComment(String const&) instead\")\n"
       "  void setComment(const char* c) { set(c); }\n  bool isAllocated() const { return a_ != 0; }\n"
       "  void set(const char* c);\n};\n}\n",
       {"Json::Value"},
       {"Json::Value::setComment", "Json::Value::isAllocated"},
       std::nullopt},
      // No export macro: the call on its own line, on the member's line,
      // with a number, a name or a parenthesis inside a string.
      {"class Value {\npublic:\n  DEPRECATED(\"x\")\n  void a() {}\n  void b() {}\n};\n",
       {"include::json::Value"},
       {"include::json::Value::a", "include::json::Value::b"},
       std::nullopt},
      {"class Value {\npublic:\n  DEPRECATED(\"x\") void a() {}\n  DEPRECATED(1)\n  void b() {}\n};\n",
       {"include::json::Value"},
       {"include::json::Value::a", "include::json::Value::b"},
       std::nullopt},
      {"namespace Json {\nclass Value {\npublic:\n  MY_DEPRECATED(old)\n  void a() {}\n#ifdef X\n"
       "  MY_DEPRECATED(\"a ) b\",\n               2)\n  int b() const { return 0; }\n#endif\n};\n}\n",
       {"Json::Value"},
       {"Json::Value::a", "Json::Value::b"},
       std::nullopt},
      // What the blank does not mend is still listed.
      {"class Value {\npublic:\n  DEPRECATED(\"x\")\n  void a() {}\n  int b = ;\n};\n",
       {"include::json::Value"},
       {"include::json::Value::a"},
       4},
  };
  for (const Case& c : cases) {
    // The shared header path explains the two name forms above: a class outside any namespace gets
    // include::json:: from the directory, while one in namespace Json is just Json::Value.
    const auto r = parse_cpp(c.source, "include::json::value.h", "include/json/value.h");
    EXPECT_EQ(r.qnames(nk::CLASS), c.classes) << c.source;
    EXPECT_EQ(r.qnames(nk::METHOD), c.methods) << c.source;
    EXPECT_TRUE(r.qnames(nk::FUNCTION).empty()) << c.source;
    EXPECT_EQ(r.fp.first_error_row, c.error_row) << c.source;
  }
}

// A forward declaration, an unnamed struct, a typedef'd struct and an enum that also declares a
// variable each add no type node; the one node left is the MODULE.
TEST(CppDecls, NothingForForwardAnonymousTypedefAndDeclaredEnums) {
  const auto r = parse_cpp("class Foo;\nstruct { int x; } s;\ntypedef struct T { int x; } T_t;\nenum E { A } e;\n");
  EXPECT_EQ(r.fp.nodes.size(), 1u);
}

TEST(CppDecls, NestedTypesAndReopenedNamespaces) {
  const auto r = parse_cpp("struct Outer { struct Inner {}; };\nnamespace n { }\nnamespace n { class C {}; }\n");
  const NodeId outer = cpp_id(nk::STRUCT, "m::Outer");
  EXPECT_EQ(r.edges(outer, cpp_id(nk::STRUCT, "m::Outer::Inner"), ec::DEFINES).size(), 1u);
  const NodeId n = cpp_id(nk::PACKAGE, "m::n");
  // Both blocks of namespace n share one id, so push_node appends the second block's cells to the
  // first node: one PACKAGE with two CODE cells.
  EXPECT_EQ(cells_of_type(r.node(n), ck::CODE), 2u);
  // Reopening n must not add a second MODULE to PACKAGE edge. The nested struct does not affect
  // this count, since types are linked by DEFINES.
  EXPECT_EQ(r.count(ec::CONTAINS), 1u);
  EXPECT_NE(r.node(cpp_id(nk::CLASS, "m::n::C")), nullptr);
}

TEST(CppDecls, PreprocessorBranches) {
  struct Case {
    const char* source;
    bool has_a;
    bool has_b;
  };
  // Only a condition written exactly as 0 drops its branch. With 00 or an unknown macro both
  // branches are walked, so a and b both appear. The struct row expects neither function because
  // it declares types; its source is checked separately after the loop.
  const Case cases[] = {
      {"#if 0\nvoid a() {}\n#endif\n", false, false},
      {"#if 0\nvoid a() {}\n#else\nvoid b() {}\n#endif\n", false, true},
      {"#if 00\nvoid a() {}\n#else\nvoid b() {}\n#endif\n", true, true},
      {"#if FOO\nvoid a() {}\n#elif BAR\nvoid b() {}\n#endif\n", true, true},
      {"#ifndef G\n#define G\nvoid a() {}\n#endif\n", true, false},
      {"struct S {\n#if 0\n  struct A {};\n#else\n  struct B {};\n#endif\n};\n", false, false},
  };
  for (const Case& c : cases) {
    const auto r = parse_cpp(c.source);
    EXPECT_EQ(r.node(cpp_id(nk::FUNCTION, "m::a")) != nullptr, c.has_a) << c.source;
    EXPECT_EQ(r.node(cpp_id(nk::FUNCTION, "m::b")) != nullptr, c.has_b) << c.source;
  }
  // Index 5 is the struct row, so rows added to the table must go after it. It shows that dead
  // branches are also dropped inside a type body.
  const auto members = parse_cpp(cases[5].source);
  EXPECT_EQ(members.node(cpp_id(nk::STRUCT, "m::S::A")), nullptr);
  EXPECT_NE(members.node(cpp_id(nk::STRUCT, "m::S::B")), nullptr);
}

TEST(CppDecls, IncludesAndUsings) {
  // Quoted includes lose their quotes, while angle includes keep the brackets and lose inner
  // spaces, so < vector > becomes <vector>. An include through a macro and an empty <> give no
  // import.
  const auto r = parse_cpp(
      "#include \"util/log.h\"\n#include < vector >\n#include LOG_HEADER\n#include <>\n"
      "using namespace ::std;\nusing std::vector;\nusing ::foo;\nusing foo;\nusing enum Color;\n"
      "namespace a { using namespace b; }\n");
  std::vector<std::string> paths;
  for (const auto& i : r.fp.imports) paths.push_back(std::get<vesk_code_domain::import_target::Module>(i.target).path);
  EXPECT_EQ(paths, (std::vector<std::string>{"util/log.h", "<vector>"}));
  EXPECT_EQ(r.fp.imports[0].line, 0u);
  EXPECT_EQ(r.fp.imports[0].from_module, "m");
  // The first field is the enclosing namespace, empty at file level. A leading :: is dropped from
  // the target, and using ::foo keeps an empty namespace part.
  EXPECT_TRUE(has_fact(r.fp, "m", nf::UsingNamespace{"", "std"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::UsingName{"", "std", "vector"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::UsingName{"", "", "foo"}));
  EXPECT_TRUE(has_fact(r.fp, "m", nf::UsingNamespace{"a", "b"}));
  // Four facts from six usings: the unqualified using foo and using enum Color record nothing.
  EXPECT_EQ(fact_count(r.fp, "m"), 4u);
}

TEST(CppDecls, FieldTypes) {
  const auto r = parse_cpp(
      "struct S { std::map<K, V> m; int n; Conn* c; ns::Thing t, u; void f(); };\n"
      "template <typename T> struct Box { T value; };\n");
  // A field's type is reduced to its last name segment without template arguments or pointer, so
  // std::map<K, V> gives map and Conn* gives Conn. Each declarator gets its own entry, which is
  // why t and u both map to Thing.
  const auto& fields = r.fp.nav.field_types.at(cpp_id(nk::STRUCT, "m::S"));
  EXPECT_EQ(fields.at("m"), "map");
  EXPECT_EQ(fields.at("c"), "Conn");
  EXPECT_EQ(fields.at("t"), "Thing");
  EXPECT_EQ(fields.at("u"), "Thing");
  // Built-in types and member function declarations leave no entry.
  EXPECT_FALSE(fields.contains("n"));
  EXPECT_FALSE(fields.contains("f"));
  // The only field of Box has the template parameter T as its type, which names no real type, so
  // the struct gets no field map at all.
  EXPECT_FALSE(r.fp.nav.field_types.contains(cpp_id(nk::STRUCT, "m::Box")));
}

TEST(CppNames, StripTemplateArgs) {
  // Nested lists go as one, so f<a<b>> becomes f, and text after a list survives, as in
  // ns::Box::get. The angle bracket of an operator name is part of the name, and an unclosed list
  // such as f<a is left untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"vector<int>", "vector"},         {"ns::Box<T>::get", "ns::Box::get"}, {"Box<T>::operator<", "Box::operator<"},
      {"operator<<", "operator<<"},      {"a>b", "a>b"},                       {"cooperator<T>", "cooperator<T>"},
      {"f<a<b>>", "f"},                  {"f<a", "f<a"},                       {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vesk_parser_c_cpp::strip_template_args(in), want) << in;
}

// Hostile nesting: deep containers must not exhaust the stack.
TEST(CppDecls, DeepNestingIsBounded) {
  // Fifty times MAX_DECL_DEPTH, so each shape runs far past the point where the walk stops
  // entering containers.
  constexpr int DEPTH = 10000;
  // Opening and closing text of one level. A template header has nothing to close, so its second
  // half is empty.
  const std::pair<std::string, std::string> shapes[] = {
      {"namespace n { ", "} "},
      {"#ifdef X\n", "#endif\n"},
      {"struct S { ", "}; "},
      {"template <typename T> ", ""},
      {"extern \"C\" { ", "} "},
  };
  for (const auto& [open, close] : shapes) {
    std::string src;
    for (int i = 0; i < DEPTH; ++i) src += open;
    src += "void f() {}\n";
    for (int i = 0; i < DEPTH; ++i) src += close;
    const auto r = parse_cpp(src, "deep.h", "deep.h");
    // Coming back with at least one node is enough. The innermost f lies below the depth limit, so
    // the test does not ask for it.
    EXPECT_FALSE(r.fp.nodes.empty()) << open;
  }
}

}  // namespace
}  // namespace c_cpp_test
