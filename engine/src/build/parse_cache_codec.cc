// The bytes of parse_cache.bin: frame, LZ4 blocks and the compact little-endian
// body encoding. Every collection without an order of its own is written in one
// fixed order so that equal caches give equal bytes; the reader accepts any
// order and checks every count against the bytes left before allocating.
#include <lz4.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <new>

#include "build/build_memo.h"
#include "build/le_bytes.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/big_alloc.h"
#include "vesk/core/json.h"
#include "vesk/engine/build/parse_cache.h"
#include "vesk/engine/walk/pool.h"

namespace vesk_engine::cache::format {

namespace {

using vesk_code_domain::CallQualifier;
using vesk_code_domain::CallSite;
using vesk_code_domain::CodeNav;
using vesk_code_domain::ExportStmt;
using vesk_code_domain::ImportStmt;
using vesk_code_domain::ImportTarget;
using vesk_code_domain::Mount;
using vesk_code_domain::NavFact;
using vesk_code_domain::TextMap;
using vesk_code_domain::UnresolvedRef;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
namespace mt = vesk_code_domain::mount;
namespace nf = vesk_code_domain::nav_fact;

using le_bytes::read_le32;
using le_bytes::read_le64;

// The most a parse's block may expand by. LZ4 itself allows 255x; the writer
// stores a parse whose block would expand by more as it is, so a packed length
// claiming more is damage, and a lookup never allocates more than this many
// times the bytes it read.
constexpr std::uint64_t LZ4_MAX_RATIO = 64;

// The length an LZ4 block unpacks to, read from its sequence headers alone (no
// output written); none when the headers do not make a whole block. Lets a
// lookup refuse a block whose stated length it does not give before
// allocating that length.
std::optional<std::uint64_t> lz4_block_length(std::string_view block) {
  const auto* in = reinterpret_cast<const unsigned char*>(block.data());
  const std::size_t n = block.size();
  std::size_t at = 0;
  std::uint64_t out = 0;
  // A length nibble of 15 continues in bytes of 255 and ends at the first other byte.
  auto extended = [&](std::uint64_t len) -> std::optional<std::uint64_t> {
    if (len != 15) return len;
    unsigned char b = 255;
    while (b == 255) {
      if (at >= n) return std::nullopt;
      b = in[at++];
      len += b;
    }
    return len;
  };
  while (at < n) {
    const unsigned char token = in[at++];
    const auto literals = extended(token >> 4);
    if (!literals || *literals > n - at) return std::nullopt;
    at += static_cast<std::size_t>(*literals);
    out += *literals;
    if (at == n) return out;  // the last sequence holds literals only
    if (n - at < 2) return std::nullopt;
    const std::uint64_t offset = in[at] | (static_cast<std::uint64_t>(in[at + 1]) << 8);
    at += 2;
    if (offset == 0 || offset > out) return std::nullopt;
    const auto match = extended(token & 15);
    if (!match) return std::nullopt;
    out += *match + 4;
  }
  return std::nullopt;
}

// Whether a packed parse's block unpacks to exactly its stated length, read
// from the block's headers (before that length is allocated) and within what
// LZ4 can address.
bool unpackable(const EncodedParse& e) {
  return e.unpacked <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) &&
         e.bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
         lz4_block_length(e.bytes) == e.unpacked;
}

// Unpacks an unpackable parse's block into `out`, which holds at least its
// unpacked length; false when the block does not give exactly that length.
bool unpack_to(const EncodedParse& e, char* out) {
  const int got = LZ4_decompress_safe(e.bytes.data(), out, static_cast<int>(e.bytes.size()),
                                      static_cast<int>(e.unpacked));
  return got >= 0 && static_cast<std::uint64_t>(got) == e.unpacked;
}

// A packed parse's encoding in a string of its own, or none (see above).
std::optional<std::string> unpack_bytes(const EncodedParse& e) {
  if (!e.packed()) return std::string(e.bytes);
  if (!unpackable(e)) return std::nullopt;
  try {
    std::string out(static_cast<std::size_t>(e.unpacked), '\0');
    if (!unpack_to(e, out.data())) return std::nullopt;
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The largest unpacked parse a thread keeps its buffer for between lookups;
// a larger one unpacks into memory of its own, given back at once.
constexpr std::size_t UNPACK_SCRATCH_MAX = std::size_t{4} << 20;

// A build looks up every cached parse, each unpacked only to be decoded and
// dropped: one buffer per thread, grown to the largest parse it has unpacked,
// spares a fresh (zero-filled, first-touched) allocation per lookup.
std::string& unpack_scratch() {
  thread_local std::string scratch;
  return scratch;
}

// A kept entry's encoding, checked against its digest: its bytes themselves
// when stored as they are, else unpacked into this thread's scratch buffer
// (good until the thread's next unpacking) or, for a parse larger than that
// buffer may grow to, into `own`; none when the entry is damaged. A digest of
// the bytes as stored is checked before anything is unpacked.
std::optional<std::string_view> checked_encoding(const EncodedParse& encoded, std::string& own) {
  if (encoded.digest_of_stored && encoded.digest != stored_digest(encoded.bytes)) return std::nullopt;
  const bool digest_of_encoding = encoded.digest && !encoded.digest_of_stored;
  if (!encoded.packed()) {
    if (digest_of_encoding && content_hash(encoded.bytes) != encoded.digest) return std::nullopt;
    return encoded.bytes;
  }
  // A parse larger than the scratch buffer may grow to has its stated length
  // checked against its block's headers before that length is allocated. A
  // smaller one needs no such check: the buffer is bounded, and LZ4 gives
  // exactly the stated length or the lookup is a miss.
  const bool large = encoded.unpacked > UNPACK_SCRATCH_MAX;
  if (large ? !unpackable(encoded) : encoded.bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  // The buffer's bytes past this parse's length are never read.
  std::string& scratch = large ? own : unpack_scratch();
  if (scratch.size() < encoded.unpacked) {
    try {
      // Grown without being filled: LZ4 writes every byte that is read.
      scratch.resize_and_overwrite(static_cast<std::size_t>(encoded.unpacked),
                                   [](char*, std::size_t n) { return n; });
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  if (!unpack_to(encoded, scratch.data())) return std::nullopt;
  const std::string_view raw(scratch.data(), static_cast<std::size_t>(encoded.unpacked));
  if (digest_of_encoding && content_hash(raw) != encoded.digest) return std::nullopt;
  return raw;
}

// Whether a kept entry's bytes give its digest (and unpack, when packed).
bool encoding_checks(const EncodedParse& encoded) {
  std::string own;
  return checked_encoding(encoded, own).has_value();
}

// An encoding packed into an LZ4 block when it is longer than STORED_MAX and
// packing shrinks it within the ratio the reader accepts; none (store it as it
// is) otherwise.
std::optional<std::string> pack_bytes(std::string_view raw) {
  if (raw.size() <= STORED_MAX || raw.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return std::nullopt;
  std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  const int n = LZ4_compress_default(raw.data(), out.data(), static_cast<int>(raw.size()), static_cast<int>(out.size()));
  if (n <= 0 || static_cast<std::size_t>(n) >= raw.size() ||
      raw.size() > LZ4_MAX_RATIO * static_cast<std::uint64_t>(n))
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An encoding in the form a save writes it: packed when that pays (see
// pack_bytes), else as it is, with the digest of the bytes as written.
StoredParse stored_from_raw(std::string raw) {
  StoredParse out;
  if (auto block = pack_bytes(raw)) {
    out.unpacked = raw.size();
    out.bytes = std::move(*block);
  } else {
    out.bytes = std::move(raw);
  }
  out.digest = stored_digest(out.bytes);
  return out;
}

// A cell payload's tag: its PayloadKind (0 text, 1 JSON, 2 bytes), or a text
// given as a slice of the parse's base text.
constexpr std::uint32_t SLICE_TAG = 3;
// Shorter texts are written out: a slice saves little there, and the writer
// would search the base for every one of them.
constexpr std::size_t MIN_SLICE = 64;
// A parse whose texts are not found in its base this many times stops looking:
// each miss scans the whole base.
constexpr unsigned SLICE_MISSES = 16;
// The longest needle the C library's memmem looks for without preparing
// tables over the whole of it.
constexpr std::size_t LEAD_NEEDLE_MAX = 256;

bool printable_stamp(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E;
  });
}

// ---------------------------------------------------------------- writer

// Writes into `Out`: a std::string for the parse cache's per-entry parts, a
// BigString for the build memo, whose body is as large as the graph.
template <class Out>
class BasicWriter;
using Writer = BasicWriter<std::string>;

template <class Out>
class BasicWriter {
 public:
  Out out;

  void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { put_le(v); }
  void u64(std::uint64_t v) { put_le(v); }
  template <class T>
  void put_le(T v) {
    char bytes[sizeof(T)];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes, &v, sizeof(T));
    } else {
      for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    out.append(bytes, sizeof(T));
  }
  void text(std::string_view s) {
    u64(s.size());
    out.append(s);
  }
  void opt_text(const std::optional<std::string>& s) {
    if (!s) {
      u8(0);
      return;
    }
    u8(1);
    text(*s);
  }

  void cell(const Cell& c) {
    u32(c.kind.value);
    if (c.kind == base_kind_ && c.payload.kind == vesk_core::PayloadKind::Text &&
        c.payload.data.size() >= MIN_SLICE && !base_.empty()) {
      if (const auto at = in_base(c.payload.data)) {
        u32(SLICE_TAG);
        u64(*at);
        u64(c.payload.data.size());
        return;
      }
    }
    u32(static_cast<std::uint32_t>(c.payload.kind));
    text(c.payload.data);  // Bytes: count then bytes, the same layout as a text
  }
  void cells(const std::vector<Cell>& cs) {
    u64(cs.size());
    for (const Cell& c : cs) cell(c);
  }
  void node(const Node& n) {
    u64(n.id.value);
    u64(n.repo.value);
    u32(static_cast<std::uint32_t>(n.confidence));
    cells(n.cells);
  }
  void edge(const Edge& e) {
    u64(e.from.value);
    u64(e.to.value);
    u32(e.category.value);
    u32(static_cast<std::uint32_t>(e.confidence));
    cells(e.cells);
  }
  void qualifier(const CallQualifier& q) {
    u32(static_cast<std::uint32_t>(q.index()));
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, cq::Attribute>) {
            text(v.base);
            text(v.name);
          } else if constexpr (std::is_same_v<T, cq::ComplexReceiver>) {
            text(v.receiver);
            text(v.name);
          } else {
            text(v.name);
          }
        },
        q);
  }
  void import(const ImportStmt& s) {
    text(s.from_module);
    u32(static_cast<std::uint32_t>(s.target.index()));
    if (const auto* m = std::get_if<it::Module>(&s.target)) {
      text(m->path);
      opt_text(m->alias);
    } else {
      const auto& y = std::get<it::Symbol>(s.target);
      text(y.module);
      text(y.name);
      opt_text(y.alias);
      u32(y.level);
    }
    u32(s.line);
    u32(s.outside ? 1 : 0);
  }
  void mount(const Mount& m) {
    u32(static_cast<std::uint32_t>(m.index()));
    if (const auto* p = std::get_if<mt::Prefix>(&m)) {
      text(p->prefix);
    } else if (const auto* q = std::get_if<mt::Param>(&m)) {
      text(q->fn_qname);
      u32(q->index);
      text(q->suffix);
    } else {
      const auto& f = std::get<mt::Field>(m);
      text(f.owner);
      text(f.field);
      text(f.suffix);
    }
  }
  void fact(const NavFact& f) {
    u32(static_cast<std::uint32_t>(f.index()));
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, nf::DeclaresFn>) {
            text(v.ns);
            text(v.name);
          } else if constexpr (std::is_same_v<T, nf::UsingNamespace>) {
            text(v.within);
            text(v.ns);
          } else if constexpr (std::is_same_v<T, nf::UsingName>) {
            text(v.within);
            text(v.ns);
            text(v.name);
          } else if constexpr (std::is_same_v<T, nf::MountArg>) {
            u32(v.line);
            text(v.callee);
            u32(v.arg);
            mount(v.mount);
          } else if constexpr (std::is_same_v<T, nf::FieldMount>) {
            text(v.owner);
            text(v.field);
            mount(v.mount);
          } else if constexpr (std::is_same_v<T, nf::StaticFn>) {
            text(v.name);
          } else if constexpr (std::is_same_v<T, nf::ClientHost>) {
            text(v.via);
            text(v.host);
            u32(v.line);
          } else if constexpr (std::is_same_v<T, nf::ClientBase>) {
            text(v.via);
            text(v.expr);
            u32(v.line);
          } else if constexpr (std::is_same_v<T, nf::ValueLiteral>) {
            text(v.name);
            text(v.value);
          } else if constexpr (std::is_same_v<T, nf::AbstractMethod>) {
            // no data
          } else if constexpr (std::is_same_v<T, nf::UrlPrefix>) {
            text(v.name);
          } else if constexpr (std::is_same_v<T, nf::TypeAlias>) {
            text(v.name);
            text(v.shape);
          } else if constexpr (std::is_same_v<T, nf::Package>) {
            text(v.name);
          } else {
            static_assert(std::is_same_v<T, nf::Parameters>);
            text(v.labels);
            text(v.kinds);
            text(v.file);
            u32(v.file_only ? 1 : 0);
          }
        },
        f);
  }

