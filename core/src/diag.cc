#include "vesk/core/diag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "vesk/core/json.h"

namespace vesk_core::diag {
namespace {

std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

void diag_line(std::string_view line) noexcept {
  try {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    if (buf.empty() || buf.back() != '\n') buf.push_back('\n');
    std::lock_guard<std::mutex> lock(write_mutex());
    const char* p = buf.data();
    std::size_t left = buf.size();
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
  } catch (...) {
    // Out of memory while building one diagnostic line: drop the line.
  }
}

const std::optional<std::string>& env_once(std::string_view var) {
  static std::mutex m;
  // Map nodes never move, so references handed out stay valid for the process.
  static std::map<std::string, std::optional<std::string>, std::less<>> cache;
  std::lock_guard<std::mutex> lock(m);
  auto it = cache.find(var);
  if (it != cache.end()) return it->second;
  std::optional<std::string> value;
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
      return !v->empty() && *v != "0" && vesk_core::json::is_valid_utf8(*v);
  }
  return false;
}

}  // namespace vesk_core::diag
