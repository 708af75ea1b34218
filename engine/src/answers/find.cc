// Find. The index keeps, per node (first repository listing it wins), its id,
// kind, name and qualified name with their lower-case forms packed in one
// buffer, so a search is one sequential pass: a cheap containment test rejects
// almost every node, and only the survivors are put through the nine tiers.
#include "vesk/engine/answers/find.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"

namespace vesk_engine::find {

namespace {

namespace nk = vesk_core::node_kind;
namespace fc = vesk_code_domain::unicode_case;
using vesk_graph::types::RepoGraph;

// Indexed by the numeric value of a Tier in tier_name and log_tiers, so the order here must stay
// in step with the enumerators.
constexpr std::string_view TIER_NAMES[TIER_COUNT] = {
    "exact_qname", "exact_name",      "exact_ci",        "qname_suffix", "name_prefix",
    "name_word",   "name_substring", "qname_substring", "subsequence",
};

// A character that starts no valid UTF-8 sequence: never equal to a real one.
constexpr char32_t INVALID_BASE = 0x110000;

// IdMap keeps just the low bits of the result, so the shifts fold the high half of an id into
// them. Without this, ids that differ only in their high bits would all land in the same slot.
inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

// Open-addressing map from node id to a 32-bit entry index.
class IdMap {
 public:
  // The table never grows, so `expected` must bound the number of distinct keys. Capacity is a
  // power of two of at least twice that, which lets a mask replace the modulo and leaves free
  // slots where every probe ends. With expected = 100 it doubles from 16 up to 256, since 128 is
  // still below 200.
  explicit IdMap(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    keys_.assign(cap, 0);
    vals_.assign(cap, EMPTY);
    mask_ = cap - 1;
  }
  // Inserts unless present; true when inserted.
  bool insert(std::uint64_t key, std::uint32_t val) {
    // Linear probing: a collision moves on to the next slot and wraps at the end of the table.
    // Occupancy is read from vals_, not keys_, so a key of 0 is an ordinary key.
    std::uint64_t s = mix(key) & mask_;
    while (vals_[s] != EMPTY) {
      if (keys_[s] == key) return false;
      s = (s + 1) & mask_;
    }
    keys_[s] = key;
    vals_[s] = val;
    return true;
  }
  std::uint32_t find(std::uint64_t key) const {
    std::uint64_t s = mix(key) & mask_;
    while (vals_[s] != EMPTY) {
      if (keys_[s] == key) return vals_[s];
      s = (s + 1) & mask_;
    }
    return EMPTY;
  }
  // Marks a free slot and also serves as the "not found" result of find, so it must never be
  // inserted as a value.
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> vals_;
  std::uint64_t mask_ = 0;
};

// The ASCII path lowers in place inside the buffer and avoids a temporary string. The other path
// may change the byte length of the text, so a caller has to measure the buffer after the append
// instead of using text.size().
void append_lowered(std::string& out, std::string_view text) {
  if (fc::is_ascii(text)) {
    const std::size_t at = out.size();
    out.append(text);
    for (std::size_t i = at; i < out.size(); ++i) {
      const char c = out[i];
      if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
    }
    return;
  }
  out += fc::to_lower(text);
}

// Invalid sequences are shifted above the last Unicode code point. subsequence and name_word apply
// the same shift to the name side, and the two must agree for an invalid sequence in the query to
// match the same one in a name.
std::vector<char32_t> chars_of(std::string_view lowered) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < lowered.size();) {
    const fc::Decoded d = fc::decode(lowered, i);
    out.push_back(d.valid ? d.cp : INVALID_BASE + d.cp);
    i += d.len;
  }
  return out;
}

