#include "vesk/code_domain/test_paths.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vesk/code_domain/path_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace vesk_code_domain {

namespace {

// The JavaScript names follow the test runners' own defaults, which take ES
// and CommonJS modules (.mjs, .cjs) as they take .js.
constexpr std::string_view kTestFileSuffixes[] = {
    "_test.go",  "_test.dart", "_test.py",  "_spec.rb",   ".spec.ts",   ".test.ts",    ".spec.js",
    ".test.js",  ".spec.tsx",  ".test.tsx", ".spec.jsx",  ".test.jsx",  ".spec.mjs",   ".test.mjs",
    ".spec.cjs", ".test.cjs",  ".cy.ts",    ".cy.js",     ".e2e-spec.ts", ".e2e-spec.js"};

// Directory names that make every file below them test code. "fixture",
// "spec" and "mocks" are deliberately absent: they name production folders
// too often.
constexpr std::string_view kTestDirs[] = {"e2e",       "test",      "tests",        "cypress",         "fixtures",
                                          "testdata",  "__mocks__", "__tests__",    "__fixtures__",    "integration_test"};

// The sizes the directory names have, one bit each: a piece of another size
// is none of them without a comparison (most pieces of a path).
constexpr std::uint64_t kTestDirSizes = [] {
  std::uint64_t bits = 0;
  for (std::string_view dir : kTestDirs) bits |= std::uint64_t{1} << dir.size();
  return bits;
}();
static_assert([] {
  for (std::string_view dir : kTestDirs)
    if (dir.size() >= 64) return false;
  return true;
}());

// ASCII case-insensitive comparisons with an already lower-case text: the
// path's own case is never copied (every node of a build is asked).
constexpr char test_path_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool test_path_iequals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (test_path_lower(s[i]) != lower[i]) return false;
  return true;
}

// Compared from the last byte back: a name's extension tells most suffixes
// apart in its last byte or two, and every file of a build is asked.
bool test_path_iends_with(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  const char* end = s.data() + s.size();
  for (std::size_t i = 1; i <= lower.size(); ++i)
    if (test_path_lower(end[-static_cast<std::ptrdiff_t>(i)]) != lower[lower.size() - i]) return false;
  return true;
}

bool test_path_istarts_with(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && test_path_iequals(std::string_view(s.data(), lower.size()), lower);
}

// The four bytes at `p`, lower-cased, as one word (in memory order).
constexpr std::uint32_t lower_tail4(const char* p) {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(static_cast<unsigned char>(test_path_lower(p[i]))) << (8 * i);
  return w;
}

// Each file suffix's last four bytes as lower_tail4 gives them, and the
// shortest suffix's size (no name shorter has a suffix).
constexpr auto kSuffixTails = [] {
  std::array<std::uint32_t, std::size(kTestFileSuffixes)> tails{};
  for (std::size_t k = 0; k < tails.size(); ++k)
    tails[k] = lower_tail4(kTestFileSuffixes[k].data() + kTestFileSuffixes[k].size() - 4);
  return tails;
}();
// A filter of those tails, one bit each of 64 picked by a multiplicative
// hash: a clear bit says a name ends with none of the suffixes, without
// comparing it with each (most names of a build end with none). The bytes
// are hashed with their 0x20 bit set, which a letter and its lower case
// share, so the filter reads the name's bytes as they are.
constexpr unsigned suffix_tail_bit(std::uint32_t raw_tail) { return ((raw_tail | 0x20202020u) * 0x9E3779B1u) >> 26; }
constexpr std::uint64_t kSuffixTailBits = [] {
  std::uint64_t bits = 0;
  for (const std::uint32_t tail : kSuffixTails) bits |= std::uint64_t{1} << suffix_tail_bit(tail);
  return bits;
}();
constexpr std::size_t kShortestSuffix = [] {
  std::size_t least = ~std::size_t{0};
  for (std::string_view suffix : kTestFileSuffixes) least = suffix.size() < least ? suffix.size() : least;
  return least;
}();
static_assert(kShortestSuffix >= 4);

