/*
 * Pins what the naming helpers build or classify: colon-joined qualified names, repository types
 * mapped to a storage flavor, table names written to and read back from JSON cells, and
 * infrastructure kinds reduced to a common word.
 */
#include <gtest/gtest.h>

#include "vesk/code_domain/naming.h"
#include "vesk/core/vocabulary.h"

using namespace vesk_code_domain;
using vesk_core::Cell;
using vesk_core::CellPayload;
namespace ct = vesk_core::cell_type;

TEST(Naming, Jvm) {
  EXPECT_EQ(jvm::data_entity_qname("sql", "User"), "data_entity:sql:User");
  EXPECT_EQ(jvm::repository_flavor("JpaRepository"), "sql");
  EXPECT_EQ(jvm::repository_flavor("MongoRepository"), "nosql");
  // The lookup wants the exact, case-sensitive name, so type arguments have to be stripped before
  // asking.
  EXPECT_FALSE(jvm::repository_flavor("jparepository"));
  EXPECT_FALSE(jvm::repository_flavor("JpaRepository<User, Long>"));
  // The two type lists differ: String is only non-injectable and Int only a Kotlin value type.
  EXPECT_FALSE(jvm::is_kotlin_value_type("String"));
  EXPECT_TRUE(jvm::is_non_injectable_type("String"));
  EXPECT_TRUE(jvm::is_kotlin_value_type("Int"));
  EXPECT_FALSE(jvm::is_non_injectable_type("Int"));
  EXPECT_TRUE(jvm::is_kotlin_value_type("MutableList"));
  EXPECT_TRUE(jvm::is_non_injectable_type("CharSequence"));
}

TEST(Naming, DataEntityCell) {
  Cell c = data_entity::table_cell("users", "gorm");
  EXPECT_EQ(c.kind, ct::CODE);
  EXPECT_EQ(c.payload, CellPayload::json(R"({"orm":"gorm","table":"users"})"));
  EXPECT_EQ(data_entity::table_cell("a\"b", "x").payload.data, R"({"orm":"x","table":"a\"b"})");
  std::vector<Cell> cells{
      Cell{ct::CODE, CellPayload::text(R"({"table":"text_payload"})")},
      Cell{ct::CODE, CellPayload::json(R"({"table":"   "})")},
      Cell{ct::CODE, CellPayload::json("not json")},
      Cell{ct::CODE, CellPayload::json(R"({"table":" orders "})")},
  };
  // The text payload, the blank name and the unparsable JSON are passed over, then the fourth
  // cell's name is trimmed.
  EXPECT_EQ(data_entity::table_of(cells), "orders");
  EXPECT_FALSE(data_entity::table_of(std::span(cells).first(3)));
}

TEST(Naming, Infra) {
  EXPECT_EQ(infra::canonical_kind("AWS_ECS_SERVICE"), "service");
  EXPECT_EQ(infra::canonical_kind("aws_s3_bucket"), "aws_s3_bucket");
  EXPECT_EQ(infra::canonical_kind("Kubernetes_Cron_Job_V1"), "cronjob");
  EXPECT_EQ(infra::qname("service", "api"), "infra:service:api");
}
