#pragma once
// Calls that only look like requests, on a name an import binds: the
// TypeScript parser marks a verb call whose argument is a key without any "/"
// or an unresolved value (config.get('database.password') over node-config,
// Cookies.get('token'), _.get(obj, 'a.b')) with the package the import names,
// when that text reads as an outside package that is no HTTP client library.
// Only the repository knows whether the text is one of its own modules after
// all (a path alias, a workspace package, a module path under a base folder):
// a local wrapper's call stays a client call, and any other is no request.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/graph/bind/source_resolvers.h"

namespace vesk_engine::assembly::receiver_packages {

struct Settled {
  std::uint64_t kept = 0;                      // marked calls on the repository's own modules
  std::map<std::string, std::uint64_t> dropped;  // outside package -> calls dropped
  bool operator==(const Settled&) const = default;

  // "[ts-endpoint-gate] dropped calls on outside packages=N (packages=a:1,b:2) kept=K repo=…", when any was marked.
  void report(std::string_view label) const;
};

// Takes every mark away: the call stays when its package is the repository's
// own, else its ENDPOINT node and CALLS edge go (and the node's navigation
// record with its last node).
Settled settle(std::span<vesk_code_domain::FileParse* const> parses, const vesk_graph::sources::TsAliasSet& aliases);

}  // namespace vesk_engine::assembly::receiver_packages
