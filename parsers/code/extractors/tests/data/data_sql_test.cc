/*
 * Checks how SQL in source code becomes table accesses, first on bare SQL text and then on SQL
 * held in quoted literals. The bare tests call the scanners directly: tables of a statement, DDL
 * hits, noise blanking, identifiers, subqueries and common table expressions. The literal tests
 * first find and join the literals, then pick those that are SQL, and then turn their tables into
 * read or write sites whose offsets point into the source file. Some run these steps one by one to
 * see the counters, others go through extract_data_entity_access.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_extractors/data/data_entities.h"

namespace vesk_data_sql_test {

namespace de = vesk_code_extractors::data_entities;
using de::AccessVerb;

// Drops the offsets and keeps the scanner's order, so the table below pins the order of the names
// too: Orders before items in the first case.
std::vector<std::string> table_names(std::string_view stmt) {
  std::vector<std::string> out;
  for (const auto& [n, off] : de::statement_tables(stmt).tables) out.push_back(n);
  return out;
}

TEST(DataSqlScan, StatementTables) {
  using V = std::vector<std::string>;
  // A name after FROM is refused and counted in rejected_fn when it belongs to an expression or is
  // a call: EXTRACT(YEAR FROM created_at), IS DISTINCT FROM b, generate_series(1, 3). A reserved
  // word, as in FROM select, is dropped without a count. A name bound by WITH is counted in ctes
  // and is no table, so "recent" is missing while "orders" inside its body is reported.
  const struct {
    const char* stmt;
    V tables;
    std::size_t ctes;
    std::size_t rejected_fn;
  } cases[] = {
      {"SELECT * FROM [dbo].[Orders] o JOIN items i ON o.id = i.x", V{"Orders", "items"}, 0, 0},
      {"SELECT * FROM \"public\".\"Orders\"", V{"Orders"}, 0, 0},
      {"SELECT EXTRACT(YEAR FROM created_at) FROM events", V{"events"}, 0, 1},
      {"SELECT * FROM (SELECT id FROM users) u", V{"users"}, 0, 0},
      {"SELECT a IS DISTINCT FROM b FROM t", V{"t"}, 0, 1},
      {"SELECT * FROM generate_series(1, 3)", V{}, 0, 1},
      {"INSERT INTO t (a, b) VALUES (1, 2)", V{"t"}, 0, 0},
      {"WITH recent AS (SELECT * FROM orders) SELECT * FROM recent", V{"orders"}, 1, 0},
      {"WITH RECURSIVE r(n) AS MATERIALIZED (SELECT 1 FROM seed) SELECT * FROM r", V{"seed"}, 1, 0},
      {"SELECT * FROM ONLY parent JOIN LATERAL x ON true", V{"parent", "x"}, 0, 0},
      {"SELECT * FROM select", V{}, 0, 0},
      {"UPDATE users SET a = 1", V{"users"}, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = de::statement_tables(c.stmt);
    EXPECT_EQ(table_names(c.stmt), c.tables) << c.stmt;
    EXPECT_EQ(r.ctes, c.ctes) << c.stmt;
    EXPECT_EQ(r.rejected_fn, c.rejected_fn) << c.stmt;
  }
  // The offset is that of the last name part, past schema and bracket: 21 here, the O of Orders,
  // not 14 where the qualified name starts.
  const std::string q = "SELECT * FROM [dbo].[Orders]";
  EXPECT_EQ(de::statement_tables(q).tables[0].second, q.find("Orders"));
}

TEST(DataSqlScan, DdlHits) {
  using V = std::vector<std::pair<std::string, std::string>>;
  // An index reports the table after ON, not its own name, and views report nothing. Hits come
  // grouped by verb, not in text order: create a, create c, then drop b. TRUNCATE without TABLE is
  // also an English word, so it needs capitals or a closing semicolon. CREATE TABLE needs a known
  // continuation after the name, which "garbage" is not.
  const struct {
    const char* text;
    V hits;
  } cases[] = {
      {"CREATE OR REPLACE VIEW v AS SELECT 1", V{}},
      {"CREATE GLOBAL TEMPORARY TABLE t (a int)", V{{"create", "t"}}},
      {"CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS ix ON ONLY s.t USING btree (c)", V{{"index", "t"}}},
      {"DROP TABLE IF EXISTS a, b, c;", V{{"drop", "a"}, {"drop", "b"}, {"drop", "c"}}},
      {"ALTER TABLE ONLY x ADD COLUMN y int", V{{"alter", "x"}}},
      {"DROP VIEW v", V{}},
      {"truncate log;", V{{"truncate", "log"}}},
      {"truncate log", V{}},
      {"truncate the table", V{}},
      {"TRUNCATE log", V{{"truncate", "log"}}},
      {"TRUNCATE log RESTART IDENTITY", V{{"truncate", "log"}}},
      {"truncate table logs", V{{"truncate", "logs"}}},
      {"create table a (x int); drop table b; Create Table c (y int)", V{{"create", "a"}, {"create", "c"}, {"drop", "b"}}},
      {"CREATE TABLE `shop`.`orders` LIKE old", V{{"create", "orders"}}},
      {"CREATE TABLE t garbage", V{}},
  };
  for (const auto& c : cases) {
    V got;
    for (const auto& h : de::scan_sql_ddl(c.text)) got.emplace_back(std::string(h.verb), h.table);
    EXPECT_EQ(got, c.hits) << c.text;
  }
}

TEST(DataSqlScan, NoiseIdentsAndNames) {
  const std::string in = "x = 'a--b' -- note\ny = E'it\\'s' /* c\n */ z";
  // Blanking must keep the length, because offsets found in the blanked text are used on the
  // original.
  const std::string out = de::blank_sql_noise(in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out.substr(0, 4), "x = ");
  // Literal and comment are both spaces from 4 on, so the next visible byte is the line feed at
  // 18.
  EXPECT_EQ(out.find_first_not_of(' ', 4), in.find('\n'));
  EXPECT_EQ(out.find("it"), std::string::npos);
  EXPECT_EQ(out[in.find("\n */")], '\n');  // line feeds inside a comment stay
  // The escaped quote in E'it\'s' must not close the literal. If it did, the last quote would open
  // a new one and swallow the z.
  EXPECT_EQ(out.back(), 'z');

  for (const auto& [written, name] : std::vector<std::pair<std::string, std::string>>{
           {"public.users", "users"}, {"[dbo].[users]", "users"}, {"\"s\".\"users\"", "users"},
           {"`s`.`users`", "users"}, {"\\\"users\\\"", "users"}}) {
    // Quotes, brackets and the schema are stripped. The last pair has backslashes before its
    // quotes, as SQL has inside a double-quoted code literal.
    const auto id = de::read_sql_ident(written, 0);
    ASSERT_TRUE(id) << written;
    EXPECT_EQ(id->name, name) << written;
  }
  EXPECT_FALSE(de::read_sql_ident("\"" + std::string(130, 'a') + "\"", 0));
  // Trims and drops the schema but keeps the case. A reserved word, a hyphen or an empty last part
  // gives no name.
  EXPECT_EQ(de::canonical_sql_name(" public.Users "), "Users");
  EXPECT_FALSE(de::canonical_sql_name("select"));
  EXPECT_FALSE(de::canonical_sql_name("my-table"));
  EXPECT_FALSE(de::canonical_sql_name("a."));
}

