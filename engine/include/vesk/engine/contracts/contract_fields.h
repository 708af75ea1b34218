#pragma once
// The contract field diff: for every contract pairing a merged graph holds
// (schema copies, queue topics, event channels, HTTP routes against
// consumer-driven interactions), whether the fields the two sides declare
// agree by their format's rules. Report-only: the graph is only read.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/contracts/contract_schema.h"

namespace vesk_engine::contracts {

// One side of a row. JSON keys: repo_id, qname, format, file, line.
struct FieldSide {
  RepoId repo_id;
  std::string qname;
  std::string format;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  bool operator==(const FieldSide&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// Each holder's side, located once per call.
class SideMemo {
 public:
  SideMemo(const answers::Locator& locator, const Holders& holders) : locator_(&locator), holders_(&holders) {}
  const FieldSide& side(NodeId id);

 private:
  const answers::Locator* locator_;
  const Holders* holders_;
  std::map<NodeId, FieldSide> memo_;
};

// One verdict. JSON keys: pairing, key, producer, consumer, status, tier, note, changes.
struct FieldDiffRow {
  std::string_view pairing;  // "schema_copy", "topic", "channel", "route"
  std::string key;
  FieldSide producer;
  FieldSide consumer;
  std::string_view status;  // "identical", "compatible", "breaking", "unknown"
  std::string_view tier = "derived";
  std::optional<std::string_view> note;
  std::optional<std::uint64_t> left_out;  // with the note "truncated": the rows it left out
  std::vector<FieldChange> changes;
  bool operator==(const FieldDiffRow&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// A comparison's result: the diff, or the note saying why there is none.
using Judged = std::variant<Diff, std::string_view>;

// The note of two schema results of which one failed: "no_fields",
// "producer_no_fields", "consumer_no_fields", "conflicting_fields" or
// "unparsable_fields".
std::string_view failure_note(const SchemaResult& producer, const SchemaResult& consumer);

// Two message types: Avro or protobuf rules by the shared format.
Judged judge_message(const SchemaResult& producer, const SchemaResult& consumer);

// The score of operation path `p` against interaction path `q` (both
// normalised): the number of placeholder segments of p that matched a
// concrete segment, or none when the paths do not match.
std::optional<std::size_t> path_match(std::string_view p, std::string_view q);

// Every row, sorted by pairing, key, files, qnames and repositories. Prints
// "[contract-fields] pairs={} ..." unless there is no row. Never fails.
std::vector<FieldDiffRow> contract_fields(const MergedGraph& graph);

// The rows as one JSON array.
std::string contract_fields_json(std::span<const FieldDiffRow> rows);

}  // namespace vesk_engine::contracts
