// The "[timing]" lines.
#include "vesk/engine/assembly/timing.h"

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"

namespace vesk_engine::assembly::timing {

// Cuts to a tenth of a millisecond rather than rounding: 1,290,000 ns is 1290 micros, printed as
// "1.2ms", and anything under 100 micros prints as "0.0ms".
std::string duration_text(Duration d) {
  // Monotonic durations are never negative; treat a negative one as zero.
  const auto ns = d.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(d.count());
  const std::uint64_t micros = ns / 1000;  // whole seconds * 1e6 + ns / 1000, no overflow in 64 bits here
  return fmt::format("{}.{}ms", micros / 1000, (micros / 100) % 10);
}

// Each phase is printed even when it took no time, so the line has the same fields in the same
// order for every repository.
std::string PhaseTimes::repo_marker(std::string_view repo) const {
  return fmt::format("[timing] repo={} walk={} parse={} const_scan={} grafts={} language_build={}", repo,
                     duration_text(walk), duration_text(parse), duration_text(const_scan), duration_text(grafts),
                     duration_text(language_build));
}

std::string BuildTimes::marker() const {
  // Carries its own leading space, because the format below puts it straight after finalize; when
  // absent it adds nothing, not even a gap.
  const std::string external =
      external_cells ? fmt::format(" external_cells={}", duration_text(*external_cells)) : std::string();
  // With no slowest pass the field still appears, as "none".
  const std::string slowest =
      slowest_pass ? fmt::format("{}:{}", slowest_pass->first, duration_text(slowest_pass->second)) : "none";
  return fmt::format("[timing] build repos={} resolve={} post={} finalize={}{} total={} slowest_pass={}", repos,
                     duration_text(resolve), duration_text(post), duration_text(finalize), external,
                     duration_text(total), slowest);
}

std::string persist_marker(std::string_view writer, Duration elapsed, const std::filesystem::path& dir) {
  return fmt::format("[timing] persist writer={} {} dir={}", writer, duration_text(elapsed),
                     vesk_code_domain::path_text::lossy(dir));
}

}  // namespace vesk_engine::assembly::timing
