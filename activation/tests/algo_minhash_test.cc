/*
 * Checks that MinHash signatures depend on the set and the seed alone, and that banding turns
 * signatures into the expected candidate pairs. Pairs name positions in the input list, even where
 * some signatures are skipped.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vesk/activation/algo/minhash.h"

namespace vesk_activation::algo::minhash {
namespace {

using Sig = std::vector<std::uint64_t>;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(MinHash, Signatures) {
  const MinHasher h = MinHasher::make(16, 42);
  ASSERT_EQ(h.seeds.size(), 16u);
  EXPECT_EQ(h.seeds[0], mix(42 + 0x9E3779B97F4A7C15ull));
  EXPECT_EQ(mix(0x9E3779B97F4A7C15ull), 0xE220A8397B1DCDAFull);  // the generator's first output from 0
  const Sig s = h.signature(std::vector<std::uint64_t>{1, 2, 3});
  // Each slot keeps a minimum over the items, so order and repeats can't matter.
  EXPECT_EQ(h.signature(std::vector<std::uint64_t>{3, 1, 2, 2, 3}), s);
  EXPECT_EQ(MinHasher::make(16, 42).signature(std::vector<std::uint64_t>{2, 1, 3}), s);
  EXPECT_NE(MinHasher::make(16, 43).signature(std::vector<std::uint64_t>{1, 2, 3}), s);
  // A minimum over no items stays at the largest value.
  EXPECT_EQ(h.signature({}), Sig(16, MAX));
  EXPECT_TRUE(MinHasher::make(0, 42).signature(std::vector<std::uint64_t>{1}).empty());
}

TEST(MinHash, LshTable) {
  const Sig good = {1, 2, 3, 4};
  const Sig other = {1, 2, 9, 9};  // agrees with good on the first band of two rows
  const Sig apart = {7, 7, 8, 8};
  struct Case {
    const char* name;
    std::vector<Sig> sigs;
    std::size_t bands, rows;
    Pairs pairs;
    std::size_t skipped;
  };
  // Two bands of two rows need four values, so {1, 2} is skipped while the third signature keeps
  // position 2. Signatures that agree on both bands still give one pair. In the overflow case 2^40
  // * 2^40 wraps to 0 in 64 bits and must not pass as a valid width.
  const std::vector<Case> cases = {
      {"skip keeps positions", {good, {1, 2}, good}, 2, 2, {{0, 2}}, 1},
      {"three on one band", {good, other, good}, 2, 2, {{0, 1}, {0, 2}, {1, 2}}, 0},
      {"no agreement", {good, apart}, 2, 2, {}, 0},
      {"zero bands", {good, good}, 0, 2, {}, 2},
      {"zero rows", {good, good}, 2, 0, {}, 2},
      {"overflowing width", {good, good}, std::size_t{1} << 40, std::size_t{1} << 40, {}, 2},
      {"one kept", {good, apart, {}}, 2, 2, {}, 1},
  };
  for (const Case& c : cases) {
    const LshCandidates got = lsh_candidates(c.sigs, c.bands, c.rows);
    EXPECT_EQ(got.pairs, c.pairs) << c.name;
    EXPECT_EQ(got.skipped, c.skipped) << c.name;
    EXPECT_EQ(got.oversized_buckets, 0u) << c.name;
  }
}

TEST(MinHash, OversizedBucket) {
  // 2,001 signatures equal on band 0; two of them also agree on band 1.
  std::vector<Sig> sigs;
  // The last two values differ for each i, so band 1 starts with no matches.
  for (std::uint64_t i = 0; i < 2001; ++i) sigs.push_back({5, 5, 1000 + i, i});
  sigs[10][2] = sigs[20][2] = 77;
  sigs[10][3] = sigs[20][3] = 77;
  const LshCandidates got = lsh_candidates(sigs, 2, 2);
  EXPECT_EQ(got.oversized_buckets, 1u);
  // The bucket of 2,001 on band 0 yields no pairs at all; this pair comes from band 1.
  EXPECT_EQ(got.pairs, (Pairs{{10, 20}}));
  sigs.pop_back();  // 2,000 is still a bucket
  const LshCandidates full = lsh_candidates(sigs, 2, 2);
  EXPECT_EQ(full.oversized_buckets, 0u);
  // 1,999,000 pairs: 10 and 20 meet in both bands but count once.
  EXPECT_EQ(full.pairs.size(), 2000u * 1999u / 2);
}

}  // namespace
}  // namespace vesk_activation::algo::minhash
