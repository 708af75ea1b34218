#pragma once
// The code domain's profile: entry kinds, roles, carry categories, weights.
#include <span>

#include "vesk/core/ids.h"

namespace vesk_engine::profile {

// The entry-point kinds of the code domain, in the profile's own order (not id order).
std::span<const vesk_core::NodeKindId> entry_kinds();

}  // namespace vesk_engine::profile
