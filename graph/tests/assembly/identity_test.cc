/*
 * Tests how a graph node gets an identity that can be stored as one line of hint text, and how
 * that text finds the node again after code has moved. Small graphs are built by hand, with cells
 * on the nodes and names and parents in nav, and are then merged. From there an identity is taken,
 * printed and parsed back, or an index is built that answers a stored name. The index tries the
 * qualified name first and turns to the hint only when this does not settle on one node.
 */
#include "vesk/graph/assembly/identity.h"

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

// The file name is pasted into the JSON unescaped, so names with quotes or backslashes need a cell
// written out in full, as in the table further down.
Cell pos(std::string file) { return Cell{ck::POSITION, CellPayload::json(R"({"file":")" + file + R"(","start_line":0})")}; }
Cell code(std::string text) { return Cell{ck::CODE, CellPayload::text(std::move(text))}; }

// A node with nav entries; qname defaults to "{module qname}::{path}" style given by the caller.
void add(RepoGraph& r, std::uint64_t id, std::string name, std::string qname, NodeKindId kind,
         std::optional<std::uint64_t> parent, std::vector<Cell> cells = {}) {
  r.nodes.push_back(Node{NodeId{id}, r.repo, vesk_core::Confidence::Strong, std::move(cells)});
  // The parent is recorded by id only and need not have been added yet, which lets nodes 5 and 6
  // below name each other.
  r.nav.record(NodeId{id}, name, qname, kind, parent ? std::optional<NodeId>(NodeId{*parent}) : std::nullopt);
}

// Has to stay above the 40-character minimum, or the method would get the fingerprint 0.
const std::string kLong = "def run(self):\n    return self.queue.pop(0)  # long enough";

TEST(IdentityHints, IdentityOfAndHintText) {
  RepoGraph r;
  add(r, 1, "worker", "jobs.worker", nk::MODULE, std::nullopt, {pos("src/jobs/worker.py")});
  add(r, 2, "Job", "jobs.worker::Job", nk::CLASS, 1);
  add(r, 3, "run", "jobs.worker::Job::run", nk::METHOD, 2, {code(kLong)});
  add(r, 4, "orphan", "x::orphan", nk::FUNCTION, std::nullopt);  // no parent chain to a module
  add(r, 5, "a", "a", nk::FUNCTION, 6);
  add(r, 6, "b", "b", nk::FUNCTION, 5);  // parent cycle
  MergedGraph g({r}, {});

  auto m = identity_of(g, NodeId{1});
  ASSERT_TRUE(m);
  // The fields are version, kind, file name without directories, 16 hex digits of fingerprint, and
  // path inside the module. A module has an empty path, and without a CODE cell its fingerprint is
  // 0.
  EXPECT_EQ(m->hint(), "v1|1|worker.py|0000000000000000|");
  auto run = identity_of(g, NodeId{3});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->file, "worker.py");  // from the module: the method has no POSITION
  EXPECT_EQ(run->path, "Job::run");
  EXPECT_NE(run->fingerprint, 0u);
  // Replaced by a fixed value so that the text can be checked without tying the test to the hash:
  // 255 prints as ff, padded to 16 digits.
  run->fingerprint = 255;
  EXPECT_EQ(run->hint(), "v1|4|worker.py|00000000000000ff|Job::run");
  // No identity comes from a broken parent chain, a parent cycle or an id that is not in the
  // graph.
  for (std::uint64_t none : {4, 5, 99}) EXPECT_FALSE(identity_of(g, NodeId{none})) << none;

  const Identity odd{"a|b%.py", "A::b|c", 7, 3};
  // The separator | and the escape sign % are themselves escaped, so splitting at | stays exact
  // and the parsed hint equals the original.
  EXPECT_EQ(odd.hint(), "v1|3|a%7Cb%25.py|0000000000000007|A::b%7Cc");
  EXPECT_EQ(Identity::parse_hint(odd.hint()), odd);
}