TEST(DataSqlScan, SubqueriesAndCommonTableExpressions) {
  // Needs an opening parenthesis directly followed, spaces aside, by the whole word SELECT, and a
  // whole word FROM later on. That FROM may stand after the closing parenthesis.
  const struct {
    const char* text;
    bool subquery;
  } subqueries[] = {
      {"x (select a from t)", true},   {"x ( SELECT a) FROM t", true}, {"x (selected from t)", false},
      {"x (select a fromage)", false}, {"select a from t", false},     {"x (select (select 1)) y from", true},
  };
  for (const auto& c : subqueries) EXPECT_EQ(de::has_subquery(c.text), c.subquery) << c.text;

  const struct {
    const char* text;
    const char* name;  // nullptr: none
  } ctes[] = {
      {" recent AS (SELECT 1)", "recent"},
      {" RECURSIVE r(n) AS NOT MATERIALIZED (SELECT 1)", "r"},
      {" 1x AS (SELECT 1)", nullptr},
      {" r AS SELECT 1", nullptr},
      {" recursive", nullptr},
  };
  for (const auto& c : ctes) {
    // Offset 0 is the place just after WITH. The result is the begin and end of the name, without
    // RECURSIVE or the column list.
    const auto span = de::cte_at(c.text, 0);
    if (c.name == nullptr) {
      EXPECT_FALSE(span) << c.text;
      continue;
    }
    ASSERT_TRUE(span) << c.text;
    EXPECT_EQ(std::string_view(c.text).substr(span->first, span->second - span->first), c.name);
  }
  // A column list of 600 characters is longer than cte_at reads, so it finds no name.
  const std::string long_cols = " r(" + std::string(600, 'c') + ") AS (SELECT 1)";
  EXPECT_FALSE(de::cte_at(long_cols, 0));
}

