#pragma once
// A node's or edge's cells holding at most one cell of a kind.
#include <cstddef>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_code_domain {

// The place of the first cell of `kind`, with every later cell of that kind
// dropped (the other cells keep their order); cells.size() when none is there.
inline std::size_t sole_cell_place(std::vector<vesk_core::Cell>& cells, vesk_core::CellTypeId kind) {
  std::size_t first = 0;
  while (first < cells.size() && cells[first].kind != kind) ++first;
  if (first == cells.size()) return first;
  std::size_t out = first + 1;
  for (std::size_t i = first + 1; i < cells.size(); ++i) {
    if (cells[i].kind == kind) continue;
    if (out != i) cells[out] = std::move(cells[i]);
    ++out;
  }
  cells.resize(out);
  return first;
}

}  // namespace vesk_code_domain
