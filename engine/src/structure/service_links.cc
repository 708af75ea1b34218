// The service links possible loops read: the service map's links in its order.
#include "vesk/engine/structure/cycles.h"

namespace vesk_engine::cycles {

std::vector<CycleRow> cycles(const MergedGraph& graph, const arch::LabelMap& labels, const CycleArgs& args) {
  // The service map is not built yet; until it is, no link can form a possible loop.
  return cycles_with_links(graph, labels, args, {});
}

}  // namespace vesk_engine::cycles
