#pragma once
// The records of a cached parse and of the build memo, field by field. Each
// record's fields are one list, Layout<R>::fields: member pointers in the order
// the fields stand in the bytes. The writer (Encoder), the reader (Decoder),
// the check of an earlier layout's canonical form (Scanner) and the bounds a
// count is checked against all walk that one list, so no field can be written
// one way and read another. Each kind of field (an integer, a text, an
// optional, a list, a variant of records, a map) has its layout here once,
// both directions side by side (Wire<T>); the record families' lists and
// their own kinds are in codec_cells.h (nodes, edges, cells), codec_calls.h
// (calls and references), codec_imports.h (imports and exports) and
// codec_nav.h (the navigation maps and facts).
//
// Every collection without an order of its own is written in one fixed order,
// so that equal records give equal bytes; the reader accepts any order, a
// repeated key taking the later value, and checks every count against the
// bytes left before allocating.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "cache/codec_bytes.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"
#include "vesk/core/node_map.h"

namespace vesk_engine::cache::codec {
namespace {

using vesk_core::NodeId;

// The fields of record R in the order they stand in the bytes: a tuple of
// member pointers, `static constexpr auto fields = std::tuple(&R::a, &R::b);`.
template <class R>
struct Layout;

template <class T>
concept Record = requires { Layout<T>::fields; };

// How a value of kind T stands in the bytes. Each kind gives:
//   head   the bytes every encoding of it starts with, checked at once with
//          the fixed-width fields before it;
//   fixed  whether those are the whole of it;
//   least  the fewest bytes it takes, which bounds a count of such values;
//   put(w, x)            writes x;
//   get<Held, In>(r, x)  reads into x, a value as its default constructor
//                        made it, with its first Held bytes (at least `head`)
//                        checked already; In is the record x is a field of;
//   take<Held>(r)        (texts and integers) reads one whole, still in the
//                        input, to be made where it goes;
//   skip(s)              passes over one, judging whether it is canonical.
template <class T>
struct Wire;

template <class M>
struct member_type;
template <class C, class T>
struct member_type<T C::*> {
  using type = T;
};

template <class R, std::size_t... I>
auto field_types_of(std::index_sequence<I...>)
    -> std::tuple<typename member_type<std::remove_cv_t<std::tuple_element_t<
        I, std::remove_cv_t<decltype(Layout<R>::fields)>>>>::type...>;
// The types of R's fields, in order, as a std::tuple.
template <class R>
using FieldTypes = decltype(field_types_of<R>(
    std::make_index_sequence<std::tuple_size_v<std::remove_cv_t<decltype(Layout<R>::fields)>>>{}));

// The head of a run of fields: the fixed-width ones up to the first of
// variable length, and that one's head.
template <class... F>
constexpr std::size_t run_head() {
  constexpr std::size_t heads[] = {Wire<F>::head..., 0};
  constexpr bool fixed[] = {Wire<F>::fixed..., false};
  std::size_t n = 0;
  for (std::size_t i = 0; i < sizeof...(F); ++i) {
    n += heads[i];
    if (!fixed[i]) break;
  }
  return n;
}

template <class Fields>
struct RunOf;
template <class... F>
struct RunOf<std::tuple<F...>> {
  static constexpr std::size_t head = run_head<F...>();
  static constexpr std::size_t least = (std::size_t{0} + ... + Wire<F>::least);
  static constexpr bool fixed = (true && ... && Wire<F>::fixed);
};

// Calls `f` with references to x's fields (const ones for a const x), in order.
template <class R, class X, class F>
[[gnu::always_inline]] inline void with_fields(X& x, F&& f) {
  constexpr auto& fields = Layout<R>::fields;
  [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    f(x.*std::get<I>(fields)...);
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>>{});
}

// Calls `f.template operator()<F>()` for each of R's field types, in order.
template <class R, class F>
inline void with_field_types(F&& f) {
  [&]<class... T>(std::type_identity<std::tuple<T...>>) {
    (f.template operator()<T>(), ...);
  }(std::type_identity<FieldTypes<R>>{});
}

// ---------------------------------------------------------------- visitors

// The cell kind (vesk_core::CellTypeId) no base text has.
inline constexpr std::uint32_t NO_BASE_KIND = 0xFFFFFFFFu;

// Writes records. `Out`: a std::string, or the memo's BigString.
template <class Out>
class Encoder : public ByteWriter<Out> {
 public:
  template <class T>
  [[gnu::always_inline]] void put(const T& x) {
    Wire<T>::put(*this, x);
  }

