/*
 * Decides from a path alone which migration tool an SQL file belongs to; the file itself is not
 * opened. migration_framework turns backslashes into slashes, tries the file name patterns first
 * and falls back to by_directory, so a telling name beats its folder. The results are views of
 * string literals, so they outlive the local path copy.
 */
#include "vesk/code_extractors/migrations.h"

#include <string>
#include <vector>

#include "vesk/code_domain/path_text.h"

namespace vesk_code_extractors::migrations {

namespace pt = vesk_code_domain::path_text;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// V<digit>[digits . _]*__<something>.sql, or the same with U.
bool is_flyway_versioned(std::string_view name) {
  if (name.size() < 2 || (name[0] != 'V' && name[0] != 'U') || !is_digit(name[1])) return false;
  // The caller has already checked the ".sql" ending, so name has at least four characters and the
  // subtraction can't wrap.
  const std::string_view body = name.substr(0, name.size() - 4);  // without ".sql"
  const std::size_t sep = body.find("__");
  if (sep == std::string_view::npos || sep < 2) return false;
  for (std::size_t i = 2; i < sep; ++i) {
    const char c = body[i];
    if (!is_digit(c) && c != '.' && c != '_') return false;
  }
  // Some text has to follow the separator: "V1__a.sql" passes with 4 < 5, "V1__.sql" fails with 4
  // < 4.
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
  // The first db folder with a known child decides, so "db/changelog/migrations" is liquibase, not
  // raw.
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
  std::string path(raw_path);
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string::npos ? std::string_view{} : std::string_view(path).substr(0, slash);
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty()) return std::nullopt;
  const std::string lower = pt::ascii_lower(name);
  if (lower != ".sql") {
    // Seven characters are just "R__" plus ".sql", so a longer name has a description.
    if (name.starts_with("R__") && name.size() > 7) return "flyway";
    if (is_flyway_versioned(name)) return "flyway";
    if (lower.ends_with(".up.sql") || lower.ends_with(".down.sql")) return "golang-migrate";
  }
  return by_directory(dir, lower);
}

bool is_migration_path(std::string_view path) { return migration_framework(path).has_value(); }

}  // namespace vesk_code_extractors::migrations
