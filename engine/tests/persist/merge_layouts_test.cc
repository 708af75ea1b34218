/*
 * Covers joining stored layouts of separate repositories into one graph and writing the result out
 * again. store_layout creates the members, merge_layouts combines them and reports labels, caveats
 * and foreign shards, and persist_merge stores the outcome in a directory that load_or_rebuild can
 * serve. Repository ids and seeds are picked by hand, so collisions, edge endpoints and shard
 * names can be spelled out in the expectations. Members must be stored before the merge that reads
 * them.
 */
#include "vesk/engine/persist/merge_layouts.h"

#include "fixtures/evidence_edges.h"
#include "persist/persist_fixture.h"
#include "vesk/engine/persist/load.h"
#include "vesk/engine/persist/persist.h"
#include "vesk/store/manifest.h"
#include "vesk/store/write_graph.h"

using namespace vesk_engine::persist;
using namespace persist_fixture;
using vesk_code_domain::evidence::Evidence;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;
namespace layout = vesk_store::layout;

namespace {

using vesk_test::edge;
namespace ec = vesk_core::edge_category;

// Every member in these tests is a stored layout, which is why the summary line reports repo=0.
MergeMember gmap(std::string name, stdfs::path p) { return {MergeMember::Kind::GraphDir, std::move(name), std::move(p)}; }

// Writes a layout of one hand-made repository graph with a root that exists.
void store_layout(const stdfs::path& dir, std::uint64_t repo, std::uint64_t seed, const stdfs::path& root,
                  std::vector<vesk_core::Edge> cross = {}, std::vector<layout::ForeignShard> foreign = {},
                  std::vector<std::pair<NodeId, Confidence>> undo = {}) {
  // The seed fixes the node ids, so cross edges and undo entries must name nodes that tiny_repo
  // makes for it; with seed 1 the tests use 100 to 102.
  MergedGraph g;
  g.repos.push_back(tiny_repo(repo, seed));
  g.cross_edges = std::move(cross);
  g.pass_undo = std::move(undo);
  stdfs::create_directories(root);
  // The label is the last component of the root, and the seed marks the parse error: root d/web
  // with seed 2 records the label "web" and the error "p2".
  auto meta = layout_meta({{RepoId{repo}, root.filename().string()}}, {{RepoId{repo}, root.string()}}, {"p" + std::to_string(seed)}, dir);
  stderr_of([&] { ASSERT_TRUE(layout::write_merged_sharded_extras(g, meta, foreign, {}, dir)); });
}

TEST(Merge, NameRules) {
  EXPECT_EQ(check_names({}).error(), "no members to merge");
  // One name for each way to break the rule: empty, a leading dot, a space, and a letter outside
  // ASCII given as its two UTF-8 bytes.
  for (const char* bad : {"", ".api", "a b", "\xc3\xa4"}) {
    auto r = check_names({gmap(bad, "/x")});
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(has(r.error(), "member name \"")) << r.error();
    EXPECT_TRUE(has(r.error(), "must be a plain name ([A-Za-z0-9._-], no leading '.')")) << r.error();
  }
  // The paths differ, so the clash is decided by the name alone. Names have to be unique because
  // they also prefix foreign shards, as in "api-notes" below.
  EXPECT_EQ(check_names({gmap("api", "/a"), gmap("api", "/b")}).error(), "two members are named 'api'");
  EXPECT_TRUE(check_names({gmap("b-1.2_c", "/a")}));
}

TEST(Merge, UnionOfTwoStoredLayouts) {
  TempDir d;
  const stdfs::path a = d.path / "api" / ".vesk" / "graph";
  const stdfs::path b = d.path / "web" / ".vesk" / "graph";
  // Four cross edges with different origins: a resolver, a pass, no evidence at all, and a custom
  // emitter. The undo entry records Weak as the earlier confidence of node 101, which is nodes[1]
  // of this repository.
  store_layout(a, 11, 1, d.path / "api",
               {edge(100, 101, ec::CALLS, Evidence::make("resolver:grpc")),
                edge(100, 102, ec::CALLS, Evidence::make("pass:tests")), edge(101, 100, ec::CALLS),
                edge(102, 100, ec::CALLS, Evidence::make("graph:custom"))},
               {{"notes", "notes", "payload"}}, {{NodeId{101}, Confidence::Weak}});
  store_layout(b, 22, 2, d.path / "web");
  std::expected<MergeResult, std::string> r = std::unexpected(std::string());
  const std::string err = stderr_of([&] { r = merge_layouts({gmap("api", a), gmap("web", b)}); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->result.graph.repos.size(), 2u);
  // Three nodes from each of the two repositories.
  EXPECT_EQ(r->result.node_count, 6u);
  EXPECT_EQ(r->result.parse_errors, (std::vector<std::string>{"p1", "p2"}));
  ASSERT_EQ(r->foreign.size(), 1u);
  EXPECT_EQ(r->foreign[0].name, "api-notes");
  ASSERT_EQ(r->members.size(), 2u);
  EXPECT_EQ(r->members[0].name, "api");
  EXPECT_EQ(r->members[0].source, "gmap");
  EXPECT_EQ(r->members[0].build_stamp, layout::build_stamp());
  EXPECT_EQ(r->result.repo_labels.at(RepoId{11}), "api");
  EXPECT_EQ(r->result.repo_labels.at(RepoId{22}), "web");
  // The undone pass mutation restored the node's confidence.
  EXPECT_EQ(r->result.graph.repos[0].nodes[1].confidence, Confidence::Weak);
  // Resolver and pass edges are dropped; the others are kept.
  std::size_t kept = 0;
  // Edges are counted by emitter and not by list size, since the merge runs passes of its own that
  // may add edges. An edge without evidence has no emitter to be dropped by, so it counts as kept
  // along with graph:custom, which gives 2.
  for (const auto& e : r->result.graph.cross_edges) {
    auto ev = Evidence::of(e);
    if (!ev || ev->emitter == "graph:custom") ++kept;
    if (ev) {
      EXPECT_NE(ev->emitter, "pass:tests");
    }
  }
  EXPECT_EQ(kept, 2u);
  EXPECT_TRUE(has(err, "[merge] members=2 (gmap=2 repo=0) repos=2 code_shards=2 foreign_shards=1")) << err;
  EXPECT_TRUE(has(err, "kept_member_edges=2 labels_stored=0")) << err;
  EXPECT_TRUE(has(err, "[timing] build repos=2 ")) << err;
  EXPECT_TRUE(has(err, "[passes] domain=")) << err;

  // Written and read back.
  const stdfs::path out = d.path / "merged";
  const std::string werr = stderr_of([&] { ASSERT_TRUE(persist_merge(*r, out, "py")); });
  // The three shards are two of code and the one foreign shard.
  EXPECT_TRUE(has(werr, "[merge] wrote " + out.string() + " writer=py shards=3 foreign=1 members=2")) << werr;
  auto m = layout::read_manifest(out);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->members.size(), 2u);
  EXPECT_EQ(m->members[1].name, "web");
  EXPECT_EQ(m->external_inputs_by_repo.size(), 0u);
  std::expected<LoadResult, LoadError> back = std::unexpected(LoadError{});
  // Rebuilding is disallowed, so success means the merged layout was served exactly as written.
  stderr_of([&] { back = load_or_rebuild(out, std::nullopt, false); });
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->result.node_count, r->result.node_count);
  EXPECT_EQ(back->result.edge_count, r->result.edge_count);
}

