#include "vesk/code_domain/position_text.h"
#include "vesk/code_domain/evidence.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cell_place.h"
#include "json_read.h"
#include "vesk/core/json_bytes.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain::evidence {

namespace {

namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

constexpr std::array<std::string_view, 5> kBasis{"site", "from_node", "to_node", "file", "none"};

// The text's JSON string is exactly its bytes between quotes. Asked of every
// text of every record written, and the texts are short: eight bytes at a
// time, the last eight read where they end (a byte read twice is still
// answered once).
[[gnu::always_inline]] inline bool evidence_plain(std::string_view s) {
  namespace jb = vesk_core::json::bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; n - i > 8; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (jb::word_needs_escape(w)) return false;
    }
    std::memcpy(&w, p + n - 8, 8);
    return !jb::word_needs_escape(w);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (jb::byte_needs_escape(p[i])) return false;
  return true;
}

// evidence_plain for the file a completion writes: a pass completes the
// edges of one file one after another, each naming the same file, so the
// last plain file this thread saw is kept and a file equal to it is
// compared, not scanned again.
bool plain_file(std::string_view file) {
  thread_local std::string last;
  if (file.size() == last.size() && std::memcmp(file.data(), last.data(), file.size()) == 0) return true;
  if (!evidence_plain(file)) return false;
  last.assign(file);
  return true;
}

bool prefers_target(vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> kind) {
  if (category == ec::DEFINES || category == ec::CONTAINS || category == ec::HAS_ATTRIBUTE) return true;
  if (!kind) return false;
  for (auto k : {nk::ENDPOINT, nk::GRPC_CLIENT, nk::QUEUE_CONSUMER, nk::QUEUE_PRODUCER, nk::GRAPHQL_OPERATION,
                 nk::WS_CLIENT, nk::EVENT_EMITTER, nk::CLI_INVOCATION, nk::RPC_CALL}) {
    if (*kind == k) return true;
  }
  return false;
}

// "string or null" member: absent/null -> none; a non-string fails.
bool read_opt_string(const nlohmann::json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// ---- the compact form, read without a JSON parser ----
//
// Every payload this system writes is compact: no white space, keys in a fixed
// order, strings without escapes. Such a payload is read directly; anything
// else (escapes, white space, other keys or order, big numbers) falls back to
// the JSON reader, so both roads give the same record for the same text.

class Compact {
 public:
  explicit Compact(std::string_view text) : t_(text) {}

  // Every edge's record is read at least twice a build, so these are inlined
  // (in a unit of many sources the compiler stops doing so by itself): no
  // bounds-checked substrings, one pass per string.
  [[gnu::always_inline]] bool lit(std::string_view s) {
    if (t_.size() - at_ < s.size() || std::memcmp(t_.data() + at_, s.data(), s.size()) != 0) return false;
    at_ += s.size();
    return true;
  }
  // A string without escapes or control characters whose bytes are valid
  // UTF-8: its JSON value is exactly its bytes.
  [[gnu::always_inline]] std::optional<std::string_view> plain_string() {
    const std::size_t n = t_.size();
    if (at_ >= n || t_[at_] != '"') return std::nullopt;
    const std::size_t start = at_ + 1;
    const auto* p = reinterpret_cast<const unsigned char*>(t_.data());
    // The first quote, backslash or control byte must be the closing quote;
    // only a string with a high bit set needs the UTF-8 check.
    std::uint64_t high = 0;
    std::size_t i = start;
    bool stopped = false;
#if defined(__SSE2__)
    // Sixteen bytes a step while they are there (a record's texts are short,
    // so the first step nearly always holds the closing quote).
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
    for (; n - i >= 16; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
      const unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (stops != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
        high |= highs & ((1u << k) - 1u);
        i += k;
        stopped = true;
        break;
      }
      high |= highs;
    }
#endif
    if (!stopped) {
      for (; n - i >= 8; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (vesk_core::json::bytes::word_needs_escape(w)) break;
        high |= w & vesk_core::json::bytes::HIGH_BITS;
      }
      for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (vesk_core::json::bytes::byte_needs_escape(c)) break;
        high |= c & 0x80u;
      }
    }
    if (i >= n || p[i] != '"') return std::nullopt;
    const std::string_view v(t_.data() + start, i - start);
    if (high != 0 && !vesk_core::json::is_valid_utf8(v)) return std::nullopt;
    at_ = i + 1;
    return v;
  }
  // A non-negative integer of at most 10 digits without a leading zero,
  // followed by neither a fraction nor an exponent.
  [[gnu::always_inline]] std::optional<std::uint64_t> small_uint() {
    std::size_t i = at_;
    std::uint64_t v = 0;
    // Eleven digits at most are read (a longer run is no small number): one
    // bound and one unsigned range test a digit.
    const std::size_t stop = std::min(t_.size(), at_ + 11);
    for (; i < stop; ++i) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(t_[i])) - '0';
      if (d > 9) break;
      v = v * 10 + d;
    }
    const std::size_t digits = i - at_;
    if (digits == 0 || digits > 10 || (digits > 1 && t_[at_] == '0')) return std::nullopt;
    if (i < t_.size() && (t_[i] == '.' || t_[i] == 'e' || t_[i] == 'E')) return std::nullopt;
    at_ = i;
    return v;
  }
  [[gnu::always_inline]] bool done() const { return at_ == t_.size(); }
  [[gnu::always_inline]] std::size_t at() const { return at_; }
  // (at_ never passes the text's end: no bounds check, which the compiler
  // would call out of line.)
  [[gnu::always_inline]] std::string_view rest() const { return std::string_view(t_.data() + at_, t_.size() - at_); }

 private:
  std::string_view t_;
  std::size_t at_ = 0;
};

