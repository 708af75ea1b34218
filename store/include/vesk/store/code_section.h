#pragma once
// How one repository graph is laid into a container file (a code shard) and
// read back, and the cross-stack container of a merged graph's cross edges.
//
// The core carries the nodes, edges and node kinds; the "code" section a
// CodeSection (96-byte root of twelve vectors, layouts in store/FORMAT.md);
// the "strings" section the StringTable that interned EVIDENCE cells and CODE
// spans point into. Every stored map is sorted by key, so equal graphs give
// equal bytes whatever the iteration order of their hash maps.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/graph/types.h"
#include "vesk/store/code_spans.h"
#include "vesk/store/container.h"
#include "vesk/store/error.h"
#include "vesk/store/string_table.h"

namespace vesk_store::code_section {

using vesk_core::NodeId;

// The stored part of a CodeNav: names, qualified names, parents and child
// lists, each sorted by node id (child lists keep their own order). Kinds
// live in the core's node-kind list; the other five maps are not stored.
struct CodeNavStore {
  std::vector<std::pair<NodeId, std::string>> names;
  std::vector<std::pair<NodeId, std::string>> qnames;
  std::vector<std::pair<NodeId, NodeId>> parents;
  std::vector<std::pair<NodeId, std::vector<NodeId>>> children;
  bool operator==(const CodeNavStore&) const = default;

  static CodeNavStore from_owned(const vesk_code_domain::CodeNav& nav);
  // A new CodeNav with names, qnames, kinds (from `kinds`), parents and children.
  vesk_code_domain::CodeNav to_owned(std::span<const NodeKindPair> kinds) const;
};

using ScopedEntries = std::vector<std::pair<std::string, NodeId>>;

// The stored part of a SymbolTable: the name table and the four scoped
// tables, sorted by text and by scope id. The node-to-node map is not stored.
struct SymbolTableStore {
  std::vector<std::pair<std::string, NodeId>> names;
  std::array<std::vector<std::pair<NodeId, ScopedEntries>>, 4> scoped;
  bool operator==(const SymbolTableStore&) const = default;

  static SymbolTableStore from_owned(const vesk_graph::types::SymbolTable& table);
  vesk_graph::types::SymbolTable to_owned_table() const;
};

struct CodeSection {
  CodeNavStore nav;
  SymbolTableStore symbols;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  std::vector<NodeId> properties;  // ascending
  bool operator==(const CodeSection&) const = default;

  static CodeSection from_repo_graph(const vesk_graph::types::RepoGraph& graph);
  // True when all twelve vectors are empty.
  bool is_empty() const;
};

std::expected<archive::ByteBuf, StoreError> archive_code_section(const CodeSection& s);

// A validated "code" section, read in place.
class CodeSectionView {
 public:
  static std::optional<CodeSectionView> validate(archive::Bytes section);
  CodeSection to_owned() const;
  // Fills a fresh graph's navigation maps (kinds from `kinds`), symbol table,
  // calls, unresolved references and properties straight from the section:
  // the maps end as `to_owned()` and its stores' own restoring leave them,
  // without the sorted copies between.
  void restore_into(vesk_graph::types::RepoGraph& g, std::span<const NodeKindPair> kinds) const;

 private:
  archive::View v_;
  std::uint64_t root_ = 0;
};

struct EncodedGraph {
  archive::ByteBuf bytes;  // the whole file
  std::uint64_t evidence_interned = 0;
  std::uint64_t evidence_kept = 0;
  SpanStats spans;
  bool wrote_code = false;
  bool wrote_strings = false;
};

struct InternResult {
  std::optional<EncodedSection> strings;
  std::uint64_t evidence_interned = 0;
  std::uint64_t evidence_kept = 0;
  SpanStats spans;
};

// The owned core of a graph: header, repository, nodes, edges, node kinds.
Container code_core(const vesk_graph::types::RepoGraph& graph);

// Compacts the cells of `core` in place (EVIDENCE interned; CODE spanned when
// `source` is given) and returns the "strings" section if the table is not
// empty. A core that already holds compacted cells is InvalidCellWrite.
std::expected<InternResult, StoreError> intern_for_write(Container& core, const CodeSource* source);

std::expected<EncodedGraph, StoreError> encode_repo_graph_counted(const vesk_graph::types::RepoGraph& graph,
                                                                  const CodeSource* source);

// The graph of a mapped code shard, with the rehydrated/unresolved counts.
std::expected<std::pair<vesk_graph::types::RepoGraph, SpanStats>, StoreError> decode_repo_graph_counted(
    const MmapContainer& file, const CodeSource* source);

// The repository id of every cross-stack container: RepoId::from_canonical("cross_stack").
vesk_core::RepoId cross_stack_repo();

// The cross-stack container: no nodes, no "code" section, the edges in the
// core and "strings" only when an EVIDENCE cell was interned.
std::expected<EncodedGraph, StoreError> encode_cross_edges(const std::vector<vesk_core::Edge>& edges);

// The cross edges of a mapped cross-stack container, in stored order.
std::expected<std::vector<vesk_core::Edge>, StoreError> decode_cross_edges(const MmapContainer& file);

}  // namespace vesk_store::code_section
