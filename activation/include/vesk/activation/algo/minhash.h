#pragma once
// MinHash signatures of sets of 64-bit item hashes, and banded locality-
// sensitive hashing that pairs signatures agreeing on a whole band.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vesk_activation::algo::minhash {

// The SplitMix64 output function.
std::uint64_t mix(std::uint64_t z);

struct MinHasher {
  std::vector<std::uint64_t> seeds;  // one per hash function

  static MinHasher make(std::size_t count, std::uint64_t seed);
  // Order and repeats of the items do not matter; no items give all maxima.
  std::vector<std::uint64_t> signature(std::span<const std::uint64_t> items) const;
};

// Buckets larger than this are passed over: they would pair everything with everything.
inline constexpr std::size_t MAX_BUCKET = 2000;

struct LshCandidates {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // ascending, smaller position first
  std::size_t oversized_buckets = 0;
  std::size_t skipped = 0;  // signatures whose length is not bands * rows
};

LshCandidates lsh_candidates(std::span<const std::vector<std::uint64_t>> signatures, std::size_t bands,
                             std::size_t rows);

}  // namespace vesk_activation::algo::minhash
