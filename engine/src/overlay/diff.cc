// Unified diff of two overlay texts: common head and tail kept aside, a
// longest-common-subsequence table over the middle while it stays small,
// hunks with three lines of context, and a bounded output.
#include "overlay/diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk/code_domain/config.h"

namespace vesk_engine::overlay {
namespace {

// Turns two texts into a printable line diff by passing a list of ops from stage to stage. The
// lines are split into views, the shared head and tail become Keep ops directly, and middle_script
// writes the ops between them. Running old and new positions over the ops then give each hunk its
// header numbers, and every output line goes through a counter that stores only the first
// kMaxLines. The views point into the caller's texts, so both texts must outlive the ops.
constexpr std::size_t kMaxCells = 4'000'000;
constexpr std::size_t kContext = 3;
constexpr std::size_t kMaxLines = 400;

// Lines end at "\n", without one "\r" right before it; a last line without
// a line end counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return out;
}

enum class OpKind : std::uint8_t { Keep, Delete, Insert };

struct Op {
  OpKind kind;
  std::string_view line;
};

// The edit script of the middle old[0..n) -> new[0..m).
void middle_script(std::span<const std::string_view> a, std::span<const std::string_view> b, std::vector<Op>& ops) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // The division comes first so that n * m is multiplied only when it cannot overflow. An empty
  // old side skips the test, as its table is a single row.
  if (n != 0 && (m > kMaxCells / n || n * m > kMaxCells)) {
    for (const auto line : a) ops.push_back({OpKind::Delete, line});
    for (const auto line : b) ops.push_back({OpKind::Insert, line});
    return;
  }
  const std::size_t w = m + 1;
  // lcs[i * w + j] is the length of the longest common subsequence of a[i..] and b[j..]. The extra
  // last row and column stay zero and stand for a side that has run out, so the fill can read i +
  // 1 and j + 1 without a bounds check.
  std::vector<std::uint32_t> lcs((n + 1) * w, 0);
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      lcs[i * w + j] = a[i] == b[j] ? lcs[(i + 1) * w + j + 1] + 1 : std::max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
  std::size_t i = 0;
  std::size_t j = 0;
  // On a tie the Delete goes first, so a replaced line reads "-" before "+": with old [x] and new
  // [y] every cell is 0, x is deleted, then y is inserted.
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      ops.push_back({OpKind::Keep, a[i]});
      ++i;
      ++j;
    } else if (i < n && (j == m || lcs[(i + 1) * w + j] >= lcs[i * w + j + 1])) {
      ops.push_back({OpKind::Delete, a[i++]});
    } else {
      ops.push_back({OpKind::Insert, b[j++]});
    }
  }
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, bool existed) {
  const std::vector<std::string_view> a = split_lines(before);
  const std::vector<std::string_view> b = split_lines(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // The tail may not reach into the head, or a line would be used twice. For [x] against [x, x]
  // the head is 1, the tail stays 0, and the middle is one inserted x.
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;

  std::vector<Op> ops;
  for (std::size_t k = 0; k < head; ++k) ops.push_back({OpKind::Keep, a[k]});
  middle_script(std::span(a).subspan(head, a.size() - head - tail), std::span(b).subspan(head, b.size() - head - tail),
                ops);
  for (std::size_t k = a.size() - tail; k < a.size(); ++k) ops.push_back({OpKind::Keep, a[k]});

  std::vector<std::size_t> changed;
  for (std::size_t k = 0; k < ops.size(); ++k)
    if (ops[k].kind != OpKind::Keep) changed.push_back(k);
  if (changed.empty()) return {};

  // Old and new line positions before each op.
  std::vector<std::size_t> old_at(ops.size() + 1, 0);
  std::vector<std::size_t> new_at(ops.size() + 1, 0);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    old_at[k + 1] = old_at[k] + (ops[k].kind != OpKind::Insert);
    new_at[k + 1] = new_at[k] + (ops[k].kind != OpKind::Delete);
  }

  const std::string label(vesk_code_domain::vesk_config::OVERLAY_FILE);
  // Lines past the cut are only counted.
  std::vector<std::string> lines;
  std::size_t total = 0;
  auto emit = [&](std::string line) {
    if (total++ < kMaxLines) lines.push_back(std::move(line));
  };
  emit(existed ? fmt::format("--- a/{}", label) : std::string("--- /dev/null"));
  emit(fmt::format("+++ b/{}", label));
  // Changes at most six unchanged lines apart share a hunk.
  for (std::size_t g = 0; g < changed.size();) {
    // With changes at ops 10 and 17 the distance is 7, so they join; at 10 and 18 the first hunk
    // stops before op 14 and the second starts at 15.
    std::size_t e = g;
    while (e + 1 < changed.size() && changed[e + 1] - changed[e] <= 2 * kContext + 1) ++e;
    const std::size_t from = changed[g] >= kContext ? changed[g] - kContext : 0;
    const std::size_t to = std::min(changed[e] + kContext + 1, ops.size());
    const std::size_t old_count = old_at[to] - old_at[from];
    const std::size_t new_count = new_at[to] - new_at[from];
    // Line numbers start at 1, but a side with no lines names the line before the hunk, so five
    // lines in a new file give "@@ -0,0 +1,5 @@".
    emit(fmt::format("@@ -{},{} +{},{} @@", old_at[from] + (old_count ? 1 : 0), old_count,
                     new_at[from] + (new_count ? 1 : 0), new_count));
    for (std::size_t k = from; k < to; ++k) {
      const char mark = ops[k].kind == OpKind::Keep ? ' ' : ops[k].kind == OpKind::Delete ? '-' : '+';
      emit(fmt::format("{}{}", mark, ops[k].line));
    }
    g = e + 1;
  }
  if (total > kMaxLines) {
    // The notice takes the last slot, so one more stored line is dropped: 401 lines leave 399 and
    // "(2 more)".
    const std::size_t more = total - (kMaxLines - 1);
    lines.resize(kMaxLines - 1);
    lines.push_back(fmt::format("... diff cut at {} lines ({} more)", kMaxLines, more));
  }
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out.push_back('\n');
  }
  return out;
}

}  // namespace vesk_engine::overlay
