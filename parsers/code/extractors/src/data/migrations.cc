/*
 * Tells which migration tool a .sql path belongs to, and turns the text of such a file into table
 * entities. The path side tries the file name first and the directories second, so a Flyway name
 * wins wherever the file lies. The text side cleans the SQL once, then gathers tables from DDL
 * hits and from the separate statements into one sink, whose nodes, edges and nav become the
 * result. The log marker is built from that result, so it has to be asked for after extraction.
 */
#include "vesk/code_extractors/data/migrations.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::migrations {

namespace pt = vesk_code_domain::path_text;

namespace {

using vesk_core::ascii::is_digit;

// V<digit>[digits . _]*__<something>.sql, or the same with U.
bool is_flyway_versioned(std::string_view name) {
  if (name.size() < 2 || (name[0] != 'V' && name[0] != 'U') || !is_digit(name[1])) return false;
  // Cutting four bytes relies on the caller having checked the .sql ending. V1.2__add.sql leaves
  // V1.2__add with sep at 4, so '.' and '2' are checked; V1__.sql fails because nothing follows
  // the separator.
  const std::string_view body = name.substr(0, name.size() - 4);  // without ".sql"
  const std::size_t sep = body.find("__");
  if (sep == std::string_view::npos || sep < 2) return false;
  for (std::size_t i = 2; i < sep; ++i) {
    const char c = body[i];
    if (!is_digit(c) && c != '.' && c != '_') return false;
  }
  return sep + 2 < body.size();
}

std::optional<std::string_view> by_directory(std::string_view dir, std::string_view lower) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= dir.size()) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string_view::npos) slash = dir.size();
    if (slash > start) pieces.push_back(pt::ascii_lower(dir.substr(start, slash - start)));
    start = slash + 1;
  }
  // Pairs are tried before the lone migrations directory, so db/changelog/migrations gives
  // liquibase and not raw.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i] != "db") continue;
    const std::string& next = pieces[i + 1];
    if (next == "changelog") return "liquibase";
    if (next == "sql" || next == "migrate" || next == "migration" || next == "migrations") return "raw";
  }
  for (const auto& p : pieces)
    if (p == "migrations") return "raw";
  if ((lower == "schema.sql" || lower == "structure.sql") && !pieces.empty() && pieces.back() == "db") return "raw";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> migration_framework(std::string_view raw_path) {
  if (!pt::ends_with_ascii_ci(raw_path, ".sql")) return std::nullopt;
  // dir and name are views into this copy, which may die on return because the results are views
  // of string literals.
  std::string path(raw_path);
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string::npos ? std::string_view{} : std::string_view(path).substr(0, slash);
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty()) return std::nullopt;
  const std::string lower = pt::ascii_lower(name);
  // A bare .sql has no stem to judge, so only its directory can decide. The Flyway prefixes are
  // matched in exact case, the golang-migrate endings in either case.
  if (lower != ".sql") {
    // R__ and .sql take seven bytes together, so a longer name has at least one byte of
    // description.
    if (name.starts_with("R__") && name.size() > 7) return "flyway";
    if (is_flyway_versioned(name)) return "flyway";
    if (lower.ends_with(".up.sql") || lower.ends_with(".down.sql")) return "golang-migrate";
  }
  return by_directory(dir, lower);
}

bool is_migration_path(std::string_view path) { return migration_framework(path).has_value(); }

namespace {

// The size is written by hand: one word more without raising it fails to compile, and a size too
// large leaves empty entries that would match an empty name.
constexpr std::array<std::string_view, 32> STOP_WORDS = {
    "ALL",  "ANY",     "AS",      "CASCADE", "CASE", "CROSS",  "DEFAULT", "DISTINCT", "EACH",     "FOR",  "FULL",
    "INNER", "LATERAL", "LEFT",   "NATURAL", "NO",   "NOT",    "NOWAIT",  "OF",       "ON",       "ONLY", "OUTER",
    "RESTRICT", "RIGHT", "ROW",   "SET",     "SKIP", "STRICT", "TABLE",   "USING",    "VALUES",   "WITH"};

// Entries must be in lower case, since only the tested name is lowered before the comparison.
constexpr std::array<std::string_view, 10> SYSTEM_TABLES = {
    "views",    "tables",           "columns",           "schemata",                "routines",
    "triggers", "key_column_usage", "table_constraints", "constraint_column_usage", "referential_constraints"};

// Catalog tables and the catalog views of information_schema.
bool is_system_table(std::string_view name) {
  const std::string lower = pt::ascii_lower(name);
  if (lower.size() >= 3 && lower.starts_with("pg_")) return true;
  if (lower.size() >= 7 && lower.starts_with("sqlite_")) return true;
  return std::find(SYSTEM_TABLES.begin(), SYSTEM_TABLES.end(), lower) != SYSTEM_TABLES.end();
}

bool is_stop_word(std::string_view name) {
  const std::string lower = pt::ascii_lower(name);
  for (std::string_view w : STOP_WORDS)
    if (pt::ascii_lower(w) == lower) return true;
  return false;
}

}  // namespace

// Tables from DDL hits go to the sink unfiltered; only names from statement_tables pass the stop
// word and system table checks. A path that migration_framework does not know is still labelled
// raw.
SqlMigration extract_sql_migration(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                   vesk_core::RepoId repo) {
  namespace de = data_entities;
  const std::string clean = de::blank_sql_noise(text);
  de::EntitySink sink(module, repo);
  SqlMigration out;
  for (const de::DdlHit& hit : de::scan_sql_ddl(clean)) {
    if (std::find(out.ddl.begin(), out.ddl.end(), hit.verb) == out.ddl.end()) out.ddl.push_back(hit.verb);
    sink.emit(de::DataEntityFlavor::Sql, hit.table);
  }
  const std::string_view all(clean);
  std::size_t start = 0;
  while (true) {
    // The last statement needs no semicolon: without one it runs to the end of the text, and the
    // loop stops after it.
    const std::size_t semi = all.find(';', start);
    const std::size_t stop = semi == std::string_view::npos ? all.size() : semi;
    for (const auto& [name, offset] : de::statement_tables(all.substr(start, stop - start)).tables) {
      (void)offset;
      if (is_stop_word(name) || is_system_table(name)) continue;
      sink.emit(de::DataEntityFlavor::Sql, name);
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  out.nodes = std::move(sink.nodes);
  out.edges = std::move(sink.edges);
  out.nav = std::move(sink.nav);
  out.framework = migration_framework(path).value_or("raw");
  return out;
}

// Verbs appear in the order in which the text first used them, and a lone dash stands for none, so
// the field is not left blank.
std::string SqlMigration::marker(std::string_view path) const {
  std::string verbs;
  for (std::size_t i = 0; i < ddl.size(); ++i) {
    if (i != 0) verbs += ',';
    verbs += ddl[i];
  }
  return fmt::format("[migrations] file={} framework={} tables={} ddl={}", path, framework, nodes.size(),
                     verbs.empty() ? "-" : verbs);
}

}  // namespace vesk_code_extractors::migrations
