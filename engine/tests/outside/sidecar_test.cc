// Sidecar cells survive a rebuild: written by the cell writer, applied again
// by every build.
#include "outside/sidecar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/store/cells.h"

namespace {

namespace stdfs = std::filesystem;
namespace ei = vesk_code_domain::external_inputs;
namespace ck = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
using vesk_test::TempDir;

// Qualified names live in the navigation map of each repository, keyed by node id, so a node
// without an entry is skipped. The returned pointer points into g and lasts only as long as its
// node lists are left alone; it is null when nothing matches.
const vesk_core::Node* node_named(const vesk_graph::types::MergedGraph& g, std::string_view qname) {
  for (const auto& r : g.repos)
    for (const auto& n : r.nodes)
      if (auto q = r.nav.qnames.find(n.id); q != r.nav.qnames.end() && q->second == qname) return &n;
  return nullptr;
}

// Returns the qualified name of a FUNCTION node with this simple name, so the test need not
// hard-code how the build spells it. An empty string means there was none, and the caller asserts
// on that.
std::string function_qname(const vesk_graph::types::MergedGraph& g, std::string_view name) {
  for (const auto& r : g.repos)
    for (const auto& [id, k] : r.nav.kinds)
      if (k == nk::FUNCTION && r.nav.names.at(id) == name) return r.nav.qnames.at(id);
  return "";
}

// The first build only supplies the qualified name. The cell is then written through the store,
// and a second build from the same directory must bring it back.
TEST(SidecarCells, WrittenCellSurvivesRebuild) {
  TempDir d;
  vesk_test::write_file(d.path / "pkg" / "jobs.py", "def run(queue):\n    return queue.pop(0)\n");
  const std::string root = d.path.string();
  testing::internal::CaptureStderr();
  auto first = vesk_engine::assembly::generate_one_opts(root, false, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error();
  const std::string qname = function_qname(first->graph, "run");
  ASSERT_FALSE(qname.empty());

  auto out = vesk_store::cells::write_cell(
      d.path, std::nullopt, std::nullopt,
      ei::CellWrite{qname, std::nullopt, std::nullopt, *ei::parse_json(R"({"text":"keep the queue FIFO"})"), ck::CONV});
  ASSERT_TRUE(out) << out.error().message();
  // A second row naming nothing, and one unreadable line.
  std::ofstream(d.path / ".vesk" / "cells.jsonl", std::ios::app)
      << R"({"cell":"CONV","entry":{"id":"1","source":"api","text":"x"},"qname":"gone::f"})" "\n" "not json\n";

  testing::internal::CaptureStderr();
  auto again = vesk_engine::assembly::generate_one_opts(root, false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
  const vesk_core::Node* n = node_named(again->graph, qname);
  ASSERT_NE(n, nullptr);
  // Must stop the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(n->cells.empty());
  // The payload written held only a text; the cell comes back as a list whose entry also has the
  // id "000001" and the source "api". It sits last among the cells of the node.
  EXPECT_EQ(n->cells.back(),
            (vesk_core::Cell{ck::CONV, vesk_core::CellPayload::json(
                                           R"([{"id":"000001","source":"api","text":"keep the queue FIFO"}])")}));
  EXPECT_NE(err.find("[cells] sidecar repo="), std::string::npos) << err;
  // The three rows split into one bound, one orphaned and one rejected. The counts by type cover
  // bound rows only: the orphaned row is CONV too, yet CONV is 1.
  EXPECT_NE(err.find(" rows=3 bound=1 rekeyed=0 ambiguous=0 orphaned=1 rejected=1 (CONSTRAINT=0 DECISION=0 CONV=1 "
                     "VECTOR=0)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[cells] orphaned .vesk/cells.jsonl qname=gone::f cell=CONV"), std::string::npos) << err;
  // The unreadable line is reported before any row line.
  EXPECT_LT(err.find("[cells] rejected "), err.find("[cells] orphaned "));
}

TEST(SidecarCells, ReportCapsDetailLines) {
  TempDir d;
  std::string lines;
  // DOC may not be written from outside, so each row is rejected for its type. None counts as
  // orphaned, although the graph is empty and "q" names nothing in it.
  for (int i = 0; i < 40; ++i) lines += R"({"qname":"q","cell":"DOC","entry":{}})" "\n";
  vesk_test::write_file(d.path / ".vesk" / "cells.jsonl", lines);
  vesk_graph::types::MergedGraph g;
  vesk_engine::outside::RepoInputs in;
  in.root = d.path.string();
  in.name = "r";
  testing::internal::CaptureStderr();
  // False means that the graph was not changed, whether the rows were all rejected, as here, or
  // there was no sidecar at all, as below.
  EXPECT_FALSE(vesk_engine::outside::apply_sidecar(g, in));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("rows=40 bound=0 rekeyed=0 ambiguous=0 orphaned=0 rejected=40"), std::string::npos) << err;
  EXPECT_NE(err.find("[cells] rejected .vesk/cells.jsonl qname=q cell=DOC: cell type DOC is not externally writable"),
            std::string::npos);
  // With 40 rejected rows, 32 detail lines are printed and the other 8 are only counted; the
  // summary still reports the full 40.
  EXPECT_NE(err.find("[cells] ... 8 more detail lines\n"), std::string::npos) << err;

  TempDir empty;
  in.root = empty.path.string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vesk_engine::outside::apply_sidecar(g, in));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
