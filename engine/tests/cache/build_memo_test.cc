#include "cache/build_memo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/child_run.h"
#include "fixtures/temp_dir.h"
#include "vesk/core/big_alloc.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/cache/parse_cache.h"

namespace stdfs = std::filesystem;
namespace memo = vesk_engine::cache::memo;
namespace fmt_ = vesk_engine::cache::format;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::CellTypeId;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
using vesk_test::slurp;
using vesk_test::TempDir;
using vesk_test::write_file;
namespace cq = vesk_code_domain::call_qualifier;
namespace nf = vesk_code_domain::nav_fact;

namespace {

// A repository graph with every field filled, its maps filled in the given
// direction (so that two equal graphs differ in their hash maps' history).
RepoGraph memo_rich_repo(std::uint64_t repo, bool reverse) {
  RepoGraph g;
  g.repo = RepoId{repo};
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 1; i <= 40; ++i) ids.push_back(repo * 1000 + i);
  const NodeId head{ids.front()};
  if (reverse) std::reverse(ids.begin(), ids.end());
  for (std::uint64_t v : ids) {
    const NodeId id{v};
    g.nav.names[id] = "n" + std::to_string(v);
    g.nav.qnames[id] = "m::n" + std::to_string(v);
    g.nav.kinds[id] = NodeKindId{static_cast<std::uint32_t>(v % 7 + 1)};
    g.nav.parents[id] = head;
    g.nav.return_types[id] = "R";
    g.symbols.home_modules[id] = head;
    g.symbols.type_methods[head]["m" + std::to_string(v)] = id;
    g.properties.insert(id);
  }
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t v : ids)
    g.nodes.push_back(Node{NodeId{v}, g.repo, v % 2 ? Confidence::Strong : Confidence::Weak,
                           {Cell{CellTypeId{2}, CellPayload::json(R"({"file":"a.py","line":)" + std::to_string(v) + "}")},
                            Cell{CellTypeId{3}, CellPayload::text("def f():\n  pass\n")},
                            Cell{CellTypeId{4}, CellPayload::bytes(std::string("\0\xff\x01", 3))}}});
  g.edges.push_back(Edge{NodeId{ids[0]}, NodeId{ids[1]}, EdgeCategoryId{3}, Confidence::Medium,
                         {Cell{CellTypeId{9}, CellPayload::json(R"({"line":4})")}}});
  g.edges.push_back(Edge{NodeId{ids[1]}, NodeId{ids[2]}, EdgeCategoryId{5}, Confidence::Weak, {}});
  g.nav.children[NodeId{ids[0]}] = {NodeId{ids[3]}, NodeId{ids[1]}, NodeId{ids[2]}};  // kept in this order
  g.nav.field_types[NodeId{ids[0]}] = {{"a", "A"}, {"b", ""}};
  g.nav.local_types[NodeId{ids[1]}] = {{"x", "int"}};
  g.nav.facts[NodeId{ids[0]}] = {nf::DeclaresFn{"ns", "f"}, nf::ValueLiteral{"K", "v"}, nf::Package{"com.acme"}};
  g.nav.method_sigs[NodeId{ids[1]}] = "(a: number) => void";
  g.symbols.modules_by_qname["m"] = NodeId{ids[0]};
  g.symbols.module_members[NodeId{ids[0]}] = {{"n1", NodeId{ids[1]}}};
  g.symbols.interface_methods[NodeId{ids[2]}] = {{"run", NodeId{ids[3]}}};
  g.symbols.import_bindings[NodeId{ids[3]}] = {{"os", NodeId{ids[0]}}};
  g.calls.push_back({NodeId{ids[0]}, cq::Bare{"f"}, 4});
  g.calls.push_back({NodeId{ids[0]}, cq::Attribute{"base", "name"}, 7, "by:_:{:"});
  g.unresolved.push_back({NodeId{ids[1]}, NodeId{ids[0]}, cq::ComplexReceiver{"a.b()", "c"}, EdgeCategoryId{8}, 9});
  return g;
}

MergedGraph memo_rich_graph(bool reverse) {
  MergedGraph g({memo_rich_repo(1, reverse), memo_rich_repo(2, reverse), RepoGraph{}}, {}, {});
  g.cross_edges.push_back(Edge{NodeId{1001}, NodeId{2001}, EdgeCategoryId{12}, Confidence::Weak,
                               {Cell{CellTypeId{9}, CellPayload::json(R"({"via":"http"})")}}});
  g.pass_undo = {{NodeId{1002}, Confidence::Strong}, {NodeId{2003}, Confidence::Weak}};
  return g;
}

const std::vector<std::string> kMemoErrors = {"a.py: tree-sitter parse produced no tree", "b.py: not valid UTF-8"};

std::string memo_key_of(std::string_view text) { return memo::KeyBuilder().text(text).digest(); }

// An incremental build's result against a full build's.
void expect_same_build(const vesk_engine::assembly::GenerateResult& inc, const vesk_engine::assembly::BuildResult& want,
                       const std::string& step) {
  ASSERT_TRUE(want) << step;
  EXPECT_EQ(inc.graph, want->graph) << step;
  EXPECT_EQ(inc.parse_errors, want->parse_errors) << step;
  EXPECT_EQ(inc.repo_labels, want->repo_labels) << step;
  EXPECT_EQ(inc.repo_roots, want->repo_roots) << step;
  EXPECT_EQ(inc.node_count, want->node_count) << step;
}

// Sets a file's modification time (and so its change time) to now, its text left alone.
void touch_now(const stdfs::path& file) {
  stdfs::last_write_time(file, stdfs::file_time_type::clock::now());
}

// Two walks' records told apart by their files and times: a source file taken
// at `taken_at_ns`, a document one nanosecond later.
std::pair<vesk_engine::walk::KnownFiles, vesk_engine::walk::KnownFiles> two_record_sets(std::int64_t taken_at_ns) {
  namespace vw = vesk_engine::walk;
  std::pair<vw::KnownFiles, vw::KnownFiles> sets;
  sets.first.taken_at_ns = taken_at_ns;
  sets.first.files["a.py"] = {1, 2, 3, 4, 5, vw::ReadOutcome::Source, 6};
  sets.second.taken_at_ns = taken_at_ns + 1;
  sets.second.files["b.md"] = {7, 8, 9, 10, 11, vw::ReadOutcome::Doc, 12};
  return sets;
}

}  // namespace

TEST(BuildMemoFormat, TheWholeGraphComesBackAndEncodesIdentically) {
  const MergedGraph g = memo_rich_graph(false);
  const std::string key = memo_key_of("k");
  const std::string bytes = memo::encode(key, {}, g, kMemoErrors);
  auto back = memo::decode(bytes, key);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->graph, g);
  EXPECT_EQ(back->parse_errors, kMemoErrors);
  EXPECT_EQ(memo::encode(key, {}, back->graph, back->parse_errors), bytes);
  // Maps filled in another order give the same bytes.
  EXPECT_EQ(memo::encode(key, {}, memo_rich_graph(true), kMemoErrors), bytes);
}

// The body's bytes are fixed: a memo written by one build is served by the
// next one of the same layout. Pinned by length and digest, taken from the
// writer the records' field lists replaced (a call's local mark added since):
// several graphs (encoded apart and copied in) and a lone one (written in
// place, its length filled in after).
TEST(BuildMemoFormat, TheBodyIsWrittenToTheSameBytes) {
  struct Case {
    const char* name;
    MergedGraph graph;
    std::size_t size;
    std::uint64_t digest;  // XXH3, 64 bits
  };
  const Case cases[] = {
      {"three repositories", memo_rich_graph(false), 22525, 0x9e466f198a72ba5},
      {"one repository", MergedGraph({memo_rich_repo(1, false)}, {}, {}), 11182, 0x524b2490d92b6f34},
  };
  for (const Case& k : cases) {
    const std::string body = fmt_::encode_graph_body(k.graph, kMemoErrors);
    EXPECT_EQ(body.size(), k.size) << k.name;
    EXPECT_EQ(XXH3_64bits(body.data(), body.size()), k.digest) << k.name;
  }
}

