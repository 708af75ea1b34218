// Writing and reading whole graph directories.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "fixtures/child_run.h"
#include "fixtures/edges.h"
#include "test_util.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/big_alloc.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/read_graph.h"
#include "vesk/store/staleness.h"
#include "vesk/store/write_graph.h"

using namespace vesk_store;
using namespace vesk_store::layout;
using vesk_code_domain::evidence::Evidence;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace fs = std::filesystem;
namespace ct = vesk_core::cell_type;

namespace {

// Builds a chain of five function nodes with ids seed * 100 to seed * 100 + 4, so seed 1 gives 100
// to 104 and seed 2 gives 200 to 204. Graphs that go into one layout need different seeds to keep
// their node ids apart. The same arguments give the same graph again, which lets a test rebuild
// its expected value instead of keeping a copy.
RepoGraph small_graph(std::uint64_t repo, std::uint64_t seed) {
  RepoGraph g;
  g.repo = RepoId{repo};
  for (std::uint64_t i = 0; i < 5; ++i) {
    Node n;
    n.id = NodeId{seed * 100 + i};
    n.repo = g.repo;
    n.cells.push_back({ct::DOC, CellPayload::text("doc " + std::to_string(i))});
    g.nodes.push_back(n);
    g.nav.names[n.id] = "n" + std::to_string(i);
    g.nav.qnames[n.id] = "m::n" + std::to_string(i);
    g.nav.kinds[n.id] = vesk_core::node_kind::FUNCTION;
    // The first node has no predecessor, so five nodes give four edges, each between neighbouring
    // ids.
    if (i > 0) {
      g.edges.push_back(vesk_test::edge(seed * 100 + i - 1, n.id).with_cell(Evidence::make("graph:calls").to_cell()));
    }
  }
  g.properties.insert(NodeId{seed * 100});
  return g;
}

// Joins repositories 7 and 9 by one cross edge between their first nodes, 100 and 200. That edge
// makes the writer produce a cross shard beside the two repository shards, and the single
// pass_undo row gives the manifest something to carry for it. The ids passed here must match the
// seeds above.
MergedGraph two_repo_graph() {
  MergedGraph m;
  m.repos.push_back(small_graph(7, 1));
  m.repos.push_back(small_graph(9, 2));
  m.cross_edges.push_back(vesk_test::edge(100, 200).with_cell(Evidence::make("resolver:http").to_cell()));
  m.pass_undo = {{NodeId{101}, Confidence::Weak}};
  return m;
}

// Gives each repository of the graph a row labelled from its id, such as "r7", with neither root
// nor rev. The one parse error is there so that a test can see it come back from a read.
LayoutMeta meta_for(const MergedGraph& g) {
  LayoutMeta meta;
  for (const auto& r : g.repos) meta.repos.push_back({r.repo, "r" + std::to_string(r.repo.value), std::nullopt, std::nullopt});
  meta.parse_errors = {"x.py: broken"};
  return meta;
}

// Reads in binary mode so that the bytes can be hashed and compared exactly. A file that can't be
// opened comes back as an empty string, not as an error.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Flips one bit, so the byte is certain to differ while the file keeps its length; a check on size
// alone would not notice. The offset must lie inside the file, since it is not checked here.
void flip_byte(const fs::path& p, std::size_t at) {
  std::string b = slurp(p);
  b[at] = static_cast<char>(b[at] ^ 0x40);
  testing_util::write_file(p, b);
}

// Sets an environment variable for the length of a scope, replacing any value it had, and leaves
// it unset afterwards. Only the pointer to the name is kept, so the name must outlive the object,
// as a string literal does.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Reads the layout named by VESK_TEST_READ_DIR in this process, and tells
// whether the heap was advised for its decode.
TEST(GraphDir, ReadInAFreshProcess) {
  const char* dir = std::getenv("VESK_TEST_READ_DIR");
  // This is half of a pair: without the variable there is no layout to read, so an ordinary run of
  // the whole suite passes over it.
  if (dir == nullptr) GTEST_SKIP() << "only runs as the child of GraphDir.ASmallLayoutsReadIsAdvisedFor";
  // The counter is compared with its own value from just before the read, so advice given earlier
  // in the process, at start-up for instance, is not credited to this read.
  const std::size_t before = vesk_core::heap_top_reads();
  testing::internal::CaptureStderr();
  auto r = read_merged_sharded_meta(dir);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  // The parent test searches the child's output for this exact line, so the wording here and there
  // must change together.
  std::printf("advised=%s\n", vesk_core::heap_top_reads() > before ? "yes" : "no");
}

// A layout far under the least burst the heap is advised for is read, in a
// fresh process, on memory advised all the same: its decode's pages come in
// as one huge page, not as many small pages one at a time.
TEST(GraphDir, ASmallLayoutsReadIsAdvisedFor) {
  // Keeps a process that already has the variable set from starting yet another child.
  if (std::getenv("VESK_TEST_READ_DIR") != nullptr) GTEST_SKIP() << "already the child";
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the heap is advised only where glibc's allocator serves it";
#endif
  testing_util::TempDir d;
  const fs::path dir = d.path / "g";
  const MergedGraph g = two_repo_graph();
  ASSERT_TRUE(write_merged_sharded_meta(g, meta_for(g), dir));
  // Checks the premise of the test: each file, even at four times its size, stays below the least
  // burst. If the fixture grew past that, a "yes" from the child would no longer show that small
  // layouts are advised for.
  for (const auto& e : fs::directory_iterator(dir))
    ASSERT_LT(fs::file_size(e.path()) * 4, vesk_core::HEAP_ADVICE_LEAST) << e.path();
  const vesk_test::ChildRun child =
      vesk_test::run_self("VESK_TEST_READ_DIR='" + dir.string() + "'", "GraphDir.ReadInAFreshProcess");
  EXPECT_TRUE(child.ok) << child.out;
  // A successful exit is not enough, because gtest also succeeds when its filter matches nothing
  // or the test is skipped. One passed test shows that the child really did the read.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("advised=yes\n"), std::string::npos) << child.out;
}

TEST(GraphDir, WriteThenReadGivesTheSameGraph) {
  testing_util::TempDir d;
  const fs::path dir = d.path / "out" / "nested";  // created with parents
  const MergedGraph g = two_repo_graph();
  auto m = write_merged_sharded_meta(g, meta_for(g), dir);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->shards.size(), 2u);
  // A shard's name holds the repository id and then its position in the graph, so the second
  // repository, 9, gets "01".
  EXPECT_EQ(m->shards[0].name, "repo-7-00");
  EXPECT_EQ(m->shards[1].path, "repo-9-01.gmap");
  ASSERT_TRUE(m->cross);
  EXPECT_EQ(m->cross->path, "cross_stack.gmap");
  EXPECT_EQ(m->pass_undo.size(), 1u);
  EXPECT_EQ(m->engine_version, engine_version());
  EXPECT_EQ(m->build_stamp, build_stamp());
  // The manifest on disk must be byte for byte the text of the one returned, so a caller may use
  // the returned value without reading the file again.
  EXPECT_EQ(slurp(dir / "manifest.json"), manifest_text(*m));

