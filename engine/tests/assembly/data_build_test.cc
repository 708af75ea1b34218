// Data entities through the build: access edges re-homed onto the function
// that performs them, declarations and data-source clients in code files, and
// SQL migration files and Prisma schemas through the route.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/vocabulary.h"

namespace vesk_data_build_test {

namespace data_nk = vesk_core::node_kind;
namespace data_ec = vesk_core::edge_category;

// Flattens a build into maps by id and by qname. The node and edge pointers reach into the
// CapturedBuild that build_data_repo filled, so that object must stay alive and unchanged while
// this one is in use.
struct DataGraph {
  std::map<std::string, vesk_core::NodeId> ids;
  std::map<vesk_core::NodeId, std::string> names;
  std::map<vesk_core::NodeId, vesk_core::NodeKindId> kinds;
  std::map<vesk_core::NodeId, const vesk_core::Node*> nodes;
  std::vector<const vesk_core::Edge*> access;  // ACCESSES_DATA edges
  std::string err;
};

// The build is handed back through kept and not held as a local, because the returned pointers
// refer to its graph. A failed build is recorded as a failure and gives a DataGraph with nothing
// in it but err.
DataGraph build_data_repo(const vesk_test::TempDir& d, vesk_test::CapturedBuild& kept) {
  const std::vector<std::string> paths = {(d.path / "repo").string()};
  kept = vesk_test::build_captured(paths);
  DataGraph g;
  g.err = kept.err;
  EXPECT_TRUE(kept.result) << (kept.result ? "" : kept.result.error());
  if (!kept.result) return g;
  for (const auto& repo : kept.result->graph.repos) {
    for (const auto& n : repo.nodes) {
      // Nodes without a qname are missing from ids and names but still enter nodes. If two nodes
      // share a qname, ids keeps the later one.
      if (auto q = repo.nav.qnames.find(n.id); q != repo.nav.qnames.end()) {
        g.ids[q->second] = n.id;
        g.names[n.id] = q->second;
      }
      if (auto k = repo.nav.kinds.find(n.id); k != repo.nav.kinds.end()) g.kinds[n.id] = k->second;
      g.nodes[n.id] = &n;
    }
    // Takes the edges inside each repository and leaves the cross edges out. They keep their
    // stored order.
    for (const auto& e : repo.edges)
      if (e.category == data_ec::ACCESSES_DATA) g.access.push_back(&e);
  }
  return g;
}

TEST(DataBuild, TypeScriptAccessMovesOntoItsFunction) {
  vesk_test::TempDir d;
  // The fixture puts four kinds of store in one file: a Redis client, a mongoose model, an SQL
  // string and a graph query. The two queries stand in different functions, so an edge moved to
  // the wrong one would be noticed.
  vesk_test::write_file(d.path / "repo" / "src" / "store.ts",
                        "import Redis from 'ioredis';\n"
                        "import mongoose from 'mongoose';\n"
                        "const cache = new Redis();\n"
                        "export const User = mongoose.model('User', userSchema);\n"
                        "export async function rename(db) {\n"
                        "  await db.query(\"UPDATE users SET name = $1 WHERE id = $2\");\n"
                        "}\n"
                        "export async function link(session) {\n"
                        "  await session.run(\"MATCH (a:Account) CREATE (a)-[:OWNS]->(w:Wallet)\");\n"
                        "}\n");
  vesk_test::CapturedBuild kept;
  const DataGraph g = build_data_repo(d, kept);
  ASSERT_TRUE(g.ids.contains("data_entity:sql:users")) << g.err;
  const auto users = g.ids.at("data_entity:sql:users");
  EXPECT_EQ(g.kinds.at(users), data_nk::DATA_ENTITY);
  int to_users = 0;
  for (const auto* e : g.access) {
    // The total is counted as well as the source, so an extra edge left behind on the module would
    // fail the test too.
    if (e->to != users) continue;
    ++to_users;
    EXPECT_TRUE(g.names.at(e->from).ends_with("rename")) << g.names.at(e->from);
    EXPECT_EQ(vesk_code_extractors::anchor::mode_of(*e), "write");
    const auto ev = vesk_code_domain::evidence::Evidence::of(*e);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->emitter, "extractor:data_entities");
  }
  EXPECT_EQ(to_users, 1);

