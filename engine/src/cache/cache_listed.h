#pragma once
// The routing's cache bookkeeping over paths it views in its own sources:
// what ParseCache::diff and ParseCache::retain_paths do, without a copy of
// every path (and, for the paths kept, a hashed set of the copies).
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/engine/cache/parse_cache.h"

namespace vesk_engine::cache {

// A looked-up file: its path (viewed) and its text's hash.
using ListedLookup = std::pair<std::string_view, std::uint64_t>;

// ParseCache::diff of these lookups (any order; a path listed twice keeps its
// last hash).
CacheDiff diff_listed(const ParseCache& cache, std::vector<ListedLookup> listed);

// ParseCache::retain_paths for the set of these paths (any order, repeats
// allowed): the entries of other paths are dropped, and counted as evicted.
void retain_listed(ParseCache& cache, std::vector<std::string_view> live);

}  // namespace vesk_engine::cache
