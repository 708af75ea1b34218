#include "vesk/store/cells.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_util.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/read_graph.h"
#include "vesk/store/staleness.h"
#include "vesk/store/write_graph.h"
#include "vesk/store/writer_lock.h"

namespace {

using namespace vesk_store::cells;
using vesk_store::WriterLock;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace fs = std::filesystem;
namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace lay = vesk_store::layout;

RepoGraph repo_graph(std::uint64_t repo, const std::string& mod) {
  RepoGraph r;
  r.repo = RepoId{repo};
  const NodeId m{repo * 100}, f{repo * 100 + 1}, s1{repo * 100 + 2}, s2{repo * 100 + 3};
  r.nodes.push_back({m, r.repo, vesk_core::Confidence::Strong,
                     {Cell{ck::POSITION, CellPayload::json(R"({"file":")" + mod + R"(.py"})")}}});
  r.nav.record(m, mod, mod, nk::MODULE);
  for (auto [id, name, kind] : {std::tuple{f, "f", nk::FUNCTION}, std::tuple{s1, "s", nk::FUNCTION},
                                std::tuple{s2, "s", nk::CLASS}}) {
    r.nodes.push_back({id, r.repo, vesk_core::Confidence::Strong, {}});
    r.nav.record(id, name, mod + "::" + name, kind, m);
  }
  return r;
}

struct Repo {
  vesk_store::testing_util::TempDir tmp;
  fs::path root() const { return tmp.path; }
  fs::path gmap() const { return lay::default_gmap_dir(root()); }
  fs::path cells() const { return root() / ".vesk" / "cells.jsonl"; }

  void save(std::vector<RepoGraph> repos) {
    lay::LayoutMeta meta;
    for (const auto& r : repos) meta.repos.push_back({r.repo, "r" + std::to_string(r.repo.value), std::string("../.."), {}});
    ASSERT_TRUE(lay::write_merged_sharded_meta(MergedGraph(std::move(repos), {}), meta, gmap()));
  }
  std::vector<std::string> lines() const {
    std::ifstream f(cells());
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
};

ei::CellWrite conv(std::string qname, std::string entry = R"({"text":"note"})",
                   vesk_core::CellTypeId cell = ck::CONV) {
  return ei::CellWrite{std::move(qname), std::nullopt, std::nullopt, *ei::parse_json(entry), cell};
}

TEST(CellWriter, WithoutStoredGraph) {
  Repo r;
  auto out = write_cell(r.root(), r.gmap(), std::nullopt, conv("m::f"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->to_json(),
            R"({"qname":"m::f","cell":"CONV","kind":null,"hint":null,"entry_id":"000001",)"
            R"("entry":{"id":"000001","source":"api","text":"note"},"rows":1,"target":"pending","tier":null,)"
            R"("node":null,"write_through":"no_gmap","redacted":0})");
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           R"({"cell":"CONV","entry":{"id":"000001","source":"api","text":"note"},"qname":"m::f"})"}));
  EXPECT_FALSE(fs::exists(r.root() / ".vesk" / "cells.lock"));

  // Next ids count numeric ids of this name and source only.
  for (std::string e : {R"({"id":"000007","text":"a"})", R"({"id":"x12","text":"b"})",
                        R"({"id":"000099","source":"overlay","text":"c"})"})
    ASSERT_TRUE(write_cell(r.root(), std::nullopt, std::nullopt, conv("m::f", e)));
  out = write_cell(r.root(), std::nullopt, std::nullopt, conv("m::f", R"({"text":"token ghp_0123456789abcdefghijklmnopqrstuvwxyzAB"})"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->entry_id, "000008");
  EXPECT_GT(out->redacted, 0u);
  EXPECT_EQ(out->rows, 5u);

  struct Bad {
    ei::CellWrite w;
    std::string want;
  };
  const Bad bad[] = {
      {conv("m::f", R"({"text":"x"})", ck::ENV),
       "invalid cell write: cell type ENV is not writable (WRITABLE: CONSTRAINT | DECISION | CONV | VECTOR); every "
       "other type is owned by an extractor or a build pass"},
      {conv("m::f", R"({"text":"x"})", ck::VECTOR),
       "invalid cell write: cell type VECTOR does not take this payload: VECTOR takes bytes, CONSTRAINT / DECISION / "
       "CONV a JSON entry"},
      {conv("m::f", R"([1])"), "invalid cell write: a CONV entry must be a JSON object"},
      {ei::CellWrite{"m::f", "function", {}, *ei::parse_json("{}"), ck::CONV},
       "invalid cell write: unknown node kind \"function\""},
  };
  Repo fresh;
  for (const Bad& b : bad) {
    auto e = write_cell(fresh.root(), std::nullopt, std::nullopt, b.w);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), b.want);
  }
  EXPECT_FALSE(fs::exists(fresh.root() / ".vesk"));  // refused before the lock

  // One malformed line blocks entry writes, not vector writes.
  std::ofstream(r.cells(), std::ios::app) << "{oops\n";
  auto blocked = write_cell(r.root(), std::nullopt, std::nullopt, conv("m::f"));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find("has 1 unreadable line(s) (first: "), std::string::npos);
  EXPECT_NE(blocked.error().message().find("); fix or remove them before writing"), std::string::npos);
  EXPECT_TRUE(write_cell(r.root(), std::nullopt, std::nullopt,
                         ei::CellWrite{"m::f", {}, {}, ei::VectorPayload{"abcd", "m", 1}, ck::VECTOR}));
}