  testing::internal::CaptureStderr();
  auto r = read_merged_sharded_meta(dir);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->first.repos.size(), 2u);
  // The repositories come back in the order they were written, so they can be compared by index.
  // Nodes are checked on one and edges on the other.
  EXPECT_EQ(r->first.repos[0].nodes, g.repos[0].nodes);
  EXPECT_EQ(r->first.repos[1].edges, g.repos[1].edges);
  EXPECT_EQ(r->first.cross_edges, g.cross_edges);
  EXPECT_EQ(r->first.pass_undo, g.pass_undo);
  EXPECT_EQ(r->second.parse_errors, meta_for(g).parse_errors);
  EXPECT_EQ(r->second.unresolved_spans, 0u);
}

// How many of this process's mappings are of `file` (as /proc/self/maps names it).
int mappings_of(const fs::path& file) {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  // The path ends its line in the maps file, and the kernel adds " (deleted)" once the file is
  // unlinked, so both forms count. The space in front makes the whole path match, not just the
  // tail of a longer one.
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with(" " + file.string()) || line.ends_with(" " + file.string() + " (deleted)")) ++n;
  return n;
}

// A small layout's shard mappings outlive its read until the next small
// layout is read: one layout's are held at most. A layout past a MiB is not
// held, and does not let the held one go.
TEST(GraphDir, TheLastSmallLayoutReadStaysMappedAlone) {
  // Writes a layout of one repository and returns the path of its shard. With a single repository
  // the shard name has no position suffix, so the path follows from the id alone.
  auto saved = [](const fs::path& dir, const RepoGraph& r) {
    MergedGraph g;
    g.repos.push_back(r);
    EXPECT_TRUE(write_merged_sharded_meta(g, meta_for(g), dir));
    return dir / ("repo-" + std::to_string(r.repo.value) + ".gmap");
  };
  testing_util::TempDir a, b, c;
  // The maps file shows resolved paths, so the path is made canonical; a temporary directory
  // reached through a link would otherwise give a count of zero.
  const fs::path first = fs::canonical(saved(a.path, small_graph(3, 1)));
  const fs::path second = fs::canonical(saved(b.path, small_graph(4, 2)));
  RepoGraph big = small_graph(5, 3);
  // 1200 texts of 1024 bytes come to 1,228,800 bytes, over the 1,048,576 of a MiB. The ids start
  // at 1000, clear of the 300 to 304 that seed 3 gives.
  for (std::size_t i = 0; i < 1200; ++i) {
    Node n;
    n.id = NodeId{1000 + i};
    n.repo = big.repo;
    std::string text(1024, 'a');
    // As 13 is half of 26, each text alternates between two letters: node 0 gets "anan" and so on,
    // node 1 gets "huhu". The step of 7 changes the pair from one node to the next.
    for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + (i * 7 + k * 13) % 26);
    n.cells.push_back({ct::DOC, CellPayload::text(std::move(text))});
    big.nodes.push_back(std::move(n));
  }
  const fs::path large = fs::canonical(saved(c.path, big));
  // Measured on the file itself, since what counts is the size of the stored shard and not that of
  // the texts put in.
  ASSERT_GT(fs::file_size(large), std::size_t{1} << 20);

  // The result is dropped at the end of the statement, so a mapping still found on the next line
  // is one the store holds, not one kept alive by the graph.
  ASSERT_TRUE(read_merged_sharded_meta(a.path));
  EXPECT_EQ(mappings_of(first), 1);
  ASSERT_TRUE(read_merged_sharded_meta(b.path));
  EXPECT_EQ(mappings_of(first), 0);
  EXPECT_EQ(mappings_of(second), 1);
  ASSERT_TRUE(read_merged_sharded_meta(c.path));
  // The large layout leaves no mapping behind, and the small one read before it must still be
  // there: a large read neither takes the place of the held layout nor empties it.
  EXPECT_EQ(mappings_of(large), 0);
  EXPECT_EQ(mappings_of(second), 1);
  // The graph read back does not depend on the held bytes: it is compared
  // once the next read has let its mappings go.
  auto again = read_merged_sharded_meta(a.path);
  ASSERT_TRUE(again);
  EXPECT_EQ(mappings_of(second), 0);
  ASSERT_TRUE(read_merged_sharded_meta(b.path));
  EXPECT_EQ(mappings_of(first), 0);
  // By now the mapping that this graph was read from is gone, so nodes that still pointed into it
  // would not survive the comparison. The expected nodes are built afresh from the same arguments.
  EXPECT_EQ(again->first.repos[0].nodes, small_graph(3, 1).nodes);
}

