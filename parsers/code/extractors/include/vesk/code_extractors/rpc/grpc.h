#pragma once
// gRPC facts read from text: the services and rpcs of `.proto` files, the
// import paths a client file names, and the client stubs a source file
// constructs with the authority they dial. Every reader is line- or
// needle-based with fixed windows; nothing here fails.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::code_guard {
class LazyGuard;
}

namespace vesk_code_extractors::grpc {

using vesk_core::NodeId;
using vesk_core::RepoId;

// ---- proto services ----

struct ProtoRpc {
  std::string name;
  std::string request_type;   // without the stream marker; empty when not on the line
  std::string response_type;
  std::uint32_t line = 0;
  bool request_stream = false;
  bool response_stream = false;
  bool operator==(const ProtoRpc&) const = default;
};

struct GrpcService {
  std::string name;
  std::vector<std::string> rpc_names;  // same order and length as rpcs
  std::vector<ProtoRpc> rpcs;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  bool operator==(const GrpcService&) const = default;
};

struct ProtoFile {
  std::vector<GrpcService> services;
  std::optional<std::string> package;
  std::optional<std::string> go_package;
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::uint64_t line_count = 0;
};

// One service of a `.proto` text as the repository-wide needle passes see it.
// Ordered field by field; an absent option sorts before a present one.
struct ProtoServiceRef {
  std::string service;
  std::optional<std::string> package;
  std::optional<std::string> go_package;
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::vector<std::string> rpcs;
  bool operator==(const ProtoServiceRef&) const = default;
  std::strong_ordering operator<=>(const ProtoServiceRef&) const;
};

struct ProtoServiceNodes {
  std::vector<vesk_core::Node> nodes;  // each service followed by its methods
  std::vector<vesk_core::Edge> edges;  // one DEFINES per method
  std::vector<vesk_core::Cell> module_cells;  // one POSITION spanning the file
  std::optional<std::string> package;
  vesk_code_domain::CodeNav nav;
  std::uint64_t service_count = 0;
  std::uint64_t rpc_count = 0;
};

// The output of the client, known-client and server extractors.
struct GrpcNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  vesk_code_domain::CodeNav nav;
};

ProtoFile parse_proto(std::string_view text);
std::vector<ProtoServiceRef> proto_service_refs(std::string_view text);
ProtoServiceNodes extract_grpc_service_nodes(std::string_view text, std::string_view path, NodeId module, RepoId repo);

// POSITION cell {"file":...,"start_line":S,"end_line":E}; the path goes
// through the shared JSON escaper.
vesk_core::Cell position_cell(std::string_view path, std::uint32_t start_line, std::uint32_t end_line);

// The lines of a text split at '\n' with a trailing '\r' dropped; a text
// ending in '\n' has no extra empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// ---- client import evidence ----

std::optional<std::string_view> first_quoted(std::string_view text);
std::optional<std::string_view> after_keyword(std::string_view text, std::string_view keyword);
std::string_view bare_path(std::string_view text);
// The import paths of the first 120 lines, first appearance, at most 32.
std::vector<std::string> client_package_evidence(std::string_view text);
// RPC_PACKAGE {"imports":[...]}; none when the list is empty.
std::optional<vesk_core::Cell> client_evidence_cell(std::string_view text);

// ---- client stubs and dials ----

// What the last channel dial of a text dials.
struct Dial {
  enum class Kind { None, NoAuthority, Authority } kind = Kind::None;
  std::string authority;
  bool operator==(const Dial&) const = default;
};

using NameSites = std::vector<std::pair<std::string, std::vector<std::size_t>>>;

