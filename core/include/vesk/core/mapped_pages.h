#pragma once
// The module's read-only memory (its code and its constant tables) is mapped
// from the file as it is first touched, a fault per few pages. On some
// virtual machines such a fault costs tens of microseconds, and a small
// build's first parse touches scores of them; mapping a range in one call
// costs a fraction of that once most of it will be touched anyway.
#include <cstddef>
#include <optional>
#include <utility>

namespace vesk_core {

// Asks the kernel to map in [from, from + bytes) now (whole pages), as reads
// would; whether it did. Advice only: a kernel without the request, or a
// range that is not all mapped, leaves things as they were.
bool map_in_now(const void* from, std::size_t bytes) noexcept;

// The start and end of the loaded executable segment holding `code`, when
// it can be told.
std::optional<std::pair<const void*, const void*>> code_segment_of(const void* code) noexcept;

}  // namespace vesk_core
