#pragma once
// Nodes, edges and their cells in the parse cache's and the build memo's
// records (see codec_fields.h). A cell is its kind, its payload's tag (its
// PayloadKind: 0 text, 1 JSON, 2 bytes) and the payload (length, bytes); in a
// parse of the current layout, a text cell after the first node may instead be
// a slice (tag 3: start, length) of the parse's base text, the longest text of
// the first node's cells. Function and class bodies repeat their module's
// source; as slices they are neither unpacked nor checked as UTF-8 again, only
// copied. A cell list is read in its place with the room its record asks for:
// a node's for the cells a pass adds, an edge's evidence records for their
// completion.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/codec_fields.h"
#include "vesk/core/ids.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::cache::codec {
namespace {

using vesk_core::Cell;
using vesk_core::Edge;
using vesk_core::Node;

// A cell payload's tag for a text given as a slice of the parse's base text.
inline constexpr std::uint32_t SLICE_TAG = 3;
// Shorter texts are written out: a slice saves little there, and the writer
// would search the base for every one of them.
inline constexpr std::size_t MIN_SLICE = 64;
// A parse whose texts are not found in its base this many times stops looking:
// each miss scans the whole base.
inline constexpr unsigned SLICE_MISSES = 16;
// The longest needle the C library's memmem looks for without preparing
// tables over the whole of it.
inline constexpr std::size_t LEAD_NEEDLE_MAX = 256;
// A cell's kind, tag and the eight bytes after them (a length, or a slice's start).
inline constexpr std::size_t MIN_CELL = 4 + 4 + 8;

// ---------------------------------------------------------------- checked copies

// Texts of this many bytes or more are checked as UTF-8 in the pass that
// copies them (see append_checked). Below it the check and the copy are each
// a few instructions; and a string built at a length under twice its local
// room would be given that doubled room by a sized overwrite.
inline constexpr std::size_t COPY_CHECKED = 32;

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

inline bool copy_ascii_16(char* to, const char* from, std::size_t n) { return copy_ascii_by<Lanes16>(to, from, n); }

#if defined(__x86_64__)
using Lanes32 = std::uint64_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] inline bool copy_ascii_32(char* to, const char* from, std::size_t n) {
  return copy_ascii_by<Lanes32>(to, from, n);
}