  // A navigation map in ascending id order.
  template <class Map, class F>
  void by_id(const Map& m, F&& value) {
    std::vector<const typename Map::value_type*> sorted;
    sorted.reserve(m.size());
    for (const auto& kv : m) sorted.push_back(&kv);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first.value < b->first.value; });
    u64(sorted.size());
    for (const auto* kv : sorted) {
      u64(kv->first.value);
      value(kv->second);
    }
  }
  // An inner type map in ascending name order.
  void by_name(const TextMap& m) {
    std::vector<const std::pair<const std::string, std::string>*> sorted;
    sorted.reserve(m.size());
    for (const auto& kv : m) sorted.push_back(&kv);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    u64(sorted.size());
    for (const auto* kv : sorted) {
      text(kv->first);
      text(kv->second);
    }
  }
  void nav(const CodeNav& n) {
    by_id(n.names, [&](const std::string& s) { text(s); });
    by_id(n.qnames, [&](const std::string& s) { text(s); });
    by_id(n.kinds, [&](vesk_core::NodeKindId k) { u32(k.value); });
    by_id(n.parents, [&](NodeId p) { u64(p.value); });
    by_id(n.children, [&](const std::vector<NodeId>& c) {
      u64(c.size());
      for (NodeId id : c) u64(id.value);
    });
    by_id(n.field_types, [&](const TextMap& m) { by_name(m); });
    by_id(n.local_types, [&](const TextMap& m) { by_name(m); });
    by_id(n.facts, [&](const std::vector<NavFact>& fs) {
      u64(fs.size());
      for (const NavFact& f : fs) fact(f);
    });
    by_id(n.return_types, [&](const std::string& s) { text(s); });
    by_id(n.method_sigs, [&](const std::string& s) { text(s); });
  }
  void parse(const FileParse& p) {
    nodes_edges(p.nodes, p.edges);
    list<ImportStmt>(p.imports, [&](const ImportStmt& s) { import(s); });
    calls_unresolved(p.calls, p.unresolved);
    nav(p.nav);
    id_set(p.properties);
    opt_u32(p.first_error_row);
    list<ExportStmt>(p.exports, [&](const ExportStmt& x) { export_stmt(x); });
  }
  void export_stmt(const ExportStmt& x) {
    text(x.from_module);
    text(x.name);
    text(x.local);
    opt_text(x.source);
    u32(x.line);
  }
  // The current layout's parse: text cells after the first node that repeat
  // part of the base text are written as slices of it.
  void sliced_parse(const FileParse& p) {
    slicing_ = true;
    parse(p);
    slicing_ = false;
    base_ = {};
    base_kind_ = NO_BASE_KIND;
  }
  void nodes_edges(std::span<const Node> nodes, std::span<const Edge> edges) {
    u64(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      node(nodes[i]);
      if (i == 0 && slicing_) pick_base(nodes[0]);
    }
    list<Edge>(edges, [&](const Edge& e) { edge(e); });
  }
  void calls_unresolved(std::span<const CallSite> calls, std::span<const UnresolvedRef> refs) {
    list<CallSite>(calls, [&](const CallSite& c) { call(c); });
    list<UnresolvedRef>(refs, [&](const UnresolvedRef& r) { unresolved(r); });
  }
  // A count, then each element as `one` writes it.
  template <class T, class F>
  void list(std::span<const T> items, F&& one) {
    u64(items.size());
    for (const T& x : items) one(x);
  }
  void call(const CallSite& c) {
    u64(c.from.value);
    qualifier(c.qualifier);
    u32(c.line);
    opt_text(c.labels);
  }
  void unresolved(const UnresolvedRef& r) {
    u64(r.from.value);
    u64(r.from_module.value);
    qualifier(r.qualifier);
    u32(r.category.value);
    u32(r.line);
  }
  // A set of ids in ascending order.
  void id_set(const std::unordered_set<NodeId>& set) {
    std::vector<std::uint64_t> ids;
    ids.reserve(set.size());
    for (NodeId id : set) ids.push_back(id.value);
    std::sort(ids.begin(), ids.end());
    u64(ids.size());
    for (std::uint64_t id : ids) u64(id);
  }
  void opt_u32(const std::optional<std::uint32_t>& v) {
    if (!v) {
      u8(0);
      return;
    }
    u8(1);
    u32(*v);
  }
  void cache(const ParseCache& c) {
    text(c.stamp);
    text(c.repo_canonical);
    text(c.go_modules);
    u64(c.entries.size());  // std::map: already ascending by unsigned bytes
    // Entries encode independently: on the pool, concatenated in map order.
    std::vector<const std::pair<const std::string, CacheEntry>*> items;
    items.reserve(c.entries.size());
    for (const auto& kv : c.entries) items.push_back(&kv);
    auto [parts, threads] = vesk_engine::parallel::par_map_ordered(items, [](const auto* kv) {
      Writer w;
      w.entry(kv->first, kv->second);
      return std::move(w.out);
    });
    (void)threads;
    std::size_t total = out.size();
    for (const std::string& p : parts) total += p.size();
    out.reserve(total);
    for (const std::string& p : parts) out.append(p);
  }
  void entry(const std::string& path, const CacheEntry& e) {
    entry_head(path, e);
    // Loaded bytes stay only when they are the canonical encoding (checked at load).
    if (!e.is_encoded()) {
      parse(e.parse);
    } else if (e.encoded.slices) {
      parse(e.decoded());  // this layout has no slices
    } else if (!e.encoded.packed()) {
      out.append(e.encoded.bytes);
    } else if (auto raw = unpack_bytes(e.encoded)) {
      out.append(*raw);
    } else {
      parse(e.decoded());  // throws: a damaged block has no value to write
    }
  }
  // The current layout's entry: the head, then the parse packed (or stored)
  // with its unpacked length; a parse read packed keeps the bytes it came with.
  // Returns the entry's length with the parse unpacked.
  std::size_t packed_entry(const std::string& path, const CacheEntry& e) {
    entry_head(path, e);
    const std::size_t head = out.size();
    // An entry read in this layout is written back exactly as read, packed or
    // stored: hashing its bytes again would give a damaged entry a digest that
    // matches its damage.
    if (e.is_encoded() && e.encoded.digest && e.encoded.digest_of_stored) {
      u64(e.encoded.unpacked);
      u64(*e.encoded.digest);
      text(e.encoded.bytes);
      return head + static_cast<std::size_t>(e.encoded.packed() ? e.encoded.unpacked : e.encoded.bytes.size());
    }
    // One read with a digest of its unpacked encoding keeps its bytes too,
    // with the digest of them as stored once they are found to give their
    // encoding's; a damaged one gets a digest its bytes never give, so it
    // stays a miss.
    if (e.is_encoded() && e.encoded.digest) {
      const std::uint64_t stored = stored_digest(e.encoded.bytes);
      u64(e.encoded.unpacked);
      u64(encoding_checks(e.encoded) ? stored : ~stored);
      text(e.encoded.bytes);
      return head + static_cast<std::size_t>(e.encoded.packed() ? e.encoded.unpacked : e.encoded.bytes.size());
    }
    std::string raw;
    if (e.is_encoded() && !e.encoded.packed()) {
      raw = std::string(e.encoded.bytes);  // the earlier layout's checked encoding
    } else {
      Writer w;
      if (e.is_encoded())
        w.sliced_parse(e.decoded());
      else
        w.sliced_parse(e.parse);
      raw = std::move(w.out);
    }
    const std::size_t unpacked = raw.size();
    const StoredParse stored = stored_from_raw(std::move(raw));
    u64(stored.unpacked);
    u64(stored.digest);
    text(stored.bytes);
    return head + unpacked;
  }
  void entry_head(std::string_view path, const CacheEntry& e) {
    text(path);
    u64(e.hash);
    text(e.route);
  }

 private:
  static constexpr vesk_core::CellTypeId NO_BASE_KIND{0xFFFFFFFFu};

  // The base text: the longest text payload of the first node's cells (the
  // first of equal ones), as the reader picks it. Only cells of its kind are
  // looked for in it.
  void pick_base(const Node& first) {
    const Cell* best = nullptr;
    for (const Cell& c : first.cells)
      if (c.payload.kind == vesk_core::PayloadKind::Text && (!best || c.payload.data.size() > best->payload.data.size()))
        best = &c;
    if (!best) return;
    base_ = best->payload.data;
    base_kind_ = best->kind;
    hint_ = 0;
    misses_ = 0;
  }
  // Where `t` stands in the base, if anywhere. Nodes come mostly in source
  // order, so the search starts where the last text was found and wraps.
  std::optional<std::size_t> in_base(std::string_view t) {
    if (misses_ >= SLICE_MISSES || t.size() > base_.size()) return std::nullopt;
    if (const auto at = first_place(base_.substr(hint_), t)) {
      hint_ += *at;
      return hint_;
    }
    const std::size_t before = std::min(base_.size(), hint_ + t.size() - 1);
    if (const auto at = first_place(base_.substr(0, before), t)) {
      hint_ = *at;
      return hint_;
    }
    ++misses_;
    return std::nullopt;
  }
  // Where `t` first stands in `hay`, as memmem finds it. For a text longer
  // than its short-needle search takes, memmem first prepares tables over the
  // whole text, which cost far more than the search when the text stands near
  // where it starts (a class's source at the top of its module's): such a
  // text is looked for by its first LEAD bytes, each place they stand checked
  // whole; after LEAD_TRIES places that do not hold it, memmem goes on from
  // there, so the search stays linear.
  static std::optional<std::size_t> first_place(std::string_view hay, std::string_view t) {
    constexpr std::size_t LEAD = 64;
    constexpr unsigned LEAD_TRIES = 8;
    std::size_t from = 0;
    if (t.size() > LEAD_NEEDLE_MAX) {
      for (unsigned tries = 0; tries < LEAD_TRIES; ++tries) {
        const void* m = ::memmem(hay.data() + from, hay.size() - from, t.data(), LEAD);
        if (!m) return std::nullopt;  // no place holds its lead
        const auto at = static_cast<std::size_t>(static_cast<const char*>(m) - hay.data());
        if (hay.size() - at < t.size()) return std::nullopt;  // nor a later one
        if (std::memcmp(hay.data() + at, t.data(), t.size()) == 0) return at;
        from = at + 1;
      }
    }
    const void* m = ::memmem(hay.data() + from, hay.size() - from, t.data(), t.size());
    if (!m) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(m) - hay.data());
  }

  bool slicing_ = false;
  std::string_view base_;
  vesk_core::CellTypeId base_kind_ = NO_BASE_KIND;
  std::size_t hint_ = 0;
  unsigned misses_ = 0;
};