TEST(BuildMemoFormat, KeysFrameTheirFields) {
  EXPECT_EQ(memo_key_of("ab").size(), memo::KEY_BYTES);
  EXPECT_NE(memo::KeyBuilder().text("ab").text("c").digest(), memo::KeyBuilder().text("a").text("bc").digest());
  EXPECT_NE(memo::KeyBuilder().opt_text(std::nullopt).digest(), memo::KeyBuilder().opt_text("").digest());
  EXPECT_NE(memo::KeyBuilder().number(1).digest(), memo::KeyBuilder().number(2).digest());
}

TEST(BuildMemoFormat, OnlyAWholeMemoOfThisBuildAndKeyIsServed) {
  const MergedGraph g = memo_rich_graph(false);
  const std::string key = memo_key_of("k");
  const std::string good = memo::encode(key, {}, g, kMemoErrors);
  const std::string stamp(vesk_engine::cache::build_stamp());
  std::string other_stamp = good;
  other_stamp[memo::MEMO_MAGIC.size() + 8] ^= 1;
  std::string flipped_body = good;
  flipped_body.back() ^= 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string key;
    std::string why;  // empty: a quiet miss
  };
  const std::vector<Case> cases = {
      {"another key", good, memo_key_of("other"), ""},
      {"a key of another length", good, "short", ""},
      {"another build", other_stamp, key, ""},
      {"another magic", "VESKBMO0" + good.substr(8), key, "not a build memo"},
      {"empty", "", key, "not a build memo"},
      {"trailing byte", good + "x", key, "body length differs from the file"},
      {"stamp length past the end", good.substr(0, 8) + std::string(8, '\xff'), key, "cut short"},
      {"a flipped body byte", flipped_body, key, "body digest differs"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(memo::decode(c.bytes, c.key, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    // A quiet miss is told from the frame alone, before any decode.
    EXPECT_EQ(memo::misses_quietly(c.bytes, c.key), c.why.empty()) << c.name;
  }
  EXPECT_FALSE(memo::misses_quietly(good, key));
  // Every cut is a miss, and a flipped byte is a miss unless it lies in the
  // records (which the graph does not depend on): nothing else is ever served.
  for (std::size_t at = 0; at < good.size(); ++at) {
    EXPECT_FALSE(memo::decode(good.substr(0, at), key)) << "cut at " << at;
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    if (auto got = memo::decode(flipped, key)) EXPECT_EQ(got->graph, g) << "flip at " << at;
  }
}

TEST(BuildMemoFormat, RecordsComeBackAndDamageDropsThem) {
  vesk_engine::walk::KnownFiles known;
  known.taken_at_ns = 1'700'000'000'123'456'789;
  known.files["pkg/a.py"] = {1, 2, 30, 1'600'000'000'000'000'001, 1'600'000'000'000'000'002,
                             vesk_engine::walk::ReadOutcome::Source, 0xabcdef};
  known.files["README.md"] = {1, 3, 9, -5, 7, vesk_engine::walk::ReadOutcome::Doc, 42};
  known.files["x.json"] = {1, 4, 0, 0, 0, vesk_engine::walk::ReadOutcome::JsonOverCap, 0};
  using vesk_code_domain::walk_io::EntryType;
  known.dirs[""] = {{1, 5, 4096, 11, 12}, {{"README.md", EntryType::Regular}, {"pkg", EntryType::Dir}}};
  known.dirs["pkg"] = {{1, 6, 60, 13, 14},
                       {{"a.py", EntryType::Regular}, {"l", EntryType::Symlink}, {"f", EntryType::Other}}};
  known.dirs["empty"] = {{1, 7, 0, 15, 16}, {}};
  // What the manifests made of a directory: a root with and without a label,
  // and none found after a read.
  known.dirs[""].root = vesk_engine::walk::RootRecord{
      {{"package.json", {1, 8, 17, 18, 19}}}, true, "package.json", "npm", std::string("alpha")};
  known.dirs["pkg"].root = vesk_engine::walk::RootRecord{
      {{"setup.cfg", {1, 9, 20, 21, 22}}, {"pom.xml", {1, 10, 23, 24, 25}}}, true, "pom.xml", "maven", std::nullopt};
  known.dirs["empty"].root = vesk_engine::walk::RootRecord{{{"setup.cfg", {1, 11, 0, 0, 0}}}, false, "", "", std::nullopt};
  const std::string key = memo_key_of("k");
  const std::string good = memo::encode(key, known, memo_rich_graph(false), kMemoErrors);
  auto back = memo::decode_records(good);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->taken_at_ns, known.taken_at_ns);
  EXPECT_EQ(back->files, known.files);
  EXPECT_EQ(back->dirs, known.dirs);
  // Records are read under any key, never from another build, a cut file or
  // damaged records.
  EXPECT_TRUE(memo::decode_records(memo::encode(memo_key_of("other"), known, MergedGraph{}, {})));
  std::string other_stamp = good;
  other_stamp[memo::MEMO_MAGIC.size() + 8] ^= 1;
  std::string flipped_body = good;
  flipped_body.back() ^= 1;
  EXPECT_FALSE(memo::decode_records(other_stamp));
  for (std::size_t at = 0; at < good.size(); at += 7) {
    EXPECT_FALSE(memo::decode_records(good.substr(0, at))) << "cut at " << at;
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    if (auto got = memo::decode_records(flipped)) {
      EXPECT_EQ(got->files, known.files) << "flip at " << at;
      EXPECT_EQ(got->dirs, known.dirs) << "flip at " << at;
    }
  }
  // A listing that names anything but a plain entry would lead the walk out
  // of its directory: the records are refused whole.
  for (const char* name : {"..", ".", "", "a/b", "../x"}) {
    vesk_engine::walk::KnownFiles bad = known;
    bad.dirs["pkg"].entries.push_back({name, EntryType::Dir});
    EXPECT_FALSE(memo::decode_records(memo::encode(key, bad, MergedGraph{}, {}))) << name;
  }
  vesk_engine::walk::KnownFiles nul = known;
  nul.dirs["pkg"].entries.push_back({std::string("a\0b", 3), EntryType::Regular});
  EXPECT_FALSE(memo::decode_records(memo::encode(key, nul, MergedGraph{}, {})));
  // So would a manifest read under any but a plain name.
  for (const char* name : {"..", ".", "", "a/b"}) {
    vesk_engine::walk::KnownFiles bad = known;
    bad.dirs["pkg"].root->read.push_back({name, {}});
    EXPECT_FALSE(memo::decode_records(memo::encode(key, bad, MergedGraph{}, {}))) << name;
  }
}

// A many-repository memo keeps one record set per walk root; records written
// again leave the key and the body as they were.
TEST(BuildMemoFormat, RecordSetsComeBackAndNewRecordsKeepTheBody) {
  const auto [first, second] = two_record_sets(11);
  const std::vector<memo::RootRecords> sets = {{"/r/one", first}, {"/r/two", second}, {"/r/empty", {}}};
  const MergedGraph g = memo_rich_graph(false);
  const std::string key = memo_key_of("k");
  const std::string many = memo::encode_many(key, sets, g, kMemoErrors);
  auto back = memo::decode_many_records(many);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ((*back)[i].root, sets[i].root);
    EXPECT_EQ((*back)[i].files.files, sets[i].files.files);
    EXPECT_EQ((*back)[i].files.taken_at_ns, sets[i].files.taken_at_ns);
  }
  ASSERT_TRUE(memo::decode(many, key));
  // Each kind's records are read from its own kind of memo only.
  EXPECT_FALSE(memo::decode_records(many));
  const std::string one = memo::encode(key, first, g, kMemoErrors);
  EXPECT_FALSE(memo::decode_many_records(one));
  for (std::size_t at = 0; at < many.size(); at += 5) EXPECT_FALSE(memo::decode_many_records(many.substr(0, at)));

  // New records: the same key serves the same graph, the records are the new ones.
  const auto renewed_one = memo::with_records(one, second);
  ASSERT_TRUE(renewed_one);
  EXPECT_EQ(memo::decode_records(*renewed_one)->files, second.files);
  EXPECT_EQ(memo::decode(*renewed_one, key)->graph, g);
  const std::vector<memo::RootRecords> swapped = {{"/r/one", second}};
  const auto renewed_many = memo::with_records(many, swapped);
  ASSERT_TRUE(renewed_many);
  EXPECT_EQ(memo::decode_many_records(*renewed_many)->front().files.files, second.files);
  EXPECT_EQ(memo::decode(*renewed_many, key)->parse_errors, kMemoErrors);
  EXPECT_EQ(*renewed_many, memo::encode_many(key, swapped, g, kMemoErrors));
  // Nothing to renew in a memo that is not whole, or of the other kind.
  EXPECT_FALSE(memo::with_records(one.substr(0, one.size() - 1), first));
  EXPECT_FALSE(memo::with_records(many, first));
}

