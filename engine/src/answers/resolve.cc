/*
 * Turns caller text into graph nodes: resolve_seed picks one node for a name, while
 * resolve_signal_located_with_live turns a trace, a diff or test ids into located, scored rows.
 * The signal path resolves seeds, narrows them by scope, ranks what is left and applies top_k
 * last, so the cut never changes a score. The counting helpers read only the text; signal_note
 * uses them to word the answer when the text matched no node.
 */
#include "vesk/engine/answers/resolve.h"

#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/activation/plans.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/query/signals.h"

namespace vesk_engine::answers {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

constexpr std::string_view PY_FRAME_OPENER = "File \"";

// Lines split at line feeds, each without one trailing carriage return.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the text, so it has to outlive them. There is at least one line: empty
  // text gives one empty view, and "a\n" gives "a" and then "".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

using vesk_core::ascii::is_digit;

// A Python frame line: the opener, a closing quote, then "line " and a digit.
bool python_frame(std::string_view line) {
  const std::string_view l = ws::trim_start(line);
  if (!l.starts_with(PY_FRAME_OPENER)) return false;
  const std::size_t quote = l.find('"', PY_FRAME_OPENER.size());
  if (quote == std::string_view::npos) return false;
  const std::size_t at = l.find("line ", quote);
  return at != std::string_view::npos && at + 5 < l.size() && is_digit(l[at + 5]);
}

// A "file.ext:LINE" token: something dotted before the first ':' (not ending in
// '.'), then a number-led part up to the next ':'.
bool frame_token(std::string_view token) {
  // "main.go:42:7" passes with "main.go" before the colon and "42" after it, while "12:30" fails
  // for want of a dot. Only the first character after the colon has to be a digit.
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view before = token.substr(0, colon);
  if (before.find('.') == std::string_view::npos || before.ends_with('.')) return false;
  std::string_view after = token.substr(colon + 1);
  const std::size_t next = after.find(':');
  if (next != std::string_view::npos) after = after.substr(0, next);
  return !after.empty() && is_digit(after.front());
}

// A Python frame line counts once and is not split further. Any other line is cut at commas,
// parentheses and whitespace, and each token is tested, so one line can add several frames; "at f
// (app.js:10:5)" adds one.
std::size_t count_frames(std::string_view text) {
  std::size_t frames = 0;
  for (const std::string_view line : split_lines(text)) {
    if (python_frame(line)) {
      ++frames;
      continue;
    }
    std::size_t pos = 0;
    std::size_t start = 0;
    // The end > start test drops the empty tokens between neighbouring separators, as in " (".
    auto flush = [&](std::size_t end) {
      if (end > start && frame_token(line.substr(start, end - start))) ++frames;
    };
    while (pos < line.size()) {
      const char c = line[pos];
      std::size_t sep = (c == ',' || c == '(' || c == ')') ? 1 : ws::ws_len_at(line, pos);
      if (sep > 0) {
        flush(pos);
        pos += sep;
        start = pos;
      } else {
        ++pos;
      }
    }
    // A token that runs to the end of the line has no separator after it, so it is tested here.
    flush(line.size());
  }
  return frames;
}

struct DiffCount {
  std::size_t count;
  bool added;  // false: the count is of paths
};

// Counts added lines first; if there are none, the text is taken as a list of paths and its
// non-blank lines containing a dot are counted. "+++ b/x.cc", "+int a;", "+int b;" gives 2 added
// lines, while "x.cc", "y.cc" gives 2 paths.
DiffCount count_diff(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t added = 0;
  bool counting = false;
  for (const std::string_view line : lines) {
    if (line.size() >= 4 && line.starts_with("+++ ")) {
      std::string_view path = line.substr(4);
      const std::size_t tab = path.find('\t');
      if (tab != std::string_view::npos) path = path.substr(0, tab);
      // The flag holds until the next "+++ " header. A deleted file has /dev/null as its new side,
      // which turns counting off; text after a tab, often a timestamp, was cut before the
      // comparison.
      counting = ws::trim(path) != "/dev/null";
      continue;
    }
    if (counting && !line.empty() && line.front() == '+') ++added;
  }
  if (added > 0) return {added, true};
  std::size_t paths = 0;
  for (const std::string_view line : lines) {
    if (!ws::trim(line).empty() && line.find('.') != std::string_view::npos) ++paths;
  }
  return {paths, false};
}

std::size_t count_test_ids(std::string_view text) {
  std::size_t n = 0;
  for (const std::string_view word : ws::split_ws(text)) {
    if (word.find("::") != std::string_view::npos) ++n;
  }
  return n;
}

}  // namespace