// The text after `"basis":` of a compact record, for each basis in order.
constexpr std::array<std::string_view, 5> kBasisTail{"\"site\"}", "\"from_node\"}", "\"to_node\"}", "\"file\"}",
                                                     "\"none\"}"};

// The basis member that ends a record, for each basis in order.
constexpr std::array<std::string_view, 5> kBasisField{
    ",\"basis\":\"site\"}", ",\"basis\":\"from_node\"}", ",\"basis\":\"to_node\"}", ",\"basis\":\"file\"}",
    ",\"basis\":\"none\"}"};

// {"emitter":S[,"rule":S][,"file":S][,"line":N],"basis":S} with a known basis,
// its texts viewed in `text`; none when the text has any other shape. `kept`
// is set to the size of the text through the emitter or rule string: the
// bytes a completion, which changes only what follows, keeps as they are.
std::optional<EvidenceRef> read_compact_ref(std::string_view text, std::size_t* kept = nullptr) {
  Compact c(text);
  if (!c.lit("{\"emitter\":")) return std::nullopt;
  auto emitter = c.plain_string();
  if (!emitter) return std::nullopt;
  EvidenceRef ev;
  ev.emitter = *emitter;
  if (c.lit(",\"rule\":")) {
    auto v = c.plain_string();
    if (!v) return std::nullopt;
    ev.rule = *v;
  }
  const std::size_t head = c.at();
  if (c.lit(",\"file\":")) {
    auto v = c.plain_string();
    if (!v) return std::nullopt;
    ev.file = *v;
  }
  if (c.lit(",\"line\":")) {
    auto v = c.small_uint();
    if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
    ev.line = static_cast<std::uint32_t>(*v);
  }
  if (!c.lit(",\"basis\":")) return std::nullopt;
  // A known basis is a plain string, and the record ends right after it: the
  // rest is one of five texts, told apart by its size and second byte.
  const std::string_view rest = c.rest();
  std::size_t b;
  bool known;
  switch (rest.size()) {
    case 7:
      b = rest[1] == 's' ? 0 : rest[1] == 'f' ? 3 : 4;
      known = std::memcmp(rest.data(), kBasisTail[b].data(), 7) == 0;
      break;
    case 10:
      b = 2;
      known = std::memcmp(rest.data(), kBasisTail[b].data(), 10) == 0;
      break;
    case 12:
      b = 1;
      known = std::memcmp(rest.data(), kBasisTail[b].data(), 12) == 0;
      break;
    default: return std::nullopt;
  }
  if (!known) return std::nullopt;
  ev.basis = static_cast<Basis>(b);
  if (kept) *kept = head;
  return ev;
}

std::optional<Evidence> read_compact_evidence(std::string_view text) {
  if (auto ref = read_compact_ref(text)) return ref->owned();
  return std::nullopt;
}

