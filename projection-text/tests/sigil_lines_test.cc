/*
 * Checks the line-based rendering of cells and edges, where a cell becomes a colon, a label and
 * its payload. Short mode gives one cut-down line per cell, and full mode spreads text over an
 * indented block. The remaining tests cover what edge lines are built from: scope abbreviation,
 * the test for entry nodes, and the lookup of both ends across repos.
 */
#include "vesk/projection_text/sigil_lines.h"

#include <gtest/gtest.h>

#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"

namespace {

using namespace vesk_projection_text;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::NodeId;
using vesk_test::edge;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_graph::types::RepoGraph;

// render_cell appends to its output string, so each call here starts with a fresh one.
std::string line_of(const Cell& c, bool full = false) {
  std::string out;
  render_cell(out, c, full);
  return out;
}

TEST(SigilLines, Sigils) {
  EXPECT_EQ(sigil(ct::ROLE), "cell");
  EXPECT_EQ(sigil(ct::EVIDENCE), "cell");
  EXPECT_EQ(sigil(ct::MESSAGE_TYPE), "msgtype");
  EXPECT_EQ(sigil(ct::ROUTE_METHOD), "method");
  EXPECT_EQ(sigil(ct::ENDPOINT_HIT), "hit");
  EXPECT_EQ(sigil(ct::COVERAGE), "coverage");
  EXPECT_EQ(sigil(ct::ENTRYPOINT), "entry");
  // An unknown cell type shares the label "cell" with ROLE and EVIDENCE.
  EXPECT_EQ(sigil(vesk_core::CellTypeId{99}), "cell");
  // Labels are padded to twelve characters so that payloads line up; ":constraint" has eleven and
  // leaves one space.
  EXPECT_EQ(line_of({ct::CONSTRAINT, CellPayload::text("x")}), ":constraint x\n");
}

// Numbers are printed as stored, without the step to 1-based. A missing start becomes 0, a missing
// file becomes empty, and an end that is missing or equal to the start is not shown.
TEST(SigilLines, PositionCells) {
  const struct {
    const char* payload;
    const char* line;
  } cases[] = {
      {R"({"file":"a.rs","start_line":4,"end_line":4})", ":position   a.rs:4\n"},
      {R"({"file":"a.rs","start_line":4,"end_line":9})", ":position   a.rs:4-9\n"},
      {R"({"file":"a.rs","end_line":9})", ":position   a.rs:0-9\n"},
      {R"({"start_line":1})", ":position   :1\n"},
  };
  for (const auto& c : cases) {
    const Cell cell{ct::POSITION, CellPayload::json(c.payload)};
    EXPECT_EQ(line_of(cell), c.line);
    EXPECT_EQ(line_of(cell, true), c.line);  // one line in full mode too
  }
  // A text payload is a text cell: preview, or block.
  const Cell text{ct::POSITION, CellPayload::text("main.tf:1-9")};
  EXPECT_EQ(line_of(text), ":position   main.tf:1-9\n");
  EXPECT_EQ(line_of(text, true), ":position\n  main.tf:1-9\n");
}

TEST(SigilLines, BytesAndBlocks) {
  // Only the size of a bytes payload is printed, in both modes.
  const Cell bytes{ct::VECTOR, CellPayload::bytes(std::string(12, '\0'))};
  EXPECT_EQ(line_of(bytes), ":vector     <12 bytes>\n");
  EXPECT_EQ(line_of(bytes, true), ":vector     <12 bytes>\n");
  const Cell code{ct::CODE, CellPayload::text("a\r\nb\n")};
  EXPECT_EQ(line_of(code, true), ":code\n  a\n  b\n");
  EXPECT_EQ(line_of(code), ":code       a…\n");
  std::string out;
  write_cell_block(out, "doc", "x\n\ny");
  EXPECT_EQ(out, ":doc\n  x\n  \n  y\n");
  out.clear();
  write_cell_block(out, "doc", "");
  EXPECT_EQ(out, ":doc\n");
}

// The limit is 120 characters, not bytes: 121 two-byte letters are cut to 120 and never split in
// the middle. A line break also ends the preview and adds the ellipsis, even when nothing follows
// it.
TEST(SigilLines, Preview) {
  const std::string s120(120, 'a');
  EXPECT_EQ(one_line_preview(s120), s120);
  EXPECT_EQ(one_line_preview(s120 + "b"), s120 + "…");
  EXPECT_EQ(one_line_preview("abc\n"), "abc…");
  EXPECT_EQ(one_line_preview("abc\r\ndef"), "abc…");
  EXPECT_EQ(one_line_preview(""), "");
  std::string wide;
  for (int i = 0; i < 121; ++i) wide += "é";
  std::string want;
  for (int i = 0; i < 120; ++i) want += "é";
  EXPECT_EQ(one_line_preview(wide), want + "…");
}

TEST(SigilLines, Abbreviate) {
  // A scope matches only as whole segments. "web::handlers::usersx" therefore misses WHU and falls
  // back to the shorter W, and "webx::a" matches neither.
  const ScopeTable scopes = {{"WHU", "web::handlers::users"}, {"W", "web"}};
  EXPECT_EQ(abbreviate("web::handlers::users::create", scopes), "WHU::create");
  EXPECT_EQ(abbreviate("web::handlers::users", scopes), "WHU");
  EXPECT_EQ(abbreviate("web::handlers::usersx", scopes), "W::handlers::usersx");
  EXPECT_EQ(abbreviate("webx::a", scopes), "webx::a");
}

RepoGraph repo_with(std::initializer_list<std::tuple<std::uint64_t, std::string, std::optional<vesk_core::NodeKindId>>> nodes) {
  RepoGraph r;
  for (const auto& [id, name, kind] : nodes) {
    r.nodes.push_back(vesk_core::Node{NodeId{id}, {}, vesk_core::Confidence::Strong, {}});
    r.nav.names[NodeId{id}] = name;
    r.nav.qnames[NodeId{id}] = "m::" + name;
    if (kind) r.nav.kinds[NodeId{id}] = *kind;
  }
  return r;
}

TEST(SigilLines, EntryTest) {
  RepoGraph r = repo_with({{1, "testParse", nk::FUNCTION}, {2, "main", nk::METHOD}, {3, "mainly", nk::FUNCTION},
                           {4, "main", nk::CLASS}, {5, "Main", nk::FUNCTION}, {6, "x", nk::CRON_JOB},
                           {7, "y", std::nullopt}, {8, "z", nk::CLASS}, {9, "w", nk::CLASS}});
  // Indexes are one below the ids, so this is node 7, which has no kind and qualifies through its
  // cell alone.
  r.nodes[6].cells.push_back({ct::ENTRYPOINT, CellPayload::text("declared")});
  r.nodes[7].cells.push_back({ct::ROLE, CellPayload::json(R"({"roles":["COMPONENT"]})")});
  r.nodes[8].cells.push_back({ct::ROLE, CellPayload::json(R"({"roles":["SERVICE"]})")});
  // Functions and methods qualify by name, with case respected: testParse and main do, mainly and
  // Main do not. A class named main fails, a cron job passes by kind, and a class passes with the
  // COMPONENT role but not with SERVICE.
  const bool want[] = {true, true, false, false, false, true, true, true, false};
  for (std::size_t i = 0; i < r.nodes.size(); ++i) EXPECT_EQ(is_entry_node(r, r.nodes[i]), want[i]) << i;
}

TEST(SigilLines, EdgeLines) {
  RepoGraph a = repo_with({{1, "main", nk::FUNCTION}, {2, "helper", nk::FUNCTION}});
  RepoGraph b = repo_with({{3, "remote", nk::FUNCTION}});
  const std::vector<RepoGraph> repos = {a, b};
  // Both 1 and 3 are entries, yet the star marks only the source: the line from 2 to 3 has none.
  const EntrySet entries = {NodeId{1}, NodeId{3}};
  const ScopeTable none;
  EXPECT_EQ(edge_line(repos, repos[0], edge(1, 2), none, entries), std::optional<std::string>("m::main * > m::helper"));
  EXPECT_EQ(edge_line(repos, repos[0], edge(2, 3), none, entries), std::optional<std::string>("m::helper > m::remote"));
  // A target found in no repo is written with its id in hex, 255 as ff.
  EXPECT_EQ(edge_line(repos, repos[0], edge(2, 255), none, entries),
            std::optional<std::string>("m::helper > @unresolved#ff"));
  // Node 3 lives in the second repo, and a source outside the given repo yields no line.
  EXPECT_EQ(edge_line(repos, repos[0], edge(3, 1), none, entries), std::nullopt);
}

}  // namespace