// The order of the tests decides mixed text: diff markers win over trace markers, and "::" is
// looked at last. Only a single word counts as a test, so "a::b c::d" falls through to the
// stacktrace default.
std::string_view detect_signal_kind(std::string_view text) {
  if (text.find("+++ ") != std::string_view::npos || text.find("--- a/") != std::string_view::npos ||
      text.find("\n@@ ") != std::string_view::npos) {
    return "diff";
  }
  if ((text.find(PY_FRAME_OPENER) != std::string_view::npos && text.find("line ") != std::string_view::npos) ||
      text.find(".go:") != std::string_view::npos || text.find("\n  at ") != std::string_view::npos) {
    return "stacktrace";
  }
  const std::string_view trimmed = ws::trim(text);
  if (trimmed.find("::") != std::string_view::npos && !ws::contains_ws(trimmed)) return "test";
  return "stacktrace";
}

std::expected<std::string_view, std::string> signal_kind_of(std::string_view kind) {
  // What comes back is the caller's own view, not the matching literal, so it lives only as long
  // as the caller's string.
  for (std::string_view known : {"stacktrace", "test", "diff", "auto"})
    if (kind == known) return kind;
  return std::unexpected(fmt::format("unknown signal kind `{}` (expected stacktrace, test, diff or auto)", kind));
}

std::string signal_note(std::string_view text, std::string_view kind) {
  std::string_view suffix;
  std::string_view used = kind;
  if (kind == "auto") {
    used = detect_signal_kind(text);
    suffix = " (auto-detected)";
  }
  std::size_t count = 0;
  std::string_view one;
  std::string_view many;
  if (used == "stacktrace") {
    count = count_frames(text);
    one = "stack frame";
    many = "stack frames";
  } else if (used == "diff") {
    const DiffCount d = count_diff(text);
    count = d.count;
    one = d.added ? "added line" : "path";
    many = d.added ? "added lines" : "paths";
  } else if (used == "test") {
    count = count_test_ids(text);
    one = "test id";
    many = "test ids";
  } else {
    // Detection yields only the three kinds handled above, so this is reached only when the caller
    // passed some other kind.
    return fmt::format("`{}` is not a signal kind (stacktrace, test, diff or auto), so nothing was resolved", kind);
  }
  return fmt::format("the {} signal{} held {} {}; none resolved to a node in this graph", used, suffix, count,
                     count == 1 ? one : many);
}

std::optional<NodeId> resolve_seed(const MergedGraph& graph, std::string_view text,
                                   std::optional<std::string_view> scope) {
  std::vector<NodeId> candidates = graph.qnames_exact(text);
  // Plain names are tried only when no qualified name matches, so the two sorts of candidates
  // never mix.
  if (candidates.empty()) candidates = graph.names_exact(text);
  const std::optional<NodeId> unscoped = graph.pick_primary(candidates);
  // With fewer than two candidates the scope has nothing to choose between, so a lone match is
  // returned even if it lies outside the scope.
  if (!scope || candidates.size() < 2) return unscoped;

  const ScopeTarget target = resolve_scope_target(graph, *scope);
  const std::string& scope_path = target.path;
  const Locator locator(graph);
  std::vector<NodeId> kept;
  for (const NodeId id : candidates) {
    const auto file = locator.file_of(id);
    if (file && in_scope(locator, id, *file, target)) kept.push_back(id);
  }
  const std::optional<NodeId> scoped = graph.pick_primary(kept);
  // The scope is a preference here, not a filter: when no candidate lies inside it, the unscoped
  // pick stands. A difference from that pick means the scoped one holds a value, so the log line
  // can dereference the answer.
  const std::optional<NodeId> answer = scoped ? scoped : unscoped;
  if (answer != unscoped) {
    vesk_core::diag::diag_line(fmt::format("[scope] seed '{}' -> {} ({} of {} candidates in scope {})", text,
                                           locator.locate(*answer).qname, kept.size(), candidates.size(),
                                           scope_path));
  }
  return answer;
}