// Whether the processor has 32-byte integer registers: asked once, as the
// module is loaded. (A clone chosen by the loader would be called through the
// module's table of resolved calls, whose pages a fresh process then touches
// for it alone: a few page faults, on a small rebuild more than the copy saves.)
inline const bool WIDE_LANES = [] {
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
inline bool utf8_around_ascii_blocks(std::string_view s) {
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

// A cell payload still in the input that becomes the payload it initialises.
struct PayloadIn {
  vesk_core::PayloadKind kind;
  std::string_view bytes;
  operator vesk_core::CellPayload() const { return vesk_core::CellPayload(kind, TextIn{bytes}); }
};

// ---------------------------------------------------------------- writing

// Where `t` first stands in `hay`, as memmem finds it. For a text longer
// than its short-needle search takes, memmem first prepares tables over the
// whole text, which cost far more than the search when the text stands near
// where it starts (a class's source at the top of its module's): such a
// text is looked for by its first LEAD bytes, each place they stand checked
// whole; after LEAD_TRIES places that do not hold it, memmem goes on from
// there, so the search stays linear.
inline std::optional<std::size_t> first_place(std::string_view hay, std::string_view t) {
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

// Where `t` stands in the writer's base, if anywhere. Nodes come mostly in
// source order, so the search starts where the last text was found and wraps.
template <class Out>
std::optional<std::size_t> in_base(Encoder<Out>& w, std::string_view t) {
  auto& s = w.slices;
  if (s.misses >= SLICE_MISSES || t.size() > s.base.size()) return std::nullopt;
  if (const auto at = first_place(s.base.substr(s.hint), t)) {
    s.hint += *at;
    return s.hint;
  }
  const std::size_t before = std::min(s.base.size(), s.hint + t.size() - 1);
  if (const auto at = first_place(s.base.substr(0, before), t)) {
    s.hint = *at;
    return s.hint;
  }
  ++s.misses;
  return std::nullopt;
}

// The base text: the longest text payload of the first node's cells (the
// first of equal ones), as the reader picks it. Only cells of its kind are
// looked for in it.
template <class Out>
void pick_base(Encoder<Out>& w, const Node& first) {
  const Cell* best = nullptr;
  for (const Cell& c : first.cells)
    if (c.payload.kind == vesk_core::PayloadKind::Text && (!best || c.payload.data.size() > best->payload.data.size()))
      best = &c;
  if (!best) return;
  w.slices.base = best->payload.data;
  w.slices.kind = best->kind.value;
  w.slices.hint = 0;
  w.slices.misses = 0;
}

template <class Out>
void put_cell(Encoder<Out>& w, const Cell& c) {
  w.u32(c.kind.value);
  if (c.kind.value == w.slices.kind && c.payload.kind == vesk_core::PayloadKind::Text &&
      c.payload.data.size() >= MIN_SLICE && !w.slices.base.empty()) {
    if (const auto at = in_base(w, c.payload.data)) {
      w.u32(SLICE_TAG);
      w.u64(*at);
      w.u64(c.payload.data.size());
      return;
    }
  }
  w.u32(static_cast<std::uint32_t>(c.payload.kind));
  w.text(c.payload.data);  // Bytes: count then bytes, the same layout as a text
}

// ---------------------------------------------------------------- reading

// A slice of the base text (its start held already). The base is valid
// UTF-8, so a slice is too when it neither starts nor ends inside a character.
inline std::string_view read_slice(Decoder& r) {
  const std::string_view base = r.slices.base;
  if (!r.slices.picked) decode_fail();
  const std::uint64_t at = r.held_u64();
  const std::uint64_t n = r.u64();
  if (at > base.size() || n > base.size() - at) decode_fail();
  const auto inside = [&](std::uint64_t i) {
    return i < base.size() && (static_cast<unsigned char>(base[static_cast<std::size_t>(i)]) & 0xC0) == 0x80;
  };
  if (inside(at) || inside(at + n)) decode_fail();
  return base.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
}

// A cell's payload bytes after its kind: a text (or JSON), raw bytes, or a
// slice of the base text; still in the input. A text's bytes are not
// checked here (`unchecked` set): read_cells checks them as it copies them,
// before it reads the next cell. So a text taken as the base is checked
// before any slice of it is cut. Its tag and the eight bytes after it (a
// length, or a slice's start) are held already (see read_cells).
[[gnu::always_inline]] inline std::string_view read_payload(Decoder& r, vesk_core::PayloadKind& kind,
                                                            bool& unchecked) {
  switch (r.held_variant(r.slices.allowed ? 4 : 3)) {
    case 0: {
      kind = vesk_core::PayloadKind::Text;
      unchecked = true;
      const std::string_view v = r.raw(r.held_u64());
      if (r.slices.picking && v.size() > r.slices.base.size()) r.slices.base = v;
      return v;
    }
    case 1:
      kind = vesk_core::PayloadKind::Json;
      unchecked = true;
      return r.raw(r.held_u64());
    case 2:
      kind = vesk_core::PayloadKind::Bytes;
      return r.raw(r.held_u64());
    default:
      kind = vesk_core::PayloadKind::Text;
      return read_slice(r);
  }
}

// A cell list (its count held already) read into `out` (empty), with room
// for `cell_room` cells more and each EVIDENCE text with `evidence_room`
// spare bytes. Each payload is built once, at its length, straight from the
// input.
inline void read_cells(Decoder& r, std::vector<Cell>& out, std::size_t evidence_room, std::size_t cell_room) {
  const std::size_t n = r.held_count(MIN_CELL);
  out.reserve(n + cell_room);
  for (std::size_t i = 0; i < n; ++i) {
    // Every cell takes at least MIN_CELL bytes: its kind, its tag and the
    // eight bytes after them.
    r.need(MIN_CELL);
    const vesk_core::CellTypeId kind{r.held_u32()};
    vesk_core::PayloadKind payload_kind{};
    bool unchecked = false;
    const std::string_view bytes = read_payload(r, payload_kind, unchecked);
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

// ---------------------------------------------------------------- the kinds

// A cell list: a count, then each cell as above.
template <>
struct Wire<std::vector<Cell>> : LengthFirst {
  template <class Enc>
  static void put(Enc& w, const std::vector<Cell>& cells) {
    w.u64(cells.size());
    for (const Cell& c : cells) put_cell(w, c);
  }
  // A node's cells get room for the cells a pass adds; an edge's evidence
  // records, room for their completion.
  template <std::size_t Held, class In>
  static void get(Decoder& r, std::vector<Cell>& cells) {
    static_assert(Held >= 8);
    if constexpr (std::is_same_v<In, Node>)
      read_cells(r, cells, 0, r.node_cell_room);
    else
      read_cells(r, cells, r.evidence_room, 0);
  }
  static void skip(Scanner& s) {
    for (std::size_t n = s.count(MIN_CELL); n > 0; --n) {
      s.u32();
      if (s.variant(3) == 2)
        s.raw(s.u64());
      else
        s.text_view();
    }
  }
};

template <>
struct Layout<Node> {
  static constexpr auto fields = std::tuple(&Node::id, &Node::repo, &Node::confidence, &Node::cells);
};

template <>
struct Layout<Edge> {
  static constexpr auto fields = std::tuple(&Edge::from, &Edge::to, &Edge::category, &Edge::confidence, &Edge::cells);
};

// A node list: a count, then each node; its first node's longest text is the
// base of the slices after it (when the writer slices and the reader allows
// them).
template <>
struct Wire<std::vector<Node>> : LengthFirst {
  template <class Enc>
  static void put(Enc& w, const std::vector<Node>& nodes) {
    w.u64(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      w.put(nodes[i]);
      if (i == 0 && w.slices.slicing) pick_base(w, nodes[0]);
    }
  }
  template <std::size_t Held, class In>
  static void get(Decoder& r, std::vector<Node>& nodes) {
    static_assert(Held >= 8);
    const std::size_t n = r.held_count(Wire<Node>::least);
    nodes.reserve(n);
    r.slices.base = {};
    r.slices.picked = false;
    for (std::size_t i = 0; i < n; ++i) {
      r.slices.picking = r.slices.allowed && i == 0;
      r.get(nodes.emplace_back());
      if (r.slices.picking) r.slices.picked = true;
      r.slices.picking = false;
    }
  }
  static void skip(Scanner& s) {
    for (std::size_t n = s.count(Wire<Node>::least); n > 0; --n) s.skip<Node>();
  }
};

}  // namespace
}  // namespace vesk_engine::cache::codec
