#pragma once
// Owner qualification: in a repository with project roots, the routes,
// client endpoints, pages and channel nodes of files inside a project get
// " @" and the project directory appended to their qualified names and new
// ids, so that two projects declaring the same route stay apart. Also the
// owner index that maps a file to its owning project, and the file of a
// parse result, which the endpoint folding and the client hosts use.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/core/ids.h"

namespace vesk_engine::passes {

using vesk_core::NodeId;

// The owner directories of one repository: sorted, no duplicates, never the
// repository root nor a platform shell folded into its app.
struct OwnerIndex {
  std::vector<std::string> dirs;

  static OwnerIndex from_roots(std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);
  // The longest directory equal to the path or followed in it by "/".
  std::optional<std::string_view> owner_of(std::string_view path) const;
  bool empty() const { return dirs.empty(); }
};

// The "file" of the first MODULE node that has one in a POSITION cell (else
// in a ROUTE_METHOD or ENDPOINT_HIT cell).
std::optional<std::string> module_file(const vesk_code_domain::FileParse& parse);

enum class MoveKind : std::uint8_t { Route = 0, Page = 1, Endpoint = 2, Queue = 3, Ws = 4, Graphql = 5, Grpc = 6, Rpc = 7, Event = 8 };
enum class Family : std::uint8_t { Http = 0, Channel = 1, RpcEvent = 2 };
Family family_of(MoveKind kind);

// One planned qualification.
struct Move {
  std::string new_qname;
  std::string_view owner;  // borrowed from the index
  NodeId old_id;
  NodeId new_id;
  MoveKind kind = MoveKind::Route;
  bool operator==(const Move&) const = default;
};

// Filled while planning, across all files of the repository.
struct Census {
  std::unordered_set<NodeId> http_seen;
  std::unordered_set<NodeId> http_unplaced;
  std::unordered_set<NodeId> channel_unplaced;
  std::unordered_set<NodeId> rpc_event_unplaced;
  std::unordered_set<NodeId> declared;
};

struct OwnerStats {
  std::uint64_t routes = 0, endpoints = 0, pages = 0, http_owners = 0, http_unplaced = 0, http_foreign = 0,
                http_seen = 0;
  std::uint64_t queue = 0, ws = 0, graphql = 0, grpc = 0, channel_owners = 0, channel_unplaced = 0,
                channel_foreign = 0;
  std::uint64_t rpc = 0, event = 0, declared = 0, rpc_event_owners = 0, rpc_event_unplaced = 0,
                rpc_event_foreign = 0;
  bool operator==(const OwnerStats&) const = default;

  // The "[http-owner]" and two "[channel-owner]" lines, each under its condition.
  std::vector<std::string> lines(std::string_view label) const;
  void report(std::string_view label) const;
};

// The owner directory as written after " @": Unicode white space and "%"
// percent-encoded per UTF-8 byte.
std::string owner_suffix(std::string_view dir);

// The moves of one parse, in node order.
std::vector<Move> plan_parse(const vesk_code_domain::FileParse& parse, const OwnerIndex& index, vesk_core::RepoId repo,
                             Census& census);

// Plans and applies every move over all parse results of the repository (in
// the given order). A reference in another file follows its node when the old
// id moved to exactly one new id and no file still holds a node with the old
// id; the foreign counters count the references left on an old id.
OwnerStats qualify_repo(std::span<vesk_code_domain::FileParse* const> parses, const OwnerIndex& index,
                        vesk_core::RepoId repo);

// Copies of one gRPC service declaration (a .proto copied into several
// projects, or beside them) stay apart: where the same service is declared
// in files of two or more owners (no project counting as one), each copy
// inside a project gets that project's owner tag, on the service and on its
// rpcs, and the copy outside every project keeps its name. The number of
// declarations so qualified.
std::uint64_t qualify_declaration_copies(std::span<vesk_code_domain::FileParse* const> parses,
                                         const OwnerIndex& index, vesk_core::RepoId repo);

}  // namespace vesk_engine::passes
