#pragma once
// One TEST cell per tested node, naming the tests that reach it over TESTS
// edges: {"tests":[{"test":qname,"kind":KIND},...at most 50],"total":N}. The
// pass owns every TEST cell: untested nodes lose theirs.
#include <cstdint>
#include <string>

#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// Entries listed in one TEST cell at most; "total" counts them all.
inline constexpr std::size_t kTestCellEntries = 50;

struct TestCellStats {
  std::uint64_t nodes = 0;     // nodes given a TEST payload
  std::uint64_t tests = 0;     // distinct tests named in at least one payload (before the cut)
  std::uint64_t edges = 0;     // distinct (target, test) pairs
  std::uint64_t fn = 0;        // pairs whose test is a FUNCTION or METHOD
  std::uint64_t module = 0;    // pairs whose test is a MODULE
  std::uint64_t dangling = 0;  // tests that name no node plus targets that are no node
  bool operator==(const TestCellStats&) const = default;

  // "[test-cells] nodes={} tests={} edges={} (fn={} module={}) dangling={}", or empty when edges is 0.
  std::string line() const;
  // Writes line() to standard error unless it is empty.
  void report() const;
};

TestCellStats fill_test_cells(vesk_graph::types::MergedGraph& graph);

// fill_test_cells, then its report: the pass table's row.
void fill_test_cells_reported(vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::passes
