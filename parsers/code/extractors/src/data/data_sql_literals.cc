// SQL statements that code writes as string literals, possibly joined over
// several literals: which groups are SQL, their tables with a read or write
// verb from the word in front, and the tables their DDL defines.
#include <algorithm>
#include <array>

#include "vesk/code_extractors/data/data_entities.h"
#include "data_text.h"
#include "vesk/core/json.h"

namespace vesk_code_extractors::data_entities {

namespace {

using namespace text;

// Picks the SQL statements out of joined string literals and reports their tables to the entity
// sink. A group of literals qualifies by its first keyword or by a parenthesised SELECT; it is
// then joined, blanked of noise and tested again more strictly. Accepted statements carry the
// blanked text for scanning and the segments that turn a position in it back into a file offset,
// so blanking here replaces bytes and never removes them. The scan makes two passes over the
// statements, table accesses first and DDL second, and both share one record of tables seen.
constexpr std::array<std::string_view, 11> STATEMENT_KEYWORDS = {
    "DROP", "WITH", "MERGE", "ALTER", "CREATE", "DELETE", "INSERT", "SELECT", "UPDATE", "REPLACE", "TRUNCATE"};
constexpr std::array<std::string_view, 14> CREATE_MODIFIERS = {
    "OR",        "REPLACE",      "GLOBAL",   "LOCAL",   "TEMP",    "TEMPORARY", "UNLOGGED",
    "VIRTUAL",   "UNIQUE",       "CLUSTERED", "NONCLUSTERED", "FULLTEXT", "SPATIAL", "MATERIALIZED"};

// A cheap first test on a raw literal. Passing it only earns the group a join; keyword_accepts
// then checks the words that follow.
bool is_statement_keyword(std::string_view w) {
  for (std::string_view k : STATEMENT_KEYWORDS)
    if (eq_ci(w, k)) return true;
  return false;
}

// Whether the whole word occurs in t from `from`.
bool has_word_after(std::string_view t, std::size_t from, std::string_view word) {
  // The word must not be empty, as its first letter is read. Both neighbours are checked, so the
  // "set" inside "offset" does not count as SET.
  for (std::size_t k = from; k + word.size() <= t.size(); ++k) {
    if (lower(t[k]) != lower(word[0]) || !eq_ci(t.substr(k, word.size()), word)) continue;
    if (k > 0 && is_word(t[k - 1])) continue;
    if (k + word.size() < t.size() && is_word(t[k + word.size()])) continue;
    return true;
  }
  return false;
}

// Decides from the first words whether the text has the shape of a statement, since words such as
// "select" or "update" also open ordinary sentences. SELECT needs a later FROM and UPDATE a later
// SET; the other verbs need a fixed word or a CTE header close behind them.
bool keyword_accepts(std::string_view text) {
  std::size_t pos = skip_blanks(text, 0, "--");
  std::size_t end = pos;
  const std::string_view w1 = word_from(text, pos, end);
  if (w1.empty()) return false;
  pos = end;
  std::size_t p2 = pos;
  const std::string_view w2 = next_word(text, p2);
  if (eq_ci(w1, "DROP") || eq_ci(w1, "ALTER")) return eq_ci(w2, "TABLE");
  // Without TABLE, the verb must be written in capitals and be followed by a word: "TRUNCATE logs"
  // passes and "truncate logs" does not.
  if (eq_ci(w1, "TRUNCATE")) return eq_ci(w2, "TABLE") || (!w2.empty() && w1 == "TRUNCATE");
  if (eq_ci(w1, "WITH")) return cte_at(text, end).has_value();
  if (eq_ci(w1, "MERGE") || eq_ci(w1, "REPLACE")) return eq_ci(w2, "INTO");
  if (eq_ci(w1, "DELETE")) return eq_ci(w2, "FROM");
  if (eq_ci(w1, "INSERT")) {
    if (eq_ci(w2, "INTO")) return true;
    std::size_t p3 = p2;
    const std::string_view w3 = next_word(text, p3);
    if (eq_ci(w2, "IGNORE")) return eq_ci(w3, "INTO");
    // The word after OR is not checked, only the one after it: in "INSERT OR REPLACE INTO t", w3
    // is REPLACE and the fourth word is INTO.
    if (eq_ci(w2, "OR")) {
      std::size_t p4 = p3;
      return eq_ci(next_word(text, p4), "INTO");
    }
    return false;
  }
  if (eq_ci(w1, "SELECT")) return has_word_after(text, end, "FROM");
  if (eq_ci(w1, "UPDATE")) return has_word_after(text, end, "SET");
  if (eq_ci(w1, "CREATE")) {
    std::size_t p = pos;
    std::string_view w = next_word(text, p);
    // Up to four modifiers are skipped, in whatever order. "CREATE OR REPLACE GLOBAL TEMPORARY
    // TABLE" uses up all four and ends on TABLE, which is accepted.
    for (int skipped = 0; skipped < 4; ++skipped) {
      bool modifier = false;
      for (std::string_view m : CREATE_MODIFIERS) modifier = modifier || (w.size() < 16 && eq_ci(w, m));
      if (!modifier) break;
      w = next_word(text, p);
    }
    return eq_ci(w, "VIEW") || eq_ci(w, "INDEX") || eq_ci(w, "TABLE");
  }
  return false;
}

// Everything but the parenthesised SELECTs blanked (line feeds kept).
std::string keep_subqueries(std::string_view t) {
  std::vector<bool> keep(t.size(), false);
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '(') {
      ++i;
      continue;
    }
    std::size_t p = i + 1;
    if (!eq_ci(next_word(t, p), "SELECT")) {
      ++i;
      continue;
    }
    // Counts parentheses to the one that closes this SELECT, so nested subqueries are kept along
    // with it. If none closes it, j stops at the end of the text and the rest is kept.
    std::size_t depth = 0, j = i;
    for (; j < t.size(); ++j) {
      if (t[j] == '(') ++depth;
      else if (t[j] == ')' && --depth == 0) break;
    }
    const std::size_t stop = std::min(t.size(), j + 1);
    for (std::size_t k = i; k < stop; ++k) keep[k] = true;
    i = stop;
  }
  // The copy keeps its length, so positions in it still map through the group's segments.
  std::string out(t);
  for (std::size_t k = 0; k < out.size(); ++k)
    if (!keep[k] && out[k] != '\n') out[k] = ' ';
  if (!vesk_core::json::is_valid_utf8(out)) return std::string(t);
  return out;
}

