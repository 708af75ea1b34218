/*
 * Checks how table and model declarations, migration DSL calls and Cypher labels turn into data
 * entities. The declaration tests run four scanners over one shared sink and compare the qualified
 * names and counters they leave behind. The migration tests call the DSL scanner directly, then go
 * through the full extraction entry to see its hits become declared entities and stderr lines. The
 * label tests use that same entry and look at access sites, where the Cypher clause decides
 * between read and write.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_extractors/data/data_entities.h"
#include "vesk/code_extractors/data/migrations.h"

namespace vesk_data_decls_test {

namespace de = vesk_code_extractors::data_entities;
namespace mg = vesk_code_extractors::migrations;
using de::AccessVerb;

// In the table below, needles equals kept + nonliteral + shape in each row: a candidate that was
// counted is either kept or rejected for one reason.
struct DeclOutcome {
  std::vector<std::string> declared;  // qualified names
  std::size_t needles = 0, kept = 0, nonliteral = 0, shape = 0;
};

// Runs the four declaration scanners on one sink and one stats object, so the counters are sums
// over all of them. A text meant for one scanner therefore also proves that the other three add
// nothing to it.
DeclOutcome declare(std::string_view text) {
  de::EntitySink sink(vesk_core::NodeId{3}, vesk_core::RepoId{4});
  de::ScanStats st;
  de::scan_orm_table_names(text, sink, st);
  de::scan_model_registrations(text, sink, st);
  de::scan_table_parameters(text, sink, st);
  de::scan_settings_classes(text, sink, st);
  DeclOutcome out{{}, st.needles, st.kept, st.rejected_nonliteral, st.rejected_shape};
  // The sink holds ids, and the names come back through its nav table; at() throws if an id was
  // declared without a qualified name.
  for (const auto& id : sink.declared) out.declared.push_back(sink.nav.qnames.at(id));
  // A declaration says that an entity exists, not that it is read or written, so these scanners
  // must leave no access site.
  EXPECT_TRUE(sink.sites.empty());
  return out;
}

TEST(DataDecls, NeedlesAndCounters) {
  using V = std::vector<std::string>;
  // A schema prefix is dropped ("public.users" gives users), and a literal that is a reserved word
  // such as "select" counts as a shape rejection. "db_tablespace" still counts as a needle because
  // it begins with db_table, while myTableName and $TableName are not counted at all. In the
  // 'outer' row the name is indented less than the Settings body, so it does not belong to that
  // class. The last row keeps two needles but declares one entity, since both lead to the same id.
  const struct {
    const char* text;
    V declared;
    std::size_t needles, kept, nonliteral, shape;
  } cases[] = {
      {"    __tablename__ = \"users\"", V{"data_entity:sql:users"}, 1, 1, 0, 0},
      {"    __tablename__: str = 'users'", V{"data_entity:sql:users"}, 1, 1, 0, 0},
      {"    __tablename__ = \"public.users\"", V{"data_entity:sql:users"}, 1, 1, 0, 0},
      {"    __tablename__ = f\"{p}_users\"", V{}, 1, 0, 1, 0},
      {"if cls.__tablename__ == \"users\":", V{}, 1, 0, 1, 0},
      {"    __tablename__ = \"select\"", V{}, 1, 0, 0, 1},
      {"db_tablespace = \"x\"", V{}, 1, 0, 1, 0},
      {"        db_table = 'auth_user'", V{"data_entity:sql:auth_user"}, 1, 1, 0, 0},
      {"mongoose.model('User', userSchema)", V{"data_entity:nosql:User"}, 1, 1, 0, 0},
      {"mongoose.model(modelName, schema)", V{}, 1, 0, 1, 0},
      {"mongoose.model(\"undefined\", s)", V{}, 1, 0, 0, 1},
      {"put({ TableName: \"Orders\", Item: item })", V{"data_entity:nosql:Orders"}, 1, 1, 0, 0},
      {"t(TableName=\"Orders\")", V{"data_entity:nosql:Orders"}, 1, 1, 0, 0},
      {"{ myTableName: \"x\", $TableName: \"y\" }", V{}, 0, 0, 0, 0},
      {"t = dynamodb.Table( 'Events')", V{"data_entity:nosql:Events"}, 1, 1, 0, 0},
      {"class Product(Document):\n    class Settings:\n        use_revision = True\n        name = \"products\"\n",
       V{"data_entity:nosql:products"}, 1, 1, 0, 0},
      {"class P:\n    class Settings:\n        name: str = 'items'\n", V{"data_entity:nosql:items"}, 1, 1, 0, 0},
      {"class P:\n    class Settings:\n        x = 1\n    name = 'outer'\n", V{}, 1, 0, 1, 0},
      {"class P:\n    class Settings:\n        name = COLLECTION\n", V{}, 1, 0, 1, 0},
      {"__tablename__ = 'acct'\n__tablename__ = 'acct'", V{"data_entity:sql:acct"}, 2, 2, 0, 0},
  };
  for (const auto& c : cases) {
    const DeclOutcome o = declare(c.text);
    EXPECT_EQ(o.declared, c.declared) << c.text;
    EXPECT_EQ(o.needles, c.needles) << c.text;
    EXPECT_EQ(o.kept, c.kept) << c.text;
    EXPECT_EQ(o.nonliteral, c.nonliteral) << c.text;
    EXPECT_EQ(o.shape, c.shape) << c.text;
  }
}

// The scanner returns one hit per matching call, repeats included; grouping by framework and
// removing duplicates happens later in dsl_markers.
TEST(DataMigrationDsl, RowsGatesAndRelabelling) {
  using V = std::vector<mg::DslTable>;
  // The same op.create_table call gives a hit with the alembic import and none without it. For
  // efcore AddColumn the table: argument names the table, not name:, which is the column. Django's
  // 'order' is reported as 'Order' because CreateModel spelled it that way, while 'item' has no
  // such model and stays as written. In the last row rails comes before laravel although its call
  // stands later in the text.
  const struct {
    const char* text;
    V hits;
  } cases[] = {
      {"from alembic import op\nop.create_table('users', sa.Column('id'))", V{{"users", "alembic"}}},
      {"op.create_table('users')", V{}},
      {"class M < ActiveRecord::Migration\n  create_table :orders do |t|\n    t.remove_index :x\n  end\n"
       "  create_table('orders')\n  add_index_name :y\nend",
       V{{"orders", "rails"}, {"orders", "rails"}}},
      {"await queryRunner.createTable(new Table({name: 'x'}))", V{}},
      {"await queryRunner.dropTable('accounts')", V{{"accounts", "typeorm"}}},
      {"knex.schema.createTable('users', t => {})", V{{"users", "knex"}}},
      {"queryInterface.addColumn('Users', 'email', {})", V{{"Users", "sequelize"}}},
      {"Schema::create('flights', function ($t) {});", V{{"flights", "laravel"}}},
      {"migrationBuilder.AddColumn<string>(name: \"Email\", table: \"Users\", nullable: true);",
       V{{"Users", "efcore"}}},
      {"migrationBuilder.CreateTable(name: \"Blogs\", columns: table => new { Id = table.Column<int>() });",
       V{{"Blogs", "efcore"}}},
      {"migrations.CreateModel(name='Order', fields=[])\nmigrations.AddField(model_name='order', name='x')\n"
       "migrations.AddField(model_name=OTHER)",
       V{{"Order", "django"}, {"Order", "django"}}},
      {"migrations.AddField(model_name == 'x', model_name='item')", V{{"item", "django"}}},
      // Only a row's last rule present; two rows open in one text, hits in row order.
      {"ActiveRecord::Schema.define do\n  add_foreign_key :orders, :users\nend", V{{"orders", "rails"}}},
      {"Schema::create('a', fn);\nclass X < ActiveRecord::Base\n  drop_table :b\nend",
       V{{"b", "rails"}, {"a", "laravel"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mg::scan_migration_dsl(c.text), c.hits) << c.text;
  // Tables are counted once per framework: knex has hits a, a and c, which makes tables=2.
  const V mixed{{"a", "knex"}, {"b", "typeorm"}, {"a", "knex"}, {"c", "knex"}};
  EXPECT_EQ(mg::dsl_markers(mixed), (std::vector<std::string>{"[migrations] dsl framework=knex tables=2",
                                                              "[migrations] dsl framework=typeorm tables=1"}));
}

TEST(DataMigrationDsl, EntryDeclaresDslTablesAndPrintsTheirLines) {
  // Capture must begin before the extraction call, because the marker line is written to stderr
  // while it runs.
  testing::internal::CaptureStderr();
  const std::string text = "import alembic\nop.create_table('users')\nop.drop_column('users', 'x')\n";
  const auto a = de::extract_data_entity_access(text, vesk_core::NodeId{3}, vesk_core::RepoId{4});
  const std::string err = testing::internal::GetCapturedStderr();
  // Both op calls name users, so one entity is declared and the marker says tables=1. The
  // assertion must stop the test here, since the next line reads declared[0].
  ASSERT_EQ(a.declared.size(), 1u);
  EXPECT_EQ(a.entities.nav.qnames.at(a.declared[0]), "data_entity:sql:users");
  EXPECT_NE(err.find("[migrations] dsl framework=alembic tables=1\n"), std::string::npos) << err;
}

TEST(DataGraphLabels, StatementsAndLabelVerbs) {
  using L = std::vector<std::pair<std::string, AccessVerb>>;
  const AccessVerb R = AccessVerb::Read, W = AccessVerb::Write;
  // Labels after MATCH are reads, and those after MERGE or CREATE are writes. In the Wallet row,
  // (a) carries no label inside CREATE, so Account stays a read. Relationship types in square
  // brackets give no site, and a repeated label gives one site per occurrence. Prose such as
  // "Match the pattern", a lone "(n:Label)" and backquoted labels yield nothing.
  const struct {
    const char* src;
    L labels;
  } cases[] = {
      {"q = \"MATCH (u:User)-[:FOLLOWS]->(v:User) RETURN v\"", L{{"User", R}, {"User", R}}},
      {"q = \"MERGE (c:Customer {id: $id, k: {a: 1}}) SET c.name = $name\"", L{{"Customer", W}}},
      {"q = \"MATCH (a:Account) CREATE (a)-[:OWNS]->(w:Wallet)\"", L{{"Account", R}, {"Wallet", W}}},
      {"q = \"OPTIONAL MATCH (p:Profile:Admin)\"", L{{"Profile", R}, {"Admin", R}}},
      {"q = \"MATCH(n:X)\"", L{}},
      {"q = \"WITH $rows AS rows UNWIND rows AS r MERGE (n:Item {id: r.id})\"", L{{"Item", W}}},
      {"q = \"Match the pattern (see docs)\"", L{}},
      {"q = \"see (n:Label)\"", L{}},
      {"q = \"MATCH p = (a:Acct)-->(b)\"", L{{"Acct", R}}},
      {"q = \"MATCH (n:`Quoted`) RETURN n\"", L{}},
  };
  for (const auto& c : cases) {
    const auto a = de::extract_data_entity_access(c.src, vesk_core::NodeId{3}, vesk_core::RepoId{4});
    L got;
    for (const auto& s : a.sites) got.emplace_back(a.entities.nav.names.at(s.entity), s.verb);
    EXPECT_EQ(got, c.labels) << c.src;
    for (const auto& n : a.entities.nodes) EXPECT_TRUE(a.entities.nav.qnames.at(n.id).starts_with("data_entity:graph:"));
  }
  // The statement is split over two joined literals, yet offsets must refer to the source text and
  // not to the joined string. Account is at 14 and Wallet at 42, which counts the quotes, the plus
  // sign, the newline and the indent between the two parts.
  const std::string src = "q = \"MATCH (a:Account) \" +\n    \"CREATE (w:Wallet)\"";
  const auto a = de::extract_data_entity_access(src, vesk_core::NodeId{3}, vesk_core::RepoId{4});
  ASSERT_EQ(a.sites.size(), 2u);
  EXPECT_EQ(a.sites[0].offset, src.find("Account"));
  EXPECT_EQ(a.sites[1].offset, src.find("Wallet"));
}

}  // namespace vesk_data_decls_test
