/*
 * Checks how facts found in one source file are tied to the function around them. Tests build a
 * small FileParse with ParseBuilder, run one step on it and compare the resulting edges, cells or
 * report text. The data path runs from position cells, read back as line spans, through an index
 * of function spans, to attach and rehome_to_owner, which look up an owner per line and add, move
 * or update edges. The census tests then count such edges and format the report lines. Node kinds
 * live in the parse's navigation map, not on the nodes, so a fixture has to fill both.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/edges.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/vocabulary.h"

namespace {

using namespace vesk_code_extractors::anchor;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::evidence::Evidence;
using vesk_test::edge;

// Id of the module node that ParseBuilder adds first. Calls to has_edge and edge that pass a bare
// 1 as the source mean this same node.
constexpr NodeId MOD{1};

// Builds the JSON by hand rather than through position_cell, because it needs separate start and
// end lines, including reversed ones such as pos(9, 3).
Cell pos(std::uint32_t s, std::uint32_t e) {
  return Cell{ct::POSITION, CellPayload::json("{\"file\":\"f.ts\",\"start_line\":" + std::to_string(s) +
                                              ",\"end_line\":" + std::to_string(e) + "}")};
}

// A parse with a module node (id 1) and helpers to add kinded nodes.
struct ParseBuilder {
  // Left open so that tests can seed edges and overwrite kinds directly between two calls.
  FileParse p;
  ParseBuilder() { add(MOD, nk::MODULE, {}); }
  // Appends the node and records its kind under the same id. A repeated id gives a second node in
  // the list but still one kind entry, which the AnchorCounts test relies on.
  ParseBuilder& add(NodeId id, NodeKindId kind, std::vector<Cell> cells, std::string qname = {}) {
    p.nodes.push_back(Node{id, {}, Confidence::Strong, std::move(cells)});
    p.nav.kinds[id] = kind;
    // An empty name leaves the id without an entry in the name map, instead of mapping it to an
    // empty string.
    if (!qname.empty()) p.nav.qnames[id] = qname;
    return *this;
  }
  // Adds a node that has a line span. The kind can be overridden to METHOD or CLASS to test which
  // kinds count as owners.
  ParseBuilder& fn(std::uint64_t id, std::uint32_t s, std::uint32_t e, NodeKindId kind = nk::FUNCTION) {
    return add(NodeId{id}, kind, {pos(s, e)});
  }
  // Facts start without any cell, so a position found on one later must have been written by the
  // code under test.
  ParseBuilder& fact(std::uint64_t id, NodeKindId kind) { return add(NodeId{id}, kind, {}); }
};

// Compares endpoints and category only. Confidence and cells are ignored, so tests that care about
// them check those separately.
bool has_edge(const FileParse& p, std::uint64_t from, std::uint64_t to, vesk_core::EdgeCategoryId cat) {
  for (const auto& e : p.edges)
    if (e.from.value == from && e.to.value == to && e.category == cat) return true;
  return false;
}

TEST(Anchor, LineOfAndPositionCell) {
  EXPECT_EQ(line_of("a\nb\r\nc\rd", 0), 0u);
  EXPECT_EQ(line_of("a\nb\r\nc\rd", 2), 1u);
  // An offset past the end gives the last line. The text holds two newline bytes, so the answer is
  // 2; the lone carriage return before d does not start a line, or it would be 3.
  EXPECT_EQ(line_of("a\nb\r\nc\rd", 100), 2u);
  // Quote and backslash must be escaped to keep the payload valid JSON, while the non-ASCII letter
  // passes through unchanged. The one line given serves as both start and end.
  EXPECT_EQ(position_cell("a\"b\\é.ts", 7).payload.data,
            "{\"file\":\"a\\\"b\\\\é.ts\",\"start_line\":7,\"end_line\":7}");
  EXPECT_EQ(position_cell("x", 7).kind, ct::POSITION);
  EXPECT_EQ(position_cell("x", 7).payload.kind, vesk_core::PayloadKind::Json);
}

TEST(Anchor, ReadSpanIsStrict) {
  EXPECT_EQ(read_span("{\"file\":\"x\",\"start_line\":3,\"end_line\":9}"), (Span{3, 9}));
  // The start_line inside the nested object is not a duplicate of the outer one, so the span is
  // still read.
  EXPECT_EQ(read_span("{\"start_line\":3,\"end_line\":9,\"x\":{\"start_line\":1}}"), (Span{3, 9}));
  // In order: a missing end, a repeated key, a negative number, a value one above the 32-bit
  // maximum, a fraction, a non-object root, text that is no JSON and an empty payload. None may
  // yield a partial span.
  for (const char* bad : {"{\"start_line\":3}", "{\"start_line\":3,\"end_line\":9,\"end_line\":9}",
                          "{\"start_line\":-1,\"end_line\":9}", "{\"start_line\":4294967296,\"end_line\":9}",
                          "{\"start_line\":1.5,\"end_line\":9}", "[1,2]", "not json", ""})
    EXPECT_EQ(read_span(bad), std::nullopt) << bad;
}

// The form the position writers emit is read without the JSON parser; every
// near miss of it must get the parser's answer.
TEST(Anchor, ReadSpanWrittenFormAndNearMisses) {
  // The largest value a 32-bit line number can hold; the cases below also try the next number up,
  // which must be refused.
  const std::string big = "4294967295";
  // A space after a comma and the number -0 are valid JSON, so those rows still give a span. A
  // leading zero, an exponent, trailing text, a missing brace, a repeated key, a raw control byte
  // and a byte that is not UTF-8 give none. The row with start 10 and end 2 is returned as
  // written: reading does not check the order, position_span does.
  const struct {
    std::string payload;
    std::optional<Span> want;
  } cases[] = {
      {position_cell("lib/a.rb", 7).payload.data, Span{7, 7}},
      {"{\"file\":\"f.ts\",\"start_line\":0,\"end_line\":" + big + "}", Span{0, 4294967295u}},
      {"{\"file\":\"\",\"start_line\":10,\"end_line\":2}", Span{10, 2}},
      {position_cell("a\"b\\\xC3\xA9.ts", 3).payload.data, Span{3, 3}},
      {"{\"file\":\"f.ts\", \"start_line\":1,\"end_line\":2}", Span{1, 2}},
      {"{\"file\":\"f.ts\",\"start_line\":-0,\"end_line\":2}", Span{0, 2}},
      {"{\"file\":\"f.ts\",\"start_line\":4294967296,\"end_line\":2}", std::nullopt},
      {"{\"file\":\"f.ts\",\"start_line\":12345678901,\"end_line\":2}", std::nullopt},
      {"{\"file\":\"f.ts\",\"start_line\":01,\"end_line\":2}", std::nullopt},
      {"{\"file\":\"f.ts\",\"start_line\":1e2,\"end_line\":2}", std::nullopt},
      {"{\"file\":\"f.ts\",\"start_line\":1,\"end_line\":2}x", std::nullopt},
      {"{\"file\":\"f.ts\",\"start_line\":1,\"end_line\":2", std::nullopt},
      {"{\"file\":\"f.ts\",\"start_line\":1,\"end_line\":2,\"end_line\":2}", std::nullopt},
      {"{\"file\":\"f\x01.ts\",\"start_line\":1,\"end_line\":2}", std::nullopt},
      {"{\"file\":\"f\xFF.ts\",\"start_line\":1,\"end_line\":2}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_span(c.payload), c.want) << c.payload;
}

TEST(Anchor, PositionSpanSkipsUnusableCells) {
  // The first cell has readable text but a bytes payload, and the second ends before it starts.
  // Both are passed over, so the third cell supplies the span instead of the node ending up with
  // none.
  Node n{NodeId{5}, {}, Confidence::Strong,
         {Cell{ct::POSITION, CellPayload::bytes("{\"start_line\":0,\"end_line\":1}")}, pos(9, 3), pos(4, 8)}};
  EXPECT_EQ(position_span(n), (Span{4, 8}));
}

TEST(Anchor, OwnerIndexPicksInnermost) {
  ParseBuilder b;
  b.fn(10, 0, 100).fn(11, 20, 40, nk::METHOD).fn(12, 20, 20).fn(13, 20, 40).fn(14, 50, 60, nk::CLASS);
  b.add(NodeId{15}, nk::FUNCTION, {});  // no position: never an owner
  const auto idx = build_owner_index(b.p.nodes, b.p.nav);
  // Nodes 10 to 13 are indexed. The class 14 is left out for its kind and node 15 for its missing
  // position.
  ASSERT_EQ(idx.size(), 4u);
  EXPECT_EQ(owner_of_line(idx, 20), NodeId{12});  // same start: the one that ends first
  EXPECT_EQ(owner_of_line(idx, 30), NodeId{11});  // equal spans: smaller id
  EXPECT_EQ(owner_of_line(idx, 55), NodeId{10});  // classes are no owners
  EXPECT_EQ(owner_of_line(idx, 101), std::nullopt);
  // The general index takes the wanted kinds from the caller. With classes and structs it holds
  // just node 14.
  static constexpr NodeKindId CLASSES[] = {nk::CLASS, nk::STRUCT};
  EXPECT_EQ(build_span_index(b.p.nodes, b.p.nav, CLASSES).size(), 1u);
}

// Edge direction depends on the fact's kind. A handler kind points from the fact to the function
// with HANDLED_BY; a client, producer or emitter kind is pointed at by the function with USES.
TEST(Anchor, OwnerEdgeTable) {
  struct Case {
    NodeKindId kind;
    bool handler;
  } cases[] = {{nk::GRPC_CLIENT, false},      {nk::QUEUE_CONSUMER, true}, {nk::QUEUE_PRODUCER, false},
               {nk::GRAPHQL_RESOLVER, true},  {nk::GRAPHQL_OPERATION, false}, {nk::WS_HANDLER, true},
               {nk::WS_CLIENT, false},        {nk::EVENT_HANDLER, true},  {nk::EVENT_EMITTER, false},
               {nk::GRPC_SERVER, true},       {nk::RPC_PROCEDURE, true},  {nk::RPC_CALL, false}};
  for (const auto& c : cases) {
    // The fact is 7 and the owner 8, so a swapped direction would show up as swapped ids in the
    // comparisons below.
    auto e = owner_edge(c.kind, NodeId{7}, NodeId{8});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->confidence, Confidence::Medium);
    EXPECT_TRUE(e->cells.empty());
    if (c.handler) {
      EXPECT_EQ(*e, edge(7, 8, ec::HANDLED_BY, Confidence::Medium));
    } else {
      EXPECT_EQ(*e, edge(8, 7, ec::USES, Confidence::Medium));
    }
  }
  // Kinds without a row in the table yield no edge, which is how attach can pass over nodes that
  // are not facts.
  EXPECT_FALSE(owner_edge(nk::ROUTE, NodeId{7}, NodeId{8}));
  EXPECT_FALSE(owner_edge(NodeKindId{50}, NodeId{7}, NodeId{8}));
}

TEST(Anchor, AttachHangsFactsOnOwnersOrModule) {
  ParseBuilder b;
  b.fn(20, 5, 15).fn(21, 35, 45);
  b.fact(30, nk::QUEUE_CONSUMER);  // in f (10) and in g (40)
  b.fact(31, nk::GRPC_CLIENT);     // outside every function
  b.fact(32, nk::QUEUE_PRODUCER);  // outside, but already used by a function
  b.fact(33, nk::EVENT_EMITTER);   // in f and outside
  b.fact(34, nk::ROUTE);           // not a fact
  b.add(NodeId{35}, nk::WS_CLIENT, {pos(2, 2)});  // keeps its own position
  b.p.edges.push_back(edge(21, 32, ec::USES));
  // Deliberately unsorted, with {31, 25} listed twice and an id 99 that has no node and must be
  // ignored.
  std::vector<Anchor> anchors = {{NodeId{30}, 40}, {NodeId{30}, 10}, {NodeId{31}, 25}, {NodeId{32}, 30},
                                 {NodeId{33}, 12}, {NodeId{33}, 50}, {NodeId{34}, 10}, {NodeId{35}, 8},
                                 {NodeId{99}, 1},  {NodeId{31}, 25}};
  attach(b.p, "src/x.ts", MOD, anchors);

  // The caller's vector is changed in place: attach leaves it sorted and without duplicates, here
  // going from ten entries to nine.
  EXPECT_TRUE(std::is_sorted(anchors.begin(), anchors.end()));
  EXPECT_EQ(anchors.size(), 9u);  // the duplicate went
  EXPECT_TRUE(has_edge(b.p, 30, 20, ec::HANDLED_BY));
  EXPECT_TRUE(has_edge(b.p, 30, 21, ec::HANDLED_BY));
  EXPECT_TRUE(has_edge(b.p, 1, 31, ec::CONTAINS));
  // The module is a last resort. A fact that some function already uses does not get a CONTAINS
  // edge as well.
  EXPECT_FALSE(has_edge(b.p, 1, 32, ec::CONTAINS));
  EXPECT_TRUE(has_edge(b.p, 20, 33, ec::USES));
  EXPECT_FALSE(has_edge(b.p, 1, 33, ec::CONTAINS));
  EXPECT_TRUE(has_edge(b.p, 20, 35, ec::USES));
  // The seeded edge, two for fact 30 and one each for 31, 33 and 35. Fact 32 keeps what it had,
  // and 34 and 99 get nothing.
  EXPECT_EQ(b.p.edges.size(), 6u);
  // Starts at 1 because edge 0 is the seeded one; the rest were created by attach.
  for (std::size_t i = 1; i < b.p.edges.size(); ++i) EXPECT_EQ(b.p.edges[i].confidence, Confidence::Medium);

  // Maps a fact id to its place in the node list: the module and two functions take slots 0 to 2,
  // so id 30 is at index 3. This holds only while the facts are added in id order without gaps.
  auto cells_of = [&](std::uint64_t id) { return b.p.nodes[id - 30 + 3].cells; };
  ASSERT_EQ(cells_of(30).size(), 1u);
  EXPECT_EQ(cells_of(30)[0], position_cell("src/x.ts", 10));
  EXPECT_EQ(cells_of(31)[0], position_cell("src/x.ts", 25));
  // An anchor alone does not earn a position; a node whose kind is not a fact kind stays
  // untouched.
  EXPECT_TRUE(cells_of(34).empty());
  ASSERT_EQ(cells_of(35).size(), 1u);
  EXPECT_EQ(cells_of(35)[0], pos(2, 2));

  // A second run adds nothing.
  const auto before = b.p;
  attach(b.p, "src/x.ts", MOD, anchors);
  EXPECT_EQ(b.p, before);
  // With no anchors the call must leave the parse exactly as it is, including the edges from
  // earlier runs.
  std::vector<Anchor> none;
  attach(b.p, "src/x.ts", MOD, none);
  EXPECT_EQ(b.p, before);
}

TEST(Anchor, KindsComeFromTheNavigationIndex) {
  ParseBuilder b;
  b.add(NodeId{40}, nk::RPC_PROCEDURE, {pos(0, 10)});
  b.p.nav.kinds[NodeId{40}] = nk::FUNCTION;  // kinds come from the map only
  std::vector<Anchor> anchors = {{NodeId{40}, 3}};
  attach(b.p, "p", MOD, anchors);
  EXPECT_TRUE(b.p.edges.empty());  // FUNCTION is no fact kind
  b.p.nav.kinds[NodeId{40}] = nk::RPC_PROCEDURE;
  b.fn(41, 0, 20);
  attach(b.p, "p", MOD, anchors);
  EXPECT_EQ(b.p.edges.size(), 1u);
  EXPECT_TRUE(has_edge(b.p, 40, 41, ec::HANDLED_BY));
}

// Takes the mode last, unlike Site itself, so that sites without an access mode can leave it out.
Site site(std::uint64_t fact, std::uint32_t line, std::optional<std::string> mode = std::nullopt) {
  return Site{std::move(mode), NodeId{fact}, line};
}

TEST(Rehome, MovesModuleEdgesOntoFunctions) {
  ParseBuilder b;
  b.fn(20, 10, 40).fn(21, 50, 60);
  b.fact(70, nk::DATA_ENTITY).fact(71, nk::DATA_ENTITY).fact(72, nk::DATA_ENTITY).fact(73, nk::DATA_ENTITY);
  // Includes a duplicate edge to 72 and one edge of another category to 70. The latter must
  // survive, because only the category passed to the call may be touched.
  b.p.edges = {edge(MOD, 70, ec::ACCESSES_DATA), edge(MOD, 71, ec::ACCESSES_DATA), edge(MOD, 72, ec::ACCESSES_DATA),
               edge(MOD, 72, ec::ACCESSES_DATA), edge(MOD, 73, ec::ACCESSES_DATA), edge(MOD, 70, ec::READS_CONFIG)};
  // Fact 70 has two modes in one function, 71 one site outside, 72 one site in each function, and
  // 74 neither a node nor a module edge.
  const std::vector<Site> sites = {site(70, 30, "read"), site(70, 12, "write"), site(71, 55, "read"),
                                   site(71, 5, "read"),  site(72, 20),          site(72, 52),
                                   site(73, 15),         site(74, 56, "write")};
  const std::vector<NodeId> pinned = {NodeId{73}};
  rehome_to_owner(b.p, "src/a.ts", MOD, ec::ACCESSES_DATA, sites, pinned, "extractor:data_entities");

  // 70: module edge gone; f -> 70 read_write at line 12. 71: one site outside,
  // module edge stays. 72: both duplicates removed. 73: pinned, stays.
  ASSERT_EQ(b.p.edges.size(), 9u);
  EXPECT_EQ(b.p.edges[0], edge(MOD, 71, ec::ACCESSES_DATA));
  EXPECT_EQ(b.p.edges[1], edge(MOD, 73, ec::ACCESSES_DATA));
  EXPECT_EQ(b.p.edges[2], edge(MOD, 70, ec::READS_CONFIG));
  auto expect_new = [&](std::size_t i, std::uint64_t from, std::uint64_t to, std::optional<std::string> mode,
                        std::uint32_t line) {
    const Edge& e = b.p.edges[i];
    EXPECT_EQ(e.from.value, from);
    EXPECT_EQ(e.to.value, to);
    EXPECT_EQ(e.category, ec::ACCESSES_DATA);
    EXPECT_EQ(e.confidence, Confidence::Medium);
    EXPECT_EQ(mode_of(e), mode);
    auto ev = Evidence::of(e);
    ASSERT_TRUE(ev);
    EXPECT_EQ(*ev, Evidence::make("extractor:data_entities").at("src/a.ts", line));
    // The evidence cell comes last, after the access mode if there is one. Without a mode no empty
    // mode cell is written, so the edge has a single cell.
    EXPECT_EQ(e.cells.back().kind, ct::EVIDENCE);
    EXPECT_EQ(e.cells.size(), mode ? 2u : 1u);
  };
  expect_new(3, 20, 70, "read_write", 12);
  expect_new(4, 20, 72, std::nullopt, 20);
  expect_new(5, 20, 73, std::nullopt, 15);
  expect_new(6, 21, 71, "read", 55);
  expect_new(7, 21, 72, std::nullopt, 52);
  expect_new(8, 21, 74, "write", 56);  // no module edge at all: still served
}

TEST(Rehome, UpdatesExistingOwnerEdgeModes) {
  ParseBuilder b;
  b.fn(20, 0, 100);
  b.fact(70, nk::DATA_ENTITY).fact(71, nk::DATA_ENTITY).fact(72, nk::DATA_ENTITY);
  // An edge from the function to the fact already exists, so the site is folded into it: write
  // plus read becomes read_write.
  Edge e70{NodeId{20}, NodeId{70}, ec::ACCESSES_DATA, Confidence::Strong,
           {Cell{ct::ACCESS_MODE, CellPayload::text("write")}}};
  // A mode that is not recognised is not combined with the new one but replaced by it, giving
  // plain read.
  Edge e71{NodeId{20}, NodeId{71}, ec::ACCESSES_DATA, Confidence::Strong,
           {Cell{ct::ACCESS_MODE, CellPayload::text("bogus")}}};
  Edge e72 = e71;
  // Same odd mode, but its site carries none, so there is nothing to replace it with.
  e72.to = NodeId{72};
  b.p.edges = {e70, e71, e72};
  const std::vector<Site> sites = {site(70, 5, "read"), site(71, 6, "read"), site(72, 7)};
  rehome_to_owner(b.p, "p", MOD, ec::ACCESSES_DATA, sites, {}, "extractor:data_entities");
  ASSERT_EQ(b.p.edges.size(), 3u);
  EXPECT_EQ(mode_of(b.p.edges[0]), "read_write");
  // The stronger confidence of the existing edge is kept rather than lowered to the Medium that
  // new edges get.
  EXPECT_EQ(b.p.edges[0].confidence, Confidence::Strong);
  EXPECT_EQ(mode_of(b.p.edges[1]), "read");
  EXPECT_EQ(b.p.edges[2], e72);  // no mode: unchanged
}

TEST(Rehome, NothingWithoutSitesOrOwners) {
  ParseBuilder b;
  b.fn(20, 0, 100);
  b.fact(70, nk::DATA_ENTITY);
  b.p.edges = {edge(MOD, 70, ec::ACCESSES_DATA)};
  const auto before = b.p;
  rehome_to_owner(b.p, "p", MOD, ec::ACCESSES_DATA, {}, {}, "e");
  EXPECT_EQ(b.p, before);
  ParseBuilder c;
  c.add(NodeId{20}, nk::FUNCTION, {});  // no usable position
  c.p.edges = {edge(MOD, 70, ec::READS_CONFIG)};
  const std::vector<Site> sites = {site(70, 3)};
  const auto before_c = c.p;
  rehome_to_owner(c.p, "p", MOD, ec::READS_CONFIG, sites, {}, "extractor:config");
  EXPECT_EQ(c.p, before_c);
}

TEST(Rehome, ConfigReadsInTwoFunctions) {
  ParseBuilder b;
  b.fn(20, 0, 10).fn(21, 20, 30);
  b.fact(80, nk::CONFIG_KEY);
  b.p.edges = {edge(MOD, 80, ec::READS_CONFIG)};
  const std::vector<Site> sites = {site(80, 8), site(80, 3), site(80, 25)};
  rehome_to_owner(b.p, "c.py", MOD, ec::READS_CONFIG, sites, {}, "extractor:config");
  ASSERT_EQ(b.p.edges.size(), 2u);
  EXPECT_EQ(Evidence::of(b.p.edges[0])->line, 3u);
  // Sites without a mode leave no mode cell, and looking one up gives a null pointer.
  EXPECT_EQ(b.p.edges[0].cell(ct::ACCESS_MODE), nullptr);
  EXPECT_EQ(b.p.edges[1].from, NodeId{21});
  EXPECT_EQ(Evidence::of(b.p.edges[1])->emitter, "extractor:config");
}

TEST(Census, AnchorCounts) {
  ParseBuilder b;
  b.fn(20, 0, 10).add(NodeId{25}, nk::CLASS, {});
  b.fact(30, nk::QUEUE_CONSUMER).fact(31, nk::GRPC_CLIENT).fact(32, nk::QUEUE_PRODUCER).fact(33, nk::WS_CLIENT);
  b.fact(30, nk::QUEUE_CONSUMER);  // listed twice: counts once
  // Fact 30 hangs on a function, and 31 and 32 on the module. Fact 33 is contained by a class
  // only, which counts as neither, so it is unanchored.
  b.p.edges = {edge(30, 20, ec::HANDLED_BY, Confidence::Medium), edge(MOD, 31, ec::CONTAINS, Confidence::Medium),
               edge(MOD, 32, ec::CONTAINS, Confidence::Medium), edge(25, 33, ec::CONTAINS, Confidence::Medium)};
  const auto c = census(b.p);
  // In order: on functions, on the module, unanchored, then the queue facts among the first two
  // groups. Consumer 30 and producer 32 give the final two ones.
  EXPECT_EQ(c, (AnchorCounts{1, 2, 1, 1, 1}));
  EXPECT_EQ(report_line(c, "shop"),
            "[marker-anchor] 1 anchored to methods, 2 to module, 1 unanchored (queue: 1 to methods, 1 to module) "
            "repo=shop");
  // The bracketed queue part is dropped when both queue counts are zero.
  EXPECT_EQ(report_line(AnchorCounts{3, 0, 0, 0, 0}, "r"),
            "[marker-anchor] 3 anchored to methods, 0 to module, 0 unanchored repo=r");
  // With nothing counted there is no line at all, so callers have to handle an empty result.
  EXPECT_EQ(report_line(AnchorCounts{}, "r"), std::nullopt);
  AnchorCounts sum;
  sum += c;
  sum += c;
  EXPECT_EQ(sum.anchored, 2u);
}

TEST(Census, AccessCounts) {
  ParseBuilder b;
  b.fn(20, 0, 10).add(NodeId{25}, nk::CLASS, {});
  b.fact(70, nk::DATA_ENTITY).fact(60, nk::CONFIG_KEY);
  // Both nodes have the same kind; only the prefix of the qualified name tells a flag from a
  // secret.
  b.add(NodeId{61}, nk::CONFIG_KEY, {}, "config:flag:beta");
  b.add(NodeId{62}, nk::CONFIG_KEY, {}, "secret:vault:x");
  // Works on its own copy of the edge and adds the mode before the evidence, the same cell order
  // that rehome_to_owner produces.
  auto with = [](Edge e, std::optional<std::string> mode, std::optional<std::string> emitter) {
    if (mode) e.cells.push_back(Cell{ct::ACCESS_MODE, CellPayload::text(*mode)});
    if (emitter) vesk_code_domain::evidence::attach(e, Evidence::make(*emitter));
    return e;
  };
  // The first two edges count as function accesses: one has a mode, the other the data_entities
  // emitter. The third has neither and is ignored, as are the edge from a class, the data access
  // to a config key, the read of a secret and the config read without an emitter.
  b.p.edges = {
      with(edge(20, 70, ec::ACCESSES_DATA, Confidence::Medium), "write", std::nullopt),
      with(edge(20, 70, ec::ACCESSES_DATA, Confidence::Medium), std::nullopt, "extractor:data_entities"),
      with(edge(20, 70, ec::ACCESSES_DATA, Confidence::Medium), std::nullopt, "extractor:other"),
      with(edge(1, 70, ec::ACCESSES_DATA, Confidence::Medium), "read", std::nullopt),
      with(edge(25, 70, ec::ACCESSES_DATA, Confidence::Medium), "read", std::nullopt),
      with(edge(20, 60, ec::ACCESSES_DATA, Confidence::Medium), "read", std::nullopt),
      with(edge(20, 60, ec::READS_CONFIG, Confidence::Medium), std::nullopt, "extractor:config"),
      with(edge(1, 60, ec::READS_CONFIG, Confidence::Medium), std::nullopt, "extractor:config"),
      with(edge(20, 61, ec::READS_CONFIG, Confidence::Medium), std::nullopt, "extractor:secrets_flags"),
      with(edge(1, 61, ec::READS_CONFIG, Confidence::Medium), std::nullopt, "extractor:secrets_flags"),
      with(edge(20, 62, ec::READS_CONFIG, Confidence::Medium), std::nullopt, "extractor:secrets_flags"),
      with(edge(20, 60, ec::READS_CONFIG, Confidence::Medium), std::nullopt, std::nullopt),
  };
  const auto c = access_census(b.p);
  // The leading 2 and 1 are function and module accesses, followed by read, write, read_write and
  // unknown. Modes are tallied for function edges only: the module's read is not in them, so they
  // sum to 2. Config and flag pairs come last.
  EXPECT_EQ(c, (AccessCounts{2, 1, 0, 1, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(access_line(c, "r"),
            "[data-access] rehomed fn=2 module_kept=1 modes read=0 write=1 read_write=0 unknown=1 repo=r");
  EXPECT_EQ(config_read_line(c, "r"), "[config-read] rehomed fn=1 module_kept=1 repo=r");
  EXPECT_EQ(flag_read_line(c, "r"), "[flag-read] rehomed fn=1 module_kept=1 repo=r");
  // Module edges alone are enough to produce the line, even with every function count at zero.
  EXPECT_EQ(access_line(AccessCounts{0, 4}, "r"),
            "[data-access] rehomed fn=0 module_kept=4 modes read=0 write=0 read_write=0 unknown=0 repo=r");
  EXPECT_EQ(access_line(AccessCounts{}, "r"), std::nullopt);
  EXPECT_EQ(config_read_line(AccessCounts{}, "r"), std::nullopt);
  EXPECT_EQ(flag_read_line(AccessCounts{}, "r"), std::nullopt);
}

}  // namespace
