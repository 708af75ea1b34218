#pragma once
// Signal resolution: stack traces, unified diffs, file lists and test ids
// turned into the graph nodes they point at. File positions resolve through
// nodes' POSITION cells ({"file":..,"start_line":N,"end_line":N}, 0-based),
// test ids through qualified names.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_graph::signal {

using vesk_core::NodeId;

// One positioned node, under its file's base name.
struct Located {
  std::string file;  // the POSITION cell's "file", as written
  NodeId node;
  std::uint32_t start_line = 0;  // 0-based, inclusive
  std::uint32_t end_line = 0;
  bool operator==(const Located&) const = default;
};

// One file position named by a signal: (path, 1-based line).
using FramePos = std::pair<std::string, std::uint32_t>;

// One resolution run over one merged graph; caches are built on first use and
// shared by every signal it resolves. Must not outlive changes to the graph.
class Resolver {
 public:
  explicit Resolver(const types::MergedGraph& graph) : graph_(graph) {}

  // Kinds "auto", "diff", "test", "stacktrace" (exact); any other kind gives
  // nothing. Nodes in first-found order, without duplicates.
  std::vector<NodeId> resolve(std::string_view signal, std::string_view kind);
  // The innermost node whose POSITION range holds the 1-based line, preferring
  // entries whose file matches the path's tail.
  std::optional<NodeId> resolve_frame(std::string_view path, std::uint32_t line);
  // The positioned nodes of files with this base name (empty when none).
  const std::vector<Located>& bucket(std::string_view base_name);

  // Resolutions decided by a path match / by the base name alone; test-id
  // tokens with an exact qualified-name match.
  std::uint64_t path_suffix = 0;
  std::uint64_t basename_fallback = 0;
  std::uint64_t exact_qname_hits = 0;

 private:
  void resolve_stacktrace(std::string_view text, std::vector<NodeId>& out);
  void resolve_diff(std::string_view text, std::vector<NodeId>& out);
  void resolve_file(std::string_view line, std::vector<NodeId>& out);
  void resolve_test_ids(std::string_view text, std::vector<NodeId>& out);
  // MergedGraph::names_exact through one name index per run, so that a batch
  // of test names costs one pass over the name tables, not one per name.
  const std::vector<NodeId>& names_exact(std::string_view name);

  const types::MergedGraph& graph_;
  std::optional<std::map<std::string, std::vector<Located>, std::less<>>> by_basename_;
  std::optional<std::map<std::string, std::vector<std::pair<NodeId, std::string>>, std::less<>>> by_last_segment_;
  std::optional<std::map<std::string, std::vector<NodeId>, std::less<>>> by_name_;
};

// "diff", "stacktrace" or "test", guessed from the text.
std::string_view sniff_signal_kind(std::string_view text);
// (path, line) pairs of the frames of a stack trace, in order.
std::vector<FramePos> stacktrace_frames(std::string_view text);
// (file, new-side line) of every added line of a unified diff, in order.
std::vector<FramePos> diff_changed_lines(std::string_view text);

// Trimmed, backslashes made "/", leading "./" removed repeatedly.
std::string normalize_query_path(std::string_view text);
// The text after the last "/" or "\" (empty when it ends with one).
std::string_view basename(std::string_view text);
// Equal, or one a proper tail of the other at a "/" boundary; never for an empty query.
bool path_tail_matches(std::string_view entry, std::string_view query);
// The digits right after "\"key\":", when non-empty and within 32 bits.
std::optional<std::uint32_t> json_num_field(std::string_view json, std::string_view key);

// A fresh resolver's nodes for one signal; prints the "[resolve]" counter
// lines when their counts are non-zero.
std::vector<NodeId> resolve_signal(const types::MergedGraph& graph, std::string_view signal, std::string_view kind);
// One shared resolver for the batch; one list per pair, in order; prints one
// "[resolve] batch ..." line for a non-empty batch.
std::vector<std::vector<NodeId>> resolve_signals(
    const types::MergedGraph& graph, const std::vector<std::pair<std::string, std::string>>& signals);

}  // namespace vesk_graph::signal