// The walk reads a file only when its record no longer describes it, or when
// the file was modified after the records were taken.
TEST(BuildMemoWalk, AMatchingRecordStandsInForTheRead) {
  namespace vw = vesk_engine::walk;
  TempDir repo;
  write_file(repo.path / "pkg" / "a.py", "A = 1\n");
  write_file(repo.path / "pkg" / "b.py", "B = 2\n");
  write_file(repo.path / "README.md", "# Notes\n");
  const vw::WalkResult first = vw::walk_source_files(repo.path, {nullptr, true});
  ASSERT_EQ(first.records.size(), 3u);
  ASSERT_EQ(first.source_hashes.size(), 2u);
  EXPECT_EQ(first.source_hashes[0], vesk_engine::cache::content_hash("A = 1\n"));
  EXPECT_TRUE(first.unread.empty());
  vw::KnownFiles known;
  known.taken_at_ns = vw::wall_clock_ns() + 1;
  for (const auto& [rel, r] : first.records) known.files[rel] = r;

  struct Case {
    std::string name;
    std::function<void(vw::KnownFiles&)> change;
    std::vector<std::string> read;  // the texts read, sorted
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](vw::KnownFiles&) {}, {}},
      {"a record of another size", [](vw::KnownFiles& k) { k.files["pkg/a.py"].size += 1; }, {"pkg/a.py"}},
      {"a record of another inode", [](vw::KnownFiles& k) { k.files["README.md"].ino += 1; }, {"README.md"}},
      {"a record of another time", [](vw::KnownFiles& k) { k.files["pkg/b.py"].mtime_ns -= 1; }, {"pkg/b.py"}},
      {"files modified after the records were taken", [](vw::KnownFiles& k) { k.taken_at_ns = 0; },
       {"README.md", "pkg/a.py", "pkg/b.py"}},
      {"a file without a record", [](vw::KnownFiles& k) { k.files.erase("pkg/a.py"); }, {"pkg/a.py"}},
  };
  for (const Case& c : cases) {
    vw::KnownFiles k = known;
    c.change(k);
    vw::WalkResult w = vw::walk_source_files(repo.path, {&k, true});
    std::vector<std::string> read;
    for (const auto& [rel, text] : w.sources)
      if (!text.empty()) read.push_back(rel);
    for (const auto& [rel, text] : w.docs)
      if (!text.empty()) read.push_back(rel);
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, c.read) << c.name;
    EXPECT_EQ(w.unread.size(), 3 - c.read.size()) << c.name;
    EXPECT_EQ(w.source_hashes, first.source_hashes) << c.name;
    EXPECT_EQ(w.records, first.records) << c.name;
    // Reading the rest gives the walk that read everything.
    ASSERT_TRUE(vw::read_unread(w)) << c.name;
    EXPECT_EQ(w.sources, first.sources) << c.name;
    EXPECT_EQ(w.docs, first.docs) << c.name;
  }

  // A record whose hash the file no longer gives (changed under an unchanged
  // record): the unread texts do not read back, and the caller walks again.
  vw::KnownFiles lying = known;
  lying.files["pkg/b.py"].hash ^= 1;
  vw::WalkResult w = vw::walk_source_files(repo.path, {&lying, true});
  EXPECT_NE(w.source_hashes, first.source_hashes);
  EXPECT_FALSE(vw::read_unread(w));
}

// A directory is listed again only when its record no longer describes it:
// an entry added, removed or renamed gives it new times, and one modified
// in the same tick as the walk that recorded it is not trusted. Files in a
// directory whose listing is reused are still checked one by one.
TEST(BuildMemoWalk, ARecordedListingStandsInWhileItsDirectoryIsUnchanged) {
  namespace vw = vesk_engine::walk;
  struct Case {
    std::string name;
    std::function<void(const stdfs::path&)> change_tree;
    std::function<void(vw::KnownFiles&)> change_records;
    std::vector<std::string> sources;  // walk order
    std::vector<std::string> read;     // the texts read, sorted
  };
  auto none = [](auto&) {};
  // The recorded listing of "pkg" leaves "b.py" out: a walk that lists
  // "pkg" again finds it, a walk that takes the record does not.
  const std::vector<Case> cases = {
      {"nothing changed", none, none, {"pkg/a.py", "top.py"}, {}},
      {"an entry added", [](const stdfs::path& r) { write_file(r / "pkg" / "c.py", "C = 3\n"); }, none,
       {"pkg/a.py", "pkg/b.py", "pkg/c.py", "top.py"}, {"pkg/c.py"}},
      {"an entry removed", [](const stdfs::path& r) { stdfs::remove(r / "pkg" / "a.py"); }, none,
       {"pkg/b.py", "top.py"}, {}},
      {"an entry renamed", [](const stdfs::path& r) { stdfs::rename(r / "pkg" / "a.py", r / "pkg" / "z.py"); }, none,
       {"pkg/b.py", "pkg/z.py", "top.py"}, {"pkg/z.py"}},
      {"a file changed in place", [](const stdfs::path& r) { write_file(r / "pkg" / "a.py", "A = 10\n"); }, none,
       {"pkg/a.py", "top.py"}, {"pkg/a.py"}},
      {"a record of another inode", none, [](vw::KnownFiles& k) { k.dirs["pkg"].stat.ino += 1; },
       {"pkg/a.py", "pkg/b.py", "top.py"}, {}},
      {"modified in the walk's own tick", none,
       [](vw::KnownFiles& k) { k.taken_at_ns = k.dirs["pkg"].stat.mtime_ns; },
       {"pkg/a.py", "pkg/b.py", "top.py"}, {"pkg/a.py", "pkg/b.py", "top.py"}},
      // A record is input like any other: its listing is walked in byte order
      // whatever order it holds.
      {"a listing recorded out of byte order", none,
       [](vw::KnownFiles& k) { std::reverse(k.dirs[""].entries.begin(), k.dirs[""].entries.end()); },
       {"pkg/a.py", "top.py"}, {}},
  };
  for (const Case& c : cases) {
    TempDir repo;
    write_file(repo.path / "pkg" / "a.py", "A = 1\n");
    write_file(repo.path / "pkg" / "b.py", "B = 2\n");
    write_file(repo.path / "top.py", "T = 3\n");
    // Directory times well in the past, so that any change of an entry gives new ones.
    const auto past = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& d : {repo.path / "pkg", repo.path}) stdfs::last_write_time(d, past);
    const vw::WalkResult first = vw::walk_source_files(repo.path, {nullptr, true});
    vw::KnownFiles known;
    known.taken_at_ns = vw::wall_clock_ns() + 1;
    for (const auto& [rel, r] : first.records) known.files[rel] = r;
    for (const auto& [rel, d] : first.dir_records) known.dirs[rel] = d;
    ASSERT_EQ(known.dirs.size(), 2u) << c.name;
    auto& pkg = known.dirs["pkg"].entries;
    pkg.erase(std::remove_if(pkg.begin(), pkg.end(), [](const auto& e) { return e.name == "b.py"; }), pkg.end());
    c.change_tree(repo.path);
    c.change_records(known);
    vw::WalkResult w = vw::walk_source_files(repo.path, {&known, true});
    std::vector<std::string> sources, read;
    for (const auto& [rel, text] : w.sources) {
      sources.push_back(rel);
      if (!text.empty()) read.push_back(rel);
    }
    std::sort(read.begin(), read.end());
    EXPECT_EQ(sources, c.sources) << c.name;
    EXPECT_EQ(read, c.read) << c.name;
    // The new records hold the listing the walk used.
    std::vector<std::string> listed;
    for (const auto& [rel, d] : w.dir_records)
      if (rel == "pkg")
        for (const auto& e : d.entries) listed.push_back("pkg/" + e.name);
    EXPECT_EQ(listed, std::vector<std::string>(c.sources.begin(), c.sources.end() - 1)) << c.name;
  }
}

