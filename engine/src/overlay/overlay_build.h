#pragma once
// One repository built for the overlay loop, with a parse cache its caller
// loads (and, for a trial, saves); and the label its marker lines end with.
#include <string>
#include <string_view>

#include "vesk/core/interrupt.h"
#include "vesk/engine/assembly/driver.h"

namespace vesk_engine::overlay {

// The repository path is both its walk root and its identity. An interrupted
// build is the error "interrupted", as the driver's own builds make it, so
// that nothing it left half done is measured or saved.
inline vesk_engine::assembly::BuildResult build_repo(const std::string& repo, vesk_engine::cache::ParseCache& cache,
                                                  const vesk_engine::assembly::GenerateOpts& opts) {
  auto built = vesk_engine::assembly::generate_one_inner(repo, repo, &cache, opts);
  if (vesk_core::interrupt::requested()) return std::unexpected(std::string("interrupted"));
  return built;
}

// The caller's surface for a marker line and a report; "engine" when none
// was given.
inline std::string surface_label(std::string_view surface) {
  return surface.empty() ? std::string("engine") : std::string(surface);
}

}  // namespace vesk_engine::overlay
