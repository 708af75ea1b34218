#pragma once
// The line pieces of the dense text: a cell's sigil line (or full block), the
// one-line preview, the topology line of an edge, the abbreviation of
// qualified names by the scope table, and the entry-point test for nodes.
// Stateless free functions; nothing here fails.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_projection_text {

// (alias, path) pairs, longest path first: the order abbreviate tries them in.
using ScopeTable = std::vector<std::pair<std::string, std::string>>;
using EntrySet = std::unordered_set<vesk_core::NodeId>;

// The sigil of a cell type ("code", "doc", "position", ...; "cell" for types
// without one of their own).
std::string_view sigil(vesk_core::CellTypeId type);

// Appends ":{sigil padded to 10} {value}\n", or the cell's full block when
// `full` is set and the cell has a text body (POSITION cells with a JSON
// payload and bytes payloads are one line in both modes).
void render_cell(std::string& out, const vesk_core::Cell& cell, bool full);

// Appends ":{sigil}\n" and "  {line}\n" for every line of the body.
void write_cell_block(std::string& out, std::string_view sigil, std::string_view body);

// The first line of the text, cut to 120 characters, with "…" when it was cut
// or the text has a line feed anywhere.
std::string one_line_preview(std::string_view text);

// "{source} [*] > {target}" (abbreviated names; the target "@unresolved#{hex id}"
// when no repository knows it); none when the source repository has no
// qualified name for the edge's source.
std::optional<std::string> edge_line(std::span<const vesk_graph::types::RepoGraph> repos,
                                     const vesk_graph::types::RepoGraph& source, const vesk_core::Edge& edge,
                                     const ScopeTable& scopes, const EntrySet& entries);

// The qualified name with the first matching scope path replaced by its alias.
std::string abbreviate(std::string_view qname, const ScopeTable& scopes);

// Whether the node starts execution: a COMPONENT role, an entry kind, a FUNCTION
// or METHOD named "main" or "test…"/"Test…", or an ENTRYPOINT cell.
bool is_entry_node(const vesk_graph::types::RepoGraph& repo, const vesk_core::Node& node);

}  // namespace vesk_projection_text
