/*
 * Checks how a node id is turned into a display row with name, qname, kind, file and line. Locator
 * looks the id up in the merged graph and takes its place from the first usable POSITION cell, as
 * position_of() decides, and a route without one falls back to its HTTP span and then to its
 * handlers. Stored positions are zero-based while rows are one-based, so expected lines are mostly
 * one higher than those in the cells.
 */
#include "vesk/engine/answers/locate.h"

#include <gtest/gtest.h>

#include <limits>

#include "answers/fixture.h"
#include "vesk/core/json.h"

namespace {

using namespace answers_fixture;
using vesk_engine::answers::Located;
using vesk_engine::answers::LocatedNode;
using vesk_engine::answers::Locator;
using vesk_engine::answers::Place;
using vesk_engine::answers::position_of;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

// Compares rows as JSON text, which pins down the order of the keys and the nulls as well as the
// values.
std::string json_of(const Located& l) {
  vesk_core::json::Writer w;
  l.write(w);
  return w.take();
}

TEST(Locate, UnknownIdGivesTheUnknownRow) {
  Repo r;
  r.fn(1, "app::f", nk::FUNCTION, {position("a.py", 0, 1)});
  const MergedGraph g = merged({std::move(r)});
  const Locator loc(g);
  // An id that no repository knows still gives a full row with a placeholder qname, so callers
  // need no separate error path.
  const Located row = loc.locate(NodeId{42});
  EXPECT_EQ(json_of(row), R"j({"id":42,"name":"","qname":"(unknown:42)","kind":"UNKNOWN","file":null,"line":null})j");
  EXPECT_FALSE(loc.file_of(NodeId{42}));
}

TEST(Locate, PositionLinesAreOneBased) {
  Repo r;
  r.fn(1, "app::f", nk::FUNCTION, {position("src/a.py", 0, 3)});
  r.node(2, std::nullopt, "app::g", std::nullopt, {json_cell(ct::POSITION, R"({"file":"b.py"})")});
  // An empty file name is still a file entry: it is kept as "" rather than turned into null, and
  // the line is still read.
  r.node(3, "h", "app::h", nk::FUNCTION, {json_cell(ct::POSITION, R"({"file":"","start_line":5})")});
  r.node(4, "big", "app::big", nk::FUNCTION,
         {json_cell(ct::POSITION, R"({"file":"c.py","start_line":9223372036854775807})")});
  // A fractional start line is not accepted as a line number, so the row has a null line instead
  // of a rounded one.
  r.node(5, "frac", "app::frac", nk::FUNCTION, {json_cell(ct::POSITION, R"({"file":"d.py","start_line":2.5})")});
  const MergedGraph g = merged({std::move(r)});
  const Locator loc(g);
  EXPECT_EQ(json_of(loc.locate(NodeId{1})),
            R"({"id":1,"name":"f","qname":"app::f","kind":"FUNCTION","file":"src/a.py","line":1})");
  // No start line: file kept, null line; no name entry: empty name; no kind: UNKNOWN.
  EXPECT_EQ(json_of(loc.locate(NodeId{2})),
            R"({"id":2,"name":"","qname":"app::g","kind":"UNKNOWN","file":"b.py","line":null})");
  const Located h = loc.locate(NodeId{3});
  EXPECT_EQ(h.file, std::optional<std::string>(""));
  EXPECT_EQ(h.line, 6);
  // The stored value is already the largest 64-bit integer, and adding one would overflow, so the
  // line stays at the maximum.
  EXPECT_EQ(loc.locate(NodeId{4}).line, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(loc.locate(NodeId{5}).line, std::nullopt);
  EXPECT_EQ(loc.file_of(NodeId{1}), std::optional<std::string>("src/a.py"));
}

TEST(Locate, FirstParsablePositionCellDecides) {
  // Text that is neither JSON nor a readable position does not end the search, and the next cell
  // is tried.
  const std::vector<Cell> skip_bad = {text_cell(ct::POSITION, "not json"), position("good.rs", 4, 4)};
  EXPECT_EQ(position_of(skip_bad), (Place{"good.rs", 4}));
  // A cell that parses as JSON but names no file does end it, so the good cell behind it is never
  // used.
  const std::vector<Cell> stop_on_fileless = {json_cell(ct::POSITION, R"({"start_line":1})"), position("good.rs", 4, 4)};
  EXPECT_EQ(position_of(stop_on_fileless), std::nullopt);
  // The payload type decides here: a bytes cell is passed over although its content would parse as
  // JSON.
  const std::vector<Cell> bytes_skipped = {Cell{ct::POSITION, vesk_core::CellPayload::bytes("{\"file\":\"x\"}")},
                                           position("y.go", 2, 3)};
  EXPECT_EQ(position_of(bytes_skipped), (Place{"y.go", 2}));
  const std::vector<Cell> other_types = {json_cell(ct::ORIGIN, R"({"file":"o"})")};
  EXPECT_EQ(position_of(other_types), std::nullopt);
}

TEST(Locate, TextPositionsReadAsTheirFileAndZeroBasedLine) {
  EXPECT_EQ(position_of(std::vector<Cell>{text_cell(ct::POSITION, "infra/main.tf:3-12")}), (Place{"infra/main.tf", 2}));
  // A bare file name without a line range is not taken as a position, so the second cell supplies
  // the place.
  const std::vector<Cell> not_a_position = {text_cell(ct::POSITION, "main.tf"), position("b.tf", 1, 1)};
  EXPECT_EQ(position_of(not_a_position), (Place{"b.tf", 1}));
}

TEST(Locate, RouteFallsBackToHttpSpanThenHandler) {
  Repo r;
  // Route without position or span, HANDLED_BY two functions of which only the second has a position.
  r.fn(10, "GET /users", nk::ROUTE);
  r.fn(11, "app::no_pos", nk::FUNCTION);
  r.fn(12, "app::list_users", nk::FUNCTION, {position("api/users.py", 19, 30)});
  r.edge(10, 11, ec::HANDLED_BY).edge(10, 12, ec::HANDLED_BY);
  // Route with an ENDPOINT_HIT span: 1-based line in the cell.
  r.fn(20, "POST /orders", nk::ROUTE, {json_cell(ct::ENDPOINT_HIT, R"({"file":"srv/orders.go","line":7})")});
  // Endpoint without place keeps null even with HANDLED_BY edges.
  r.fn(30, "endpoint:GET:/x", nk::ENDPOINT);
  r.edge(30, 12, ec::HANDLED_BY);
  const MergedGraph g = merged({std::move(r)});
  const Locator loc(g);

  testing::internal::CaptureStderr();
  const Located route = loc.locate(NodeId{10});
  // The second lookup must give the same row even though the fallback is logged only once.
  const Located again = loc.locate(NodeId{10});
  const std::string err1 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(route.file, std::optional<std::string>("api/users.py"));
  EXPECT_EQ(route.line, 20);
  EXPECT_EQ(again, route);
  const std::string line = "[locate] http span fallback fired: source=handled_by node=GET /users\n";
  // Once per process: at most once here, never twice.
  EXPECT_LE(err1.find(line) == std::string::npos ? 0 : 1, 1);
  // Both searches give the same result exactly when the line occurs once or not at all, whichever
  // test in the process triggered it first.
  EXPECT_EQ(err1.find(line), err1.rfind(line));

  const Located hit = loc.locate(NodeId{20});
  EXPECT_EQ(hit.file, std::optional<std::string>("srv/orders.go"));
  EXPECT_EQ(hit.line, 7);

  // The handler fallback is for routes only. Node 12 has a position, yet it is not borrowed here.
  const Located ep = loc.locate(NodeId{30});
  EXPECT_EQ(ep.file, std::nullopt);
  EXPECT_EQ(ep.line, std::nullopt);
  EXPECT_EQ(ep.kind, "ENDPOINT");
}

TEST(Locate, FirstRepositoryHoldingTheQnameWins) {
  Repo a, b;
  // Both repositories know id 7, and the name, kind and place all come from the first, with no
  // mixing between the two.
  a.node(7, "x", "a::x", nk::FUNCTION, {position("a.py", 1, 1)});
  b.node(7, "y", "b::y", nk::CLASS, {position("b.py", 2, 2)});
  b.node(8, "z", "b::z", nk::CLASS, {position("b.py", 3, 3)});
  // A node listed in a's node list but only b's qname table knows it.
  a.g.nodes.push_back(Node{NodeId{8}, {}, vesk_core::Confidence::Strong, {position("wrong.py", 0, 0)}});
  const MergedGraph g = merged({std::move(a), std::move(b)});
  const Locator loc(g);
  EXPECT_EQ(json_of(loc.locate(NodeId{7})),
            R"({"id":7,"name":"x","qname":"a::x","kind":"FUNCTION","file":"a.py","line":2})");
  // The first repository lists node 8 but has no qname for it, so it is passed over. Choosing by
  // node list alone would return wrong.py.
  EXPECT_EQ(loc.locate(NodeId{8}).file, std::optional<std::string>("b.py"));
}

TEST(Locate, DuplicateIdsInOneNodeListUseTheFirst) {
  Repo r;
  r.fn(1, "m::f", nk::FUNCTION, {position("first.py", 0, 0)});
  // Pushed straight into the node list, so the two entries share one set of table entries and
  // differ only in their cells.
  r.g.nodes.push_back(Node{NodeId{1}, {}, vesk_core::Confidence::Strong, {position("second.py", 0, 0)}});
  const MergedGraph g = merged({std::move(r)});
  EXPECT_EQ(Locator(g).file_of(NodeId{1}), std::optional<std::string>("first.py"));
}

TEST(Locate, LocatedNodeWritesNullForNonFiniteScore) {
  LocatedNode n;
  n.id = NodeId{3};
  n.qname = "q";
  n.name = "n";
  n.kind = "FUNCTION";
  // JSON has no way to write infinity, so such a score must come out as null to keep the output
  // parsable.
  n.score = std::numeric_limits<double>::infinity();
  n.live = true;
  n.file = "f.py";
  n.line = 2;
  vesk_core::json::Writer w;
  n.write(w);
  EXPECT_EQ(w.str(), R"({"id":3,"qname":"q","name":"n","kind":"FUNCTION","score":null,"live":true,"file":"f.py","line":2})");
  n.score = 0.5;
  // A new writer is needed because the first still holds the previous object.
  vesk_core::json::Writer w2;
  n.write(w2);
  EXPECT_NE(w2.str().find(R"("score":0.5,)"), std::string::npos);
}

}  // namespace
