#pragma once
// Display names of node kinds and edge categories, looked up by id.
#include <string_view>

#include "vesk/core/ids.h"

namespace vesk_code_domain {

namespace node_kind {
// The kind's upper-snake-case name, or "UNKNOWN" for an id outside 1..49.
std::string_view name(vesk_core::NodeKindId id);
}  // namespace node_kind

namespace edge_category {
// The category's upper-snake-case name, or "UNKNOWN" for an id outside 1..36.
std::string_view name(vesk_core::EdgeCategoryId id);
}  // namespace edge_category

}  // namespace vesk_code_domain
