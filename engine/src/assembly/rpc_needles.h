#pragma once
// The proto services known to a whole build, and the repository-wide needle
// step that looks for their clients and servers in source files.
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/project_roots.h"
#include "vesk/code_extractors/rpc/grpc.h"
#include "vesk/engine/assembly/grafts.h"
#include "vesk/engine/assembly/route.h"

namespace vesk_engine::assembly::rpc_needles {

struct RpcContext {
  // Every service of every walked `.proto` file, sorted, without repeats.
  std::vector<vesk_code_extractors::grpc::ProtoServiceRef> services;
  // Adds the services of one repository's walked files (path, text).
  void add_files(std::span<const std::pair<std::string, std::string>> files);
};

// One extraction of one file: not run, failed with a message, or its output.
using Outcome = std::variant<std::monostate, std::string, vesk_code_extractors::grpc::GrpcNodes>;

using ProtoOutcome = std::variant<std::monostate, std::string, vesk_code_extractors::grpc::ProtoRpcNodes>;

struct NeedleOut {
  Outcome client;
  Outcome server;
  ProtoOutcome proto;
  std::string language;
  std::size_t file_index = 0;
  vesk_core::NodeId module;
};

// (language, id of a parse's first node) -> position of that parse in its language's list.
using FileIndex = std::map<std::pair<std::string, vesk_core::NodeId>, std::size_t, std::less<>>;

// The three extractions of one file; a build uses the real ones, a test may
// stand one in to see a failure isolated.
struct Extractors {
  vesk_code_extractors::grpc::GrpcNodes (*known_clients)(
      std::string_view, std::string_view, vesk_core::NodeId, vesk_core::RepoId,
      std::span<const vesk_code_extractors::grpc::ProtoServiceRef>,
      bool) = &vesk_code_extractors::grpc::extract_known_grpc_client_nodes;
  vesk_code_extractors::grpc::GrpcNodes (*servers)(
      std::string_view, std::string_view, vesk_core::NodeId, vesk_core::RepoId,
      std::span<const vesk_code_extractors::grpc::ProtoServiceRef>, std::span<const vesk_core::Node>,
      const vesk_code_domain::CodeNav&, bool) = &vesk_code_extractors::grpc::extract_grpc_server_nodes;
  vesk_code_extractors::grpc::ProtoRpcNodes (*proto_rpc)(
      std::string_view, std::string_view, std::string_view, vesk_core::NodeId, vesk_core::RepoId,
      std::span<const vesk_code_extractors::grpc::ProtoServiceRef>, std::span<const vesk_core::Node>,
      const vesk_code_domain::CodeNav&, bool) = &vesk_code_extractors::grpc::extract_proto_rpc_nodes;
};

// Whether the repository uses Twirp: a go.mod requiring it, or a generated ".twirp.go" file.
bool twirp_flag(std::span<const route::Source> sources);

// The C# files whose project names a gRPC library in a `global using` of any
// of its files: the compiler reads a project's global usings into every file
// of it. A project is the folder of a .csproj root, without the folders of
// the projects below it.
std::set<std::string> csharp_grpc_projects(std::span<const route::Source> sources,
                                           std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);

std::optional<NeedleOut> needle_one(const route::Source& file, const RpcContext& rpc, vesk_core::RepoId repo, bool twirp,
                                    const route::ModuleQnames& plan, const FileIndex& index,
                                    const grafts::ByLanguage& by_language, const Extractors& ex = {},
                                    bool project_context = false);

// Appends a gRPC output's nodes to the parse, anchors them, stamps the new
// edges and gives the nodes the file's IMPORTS cell; the count grafted.
std::size_t graft_rpc_markers(vesk_code_domain::FileParse& parse, vesk_code_extractors::grpc::GrpcNodes&& out,
                              std::string_view path, vesk_core::NodeId module, std::string_view language);

// gRPC clients and servers, Connect and Twirp procedures and calls of the
// known proto services, grafted into the repository's parses;
// "[grpc-client]", "[grpc-server-impl]" and "[proto-rpc]" lines.
grafts::GraftCounts apply_rpc_needles(grafts::ByLanguage& by_language, std::span<const route::Source> sources,
                                      vesk_core::RepoId repo, const RpcContext& rpc, const route::ModuleQnames& plan,
                                      std::vector<std::string>& errors, std::string_view label,
                                      const Extractors& ex = {},
                                      std::span<const vesk_code_domain::project_roots::ProjectRoot> roots = {});

}  // namespace vesk_engine::assembly::rpc_needles