TEST(GraphDir, SingleRepositoryShardNameAndNoCross) {
  MergedGraph g;
  g.repos.push_back(small_graph(42, 1));
  EXPECT_EQ(shard_names(g), std::vector<std::string>{"repo-42"});
  MergedGraph many;
  // Default repositories all have id 0, so only the position tells their names apart. It is padded
  // to two digits and grows when it needs more: 3 gives "03" and 100 gives "100".
  for (int i = 0; i < 101; ++i) many.repos.push_back(RepoGraph{});
  auto names = shard_names(many);
  EXPECT_EQ(names[3], "repo-0-03");
  EXPECT_EQ(names[100], "repo-0-100");

  testing_util::TempDir d;
  // A cross shard left in the directory beforehand, while the graph to be written has no cross
  // edges. The write must neither list it nor delete it.
  testing_util::write_file(d.path / "cross_stack.gmap", "old");
  auto m = write_merged_sharded_meta(g, meta_for(g), d.path);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->cross);
  EXPECT_TRUE(fs::exists(d.path / "cross_stack.gmap"));  // unlisted, left alone here
  // An absent cross shard leaves its key out of the manifest altogether.
  EXPECT_EQ(slurp(d.path / "manifest.json").find("\"cross\""), std::string::npos);
}

TEST(GraphDir, SecondWriteTouchesNothing) {
  testing_util::TempDir d;
  const MergedGraph g = two_repo_graph();
  ASSERT_TRUE(write_merged_sharded_meta(g, meta_for(g), d.path));
  struct stat before[4];
  const char* files[] = {"repo-7-00.gmap", "repo-9-01.gmap", "cross_stack.gmap", "manifest.json"};
  // Inode and modification time are kept from before the second write. A file replaced by a rename
  // would get a new inode, and one rewritten in place a new time, so together they show either
  // kind of write.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(::stat((d.path / files[i]).c_str(), &before[i]), 0);
  EnvVar verbose("VESK_STORE_VERBOSE", "1");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write_merged_sharded_meta(g, meta_for(g), d.path));
  const std::string err = testing::internal::GetCapturedStderr();
  // The count of three is the two repository shards and the cross shard; the manifest is reported
  // separately.
  EXPECT_NE(err.find("[store] write_sharded: 3 shards skipped (unchanged), 0 written, manifest unchanged"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[gmap] layout " + d.path.string() + ": shards=3 format=3"), std::string::npos) << err;
  for (int i = 0; i < 4; ++i) {
    struct stat after{};
    ASSERT_EQ(::stat((d.path / files[i]).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before[i].st_ino) << files[i];
    EXPECT_EQ(after.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec) << files[i];
  }
  // A shard edited on disk (same length) is rewritten although the manifest hash matches.
  flip_byte(d.path / "repo-7-00.gmap", 40);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write_merged_sharded_meta(g, meta_for(g), d.path));
  const std::string err2 = testing::internal::GetCapturedStderr();
  // Only the edited shard is written again. Its restored bytes have the hash the manifest already
  // lists, so the manifest itself has no reason to change.
  EXPECT_NE(err2.find("2 shards skipped (unchanged), 1 written, manifest unchanged"), std::string::npos) << err2;
}

TEST(GraphDir, DamagedLayoutsFailCleanly) {
  const MergedGraph g = two_repo_graph();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* message;  // substring of the error
    // Tells whether the read must also print a "needs rebuild" line on stderr.
    bool rebuild;
  };
  const std::vector<Case> cases = {
      {"bit flip", [](const fs::path& d) { flip_byte(d / "repo-9-01.gmap", 100); },
       "content hash mismatch on shard repo-9-01", true},
      {"truncated", [](const fs::path& d) { fs::resize_file(d / "repo-7-00.gmap", 20); },
       "content hash mismatch on shard repo-7-00", true},
      {"missing", [](const fs::path& d) { fs::remove(d / "cross_stack.gmap"); },
       "manifest references shard cross_stack but the file is missing", true},
      {"linked shard",
       [](const fs::path& d) {
         // The link leads to the very same bytes, so the content hash would match. The read has to
         // fail because the shard is a link, and it does so as an I/O error without asking for a
         // rebuild.
         fs::rename(d / "repo-7-00.gmap", d / "elsewhere");
         fs::create_symlink(d / "elsewhere", d / "repo-7-00.gmap");
       },
       "io: ", false},
  };
  for (const auto& c : cases) {
    testing_util::TempDir d;
    // Each case damages a newly written layout, so no damage carries over to the next one.
    ASSERT_TRUE(write_merged_sharded_meta(g, meta_for(g), d.path));
    c.damage(d.path);
    testing::internal::CaptureStderr();
    auto r = read_merged_sharded_meta(d.path);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.name << ": " << r.error().message();
    // Compares two truth values, so a case without a rebuild also checks that the line is absent.
    EXPECT_EQ(err.find("[gmap] needs rebuild: " + d.path.string() + ": ") != std::string::npos, c.rebuild)
        << c.name << ": " << err;
  }
}