// The walk meets its paths in its own order, which differs from the records'
// byte order where a name holds a byte below '/' ("b-d" sorts before "b/",
// "b.py" before "b/x.py" but after "b-d/"): every record must still be found,
// each file's and each directory's own. The recorded listings of two
// directories leave a file out, so that a listing taken from its record shows.
TEST(BuildMemoWalk, RecordsAreFoundWhateverOrderTheWalkMeetsThem) {
  namespace vw = vesk_engine::walk;
  TempDir repo;
  for (const char* rel : {"pkg/a.py", "pkg/b/x.py", "pkg/b/c/z.py", "pkg/b/c/zz.py", "pkg/b-d/y.py", "pkg/b-d/yy.py",
                          "pkg/b.py", "pkg.py", "top.py"})
    write_file(repo.path / rel, "X = 1\n");
  const vw::WalkResult first = vw::walk_source_files(repo.path, {nullptr, true});
  std::vector<std::string> walked;
  for (const auto& [rel, text] : first.sources) walked.push_back(rel);
  ASSERT_EQ(walked, (std::vector<std::string>{"pkg/a.py", "pkg/b/c/z.py", "pkg/b/c/zz.py", "pkg/b/x.py",
                                              "pkg/b-d/y.py", "pkg/b-d/yy.py", "pkg/b.py", "pkg.py", "top.py"}));
  vw::KnownFiles known;
  known.taken_at_ns = vw::wall_clock_ns() + 1;
  for (const auto& [rel, r] : first.records) known.files[rel] = r;
  for (const auto& [rel, d] : first.dir_records) known.dirs[rel] = d;
  ASSERT_EQ(known.dirs.size(), 5u);
  for (const auto& [dir, name] : {std::pair{"pkg/b/c", "z.py"}, std::pair{"pkg/b-d", "y.py"}}) {
    auto& entries = known.dirs[dir].entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; }),
                  entries.end());
  }
  const vw::WalkResult w = vw::walk_source_files(repo.path, {&known, true});
  std::vector<std::string> sources, read;
  for (const auto& [rel, text] : w.sources) {
    sources.push_back(rel);
    if (!text.empty()) read.push_back(rel);
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"pkg/a.py", "pkg/b/c/zz.py", "pkg/b/x.py", "pkg/b-d/yy.py",
                                               "pkg/b.py", "pkg.py", "top.py"}));
  EXPECT_EQ(read, std::vector<std::string>{});
  EXPECT_EQ(w.unread.size(), sources.size());
}

// What a directory's manifests made of it is taken from its record while the
// directory's listing and every manifest read to tell still stat as they did
// before that read; a manifest edited in place, touched or replaced is read
// again, and one that is a link is never recorded. The records' labels are
// made lies, so that a root taken from its record shows it; every other root
// must be the one a walk without records finds.
TEST(BuildMemoWalk, ARecordedRootStandsInWhileItsManifestsAreUnchanged) {
  namespace vw = vesk_engine::walk;
  struct Case {
    std::string name;
    std::function<void(const stdfs::path&)> change_tree;
    std::function<void(vw::KnownFiles&)> change_records;
    std::vector<std::string> recalled;  // the directories whose root comes from the record
  };
  auto none = [](auto&) {};
  const auto past = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
  // Rewritten with text of the same size and its old modification time: only
  // its change time tells.
  auto edit_same_size = [past](const stdfs::path& f, std::string_view text) {
    write_file(f, text);
    stdfs::last_write_time(f, past);
  };
  const std::vector<Case> cases = {
      {"nothing changed", none, none, {"", "py", "sub"}},
      {"a manifest edited in place",
       [&](const stdfs::path& r) { edit_same_size(r / "sub" / "package.json", R"({"name": "delta"})"); }, none,
       {"", "py"}},
      {"a manifest touched", [](const stdfs::path& r) { touch_now(r / "sub" / "package.json"); }, none, {"", "py"}},
      {"a manifest replaced",
       [](const stdfs::path& r) {
         write_file(r / "sub" / "next.json", R"({"name": "echo"})");
         stdfs::rename(r / "sub" / "next.json", r / "sub" / "package.json");
       },
       none, {"", "py"}},
      {"a manifest made a link",
       [](const stdfs::path& r) {
         write_file(r / "sub" / "other.json", R"({"name": "foxtrot"})");
         stdfs::remove(r / "sub" / "package.json");
         stdfs::create_symlink("other.json", r / "sub" / "package.json");
       },
       none, {"", "py"}},
      // The first manifest read did not confirm its marker: a change to it
      // tells too.
      {"an unconfirmed manifest edited in place",
       [&](const stdfs::path& r) { edit_same_size(r / "py" / "setup.cfg", "[metadata]\n"); }, none, {"", "sub"}},
      {"a manifest's record of another size",
       none, [](vw::KnownFiles& k) { k.dirs["sub"].root->read.at(0).second.size += 1; }, {"", "py"}},
      {"a directory's record of another inode", none, [](vw::KnownFiles& k) { k.dirs["py"].stat.ino += 1; },
       {"", "sub"}},
  };
  for (const Case& c : cases) {
    TempDir repo;
    write_file(repo.path / "package.json", R"({"name": "alpha"})");
    write_file(repo.path / "sub" / "package.json", R"({"name": "bravo"})");
    write_file(repo.path / "sub" / "index.js", "export const x = 1;\n");
    write_file(repo.path / "py" / "setup.cfg", "[tool:xx]\n");
    write_file(repo.path / "py" / "pom.xml", "<project><artifactId>charlie</artifactId></project>\n");
    for (const auto& f : {repo.path / "package.json", repo.path / "sub" / "package.json",
                          repo.path / "py" / "setup.cfg", repo.path / "py" / "pom.xml"})
      stdfs::last_write_time(f, past);
    for (const auto& d : {repo.path / "sub", repo.path / "py", repo.path}) stdfs::last_write_time(d, past);
    const vw::WalkResult first = vw::walk_source_files(repo.path, {nullptr, true});
    vw::KnownFiles known;
    for (const auto& [rel, r] : first.records) known.files[rel] = r;
    for (const auto& [rel, d] : first.dir_records) known.dirs[rel] = d;
    ASSERT_EQ(known.dirs.size(), 3u) << c.name;
    for (auto& [rel, d] : known.dirs) {
      ASSERT_TRUE(d.root && d.root->found) << c.name << " " << rel;
      d.root->label = "lie-" + rel;
    }
    EXPECT_EQ(known.dirs["py"].root->read.size(), 2u) << c.name;  // setup.cfg, then pom.xml
    c.change_tree(repo.path);
    // Trusted whatever their times: only the stats compared tell a change.
    known.taken_at_ns = vw::wall_clock_ns() + 3'600'000'000'000;
    c.change_records(known);
    const vw::WalkResult fresh = vw::walk_source_files(repo.path, {nullptr, true});
    const vw::WalkResult w = vw::walk_source_files(repo.path, {&known, true});
    std::vector<vesk_code_domain::project_roots::ProjectRoot> want = fresh.roots;
    for (auto& r : want)
      if (std::find(c.recalled.begin(), c.recalled.end(), r.dir) != c.recalled.end()) r.label = "lie-" + r.dir;
    EXPECT_EQ(w.roots, want) << c.name;
    // A root read again is recorded afresh, one taken from its record is
    // kept; a manifest that is a link leaves no record.
    for (const auto& [rel, d] : w.dir_records) {
      const bool link = c.name == "a manifest made a link" && rel == "sub";
      EXPECT_EQ(d.root.has_value(), !link) << c.name << " " << rel;
    }
    // Every chosen file's new record holds its own stat as it stands (a
    // manifest's taken once, by the check of its directory's root).
    ASSERT_EQ(w.records.size(), fresh.records.size()) << c.name;
    for (const auto& [rel, r] : w.records) {
      struct stat st {};
      ASSERT_EQ(::stat((repo.path / rel).c_str(), &st), 0) << c.name << " " << rel;
      EXPECT_EQ(r.ino, static_cast<std::uint64_t>(st.st_ino)) << c.name << " " << rel;
      EXPECT_EQ(r.size, static_cast<std::uint64_t>(st.st_size)) << c.name << " " << rel;
      EXPECT_EQ(r.ctime_ns, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec)
          << c.name << " " << rel;
    }
  }
}

