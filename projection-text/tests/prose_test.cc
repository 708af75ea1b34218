/*
 * Checks the plain-text listing of a whole merged graph. Each node gives a header with kind, name
 * and line range, then a few indented lines of doc or code, then a blank line, with repos and
 * nodes in stored order.
 */
#include "vesk/projection_text/prose.h"

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;

Cell pos(const char* json) { return {ct::POSITION, CellPayload::json(json)}; }
Cell prose_text(vesk_core::CellTypeId t, std::string s) { return {t, CellPayload::text(std::move(s))}; }

// An absent qname or kind leaves no map entry at all, which is how the tests reach the nameless
// NODE header.
void add(RepoGraph& r, std::uint64_t id, std::optional<std::string> qname, std::optional<vesk_core::NodeKindId> kind,
         std::vector<Cell> cells) {
  r.nodes.push_back(vesk_core::Node{NodeId{id}, {}, vesk_core::Confidence::Strong, std::move(cells)});
  if (qname) r.nav.qnames[NodeId{id}] = *qname;
  if (kind) r.nav.kinds[NodeId{id}] = *kind;
}

TEST(Prose, Blocks) {
  RepoGraph a, b;
  // Only three of the five code lines are shown, with trailing white space removed and indentation
  // kept.
  add(a, 1, "app::f", nk::FUNCTION,
      {pos(R"({"file":"src/f.py","start_line":0,"end_line":0})"), prose_text(ct::CODE, "l1\n  l2  \r\nl3\nl4\nl5\n")});
  // Without end_line the position is left out entirely. The empty doc still takes precedence over
  // the code, so no body follows.
  add(a, 2, "app::g", nk::FUNCTION, {pos(R"({"file":"g.py","start_line":3})"), prose_text(ct::DOC, ""), prose_text(ct::CODE, "x")});
  add(a, 3, std::nullopt, std::nullopt, {pos(R"({"file":"h.py","start_line":1,"end_line":2})")});
  // The JSON doc is passed over for the text one, which in turn hides the code.
  add(b, 4, "lib::E", nk::ENUM,
      {Cell{ct::DOC, CellPayload::json("\"json doc\"")}, prose_text(ct::DOC, "Doc line\n\nafter"), prose_text(ct::CODE, "code")});
  add(b, 5, "lib::x", vesk_core::NodeKindId{77}, {});
  std::vector<RepoGraph> repos;
  repos.push_back(std::move(a));
  repos.push_back(std::move(b));
  const MergedGraph g(std::move(repos), {});
  EXPECT_EQ(vesk_projection_text::render_prose(g),
            "FUNCTION app::f [src/f.py:1-1]\n"
            "    l1\n"
            "      l2\n"
            "    l3\n"
            "\n"
            "FUNCTION app::g\n"
            "\n"
            "NODE  [h.py:2-3]\n"
            "\n"
            "ENUM lib::E\n"
            "    Doc line\n"
            "    \n"
            "    after\n"
            "\n"
            "UNKNOWN lib::x\n"
            "\n");
}

TEST(Prose, EmptyGraph) {
  EXPECT_EQ(vesk_projection_text::render_prose(MergedGraph{}), "");
  // Repos without nodes add nothing, not even a separator.
  std::vector<RepoGraph> repos(2);
  EXPECT_EQ(vesk_projection_text::render_prose(MergedGraph(std::move(repos), {})), "");
}

}  // namespace
