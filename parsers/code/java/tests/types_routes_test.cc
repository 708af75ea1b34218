// Type declarations, super types, methods, route annotations and the
// annotation readers they rest on.
#include "java_test_util.h"
#include "state.h"

namespace java_test {
namespace {

namespace jp = vesk_parser_java;

std::vector<std::string> bare_refs(const Result& r, vesk_core::EdgeCategoryId cat) { return r.refs(cat); }

// Local, Anon and Ann must leave no node: types inside a method body and annotation types are
// skipped. A record counts as a CLASS, and an enum can own nested types, which take its name into
// theirs, as in pkg::A::B::C.
TEST(JavaTypes, NestingAndKinds) {
  auto r = parse(
      "class A {\n"
      "  enum B { X; class C {} }\n"
      "  interface I {}\n"
      "  record R(int x) {}\n"
      "  void run() { class Local {} new Object() { class Anon {} }; }\n"
      "  @interface Ann {}\n"
      "}\n",
      "pkg::A");
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"pkg::A", "pkg::A::B::C", "pkg::A::R"}));
  EXPECT_EQ(r.qnames(nk::ENUM), (std::vector<std::string>{"pkg::A::B"}));
  EXPECT_EQ(r.qnames(nk::INTERFACE), (std::vector<std::string>{"pkg::A::I"}));
  EXPECT_EQ(r.edges(id_of(nk::ENUM, "pkg::A::B"), id_of(nk::CLASS, "pkg::A::B::C"), ec::DEFINES).size(), 1u);
  // The parent is the direct encloser, here the enum and not the outer class, in step with the
  // DEFINES edge.
  EXPECT_EQ(r.fp.nav.parents.at(id_of(nk::CLASS, "pkg::A::B::C")), id_of(nk::ENUM, "pkg::A::B"));
}

// References keep only the simple name, so Base<T> becomes Base and pkg.I2 becomes I2. What an
// interface extends counts as INHERITS_FROM, not IMPLEMENTS, and a comment inside the list is not
// taken for a type.
TEST(JavaTypes, SuperTypes) {
  struct Case {
    std::string code;
    std::vector<std::string> inherits, implements;
  } cases[] = {
      {"class A extends Base<T> implements I1, pkg.I2 {}", {"Base"}, {"I1", "I2"}},
      {"interface R extends JpaRepository<User, Long>, /* c */ Marker {}", {"JpaRepository", "Marker"}, {}},
      {"enum Color implements Named { RED }", {}, {"Named"}},
      {"record P(int x) implements java.io.Serializable {}", {}, {"Serializable"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.code, "p::A");
    EXPECT_EQ(bare_refs(r, ec::INHERITS_FROM), c.inherits) << c.code;
    EXPECT_EQ(bare_refs(r, ec::IMPLEMENTS), c.implements) << c.code;
  }
}

// A method id is built from the qualified name without parameters, so both find overloads get the
// same id. Each still pushes its own node and its own DEFINES edge, so code that looks up by id
// must expect duplicates. The constructor is a METHOD named after its class.
TEST(JavaTypes, OverloadsShareOneMethodId) {
  auto r = parse("class Repo { Repo() {} int find(int a) { return 0; } int find(String s) { return 1; } }",
                 "com::acme::Repo");
  EXPECT_EQ(r.qnames(nk::METHOD),
            (std::vector<std::string>{"com::acme::Repo::Repo", "com::acme::Repo::find", "com::acme::Repo::find"}));
  EXPECT_EQ(r.edges(id_of(nk::CLASS, "com::acme::Repo"), id_of(nk::METHOD, "com::acme::Repo::find"), ec::DEFINES).size(),
            2u);
}

// The class prefix plays two parts: it is put before each member path, /api and /users/{id} giving
// /api/users/{id}, and it is a route of its own, ANY /api, handled by the class. The member route
// comes first in the node order.
TEST(JavaRoutes, ControllerComposesItsPrefix) {
  const std::string src =
      "@RestController @RequestMapping(\"/api\")\nclass C {\n"
      "  @GetMapping(\"/users/{id}\") User get(@PathVariable long id) { return null; }\n}\n";
  auto r = parse(src, "p::C", "src/p/C.java");
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"GET /api/users/{id}", "ANY /api"}));
  const NodeId get = id_of(nk::ROUTE, "GET /api/users/{id}");
  EXPECT_EQ(r.edges(get, id_of(nk::METHOD, "p::C::get"), ec::HANDLED_BY).size(), 1u);
  EXPECT_EQ(r.edges(id_of(nk::ROUTE, "ANY /api"), id_of(nk::CLASS, "p::C"), ec::HANDLED_BY).size(), 1u);
  // Routes read from annotations are Strong, unlike the Medium ones that the text scan finds.
  EXPECT_EQ(r.node(get)->confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(cell_text(r.node(get), ck::ROUTE_METHOD), "GET");
  // The summary counts the member route only, not ANY /api.
  EXPECT_NE(r.err.find("[java-routes] composed 1 action routes under '/api' in src/p/C.java\n"), std::string::npos)
      << r.err;
}