// The query characters occur in order in the lower name (greedy).
bool subsequence(std::string_view lower_name, const Query& q, bool ascii_query) {
  if (ascii_query) {
    // ASCII bytes never occur inside a multi-byte character, so a byte walk is a character walk.
    std::size_t j = 0;
    // Taking the earliest match for each character is enough, because it leaves the longest
    // remainder for the next one. Query "fnb" against "find_by" advances on f, n and b, so j
    // reaches 3 and the test succeeds.
    const std::string& needle = q.lower;
    for (std::size_t i = 0; i < lower_name.size() && j < needle.size(); ++i) {
      if (lower_name[i] == needle[j]) ++j;
    }
    return j == needle.size();
  }
  std::size_t j = 0;
  for (std::size_t i = 0; i < lower_name.size() && j < q.lower_chars.size();) {
    const fc::Decoded d = fc::decode(lower_name, i);
    const char32_t c = d.valid ? d.cp : INVALID_BASE + d.cp;
    if (c == q.lower_chars[j]) ++j;
    i += d.len;
  }
  return j == q.lower_chars.size();
}

// Takes a code point, so a caller holding a plain char must go through unsigned char first, or a
// negative value would be widened to a huge one.
bool is_separator(char32_t c) { return c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_'; }

// The query's lower characters start at a word start of the name other than its first character.
bool name_word(std::string_view name, const Query& q) {
  // `lower` and `starts` stay parallel: starts[p] tells whether lowered character p opens a word.
  // They are built from the original name because the lower form has lost the case changes that
  // mark words.
  std::vector<char32_t> lower;
  std::vector<bool> starts;
  lower.reserve(name.size());
  starts.reserve(name.size());
  bool first = true;
  char32_t prev = 0;
  bool prev_valid = false;
  for (std::size_t i = 0; i < name.size();) {
    const fc::Decoded d = fc::decode(name, i);
    bool word_start = false;
    if (!first) {
      const bool prev_lower = prev_valid && fc::is_lowercase(prev);
      const bool cur_upper = d.valid && fc::is_uppercase(d.cp);
      // A word opens after a separator or where a lowercase letter meets an uppercase one.
      // "fooBar" has a start at B, while "HTTPServer" has none at S because the P before it is
      // uppercase.
      word_start = (prev_valid && is_separator(prev)) || (prev_lower && cur_upper);
    }
    const std::size_t at = lower.size();
    if (d.valid) {
      fc::append_lower_chars(lower, d.cp);
    } else {
      lower.push_back(INVALID_BASE + d.cp);
    }
    // One character can lower to several, and just the first of them carries the word start. Both
    // vectors must grow by the same amount here.
    for (std::size_t k = at; k < lower.size(); ++k) starts.push_back(k == at && word_start);
    first = false;
    prev = d.cp;
    prev_valid = d.valid;
    i += d.len;
  }
  const std::size_t m = lower.size();
  const std::size_t n = q.lower_chars.size();
  // A match may not begin at position 0, so the name needs at least one character more than the
  // query. The check also keeps the unsigned m - n below from wrapping.
  if (m <= n) return false;
  for (std::size_t p = 1; p <= m - n; ++p) {
    if (!starts[p]) continue;
    if (std::equal(q.lower_chars.begin(), q.lower_chars.end(), lower.begin() + static_cast<std::ptrdiff_t>(p))) {
      return true;
    }
  }
  return false;
}

// Different characters can share a bit: 'a' is 97 and '!' is 33, and both give bit 33. A set bit
// therefore proves nothing, but a clear bit proves the character is absent, and search relies on
// that direction alone.
std::uint64_t char_bits(std::string_view lowered) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < lowered.size();) {
    const fc::Decoded d = fc::decode(lowered, i);
    const char32_t c = d.valid ? d.cp : INVALID_BASE + d.cp;
    bits |= std::uint64_t{1} << (c & 63);
    i += d.len;
  }
  return bits;
}

