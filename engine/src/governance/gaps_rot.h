#pragma once
// The rows about the overlay's own rot (orphaned and redundant overlay rules,
// orphaned sidecar rows), which read each repository's files through its root.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gaps_common.h"
#include "vesk/engine/governance/gaps.h"

namespace vesk_engine::gaps {

struct RotInputs {
  const MergedGraph& graph;
  const RepoRoots& roots;
  std::span<const std::string_view> wanted;
  const vesk_engine::services::LabelMap& labels;
  // Whether some node of any repository has a qualified name starting with the text.
  std::function<bool(std::string_view)> has_qname_prefix;
};

// Appends the rot rows of every root, in root order.
void rot_rows(const RotInputs& in, Ids& ids, std::vector<GapRow>& out);

}  // namespace vesk_engine::gaps
