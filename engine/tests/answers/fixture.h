/*
 * Builds the graphs and cells that the answer tests run on. A test fills Repo objects, whose calls
 * append nodes and edges and fill the nav tables of a RepoGraph, and then hands them to merged(),
 * which moves them into one MergedGraph. Ids are plain numbers chosen by the test, and nothing
 * here checks that they are unique or that the ends of an edge exist.
 */
#pragma once
// Hand-built graphs for the answer-layer tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures/edges.h"
#include "fixtures/small_stack.h"
#include "vesk/core/ids.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace answers_fixture {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

// Lines go into the cell unchanged, and readers treat them as zero-based. The file name is pasted
// into the JSON without escaping, so it must not contain quotes or backslashes.
inline Cell position(std::string_view file, std::uint64_t start, std::uint64_t end) {
  return Cell{vesk_core::cell_type::POSITION,
              CellPayload::json("{\"file\":\"" + std::string(file) + "\",\"start_line\":" + std::to_string(start) +
                                ",\"end_line\":" + std::to_string(end) + "}")};
}
inline Cell json_cell(vesk_core::CellTypeId type, std::string text) { return Cell{type, CellPayload::json(std::move(text))}; }
inline Cell text_cell(vesk_core::CellTypeId type, std::string text) { return Cell{type, CellPayload::text(std::move(text))}; }

// The building calls return the Repo itself, so they can be chained.
struct Repo {
  RepoGraph g;

  // Adds a node and its table entries (a name/qname of nullopt leaves the table without an entry).
  Repo& node(std::uint64_t id, std::optional<std::string> name, std::optional<std::string> qname,
             std::optional<NodeKindId> kind, std::vector<Cell> cells = {}) {
    Node n;
    n.id = NodeId{id};
    n.cells = std::move(cells);
    // A repeated id appends a second node here, while the table entries below are overwritten.
    g.nodes.push_back(std::move(n));
    if (name) g.nav.names[NodeId{id}] = *name;
    if (qname) g.nav.qnames[NodeId{id}] = *qname;
    if (kind) g.nav.kinds[NodeId{id}] = *kind;
    return *this;
  }
  // A node named by the last "::" segment of its qname.
  Repo& fn(std::uint64_t id, const std::string& qname, NodeKindId kind, std::vector<Cell> cells = {}) {
    // "pkg::mod::Func" is cut at its last "::" and named "Func"; a qname without "::" serves whole
    // as the name.
    const auto cut = qname.rfind("::");
    return node(id, cut == std::string::npos ? qname : qname.substr(cut + 2), qname, kind, std::move(cells));
  }
  // A PROJECT node "project:{path}" whose ORIGIN names its ecosystem.
  Repo& project(std::uint64_t id, const std::string& path, const std::string& ecosystem) {
    return node(id, path, "project:" + path, vesk_core::node_kind::PROJECT,
                {json_cell(vesk_core::cell_type::ORIGIN,
                           "{\"label\":\"" + path + "\",\"ecosystem\":\"" + ecosystem + "\"}")});
  }
  Repo& edge(std::uint64_t from, std::uint64_t to, EdgeCategoryId cat) {
    g.edges.push_back(vesk_test::edge(from, to, cat));
    return *this;
  }
};

// The order of the repositories is kept, and it matters: lookups of an id held by two of them are
// tested to take the first.
inline MergedGraph merged(std::vector<Repo> repos, std::vector<Edge> cross = {}) {
  std::vector<RepoGraph> gs;
  for (Repo& r : repos) gs.push_back(std::move(r.g));
  return MergedGraph(std::move(gs), std::move(cross));
}

using vesk_test::on_small_stack;

}  // namespace answers_fixture
