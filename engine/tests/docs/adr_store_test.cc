/*
 * Writes a small repository to a temporary directory, generates its graph, saves it, loads it back
 * through the layout merge and requires the same decision cells and the same number of DOCUMENTS
 * edges on both sides. A helper reduces a graph to those two facts, so the built and the merged
 * graph compare in a single equality. Generation, saving and merging run in that order because the
 * merge reads the directory the save wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/persist/merge_layouts.h"
#include "vesk/engine/persist/persist.h"

namespace adr_store_test {

// The DECISION payloads (by node) and the number of DOCUMENTS edges of a graph.
std::pair<std::vector<std::pair<std::uint64_t, std::string>>, std::size_t> adr_facts(
    const vesk_graph::types::MergedGraph& g) {
  std::vector<std::pair<std::uint64_t, std::string>> cells;
  for (const auto& r : g.repos)
    for (const auto& n : r.nodes)
      for (const auto& c : n.cells)
        if (c.kind == vesk_core::cell_type::DECISION) cells.emplace_back(n.id.value, c.payload.data);
  // Sorts by node id, then payload, so the result does not depend on the order in which a graph
  // holds its nodes and cells.
  std::sort(cells.begin(), cells.end());
  std::size_t documents = 0;
  for (const auto& e : g.all_edges()) documents += e.category == vesk_core::edge_category::DOCUMENTS;
  return {cells, documents};
}

TEST(AdrStore, MergedLayoutKeepsDecisionsAndLinksUndoubled) {
  vesk_test::TempDir tmp;
  const auto root = tmp.path / "repo";
  vesk_test::write_file(root / "src" / "store.ts", "export class OrderStore {\n  save() { return 1; }\n}\n");
  vesk_test::write_file(root / "docs" / "adr" / "0001-use-postgres.md",
                        "# 1. Use Postgres\n\n## Status\nAccepted\n\n## Decision\nKeep orders in `OrderStore`.\n");
  const auto dir = root / ".vesk" / "graph";
  testing::internal::CaptureStderr();
  auto built = vesk_engine::assembly::generate_one_opts(root.string(), false, {});
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(vesk_engine::persist::persist_graph(built->graph, built->repo_labels, built->repo_roots,
                                                  built->parse_errors, dir, "test"));
  auto merged = vesk_engine::persist::merge_layouts(
      {{vesk_engine::persist::MergeMember::Kind::GraphDir, "repo", dir}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_NE(err.find("[adr] files=1 decisions=1 nodes=1 (accepted=1"), std::string::npos) << err;
  const auto want = adr_facts(built->graph);
  // Pins the built side to one decision and one edge first, since two empty graphs would also
  // compare equal below.
  ASSERT_EQ(want.first.size(), 1u);
  EXPECT_NE(want.first[0].second.find(R"("title":"Use Postgres")"), std::string::npos);
  EXPECT_EQ(want.second, 1u);
  EXPECT_EQ(adr_facts(merged->result.graph), want);
}

}  // namespace adr_store_test