// One bad field rejects the whole hint: a missing or extra field, another version, 15 or 17 hex
// digits, a stray %, a lower-case escape, or a kind of 4294967296, which is one more than 32 bits
// hold.
TEST(IdentityHints, ParseHintIsAllOrNothing) {
  for (std::string_view bad : {"v1|4|f|00000000000000ff|p|x", "v1|4|f|00000000000000ff", "v2|4|f|00000000000000ff|p",
                               "v1|4|f|0000000000000ff|p", "v1|4|f|000000000000000ff|p", "v1|4|f|00000000000000fg|p",
                               "v1|-3|f|00000000000000ff|p", "v1||f|00000000000000ff|p", "v1|4|a%7cb|00000000000000ff|p",
                               "v1|4|f|00000000000000ff|p%", "v1|4294967296|f|00000000000000ff|p"})
    EXPECT_FALSE(Identity::parse_hint(bad)) << bad;
  // Numbers are read more loosely than they are written: a plus sign, leading zeros and upper-case
  // hex pass, so a parsed hint may print differently from its source.
  for (std::string_view kind3 : {"v1|+3|f|00000000000000FF|p", "v1|003|f|00000000000000ff|p"}) {
    auto h = Identity::parse_hint(kind3);
    ASSERT_TRUE(h) << kind3;
    EXPECT_EQ(h->kind, 3u);
    EXPECT_EQ(h->fingerprint, 255u);
  }
}