// A memo's long cell texts are checked as UTF-8 as they are copied, wherever
// the damage lies, whether the graph is served finished or joins a build
// (its evidence records then built with room for their completion).
TEST(BuildMemoFormat, LongCellTextsAreCheckedAtEveryPlace) {
  for (const auto use : {fmt_::BodyUse::Finished, fmt_::BodyUse::ToFinish})
    for (std::size_t size : {32, 65, 200})
      for (std::size_t at : {std::size_t{0}, std::size_t{32}, size / 2, size - 20, size - 1}) {
        if (at >= size) continue;
        SCOPED_TRACE(::testing::Message() << static_cast<int>(use) << ", " << size << " bytes, at " << at);
        const auto graph_with = [](const std::string& t) {
          RepoGraph g;
          g.repo = RepoId{1};
          g.nodes.push_back(Node{NodeId{1}, g.repo, Confidence::Strong, {Cell{CellTypeId{3}, CellPayload::text(t)}}});
          g.edges.push_back(Edge{NodeId{1}, NodeId{1}, EdgeCategoryId{4}, Confidence::Weak,
                                 {Cell{vesk_core::cell_type::EVIDENCE, CellPayload::json(t)}}});
          return MergedGraph({g}, {}, {});
        };
        std::string t(size, 'a');
        t[at] = '\xff';
        EXPECT_FALSE(fmt_::decode_graph_body(fmt_::encode_graph_body(graph_with(t), {}), use));
        const MergedGraph g = graph_with(std::string(size, 'a').replace(at, 2, "\xc3\xa9"));
        const auto back = fmt_::decode_graph_body(fmt_::encode_graph_body(g, {}), use);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->graph, g);
      }
}

TEST(BuildMemoFormat, HugeCountsAreRefusedBeforeAllocating) {
  auto le = [](std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  const std::string one_graph = fmt_::encode_graph_body(MergedGraph({memo_rich_repo(1, false)}, {}, {}), {});
  const std::size_t repo_bytes = one_graph.size() - 8 - 8 - 8 - 8 - 8;  // count, length; cross, undo, errors
  const std::string repo_part = one_graph.substr(16, repo_bytes);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2^60 repository graphs", le(1ull << 60)},
      {"a graph longer than the body", le(1) + le(1ull << 40)},
      {"2^60 cross edges", le(0) + le(1ull << 60)},
      {"2^60 parse errors", le(0) + le(0) + le(0) + le(1ull << 60)},
      {"2^60 nodes in a graph", le(1) + le(16) + le(1) + le(1ull << 60) + le(0) + le(0) + le(0)},
      {"a graph with trailing bytes", le(1) + le(repo_bytes + 1) + repo_part + "x" + le(0) + le(0) + le(0)},
  };
  for (const auto& [name, body] : cases) EXPECT_FALSE(fmt_::decode_graph_body(body)) << name;
  EXPECT_TRUE(fmt_::decode_graph_body(le(1) + le(repo_bytes) + repo_part + le(0) + le(0) + le(0)));
}

TEST(BuildMemoFile, SavedLoadedPurgedAndNeverThroughALink) {
  TempDir repo;
  const MergedGraph g = memo_rich_graph(false);
  const std::string key = memo_key_of("k");
  EXPECT_FALSE(memo::load(repo.path, key));
  ASSERT_TRUE(memo::save(repo.path, key, {}, g, kMemoErrors));
  const stdfs::path file = repo.path / ".vesk" / "graph" / "build_memo.bin";
  ASSERT_TRUE(stdfs::is_regular_file(file));
  auto back = memo::load(repo.path, key);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->graph, g);
  EXPECT_FALSE(memo::load(repo.path, memo_key_of("other")));

  // A damaged file is a miss with one line.
  std::string damaged = slurp(file);
  damaged[damaged.size() / 2] ^= 1;
  write_file(file, damaged);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(memo::load(repo.path, key));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[incremental] build_memo.bin unusable (body digest differs)\n");

  // Purging the parse cache purges the memo with it.
  ASSERT_TRUE(memo::save(repo.path, key, {}, g, kMemoErrors));
  ASSERT_TRUE(vesk_engine::cache::ParseCache::purge(repo.path));
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_TRUE(memo::purge(repo.path));

  // A linked `.vesk` or memo file: nothing read, written or removed through it.
  TempDir elsewhere;
  ASSERT_TRUE(memo::save(elsewhere.path, key, {}, g, kMemoErrors));
  const stdfs::path outside = elsewhere.path / ".vesk" / "graph" / "build_memo.bin";
  const std::string outside_bytes = slurp(outside);
  TempDir linked_vesk;
  stdfs::create_directory_symlink(elsewhere.path / ".vesk", linked_vesk.path / ".vesk");
  TempDir linked_file;
  stdfs::create_directories(linked_file.path / ".vesk" / "graph");
  stdfs::create_symlink(outside, linked_file.path / ".vesk" / "graph" / "build_memo.bin");
  TempDir linked_graph;
  stdfs::create_directories(linked_graph.path / ".vesk");
  stdfs::create_directory_symlink(elsewhere.path / ".vesk" / "graph", linked_graph.path / ".vesk" / "graph");
  for (const TempDir* r : {&linked_vesk, &linked_file, &linked_graph}) {
    EXPECT_FALSE(memo::load(r->path, key)) << r->path;
    EXPECT_FALSE(memo::save(r->path, key, {}, MergedGraph{}, {})) << r->path;
    EXPECT_TRUE(memo::purge(r->path));
  }
  EXPECT_EQ(slurp(outside), outside_bytes);
}

