/*
 * Checks how one graph node becomes text at four levels of detail, and how a list of picks becomes
 * a single document with a title, source blocks, an outline, bare names and links. Small helpers
 * put cells into a RepoGraph, wrap it in a MergedGraph and render it, and the result is compared
 * with an exact string, so every space and line break counts. The first tests cover single nodes,
 * where a level without source to show drops to the outline. The RenderPack tests then cover the
 * grouping, de-duplication and cutting that happen only when several nodes are rendered together.
 */
#include "vesk/projection_text/fidelity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "vesk/core/vocabulary.h"

namespace vesk_projection_text::ladder {
namespace {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
namespace cat = vesk_core::edge_category;

// A std::string rather than a char pointer, so that + can join it to the literals around it.
const std::string ELL = "\xE2\x80\xA6";

// Lines are 0-based here and rendered 1-based, so start 9 shows as 10. The file name goes into the
// JSON unescaped and must hold no quote or backslash.
Cell pos(std::string file, std::uint64_t start, std::uint64_t end) {
  return {ct::POSITION, CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(start) +
                                          ",\"end_line\":" + std::to_string(end) + "}")};
}
Cell code(std::string s) { return {ct::CODE, CellPayload::text(std::move(s))}; }
Cell doc(std::string s) { return {ct::DOC, CellPayload::text(std::move(s))}; }

// Ids must be unique within one graph: a repeated id would append a second node but overwrite the
// first one's name and kind.
void add(RepoGraph& r, std::uint64_t id, std::string qname, vesk_core::NodeKindId kind, std::vector<Cell> cells) {
  r.nodes.push_back(vesk_core::Node{NodeId{id}, {}, vesk_core::Confidence::Strong, std::move(cells)});
  r.nav.qnames[NodeId{id}] = std::move(qname);
  r.nav.kinds[NodeId{id}] = kind;
}

// The node gets id 1, which is the default id of at().
MergedGraph one(std::vector<Cell> cells, std::string qname = "app::f", vesk_core::NodeKindId kind = nk::FUNCTION) {
  RepoGraph r;
  add(r, 1, std::move(qname), kind, std::move(cells));
  return MergedGraph({r}, {});
}

// value() throws when the node does not exist, so tests of unknown ids call render_node directly.
std::string at(const MergedGraph& g, Fidelity f, std::uint64_t id = 1) { return render_node(g, NodeId{id}, f).value(); }

TEST(BodyLines, SplitsAndTrimsBlankEdges) {
  // The JSON payload in the first CODE cell is passed over in favour of the text cell. Lines
  // holding only spaces, tabs or a carriage return go at both ends, while the empty line between b
  // and c stays. "  a \r" loses its carriage return but keeps its spaces.
  const std::vector<Cell> cells = {Cell{ct::CODE, CellPayload::json("{}")}, code("\n \t\r\n  a \r\nb\n\n c\n  \n")};
  EXPECT_EQ(body_lines(cells), (std::vector<std::string_view>{"  a ", "b", "", " c"}));
  EXPECT_TRUE(body_lines(std::vector<Cell>{code(" \n\xE3\x80\x80\n")}).empty());  // U+3000 is blank
  EXPECT_TRUE(body_lines(std::vector<Cell>{doc("x")}).empty());
}

TEST(Held, NodeWithoutSourceFallsBackToTheOutline) {
  const MergedGraph g = one({pos("src/main.rs", 9, 41)}, "app::main");
  EXPECT_EQ(at(g, Fidelity::Qname), "app::main");
  EXPECT_EQ(at(g, Fidelity::Outline), "- app::main (FUNCTION src/main.rs:10)");
  EXPECT_EQ(at(g, Fidelity::Preview), "- app::main (FUNCTION src/main.rs:10)");
  EXPECT_EQ(at(g, Fidelity::Full), "- app::main (FUNCTION src/main.rs:10)");
  // rendered_as tells which level a request really ends up at: Full drops to Outline for want of
  // source, whereas Qname needs none and stays. An id outside the graph gives nullopt from both
  // functions.
  EXPECT_EQ(rendered_as(g, NodeId{1}, Fidelity::Full), Fidelity::Outline);
  EXPECT_EQ(rendered_as(g, NodeId{1}, Fidelity::Qname), Fidelity::Qname);
  EXPECT_EQ(rendered_as(g, NodeId{2}, Fidelity::Qname), std::nullopt);
  EXPECT_EQ(render_node(g, NodeId{2}, Fidelity::Qname), std::nullopt);
  // No position, no kind: the short forms.
  RepoGraph r;
  r.nodes.push_back(vesk_core::Node{NodeId{5}, {}, vesk_core::Confidence::Strong, {}});
  const MergedGraph bare({r}, {});
  // The two spaces are the gap left by the empty name.
  EXPECT_EQ(at(bare, Fidelity::Outline, 5), "-  (UNKNOWN)");
  EXPECT_EQ(at(bare, Fidelity::Qname, 5), "");
}

TEST(Held, PythonPreviewAndFullBlocks) {
  // Preview takes the first non-blank doc line. Full takes the whole first paragraph, each line
  // trimmed, and stops at the blank line before "See also x.".
  const MergedGraph g = one({pos("pkg/mod.py", 3, 6), doc("\n\n  Charges a card.  \n  Retries twice.\n\nSee also x."),
                             code("def charge(card):\n    x = 1\n    return x\n")},
                            "pkg::charge");
  EXPECT_EQ(at(g, Fidelity::Preview),
            "### pkg::charge (FUNCTION pkg/mod.py:4-7)\nCharges a card.\n```python\ndef charge(card):\n" + ELL +
                "\n```\n");
  EXPECT_EQ(at(g, Fidelity::Full),
            "### pkg::charge (FUNCTION pkg/mod.py:4-7)\nCharges a card.\nRetries twice.\n```python\n"
            "def charge(card):\n    x = 1\n    return x\n```\n");
}

// A preview shows source up to the first line ending in {, :, => or ->, but at most six lines, and
// adds the ellipsis only when lines are left over. In "fn f()\n  -> u8\n{\n}" the third line ends
// the signature, so three lines and the ellipsis appear.
TEST(Held, PreviewSignatureWindow) {
  struct Case {
    std::string body;
    std::string shown;  // the source lines of the preview, "…" included
  };
  const std::vector<Case> cases = {
      // No signature end within six lines: six lines and the ellipsis.
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", "1\n2\n3\n4\n5\n6\n" + ELL + "\n"},
      // Three lines, none a signature end: all three, no ellipsis.
      {"a\nb\nc", "a\nb\nc\n"},
      // Trailing blanks and tabs are removed before the test.
      {"fn x() {   \nbody\n}", "fn x() {   \n" + ELL + "\n"},
      {"when x:\t\nbody", "when x:\t\n" + ELL + "\n"},
      {"const f = (a) =>\n  a", "const f = (a) =>\n" + ELL + "\n"},
      {"fn f()\n  -> u8\n{\n}", "fn f()\n  -> u8\n{\n" + ELL + "\n"},
      {"fn g(\n  a: u8) ->\n  u8", "fn g(\n  a: u8) ->\n" + ELL + "\n"},
      // A signature end beyond the sixth line does not count.
      {"1\n2\n3\n4\n5\n6\n7 {\n8", "1\n2\n3\n4\n5\n6\n" + ELL + "\n"},
  };
  for (const Case& c : cases) {
    const MergedGraph g = one({code(c.body)});
    EXPECT_EQ(at(g, Fidelity::Preview), "### app::f (FUNCTION)\n```\n" + c.shown + "```\n") << c.body;
  }
}

// The run of four backquotes forces a fence of five, although its line is not among those shown:
// the run is measured beyond the visible part.
TEST(Held, FenceGrowsPastTheLongestBackquoteRun) {
  const MergedGraph g = one({code("x = 1:\nlet s = ````;\n")});
  EXPECT_EQ(at(g, Fidelity::Preview), "### app::f (FUNCTION)\n`````\nx = 1:\n" + ELL + "\n`````\n");
}

TEST(Held, LanguageTags) {
  // Letter case of the extension is ignored, so App.TSX is typescript. A missing, empty or
  // unlisted extension leaves the fence without a tag.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/App.TSX", "typescript"}, {"lib/util.h", "cpp"}, {"a.c", "cpp"},   {"x/y.exs", "elixir"},
      {"Makefile", ""},              {"notes.txt", ""},     {"dir.d/file", ""}, {"trail.", ""},
      {"web/a.jsx", "javascript"},   {"web/a.mjs", "javascript"}, {"web/a.CJS", "javascript"}, {"web/a.mts", ""},
  };
  for (const auto& [file, tag] : cases) {
    const MergedGraph g = one({pos(file, 0, 0), code("x")});
    EXPECT_EQ(at(g, Fidelity::Full), "### app::f (FUNCTION " + file + ":1-1)\n```" + tag + "\nx\n```\n") << file;
  }
}

