#pragma once
// SQL migration files, recognised by their path and read for the tables their
// DDL and DML touch, and migrations written in a framework's own DSL in code.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_extractors/data/data_entities.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::migrations {

// The migration tool owning a ".sql" path: "flyway", "golang-migrate",
// "liquibase" or "raw" (a plain directory of migrations); none otherwise.
std::optional<std::string_view> migration_framework(std::string_view path);

// True exactly when migration_framework names a tool.
bool is_migration_path(std::string_view path);

struct SqlMigration {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  vesk_code_domain::CodeNav nav;
  std::vector<std::string_view> ddl;  // static verbs, each once, first-hit order
  std::string_view framework = "raw";

  // "[migrations] file={} framework={} tables={} ddl={}"
  std::string marker(std::string_view path) const;
};

SqlMigration extract_sql_migration(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                   vesk_core::RepoId repo);

// One table a migration DSL call creates or changes.
struct DslTable {
  std::string table;           // canonical name
  std::string_view framework;  // static label
  bool operator==(const DslTable&) const = default;
};

// Row order, then rule order, then text order.
std::vector<DslTable> scan_migration_dsl(std::string_view source);
// "[migrations] dsl framework={} tables={}" per label, first-appearance order.
std::vector<std::string> dsl_markers(const std::vector<DslTable>& hits);
// The string value of the named argument in the list starting at `at`.
std::optional<std::string> kwarg_literal(std::string_view source, std::size_t at, std::string_view keyword,
                                         char separator);
// The string literal starting at `at` after white space.
std::optional<std::string> first_literal(std::string_view source, std::size_t at);

}  // namespace vesk_code_extractors::migrations