// A memo opened from its file, small (read onto the heap, or mapped when the
// caller maps any size) or past a MiB (mapped): the size is told before the
// bytes are taken, and each serves its key, gives its records back, and keeps
// its body when its records are refreshed, whichever way its bytes are held.
TEST(BuildMemoFile, SmallAndLargeMemosServeAndRefreshAlike) {
  const auto [first, second] = two_record_sets(21);
  const MergedGraph g = memo_rich_graph(false);
  const std::string key = memo_key_of("k");
  // Parse errors of 1 KiB each make the body as large as wanted.
  const struct {
    const char* name;
    std::size_t errors;
    bool map_any_size;
    bool onto_heap;
  } cases[] = {{"small", 2, false, true}, {"small, mapped", 2, true, false}, {"large", 1500, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < c.errors; ++i) errors.push_back(fmt::format("f{}.py: {}", i, std::string(1024, 'e')));
    TempDir repo;
    ASSERT_TRUE(memo::save(repo.path, key, first, g, errors));
    const std::size_t file_bytes = stdfs::file_size(repo.path / ".vesk" / "graph" / "build_memo.bin");
    EXPECT_EQ(file_bytes > (std::size_t{1} << 20), !c.onto_heap && !c.map_any_size);
    std::vector<std::pair<std::size_t, bool>> told;
    auto opened = memo::Opened::open(
        repo.path, memo::MemoKind::One,
        [&](std::size_t bytes, bool onto_heap) { told.emplace_back(bytes, onto_heap); }, c.map_any_size);
    ASSERT_TRUE(opened);
    EXPECT_EQ(told, (std::vector<std::pair<std::size_t, bool>>{{file_bytes, c.onto_heap}}));
    EXPECT_EQ(opened->mapped(), !c.onto_heap);
    EXPECT_EQ(opened->size(), file_bytes);
    EXPECT_EQ(opened->records()->files, first.files);
    auto served = opened->serve(key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->graph, g);
    EXPECT_EQ(served->parse_errors, errors);
    EXPECT_FALSE(opened->serve(memo_key_of("other")));
    // Refreshed while held: the bytes held stay as they were, the file gets
    // the new records and the same body.
    ASSERT_TRUE(opened->refresh(repo.path, second));
    EXPECT_EQ(opened->records()->files, first.files);
    auto again = memo::Opened::open(repo.path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->records()->files, second.files);
    EXPECT_EQ(again->serve(key)->parse_errors, errors);
  }
}

// How many of this process's mappings are of `file` (as /proc/self/maps names
// it, " (deleted)" after it once removed).
int mappings_of(const stdfs::path& file) {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with(" " + file.string()) || line.ends_with(" " + file.string() + " (deleted)")) ++n;
  return n;
}

// A mapped memo's mapping outlives its Opened until the next mapped memo is
// let go, whatever its size: one is held at most. A memo read onto the heap
// is not held, and does not let the held one go.
TEST(BuildMemoFile, TheLastMappedMemoStaysMappedAlone) {
  const MergedGraph g = memo_rich_graph(false);
  const std::string key = memo_key_of("k");
  std::vector<std::string> large_errors;
  for (std::size_t i = 0; i < 1500; ++i) large_errors.push_back(fmt::format("f{}.py: {}", i, std::string(1024, 'e')));
  TempDir a, b, large;
  ASSERT_TRUE(memo::save(a.path, key, {}, g, kMemoErrors));
  ASSERT_TRUE(memo::save(b.path, key, {}, g, kMemoErrors));
  ASSERT_TRUE(memo::save(large.path, key, {}, g, large_errors));
  auto file_of = [](const TempDir& r) { return r.path / ".vesk" / "graph" / "build_memo.bin"; };
  // Opened, served and let go (mapped as a one-thread build maps it, or read
  // onto the heap); then the mappings of each memo.
  auto serve_once = [&](const TempDir& r, bool map_any_size) {
    auto opened = memo::Opened::open(r.path, memo::MemoKind::One, {}, map_any_size);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->serve(key));
    EXPECT_EQ(mappings_of(file_of(r)), opened->mapped() ? 1 : 0);
  };
  auto held = [&] {
    return std::vector<int>{mappings_of(file_of(a)), mappings_of(file_of(b)), mappings_of(file_of(large))};
  };
  const struct {
    const char* step;
    const TempDir* repo;
    bool map_any_size;
    std::vector<int> after;
  } steps[] = {
      {"a small memo mapped", &a, true, {1, 0, 0}},
      {"the next small one mapped", &b, true, {0, 1, 0}},
      {"a large one (mapped whatever the caller asks)", &large, false, {0, 0, 1}},
      {"a small one read onto the heap", &a, false, {0, 0, 1}},
      {"the second again, mapped", &b, true, {0, 1, 0}},
      {"the large one again", &large, true, {0, 0, 1}},
      {"the first again, mapped", &a, true, {1, 0, 0}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    serve_once(*s.repo, s.map_any_size);
    EXPECT_EQ(held(), s.after);
  }
  // Removed while held: the bytes stay readable, and the next memo lets the
  // mapping of the removed file go.
  ASSERT_TRUE(memo::purge(a.path));
  EXPECT_EQ(mappings_of(file_of(a)), 1);
  serve_once(b, true);
  EXPECT_EQ(held(), (std::vector<int>{0, 1, 0}));
}

