/*
 * Turns node kind and edge category ids into names. Ids count from 1, so id 1 reads NAMES[0]; 0 or
 * anything above COUNT gives "UNKNOWN".
 */
#include "vesk/code_domain/names.h"

#include "vesk/core/vocabulary.h"

namespace vesk_code_domain {

namespace node_kind {
std::string_view name(vesk_core::NodeKindId id) {
  if (id.value < 1 || id.value > vesk_core::node_kind::COUNT) return "UNKNOWN";
  return vesk_core::node_kind::NAMES[id.value - 1];
}
}  // namespace node_kind

namespace edge_category {
std::string_view name(vesk_core::EdgeCategoryId id) {
  if (id.value < 1 || id.value > vesk_core::edge_category::COUNT) return "UNKNOWN";
  return vesk_core::edge_category::NAMES[id.value - 1];
}
}  // namespace edge_category

}  // namespace vesk_code_domain
