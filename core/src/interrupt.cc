/*
 * Tells running work whether to stop, through a flag that any thread may set and a poll callback
 * that only the watching thread runs. A Watch installs the callback, and check() calls it at most
 * once per kPollEvery, latching a true result in the flag.
 */
#include "vesk/core/interrupt.h"

#include <atomic>
#include <thread>

namespace vesk_core::interrupt {
namespace {

std::atomic<bool> g_requested{false};

struct Installed {
  Watch::Poll poll = nullptr;
  void* ctx = nullptr;
  std::chrono::steady_clock::time_point last{};
};

// The watching thread, or none; only that thread touches g_watch.
std::atomic<std::thread::id> g_owner{};
Installed g_watch;

}  // namespace

bool requested() noexcept { return g_requested.load(std::memory_order_relaxed); }

void request() noexcept { g_requested.store(true, std::memory_order_relaxed); }

bool check() noexcept {
  if (requested()) return true;
  // Other threads stop here and see only the flag.
  if (g_owner.load(std::memory_order_acquire) != std::this_thread::get_id()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - g_watch.last < kPollEvery) return false;
  g_watch.last = now;
  if (g_watch.poll(g_watch.ctx)) request();
  return requested();
}

Watch::Watch(Poll poll, void* ctx) noexcept {
  if (g_owner.load(std::memory_order_acquire) != std::thread::id{}) {
    // A nested Watch leaves the installed one in place, and its destructor does nothing.
    outer_ = true;
    return;
  }
  g_requested.store(false, std::memory_order_relaxed);
  g_watch = Installed{poll, ctx, std::chrono::steady_clock::now()};
  // Stored last, so that the owner is published only after g_watch is filled.
  g_owner.store(std::this_thread::get_id(), std::memory_order_release);
}

Watch::~Watch() {
  if (outer_) return;
  g_owner.store(std::thread::id{}, std::memory_order_release);
  g_watch = Installed{};
  g_requested.store(false, std::memory_order_relaxed);
}

}  // namespace vesk_core::interrupt