// name_word for an ASCII name, whose lower form is byte for byte its lower characters.
bool name_word_ascii(std::string_view name, std::string_view lower_name, const Query& q) {
  // Positions and lengths are bytes here, while n counts query characters. The two agree only for
  // an ASCII query, so search calls this only when both the name and the query are ASCII.
  const std::size_t m = lower_name.size();
  const std::size_t n = q.lower_chars.size();
  if (m <= n) return false;
  for (std::size_t p = 1; p <= m - n; ++p) {
    const char prev = name[p - 1];
    const char cur = name[p];
    const bool start = is_separator(static_cast<unsigned char>(prev)) ||
                       (prev >= 'a' && prev <= 'z' && cur >= 'A' && cur <= 'Z');
    if (start && std::memcmp(lower_name.data() + p, q.lower.data(), n) == 0) return true;
  }
  return false;
}

// Used by search to break ties between exact matches: a node of one of these five kinds ranks
// behind any other kind that has the same name.
bool is_primary_kind(NodeKindId k) {
  return k != nk::MODULE && k != nk::PACKAGE && k != nk::REGION && k != nk::DOC_SPACE && k != nk::PROJECT;
}

}  // namespace

// A value outside the table yields "unknown" instead of reading past its end.
std::string_view tier_name(Tier t) {
  const auto i = static_cast<std::size_t>(t);
  return i < TIER_COUNT ? TIER_NAMES[i] : std::string_view("unknown");
}

// variants, lower_variants and suffixes are filled in the same order, with the trimmed query
// itself at index 0. containment depends on that position to decide which needle may mark a name.
Query Query::make(std::string_view text) {
  Query q;
  q.raw = std::string(vesk_code_domain::unicode_ws::trim(text));
  q.variants.push_back(q.raw);
  if (q.raw.find_first_of("./") != std::string::npos) {
    std::string alt;
    alt.reserve(q.raw.size() + 8);
    // Rewrites path-like spellings into the qname separator, so "pkg.Mod/run" gets the second
    // variant "pkg::Mod::run". The raw form remains a variant too, since a name may really contain
    // a dot or a slash.
    for (char c : q.raw) {
      if (c == '.' || c == '/') {
        alt += "::";
      } else {
        alt.push_back(c);
      }
    }
    q.variants.push_back(std::move(alt));
  }
  q.lower = fc::to_lower(q.raw);
  q.lower_chars = chars_of(q.lower);
  for (const std::string& v : q.variants) q.lower_variants.push_back(fc::to_lower(v));
  for (const std::string& lv : q.lower_variants) {
    // The leading "::" pins a suffix match to a segment boundary: the query "run" becomes "::run",
    // which ends "a::run" but not "a::rerun".
    std::string suffix;
    suffix.reserve(lv.size() + 2);
    suffix.append("::").append(lv);
    q.suffixes.push_back(std::move(suffix));
  }
  return q;
}

// The per-node vectors share one index, the entry number that IdMap returns. The name and qname
// views point into the graph's own text, so the graph must outlive the index and keep those
// strings unchanged.
struct FindIndex::Impl {
  static constexpr std::uint32_t NO_KIND = 0xFFFFFFFFu;

  explicit Impl(const MergedGraph& g) : locator(g), ids(count_nodes(g)) {}

  // Counts a node once per repository that lists it, so the sum is an upper bound on the entries.
  // That is what the IdMap size and the reservations need.
  static std::size_t count_nodes(const MergedGraph& g) {
    std::size_t n = 0;
    for (const RepoGraph& r : g.repos) n += r.nodes.size();
    return n;
  }

  std::size_t size() const { return node.size(); }
  std::string_view lower_name(std::size_t i) const {
    return {lowered.data() + off[i], lname_len[i]};
  }
  // Reads off[i + 1], which exists for the last entry only because the constructor pushes a
  // closing offset after its loop.
  std::string_view lower_qname(std::size_t i) const {
    return {lowered.data() + off[i] + lname_len[i], static_cast<std::size_t>(off[i + 1] - off[i] - lname_len[i])};
  }

