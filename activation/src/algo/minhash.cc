/*
 * Finds likely similar sets without comparing every pair. Each set is reduced to a signature of
 * per-seed minimum hashes; signatures are then cut into bands, and two that agree on a whole band
 * become a candidate pair. Signatures are comparable only when made with the same seeds in the
 * same order.
 */
#include "vesk/activation/algo/minhash.h"

#include <algorithm>
#include <limits>

namespace vesk_activation::algo::minhash {

// Each step is invertible, so distinct inputs never share an output.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

MinHasher MinHasher::make(std::size_t count, std::uint64_t seed) {
  MinHasher h;
  h.seeds.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The state advances by a constant and is hashed separately, so with one starting seed a
    // longer hasher begins with the seeds of a shorter one.
    seed += 0x9E3779B97F4A7C15ull;
    h.seeds.push_back(mix(seed));
  }
  return h;
}

std::vector<std::uint64_t> MinHasher::signature(std::span<const std::uint64_t> items) const {
  // An empty set keeps the maximum everywhere, so two empty sets have equal signatures. Repeated
  // items change nothing.
  std::vector<std::uint64_t> sig(seeds.size(), std::numeric_limits<std::uint64_t>::max());
  for (std::uint64_t x : items) {
    for (std::size_t i = 0; i < seeds.size(); ++i) sig[i] = std::min(sig[i], mix(x ^ seeds[i]));
  }
  return sig;
}

namespace {
void compact(std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}
}  // namespace

LshCandidates lsh_candidates(std::span<const std::vector<std::uint64_t>> signatures, std::size_t bands,
                             std::size_t rows) {
  LshCandidates out;
  std::size_t width = 0;
  if (bands == 0 || rows == 0 || __builtin_mul_overflow(bands, rows, &width)) {
    out.skipped = signatures.size();
    return out;
  }
  std::vector<std::uint32_t> kept;
  for (std::size_t p = 0; p < signatures.size(); ++p) {
    // The exact length keeps b * rows + r inside the signature: 4 bands of 8 rows need 32 values.
    if (signatures[p].size() == width) {
      kept.push_back(static_cast<std::uint32_t>(p));
    } else {
      ++out.skipped;
    }
  }
  if (kept.size() < 2) return out;

  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(kept.size());
  std::size_t compacted = 0;
  for (std::size_t b = 0; b < bands; ++b) {
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const std::uint64_t* values = signatures[kept[k]].data() + b * rows;
      std::uint64_t key = 0;
      for (std::size_t r = 0; r < rows; ++r) key = mix(key ^ values[r]);
      keys[k] = {key, kept[k]};
    }
    // Ties sort by position, so a pair is emitted with the smaller position first and repeats from
    // other bands are identical for compact to remove.
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i;
      while (j < keys.size() && keys[j].first == keys[i].first) ++j;
      // Pairs grow with the square of the bucket, 4 entries giving 6, so buckets over the limit
      // are only counted.
      if (j - i > MAX_BUCKET) {
        ++out.oversized_buckets;
      } else {
        for (std::size_t x = i; x < j; ++x) {
          for (std::size_t y = x + 1; y < j; ++y) out.pairs.emplace_back(keys[x].second, keys[y].second);
        }
      }
      i = j;
    }
    // Deduplicates only above 131072 pairs and after the list has more than doubled since the last
    // pass, which bounds memory without sorting after each band.
    if (out.pairs.size() > 2 * std::max<std::size_t>(65536, compacted)) {
      compact(out.pairs);
      compacted = out.pairs.size();
    }
  }
  compact(out.pairs);
  return out;
}

}  // namespace vesk_activation::algo::minhash
