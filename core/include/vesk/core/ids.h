#pragma once
// The graph vocabulary: identifiers, confidence, cells, nodes and edges.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_core {

struct RepoId {
  std::uint64_t value = 0;
  constexpr auto operator<=>(const RepoId&) const = default;
  // XXH64 (seed 0) of the repository's canonical key text.
  static RepoId from_canonical(std::string_view canonical);
};

struct NodeKindId {
  std::uint32_t value = 0;
  constexpr auto operator<=>(const NodeKindId&) const = default;
};

struct EdgeCategoryId {
  std::uint32_t value = 0;
  constexpr auto operator<=>(const EdgeCategoryId&) const = default;
};

struct CellTypeId {
  std::uint32_t value = 0;
  constexpr auto operator<=>(const CellTypeId&) const = default;
};

struct NodeId {
  std::uint64_t value = 0;
  constexpr auto operator<=>(const NodeId&) const = default;
  // XXH64 (seed 0) over domain, 0xFF, repo (8 LE bytes), 0xFF, kind (4 LE bytes), 0xFF, qname.
  static NodeId from_parts(std::string_view domain, RepoId repo, NodeKindId kind, std::string_view qname);
};

// Stronger sorts first.
enum class Confidence : std::uint8_t { Strong = 0, Medium = 1, Weak = 2 };

// "strong", "medium", "weak".
std::string_view confidence_text(Confidence c);

enum class PayloadKind : std::uint8_t { Text = 0, Json = 1, Bytes = 2 };

struct CellPayload {
  PayloadKind kind = PayloadKind::Text;
  std::string data;  // UTF-8 text, JSON text or raw bytes

  static CellPayload text(std::string s) { return {PayloadKind::Text, std::move(s)}; }
  static CellPayload json(std::string s) { return {PayloadKind::Json, std::move(s)}; }
  static CellPayload bytes(std::string s) { return {PayloadKind::Bytes, std::move(s)}; }
  bool operator==(const CellPayload&) const = default;
};

struct Cell {
  CellTypeId kind;
  CellPayload payload;
  bool operator==(const Cell&) const = default;
};

struct Node {
  NodeId id;
  RepoId repo;
  Confidence confidence = Confidence::Strong;
  std::vector<Cell> cells;
  bool operator==(const Node&) const = default;

  // First cell of that type in list order, or null.
  const Cell* cell(CellTypeId type) const;
};

struct Edge {
  NodeId from;
  NodeId to;
  EdgeCategoryId category;
  Confidence confidence = Confidence::Strong;
  std::vector<Cell> cells;
  bool operator==(const Edge&) const = default;

  // First cell of that type in list order, or null.
  const Cell* cell(CellTypeId type) const;
  // Appends the cell; an existing cell of the same type stays.
  Edge with_cell(Cell c) &&;
};

std::strong_ordering cell_cmp(const Cell& a, const Cell& b);
// The one total order of edges: from, to, category, confidence, then cells.
std::strong_ordering canonical_edge_cmp(const Edge& a, const Edge& b);
inline bool canonical_edge_less(const Edge& a, const Edge& b) { return canonical_edge_cmp(a, b) < 0; }

}  // namespace vesk_core

template <>
struct std::hash<vesk_core::NodeId> {
  std::size_t operator()(vesk_core::NodeId id) const noexcept { return static_cast<std::size_t>(id.value); }
};
template <>
struct std::hash<vesk_core::RepoId> {
  std::size_t operator()(vesk_core::RepoId id) const noexcept { return static_cast<std::size_t>(id.value); }
};
template <>
struct std::hash<vesk_core::NodeKindId> {
  std::size_t operator()(vesk_core::NodeKindId id) const noexcept { return id.value; }
};
template <>
struct std::hash<vesk_core::EdgeCategoryId> {
  std::size_t operator()(vesk_core::EdgeCategoryId id) const noexcept { return id.value; }
};
