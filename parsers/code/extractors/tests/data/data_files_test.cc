/*
 * Covers extraction from whole files: SQL migrations, Prisma schemas and source files that use a
 * known data store library. Each extractor gets text plus a module and repository id and returns
 * nodes, edges and a nav table, which one template helper turns into names. Prisma needs an extra
 * step: a provider can first be worked out across the schemas of a repository and then passed to a
 * schema that has no datasource. Marker lines and stderr output are compared as exact strings, so
 * their wording is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/naming.h"
#include "vesk/code_extractors/data/data_sources.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/code_extractors/data/prisma.h"
#include "vesk/core/vocabulary.h"

namespace vesk_data_files_test {

namespace mg = vesk_code_extractors::migrations;
namespace pr = vesk_code_extractors::prisma;
namespace ds = vesk_code_extractors::data_sources;

const vesk_core::RepoId DF_REPO{11};
const vesk_core::NodeId DF_MODULE{12};

// Works for any result that has nodes and nav.qnames, which lets the three extractors share it.
// Order is that of the nodes.
template <typename R>
std::vector<std::string> qnames_of(const R& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nodes) out.push_back(r.nav.qnames.at(n.id));
  return out;
}

TEST(DataSqlMigration, TablesVerbsAndMarker) {
  // The commented line must add no table and no verb. The quoted 'a;b FROM quoted' must neither
  // end the statement at its semicolon nor name a table. legacy_users is read and later dropped
  // but stays one entity.
  const std::string text =
      "CREATE TABLE users (id int);\n"
      "-- DROP TABLE commented; SELECT * FROM nope\n"
      "INSERT INTO users SELECT * FROM legacy_users WHERE note = 'a;b FROM quoted';\n"
      "DROP TABLE legacy_users;\n";
  const auto m = mg::extract_sql_migration(text, "db/migrate/001_users.sql", DF_MODULE, DF_REPO);
  EXPECT_EQ(qnames_of(m), (std::vector<std::string>{"data_entity:sql:users", "data_entity:sql:legacy_users"}));
  ASSERT_EQ(m.edges.size(), 2u);
  EXPECT_EQ(m.edges[0].from, DF_MODULE);
  // The ddl part lists create and drop but not the INSERT, which changes data and not the schema.
  EXPECT_EQ(m.marker("db/migrate/001_users.sql"),
            "[migrations] file=db/migrate/001_users.sql framework=raw tables=2 ddl=create,drop");
}

TEST(DataSqlMigration, CatalogTablesAndEmptyFiles) {
  // System catalogs are left out, but a table merely called pg is kept, so the filter may not work
  // on that short prefix.
  const std::string text =
      "SELECT * FROM information_schema.tables;\nSELECT * FROM pg_catalog.pg_class;\n"
      "SELECT * FROM sqlite_master;\nSELECT * FROM pg;\n";
  const auto m = mg::extract_sql_migration(text, "sql/V3__orders.sql", DF_MODULE, DF_REPO);
  EXPECT_EQ(qnames_of(m), std::vector<std::string>{"data_entity:sql:pg"});
  // The framework follows from the file name here: the V3__ prefix gives flyway.
  EXPECT_EQ(m.framework, "flyway");
  const auto empty = mg::extract_sql_migration("-- nothing here\n", "migrations/x.sql", DF_MODULE, DF_REPO);
  // With no statements the ddl field is a dash, so the marker keeps all its fields.
  EXPECT_EQ(empty.marker("migrations/x.sql"), "[migrations] file=migrations/x.sql framework=raw tables=0 ddl=-");
}

// Holds several traps for the parser: a comment after the provider, a brace and slashes inside a
// string, a field-level @map next to the model-level @@map, and a second User model.
const char* const MONGO_SCHEMA =
    "datasource db {\n"
    "  provider = \"mongodb\" // the store\n"
    "  url      = env(\"DATABASE_URL\")\n"
    "}\n"
    "model User {\n"
    "  id    String @id @map(\"_id\")\n"
    "  note  String @default(\"{ // not a comment\")\n"
    "  @@map(\"users\")\n"
    "}\n"
    "enum Role { A B }\n"
    "model User { id Int @id }\n";

TEST(DataPrisma, ModelsMapsAndMarker) {
  const auto s = pr::extract_prisma_models(MONGO_SCHEMA, DF_MODULE, DF_REPO, std::nullopt);
  // The entity keeps the model name User, and the mapped table users goes into the cell below. The
  // mongodb provider makes it nosql, and the repeated model adds no second node.
  EXPECT_EQ(qnames_of(s), std::vector<std::string>{"data_entity:nosql:User"});
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nodes[0].confidence, vesk_core::Confidence::Strong);
  ASSERT_EQ(s.nodes[0].cells.size(), 1u);
  EXPECT_EQ(s.nodes[0].cells[0], vesk_code_domain::data_entity::table_cell("users", "prisma"));
  EXPECT_EQ(s.edges[0].confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(s.marker("prisma/schema.prisma"),
            "[orm-prisma] models=1 mapped=1 provider=mongodb datasource=here file=prisma/schema.prisma");
}

TEST(DataPrisma, ScanShapes) {
  const struct {
    // The opening brace must be on the model line, and a model name may not start with a digit.
    // From a provider list the first entry is taken, an env() call gives none, and a generator's
    // provider is not mistaken for a datasource's.
    const char* text;
    std::vector<std::string> models;
    std::optional<std::string> provider;
  } cases[] = {
      {"model User {}\n", {"User"}, std::nullopt},
      {"model User\n{\n}\n", {}, std::nullopt},
      {"datasource d {\n provider = [\"postgresql\", \"mysql\"]\n}\n", {}, "postgresql"},
      {"datasource d {\n provider = env(\"P\")\n}\n", {}, std::nullopt},
      {"generator client {\n provider = \"prisma-client-js\"\n}\nmodel 9bad {\n}\nmodel Ok_1 {\n}\n", {"Ok_1"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = pr::scan(c.text);
    std::vector<std::string> names;
    for (const auto& m : s.models) names.push_back(m.name);
    EXPECT_EQ(names, c.models) << c.text;
    EXPECT_EQ(s.provider, c.provider) << c.text;
  }
}

TEST(DataPrisma, SharedProviderAcrossSchemas) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  const std::string pg = "datasource db {\n  provider = \"postgresql\"\n}\n";
  const std::string none = "model Post {\n  id Int @id\n}\n";
  const std::string my = "datasource db {\n  provider = \"mysql\"\n}\n";
  // notes.txt names mysql but is not a schema; if it were counted, the two providers would
  // conflict and nothing would be shared.
  const Files two{{"prisma/a.prisma", pg}, {"prisma/b.prisma", none}, {"notes.txt", my}};
  const auto shared = pr::shared_provider(two);
  EXPECT_EQ(shared, "postgresql");
  const auto b = pr::extract_prisma_models(none, DF_MODULE, DF_REPO, shared);
  EXPECT_EQ(qnames_of(b), std::vector<std::string>{"data_entity:sql:Post"});
  // datasource=repo records that the provider came from another schema, as opposed to "here" for
  // the file's own.
  EXPECT_EQ(b.marker("prisma/b.prisma"),
            "[orm-prisma] models=1 mapped=0 provider=postgresql datasource=repo file=prisma/b.prisma");
  const Files three{{"prisma/a.prisma", pg}, {"prisma/b.prisma", none}, {"prisma/c.prisma", my}};
  const auto conflict = pr::shared_provider(three);
  // Two different providers leave no shared value rather than letting the first one win, and the
  // marker then shows a dash and datasource=none.
  EXPECT_FALSE(conflict);
  EXPECT_EQ(pr::extract_prisma_models(none, DF_MODULE, DF_REPO, conflict).marker("b.prisma"),
            "[orm-prisma] models=1 mapped=0 provider=- datasource=none file=b.prisma");
}

TEST(DataSources, RowsGuardAndOrder) {
  // Results do not follow text order: sqlalchemy is imported first, yet postgres is listed before
  // it. In the Python and Rust rows a mention inside a comment gives nothing, while the Go and
  // JavaScript rows still count one.
  const struct {
    const char* path;
    const char* text;
    std::vector<std::string> qnames;
  } cases[] = {
      {"src/cache.ts", "import Redis from 'ioredis';\nclass RedisCache {}\nredis.get()",
       {"data_source:redis"}},
      {"app/db.py", "import sqlalchemy\nimport psycopg2\n", {"data_source:postgres", "data_source:sqlalchemy"}},
      {"app/mail.py", "# uses smtplib later\nx = 1\n", {}},
      {"mail.go", "// uses smtplib later\n", {"data_source:smtp"}},
      {"s3.py", "boto3.client(\"s3\")\n", {}},
      {"s3.py", "c = boto3.client('s3')\n", {"data_source:s3"}},
      {"x.js", "// Prisma client\n", {"data_source:prisma"}},
      {"lib.rs", "use diesel::prelude::*; // sqlx:: in a comment\n", {"data_source:diesel"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qnames_of(ds::extract_data_source_nodes(c.text, c.path, DF_MODULE, DF_REPO)), c.qnames)
                                  << c.path << ": " << c.text;

  const auto r = ds::extract_data_source_nodes("import psycopg2", "a.py", DF_MODULE, DF_REPO);
  ASSERT_EQ(r.nodes.size(), 1u);
  // The id is built with the DATABASE kind, so a data source cannot share an id with an entity
  // built as DATA_ENTITY.
  EXPECT_EQ(r.nodes[0].id,
            vesk_core::NodeId::from_parts("code", DF_REPO, vesk_core::node_kind::DATABASE, "data_source:postgres"));
  EXPECT_EQ(r.nav.kinds.at(r.nodes[0].id), vesk_core::node_kind::DATABASE);
  ASSERT_EQ(r.edges.size(), 1u);
  EXPECT_EQ(r.edges[0].category, vesk_core::edge_category::ACCESSES_DATA);

  testing::internal::CaptureStderr();
  ds::extract_data_source_nodes("# smtplib\n", "pkg/mail.py", DF_MODULE, DF_REPO);
  // The match is exact, so the call may print nothing else: one mention found in a comment is
  // reported as dropped=1.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[code-guard] data_sources lang=python dropped=1 path=pkg/mail.py\n");
}

}  // namespace vesk_data_files_test
