#pragma once
// Who serves a channel: the server routes (and outside endpoints) an HTTP
// route meets, or the consumers subscribed to a queue topic. Each row says
// where the server sits, whether an entry point reaches it, how it matched and
// what handles it; an unserved channel answers empty with the reason, a note
// and up to five near misses. Read-only over the graph.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/cross/http_routes.h"
#include "vesk/graph/types.h"

namespace vesk_engine::serves {

using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

// One server. JSON keys: id, qname, kind, file, line, live, match, confidence,
// handlers, external_hosts.
struct Server {
  NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  bool live = false;
  std::string match;  // a route tier, "exact" for a consumer, "external" for an outside endpoint
  Confidence confidence = Confidence::Strong;
  std::vector<answers::Located> handlers;   // HANDLED_BY targets, each once, in edge order
  std::vector<std::string> external_hosts;  // outside endpoints only, ascending
  std::optional<std::string> repo;  // the label of the node's repository (Locator::repo_label)
  bool operator==(const Server&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

enum class Mechanism : std::uint8_t { Http, Queue };

// The mechanism text trimmed and ASCII-lowered: "http", "queue", or "auto",
// which reads the trimmed channel as HTTP when it starts with '/' or opens
// with a verb, else as a queue topic. Anything else:
// "unknown mechanism '{}'; valid: auto, http, queue" (the trimmed text).
std::expected<Mechanism, std::string> mechanism_of(std::string_view channel, std::string_view mechanism);

struct VerbSplit {
  std::string_view verb;  // upper case, static
  std::string_view rest;  // trimmed, never empty
  bool operator==(const VerbSplit&) const = default;
};
// The text's first word when it is one of GET, PUT, ANY, POST, HEAD, PATCH,
// DELETE, OPTIONS (ASCII case ignored) and something follows the white space
// after it; none otherwise.
std::optional<VerbSplit> split_verb(std::string_view text);

// A queue node: its topic (the owner-free qualified name after the prefix),
// its id and its own confidence.
struct QueueNode {
  std::string topic;
  NodeId id;
  Confidence confidence = Confidence::Strong;
  bool operator==(const QueueNode&) const = default;
};
// Nodes of `kind` whose owner-free qualified name starts with the prefix,
// repositories and nodes in stored order, each id once.
std::vector<QueueNode> queue_nodes(std::span<const RepoGraph> repos, vesk_core::NodeKindId kind,
                                   std::string_view prefix);

// A route or consumer that matched, with its tier name.
struct Hit {
  NodeId id;
  std::string match;
  Confidence confidence = Confidence::Strong;
};
// An outside endpoint that matched, with its hosts.
struct OutsideServer {
  NodeId id;
  Confidence confidence = Confidence::Strong;
  std::vector<std::string> hosts;
};

// The rows: hits, then outside servers, located, with live flags and
// handlers. Prints "[live] annotate surface=serves ..." unless both are empty.
std::vector<Server> servers(const MergedGraph& graph, const answers::LiveSet& live, std::span<const Hit> hits,
                            std::span<const OutsideServer> outside);

// The hosts of an outside endpoint: present only when an ORIGIN cell says
// "provenance":"external"; the "host" of every ENDPOINT_HIT with
// "external": true, ascending, each once (possibly none).
std::optional<std::vector<std::string>> external_hosts(std::span<const vesk_core::Cell> cells);

// The bare host: the text after the last '@', a ':' and digits port dropped,
// trailing dots dropped, ASCII lowered.
std::string host_name(std::string_view text);

// White space, '-', '/', ':' and '_' become '.'; ASCII capitals lowered;
// nothing collapsed.
std::string fold_topic(std::string_view text);

// Declared route mounts: a mounted route also serves its path under each
// prefix a `[[route_prefix]]` stanza mounts it at.
using RouteMounts = vesk_graph::resolvers::http::RouteMounts;

// The analysis under a chosen mechanism. Prints the "[serves]" line (and the
// "[live]" and "[absence]" lines on their conditions).
absence::Answer<Server> answer(const MergedGraph& graph, const answers::LiveSet& live, std::string_view channel,
                               Mechanism mechanism, const RouteMounts* mounts = nullptr);

// The entry: the mechanism chosen by mechanism_of (its message is the only
// error), then answer.
std::expected<absence::Answer<Server>, std::string> serves_with_live(const MergedGraph& graph,
                                                                     const answers::LiveSet& live,
                                                                     std::string_view channel,
                                                                     std::string_view mechanism,
                                                                     const RouteMounts* mounts = nullptr);

}  // namespace vesk_engine::serves
