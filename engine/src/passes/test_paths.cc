#include "passes/test_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "passes/qname_window.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_core::Confidence;
using vesk_core::NodeId;


bool ascii_iequals(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_b[i]) return false;
  }
  return true;
}

// Qualified-name segments that mark test or sample code for the downgrade.
constexpr std::string_view kDowngradeSegments[] = {
    "test",     "spec",    "tests",    "specs",     "mocks",     "fixture", "fixtures",
    "example",  "examples", "testdata", "__tests__", "__mocks__", "e2e"};

[[gnu::always_inline]] inline bool is_downgrade_segment(std::string_view seg) {
  // Most segments have a length or a first letter no word has.
  switch (seg.size()) {
    case 3: case 4: case 5: case 7: case 8: case 9: break;
    default: return false;
  }
  switch (seg[0] | 0x20) {
    case 't': case 's': case 'm': case 'f': case 'e': case '_' | 0x20:  // the words' first letters, as set
      break;
    default: return false;
  }
  for (std::string_view word : kDowngradeSegments)
    if (ascii_iequals(seg, word)) return true;
  return false;
}

// Whether the text holds one of a few short words in any ASCII case. Setting
// bit 0x20 lower-cases an upper-case letter and turns no other byte into a
// lower-case letter or a digit the words hold, so a word found in the folded
// text is there in some case: a test only ever reads too many, never too few.
// Sixteen start positions a step; the last step reads the nineteen bytes that
// end the text (a shorter text, a zero-padded copy of it), so every start
// position, up to the text's last bytes, is read by one code path.
#if defined(__SSE2__)
struct FoldedWindows {
  __m128i b0, b1, b2, b3;  // the folded bytes at the step's positions + 0, 1, 2, 3
};

// The words' first-byte masks of one step, asked of `Hits(const FoldedWindows&,
// std::size_t at, unsigned from)`: the step's start positions are `at` + 0..15,
// and those below `at + from` were read by the step before.
template <class Hits>
bool any_step_hits(std::string_view s, Hits&& hits) {
  const char* p = s.data();
  const __m128i bit = _mm_set1_epi8(0x20);
  const auto windows = [&bit](const char* at) {
    const auto load = [&](std::size_t k) {
      return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k)), bit);
    };
    return FoldedWindows{load(0), load(1), load(2), load(3)};
  };
  std::size_t i = 0;
  for (; i + 19 <= s.size(); i += 16)
    if (hits(windows(p + i), i, 0u)) return true;
  if (i >= s.size()) return false;
  // A text of 19 bytes or more: its last step reads the 19 bytes that end it,
  // whose start positions overlap the step before (those gave no hit), so
  // no copy is made.
  if (s.size() >= 19) {
    const std::size_t at = s.size() - 19;
    return hits(windows(p + at), at, static_cast<unsigned>(i - at));
  }
  // Zero bytes fold to 0x20, which no word holds.
  alignas(16) char tail[40] = {};
  std::memcpy(tail, p + i, s.size() - i);
  return hits(windows(tail), i, 0u);
}

[[gnu::always_inline]] inline __m128i byte_is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
[[gnu::always_inline]] inline __m128i word4_at(const FoldedWindows& w, const char (&word)[5]) {
  return _mm_and_si128(_mm_and_si128(byte_is(w.b0, word[0]), byte_is(w.b1, word[1])),
                       _mm_and_si128(byte_is(w.b2, word[2]), byte_is(w.b3, word[3])));
}
#endif

// Whether the text holds "test" or "spec" in any ASCII case.
bool holds_test_or_spec(std::string_view s) {
#if defined(__SSE2__)
  return any_step_hits(s, [](const FoldedWindows& w, std::size_t, unsigned) {
    return _mm_movemask_epi8(_mm_or_si128(word4_at(w, "test"), word4_at(w, "spec"))) != 0;
  });
#else
  std::uint32_t test, spec;
  std::memcpy(&test, "test", 4);
  std::memcpy(&spec, "spec", 4);
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    std::uint32_t w;
    std::memcpy(&w, s.data() + i, 4);
    w |= 0x20202020u;
    if (w == test || w == spec) return true;
  }
  return false;
#endif
}

