#pragma once
// The Next.js page graft: every page file below a package root that depends on
// Next.js gains its ROUTE node and the reference to the component it exports.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/engine/assembly/grafts.h"
#include "vesk/engine/assembly/route.h"

namespace vesk_engine::walk {
class DeferredTexts;
}

namespace vesk_engine::assembly::grafts {

// Next.js page routes grafted onto their files' parses; the "[nav-pages]" line.
void graft_next_pages(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                      const route::ModuleQnames& plan, std::vector<std::string>& errors, std::string_view label,
                             walk::DeferredTexts* texts = nullptr);

}  // namespace vesk_engine::assembly::grafts