// Looks for %q, %v or %w, with an optional + or # after the percent sign; %s and %d do not count.
// The caller passes text whose single-quoted strings are normally blanked, so LIKE '%value' does
// not trigger it.
bool has_format_placeholder(std::string_view t) {
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] != '%') continue;
    std::size_t j = i + 1;
    if (t[j] == '+' || t[j] == '#') ++j;
    if (j < t.size() && (t[j] == 'q' || t[j] == 'v' || t[j] == 'w')) return true;
  }
  return false;
}

// Catches sentences that pass the keyword test: "Select a file from the list." has SELECT and a
// later FROM, but its last visible character is a full stop.
bool is_prose(std::string_view t) {
  std::size_t e = t.size();
  while (e > 0 && is_ws(t[e - 1])) --e;
  return e > 0 && (t[e - 1] == '!' || t[e - 1] == '.');
}

// The word ending right before `e` (after stepping back over white space).
std::string_view word_before(std::string_view t, std::size_t& e) {
  while (e > 0 && is_ws(t[e - 1])) --e;
  const std::size_t stop = e;
  while (e > 0 && is_word(t[e - 1])) --e;
  return t.substr(e, stop - e);
}

// Walks back from the table name to the words in front of it. In INSERT INTO "app"."users" the
// position is that of users; the loop steps over the quotes, the dot and app, stops at the space,
// and INTO then gives Write. FROM needs one more word, as DELETE FROM writes and any other FROM
// reads.
AccessVerb table_verb(std::string_view t, std::size_t position) {
  std::size_t e = std::min(position, t.size());
  while (e > 0) {
    const char c = t[e - 1];
    if (is_word(c) || c == '"' || c == '$' || c == '.' || c == '[' || c == '\\' || c == ']' || c == '`') --e;
    else break;
  }
  std::string_view w = word_before(t, e);
  if (eq_ci(w, "ONLY") || eq_ci(w, "LATERAL")) w = word_before(t, e);
  if (eq_ci(w, "UPDATE") || eq_ci(w, "INTO")) return AccessVerb::Write;
  if (eq_ci(w, "JOIN")) return AccessVerb::Read;
  if (eq_ci(w, "FROM")) return eq_ci(word_before(t, e), "DELETE") ? AccessVerb::Write : AccessVerb::Read;
  return AccessVerb::Unspecified;
}