// The driver serves the memo only when nothing it reads changed, and what it
// serves is what a full build gives.
TEST(BuildMemoRoad, ServedOnlyWhenNoInputChanged) {
  TempDir repo;
  write_file(repo.path / "pkg" / "a.py", "def f():\n    return g()\n");
  write_file(repo.path / "pkg" / "b.py", "def g():\n    return 1\n");
  write_file(repo.path / "README.md", "# Notes\n");
  const std::string path = repo.path.string();
  auto incremental = [&](const vesk_engine::assembly::GenerateOpts& opts, std::string& err) {
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_one_opts(path, true, opts);
    err = testing::internal::GetCapturedStderr();
    return r;
  };
  auto full = [&](const vesk_engine::assembly::GenerateOpts& opts) {
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_one_opts(path, false, opts);
    testing::internal::GetCapturedStderr();
    return r;
  };
  vesk_engine::assembly::GenerateOpts no_overlay;
  no_overlay.overlay = false;
  vesk_engine::assembly::GenerateOpts with_text;
  with_text.overlay_text = "[walk]\nskip = [\"pkg/b.py\"]\n";
  struct Step {
    std::string name;
    std::function<void()> change;
    vesk_engine::assembly::GenerateOpts opts;
    bool served;
    std::string line = {};  // a line the build prints, when one is expected
  };
  const std::vector<Step> steps = {
      {"cold", [] {}, {}, false},
      // Files written before the cold build's walk began are not read again.
      {"no change", [] {}, {}, true, "0 parse errors; 3 of 3 texts taken from their records)"},
      // A file whose times changed but not its text is read once more, and
      // its record written again for the next build.
      {"a file touched", [&] { touch_now(repo.path / "pkg" / "b.py"); }, {}, true,
       "2 of 3 texts taken from their records)"},
      {"no change after the touch", [] {}, {}, true, "3 of 3 texts taken from their records)"},
      // One file of two changed: a run of edits writes no memo.
      {"a source edited", [&] { write_file(repo.path / "pkg" / "b.py", "def g():\n    return 2\n"); }, {}, false,
       ": 1 of 2 files parsed again - build_memo.bin not written\n"},
      {"a document edited", [&] { write_file(repo.path / "README.md", "# Other notes\n"); }, {}, false},
      {"a file added", [&] { write_file(repo.path / "pkg" / "c.py", "X = 1\n"); }, {}, false},
      {"an option changed", [] {}, no_overlay, false},
      {"the same option again", [] {}, no_overlay, true},
      {"configuration text given", [] {}, with_text, false},
      {"an outside input under .vesk", [&] { write_file(repo.path / ".vesk" / "overlay.toml", "version = 1\n"); },
       {}, false},
      {"no change after all that", [] {}, {}, true},
      {"the memo damaged", [&] {
         const stdfs::path file = repo.path / ".vesk" / "graph" / "build_memo.bin";
         std::string bytes = slurp(file);
         bytes.resize(bytes.size() - 3);
         write_file(file, bytes);
       }, {}, false},
      // The memo is written without a sync: a crash of the machine may leave
      // it empty. That is a miss, and the build that follows writes it again.
      {"the memo left empty", [&] { write_file(repo.path / ".vesk" / "graph" / "build_memo.bin", ""); }, {}, false},
      {"no change after the empty memo", [] {}, {}, true},
      {"a file removed", [&] { stdfs::remove(repo.path / "pkg" / "c.py"); }, {}, false},
  };
  for (const Step& s : steps) {
    s.change();
    std::string err;
    auto inc = incremental(s.opts, err);
    ASSERT_TRUE(inc) << s.name << ": " << inc.error();
    EXPECT_EQ(err.find("served from build_memo.bin") != std::string::npos, s.served) << s.name << "\n" << err;
    if (!s.line.empty()) EXPECT_NE(err.find(s.line), std::string::npos) << s.name << "\n" << err;
    expect_same_build(*inc, full(s.opts), s.name);
  }
}

// A repository whose top folder is a Python package binds its own absolute
// imports by that folder's name, so the name is an input: a copy under
// another name, reached by the same path and of the same remote (its identity
// unchanged), is built again rather than served the bindings made under the
// first name.
TEST(BuildMemoRoad, TheTopFoldersNameIsAnInput) {
  TempDir dir;
  const stdfs::path first = dir.path / "mylib";
  write_file(first / "__init__.py", "def core():\n    return 1\n");
  write_file(first / "app.py", "from mylib import core\n\ndef run():\n    return core()\n");
  write_file(first / ".git" / "config", "[remote \"origin\"]\n\turl = https://example.com/team/mylib.git\n");
  const stdfs::path link = dir.path / "repo";
  stdfs::create_directory_symlink(first, link);
  const std::string path = link.string();
  auto build = [&](bool incremental, std::string& err) {
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_one_opts(path, incremental, {});
    err = testing::internal::GetCapturedStderr();
    return r;
  };
  struct Step {
    std::string name;
    std::function<void()> change;
    bool served;
  };
  const std::vector<Step> steps = {
      {"cold", [] {}, false},
      {"no change", [] {}, true},
      {"the path reaches a copy of another name", [&] {
         stdfs::copy(first, dir.path / "other", stdfs::copy_options::recursive);
         stdfs::remove(link);
         stdfs::create_directory_symlink(dir.path / "other", link);
       }, false},
      {"no change in the copy", [] {}, true},
  };
  for (const Step& s : steps) {
    s.change();
    std::string err;
    auto inc = build(true, err);
    ASSERT_TRUE(inc) << s.name << ": " << inc.error();
    EXPECT_EQ(err.find("served from build_memo.bin") != std::string::npos, s.served) << s.name << "\n" << err;
    expect_same_build(*inc, build(false, err), s.name);
  }
}

// A rebuild reads before its assembly exactly the texts no cached parse or
// kept reading serves (the non-code kinds among code files of several
// languages, in walk order, and the documents when their kept graph does not
// serve), and plans the modules from the same routes: after one code file or
// one document changed, every kind gives what a full build of the tree gives.
TEST(BuildMemoRoad, EveryKindOfFileComesOutAsAFullBuildMakesIt) {
  TempDir repo;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Dockerfile", "FROM node:18\nEXPOSE 3000\n"},
      {"README.md", "# Notes\n## Use\ntext\n"},
      {"a.ts", "import { g } from './lib/b';\nexport function f() { return g(); }\n"},
      {"api/greeter.proto",
       "syntax = \"proto3\";\npackage hello;\nservice Greeter {\n  rpc SayHello (HelloRequest) returns (HelloReply);\n}\n"},
      {"client.ts",
       "import * as grpc from '@grpc/grpc-js';\n"
       "const client = new GreeterClient('localhost:50051', grpc.credentials.createInsecure());\n"
       "export function hi() { client.sayHello({ name: 'x' }, cb); }\n"},
      {"docs/guide.md", "# Guide\n## Start\nsteps\n"},
      {"deploy/docker-compose.yml", "services:\n  web:\n    image: nginx\n    ports:\n      - \"80:80\"\n"},
      {"lib/b.ts", "export function g() { return 1; }\n"},
      {"lib/b.py", "def g():\n    return 1\n"},
      {"package.json", "{\"name\": \"p\", \"dependencies\": {\"express\": \"4\"}}\n"},
      {"schema.graphql", "type Query {\n  a: Int\n}\n"},
      {"z/c.go", "package z\n\nfunc C() int { return 1 }\n"},
  };
  for (const auto& [rel, text] : files) write_file(repo.path / rel, text);
  const std::string path = repo.path.string();
  auto build = [&](bool incremental) {
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_one_opts(path, incremental, {});
    testing::internal::GetCapturedStderr();
    return r;
  };
  auto cold = build(true);
  ASSERT_TRUE(cold);
  expect_same_build(*cold, build(false), "cold");
  write_file(repo.path / "a.ts", "import { g } from './lib/b';\nexport function f() { return g() + 1; }\n");
  auto edited = build(true);
  ASSERT_TRUE(edited);
  expect_same_build(*edited, build(false), "a code file edited");
  // The kept documentation graph no longer serves: every document is read
  // for the graph made anew, the unchanged one too.
  write_file(repo.path / "docs" / "guide.md", "# Guide\n## Start\nother steps\n");
  auto documented = build(true);
  ASSERT_TRUE(documented);
  expect_same_build(*documented, build(false), "a document edited");
}

