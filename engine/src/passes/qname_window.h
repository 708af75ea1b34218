#pragma once
// Node qualified names read in node order, looked up a block ahead.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// The qname of each node of one repository graph, asked at ascending node
// positions. A lookup long after the decode misses the cache twice (table
// slot, then entry) and then once more for a long text's bytes; a pass that
// reads every node's name waits for those one after another. Here the lookups
// of a block of nodes are all made before the first answer is read, so their
// misses overlap, and the texts' bytes are asked for before they are read.
// Gives the answers the table's own `find` gives. Valid while the table gets
// no insert or erase; asking a position below the last one asked looks the
// block up again.
class QnameWindow {
 public:
  explicit QnameWindow(const vesk_graph::types::RepoGraph& repo) : repo_(repo) {}

  // The qname of the node at `position` (< nodes.size()), or null when it has none.
  const std::string* at(std::size_t position) {
    if (position < start_ || position - start_ >= count_) fill(position);
    return block_[position - start_];
  }

 private:
  static constexpr std::size_t kBlock = 16;

  void fill(std::size_t position) {
    const auto& nodes = repo_.nodes;
    const auto& qnames = repo_.nav.qnames;
    start_ = position;
    count_ = std::min(kBlock, nodes.size() - position);
    // No answer is read in this loop: each lookup's loads start while the
    // ones before are still on their way.
    for (std::size_t j = 0; j < count_; ++j) {
      const auto q = qnames.find(nodes[position + j].id);
      block_[j] = q == qnames.end() ? nullptr : &q->second;
    }
    for (std::size_t j = 0; j < count_; ++j)
      if (block_[j] != nullptr) __builtin_prefetch(block_[j]->data());
  }

  const vesk_graph::types::RepoGraph& repo_;
  std::array<const std::string*, kBlock> block_{};
  std::size_t start_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vesk_engine::passes
