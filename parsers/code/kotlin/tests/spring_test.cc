// Spring components, mapping routes, entities, repositories and injection.
#include "kotlin_test_util.h"

namespace kotlin_test {
namespace {

namespace kcq = vesk_code_domain::call_qualifier;

// Lists the injected class names in the order recorded, repeats included. `std::get` throws if an
// INJECTS reference has any qualifier but Bare.
std::vector<std::string> kt_injects(const KtResult& r) {
  std::vector<std::string> out;
  for (const auto& u : r.fp.unresolved)
    if (u.category == ec::INJECTS) out.push_back(std::get<kcq::Bare>(u.qualifier).name);
  return out;
}

// A mapping on the class is a route of its own, `ANY /api`, and also the prefix of its methods'
// routes. Several verbs give one route each, while a list of paths gives only its first, so
// `["/a", "/b"]` under `/x` yields `POST /x/a`. A mapping with neither path nor prefix yields
// nothing.
TEST(KotlinSpring, RouteTable) {
  struct Case {
    std::string source;
    std::vector<std::string> routes;
  } cases[] = {
      {"@RestController\n@RequestMapping(\"/api\")\nclass C {\n    @GetMapping(\"/users/{id}\")\n    fun f() {}\n}\n",
       {"ANY /api", "GET /api/users/{id}"}},
      {"@RequestMapping(\"/api\")\nclass C {\n    @GetMapping\n    fun f() {}\n}\n", {"ANY /api", "GET /api"}},
      {"class C {\n    @GetMapping\n    fun f() {}\n}\n", {}},
      {"@RequestMapping(\"/x\")\nclass C {\n    @RequestMapping(value = [\"/a\", \"/b\"], method = [RequestMethod.POST])\n"
       "    fun f() {}\n}\n",
       {"ANY /x", "POST /x/a"}},
      {"class C {\n    @RequestMapping(\"/m\", method = [RequestMethod.GET, RequestMethod.HEAD])\n    fun f() {}\n}\n",
       {"GET /m", "HEAD /m"}},
      {"class C {\n    @GetMapping(produces = \"x\", path = \"/p\")\n    fun f() {}\n}\n", {"GET /p"}},
      {"class C {\n    @GetMapping(\"/p\", produces = \"x\")\n    fun f() {}\n}\n", {"GET /p"}},
      {"class C {\n    @GetMapping(produces = \"x\")\n    fun f() {}\n}\n", {}},
      // A constant the file does not declare stays a substitution (the
      // repository build folds one another file declares); one it does folds.
      {"class C {\n    @GetMapping(BASE + \"/items\")\n    fun f() {}\n}\n", {"GET ${\xE2\x80\xA6}/items"}},
      {"class C {\n    @GetMapping(Paths.ITEMS)\n    fun f() {}\n}\n", {"GET ${\xE2\x80\xA6}"}},
      {"class C {\n    @GetMapping(\"\"\"/x\"\"\")\n    fun f() {}\n}\n", {"GET /x"}},
      {"class C {\n    @GetMapping(\"/d\")\n    fun f() {}\n    @GetMapping(\"/d\")\n    fun g() {}\n}\n", {"GET /d"}},
      {"const val BASE = \"/api\"\nclass C {\n    @GetMapping(\"$BASE/items\")\n    fun f() {}\n}\n", {"GET /api/items"}},
      {"object Paths { const val ITEMS = \"/items\" }\nclass C {\n    @GetMapping(Paths.ITEMS + \"/{id}\")\n    fun f() {}\n}\n",
       {"GET /items/{id}"}},
  };
  for (const auto& c : cases) {
    auto r = kt_parse(c.source);
    EXPECT_EQ(r.qnames(nk::ROUTE), c.routes) << c.source;
  }
  // Index 11 is the row where `f` and `g` both map `/d`; a row added above it shifts the index.
  auto two = kt_parse(cases[11].source);
  const NodeId route = kt_id(nk::ROUTE, "GET /d");
  // The route has one node but keeps an edge to each of its handlers.
  EXPECT_EQ(two.edges(route, kt_id(nk::METHOD, "C::f"), ec::HANDLED_BY) + two.edges(route, kt_id(nk::METHOD, "C::g"), ec::HANDLED_BY), 2u);
  EXPECT_EQ(two.node(route)->confidence, vesk_core::Confidence::Strong);
}

// Both frameworks produce the name `GET /users` and hence the same id. The merged node must keep
// the Strong confidence of the annotation, though a Ktor route alone is Medium, and both handlers
// stay attached.
TEST(KotlinSpring, SpringAndKtorShareOneRoute) {
  auto r = kt_parse(
      "class C {\n    @GetMapping(\"/users\")\n    fun f() {}\n}\n\nfun Application.module() {\n    routing {\n"
      "        get(\"/users\") { }\n    }\n}\n",
      "app::M");
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"GET /users"}));
  const NodeId route = kt_id(nk::ROUTE, "GET /users");
  EXPECT_EQ(r.node(route)->confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(r.edges(route, kt_id(nk::METHOD, "app::C::f"), ec::HANDLED_BY), 1u);
  EXPECT_EQ(r.edges(route, kt_id(nk::FUNCTION, "app::M::module"), ec::HANDLED_BY), 1u);
}