// Rewrites the manifest so that its hashes match the files as they are now.
void rehash(const fs::path& dir) {
  // Only the hashes are replaced; names, paths and all other manifest fields stay as they were
  // read. This must run after the damage, because it hashes the bytes it finds, and an emptied
  // file simply gets the hash of no bytes.
  auto m = read_manifest(dir);
  ASSERT_TRUE(m);
  for (auto& e : m->shards) e.content_hash = hex_xxhash64(std::string_view(slurp(dir / e.path)));
  if (m->cross) m->cross->content_hash = hex_xxhash64(std::string_view(slurp(dir / m->cross->path)));
  testing_util::write_file(dir / "manifest.json", manifest_text(*m));
}

// Overwrites eight bytes with the value, lowest byte first, whatever the byte order of the
// machine: 2 GiB, or 0x80000000, becomes 00 00 00 80 00 00 00 00. All eight bytes must lie inside
// the file, as the length is not to change.
void put_u64(const fs::path& p, std::size_t at, std::uint64_t v) {
  std::string b = slurp(p);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  testing_util::write_file(p, b);
}

TEST(GraphDir, DamageBehindMatchingHashesIsAnErrorNotACrash) {
  const MergedGraph g = two_repo_graph();
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"core length 2 GiB", [](const fs::path& d) { put_u64(d / "repo-7-00.gmap", 24, std::uint64_t{2} << 30); }},
      {"core offset 2 GiB", [](const fs::path& d) { put_u64(d / "repo-7-00.gmap", 16, std::uint64_t{2} << 30); }},
      {"core offset past u64", [](const fs::path& d) {
         // An offset this close to the top of the range wraps round when a length above 4 is added
         // to it. A bounds test on the plain sum would then see a small number, so the reader must
         // catch this another way.
         put_u64(d / "cross_stack.gmap", 16, UINT64_MAX - 4);
       }},
      {"truncated", [](const fs::path& d) { fs::resize_file(d / "repo-9-01.gmap", 100); }},
      {"empty", [](const fs::path& d) { fs::resize_file(d / "repo-9-01.gmap", 0); }},
      {"flipped core bytes", [](const fs::path& d) {
         const auto size = fs::file_size(d / "repo-7-00.gmap");
         // Touches every seventh byte of the last 200, which makes 29 flips. The shard must be at
         // least 200 bytes long, because the subtraction is unsigned.
         for (std::size_t at = size - 200; at < size; at += 7) flip_byte(d / "repo-7-00.gmap", at);
       }},
  };
  for (const auto& [name, damage] : cases) {
    testing_util::TempDir d;
    ASSERT_TRUE(write_merged_sharded_meta(g, meta_for(g), d.path));
    damage(d.path);
    // Without this step the hash check would stop each case, and the decoding behind it would not
    // be tried at all.
    rehash(d.path);
    testing::internal::CaptureStderr();
    auto r = read_merged_sharded_meta(d.path);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().needs_rebuild()) << name << ": " << r.error().message();
    EXPECT_NE(err.find("[gmap] needs rebuild: "), std::string::npos) << name << ": " << err;
  }
}