TEST(Held, LineNumbersSaturate) {
  // The stored line is already the largest 32-bit value, so the step to 1-based numbering must
  // stay there instead of wrapping to 0.
  const MergedGraph g = one({pos("a.go", 4294967295u, 4294967295u)});
  EXPECT_EQ(at(g, Fidelity::Outline), "- app::f (FUNCTION a.go:4294967295)");
}

// Repo 1: 1 app::a (code), 2 app::b (no code), 3 app::c, 4 app::d; repo 2: 1 again (not used).
MergedGraph pack_graph() {
  RepoGraph r;
  add(r, 1, "app::a", nk::FUNCTION, {pos("a.py", 0, 1), code("def a():\n  b()\n")});
  add(r, 2, "app::b", nk::FUNCTION, {pos("b.py", 4, 4)});
  add(r, 3, "app::c", nk::CLASS, {});
  add(r, 4, "app::d", nk::FUNCTION, {code("d")});
  // The repeated CALLS edge must yield one row, and the CONTAINS edge none even with both ends
  // shown. The edge from 2 to 3 tests a target that is picked by name only.
  r.edges = {Edge{NodeId{1}, NodeId{2}, cat::CALLS, {}, {}}, Edge{NodeId{1}, NodeId{2}, cat::CALLS, {}, {}},
             Edge{NodeId{1}, NodeId{4}, cat::CONTAINS, {}, {}}, Edge{NodeId{2}, NodeId{3}, cat::CALLS, {}, {}},
             Edge{NodeId{4}, NodeId{1}, cat::USES, {}, {}}};
  RepoGraph other;
  add(other, 1, "zzz::dup", nk::FUNCTION, {});
  // This edge belongs to the merged graph and not to a repo, so links have to be gathered from
  // both places.
  return MergedGraph({r, other}, {Edge{NodeId{2}, NodeId{1}, cat::HTTP_CALLS, {}, {}}});
}

