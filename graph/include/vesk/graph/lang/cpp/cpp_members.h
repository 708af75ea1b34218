#pragma once
// C and C++ pieces of the repository build: placing member functions defined
// outside their class (`Foo::run`) under that class, the C++ naming helpers
// shared with the scope index, and the call hook that binds bare calls through
// a definition's enclosing namespaces and the caller's direct #includes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/graph/types.h"

namespace vesk_graph::build {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_code_domain::CodeNav;
using vesk_code_domain::UnresolvedRef;
using vesk_core::NodeId;

// Member definition placed under its class -> the MODULE or PACKAGE node where
// its definition text stands.
using DefiningScopes = std::unordered_map<NodeId, NodeId>;

struct OutOfLineStats {
  std::uint64_t bound = 0, by_name = 0, renamed = 0, namespace_fns = 0, ambiguous = 0, unbound = 0;
  // "[cpp-members] out-of-line members bound: {} (by_name={} renamed={} namespace_fns={} ambiguous={} unbound={})",
  // none when nothing was placed.
  std::optional<std::string> marker() const;
  void report() const;
};

struct OutOfLineResult {
  DefiningScopes scopes;
  OutOfLineStats stats;
};

// Runs on the merged graph before the symbol table: moves qualified METHOD
// definitions under their class (renaming them, and merging with the in-class
// declaration's node where one exists) or turns them into FUNCTIONs of the
// namespace or file they stand in. Rewrites the working lists on renames.
OutOfLineResult bind_out_of_line(RepoGraph& graph, std::vector<CallSite>& calls, std::vector<UnresolvedRef>& refs);

// Names of the node and its enclosing CLASS/STRUCT/PACKAGE nodes, outermost
// first, "::"-joined; empty for any other kind.
std::string cpp_name(const CodeNav& nav, NodeId node);
// a::b::c -> a::b::c, a::b, a, "" (the empty scope gives "" alone).
std::vector<std::string> cpp_ns_prefixes(std::string_view scope);
std::string cpp_join(std::string_view scope, std::string_view name);

// The C/C++ include-scope call hook.
struct CppCallScope {
  DefiningScopes scopes;
  std::unordered_map<NodeId, std::vector<NodeId>> includes;  // importing node -> imported nodes, edge order
  std::uint64_t bound = 0;
  std::uint64_t ambiguous = 0;

  CppCallScope(const RepoGraph& graph, DefiningScopes defining);
  // Bare calls only: through the defining scope of an out-of-line member,
  // then through the directly included files.
  std::optional<std::pair<vesk_code_domain::evidence::Evidence, NodeId>> resolve(const RepoGraph& graph,
                                                                                 const CallSite& site);
  // "[c-includes] bare calls bound through a direct #include: {} (ambiguous={})", none when both are 0.
  std::optional<std::string> marker() const;
  void report() const;

 private:
  // Sites come grouped by calling node and binding moves no node: the last
  // start node's module is kept, and what one module's includes declare
  // under one name is looked up once (keyed by the module id, then the name).
  std::optional<std::pair<NodeId, std::optional<NodeId>>> last_start_;
  struct IncludeHit {
    std::uint8_t distinct = 0;  // 0, 1, or 2 for several
    NodeId node;
  };
  std::unordered_map<std::string, IncludeHit> include_memo_;
};

}  // namespace vesk_graph::build
