#pragma once
// Message contracts: for every queue topic, whether the message type a
// producer declares is the one its consumer expects. One row per producer and
// consumer the queue resolver paired (QUEUE_FLOWS), one lone row per queue
// node nothing paired; each with a status (match, mismatch, unknown), a
// confidence and a note saying why. Report-only: the graph is only read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/types.h"

namespace vesk_engine::contracts {

using answers::Locator;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// One queue node as the walk over the repositories gathered it.
struct QueueNodeAcc {
  std::optional<NodeId> parent;                     // from the first record's repository
  std::vector<const vesk_core::Cell*> message_types;  // MESSAGE_TYPE cells of every record, in order
  std::string qname;                                // with any owner suffix
  std::string topic;                                // the owner-free name less its role prefix
  vesk_core::RepoId repo;
  bool is_producer = false;
};

// One side of a row. JSON keys: node_id, repo_id, qname, topic, module, file,
// line, message_type, message_type_raw, form, window, types_seen, conflicting.
struct MessageContractSide {
  NodeId node_id;
  vesk_core::RepoId repo_id;
  std::string qname;
  std::string topic;
  std::optional<std::string> module;  // the parent's qualified name
  std::optional<std::string> file;
  std::optional<std::int64_t> line;   // 1-based
  std::optional<std::string> message_type;
  std::optional<std::string> message_type_raw;
  std::optional<std::string> form;
  std::optional<std::string> window;
  std::vector<std::string> types_seen;  // distinct, in cell order
  bool conflicting = false;
  bool operator==(const MessageContractSide&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: topic, topic_is_tag, pattern, producer, consumer, status,
// confidence, note.
struct MessageContractRow {
  std::string topic;
  bool topic_is_tag = false;
  bool pattern = false;  // paired through differing topics
  std::optional<MessageContractSide> producer;
  std::optional<MessageContractSide> consumer;
  std::string status;      // "match", "mismatch", "unknown"
  std::string confidence;  // "strong", "weak", "none"
  std::optional<std::string> note;
  bool operator==(const MessageContractRow&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// "str", "Null", "byte", "bytes", "Bytes", "string", "String", "Ignore",
// "object", "Object": a serialised body whose schema is not visible.
bool is_primitive_payload(std::string_view type);

// The side of one queue node: its chosen declared type (a non-primitive type
// read near the call site first), every type seen, whether its near types
// conflict, and its place (the parent's when the node has none).
MessageContractSide contract_side(const Locator& locator, NodeId id, const QueueNodeAcc& acc);

// Every row, sorted by topic, then producer (file, id), then consumer.
// Prints "[contracts] topics={} match={} mismatch={} unknown={} literal={} tag={} rows={}"
// unless there is no row.
std::vector<MessageContractRow> message_contracts(const MergedGraph& graph);

// The rows as one JSON array.
std::string message_contracts_json(std::span<const MessageContractRow> rows);

}  // namespace vesk_engine::contracts
