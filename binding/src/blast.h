#pragma once
// What the blast-radius call shares with the other calls that walk a radius.
#include <expected>
#include <string>
#include <string_view>

#include "vesk/engine/answers/blast.h"

namespace vesk_py::blast {

// "forward", "backward" or "both", exactly; otherwise the message
// "direction must be forward|backward|both, got `{}`".
std::expected<vesk_engine::answers::Reach, std::string> reach_named(std::string_view text);

}  // namespace vesk_py::blast