TEST(GraphDir, HashMismatchRebuildReasonLine) {
  testing_util::TempDir d;
  const MergedGraph g = two_repo_graph();
  ASSERT_TRUE(write_merged_sharded_meta(g, meta_for(g), d.path));
  flip_byte(d.path / "repo-9-01.gmap", 50);
  testing::internal::CaptureStderr();
  auto r = read_merged_sharded_meta(d.path);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  // This is the reason in the log line, which is worded differently from the "content hash
  // mismatch" text of the returned error.
  EXPECT_NE(err.find("[gmap] needs rebuild: " + d.path.string() +
                     ": shard repo-9-01 does not match its manifest hash"),
            std::string::npos)
      << err;
}

TEST(GraphDir, ManifestPathsMustBePlainFileNames) {
  const MergedGraph g = two_repo_graph();
  // The list covers climbing out, a subdirectory, an absolute path, a hidden name, a bare "..", a
  // backslash and the empty name. The backslash is refused too, although Linux allows it in a file
  // name.
  for (const char* bad : {"../outside.gmap", "sub/x.gmap", "/etc/passwd", ".hidden.gmap", "..", "a\\b.gmap", ""}) {
    testing_util::TempDir d;
    auto m = write_merged_sharded_meta(g, meta_for(g), d.path);
    ASSERT_TRUE(m);
    Manifest edited = *m;
    // Only the path of the second shard changes, so the rest of the layout is still valid and the
    // failure must come from this entry.
    edited.shards[1].path = bad;
    testing_util::write_file(d.path / "manifest.json", manifest_text(edited));
    testing::internal::CaptureStderr();
    auto r = read_merged_sharded_meta(d.path);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is<store_error::Corrupt>()) << bad << ": " << r.error().message();
    EXPECT_NE(r.error().message().find("is not a plain file name"), std::string::npos) << r.error().message();
    // Reading the extras goes through the manifest as well, so it has to refuse the same paths.
    EXPECT_FALSE(read_layout_extras(d.path)) << bad;
  }
  // The cross entry is checked too.
  testing_util::TempDir d;
  auto m = write_merged_sharded_meta(g, meta_for(g), d.path);
  Manifest edited = *m;
  edited.cross->path = "../cross_stack.gmap";
  testing_util::write_file(d.path / "manifest.json", manifest_text(edited));
  testing::internal::CaptureStderr();
  auto r = read_merged_sharded_meta(d.path);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store_error::Corrupt>());
}