// The first sighting of a name fixes its offset. Both lists grow together, so entry i of
// table_offsets belongs to entry i of tables.
void note_table(ScanStats& stats, const std::string& name, std::size_t offset) {
  if (!stats.table_set.insert(name).second) return;
  stats.tables.emplace_back(name, 0);
  stats.table_offsets.push_back(offset);
}

}  // namespace

std::vector<SqlStmt> sql_statements(std::string_view source, const JoinedLiterals& jl, ScanStats& stats) {
  std::vector<SqlStmt> out;
  for (const auto& [first, last] : jl.groups()) {
    // 1. Group test.
    bool keyword = false, decided = false;
    // The first literal with something other than blanks and comments decides for the whole group;
    // those before it that hold only blanks are passed over.
    for (std::size_t i = first; i < last && !decided; ++i) {
      const Lit& l = jl.lits[i];
      const std::string_view body = source.substr(l.body_start, l.body_end - l.body_start);
      const std::size_t p = skip_blanks(body, 0, "--");
      if (p >= body.size()) continue;
      std::size_t end = p;
      keyword = is_statement_keyword(word_from(body, p, end));
      decided = true;
    }
    if (!keyword) {
      bool any = false;
      // Without a leading keyword, one single literal must hold both the "(select" and its FROM
      // for the group to go on.
      for (std::size_t i = first; i < last && !any; ++i) {
        const Lit& l = jl.lits[i];
        any = has_subquery(source.substr(l.body_start, l.body_end - l.body_start));
      }
      if (!any) continue;
    }
    // 2. Texts.
    GroupText g = join_group(source, jl.lits.data() + first, jl.joints.data() + first, last - first);
    std::string text = blank_sql_noise(blank_escapes(g.text));
    // 3-5.
    if (keyword) {
      if (!keyword_accepts(text)) continue;
      if (is_prose(text)) continue;
    } else {
      // Asked again on the blanked text, because the raw hit may have been inside a comment or a
      // quoted value.
      if (!has_subquery(text)) continue;
      if (is_prose(text)) continue;
      // Must follow the prose test: this blanks what lies outside the subqueries, including a
      // closing full stop that the test looks for.
      text = keep_subqueries(text);
    }
    // 6. Format placeholders.
    if (has_format_placeholder(text)) {
      ++stats.rejected_fmt;
      continue;
    }
    out.push_back(SqlStmt{std::move(g.text), std::move(text), std::move(g.segments)});
  }
  stats.sql += out.size();
  return out;
}

void scan_sql_literals(std::string_view source, const JoinedLiterals& jl, EntitySink& sink, ScanStats& stats) {
  stats.literals = jl.lits.size();
  const std::vector<SqlStmt> stmts = sql_statements(source, jl, stats);
  for (const SqlStmt& st : stmts) {
    StatementTables tables = statement_tables(st.text);
    stats.ctes += tables.ctes;
    stats.rejected_fn += tables.rejected_fn;
    for (const auto& [name, position] : tables.tables) {
      const std::size_t offset = file_offset(st.segments, position);
      note_table(stats, name, offset);
      sink.access(DataEntityFlavor::Sql, name, offset, table_verb(st.text, position));
    }
  }
  // Runs after the access pass, so a table that is both used and defined keeps the offset of its
  // first use.
  for (const SqlStmt& st : stmts) {
    for (const DdlHit& hit : scan_sql_ddl(st.text)) {
      // The hit is built from a kind and a name, without a position, so the first occurrence of
      // the name in the statement supplies the offset.
      const std::size_t found = st.text.find(hit.table);
      const std::size_t offset = file_offset(st.segments, found == std::string::npos ? 0 : found);
      note_table(stats, hit.table, offset);
      // The kind of the hit is not consulted: index, alter, drop and truncate hits declare their
      // table just as create does.
      if (auto id = sink.emit(DataEntityFlavor::Sql, hit.table)) sink.declare(*id);
    }
  }
}

}  // namespace vesk_code_extractors::data_entities
