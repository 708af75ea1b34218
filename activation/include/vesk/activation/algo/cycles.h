#pragma once
// The cyclic parts of a directed graph: strongly connected components that
// hold a cycle, and one shortest cycle through a chosen node of a component.
// Orders follow node ids and the adjacency's edge order only.
#include <span>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/core/ids.h"

namespace vesk_activation::algo::cycles {

// Members ascending by id.
using Component = std::vector<vesk_core::NodeId>;

// One edge of a witness cycle.
struct CycleHop {
  vesk_core::NodeId from;
  vesk_core::EdgeCategoryId category;
  vesk_core::NodeId to;
  bool operator==(const CycleHop&) const = default;
};

// Components of two or more members, or of one member with an edge to itself,
// ascending by their smallest member. Iterative: any depth of graph is safe.
std::vector<Component> strongly_connected(const Adjacency& adjacency);

// A shortest cycle through `start` that stays inside `members`, from start round
// to start; empty when start is unknown, not a member, or on no such cycle.
std::vector<CycleHop> witness_cycle(const Adjacency& adjacency, std::span<const vesk_core::NodeId> members,
                                    vesk_core::NodeId start);

}  // namespace vesk_activation::algo::cycles