  // The count runs once, on first demand, and call_once lets concurrent searches on one index
  // share it. Later calls ignore their argument, so the graph passed must be the one the index was
  // built from. An edge from a node to itself adds one to its degree, not two, and an endpoint
  // without an entry is skipped.
  const std::vector<std::uint64_t>& degrees(const MergedGraph& g) const {
    std::call_once(degree_once, [&] {
      degree.assign(size(), 0);
      for (const vesk_core::Edge& e : g.all_edges()) {
        const std::uint32_t f = ids.find(e.from.value);
        if (f != IdMap::EMPTY) ++degree[f];
        if (e.to != e.from) {
          const std::uint32_t t = ids.find(e.to.value);
          if (t != IdMap::EMPTY) ++degree[t];
        }
      }
    });
    return degree;
  }

  // One entry per distinct node id, in the order of first meeting; parallel arrays.
  std::vector<NodeId> node;
  std::vector<std::uint32_t> kind;  // NO_KIND: no kind-table entry
  std::vector<std::string_view> name;
  std::vector<std::string_view> qname;
  // Entry i's lower name is lowered[off[i], off[i] + lname_len[i]), its lower
  // qname the rest up to off[i + 1].
  std::string lowered;
  // Holds size() + 1 offsets once the index is built.
  std::vector<std::uint64_t> off;
  std::vector<std::uint32_t> lname_len;
  // Length of the original qname in characters, not bytes. search uses it to put the shorter qname
  // first among rows that are otherwise equal.
  std::vector<std::uint64_t> qname_chars;
  // Bit (c mod 64) set for every character c of the lower name: a subsequence
  // needs every query character, so a missing bit rejects without a walk.
  std::vector<std::uint64_t> name_bits;
  // Decided from the original name; lets search pick the byte-wise word test for this entry.
  std::vector<std::uint8_t> ascii_name;

  answers::Locator locator;
  IdMap ids;  // node id -> entry index
  mutable std::once_flag degree_once;
  mutable std::vector<std::uint64_t> degree;
};

// With `with_degrees` the edge pass is paid here; otherwise the first search that has at least two
// candidates pays for it.
FindIndex::FindIndex(const MergedGraph& graph, bool with_degrees)
    : graph_(&graph), impl_(std::make_unique<Impl>(graph)) {
  Impl& x = *impl_;
  const std::size_t total = Impl::count_nodes(graph);
  x.node.reserve(total);
  x.kind.reserve(total);
  x.name.reserve(total);
  x.qname.reserve(total);
  x.off.reserve(total + 1);
  x.lname_len.reserve(total);
  x.qname_chars.reserve(total);
  x.name_bits.reserve(total);
  x.ascii_name.reserve(total);
  for (const RepoGraph& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      // The next free entry number is node.size() before the push below. A node already listed by
      // an earlier repository is skipped whole, so its kind, name and qname all come from that
      // first listing.
      if (!x.ids.insert(node.id.value, static_cast<std::uint32_t>(x.node.size()))) continue;
      x.node.push_back(node.id);
      const auto k = repo.nav.kinds.find(node.id);
      x.kind.push_back(k != repo.nav.kinds.end() ? k->second.value : Impl::NO_KIND);
      // A node without a name or qname entry keeps an empty view. Every array still gets its
      // element, which keeps the index shared between them valid.
      std::string_view name, qname;
      if (auto n = repo.nav.names.find(node.id); n != repo.nav.names.end()) name = n->second;
      if (auto q = repo.nav.qnames.find(node.id); q != repo.nav.qnames.end()) qname = q->second;
      x.name.push_back(name);
      x.qname.push_back(qname);
      // The start is recorded before the append and the length is taken after it, because lowering
      // can change the number of bytes.
      x.off.push_back(x.lowered.size());
      append_lowered(x.lowered, name);
      x.lname_len.push_back(static_cast<std::uint32_t>(x.lowered.size() - x.off.back()));
      // This view goes stale if the buffer reallocates, so it is used up by char_bits before the
      // qname is appended.
      const std::string_view ln(x.lowered.data() + x.off.back(), x.lname_len.back());
      x.name_bits.push_back(char_bits(ln));
      x.ascii_name.push_back(fc::is_ascii(name) ? 1 : 0);
      x.qname_chars.push_back(fc::is_ascii(qname) ? qname.size() : fc::char_count(qname));
      append_lowered(x.lowered, qname);
    }
  }
  // Closes the last entry: lower_qname and containment read the end of entry i from off[i + 1].
  x.off.push_back(x.lowered.size());
  if (with_degrees) x.degrees(graph);
}

