#pragma once
// Ctrl-C during the engine's long calls (builds, loads that rebuild, merges,
// revision and history calls).
#include <optional>
#include <type_traits>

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

// Runs `work`, the engine's part of a call, under HostInterrupts: its result,
// or nullopt when it was interrupted (the host's exception is then set and
// the call returns null at once, before anything else raises or converts).
template <class Work>
std::optional<std::invoke_result_t<Work&>> watched(Work&& work) {
  const HostInterrupts interrupts;
  auto result = work();
  if (interrupts.interrupted()) return std::nullopt;
  return result;
}

}  // namespace vesk_py
