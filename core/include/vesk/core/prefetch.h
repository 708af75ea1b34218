#pragma once

#include <vector>

#include "vesk/core/ids.h"

namespace vesk_core {

// Starts loading the payload text of the first cell of `kind` in a cell list
// already loaded. For passes that read every node's or edge's cells long after
// the decode wrote them: asked a few items ahead, the load overlaps the work
// on the current item. Changes no result.
inline void prefetch_payload(const std::vector<Cell>& cells, CellTypeId kind) {
  for (const Cell& c : cells)
    if (c.kind == kind) {
      __builtin_prefetch(c.payload.data.data());
      return;
    }
}

}  // namespace vesk_core
