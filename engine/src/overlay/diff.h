#pragma once
// The change an overlay acceptance makes to `.vesk/overlay.toml`, as a
// line-based unified diff with three lines of context.
#include <string>
#include <string_view>

namespace vesk_engine::overlay {

// The diff from `before` (empty when the file did not exist) to `after`,
// headed "--- a/.vesk/overlay.toml" ("--- /dev/null" when `existed` is false)
// and "+++ b/.vesk/overlay.toml"; the empty text when both have the same
// lines (line endings aside). Middles whose line counts multiply beyond
// 4,000,000 are shown as all deletions then all insertions; the result is cut
// at 400 lines.
std::string unified_diff(std::string_view before, std::string_view after, bool existed);

}  // namespace vesk_engine::overlay
