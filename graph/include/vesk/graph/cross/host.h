#pragma once
// Host narrowing and the service alias index.
//
// A client whose recorded hits name the host they call ('orders-svc:8080',
// 'billing.default.svc') keeps only the candidate servers that belong to a
// service known under that host name. The alias index maps every name a
// service may be addressed by (project names and directories, declared
// container images, services, deployments and stateful sets) to the scopes
// that answer to it: a whole repository, or one project inside it.
//
// Narrowing only ever removes candidates: any miss (no host recorded, an
// unknown host, every candidate allowed, none allowed) leaves the list as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/cross/frame.h"
#include "vesk/graph/types.h"

namespace vesk_graph::resolvers::host {

using OwnerId = std::uint32_t;

// The owners (projects inside a repository) named by qualified-name owner
// suffixes; the position of a name is its id. Ids mean something only with
// the table that issued them.
struct Owners {
  std::vector<std::string> names;
  std::unordered_map<std::string, OwnerId> index;

  // The name's id, adding it when new; none when the table is full (2^32 names).
  std::optional<OwnerId> intern(std::string_view name);
  // The id of a project directory (spelled with owner_spelling first); never adds.
  std::optional<OwnerId> id_of(std::string_view directory) const;
  std::size_t size() const { return names.size(); }
};

// The owner spelling of a directory: every Unicode white-space character and
// every "%" written as "%XX" per UTF-8 byte (upper-case hex).
std::string owner_spelling(std::string_view text);
// The directory of a module qualified name: the text before its last "::",
// with "::" turned into "/"; none without "::".
std::optional<std::string> module_dir(std::string_view module_qname);
// The longest of the directories that equals the path or is followed in it by "/".
std::optional<std::string_view> owner_of_file(std::span<const std::string> directories, std::string_view path);

// Project directories per repository, from PROJECT nodes ("project:<dir>",
// "" and "." skipped), first-seen order, no duplicates.
struct ProjectFiles {
  std::unordered_map<RepoId, std::vector<std::string>> dirs;

  static ProjectFiles of(std::span<const RepoGraph> repos);
  // owner_of_file over the repository's list; none for an unknown repository.
  std::optional<std::string_view> owner_of(RepoId repo, std::string_view path) const;
};

// --- reading the hosts a client names ---

// The raw value (escapes not decoded) of the first "key":"..." string field of
// the JSON text, found by text search; none when absent or unterminated.
std::optional<std::string_view> str_field(std::string_view json, std::string_view key);

// The distinct hosts named by the ENDPOINT_HIT cells among `cells`, first-seen
// order: a cell's "hosts" list when it has one, else its "host" field. None
// when there is no such cell, any such cell is not JSON or is malformed, any
// hit has no host, or every list was empty.
std::optional<std::vector<std::string>> hit_hosts(std::span<const Cell* const> cells);
std::optional<std::vector<std::string>> hit_hosts(std::span<const Cell> cells);

// A host as an alias key: user information before the last "@" dropped, a
// numeric (or empty) port after the last ":" cut, then normalise_alias.
std::string host_key(std::string_view host);

// --- service alias index ---

// (repository, none) is the whole repository; (repository, owner) one project.
struct Scope {
  RepoId repo;
  std::optional<OwnerId> owner;
  bool operator==(const Scope&) const = default;
};
struct ScopeHash {
  std::size_t operator()(const Scope& s) const noexcept;
};
using ScopeSet = std::unordered_set<Scope, ScopeHash>;
// Alias key -> scopes. An entry may be empty: the alias is known, its scope is not.
using AliasIndex = std::unordered_map<std::string, ScopeSet>;

struct AliasBuild {
  AliasIndex index;
  // Distinct keys that came from a PROJECT node, or from an infrastructure
  // resource declared in at least one project known to the owners table.
  std::uint64_t project_aliases = 0;
};

// Folds case, "_" and the usual service-name decorations so that
// 'Orders_Service', 'orders-svc', 'orders.default.svc' and 'orders-api' all
// give 'orders'. May be empty.
std::string normalise_alias(std::string_view text);

// Aliases of PROJECT nodes (name and last directory component) and of
// INFRA_RESOURCE image/service/deployment/statefulset nodes (scoped to the
// project holding the declaring module). Reads the graphs only.
AliasBuild build_service_alias_index(std::span<const RepoGraph> repos, const Owners& owners);

// --- narrowing ---

enum class NarrowOutcome : std::uint8_t {
  Unchanged = 0,  // the list was not touched
  Host = 1,       // the hosts chose between repositories
  Owner = 2,      // the hosts chose between projects of one repository
};

// Repository and owner of one candidate, as narrowing sees it.
struct CandidateScope {
  RepoId repo;
  std::optional<OwnerId> owner;
};

struct NarrowDecision {
  NarrowOutcome outcome = NarrowOutcome::Unchanged;
  std::vector<bool> keep;  // per candidate; empty when Unchanged
};

// The narrowing rule, once for every candidate type: which candidates the
// hosts allow. Unchanged for fewer than 2 candidates, any host whose key is
// not an alias, or when all or none of the candidates are allowed.
NarrowDecision decide_narrowing(const AliasIndex& aliases, std::span<const std::string> hosts,
                                std::span<const CandidateScope> candidates);

// Narrows `candidates` in place (kept ones stay in order). `scope_of` maps a
// candidate to its CandidateScope, with owner ids from the table the alias
// index was built with.
template <class T, class ScopeOf>
NarrowOutcome narrow_by_host(const AliasIndex& aliases, std::span<const std::string> hosts,
                             std::vector<T>& candidates, ScopeOf&& scope_of) {
  if (candidates.size() < 2) return NarrowOutcome::Unchanged;
  std::vector<CandidateScope> scopes;
  scopes.reserve(candidates.size());
  for (const T& c : candidates) scopes.push_back(scope_of(c));
  NarrowDecision d = decide_narrowing(aliases, hosts, scopes);
  if (d.outcome == NarrowOutcome::Unchanged) return d.outcome;
  std::size_t w = 0;
  for (std::size_t r = 0; r < candidates.size(); ++r) {
    if (!d.keep[r]) continue;
    if (w != r) candidates[w] = std::move(candidates[r]);
    ++w;
  }
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(w), candidates.end());
  return d.outcome;
}

// The ready-made narrowing for resolvers whose candidates are ServiceTargets
// (client kind -> target kind). Borrows the repository graphs; build it, use
// it and drop it within one resolver run.
class SideNarrowing {
 public:
  SideNarrowing(std::span<const RepoGraph> repos, NodeKindId client_kind, NodeKindId target_kind);

  // Narrows the client's candidates by the hosts its cells name; true when
  // candidates were removed. Builds the alias index on first need.
  bool narrow(NodeId client, std::vector<ServiceTarget>& candidates);

  const Owners& owners() const { return owners_; }

 private:
  Owners owners_;
  std::span<const RepoGraph> repos_;
  std::unordered_map<NodeId, std::pair<RepoId, std::optional<OwnerId>>> targets_;
  std::unordered_map<NodeId, std::vector<const Cell*>> hits_;
  std::optional<AliasIndex> aliases_;
};

}  // namespace vesk_graph::resolvers::host
