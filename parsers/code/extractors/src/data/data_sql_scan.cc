// Hand-written SQL text scanners: noise blanking, identifiers, canonical table
// names, common table expressions, subqueries, statement tables and DDL. No
// grammar and no tokens: bytes, whole-word keywords compared without ASCII
// case, offsets into the text given.
#include <algorithm>
#include <array>
#include <vector>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/data/data_entities.h"
#include "data_text.h"
#include "vesk/core/json.h"

namespace vesk_code_extractors::data_entities {

namespace {

using namespace text;

// Scans SQL text byte by byte for the tables it uses and the tables its DDL names. Callers blank
// the noise first, because the scanners would otherwise read keywords inside comments and string
// values. Names go through two steps: an identifier reader finds the last part of a qualified name
// and its offsets, then canonicalisation rejects what cannot be a plain table name. Table
// extraction collects CTE names before it looks at FROM, JOIN, INTO and UPDATE, and drops those
// names at the end. The DDL scanner works alone, one keyword at a time.
constexpr std::array<std::string_view, 46> RESERVED = {
    "SELECT", "WHERE", "AND",     "OR",      "IF",     "EXISTS",   "NULL",  "TRUE",   "FALSE", "FROM",
    "JOIN",   "INTO",  "LATERAL", "SET",     "ONLY",   "VALUES",   "UNNEST", "DUAL",  "TABLE", "ALL",
    "ANY",    "AS",    "CASCADE", "CASE",    "CROSS",  "DEFAULT",  "DISTINCT", "EACH", "FOR",   "FULL",
    "INNER",  "LEFT",  "NATURAL", "NO",      "NOT",    "NOWAIT",   "OF",    "ON",     "OUTER", "RESTRICT",
    "RIGHT",  "ROW",   "SKIP",    "STRICT",  "USING",  "WITH"};

// Stops a keyword that follows a table keyword from passing as a table. In "ON CONFLICT DO UPDATE
// SET x = 1", UPDATE is followed by SET, which is rejected here.
bool is_reserved(std::string_view w) {
  for (std::string_view r : RESERVED)
    if (eq_ci(w, r)) return true;
  return false;
}

// One identifier part at i: the content span and the offset after it.
struct Part {
  std::size_t start = 0, len = 0, after = 0;
};
// None means that no identifier starts here; Fail means that a quote opened and found no close
// within the limit. The difference matters after a dot, where None keeps the parts read so far and
// Fail discards the whole name.
enum class PartRead { Ok, None, Fail };
PartRead read_part(std::string_view t, std::size_t i, Part& part) {
  // Steps over the backslash of a quote escaped in the host literal, as in \"users\". The matching
  // backslash before the closing quote is cut from the content further down.
  if (i < t.size() && t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == '"' || t[i + 1] == '`')) ++i;
  if (i >= t.size()) return PartRead::None;
  const char c = t[i];
  if (c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    // The closing quote must lie within 130 bytes of the opening one, which keeps a stray quote
    // from taking in the rest of the text.
    const std::size_t limit = std::min(t.size(), i + 1 + 130);
    for (std::size_t j = i + 1; j < limit; ++j) {
      if (t[j] != close) continue;
      std::size_t content_end = j;
      if (content_end > i + 1 && t[content_end - 1] == '\\') --content_end;
      if (content_end - (i + 1) > 129) return PartRead::Fail;
      part = Part{i + 1, content_end - (i + 1), j + 1};
      return PartRead::Ok;
    }
    return PartRead::Fail;
  }
  // The dollar sign is read as part of the name, so a parameter such as $1 is taken whole;
  // canonical_sql_name then rejects it for the sign.
  std::size_t j = i;
  while (j < t.size() && (is_word(t[j]) || t[j] == '$')) ++j;
  if (j == i) return PartRead::None;
  part = Part{i, j - i, j};
  return PartRead::Ok;
}

// Reads the parts of a possibly qualified name from i (no white space skip).
std::optional<SqlIdent> read_parts(std::string_view t, std::size_t i) {
  // Only the last part survives: "public.users" yields users with the offset of its "u". For
  // "users." nothing follows the dot, so users is returned with its end at the dot.
  std::optional<Part> last;
  std::size_t dot_at = 0;
  while (true) {
    Part p;
    const PartRead r = read_part(t, i, p);
    if (r == PartRead::Fail) return std::nullopt;
    if (r == PartRead::None) {
      if (!last) return std::nullopt;
      return SqlIdent{t.substr(last->start, last->len), last->start, dot_at};
    }
    last = p;
    if (p.after < t.size() && t[p.after] == '.') {
      dot_at = p.after;
      i = p.after + 1;
      continue;
    }
    return SqlIdent{t.substr(p.start, p.len), p.start, p.after};
  }
}

}  // namespace

