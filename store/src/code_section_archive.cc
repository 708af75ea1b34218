// The "code" section's archive: writing, validating and restoring a
// CodeSection. Root (96 B, align 4): twelve vectors at 0, 8, ..., 88.
//
//   0  node names         16 B: node u64 @0, name @8
//   8  qualified names    16 B: node u64 @0, qname @8
//   16 parent links       16 B: child u64 @0, parent u64 @8
//   24 child lists        16 B: parent u64 @0, vector of u64 @8
//   32 name table         16 B: name @0, node u64 @8
//   40..64 scoped tables  16 B: scope u64 @0, vector of entries @8
//                         entry 16 B: name @0, node u64 @8
//   72 call sites         32 B: from u64 @0, qualifier @8, line u32 @28
//   80 unresolved refs    48 B: from u64 @0, from_module u64 @8, qualifier @16,
//                               category u32 @36, line u32 @40, zero @44
//   88 property ids       u64
//
// Qualifier (20 B, align 4): tag u8 @0 (0 Bare, 1 SelfMethod, 2 SuperMethod,
// 3 Attribute, 4 ComplexReceiver), zero @1, first string @4, second string
// @12 (zero for tags 0-2).
#include <fmt/format.h>

#include "vesk/store/code_section.h"

namespace vesk_store::code_section {
namespace {

using archive::StrRef;
using archive::Validator;
using archive::VecRef;
using archive::View;
using archive::Writer;
using vesk_code_domain::CallQualifier;
namespace cq = vesk_code_domain::call_qualifier;

// Twelve vector references of 8 bytes each: 12 * 8 = 96.
constexpr std::size_t kRootSize = 96;
// kScoped is the first of four neighbouring fields; table t sits at kScoped + 8 * t, so t = 3
// gives 64 and kCalls follows at 72.
constexpr std::size_t kNames = 0, kQnames = 8, kParents = 16, kChildren = 24, kNameTable = 32, kScoped = 40,
                      kCalls = 72, kUnresolved = 80, kProperties = 88;
constexpr std::size_t kPairSize = 16, kPairAlign = 8;
// A call row is 8 + 20 + 4 = 32 bytes with no gap. A reference row uses 8 + 8 + 20 + 4 + 4 = 44,
// and four zero bytes bring it to 48, a multiple of its alignment of 8.
constexpr std::size_t kCallSize = 32, kRefSize = 48;

// ---- writing ----

struct PreparedQualifier {
  // Holds a qualifier whose strings are already in the writer but whose 20-byte record is not yet
  // placed. b stays empty for the kinds with a single string.
  std::uint8_t tag = 0;
  StrRef a;
  std::optional<StrRef> b;
};

// Must run before the array that will hold the record is begun, because strings are laid down
// ahead of the rows that refer to them.
PreparedQualifier prepare_qualifier(Writer& w, const CallQualifier& q) {
  PreparedQualifier p;
  // The stored tag is the variant's index, so the order of the alternatives in CallQualifier is
  // part of the format. owned_qualifier maps the numbers back by hand and has to agree.
  p.tag = static_cast<std::uint8_t>(q.index());
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cq::Attribute>) {
          p.a = w.prepare_string(v.base);
          p.b = w.prepare_string(v.name);
        } else if constexpr (std::is_same_v<T, cq::ComplexReceiver>) {
          p.a = w.prepare_string(v.receiver);
          p.b = w.prepare_string(v.name);
        } else {
          p.a = w.prepare_string(v.name);
        }
      },
      q);
  return p;
}

// Leaves bytes 1 to 3 unwritten, and the second string slot too when b is empty. check_qualifier
// demands zeros there, so this relies on begin_array giving zeroed space.
void put_qualifier(Writer& w, std::uint64_t at, const PreparedQualifier& p) {
  w.put_u8(at, p.tag);
  w.put_string(at + 4, p.a);
  if (p.b) w.put_string(at + 12, *p.b);
}

