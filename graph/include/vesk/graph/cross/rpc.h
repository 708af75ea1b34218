#pragma once
// The call-style resolvers: gRPC clients and servers with the services they
// call or implement (rows "grpc"), generic RPC calls with procedures ("rpc")
// and GraphQL operations with resolvers ("graphql").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/code_domain/channel_cells.h"
#include "vesk/graph/cross/frame.h"
#include "vesk/graph/cross/host.h"

namespace vesk_graph::resolvers {

namespace grpc {

// One service as a pairing target.
struct GrpcTarget {
  std::optional<std::string> package;  // the proto package, else the text before the last "."
  std::optional<std::string> go_package;
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::optional<host::OwnerId> owner;  // the project owning the service's file
  NodeId node;
  RepoId repo;
  bool owner_ambiguous = false;  // the service's files lie in two or more owners
  Confidence confidence = Confidence::Strong;
};

// One key to try for a client or server text.
struct Candidate {
  std::string key;
  std::optional<std::string> package;  // the package the text names in front of a bare key
  bool operator==(const Candidate&) const = default;
};

// 'acme.billing.Invoices.Create' gives the prefixes longest first, then the
// last segment with the rest as its package.
std::vector<Candidate> grpc_candidate_keys(std::string_view text);
// The pieces between characters that are not ASCII letters, digits or "_".
std::vector<std::string_view> path_tokens(std::string_view text);

struct PickAll {};
struct PickAmbiguous {};
using PickNarrowed = std::vector<const GrpcTarget*>;  // entry order, never empty
using TargetPick = std::variant<PickAll, PickNarrowed, PickAmbiguous>;

// Each import list is the `imports` of one parsed RPC_PACKAGE cell.
using EvidenceList = std::vector<std::vector<std::string>>;

// Chooses among the packages of one index entry: the package the client
// names, else the import lists that single out one package.
TargetPick pick_targets(const std::vector<GrpcTarget>& targets, const std::optional<std::string>& client_package,
                        const EvidenceList& evidence);

// The parsed RPC_PACKAGE cells of a node, cell order; unreadable ones skipped.
std::vector<vesk_code_domain::RpcPackageCell> rpc_package_cells(std::span<const Cell> cells);
// The non-empty import lists of those cells.
EvidenceList client_evidence(std::span<const Cell> cells);

// Row 1: GRPC_CALLS client -> service and HANDLED_BY service -> server.
class GrpcStackResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};

}  // namespace grpc

namespace rpc {
// Row 2: RPC_CALLS call -> procedure, narrowed by the call's hosts.
class RpcStackResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};
}  // namespace rpc

namespace graphql {
// The normalised key of a resolver key or operation text: call and framework
// words give none; 'useGetUserQuery', 'GetUserQuery' and 'getUser' give 'getuser'.
std::optional<std::string> gql_key(std::string_view text);

// Row 4: GRAPHQL_CALLS operation -> resolver by normalised key.
class GraphQLStackResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};
}  // namespace graphql

}  // namespace vesk_graph::resolvers