TEST(Merge, CaveatsAndFailures) {
  TempDir d;
  const stdfs::path a = d.path / "a" / ".vesk" / "graph";
  const stdfs::path b = d.path / "b" / ".vesk" / "graph";
  store_layout(a, 11, 1, d.path / "a");
  store_layout(b, 22, 2, d.path / "b");
  // Two gRPC services in a that b lacks; b written by another build.
  {
    // Replaces layout a under the same repository id, now with two nodes marked as gRPC services.
    // No root is recorded this time, so the label has to come from the stored one.
    MergedGraph g;
    g.repos.push_back(tiny_repo(11, 1));
    g.repos[0].nav.kinds[NodeId{100}] = vesk_core::node_kind::GRPC_SERVICE;
    g.repos[0].nav.kinds[NodeId{101}] = vesk_core::node_kind::GRPC_SERVICE;
    auto meta = layout_meta({{RepoId{11}, "a"}}, {}, {}, a);
    stderr_of([&] { ASSERT_TRUE(layout::write_merged_sharded_meta(g, meta, a)); });
    // Changing only the stamp leaves b's shards valid; a merge accepts another build's layout and
    // adds a caveat, whereas load_or_rebuild would rebuild it.
    auto m = layout::read_manifest(b);
    m->build_stamp = "0.4.9+p0000000000000000";
    write(b / "manifest.json", layout::manifest_text(*m));
  }
  std::expected<MergeResult, std::string> r = std::unexpected(std::string());
  const std::string err = stderr_of([&] { r = merge_layouts({gmap("a", a), gmap("b", b)}); });
  ASSERT_TRUE(r) << r.error();
  // Only b gets the needle caveat: the 2 services are a's own and are foreign to b alone. The list
  // is compared in order, so the stamp caveat has to come second.
  EXPECT_EQ(r->caveats,
            (std::vector<std::string>{
                "grpc client needles are per-member: 2 proto services from other members were not applied to member 'b'",
                "member 'b' was built by another vesk build (0.4.9+p0000000000000000); its graphs are that build's"}));
  EXPECT_TRUE(has(err, "[merge] caveat: member 'b' was built by another vesk build")) << err;
  EXPECT_EQ(r->result.repo_labels.at(RepoId{11}), "a");  // stored label (no root recorded)

  // One repository in two layouts.
  const stdfs::path c = d.path / "c";
  // Same repository id as a but another seed: the clash is found by id even though the contents
  // differ.
  store_layout(c, 11, 3, d.path / "a");
  stderr_of([&] { r = merge_layouts({gmap("a", a), gmap("c", c)}); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error(), "members 'a' and 'c' both hold repo 11: layouts built separately")) << r.error();

  // A missing layout names the member.
  stderr_of([&] { r = merge_layouts({gmap("a", a), gmap("gone", d.path / "gone")}); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error(), "member 'gone': ")) << r.error();
}