// Works in two passes: first all the strings, then the fixed-size rows with references to them.
// Row 2 starts at arr.at + 32 and its string reference is at arr.at + 40. Order and duplicates are
// kept.
VecRef write_id_text(Writer& w, const std::vector<std::pair<NodeId, std::string>>& rows) {
  std::vector<StrRef> refs;
  refs.reserve(rows.size());
  for (const auto& r : rows) refs.push_back(w.prepare_string(r.second));
  VecRef arr = w.begin_array(kPairSize, kPairAlign, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    w.put_u64(arr.at + i * kPairSize, rows[i].first.value);
    w.put_string(arr.at + i * kPairSize + 8, refs[i]);
  }
  return arr;
}

// The mirror of write_id_text, with the text first. It serves both the name table and the entries
// inside a scope.
VecRef write_text_id(Writer& w, const std::vector<std::pair<std::string, NodeId>>& rows) {
  std::vector<StrRef> refs;
  refs.reserve(rows.size());
  for (const auto& r : rows) refs.push_back(w.prepare_string(r.first));
  VecRef arr = w.begin_array(kPairSize, kPairAlign, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    w.put_string(arr.at + i * kPairSize, refs[i]);
    w.put_u64(arr.at + i * kPairSize + 8, rows[i].second.value);
  }
  return arr;
}

// An empty span still produces an array reference, with a count of zero.
VecRef write_ids(Writer& w, std::span<const NodeId> ids) {
  VecRef arr = w.begin_array(8, 8, ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) w.put_u64(arr.at + i * 8, ids[i].value);
  return arr;
}

// ---- validating ----

bool check_qualifier(Validator& val, std::uint64_t at, std::uint64_t limit) {
  // The tag is checked before it is used to choose the rule for the second string. Tags 0 to 2
  // need eight zero bytes at 12; tags 3 and 4 need a valid string there.
  if (!val.tag_at_most(at, 4) || !val.zero(at + 1, 3)) return false;
  std::uint8_t tag = val.view().u8(at);
  if (!val.string(at + 4, limit)) return false;
  if (tag <= 2) return val.zero(at + 12, 8);
  return val.string(at + 12, limit);
}

// Elements of 16 bytes holding a string at `str_at` (0 or 8).
bool check_text_pairs(Validator& val, std::uint64_t field, std::size_t str_at, std::uint64_t limit) {
  // The strings of a row are checked against the start of the array itself, since the writer
  // places them before it. Node ids are not examined: any 64-bit value passes.
  auto arr = val.vec_begin(field, kPairSize, kPairAlign, limit);
  if (!arr) return false;
  // The index is widened before the multiplication so that the offset is computed in 64 bits even
  // where size_t is narrower; row 268435456 would otherwise wrap to offset 0.
  for (std::uint32_t i = 0; i < arr->count; ++i)
    if (!val.string(arr->at + std::uint64_t{i} * kPairSize + str_at, arr->at)) return false;
  val.vec_end(*arr, kPairSize);
  return true;
}

