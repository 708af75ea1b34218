// The file link index over hand-made graphs: direct, bridged and none.
#include "vesk/engine/structure/link_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "change/fixture.h"

namespace link_index_test {

using namespace change_fixture;
using vesk_engine::structure::link_text;
using vesk_engine::structure::LinkIndex;

constexpr vesk_core::RepoId REPO{1};

// a.ts holds function 1, b.ts function 2, c.ts function 3; nodes 10-13 lie in
// no file. `edges` join them.
MergedGraph graph(const std::vector<Edge>& edges) {
  Repo r;
  r.g.repo = REPO;
  // Nodes 5 and 6 are the modules of a.ts and b.ts, so each of those files holds two nodes. The
  // containment case needs them as edge ends.
  r.fn(1, "a::f", nk::FUNCTION, {position("a.ts", 0, 3)})
      .fn(2, "b::g", nk::FUNCTION, {position("b.ts", 0, 3)})
      .fn(3, "c::h", nk::FUNCTION, {position("c.ts", 0, 3)})
      .fn(5, "a", nk::MODULE, {position("a.ts", 0, 9)})
      .fn(6, "b", nk::MODULE, {position("b.ts", 0, 9)});
  for (std::uint64_t id = 10; id <= 13; ++id) r.fn(id, "ep" + std::to_string(id), nk::ENDPOINT);
  r.g.edges = edges;
  return merged({std::move(r)});
}

// Two files are linked directly when a counted edge joins their nodes, and bridged when a path
// runs through one or two nodes that lie in no file. A third such node is one too many. A node of
// another file on the way breaks the path, and CONTAINS, DEFINES and CO_CHANGES edges do not count
// even where they join the two files directly.
TEST(LinkIndex, LinksFilesThroughFilelessNodesOnly) {
  struct Case {
    const char* name;
    std::vector<Edge> edges;
    std::string_view link;
  };
  const std::vector<Case> cases = {
      {"a call between the files", {edge(2, 1, ec::CALLS)}, "direct"},
      {"one file-less node between", {edge(1, 10, ec::HTTP_CALLS), edge(10, 2, ec::HANDLED_BY)}, "bridged"},
      {"two file-less nodes between",
       {edge(1, 10, ec::USES), edge(10, 11, ec::USES), edge(11, 2, ec::USES)},
       "bridged"},
      {"three file-less nodes between",
       {edge(1, 10, ec::USES), edge(10, 11, ec::USES), edge(11, 12, ec::USES), edge(12, 2, ec::USES)},
       "none"},
      {"only through a third file's function", {edge(1, 3, ec::CALLS), edge(3, 2, ec::CALLS)}, "none"},
      {"only through containment and definition",
       {edge(5, 1, ec::CONTAINS), edge(5, 2, ec::DEFINES), edge(6, 1, ec::CONTAINS)},
       "none"},
      {"a co-change edge is no link", {edge(1, 2, ec::CO_CHANGES)}, "none"},
  };
  for (const Case& c : cases) {
    const LinkIndex index = LinkIndex::build(graph(c.edges));
    EXPECT_EQ(link_text(index.link(REPO, "a.ts", "b.ts")), c.link) << c.name;
    // The link has no direction: the first case has only an edge from b.ts to a.ts, yet both
    // orders of the arguments must give "direct".
    EXPECT_EQ(link_text(index.link(REPO, "b.ts", "a.ts")), c.link) << c.name << " (reversed)";
  }
}

TEST(LinkIndex, FileIndexListsNodesInNodeOrder) {
  const LinkIndex index = LinkIndex::build(graph({}));
  const auto a = index.files.nodes_in(REPO, "a.ts");
  // Function 1 comes before module 5, and the modules and functions of other files stay out.
  EXPECT_EQ(std::vector<NodeId>(a.begin(), a.end()), (std::vector<NodeId>{NodeId{1}, NodeId{5}}));
  EXPECT_TRUE(index.files.nodes_in(REPO, "zzz.ts").empty());
  // The repo is part of the key, so a known path under another repo finds nothing.
  EXPECT_TRUE(index.files.nodes_in(vesk_core::RepoId{9}, "a.ts").empty());
  // A file without nodes is an ordinary "none", not an error.
  EXPECT_EQ(link_text(index.link(REPO, "a.ts", "missing.ts")), "none");
}

}  // namespace link_index_test