// ---------------------------------------------------------------- reader

// The smallest encodings, to bound a count by the bytes left.
constexpr std::size_t MIN_TEXT = 8;
constexpr std::size_t MIN_CELL = 4 + 4 + 8;
constexpr std::size_t MIN_NODE = 8 + 8 + 4 + 8;
constexpr std::size_t MIN_EDGE = 8 + 8 + 4 + 4 + 8;
constexpr std::size_t MIN_QUALIFIER = 4 + MIN_TEXT;
constexpr std::size_t MIN_IMPORT = MIN_TEXT + 4 + MIN_TEXT + 1 + 4 + 4;
constexpr std::size_t MIN_EXPORT = 3 * MIN_TEXT + 1 + 4;
constexpr std::size_t MIN_CALL = 8 + MIN_QUALIFIER + 4 + 1;
constexpr std::size_t MIN_UNRESOLVED = 8 + 8 + MIN_QUALIFIER + 4 + 4;
constexpr std::size_t MIN_FACT = 4;
// A per-entry layout's entry: path, hash, route, unpacked length, digest, bytes.
constexpr std::size_t MIN_PACKED_ENTRY = MIN_TEXT + 8 + MIN_TEXT + 8 + 8 + MIN_TEXT;

struct DecodeFail {};

// Out of line and cold, so that the checks of every field stay small enough
// to be inlined where they are read.
[[noreturn, gnu::noinline, gnu::cold]] void decode_fail() { throw DecodeFail{}; }

// The most bytes a std::string holds within itself, without memory of its own.
constexpr std::size_t LOCAL_TEXT = std::string().capacity();

// Copies the `n` bytes at `q` to `p`, a string's own room (at most 15):
// as two overlapping fixed-size moves rather than by the general copy's call
// (about half the texts of a cached parse are this short: names, receivers).
[[gnu::always_inline]] inline void copy_local(char* p, const char* q, std::size_t n) {
  if (n >= 8) {
    std::uint64_t first, last;
    std::memcpy(&first, q, 8);
    std::memcpy(&last, q + n - 8, 8);
    std::memcpy(p, &first, 8);
    std::memcpy(p + n - 8, &last, 8);
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, q, 4);
    std::memcpy(&last, q + n - 4, 4);
    std::memcpy(p, &first, 4);
    std::memcpy(p + n - 4, &last, 4);
  } else if (n != 0) {
    // One to three bytes: the first, the middle and the last cover them.
    p[0] = q[0];
    p[n / 2] = q[n / 2];
    p[n - 1] = q[n - 1];
  }
}

// A string of `v`'s bytes, which fit within the string itself.
[[gnu::always_inline]] inline std::string local_text(std::string_view v) {
  std::string s;
  s.resize_and_overwrite(v.size(), [v](char* p, std::size_t n) {
    copy_local(p, v.data(), n);
    return n;
  });
  return s;
}

// A string of `v`'s bytes, at its length.
[[gnu::always_inline]] inline std::string text_of(std::string_view v) {
  if (v.size() > LOCAL_TEXT) return std::string(v);
  return local_text(v);
}

// A text still in the input that becomes the std::string it initialises: a
// field built from one is made in its place, at its length, with no string
// made aside and moved in.
struct TextIn {
  std::string_view bytes;
  operator std::string() const { return text_of(bytes); }
};
// The same for a text that may be absent.
struct OptTextIn {
  std::optional<std::string_view> bytes;
  operator std::optional<std::string>() const {
    return bytes ? std::optional<std::string>(std::in_place, *bytes) : std::nullopt;
  }
};

// Texts of this many bytes or more are checked as UTF-8 in the pass that
// copies them (see append_checked). Below it the check and the copy are each
// a few instructions; and a string built at a length under twice its local
// room would be given that doubled room by a sized overwrite.
constexpr std::size_t COPY_CHECKED = 32;

// Copies the `n` bytes at `from` (at least 32) to `to`, a lane of W bytes a
// load, two lanes a step and the last lane overlapping those before; whether
// every byte is ASCII.
template <class Lanes>
[[gnu::always_inline]] inline bool copy_ascii_by(char* to, const char* from, std::size_t n) {
  constexpr std::size_t W = sizeof(Lanes);
  Lanes a{}, b{}, v, w;
  std::size_t at = 0;
  for (; n - at >= 2 * W; at += 2 * W) {
    std::memcpy(&v, from + at, W);
    std::memcpy(&w, from + at + W, W);
    std::memcpy(to + at, &v, W);
    std::memcpy(to + at + W, &w, W);
    a |= v;
    b |= w;
  }
  if (n - at >= W) {
    std::memcpy(&v, from + at, W);
    std::memcpy(to + at, &v, W);
    a |= v;
  }
  std::memcpy(&w, from + n - W, W);
  std::memcpy(to + n - W, &w, W);
  b |= w;
  const Lanes all = a | b;
  std::uint64_t high = 0;
  for (std::size_t i = 0; i < W / 8; ++i) high |= all[i];
  return (high & 0x8080808080808080ull) == 0;
}

using Lanes16 = std::uint64_t __attribute__((vector_size(16)));

bool copy_ascii_16(char* to, const char* from, std::size_t n) { return copy_ascii_by<Lanes16>(to, from, n); }

#if defined(__x86_64__)
using Lanes32 = std::uint64_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] bool copy_ascii_32(char* to, const char* from, std::size_t n) {
  return copy_ascii_by<Lanes32>(to, from, n);
}

// Whether the processor has 32-byte integer registers: asked once, as the
// module is loaded. (A clone chosen by the loader would be called through the
// module's table of resolved calls, whose pages a fresh process then touches
// for it alone: a few page faults, on a small rebuild more than the copy saves.)
const bool WIDE_LANES = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Copies the `n` bytes at `from` (at least 32) to `to`; whether every one is
// ASCII. Thirty-two bytes a load where the processor has the registers for
// them, sixteen otherwise.
[[gnu::always_inline]] inline bool copy_ascii(char* to, const char* from, std::size_t n) {
#if defined(__x86_64__)
  if (WIDE_LANES) return copy_ascii_32(to, from, n);
#endif
  return copy_ascii_16(to, from, n);
}

// Whether the 32 bytes at `p` are all ASCII.
[[gnu::always_inline]] inline bool ascii_block(const char* p) {
  Lanes16 v, w;
  std::memcpy(&v, p, 16);
  std::memcpy(&w, p + 16, 16);
  const Lanes16 all = v | w;
  return ((all[0] | all[1]) & 0x8080808080808080ull) == 0;
}

// Whether `s`, a text holding some byte over 0x7F, is UTF-8: its 32-byte
// blocks of ASCII are passed over a block a step, and only the stretches
// between them are read by the full check, a few bytes a step. An ASCII byte
// is a character of its own and never part of another, so a text is UTF-8
// exactly when the parts a split before and after an ASCII block leaves are.
// (A long text with one accented letter in it was read whole by the check.)
bool utf8_around_ascii_blocks(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t from = 0;  // the start of the stretch not checked yet
  for (std::size_t at = 0; n - at >= 32; at += 32) {
    if (!ascii_block(s.data() + at)) continue;
    if (at > from && !vesk_core::json::is_valid_utf8(s.substr(from, at - from))) return false;
    from = at + 32;
  }
  return vesk_core::json::is_valid_utf8(s.substr(from));
}

// Appends `v`, bytes not checked yet, to `s`, or fails when they are not
// UTF-8. A long text is checked as it is copied: a cached parse's or a memo's
// cell texts run to hundreds of bytes, and a check and then a copy read each
// of them twice. Only a text holding a byte over 0x7F takes the full check
// (of the bytes kept).
[[gnu::always_inline]] inline void append_checked(std::string& s, std::string_view v) {
  if (v.size() < COPY_CHECKED) {
    if (!vesk_core::json::short_ascii(v) && !vesk_core::json::is_valid_utf8(v)) [[unlikely]] decode_fail();
    // Into an empty string without room of its own, at its length, as a
    // text read whole is built (an append would give a longer one twice
    // the local room).
    if (!s.empty() || s.capacity() > LOCAL_TEXT)
      s.append(v);
    else if (v.size() > LOCAL_TEXT)
      s = std::string(v);
    else
      s.resize_and_overwrite(v.size(), [v](char* p, std::size_t n) {
        copy_local(p, v.data(), n);
        return n;
      });
    return;
  }
  const std::size_t old = s.size();
  bool ascii = false;
  // (Where it must grow, its room is exactly the length asked for: at least
  // 32 bytes, from an empty string's 15, is at least twice that room.)
  s.resize_and_overwrite(old + v.size(), [&](char* p, std::size_t) {
    ascii = copy_ascii(p + old, v.data(), v.size());
    return old + v.size();
  });
  if (!ascii && !utf8_around_ascii_blocks(std::string_view(s).substr(old))) [[unlikely]] decode_fail();
}

// The same for a cell's payload.
struct PayloadIn {
  vesk_core::PayloadKind kind;
  std::string_view bytes;
  operator vesk_core::CellPayload() const { return vesk_core::CellPayload(kind, TextIn{bytes}); }
};

class Reader {
 public:
  explicit Reader(std::string_view in, std::size_t pos = 0) : in_(in), pos_(pos) {}

  // Parses read from here on may hold text slices.
  void allow_slices() { slices_ = true; }
  // Each node read from here on gets room for `room` cells more than it holds.
  void node_cell_room(std::size_t room) { node_cell_room_ = room; }
  // Each evidence record of an edge read from here on by parse_into gets
  // `room` spare bytes (see edge_into).
  void evidence_room(std::size_t room) { evidence_room_ = room; }

  std::size_t pos() const { return pos_; }

  std::size_t left() const { return in_.size() - pos_; }