  // Text slices (codec_cells.h): while `slicing`, a node list takes its first
  // node's longest text as the base, and a later text cell of the base's kind
  // that stands in it is written as a slice of it.
  struct {
    bool slicing = false;
    std::string_view base;
    std::uint32_t kind = NO_BASE_KIND;
    std::size_t hint = 0;    // where the last text was found
    unsigned misses = 0;     // texts not found in the base so far
  } slices;
};

// Reads records in their places. Every value it reads into is as its default
// constructor made it (a fresh element of a list, entry of a map or record of
// a variant): a text or a variant is made in place over it.
class Decoder : public ByteReader {
 public:
  using ByteReader::ByteReader;

  // One whole value into `x`, as its default constructor made it.
  template <class T>
  [[gnu::always_inline]] void get(T& x) {
    run<0, void>(x);
  }

  // A run of fields of record In, read in order, the first Held bytes checked
  // already: the fixed-width fields up to the first of
  // variable length (and its head) are checked against the bytes left in one
  // step, then read without a check of their own.
  template <std::size_t Held, class In>
  [[gnu::always_inline]] void run() {}
  template <std::size_t Held, class In, class F, class... Rest>
  [[gnu::always_inline]] void run(F& f, Rest&... rest) {
    constexpr std::size_t want = run_head<F, Rest...>();
    if constexpr (Held < want) {
      need(want);
      run_held<want, In>(f, rest...);
    } else {
      run_held<Held, In>(f, rest...);
    }
  }

  // Text slices (codec_cells.h): allowed in the parses read from here on;
  // the base is the longest text of the first node of a node list.
  struct {
    bool allowed = false;
    bool picking = false;  // reading the first node's cells
    bool picked = false;   // the first node is read
    std::string_view base;  // in the input: checked once, sliced from then on
  } slices;
  // Each node read gets room for this many cells more than it holds.
  std::size_t node_cell_room = 0;
  // Each evidence record of an edge read gets this many spare bytes, for its
  // completion in place.
  std::size_t evidence_room = vesk_code_domain::evidence::COMPLETION_ROOM;

 private:
  template <std::size_t Held, class In, class F, class... Rest>
  [[gnu::always_inline]] void run_held(F& f, Rest&... rest) {
    Wire<F>::template get<Held, In>(*this, f);
    if constexpr (sizeof...(Rest) > 0) {
      if constexpr (Wire<F>::fixed)
        run<Held - Wire<F>::head, In>(rest...);
      else
        run<0, In>(rest...);
    }
  }
};

// Walks encoded records by the reader's rules without building anything:
// fails on exactly the bytes the reader fails on, and tells whether they are
// the writer's canonical form (every map and set strictly ascending).
class Scanner : public ByteReader {
 public:
  using ByteReader::ByteReader;

  template <class T>
  void skip() {
    Wire<T>::skip(*this);
  }
  // Notes the key of entry `i` of a map or set, after `prev`.
  template <class K>
  void ascending(std::size_t i, const K& prev, const K& key) {
    if (i > 0 && !(prev < key)) canonical = false;
  }