// Whether one of the name's "::"-separated segments (split as repeated finds
// of "::" from the last separator's end split it) is a downgrade word. The
// separators of sixteen positions are found a step at a time, and each
// segment is judged by its length and first letter before any comparison.
// When there is none, `last` is where the final segment starts.
bool has_downgrade_segment(std::string_view name, std::size_t& last) {
  const char* p = name.data();
  const std::size_t n = name.size();
  std::size_t start = 0;
  for (std::size_t base = 0; base + 1 < n; base += 16) {
    std::uint32_t seps = 0;
#if defined(__SSE2__)
    const __m128i colon = _mm_set1_epi8(':');
    const auto step = [&colon](const char* at) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, colon), _mm_cmpeq_epi8(b, colon))));
    };
    if (base + 17 <= n) {
      seps = step(p + base);
    } else if (n >= 17) {
      // The last step ends where the name ends, shifted to this step's place.
      seps = step(p + n - 17) >> (base - (n - 17));
    } else {
      // A short name, zero-padded: no separator starts in the padding.
      alignas(16) char tail[40] = {};
      std::memcpy(tail, p, n);
      seps = step(tail);
    }
#else
    for (std::size_t k = 0; k < 16 && base + k + 1 < n; ++k)
      if (p[base + k] == ':' && p[base + k + 1] == ':') seps |= 1u << k;
#endif
    // A separator that overlaps the last one found does not count.
    if (start > base) seps &= ~0u << (start - base);
    while (seps != 0) {
      const std::size_t k = static_cast<std::size_t>(__builtin_ctz(seps));
      if (is_downgrade_segment(std::string_view(p + start, base + k - start))) return true;
      start = base + k + 2;
      seps &= ~0u << (k + 2);
    }
  }
  last = start;
  return is_downgrade_segment(std::string_view(p + start, n - start));
}

}  // namespace

bool holds_test_word(std::string_view text) { return holds_test_or_spec(text); }

bool is_test_qname(std::string_view qname) {
  // Every rule below names "test" or "spec": most names hold neither, and
  // are answered without the lower-case copy.
  return holds_test_or_spec(qname) && is_test_qname_holding(qname);
}

bool is_test_qname_holding(std::string_view v) {
  // "::test::", "::tests::", "::__tests__::" and "::spec::" anywhere, and
  // "test::", "tests::" and "spec::" at the start, in any ASCII case: each is
  // told from a place where "test" or "spec" sits, read in the name as it is
  // (asked for every name that holds a word: no lower-case copy is made).
  // Separators and underscores have no case; only the plural's 's' has.
  const std::size_t n = v.size();
  const auto holds_at = [&v, n](std::size_t k, std::string_view w) {
    return k <= n && n - k >= w.size() && std::memcmp(v.data() + k, w.data(), w.size()) == 0;
  };
  const auto plural_at = [&v, n](std::size_t k) { return k < n && (v[k] | 0x20) == 's'; };
  const auto rule_at = [&](std::size_t j, bool test) {
    const bool opens = j == 0 || (j >= 2 && holds_at(j - 2, "::"));
    if (!test) return opens && holds_at(j + 4, "::");
    if (opens && (holds_at(j + 4, "::") || (plural_at(j + 4) && holds_at(j + 5, "::")))) return true;
    return j >= 4 && holds_at(j - 4, "::__") && plural_at(j + 4) && holds_at(j + 5, "__::");
  };
#if defined(__SSE2__)
  const bool placed = any_step_hits(v, [&rule_at](const FoldedWindows& w, std::size_t at, unsigned from) {
    const unsigned keep = 0xFFFFu << from;
    unsigned tests = static_cast<unsigned>(_mm_movemask_epi8(word4_at(w, "test"))) & keep;
    unsigned specs = static_cast<unsigned>(_mm_movemask_epi8(word4_at(w, "spec"))) & keep;
    for (; tests != 0; tests &= tests - 1)
      if (rule_at(at + static_cast<std::size_t>(__builtin_ctz(tests)), true)) return true;
    for (; specs != 0; specs &= specs - 1)
      if (rule_at(at + static_cast<std::size_t>(__builtin_ctz(specs)), false)) return true;
    return false;
  });
  if (placed) return true;
#else
  std::uint32_t test, spec;
  std::memcpy(&test, "test", 4);
  std::memcpy(&spec, "spec", 4);
  for (std::size_t j = 0; j + 4 <= n; ++j) {
    std::uint32_t w;
    std::memcpy(&w, v.data() + j, 4);
    w |= 0x20202020u;
    if ((w == test && rule_at(j, true)) || (w == spec && rule_at(j, false))) return true;
  }
#endif
  const std::size_t cut = v.rfind("::");
  const std::string_view last = cut == std::string_view::npos ? v : std::string_view(v.data() + cut + 2, n - cut - 2);
  if (last.size() < 5) return false;
  const std::string_view head(last.data(), 5), tail(last.data() + last.size() - 5, 5);
  return ascii_iequals(head, "test_") || ascii_iequals(tail, "_test") || ascii_iequals(tail, "_spec") ||
         ascii_iequals(tail, ".test") || ascii_iequals(tail, ".spec");
}