TEST(CellWriter, WriteThroughStoredGraph) {
  Repo r;
  r.save({repo_graph(1, "m")});
  ASSERT_FALSE(lay::is_gmap_stale(r.gmap(), r.root()));

  auto out = write_cell(r.root(), r.gmap(), std::nullopt, conv("m::f"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->target, "bound");
  EXPECT_EQ(out->node, 101u);
  EXPECT_EQ(out->hint, "v1|3|m.py|0000000000000000|f");
  EXPECT_EQ(out->write_through, WriteThrough::Applied);
  EXPECT_FALSE(lay::is_gmap_stale(r.gmap(), r.root()));
  auto back = lay::read_merged_sharded_meta(r.gmap());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first.repos[0].nodes[1].cells,
            (std::vector<Cell>{Cell{ck::CONV, CellPayload::json(R"([{"id":"000001","source":"api","text":"note"}])")}}));

  out = write_cell(r.root(), r.gmap(), std::nullopt, conv("m::s"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->target, "ambiguous");
  EXPECT_EQ(out->node, 102u);
  EXPECT_EQ(out->write_through, WriteThrough::Applied);

  out = write_cell(r.root(), r.gmap(), std::nullopt, conv("m::nothing"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->target, "orphaned");
  EXPECT_EQ(out->write_through, WriteThrough::NodeMissing);
  EXPECT_TRUE(lay::is_gmap_stale(r.gmap(), r.root()));

  // Removal: the entry leaves the sidecar; an absent one answers nothing.
  auto gone = remove_cell_entry(r.root(), r.gmap(), std::nullopt, CellRemoval::entry("m::f", ck::CONV, "api", "000001"));
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ((*gone)->entry_id, "000001");
  auto none = remove_cell_entry(r.root(), r.gmap(), std::nullopt, CellRemoval::entry("m::f", ck::CONV, "api", "000001"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(CellWriter, TwoRepositoryLayout) {
  Repo r;
  r.save({repo_graph(1, "m"), repo_graph(2, "n")});
  auto out = write_cell(r.root(), r.gmap(), std::nullopt, conv("n::f"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->write_through, WriteThrough::MultiRepo);
  EXPECT_EQ(out->target, "pending");
}

TEST(CellWriter, Lock) {
  Repo r;
  const fs::path lock = r.root() / ".vesk" / "cells.lock";
  // A lock file no writer holds (its writer was killed), however young, is
  // taken at once, and deleted at release.
  fs::create_directories(lock.parent_path());
  vesk_store::testing_util::write_file(lock, "1\n");
  {
    auto l = WriterLock::take(r.root(), std::chrono::milliseconds(0));
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(vesk_test::slurp(lock), fmt::format("{}\n", ::getpid()));
  }
  EXPECT_FALSE(fs::exists(lock));

  // A lock a live writer holds is waited for, then refused.
  {
    auto holder = WriterLock::take(r.root());
    ASSERT_TRUE(holder);
    const auto start = std::chrono::steady_clock::now();
    auto held = WriterLock::take(r.root(), std::chrono::milliseconds(500));
    ASSERT_FALSE(held);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(475));
    EXPECT_EQ(held.error().message(),
              "io: " + lock.string() + " is held by another writer (retry, or remove it if no writer is running)");
    {
      // A stop request (the host's Ctrl-C) ends the wait long before its patience.
      const vesk_core::interrupt::Watch watch([](void*) { return true; }, nullptr);
      const auto stop_start = std::chrono::steady_clock::now();
      EXPECT_FALSE(WriterLock::take(r.root(), std::chrono::seconds(5)));
      EXPECT_LT(std::chrono::steady_clock::now() - stop_start, std::chrono::seconds(1));
    }
  }
  EXPECT_FALSE(fs::exists(lock));

  // An old lock that cannot be removed (a directory a repository committed
  // under that name) is waited for as long as any other, never retried for ever.
  fs::create_directories(lock / "x");
  struct timespec old_times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), old_times, 0), 0);
  const auto stuck_start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WriterLock::take(r.root(), std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - stuck_start, std::chrono::seconds(2));
  fs::remove_all(lock);

  // A lock replaced while held (another writer took it over) survives the first one's release.
  {
    auto l = WriterLock::take(r.root());
    ASSERT_TRUE(l);
    fs::remove(lock);
    vesk_store::testing_util::write_file(lock, "2\n");
  }
  EXPECT_TRUE(fs::exists(lock));
  fs::remove(lock);

  // A planted fixed-name temporary pointing outside is never written through:
  // the writer's temporaries are fresh exclusive files.
  vesk_store::testing_util::TempDir outside;
  vesk_store::testing_util::write_file(outside.path / "victim", "keep\n");
  fs::create_directories(r.root() / ".vesk");
  fs::create_symlink(outside.path / "victim", r.root() / ".vesk" / "cells.jsonl.tmp");
  ASSERT_TRUE(write_cell(r.root(), std::nullopt, std::nullopt, conv("m::f")));
  std::ifstream victim(outside.path / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep\n");
  // A sidecar file that is a FIFO or a symlink out of the repository blocks writes without hanging.
  fs::remove(r.cells());
  fs::create_symlink(outside.path / "victim", r.cells());
  EXPECT_FALSE(write_cell(r.root(), std::nullopt, std::nullopt, conv("m::f")));
  fs::remove(r.cells());
  ASSERT_EQ(::mkfifo(r.cells().c_str(), 0600), 0);
  EXPECT_FALSE(write_cell(r.root(), std::nullopt, std::nullopt, conv("m::f")));
  fs::remove(r.cells());

  // A symlinked .vesk is refused before anything is written through it.
  vesk_store::testing_util::TempDir elsewhere;
  fs::remove_all(r.root() / ".vesk");
  fs::create_directory_symlink(elsewhere.path, r.root() / ".vesk");
  EXPECT_FALSE(WriterLock::take(r.root()));
  EXPECT_FALSE(write_cell(r.root(), std::nullopt, std::nullopt, conv("m::f")));
  EXPECT_TRUE(fs::is_empty(elsewhere.path));

  // A root that is not an existing directory is refused, and nothing is created.
  const fs::path mistyped = r.root() / "no" / "such" / "repo";
  EXPECT_FALSE(WriterLock::take(mistyped));
  EXPECT_FALSE(write_cell(mistyped, std::nullopt, std::nullopt, conv("m::f")));
  EXPECT_FALSE(fs::exists(r.root() / "no"));
  vesk_store::testing_util::write_file(r.root() / "plain", "x\n");
  EXPECT_FALSE(WriterLock::take(r.root() / "plain"));
  // A root holding a NUL names its prefix to the system; it is no directory.
  const fs::path cut(r.root().string() + std::string("\0x", 2));
  auto refused = WriterLock::take(cut, std::chrono::milliseconds(200));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("is not an existing directory"), std::string::npos)
      << refused.error().message();
}


TEST(CellWriter, ALockWhoseHolderWasKilledDoesNotBlock) {
  Repo r;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto l = WriterLock::take(r.root());
    const char c = l ? 'y' : 'n';
    [[maybe_unused]] const auto n = ::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  // Held by the child: refused while it lives.
  EXPECT_FALSE(WriterLock::take(r.root(), std::chrono::milliseconds(50)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Its file is still there, but no one holds it: taken at once.
  EXPECT_TRUE(fs::exists(r.root() / ".vesk" / "cells.lock"));
  auto l = WriterLock::take(r.root(), std::chrono::milliseconds(0));
  EXPECT_TRUE(l) << l.error().message();
}

}  // namespace
