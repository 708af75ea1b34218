#pragma once
// Swapping a file's queue or event sites for the ones a re-run with the
// repository's constants produced: the old sites go with every edge and
// reference hanging on them, the new ones take their places in the node,
// edge and module-children lists, and are anchored again.
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_extractors/messaging/eventbus.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/code_extractors/shared/anchor.h"

namespace vesk_code_extractors::marker_swap {

struct SwapFacts {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::CodeNav> navs;
  std::vector<anchor::Anchor> anchors;
};

void swap(vesk_code_domain::FileParse& file, vesk_core::NodeId module, std::string_view path,
          const std::unordered_set<vesk_core::NodeId>& old, SwapFacts facts, std::string_view fold_path,
          const std::function<void(vesk_code_domain::FileParse&)>& after);

void replace_event_nodes(vesk_code_domain::FileParse& file, vesk_core::NodeId module, std::string_view path,
                         eventbus::EventFold fold);
void replace_queue_nodes(vesk_code_domain::FileParse& file, vesk_core::NodeId module, std::string_view path,
                         queues::ConstFold fold);

}  // namespace vesk_code_extractors::marker_swap