absence::Answer<LocatedNode> resolve_signal_located_with_live(const MergedGraph& graph, const LiveSet& live,
                                                              std::string_view text, std::string_view kind,
                                                              std::optional<std::uint64_t> top_k,
                                                              std::optional<std::string_view> scope) {
  // 1-3. The seeds, narrowed by the scope before they shape the ranking.
  std::vector<NodeId> seeds = vesk_graph::signal::resolve_signal(graph, text, kind);
  // Taken before the scope is applied, so that an empty result can be told apart below: 3 resolved
  // and 0 left blames the scope, 0 resolved blames the signal.
  const std::size_t resolved = seeds.size();
  const Locator locator(graph);
  if (scope) {
    const ScopeTarget target = resolve_scope_target(graph, *scope);
    std::size_t unlocatable = 0;
    seeds = apply_scope(std::move(seeds), locator, target, [](NodeId id) { return id; }, unlocatable);
    log_scope_line("resolve", target.path, resolved, seeds.size(), unlocatable);
  }

  // 4. Nothing left.
  if (seeds.empty()) {
    log_live_annotate("resolve", 0, 0);
    absence::Answer<LocatedNode> answer;
    if (scope && resolved > 0) {
      answer.absence = absence::scope_emptied(graph, "resolve", text, resolved, *scope);
    } else {
      answer.absence = absence::build(graph, text, absence::NO_SIGNAL_MATCH, signal_note(text, kind), {},
                                      std::nullopt);
      absence::log(*answer.absence, "resolve");
    }
    return answer;
  }

  // 5. One ranking from all seeds, both ways, no cut.
  vesk_activation::plan::ActivationPlan<MergedGraph> plan;
  plan.config = profile::CODE_PROFILE.activation_config(std::nullopt);
  plan.config.walk = vesk_activation::Walk::Both;
  // The caller's top_k must not reach the ranking: a seed cut there would have no entry in the
  // scores and would show 0.0 below. It is applied to the finished rows instead.
  plan.config.top_k = std::numeric_limits<std::size_t>::max();
  const vesk_activation::ActivatedView view = plan.rank(graph, seeds, seeds);
  std::unordered_map<NodeId, double> scores;
  scores.reserve(view.ranked.size());
  for (const auto& [id, score] : view.ranked) scores.emplace(id, score);

  // 6-7. Rows in signal order.
  std::vector<LocatedNode> rows;
  rows.reserve(seeds.size());
  for (const NodeId id : seeds) {
    const auto s = scores.find(id);
    rows.push_back(LocatedNode::from(locator.locate(id), s == scores.end() ? 0.0 : s->second, live.contains(id)));
  }
  const std::size_t before_cut = rows.size();
  // Keeps the first rows in signal order, not the best scored: with 5 rows and a top_k of 2, the
  // first two seeds stay whatever their scores.
  if (top_k && *top_k < rows.size()) rows.resize(static_cast<std::size_t>(*top_k));

  // 8-9.
  std::size_t live_rows = 0;
  // Counted after the cut, so the logged numbers describe the rows that are returned.
  for (const LocatedNode& r : rows) live_rows += r.live ? 1 : 0;
  log_live_annotate("resolve", rows.size(), live_rows);
  // The seeds were not empty, so the rows can be empty only when top_k is 0. The message uses
  // before_cut because the size of the rows is 0 by then.
  return absence::Answer<LocatedNode>::from_results(std::move(rows), [&] {
    absence::Absence a = absence::build(
        graph, text, absence::NO_MATCH,
        fmt::format("top_k 0 kept none of the {} resolved {}", before_cut, before_cut == 1 ? "node" : "nodes"), {},
        std::nullopt);
    absence::log(a, "resolve");
    return a;
  });
}

}  // namespace vesk_engine::answers
