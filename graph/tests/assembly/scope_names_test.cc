// ScopeNames: a scope's name -> node table, scanned while small and indexed
// once it grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/graph/scope_names.h"

namespace vesk_graph::types {
namespace {

using vesk_core::NodeId;

// Names of a few lengths, many of one length, and some that are prefixes of
// others: a lookup must tell them apart by their bytes, not only their size.
std::string name_at(std::size_t i) {
  switch (i % 4) {
    case 0: return "m" + std::to_string(i);
    case 1: return "run_" + std::to_string(i);
    case 2: return std::string(1 + i % 3, 'x') + std::to_string(i);
    default: return "a_method_name_past_the_short_string_room_" + std::to_string(i);
  }
}

TEST(ScopeNames, FindsEveryNameAtEverySize) {
  // Sizes around the point where a table stops scanning and is indexed, and
  // past the index's own growth.
  for (std::size_t n : {1u, 2u, 8u, 9u, 16u, 17u, 40u, 300u}) {
    SCOPED_TRACE(n);
    ScopeNames t;
    for (std::size_t i = 0; i < n; ++i) t[name_at(i)] = NodeId{100 + i};
    ASSERT_EQ(t.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      auto it = t.find(name_at(i));
      ASSERT_NE(it, t.end()) << name_at(i);
      EXPECT_EQ(it->first, name_at(i));
      EXPECT_EQ(it->second, NodeId{100 + i});
      EXPECT_TRUE(t.contains(name_at(i)));
    }
    for (std::string_view miss : {"m", "run_", "x", "zz", "m99999", "a_method_name_past_the_short_string_room_"})
      EXPECT_EQ(t.find(miss), t.end()) << miss;
    // Insertion order, each name once.
    std::size_t i = 0;
    for (const auto& [name, node] : t) {
      EXPECT_EQ(name, name_at(i));
      EXPECT_EQ(node, NodeId{100 + i});
      ++i;
    }
    EXPECT_EQ(i, n);
  }
}

TEST(ScopeNames, ALaterAssignmentWinsInPlace) {
  for (std::size_t n : {3u, 9u, 40u}) {
    SCOPED_TRACE(n);
    ScopeNames t;
    for (std::size_t i = 0; i < n; ++i) t[name_at(i)] = NodeId{1 + i};
    t[name_at(1)] = NodeId{999};
    t.insert_or_assign(std::string(name_at(2)), NodeId{998});
    EXPECT_FALSE(t.try_emplace(name_at(0), NodeId{997}).second);
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(t.at(name_at(0)), NodeId{1});
    EXPECT_EQ(t.at(name_at(1)), NodeId{999});
    EXPECT_EQ(t.at(name_at(2)), NodeId{998});
    EXPECT_EQ(std::next(t.begin())->first, name_at(1));
  }
}

TEST(ScopeNames, RoomAskedAheadThenFilledPastIt) {
  // Room asked for fewer names than come, on both sides of the indexed size.
  for (std::size_t room : {0u, 4u, 9u, 20u}) {
    SCOPED_TRACE(room);
    ScopeNames t;
    t.reserve(room);
    for (std::size_t i = 0; i < 50; ++i) t.try_emplace(name_at(i), NodeId{7 + i});
    ASSERT_EQ(t.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(t.at(name_at(i)), NodeId{7 + i}) << name_at(i);
    EXPECT_THROW(t.at("absent"), std::out_of_range);
  }
}

TEST(ScopeNames, EqualityIgnoresOrder) {
  for (std::size_t n : {3u, 12u}) {
    SCOPED_TRACE(n);
    ScopeNames a, b;
    for (std::size_t i = 0; i < n; ++i) a[name_at(i)] = NodeId{i};
    for (std::size_t i = n; i-- > 0;) b[name_at(i)] = NodeId{i};
    EXPECT_EQ(a, b);
    b[name_at(0)] = NodeId{77};
    EXPECT_NE(a, b);
    ScopeNames c = a;
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.find(name_at(0)), c.end());
    c[name_at(0)] = NodeId{0};
    EXPECT_NE(a, c);
  }
}

}  // namespace
}  // namespace vesk_graph::types
