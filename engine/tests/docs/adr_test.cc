/*
 * Checks how decision records become DECISION cells on the code nodes their text names, and what
 * the stderr report says about it. A builder makes a merged graph from one class node and the
 * documentation graph of the given records, then links the sections to the class. The tests run
 * the fill on that graph, which it changes in place, and read the class's cell back as JSON text.
 */
#include "docs/adr.h"

#include <gtest/gtest.h>

#include "docs/doc_links.h"
#include "docs/docs_graph.h"
#include "vesk/core/vocabulary.h"

namespace adr_pass_test {

using vesk_code_domain::DocRecord;
using vesk_core::NodeId;
using vesk_engine::adr::AdrStats;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

const vesk_core::RepoId ADR_REPO{3};
const std::string ADR_PG_TEXT = "# 1. Use Postgres\n\n## Status\nAccepted\n\n## Decision\nStore orders in `OrderStore`.\n";

// A code graph with the class OrderStore, plus the documentation graph of the
// given files, linked as the pass table would.
MergedGraph adr_graph(const std::vector<DocRecord>& docs, NodeId* store = nullptr) {
  RepoGraph code;
  code.repo = ADR_REPO;
  const NodeId id = NodeId::from_parts("code", ADR_REPO, vesk_core::node_kind::CLASS, "src::store::OrderStore");
  code.nodes.push_back(vesk_core::Node{id, ADR_REPO, vesk_core::Confidence::Strong, {}});
  code.nav.record(id, "OrderStore", "src::store::OrderStore", vesk_core::node_kind::CLASS);
  if (store) *store = id;
  std::vector<RepoGraph> repos;
  // The code graph goes in first and so becomes repos[0], the one place where decision_of looks
  // for the class.
  repos.push_back(std::move(code));
  // Discards what building and linking print. GoogleTest allows one stderr capture at a time, so
  // this one must end before a test opens its own.
  testing::internal::CaptureStderr();
  // An empty result adds no repository, and the merged graph then holds the code graph alone.
  if (auto g = vesk_engine::docs::build_docs_graph(docs, ADR_REPO, {})) repos.push_back(std::move(*g));
  MergedGraph m(std::move(repos), {});
  vesk_engine::docs::link_doc_sections(m);
  testing::internal::GetCapturedStderr();
  return m;
}

// An empty string means the node is absent or has no DECISION cell. The first such cell is
// returned, so a second one on the same node would not show here.
std::string decision_of(const MergedGraph& m, NodeId id) {
  for (const auto& n : m.repos[0].nodes)
    if (n.id == id)
      for (const auto& c : n.cells)
        if (c.kind == vesk_core::cell_type::DECISION) return c.payload.data;
  return "";
}

TEST(AdrPass, EntryAndReportForOneRecord) {
  NodeId store;
  MergedGraph m = adr_graph({DocRecord::from_file("docs/adr/0001-use-postgres.md", ADR_PG_TEXT)}, &store);
  testing::internal::CaptureStderr();
  vesk_engine::adr::fill_adr_decisions_reported(m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[adr] files=1 decisions=1 nodes=1 (accepted=1 proposed=0 superseded=0 deprecated=0 rejected=0 other=0)\n");
  // The heading's list number is dropped and the status lower-cased: `# 1. Use Postgres` with
  // `Accepted` gives `Use Postgres` and `accepted`. The whole text is compared, keys in
  // alphabetical order, so an added or moved key fails here.
  const std::string want =
      R"([{"adr":"docs/adr/0001-use-postgres.md","id":"adr:docs/adr/0001-use-postgres.md",)"
      R"("section":"docs::docs::adr::0001-use-postgres::decision","source":"adr","status":"accepted",)"
      R"("title":"Use Postgres"}])";
  EXPECT_EQ(decision_of(m, store), want);
  // A second run replaces the entry rather than adding one.
  EXPECT_EQ(vesk_engine::adr::fill_adr_decisions(m).decisions, 1u);
  EXPECT_EQ(decision_of(m, store), want);
}

TEST(AdrPass, StatusesTitlesAndWhichFilesAreRecords) {
  struct Case {
    std::string path;
    std::string text;
    std::string want;  // the entry's status and title, or "" when not a record
  };
  // Ends each case's text by naming the class, so a missing entry points to the file being refused
  // and not to a section without a link.
  const std::string body = "\n## Decision\nUse `OrderStore`.\n";
  // `12.3 Use Kafka` and `ADR-001: Use Kafka` keep their prefixes. The status may come from a
  // Status section or from front matter; `pending`, which has no counter of its own in the report,
  // is still stored, and a bare date gives an entry with no status key. README and template are
  // refused even inside a decision folder.
  const std::vector<Case> cases{
      {"docs/adr/0002-x.md", "# Title A\n## Status\nStatus: Superseded by ADR-9" + body,
       R"("status":"superseded","title":"Title A")"},
      {"docs/adr/0003-x.md", "# 12.3 Use Kafka\n## Status\n* Proposed (2021-03-01)" + body,
       R"("status":"proposed","title":"12.3 Use Kafka")"},
      {"docs/adr/0004-x.md", "---\nstatus: accepted\n---\n# ADR-001: Use Kafka" + body,
       R"("status":"accepted","title":"ADR-001: Use Kafka")"},
      {"docs/adr/0005-x.md", "# T\n## Status\nStatus: Pending" + body, R"("status":"pending","title":"T")"},
      {"docs/adr/0006-x.md", "# T\n## Status\n2023-01-05" + body, R"("source":"adr","title":"T")"},
      {"docs/adr/0007-x.md", "# T\n## Status\n**Status:** \xC3\x89tudi\xC3\xA9" + body,
       "\"status\":\"\xC3\xA9tudi\xC3\xA9\",\"title\":\"T\""},
      {"docs/notes/0002-use-kafka.md", "# K\n## Status\nAccepted" + body, R"("status":"accepted","title":"K")"},
      {"docs/notes/use-kafka.md", "# K\n## Status\nAccepted" + body, ""},
      {"docs/adr/README.md", "# K\n## Status\nAccepted" + body, ""},
      {"docs/adr/template.md", "# K\n## Status\nAccepted" + body, ""},
      // Positions whose file name the JSON text escapes or spells beyond ASCII.
      {"docs/adr/0008-\"q\".md", "# Q\n## Status\nAccepted" + body, R"("status":"accepted","title":"Q")"},
      {"docs/adr/0009-caf\xC3\xA9.md", "# C\n## Status\nRejected" + body, R"("status":"rejected","title":"C")"},
      {"docs\\adr\\0010-x.md", "# B\n## Status\nAccepted" + body, R"("status":"accepted","title":"B")"},
      // Numbered names outside decision folders: three or four digits and a dash.
      {"docs/notes/123-use-kafka.md", "# N\n## Status\nAccepted" + body, R"("status":"accepted","title":"N")"},
      {"docs/notes/12-use-kafka.md", "# N\n## Status\nAccepted" + body, ""},
      {"docs/notes/12345-use-kafka.md", "# N\n## Status\nAccepted" + body, ""},
      {"docs/notes/0123_use-kafka.md", "# N\n## Status\nAccepted" + body, ""},
  };
  for (const auto& c : cases) {
    NodeId store;
    MergedGraph m = adr_graph({DocRecord::from_file(c.path, c.text)}, &store);
    const AdrStats st = vesk_engine::adr::fill_adr_decisions(m);
    const std::string got = decision_of(m, store);
    if (c.want.empty()) {
      // An empty cell alone would not prove refusal: an overlong path also leaves no entry, yet it
      // is counted under files.
      EXPECT_EQ(st.files, 0u) << c.path;
      EXPECT_EQ(got, "") << c.path;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.path << " " << got;
    }
  }
}

TEST(AdrPass, LabelsAndWords) {
  using vesk_engine::adr::status_label;
  using vesk_engine::adr::status_word;
  // The text after the colon comes back untouched, with its leading space and any leftover
  // asterisks. A dash in place of the colon, or a longer word such as `Statuses`, gives no label.
  EXPECT_EQ(status_label("Status: Accepted"), " Accepted");
  EXPECT_EQ(status_label("- **Status**: Proposed"), " Proposed");
  EXPECT_EQ(status_label("**Status:** Superseded by ADR-7"), "** Superseded by ADR-7");
  EXPECT_EQ(status_label("Status - Accepted"), std::nullopt);
  EXPECT_EQ(status_label("Statuses: x"), std::nullopt);
  // Leading marks are skipped and the first word is returned in its own case; the lower-casing
  // seen in the entries happens after this step. A date holds no word and gives an empty string.
  EXPECT_EQ(status_word("** Superseded by ADR-7"), "Superseded");
  EXPECT_EQ(status_word("2023-01-05"), "");
}

TEST(AdrPass, OverlongPathIsSkipped) {
  // The path is 9 + 120 + 5 = 134 bytes long. Its folder still makes it a record, so it counts
  // under files and accepted, while no node gets an entry and skipped becomes 1.
  const std::string path = "docs/adr/" + std::string(120, 'p') + "-x.md";
  MergedGraph m = adr_graph({DocRecord::from_file(path, ADR_PG_TEXT)});
  testing::internal::CaptureStderr();
  vesk_engine::adr::fill_adr_decisions_reported(m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[adr] files=1 decisions=0 nodes=0 (accepted=1 proposed=0 superseded=0 deprecated=0 rejected=0 other=0)"
            " skipped=1\n");
}

}  // namespace adr_pass_test