// SQL written in code literals, through the entry.
struct SqlSiteCase {
  const char* src;
  std::vector<std::pair<std::string, AccessVerb>> sites;  // entity name, verb
};

// Runs the full entry and replaces the entity id of each site by its name, since ids are hard to
// read in a failure.
std::vector<std::pair<std::string, AccessVerb>> sql_sites(std::string_view src) {
  const auto a = de::extract_data_entity_access(src, vesk_core::NodeId{1}, vesk_core::RepoId{2});
  std::vector<std::pair<std::string, AccessVerb>> out;
  for (const auto& s : a.sites) out.emplace_back(a.entities.nav.names.at(s.entity), s.verb);
  return out;
}

TEST(DataSqlLiterals, AcceptanceAndVerbs) {
  using S = std::vector<std::pair<std::string, AccessVerb>>;
  const AccessVerb R = AccessVerb::Read, W = AccessVerb::Write;
  // Prose is turned down by its shape: "users." and "list!" end like sentences, and "selection" is
  // not the word SELECT. A %v where the table belongs rejects the literal, while the % in LIKE
  // '%abc' does no harm. FROM in a code comment is never seen, as it is outside the literal.
  const SqlSiteCase cases[] = {
      {"q = \"INSERT INTO audit (a) VALUES (?)\"", S{{"audit", W}}},
      {"q = \"INSERT OR REPLACE INTO kv VALUES (?, ?)\"", S{{"kv", W}}},
      {"q = \"INSERT IGNORE INTO kv VALUES (?)\"", S{{"kv", W}}},
      {"q = \"DELETE FROM carts WHERE id = ?\"", S{{"carts", W}}},
      {"q = \"UPDATE users SET name = ?\"", S{{"users", W}}},
      {"q = \"SELECT * FROM ONLY parent\"", S{{"parent", R}}},
      {"q = \"TRUNCATE logs\"", S{}},
      {"q = \"select name from users.\"", S{}},
      {"q = \"Select a file from the list!\"", S{}},
      {"q = \"CREATE OR REPLACE TEMP VIEW v AS SELECT * FROM t\"", S{{"t", R}}},
      {"q = \"Total: (SELECT count(*) FROM users)\"", S{{"users", R}}},
      {"q = \"/* q1 */ SELECT id FROM users\"", S{{"users", R}}},
      {"q = \"SELECT * FROM %v WHERE id = ?\"", S{}},
      {"q = \"SELECT * FROM t WHERE a LIKE '%abc'\"", S{{"t", R}}},
      {"q = \"selection from the menu\"", S{}},
      {"db.query(\"SELECT * FROM x\"); // FROM comment", S{{"x", R}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_sites(c.src), c.sites) << c.src;
}

TEST(DataSqlLiterals, TruncateNeedsCapitalsOrTable) {
  for (const auto& [src, accepted] : std::vector<std::pair<std::string, std::size_t>>{
           {"q = \"TRUNCATE logs\"", 1}, {"q = \"truncate logs\"", 0}, {"q = \"truncate table logs\"", 1}}) {
    de::ScanStats stats;
    // Counts accepted statements, not sites: "TRUNCATE logs" is one statement here although it
    // gives no site above.
    const auto stmts = de::sql_statements(src, de::joined_literals(src), stats);
    EXPECT_EQ(stmts.size(), accepted) << src;
  }
}

TEST(DataSqlLiterals, OffsetsAndJoinedStatements) {
  const std::string a = "q = \"SELECT * FROM orders o JOIN items i ON o.id = i.order_id\"";
  const auto ra = de::extract_data_entity_access(a, vesk_core::NodeId{1}, vesk_core::RepoId{2});
  ASSERT_EQ(ra.sites.size(), 2u);
  EXPECT_EQ(ra.sites[0].offset, a.find("orders"));
  EXPECT_EQ(ra.sites[1].offset, a.find("items"));
  EXPECT_EQ(ra.sites[1].verb, AccessVerb::Read);

  const std::string b = "q = 'SELECT * ' + 'FROM users'";
  const auto rb = de::extract_data_entity_access(b, vesk_core::NodeId{1}, vesk_core::RepoId{2});
  ASSERT_EQ(rb.sites.size(), 1u);
  // "users" is at 14 in the joined text. Its piece starts at 9 there and at 19 in the file, so the
  // site is at 19 + 14 - 9 = 24.
  EXPECT_EQ(rb.sites[0].offset, b.find("users"));

  const std::string c = "sb.append(\"SELECT *\");\nsb.append(\" FROM t\");";
  de::ScanStats stats;
  const auto jl = de::joined_literals(c);
  const auto stmts = de::sql_statements(c, jl, stats);
  ASSERT_EQ(stmts.size(), 1u);
  // Appended pieces are joined with a line feed, unlike the + case, which adds nothing between
  // them.
  EXPECT_EQ(stmts[0].joined, "SELECT *\n FROM t");
}

TEST(DataSqlLiterals, CountersForTheScanLine) {
  const std::string src =
      "a = \"CREATE TABLE users (id int)\"\n"
      "b = \"SELECT * FROM %v\"\n"
      "c = \"SELECT EXTRACT(YEAR FROM d) FROM events\"\n"
      "d = \"WITH recent AS (SELECT * FROM orders) SELECT * FROM recent\"\n";
  de::EntitySink sink(vesk_core::NodeId{1}, vesk_core::RepoId{2});
  de::ScanStats stats;
  de::scan_sql_literals(src, de::joined_literals(src), sink, stats);
  EXPECT_EQ(stats.literals, 4u);
  // The %v literal is the one of the four that is not taken as SQL.
  EXPECT_EQ(stats.sql, 3u);
  EXPECT_EQ(stats.rejected_fmt, 1u);
  EXPECT_EQ(stats.rejected_fn, 1u);
  EXPECT_EQ(stats.ctes, 1u);
  // Only CREATE TABLE declares an entity; the tables that are merely read do not count.
  EXPECT_EQ(sink.declared.size(), 1u);
  // Tables are sorted by name and carry their line counted from 1, which is why marker needs the
  // source. An empty list prints as "-".
  EXPECT_EQ(stats.marker(src),
            "[data-entity] literals=4 sql=3 tables=events@3,orders@4,users@1 ctes=1 collections=- rejected_fn=1 "
            "rejected_fmt=1");
}

}  // namespace vesk_data_sql_test