// A mapping without a path takes the class prefix, or yields nothing if there is none, whereas an
// explicit empty path gives GET /. Joining leaves one slash: /api/ with items gives /api/items,
// and /api/ with / gives /api/. Of several paths only the first is used, but each listed method
// gets a route, and an empty method list means ANY. For @Path, a member path without a verb is
// ANY, and a verb alone needs the class path.
TEST(JavaRoutes, MethodAnnotationTable) {
  struct Case {
    std::string cls, method;
    std::vector<std::string> routes;  // member routes only
  } cases[] = {
      {"", "@GetMapping", {}},
      {"@RequestMapping(\"/api\")", "@GetMapping", {"GET /api"}},
      {"", "@GetMapping(\"\")", {"GET /"}},
      {"@RequestMapping(\"/api/\")", "@PostMapping(\"items\") @PutMapping(\"/\")", {"POST /api/items", "PUT /api/"}},
      {"@RequestMapping(\"/api\")", "@RequestMapping(value = \"/x\", method = RequestMethod.POST)", {"POST /api/x"}},
      {"", "@RequestMapping(value = \"/x\", method = {RequestMethod.GET, RequestMethod.HEAD})", {"GET /x", "HEAD /x"}},
      {"", "@RequestMapping(path = \"/y\", method = POST)", {"POST /y"}},
      {"", "@RequestMapping(value = \"/z\", method = {})", {"ANY /z"}},
      {"", "@GetMapping({\"/a\", \"/b\"})", {"GET /a"}},
      // A constant the file does not declare stays a substitution (the
      // repository build folds one another file declares).
      {"", "@GetMapping(BASE + \"/items\")", {"GET ${\xE2\x80\xA6}/items"}},
      {"", "@GetMapping(Paths.ITEMS)", {"GET ${\xE2\x80\xA6}"}},
      {"", "static final String ITEMS = \"/items\"; @GetMapping(C.ITEMS + \"/{id}\")", {"GET /items/{id}"}},
      {"", "@GetMapping(path = \"/p\")", {"GET /p"}},
      // A string of another pair is no path: the class prefix, or nothing.
      {"", "@GetMapping(produces = \"application/json\")", {}},
      {"@RequestMapping(\"/api\")", "@GetMapping(produces = \"application/json\")", {"GET /api"}},
      {"@Path(\"/users\")", "@GET @Path(\"{id}\")", {"GET /users/{id}"}},
      {"@Path(\"/users\")", "@DELETE", {"DELETE /users"}},
      {"@Path(\"/users\")", "@Path(\"sub\")", {"ANY /users/sub"}},
      {"", "@GET", {}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.cls + " class C { " + c.method + " void m() {} }", "p::C");
    std::vector<std::string> member;
    // Selecting by handler leaves out the route of the class prefix, which is handled by the class
    // and not by m. The edge runs from route to method, so the route's name is looked up from
    // e.from.
    for (const auto& e : r.fp.edges)
      if (e.category == ec::HANDLED_BY && e.to == id_of(nk::METHOD, "p::C::m"))
        member.push_back(r.fp.nav.qnames.at(e.from));
    EXPECT_EQ(member, c.routes) << c.cls << " | " << c.method;
  }
  auto r = parse("@Path(\"/users\") class C {}", "p::C");
  EXPECT_EQ(r.edges(id_of(nk::ROUTE, "ANY /users"), id_of(nk::CLASS, "p::C"), ec::HANDLED_BY).size(), 1u);
}

