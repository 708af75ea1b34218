#pragma once
// Resolution statistics printed at the end of a repository build: process-wide
// dependency-injection counters per injection shape, and a per-thread counter
// of calls bound through their receiver's type.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_code_domain {

// (language name, count) pairs, in order.
using LangCounts = std::vector<std::pair<std::string, std::uint64_t>>;

namespace di_stats {

enum class DiShape : std::uint8_t {
  TsCtor = 0,
  TsInjectFn = 1,
  TsNestCtor = 2,
  JavaCtor = 3,
  JavaField = 4,
  JavaLombok = 5,
  JavaJsr330 = 6,
  CsharpCtor = 7,
  CsharpPrimaryCtor = 8,
  CsharpFromservices = 9,
  PyFastapiDepends = 10,
  PhpCtor = 11,
  GoProvider = 12,
  ScalaCtor = 13,
  KotlinCtor = 14,
  KotlinField = 15,
};
inline constexpr std::size_t SHAPE_COUNT = 16;

// "ts-ctor", "ts-inject-fn", ... as printed.
std::string_view shape_name(DiShape shape);

// Process-wide, one per shape; parsers on any thread bump them.
inline std::array<std::atomic<std::uint64_t>, SHAPE_COUNT> COUNTS{};

inline void record(DiShape shape) {
  COUNTS[static_cast<std::size_t>(shape)].fetch_add(1, std::memory_order_relaxed);
}

// Stores 0 into every counter.
void reset();

// Takes (exchanges with 0) every counter and returns the marker line
// "[di] injects refs: {} (shapes: {}) repo={}", or none when every counter and
// every ref count is 0.
std::optional<std::string> take_marker(const LangCounts& refs, std::string_view repo);
// take_marker, printing the line (if any) to standard error.
void flush_marker(const LangCounts& refs, std::string_view repo);

}  // namespace di_stats

namespace recv_stats {

// Adds one to the calling thread's count of receiver-typed bindings.
void record();
// The calling thread's count; sets it to 0.
std::uint64_t take();
// Sets the calling thread's count to 0.
void reset();

// csharp, java, typescript, python, ruby, go, dart, rust (each from 0), with
// the given pairs added to a matching name or appended.
LangCounts tally(const LangCounts& counts);
// "name=count" joined by blanks; appended languages only when non-zero.
std::string group(const LangCounts& tallied);
// "[recv] receiver-typed calls bound: {} (fields: {}) repo={}", or none when
// both lists sum to 0.
std::optional<std::string> marker_line(const LangCounts& bound, const LangCounts& fields, std::string_view repo);
// marker_line, printed to standard error when there is one.
void flush_marker(const LangCounts& bound, const LangCounts& fields, std::string_view repo);

}  // namespace recv_stats

}  // namespace vesk_code_domain
