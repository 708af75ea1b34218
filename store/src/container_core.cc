// The archived core of a container file: writing, validating and restoring
// the Container record. Layout (see store/FORMAT.md):
//
//   Container      80 B, align 8   header (40 B) @0, repo u64 @40, nodes @48,
//                                  edges @56, node_kinds @64, sections @72
//   Header         40 B, align 4   magic u32 @0, version u32 @4, graph_type @8,
//                                  cell_type @16, edge_category @24, node_kind @32
//   RegistryEntry  12 B, align 4   id u32 @0, name @4
//   Node           32 B, align 8   id u64 @0, repo u64 @8, confidence u8 @16,
//                                  cells @20, zero @28
//   Edge           32 B, align 8   from u64 @0, to u64 @8, category u32 @16,
//                                  confidence u8 @20, cells @24
//   Cell           16 B, align 4   kind u32 @0, payload union @4: tag u8 @4
//                                  (0 text, 1 json: string @8; 2 bytes: u8 vector @8)
//   NodeKindPair   16 B, align 8   node u64 @0, kind u32 @8, zero @12
//   SectionEntry   24 B, align 8   name @0, offset u64 @8, len u64 @16
#include <fmt/format.h>

#include "vesk/store/container.h"

namespace vesk_store {
namespace {

using archive::StrRef;
using archive::Validator;
using archive::VecRef;
using archive::View;
using archive::Writer;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::PayloadKind;

namespace lay {
// These numbers are the file format itself, shared by the writing, validating and restoring code
// below. Offsets inside the smaller records appear as plain numbers in those functions, so a
// changed record must be changed in all three places.
constexpr std::size_t kRootSize = 80, kRootAlign = 8;
constexpr std::size_t kMagic = 0, kVersion = 4, kGraphType = 8, kCellReg = 16, kEdgeReg = 24, kNodeReg = 32,
                      kRepo = 40, kNodes = 48, kEdges = 56, kNodeKinds = 64, kSections = 72;
constexpr std::size_t kRegSize = 12, kRegAlign = 4;
constexpr std::size_t kNodeSize = 32, kNodeAlign = 8;
constexpr std::size_t kEdgeSize = 32, kEdgeAlign = 8;
constexpr std::size_t kCellSize = 16, kCellAlign = 4;
constexpr std::size_t kPairSize = 16, kPairAlign = 8;
constexpr std::size_t kSecSize = 24, kSecAlign = 8;
}  // namespace lay

// ---- writing ----

struct PreparedCell {
  std::uint32_t kind;
  // Decides which of the next two fields is filled; the other keeps its default value.
  std::uint8_t tag;
  StrRef str;
  VecRef bytes;
};

// Works in two passes: the payloads go out first, then the array of fixed-size cells that refers
// to them. This keeps the cells contiguous, with no payload bytes between them. `scratch` is only
// a buffer reused from call to call, and its old contents are dropped.
VecRef write_cells(Writer& w, const std::vector<Cell>& cells, std::vector<PreparedCell>& scratch) {
  scratch.clear();
  for (const Cell& c : cells) {
    // The numeric value of PayloadKind goes into the file as the tag, so reordering that enum
    // would change the meaning of stored cells.
    PreparedCell p{c.kind.value, static_cast<std::uint8_t>(c.payload.kind), {}, {}};
    if (c.payload.kind == PayloadKind::Bytes) {
      p.bytes = w.write_u8_array(
          {reinterpret_cast<const std::uint8_t*>(c.payload.data.data()), c.payload.data.size()});
    } else {
      p.str = w.prepare_string(c.payload.data);
    }
    scratch.push_back(p);
  }
  VecRef arr = w.begin_array(lay::kCellSize, lay::kCellAlign, scratch.size());
  for (std::size_t i = 0; i < scratch.size(); ++i) {
    std::uint64_t at = arr.at + i * lay::kCellSize;
    w.put_u32(at, scratch[i].kind);
    // Bytes 5 to 7 of the cell are not written here, yet check_cells insists that they are zero,
    // so the array must come zeroed from the writer.
    w.put_u8(at + 4, scratch[i].tag);
    if (scratch[i].tag == static_cast<std::uint8_t>(PayloadKind::Bytes))
      w.put_vec(at + 8, scratch[i].bytes);
    else
      w.put_string(at + 8, scratch[i].str);
  }
  return arr;
}

// Same two passes as write_cells: all names first, then the rows, with names[i] belonging to
// rows[i].
VecRef write_registry(Writer& w, const std::vector<RegistryEntry>& rows) {
  std::vector<StrRef> names;
  names.reserve(rows.size());
  for (const auto& r : rows) names.push_back(w.prepare_string(r.name));
  VecRef arr = w.begin_array(lay::kRegSize, lay::kRegAlign, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint64_t at = arr.at + i * lay::kRegSize;
    w.put_u32(at, rows[i].id);
    w.put_string(at + 4, names[i]);
  }
  return arr;
}

// ---- validating ----

bool check_cells(Validator& val, std::uint64_t field, std::uint64_t limit) {
  auto arr = val.vec_begin(field, lay::kCellSize, lay::kCellAlign, limit);
  if (!arr) return false;
  const View& v = val.view();
  for (std::uint32_t i = 0; i < arr->count; ++i) {
    std::uint64_t at = arr->at + std::uint64_t{i} * lay::kCellSize;
    // The tag must be checked before it selects how the payload is read. The bound of 2 also means
    // that the cast to PayloadKind in owned_cells meets only the values 0, 1 and 2.
    if (!val.tag_at_most(at + 4, 2) || !val.zero(at + 5, 3)) return false;
    if (v.u8(at + 4) == static_cast<std::uint8_t>(PayloadKind::Bytes)) {
      if (!val.plain_vec(at + 8, 1, 1, arr->at)) return false;
    } else if (!val.string(at + 8, arr->at)) {
      return false;
    }
  }
  val.vec_end(*arr, lay::kCellSize);
  return true;
}

bool check_registry(Validator& val, std::uint64_t field, std::uint64_t limit) {
  auto arr = val.vec_begin(field, lay::kRegSize, lay::kRegAlign, limit);
  if (!arr) return false;
  // Only the names are checked, as they refer to bytes elsewhere; the id is a plain number and any
  // value passes.
  for (std::uint32_t i = 0; i < arr->count; ++i)
    if (!val.string(arr->at + std::uint64_t{i} * lay::kRegSize + 4, arr->at)) return false;
  val.vec_end(*arr, lay::kRegSize);
  return true;
}

// Visits the parts in the order in which archive_container writes them: graph type, registries,
// nodes, edges, kinds, sections. The accessors and to_owned read with no checks of their own, so a
// new field that refers to other bytes needs its test here.
bool check_core(Validator& val, std::uint64_t root) {
  if (!val.string(root + lay::kGraphType, root)) return false;
  for (std::size_t f : {lay::kCellReg, lay::kEdgeReg, lay::kNodeReg})
    if (!check_registry(val, root + f, root)) return false;

  auto nodes = val.vec_begin(root + lay::kNodes, lay::kNodeSize, lay::kNodeAlign, root);
  if (!nodes) return false;
  for (std::uint32_t i = 0; i < nodes->count; ++i) {
    std::uint64_t at = nodes->at + std::uint64_t{i} * lay::kNodeSize;
    // Confidence is one byte at 16, followed by three bytes of padding. The cells reference takes
    // 20 to 27, which leaves 28 to 31 to be zero as well.
    if (!val.tag_at_most(at + 16, 2) || !val.zero(at + 17, 3) || !val.zero(at + 28, 4)) return false;
    if (!check_cells(val, at + 20, nodes->at)) return false;
  }
  val.vec_end(*nodes, lay::kNodeSize);

  auto edges = val.vec_begin(root + lay::kEdges, lay::kEdgeSize, lay::kEdgeAlign, root);
  if (!edges) return false;
  for (std::uint32_t i = 0; i < edges->count; ++i) {
    std::uint64_t at = edges->at + std::uint64_t{i} * lay::kEdgeSize;
    // Here the cells reference fills bytes 24 to 31 and ends the record, so there is no tail
    // padding to test as there is for a node.
    if (!val.tag_at_most(at + 20, 2) || !val.zero(at + 21, 3)) return false;
    if (!check_cells(val, at + 24, edges->at)) return false;
  }
  val.vec_end(*edges, lay::kEdgeSize);

  auto pairs = val.vec_begin(root + lay::kNodeKinds, lay::kPairSize, lay::kPairAlign, root);
  if (!pairs) return false;
  // A pair refers to no other bytes, so only the four bytes after the kind need a test.
  for (std::uint32_t i = 0; i < pairs->count; ++i)
    if (!val.zero(pairs->at + std::uint64_t{i} * lay::kPairSize + 12, 4)) return false;
  val.vec_end(*pairs, lay::kPairSize);

  auto secs = val.vec_begin(root + lay::kSections, lay::kSecSize, lay::kSecAlign, root);
  if (!secs) return false;
  // The stored offset and length are not tested: they count from the start of the whole file,
  // while only the core's bytes are at hand here.
  for (std::uint32_t i = 0; i < secs->count; ++i)
    if (!val.string(secs->at + std::uint64_t{i} * lay::kSecSize, secs->at)) return false;
  val.vec_end(*secs, lay::kSecSize);
  return true;
}

// ---- restoring ----

std::vector<Cell> owned_cells(const View& v, std::uint64_t field) {
  VecRef arr = v.vec(field);
  std::vector<Cell> out;
  out.reserve(arr.count);
  for (std::uint32_t i = 0; i < arr.count; ++i) {
    std::uint64_t at = arr.at + std::uint64_t{i} * lay::kCellSize;
    Cell c;
    c.kind.value = v.u32(at);
    auto tag = static_cast<PayloadKind>(v.u8(at + 4));
    if (tag == PayloadKind::Bytes) {
      auto b = v.u8_array(at + 8);
      // Text and JSON share the string form below; only Bytes is stored as a byte array, and its
      // length is passed on so that zero bytes inside survive.
      c.payload = CellPayload{tag, std::string(reinterpret_cast<const char*>(b.data()), b.size())};
    } else {
      c.payload = CellPayload{tag, std::string(v.str(at + 8))};
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<RegistryEntry> owned_registry(const View& v, std::uint64_t field) {
  VecRef arr = v.vec(field);
  std::vector<RegistryEntry> out;
  out.reserve(arr.count);
  for (std::uint32_t i = 0; i < arr.count; ++i) {
    std::uint64_t at = arr.at + std::uint64_t{i} * lay::kRegSize;
    out.push_back(RegistryEntry{v.u32(at), std::string(v.str(at + 4))});
  }
  return out;
}

}  // namespace

// Builds the core from the leaves up: each array is written once the things its records refer to
// are in place, and the root record comes last because it refers to all of the arrays. The section
// offsets must already be final, which is why encode_file sets them before calling this.
std::expected<ByteBuf, StoreError> archive_container(const Container& c) {
  Writer w;
  StrRef graph_type = w.prepare_string(c.header.graph_type);
  VecRef cell_reg = write_registry(w, c.header.cell_type_registry);
  VecRef edge_reg = write_registry(w, c.header.edge_category_registry);
  VecRef node_reg = write_registry(w, c.header.node_kind_registry);

  std::vector<PreparedCell> scratch;
  std::vector<VecRef> cell_refs;
  cell_refs.reserve(c.nodes.size());
  // All cells of all nodes are written before the node array begins, so that the node records stay
  // contiguous. The i-th reference belongs to the i-th node.
  for (const auto& n : c.nodes) cell_refs.push_back(write_cells(w, n.cells, scratch));
  VecRef nodes = w.begin_array(lay::kNodeSize, lay::kNodeAlign, c.nodes.size());
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    std::uint64_t at = nodes.at + i * lay::kNodeSize;
    w.put_u64(at, c.nodes[i].id.value);
    w.put_u64(at + 8, c.nodes[i].repo.value);
    w.put_u8(at + 16, static_cast<std::uint8_t>(c.nodes[i].confidence));
    w.put_vec(at + 20, cell_refs[i]);
  }

  // The same list now serves the edges. Without the clear, edge i would be given the cells of node
  // i.
  cell_refs.clear();
  cell_refs.reserve(c.edges.size());
  for (const auto& e : c.edges) cell_refs.push_back(write_cells(w, e.cells, scratch));
  VecRef edges = w.begin_array(lay::kEdgeSize, lay::kEdgeAlign, c.edges.size());
  for (std::size_t i = 0; i < c.edges.size(); ++i) {
    std::uint64_t at = edges.at + i * lay::kEdgeSize;
    w.put_u64(at, c.edges[i].from.value);
    w.put_u64(at + 8, c.edges[i].to.value);
    w.put_u32(at + 16, c.edges[i].category.value);
    w.put_u8(at + 20, static_cast<std::uint8_t>(c.edges[i].confidence));
    w.put_vec(at + 24, cell_refs[i]);
  }

  VecRef pairs = w.begin_array(lay::kPairSize, lay::kPairAlign, c.node_kinds.size());
  for (std::size_t i = 0; i < c.node_kinds.size(); ++i) {
    std::uint64_t at = pairs.at + i * lay::kPairSize;
    w.put_u64(at, c.node_kinds[i].first.value);
    // Fills 12 of the 16 bytes; the other four are the padding that check_core wants to be zero.
    w.put_u32(at + 8, c.node_kinds[i].second.value);
  }

  std::vector<StrRef> sec_names;
  sec_names.reserve(c.sections.size());
  for (const auto& s : c.sections) sec_names.push_back(w.prepare_string(s.name));
  VecRef secs = w.begin_array(lay::kSecSize, lay::kSecAlign, c.sections.size());
  for (std::size_t i = 0; i < c.sections.size(); ++i) {
    std::uint64_t at = secs.at + i * lay::kSecSize;
    w.put_string(at, sec_names[i]);
    w.put_u64(at + 8, c.sections[i].offset);
    w.put_u64(at + 16, c.sections[i].len);
  }

  // Reserved after everything else, so all the references put into it below are known.
  std::uint64_t root = w.reserve(lay::kRootSize, lay::kRootAlign);
  w.put_u32(root + lay::kMagic, c.header.magic);
  w.put_u32(root + lay::kVersion, c.header.version);
  w.put_string(root + lay::kGraphType, graph_type);
  w.put_vec(root + lay::kCellReg, cell_reg);
  w.put_vec(root + lay::kEdgeReg, edge_reg);
  w.put_vec(root + lay::kNodeReg, node_reg);
  w.put_u64(root + lay::kRepo, c.repo.value);
  w.put_vec(root + lay::kNodes, nodes);
  w.put_vec(root + lay::kEdges, edges);
  w.put_vec(root + lay::kNodeKinds, pairs);
  w.put_vec(root + lay::kSections, secs);
  // The writer is asked for an error only once, here, so the references gathered above mean
  // nothing until this test has passed.
  if (w.error()) return std::unexpected(StoreError::archive(*w.error()));
  return w.take();
}

// Checks the whole core once, so that later reads need no checks. The object reads from the given
// bytes on each call rather than from a copy, so the buffer must outlive it.
std::optional<ArchivedContainer> ArchivedContainer::validate(Bytes core) {
  Validator val(core);
  auto root = val.root(lay::kRootSize, lay::kRootAlign);
  if (!root || !check_core(val, *root)) return std::nullopt;
  return ArchivedContainer(core, *root);
}

std::uint32_t ArchivedContainer::magic() const { return v_.u32(root_ + lay::kMagic); }
std::uint32_t ArchivedContainer::version() const { return v_.u32(root_ + lay::kVersion); }
// The returned view points into the archived bytes and is valid only as long as they are.
std::string_view ArchivedContainer::graph_type() const { return v_.str(root_ + lay::kGraphType); }
vesk_core::RepoId ArchivedContainer::repo() const { return {v_.u64(root_ + lay::kRepo)}; }
std::size_t ArchivedContainer::node_count() const { return v_.vec(root_ + lay::kNodes).count; }
std::size_t ArchivedContainer::edge_count() const { return v_.vec(root_ + lay::kEdges).count; }
std::size_t ArchivedContainer::section_count() const { return v_.vec(root_ + lay::kSections).count; }

SectionEntry ArchivedContainer::section(std::size_t i) const {
  // `i` is not checked and must be less than section_count(). Records are 24 bytes long, so
  // section 2 begins 48 bytes into the array.
  std::uint64_t at = v_.vec(root_ + lay::kSections).at + i * lay::kSecSize;
  return SectionEntry{std::string(v_.str(at)), v_.u64(at + 8), v_.u64(at + 16)};
}

// Copies everything out of the archive, so the container can outlive the buffer. Nothing here can
// report a StoreError, as malformed input was already turned away by validate.
std::expected<Container, StoreError> ArchivedContainer::to_owned() const {
  Container c;
  c.header.magic = magic();
  c.header.version = version();
  c.header.graph_type = std::string(graph_type());
  c.header.cell_type_registry = owned_registry(v_, root_ + lay::kCellReg);
  c.header.edge_category_registry = owned_registry(v_, root_ + lay::kEdgeReg);
  c.header.node_kind_registry = owned_registry(v_, root_ + lay::kNodeReg);
  c.repo = repo();

  VecRef nodes = v_.vec(root_ + lay::kNodes);
  c.nodes.reserve(nodes.count);
  for (std::uint32_t i = 0; i < nodes.count; ++i) {
    std::uint64_t at = nodes.at + std::uint64_t{i} * lay::kNodeSize;
    vesk_core::Node n;
    n.id.value = v_.u64(at);
    n.repo.value = v_.u64(at + 8);
    // Can only be 0, 1 or 2, as check_core refuses a larger byte.
    n.confidence = static_cast<Confidence>(v_.u8(at + 16));
    n.cells = owned_cells(v_, at + 20);
    c.nodes.push_back(std::move(n));
  }
  VecRef edges = v_.vec(root_ + lay::kEdges);
  c.edges.reserve(edges.count);
  for (std::uint32_t i = 0; i < edges.count; ++i) {
    std::uint64_t at = edges.at + std::uint64_t{i} * lay::kEdgeSize;
    vesk_core::Edge e;
    e.from.value = v_.u64(at);
    e.to.value = v_.u64(at + 8);
    e.category.value = v_.u32(at + 16);
    e.confidence = static_cast<Confidence>(v_.u8(at + 20));
    e.cells = owned_cells(v_, at + 24);
    c.edges.push_back(std::move(e));
  }
  VecRef pairs = v_.vec(root_ + lay::kNodeKinds);
  c.node_kinds.reserve(pairs.count);
  for (std::uint32_t i = 0; i < pairs.count; ++i) {
    std::uint64_t at = pairs.at + std::uint64_t{i} * lay::kPairSize;
    // The pairs keep their stored order, which is by node id when the file came from encode_file.
    c.node_kinds.emplace_back(vesk_core::NodeId{v_.u64(at)}, vesk_core::NodeKindId{v_.u32(at + 8)});
  }
  std::size_t ns = section_count();
  c.sections.reserve(ns);
  for (std::size_t i = 0; i < ns; ++i) c.sections.push_back(section(i));
  return c;
}

}  // namespace vesk_store