// Visits the fields in the order in which archive_code_section writes them, and the two should be
// changed together. The nested data of an array is checked between vec_begin and vec_end.
bool check_section(Validator& val, std::uint64_t root) {
  if (!check_text_pairs(val, root + kNames, 8, root)) return false;
  if (!check_text_pairs(val, root + kQnames, 8, root)) return false;
  // Parent rows hold two plain ids and no references, so checking the array as a whole is enough.
  if (!val.plain_vec(root + kParents, kPairSize, kPairAlign, root)) return false;

  auto kids = val.vec_begin(root + kChildren, kPairSize, kPairAlign, root);
  if (!kids) return false;
  // Child lists were written before the array of rows, hence the limit of kids->at and not root.
  for (std::uint32_t i = 0; i < kids->count; ++i)
    if (!val.plain_vec(kids->at + std::uint64_t{i} * kPairSize + 8, 8, 8, kids->at)) return false;
  val.vec_end(*kids, kPairSize);

  if (!check_text_pairs(val, root + kNameTable, 0, root)) return false;
  // Two levels deep: the entries of a scope are bounded by the scope array, and their strings in
  // turn by the entry array.
  for (std::size_t t = 0; t < 4; ++t) {
    auto scopes = val.vec_begin(root + kScoped + 8 * t, kPairSize, kPairAlign, root);
    if (!scopes) return false;
    for (std::uint32_t i = 0; i < scopes->count; ++i)
      if (!check_text_pairs(val, scopes->at + std::uint64_t{i} * kPairSize + 8, 0, scopes->at)) return false;
    val.vec_end(*scopes, kPairSize);
  }

  auto calls = val.vec_begin(root + kCalls, kCallSize, 8, root);
  if (!calls) return false;
  for (std::uint32_t i = 0; i < calls->count; ++i)
    if (!check_qualifier(val, calls->at + std::uint64_t{i} * kCallSize + 8, calls->at)) return false;
  val.vec_end(*calls, kCallSize);

  auto refs = val.vec_begin(root + kUnresolved, kRefSize, 8, root);
  if (!refs) return false;
  for (std::uint32_t i = 0; i < refs->count; ++i) {
    std::uint64_t at = refs->at + std::uint64_t{i} * kRefSize;
    // The last four bytes of the row carry no data and must be zero. The category and line are
    // accepted as they are.
    if (!check_qualifier(val, at + 16, refs->at) || !val.zero(at + 44, 4)) return false;
  }
  val.vec_end(*refs, kRefSize);

  return val.plain_vec(root + kProperties, 8, 8, root);
}

// ---- restoring ----

CallQualifier owned_qualifier(const View& v, std::uint64_t at) {
  // Copies the strings, so the result does not depend on the archive's bytes. The default branch
  // stands for tag 4 alone, because validation admits no higher tag.
  std::string a(v.str(at + 4));
  switch (v.u8(at)) {
    case 0: return cq::Bare{std::move(a)};
    case 1: return cq::SelfMethod{std::move(a)};
    case 2: return cq::SuperMethod{std::move(a)};
    case 3: return cq::Attribute{std::move(a), std::string(v.str(at + 12))};
    default: return cq::ComplexReceiver{std::move(a), std::string(v.str(at + 12))};
  }
}

// Keeps the stored order and repeated ids, unlike restore_into, where a repeated id overwrites the
// earlier one.
std::vector<std::pair<NodeId, std::string>> owned_id_text(const View& v, std::uint64_t field) {
  VecRef arr = v.vec(field);
  std::vector<std::pair<NodeId, std::string>> out;
  out.reserve(arr.count);
  for (std::uint32_t i = 0; i < arr.count; ++i) {
    std::uint64_t at = arr.at + std::uint64_t{i} * kPairSize;
    out.emplace_back(NodeId{v.u64(at)}, std::string(v.str(at + 8)));
  }
  return out;
}

ScopedEntries owned_text_id(const View& v, std::uint64_t field) {
  VecRef arr = v.vec(field);
  ScopedEntries out;
  out.reserve(arr.count);
  for (std::uint32_t i = 0; i < arr.count; ++i) {
    std::uint64_t at = arr.at + std::uint64_t{i} * kPairSize;
    out.emplace_back(std::string(v.str(at)), NodeId{v.u64(at + 8)});
  }
  return out;
}

// The field is the absolute position of a vector reference, which may lie in the root or inside an
// outer row, as with child lists.
std::vector<NodeId> owned_ids(const View& v, std::uint64_t field) {
  VecRef arr = v.vec(field);
  std::vector<NodeId> out;
  out.reserve(arr.count);
  for (std::uint32_t i = 0; i < arr.count; ++i) out.push_back(NodeId{v.u64(arr.at + std::uint64_t{i} * 8)});
  return out;
}

