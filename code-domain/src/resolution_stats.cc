/*
 * Turns two sets of counters into diagnostic lines. For di_stats, counts per shape gather in the
 * shared COUNTS until take_marker swaps them out; for recv_stats, record adds to a tally per
 * thread that take reads and clears. Counts per language come from the caller, are merged onto a
 * fixed language list and are joined as `name=n`. A line whose totals are all zero is not
 * produced.
 */
#include "vesk/code_domain/resolution_stats.h"

#include <span>

#include <fmt/format.h>

#include "vesk/core/diag.h"

namespace vesk_code_domain {

namespace {

// Starts from `base` languages at 0 and merges `counts` into it by name.
LangCounts merge_into(std::span<const std::string_view> base, const LangCounts& counts) {
  // The base names come first and in their own order, which join_counts relies on when it is given
  // the base size as `fixed`. A name repeated in `counts` adds to its one entry.
  LangCounts out;
  out.reserve(base.size() + counts.size());
  for (auto name : base) out.emplace_back(std::string(name), 0);
  for (const auto& [name, n] : counts) {
    bool found = false;
    for (auto& entry : out) {
      if (entry.first == name) {
        entry.second += n;
        found = true;
        break;
      }
    }
    if (!found) out.emplace_back(name, n);
  }
  return out;
}

// The first `fixed` entries always, later ones only when non-zero.
std::string join_counts(const LangCounts& tallied, std::size_t fixed) {
  std::string out;
  for (std::size_t i = 0; i < tallied.size(); ++i) {
    if (i >= fixed && tallied[i].second == 0) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(fmt::format("{}={}", tallied[i].first, tallied[i].second));
  }
  return out;
}

std::uint64_t sum(const LangCounts& c) {
  std::uint64_t s = 0;
  for (const auto& e : c) s += e.second;
  return s;
}

constexpr std::array<std::string_view, 7> kDiLangs = {"python", "go", "typescript", "java", "csharp", "php", "scala"};
constexpr std::array<std::string_view, 8> kRecvLangs = {"csharp", "java", "typescript", "python",
                                                        "ruby",   "go",   "dart",       "rust"};

// Each thread has its own tally, so take returns only what record counted on the calling thread.
thread_local std::uint64_t BOUND = 0;

}  // namespace

namespace di_stats {

std::string_view shape_name(DiShape shape) {
  // The names are indexed by the enum value, so their order must follow DiShape.
  static constexpr std::array<std::string_view, SHAPE_COUNT> kNames{
      "ts-ctor",     "ts-inject-fn",        "ts-nest-ctor",        "java-ctor",
      "java-field",  "java-lombok",         "java-jsr330",         "csharp-ctor",
      "csharp-primary-ctor", "csharp-fromservices", "py-fastapi-depends", "php-ctor",
      "go-provider", "scala-ctor",          "kotlin-ctor",         "kotlin-field"};
  const auto i = static_cast<std::size_t>(shape);
  return i < SHAPE_COUNT ? kNames[i] : std::string_view("unknown");
}

void reset() {
  for (auto& c : COUNTS) c.store(0, std::memory_order_relaxed);
}

std::optional<std::string> take_marker(const LangCounts& refs, std::string_view repo) {
  std::array<std::uint64_t, SHAPE_COUNT> taken{};
  std::uint64_t shapes_total = 0;
  for (std::size_t i = 0; i < SHAPE_COUNT; ++i) {
    // Reading and clearing in one atomic step means that a count added meanwhile lands in this
    // marker or the next, and is not lost between the two.
    taken[i] = COUNTS[i].exchange(0, std::memory_order_relaxed);
    shapes_total += taken[i];
  }
  const LangCounts tallied = merge_into(kDiLangs, refs);
  if (shapes_total == 0 && sum(tallied) == 0) return std::nullopt;
  std::string shapes;
  for (std::size_t i = 0; i < SHAPE_COUNT; ++i) {
    if (taken[i] == 0) continue;
    if (!shapes.empty()) shapes.push_back(' ');
    shapes.append(fmt::format("{}={}", shape_name(static_cast<DiShape>(i)), taken[i]));
  }
  // Reached with no shapes when only the reference counts are non-zero.
  if (shapes.empty()) shapes = "none";
  return fmt::format("[di] injects refs: {} (shapes: {}) repo={}", join_counts(tallied, kDiLangs.size()), shapes,
                     repo);
}

void flush_marker(const LangCounts& refs, std::string_view repo) {
  if (auto line = take_marker(refs, repo)) vesk_core::diag::diag_line(*line);
}

}  // namespace di_stats

namespace recv_stats {

void record() { ++BOUND; }

std::uint64_t take() {
  const std::uint64_t v = BOUND;
  BOUND = 0;
  return v;
}

void reset() { BOUND = 0; }

LangCounts tally(const LangCounts& counts) { return merge_into(kRecvLangs, counts); }

// Expects the result of tally, because the first kRecvLangs.size() entries are printed even at
// zero.
std::string group(const LangCounts& tallied) { return join_counts(tallied, kRecvLangs.size()); }

// Works on the counts passed in alone; BOUND is neither read nor cleared here.
std::optional<std::string> marker_line(const LangCounts& bound, const LangCounts& fields, std::string_view repo) {
  const LangCounts b = tally(bound);
  const LangCounts f = tally(fields);
  if (sum(b) + sum(f) == 0) return std::nullopt;
  return fmt::format("[recv] receiver-typed calls bound: {} (fields: {}) repo={}", group(b), group(f), repo);
}

void flush_marker(const LangCounts& bound, const LangCounts& fields, std::string_view repo) {
  if (auto line = marker_line(bound, fields, repo)) vesk_core::diag::diag_line(*line);
}

}  // namespace recv_stats

}  // namespace vesk_code_domain
