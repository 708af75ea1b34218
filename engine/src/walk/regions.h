#pragma once
// The region and project graphs: one REGION node per region anchor and one
// PROJECT node per project root, each with an ORIGIN cell saying where it
// came from.
#include <span>

#include "vesk/core/ids.h"
#include "vesk/engine/walk/walk.h"
#include "vesk/graph/types.h"

namespace vesk_engine::walk {

// One REGION node per anchor, in anchor order. Prints nothing.
vesk_graph::types::RepoGraph build_region_graph(std::span<const RegionAnchor> anchors, vesk_core::RepoId repo);

// One PROJECT node per root, in root order; prints "[roots] emitted {} PROJECT nodes".
vesk_graph::types::RepoGraph build_project_graph(std::span<const ProjectRoot> roots, vesk_core::RepoId repo);

}  // namespace vesk_engine::walk