// Defined where Impl is complete, as the unique_ptr member needs in order to delete it.
FindIndex::~FindIndex() = default;

std::size_t FindIndex::size() const { return impl_->size(); }

namespace {

// Writes the tiers in table order and leaves out empty ones, as in "exact_name:1,name_prefix:4",
// or "-" when nothing matched.
void log_tiers(std::string_view raw, const std::array<std::size_t, TIER_COUNT>& per, std::size_t count,
               std::uint64_t top_k) {
  std::string tiers;
  for (std::size_t i = 0; i < TIER_COUNT; ++i) {
    if (per[i] == 0) continue;
    if (!tiers.empty()) tiers += ',';
    tiers += fmt::format("{}:{}", TIER_NAMES[i], per[i]);
  }
  if (tiers.empty()) tiers.push_back('-');
  vesk_core::diag::diag_line(fmt::format("[find] query='{}' matched={} tiers={} top_k={}", raw, count, tiers, top_k));
}

}  // namespace

void log_marker(std::string_view raw, std::span<const Candidate> candidates, std::size_t count, std::uint64_t top_k) {
  std::array<std::size_t, TIER_COUNT> per{};
  for (const Candidate& c : candidates) ++per[static_cast<std::size_t>(c.tier)];
  log_tiers(raw, per, count, top_k);
}

// Seeding the map with the candidates at zero lets the single edge pass ignore all other nodes.
// Self-edges count once, the same rule as in the index, so both ways of counting give comparable
// numbers.
std::unordered_map<NodeId, std::uint64_t> degrees(std::span<const Candidate> candidates, const MergedGraph& graph) {
  std::unordered_map<NodeId, std::uint64_t> deg;
  deg.reserve(candidates.size());
  for (const Candidate& c : candidates) deg.emplace(c.id, 0);
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (auto f = deg.find(e.from); f != deg.end()) ++f->second;
    if (e.to != e.from) {
      if (auto t = deg.find(e.to); t != deg.end()) ++t->second;
    }
  }
  return deg;
}

namespace {

// Calls on_match(pos) for every position of `needle` in `hay`, ascending
// (overlapping occurrences included). Compares the first and the last byte of
// the needle sixteen positions at a time, then checks the rest.
template <class OnMatch>
void find_all(std::string_view hay, std::string_view needle, OnMatch&& on_match) {
  const std::size_t n = needle.size();
  // An empty needle would make n - 1 wrap, and a needle longer than the text would make the limit
  // wrap.
  if (n == 0 || n > hay.size()) return;
  const char* h = hay.data();
  const std::size_t limit = hay.size() - n;  // last possible start
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 2) {
    const __m128i vf = _mm_set1_epi8(needle[0]);
    const __m128i vl = _mm_set1_epi8(needle[n - 1]);
    // All sixteen starts i to i + 15 must be possible ones, which also keeps the second load, n -
    // 1 bytes further on, inside the text. With 40 bytes and a needle of 4 the limit is 36: blocks
    // run at 0 and 16, and starts 32 to 36 are left to the loop below.
    for (; i + 16 <= limit + 1; i += 16) {
      const __m128i bf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(bf, vf), _mm_cmpeq_epi8(bl, vl))));
      while (mask) {
        // Taking the lowest set bit first keeps the reported positions ascending, which the
        // forward-only cursor in containment needs.
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        // Both end bytes already match, so only the n - 2 between them are compared; for a
        // two-byte needle that is none.
        if (std::memcmp(h + i + bit + 1, needle.data() + 1, n - 2) == 0) on_match(i + bit);
        mask &= mask - 1;
      }
    }
  }
