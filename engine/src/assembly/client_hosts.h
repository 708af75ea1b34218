#pragma once
// The hosts GraphQL and RPC clients are configured with (ClientHost facts on
// the node that configures the client) handed to the GRAPHQL_OPERATION and
// RPC_CALL nodes of the same project, as an ENDPOINT_HIT cell
// {"via":"graphql","hosts":[...]} the cross-repository resolvers narrow by.
#include <span>
#include <string_view>

#include "passes/owner_qualify.h"
#include "vesk/code_domain/file_parse.h"

namespace vesk_engine::assembly::grafts {

// `parses` in language-name order, as the parse map holds them. Prints the
// "[client-hosts]" line when any host fact was found.
void client_hosts_cell(std::span<vesk_code_domain::FileParse* const> parses, const passes::OwnerIndex& owners,
                       std::string_view label);

}  // namespace vesk_engine::assembly::grafts