TEST(IdentityHints, FingerprintAndPositionFile) {
  const std::string c39(39, 'x');
  EXPECT_EQ(code_fingerprint(code(c39)), 0u);
  // Length is measured after trimming and after each run of whitespace has become one space: 18 +
  // 1 + 20 = 39, one short.
  EXPECT_EQ(code_fingerprint(code("  " + std::string(18, 'a') + " \t\n " + std::string(20, 'b') + "\n")), 0u);
  // 19 + 1 + 20 = 40 is the shortest text that gets a fingerprint.
  const std::uint64_t f40 = code_fingerprint(code(std::string(19, 'a') + " " + std::string(20, 'b')));
  EXPECT_NE(f40, 0u);
  // Differs from the text above only in whitespace, including a leading ideographic space, so the
  // fingerprint is the same.
  EXPECT_EQ(code_fingerprint(code("\u3000" + std::string(19, 'a') + "\n\t  " + std::string(20, 'b') + " ")), f40);
  EXPECT_EQ(code_fingerprint(Cell{ck::CODE, CellPayload::bytes(std::string(50, 'a'))}), 0u);

  struct Case {
    std::vector<Cell> cells;
    std::optional<std::string> want;
  };
  // A POSITION whose name cannot be read is passed over for the next one, but an empty name ends
  // the search, so later.py is not reached. The text form loses its line range only if that range
  // is numeric.
  const Case cases[] = {
      {{pos("src/a.py")}, "src/a.py"},
      {{Cell{ck::POSITION, CellPayload::json(R"({"start_line":1, "file" :  "a\"b\\c\u0041\/.py"})")}}, "a\"b\\cA/.py"},
      {{Cell{ck::POSITION, CellPayload::json(R"({"file":"x\ud800.py"})")}, pos("b.py")}, "b.py"},
      {{Cell{ck::POSITION, CellPayload::json(R"({"file":"x\u+041.py"})")}}, "xA.py"},
      {{Cell{ck::POSITION, CellPayload::json(R"({"file":"unterminated)")}, pos("c.py")}, "c.py"},
      {{Cell{ck::POSITION, CellPayload::bytes(R"({"file":"d.py"})")}}, std::nullopt},
      {{pos(""), pos("later.py")}, std::nullopt},
      {{Cell{ck::POSITION, CellPayload::text("infra/main.tf:3-12")}}, "infra/main.tf"},
      {{Cell{ck::POSITION, CellPayload::text("infra/main.tf:x-12")}}, std::nullopt},
      {{code(R"({"file":"no.py"})"), pos("yes.py")}, "yes.py"},
  };
  for (const Case& c : cases) EXPECT_EQ(position_file(c.cells), c.want) << c.cells[0].payload.data;

  EXPECT_EQ(norm_path(" .\\src\\a.py "), "src/a.py");
  // Only leading ./ parts are removed; a double slash or .. further in is kept.
  EXPECT_EQ(norm_path("././src//../a.py"), "src//../a.py");
  EXPECT_EQ(norm_path("./././"), "");
}

TEST(IdentityIndex, Rebinding) {
  // Prior version: m::f in src/m.py; a shared name; a long and a short method in class A.
  const std::string kLongBody = "def go(self):\n    return compute_everything(self.values, 42)";
  RepoGraph r;
  add(r, 10, "m", "pkg.m", nk::MODULE, std::nullopt, {pos("new/dir/m.py")});
  add(r, 11, "f", "pkg.m::f", nk::FUNCTION, 10);
  add(r, 20, "s", "pkg.m::s", nk::FUNCTION, 10);
  add(r, 21, "s", "pkg.m::s", nk::CLASS, 10);
  add(r, 30, "o", "other", nk::MODULE, std::nullopt, {pos("lib/other.py")});
  add(r, 31, "B", "other::B", nk::CLASS, 30);
  add(r, 32, "go", "other::B::go", nk::METHOD, 31, {code(kLongBody)});
  add(r, 33, "tiny", "other::B::tiny", nk::METHOD, 31, {code("pass")});
  MergedGraph g({r}, {});
  const auto ix = IdentityIndex::build(g);

  // Kinds are plain numbers in these hints: 2 is a class, 3 a function and 4 a method.
  const std::string f_hint = Identity{"m.py", "f", 0, 3}.hint();  // written when the module was old/m.py
  const std::string class_hint = Identity{"m.py", "s", 0, 2}.hint();
  const std::uint64_t fp = code_fingerprint(code(kLongBody));
  // Neither jobs.py nor A::go is in the graph, so only the equal fingerprint can lead to node 32.
  // The short body of tiny has the fingerprint 0, which must not count as a match with node 33.
  const std::string moved_long = Identity{"jobs.py", "A::go", fp, 4}.hint();
  const std::string moved_tiny = Identity{"jobs.py", "A::tiny", 0, 4}.hint();

  struct Case {
    std::string qname;
    std::optional<NodeKindId> kind;
    std::optional<std::string> hint;
    Rebinding want;
  };
  // A given kind narrows the candidates before the hint is read, which is why FUNCTION wins over
  // the class hint and gives node 20.
  const Case cases[] = {
      {"pkg.m::f", std::nullopt, class_hint, Bound{NodeId{11}}},  // one node: the hint is not read
      {"pkg.m::s", nk::CLASS, std::nullopt, Bound{NodeId{21}}},
      {"pkg.m::s", std::nullopt, std::nullopt, Ambiguous{{NodeId{20}, NodeId{21}}}},
      {"pkg.m::s", std::nullopt, class_hint, Bound{NodeId{21}}},
      {"pkg.m::s", nk::FUNCTION, class_hint, Bound{NodeId{20}}},
      {"pkg.m::s", std::nullopt, "garbage", Ambiguous{{NodeId{20}, NodeId{21}}}},
      {"old.m::f", std::nullopt, f_hint, Rekeyed{NodeId{11}, MoveTier::SameName}},
      {"old.m::f", nk::CLASS, f_hint, Orphaned{}},  // the hint's kind differs: no hint
      {"jobs::A::go", std::nullopt, moved_long, Rekeyed{NodeId{32}, MoveTier::Identical}},
      {"jobs::A::tiny", std::nullopt, moved_tiny, Orphaned{}},
      {"nothing", std::nullopt, std::nullopt, Orphaned{}},
  };
  for (const Case& c : cases) EXPECT_EQ(ix.rebind(c.qname, c.kind, c.hint), c.want) << c.qname;
}

TEST(IdentityIndex, SameFileNameInTwoDirectories) {
  const std::string body = "def handler(event):\n    return dispatch(event, retries=3)";
  RepoGraph r;
  add(r, 1, "a", "a.util", nk::MODULE, std::nullopt, {pos("a/util.py")});
  add(r, 2, "h", "a.util::h", nk::FUNCTION, 1, {code(body)});
  add(r, 3, "b", "b.util", nk::MODULE, std::nullopt, {pos("b/util.py")});
  add(r, 4, "h", "b.util::h", nk::FUNCTION, 3, {code(body + " # changed")});
  add(r, 5, "c", "c", nk::MODULE, std::nullopt, {pos("c.py")});
  add(r, 6, "copy", "c::copy", nk::FUNCTION, 5, {code(body)});
  // The merged graph is a temporary that ends with this statement, so the index must itself hold
  // what rebind needs.
  const auto ix = IdentityIndex::build(MergedGraph({r}, {}));
  const std::uint64_t fp = code_fingerprint(code(body));
  // Both share file and path; only node 2 also has the fingerprint (node 6 has it too, under another path).
  EXPECT_EQ(ix.rebind("gone::h", std::nullopt, Identity{"util.py", "h", fp, 3}.hint()),
            (Rebinding{Rekeyed{NodeId{2}, MoveTier::Identical}}));
  // No node has the fingerprint 12345, so file name and path alone are left, and they fit nodes 2
  // and 4 equally.
  EXPECT_EQ(ix.rebind("gone::h", std::nullopt, Identity{"util.py", "h", 12345, 3}.hint()),
            (Rebinding{Ambiguous{{NodeId{2}, NodeId{4}}}}));
  // Here only the body matches, and nodes 2 and 6 share it; the answer lists both instead of
  // picking one.
  EXPECT_EQ(ix.rebind("gone::x", std::nullopt, Identity{"zzz.py", "x", fp, 3}.hint()),
            (Rebinding{Ambiguous{{NodeId{2}, NodeId{6}}}}));
}

}  // namespace