#endif
  // Handles the starts that fill no whole block, and the entire text for a one-byte needle or a
  // build without SSE2.
  for (; i <= limit; ++i) {
    if (h[i] == needle[0] && std::memcmp(h + i + 1, needle.data() + 1, n - 1) == 0) on_match(i);
  }
}

constexpr std::uint8_t IN_NAME = 1;   // the lower name holds the lower query
constexpr std::uint8_t IN_QNAME = 2;  // the lower qname holds a lower variant

// Marks, per entry, which of its lower texts hold the query. Every tier but
// the subsequence needs one of the two, so unmarked entries are rejected
// without looking at them again.
std::vector<std::uint8_t> containment(const FindIndex::Impl& x, const Query& q) {
  std::vector<std::uint8_t> mark(x.size(), 0);
  for (std::size_t v = 0; v < q.lower_variants.size(); ++v) {
    const std::string_view needle = q.lower_variants[v];
    const bool name_too = v == 0;  // the first variant is the lower query itself
    // The cursor restarts for each variant and then only moves forward, since hits arrive in
    // ascending order. Stepping while the next offset is not past the hit also skips entries whose
    // texts are both empty.
    std::size_t e = 0;
    find_all(x.lowered, needle, [&](std::size_t pos) {
      while (e + 1 < x.off.size() && x.off[e + 1] <= pos) ++e;
      if (e >= x.size()) return;
      const std::uint64_t name_end = x.off[e] + x.lname_len[e];
      // Texts are packed without separators, so a hit may straddle two of them and must not count.
      // With the name "run" at 10 to 13 and its qname "a::run" at 13 to 19, a hit for "na" at 12
      // crosses 13 and marks neither.
      if (pos + needle.size() <= name_end) {
        if (name_too) mark[e] |= IN_NAME;
      } else if (pos >= name_end && pos + needle.size() <= x.off[e + 1]) {
        mark[e] |= IN_QNAME;
      }
    });
  }
  return mark;
}

// Holds an entry number instead of strings, so sorting moves little data and the full row is built
// only for the candidates returned.
struct Ranked {
  std::uint32_t entry;
  Tier tier;
  bool primary;
  std::uint64_t degree;
  std::uint64_t qname_chars;
};

}  // namespace