// The call sites whose rows start at `field`, appended to `out`.
void append_calls(const View& v, std::uint64_t field, std::vector<vesk_code_domain::CallSite>& out) {
  VecRef calls = v.vec(field);
  // Room is asked for the existing elements plus the new ones, since out may already hold calls
  // when restoring into a graph.
  out.reserve(out.size() + calls.count);
  for (std::uint32_t i = 0; i < calls.count; ++i) {
    std::uint64_t at = calls.at + std::uint64_t{i} * kCallSize;
    out.push_back({NodeId{v.u64(at)}, owned_qualifier(v, at + 8), v.u32(at + 28)});
  }
}

// The unresolved references whose rows start at `field`, appended to `out`.
void append_unresolved(const View& v, std::uint64_t field, std::vector<vesk_code_domain::UnresolvedRef>& out) {
  VecRef refs = v.vec(field);
  out.reserve(out.size() + refs.count);
  for (std::uint32_t i = 0; i < refs.count; ++i) {
    std::uint64_t at = refs.at + std::uint64_t{i} * kRefSize;
    // The arguments follow the member order of UnresolvedRef, while the numbers are the row
    // offsets; the four bytes at 44 are not read.
    out.push_back({NodeId{v.u64(at)}, NodeId{v.u64(at + 8)}, owned_qualifier(v, at + 16),
                   vesk_core::EdgeCategoryId{v.u32(at + 36)}, v.u32(at + 40)});
  }
}

}  // namespace

// Builds the archive from the leaves up: strings, then the rows that refer to them, then the root.
// Each f[i] ends up at root offset 8 * i, so the indices must agree with the offset constants used
// for reading; f[9], for example, lands at 72, which is kCalls.
std::expected<archive::ByteBuf, StoreError> archive_code_section(const CodeSection& s) {
  Writer w;
  std::array<VecRef, 12> f{};
  f[0] = write_id_text(w, s.nav.names);
  f[1] = write_id_text(w, s.nav.qnames);

  f[2] = w.begin_array(kPairSize, kPairAlign, s.nav.parents.size());
  for (std::size_t i = 0; i < s.nav.parents.size(); ++i) {
    w.put_u64(f[2].at + i * kPairSize, s.nav.parents[i].first.value);
    w.put_u64(f[2].at + i * kPairSize + 8, s.nav.parents[i].second.value);
  }

  // The child lists are written out first and their references collected here, because the outer
  // rows can only be filled once the inner positions are known.
  std::vector<VecRef> inner;
  inner.reserve(s.nav.children.size());
  for (const auto& [parent, kids] : s.nav.children) inner.push_back(write_ids(w, kids));
  f[3] = w.begin_array(kPairSize, kPairAlign, s.nav.children.size());
  for (std::size_t i = 0; i < s.nav.children.size(); ++i) {
    w.put_u64(f[3].at + i * kPairSize, s.nav.children[i].first.value);
    w.put_vec(f[3].at + i * kPairSize + 8, inner[i]);
  }

  f[4] = write_text_id(w, s.symbols.names);
  for (std::size_t t = 0; t < 4; ++t) {
    const auto& scopes = s.symbols.scoped[t];
    // Emptied for each table so that inner[i] belongs to scopes[i]; leftovers would shift the
    // references to another scope.
    inner.clear();
    for (const auto& [scope, entries] : scopes) inner.push_back(write_text_id(w, entries));
    // The four scoped tables take slots 5 to 8, which are the root offsets 40 to 64.
    f[5 + t] = w.begin_array(kPairSize, kPairAlign, scopes.size());
    for (std::size_t i = 0; i < scopes.size(); ++i) {
      w.put_u64(f[5 + t].at + i * kPairSize, scopes[i].first.value);
      w.put_vec(f[5 + t].at + i * kPairSize + 8, inner[i]);
    }
  }

  std::vector<PreparedQualifier> quals;
  quals.reserve(s.calls.size());
  for (const auto& c : s.calls) quals.push_back(prepare_qualifier(w, c.qualifier));
  // Begun only after all qualifiers are prepared, which keeps quals[i] in step with calls[i] and
  // the strings ahead of the rows.
  f[9] = w.begin_array(kCallSize, 8, s.calls.size());
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    std::uint64_t at = f[9].at + i * kCallSize;
    w.put_u64(at, s.calls[i].from.value);
    put_qualifier(w, at + 8, quals[i]);
    w.put_u32(at + 28, s.calls[i].line);
  }

  // The list is reused, so it must be emptied before the qualifiers of the unresolved references
  // are added.
  quals.clear();
  for (const auto& r : s.unresolved) quals.push_back(prepare_qualifier(w, r.qualifier));
  f[10] = w.begin_array(kRefSize, 8, s.unresolved.size());
  for (std::size_t i = 0; i < s.unresolved.size(); ++i) {
    std::uint64_t at = f[10].at + i * kRefSize;
    w.put_u64(at, s.unresolved[i].from.value);
    w.put_u64(at + 8, s.unresolved[i].from_module.value);
    put_qualifier(w, at + 16, quals[i]);
    w.put_u32(at + 36, s.unresolved[i].category.value);
    w.put_u32(at + 40, s.unresolved[i].line);
  }

  f[11] = write_ids(w, s.properties);

  // The root goes last, once all twelve references are known.
  std::uint64_t root = w.reserve(kRootSize, 4);
  for (std::size_t i = 0; i < 12; ++i) w.put_vec(root + 8 * i, f[i]);
  // Errors are looked at only here: the writer keeps the first steps' failures to itself, and the
  // bytes are handed out only if it reports none.
  if (w.error()) return std::unexpected(StoreError::archive(*w.error()));
  return w.take();
}

