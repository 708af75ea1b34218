#pragma once
// Feature flows: the graph's entry points (routes, consumers, services,
// commands, jobs and the like) grouped into records by a feature key or one
// per entry point, each entry with its callers, the steps it reaches, how sure
// its weakest link is, and the data sources its record's flows touch; and the
// writer that keeps them as reviewable YAML files with an index.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::feature_flows {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::MergedGraph;

// --- keys and grouping ---

enum class FlowGrouping { Feature, Entry };

// "feature" or "entry", trimmed, ASCII case ignored; none for anything else.
std::optional<FlowGrouping> grouping_from_name(std::string_view word);
std::string_view grouping_name(FlowGrouping g);
// "feature_flows: group_by must be \"feature\" or \"entry\", not {quoted word}"
std::string grouping_error(std::string_view word);

// The slug of a text: lower-cased, a-z 0-9 _ . kept, runs of anything else as
// one '-', cut to 64 bytes, '-' and '.' trimmed from both ends; may be empty.
std::string slug_key(std::string_view text);
// The base of a qualified name without one leading page:, route:, ws:,
// event_handle: or cli: prefix.
std::string_view strip_kind_prefix(std::string_view text);
// "{slug of word}-{slug of text}", or the word's slug alone when the text slugs to nothing.
std::string prefixed(std::string_view word, std::string_view text);
// The name lower-cased, spaces and hyphens as underscores (slugged by keyed).
std::string entry_flow_key(std::string_view name);
// The feature word of one entry point.
std::string feature_key(NodeKindId kind, std::string_view qname, std::string_view name);

// One entry point as the feature flows see it.
struct EntryNode {
  std::string_view name;
  std::string_view qname;
  NodeId id;
  NodeKindId kind;
};

// Every entry paired with its key: feature keys in input order, or per-entry
// keys sorted by (key, qname, id) and made unique with -2, -3, ...
std::vector<std::pair<std::string, EntryNode>> keyed(std::vector<EntryNode> entries, FlowGrouping grouping);

// --- records ---

struct FlowOptions {
  std::optional<std::string> feature;  // only the record keyed by this text's slug
  std::optional<std::string> scope;    // only entry points under this path or project
  std::size_t depth = 6;               // hops of each forward walk
  std::size_t caller_depth = 3;        // hops of each backward caller walk
  FlowGrouping grouping = FlowGrouping::Feature;

  FlowOptions& with_feature(std::string text) {
    feature = std::move(text);
    return *this;
  }
  FlowOptions& with_scope(std::string text) {
    scope = std::move(text);
    return *this;
  }
};

// JSON keys: qname, kind, service, via, confidence, cross_service, depth, file, line.
struct FlowStep {
  std::string qname;
  std::string kind;
  std::optional<std::string> service;
  std::optional<std::string> via;
  std::string confidence;
  bool cross_service = false;
  std::uint64_t depth = 0;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  bool operator==(const FlowStep&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: entry, weakest, callers, steps.
struct FlowEntry {
  FlowStep entry;
  std::string weakest;
  std::vector<FlowStep> callers;
  std::vector<FlowStep> steps;
  bool operator==(const FlowEntry&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: qname, kind, via, tier, from.
struct FlowSink {
  std::string qname;
  std::string kind;
  std::string via;
  std::string tier;  // "FACT" or "HEURISTIC"
  std::string from;
  bool operator==(const FlowSink&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: feature, services, entries, data_sources.
struct FeatureFlow {
  std::string feature;
  std::vector<std::string> services;
  std::vector<FlowEntry> entries;
  std::vector<FlowSink> data_sources;
  bool operator==(const FeatureFlow&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// The records, sorted by key. Prints one "[feature-flows]" line. Never fails.
std::vector<FeatureFlow> feature_flows(const MergedGraph& graph, const services::LabelMap& labels,
                                       const FlowOptions& options);
std::string records_json(const std::vector<FeatureFlow>& records);

// --- files ---

// `<root>/.vesk/graph/flows`.
std::filesystem::path default_flows_dir(const std::filesystem::path& root);

// "{release} (build {stamp})", as the file header and the index's generator name it.
std::string version_text();

// The record's YAML file.
std::string render_flow_yaml(const FeatureFlow& record, FlowGrouping grouping);

struct WriteCounts {
  std::uint64_t written = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t removed = 0;
  bool operator==(const WriteCounts&) const = default;
};

enum class FileWrite { Written, Unchanged };

// Writes `bytes` as `dir/name` unless the file already holds exactly them,
// through the shared atomic writer (so a planted link is never written through).
std::expected<FileWrite, std::string> write_if_changed(const std::filesystem::path& dir, std::string_view name,
                                                       std::string_view bytes);

// An absolute form with every existing leading part resolved and the rest
// appended lexically; the error of reading the current directory.
std::expected<std::filesystem::path, std::string> lenient_canonical(const std::filesystem::path& path);

// A file an old index lists, with the hash (16 lower-case hex digits of XXH64)
// of the bytes written to it.
struct ListedFile {
  std::string name;
  std::string hash;
};

// The files an old index lists that the writer may remove: "<stem>.yaml" with a
// non-empty stem of a-z 0-9 . _ - not beginning with '.', and a hash; ascending
// by name, the first row of a name kept.
std::vector<ListedFile> listed_files(std::string_view index_text);

// One YAML file per record and index.json into `dir`, refusing a directory
// inside one of `roots` but outside its .vesk/, and one reached through a
// symbolic link inside a root; rewrites only changed files and removes only
// what the previous index listed and what still holds the bytes it recorded.
// Under a root's .vesk/ the run holds that repository's writer lock. Prints its
// "[feature-flows] wrote" line.
std::expected<WriteCounts, std::string> write_feature_flows(std::span<const std::filesystem::path> roots,
                                                            const std::filesystem::path& dir,
                                                            const std::vector<FeatureFlow>& records,
                                                            FlowGrouping grouping);

}  // namespace vesk_engine::feature_flows