// {"file":S,"start_line":N,"end_line":N} or {"file":S} (a whole file) with a
// non-empty file, viewed in `text`; none when the text has any other shape.
std::optional<SiteRef> read_compact_position(std::string_view text) {
  Compact c(text);
  if (!c.lit("{\"file\":")) return std::nullopt;
  auto file = c.plain_string();
  if (!file || file->empty()) return std::nullopt;
  if (c.lit("}")) {
    if (!c.done()) return std::nullopt;
    return SiteRef{*file, std::nullopt, true};
  }
  if (!c.lit(",\"start_line\":")) return std::nullopt;
  auto start = c.small_uint();
  if (!start || *start > 0xFFFFFFFFull || !c.lit(",\"end_line\":") || !c.small_uint() || !c.lit("}") || !c.done())
    return std::nullopt;
  return SiteRef{*file, static_cast<std::uint32_t>(*start), true};
}

// The bytes a JSON writer gives for these fields, assembled directly: every
// edge of a build has this cell written at least once.
std::string evidence_json(std::string_view emitter, std::optional<std::string_view> rule,
                          std::optional<std::string_view> file, std::optional<std::uint32_t> line, Basis basis) {
  namespace js = vesk_core::json;
  static constexpr std::string_view EMITTER_KEY = "{\"emitter\":\"", RULE_KEY = "\",\"rule\":\"",
                                    FILE_KEY = "\",\"file\":\"", LINE_KEY = "\",\"line\":", BASIS_KEY = ",\"basis\":\"";
  if (evidence_plain(emitter) && (!rule || evidence_plain(*rule)) && (!file || evidence_plain(*file))) {
    // Nothing to escape (nearly every record): the bytes are laid out at
    // their final size in one go.
    char digits[10];
    const std::size_t line_size =
        line ? static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *line).ptr - digits) : 0;
    const std::string_view b = basis_text(basis);
    const std::size_t size = EMITTER_KEY.size() + emitter.size() + (rule ? RULE_KEY.size() + rule->size() : 0) +
                             (file ? FILE_KEY.size() + file->size() : 0) +
                             (line ? LINE_KEY.size() + line_size : 1) + BASIS_KEY.size() + b.size() + 2;
    std::string out;
    // A record without a file is completed later: the room lets that happen
    // in place.
    if (!file) out.reserve(size + COMPLETION_ROOM);
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
      const auto put = [&p](std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
      };
      put(EMITTER_KEY);
      put(emitter);
      if (rule) put(RULE_KEY), put(*rule);
      if (file) put(FILE_KEY), put(*file);
      if (line) put(LINE_KEY), put(std::string_view(digits, line_size));
      else put("\"");
      put(BASIS_KEY);
      put(b);
      put("\"}");
      return size;
    });
    return out;
  }
  std::string out;
  out.reserve(48 + emitter.size() + (rule ? rule->size() : 0) + (file ? file->size() : 0));
  out += "{\"emitter\":";
  js::quote_into(out, emitter);
  if (rule) {
    out += ",\"rule\":";
    js::quote_into(out, *rule);
  }
  if (file) {
    out += ",\"file\":";
    js::quote_into(out, *file);
  }
  if (line) {
    out += ",\"line\":";
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, *line).ptr;
    out.append(digits, end);
  }
  out += ",\"basis\":";
  js::quote_into(out, basis_text(basis));
  out.push_back('}');
  return out;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (s) return std::string_view(*s);
  return std::nullopt;
}

// Whether a record without a file or line takes the target's site first.
bool wants_target(Basis basis, vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> target_kind) {
  if (basis == Basis::ToNode) return true;
  if (basis == Basis::FromNode) return false;
  return prefers_target(category, target_kind);
}

// Completes a missing location from the end-node sites; one body for the
// owned record and the viewed one (Site: EvidenceSite or SiteRef).
template <class Record, class Site>
void fill_record(Record& r, vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> target_kind,
                 const Site* from_site, const Site* to_site) {
  if (r.file) return;
  if (r.line) {
    if (from_site) r.file = from_site->file;
    r.basis = Basis::Site;
    return;
  }
  const bool want_target = wants_target(r.basis, category, target_kind);
  const Site* site = nullptr;
  bool used_target = false;
  if (want_target) {
    if (to_site) site = to_site, used_target = true;
    else if (from_site) site = from_site;
  } else {
    if (from_site) site = from_site;
    else if (to_site) site = to_site, used_target = true;
  }
  if (!site) {
    r.basis = Basis::None;
    return;
  }
  r.file = site->file;
  r.line = site->line;
  if (site->line) {
    r.basis = used_target ? Basis::ToNode : Basis::FromNode;
  } else {
    r.basis = Basis::File;
  }
}