  [[gnu::always_inline]] void need(std::size_t n) {
    if (left() < n) [[unlikely]] decode_fail();
  }
  [[gnu::always_inline]] std::uint8_t u8() {
    need(1);
    return static_cast<std::uint8_t>(in_[pos_++]);
  }
  [[gnu::always_inline]] std::uint32_t u32() {
    need(4);
    const std::uint32_t v = read_le32(in_.data() + pos_);
    pos_ += 4;
    return v;
  }
  [[gnu::always_inline]] std::uint64_t u64() {
    need(8);
    return held_u64();
  }
  // The same, for bytes a need() has already made sure of: a record of
  // several fixed fields (a cell's head, a node's or an edge's) is checked
  // once, against the fewest bytes any such record takes, rather than field
  // by field. A record cut short fails either way, only the place differs.
  [[gnu::always_inline]] std::uint32_t held_u32() {
    const std::uint32_t v = read_le32(in_.data() + pos_);
    pos_ += 4;
    return v;
  }
  [[gnu::always_inline]] std::uint64_t held_u64() {
    const std::uint64_t v = read_le64(in_.data() + pos_);
    pos_ += 8;
    return v;
  }
  [[gnu::always_inline]] std::uint32_t held_variant(std::uint32_t n_variants) {
    const std::uint32_t v = held_u32();
    if (v >= n_variants) [[unlikely]] decode_fail();
    return v;
  }
  // A count whose elements take at least `min_size` bytes each.
  [[gnu::always_inline]] std::size_t count(std::size_t min_size) {
    const std::uint64_t n = u64();
    if (min_size == 0) min_size = 1;
    if (n > left() / min_size) [[unlikely]] decode_fail();
    return static_cast<std::size_t>(n);
  }
  // A count of elements taking at least `min_size` bytes each, then each as `one` reads it.
  template <class F>
  auto list(std::size_t min_size, F&& one) {
    const std::size_t n = count(min_size);
    std::vector<std::invoke_result_t<F&>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(one());
    return out;
  }
  // The same, each element read in its place in `out` (empty) by `one`: no
  // element is built aside and moved in.
  template <class T, class F>
  void list_into(std::vector<T>& out, std::size_t min_size, F&& one) {
    const std::size_t n = count(min_size);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) one(out.emplace_back());
  }
  // The same for records each read whole and then built at the end of `out`
  // by `one`.
  template <class T, class F>
  void list_to(std::vector<T>& out, std::size_t min_size, F&& one) {
    const std::size_t n = count(min_size);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) one();
  }
  [[gnu::always_inline]] std::string_view raw(std::uint64_t n) {
    if (n > left()) [[unlikely]] decode_fail();
    // Checked just above: a view made without substr's own check, which the
    // compiler calls out of line (every text of every cached parse is read here).
    std::string_view v(in_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  // A text's bytes, checked, still in the input.
  [[gnu::always_inline]] std::string_view text_view() { return text_view_of(u64()); }
  // The same after its length, read.
  [[gnu::always_inline]] std::string_view text_view_of(std::uint64_t length) {
    std::string_view v = raw(length);
    if (!vesk_core::json::short_ascii(v) && !vesk_core::json::is_valid_utf8(v)) [[unlikely]] decode_fail();
    return v;
  }
  std::string text() { return text_of(text_view()); }
  std::optional<std::uint32_t> opt_u32() {
    switch (u8()) {
      case 0:
        return std::nullopt;
      case 1:
        return u32();
      default:
        decode_fail();
    }
  }
  std::optional<std::string> opt_text() {
    if (const auto v = opt_text_view()) return std::string(*v);
    return std::nullopt;
  }
  // Read for every call of every cached parse (its labels): inlined.
  [[gnu::always_inline]] std::optional<std::string_view> opt_text_view() {
    switch (u8()) {
      case 0:
        return std::nullopt;
      case 1:
        return text_view();
      default:
        decode_fail();
    }
  }
  // A 32-bit 0 or 1.
  bool flag() {
    switch (u32()) {
      case 0:
        return false;
      case 1:
        return true;
      default:
        decode_fail();
    }
  }
  // Read for every cell, call and reference of every cached parse: inlined,
  // its failure out of line.
  [[gnu::always_inline]] std::uint32_t variant(std::uint32_t n_variants) {
    const std::uint32_t v = u32();
    if (v >= n_variants) [[unlikely]] decode_fail();
    return v;
  }
  Confidence confidence() { return static_cast<Confidence>(variant(3)); }

  // A cell's payload bytes after its kind: a text (or JSON), raw bytes, or a
  // slice of the base text; still in the input. A text's bytes are not
  // checked here (`unchecked` set): cells_into checks them as it copies them,
  // before it reads the next cell. So a text taken as the base is checked
  // before any slice of it is cut. Its tag and the eight bytes after it (a
  // length, or a slice's start) are held already (see cells_into).
  std::string_view payload(vesk_core::PayloadKind& kind, bool& unchecked) {
    switch (held_variant(slices_ ? 4 : 3)) {
      case 0: {
        kind = vesk_core::PayloadKind::Text;
        unchecked = true;
        const std::string_view v = raw(held_u64());
        if (picking_base_ && v.size() > base_.size()) base_ = v;
        return v;
      }
      case 1:
        kind = vesk_core::PayloadKind::Json;
        unchecked = true;
        return raw(held_u64());
      case 2:
        kind = vesk_core::PayloadKind::Bytes;
        return raw(held_u64());
      default:
        kind = vesk_core::PayloadKind::Text;
        return slice();
    }
  }
  // A slice of the base text (its start held already). The base is valid
  // UTF-8, so a slice is too when it neither starts nor ends inside a character.
  std::string_view slice() {
    if (!base_picked_) decode_fail();
    const std::uint64_t at = held_u64();
    const std::uint64_t n = u64();
    if (at > base_.size() || n > base_.size() - at) decode_fail();
    const auto inside = [&](std::uint64_t i) {
      return i < base_.size() && (static_cast<unsigned char>(base_[static_cast<std::size_t>(i)]) & 0xC0) == 0x80;
    };
    if (inside(at) || inside(at + n)) decode_fail();
    return base_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
  }
  // Each payload is built once, at its length (an EVIDENCE text with
  // `evidence_room` spare), straight from the input.
  void cells_into(std::vector<Cell>& out, std::size_t evidence_room = 0, std::size_t cell_room = 0) {
    const std::size_t n = count(MIN_CELL);
    out.reserve(n + cell_room);
    for (std::size_t i = 0; i < n; ++i) {
      // Every cell takes at least MIN_CELL bytes: its kind, its tag and the
      // eight bytes after them.
      need(MIN_CELL);
      const vesk_core::CellTypeId kind{held_u32()};
      vesk_core::PayloadKind payload_kind{};
      bool unchecked = false;
      const std::string_view bytes = payload(payload_kind, unchecked);
      // Built in its place in the list: no cell or payload made aside and
      // moved in (a cached parse holds a hundred thousand of them).
      const bool room = evidence_room != 0 && kind == vesk_core::cell_type::EVIDENCE;
      if (unchecked || room) {
        Cell& cell = out.emplace_back();
        cell.kind = kind;
        cell.payload.kind = payload_kind;
        std::string& data = cell.payload.data;
        if (room) data.reserve(bytes.size() + evidence_room);
        if (unchecked)
          append_checked(data, bytes);
        else
          data.append(bytes);
      } else {
        out.emplace_back(kind, PayloadIn{payload_kind, bytes});
      }
    }
  }
  void node_into(Node& n) {
    need(MIN_NODE);
    n.id.value = held_u64();
    n.repo.value = held_u64();
    n.confidence = static_cast<Confidence>(held_variant(3));
    cells_into(n.cells, 0, node_cell_room_);
  }
  // `evidence_room`: evidence records are completed in place by the pass
  // table when they have room for their file (a graph the passes have
  // already finished needs none).
  void edge_into(Edge& e, std::size_t evidence_room = vesk_code_domain::evidence::COMPLETION_ROOM) {
    need(MIN_EDGE);
    e.from.value = held_u64();
    e.to.value = held_u64();
    e.category.value = held_u32();
    e.confidence = static_cast<Confidence>(held_variant(3));
    cells_into(e.cells, evidence_room);
  }
  // A call qualifier still in the input (its variant read, its texts read
  // and checked), which becomes the qualifier it initialises: each name is
  // made in its place, and a record holding one is built whole, with no
  // default qualifier made first and ended when the read one replaces it.
  struct QualifierIn {
    std::uint32_t which;
    std::string_view first, second;
    operator CallQualifier() const {
      switch (which) {
        case 0:
          return CallQualifier(std::in_place_index<0>, TextIn{first});
        case 1:
          return CallQualifier(std::in_place_index<1>, TextIn{first});
        case 2:
          return CallQualifier(std::in_place_index<2>, TextIn{first});
        case 3:
          return CallQualifier(std::in_place_index<3>, TextIn{first}, TextIn{second});
        default:
          return CallQualifier(std::in_place_index<4>, TextIn{first}, TextIn{second});
      }
    }
  };
  // A qualifier whose variant and first text's length are held already (see
  // call_to).
  [[gnu::always_inline]] QualifierIn held_qualifier() {
    const std::uint32_t which = held_variant(5);
    const std::string_view first = text_view_of(held_u64());
    // An attribute's or a receiver's name follows its base.
    return {which, first, which >= 3 ? text_view() : std::string_view{}};
  }
  // An import read whole (its texts checked, still in the input), then built
  // at the end of `out` with every text made in its field.
  void import_to(std::vector<ImportStmt>& out) {
    struct ModuleIn {
      std::string_view path;
      std::optional<std::string_view> alias;
      operator ImportTarget() const {
        return ImportTarget(std::in_place_type<it::Module>, TextIn{path}, OptTextIn{alias});
      }
    };
    struct SymbolIn {
      std::string_view module, name;
      std::optional<std::string_view> alias;
      std::uint32_t level;
      operator ImportTarget() const {
        return ImportTarget(std::in_place_type<it::Symbol>, TextIn{module}, TextIn{name}, OptTextIn{alias}, level);
      }
    };
    const std::string_view from = text_view();
    if (variant(2) == 0) {
      const std::string_view path = text_view();
      const auto alias = opt_text_view();
      const std::uint32_t line = u32();
      const bool outside = flag();
      out.emplace_back(TextIn{from}, ModuleIn{path, alias}, line, outside);
    } else {
      const std::string_view module = text_view();
      const std::string_view name = text_view();
      const auto alias = opt_text_view();
      const std::uint32_t level = u32();
      const std::uint32_t line = u32();
      const bool outside = flag();
      out.emplace_back(TextIn{from}, SymbolIn{module, name, alias, level}, line, outside);
    }
  }
  Mount mount() {
    switch (variant(3)) {
      case 0:
        return mt::Prefix{text()};
      case 1: {
        mt::Param p;
        p.fn_qname = text();
        p.index = u32();
        p.suffix = text();
        return p;
      }
      default: {
        mt::Field f;
        f.owner = text();
        f.field = text();
        f.suffix = text();
        return f;
      }
    }
  }
  NavFact fact() {
    switch (variant(14)) {
      case 0: {
        nf::DeclaresFn v;
        v.ns = text();
        v.name = text();
        return v;
      }
      case 1: {
        nf::UsingNamespace v;
        v.within = text();
        v.ns = text();
        return v;
      }
      case 2: {
        nf::UsingName v;
        v.within = text();
        v.ns = text();
        v.name = text();
        return v;
      }
      case 3: {
        nf::MountArg v;
        v.line = u32();
        v.callee = text();
        v.arg = u32();
        v.mount = mount();
        return v;
      }
      case 4: {
        nf::FieldMount v;
        v.owner = text();
        v.field = text();
        v.mount = mount();
        return v;
      }
      case 5:
        return nf::StaticFn{text()};
      case 6: {
        nf::ClientHost v;
        v.via = text();
        v.host = text();
        v.line = u32();
        return v;
      }
      case 7: {
        nf::ClientBase v;
        v.via = text();
        v.expr = text();
        v.line = u32();
        return v;
      }
      case 8: {
        nf::ValueLiteral v;
        v.name = text();
        v.value = text();
        return v;
      }
      case 9:
        return nf::AbstractMethod{};
      case 10:
        return nf::UrlPrefix{text()};
      case 11: {
        nf::TypeAlias v;
        v.name = text();
        v.shape = text();
        return v;
      }
      case 12:
        return nf::Package{text()};
      default: {
        nf::Parameters v;
        v.labels = text();
        v.kinds = text();
        v.file = text();
        v.file_only = flag();
        return v;
      }
    }
  }
  // A map keyed by node id; a repeated key replaces the earlier value.
  template <class Map, class F>
  void by_id(Map& m, std::size_t min_value, F&& value) {
    const std::size_t n = count(8 + min_value);
    m.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      NodeId id{u64()};
      m.insert_or_assign(id, value());
    }
  }
  // A map of node id to text, each text built in its entry.
  void by_id_text(vesk_core::NodeMap<std::string>& m) {
    const std::size_t n = count(8 + MIN_TEXT);
    m.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const NodeId id{u64()};
      const std::string_view v = text_view();
      if (auto [it, fresh] = m.try_emplace(id, TextIn{v}); !fresh) it->second.assign(v);
    }
  }
  // A map keyed by node id whose values `fill` reads in their entries.
  template <class Map, class F>
  void by_id_into(Map& m, std::size_t min_value, F&& fill) {
    const std::size_t n = count(8 + min_value);
    m.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const NodeId id{u64()};
      auto [it, fresh] = m.try_emplace(id);
      if (!fresh) it->second = {};
      fill(it->second);
    }
  }
  // A name map read into `m` (empty), in its entry of the node's map.
  void by_name_into(TextMap& m) {
    const std::size_t n = count(2 * MIN_TEXT);
    m.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view k = text_view();
      const std::string_view v = text_view();
      // Both texts built in their entry; a repeated name takes the later text.
      auto [it, fresh] =
          m.emplace(std::piecewise_construct, std::forward_as_tuple(TextIn{k}), std::forward_as_tuple(TextIn{v}));
      if (!fresh) it->second.assign(v);
    }
  }
  void nav_into(CodeNav& n) {
    by_id_text(n.names);
    by_id_text(n.qnames);
    by_id(n.kinds, 4, [&] { return vesk_core::NodeKindId{u32()}; });
    by_id(n.parents, 8, [&] { return NodeId{u64()}; });
    by_id_into(n.children, 8, [&](std::vector<NodeId>& ids) {
      const std::size_t k = count(8);
      ids.reserve(k);
      for (std::size_t i = 0; i < k; ++i) ids.push_back(NodeId{u64()});
    });
    by_id_into(n.field_types, 8, [&](TextMap& m) { by_name_into(m); });
    by_id_into(n.local_types, 8, [&](TextMap& m) { by_name_into(m); });
    by_id_into(n.facts, 8, [&](std::vector<NavFact>& fs) {
      const std::size_t k = count(MIN_FACT);
      fs.reserve(k);
      for (std::size_t i = 0; i < k; ++i) fs.push_back(fact());
    });
    by_id_text(n.return_types);
    by_id_text(n.method_sigs);
  }
  FileParse parse() {
    FileParse p;
    parse_into(p);
    return p;
  }
  // The parse read into `p` (empty), where its owner keeps it.
  void parse_into(FileParse& p) {
    {
      // The base text of slices: the longest text payload of the first node.
      const std::size_t n = count(MIN_NODE);
      p.nodes.reserve(n);
      base_ = {};
      base_picked_ = false;
      for (std::size_t i = 0; i < n; ++i) {
        picking_base_ = slices_ && i == 0;
        node_into(p.nodes.emplace_back());
        if (picking_base_) base_picked_ = true;
        picking_base_ = false;
      }
    }
    list_into(p.edges, MIN_EDGE, [&](Edge& e) { edge_into(e, evidence_room_); });
    {
      const std::size_t n = count(MIN_IMPORT);
      p.imports.reserve(n);
      for (std::size_t i = 0; i < n; ++i) import_to(p.imports);
    }
    list_to(p.calls, MIN_CALL, [&] { call_to(p.calls); });
    list_to(p.unresolved, MIN_UNRESOLVED, [&] { unresolved_to(p.unresolved); });
    nav_into(p.nav);
    id_set_into(p.properties);
    p.first_error_row = opt_u32();
    list_into(p.exports, MIN_EXPORT, [&](ExportStmt& x) {
      x.from_module = text();
      x.name = text();
      x.local = text();
      x.source = opt_text();
      x.line = u32();
    });
  }
  // A call read whole, then built at the end of `out`. Its fixed fields are
  // checked against the bytes left in two steps (those up to its name, then
  // its line and the labels' tag) rather than field by field: a record cut
  // short fails either way, only the place differs.
  void call_to(std::vector<CallSite>& out) {
    need(8 + 4 + 8);
    const NodeId from{held_u64()};
    const QualifierIn qualifier = held_qualifier();
    need(4 + 1);
    const std::uint32_t line = held_u32();
    std::optional<std::string_view> labels;
    switch (static_cast<std::uint8_t>(in_[pos_++])) {
      case 0:
        break;
      case 1:
        labels = text_view();
        break;
      default:
        decode_fail();
    }
    out.emplace_back(from, qualifier, line, OptTextIn{labels});
  }
  // The same for an unresolved reference.
  void unresolved_to(std::vector<UnresolvedRef>& out) {
    need(8 + 8 + 4 + 8);
    const NodeId from{held_u64()};
    const NodeId from_module{held_u64()};
    const QualifierIn qualifier = held_qualifier();
    need(4 + 4);
    const vesk_core::EdgeCategoryId category{held_u32()};
    const std::uint32_t line = held_u32();
    out.emplace_back(from, from_module, qualifier, category, line);
  }
  // A set read into `out` (empty, as a fresh parse's): most parses mark no
  // property, and an empty list then costs neither a table sized for nothing
  // nor a set moved in.
  void id_set_into(std::unordered_set<NodeId>& out) {
    const std::size_t n = count(8);
    if (n == 0) return;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.insert(NodeId{u64()});
  }
  std::unordered_set<NodeId> id_set() {
    std::unordered_set<NodeId> out;
    id_set_into(out);
    return out;
  }
  // With `keep`, the file `in_` lies in: canonical entries stay encoded.
  ParseCache cache(const std::shared_ptr<const LoadedFile>* keep);
  // A per-entry layout's body: entries kept as their (checked-length) bytes;
  // with `paths`, each entry's path as it stands in the input, in order.
  ParseCache packed_cache(const std::shared_ptr<const LoadedFile>& keep, bool stored_digests, bool slices,
                          std::vector<std::string_view>* paths = nullptr);
  // One such entry after its path.
  CacheEntry packed_entry(const std::shared_ptr<const LoadedFile>& keep, bool stored_digests, bool slices);
  // The same read into `e`, where its owner keeps it: its hash, route and
  // bytes replaced (its parse, of an entry read from a file, is left empty).
  void packed_entry_into(CacheEntry& e, const std::shared_ptr<const LoadedFile>& keep, bool stored_digests,
                         bool slices);

 protected:
  std::string_view in_;
  std::size_t pos_ = 0;

 private:
  bool slices_ = false;
  std::size_t node_cell_room_ = 0;
  std::size_t evidence_room_ = vesk_code_domain::evidence::COMPLETION_ROOM;
  bool picking_base_ = false;  // reading the first node's cells
  bool base_picked_ = false;   // the first node is read
  std::string_view base_;      // in the input: checked once, sliced from then on
};