  bool canonical = true;
};

// The measures of a kind of N bytes, always.
template <std::size_t N>
struct FixedWidth {
  static constexpr std::size_t head = N, least = N;
  static constexpr bool fixed = true;
};

// The measures of a kind whose encoding starts with a 64-bit count or length
// (a text, a list, a map, a set): that alone is its head and its shortest form.
struct LengthFirst {
  static constexpr std::size_t head = 8, least = 8;
  static constexpr bool fixed = false;
};

// ---------------------------------------------------------------- integers

// A fixed-width integer of N bytes, as `T` holds it.
template <class T, std::size_t N>
struct IntWire : FixedWidth<N> {
  static_assert(N == 4 || N == 8);
  static std::uint64_t wide(const T& x) {
    if constexpr (std::is_integral_v<T>)
      return x;
    else
      return x.value;
  }
  template <class Enc>
  static void put(Enc& w, const T& x) {
    if constexpr (N == 4)
      w.u32(static_cast<std::uint32_t>(wide(x)));
    else
      w.u64(wide(x));
  }
  template <std::size_t Held, class In>
  [[gnu::always_inline]] static void get(Decoder& r, T& x) {
    static_assert(Held >= N);
    std::uint64_t v;
    if constexpr (N == 4)
      v = r.held_u32();
    else
      v = r.held_u64();
    if constexpr (std::is_integral_v<T>)
      x = static_cast<T>(v);
    else
      x.value = static_cast<decltype(x.value)>(v);
  }
  template <std::size_t Held>
  [[gnu::always_inline]] static T take(Decoder& r) {
    T x{};
    get<Held, void>(r, x);
    return x;
  }
  static void skip(Scanner& s) {
    if constexpr (N == 4)
      s.u32();
    else
      s.u64();
  }
};

template <>
struct Wire<std::uint32_t> : IntWire<std::uint32_t, 4> {};
template <>
struct Wire<std::uint64_t> : IntWire<std::uint64_t, 8> {};
template <>
struct Wire<vesk_core::NodeId> : IntWire<vesk_core::NodeId, 8> {};
template <>
struct Wire<vesk_core::RepoId> : IntWire<vesk_core::RepoId, 8> {};
template <>
struct Wire<vesk_core::NodeKindId> : IntWire<vesk_core::NodeKindId, 4> {};
template <>
struct Wire<vesk_core::EdgeCategoryId> : IntWire<vesk_core::EdgeCategoryId, 4> {};

// A 32-bit 0 or 1.
template <>
struct Wire<bool> : FixedWidth<4> {
  template <class Enc>
  static void put(Enc& w, bool x) {
    w.u32(x ? 1 : 0);
  }
  template <std::size_t Held, class In>
  static void get(Decoder& r, bool& x) {
    static_assert(Held >= 4);
    x = r.held_variant(2) == 1;
  }
  static void skip(Scanner& s) { s.variant(2); }
};

// Its 32-bit index.
template <>
struct Wire<vesk_core::Confidence> : FixedWidth<4> {
  template <class Enc>
  static void put(Enc& w, vesk_core::Confidence x) {
    w.u32(static_cast<std::uint32_t>(x));
  }
  template <std::size_t Held, class In>
  [[gnu::always_inline]] static void get(Decoder& r, vesk_core::Confidence& x) {
    static_assert(Held >= 4);
    x = static_cast<vesk_core::Confidence>(r.held_variant(3));
  }
  static void skip(Scanner& s) { s.variant(3); }
};

// ---------------------------------------------------------------- texts

// Its length, then its bytes (UTF-8); read as a string or as a view.
struct TextWire : LengthFirst {
  template <class Enc, class Text>
  static void put(Enc& w, const Text& x) {
    w.text(x);
  }
  static void skip(Scanner& s) { s.text_view(); }
};

// A text read into a string of its own.
template <>
struct Wire<std::string> : TextWire {
  template <std::size_t Held, class In>
  [[gnu::always_inline]] static void get(Decoder& r, std::string& x) {
    place_text(x, take<Held>(r).bytes);
  }
  template <std::size_t Held>
  [[gnu::always_inline]] static TextIn take(Decoder& r) {
    static_assert(Held >= 8);
    return TextIn{r.text_view_of(r.held_u64())};
  }
};

// A text read as a view of it in the input (checked as UTF-8).
template <>
struct Wire<std::string_view> : TextWire {
  template <std::size_t Held, class In>
  static void get(Decoder& r, std::string_view& x) {
    static_assert(Held >= 8);
    x = r.text_view_of(r.held_u64());
  }
};

// ---------------------------------------------------------------- optionals

// A byte 0 (absent) or 1, then the value.
template <class T>
struct Wire<std::optional<T>> {
  static constexpr std::size_t head = 1, least = 1;
  static constexpr bool fixed = false;
  template <class Enc>
  static void put(Enc& w, const std::optional<T>& x) {
    if (!x) {
      w.u8(0);
      return;
    }
    w.u8(1);
    w.put(*x);
  }
  template <std::size_t Held, class In>
  [[gnu::always_inline]] static void get(Decoder& r, std::optional<T>& x) {
    static_assert(Held >= 1);
    switch (r.held_u8()) {
      case 0:
        return;
      case 1:
        r.run<0, In>(x.emplace());
        return;
      default:
        decode_fail();
    }
  }
  static void skip(Scanner& s) {
    switch (s.u8()) {
      case 0:
        return;
      case 1:
        s.skip<T>();
        return;
      default:
        decode_fail();
    }
  }
};

// ---------------------------------------------------------------- lists

// A count, then each element.
template <class T>
struct Wire<std::vector<T>> : LengthFirst {
  template <class Enc>
  static void put(Enc& w, std::span<const T> x) {
    w.u64(x.size());
    for (const T& e : x) w.put(e);
  }
  // Each element read in its place at the end of the list.
  template <std::size_t Held, class In>
  static void get(Decoder& r, std::vector<T>& x) {
    static_assert(Held >= 8);
    const std::size_t n = r.held_count(Wire<T>::least);
    x.reserve(n);
    for (std::size_t i = 0; i < n; ++i) r.run<0, In>(x.emplace_back());
  }
  static void skip(Scanner& s) {
    for (std::size_t n = s.count(Wire<T>::least); n > 0; --n) s.skip<T>();
  }
};

// ---------------------------------------------------------------- records

// Its fields, in the order of its Layout.
template <Record R>
struct Wire<R> {
  using Run = RunOf<FieldTypes<R>>;
  static constexpr std::size_t head = Run::head, least = Run::least;
  static constexpr bool fixed = Run::fixed;
  template <class Enc>
  static void put(Enc& w, const R& x) {
    with_fields<R>(x, [&](const auto&... f) { (w.put(f), ...); });
  }
  template <std::size_t Held, class In>
  [[gnu::always_inline]] static void get(Decoder& r, R& x) {
    with_fields<R>(x, [&](auto&... f) __attribute__((always_inline)) { r.run<Held, R>(f...); });
  }
  static void skip(Scanner& s) {
    with_field_types<R>([&]<class F>() { s.skip<F>(); });
  }
};

// A pair: its first, then its second.
template <class A, class B>
struct Layout<std::pair<A, B>> {
  static constexpr auto fields = std::tuple(&std::pair<A, B>::first, &std::pair<A, B>::second);
};

// Its 32-bit index, then the fields of the record it holds.
template <Record... A>
struct Wire<std::variant<A...>> {
  static constexpr std::size_t head = 4 + std::min({Wire<A>::head...});
  static constexpr std::size_t least = 4 + std::min({Wire<A>::least...});
  static constexpr bool fixed = false;
  using Alternatives = std::make_index_sequence<sizeof...(A)>;

