// Migrations written in a framework's own DSL in code: a table of framework
// rows (gates, needles, argument shapes) searched as plain substrings.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_extractors/data/migrations.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::migrations {

namespace {

using vesk_core::ascii::is_word;
using vesk_core::ascii::is_html_space;

// Where a rule finds its table name. Call reads the first argument as a literal, Method reads a
// symbol or literal after a bare word with or without a parenthesis, and Keyword looks for a named
// argument.
enum class Shape { Call, Method, Keyword };

// keyword and separator are read only for Shape::Keyword. The needle of a Call must end in its
// opening parenthesis, because the name is read directly after it.
struct DslRule {
  std::string_view needle;
  Shape shape = Shape::Call;
  std::string_view keyword;
  char separator = 0;
};

// A row is searched only if the text holds at least one of its gates, so each needle needs a gate
// that is present whenever the needle matters. The spans point at the constant arrays below.
struct DslFramework {
  std::string_view label;
  std::span<const std::string_view> gates;
  std::span<const DslRule> rules;
};

// The rows as constants: every process scans with them, and building them
// made dozens of small lists at its first file.
constexpr DslRule call(std::string_view needle) { return {needle, Shape::Call, {}, 0}; }
constexpr DslRule method(std::string_view needle) { return {needle, Shape::Method, {}, 0}; }
// The separator is '=' for Python keyword arguments and ':' for C# named arguments.
constexpr DslRule keyword(std::string_view needle, std::string_view key, char separator) {
  return {needle, Shape::Keyword, key, separator};
}

constexpr std::string_view kAlembicGates[] = {"alembic"};
constexpr DslRule kAlembicRules[] = {call("op.create_table("), call("op.drop_table("), call("op.rename_table("),
                                     call("op.add_column("),   call("op.drop_column("), call("op.alter_column("),
                                     call("op.batch_alter_table(")};
constexpr std::string_view kDjangoGates[] = {"migrations."};
// For whole models the name argument is the model. For fields, indexes and constraints the model
// is in model_name, and name would give the field or index instead.
constexpr DslRule kDjangoRules[] = {
    keyword("migrations.CreateModel(", "name", '='),         keyword("migrations.DeleteModel(", "name", '='),
    keyword("migrations.AddField(", "model_name", '='),      keyword("migrations.RemoveField(", "model_name", '='),
    keyword("migrations.AlterField(", "model_name", '='),    keyword("migrations.RenameField(", "model_name", '='),
    keyword("migrations.AddIndex(", "model_name", '='),      keyword("migrations.AddConstraint(", "model_name", '=')};
constexpr std::string_view kRailsGates[] = {"ActiveRecord::"};
constexpr DslRule kRailsRules[] = {
    method("create_table"),   method("change_table"),   method("drop_table"),       method("rename_table"),
    method("add_column"),     method("remove_column"),  method("change_column"),    method("rename_column"),
    method("add_index"),      method("remove_index"),   method("add_reference"),    method("remove_reference"),
    method("add_timestamps"), method("add_foreign_key")};
// Most needles of this row contain Table with a capital T; schema.table( does not, so it is a gate
// of its own.
constexpr std::string_view kKnexGates[] = {"Table", "schema.table("};
constexpr DslRule kKnexRules[] = {call(".createTable("),      call(".createTableIfNotExists("), call(".alterTable("),
                                  call(".dropTable("),        call(".dropTableIfExists("),      call(".renameTable("),
                                  call("schema.table(")};
constexpr std::string_view kSequelizeGates[] = {"queryInterface."};
// createTable and its like are left out here: the knex row finds them by their leading dot and
// relabels them when the receiver is queryInterface.
constexpr DslRule kSequelizeRules[] = {
    call("queryInterface.addColumn("),    call("queryInterface.removeColumn("), call("queryInterface.changeColumn("),
    call("queryInterface.renameColumn("), call("queryInterface.addIndex("),     call("queryInterface.addConstraint(")};
constexpr std::string_view kLaravelGates[] = {"Schema::"};
constexpr DslRule kLaravelRules[] = {call("Schema::create("), call("Schema::table("), call("Schema::drop("),
                                     call("Schema::dropIfExists("), call("Schema::rename(")};
constexpr std::string_view kEfCoreGates[] = {"migrationBuilder."};
// AddColumn and AlterColumn end in '<' because a type argument stands before the parenthesis;
// kwarg_literal sees that '<' and skips ahead to the argument list.
constexpr DslRule kEfCoreRules[] = {
    keyword("migrationBuilder.CreateTable(", "name", ':'),     keyword("migrationBuilder.DropTable(", "name", ':'),
    keyword("migrationBuilder.RenameTable(", "name", ':'),     keyword("migrationBuilder.AddColumn<", "table", ':'),
    keyword("migrationBuilder.AlterColumn<", "table", ':'),    keyword("migrationBuilder.DropColumn(", "table", ':'),
    keyword("migrationBuilder.RenameColumn(", "table", ':'),   keyword("migrationBuilder.CreateIndex(", "table", ':'),
    keyword("migrationBuilder.AddForeignKey(", "table", ':'),  keyword("migrationBuilder.InsertData(", "table", ':')};
// Hits come out in the order of these rows, then of the rules in a row, then of their place in the
// text. The labels django and knex are also compared by name in scan_migration_dsl, so renaming
// one here turns off its special handling there.
constexpr DslFramework kDslTable[] = {
    {"alembic", kAlembicGates, kAlembicRules},       {"django", kDjangoGates, kDjangoRules},
    {"rails", kRailsGates, kRailsRules},             {"knex", kKnexGates, kKnexRules},
    {"sequelize", kSequelizeGates, kSequelizeRules}, {"laravel", kLaravelGates, kLaravelRules},
    {"efcore", kEfCoreGates, kEfCoreRules}};

std::span<const DslFramework> dsl_table() { return kDslTable; }

// A quoted literal at i: same closing quote, at most 129 bytes, no line feed.
std::optional<std::string> quoted_at(std::string_view s, std::size_t i) {
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'' && s[i] != '`')) return std::nullopt;
  const char q = s[i];
  // The bound also keeps an unclosed quote from being followed through the rest of the file. A
  // backslash has no special meaning here, and an empty literal gives an empty string rather than
  // no value.
  const std::size_t limit = std::min(s.size(), i + 1 + 130);
  for (std::size_t j = i + 1; j < limit; ++j) {
    if (s[j] == '\n') return std::nullopt;
    if (s[j] == q) {
      if (j - i - 1 > 129) return std::nullopt;
      return std::string(s.substr(i + 1, j - i - 1));
    }
  }
  return std::nullopt;
}

}  // namespace

