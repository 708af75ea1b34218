#pragma once
// tRPC in TypeScript-family text: the procedures routers declare, the calls
// clients and server-side callers make, and the hosts client links name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::trpc {

struct TrpcNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  vesk_code_domain::CodeNav nav;
  std::uint64_t routers = 0;  // routers holding a procedure (procedure extractor)
  std::uint64_t callers = 0;  // sites through a server-side caller (call extractor)
};

// RPC_PROCEDURE "rpc:{path}" per procedure of the file's routers.
TrpcNodes extract_trpc_procedure_nodes(std::string_view source, vesk_core::NodeId module, vesk_core::RepoId repo);
// RPC_CALL "rpc_call:{path}" per called procedure path.
TrpcNodes extract_trpc_call_nodes(std::string_view source, vesk_core::NodeId module, vesk_core::RepoId repo);
// (host, 0-based line) of the URLs tRPC link factories are given.
std::vector<std::pair<std::string, std::uint32_t>> trpc_client_hosts(std::string_view source);
// The text holds a tRPC client call.
bool is_trpc_client_line(std::string_view text);

}  // namespace vesk_code_extractors::trpc
