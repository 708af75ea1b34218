/*
 * Sends diagnostic lines to standard error, or gathers them in memory while a HeldLines lives and
 * its window is open. One mutex covers both the shared Hold and the writes, so lines from several
 * threads do not mix. No timer releases held text: it leaves with the first line after the
 * deadline or when the last holder ends. Apart from that, environment variables are read once per
 * name, and debug switches are judged from the kept value.
 */
#include "vesk/core/diag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "vesk/core/diag_hold.h"
#include "vesk/core/json.h"

namespace vesk_core::diag {
namespace {

std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

// The lines held back (vesk/core/diag_hold.h), under write_mutex.
struct Hold {
  int depth = 0;
  std::chrono::steady_clock::time_point until;
  std::string lines;
};

Hold& hold() {
  static Hold h;
  return h;
}

// Writes all of [p, p + left) to standard error; a failed write drops the rest.
void write_all(const char* p, std::size_t left) noexcept {
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void diag_line(std::string_view line) noexcept {
  try {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    if (buf.empty() || buf.back() != '\n') buf.push_back('\n');
    std::lock_guard<std::mutex> lock(write_mutex());
    Hold& h = hold();
    if (h.depth > 0 && std::chrono::steady_clock::now() < h.until) {
      h.lines.append(buf);
      return;
    }
    // Held lines go out ahead of the new one, in one buffer, which keeps their order.
    if (!h.lines.empty()) {
      h.lines.append(buf);
      write_all(h.lines.data(), h.lines.size());
      h.lines.clear();
      return;
    }
    write_all(buf.data(), buf.size());
  } catch (...) {
    // Out of memory while building one diagnostic line: drop the line.
  }
}

HeldLines::HeldLines(std::chrono::milliseconds window) noexcept {
  std::lock_guard<std::mutex> lock(write_mutex());
  Hold& h = hold();
  // Only the holder that raises depth from 0 sets the deadline; one joining later, even with a
  // longer window, does not extend it.
  if (h.depth++ == 0) h.until = std::chrono::steady_clock::now() + window;
}

HeldLines::~HeldLines() {
  std::lock_guard<std::mutex> lock(write_mutex());
  Hold& h = hold();
  if (--h.depth > 0 || h.lines.empty()) return;
  write_all(h.lines.data(), h.lines.size());
  h.lines.clear();
}

const std::optional<std::string>& env_once(std::string_view var) {
  static std::mutex m;
  // Map nodes never move, so references handed out stay valid for the process.
  static std::map<std::string, std::optional<std::string>, std::less<>> cache;
  std::lock_guard<std::mutex> lock(m);
  auto it = cache.find(var);
  if (it != cache.end()) return it->second;
  // An unset variable is cached as an empty optional, so setting it later in the process goes
  // unnoticed.
  std::optional<std::string> value;
  // getenv needs a terminating NUL, which a string_view does not promise.
  const std::string name(var);
  if (const char* v = std::getenv(name.c_str())) value.emplace(v);
  return cache.emplace(name, std::move(value)).first->second;
}

bool debug_switch(std::string_view var, SwitchRule rule) {
  const std::optional<std::string>& v = env_once(var);
  if (!v) return false;
  switch (rule) {
    case SwitchRule::ExactlyOne:
      return *v == "1";
    case SwitchRule::NonEmptyNotZero:
      // "00" and "false" switch it on; "0", an empty value or invalid UTF-8 do not.
      return !v->empty() && *v != "0" && vesk_core::json::is_valid_utf8(*v);
  }
  return false;
}

}  // namespace vesk_core::diag