// Overwrites single-quoted strings and comments with spaces. Length and line feeds stay as they
// were, so an offset in the result is also an offset in the input.
std::string blank_sql_noise(std::string_view text) {
  std::string out(text);
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Quoted identifiers are stepped over unchanged, since they may be table names, and a "--" or
    // an apostrophe inside them opens nothing. An unclosed one leaves the rest of the text as it
    // is.
    if (c == '"' || c == '`') {
      const std::size_t close = text.find(c, i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (c == '\'') {
      // Backslash escapes count only in an E'...' string, where the E is not the tail of a longer
      // word: the E of LIKE'x' does not qualify. A doubled quote needs no case of its own, as
      // 'it''s' is blanked as two strings side by side.
      const bool escape = i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E') && (i == 1 || !is_word(text[i - 2]));
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '\'') {
        if (escape && text[j] == '\\') ++j;
        ++j;
      }
      // A backslash as the last byte can carry j past the end, and an unclosed string leaves j at
      // the end, so the range is clamped.
      const std::size_t end = std::min(text.size(), j + 1);
      blank(i, end);
      i = end;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const std::size_t lf = text.find('\n', i);
      const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      blank(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  // If the blanked copy is not valid UTF-8, the input comes back unblanked, so callers cannot
  // count on the noise being gone.
  if (!vesk_core::json::is_valid_utf8(out)) return std::string(text);
  return out;
}

// Skips leading white space, then reads a bare, quoted or qualified name. The result holds a view
// into the text given, not a copy.
std::optional<SqlIdent> read_sql_ident(std::string_view text, std::size_t at) {
  return read_parts(text, skip_ws(text, at));
}

// Trims the name, limits it to 128 bytes and keeps what follows the last dot, in its original
// case. A quoted "app.users" arrives here as one part and becomes users. Spaces, dollar signs and
// other non-word characters in that part reject it, as does an empty part after a final dot.
std::optional<std::string> canonical_sql_name(std::string_view name) {
  name = vesk_code_domain::unicode_ws::trim(name);
  if (name.empty() || name.size() > 128) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  const std::string_view part = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (!is_word(c)) return std::nullopt;
  if (is_reserved(part)) return std::nullopt;
  return std::string(part);
}

bool has_subquery(std::string_view text) {
  // The first "(select" decides: a later one has less text after it, so the
  // search for FROM never needs to restart.
  for (std::size_t i = text.find('('); i != std::string_view::npos; i = text.find('(', i + 1)) {
    std::size_t w = skip_ws(text, i + 1);
    std::size_t end = w;
    const std::string_view word = word_from(text, w, end);
    if (!eq_ci(word, "select")) continue;
    // FROM must stand as a whole word, so from_date does not count. It may come anywhere after the
    // SELECT, even past the closing parenthesis.
    for (std::size_t k = end; k + 4 <= text.size(); ++k) {
      if (lower(text[k]) != 'f' || !eq_ci(text.substr(k, 4), "from")) continue;
      if (k > 0 && is_word(text[k - 1])) continue;
      if (k + 4 < text.size() && is_word(text[k + 4])) continue;
      return true;
    }
    return false;
  }
  return false;
}

// Checks for a CTE header right after WITH or a comma and returns the span of its name. The whole
// form up to the opening parenthesis of the body must be there, as in "t(a, b) AS NOT MATERIALIZED
// (". Names must be unquoted and must not begin with a digit.
std::optional<std::pair<std::size_t, std::size_t>> cte_at(std::string_view text, std::size_t at) {
  std::size_t pos = at;
  std::size_t start = skip_ws(text, pos);
  std::string_view w = next_word(text, pos);
  if (eq_ci(w, "recursive")) {
    if (skip_ws(text, pos) >= text.size()) return std::nullopt;
    // The start is taken again because the name now follows RECURSIVE; the span must cover the
    // name alone.
    start = skip_ws(text, pos);
    w = next_word(text, pos);
  }
  if (w.empty() || (w[0] >= '0' && w[0] <= '9')) return std::nullopt;
  const std::pair<std::size_t, std::size_t> span{start, start + w.size()};
  std::size_t i = skip_ws(text, pos);
  if (i < text.size() && text[i] == '(') {
    // The column list must close within the 511 bytes after its opening parenthesis, or this is
    // not taken as a CTE.
    const std::size_t close = text.substr(i + 1, 511).find(')');
    if (close == std::string_view::npos) return std::nullopt;
    pos = i + 1 + close + 1;
  }
  if (!eq_ci(next_word(text, pos), "as")) return std::nullopt;
  // The probe reads ahead and pos moves only on a match, so a missing NOT or MATERIALIZED consumes
  // nothing.
  std::size_t probe = pos;
  if (eq_ci(next_word(text, probe), "not")) pos = probe;
  probe = pos;
  if (eq_ci(next_word(text, probe), "materialized")) pos = probe;
  i = skip_ws(text, pos);
  if (i < text.size() && text[i] == '(') return span;
  return std::nullopt;
}

// Returns table names with the offsets of their last parts. Repeated names stay in the list, so
// the caller can judge each use by the words in front of it.
StatementTables statement_tables(std::string_view s) {
  StatementTables out;
  std::vector<std::string> ctes;
  auto add_cte = [&](std::size_t at) {
    if (auto span = cte_at(s, at)) {
      std::string name(s.substr(span->first, span->second - span->first));
      for (char& c : name) c = lower(c);
      if (std::find(ctes.begin(), ctes.end(), name) == ctes.end()) ctes.push_back(std::move(name));
    }
  };
  // Pass 1: CTE names.
  for (std::size_t i = 0; i < s.size();) {
    // A comma may introduce a further CTE, as in "WITH a AS (...), b AS (...)". Commas in column
    // lists are probed too and normally fail for want of "name AS (".
    if (s[i] == ',') {
      add_cte(i + 1);
      ++i;
    } else if (is_word(s[i])) {
      std::size_t end = i;
      const std::string_view w = word_from(s, i, end);
      if (eq_ci(w, "with")) add_cte(end);
      i = end;
    } else {
      ++i;
    }
  }
  out.ctes = ctes.size();
  // Pass 2: tables.
  std::vector<bool> stack;
  // The last word read, whatever punctuation came after it. It is used to spot IS DISTINCT FROM,
  // whose FROM names no table.
  std::string_view prev_word;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '(') {
      // One entry per open parenthesis, which turns true once a SELECT, DELETE or UPDATE is seen
      // directly inside it. In "(SELECT EXTRACT(YEAR FROM ts) FROM t)" the inner entry is still
      // false at the first FROM, which is rejected; after the pop the outer entry is true and t is
      // taken.
      stack.push_back(false);
      ++i;
      continue;
    }
    if (c == ')') {
      if (!stack.empty()) stack.pop_back();
      ++i;
      continue;
    }
    if (!is_word(c)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    const std::string_view w = word_from(s, i, end);
    const std::string_view before = prev_word;
    prev_word = w;
    i = end;
    bool table_kw = false, fn_check = false, from_rule = false;
    if (eq_ci(w, "select") || eq_ci(w, "delete")) {
      if (!stack.empty()) stack.back() = true;
      continue;
    }
    if (eq_ci(w, "update")) {
      if (!stack.empty()) stack.back() = true;
      table_kw = true;
    } else if (eq_ci(w, "into")) {
      table_kw = true;
    } else if (eq_ci(w, "join")) {
      // JOIN and FROM can be followed by a function call, so a "(" after the name rules it out.
      // INTO is not checked this way, because INTO t (a, b) has a column list there.
      table_kw = fn_check = true;
    } else if (eq_ci(w, "from")) {
      table_kw = fn_check = from_rule = true;
    }
    if (!table_kw) continue;
    if (end >= s.size()) continue;
    const char after = s[end];
    // White space must follow the keyword. table_verb relies on this gap when it steps back from
    // the name to the keyword.
    if (after != '\t' && after != '\n' && after != '\r' && after != ' ') continue;
    if (from_rule && ((!stack.empty() && !stack.back()) || eq_ci(before, "distinct"))) {
      ++out.rejected_fn;
      continue;
    }
    auto ident = read_sql_ident(s, end);
    if (!ident) continue;
    // ONLY and LATERAL are read as if they were the name, so the real one is read after them. In
    // "LATERAL (SELECT ..." no name follows and the keyword is dropped; the scan goes on and meets
    // the inner FROM by itself.
    if (eq_ci(ident->name, "only") || eq_ci(ident->name, "lateral")) {
      ident = read_sql_ident(s, ident->end);
      if (!ident) continue;
    }
    if (fn_check) {
      const std::size_t k = skip_ws(s, ident->end);
      if (k < s.size() && s[k] == '(') {
        ++out.rejected_fn;
        continue;
      }
    }
    if (auto name = canonical_sql_name(ident->name)) out.tables.emplace_back(std::move(*name), ident->name_offset);
  }
  // CTE names were stored in lower case, so a reference is compared in lower case as well, while
  // the names that stay keep their spelling.
  std::erase_if(out.tables, [&](const auto& t) {
    std::string l = t.first;
    for (char& c : l) c = lower(c);
    return std::find(ctes.begin(), ctes.end(), l) != ctes.end();
  });
  return out;
}

namespace {

// Finds the keyword from `from`: letters of either case, word boundary before
// (or at `from`), space, tab or line feed after.
std::size_t find_keyword(std::string_view t, std::string_view kw, std::size_t from) {
  // The keyword must be given in lower case, as its first letter is compared with a lowered byte.
  // The strict bound leaves a byte to read after the match, so a keyword at the very end of the
  // text is not found.
  for (std::size_t i = from; i + kw.size() < t.size(); ++i) {
    if (lower(t[i]) != kw[0]) continue;
    if (!eq_ci(t.substr(i, kw.size()), kw)) continue;
    if (i != from && i > 0 && is_word(t[i - 1])) continue;
    const char a = t[i + kw.size()];
    if (a != ' ' && a != '\t' && a != '\n') continue;
    return i;
  }
  return std::string_view::npos;
}

bool is_one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  for (std::string_view x : words)
    if (eq_ci(w, x)) return true;
  return false;
}

}  // namespace

// Finds tables in CREATE, ALTER, DROP and TRUNCATE. Each keyword gets its own pass over the text,
// so hits come grouped by keyword: "DROP TABLE a; CREATE TABLE b" gives b before a.
std::vector<DdlHit> scan_sql_ddl(std::string_view t) {
  std::vector<DdlHit> out;
  static constexpr std::array<std::string_view, 4> KEYWORDS = {"create", "alter", "drop", "truncate"};
  for (std::string_view kw : KEYWORDS) {
    std::size_t from = 0;
    while (true) {
      const std::size_t at = find_keyword(t, kw, from);
      if (at == std::string_view::npos) break;
      // Moved forward before parsing starts, so every early continue below resumes after this
      // keyword and the loop ends.
      from = at + kw.size();
      // Remembers the exact capitals, which a TRUNCATE without TABLE needs as evidence that it is
      // SQL and not prose.
      const bool upper_exact = t.substr(at, kw.size()) == "TRUNCATE";
      std::size_t pos = at + kw.size();
      std::string_view first = next_word(t, pos);
      const std::size_t after_first = pos;
      if (kw == "create") {
        if (eq_ci(first, "or")) {
          if (!eq_ci(next_word(t, pos), "replace")) continue;
          first = next_word(t, pos);
        }
        // The index attempt runs on its own cursor, ip, and the table attempt restarts from here.
        const std::size_t first_end = pos;
        // Index form.
        std::size_t ip = pos;
        std::string_view w = first;
        while (is_one_of(w, {"unique", "spatial", "fulltext", "clustered", "nonclustered"})) w = next_word(t, ip);
        if (eq_ci(w, "index")) {
          std::size_t probe = ip;
          if (eq_ci(next_word(t, probe), "concurrently")) ip = probe;
          probe = ip;
          std::string_view nw = next_word(t, probe);
          if (eq_ci(nw, "if")) {
            if (!eq_ci(next_word(t, probe), "not") || !eq_ci(next_word(t, probe), "exists")) continue;
            ip = probe;
            probe = ip;
            nw = next_word(t, probe);
          }
          // The index name may be missing: in "CREATE INDEX ON t (a)" the word read is already ON.
          // Otherwise a name is read and ON must follow it.
          if (eq_ci(nw, "on")) {
            ip = probe;
          } else {
            auto idx = read_sql_ident(t, ip);
            if (!idx) continue;
            ip = idx->end;
            if (!eq_ci(next_word(t, ip), "on")) continue;
          }
          probe = ip;
          if (eq_ci(next_word(t, probe), "only")) ip = probe;
          auto table = read_sql_ident(t, ip);
          if (!table) continue;
          std::size_t k = skip_ws(t, table->end);
          std::size_t we = k;
          // Requires "(" or USING after the table. "create index on the server" reads "the" as the
          // table, finds "server" next and is dropped.
          if (!(k < t.size() && t[k] == '(') && !eq_ci(word_from(t, k, we), "using")) continue;
          // The hit carries the indexed table; the name of the index itself is not kept.
          if (auto name = canonical_sql_name(table->name)) out.push_back(DdlHit{"index", std::move(*name)});
          continue;
        }
        // Table form, from the first word again.
        pos = first_end;
        w = first;
        if (is_one_of(w, {"local", "global"})) w = next_word(t, pos);
        if (is_one_of(w, {"temp", "temporary", "virtual", "unlogged"})) w = next_word(t, pos);
        if (!eq_ci(w, "table")) continue;
      } else if (kw == "alter" || kw == "drop") {
        if (!eq_ci(first, "table")) continue;
      } else {
        // Without TABLE, the word just read is already the table name, so the cursor goes back to
        // right behind the keyword.
        if (!eq_ci(first, "table")) pos = at + kw.size();
      }
      (void)after_first;
      const bool bare_truncate = kw == "truncate" && !eq_ci(first, "table");
      // IF [NOT] EXISTS, ONLY.
      std::size_t probe = pos;
      std::string_view nw = next_word(t, probe);
      // Accepts both IF EXISTS and IF NOT EXISTS, whichever verb came before. An IF that does not
      // lead to EXISTS drops this occurrence.
      if (eq_ci(nw, "if")) {
        std::string_view n2 = next_word(t, probe);
        if (eq_ci(n2, "not")) n2 = next_word(t, probe);
        if (!eq_ci(n2, "exists")) continue;
        pos = probe;
        probe = pos;
        nw = next_word(t, probe);
      }
      if (eq_ci(nw, "only")) pos = probe;
      // The name, then the list for DROP and TRUNCATE.
      while (true) {
        auto name = read_sql_ident(t, pos);
        if (!name) break;
        pos = name->end;
        bool accept = true;
        // Bare TRUNCATE has little to tell it from a sentence, so what follows the name decides.
        // "truncate logs;" passes in either case because of the semicolon, "truncate logs" at the
        // end of the text passes only in capitals, and "TRUNCATE logs CASCADE" passes by its
        // clause word.
        if (bare_truncate) {
          std::size_t k = pos;
          while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
          if (k >= t.size()) accept = upper_exact;
          else if (t[k] == ';') accept = true;
          else if (!upper_exact) accept = false;
          else if (std::string_view("\"')\\,`").find(t[k]) != std::string_view::npos) accept = true;
          else {
            std::size_t p2 = k;
            const std::string_view fw = next_word(t, p2);
            accept = fw.size() <= 15 && is_one_of(fw, {"continue", "restrict", "restart", "cascade"});
          }
        } else if (kw == "create") {
          const std::size_t k = skip_ws(t, pos);
          if (k >= t.size()) accept = true;
          else if (std::string_view("\"'(),;\\`").find(t[k]) != std::string_view::npos) accept = true;
          else {
            std::size_t p2 = k;
            accept = is_one_of(next_word(t, p2),
                               {"as", "of", "like", "copy", "with", "clone", "using", "select", "partition"});
          }
        }
        if (accept)
          if (auto canon = canonical_sql_name(name->name)) out.push_back(DdlHit{kw, std::move(*canon)});
        // Only DROP and TRUNCATE take a list. For "DROP TABLE a, b" the cursor moves past the
        // comma and the loop reads b; a name that was not accepted does not end the list.
        if (kw != "drop" && kw != "truncate") break;
        const std::size_t k = skip_ws(t, pos);
        if (k >= t.size() || t[k] != ',') break;
        pos = k + 1;
      }
    }
  }
  return out;
}

}  // namespace vesk_code_extractors::data_entities
