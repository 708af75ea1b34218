#include "interrupts.h"

namespace vesk_py {
namespace {

// The host's pending signals, run through their handlers (only on the
// interpreter's main thread; elsewhere this finds nothing).
bool poll_host_signals(void*) { return PyErr_CheckSignals() != 0; }

}  // namespace

HostInterrupts::HostInterrupts() noexcept : watch_(&poll_host_signals, nullptr) {}

bool HostInterrupts::interrupted() const noexcept {
  if (!vesk_core::interrupt::requested()) return false;
  if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  return true;
}

}  // namespace vesk_py