SearchResult search(const FindIndex& index, std::string_view text, const FindOptions& options) {
  const Query q = Query::make(text);
  SearchResult out;
  // A blank query gives no rows but still writes its log line.
  if (q.raw.empty()) {
    log_marker(q.raw, {}, 0, options.top_k);
    return out;
  }
  const FindIndex::Impl& x = index.impl();
  const MergedGraph& graph = index.graph();
  const bool ascii_query = fc::is_ascii(q.lower);
  // A query under three characters is never matched as a scattered subsequence; it must occur
  // whole in a name or qname.
  const bool try_subsequence = q.lower_chars.size() >= 3;
  const std::vector<std::uint8_t> mark = containment(x, q);
  const std::uint64_t query_bits = char_bits(q.lower);

  std::vector<Ranked> cands;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::uint8_t m = mark[i];
    if (!m && !try_subsequence) continue;
    const std::uint32_t kind = x.kind[i];
    if (options.kinds) {
      // Under a kind filter a node of unknown kind is dropped, and an empty filter list drops
      // every node.
      if (kind == FindIndex::Impl::NO_KIND) continue;
      if (std::find(options.kinds->begin(), options.kinds->end(), NodeKindId{kind}) == options.kinds->end()) continue;
    }
    const std::string_view ln = x.lower_name(i);
    // An unmarked node can match only as a subsequence. The bit test comes first because it
    // rejects most of the hopeless names without decoding them.
    if (!m && ((x.name_bits[i] & query_bits) != query_bits || !subsequence(ln, q, ascii_query))) continue;
    const std::string_view lq = x.lower_qname(i);
    const std::string_view name = x.name[i];
    const std::string_view qname = x.qname[i];

    std::optional<Tier> tier;
    // From here the tiers are tried best first, and a tier once set blocks the later ones. The
    // marks only spare comparisons that cannot succeed: a qname equal to a variant also holds its
    // lower form.
    if (m & IN_QNAME) {
      for (const std::string& v : q.variants) {
        if (qname == v) {
          tier = Tier::ExactQname;
          break;
        }
      }
    }
    if (!tier && (m & IN_NAME) && name == q.raw) tier = Tier::ExactName;
    if (!tier && m) {
      if (ln == q.lower) {
        tier = Tier::ExactCi;
      } else {
        for (const std::string& lv : q.lower_variants) {
          if (lq == lv) {
            tier = Tier::ExactCi;
            break;
          }
        }
      }
      if (!tier && (m & IN_QNAME)) {
        for (const std::string& s : q.suffixes) {
          if (lq.ends_with(s)) {
            tier = Tier::QnameSuffix;
            break;
          }
        }
      }
      if (!tier && (m & IN_NAME)) {
        if (ln.starts_with(q.lower)) {
          tier = Tier::NamePrefix;
        } else if (x.ascii_name[i] && ascii_query ? name_word_ascii(name, ln, q) : name_word(name, q)) {
          tier = Tier::NameWord;
        } else {
          tier = Tier::NameSubstring;
        }
      }
      if (!tier && (m & IN_QNAME)) tier = Tier::QnameSubstring;
    }
    // A marked entry has a tier by now, since either mark ends in at least a substring tier. Only
    // unmarked entries get this far without one.
    if (!tier && try_subsequence && subsequence(ln, q, ascii_query)) tier = Tier::Subsequence;
    if (!tier) continue;

    Ranked c;
    c.entry = static_cast<std::uint32_t>(i);
    c.tier = *tier;
    c.primary = kind != FindIndex::Impl::NO_KIND && is_primary_kind(NodeKindId{kind});
    c.degree = 0;
    c.qname_chars = x.qname_chars[i];
    cands.push_back(c);
  }

  if (options.scope) {
    const answers::ScopeTarget target = answers::resolve_scope_target(graph, *options.scope);
    const std::size_t before = cands.size();
    std::size_t unlocatable = 0;
    std::vector<Ranked> kept;
    kept.reserve(cands.size());
    for (const Ranked& c : cands) {
      const NodeId id = x.node[c.entry];
      const auto file = x.locator.file_of(id);
      if (!file) ++unlocatable;
      // A node whose file is unknown cannot be judged against the scope, so it is kept and counted
      // as unlocatable instead of being dropped.
      if (!file || answers::in_scope(x.locator, id, *file, target)) kept.push_back(c);
    }
    cands = std::move(kept);
    answers::log_scope_line("find", target.path, before, cands.size(), unlocatable);
    // Lets find_nodes_with_live tell a query whose matches the scope removed from one that matched
    // nothing.
    out.scope_dropped = before - cands.size();
  }

  // Degrees matter only when there is something to order.
  if (cands.size() >= 2) {
    const auto& all = x.degrees(graph);
    for (Ranked& c : cands) c.degree = all[c.entry];
  }
  // The order is total (it ends on the node id), so only the rows returned need sorting.
  const auto before = [&](const Ranked& a, const Ranked& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    // Exact matches prefer a primary kind, then the higher degree. The other tiers go by degree,
    // then by the shorter qname, then by its bytes: of two prefix matches with degree 5 and qnames
    // of 12 and 20 characters, the first wins. The id comes last, so equal rows have a fixed order
    // between runs.
    if (a.tier == Tier::ExactQname || a.tier == Tier::ExactName) {
      if (a.primary != b.primary) return a.primary;
      if (a.degree != b.degree) return a.degree > b.degree;
      return x.node[a.entry] < x.node[b.entry];
    }
    if (a.degree != b.degree) return a.degree > b.degree;
    if (a.qname_chars != b.qname_chars) return a.qname_chars < b.qname_chars;
    const std::string_view qa = x.qname[a.entry];
    const std::string_view qb = x.qname[b.entry];
    if (qa != qb) return qa < qb;
    return x.node[a.entry] < x.node[b.entry];
  };
  // A top_k of 0 means no limit. Otherwise the smaller of limit and count is used, so top_k = 5
  // with 3 candidates takes 3.
  const std::size_t take =
      options.top_k == 0 ? cands.size() : static_cast<std::size_t>(std::min<std::uint64_t>(options.top_k, cands.size()));
  std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(take), cands.end(), before);

  // Counts every candidate and not just the rows returned, so the log shows the full match count
  // beside top_k.
  std::array<std::size_t, TIER_COUNT> per{};
  for (const Ranked& c : cands) ++per[static_cast<std::size_t>(c.tier)];
  log_tiers(q.raw, per, cands.size(), options.top_k);

  out.rows.reserve(take);
  for (std::size_t i = 0; i < take; ++i) {
    answers::Located loc = x.locator.locate(x.node[cands[i].entry]);
    FoundNode row;
    row.id = loc.id;
    row.qname = std::move(loc.qname);
    row.name = std::move(loc.name);
    row.kind = std::move(loc.kind);
    // Liveness is not known here; find_nodes_with_live fills it in.
    row.live = false;
    row.file = std::move(loc.file);
    row.line = loc.line;
    row.match = std::string(tier_name(cands[i].tier));
    row.repo = x.locator.repo_label(row.id);
    out.rows.push_back(std::move(row));
  }
  return out;
}