TEST(GraphDir, PassUndoConfidenceIsCheckedOnOpening) {
  testing_util::TempDir d;
  const MergedGraph g = two_repo_graph();
  auto m = write_merged_sharded_meta(g, meta_for(g), d.path);
  Manifest edited = *m;
  // The stored words are lower case, so "Strong" with a capital is unknown. The manifest is still
  // well-formed JSON; only the meaning of the row is wrong.
  edited.pass_undo = {{NodeId{5}, "Strong"}};
  testing_util::write_file(d.path / "manifest.json", manifest_text(edited));
  testing::internal::CaptureStderr();
  auto r = read_merged_sharded_meta(d.path);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "manifest json: pass_undo: node 5 has unknown confidence \"Strong\"");
}

TEST(GraphDir, ForeignShardsAreCarriedAndChecked) {
  testing_util::TempDir d;
  MergedGraph g;
  g.repos.push_back(small_graph(42, 1));
  // The length is given because the payload begins with a zero byte, at which a plain C string
  // would end. Two raw bytes and the seven letters of "payload" make nine.
  const std::vector<ForeignShard> foreign = {{"api-notes", "notes", std::string("\x00\x01payload", 9)}};
  const std::vector<MemberMeta> members = {{"api", "gmap", "s"}};
  auto m = write_merged_sharded_extras(g, meta_for(g), foreign, members, d.path);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->shards.size(), 2u);
  EXPECT_EQ(m->shards[1].graph_type, "notes");
  testing::internal::CaptureStderr();
  auto r = read_merged_sharded_meta(d.path);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  // The foreign shard is listed in the manifest but does not turn into a repository; the read
  // names it on stderr and goes on.
  EXPECT_EQ(r->first.repos.size(), 1u);
  EXPECT_NE(err.find("[gmap] skipped foreign shard api-notes graph_type=notes"), std::string::npos) << err;
  auto extras = read_layout_extras(d.path);
  ASSERT_TRUE(extras);
  EXPECT_EQ(extras->foreign, foreign);
  EXPECT_EQ(extras->members, members);

  // Although the read skips its contents, a foreign shard listed in the manifest must still exist,
  // or the whole read fails.
  fs::remove(d.path / "api-notes.gmap");
  testing::internal::CaptureStderr();
  r = read_merged_sharded_meta(d.path);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store_error::MissingShard>());

  struct Bad {
    ForeignShard shard;
    const char* reason;
  };
  // The first three names are not plain stems. The next two clash: "cross_stack" is reserved even
  // though this graph has no cross edges, and "repo-42" is the graph's own shard. The last two
  // fail on the type, which may be neither empty nor "code", the type of the graph's own shards.
  const Bad bad[] = {
      {{"", "notes", "x"}, "plain file stem"},
      {{".x", "notes", "x"}, "plain file stem"},
      {{"a b", "notes", "x"}, "plain file stem"},
      {{"cross_stack", "notes", "x"}, "already has this name"},
      {{"repo-42", "notes", "x"}, "already has this name"},
      {{"n", "", "x"}, "graph_type must be set"},
      {{"n", "code", "x"}, "graph_type must be set"},
  };
  for (const auto& b : bad) {
    testing_util::TempDir e;
    const fs::path out = e.path / "new";
    std::vector<ForeignShard> list = {b.shard};
    auto w = write_merged_sharded_extras(g, meta_for(g), list, {}, out);
    ASSERT_FALSE(w) << b.shard.name;
    EXPECT_NE(w.error().message().find(b.reason), std::string::npos) << w.error().message();
    EXPECT_NE(w.error().message().find("foreign shard \""), std::string::npos) << w.error().message();
  }
  // A later foreign shard repeating an earlier one's name.
  std::vector<ForeignShard> twice = {{"n", "notes", "a"}, {"n", "notes", "b"}};
  testing_util::TempDir e;
  auto w = write_merged_sharded_extras(g, meta_for(g), twice, {}, e.path / "new");
  ASSERT_FALSE(w);
  EXPECT_FALSE(fs::exists(e.path / "new"));  // nothing created before the check
}