// Makes `cell` the edge's one EVIDENCE cell: replaces the first in place,
// drops any later ones (other cells keep their order), or appends.
void attach_cell(vesk_core::Edge& edge, vesk_core::Cell cell) {
  const std::size_t at = sole_cell_place(edge.cells, ct::EVIDENCE);
  if (at == edge.cells.size()) {
    edge.cells.push_back(std::move(cell));
  } else {
    edge.cells[at] = std::move(cell);
  }
}

std::optional<Evidence> read_payload(std::string_view text) {
  if (auto compact = read_compact_evidence(text)) return compact;
  auto doc = json_read::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Evidence ev;
  auto em = doc->find("emitter");
  if (em == doc->end() || !em->is_string()) return std::nullopt;
  ev.emitter = em->get<std::string>();
  if (!read_opt_string(*doc, "rule", ev.rule) || !read_opt_string(*doc, "file", ev.file)) return std::nullopt;
  if (auto ln = doc->find("line"); ln != doc->end() && !ln->is_null()) {
    auto v = json_read::as_uint(*ln);
    if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
    ev.line = static_cast<std::uint32_t>(*v);
  }
  if (auto b = doc->find("basis"); b != doc->end()) {
    if (!b->is_string()) return std::nullopt;
    const auto& t = b->get_ref<const std::string&>();
    bool known = false;
    for (std::size_t i = 0; i < kBasis.size(); ++i) {
      if (kBasis[i] == t) {
        ev.basis = static_cast<Basis>(i);
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return ev;
}

}  // namespace

std::string_view basis_text(Basis b) {
  const auto i = static_cast<std::size_t>(b);
  return i < kBasis.size() ? kBasis[i] : kBasis[4];
}

Evidence Evidence::make(std::string emitter) {
  Evidence ev;
  ev.emitter = std::move(emitter);
  return ev;
}

Evidence Evidence::with_rule(std::string r) && {
  rule = std::move(r);
  return std::move(*this);
}

Evidence Evidence::with_rule(std::string r) const& { return Evidence(*this).with_rule(std::move(r)); }

Evidence Evidence::at(std::string f, std::uint32_t l) && {
  file = std::move(f);
  line = l;
  basis = Basis::Site;
  return std::move(*this);
}

Evidence Evidence::at(std::string f, std::uint32_t l) const& { return Evidence(*this).at(std::move(f), l); }

std::string Evidence::to_json() const { return evidence_json(emitter, view_of(rule), view_of(file), line, basis); }

vesk_core::Cell Evidence::to_cell() const { return vesk_core::Cell{ct::EVIDENCE, vesk_core::CellPayload::json(to_json())}; }

std::optional<Evidence> Evidence::read(std::span<const vesk_core::Cell> cells) {
  for (const auto& c : cells) {
    if (c.kind != ct::EVIDENCE) continue;
    auto text = json_read::payload_text(c.payload);
    if (!text) return std::nullopt;
    return read_payload(*text);
  }
  return std::nullopt;
}

std::optional<Evidence> Evidence::of(const vesk_core::Edge& edge) { return read(edge.cells); }

Evidence EvidenceRef::owned() const {
  Evidence ev;
  ev.emitter = std::string(emitter);
  if (rule) ev.rule = std::string(*rule);
  if (file) ev.file = std::string(*file);
  ev.line = line;
  ev.basis = basis;
  return ev;
}

void EvidenceRef::fill(vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> target_kind,
                       const SiteRef* from_site, const SiteRef* to_site) {
  fill_record(*this, category, target_kind, from_site, to_site);
}

bool EvidenceRef::reads_target_first(vesk_core::EdgeCategoryId category,
                                     std::optional<vesk_core::NodeKindId> target_kind) const {
  return !file && !line && wants_target(basis, category, target_kind);
}

std::string EvidenceRef::to_json() const { return evidence_json(emitter, rule, file, line, basis); }

std::optional<EvidenceRef> read_ref(std::span<const vesk_core::Cell> cells, Evidence& spill, RecordPlace& place) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const vesk_core::Cell& c = cells[i];
    if (c.kind != ct::EVIDENCE) continue;
    auto text = json_read::payload_text(c.payload);
    if (!text) return std::nullopt;
    place.cell = i;
    place.kept = 0;
    if (auto ref = read_compact_ref(*text, &place.kept)) return ref;
    place.kept = 0;
    auto full = read_payload(*text);
    if (!full) return std::nullopt;
    spill = std::move(*full);
    EvidenceRef ref;
    ref.emitter = spill.emitter;
    if (spill.rule) ref.rule = std::string_view(*spill.rule);
    if (spill.file) ref.file = std::string_view(*spill.file);
    ref.line = spill.line;
    ref.basis = spill.basis;
    return ref;
  }
  return std::nullopt;
}