TEST(RenderPack, PartsInOrderWithLinks) {
  const MergedGraph g = pack_graph();
  // Node 2 has no code, so its Full pick lands in the outline. Node 1 is picked twice and the
  // first pick, Preview, wins. Id 99 does not exist and is dropped silently.
  const std::vector<Pick> picks = {{NodeId{2}, Fidelity::Full}, {NodeId{1}, Fidelity::Preview},
                                   {NodeId{3}, Fidelity::Qname}, {NodeId{4}, Fidelity::Outline},
                                   {NodeId{1}, Fidelity::Full},  {NodeId{99}, Fidelity::Full}};
  // Blocks come before the outline whatever the pick order, and runs of white space in the title
  // shrink to one space.
  EXPECT_EQ(render_pack(g, " context for  foo\n bar ", picks),
            "# context for foo bar\n"
            "\n"
            "### app::a (FUNCTION a.py:1-2)\n```python\ndef a():\n" + ELL + "\n```\n"
            "\n"
            "## outline\n- app::b (FUNCTION b.py:5)\n- app::d (FUNCTION)\n"
            "\n"
            "also: app::c\n"
            "\n"
            "## links\n"
            "app::a -CALLS-> app::b\n"
            "app::b -HTTP_CALLS-> app::a\n"
            "app::d -USES-> app::a\n");
}

