/*
 * Checks how answers are narrowed to one part of a repository: the path test, the project roots
 * read from graph nodes, the turning of a caller's text into a path, and the filter over rows. The
 * root and resolve tests share the graph of projects_graph, so a node changed there shifts the
 * expected order, count and stderr text of both. The filter test builds its own graph and finds
 * each row's file through a Locator.
 */
#include "vesk/engine/answers/scope.h"

#include <gtest/gtest.h>

#include "answers/fixture.h"

namespace {

using namespace answers_fixture;
using vesk_engine::answers::apply_scope;
using vesk_engine::answers::in_scope;
using vesk_engine::answers::Locator;
using vesk_engine::answers::project_roots;
using vesk_engine::answers::project_roots_json;
using vesk_engine::answers::ProjectInfo;
using vesk_engine::answers::resolve_scope;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;

// A scope matches whole path segments from the start of the path: `src/apiv2/x.py` is outside
// `src/api`, and `lib/src/a.py` is outside `src`. Leading `./`, even repeated, and outer slashes
// do not count, and a scope with nothing left (`/`, `.` or empty) takes in the file.
TEST(Scope, InScope) {
  struct Case {
    std::string_view file, scope;
    bool in;
  };
  const Case cases[] = {
      {"src/api", "src/api", true},      {"src/api/x.py", "src/api", true}, {"src/apiv2/x.py", "src/api", false},
      {"./src/a.py", "./src/", true},    {"anything/at/all.go", "/", true}, {"a.py", ".", true},
      {"a.py", "", true},                {"srcx/a.py", "src", false},       {"/src/a.py", "src", true},
      {"././src/a.py", "././src", true}, {"src", "src/a", false},           {"src/a.py", "//src//", true},
      {"lib/src/a.py", "src", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_scope(c.file, c.scope), c.in) << c.file << " in " << c.scope;
}

MergedGraph projects_graph() {
  Repo r;
  r.node(1, "api", "project:services/api", nk::PROJECT,
         {json_cell(ct::ORIGIN, R"({"label":"api","ecosystem":"npm","manifest":"services/api/package.json"})")});
  r.node(2, "api", "project:tools/api", nk::PROJECT,
         {json_cell(ct::ORIGIN, R"({"label":"api","ecosystem":"go","manifest":"tools/api/go.mod","path":"tools/api"})")});
  // With neither label nor path in the payload, the label falls back to the node's name and the
  // path to the qname after `project:`, here empty and so `.`.
  r.node(3, "root", "project:", nk::PROJECT, {json_cell(ct::ORIGIN, R"({"ecosystem":"cargo"})")});
  r.node(4, "arr", "project:arr", nk::PROJECT, {json_cell(ct::ORIGIN, R"([1,2])")});
  // The first cell does not read, so the second is used. Its empty label is kept, not replaced by
  // the node's name, and its empty path gives `.`, not `whatever`.
  r.node(5, "empty", "project:whatever", nk::PROJECT,
         {text_cell(ct::ORIGIN, "not json"), json_cell(ct::ORIGIN, R"({"path":"","label":""})")});
  // The label equals the path of node 1, which sets up the path-before-label check in
  // ResolveScope.
  r.node(6, "web", "project:web", nk::PROJECT, {json_cell(ct::ORIGIN, R"({"label":"services/api"})")});
  r.node(7, "f", "app::f", nk::FUNCTION, {json_cell(ct::ORIGIN, R"({"path":"x"})")});
  r.node(8, "none", "project:none", nk::PROJECT);
  return merged({std::move(r)});
}

TEST(Scope, ProjectRootsReadTheOriginCells) {
  const MergedGraph g = projects_graph();
  const std::vector<ProjectInfo> roots = project_roots(g);
  // Of the eight nodes, 4 drops out for an array payload, 7 for not being a PROJECT and 8 for
  // having no ORIGIN cell.
  ASSERT_EQ(roots.size(), 5u);
  // Sorted by path, then qname: "." (root), "." (empty path), services/api, tools/api, web.
  EXPECT_EQ(roots[0], (ProjectInfo{"project:", "root", "cargo", "", "."}));
  EXPECT_EQ(roots[1], (ProjectInfo{"project:whatever", "", "", "", "."}));
  EXPECT_EQ(roots[2], (ProjectInfo{"project:services/api", "api", "npm", "services/api/package.json", "services/api"}));
  EXPECT_EQ(roots[3].path, "tools/api");
  EXPECT_EQ(roots[4].label, "services/api");
  EXPECT_EQ(project_roots_json({roots[0]}),
            R"([{"qname":"project:","label":"root","ecosystem":"cargo","manifest":"","path":"."}])");
  EXPECT_EQ(project_roots_json({}), "[]");
}

TEST(Scope, ResolveScope) {
  const MergedGraph g = projects_graph();
  // A path wins over a label of the same text, silently.
  testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_scope(g, "services/api"), "services/api");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_scope(g, "project:tools/api"), "tools/api");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[scope] resolved qname 'project:tools/api' -> tools/api\n");

  testing::internal::CaptureStderr();
  // Both labels match, and the first root in path order is taken.
  EXPECT_EQ(resolve_scope(g, "api"), "services/api");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[scope] ambiguous label 'api' matches 2 projects (services/api, tools/api); using services/api\n"
            "[scope] resolved label 'api' -> services/api\n");

  testing::internal::CaptureStderr();
  // Text that matches no project comes back as given, without a message.
  EXPECT_EQ(resolve_scope(g, "lib/x"), "lib/x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Scope, ApplyScopeKeepsUnlocatableRows) {
  Repo r;
  r.fn(1, "a::in", nk::FUNCTION, {position("src/api/a.py", 0, 0)});
  r.fn(2, "a::out", nk::FUNCTION, {position("src/web/b.py", 0, 0)});
  r.fn(3, "a::nowhere", nk::FUNCTION);
  const MergedGraph g = merged({std::move(r)});
  const Locator loc(g);
  std::size_t unlocatable = 0;
  // Node 3 has no position and 99 is not in the graph. Both are kept and counted as unlocatable,
  // so only node 2, known to lie in `src/web`, is dropped.
  const std::vector<NodeId> kept = apply_scope(std::vector<NodeId>{NodeId{1}, NodeId{2}, NodeId{3}, NodeId{99}}, loc,
                                               "src/api", [](NodeId id) { return id; }, unlocatable);
  EXPECT_EQ(kept, (std::vector<NodeId>{NodeId{1}, NodeId{3}, NodeId{99}}));
  EXPECT_EQ(unlocatable, 2u);
}

}  // namespace