// Fills in a view only after the whole section has passed the checks. The reading methods test
// nothing themselves, so their offsets and counts rest on this call.
std::optional<CodeSectionView> CodeSectionView::validate(archive::Bytes section) {
  Validator val(section);
  auto root = val.root(kRootSize, 4);
  if (!root || !check_section(val, *root)) return std::nullopt;
  CodeSectionView s;
  s.v_ = val.view();
  s.root_ = *root;
  return s;
}

// Turns the section back into the list form that archive_code_section accepts. Rows stay in lists
// and not in maps, so order and duplicates survive the round trip.
CodeSection CodeSectionView::to_owned() const {
  CodeSection s;
  const View& v = v_;
  s.nav.names = owned_id_text(v, root_ + kNames);
  s.nav.qnames = owned_id_text(v, root_ + kQnames);
  VecRef parents = v.vec(root_ + kParents);
  s.nav.parents.reserve(parents.count);
  for (std::uint32_t i = 0; i < parents.count; ++i) {
    std::uint64_t at = parents.at + std::uint64_t{i} * kPairSize;
    s.nav.parents.emplace_back(NodeId{v.u64(at)}, NodeId{v.u64(at + 8)});
  }
  VecRef kids = v.vec(root_ + kChildren);
  s.nav.children.reserve(kids.count);
  for (std::uint32_t i = 0; i < kids.count; ++i) {
    std::uint64_t at = kids.at + std::uint64_t{i} * kPairSize;
    s.nav.children.emplace_back(NodeId{v.u64(at)}, owned_ids(v, at + 8));
  }
  s.symbols.names = owned_text_id(v, root_ + kNameTable);
  for (std::size_t t = 0; t < 4; ++t) {
    VecRef scopes = v.vec(root_ + kScoped + 8 * t);
    auto& out = s.symbols.scoped[t];
    out.reserve(scopes.count);
    for (std::uint32_t i = 0; i < scopes.count; ++i) {
      std::uint64_t at = scopes.at + std::uint64_t{i} * kPairSize;
      out.emplace_back(NodeId{v.u64(at)}, owned_text_id(v, at + 8));
    }
  }
  append_calls(v, root_ + kCalls, s.calls);
  append_unresolved(v, root_ + kUnresolved, s.unresolved);
  s.properties = owned_ids(v, root_ + kProperties);
  return s;
}