// Walks one encoded parse by the reader's rules without building anything:
// fails exactly where the reader fails, and tells whether the bytes are the
// writer's canonical form (every map and the id set strictly ascending).
class Scan : public Reader {
 public:
  using Reader::Reader;

  // true = canonical.
  bool check() {
    for (std::size_t n = count(MIN_NODE); n > 0; --n) shape("qqcC");
    for (std::size_t n = count(MIN_EDGE); n > 0; --n) shape("qqucC");
    for (std::size_t n = count(MIN_IMPORT); n > 0; --n) {
      shape("t");
      shape(variant(2) == 0 ? "to" : "ttou");
      shape("ub");
    }
    for (std::size_t n = count(MIN_CALL); n > 0; --n) shape("qQuo");
    for (std::size_t n = count(MIN_UNRESOLVED); n > 0; --n) shape("qqQuu");
    by_id(MIN_TEXT, "t");  // names
    by_id(MIN_TEXT, "t");  // qnames
    by_id(4, "u");         // kinds
    by_id(8, "q");         // parents
    by_id(8, "L");         // children
    by_id(8, "N");         // field types
    by_id(8, "N");         // local types
    by_id(8, "F");         // facts
    by_id(MIN_TEXT, "t");  // return types
    by_id(MIN_TEXT, "t");  // method signatures
    ascending_ids(count(8));
    opt_u32();  // first error row
    for (std::size_t n = count(MIN_EXPORT); n > 0; --n) shape("tttou");
    return canonical_;
  }

 private:
  // Fields by letter: t text, o optional text, u 32-bit, b 32-bit 0 or 1, q 64-bit, c
  // confidence, C cells, Q call qualifier, M mount, L list of ids, N name
  // map, F list of navigation facts.
  void shape(std::string_view fields) {
    static constexpr std::string_view QUALIFIERS[] = {"t", "t", "t", "tt", "tt"};
    static constexpr std::string_view MOUNTS[] = {"t", "tut", "ttt"};
    static constexpr std::string_view FACTS[] = {"tt", "tt", "ttt", "utuM", "ttM", "t",
                                                 "ttu", "ttu", "tt", "", "t", "tt", "t", "tttb"};
    static_assert(std::size(FACTS) == std::variant_size_v<NavFact>);
    for (const char f : fields) {
      switch (f) {
        case 't':
          skip_text();
          break;
        case 'o':
          if (const std::uint8_t tag = u8(); tag == 1)
            skip_text();
          else if (tag != 0)
            throw DecodeFail{};
          break;
        case 'u':
          u32();
          break;
        case 'b':
          flag();
          break;
        case 'q':
          u64();
          break;
        case 'c':
          variant(3);
          break;
        case 'C':
          for (std::size_t n = count(MIN_CELL); n > 0; --n) {
            u32();
            if (variant(3) == 2)
              raw(u64());
            else
              skip_text();
          }
          break;
        case 'Q':
          shape(QUALIFIERS[variant(5)]);
          break;
        case 'M':
          shape(MOUNTS[variant(3)]);
          break;
        case 'L':
          for (std::size_t n = count(8); n > 0; --n) u64();
          break;
        case 'N': {
          std::string_view prev;
          for (std::size_t n = count(2 * MIN_TEXT), i = 0; i < n; ++i) {
            const std::string_view key = skip_text();
            if (i > 0 && !(prev < key)) canonical_ = false;
            prev = key;
            skip_text();
          }
          break;
        }
        default:  // 'F'
          for (std::size_t n = count(MIN_FACT); n > 0; --n) shape(FACTS[variant(std::size(FACTS))]);
          break;
      }
    }
  }
  std::string_view skip_text() {
    const std::string_view v = raw(u64());
    if (!vesk_core::json::is_valid_utf8(v)) throw DecodeFail{};
    return v;
  }
  void by_id(std::size_t min_value, std::string_view value) {
    const std::size_t n = count(8 + min_value);
    std::uint64_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t id = u64();
      if (i > 0 && id <= prev) canonical_ = false;
      prev = id;
      shape(value);
    }
  }
  void ascending_ids(std::size_t n) {
    std::uint64_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t id = u64();
      if (i > 0 && id <= prev) canonical_ = false;
      prev = id;
    }
  }

  bool canonical_ = true;
};

ParseCache Reader::cache(const std::shared_ptr<const LoadedFile>* keep) {
  ParseCache c;
  c.stamp = text();
  c.repo_canonical = text();
  c.go_modules = text();
  const std::size_t n = count(MIN_TEXT + 8 + MIN_TEXT);
  for (std::size_t i = 0; i < n; ++i) {
    std::string path = text();
    CacheEntry e;
    e.hash = u64();
    e.route = text();
    const std::size_t start = pos_;
    bool kept = false;
    if (keep) {
      Scan scan(in_, start);
      if (scan.check()) {
        e.encoded = EncodedParse{*keep, in_.substr(start, scan.pos() - start), 0, std::nullopt};
        pos_ = scan.pos();
        kept = true;
      }
    }
    if (!kept) e.parse = parse();
    c.entries.insert_or_assign(std::move(path), std::move(e));
  }
  return c;
}

ParseCache Reader::packed_cache(const std::shared_ptr<const LoadedFile>& keep, bool stored_digests, bool slices,
                                std::vector<std::string_view>* paths) {
  ParseCache c;
  c.stamp = text();
  c.repo_canonical = text();
  c.go_modules = text();
  const std::size_t n = count(MIN_PACKED_ENTRY);
  if (paths) paths->reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view path = text_view();
    if (paths) paths->push_back(path);
    // Each entry is read in its place in the map: an entry holds a whole
    // (empty) parse, which building it aside and moving it in walked member
    // by member twice. The writer's entries ascend, so each one's place is
    // the end; a path read again keeps its place and takes the later entry.
    CacheEntry& e = c.entries.try_emplace(c.entries.end(), std::string(path))->second;
    packed_entry_into(e, keep, stored_digests, slices);
  }
  return c;
}

CacheEntry Reader::packed_entry(const std::shared_ptr<const LoadedFile>& keep, bool stored_digests, bool slices) {
  CacheEntry e;
  packed_entry_into(e, keep, stored_digests, slices);
  return e;
}

void Reader::packed_entry_into(CacheEntry& e, const std::shared_ptr<const LoadedFile>& keep, bool stored_digests,
                               bool slices) {
  e.hash = u64();
  e.route.assign(text_view());
  const std::uint64_t unpacked = u64();
  const std::uint64_t digest = u64();
  const std::string_view bytes = raw(u64());
  // No parse encodes to nothing, and no block unpacks past LZ4's ratio.
  if (bytes.empty() || unpacked > MAX_RAW || unpacked > LZ4_MAX_RATIO * bytes.size()) throw DecodeFail{};
  e.encoded = EncodedParse{keep, bytes, unpacked, digest, stored_digests, slices};
}

