// Stage ordering and the report of the pass registry.
#include "vesk/activation/pass_registry.h"

#include <algorithm>
#include <numeric>

namespace vesk_activation::passes {

std::optional<std::pair<std::string_view, Duration>> PassReport::slowest() const {
  std::optional<std::pair<std::string_view, Duration>> best;
  for (const auto& t : times)
    if (!best || t.second > best->second) best = t;
  return best;
}

std::vector<std::size_t> stage_order(std::span<const Stage> stages) {
  std::vector<std::size_t> idx(stages.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return static_cast<std::uint8_t>(stages[a]) < static_cast<std::uint8_t>(stages[b]);
  });
  return idx;
}

void record_pass(PassReport& report, std::string_view name, Stage stage, Duration elapsed) {
  // A stage value outside the three is clamped to the last, so a malformed
  // row can never index past the arrays.
  const std::size_t s = std::min<std::size_t>(static_cast<std::uint8_t>(stage), STAGE_COUNT - 1);
  report.order.push_back(name);
  report.stage_times[s] += elapsed;
  report.times.emplace_back(name, elapsed);
  report.stage_counts[s] += 1;
}

}  // namespace vesk_activation::passes