  template <class Enc>
  static void put(Enc& w, const std::variant<A...>& x) {
    w.u32(static_cast<std::uint32_t>(x.index()));
    std::visit([&](const auto& a) { w.put(a); }, x);
  }
  // The record read in its place in `x`, which holds its first alternative
  // as its default constructor made it.
  template <std::size_t Held, class In>
  [[gnu::always_inline]] static void get(Decoder& r, std::variant<A...>& x) {
    static_assert(Held >= 4);
    const std::uint32_t which = r.held_variant(sizeof...(A));
    [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      ((which == I ? (get_as<I, Held - 4>(r, x), true) : false) || ...);
    }(Alternatives{});
  }
  static void skip(Scanner& s) {
    const std::uint32_t which = s.variant(sizeof...(A));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((which == I ? (s.skip<A>(), true) : false) || ...);
    }(Alternatives{});
  }

 private:
  template <std::size_t I, std::size_t Held>
  [[gnu::always_inline]] static void get_as(Decoder& r, std::variant<A...>& x) {
    using Alt = std::variant_alternative_t<I, std::variant<A...>>;
    if constexpr (I == 0) {
      r.run<Held, Alt>(*std::get_if<0>(&x));
    } else {
      // Made over the default alternative, which owns nothing: no call to
      // end it first.
      auto* made = ::new (static_cast<void*>(&x)) std::variant<A...>(std::in_place_index<I>);
      r.run<Held, Alt>(*std::get_if<I>(made));
    }
  }
};

// ---------------------------------------------------------------- maps

// A value as its default constructor makes it, in place of what `v` held (a
// key read again takes the later value): what the reader fills in place
// must own nothing yet.
template <class V>
void reset(V& v) {
  static_assert(std::is_nothrow_default_constructible_v<V>);
  std::destroy_at(&v);
  std::construct_at(&v);
}

// A map: a count, then each key and value, in ascending key order (a node id
// as a 64-bit number, a text in byte order). How a value is read into its
// entry is each kind of map's own (below).
template <class Map>
struct MapWire : LengthFirst {
  using K = std::remove_cv_t<typename Map::value_type::first_type>;
  using V = typename Map::mapped_type;
  template <class Enc>
  static void put(Enc& w, const Map& m) {
    std::vector<const typename Map::value_type*> sorted;
    sorted.reserve(m.size());
    for (const auto& kv : m) sorted.push_back(&kv);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    w.u64(sorted.size());
    for (const auto* kv : sorted) {
      w.put(kv->first);
      w.put(kv->second);
    }
  }
  static void skip(Scanner& s) {
    const std::size_t n = s.count(8 + Wire<V>::least);
    std::conditional_t<std::is_same_v<K, NodeId>, std::uint64_t, std::string_view> prev{};
    for (std::size_t i = 0; i < n; ++i) {
      const auto key = key_of(s);
      s.ascending(i, prev, key);
      prev = key;
      s.skip<V>();
    }
  }

