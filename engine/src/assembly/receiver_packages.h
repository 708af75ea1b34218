#pragma once
// Calls that only look like requests, on a name an import binds: the
// TypeScript parser marks a verb call whose argument is a key without any "/"
// or an unresolved value (config.get('database.password') over node-config,
// Cookies.get('token'), _.get(obj, 'a.b'), cache.get('tops', cb) on
// './cache') with the text the import names, unless that is an HTTP client
// library. Only the repository knows whether the text is one of its own
// modules (a relative path, a path alias, a workspace package, a module path
// under a base folder) and what that module does: a call on a module that
// sends requests (a wrapper importing an HTTP client library, or making
// requests itself) stays a client call, and any other is no request.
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
  std::map<std::string, std::uint64_t> quiet;    // own module sending no request -> calls dropped
  std::uint64_t no_routes = 0;  // routes at a call on an own client module, taken away
  std::map<std::string, std::uint64_t> routers;  // own router module -> calls with a path dropped
  // Calls on a member of an imported name or a global, kept as a test
  // agent's requests and dropped as no agent's.
  std::uint64_t agents_kept = 0, agents_dropped = 0;
  bool operator==(const Settled&) const = default;

  // "[ts-endpoint-gate] dropped calls on outside packages=N (packages=a:1,b:2) [on own modules sending no
  // request=Q (modules=./c:1) ]kept on own modules=K repo=…", when any was marked; "[ts-endpoint-gate]
  // test agents' requests kept=K dropped=D repo=…", when any call was marked so.
  void report(std::string_view label) const;
};

// Takes every mark away: the call stays when its import names a module of
// the repository that sends requests (or one the repository does not hold),
// else its ENDPOINT node and CALLS edge go (and the node's navigation record
// with its last node). A call with a path marked with the import's text goes
// only when that names a module of the repository that makes a server and
// sends no request: it registers a route. A route whose every router is a name imported from
// such a module that serves nothing goes: the call is a request (through a
// relative import or a path alias alike), never a route at the caller's line.
Settled settle(std::span<vesk_code_domain::FileParse* const> parses, const vesk_graph::sources::TsAliasSet& aliases);

}  // namespace vesk_engine::assembly::receiver_packages
