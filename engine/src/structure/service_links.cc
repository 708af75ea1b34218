// The service links possible loops read: the service map's links, in its order.
#include "vesk/engine/services/service_map.h"
#include "vesk/engine/structure/cycles.h"

namespace vesk_engine::cycles {

// Feeds cycles_with_links with links taken from the service map: the callback builds the map for
// the keying it is given and turns each map link into a LoopLink, in the map's order.
std::vector<CycleRow> cycles(const MergedGraph& graph, const services::LabelMap& labels, const CycleArgs& args) {
  const LinksFn from_map = [](const MergedGraph& g, const services::LabelMap& l, const services::ServiceKeying& keying) {
    std::vector<LoopLink> links;
    for (auto& link : services::service_map_with(g, l, keying).links) {
      // The braces fill LoopLink by position, so a change to its field order must be matched here.
      links.push_back({std::move(link.from), std::move(link.to), std::move(link.mechanism), std::move(link.channel),
                       std::move(link.example_from_qname), std::move(link.example_to_qname)});
    }
    return links;
  };
  return cycles_with_links(graph, labels, args, from_map);
}

}  // namespace vesk_engine::cycles