TEST(GraphDir, ReposAreSortedByIdThenLabel) {
  testing_util::TempDir d;
  MergedGraph g;
  g.repos.push_back(small_graph(42, 1));
  LayoutMeta meta;
  // The largest id is put first on purpose. Compared as a signed number it would be -1 and stay in
  // front; it must come last. The two rows with id 5 are then ordered by label.
  meta.repos = {{RepoId{UINT64_MAX}, "z", {}, {}}, {RepoId{5}, "b", {}, {}}, {RepoId{5}, "a", {}, {}}};
  auto m = write_merged_sharded_meta(g, meta, d.path);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->repos.size(), 3u);
  EXPECT_EQ(m->repos[0].label, "a");
  EXPECT_EQ(m->repos[1].label, "b");
  EXPECT_EQ(m->repos[2].id.value, UINT64_MAX);
}

TEST(GraphDir, SecondWriteIntoLinkedDirectoryIsRefused) {
  testing_util::TempDir d;
  fs::create_directories(d.path / "real");
  fs::create_directory_symlink(d.path / "real", d.path / "link");
  MergedGraph g;
  g.repos.push_back(small_graph(42, 1));
  // The target directory itself is a link here, and the write must be refused before a manifest
  // appears in the directory it leads to.
  auto m = write_merged_sharded_meta(g, meta_for(g), d.path / "link");
  EXPECT_FALSE(m);
  EXPECT_FALSE(fs::exists(d.path / "real" / "manifest.json"));
}

// A held mapping is taken again only for the same file, unchanged by its
// status; a file replaced or resized is mapped anew, and every open shows
// the file's bytes as they are now.
TEST(MappedFiles, AHeldMappingIsTakenAgainOnlyForTheSameUnchangedFile) {
  TempDir d;
  const fs::path file = d.path / "held.bin";
  const fs::path beside = d.path / "beside.bin";
  const std::string first = "first bytes";
  const struct {
    const char* change;
    std::function<void()> apply;
    std::string now;
    bool taken_again;
  } cases[] = {
      {"nothing", [] {}, first, true},
      {"replaced by a rename, at the same size",
       [&] {
         // Both texts are 11 bytes long, so size cannot tell the files apart. The rename puts a
         // different file under the same name, and that is what must be noticed.
         write_file(beside, std::string_view("other bytes"));
         fs::rename(beside, file);
       },
       "other bytes", false},
      {"rewritten in place, longer", [&] { write_file(file, std::string_view("first bytes, longer")); },
       "first bytes, longer", false},
      {"rewritten in place, shorter", [&] { write_file(file, std::string_view("first")); }, "first", false},
  };
  auto text = [](const MappedFile& m) {
    return std::string(reinterpret_cast<const char*>(m.bytes().data()), m.bytes().size());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Removing the file first makes each case start from a newly created one, so that the mapping
    // held by the case before is not taken for it.
    fs::remove(file);
    write_file(file, first);
    auto held = MappedFile::open(file);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->taken_again());
    // The address is noted before the mapping is moved into the set. Comparing it later tells the
    // same mapping from a new one with equal contents.
    const auto* held_at = held->bytes().data();
    std::vector<MappedFile> set;
    set.push_back(std::move(*held));
    hold_last(HeldSlot::Layout, std::move(set), SIZE_MAX);
    c.apply();
    auto again = MappedFile::open(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(text(*again), c.now);
    EXPECT_EQ(again->taken_again(), c.taken_again);
    EXPECT_EQ(again->bytes().data() == held_at, c.taken_again);
    // Held again and taken a second time, it is the same mapping still.
    const auto* again_at = again->bytes().data();
    // The element left in the set has been moved from, so it is cleared away before the set is
    // filled again.
    set.clear();
    set.push_back(std::move(*again));
    hold_last(HeldSlot::Layout, std::move(set), SIZE_MAX);
    auto third = MappedFile::open(file);
    ASSERT_TRUE(third);
    // Holds in each case, changed or not: after the change the new mapping is the one held, and
    // the file has not been touched since.
    EXPECT_TRUE(third->taken_again());
    EXPECT_EQ(third->bytes().data(), again_at);
    EXPECT_EQ(text(*third), c.now);
  }
}

}  // namespace
