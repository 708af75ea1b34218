#pragma once
// Ctrl-C during the engine's long calls (builds, loads that rebuild, merges).
#include "python.h"
#include "vesk/core/interrupt.h"

namespace vesk_py {

// While alive, a signal the host receives (Ctrl-C) is noticed within the
// engine's work, which then ends early (vesk_core::interrupt). After the work,
// `interrupted()` says whether that happened, with the host's exception set
// (the KeyboardInterrupt its handler raised, or one of our own).
class HostInterrupts {
 public:
  HostInterrupts() noexcept;
  bool interrupted() const noexcept;

 private:
  vesk_core::interrupt::Watch watch_;
};

}  // namespace vesk_py
