#pragma once
// Diagnostic lines held back while a short call runs, written together.
//
// Each diagnostic line is a write to standard error, and a host reading that
// through a pipe is woken by every one: on a shared processor every line of a
// build cost it a switch to the reader and back (a small repository's build
// writes some 30 lines; about 0.5 ms of a 15 ms build). While a HeldLines
// lives (the outermost one counts), the lines of its first HOLD_WINDOW are
// kept in order and written with one call when it ends, or with the first
// line past the window, so that a long call's lines still come as it goes.
// Lines from every thread are held alike, under diag_line's lock; a line
// never splits or interleaves.
#include <chrono>

namespace vesk_core::diag {

inline constexpr std::chrono::milliseconds HOLD_WINDOW{50};

class HeldLines {
 public:
  // `window`: how long from the outermost hold's start lines are held.
  explicit HeldLines(std::chrono::milliseconds window = HOLD_WINDOW) noexcept;
  // Writes what is held when this is the outermost one.
  ~HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
};

}  // namespace vesk_core::diag