SearchResult search(const MergedGraph& graph, std::string_view query, const FindOptions& options) {
  if (vesk_code_domain::unicode_ws::trim(query).empty()) {
    // A blank query reads nothing of the graph.
    log_marker("", {}, 0, options.top_k);
    return {};
  }
  // Builds a whole index for one query. A caller with several queries on the same graph does
  // better to keep a FindIndex and use the other overload.
  const FindIndex index(graph);
  return search(index, query, options);
}

// When an index is passed it should come from the same graph, because the rows are read from the
// index while the explanation of an empty answer is read from `graph`.
absence::Answer<FoundNode> find_nodes_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                std::string_view query, const FindOptions& options,
                                                const FindIndex* index) {
  SearchResult found = index ? search(*index, query, options) : search(graph, query, options);
  std::size_t live_rows = 0;
  for (FoundNode& row : found.rows) {
    row.live = live.contains(row.id);
    if (row.live) ++live_rows;
  }
  answers::log_live_annotate("find", found.rows.size(), live_rows);
  // The rows are moved out in this same call, so the callback must not read them; it uses only the
  // drop count, the options and the query.
  return absence::Answer<FoundNode>::from_results(std::move(found.rows), [&] {
    if (options.scope && found.scope_dropped > 0) {
      return absence::scope_emptied(graph, "find", query, found.scope_dropped, *options.scope);
    }
    const std::string raw(vesk_code_domain::unicode_ws::trim(query));
    std::string subject = "no node";
    if (options.kinds) {
      // Names the kinds asked for, joined by " / ", so that the note denies only what was searched
      // and not nodes of other kinds.
      std::string names;
      for (std::size_t i = 0; i < options.kinds->size(); ++i) {
        if (i) names += " / ";
        names += vesk_code_domain::node_kind::name((*options.kinds)[i]);
      }
      subject = fmt::format("no {} node", names);
    }
    std::string note = raw.empty() ? std::string("the query is empty, so it matches nothing")
                                   : fmt::format("{} matches `{}` by name or qname in any find tier", subject, raw);
    return absence::empty(graph, "find", query, absence::NO_MATCH, std::move(note), {}, std::nullopt);
  });
}

}  // namespace vesk_engine::find