// One file's text with what every site's authority needs, computed once:
// line starts, the scope-opener answer of each line and every dial
// occurrence, so many sites cost no rescan of the text.
class ClientText {
 public:
  explicit ClientText(std::string_view text);
  ~ClientText();
  ClientText(const ClientText&) = delete;
  ClientText& operator=(const ClientText&) = delete;
  std::string_view text() const;
  // The 0-based line of an offset.
  std::uint32_t line_of(std::size_t offset) const;
  // The offset at which the scope enclosing `site` starts.
  std::size_t scope_start(std::size_t site);
  // The authority of the stub constructed at `site`: from its own arguments,
  // else from the last dial between its scope start and the site.
  std::optional<std::string> authority(std::size_t site);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

NameSites suffix_pattern_hits(std::string_view text, code_guard::LazyGuard& guard);
// Appends one GRPC_CLIENT node "grpc_client:{name}" with an ENDPOINT_HIT cell
// per site; the count of sites that had an authority.
std::size_t push_client_node(GrpcNodes& out, ClientText& text, const std::vector<std::size_t>& sites,
                             std::string_view name, NodeId module, RepoId repo,
                             const std::optional<vesk_core::Cell>& evidence);
Dial nearest_dial(std::string_view text);
std::optional<std::string> dial_authority(std::string_view target);
std::optional<std::string_view> string_literal(std::string_view arg);
std::vector<std::string_view> split_args(std::string_view args);

GrpcNodes extract_grpc_client_nodes(std::string_view text, std::string_view path, NodeId module, RepoId repo);

// ---- servers and known stubs of the build's services ----

// The file names a gRPC library.
bool file_has_grpc_context(std::string_view text);
// Context, or "Unimplemented", "ImplBase" or "Servicer" in the text.
bool may_hold_grpc_server(std::string_view text);
// A generated-code marker in the first 40 lines.
bool is_generated_source(std::string_view text);
// The word before the offset, past at least one blank, declares something.
bool follows_decl_keyword(std::string_view text, std::size_t offset);
// The offset's line, up to it, starts a comment.
bool in_comment_line(std::string_view text, std::size_t offset);
std::string_view last_path_segment(std::string_view text);
// '_' removed, ASCII capitals lowered.
std::string fold_rpc_name(std::string_view name);

// One GRPC_SERVER node per known service the file implements or registers,
// anchored at the hits and the file's methods that serve its rpcs.
// `project_context`: the file's project names a gRPC library for it (a C#
// `global using` in another file of its project), as its own text may.
GrpcNodes extract_grpc_server_nodes(std::string_view text, std::string_view path, NodeId module, RepoId repo,
                                    std::span<const ProtoServiceRef> services,
                                    std::span<const vesk_core::Node> nodes, const vesk_code_domain::CodeNav& nav,
                                    bool project_context = false);
// Client stubs of known services whose names carry no gRPC suffix.
GrpcNodes extract_known_grpc_client_nodes(std::string_view text, std::string_view path, NodeId module, RepoId repo,
                                          std::span<const ProtoServiceRef> services, bool project_context = false);

// ---- Connect and Twirp procedures and calls ----

struct ProtoRpcNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  vesk_code_domain::CodeNav nav;
  std::uint64_t connect_procedures = 0;
  std::uint64_t connect_calls = 0;
  std::uint64_t twirp_procedures = 0;
  std::uint64_t twirp_calls = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t unowned = 0;
};

// The published module path of the Twirp Go framework.
inline constexpr std::string_view TWIRP_GO_MODULE = "github.com/twitchtv/twirp";

bool may_hold_proto_rpc(std::string_view text, bool twirp);
// `&pkg.T{` or `T {` at the offset: T.
std::optional<std::string_view> struct_literal_type(std::string_view text, std::size_t offset);
ProtoRpcNodes extract_proto_rpc_nodes(std::string_view text, std::string_view path, std::string_view language,
                                      NodeId module, RepoId repo, std::span<const ProtoServiceRef> services,
                                      std::span<const vesk_core::Node> nodes, const vesk_code_domain::CodeNav& nav,
                                      bool twirp);

}  // namespace vesk_code_extractors::grpc
