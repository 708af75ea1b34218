#pragma once
// Code-index facts of one repository, from its `scip-snapshot`: every
// definition bound to one graph node (by file, short name and line), every
// reference made a call or use candidate from its enclosing function, type or
// module, every implementation relation an IMPLEMENTS or INHERITS_FROM
// candidate; candidates confirm, are counted against, or add edges (see
// scip_confirm.h), and heuristic edges the index contradicts are reported.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/core/ids.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/types.h"
#include "walk/read_files.h"

namespace vesk_engine::outside {

// A document's source file is read only up to the size a build parses; a
// larger one is stale.
inline constexpr std::size_t kIndexedFileCap = walk::SOURCE_CAP;
inline constexpr std::size_t kMaxContradictionLines = 20;

struct ScipTally {
  std::string tool;
  std::uint64_t documents = 0, stale = 0, defs = 0, bound = 0, unbound = 0, ambiguous = 0, refs = 0, imports = 0,
                unowned = 0, self_refs = 0, added = 0, calls = 0, uses = 0, confirmed = 0, category_differs = 0,
                upgraded = 0, confirmed_fact = 0, confirmed_other = 0, relationships = 0, other_kinds = 0,
                added_implements = 0, added_inherits = 0, contradicted = 0;
};

// The tool name lower-cased, every character but a-z, 0-9 and "-" made "_";
// "index" when empty.
std::string tool_tag(std::string_view tool);

// INHERITS_FROM and IMPLEMENTS.
bool is_heritage(vesk_core::EdgeCategoryId category);

// None (and silence) without a readable snapshot.
std::optional<ScipTally> scip_edges(vesk_graph::types::MergedGraph& graph, const RepoInputs& in);

}  // namespace vesk_engine::outside