// Constructor parameters count only if the class has a stereotype or the constructor has
// `@Inject`; a property needs its own `@Autowired`. In the first row String and `Int?` are left
// out as plain values. An annotation written with its full package name works like the short one.
TEST(KotlinSpring, InjectionTable) {
  struct Case {
    std::string source;
    std::vector<std::string> injects;
  } cases[] = {
      {"@Service\nclass S(private val repo: UserRepo, private val name: String, val n: Int?)\n", {"UserRepo"}},
      {"class A(private val repo: UserRepo)\n", {}},
      {"class A @Inject constructor(private val repo: UserRepo)\n", {"UserRepo"}},
      {"class A {\n    @Autowired\n    lateinit var repo: UserRepo\n}\n", {"UserRepo"}},
      {"class A {\n    lateinit var repo: UserRepo\n}\n", {}},
      {"@org.springframework.stereotype.Service\nclass S(private val repo: UserRepo)\n", {"UserRepo"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kt_injects(kt_parse(c.source)), c.injects) << c.source;
}

// `@Document` makes an entity `nosql` even with `@Entity` beside it. For a repository the base
// interface decides the store and the first type argument the entity, its `?` dropped.
TEST(KotlinSpring, EntitiesAndRepositories) {
  auto r = kt_parse(
      "@Entity\nclass User\n\n@Document\n@Entity\nclass U\n\ninterface UserRepo : JpaRepository<User, Long>\n\n"
      "interface R : MongoRepository<User?, String>\n\nclass X : Comparable<User>\n");
  EXPECT_EQ(r.qnames(nk::DATA_ENTITY), (std::vector<std::string>{"data_entity:sql:User", "data_entity:nosql:U"}));
  EXPECT_EQ(r.edges(kt_id(nk::CLASS, "User"), kt_id(nk::DATA_ENTITY, "data_entity:sql:User"), ec::DEFINES), 1u);
  EXPECT_EQ(r.edges(kt_id(nk::INTERFACE, "UserRepo"), kt_id(nk::DATA_ENTITY, "data_entity:sql:User"), ec::ACCESSES_DATA), 1u);
  // The edge points to `data_entity:nosql:User`, for which this source declares no entity, so an
  // edge's target need not have a node in the same parse.
  EXPECT_EQ(r.edges(kt_id(nk::INTERFACE, "R"), kt_id(nk::DATA_ENTITY, "data_entity:nosql:User"), ec::ACCESSES_DATA), 1u);
  std::size_t access = 0;
  for (const auto& e : r.fp.edges)
    if (e.category == ec::ACCESSES_DATA) {
      ++access;
      EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
    }
  // Two edges in all: `Comparable<User>` also has User as an argument but is no repository.
  EXPECT_EQ(access, 2u);
}

}  // namespace
}  // namespace kotlin_test
