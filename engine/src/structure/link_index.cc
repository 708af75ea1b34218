// The file link index: adjacency without containment and history edges, and
// the files each node's positions name.
#include "vesk/engine/structure/link_index.h"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "vesk/core/vocabulary.h"

namespace vesk_engine::structure {

namespace {

namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

// Without this filter a shared parent or a common change history would pass for a link between
// files.
bool links(vesk_core::EdgeCategoryId category) {
  return category != ec::DEFINES && category != ec::CONTAINS && category != ec::CO_CHANGES;
}

// The distinct non-empty "file" strings of the node's POSITION cells, in order.
std::vector<std::string> position_files(const vesk_core::Node& node) {
  std::vector<std::string> files;
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != ct::POSITION || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
    // Malformed JSON yields a discarded value, which is not an object, so the next check skips the
    // cell.
    const nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
    if (!v.is_object()) continue;
    const auto it = v.find("file");
    if (it == v.end() || !it->is_string()) continue;
    std::string file = it->get<std::string>();
    if (file.empty()) continue;
    bool known = false;
    for (const std::string& f : files) known = known || f == file;
    if (!known) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace

std::string_view link_text(LinkKind kind) {
  switch (kind) {
    case LinkKind::Direct:
      return "direct";
    case LinkKind::Bridged:
      return "bridged";
    case LinkKind::None:
      break;
  }
  return "none";
}

// An unknown repository and an unknown file both give an empty span. Otherwise the span points
// into file_nodes and lasts no longer than this index.
std::span<const NodeId> FileIndex::nodes_in(RepoId repo, std::string_view file) const {
  const auto r = file_nodes.find(repo);
  if (r == file_nodes.end()) return {};
  const auto f = r->second.find(std::string(file));
  if (f == r->second.end()) return {};
  return f->second;
}

// nullptr means that no repository lists the node; a listed node without positions has an entry
// with no files.
const NodeFiles* FileIndex::files_of(NodeId id) const {
  const auto it = node_files.find(id);
  return it == node_files.end() ? nullptr : &it->second;
}

LinkIndex LinkIndex::build(const MergedGraph& graph) {
  LinkIndex index;
  for (const Edge& e : graph.all_edges()) {
    if (e.from == e.to || !links(e.category)) continue;
    // Stored both ways, so link can cross an edge from either end.
    index.neighbours[e.from].push_back(e.to);
    index.neighbours[e.to].push_back(e.from);
  }
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      // The first repository that lists a node owns it; later occurrences add no files.
      if (index.files.node_files.contains(node.id)) continue;
      std::vector<std::string> files = position_files(node);
      // Has to run before the next statement, which moves the list away.
      for (const std::string& f : files) index.files.file_nodes[repo.repo][f].push_back(node.id);
      index.files.node_files.emplace(node.id, NodeFiles{repo.repo, std::move(files)});
    }
  }
  return index;
}

// Searches breadth first from the nodes of the first file. A shared node or a single edge is
// Direct. With a - x - y - b, where x and y name no file, x is reached at level 1, y at level 2
// and b at level 3, so the result is Bridged; a third such node in between gives None. Nodes that
// belong to other files are not walked through.
LinkKind LinkIndex::link(RepoId repo, std::string_view first, std::string_view second) const {
  const std::span<const NodeId> a = files.nodes_in(repo, first);
  const std::span<const NodeId> b_nodes = files.nodes_in(repo, second);
  if (a.empty() || b_nodes.empty()) return LinkKind::None;
  const std::unordered_set<NodeId> b(b_nodes.begin(), b_nodes.end());
  for (const NodeId x : a) {
    if (b.contains(x)) return LinkKind::Direct;
  }
  const auto fileless = [&](NodeId y) {
    const NodeFiles* nf = files.files_of(y);
    return nf == nullptr || nf->files.empty();
  };
  std::unordered_set<NodeId> visited(a.begin(), a.end());
  std::vector<NodeId> frontier(a.begin(), a.end());
  // Levels 1 and 2 expand through file-less nodes; level 3 only looks.
  for (int level = 1; level <= 3; ++level) {
    std::vector<NodeId> next;
    for (const NodeId x : frontier) {
      const auto it = neighbours.find(x);
      if (it == neighbours.end()) continue;
      for (const NodeId y : it->second) {
        // Tested before the file-less check, because nodes of the second file do name a file.
        // Level 1 is scanned in full first, so Direct wins over Bridged.
        if (b.contains(y)) return level == 1 ? LinkKind::Direct : LinkKind::Bridged;
        if (level < 3 && fileless(y) && visited.insert(y).second) next.push_back(y);
      }
    }
    if (level == 3 || next.empty()) break;
    frontier = std::move(next);
  }
  return LinkKind::None;
}

// The pointers refer to the graph's own edges, so the result must not outlive them.
std::vector<const Edge*> cochange_edges(const MergedGraph& graph) {
  std::vector<const Edge*> out;
  for (const Edge& e : graph.all_edges()) {
    if (e.category == ec::CO_CHANGES) out.push_back(&e);
  }
  return out;
}

}  // namespace vesk_engine::structure