std::optional<EvidenceRef> read_ref(std::span<const vesk_core::Cell> cells, Evidence& spill) {
  RecordPlace place;
  return read_ref(cells, spill, place);
}

void Evidence::fill(vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> target_kind,
                    const std::optional<EvidenceSite>& from_site, const std::optional<EvidenceSite>& to_site) {
  fill_record(*this, category, target_kind, from_site ? &*from_site : nullptr, to_site ? &*to_site : nullptr);
}

void attach(vesk_core::Edge& edge, Evidence evidence) { attach_cell(edge, evidence.to_cell()); }

void attach(vesk_core::Edge& edge, const EvidenceRef& evidence) {
  attach_cell(edge, vesk_core::Cell{ct::EVIDENCE, vesk_core::CellPayload::json(evidence.to_json())});
}

void attach_completed(vesk_core::Edge& edge, const RecordPlace& place, const EvidenceRef& e, bool file_plain) {
  static constexpr std::string_view EMITTER_KEY = "{\"emitter\":\"", RULE_KEY = "\",\"rule\":\"",
                                    FILE_KEY = ",\"file\":\"", LINE_KEY = ",\"line\":";
  if (place.kept == 0 || place.cell >= edge.cells.size()) return attach(edge, e);
  vesk_core::Cell& cell = edge.cells[place.cell];
  const std::string_view text = cell.payload.data;
  // The kept bytes are exactly what the writer gives for the emitter and
  // rule only while the record still views them where the reader found them.
  const std::size_t rule_at = EMITTER_KEY.size() + e.emitter.size() + RULE_KEY.size();
  const std::size_t head = e.rule ? rule_at + e.rule->size() + 1 : EMITTER_KEY.size() + e.emitter.size() + 1;
  if (cell.kind != ct::EVIDENCE || cell.payload.kind == vesk_core::PayloadKind::Bytes || place.kept != head ||
      head > text.size() || e.emitter.data() != text.data() + EMITTER_KEY.size() ||
      (e.rule && e.rule->data() != text.data() + rule_at) || (e.file && !file_plain && !plain_file(*e.file)))
    return attach(edge, e);
  // The line's digits are counted first, so that they are written in place.
  std::size_t line_size = 0;
  if (e.line) {
    const std::uint32_t v = *e.line;
    line_size = 1;
    for (std::uint64_t bound = 10; line_size < 10 && v >= bound; bound *= 10) ++line_size;
  }
  const std::string_view basis = kBasisField[static_cast<std::size_t>(e.basis) < kBasisField.size()
                                                 ? static_cast<std::size_t>(e.basis)
                                                 : kBasisField.size() - 1];
  const std::size_t size =
      head + (e.file ? FILE_KEY.size() + e.file->size() + 1 : 0) + (e.line ? LINE_KEY.size() + line_size : 0) + basis.size();
  // Writes what follows the kept bytes from `p` on.
  const auto write_tail = [&](char* p) {
    const auto put = [&p](std::string_view s) {
      std::memcpy(p, s.data(), s.size());
      p += s.size();
    };
    if (e.file) put(FILE_KEY), put(*e.file), put("\"");
    if (e.line) {
      put(LINE_KEY);
      p = std::to_chars(p, p + line_size, *e.line).ptr;
    }
    put(basis);
  };
  std::string& data = cell.payload.data;
  if (data.capacity() >= size) {
    // The text has room for the completed record (its maker left some): the
    // kept bytes stay where they are and only the tail is written over, so a
    // build completing every edge makes no second text per edge. The file
    // views a node's text, never this one.
    data.resize_and_overwrite(size, [&](char* p, std::size_t) {
      write_tail(p + head);
      return size;
    });
  } else {
    std::string out;
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
      std::memcpy(p, text.data(), head);
      write_tail(p + head);
      return size;
    });
    data = std::move(out);
  }
  cell.payload.kind = vesk_core::PayloadKind::Json;
  // Later records are dropped, as attach does (the record is most often the
  // edge's last cell: nothing follows it).
  auto& cells = edge.cells;
  if (place.cell + 1 >= cells.size()) return;
  std::size_t kept_cells = place.cell + 1;
  for (std::size_t i = place.cell + 1; i < cells.size(); ++i) {
    if (cells[i].kind == ct::EVIDENCE) continue;
    if (kept_cells != i) cells[kept_cells] = std::move(cells[i]);
    ++kept_cells;
  }
  cells.resize(kept_cells);
}