void downgrade_test_paths(vesk_graph::types::MergedGraph& graph) {
  for (auto& repo : graph.repos) {
    // Nodes come file by file, each name led by its module's path: a path
    // found clean for one name is not read again for the next. For a clean
    // path P whose last byte is not ':', the segments of P "::" R are P's
    // and then R's, so such a name has a downgrade segment exactly when R
    // has one. `clean` views a name in the table, which the pass leaves as it is.
    std::string_view clean;
    QnameWindow qnames(repo);
    for (std::size_t p = 0; p < repo.nodes.size(); ++p) {
      const std::string* q = qnames.at(p);
      if (q == nullptr) continue;
      auto& node = repo.nodes[p];
      const std::string_view name = *q;
      if (name.starts_with("route:")) continue;
      const bool under = !clean.empty() && name.size() >= clean.size() + 2 && name.starts_with(clean) &&
                         name[clean.size()] == ':' && name[clean.size() + 1] == ':';
      const std::size_t skip = under ? clean.size() + 2 : 0;
      std::size_t last = 0;
      if (has_downgrade_segment(std::string_view(name.data() + skip, name.size() - skip), last)) {
        node.confidence = Confidence::Weak;
        continue;
      }
      // The path before the final segment's separator is clean too.
      if (const std::size_t cut = skip + last; cut >= 3 && name[cut - 3] != ':') clean = name.substr(0, cut - 2);
    }
  }
}

void demote_unmatched_http_nodes(vesk_graph::types::MergedGraph& graph) {
  std::unordered_set<NodeId> matched;
  for (const auto& e : graph.cross_edges) {
    if (e.category != vesk_core::edge_category::HTTP_CALLS) continue;
    matched.insert(e.from);
    matched.insert(e.to);
  }
  struct Occurrence {
    bool demoted = false;
    bool already_lower = false;
  };
  std::unordered_map<NodeId, Occurrence> seen;
  std::vector<NodeId> order;  // first-seen order, so the output never depends on hashing
  for (auto& repo : graph.repos) {
    const vesk_graph::types::NodeKinds kinds(repo);
    for (std::size_t p = 0; p < repo.nodes.size(); ++p) {
      auto& node = repo.nodes[p];
      const auto k = kinds.at(p);
      if (!k || (*k != nk::ROUTE && *k != nk::ENDPOINT)) continue;
      if (matched.contains(node.id)) continue;
      auto [it, fresh] = seen.try_emplace(node.id);
      if (fresh) order.push_back(node.id);
      if (node.confidence == Confidence::Strong) {
        node.confidence = Confidence::Medium;
        it->second.demoted = true;
      } else {
        it->second.already_lower = true;
      }
    }
  }
  vesk_graph::types::PassUndo fresh_undo;
  std::uint64_t disagree = 0;
  for (NodeId id : order) {
    const Occurrence& o = seen[id];
    if (!o.demoted) continue;
    if (o.already_lower) {
      ++disagree;
    } else {
      fresh_undo.emplace_back(id, Confidence::Strong);
    }
  }
  if (!fresh_undo.empty())
    vesk_core::diag::diag_line(fmt::format("[passes] http demotions: {} (undo recorded)", fresh_undo.size()));
  if (disagree != 0)
    vesk_core::diag::diag_line(fmt::format("[passes] http demotions: {} not undoable (instances disagree)", disagree));
  auto& undo = graph.pass_undo;
  undo.insert(undo.end(), fresh_undo.begin(), fresh_undo.end());
  std::stable_sort(undo.begin(), undo.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  undo.erase(std::unique(undo.begin(), undo.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             undo.end());
}

}  // namespace vesk_engine::passes
