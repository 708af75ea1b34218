// Members: constants, field and constructor injection, Lombok constructors,
// field types, and the data entities and repositories of a type.
#include "java_test_util.h"
#include "state.h"

#include <fmt/format.h>
#include <algorithm>

namespace java_test {
namespace {

namespace ds = vesk_code_domain::di_stats;
using ds::DiShape;

struct Counts {
  std::uint64_t field, ctor, jsr330, lombok;
};
// Reads and resets in one step: exchange(0) returns the old count and leaves zero. The counters
// outlive a parse, so a test calls this once before parsing to drop what earlier parses left and
// once after to get its own numbers.
Counts take_counts() {
  auto at = [](DiShape s) { return ds::COUNTS[static_cast<std::size_t>(s)].exchange(0); };
  return {at(DiShape::JavaField), at(DiShape::JavaCtor), at(DiShape::JavaJsr330), at(DiShape::JavaLombok)};
}

// A wrapper such as Provider is looked through, so Provider<Clock> refers to Clock, while
// collections, String and Long give no reference. A type is counted once per class: two fields and
// a constructor parameter of OrderRepository give one reference and the counts {1, 0, 0, 0}. A
// Lombok constructor counts only with a stereotype such as @Component or with onConstructor_ =
// @Autowired. @RequiredArgsConstructor takes uninitialised final or @NonNull fields, and
// @AllArgsConstructor also takes plain ones.
TEST(JavaInjection, Table) {
  struct Case {
    std::string code;
    std::vector<std::string> refs;
    // In the order field, ctor, jsr330, lombok. @Inject on a constructor counts as jsr330, but on
    // a field it counts as field.
    Counts counts;
  } cases[] = {
      {"class C { @Autowired private OrderRepository repo; }", {"OrderRepository"}, {1, 0, 0, 0}},
      {"class C { @Autowired private List<Handler> handlers; }", {}, {0, 0, 0, 0}},
      {"class C { @Inject Provider<Clock> clock; }", {"Clock"}, {1, 0, 0, 0}},
      {"class C { @Autowired Optional<Map<String, Bean>> m; }", {}, {0, 0, 0, 0}},
      {"class C { @Autowired private com.acme.Mailer mailer; }", {"Mailer"}, {1, 0, 0, 0}},
      {"class C { @Autowired String name; @Resource Long id; }", {}, {0, 0, 0, 0}},
      {"class C { @Autowired OrderRepository a; @Autowired OrderRepository b; @Autowired C(OrderRepository r) {} }",
       {"OrderRepository"},
       {1, 0, 0, 0}},
      {"@Service class C { C(Clock c, String s) {} }", {"Clock"}, {0, 1, 0, 0}},
      {"class C { @Inject C(Clock c) {} }", {"Clock"}, {0, 0, 1, 0}},
      {"class C { C(Clock c) {} }", {}, {0, 0, 0, 0}},
      {"@Component @RequiredArgsConstructor class C { private final Clock clock; }", {"Clock"}, {0, 0, 0, 1}},
      {"@Component @RequiredArgsConstructor class C { private Clock clock; }", {}, {0, 0, 0, 0}},
      {"@Component @RequiredArgsConstructor class C { @NonNull private Clock clock; }", {"Clock"}, {0, 0, 0, 1}},
      {"@Component @RequiredArgsConstructor class C { private final Clock clock = Clock.systemUTC(); }",
       {},
       {0, 0, 0, 0}},
      {"@Component @RequiredArgsConstructor class C { private static final Clock C; }", {}, {0, 0, 0, 0}},
      {"@RequiredArgsConstructor class C { private final Clock clock; }", {}, {0, 0, 0, 0}},
      {"@Component @AllArgsConstructor class C { private Clock clock; }", {"Clock"}, {0, 0, 0, 1}},
      {"@Component @AllArgsConstructor class C { private final Clock clock = Clock.systemUTC(); }", {}, {0, 0, 0, 0}},
      {"@AllArgsConstructor(onConstructor_ = @Autowired) class C { private Clock clock; }", {"Clock"}, {0, 0, 0, 1}},
      {"@Component record Cfg(Clock clock, String name) {}", {"Clock"}, {0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    take_counts();
    auto r = parse(c.code, "p::C");
    const Counts got = take_counts();
    EXPECT_EQ(r.refs(ec::INJECTS), c.refs) << c.code;
    // Compared as vectors because Counts has no equality operator.
    EXPECT_EQ((std::vector<std::uint64_t>{got.field, got.ctor, got.jsr330, got.lombok}),
              (std::vector<std::uint64_t>{c.counts.field, c.counts.ctor, c.counts.jsr330, c.counts.lombok}))
        << c.code;
    // The record row declares Cfg instead of C, and a record is a CLASS node too, so either id may
    // own the reference.
    for (const auto& u : r.fp.unresolved)
      if (u.category == ec::INJECTS) EXPECT_TRUE(u.from == id_of(nk::CLASS, "p::C") || u.from == id_of(nk::CLASS, "p::Cfg"));
  }
}

// One class feeds two results: the types of its fields and the constants that become STATE_VAR
// nodes. LOG appears in both.
TEST(JavaMembers, FieldTypesAndConstants) {
  auto r = parse(
      "class C {\n"
      "  @Autowired private OrderRepository repo;\n"
      "  private com.acme.Mailer mailer;\n"
      "  @Inject Provider<Clock> clock;\n"
      "  private int n; private String s;\n"
      "  static final Logger LOG = LoggerFactory.getLogger(C.class);\n"
      "  static final int MAX = 3;\n"
      "  /** Documented. */ static final int DOC = 4;\n"
      "  static final String A = \"a\", B = A + \"b\";\n"
      "  final int notStatic = f();\n"
      "}\n",
      "p::C");
  const NodeId c = id_of(nk::CLASS, "p::C");
  std::vector<std::string> fields;
  ASSERT_EQ(r.fp.nav.field_types.size(), 1u);
  for (const auto& [field, type] : r.fp.nav.field_types.at(c)) fields.push_back(field + ":" + type);
  // Sorted so that the check does not rest on the order in which the fields are stored.
  std::sort(fields.begin(), fields.end());
  // Types are cut to their simple name, so com.acme.Mailer becomes Mailer. The int and String
  // fields are left out, and so is clock, although its Provider<Clock> counts as an injection of
  // Clock.
  EXPECT_EQ(fields, (std::vector<std::string>{"LOG:Logger", "mailer:Mailer", "repo:OrderRepository"}));
  // A static final field set to a bare literal is dropped, as MAX = 3 and A = "a" are, unless it
  // has a doc comment, which keeps DOC = 4. LOG and B stay because a call and a concatenation are
  // not bare literals. B also shows that each declarator of a shared declaration is judged alone.
  // notStatic lacks static.
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{"p::C::LOG", "p::C::DOC", "p::C::B"}));
  EXPECT_EQ(r.edges(c, id_of(nk::STATE_VAR, "p::C::LOG"), ec::DEFINES).size(), 1u);
}

TEST(JavaEntities, EntityClasses) {
  struct Case {
    std::string code;
    std::string qname;  // empty: no entity
    // Empty when no usable table name is given: the argument is missing, blank, or an indexName,
    // which is not read as a collection.
    std::string table_cell;
  } cases[] = {
      {"@Entity @Table(name = \"orders\") class Order {}", "data_entity:sql:Order", R"({"orm":"jpa","table":"orders"})"},
      {"@Entity class Order {}", "data_entity:sql:Order", ""},
      {"@Entity @Table(name = \"  \") class Order {}", "data_entity:sql:Order", ""},
      {"@Document(collection = \"users\") class User {}", "data_entity:nosql:User", R"({"orm":"jpa","table":"users"})"},
      {"@Document(indexName = \"users\") class User {}", "data_entity:nosql:User", ""},
      {"@Entity @Document class User {}", "data_entity:nosql:User", ""},
      {"@javax.persistence.Entity class X {}", "", ""},
      {"@EntityListeners(A.class) class X {}", "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.code, "p::X", "src/X.java");
    if (c.qname.empty()) {
      EXPECT_TRUE(r.qnames(nk::DATA_ENTITY).empty()) << c.code;
      continue;
    }
    EXPECT_EQ(r.qnames(nk::DATA_ENTITY), (std::vector<std::string>{c.qname})) << c.code;
    const auto* n = r.node(id_of(nk::DATA_ENTITY, c.qname));
    ASSERT_NE(n, nullptr);
    // An entity id holds the store and the simple name but no module: data_entity:sql:Order gives
    // Order here, while the class that defines it is p::Order.
    const std::string simple = c.qname.substr(c.qname.rfind(':') + 1);
    // The first cell is the name; the table cell follows only when there is a table name.
    ASSERT_EQ(n->cells.size(), c.table_cell.empty() ? 1u : 2u) << c.code;
    EXPECT_EQ(n->cells[0].payload.data, simple);
    if (!c.table_cell.empty()) EXPECT_EQ(n->cells[1].payload.data, c.table_cell);
    EXPECT_EQ(r.edges(id_of(nk::CLASS, "p::" + simple), n->id, ec::DEFINES).size(), 1u) << c.code;
    EXPECT_NE(r.err.find(fmt::format("[orm-jpa] entities=1 table_cells={} file=src/X.java", c.table_cell.empty() ? 0 : 1)),
              std::string::npos)
        << r.err;
  }
}

// The entity is the first type argument, cut to its simple name, and the repository interface
// picks the store: MongoRepository gives nosql, JpaRepository and CrudRepository give sql. Without
// a type argument, or with an unknown base such as MyRepository, there is no edge. The snippets
// never declare the entity, so the edge's target id is built from the name alone.
TEST(JavaEntities, RepositoriesAccessTheirEntity) {
  struct Case {
    std::string code;
    std::vector<std::string> targets;
  } cases[] = {
      {"interface UserRepo extends JpaRepository<User, Long> {}", {"data_entity:sql:User"}},
      {"interface UserRepo extends MongoRepository<com.acme.User, String> {}", {"data_entity:nosql:User"}},
      {"interface UserRepo extends CrudRepository {}", {}},
      {"interface UserRepo extends MyRepository<User> {}", {}},
      {"class Svc extends Base<UserRepository> {}", {}},
      {"class Impl implements Marker, CrudRepository<Order, Long> {}", {"data_entity:sql:Order"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.code, "p::X");
    std::vector<std::string> got;
    for (const auto& e : r.fp.edges)
      if (e.category == ec::ACCESSES_DATA) {
        EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
        for (const auto& t : c.targets)
          if (e.to == id_of(nk::DATA_ENTITY, t)) got.push_back(t);
      }
    EXPECT_EQ(got, c.targets) << c.code;
    // An edge to an unexpected entity never enters got, so only this total reveals it.
    EXPECT_EQ(r.count(ec::ACCESSES_DATA), c.targets.size()) << c.code;
  }
}

}  // namespace
}  // namespace java_test