TEST(Merge, StoredLabelCollisionsAreDisambiguated) {
  TempDir d;
  const stdfs::path a = d.path / "one" / "api" / ".vesk" / "graph";
  const stdfs::path b = d.path / "two" / "x";
  store_layout(a, 11, 1, d.path / "one" / "api");
  // b records a label "api" for a root that no longer exists.
  store_layout(b, 1234, 2, d.path / "two" / "api");
  // Removed only after storing, because store_layout creates the root. The layout itself is in
  // two/x and survives, leaving the stored label "api" as b's only source for a name.
  stdfs::remove_all(d.path / "two" / "api");
  std::expected<MergeResult, std::string> r = std::unexpected(std::string());
  const std::string err = stderr_of([&] { r = merge_layouts({gmap("a", a), gmap("b", b)}); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->result.repo_labels.at(RepoId{11}), "api");
  // The first member keeps the plain label; the later one gets the last three digits of its id,
  // 1234, after the #.
  EXPECT_EQ(r->result.repo_labels.at(RepoId{1234}), "api#234");
  EXPECT_TRUE(has(err, "labels_stored=1")) << err;
}

TEST(Merge, PersistMergeRemovesOnlyFilesTheOldManifestListed) {
  TempDir d;
  const stdfs::path a = d.path / "a" / ".vesk" / "graph";
  const stdfs::path b = d.path / "b" / ".vesk" / "graph";
  const stdfs::path c = d.path / "c" / ".vesk" / "graph";
  store_layout(a, 11, 1, d.path / "a");
  store_layout(b, 22, 2, d.path / "b");
  store_layout(c, 33, 3, d.path / "c");
  const stdfs::path out = d.path / "out";
  std::expected<MergeResult, std::string> r = std::unexpected(std::string());
  stderr_of([&] {
    r = merge_layouts({gmap("a", a), gmap("b", b), gmap("c", c)});
    ASSERT_TRUE(r);
    ASSERT_TRUE(persist_merge(*r, out, "py"));
  });
  // The name holds the repository id and then the member's position counted from 0: c comes third,
  // hence 02.
  EXPECT_TRUE(stdfs::exists(out / "repo-33-02.gmap"));
  // Looks like a shard but is in no manifest, so the next merge must leave it alone.
  write(out / "repo-99.gmap", "unlisted");
  stderr_of([&] {
    // Merging again without c turns its shard into a leftover. The previous manifest in out listed
    // it, and that listing is what permits its removal.
    r = merge_layouts({gmap("a", a), gmap("b", b)});
    ASSERT_TRUE(r);
    ASSERT_TRUE(persist_merge(*r, out, "py"));
  });
  EXPECT_FALSE(stdfs::exists(out / "repo-33-02.gmap"));
  EXPECT_TRUE(stdfs::exists(out / "repo-99.gmap"));
  EXPECT_TRUE(stdfs::exists(out / "repo-11-00.gmap"));
  // The size is exact, so a change to the generated text shows up here and needs this number
  // updated.
  EXPECT_EQ(slurp(out / ".gitignore").size(), 52u);
}

}  // namespace