constexpr std::string_view BODY_REASON = "body decode";

}  // namespace

struct LoadedFile {
  vesk_core::BigString frame;       // the whole file as read (empty when not kept)
  vesk_core::BigVector<char> body;  // the earlier layout: its decompressed body
  std::string held;                 // the current layout read without its file: the remainder
  std::string_view rest;            // a per-entry layout: the remainder the entries point into
  bool packed = false;              // a per-entry layout
  bool stored_digests = false;      // a per-entry layout with digests of the bytes as stored
  // A file a delta may be tied to (the current layout, kept whole): its
  // body's digest, its entries' paths in file order (in `rest`) and the keys
  // its body was made under.
  std::optional<std::uint64_t> body_digest;
  std::vector<std::string_view> paths;
  std::string repo_key;
  std::string go_key;
};

}  // namespace vesk_engine::cache::format

namespace vesk_engine::cache {

std::uint64_t ParseCache::loaded_length() const {
  return loaded && loaded->body_digest ? loaded->frame.size() : 0;
}

std::optional<std::uint64_t> ParseCache::loaded_digest() const {
  return loaded ? loaded->body_digest : std::nullopt;
}

void ParseCache::put_stored(std::string path, std::uint64_t hash, std::string route, StoredParse parse) {
  // The bytes are held as a file read would hold them: the entry is then one
  // kept as read, which a lookup checks and decodes and a save writes back
  // as it is.
  auto held = std::make_shared<format::LoadedFile>();
  held->held = std::move(parse.bytes);
  EncodedParse encoded;
  encoded.bytes = held->held;
  encoded.file = std::move(held);
  encoded.unpacked = parse.unpacked;
  encoded.digest = parse.digest;
  encoded.digest_of_stored = true;
  encoded.slices = true;
  entries.insert_or_assign(std::move(path), CacheEntry{hash, std::move(route), {}, std::move(encoded)});
  ++stored;
}

}  // namespace vesk_engine::cache

