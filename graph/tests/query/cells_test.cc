/*
 * Tests how an external cell write finds its node by qualified name and what the write then does
 * to the graph. Both tests build the same small two-repository graph, index it with
 * QnameIndex::build and run a table of cases. The first checks only the resolved target; the
 * second sends writes through apply_cell_write. That second table is stateful: its writes land on
 * one shared graph in order, and the checks after the loop read what they left behind.
 */
#include "vesk/graph/query/cells.h"

#include <string>

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace {

using namespace vesk_graph::cells;
namespace ei = vesk_code_domain::external_inputs;
namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Node;
using vesk_graph::types::RepoGraph;

// Registers the node in two places: the node list holds its cells, while nav holds its name,
// qualified name, kind and parent. r.repo must be set before the call, because the node copies it.
void add(RepoGraph& r, std::uint64_t id, std::string name, std::string qname, vesk_core::NodeKindId kind,
         std::optional<std::uint64_t> parent, std::vector<Cell> cells = {}) {
  r.nodes.push_back(Node{NodeId{id}, r.repo, vesk_core::Confidence::Strong, std::move(cells)});
  r.nav.record(NodeId{id}, name, qname, kind, parent ? std::optional<NodeId>(NodeId{*parent}) : std::nullopt);
}

// Nodes 12 and 13 share the qualified name m::s and differ in kind, so the name alone is ambiguous
// and a kind settles it.
MergedGraph two_repos() {
  RepoGraph a, b;
  a.repo = RepoId{1};
  b.repo = RepoId{2};
  add(a, 10, "m", "m", nk::MODULE, std::nullopt, {Cell{ck::POSITION, CellPayload::json(R"({"file":"m.py"})")}});
  add(a, 11, "f", "m::f", nk::FUNCTION, 10);
  add(a, 12, "s", "m::s", nk::FUNCTION, 10);
  add(a, 13, "s", "m::s", nk::CLASS, 10);
  add(b, 20, "n", "n", nk::MODULE, std::nullopt, {Cell{ck::POSITION, CellPayload::json(R"({"file":"n.py"})")}});
  add(b, 21, "g", "n::g", nk::FUNCTION, 20);
  return MergedGraph({a, b}, {});
}

// The parse result is dereferenced unchecked, so entry must be valid JSON.
ei::CellWrite entry_write(std::string qname, vesk_core::CellTypeId cell, std::string entry,
                          std::optional<std::string> kind = std::nullopt) {
  return ei::CellWrite{std::move(qname), std::move(kind), std::nullopt, *ei::parse_json(entry), cell};
}

TEST(QnameIndex, Resolve) {
  const MergedGraph g = two_repos();
  const auto all = QnameIndex::build(g);
  const auto only_a = QnameIndex::build(g, RepoId{1});
  // The hint describes node 21 in repository 2. A qualified name that matches by itself wins over
  // it, as m::f does in the first case; old::g matches no node and depends on it.
  const std::string g_hint = vesk_graph::identity::Identity{"n.py", "g", 0, nk::FUNCTION.value}.hint();
  struct Case {
    const QnameIndex* ix;
    std::string qname;
    std::optional<std::string> kind, hint;
    CellTarget want;
  };
  // Kind names must match exactly: CLASS picks node 13, but lower-case function is rejected. An
  // ambiguous result still carries one node, 12.
  const Case cases[] = {
      {&all, "m::f", std::nullopt, g_hint, target::Bound{NodeId{11}}},
      {&all, "m::s", "CLASS", std::nullopt, target::Bound{NodeId{13}}},
      {&all, "m::s", std::nullopt, std::nullopt, target::Ambiguous{NodeId{12}}},
      {&all, "m::s", "function", std::nullopt, target::Rejected{"unknown node kind \"function\""}},
      {&all, "old::g", std::nullopt, g_hint, target::Rekeyed{NodeId{21}, MoveTier::SameName}},
      {&only_a, "old::g", std::nullopt, g_hint, target::Orphaned{}},  // found only outside the filter
      {&only_a, "n::g", std::nullopt, std::nullopt, target::Orphaned{}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ix->resolve(c.qname, c.kind, c.hint), c.want) << c.qname;
}

TEST(QnameIndex, ApplyCellWrite) {
  MergedGraph g = two_repos();
  g.repos[0].nodes.push_back(g.repos[0].nodes[1]);  // node 11 recorded twice
  const auto ix = QnameIndex::build(g);
  const std::string conv = R"({"source":"api","id":"1","text":"note"})";
  struct Case {
    ei::CellWrite w;
    std::string want;  // target text or the rejection
  };
  // The order of the accepted writes matters: the two CONV entries append, and wxyz replaces abcd.
  // An f32 takes 4 bytes, so dims=3 needs 12 and the 8 bytes of abcdefgh are refused, while abcd
  // fits dims=1.
  const Case cases[] = {
      {entry_write("m::f", ck::ENV, conv), "cell type ENV is not externally writable"},
      {entry_write("m::f", ck::CODE, conv), "cell type CODE is not externally writable"},
      {entry_write("m::f", vesk_core::CellTypeId{99}, conv), "cell type 99 is not externally writable"},
      {entry_write("m::f", ck::VECTOR, conv),
       "cell type VECTOR does not take this payload (VECTOR takes a vector, the others an entry)"},
      {ei::CellWrite{"m::f", {}, {}, ei::VectorPayload{"abcd", {}, 1}, ck::DECISION},
       "cell type DECISION does not take this payload (VECTOR takes a vector, the others an entry)"},
      {ei::CellWrite{"m::f", {}, {}, ei::VectorPayload{"abcdefgh", {}, 3}, ck::VECTOR},
       "vector is 8 bytes but dims=3 needs 12 (f32)"},
      {entry_write("m::f", ck::CONV, R"({"source":"api","id":"1"})"), "`text` must be 1..=4096 chars (got 0)"},
      {entry_write("m::s", ck::CONV, conv), "ambiguous"},
      {entry_write("zz", ck::CONV, conv), "orphaned"},
      {entry_write("m::f", ck::CONV, conv), "bound"},
      {entry_write("m::f", ck::CONV, R"({"source":"api","id":"2","text":"more"})"), "bound"},
      {ei::CellWrite{"m::f", {}, {}, ei::VectorPayload{"abcd", {}, 1}, ck::VECTOR}, "bound"},
      {ei::CellWrite{"m::f", {}, {}, ei::VectorPayload{"wxyz", {}, std::nullopt}, ck::VECTOR}, "bound"},
  };
  for (const Case& c : cases) {
    auto r = apply_cell_write(g, ix, c.w);
    // Rejected, ambiguous and orphaned writes still return a value, so a missing value here would
    // mean that the call itself failed.
    ASSERT_TRUE(r) << c.want;
    const auto* rej = std::get_if<target::Rejected>(&*r);
    EXPECT_EQ(rej ? rej->reason : std::string(target_text(*r)), c.want);
  }
  // Both records of node 11 got one CONV cell with two entries and one VECTOR cell holding the last bytes.
  for (std::size_t n : {std::size_t{1}, g.repos[0].nodes.size() - 1}) {
    const auto& cells = g.repos[0].nodes[n].cells;
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].kind, ck::CONV);
    // The stored entries have sorted keys, with id before source, although the input gave source
    // first.
    EXPECT_EQ(cells[0].payload.data,
              R"([{"id":"1","source":"api","text":"note"},{"id":"2","source":"api","text":"more"}])");
    EXPECT_EQ(cells[1], (Cell{ck::VECTOR, CellPayload::bytes("wxyz")}));
  }
  EXPECT_TRUE(g.repos[0].nodes[2].cells.empty());  // the ambiguous name changed nothing

  g.repos[0].nodes.erase(g.repos[0].nodes.begin());  // node lists changed under the index
  // Node 11 has moved from position 1 to 0 and node 12 now sits in its old place, so the write
  // must fail instead of reaching the wrong node. Only the first 33 characters of the message are
  // compared.
  auto stale = apply_cell_write(g, ix, entry_write("m::f", ck::CONV, conv));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().substr(0, 33), "stale QnameIndex: node 11 is not ");
}

}  // namespace
