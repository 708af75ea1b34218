#pragma once
// The cells of one declaration of a route whose node several declarations
// share (the same path in two modules): a route that moves under its own
// module's prefix takes its declaration's place, not the other's.
#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::python {

// Each cell other than a position once, and the positions in `files`; every
// position when none lies there.
inline std::vector<vesk_core::Cell> declaration_cells(std::span<const vesk_core::Cell> cells,
                                                      const std::set<std::string>& files) {
  auto placed = [&](const vesk_core::Cell& c) {
    const auto site = vesk_code_domain::evidence::locate(std::span(&c, 1));
    return site && files.contains(site->file);
  };
  const bool any = std::any_of(cells.begin(), cells.end(), [&](const vesk_core::Cell& c) {
    return c.kind == vesk_core::cell_type::POSITION && placed(c);
  });
  std::vector<vesk_core::Cell> out;
  for (const vesk_core::Cell& c : cells) {
    if (c.kind == vesk_core::cell_type::POSITION) {
      if (!any || placed(c)) out.push_back(c);
    } else if (std::find(out.begin(), out.end(), c) == out.end()) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vesk_graph::python
