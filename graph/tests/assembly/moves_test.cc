/*
 * Checks how files, and the nodes inside them, are paired between a prior and a current graph when
 * paths change. The tests build small graphs by hand, wrap them in MergedGraph, and compare the
 * pairs returned, the tier that made them, the rejected count and the summary line printed to
 * stderr. Ids are derived from repo, kind and qualified name, so an unchanged name has the same id
 * on both sides. That holds as long as both sides carry the same repo value, which is why the
 * two-graph tests leave it at its default.
 */
#include "vesk/graph/assembly/moves.h"

#include <string>

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace {

using namespace vesk_graph::identity;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;

const std::string kBody = "import os\n\ndef helper(x):\n    return os.path.join(x, 'data')\n";

// A module `qname` at `file` with the given members (name, kind), each directly inside it.
// Ids come from the qualified names, as the build's ids do.
void add_module(RepoGraph& r, const std::string& qname, const std::string& file, const std::string& body,
                const std::vector<std::pair<std::string, NodeKindId>>& members) {
  const NodeId mid = NodeId::from_parts("code", r.repo, nk::MODULE, qname);
  // The path is pasted into the JSON text unescaped, so `file` must hold no quotes or backslashes.
  r.nodes.push_back(Node{mid, r.repo, vesk_core::Confidence::Strong,
                         {Cell{ck::POSITION, CellPayload::json(R"({"file":")" + file + R"("})")},
                          Cell{ck::CODE, CellPayload::text(body)}}});
  r.nav.record(mid, qname, qname, nk::MODULE);
  for (const auto& [name, kind] : members) {
    const NodeId id = NodeId::from_parts("code", r.repo, kind, qname + "::" + name);
    // Members carry no cells of their own; what ties them to a file is the module given as parent
    // in the record below.
    r.nodes.push_back(Node{id, r.repo, vesk_core::Confidence::Strong, {}});
    r.nav.record(id, name, qname + "::" + name, kind, mid);
  }
}

MoveMap run(const MergedGraph& a, const MergedGraph& b, std::vector<std::pair<std::string, std::string>> d,
            std::string* line) {
  // Capture spans the call alone, because tests compare the whole captured text and any other
  // output would break the match.
  testing::internal::CaptureStderr();
  MoveMap m = detect_moves_with(a, b, d);
  *line = testing::internal::GetCapturedStderr();
  return m;
}

// Keeps the order of m.nodes, so comparing the result checks the ordering as well as the pairs.
std::vector<std::string> node_pairs(const MoveMap& m) {
  std::vector<std::string> out;
  for (const NodeMove& n : m.nodes) out.push_back(n.from_qname + " -> " + n.to_qname);
  return out;
}

TEST(Moves, SameGraphMovesNothing) {
  RepoGraph r;
  r.repo = vesk_core::RepoId{7};
  add_module(r, "src.a", "src/a.py", kBody, {{"helper", nk::FUNCTION}});
  const MergedGraph g({r}, {});
  std::string line;
  const MoveMap m = run(g, g, {}, &line);
  EXPECT_TRUE(m.files.empty() && m.nodes.empty());
  // The module and its one function make the two nodes counted on either side.
  EXPECT_EQ(line, "[moves] files=0 (declared=0 identical=0 same-name=0 rejected=0) nodes=0 prior=2 current=2\n");
}

TEST(Moves, TiersAndRejections) {
  RepoGraph before, after;
  // Moved unchanged: pairs by identical code.
  add_module(before, "src.a", "src/a.py", kBody, {{"helper", nk::FUNCTION}, {"Cls", nk::CLASS}});
  add_module(after, "lib.a", "lib/a.py", kBody, {{"helper", nk::FUNCTION}, {"Cls", nk::CLASS}});
  // Declared rename (written with backslashes and spaces), edited, one member dropped.
  add_module(before, "src.b", "src/b.py", "x = 1", {{"f", nk::FUNCTION}, {"g", nk::FUNCTION}});
  // Code and base name both differ from src/b.py, so the declared pair is what links these two
  // files.
  add_module(after, "pkg.renamed", "pkg/renamed.py", "x = 2", {{"f", nk::FUNCTION}});
  // Same base name, one of three member keys kept: turned down.
  add_module(before, "old.c", "old/c.py", "", {{"p", nk::FUNCTION}, {"q", nk::FUNCTION}, {"r", nk::FUNCTION}});
  add_module(after, "new.c", "new/c.py", "", {{"p", nk::FUNCTION}, {"z", nk::FUNCTION}, {"y", nk::FUNCTION}});
  // Same base name, two of three kept: same-name pair.
  add_module(before, "old.d", "old/d.py", "", {{"p", nk::FUNCTION}, {"q", nk::FUNCTION}, {"r", nk::FUNCTION}});
  add_module(after, "new.d", "new/d.py", "", {{"p", nk::FUNCTION}, {"q", nk::FUNCTION}, {"y", nk::FUNCTION}});
  std::string line;
  const MoveMap m =
      run(MergedGraph({before}, {}), MergedGraph({after}, {}), {{" .\\src\\b.py ", "pkg/renamed.py"}}, &line);
  // Ordered by old path, not by tier or insertion: old/d.py comes first although it was added
  // last.
  EXPECT_EQ(m.files, (std::vector<FileMove>{{"old/d.py", "new/d.py", MoveTier::SameName},
                                            {"src/a.py", "lib/a.py", MoveTier::Identical},
                                            {"src/b.py", "pkg/renamed.py", MoveTier::Declared}}));
  EXPECT_EQ(m.rejected, 1u);
  // A file pair brings its module and the members found on both sides: 3 for old.d, 3 for src.a
  // and 2 for src.b, the nodes=8 below. Cls precedes helper because uppercase sorts first.
  EXPECT_EQ(node_pairs(m), (std::vector<std::string>{"old.d -> new.d", "old.d::p -> new.d::p", "old.d::q -> new.d::q",
                                                     "src.a -> lib.a", "src.a::Cls -> lib.a::Cls",
                                                     "src.a::helper -> lib.a::helper", "src.b -> pkg.renamed",
                                                     "src.b::f -> pkg.renamed::f"}));
  // prior is 3 + 3 + 4 + 4 nodes, modules included; current is one less because src.b::g was
  // dropped.
  EXPECT_EQ(line, "[moves] files=3 (declared=1 identical=1 same-name=1 rejected=1) nodes=8 prior=14 current=13\n");
}

TEST(Moves, AmbiguousAndKeptNamesDoNotMove) {
  RepoGraph before, after;
  add_module(before, "a.util", "a/util.py", "", {{"f", nk::FUNCTION}});
  add_module(after, "b.util", "b/util.py", "", {{"f", nk::FUNCTION}});
  add_module(after, "c.util", "c/util.py", "", {{"f", nk::FUNCTION}});
  std::string line;
  MoveMap m = run(MergedGraph({before}, {}), MergedGraph({after}, {}), {}, &line);
  EXPECT_TRUE(m.files.empty());
  EXPECT_EQ(m.rejected, 0u);  // two current files of that base name: no pair, nothing counted

  // A member whose old qualified name still exists on the current side is not followed.
  RepoGraph b2, a2;
  add_module(b2, "x.m", "x/m.py", kBody, {{"f", nk::FUNCTION}});
  add_module(a2, "y.m", "y/m.py", kBody, {{"f", nk::FUNCTION}});
  add_module(a2, "x.keep", "x/keep.py", "", {});
  // Same repo, kind and qualified name as the function in b2, hence the same id.
  const NodeId still = NodeId::from_parts("code", a2.repo, nk::FUNCTION, "x.m::f");
  a2.nodes.push_back(Node{still, a2.repo, vesk_core::Confidence::Strong, {}});
  // Hung under x.keep, so the old name lives on although its former module is gone.
  a2.nav.record(still, "f", "x.m::f", nk::FUNCTION, NodeId::from_parts("code", a2.repo, nk::MODULE, "x.keep"));
  m = run(MergedGraph({b2}, {}), MergedGraph({a2}, {}), {}, &line);
  EXPECT_EQ(node_pairs(m), (std::vector<std::string>{"x.m -> y.m"}));
}

}  // namespace
