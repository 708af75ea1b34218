/*
 * Checks the functions that decide from a path, or from a look at the text, which kind of file
 * they have been given. The path tables pair names that must match with near misses that differ in
 * case, separator or suffix. The JSON tests then cover files whose name says too little, where
 * certain keys must appear together near the start or, for contracts, the end of the text. The
 * rules differ between predicates, so what holds for one on case or backslashes need not hold for
 * another.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/config/config.h"
#include "vesk/code_extractors/config/packages.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/code_extractors/contracts/schemas.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/code_extractors/data/prisma.h"

namespace vx = vesk_code_extractors;

TEST(PathPredicates, ManifestPath) {
  for (const char* yes : {"go.mod", "a/b/go.mod", "Gemfile", "Cargo.toml", "web/package.json", "composer.json",
                          "pyproject.toml", "requirements.txt"})
    EXPECT_TRUE(vx::packages::is_manifest_path(yes)) << yes;
  // Only a forward slash separates directories here, so a\go.mod is one long name, and go.mod/ has
  // an empty last part.
  for (const char* no : {"gemfile", "Package.json", "requirements-dev.txt", "poetry.lock", "a\\go.mod", "go.mod/"})
    EXPECT_FALSE(vx::packages::is_manifest_path(no)) << no;
}

TEST(PathPredicates, MigrationFramework) {
  // A null second value means the path is no migration. The .sql extension matches in any case,
  // but the Flyway letter must be a capital, and text must follow the double underscore: V1__.sql
  // fails. An .up.sql or .down.sql name decides the framework by itself, so x.down.sql needs no
  // directory. A migrations directory under db may sit deeper, as in db/other/migrations, while a
  // seeds directory does not count.
  const std::pair<const char*, const char*> cases[] = {
      {"db/migrate/001_users.sql", "raw"},          {"src/db/changelog/x.sql", "liquibase"},
      {"db/structure.sql", "raw"},                  {"structure.sql", nullptr},
      {"app/db/seeds/x.sql", nullptr},              {"migrations/000001_init.up.sql", "golang-migrate"},
      {"sql/V3__orders.sql", "flyway"},             {"sql/v3__orders.sql", nullptr},
      {"R__views.SQL", "flyway"},                   {"db\\migrations\\x.sql", "raw"},
      {"V1.2_3__add_users.sql", "flyway"},          {"U7__undo.sql", "flyway"},
      {"V1__.sql", nullptr},                        {"R__.sql", nullptr},
      {"x/.sql", nullptr},                          {"migrations/", nullptr},
      {"DB/Migrations/a.Sql", "raw"},               {"db/other/migrations/a.sql", "raw"},
      {"db/other/x.sql", nullptr},                  {"migrations/readme.md", nullptr},
      {"x.down.sql", "golang-migrate"},
  };
  for (const auto& [path, want] : cases) {
    const auto got = vx::migrations::migration_framework(path);
    if (want) {
      EXPECT_EQ(got.value_or("<none>"), want) << path;
    } else {
      // The message dereferences got, which is fine because gtest evaluates it only when the check
      // fails, and then a value is present.
      EXPECT_FALSE(got.has_value()) << path << " -> " << *got;
    }
    // The yes-or-no predicate must agree with the framework lookup on each row, so changing one
    // means changing both.
    EXPECT_EQ(vx::migrations::is_migration_path(path), want != nullptr) << path;
  }
}

TEST(PathPredicates, PrismaAndDotnetSettings) {
  EXPECT_TRUE(vx::prisma::is_prisma_schema("prisma/schema.prisma"));
  EXPECT_TRUE(vx::prisma::is_prisma_schema("a\\x.prisma"));
  // A name made of the extension alone is refused, and unlike the settings check below, case
  // matters here.
  EXPECT_FALSE(vx::prisma::is_prisma_schema("dir/.prisma"));
  EXPECT_FALSE(vx::prisma::is_prisma_schema("schema.PRISMA"));
  EXPECT_FALSE(vx::prisma::is_prisma_schema("x.prisma/y"));

  // The name must start with appsettings right after the last slash or backslash. What stands
  // between that and .json may hold letters, digits, dots, dashes and underscores, but the row
  // with a blank and brackets is refused.
  for (const char* yes : {"appsettings.json", "AppSettings.Production.JSON", "src\\api\\appsettings.Development.json",
                          "a/appsettings_x-1.json"})
    EXPECT_TRUE(vx::config::is_dotnet_settings_path(yes)) << yes;
  for (const char* no : {"appsettings.json.bak", "my-appsettings.json", "appsettings (json).json", "appsettings.jso",
                         "settings.json"})
    EXPECT_FALSE(vx::config::is_dotnet_settings_path(no)) << no;
}

TEST(JsonSniff, ContractKinds) {
  using K = vx::contracts::ContractKind;
  EXPECT_EQ(vx::contracts::sniff_json_contract(R"({"openapi": "3.0.0", "paths": {}})"), K::OpenApi);
  // A byte order mark and blanks before the brace are skipped, and blanks or a line break may
  // stand around the colon.
  EXPECT_EQ(vx::contracts::sniff_json_contract("\xEF\xBB\xBF  {\"swagger\" :\n\"2.0\",\"paths\":{}}"), K::OpenApi);
  // The version key alone is not enough; paths must be there too. Pact likewise needs consumer,
  // provider and interactions together.
  EXPECT_EQ(vx::contracts::sniff_json_contract(R"({"openapi": "3.0.0"})"), std::nullopt);
  EXPECT_EQ(vx::contracts::sniff_json_contract(R"({"asyncapi":"2.0","channels":{}})"), K::AsyncApi);
  EXPECT_EQ(vx::contracts::sniff_json_contract(R"({"consumer":{},"provider":{},"interactions":[]})"), K::Pact);
  EXPECT_EQ(vx::contracts::sniff_json_contract(R"({"consumer":{},"interactions":[]})"), std::nullopt);
  // A marker used as a value does not count.
  EXPECT_EQ(vx::contracts::sniff_json_contract(R"({"kind":"openapi","paths":{}})"), std::nullopt);
  EXPECT_EQ(vx::contracts::sniff_json_contract(R"(["openapi"])"), std::nullopt);
  EXPECT_EQ(vx::contracts::sniff_json_contract(""), std::nullopt);

  // Markers between the two windows are never seen; the tail window counts.
  const std::string pad(10000, ' ');
  // Both keys start about 10,000 bytes in, in a text of 10,024 bytes, and neither is seen.
  EXPECT_EQ(vx::contracts::sniff_json_contract("{" + pad + "\"openapi\":1,\"paths\":{}}"), std::nullopt);
  const std::string big(20000, ' ');
  // Here paths is in the first bytes and openapi in the last of 20,024 bytes, so markers from the
  // two windows are added together.
  EXPECT_EQ(vx::contracts::sniff_json_contract("{\"paths\":{}," + big + "\"openapi\":1}"), K::OpenApi);
}

TEST(JsonSniff, Schema) {
  EXPECT_TRUE(vx::schemas::sniff_json_schema(R"({"$schema": "https://json-schema.org/draft/2020-12/schema"})"));
  EXPECT_FALSE(vx::schemas::sniff_json_schema(R"({"$schema": "https://example.com/schema"})"));
  // Without $schema, a type of object plus a properties key is accepted, even when properties sits
  // in a nested object. Either one alone is not enough.
  EXPECT_TRUE(vx::schemas::sniff_json_schema(R"({"type" : "object", "x": {"properties": {}}})"));
  EXPECT_FALSE(vx::schemas::sniff_json_schema(R"({"type": "object"})"));
  EXPECT_FALSE(vx::schemas::sniff_json_schema(R"({"type": "string", "properties": {}})"));
  EXPECT_FALSE(vx::schemas::sniff_json_schema(R"(["$schema"])"));
  EXPECT_FALSE(vx::schemas::sniff_json_schema(""));
  const std::string pad(9000, ' ');
  // The $schema key starts at offset 9,001, too far in to be seen.
  EXPECT_FALSE(vx::schemas::sniff_json_schema("{" + pad + "\"$schema\":\"http://json-schema.org/x\"}"));
}
