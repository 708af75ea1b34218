#pragma once
// Hand-made graphs for the change-analysis tests: plain edges, parents,
// module churn and co-change counts.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "answers/fixture.h"

namespace analysis_fixture {

using answers_fixture::json_cell;
using answers_fixture::merged;
using answers_fixture::position;
using answers_fixture::Repo;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

inline Edge edge(std::uint64_t from, std::uint64_t to, vesk_core::EdgeCategoryId category) {
  Edge e;
  e.from = NodeId{from};
  e.to = NodeId{to};
  e.category = category;
  return e;
}

inline void parent(Repo& r, std::uint64_t child, std::uint64_t parent) {
  r.g.nav.parents[NodeId{child}] = NodeId{parent};
  r.g.nav.children[NodeId{parent}].push_back(NodeId{child});
}

// A module's git churn record with `commits` commits.
inline Cell module_attn(std::uint32_t commits) {
  return json_cell(ct::ATTN, fmt::format(R"({{"source":"git","commits":{},"lines_added":1,"lines_deleted":1,)"
                                         R"("window_commits":50,"first":1,"last":2}})",
                                         commits));
}

// A CO_CHANGES edge whose ends changed together `count` times.
inline Edge cochange(std::uint64_t a, std::uint64_t b, std::uint32_t count) {
  Edge e = edge(a, b, ec::CO_CHANGES);
  e.cells.push_back(
      json_cell(ct::ATTN, fmt::format(R"({{"cochanges":{},"ratio_permille":100,"window_commits":50}})", count)));
  return e;
}

}  // namespace analysis_fixture
