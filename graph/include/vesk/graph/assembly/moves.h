#pragma once
// Move detection: which module files moved between a prior and a current
// version of a merged graph, and which nodes inside them correspond, so that
// deltas and timelines can follow a node to its new id.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/graph/assembly/identity.h"

namespace vesk_graph::identity {

using vesk_core::RepoId;

struct ModuleInfo {
  std::string qname;
  std::string file;  // as stored in the module's POSITION cell
  RepoId repo;
  NodeId id;
  std::uint64_t fingerprint = 0;
  // (kind, name path) -> (node, qualified name), sorted by qualified name then id.
  std::map<std::pair<std::uint32_t, std::string>, std::vector<std::pair<NodeId, std::string>>> members;
};

struct QnameKey {
  std::uint64_t repo;
  std::uint32_t kind;
  std::string qname;
  bool operator==(const QnameKey&) const = default;
};
struct QnameKeyHash {
  std::size_t operator()(const QnameKey& k) const noexcept;
};
using QnameSet = std::unordered_set<QnameKey, QnameKeyHash>;

struct FileMove {
  std::string from, to;
  MoveTier tier;
  auto operator<=>(const FileMove&) const = default;
};

struct NodeMove {
  std::string from_qname, to_qname;
  NodeId from, to;
  NodeKindId kind;
  bool operator==(const NodeMove&) const = default;
};

struct MoveMap {
  std::vector<FileMove> files;
  std::vector<NodeMove> nodes;
  std::uint64_t rejected = 0;
};

// The modules of the repository graphs (sorted by repo, file, qname) and the
// (repo, kind, qname) set of every node that has a qualified name and a kind.
std::pair<std::vector<ModuleInfo>, QnameSet> collect_modules(const std::vector<vesk_graph::types::RepoGraph>& repos);

// Pairs modules whose qualified name disappeared with modules whose name is
// new (declared renames, then identical code, then a unique base name with at
// least half the members kept) and follows their members. Prints one
// "[moves] ..." line on standard error.
MoveMap detect_moves_with(const MergedGraph& prior, const MergedGraph& current,
                          const std::vector<std::pair<std::string, std::string>>& declared);

}  // namespace vesk_graph::identity
