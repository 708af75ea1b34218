#pragma once
// SQL migration files, recognised by their path.
#include <optional>
#include <string_view>

namespace vesk_code_extractors::migrations {

// The migration tool owning a ".sql" path: "flyway", "golang-migrate",
// "liquibase" or "raw" (a plain directory of migrations); none otherwise.
std::optional<std::string_view> migration_framework(std::string_view path);

// True exactly when migration_framework names a tool.
bool is_migration_path(std::string_view path);

}  // namespace vesk_code_extractors::migrations