std::size_t stamp_missing_with(std::span<vesk_core::Edge> edges, const Evidence& evidence) {
  std::string text;  // made for the first edge that needs it
  std::size_t stamped = 0;
  for (auto& e : edges) {
    if (e.cell(ct::EVIDENCE)) continue;
    if (text.empty()) text = evidence.to_json();
    // Each copy of a record without a file is given the room to be completed
    // in place, instead of making a second text per edge.
    std::string copy = evidence.file ? text : fileless_record(text);
    e.cells.push_back(vesk_core::Cell{ct::EVIDENCE, vesk_core::CellPayload::json(std::move(copy))});
    ++stamped;
  }
  return stamped;
}

std::size_t stamp_missing(std::span<vesk_core::Edge> edges, std::string_view emitter) {
  return stamp_missing_with(edges, Evidence::make(std::string(emitter)));
}

std::optional<SiteRef> compact_position(std::string_view text) { return read_compact_position(text); }

std::optional<EvidenceSite> locate(std::span<const vesk_core::Cell> cells) {
  std::string spill;
  if (auto site = locate_ref(cells, spill)) return EvidenceSite{std::string(site->file), site->line};
  return std::nullopt;
}

std::optional<SiteRef> locate_ref(std::span<const vesk_core::Cell> cells, std::string& spill) {
  for (const auto& c : cells) {
    if (c.kind != ct::POSITION) continue;
    auto text = json_read::payload_text(c.payload);
    if (!text) continue;
    if (auto compact = read_compact_position(*text)) return compact;
    if (auto pos = read_text_position(*text)) return SiteRef{pos->file, pos->start_line};
    auto doc = json_read::parse_lenient(*text);
    if (!doc || !doc->is_object()) continue;
    auto f = doc->find("file");
    if (f == doc->end() || !f->is_string() || f->get_ref<const std::string&>().empty()) continue;
    spill = f->get<std::string>();
    SiteRef site{spill, std::nullopt};
    if (auto sl = doc->find("start_line"); sl != doc->end()) {
      if (auto v = json_read::as_uint(*sl); v && *v <= 0xFFFFFFFFull) site.line = static_cast<std::uint32_t>(*v);
    }
    return site;
  }
  if (auto span = endpoint::http_node_span(cells)) {
    spill = std::move(span->file);
    SiteRef site{spill, std::nullopt};
    if (span->line && *span->line <= 0xFFFFFFFFull) site.line = static_cast<std::uint32_t>(*span->line);
    return site;
  }
  return std::nullopt;
}

vesk_core::Edge intra_file_call(std::string_view lang, vesk_core::NodeId from, vesk_core::NodeId to,
                                std::uint32_t line) {
  Evidence ev = Evidence::make("parser:" + std::string(lang)).with_rule("intra_file");
  ev.line = line;
  ev.basis = Basis::Site;
  vesk_core::Edge e{from, to, ec::CALLS, vesk_core::Confidence::Strong, {}};
  e.cells.push_back(ev.to_cell());
  return e;
}

}  // namespace vesk_code_domain::evidence
