#pragma once
// The "[timing]" lines of builds, merges and graph writes. The functions only
// format; callers write the text to standard error followed by a newline.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk_engine::assembly::timing {

// A monotonic-clock duration.
using Duration = std::chrono::nanoseconds;

// The monotonic clock every phase is measured with.
using Clock = std::chrono::steady_clock;

// "{ms}.{tenth}ms": whole milliseconds, then one truncated digit of tenths
// (1.23456789 s -> "1234.5ms", 99 us -> "0.0ms").
std::string duration_text(Duration d);

// The phases of one repository's build.
struct PhaseTimes {
  Duration walk{0};
  Duration parse{0};
  Duration const_scan{0};
  Duration grafts{0};
  Duration language_build{0};

  // "[timing] repo={} walk={} parse={} const_scan={} grafts={} language_build={}"
  std::string repo_marker(std::string_view repo) const;
};

// One build or merge.
struct BuildTimes {
  std::uint64_t repos = 0;
  Duration resolve{0};
  Duration post{0};
  Duration finalize{0};
  std::optional<Duration> external_cells;
  Duration total{0};
  std::optional<std::pair<std::string, Duration>> slowest_pass;

  // "[timing] build repos={} resolve={} post={} finalize={}{ external_cells=} total={} slowest_pass={}"
  std::string marker() const;
};

// "[timing] persist writer={} {} dir={}"
std::string persist_marker(std::string_view writer, Duration elapsed, const std::filesystem::path& dir);

// Time since `start`.
inline Duration since(Clock::time_point start) {
  return std::chrono::duration_cast<Duration>(Clock::now() - start);
}

}  // namespace vesk_engine::assembly::timing
