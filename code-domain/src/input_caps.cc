/*
 * Looks up a byte cap by an input's key; a size equal to its cap still passes, and a key without a
 * cap is never over it.
 */
#include "vesk/code_domain/input_caps.h"

#include "vesk/code_domain/config.h"

namespace vesk_code_domain::external_inputs {

std::optional<std::size_t> input_cap(std::string_view key) {
  if (key == vesk_config::OVERLAY_FILE) return MAX_OVERLAY_FILE_BYTES;
  if (key == ".vesk/cells.jsonl") return MAX_CELLS_FILE_BYTES;
  if (key == ".vesk/vectors.jsonl") return MAX_VECTORS_FILE_BYTES;
  return std::nullopt;
}

bool over_input_cap(std::string_view key, std::uint64_t size) {
  const auto cap = input_cap(key);
  return cap && size > *cap;
}

}  // namespace vesk_code_domain::external_inputs