// Whether a directory piece of a path names test code.
bool is_test_dir(std::string_view piece) {
  if (piece.size() >= 64 || (kTestDirSizes >> piece.size() & 1) == 0) return false;
  for (std::string_view dir : kTestDirs)
    if (test_path_iequals(piece, dir)) return true;
  return false;
}

}  // namespace

// `path` may be the whole path: no suffix holds a separator, so a path ends
// with one exactly when its file name does, and only a Python name is looked
// for from its start.
std::optional<TestPathRule> test_file_name_rule(std::string_view path) {
  // The last four bytes, lower-cased, against each suffix's: a whole suffix
  // is compared only where they agree (every suffix is longer).
  if (path.size() >= kShortestSuffix) {
    std::uint32_t raw_tail;
    std::memcpy(&raw_tail, path.data() + path.size() - 4, 4);
    if (std::endian::native != std::endian::little) raw_tail = __builtin_bswap32(raw_tail);
    if ((kSuffixTailBits >> suffix_tail_bit(raw_tail) & 1) != 0) {
      const std::uint32_t tail = lower_tail4(path.data() + path.size() - 4);
      for (std::size_t k = 0; k < std::size(kTestFileSuffixes); ++k)
        if (tail == kSuffixTails[k] && test_path_iends_with(path, kTestFileSuffixes[k])) return TestPathRule::FileName;
    }
  }
  if (test_path_iends_with(path, ".py")) {
    std::size_t start = path.size();
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
    if (test_path_istarts_with(path.substr(start), "test_")) return TestPathRule::PythonPrefix;
  }
  return std::nullopt;
}

std::optional<TestPathRule> is_test_path(std::string_view path) {
  // One pass from the front (every file of a build is asked): each separator
  // ends a directory piece, judged as it is found; the file name is what
  // follows the last one. A file rule wins over a directory.
  const char* p = path.data();
  const std::size_t n = path.size();
  bool test_dir = false;
  std::size_t start = 0;
  const auto piece_ends = [&](std::size_t at) {
    if (!test_dir) test_dir = is_test_dir(std::string_view(p + start, at - start));
    start = at + 1;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/'), backslash = _mm_set1_epi8('\\');
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto seps = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, backslash))));
    for (; seps != 0; seps &= seps - 1) piece_ends(i + static_cast<std::size_t>(__builtin_ctz(seps)));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == '/' || p[i] == '\\') piece_ends(i);
  if (const auto rule = test_file_name_rule(std::string_view(p + start, n - start))) return rule;
  if (test_dir) return TestPathRule::TestDirectory;
  return std::nullopt;
}

namespace {

// The file name of a path without its last extension.
std::string_view base_stem(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
  std::string_view name = path.substr(start);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

bool test_file_named_after(std::string_view test_path, std::string_view source_path) {
  const std::string_view test = base_stem(test_path), source = base_stem(source_path);
  if (source.empty() || test.size() <= source.size()) return false;
  static constexpr std::string_view kSuffixes[] = {"_test", "_tests", "_spec", ".test", ".spec", ".e2e-spec",
                                                   ".cy",   "test",   "tests", "spec"};
  static constexpr std::string_view kPrefixes[] = {"test_", "test"};
  for (std::string_view suffix : kSuffixes)
    if (test.size() == source.size() + suffix.size() && test_path_iends_with(test, suffix) &&
        path_text::equals_ascii_ci(test.substr(0, source.size()), source))
      return true;
  for (std::string_view prefix : kPrefixes)
    if (test.size() == source.size() + prefix.size() && test_path_istarts_with(test, prefix) &&
        path_text::equals_ascii_ci(test.substr(prefix.size()), source))
      return true;
  return false;
}

}  // namespace vesk_code_domain
