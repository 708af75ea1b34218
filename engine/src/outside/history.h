#pragma once
// History facts of one repository, from its history snapshot: churn on the
// MODULE nodes whose files changed, blame recency on CLASS, FUNCTION and
// METHOD nodes, and CO_CHANGES edges between modules changed together often
// enough. Each call reads the snapshot afresh; nothing is kept between calls.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/snapshots/history.h"
#include "vesk/core/ids.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

// Pairs need this many commits together, this share (per mille) of the
// rarer file's commits, and come only from commits touching at most this many
// module files; at most kMaxPairs survive.
inline constexpr std::uint32_t kMinCochanges = 3;
inline constexpr std::uint64_t kMinRatioPermille = 300;
inline constexpr std::size_t kMaxPairFiles = 30;
inline constexpr std::size_t kMaxPairs = 5000;

struct Churn {
  std::uint64_t lines_added = 0;
  std::uint64_t lines_deleted = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::uint32_t commits = 0;
  bool operator==(const Churn&) const = default;
};

struct Pair {
  std::string path_a;  // before path_b in byte order
  std::string path_b;
  std::uint64_t ratio_permille = 0;
  std::uint32_t cochanges = 0;
  bool operator==(const Pair&) const = default;
};

struct Ingest {
  vesk_code_domain::snapshots::HistorySnapshot snapshot;
  std::string short_head;
  std::vector<Pair> pairs;  // by cochanges descending, then path_a, path_b
  std::map<std::string, vesk_core::NodeId, std::less<>> modules;
  std::map<std::string, Churn, std::less<>> churn;
  std::set<std::string, std::less<>> unmapped;
};

// A node's first POSITION cell: its non-empty "file" and the 0-based lines
// that are integers within 64 bits.
struct NodePosition {
  std::string file;
  std::optional<std::int64_t> start_line;
  std::optional<std::int64_t> end_line;
};
std::optional<NodePosition> position(std::span<const vesk_core::Cell> cells);

// File -> MODULE node of the repository (the smallest id when several name one file).
std::map<std::string, vesk_core::NodeId, std::less<>> module_files(const vesk_graph::types::MergedGraph& graph,
                                                                    vesk_core::RepoId repo);

// Per commit, the current path of each of its files, renames followed from
// the newest commit back (a chain A -> B -> C maps all three to C).
std::vector<std::vector<std::string>> current_paths(std::span<const vesk_code_domain::snapshots::HistoryCommit> commits);
// The same, each commit's paths as a set.
std::vector<std::set<std::string>> commit_file_sets(
    std::span<const vesk_code_domain::snapshots::HistoryCommit> commits);

// The shared computation; none without a readable snapshot.
std::optional<Ingest> ingest(const vesk_graph::types::MergedGraph& graph, const RepoInputs& in);

// Attaches the ATTN cells and prints the "[history] ingest" line; true when a
// cell was attached.
bool history_cells(vesk_graph::types::MergedGraph& graph, const RepoInputs& in);

// Appends the Weak CO_CHANGES cross edges; returns how many.
std::size_t history_edges(vesk_graph::types::MergedGraph& graph, const RepoInputs& in);

}  // namespace vesk_engine::outside
