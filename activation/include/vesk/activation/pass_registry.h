#pragma once
// A fixed, statically defined table of build passes run over one graph in
// stage order, each pass timed on the monotonic clock.
//
// The registry is generic over the graph type G the passes change and the
// context type Ctx they read. It knows nothing of what a pass does: the rows'
// order and stages are the whole schedule. `deps` and `writes` are
// descriptive only; nothing reads them, no dependency is checked and no row
// is ever skipped.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_activation::passes {

// The ordering key of a pass; compared by numeric value.
enum class Stage : std::uint8_t {
  Resolve = 0,   // the cross-repository resolvers
  Post = 1,      // passes over the resolved graph
  Finalize = 2,  // passes that must see everything else done
};
inline constexpr std::size_t STAGE_COUNT = 3;

using Duration = std::chrono::nanoseconds;

// The result of one run, owned by the caller.
struct PassReport {
  std::vector<std::string_view> order;                    // pass names, run order
  std::vector<std::pair<std::string_view, Duration>> times;  // (name, elapsed), run order
  std::array<Duration, STAGE_COUNT> stage_times{};        // summed per stage
  std::array<std::size_t, STAGE_COUNT> stage_counts{};    // passes run per stage

  // The pass with the largest time (the first in run order on ties); none
  // when no pass ran.
  std::optional<std::pair<std::string_view, Duration>> slowest() const;
};

// One row of a pass table: a plain constant record.
template <class G, class Ctx>
struct PassSpec {
  std::string_view name;
  std::span<const std::string_view> deps;
  std::span<const std::uint32_t> writes;
  void (*run)(G& graph, const Ctx& ctx);
  Stage stage = Stage::Resolve;
};

// The positions 0..n-1 of the stages, stably sorted by stage value.
std::vector<std::size_t> stage_order(std::span<const Stage> stages);

// Adds one pass's time to the report.
void record_pass(PassReport& report, std::string_view name, Stage stage, Duration elapsed);

// Holds a reference to a static, read-only table; owns nothing.
template <class G, class Ctx>
struct PassRegistry {
  std::span<const PassSpec<G, Ctx>> table;

  // The rows sorted by stage with a stable sort (table order inside a stage).
  std::vector<const PassSpec<G, Ctx>*> order() const {
    std::vector<Stage> stages;
    stages.reserve(table.size());
    for (const auto& row : table) stages.push_back(row.stage);
    std::vector<const PassSpec<G, Ctx>*> out;
    out.reserve(table.size());
    for (std::size_t i : stage_order(stages)) out.push_back(&table[i]);
    return out;
  }

  // Runs every row once, in `order()`, on the calling thread. Cannot fail.
  PassReport run(G& graph, const Ctx& ctx) const {
    PassReport report;
    for (const PassSpec<G, Ctx>* row : order()) {
      const auto start = std::chrono::steady_clock::now();
      row->run(graph, ctx);
      const auto elapsed = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
      record_pass(report, row->name, row->stage, elapsed);
    }
    return report;
  }
};

}  // namespace vesk_activation::passes
