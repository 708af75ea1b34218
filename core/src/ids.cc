/*
 * Derives 64-bit ids by hashing bytes with XXH64 at seed 0, and orders cells and edges by content
 * alone. An id depends on the exact bytes hashed, so changing the seed, field order, widths or
 * separators changes the ids. The edge order falls back on the cell order, which falls back on a
 * byte compare.
 */
#include "vesk/core/ids.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace vesk_core {
namespace {

// Shifts rather than copies memory, so the host's byte order does not reach the hash: 0x0102 with
// n = 4 gives 02 01 00 00. n must not exceed 8.
void put_le(unsigned char* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not get even for zero bytes.
  if (n) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // With a common prefix the shorter one sorts first: "ab" before "abc".
  return a.size() <=> b.size();
}

// With duplicates of a type the first wins. The pointer goes stale once the vector reallocates.
const Cell* first_cell(const std::vector<Cell>& cells, CellTypeId type) {
  for (const Cell& c : cells)
    if (c.kind == type) return &c;
  return nullptr;
}

}  // namespace

RepoId RepoId::from_canonical(std::string_view canonical) {
  return RepoId{XXH64(canonical.data(), canonical.size(), 0)};
}

NodeId NodeId::from_parts(std::string_view domain, RepoId repo, NodeKindId kind, std::string_view qname) {
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  // UTF-8 text cannot contain 0xFF, so such a domain cannot run into the fields after it.
  unsigned char sep = 0xFF;
  unsigned char repo_le[8];
  unsigned char kind_le[4];
  put_le(repo_le, repo.value, 8);
  put_le(kind_le, kind.value, 4);
  XXH64_update(&state, domain.data(), domain.size());
  XXH64_update(&state, &sep, 1);
  XXH64_update(&state, repo_le, 8);
  XXH64_update(&state, &sep, 1);
  XXH64_update(&state, kind_le, 4);
  XXH64_update(&state, &sep, 1);
  XXH64_update(&state, qname.data(), qname.size());
  return NodeId{XXH64_digest(&state)};
}

std::string_view confidence_text(Confidence c) {
  switch (c) {
    case Confidence::Strong: return "strong";
    case Confidence::Medium: return "medium";
    case Confidence::Weak: return "weak";
  }
  return "weak";
}

const Cell* Node::cell(CellTypeId type) const { return first_cell(cells, type); }
const Cell* Edge::cell(CellTypeId type) const { return first_cell(cells, type); }

// Callable on an rvalue only, since it moves the whole edge out.
Edge Edge::with_cell(Cell c) && {
  cells.push_back(std::move(c));
  return std::move(*this);
}

std::strong_ordering cell_cmp(const Cell& a, const Cell& b) {
  if (auto c = a.kind.value <=> b.kind.value; c != 0) return c;
  if (auto c = static_cast<int>(a.payload.kind) <=> static_cast<int>(b.payload.kind); c != 0) return c;
  return bytes_cmp(a.payload.data, b.payload.data);
}

std::strong_ordering canonical_edge_cmp(const Edge& a, const Edge& b) {
  if (auto c = a.from.value <=> b.from.value; c != 0) return c;
  if (auto c = a.to.value <=> b.to.value; c != 0) return c;
  if (auto c = a.category.value <=> b.category.value; c != 0) return c;
  if (auto c = static_cast<int>(a.confidence) <=> static_cast<int>(b.confidence); c != 0) return c;
  // Cells compare by position, so the same cells in another order make a different edge.
  const std::size_t n = std::min(a.cells.size(), b.cells.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = cell_cmp(a.cells[i], b.cells[i]); c != 0) return c;
  return a.cells.size() <=> b.cells.size();
}

}  // namespace vesk_core