TEST(RenderPack, NamesOnlyGiveNoLinks) {
  const MergedGraph g = pack_graph();
  // The graph has an edge from 1 to 2, but a node given only by name does not count as shown, so
  // the links section is left out.
  const std::vector<Pick> picks = {{NodeId{1}, Fidelity::Qname}, {NodeId{2}, Fidelity::Qname}};
  EXPECT_EQ(render_pack(g, "t", picks), "# t\n\nalso: app::a, app::b\n");
  EXPECT_EQ(render_pack(g, "t", {}), "# t\n");
}

TEST(RenderPack, EqualRowsCountOnceAndTheRendererMatches) {
  // Two nodes share a qname: their links to the same target give equal rows.
  RepoGraph r;
  add(r, 1, "dup", nk::FUNCTION, {});
  add(r, 2, "dup", nk::FUNCTION, {});
  add(r, 3, "t", nk::FUNCTION, {code("t()")});
  add(r, 4, "u", nk::FUNCTION, {});
  // The first two edges both read "dup -CALLS-> t" and merge into one row. The CO_CHANGES edge is
  // expected to give no row.
  r.edges = {Edge{NodeId{2}, NodeId{3}, cat::CALLS, {}, {}}, Edge{NodeId{1}, NodeId{3}, cat::CALLS, {}, {}},
             Edge{NodeId{4}, NodeId{3}, cat::CO_CHANGES, {}, {}}, Edge{NodeId{4}, NodeId{1}, cat::USES, {}, {}}};
  const MergedGraph g({r}, {});
  const std::vector<Pick> picks = {{NodeId{1}, Fidelity::Outline}, {NodeId{2}, Fidelity::Outline},
                                   {NodeId{3}, Fidelity::Full}, {NodeId{4}, Fidelity::Outline}};
  const std::string text = render_pack(g, "t", picks);
  EXPECT_TRUE(text.ends_with("## links\ndup -CALLS-> t\nu -USES-> dup\n")) << text;
  // One renderer over all four ids, asked for several pick lists, matches render_pack each time.
  const std::vector<NodeId> ids = {NodeId{1}, NodeId{2}, NodeId{3}, NodeId{4}, NodeId{99}};
  // Built once over every id the pick lists below use, the unknown 99 included. One object serves
  // all the calls, so nothing from one render may carry over into the next.
  const PackRenderer renderer(g, ids);
  const std::vector<std::vector<Pick>> cases = {
      picks,
      {{NodeId{3}, Fidelity::Preview}, {NodeId{4}, Fidelity::Qname}, {NodeId{1}, Fidelity::Outline}},
      {{NodeId{4}, Fidelity::Full}, {NodeId{3}, Fidelity::Qname}},
      {{NodeId{99}, Fidelity::Full}},
      {},
  };
  for (const auto& c : cases) EXPECT_EQ(renderer.render("a  title", c), render_pack(g, "a  title", c));
}

TEST(RenderPack, LinksAreCutAtTwoHundred) {
  RepoGraph r;
  add(r, 1, "hub", nk::FUNCTION, {});
  std::vector<Pick> picks = {{NodeId{1}, Fidelity::Outline}};
  // Names rise from n000 to n249 while ids fall from 1000 to 751, so rows sorted by id would start
  // with n249 and fail. The zero padding makes text order equal number order.
  for (std::uint64_t i = 0; i < 250; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%03u", static_cast<unsigned>(i));
    add(r, 1000 - i, name, nk::FUNCTION, {});
    r.edges.push_back(Edge{NodeId{1}, NodeId{1000 - i}, cat::CALLS, {}, {}});
    picks.push_back({NodeId{1000 - i}, Fidelity::Outline});
  }
  const MergedGraph g({r}, {});
  const std::string text = render_pack(g, "t", picks);
  const std::size_t links = text.find("## links\n");
  // Must stop the test here, since substr throws when given npos.
  ASSERT_NE(links, std::string::npos);
  const std::string tail = text.substr(links);
  // The heading, 200 rows and the closing line that counts the remaining 250 - 200 = 50.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1 + 200 + 1);
  EXPECT_TRUE(tail.starts_with("## links\nhub -CALLS-> n000\n"));
  EXPECT_TRUE(tail.ends_with("hub -CALLS-> n199\n" + ELL + " 50 more links\n"));
}

}  // namespace
}  // namespace vesk_projection_text::ladder