// Gives nothing when the first argument is a variable or an expression, since no quote stands
// there.
std::optional<std::string> first_literal(std::string_view source, std::size_t at) {
  while (at < source.size() && is_html_space(source[at])) ++at;
  return quoted_at(source, at);
}

// Walks the argument list that starts at `at`, looking for the keyword at its top level. The
// keyword has to start within 4096 bytes, which caps the cost on a call that is never closed; its
// value may lie past that window.
std::optional<std::string> kwarg_literal(std::string_view source, std::size_t at, std::string_view keyword,
                                         char separator) {
  if (at > source.size() || keyword.empty()) return std::nullopt;
  const std::size_t end = std::min(source.size(), at + 4096);
  // With AddColumn<string>(table: "users"), `at` points at string. The parenthesis is 7 bytes on,
  // so the walk starts 8 bytes on, at table. Without this step the ')' of the call would still be
  // matched against the '(' and the keyword would seem nested.
  if (at > 0 && source[at - 1] == '<') {
    const std::size_t open = source.substr(at, end - at).find('(');
    if (open == std::string_view::npos) return std::nullopt;
    at += open + 1;
  }
  std::size_t depth = 0;
  for (std::size_t i = at; i < end; ++i) {
    const char c = source[i];
    // Text inside a literal is stepped over, so a bracket or keyword in it counts for nothing. A
    // backslash takes the next byte with it, so an escaped quote does not end the literal.
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < end && source[j] != c) {
        if (source[j] == '\\') ++j;
        ++j;
      }
      i = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      // A closing bracket at depth 0 ends the call itself, so a keyword after it belongs to other
      // code.
      if (depth == 0) return std::nullopt;
      --depth;
      continue;
    }
    // Only depth 0 counts: a name= inside a nested field constructor is not an argument of this
    // call. The first byte is compared before the substring to keep the common case cheap.
    if (depth != 0 || c != keyword[0] || source.substr(i, keyword.size()) != keyword) continue;
    // Whole words only: names must not pass for name, nor may a longer word that ends in it.
    if (i > 0 && is_word(source[i - 1])) continue;
    const std::size_t after = i + keyword.size();
    if (after < source.size() && is_word(source[after])) continue;
    std::size_t k = after;
    while (k < source.size() && (source[k] == ' ' || source[k] == '\t')) ++k;
    // A doubled separator is refused, so name == "x" is not read as an argument. Once the
    // separator fits, the answer is final: a value that is not a literal gives nothing, and no
    // later keyword is tried.
    if (k < source.size() && source[k] == separator && !(k + 1 < source.size() && source[k + 1] == separator))
      return first_literal(source, k + 1);
  }
  return std::nullopt;
}