 private:
  static auto key_of(Scanner& s) {
    if constexpr (std::is_same_v<K, NodeId>)
      return s.u64();
    else
      return s.text_view();
  }
};

// A map keyed by node id: each value read in its entry.
template <class Map>
struct IdMapWire : MapWire<Map> {
  using V = typename Map::mapped_type;
  template <std::size_t Held, class In>
  static void get(Decoder& r, Map& m) {
    static_assert(Held >= 8);
    const std::size_t n = r.held_count(8 + Wire<V>::least);
    m.reserve(n);
    constexpr std::size_t entry_head = 8 + Wire<V>::head;
    for (std::size_t i = 0; i < n; ++i) {
      r.need(entry_head);
      const NodeId id{r.held_u64()};
      if constexpr (requires { Wire<V>::template take<entry_head - 8>(r); }) {
        // Read whole, then made in its entry.
        const auto value = Wire<V>::template take<entry_head - 8>(r);
        if (auto [it, fresh] = m.try_emplace(id, value); !fresh) it->second = value;
      } else {
        auto [it, fresh] = m.try_emplace(id);
        if (!fresh) reset(it->second);
        Wire<V>::template get<entry_head - 8, In>(r, it->second);
      }
    }
  }
};

template <class V>
struct Wire<vesk_core::NodeMap<V>> : IdMapWire<vesk_core::NodeMap<V>> {};
template <class V>
struct Wire<std::unordered_map<NodeId, V>> : IdMapWire<std::unordered_map<NodeId, V>> {};

// The entry of `key` in a map keyed by text, its value empty: made with the
// key built in it, or found and emptied. Specialised for other maps.
template <class Map>
struct TextSlot {
  [[gnu::always_inline]] static typename Map::mapped_type& of(Map& m, std::string_view key) {
    auto [it, fresh] =
        m.emplace(std::piecewise_construct, std::forward_as_tuple(TextIn{key}), std::forward_as_tuple());
    if (!fresh) reset(it->second);
    return it->second;
  }
};

// A map keyed by text: each key made in its entry, then the value read there.
// `Map` is any map from std::string with a TextSlot.
template <class Map>
struct TextMapWire : MapWire<Map> {
  using V = typename Map::mapped_type;
  template <std::size_t Held, class In>
  static void get(Decoder& r, Map& m) {
    static_assert(Held >= 8);
    const std::size_t n = r.held_count(8 + Wire<V>::least);
    m.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view key = r.text_view();
      r.run<0, In>(TextSlot<Map>::of(m, key));
    }
  }
};

template <class V>
struct Wire<std::unordered_map<std::string, V>> : TextMapWire<std::unordered_map<std::string, V>> {};

// A set of node ids: a count, then each id, ascending.
template <>
struct Wire<std::unordered_set<NodeId>> : LengthFirst {
  template <class Enc>
  static void put(Enc& w, const std::unordered_set<NodeId>& set) {
    std::vector<std::uint64_t> ids;
    ids.reserve(set.size());
    for (NodeId id : set) ids.push_back(id.value);
    std::sort(ids.begin(), ids.end());
    w.u64(ids.size());
    for (std::uint64_t id : ids) w.u64(id);
  }
  // Most parses mark no property: an empty set is left without a table.
  template <std::size_t Held, class In>
  static void get(Decoder& r, std::unordered_set<NodeId>& out) {
    static_assert(Held >= 8);
    const std::size_t n = r.held_count(8);
    if (n == 0) return;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.insert(NodeId{r.u64()});
  }
  static void skip(Scanner& s) {
    const std::size_t n = s.count(8);
    std::uint64_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t id = s.u64();
      s.ascending(i, prev, id);
      prev = id;
    }
  }
};

// ---------------------------------------------------------------- measures

// An output that counts the bytes written to it.
struct ByteCount {
  std::size_t size = 0;
  void push_back(char) { ++size; }
  void append(const char*, std::size_t n) { size += n; }
  void append(std::string_view s) { size += s.size(); }
};

// The length of x's encoding.
template <class T>
std::size_t encoded_size(const T& x) {
  Encoder<ByteCount> w;
  w.put(x);
  return w.out.size;
}

// An output that compares the bytes written to it with those at `at`.
struct ByteMatch {
  const char* at = nullptr;
  bool same = true;
  void push_back(char c) { append(&c, 1); }
  void append(const char* p, std::size_t n) {
    same = same && std::memcmp(at, p, n) == 0;
    at += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
};

// Whether x's encoding is what stands at `at` (as many bytes as
// encoded_size(x) readable there): compared field by field where it lies,
// with nothing written aside.
template <class T>
bool encoded_at(const char* at, const T& x) {
  Encoder<ByteMatch> w;
  w.out.at = at;
  w.put(x);
  return w.out.same;
}

}  // namespace
}  // namespace vesk_engine::cache::codec
