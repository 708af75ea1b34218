#pragma once
// A request to stop the running call (the host's Ctrl-C), seen by every
// thread of the engine.
//
// The host can notice a pending interrupt only on the thread it called the
// engine from, so that thread installs a Watch with its own poll. Long waits
// and loops on that thread call `check()`, which runs the poll now and then
// and raises the process-wide flag when it says stop; work on other threads
// reads the flag through `requested()` (between files, and from inside a
// parse) and ends early. The call then fails as interrupted, keeping nothing
// it half made.
#include <chrono>

namespace vesk_core::interrupt {

// Whether a stop was asked for during the current watch.
bool requested() noexcept;

// On the thread that installed the current Watch: runs its poll when the last
// one is more than kPollEvery old. On any thread: returns requested().
bool check() noexcept;

// Raises the flag (also for tests).
void request() noexcept;

inline constexpr std::chrono::milliseconds kPollEvery{20};

// Installs a poll for the calling thread, for its lifetime; the flag is
// cleared when a watch starts and when it ends. Watches nest: the inner one
// keeps the outer one's flag and poll.
class Watch {
 public:
  using Poll = bool (*)(void* ctx);  // true: stop
  Watch(Poll poll, void* ctx) noexcept;
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  bool outer_ = false;
};

}  // namespace vesk_core::interrupt
