#include "vesk/store/timeline.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/temp_dir.h"
#include "vesk/store/container.h"

namespace {

namespace tl = vesk_store::timeline;
using vesk_core::NodeId;

tl::TimelineStore small_store() {
  tl::TimelineStore s;
  s.repo = vesk_core::RepoId{77};
  s.revs = {{std::string(40, 'a'), 100, "first"}, {std::string(64, 'b'), -5, "second, with a longer subject"}};
  s.strings = {"pkg::f", "src/f.ts", "pkg::g"};
  s.nodes = {{NodeId{1}, 3, 0, 2, 4, 0, tl::OPEN, {{1, NodeId{9}}}}, {NodeId{2}, 3, 2, 0, 0, 0, 1, {}}};
  s.edges = {{NodeId{1}, NodeId{2}, 4, 0, 1}, {NodeId{1}, NodeId{2}, 4, 1, tl::OPEN}};
  return s;
}

TEST(TimelineStore, Checks) {
  using Edit = std::function<void(tl::TimelineStore&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::optional<std::string> problem;
  };
  const std::string multi(120, 'x');
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";  // 120 characters, 240 bytes
  const Case cases[] = {
      {"valid", [](auto&) {}, std::nullopt},
      {"upper-case sha", [](auto& s) { s.revs[0].sha = std::string(39, 'a') + "A"; },
       "rev 0: sha \"" + std::string(39, 'a') + "A\" is not 40 or 64 lowercase hex chars"},
      {"39 characters", [](auto& s) { s.revs[1].sha = std::string(39, 'a'); },
       "rev 1: sha \"" + std::string(39, 'a') + "\" is not 40 or 64 lowercase hex chars"},
      {"41 characters", [](auto& s) { s.revs[0].sha = std::string(41, 'a'); },
       "rev 0: sha \"" + std::string(41, 'a') + "\" is not 40 or 64 lowercase hex chars"},
      {"120 characters", [&](auto& s) { s.revs[0].subject = multi; }, std::nullopt},
      {"120 two-byte characters", [&](auto& s) { s.revs[0].subject = accents; }, std::nullopt},
      {"121 characters", [&](auto& s) { s.revs[0].subject = multi + "y"; }, "rev 0: subject is over 120 chars"},
      {"a carriage return", [](auto& s) { s.revs[1].subject = "a\rb"; }, "rev 1: subject is more than one line"},
      {"a secret", [](auto& s) { s.revs[0].subject = "db=postgres://admin:hunter2@db/app"; },
       "rev 0: subject holds a secret (store timeline_subject(..))"},
      {"qname outside", [](auto& s) { s.nodes[1].qname = 3; }, "node 1 (2): qname index 3 is outside the 3 strings"},
      {"file equal to S", [](auto& s) { s.nodes[0].file = 3; }, std::nullopt},
      {"file S + 1", [](auto& s) { s.nodes[0].file = 4; }, "node 0 (1): file index 3 is outside the 3 strings"},
      {"until_rev equal to R", [](auto& s) { s.nodes[1].until_rev = 2; },
       "node 1 (2): until_rev 2 does not close [0, ..) in 2 revs"},
      {"until_rev equal to from_rev", [](auto& s) { s.edges[0].until_rev = 0; },
       "edge 0 (1 -> 2): until_rev 0 does not close [0, ..) in 2 revs"},
      {"from_rev outside", [](auto& s) { s.edges[1].from_rev = 2; }, "edge 1 (1 -> 2): from_rev 2 is outside the 2 revs"},
      {"prior outside", [](auto& s) { s.nodes[0].prior_ids[0].first = 5; },
       "node 0 (1): prior id changed at rev 5, outside the 2 revs"},
      {"no revs but a node", [](auto& s) { s.revs.clear(); s.edges.clear(); },
       "node 0 (1): from_rev 0 is outside the 0 revs"},
      {"empty", [](auto& s) { s = tl::TimelineStore{}; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = small_store();
    c.edit(s);
    EXPECT_EQ(s.check(), c.problem);
  }
}

TEST(TimelineStore, WritesOnceAndReadsBack) {
  vesk_test::TempDir dir;
  const auto graph = dir.path / "graph";
  EXPECT_EQ(tl::read_timeline(graph).value(), std::nullopt);
  const auto store = small_store();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(tl::write_timeline(graph, store));
  const auto first = std::filesystem::last_write_time(graph / "timeline.gmap");
  ASSERT_TRUE(tl::write_timeline(graph, store));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string path = (graph / "timeline.gmap").string();
  EXPECT_EQ(err, "[gmap] timeline " + path + ": revs=2 nodes=2 edges=2 written\n[gmap] timeline " + path +
                     ": revs=2 nodes=2 edges=2 unchanged\n");
  EXPECT_EQ(std::filesystem::last_write_time(graph / "timeline.gmap"), first);
  EXPECT_EQ(tl::read_timeline(graph).value(), store);
  EXPECT_EQ(tl::read_timeline(dir.path).value(), std::nullopt);

  auto bad = store;
  bad.revs[0].subject = "two\nlines";
  auto refused = tl::write_timeline(graph, bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<vesk_store::store_error::InvalidCellWrite>());
  EXPECT_EQ(tl::read_timeline(graph).value(), store);  // the old file stays
  const tl::TimelineStore empty;
  ASSERT_TRUE(tl::write_timeline(graph, empty));
  EXPECT_EQ(tl::read_timeline(graph).value(), empty);
}

TEST(TimelineStore, DamagedFilesAreStoreErrors) {
  auto bytes = tl::encode_timeline(small_store()).value();
  auto decode = [](const vesk_store::archive::ByteBuf& b) { return tl::decode_timeline(b); };
  // Every truncation and every flipped bit: an error or a store that passes
  // its checks, never a crash.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    vesk_store::archive::ByteBuf cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(decode(cut)) << n;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      auto flipped = bytes;
      flipped[i] ^= static_cast<std::uint8_t>(1u << bit);
      if (auto s = decode(flipped)) EXPECT_EQ(s->check(), std::nullopt);
    }

  // A second section named "timeline".
  auto core_range = vesk_store::split_file(bytes).value();
  vesk_store::archive::ByteBuf core(bytes.begin() + static_cast<std::ptrdiff_t>(core_range.start),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(core_range.end));
  auto owned = vesk_store::ArchivedContainer::validate(core)->to_owned().value();
  owned.sections.push_back(owned.sections.front());
  auto twice_core = vesk_store::archive_container(owned).value();
  vesk_store::archive::ByteBuf twice(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(core_range.start));
  twice.insert(twice.end(), twice_core.begin(), twice_core.end());
  const std::uint64_t len = twice_core.size();
  std::memcpy(twice.data() + 24, &len, 8);
  auto named_twice = decode(twice);
  ASSERT_FALSE(named_twice);
  EXPECT_EQ(named_twice.error().message(), "corrupt .gmap: timeline.gmap: the 'timeline' section is named twice - rebuild the graph");
}

TEST(TimelineStore, Subjects) {
  EXPECT_EQ(tl::timeline_subject("first line\nsecond"), "first line");
  EXPECT_EQ(tl::timeline_subject("\nrest"), "");
  EXPECT_EQ(tl::timeline_subject(std::string(200, 'a')), std::string(120, 'a'));
  const std::string masked = tl::timeline_subject("fix db=postgres://admin:hunter2@db/app");
  EXPECT_EQ(masked.find("hunter2"), std::string::npos);
  EXPECT_NE(masked.find("***"), std::string::npos) << masked;
  EXPECT_EQ(masked, "fix db=postgres://***@db/app");
  // Whatever comes in, the stored form passes the store's checks.
  for (const std::string raw : {std::string(1 << 20, 's'), std::string("x\xC3\xA9\r\n") + std::string(300, 'z'),
                                std::string(115, 'a') + " ghp_0123456789abcdefghij0123456789abcdef"}) {
    tl::TimelineStore s;
    s.revs = {{std::string(40, 'c'), 0, tl::timeline_subject(raw)}};
    EXPECT_EQ(s.check(), std::nullopt) << s.revs[0].subject;
  }
}

}  // namespace
