// Dependency injection (constructor shapes, inject() fields, injected
// repositories) and TypeORM entities and data access.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal.h"
#include "ts_test_util.h"
#include "vesk/code_domain/resolution_stats.h"

namespace {

using namespace ts_test;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace di = vesk_code_domain::di_stats;
using vesk_parser_typescript::field;

// The id carries no module path, so an entity declared in one place and a repository call
// elsewhere that names User meet at the same node.
const NodeId USER = id_of(nk::DATA_ENTITY, "data_entity:sql:User");

// Keeps the INJECTS references in the order the parse lists them and renders each qualifier as
// text, for example "Bare(UsersService)", so that tests can compare plain strings.
std::vector<std::string> injects(const FileParse& fp) {
  std::vector<std::string> out;
  for (const auto& r : fp.unresolved)
    if (r.category == ec::INJECTS) out.push_back(vesk_code_domain::qualifier_text(r.qualifier));
  return out;
}

// The counters are shared by the whole process and keep growing across parses. A test that expects
// exact numbers must call di::reset() before parsing.
std::uint64_t count(di::DiShape s) { return di::COUNTS[static_cast<std::size_t>(s)].load(); }

TEST(TypeOrmEntity, EntityClassWithTable) {
  auto r = parse("import { Entity } from 'typeorm';\n@Entity('users') class User {}", "src/user.ts", "src::user");
  const NodeId cls = id_of(nk::CLASS, "src::user::User");
  ASSERT_EQ(r.nodes(USER).size(), 1u);
  EXPECT_EQ(cell_text(r.node(USER), ck::CODE), R"({"orm":"typeorm","table":"users"})");
  EXPECT_EQ(r.node(USER)->cells.front().payload.kind, vesk_core::PayloadKind::Json);
  EXPECT_TRUE(r.has_edge(cls, USER, ec::DEFINES));
  // The entity hangs under its class, not under the module, and is a separate node from the class
  // itself.
  EXPECT_EQ(r.fp.nav.parents.at(USER), cls);
  EXPECT_EQ(r.fp.nav.names.at(USER), "User");
  EXPECT_EQ(r.fp.nav.kinds.at(USER), nk::DATA_ENTITY);
  EXPECT_NE(r.err.find("[orm-typeorm] entities=1 table_cells=1 repo_calls=0 file=src/user.ts\n"), std::string::npos)
      << r.err;
}

// The table comes from a string or plain template argument, or from the `name` property of an
// options object, with outer whitespace trimmed. A blank name counts as no table, and a comment
// before the argument is skipped.
TEST(TypeOrmEntity, TableNameForms) {
  struct Case {
    const char* decorator;
    const char* cell;  // "<none>" when no table
  } cases[] = {
      {"@Entity()", "<none>"},
      {"@Entity({ synchronize: false })", "<none>"},
      {"@Entity({ name: 'accounts' })", R"({"orm":"typeorm","table":"accounts"})"},
      {"@Entity(`  people `)", R"({"orm":"typeorm","table":"people"})"},
      {"@Entity('  ')", "<none>"},
      {"@orm.Entity(/* c */ 'x')", R"({"orm":"typeorm","table":"x"})"},
      {"@Entity", "<none>"},
  };
  for (const auto& c : cases) {
    auto r = parse(std::string("import { Entity } from 'typeorm';\n") + c.decorator + " export class User {}");
    // The entity node exists in each case, even for a bare `@Entity`; a missing table costs just
    // the code cell and the table_cells count.
    ASSERT_NE(r.node(USER), nullptr) << c.decorator;
    EXPECT_EQ(cell_text(r.node(USER), ck::CODE), c.cell) << c.decorator;
    const bool table = std::string(c.cell) != "<none>";
    EXPECT_NE(r.err.find(std::string("entities=1 table_cells=") + (table ? "1" : "0")), std::string::npos) << r.err;
  }
}

// Importing '@nestjs/typeorm' alone does not turn a decorated class into an entity, and an
// @ObjectIdColumn member rules the class out even with the right import. In the second case no
// summary line is written either.
TEST(TypeOrmEntity, NeedsTheTypeOrmImportAndNoObjectIdColumn) {
  auto nest_only = parse("import { X } from '@nestjs/typeorm';\n@Entity('users') class User {}");
  EXPECT_EQ(nest_only.node(USER), nullptr);
  auto mongo = parse(
      "import { Entity } from 'typeorm';\n@Entity('users') class User { @ObjectIdColumn() id: ObjectId; }");
  EXPECT_EQ(mongo.node(USER), nullptr);
  EXPECT_EQ(mongo.err.find("[orm-typeorm]"), std::string::npos);
}

// Two kinds of access are mixed here: getRepository(Model) and a method called on an entity
// manager with the model as first argument. The near misses among them, a lower-case argument,
// mongoManager and managerFactory, must add nothing.
TEST(TypeOrmAccess, RepositoryCallsAndEntityManagers) {
  auto r = parse(
      "import { getRepository } from 'typeorm';\n"
      "function load() {\n"
      "  getRepository(User).find();\n"
      "  getRepository(models.User);\n"
      "  getRepository(userEntity);\n"
      "  this.entityManager.findOne(Order, {});\n"
      "  this.mongoManager.find(Log);\n"
      "  manager.save(Item);\n"
      "  managerFactory.save(Other);\n"
      "}\n"
      "@Entity('users') class User {}\n");
  const NodeId load = id_of(nk::FUNCTION, "src::a::load");
  ASSERT_EQ(r.nodes(USER).size(), 1u);  // one node, which the later entity class gives its table
  EXPECT_EQ(cell_text(r.node(USER), ck::CODE), R"({"orm":"typeorm","table":"users"})");
  // User, Order and Item give three edges. `User` and `models.User` reduce to the same entity, so
  // their two calls from load share one edge.
  EXPECT_EQ(r.edges(ec::ACCESSES_DATA).size(), 3u);
  EXPECT_TRUE(r.has_edge(load, USER, ec::ACCESSES_DATA));
  EXPECT_TRUE(r.has_edge(load, id_of(nk::DATA_ENTITY, "data_entity:sql:Order"), ec::ACCESSES_DATA));
  EXPECT_TRUE(r.has_edge(load, id_of(nk::DATA_ENTITY, "data_entity:sql:Item"), ec::ACCESSES_DATA));
  EXPECT_TRUE(r.has_edge(id_of(nk::CLASS, "src::a::User"), USER, ec::DEFINES));
  // repo_calls counts calls and not edges: two for User, one for Order and one for Item make 4.
  EXPECT_NE(r.err.find("[orm-typeorm] entities=1 table_cells=1 repo_calls=4 file=src/a.ts\n"), std::string::npos)
      << r.err;
}

// Without an ORM import the call is still recorded as an ordinary call, but no entity is made from
// its argument.
TEST(TypeOrmAccess, WithoutAnOrmImportNothing) {
  auto r = parse("function load() { getRepository(User); }");
  EXPECT_EQ(r.node(USER), nullptr);
  EXPECT_EQ(r.fp.calls.size(), 1u);
}

// Here '@nestjs/typeorm' is enough, unlike for entity classes. The edge starts at the class for a
// decorated field and at the constructor for a decorated parameter. Doc gets no node because its
// type is MongoRepository.
TEST(TypeOrmAccess, InjectedRepositories) {
  auto r = parse(
      "import { InjectRepository } from '@nestjs/typeorm';\n"
      "class S {\n"
      "  @InjectRepository(User) repo: Repository<User>;\n"
      "  @InjectRepository(Doc) docs: MongoRepository<Doc>;\n"
      "  constructor(@InjectRepository(Order) private orders: Repository<Order>) {}\n"
      "}\n");
  const NodeId cls = id_of(nk::CLASS, "src::a::S");
  const NodeId ctor = id_of(nk::METHOD, "src::a::S::constructor");
  EXPECT_TRUE(r.has_edge(cls, USER, ec::ACCESSES_DATA));
  EXPECT_TRUE(r.has_edge(ctor, id_of(nk::DATA_ENTITY, "data_entity:sql:Order"), ec::ACCESSES_DATA));
  EXPECT_EQ(r.node(id_of(nk::DATA_ENTITY, "data_entity:sql:Doc")), nullptr);
  // @InjectRepository is not one of the decorators that make a constructor inject.
  EXPECT_TRUE(injects(r.fp).empty());
}

TEST(TypeOrmQueries, ModelArgAndEntityManager) {
  // The model is the last part of the first real argument, so `models.User` gives "User" and a
  // leading comment is passed over. A string, a lower-case name such as userEntity, or an empty
  // list gives none.
  struct ModelCase {
    const char* call;
    std::optional<std::string> model;
  } models[] = {{"f(User)", "User"}, {"f(models.User)", "User"}, {"f(userEntity)", std::nullopt},
                {"f('User')", std::nullopt}, {"f(/* c */ Item, x)", "Item"}, {"f()", std::nullopt}};
  for (const auto& c : models) {
    Tree t(c.call);
    EXPECT_EQ(vesk_parser_typescript::typeorm_model_arg(t.first("arguments"), t.source), c.model) << c.call;
  }
  // The last name of the receiver decides, whatever its case: MANAGER passes, while mongoManager
  // and managerFactory show that merely containing the word is not enough.
  struct ManagerCase {
    const char* receiver;
    bool manager;
  } managers[] = {{"this.entityManager", true}, {"manager", true},         {"this.dataSource.manager", true},
                  {"this.mongoManager", false}, {"managerFactory", false}, {"this.MANAGER", true},
                  {"this.em", false}};
  for (const auto& c : managers) {
    Tree t(std::string(c.receiver) + ".find(X)");
    // The text parsed is `<receiver>.find(X)`, so the receiver is the object of the member
    // expression that the call invokes.
    TSNode receiver = field(field(t.first("call_expression"), "function"), "object");
    EXPECT_EQ(vesk_parser_typescript::is_entity_manager(receiver, t.source), c.manager) << c.receiver;
  }
}

// The class decorator decides whether constructor parameters count as injected and which counter
// grows. When @Controller and @Injectable are both present, the Nest shape wins and the plain one
// stays at zero.
TEST(ConstructorInjection, ShapesByDecorator) {
  struct Case {
    const char* decorators;
    std::vector<std::string> refs;
    std::uint64_t ctor, nest;
  } cases[] = {
      {"@Injectable()", {"Bare(UsersService)"}, 1, 0},
      {"@Component({})", {"Bare(UsersService)"}, 1, 0},
      {"@Controller('x') @Injectable()", {"Bare(UsersService)"}, 0, 1},
      {"@Resolver()", {"Bare(UsersService)"}, 0, 1},
      {"", {}, 0, 0},
      {"@Other()", {}, 0, 0},
  };
  for (const auto& c : cases) {
    di::reset();
    // The `cfg: string` parameter is there to show that a primitive type yields no reference,
    // which is why each decorated class has one and not two.
    auto r = parse(std::string(c.decorators) +
                   " class A { constructor(private users: UsersService, private cfg: string) {} }");
    EXPECT_EQ(injects(r.fp), c.refs) << c.decorators;
    EXPECT_EQ(count(di::DiShape::TsCtor), c.ctor) << c.decorators;
    EXPECT_EQ(count(di::DiShape::TsNestCtor), c.nest) << c.decorators;
  }
  di::reset();
  // With no class decorator, a decorated parameter still injects. The reference names the declared
  // type, Api and not TOKEN, and drops type arguments, so Cache<X> becomes Cache. The bare `c` is
  // ignored. The counter goes up once per injected parameter, hence 2.
  auto r = parse("class A { constructor(@Inject(TOKEN) a: Api, @Optional() b?: Cache<X>, c) {} }");
  EXPECT_EQ(injects(r.fp), (std::vector<std::string>{"Bare(Api)", "Bare(Cache)"}));
  EXPECT_EQ(count(di::DiShape::TsCtor), 2u);
  for (const auto& ref : r.fp.unresolved) {
    // The source of the reference is the class, not its constructor method.
    EXPECT_EQ(ref.from, id_of(nk::CLASS, "src::a::A"));
    EXPECT_EQ(ref.line, 0u);
  }
  // Leaves the shared counters at zero for whichever test runs next.
  di::reset();
}

// The call is recognised through the import, so the alias `di` counts as inject, while wrap(Store)
// has the same form and is ignored. Passing `undefined` injects nothing, which leaves three
// references and a count of 3.
TEST(InjectFields, CandidatesTakeEffectThroughTheImportedName) {
  di::reset();
  auto r = parse(
      "import { inject as di } from '@angular/core';\n"
      "class A {\n"
      "  api = di(ApiClient);\n"
      "  other = wrap(Store);\n"
      "  typed: HttpClient = di(Http);\n"
      "  generic = di<Foo>(TOKEN);\n"
      "  undef = di(undefined);\n"
      "}\n");
  const NodeId cls = id_of(nk::CLASS, "src::a::A");
  EXPECT_EQ(injects(r.fp), (std::vector<std::string>{"Bare(ApiClient)", "Bare(Http)", "Bare(TOKEN)"}));
  const auto& types = r.fp.nav.field_types.at(cls);
  EXPECT_EQ(types.at("api"), "ApiClient");
  EXPECT_EQ(types.at("typed"), "HttpClient");  // the annotation, not the argument
  // The reference and the field type can differ: `di<Foo>(TOKEN)` injects TOKEN, but the field is
  // typed by its type argument. An annotation gives the type in the same way, and the argument
  // serves when neither is present.
  EXPECT_EQ(types.at("generic"), "Foo");
  EXPECT_FALSE(types.contains("other"));
  EXPECT_EQ(count(di::DiShape::TsInjectFn), 3u);
  di::reset();
}

}  // namespace