// Narrows the work in three steps: gates choose the rows, a second pass tells which needles are
// present, and only those are searched one by one. A hit needs a readable name that
// canonical_sql_name accepts. Repeated tables are kept, since dsl_markers counts distinct ones
// itself.
std::vector<DslTable> scan_migration_dsl(std::string_view s) {
  // Every row's gates, found in the scanners' shared pass (most files open
  // none), and where each row's gates begin among them.
  // The rules' needles too: a file that opens a gate ("ActiveRecord::" opens
  // the Rails row in most of a Rails tree) holds few of its row's needles,
  // and a needle it lacks is not searched for.
  struct RowGates {
    // Each list has one entry more than there are rows, so row r owns the range from begin[r] up
    // to begin[r + 1]. The gate counts 1, 1, 1, 2, 1, 1, 1 give 0, 1, 2, 3, 5, 6, 7, 8.
    std::vector<std::size_t> begin, rule_begin;
    std::optional<vesk_core::MultiFind> finder, rule_finder;
  };
  // Built once, on the first call; the language makes concurrent first calls wait for it.
  static const RowGates gates = [] {
    RowGates g;
    std::vector<std::string_view> all, needles;
    for (const DslFramework& row : dsl_table()) {
      g.begin.push_back(all.size());
      all.insert(all.end(), row.gates.begin(), row.gates.end());
      // Needles are appended in rule order, so rule k of row r has its flag at rule_begin[r] + k
      // below.
      g.rule_begin.push_back(needles.size());
      for (const DslRule& rule : row.rules) needles.push_back(rule.needle);
    }
    g.begin.push_back(all.size());
    g.rule_begin.push_back(needles.size());
    g.finder.emplace(all, false, vesk_core::MultiFind::Pass::shared);
    g.rule_finder.emplace(needles, false, vesk_core::MultiFind::Pass::shared);
    return g;
  }();
  const std::vector<bool> held = gates.finder->present(s);
  std::optional<std::vector<bool>> has_needle;  // found on the first open gate
  std::vector<DslTable> out;
  for (std::size_t r = 0; r < dsl_table().size(); ++r) {
    const DslFramework& row = dsl_table()[r];
    const auto first = held.begin() + static_cast<std::ptrdiff_t>(gates.begin[r]);
    const auto last = held.begin() + static_cast<std::ptrdiff_t>(gates.begin[r + 1]);
    if (std::find(first, last, true) == last) continue;
    if (!has_needle) has_needle = gates.rule_finder->present(s);
    // Remembers where this row's hits begin, so that the Django step further down leaves the hits
    // of earlier rows alone.
    const std::size_t row_start = out.size();
    for (std::size_t k = 0; k < row.rules.size(); ++k) {
      const DslRule& rule = row.rules[k];
      if (!(*has_needle)[gates.rule_begin[r] + k]) continue;
      const std::string_view needle = rule.needle;
      for (std::size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + needle.size())) {
        const std::size_t after = at + needle.size();
        // A needle must not start inside a longer word: loop.drop_table( is not op.drop_table(.
        // Needles with a leading dot are exempt, because their receiver's name stands right before
        // them.
        if (needle[0] != '.' && at > 0 && is_word(s[at - 1])) continue;
        if (rule.shape == Shape::Method) {
          if (at > 0) {
            const char b = s[at - 1];
            // Refuses a call on some receiver, a symbol and a variable of the same name, such as
            // t.add_index or :add_index.
            if (b == '$' || b == '.' || b == ':' || b == '@') continue;
          }
          // Refuses longer names that merely begin with the needle, such as add_index_options, and
          // a needle at the very end of the text.
          if (after >= s.size() || (s[after] != '\t' && s[after] != ' ' && s[after] != '(')) continue;
        }
        std::optional<std::string> name;
        if (rule.shape == Shape::Call) {
          name = first_literal(s, after);
        } else if (rule.shape == Shape::Method) {
          std::size_t i = after;
          while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
          if (i < s.size() && s[i] == '(') {
            ++i;
            while (i < s.size() && is_html_space(s[i])) ++i;
          }
          // create_table :users gives users, with the colon dropped. A colon followed by anything
          // but a letter or underscore falls through to quoted_at, which finds no quote there and
          // gives nothing.
          if (i < s.size() && s[i] == ':' && i + 1 < s.size() &&
              ((s[i + 1] >= 'a' && s[i + 1] <= 'z') || (s[i + 1] >= 'A' && s[i + 1] <= 'Z') || s[i + 1] == '_')) {
            std::size_t j = i + 1;
            while (j < s.size() && is_word(s[j])) ++j;
            name = std::string(s.substr(i + 1, j - i - 1));
          } else {
            name = quoted_at(s, i);
          }
        } else {
          name = kwarg_literal(s, after, rule.keyword, rule.separator);
        }
        if (!name) continue;
        auto canon = data_entities::canonical_sql_name(*name);
        if (!canon) continue;
        std::string_view label = row.label;
        // TypeORM and Sequelize share these method names with Knex, so the word before the dot
        // decides. For this.queryRunner.createTable( the walk back stops at the earlier dot and
        // finds queryRunner, giving typeorm.
        if (label == "knex") {
          std::size_t w = at;
          while (w > 0 && is_word(s[w - 1])) --w;
          const std::string_view before = s.substr(w, at - w);
          if (before == "queryRunner") label = "typeorm";
          else if (before == "queryInterface") label = "sequelize";
        }
        out.push_back(DslTable{std::move(*canon), label});
      }
    }
    // Django operations may spell one model in different cases. With CreateModel(name="User") and
    // AddField(model_name="user"), the hit for user is rewritten to User, so both count as one
    // table.
    if (row.label == "django") {
      std::vector<std::string> models;
      for (std::string_view needle : {std::string_view("migrations.CreateModel("),
                                      std::string_view("migrations.DeleteModel(")}) {
        for (std::size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + needle.size()))
          if (auto n = kwarg_literal(s, at + needle.size(), "name", '=')) models.push_back(std::move(*n));
      }
      // Folds ASCII letters only; other bytes stay as they are and must match exactly.
      auto lower = [](std::string_view v) {
        std::string l(v);
        for (char& c : l)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return l;
      };
      // The first two distinct spellings per lower-cased name are all a hit
      // can need: the first that differs from its own spelling wins.
      std::unordered_map<std::string, std::vector<std::string>> spellings;
      for (const std::string& m : models) {
        auto& v = spellings[lower(m)];
        if (v.size() < 2 && std::find(v.begin(), v.end(), m) == v.end()) v.push_back(m);
      }
      for (std::size_t h = row_start; h < out.size(); ++h) {
        const auto it = spellings.find(lower(out[h].table));
        if (it == spellings.end()) continue;
        for (const std::string& m : it->second) {
          if (m != out[h].table) {
            out[h].table = m;
            break;
          }
        }
      }
    }
  }
  return out;
}

namespace {
// An empty text makes the finder above and holds no table.
const vesk_core::MultiFind::Early migration_dsl_finder_early([] { scan_migration_dsl({}); });
}  // namespace

// Gives one line per framework, in the order of their first hits, counting each table once. Two
// knex hits on users and one typeorm hit on orders give two lines, both with tables=1.
std::vector<std::string> dsl_markers(const std::vector<DslTable>& hits) {
  std::vector<std::string_view> labels;
  for (const DslTable& h : hits)
    if (std::find(labels.begin(), labels.end(), h.framework) == labels.end()) labels.push_back(h.framework);
  std::vector<std::string> out;
  for (std::string_view label : labels) {
    std::unordered_set<std::string_view> tables;
    for (const DslTable& h : hits)
      if (h.framework == label) tables.insert(h.table);
    out.push_back(fmt::format("[migrations] dsl framework={} tables={}", label, tables.size()));
  }
  return out;
}

}  // namespace vesk_code_extractors::migrations