namespace vesk_engine::cache::format {

Frame classify_frame(std::string_view bytes, std::string_view build_stamp) {
  if (bytes.size() < 8) return Damaged{"no frame header"};
  const bool tied = bytes.substr(0, 8) == MAGIC_TIED;
  const bool slices = tied || bytes.substr(0, 8) == MAGIC_SLICED;
  const bool stored_digests = slices || bytes.substr(0, 8) == MAGIC_STORED_DIGEST;
  const bool packed = stored_digests || bytes.substr(0, 8) == MAGIC_PACKED;
  if (!packed && bytes.substr(0, 8) != MAGIC) {
    // The earlier layout: only its stamp is ever looked at.
    const std::uint64_t n = read_le64(bytes.data());
    if (n == 0 || n > 256 || bytes.size() - 8 < n) return Damaged{"no frame header"};
    const std::string_view stamp = bytes.substr(8, static_cast<std::size_t>(n));
    if (!printable_stamp(stamp) || stamp == build_stamp) return Damaged{"no frame header"};
    return Stale{std::string(stamp)};
  }
  if (bytes.size() < 16) return Damaged{"bad frame stamp"};
  const std::uint64_t n = read_le64(bytes.data() + 8);
  if (n == 0 || n > 256 || bytes.size() - 16 < n) return Damaged{"bad frame stamp"};
  const std::string_view stamp = bytes.substr(16, static_cast<std::size_t>(n));
  if (!printable_stamp(stamp)) return Damaged{"bad frame stamp"};
  if (stamp != build_stamp) return Stale{std::string(stamp)};
  std::string_view rest = bytes.substr(16 + static_cast<std::size_t>(n));
  std::optional<std::uint64_t> body_digest;
  if (tied) {
    if (rest.size() < 8) return Damaged{"truncated header"};
    body_digest = read_le64(rest.data());
    rest.remove_prefix(8);
  }
  return Fresh{rest, packed, stored_digests, slices, body_digest};
}

std::optional<std::uint64_t> tied_body_digest(std::string_view head, std::string_view build_stamp) {
  if (!head.starts_with(MAGIC_TIED)) return std::nullopt;
  const Frame f = classify_frame(head, build_stamp);
  const auto* fresh = std::get_if<Fresh>(&f);
  return fresh ? fresh->body_digest : std::nullopt;
}

std::expected<ParseCache, std::string> decode_body(std::string_view body) {
  try {
    Reader r(body);
    return r.cache(nullptr);  // trailing bytes are ignored
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
}

std::expected<FileParse, std::string> decode_parse(std::string_view bytes, bool slices) {
  std::expected<FileParse, std::string> out(std::in_place);
  if (!decode_parse_into(bytes, slices, *out)) out = std::unexpected(std::string(BODY_REASON));
  return out;
}

bool decode_parse_into(std::string_view bytes, bool slices, FileParse& out, std::size_t node_cell_room,
                       std::string_view file) {
  try {
    Reader r(bytes);
    if (slices) r.allow_slices();
    r.node_cell_room(node_cell_room);
    r.evidence_room(vesk_code_domain::evidence::completion_room_for(file));
    r.parse_into(out);
    return true;
  } catch (const DecodeFail&) {
    return false;
  }
}

std::expected<FileParse, std::string> decode_encoded(const EncodedParse& encoded) {
  std::expected<FileParse, std::string> out(std::in_place);
  if (!decode_encoded_into(encoded, *out)) out = std::unexpected(std::string(BODY_REASON));
  return out;
}

bool decode_encoded_into(const EncodedParse& encoded, FileParse& out, std::size_t node_cell_room,
                         std::string_view file) {
  std::string own;
  const std::optional<std::string_view> raw = checked_encoding(encoded, own);
  return raw && decode_parse_into(*raw, encoded.slices, out, node_cell_room, file);
}

std::expected<ParseCache, std::string> decode_fresh(const Fresh& fresh, std::string_view build_stamp,
                                                    vesk_core::BigString file) {
  return fresh.packed ? decode_packed_rest(fresh.rest, build_stamp, std::move(file), fresh.stored_digests, fresh.slices,
                                          fresh.body_digest)
                      : decode_rest(fresh.rest, build_stamp, std::move(file));
}

std::expected<ParseCache, std::string> decode_packed_rest(std::string_view rest, std::string_view build_stamp,
                                                          vesk_core::BigString file, bool stored_digests, bool slices,
                                                          std::optional<std::uint64_t> body_digest) {
  auto loaded = std::make_shared<LoadedFile>();
  loaded->packed = true;
  loaded->stored_digests = stored_digests;
  // The entries point into the remainder: inside the file when it is kept
  // (`rest` is its tail), else into a copy.
  const bool in_file = !file.empty() && rest.size() <= file.size() &&
                       rest.data() == file.data() + (file.size() - rest.size());
  if (in_file) {
    const std::size_t from = file.size() - rest.size();
    loaded->frame = std::move(file);
    loaded->rest = std::string_view(loaded->frame).substr(from);
  } else {
    loaded->held = std::string(rest);
    loaded->rest = loaded->held;
  }
  // Only a file kept whole has the length a delta is tied to.
  const bool tied = in_file && body_digest.has_value();
  std::shared_ptr<const LoadedFile> keep = loaded;
  ParseCache decoded;
  try {
    Reader r(loaded->rest);
    decoded = r.packed_cache(keep, stored_digests, slices, tied ? &loaded->paths : nullptr);
    if (r.left() != 0) return std::unexpected(std::string(BODY_REASON));
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  if (decoded.stamp != build_stamp) return std::unexpected(std::string("header and body stamps differ"));
  if (tied) {
    loaded->body_digest = body_digest;
    loaded->repo_key = decoded.repo_canonical;
    loaded->go_key = decoded.go_modules;
  }
  decoded.loaded = std::move(keep);
  return decoded;
}

std::expected<void, std::string> apply_delta(ParseCache& cache, vesk_core::BigString bytes,
                                             std::string_view build_stamp) {
  const LoadedFile* base = cache.loaded.get();
  if (!base || !base->body_digest) return std::unexpected(std::string("no cache file of the current layout"));
  const bool with_facts = std::string_view(bytes).starts_with(DELTA_MAGIC_FACTS);
  if (bytes.size() < 16 || !(with_facts || std::string_view(bytes).starts_with(DELTA_MAGIC)))
    return std::unexpected(std::string("no delta header"));
  const std::uint64_t n = read_le64(bytes.data() + 8);
  if (n == 0 || n > 256 || bytes.size() - 16 < n) return std::unexpected(std::string("bad delta stamp"));
  const std::string_view stamp = std::string_view(bytes).substr(16, static_cast<std::size_t>(n));
  if (stamp != build_stamp) return std::unexpected(std::string("made by another build"));
  const std::size_t tie_at = 16 + static_cast<std::size_t>(n);
  if (bytes.size() - tie_at < 24) return std::unexpected(std::string("truncated header"));
  const std::uint64_t base_digest = read_le64(bytes.data() + tie_at);
  const std::uint64_t base_length = read_le64(bytes.data() + tie_at + 8);
  const std::uint64_t rest_digest = read_le64(bytes.data() + tie_at + 16);
  if (base_digest != *base->body_digest || base_length != base->frame.size())
    return std::unexpected(std::string("made for another cache file"));
  auto delta = std::make_shared<LoadedFile>();
  delta->packed = true;
  delta->stored_digests = true;
  delta->frame = std::move(bytes);
  delta->rest = std::string_view(delta->frame).substr(tie_at + 24);
  if (stored_digest(delta->rest) != rest_digest) return std::unexpected(std::string(BODY_REASON));
  std::shared_ptr<const LoadedFile> keep = delta;
  std::vector<std::string_view> dropped;
  std::vector<std::pair<std::string_view, CacheEntry>> changed;
  std::optional<std::string_view> facts;
  try {
    Reader r(delta->rest);
    const std::size_t drops = r.count(MIN_TEXT);
    dropped.reserve(drops);
    for (std::size_t i = 0; i < drops; ++i) dropped.push_back(r.text_view());
    const std::size_t entries = r.count(MIN_PACKED_ENTRY);
    changed.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::string_view path = r.text_view();
      changed.emplace_back(path, r.packed_entry(keep, true, true));
    }
    // The facts store's bytes are the facts reader's to judge: a copy that
    // does not decode there leaves the facts file in use.
    if (with_facts) facts = r.raw(r.u64());
    if (r.left() != 0) return std::unexpected(std::string(BODY_REASON));
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  for (const std::string_view path : dropped)
    if (const auto found = cache.entries.find(path); found != cache.entries.end()) cache.entries.erase(found);
  for (auto& [path, e] : changed) cache.entries.insert_or_assign(std::string(path), std::move(e));
  cache.loaded_delta = std::move(keep);
  cache.delta_facts = facts;
  return {};
}

std::expected<ParseCache, std::string> decode_rest(std::string_view rest, std::string_view build_stamp,
                                                   vesk_core::BigString file) {
  if (rest.size() < 8) return std::unexpected(std::string("truncated header"));
  const std::uint64_t raw_len = read_le64(rest.data());
  const std::string_view block = rest.substr(8);
  const std::uint64_t c = block.size();
  // Both bounds are checked before anything is allocated.
  if (raw_len > MAX_RAW || raw_len > 64 * c)
    return std::unexpected(std::string("raw length out of bounds"));
  if (c == 0 || c > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
      raw_len > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
    return std::unexpected(std::string("lz4 body"));
  auto loaded = std::make_shared<LoadedFile>();
  std::shared_ptr<const LoadedFile> keep = loaded;
  try {
    loaded->body.resize(static_cast<std::size_t>(raw_len));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  const int got = LZ4_decompress_safe(block.data(), loaded->body.data(), static_cast<int>(c),
                                      static_cast<int>(raw_len));
  if (got < 0 || static_cast<std::uint64_t>(got) != raw_len) return std::unexpected(std::string("lz4 body"));
  ParseCache decoded;
  try {
    Reader r(std::string_view(loaded->body.data(), loaded->body.size()));
    decoded = r.cache(&keep);  // trailing bytes are ignored
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  if (decoded.stamp != build_stamp) return std::unexpected(std::string("header and body stamps differ"));
  // The file itself is not kept: a save never writes this layout back.
  (void)file;
  decoded.loaded = std::move(keep);
  return decoded;
}

std::optional<std::string_view> unchanged_since_load(const ParseCache& cache) {
  const LoadedFile* file = cache.loaded.get();
  // A file of an earlier layout is never what a save would write.
  if (!file || file->frame.empty() || !file->stored_digests) return std::nullopt;
  const std::string_view body = file->rest;
  Writer w;
  w.text(cache.stamp);
  w.text(cache.repo_canonical);
  w.text(cache.go_modules);
  w.u64(cache.entries.size());
  std::size_t at = 0;
  auto matches = [&] {
    if (body.substr(at, w.out.size()) != w.out) return false;
    at += w.out.size();
    return true;
  };
  if (!matches()) return std::nullopt;
  for (const auto& [path, e] : cache.entries) {
    w.out.clear();
    w.entry_head(path, e);
    w.u64(e.encoded.unpacked);
    w.u64(e.encoded.digest.value_or(0));
    w.u64(e.encoded.bytes.size());
    if (!matches() || e.encoded.file.get() != file || e.encoded.bytes.data() != body.data() + at)
      return std::nullopt;
    at += e.encoded.bytes.size();
  }
  if (at != body.size()) return std::nullopt;
  return std::string_view(file->frame);
}

std::string encode_parse(const FileParse& parse) {
  Writer w;
  w.sliced_parse(parse);
  return std::move(w.out);
}

StoredParse store_parse(const FileParse& parse) { return stored_from_raw(encode_parse(parse)); }

std::string encode_body(const ParseCache& cache) {
  Writer w;
  w.cache(cache);
  return std::move(w.out);
}

namespace {

using CacheItem = std::pair<const std::string, CacheEntry>;

// An entry read in a layout with digests of its bytes as stored: written back
// as the bytes it came with.
bool kept_as_read(const CacheEntry& e) {
  return e.is_encoded() && e.encoded.digest.has_value() && e.encoded.digest_of_stored;
}

// The entries a save packs anew (every one not kept as read: after an edit,
// the few files parsed again), packed once on the pool for whichever file the
// save writes.
struct Packing {
  std::vector<const CacheItem*> items;                    // in map order
  std::vector<std::pair<std::string, std::size_t>> out;   // each one's entry bytes and unpacked length
  std::size_t bytes = 0;                                  // their entry bytes together
};

Packing pack_fresh(const ParseCache& cache) {
  Packing p;
  for (const auto& kv : cache.entries)
    if (!kept_as_read(kv.second)) p.items.push_back(&kv);
  auto [packed, threads] = vesk_engine::parallel::par_map_ordered(p.items, [](const CacheItem* kv) {
    Writer e;
    const std::size_t unpacked = e.packed_entry(kv->first, kv->second);
    return std::make_pair(std::move(e.out), unpacked);
  });
  (void)threads;
  p.out = std::move(packed);
  for (const auto& [bytes, unpacked] : p.out) p.bytes += bytes.size();
  return p;
}

// Pieces of a file: bytes made for it (owned), loaded bytes lying anywhere,
// and heads written aside; runs of loaded bytes that lie in a row become one
// piece. Views are taken only once every owned string is in place.
class PieceList {
 public:
  explicit PieceList(FrameParts& f) : f_(f) {}

  void owned(std::string bytes) {
    pieces_.push_back({nullptr, f_.owned.size(), 0, bytes.size(), Piece::Owned});
    f_.owned.push_back(std::move(bytes));
  }
  void loaded(const char* at, std::size_t length) {
    if (length == 0) return;
    if (!pieces_.empty() && pieces_.back().from == Piece::Loaded && pieces_.back().at + pieces_.back().length == at)
      pieces_.back().length += length;
    else
      pieces_.push_back({at, 0, 0, length, Piece::Loaded});
  }
  void loose(std::string_view head) {
    pieces_.push_back({nullptr, 0, loose_.size(), head.size(), Piece::Loose});
    loose_.append(head);
  }
  // An entry kept as read: its head from the loaded file where the very same
  // bytes stand before its bytes there, else written aside.
  void kept_entry(Writer& head, std::string_view path, const CacheEntry& e, const LoadedFile* where) {
    const char* bytes = e.encoded.bytes.data();
    if (const std::size_t length = head_in_file(path, e, where)) {
      loaded(bytes - length, length + e.encoded.bytes.size());
      return;
    }
    head.out.clear();
    head.entry_head(path, e);
    head.u64(e.encoded.unpacked);
    head.u64(*e.encoded.digest);
    head.u64(e.encoded.bytes.size());
    loose(head.out);
    loaded(bytes, e.encoded.bytes.size());
  }
  // The length of the kept entry `e`'s head (path, hash, route, unpacked
  // length, digest, length) when exactly that head stands right before its
  // bytes in `where` (a file a save may have loaded), else 0. Compared field
  // by field where it lies: a save after an edit asks this of every entry,
  // and writing each head aside to compare it cost more than the rest of
  // the save's bookkeeping.
  static std::size_t head_in_file(std::string_view path, const CacheEntry& e, const LoadedFile* where) {
    if (!where || e.encoded.file.get() != where) return 0;
    const std::string_view route = e.route;
    const std::size_t length = 8 + path.size() + 8 + 8 + route.size() + 8 + 8 + 8;
    const std::string_view rest = where->rest;
    const char* bytes = e.encoded.bytes.data();
    if (bytes < rest.data() || e.encoded.bytes.size() > rest.size()) return 0;
    const std::size_t at = static_cast<std::size_t>(bytes - rest.data());
    if (at < length || at > rest.size() - e.encoded.bytes.size()) return 0;
    const char* p = bytes - length;
    const auto text_at = [&p](std::string_view t) {
      if (read_le64(p) != t.size() || std::memcmp(p + 8, t.data(), t.size()) != 0) return false;
      p += 8 + t.size();
      return true;
    };
    const auto u64_at = [&p](std::uint64_t v) {
      const bool same = read_le64(p) == v;
      p += 8;
      return same;
    };
    const bool same = text_at(path) && u64_at(e.hash) && text_at(route) && u64_at(e.encoded.unpacked) &&
                      u64_at(*e.encoded.digest) && u64_at(e.encoded.bytes.size());
    return same ? length : 0;
  }
  // The file's pieces, in order; the first `skip` bytes (its frame head) left
  // out of the digest returned, the stored_digest of the rest.
  std::uint64_t finish(std::size_t skip) {
    f_.owned.push_back(std::move(loose_));
    const std::string& loose = f_.owned.back();
    f_.parts.reserve(pieces_.size());
    for (const Piece& p : pieces_) {
      switch (p.from) {
        case Piece::Loaded:
          f_.parts.emplace_back(p.at, p.length);
          break;
        case Piece::Owned:
          f_.parts.emplace_back(f_.owned[p.owned]);
          break;
        case Piece::Loose:
          f_.parts.push_back(std::string_view(loose).substr(p.loose, p.length));
          break;
      }
      f_.size += p.length;
    }
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state.get());
    for (std::string_view part : f_.parts) {
      const std::size_t cut = std::min(skip, part.size());
      skip -= cut;
      part.remove_prefix(cut);
      if (!part.empty()) XXH3_64bits_update(state.get(), part.data(), part.size());
    }
    return XXH3_64bits_digest(state.get());
  }

 private:
  struct Piece {
    const char* at = nullptr;
    std::size_t owned = 0;
    std::size_t loose = 0;
    std::size_t length = 0;
    enum : std::uint8_t { Loaded, Owned, Loose } from = Loaded;
  };
  FrameParts& f_;
  std::vector<Piece> pieces_;
  std::string loose_;
};

// Writes `v` little-endian over the 8 bytes at `at`, in place: views of
// `out` stay good.
void patch_le64(std::string& out, std::size_t at, std::uint64_t v) {
  std::string le;
  le_bytes::append_le64(le, v);
  std::memcpy(out.data() + at, le.data(), 8);
}

bool valid_frame_stamp(std::string_view stamp) {
  return !stamp.empty() && stamp.size() <= 256 && printable_stamp(stamp);
}

std::expected<FrameParts, std::string> frame_parts(const ParseCache& cache, Packing& packing) {
  if (!valid_frame_stamp(cache.stamp)) return std::unexpected(std::string("cache stamp is not a valid frame stamp"));
  FrameParts f;
  Writer w;
  w.out.append(MAGIC_TIED);
  w.u64(cache.stamp.size());
  w.out.append(cache.stamp);
  const std::size_t digest_at = w.out.size();
  w.u64(0);  // the body's digest, once the body is made
  const std::size_t frame_head = w.out.size();
  w.text(cache.stamp);
  w.text(cache.repo_canonical);
  w.text(cache.go_modules);
  w.u64(cache.entries.size());  // std::map: already ascending by unsigned bytes
  std::size_t body_length = w.out.size() - frame_head;
  // An entry read in this layout goes back as the bytes it came with; only
  // the others are packed.
  f.owned.reserve(packing.out.size() + 2);
  PieceList pieces(f);
  pieces.owned(std::move(w.out));
  Writer head;
  std::size_t next_packed = 0;
  for (const auto& kv : cache.entries) {
    const CacheEntry& e = kv.second;
    if (!kept_as_read(e)) {
      auto& [bytes, unpacked] = packing.out[next_packed++];
      body_length += unpacked;
      pieces.owned(std::move(bytes));
      continue;
    }
    // Counted as packed_entry counts it: the head without the three lengths.
    head.out.clear();
    head.entry_head(kv.first, e);
    body_length += head.out.size() +
                   static_cast<std::size_t>(e.encoded.packed() ? e.encoded.unpacked : e.encoded.bytes.size());
    pieces.kept_entry(head, kv.first, e, cache.loaded.get());
  }
  patch_le64(f.owned[0], digest_at, pieces.finish(frame_head));
  f.body_length = body_length;
  return f;
}

// The entry of `path` kept exactly as the tied file `base` holds it.
bool as_in_base(std::string_view path, const CacheEntry& e, const LoadedFile* base) {
  return kept_as_read(e) && PieceList::head_in_file(path, e, base) != 0;
}

// Whether a delta against the cache's file may say what the cache holds: the
// file is of the current layout and the cache's stamp and keys are its.
bool delta_applies(const ParseCache& cache) {
  const LoadedFile* base = cache.loaded.get();
  return base && base->body_digest && valid_frame_stamp(cache.stamp) && base->repo_key == cache.repo_canonical &&
         base->go_key == cache.go_modules;
}

// The dropped paths and changed entries of a delta, without packing anything:
// (dropped paths in order, changed entries in map order).
std::pair<std::vector<std::string_view>, std::vector<const CacheItem*>> delta_of(const ParseCache& cache) {
  const LoadedFile* base = cache.loaded.get();
  std::vector<std::string_view> dropped;
  if (std::is_sorted(base->paths.begin(), base->paths.end())) {
    // The writer's order (a file written by hand may hold any): walked beside
    // the entries, which ascend the same way, rather than a lookup per path.
    auto entry = cache.entries.begin();
    for (const std::string_view path : base->paths) {
      while (entry != cache.entries.end() && std::string_view(entry->first) < path) ++entry;
      if (entry == cache.entries.end() || std::string_view(entry->first) != path) dropped.push_back(path);
    }
  } else {
    for (const std::string_view path : base->paths)
      if (!cache.entries.contains(path)) dropped.push_back(path);
    std::sort(dropped.begin(), dropped.end());
  }
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  std::vector<const CacheItem*> changed;
  for (const auto& kv : cache.entries)
    if (!as_in_base(kv.first, kv.second, base)) changed.push_back(&kv);
  return {std::move(dropped), std::move(changed)};
}

DeltaParts delta_parts(const ParseCache& cache, const std::vector<std::string_view>& dropped,
                       const std::vector<const CacheItem*>& changed, Packing& packing) {
  const LoadedFile* base = cache.loaded.get();
  DeltaParts d;
  d.base_digest = *base->body_digest;
  d.base_length = base->frame.size();
  d.changed = changed.size();
  d.dropped = dropped.size();
  FrameParts& f = d.frame;
  const std::optional<std::string_view> facts = cache.facts_kept();
  Writer w;
  w.out.append(facts ? DELTA_MAGIC_FACTS : DELTA_MAGIC);
  w.u64(cache.stamp.size());
  w.out.append(cache.stamp);
  w.u64(d.base_digest);
  w.u64(d.base_length);
  const std::size_t digest_at = w.out.size();
  w.u64(0);  // the digest of what follows, once it is made
  const std::size_t head_length = w.out.size();
  w.u64(dropped.size());
  for (const std::string_view path : dropped) w.text(path);
  w.u64(changed.size());
  f.owned.reserve(packing.out.size() + 2);
  PieceList pieces(f);
  pieces.owned(std::move(w.out));
  Writer head;
  std::size_t next_packed = 0;
  for (const CacheItem* kv : changed) {
    const CacheEntry& e = kv->second;
    if (kept_as_read(e)) {
      pieces.kept_entry(head, kv->first, e, cache.loaded_delta.get());
      continue;
    }
    // Packed entries come in map order, as the changed ones do.
    while (packing.items[next_packed] != kv) ++next_packed;
    auto& [bytes, unpacked] = packing.out[next_packed++];
    f.body_length += unpacked;
    pieces.owned(std::move(bytes));
  }
  if (facts) {
    Writer length;
    length.u64(facts->size());
    pieces.loose(length.out);
    pieces.loaded(facts->data(), facts->size());
  }
  patch_le64(f.owned[0], digest_at, pieces.finish(head_length));
  return d;
}

}  // namespace

std::expected<FrameParts, std::string> encode_frame_parts(const ParseCache& cache) {
  if (!valid_frame_stamp(cache.stamp)) return std::unexpected(std::string("cache stamp is not a valid frame stamp"));
  Packing packing = pack_fresh(cache);
  return frame_parts(cache, packing);
}

std::optional<DeltaParts> encode_delta_parts(const ParseCache& cache) {
  if (!delta_applies(cache)) return std::nullopt;
  auto [dropped, changed] = delta_of(cache);
  Packing packing = pack_fresh(cache);
  return delta_parts(cache, dropped, changed, packing);
}

std::expected<SaveParts, std::string> encode_save_parts(const ParseCache& cache, bool delta) {
  if (!valid_frame_stamp(cache.stamp)) return std::unexpected(std::string("cache stamp is not a valid frame stamp"));
  SaveParts out;
  if (delta && delta_applies(cache)) {
    auto [dropped, changed] = delta_of(cache);
    const std::uint64_t room = cache.loaded->frame.size() / DELTA_SHARE_DIVISOR;
    // What the delta holds besides the entries packed anew, known before any
    // packing: when that alone passes the delta's share, the whole file is
    // written without packing anything twice.
    std::uint64_t known = 0;
    for (const std::string_view path : dropped) known += 8 + path.size();
    for (const CacheItem* kv : changed)
      if (kept_as_read(kv->second)) known += kv->first.size() + kv->second.encoded.bytes.size();
    if (known <= room) {
      Packing packing = pack_fresh(cache);
      if (known + packing.bytes <= room) {
        DeltaParts d = delta_parts(cache, dropped, changed, packing);
        out.delta = DeltaParts{FrameParts{}, d.changed, d.dropped, d.base_length, d.base_digest};
        out.frame = std::move(d.frame);
        return out;
      }
      auto whole = frame_parts(cache, packing);
      if (!whole) return std::unexpected(std::move(whole.error()));
      out.frame = std::move(*whole);
      return out;
    }
  }
  auto whole = encode_frame_parts(cache);
  if (!whole) return std::unexpected(std::move(whole.error()));
  out.frame = std::move(*whole);
  return out;
}

std::expected<EncodedFrame, std::string> encode_frame(const ParseCache& cache) {
  auto parts = encode_frame_parts(cache);
  if (!parts) return std::unexpected(std::move(parts.error()));
  EncodedFrame f;
  f.bytes.reserve(parts->size);
  for (const std::string_view p : parts->parts) f.bytes.append(p);
  f.body_length = parts->body_length;
  return f;
}

// ---------------------------------------------------------------- build memo

namespace {

using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
using vesk_graph::types::ScopeNames;
using vesk_graph::types::SymbolTable;

template <class Map>
std::vector<const typename Map::value_type*> by_text_order(const Map& m) {
  std::vector<const typename Map::value_type*> sorted;
  sorted.reserve(m.size());
  for (const auto& kv : m) sorted.push_back(&kv);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return sorted;
}

template <class Out, class Names>
void put_names(BasicWriter<Out>& w, const Names& m) {
  const auto sorted = by_text_order(m);
  w.u64(sorted.size());
  for (const auto* kv : sorted) {
    w.text(kv->first);
    w.u64(kv->second.value);
  }
}

template <class Names = std::unordered_map<std::string, NodeId>>
Names get_names(Reader& r) {
  const std::size_t n = r.count(MIN_TEXT + 8);
  Names m;
  m.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string k = r.text();
    m.insert_or_assign(std::move(k), NodeId{r.u64()});
  }
  return m;
}

template <class Out>
void put_symbols(BasicWriter<Out>& w, const SymbolTable& s) {
  put_names(w, s.modules_by_qname);
  for (const auto* scoped : {&s.module_members, &s.type_methods, &s.interface_methods, &s.import_bindings})
    w.by_id(*scoped, [&](const ScopeNames& names) { put_names(w, names); });
  w.by_id(s.home_modules, [&](NodeId id) { w.u64(id.value); });
}

SymbolTable get_symbols(Reader& r) {
  SymbolTable s;
  s.modules_by_qname = get_names(r);
  for (auto* scoped : {&s.module_members, &s.type_methods, &s.interface_methods, &s.import_bindings})
    r.by_id(*scoped, 8, [&] { return get_names<ScopeNames>(r); });
  r.by_id(s.home_modules, 8, [&] { return NodeId{r.u64()}; });
  return s;
}

template <class Out>
void put_repo_graph(BasicWriter<Out>& w, const RepoGraph& g) {
  w.u64(g.repo.value);
  w.nodes_edges(g.nodes, g.edges);
  w.nav(g.nav);
  put_symbols(w, g.symbols);
  w.calls_unresolved(g.calls, g.unresolved);
  w.id_set(g.properties);
}

RepoGraph decode_repo_graph(std::string_view bytes, std::size_t evidence_room) {
  Reader r(bytes);
  RepoGraph g;
  g.repo.value = r.u64();
  r.list_into(g.nodes, MIN_NODE, [&](Node& n) { r.node_into(n); });
  r.list_into(g.edges, MIN_EDGE, [&](Edge& e) { r.edge_into(e, evidence_room); });
  r.nav_into(g.nav);
  g.symbols = get_symbols(r);
  r.list_to(g.calls, MIN_CALL, [&] { r.call_to(g.calls); });
  r.list_to(g.unresolved, MIN_UNRESOLVED, [&] { r.unresolved_to(g.unresolved); });
  g.properties = r.id_set();
  if (r.left() != 0) throw DecodeFail{};
  return g;
}

}  // namespace

void encode_graph_body_into(vesk_core::BigString& out, const MergedGraph& graph,
                            std::span<const std::string> parse_errors) {
  BasicWriter<vesk_core::BigString> w;
  w.out = std::move(out);
  w.u64(graph.repos.size());
  // Each repository graph is preceded by its length so that a read can decode
  // them apart. A lone graph (every one-repository build) is written in
  // place, its length filled in after; several encode independently on the
  // pool and are copied in.
  if (graph.repos.size() == 1) {
    const std::size_t length_at = w.out.size();
    w.u64(0);
    put_repo_graph(w, graph.repos.front());
    const std::uint64_t length = w.out.size() - length_at - 8;
    le_bytes::store_le64(w.out.data() + length_at, length);
  } else {
    auto [parts, threads] = vesk_engine::parallel::par_map_ordered(graph.repos, [](const RepoGraph& g) {
      BasicWriter<vesk_core::BigString> part;
      put_repo_graph(part, g);
      return std::move(part.out);
    });
    (void)threads;
    std::size_t total = w.out.size() + 64;
    for (const auto& p : parts) total += p.size() + 8;
    w.out.reserve(total);
    for (const auto& p : parts) w.text(p);
  }
  w.template list<Edge>(graph.cross_edges, [&](const Edge& e) { w.edge(e); });
  w.u64(graph.pass_undo.size());
  for (const auto& [id, confidence] : graph.pass_undo) {
    w.u64(id.value);
    w.u32(static_cast<std::uint32_t>(confidence));
  }
  w.template list<std::string>(parse_errors, [&](const std::string& e) { w.text(e); });
  out = std::move(w.out);
}

std::string encode_graph_body(const MergedGraph& graph, std::span<const std::string> parse_errors) {
  vesk_core::BigString out;
  encode_graph_body_into(out, graph, parse_errors);
  return std::string(out);
}

std::expected<GraphBody, std::string> decode_graph_body(std::string_view body, BodyUse use) {
  // A finished graph's evidence is complete: room for the passes to complete
  // it in place would only be more fresh heap to fault in.
  const std::size_t evidence_room =
      use == BodyUse::Finished ? 0 : vesk_code_domain::evidence::COMPLETION_ROOM;
  try {
    Reader r(body);
    std::vector<std::string_view> parts(r.count(8));
    for (std::string_view& p : parts) p = r.raw(r.u64());
    GraphBody out;
    r.list_into(out.graph.cross_edges, MIN_EDGE, [&](Edge& e) { r.edge_into(e, evidence_room); });
    out.graph.pass_undo = r.list(12, [&] {
      const NodeId id{r.u64()};
      return std::make_pair(id, r.confidence());
    });
    out.parse_errors = r.list(MIN_TEXT, [&] { return r.text(); });
    if (r.left() != 0) return std::unexpected(std::string("trailing bytes"));
    // Decoding allocates every node, cell and map entry afresh, about one and
    // a half times the encoded bytes in all. Several graphs, each perhaps too
    // small for advice of its own, may all decode on this thread.
    if (parts.size() > 1) vesk_core::advise_heap_for(body.size() + body.size() / 2);
    auto decode_part = [evidence_room](std::string_view p) -> std::optional<RepoGraph> {
      try {
        vesk_core::advise_heap_for(p.size() + p.size() / 2);
        return decode_repo_graph(p, evidence_room);
      } catch (const DecodeFail&) {
        return std::nullopt;
      }
    };
    // A lone graph, or a body of a few MiB, is decoded on this thread:
    // handing it to the pool would start the pool (its threads and their
    // heaps cost a fresh process several times what such a decode does, and
    // a served build needs the pool for nothing else), and the graphs would
    // land in the workers' fresh heaps.
    constexpr std::size_t DECODE_HERE_BYTES = std::size_t{4} << 20;
    std::vector<std::optional<RepoGraph>> graphs;
    if (parts.size() == 1 || body.size() <= DECODE_HERE_BYTES)
      for (const std::string_view p : parts) graphs.push_back(decode_part(p));
    else
      graphs = vesk_engine::parallel::par_map_ordered(parts, [&](std::string_view p) { return decode_part(p); }).first;
    out.graph.repos.reserve(graphs.size());
    for (auto& g : graphs) {
      if (!g) return std::unexpected(std::string("repository graph does not decode"));
      out.graph.repos.push_back(std::move(*g));
    }
    return out;
  } catch (const DecodeFail&) {
    return std::unexpected(std::string("body does not decode"));
  }
}

}  // namespace vesk_engine::cache::format
