#pragma once
// The code a node owns itself, apart from its children. A container (a
// module, a class) changes whenever anything inside it changes; comparing its
// own text between two builds tells whether its own code changed. A caller
// builds one CodeText per side of a delta and compares own texts of a node
// and its counterpart. Reads only what the graph holds: no file, no parser.
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::change {

struct CodeText {
  // Every text CODE payload of the node, in repository, node and cell order;
  // borrowed from the graph, which must outlive the index.
  std::unordered_map<vesk_core::NodeId, std::vector<std::string_view>> texts;
  // The node's kind from the first repository that records one.
  std::unordered_map<vesk_core::NodeId, vesk_core::NodeKindId> kinds;
  // The node's children from every repository's navigation index.
  std::unordered_map<vesk_core::NodeId, std::set<vesk_core::NodeId>> children;

  // One pass over the nodes and cells; copies no text.
  static CodeText build(const vesk_graph::types::MergedGraph& graph);

  // The node's own code: each of its texts with every occurrence of its
  // children's texts cut out (longest first, each in the text the earlier
  // cuts left) and all white space removed; sorted, without repeats. Empty
  // for a node without CODE text.
  std::vector<std::string> own_text(vesk_core::NodeId id) const;

  // Whether a node a delta calls modified changed code of its own, this index
  // being the side it is `id` on and `other` the side it is `other_id` on:
  // always for a node without children here; for a container, when its own
  // texts differ.
  bool edited(vesk_core::NodeId id, const CodeText& other, vesk_core::NodeId other_id) const;
};

// The cuts of own_text on one text: every non-overlapping occurrence of each
// cut text in turn removed from what the earlier ones left, scanning from the
// left (`cuts` in the order they apply, none empty), then white space
// removed. Work grows with the text and the cut texts, never with their
// product.
std::string cut_and_squeeze(std::string_view text, const std::vector<std::string_view>& cuts);

}  // namespace vesk_engine::change
