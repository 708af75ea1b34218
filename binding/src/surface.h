#pragma once
// The word the binding prints after "surface=" in the marker lines it composes
// itself, and the surface option it hands to engine options records.
#include <string_view>

namespace vesk_py {

// Names the host binding as the caller; the same word in every binding line.
inline constexpr std::string_view SURFACE_LABEL = "binding";

// The value put into the `surface` field of engine options records.
inline constexpr std::string_view SURFACE_OPTION = "py";

}  // namespace vesk_py