  ASSERT_TRUE(g.ids.contains("data_entity:nosql:User"));
  ASSERT_TRUE(g.ids.contains("data_entity:graph:Account"));
  ASSERT_TRUE(g.ids.contains("data_entity:graph:Wallet"));
  // OWNS is a relationship type in the query and not a node label, so it must not become an
  // entity.
  EXPECT_FALSE(g.ids.contains("data_entity:graph:OWNS"));
  // MATCH reads Account and CREATE writes Wallet within the same query, so the mode has to be
  // decided per label and not per statement. An edge without a mode would show as "-". The map
  // keeps one mode per entity, the last one seen.
  std::map<std::string, std::string> graph_modes;
  for (const auto* e : g.access) {
    const std::string& to = g.names.at(e->to);
    if (to.starts_with("data_entity:graph:")) graph_modes[to] = std::string(vesk_code_extractors::anchor::mode_of(*e).value_or("-"));
  }
  EXPECT_EQ(graph_modes, (std::map<std::string, std::string>{{"data_entity:graph:Account", "read"},
                                                             {"data_entity:graph:Wallet", "write"}}));

  ASSERT_TRUE(g.ids.contains("data_source:redis"));
  const auto redis = g.ids.at("data_source:redis");
  EXPECT_EQ(g.kinds.at(redis), data_nk::CACHE);
  // The client is both imported and constructed, yet a single access edge is expected.
  int redis_edges = 0;
  for (const auto* e : g.access)
    if (e->to == redis) {
      ++redis_edges;
      const auto ev = vesk_code_domain::evidence::Evidence::of(*e);
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->emitter, "extractor:data_sources");
    }
  EXPECT_EQ(redis_edges, 1);
}

TEST(DataBuild, MigrationFilesAndPrismaSchemasThroughTheRoute) {
  vesk_test::TempDir d;
  // Both tables are found although they appear in different statements. The marker sums the file
  // up as tables=2 and lists create and drop, but not the INSERT, which is no schema change.
  vesk_test::write_file(d.path / "repo" / "db" / "migrate" / "001_users.sql",
                        "CREATE TABLE users (id int); INSERT INTO users SELECT * FROM legacy_users; "
                        "DROP TABLE legacy_users;\n");
  // Queries against the system catalogues must give no entity, so this file ends with tables=0 and
  // "-" in place of the statement list.
  vesk_test::write_file(d.path / "repo" / "db" / "migrate" / "002_catalog.sql",
                        "SELECT * FROM information_schema.tables;\nSELECT * FROM pg_catalog.pg_class;\n");
  vesk_test::write_file(d.path / "repo" / "prisma" / "a.prisma",
                        "datasource db {\n  provider = \"mongodb\"\n}\nmodel User {\n  id String @id\n"
                        "  @@map(\"users\")\n}\n");
  // This schema names no datasource of its own. It takes mongodb from the other file, which the
  // markers tell apart as datasource=here and datasource=repo.
  vesk_test::write_file(d.path / "repo" / "prisma" / "b.prisma", "model Post {\n  id String @id\n}\n");
  vesk_test::CapturedBuild kept;
  const DataGraph g = build_data_repo(d, kept);
  EXPECT_TRUE(g.ids.contains("data_entity:sql:users")) << g.err;
  EXPECT_TRUE(g.ids.contains("data_entity:sql:legacy_users"));
  EXPECT_FALSE(g.ids.contains("data_entity:sql:tables"));
  EXPECT_FALSE(g.ids.contains("data_entity:sql:pg_class"));
  EXPECT_NE(g.err.find("[migrations] file=db/migrate/001_users.sql framework=raw tables=2 ddl=create,drop\n"),
            std::string::npos)
      << g.err;
  EXPECT_NE(g.err.find("[migrations] file=db/migrate/002_catalog.sql framework=raw tables=0 ddl=-\n"),
            std::string::npos)
      << g.err;

  // The mongodb provider puts the model under nosql and not under sql.
  ASSERT_TRUE(g.ids.contains("data_entity:nosql:User"));
  const auto* user = g.nodes.at(g.ids.at("data_entity:nosql:User"));
  EXPECT_EQ(user->confidence, vesk_core::Confidence::Strong);
  ASSERT_EQ(user->cells.size(), 1u);
  // The @@map line sets the table name to users, while the node keeps the model's name User. This
  // is also the model counted by mapped=1.
  EXPECT_EQ(vesk_code_domain::data_entity::table_of(user->cells), "users");
  EXPECT_TRUE(g.ids.contains("data_entity:nosql:Post"));
  EXPECT_NE(g.err.find("[orm-prisma] models=1 mapped=1 provider=mongodb datasource=here file=prisma/a.prisma\n"),
            std::string::npos)
      << g.err;
  EXPECT_NE(g.err.find("[orm-prisma] models=1 mapped=0 provider=mongodb datasource=repo file=prisma/b.prisma\n"),
            std::string::npos)
      << g.err;
}

}  // namespace vesk_data_build_test