// Fills the graph straight from the rows without building a CodeSection. Node kinds come from the
// caller because the section does not store them. Top-level maps are not cleared, and calls and
// unresolved references are appended, so restoring twice into one graph would leave those two
// lists doubled.
void CodeSectionView::restore_into(vesk_graph::types::RepoGraph& g, std::span<const NodeKindPair> kinds) const {
  const View& v = v_;
  auto& nav = g.nav;
  // Navigation maps: a node named twice keeps its last text, as assigning
  // the rows one by one does.
  for (auto [map, field] : {std::pair{&nav.names, kNames}, std::pair{&nav.qnames, kQnames}}) {
    VecRef arr = v.vec(root_ + field);
    map->reserve(arr.count);
    for (std::uint32_t i = 0; i < arr.count; ++i) {
      std::uint64_t at = arr.at + std::uint64_t{i} * kPairSize;
      map->insert_or_assign(NodeId{v.u64(at)}, std::string(v.str(at + 8)));
    }
  }
  nav.kinds.reserve(kinds.size());
  // A node listed twice keeps its last kind.
  for (const auto& [id, kind] : kinds) nav.kinds[id] = kind;
  VecRef parents = v.vec(root_ + kParents);
  nav.parents.reserve(parents.count);
  for (std::uint32_t i = 0; i < parents.count; ++i) {
    std::uint64_t at = parents.at + std::uint64_t{i} * kPairSize;
    // The map leads from child to parent, so a child has one parent, and the last row wins.
    nav.parents[NodeId{v.u64(at)}] = NodeId{v.u64(at + 8)};
  }
  VecRef kids = v.vec(root_ + kChildren);
  nav.children.reserve(kids.count);
  for (std::uint32_t i = 0; i < kids.count; ++i) {
    std::uint64_t at = kids.at + std::uint64_t{i} * kPairSize;
    nav.children.insert_or_assign(NodeId{v.u64(at)}, owned_ids(v, at + 8));
  }
  // Symbol tables: the hash maps are filled with the same operations in the
  // same order (no room asked ahead), so that they iterate alike.
  auto& t = g.symbols;
  VecRef names = v.vec(root_ + kNameTable);
  for (std::uint32_t i = 0; i < names.count; ++i) {
    std::uint64_t at = names.at + std::uint64_t{i} * kPairSize;
    // Here the name is the key, so two rows with the same name leave the node of the later one.
    t.modules_by_qname[std::string(v.str(at))] = NodeId{v.u64(at + 8)};
  }
  // The order of these pointers gives the four scoped tables their meaning: module members at 40,
  // type methods at 48, interface methods at 56 and import bindings at 64. It has to match the
  // order of scoped[t] on the writing side.
  std::unordered_map<NodeId, vesk_graph::types::ScopeNames>* maps[4] = {&t.module_members, &t.type_methods,
                                                                        &t.interface_methods, &t.import_bindings};
  for (std::size_t k = 0; k < 4; ++k) {
    VecRef scopes = v.vec(root_ + kScoped + 8 * k);
    for (std::uint32_t i = 0; i < scopes.count; ++i) {
      std::uint64_t at = scopes.at + std::uint64_t{i} * kPairSize;
      // Indexing creates the scope even when it has no entries, so an empty scope is restored as
      // an empty map.
      auto& inner = (*maps[k])[NodeId{v.u64(at)}];
      // If a scope appears twice, only its last row counts: {a} followed by {b} for the same node
      // leaves {b}, not both.
      inner.clear();
      VecRef entries = v.vec(at + 8);
      for (std::uint32_t j = 0; j < entries.count; ++j) {
        std::uint64_t e = entries.at + std::uint64_t{j} * kPairSize;
        inner[std::string(v.str(e))] = NodeId{v.u64(e + 8)};
      }
    }
  }
  append_calls(v, root_ + kCalls, g.calls);
  append_unresolved(v, root_ + kUnresolved, g.unresolved);
  // The ids are first copied into a vector and then inserted in stored order, joining whatever
  // properties the graph already has.
  const std::vector<NodeId> properties = owned_ids(v, root_ + kProperties);
  g.properties.insert(properties.begin(), properties.end());
}

}  // namespace vesk_store::code_section
