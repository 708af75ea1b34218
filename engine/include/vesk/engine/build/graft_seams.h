#pragma once
// Stand-ins for the post-cache grafts whose extractors are not built yet:
// Next.js pages, constant
// RPC needles and the client hosts
// cell. Each keeps the arguments its owner will need and does nothing; when
// the owner lands, its declaration moves to the owner's header and its body
// out of graft_seams.cc.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/core/ids.h"
#include "vesk/engine/build/grafts.h"
#include "vesk/engine/passes/owner_qualify.h"
#include "vesk/engine/build/route.h"
#include "vesk/engine/build/rpc_needles.h"
#include "vesk/engine/outside/wrapper_inference.h"
#include "vesk/engine/outside/wrappers.h"

namespace vesk_engine::build::grafts {
// Next.js page routes grafted onto their files' parses; the "[nav-pages]" line.
void graft_next_pages(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                      const route::ModuleQnames& plan, std::vector<std::string>& errors, std::string_view label);
}  // namespace vesk_engine::build::grafts

// Landed: vesk/engine/build/rpc_needles.h (apply_rpc_needles).
