/*
 * Pins down the values and orderings that the core id, edge and cell types must keep. Name tables
 * and hashed ids are compared with literal constants, so a changed number, byte layout or hash
 * input fails even when the code still agrees with itself. Edges are built through small cell
 * helpers and the fixture's edge function, then compared pairwise, tested for equality and sorted.
 * The last tests cover cell lookup on edges and nodes and the text form of confidence. No state is
 * shared, so the tests can run in any order.
 */
#include "vesk/core/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"

namespace vesk_core {
namespace {

// The name tables: row i holds id i + 1, both ends checked.
TEST(Vocabulary, TableEnds) {
  EXPECT_EQ(node_kind::COUNT, 49u);
  EXPECT_EQ(node_kind::NAMES.size(), node_kind::COUNT);
  // Ids start at 1, hence the minus one: the last id, 49, sits in row 48. Id 0 has no row.
  EXPECT_EQ(node_kind::NAMES[node_kind::MODULE.value - 1], "MODULE");
  EXPECT_EQ(node_kind::NAMES[node_kind::RPC_CALL.value - 1], "RPC_CALL");
  EXPECT_EQ(node_kind::NAMES[node_kind::DATA_ENTITY.value - 1], "DATA_ENTITY");
  EXPECT_EQ(node_kind::RPC_CALL.value, 49u);

  EXPECT_EQ(edge_category::COUNT, 36u);
  EXPECT_EQ(edge_category::NAMES.size(), edge_category::COUNT);
  EXPECT_EQ(edge_category::NAMES[edge_category::DEFINES.value - 1], "DEFINES");
  EXPECT_EQ(edge_category::NAMES[edge_category::CALLS.value - 1], "CALLS");
  EXPECT_EQ(edge_category::NAMES[edge_category::CO_CHANGES.value - 1], "CO_CHANGES");
  EXPECT_EQ(edge_category::CO_CHANGES.value, 36u);

  EXPECT_EQ(cell_type::COUNT, 25u);
  EXPECT_EQ(cell_type::NAMES.size(), cell_type::COUNT);
  EXPECT_EQ(cell_type::NAMES[cell_type::CODE.value - 1], "CODE");
  EXPECT_EQ(cell_type::NAMES[cell_type::EVIDENCE.value - 1], "EVIDENCE");
  EXPECT_EQ(cell_type::NAMES[cell_type::ACCESS_MODE.value - 1], "ACCESS_MODE");
}

// Expected values computed outside this code base with a separate XXH64
// implementation over the concatenated byte string
// domain 0xFF repo(8 LE) 0xFF kind(4 LE) 0xFF qname.
TEST(NodeIdFromParts, FixedVectors) {
  // The kind is hashed as a number, so renumbering a node kind changes the ids built from it and
  // breaks these vectors.
  struct Case {
    RepoId repo;
    NodeKindId kind;
    std::string_view qname;
    std::uint64_t want;
  };
  // With domain "code" the fixed part takes 4 + 1 + 8 + 1 + 4 + 1 = 19 bytes. "src::app" brings
  // that to 27, short of one stripe, while the 47-byte name gives 66: two full stripes and a
  // 2-byte tail. Both paths of the hash are therefore exercised.
  const Case cases[] = {
      {RepoId{1}, node_kind::MODULE, "src::app", 0x67cc05099670fadfull},
      {RepoId{2}, node_kind::MODULE, "src::app", 0xa4dfd4766567f528ull},   // other repository
      {RepoId{1}, node_kind::FUNCTION, "src::app", 0x1e7c1343a2da3076ull}, // other kind
      {RepoId{1}, node_kind::MODULE, "", 0x8a7258e28f3ec797ull},           // empty qname
      // Longer than one 32-byte stripe; repo bytes all distinct to catch byte order.
      {RepoId{0x0123456789ABCDEFull}, node_kind::RPC_CALL,
       "pkg::mod::Class::method_with_a_rather_long_name", 0x671e09d97eb54dd4ull},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NodeId::from_parts("code", c.repo, c.kind, c.qname).value, c.want) << c.qname;
}

// Changes one input at a time against the same base id, the domain included. The std::string
// argument shows that the id depends on the characters and not on the argument's type.
TEST(NodeIdFromParts, StableAndDistinct) {
  const NodeId a = NodeId::from_parts("code", RepoId{1}, node_kind::CLASS, "m::C");
  EXPECT_EQ(a, NodeId::from_parts("code", RepoId{1}, node_kind::CLASS, std::string("m::C")));
  EXPECT_NE(a, NodeId::from_parts("code", RepoId{2}, node_kind::CLASS, "m::C"));
  EXPECT_NE(a, NodeId::from_parts("code", RepoId{1}, node_kind::STRUCT, "m::C"));
  EXPECT_NE(a, NodeId::from_parts("doc", RepoId{1}, node_kind::CLASS, "m::C"));
}

// The canonical string is hashed alone, with no domain or 0xFF separators: "abc" gives the
// standard XXH64 value for seed 0.
TEST(RepoIdFromCanonical, FixedVectors) {
  EXPECT_EQ(RepoId::from_canonical("").value, 0xef46db3751d8e999ull);
  EXPECT_EQ(RepoId::from_canonical("abc").value, 0x44bc2cf5ad770999ull);
  EXPECT_EQ(RepoId::from_canonical("github.com/acme/shop").value, 0xdc2c320fffa13706ull);
}

// These helpers take the cell type as a raw number, so ordering cases can pick small or large
// kinds freely.
Cell text(std::uint32_t kind, std::string s) { return Cell{CellTypeId{kind}, CellPayload::text(std::move(s))}; }
Cell json(std::uint32_t kind, std::string s) { return Cell{CellTypeId{kind}, CellPayload::json(std::move(s))}; }
Cell bytes(std::uint32_t kind, std::string s) { return Cell{CellTypeId{kind}, CellPayload::bytes(std::move(s))}; }

using vesk_test::edge;

// Each pair: the first edge sorts strictly before the second.
TEST(CanonicalEdgeCmp, StrictlyLessPairs) {
  struct Case {
    const char* why;
    Edge less;
    Edge greater;
  };
  // Fields decide in the order from, to, category, confidence, cells; within a cell it is type,
  // payload form, then data. Several pairs make later fields point the other way: from 1 beats
  // 0x8000000000000000 although its to and category are larger. A signed comparison would read
  // that value as negative and reverse the pair. Payloads holding NUL pass an explicit length,
  // because "a\0a" without it would stop at "a" and equal its partner.
  const Case cases[] = {
      {"from unsigned", edge(1, 9, 9), edge(0x8000000000000000ull, 0, 0)},
      {"to unsigned", edge(1, 2, 9), edge(1, 0xFFFFFFFFFFFFFFFFull, 1)},
      {"category unsigned", edge(1, 2, 3), edge(1, 2, 0x80000000u)},
      {"strong before medium", edge(1, 2, 3, Confidence::Strong), edge(1, 2, 3, Confidence::Medium)},
      {"medium before weak", edge(1, 2, 3, Confidence::Medium), edge(1, 2, 3, Confidence::Weak)},
      {"confidence before cells", edge(1, 2, 3, Confidence::Strong, {text(25, "z")}),
       edge(1, 2, 3, Confidence::Weak)},
      {"no cells first", edge(1, 2, 3), edge(1, 2, 3, Confidence::Strong, {text(1, "")})},
      {"cell list prefix first", edge(1, 2, 3, Confidence::Strong, {text(1, "a")}),
       edge(1, 2, 3, Confidence::Strong, {text(1, "a"), text(1, "a")})},
      {"cell kind", edge(1, 2, 3, Confidence::Strong, {bytes(1, "z")}),
       edge(1, 2, 3, Confidence::Strong, {text(2, "a")})},
      {"text before json", edge(1, 2, 3, Confidence::Strong, {text(1, "x")}),
       edge(1, 2, 3, Confidence::Strong, {json(1, "x")})},
      {"json before bytes", edge(1, 2, 3, Confidence::Strong, {json(1, "x")}),
       edge(1, 2, 3, Confidence::Strong, {bytes(1, "x")})},
      {"payload prefix first", edge(1, 2, 3, Confidence::Strong, {text(1, "ab")}),
       edge(1, 2, 3, Confidence::Strong, {text(1, "abc")})},
      {"payload bytes unsigned", edge(1, 2, 3, Confidence::Strong, {bytes(1, std::string("\x7f", 1))}),
       edge(1, 2, 3, Confidence::Strong, {bytes(1, std::string("\x80", 1))})},
      {"payload with NUL", edge(1, 2, 3, Confidence::Strong, {bytes(1, std::string("a\0a", 3))}),
       edge(1, 2, 3, Confidence::Strong, {bytes(1, std::string("a\0b", 3))})},
      {"first unequal cell decides", edge(1, 2, 3, Confidence::Strong, {text(1, "a"), text(9, "z")}),
       edge(1, 2, 3, Confidence::Strong, {text(1, "b"), text(1, "a")})},
  };
  for (const Case& c : cases) {
    // Both directions are checked so that the order is antisymmetric, and the boolean form must
    // agree because std::sort relies on it.
    EXPECT_EQ(canonical_edge_cmp(c.less, c.greater), std::strong_ordering::less) << c.why;
    EXPECT_EQ(canonical_edge_cmp(c.greater, c.less), std::strong_ordering::greater) << c.why;
    EXPECT_TRUE(canonical_edge_less(c.less, c.greater)) << c.why;
  }
}

TEST(CanonicalEdgeCmp, EqualOnlyWhenIdentical) {
  // The one-byte NUL payload must survive copying and still compare equal.
  const Edge a = edge(1, 2, 3, Confidence::Medium, {text(1, "a"), bytes(2, std::string("\0", 1))});
  const Edge b = a;
  EXPECT_EQ(canonical_edge_cmp(a, b), std::strong_ordering::equal);
  EXPECT_EQ(canonical_edge_cmp(edge(1, 1, 1), edge(1, 1, 1)), std::strong_ordering::equal);
}

TEST(CanonicalEdgeCmp, SortIsIndependentOfInputOrder) {
  // No two of these edges are equal, so std::sort, which isn't stable, has only one valid result.
  // The edge without a stated confidence counts as Strong: it sorts ahead of the Strong edge with
  // a cell, and the Weak one follows both.
  std::vector<Edge> edges = {
      edge(2, 1, 4),
      edge(1, 2, 4, Confidence::Weak),
      edge(1, 2, 4, Confidence::Strong, {json(21, "{}")}),
      edge(1, 2, 4),
      edge(1, 2, 3),
  };
  // Must be copied before the first sort, or both vectors would start from related, already
  // ordered input.
  std::vector<Edge> reversed(edges.rbegin(), edges.rend());
  std::sort(edges.begin(), edges.end(), canonical_edge_less);
  std::sort(reversed.begin(), reversed.end(), canonical_edge_less);
  EXPECT_EQ(edges, reversed);
  EXPECT_EQ(edges.front(), edge(1, 2, 3));
  EXPECT_EQ(edges[1], edge(1, 2, 4));
  EXPECT_EQ(edges.back(), edge(2, 1, 4));
}

TEST(EdgeCells, WithCellAppendsAndCellFindsFirst) {
  Edge e = edge(1, 2, 4);
  EXPECT_EQ(e.cell(cell_type::EVIDENCE), nullptr);
  // The result is assigned back because std::move gives up the old value of e.
  e = std::move(e).with_cell(json(cell_type::EVIDENCE.value, "old"));
  e = std::move(e).with_cell(text(cell_type::CODE.value, "code"));
  e = std::move(e).with_cell(json(cell_type::EVIDENCE.value, "new"));
  // Stops the test here on a wrong count, since back() on an empty vector is undefined.
  ASSERT_EQ(e.cells.size(), 3u);
  EXPECT_EQ(e.cells.back().payload.data, "new");
  const Cell* c = e.cell(cell_type::EVIDENCE);
  ASSERT_NE(c, nullptr);
  // Two EVIDENCE cells are present and the earlier one wins, so appending a newer cell doesn't
  // replace what lookup returns.
  EXPECT_EQ(c->payload.data, "old");
  EXPECT_EQ(e.cell(cell_type::POSITION), nullptr);
  EXPECT_EQ(e.from, NodeId{1});
  EXPECT_EQ(e.category, edge_category::CALLS);
}

TEST(NodeCells, CellFindsFirstOfType) {
  // Raw type 3 is POSITION, as the lookup below confirms; both cells share it, so only their order
  // tells them apart.
  Node n{NodeId{5}, RepoId{1}, Confidence::Strong, {text(3, "p1"), text(3, "p2")}};
  ASSERT_NE(n.cell(cell_type::POSITION), nullptr);
  EXPECT_EQ(n.cell(cell_type::POSITION)->payload.data, "p1");
  EXPECT_EQ(n.cell(cell_type::DOC), nullptr);
}

TEST(ConfidenceText, Forms) {
  EXPECT_EQ(confidence_text(Confidence::Strong), "strong");
  EXPECT_EQ(confidence_text(Confidence::Medium), "medium");
  EXPECT_EQ(confidence_text(Confidence::Weak), "weak");
  // Fixes the number as well as the text, so reordering the enumerators in a way that moves Weak
  // fails here.
  EXPECT_EQ(static_cast<int>(Confidence::Weak), 2);
}

}  // namespace
}  // namespace vesk_core
