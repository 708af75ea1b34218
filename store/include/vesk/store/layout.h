#pragma once
// Graph directories: where they live by default, and the metadata stored
// beside a graph (repository rows, parse errors) that writers take and readers
// give back.
//
// A graph directory holds `manifest.json`, one container file per shard
// (`repo-<id>.gmap`, or `repo-<id>-<nn>.gmap` for several repositories, plus
// foreign shards a caller carries along) and `cross_stack.gmap` when the graph
// has cross-repository edges. Every store operation takes the directory as an
// argument; `<repo>/.vesk/graph` is only the usual place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/store/manifest.h"

namespace vesk_store::layout {

// `root` joined with ".vesk/graph".
std::filesystem::path default_gmap_dir(const std::filesystem::path& root);

// The repository root of a directory whose last two components are ".vesk"
// and "graph" (repeated and trailing separators ignored); "." when nothing is
// left before them; none otherwise.
std::optional<std::filesystem::path> repo_root_of_gmap_dir(const std::filesystem::path& dir);

// What is stored with a graph besides its nodes and edges.
struct LayoutMeta {
  std::vector<RepoMeta> repos;
  std::vector<std::string> parse_errors;
  // Code spans that did not resolve against the current sources when the
  // layout was opened (0 when built for writing).
  std::uint64_t unresolved_spans = 0;
  bool operator==(const LayoutMeta&) const = default;
};

// A shard of another graph type that a rewrite carries over unchanged.
struct ForeignShard {
  std::string name;
  std::string graph_type;
  std::string bytes;
  bool operator==(const ForeignShard&) const = default;
};

struct LayoutExtras {
  std::vector<ForeignShard> foreign;  // manifest order
  std::vector<MemberMeta> members;
};

// The running build's engine version ("0.5.1") and build stamp, as every
// manifest records them and the staleness check compares them.
std::string_view engine_version();
std::string_view build_stamp();

// Whether a manifest `path` names a plain file directly inside the graph
// directory: non-empty, no "/" or "\", no NUL, not starting with ".".
bool is_plain_shard_path(std::string_view path);

// Whether `name` may stand as a shard file stem: non-empty, [A-Za-z0-9._-]
// only, not starting with ".".
bool is_plain_stem(std::string_view name);

// For a repository's own `<root>/.vesk/graph`: the first of `<root>/.vesk` and
// `<root>/.vesk/graph` that is a symbolic link (such a layout is neither read
// nor written through the link); none otherwise, and for any other directory.
std::optional<std::filesystem::path> linked_graph_dir(const std::filesystem::path& dir);

// Whether `VESK_STORE_VERBOSE` is exactly "1" (read on every call).
bool store_verbose();

}  // namespace vesk_store::layout