// has_annotation compares whole names, so @ServiceImpl does not hide a later @Service, and
// @RestController is not @Controller. A qualified name does not match either.
TEST(JavaAnnotations, Readers) {
  EXPECT_TRUE(jp::has_annotation("@Service @Transactional", "@Service"));
  EXPECT_TRUE(jp::has_annotation("@ServiceImpl @Service", "@Service"));
  EXPECT_FALSE(jp::has_annotation("@ServiceImpl", "@Service"));
  EXPECT_FALSE(jp::has_annotation("@javax.inject.Inject", "@Inject"));
  EXPECT_FALSE(jp::has_annotation("@RestController", "@Controller"));

  // The first verb in the text wins, in any letter case, but it must be a whole word: POSTAL does
  // not give POST.
  struct Verb {
    std::string text;
    std::optional<std::string_view> verb;
  } verbs[] = {{"RequestMethod.GET", "GET"},
               {"POSTAL", std::nullopt},
               {"{RequestMethod.PUT, RequestMethod.GET}", "PUT"},
               {"RequestMethod.post", "POST"}};
  for (const auto& v : verbs) EXPECT_EQ(jp::verb_in_text(v.text), v.verb) << v.text;

  // Only value or path counts, wherever it stands among the pairs, so an earlier produces string
  // is passed over. For BASE + "/z" the result is the literal part, /z; a constant alone has no
  // literal and gives nothing.
  struct Arg {
    std::string args;
    std::optional<std::string> value;
  } args[] = {{"(value = \"/x\", method = RequestMethod.POST)", "/x"},
              {"(path = \"/y\")", "/y"},
              {"(Paths.ITEMS)", std::nullopt},
              {"(produces = \"application/json\")", std::nullopt},
              {"(produces = \"a/b\", value = BASE + \"/z\")", "/z"}};
  for (const auto& a : args) {
    // The annotation needs a declaration to sit on, hence the class X. Nodes point into the tree,
    // so t must outlive them.
    Tree t("@GetMapping" + a.args + " class X {}");
    EXPECT_EQ(jp::annotation_string_arg(t.first("annotation_argument_list"), t.source), a.value) << a.args;
  }

  // With nosql set, the name comes from collection, value or a bare string of @Document; without
  // it, from the name of @Table.
  struct Table {
    std::string ann;
    bool nosql;
    std::optional<std::string> table;
  } tables[] = {{"@Table(name = \"users\")", false, "users"},
                {"@Document(collection = \"users\")", true, "users"},
                {"@Document(\"users\")", true, "users"},
                {"@Document(value = \"users\")", true, "users"},
                {"@Document(indexName = \"users\")", true, std::nullopt}};
  for (const auto& tb : tables) {
    Tree t(tb.ann + " class X {}");
    TSNode decl = t.first("class_declaration");
    EXPECT_EQ(jp::declared_table(jp::own_annotation_nodes(decl, t.source), tb.nosql, t.source), tb.table) << tb.ann;
  }

  Tree t("@javax.persistence.Entity public static final class X {}");
  TSNode decl = t.first("class_declaration");
  auto own = jp::own_annotation_nodes(decl, t.source);
  ASSERT_EQ(own.size(), 1u);
  // Unlike has_annotation, this reader cuts a qualified annotation to its last part.
  EXPECT_EQ(own[0].name, "Entity");
  // The annotation and the keywords share one modifier list, so the annotation in front must not
  // hide static or final.
  EXPECT_TRUE(jp::has_modifier(decl, "static"));
  EXPECT_TRUE(jp::has_modifier(decl, "final"));
  EXPECT_FALSE(jp::has_modifier(decl, "private"));
}

}  // namespace
}  // namespace java_test
