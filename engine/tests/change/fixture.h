#pragma once
// Hand-made graphs for the tests-for tests: test code, TESTS edges with and
// without the derived pairing evidence, parents, failure and co-change cells.
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "answers/fixture.h"
#include "fixtures/edges.h"
#include "vesk/code_domain/evidence.h"

namespace change_fixture {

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

inline Cell test_origin() { return json_cell(ct::ORIGIN, R"({"provenance":"test_fixture"})"); }

using vesk_test::edge;

// A TESTS edge the tests pass derived from a module pairing and a call.
inline Edge derived_tests(std::uint64_t from, std::uint64_t to) {
  Edge e = edge(from, to, ec::TESTS);
  e.cells.push_back(vesk_code_domain::evidence::Evidence::make("pass:tests").with_rule("calls_into_tested_module").to_cell());
  return e;
}

inline void parent(Repo& r, std::uint64_t child, std::uint64_t parent) {
  r.g.nav.parents[NodeId{child}] = NodeId{parent};
  r.g.nav.children[NodeId{parent}].push_back(NodeId{child});
}

// One "test" failure entry; a negative seq leaves the key out.
inline std::string fail_entry(std::int64_t latest, std::int64_t last_failed, std::uint32_t fails, std::uint32_t window,
                              std::string_view role = "test") {
  std::string seqs;
  if (latest >= 0) seqs += fmt::format(",\"latest_seq\":{}", latest);
  if (last_failed >= 0) seqs += fmt::format(",\"last_failed_seq\":{}", last_failed);
  return fmt::format(
      R"({{"id":"t","role":"{}","test":"t","source":"junit","status":"failed","fails":{},"window":{}{}}})", role,
      fails, window, seqs);
}

inline Cell fail_cell(const std::string& entries) { return json_cell(ct::FAIL, "[" + entries + "]"); }

inline Cell module_attn(std::uint32_t commits) {
  return json_cell(ct::ATTN, fmt::format(R"({{"source":"git","commits":{},"lines_added":1,"lines_deleted":1,)"
                                         R"("window_commits":50,"first":1,"last":2}})",
                                         commits));
}

inline Edge cochange(std::uint64_t a, std::uint64_t b, std::uint32_t count) {
  Edge e = edge(a, b, ec::CO_CHANGES);
  e.cells.push_back(
      json_cell(ct::ATTN, fmt::format(R"({{"cochanges":{},"ratio_permille":100,"window_commits":50}})", count)));
  return e;
}

}  // namespace change_fixture