namespace vesk_data_build_test {

// Code files of every language with a parser reach the data extractors.
TEST(DataBuild, ParsedLanguagesReachTheDataExtractors) {
  vesk_test::TempDir d;
  const auto root = d.path / "repo";
  // The word smtplib occurs here just in a comment, and that mention is the one drop the marker
  // for this file reports below.
  vesk_test::write_file(root / "app" / "db.py",
                        "import psycopg2\nimport sqlalchemy\n# smtplib is not used here\n\n"
                        "class Repo:\n    def load(self, cur):\n"
                        "        cur.execute(\"SELECT id FROM accounts WHERE id = %s\")\n");
  // With the Python mention dropped, the expected data_source:smtp comes from this file's comment.
  vesk_test::write_file(root / "mail" / "send.go",
                        "package mail\n\n// smtplib would be the Python way\nfunc Send() {}\n");
  vesk_test::write_file(root / "database" / "migrations" / "2020_create_flights.php",
                        "<?php\nclass CreateFlights {\n  public function up() {\n"
                        "    Schema::create('flights', function ($table) { $table->id(); });\n  }\n}\n");
  // The remove_index call takes a symbol just as create_table does, but x must not be read as a
  // table.
  vesk_test::write_file(root / "db" / "migrate" / "001_orders.rb",
                        "class CreateOrders < ActiveRecord::Migration[6.1]\n  def change\n"
                        "    create_table :orders do |t|\n      t.remove_index :x\n    end\n  end\nend\n");
  vesk_test::write_file(root / "Migrations" / "AddEmail.cs",
                        "public partial class AddEmail : Migration {\n"
                        "  protected override void Up(MigrationBuilder migrationBuilder) {\n"
                        "    migrationBuilder.AddColumn<string>(name: \"Email\", table: \"Users\", nullable: true);\n"
                        "  }\n}\n");
  vesk_test::CapturedBuild kept;
  const DataGraph g = build_data_repo(d, kept);
  // Table names keep the case of their source: Users from the C# migration has a capital, while
  // flights and orders do not.
  for (const char* q : {"data_source:postgres", "data_source:sqlalchemy", "data_source:smtp", "data_entity:sql:accounts",
                        "data_entity:sql:flights", "data_entity:sql:orders", "data_entity:sql:Users"})
    EXPECT_TRUE(g.ids.contains(q)) << q << "\n" << g.err;
  EXPECT_FALSE(g.ids.contains("data_entity:sql:x"));
  EXPECT_NE(g.err.find("[code-guard] data_sources lang=python dropped=1 path=app/db.py\n"), std::string::npos) << g.err;
  // The three migration files use three frameworks, and each must report exactly one table. The
  // newline in the expected text keeps tables=1 from matching a longer number such as 10.
  for (const char* line : {"[migrations] dsl framework=laravel tables=1\n", "[migrations] dsl framework=rails tables=1\n",
                           "[migrations] dsl framework=efcore tables=1\n"})
    EXPECT_NE(g.err.find(line), std::string::npos) << line << g.err;
  // The Python read moves onto its method.
  const auto accounts = g.ids.at("data_entity:sql:accounts");
  // Gathers the sources of the edges to accounts by name. One reader is expected, so an edge that
  // stayed on the module beside the one on the method would fail the size check, which also guards
  // the index after it.
  std::vector<std::string> readers;
  for (const auto* e : g.access)
    if (e->to == accounts) readers.push_back(g.names.at(e->from));
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_TRUE(readers[0].ends_with("Repo::load")) << readers[0];
}

}  // namespace vesk_data_build_test