// A many-repository build serves its memo (kept in the first repository) only
// when no repository's input changed and the repositories are the same, in
// the same order; what it serves is what a full build gives.
TEST(BuildMemoRoad, ManyServedOnlyWhenNoRepositoryChanged) {
  TempDir a, b, c;
  write_file(a.path / "a.py", "from b import g\ndef f():\n    return g()\n");
  write_file(b.path / "b.py", "def g():\n    return 1\n");
  write_file(b.path / "README.md", "# Notes\n");
  write_file(c.path / "c.py", "X = 1\n");
  const std::vector<std::string> ab = {a.path.string(), b.path.string()};
  const std::vector<std::string> abc = {a.path.string(), b.path.string(), c.path.string()};
  const std::vector<std::string> acb = {a.path.string(), c.path.string(), b.path.string()};
  struct Step {
    std::string name;
    std::function<void()> change;
    const std::vector<std::string>* paths;
    bool served;
    std::string line = {};  // a line the build prints, when one is expected
    vesk_engine::assembly::GenerateOpts opts = {};
  };
  vesk_engine::assembly::GenerateOpts trial;
  trial.overlay_text = "[walk]\nskip = [\"c.py\"]\n";
  const std::vector<Step> steps = {
      {"cold", [] {}, &ab, false},
      {"no change", [] {}, &ab, true, "2 repositories: inputs unchanged"},
      {"a file touched in the second", [&] { touch_now(b.path / "b.py"); }, &ab, true,
       "2 of 3 texts taken from their records)"},
      {"no change after the touch", [] {}, &ab, true, "3 of 3 texts taken from their records)"},
      {"a source edited in the second", [&] { write_file(b.path / "b.py", "def g():\n    return 2\n"); }, &ab,
       false, "build_memo_many.bin not written"},
      {"no change after the edit", [] {}, &ab, false},
      {"no change again", [] {}, &ab, true},
      {"an outside input under the second's .vesk",
       [&] { write_file(b.path / ".vesk" / "overlay.toml", "version = 1\n"); }, &ab, false},
      // The new repository's files are parsed beside the others' reused ones:
      // the memo is written by the next build.
      {"a repository added", [] {}, &abc, false},
      {"the three again", [] {}, &abc, false},
      {"the three once more", [] {}, &abc, true},
      // An overlay trial's candidate text neither serves nor replaces the memo.
      {"a trial's configuration text", [] {}, &abc, false, "", trial},
      {"the three after the trial", [] {}, &abc, true},
      {"the same three in another order", [] {}, &acb, false},
      {"a repository removed", [] {}, &ab, false},
  };
  for (const Step& s : steps) {
    s.change();
    testing::internal::CaptureStderr();
    auto inc = vesk_engine::assembly::generate_many_opts(*s.paths, true, s.opts);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(inc) << s.name << ": " << inc.error();
    EXPECT_EQ(err.find("served from build_memo_many.bin") != std::string::npos, s.served) << s.name << "\n" << err;
    if (!s.line.empty()) EXPECT_NE(err.find(s.line), std::string::npos) << s.name << "\n" << err;
    testing::internal::CaptureStderr();
    auto want = vesk_engine::assembly::generate_many_opts(*s.paths, false, s.opts);
    testing::internal::GetCapturedStderr();
    expect_same_build(*inc, want, s.name);
  }
  // Only the first repository keeps the memo; a scratch tree never writes one.
  EXPECT_TRUE(stdfs::exists(a.path / ".vesk" / "graph" / "build_memo_many.bin"));
  EXPECT_FALSE(stdfs::exists(b.path / ".vesk" / "graph" / "build_memo_many.bin"));
}

// The child half of the test below: one rebuild of the repository the parent
// prepared, in a process of its own on one thread, and how many huge pages
// the heap advice emptied during it.
TEST(BuildMemoRoad, OneThreadRebuildInAFreshProcess) {
  const char* repo = std::getenv("VESK_TEST_REBUILD_REPO");
  if (repo == nullptr) GTEST_SKIP() << "only runs as the child of BuildMemoRoad.AnAdvisedMemoThatDoesNotServeEmptiesNoPage";
  const std::size_t before = vesk_core::heap_pages_emptied();
  const std::size_t reads_before = vesk_core::heap_top_reads();
  testing::internal::CaptureStderr();
  auto rebuilt = vesk_engine::assembly::generate_one_opts(repo, true, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  std::printf("emptied=%zu\nadvised=%s\n%s", vesk_core::heap_pages_emptied() - before,
              vesk_core::heap_top_reads() > reads_before ? "yes" : "no", err.c_str());
}

namespace {

// Rebuilds `repo` on one thread in a fresh process (this test program, as
// the child above) and returns what the child printed.
std::string rebuild_in_fresh_process(const std::string& repo) {
  const vesk_test::ChildRun child = vesk_test::run_self("VESK_THREADS=1 VESK_TEST_REBUILD_REPO='" + repo + "'",
                                                         "BuildMemoRoad.OneThreadRebuildInAFreshProcess");
  EXPECT_TRUE(child.ok) << child.out;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  return child.out;
}

// Builds the repository at `path` on the memo's road, its caches fresh, and
// returns the size of the memo written (0 when the build failed).
std::uintmax_t cold_build_memo_bytes(const std::string& path) {
  testing::internal::CaptureStderr();
  const auto cold = vesk_engine::assembly::generate_one_opts(path, true, {});
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cold) << cold.error();
  if (!cold) return 0;
  return stdfs::file_size(stdfs::path(path) / ".vesk" / "graph" / "build_memo.bin");
}

}  // namespace

// A fresh one-thread process rebuilds a repository after one of its files
// changed, its memo large enough for the heap to be advised for its decode:
// that advice covers the walk's least advice too, so no later advice carves
// past the end of its stretch, where the huge page holding the allocator's
// note of that end would have to be emptied (a page-table change).
TEST(BuildMemoRoad, AnAdvisedMemoThatDoesNotServeEmptiesNoPage) {
  if (std::getenv("VESK_TEST_REBUILD_REPO") != nullptr) GTEST_SKIP() << "already the child";
  TempDir repo;
  constexpr int FILES = 60;
  for (int f = 0; f < FILES; ++f) {
    std::string text;
    for (int i = 0; i < 40; ++i)
      text += fmt::format("def f{}_{}(x):\n    y = g{}(x) + {}\n    return h(y, '{}')\n\n", f, i, i, i,
                          std::string(40, static_cast<char>('a' + f % 26)));
    write_file(repo.path / "pkg" / fmt::format("m{}.py", f), text);
  }
  const std::string path = repo.path.string();
  // The memo's decode (about one and a half times its bytes) is advised for.
  const std::uintmax_t memo_bytes = cold_build_memo_bytes(path);
  ASSERT_GE(memo_bytes + memo_bytes / 2, vesk_core::HEAP_ADVICE_LEAST);
  {
    std::ofstream edit(repo.path / "pkg" / "m7.py", std::ios::app);
    edit << "# edited\n";
  }
  const std::string out = rebuild_in_fresh_process(path);
  EXPECT_NE(out.find(fmt::format(": 1 of {} files parsed again", FILES)), std::string::npos) << out;
  EXPECT_NE(out.find("emptied=0\n"), std::string::npos) << out;
}

// A fresh one-thread process rebuilds, with nothing changed, a repository
// whose memo is far under the least burst the heap is advised for: the
// decode is advised for all the same (with the walk's least advice), so its
// pages come in as one huge page, not some fifty small pages one at a time.
TEST(BuildMemoRoad, ASmallMemoIsAdvisedForInAFreshProcess) {
  if (std::getenv("VESK_TEST_REBUILD_REPO") != nullptr) GTEST_SKIP() << "already the child";
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the heap is advised only where glibc's allocator serves it";
#endif
  TempDir repo;
  write_file(repo.path / "pkg" / "m.py", "def f(x):\n    return g(x)\n");
  const std::string path = repo.path.string();
  const std::uintmax_t memo_bytes = cold_build_memo_bytes(path);
  ASSERT_GT(memo_bytes, 0u);
  ASSERT_LT(memo_bytes + memo_bytes / 2, vesk_core::HEAP_ADVICE_LEAST);
  const std::string out = rebuild_in_fresh_process(path);
  EXPECT_NE(out.find("inputs unchanged, the last build served"), std::string::npos) << out;
  EXPECT_NE(out.find("advised=yes\n"), std::string::npos) << out;
}
