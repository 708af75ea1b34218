// Message contracts between queue producers and consumers.
#include "vesk/engine/contracts/message_contracts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::contracts {

using answers::Located;
using vesk_graph::types::RepoGraph;

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
using vesk_code_extractors::queues::is_framework_tag;
using vesk_core::json::Writer;

// The topic is what remains of a queue node's base name after its prefix; queue_accs skips a node
// whose base name lacks the prefix of its kind.
constexpr std::string_view PRODUCER_PREFIX = "queue_producer:";
constexpr std::string_view CONSUMER_PREFIX = "queue_consumer:";
constexpr std::string_view FROM_WHOLE_FILE = "a side's type was read from the whole file, not beside the call site";

// One MESSAGE_TYPE payload that reads as an object with a non-empty "type".
struct ParsedType {
  std::string type;
  std::optional<std::string> raw;
  std::optional<std::string> form;
  std::optional<std::string> window;

  // A payload without a "window" is treated like one read from the whole file.
  bool near() const { return window == "near"; }
};

// Returns a copy because the parsed document is gone once parse_type returns.
std::optional<std::string> string_member(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The parser keeps its own stack, so a deeply nested payload costs memory,
// not call depth, and is passed over as no object with a type.
std::optional<ParsedType> parse_type(const vesk_core::Cell& cell) {
  if (cell.payload.kind == vesk_core::PayloadKind::Bytes) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value. That is no object either, so the
  // next check covers both cases.
  const nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object()) return std::nullopt;
  auto type = string_member(v, "type");
  if (!type || type->empty()) return std::nullopt;
  return ParsedType{std::move(*type), string_member(v, "raw"), string_member(v, "form"), string_member(v, "window")};
}

// Status, confidence and note of a paired row, by the first rule that applies.
struct Verdict {
  std::string_view status;
  std::string_view confidence;
  std::optional<std::string_view> note;
};

// The order of the checks matters. Missing types go first because the later lines dereference
// both, and conflicts come before the comparison because the chosen type is then only one of
// several candidates.
Verdict judge(const MessageContractSide& p, const MessageContractSide& c) {
  if (!p.message_type && !c.message_type) return {"unknown", "none", "neither side has a detectable message type"};
  if (!p.message_type) return {"unknown", "none", "producer side has no detectable message type"};
  if (!c.message_type) return {"unknown", "none", "consumer side has no detectable message type"};
  if (p.conflicting || c.conflicting)
    return {"unknown", "none",
            "a side carries conflicting message types across its call sites \u2014 see types_seen"};
  const bool both_near = p.window == "near" && c.window == "near";
  if (*p.message_type != *c.message_type) {
    // One primitive side is enough to withhold a mismatch: "bytes" against "OrderCreated" is
    // unknown, since the bytes may well hold an OrderCreated.
    if (is_primitive_payload(*p.message_type) || is_primitive_payload(*c.message_type))
      return {"unknown", "none",
              "a side carries a primitive payload (a serialised body) \u2014 the types are not comparable"};
    if (!both_near) return {"mismatch", "weak", FROM_WHOLE_FILE};
    return {"mismatch", "strong", std::nullopt};
  }
  // The types are equal here, so testing one side covers both.
  if (is_primitive_payload(*p.message_type))
    return {"match", "weak", "both sides carry the same primitive payload \u2014 the real schema is serialised inside it"};
  if (!both_near) return {"match", "weak", FROM_WHOLE_FILE};
  return {"match", "strong", std::nullopt};
}

// Verdict notes are views, while a row owns its note as a string.
std::optional<std::string> note_text(std::optional<std::string_view> note) {
  return note ? std::optional<std::string>(*note) : std::nullopt;
}

// Sides compare: none first, then by file (none first), then node id.
bool side_less(const std::optional<MessageContractSide>& a, const std::optional<MessageContractSide>& b) {
  // Two missing sides compare as equal, not as less, which the sort needs for a valid ordering.
  if (!a || !b) return !a && b;
  if (a->file != b->file) return a->file < b->file;  // nullopt orders first
  return a->node_id < b->node_id;
}

// 1. Queue nodes, in NodeId order.
std::map<NodeId, QueueNodeAcc> queue_accs(const MergedGraph& graph) {
  // An ordered map, so that the pairs, sides and lone rows built from it do not depend on hash
  // order.
  std::map<NodeId, QueueNodeAcc> accs;
  for (const RepoGraph& repo : graph.repos) {
    if (repo.nodes.empty() || repo.nav.kinds.empty()) continue;
    for (const vesk_core::Node& node : repo.nodes) {
      const auto k = repo.nav.kinds.find(node.id);
      if (k == repo.nav.kinds.end() || (k->second != nk::QUEUE_CONSUMER && k->second != nk::QUEUE_PRODUCER)) continue;
      const bool producer = k->second == nk::QUEUE_PRODUCER;
      const auto q = repo.nav.qnames.find(node.id);
      if (q == repo.nav.qnames.end()) continue;
      const std::string_view base = vesk_code_domain::endpoint::split_owner(q->second).base;
      const std::string_view prefix = producer ? PRODUCER_PREFIX : CONSUMER_PREFIX;
      if (!base.starts_with(prefix)) continue;
      // A node present in several repositories gets one entry. Name, topic, role and parent come
      // from the first usable occurrence, while message type cells are added from each one.
      auto [it, fresh] = accs.try_emplace(node.id);
      QueueNodeAcc& acc = it->second;
      if (fresh) {
        acc.qname = q->second;
        acc.topic = std::string(base.substr(prefix.size()));
        acc.repo = repo.repo;
        acc.is_producer = producer;
        if (const auto p = repo.nav.parents.find(node.id); p != repo.nav.parents.end()) acc.parent = p->second;
      }
      for (const vesk_core::Cell& cell : node.cells) {
        // Holds a pointer into the graph, so the graph must stay alive and unchanged while these
        // entries are in use.
        if (cell.kind == ct::MESSAGE_TYPE) acc.message_types.push_back(&cell);
      }
    }
  }
  return accs;
}

}  // namespace

// Values that may be absent are written as null, so a reader finds the same keys on each side.
void MessageContractSide::write(Writer& w) const {
  w.begin_object()
      .field("node_id", node_id.value)
      .field("repo_id", repo_id.value)
      .field("qname", qname)
      .field("topic", topic)
      .field_or_null("module", module)
      .field_or_null("file", file)
      .field_or_null("line", line)
      .field_or_null("message_type", message_type)
      .field_or_null("message_type_raw", message_type_raw)
      .field_or_null("form", form)
      .field_or_null("window", window)
      .list("types_seen", types_seen)
      .field("conflicting", conflicting)
      .end_object();
}

void MessageContractRow::write(Writer& w) const {
  w.begin_object().field("topic", topic).field("topic_is_tag", topic_is_tag).field("pattern", pattern);
  w.field_or_null("producer", producer).field_or_null("consumer", consumer);
  w.field("status", status).field("confidence", confidence).field_or_null("note", note).end_object();
}

// Exact and case-sensitive: "String" and "string" are listed, "STRING" is not and would be
// compared as a message type of its own.
bool is_primitive_payload(std::string_view type) {
  static constexpr std::array<std::string_view, 10> PRIMITIVES{"str",    "Null",   "byte",   "bytes",  "Bytes",
                                                               "string", "String", "Ignore", "object", "Object"};
  return std::find(PRIMITIVES.begin(), PRIMITIVES.end(), type) != PRIMITIVES.end();
}

// Boils all message type cells of one queue node down to a single side. The chosen type is what
// judge compares, and types_seen with the conflict flag shows whether that choice was clear.
MessageContractSide contract_side(const Locator& locator, NodeId id, const QueueNodeAcc& acc) {
  // 1. The cells that read.
  std::vector<ParsedType> parsed;
  for (const vesk_core::Cell* cell : acc.message_types) {
    if (auto t = parse_type(*cell)) parsed.push_back(std::move(*t));
  }
  // 2. The chosen type: near before whole-file, non-primitive before primitive, earliest first.
  const ParsedType* chosen = nullptr;
  // Lower is better, as false sorts before true. Near named types rank (false, false), near
  // primitives (false, true), whole-file named types (true, false) and whole-file primitives
  // (true, true).
  auto rank = [](const ParsedType& t) { return std::pair(!t.near(), is_primitive_payload(t.type)); };
  for (const ParsedType& t : parsed) {
    // Strictly less, so the earliest cell wins a tie. The pointer stays valid because `parsed` no
    // longer grows.
    if (chosen == nullptr || rank(t) < rank(*chosen)) chosen = &t;
  }
  // 3, 4. Every type seen; a conflict among the near ones (else all), primitives aside.
  MessageContractSide side;
  const bool any_near = std::any_of(parsed.begin(), parsed.end(), [](const ParsedType& t) { return t.near(); });
  std::set<std::string_view> comparable;
  for (const ParsedType& t : parsed) {
    // A linear search instead of a set keeps the types in the order they were met.
    if (std::find(side.types_seen.begin(), side.types_seen.end(), t.type) == side.types_seen.end())
      side.types_seen.push_back(t.type);
    // A near "Order" with a whole-file "Invoice" is no conflict, because only near types count
    // once there is one. If both came from the whole file, both would count and the side would be
    // conflicting.
    if ((!any_near || t.near()) && !is_primitive_payload(t.type)) comparable.insert(t.type);
  }
  side.conflicting = comparable.size() > 1;
  // 5. The place, the parent's when the node has none; 6. the module.
  Located at = locator.locate(id);
  // Replaces file and line together, so a line is never paired with a file from another node.
  if (!at.file && acc.parent) at = locator.locate(*acc.parent);
  side.file = std::move(at.file);
  side.line = at.line;
  if (acc.parent) {
    // `at` throws when the name is missing, so this relies on repo_of giving the index of a
    // repository that holds the parent's qname.
    if (const auto r = locator.repo_of(*acc.parent))
      side.module = locator.graph().repos[*r].nav.qnames.at(*acc.parent);
  }
  // 7. The rest.
  side.node_id = id;
  side.repo_id = acc.repo;
  side.qname = acc.qname;
  side.topic = acc.topic;
  // When no cell could be read these four stay unset, and judge then reports that the side has no
  // detectable type.
  if (chosen != nullptr) {
    side.message_type = chosen->type;
    side.message_type_raw = chosen->raw;
    side.form = chosen->form;
    side.window = chosen->window;
  }
  return side;
}

// Builds one row for each producer and consumer pair joined by an edge, then one for each queue
// node left over, so no collected node is missing from the result. Without queue nodes it returns
// early and prints no summary line.
std::vector<MessageContractRow> message_contracts(const MergedGraph& graph) {
  const std::map<NodeId, QueueNodeAcc> accs = queue_accs(graph);
  if (accs.empty()) return {};

  // 2. Producer -> consumer pairs the resolver made over literal topics.
  std::set<std::pair<NodeId, NodeId>> pairs;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::QUEUE_FLOWS) continue;
    const auto p = accs.find(e.from);
    const auto c = accs.find(e.to);
    // An edge counts only when it runs from a known producer to a known consumer; one in the other
    // direction is ignored.
    if (p == accs.end() || c == accs.end() || !p->second.is_producer || c->second.is_producer) continue;
    // Nodes with a framework tag as topic are kept out of the pairs and come back as lone rows
    // with topic_is_tag set.
    if (is_framework_tag(p->second.topic) || is_framework_tag(c->second.topic)) continue;
    // The set merges parallel edges between the same two nodes into one row.
    pairs.emplace(e.from, e.to);
  }

  // 3. Sides.
  const Locator locator(graph);
  std::map<NodeId, MessageContractSide> sides;
  // Worked out once per node, since a producer with three consumers appears in three rows.
  for (const auto& [id, acc] : accs) sides.emplace(id, contract_side(locator, id, acc));

  // 4. Paired rows.
  std::vector<MessageContractRow> rows;
  std::unordered_set<NodeId> paired;
  for (const auto& [p, c] : pairs) {
    paired.insert(p);
    paired.insert(c);
    const MessageContractSide& ps = sides.at(p);
    const MessageContractSide& cs = sides.at(c);
    const Verdict v = judge(ps, cs);
    // The row carries the producer's topic. `pattern` is set when the two topic texts differ
    // although an edge joins them, as with "orders.new" and "orders.*".
    rows.push_back(MessageContractRow{ps.topic, false, ps.topic != cs.topic, ps, cs, std::string(v.status),
                                      std::string(v.confidence), note_text(v.note)});
  }

  // 5. Lone rows, with why nothing paired them.
  std::map<std::string_view, std::pair<bool, bool>> roles;  // topic -> (a producer has it, a consumer has it)
  // Paired nodes are counted here too, so a lone node can learn that its topic has a counterpart
  // even when that one was paired with another node.
  for (const auto& [id, acc] : accs) (acc.is_producer ? roles[acc.topic].first : roles[acc.topic].second) = true;
  for (const auto& [id, acc] : accs) {
    if (paired.contains(id)) continue;
    MessageContractRow row;
    row.topic = acc.topic;
    row.status = "unknown";
    row.confidence = "none";
    (acc.is_producer ? row.producer : row.consumer) = sides.at(id);
    const auto& [has_producer, has_consumer] = roles[acc.topic];
    // Tested before the counterpart check, because two nodes sharing a tag do not thereby share a
    // topic.
    if (is_framework_tag(acc.topic)) {
      row.topic_is_tag = true;
      row.note = "topic is a framework tag, not a literal \u2014 no trustworthy pairing";
    } else if (acc.is_producer ? has_consumer : has_producer) {
      row.note = "a counterpart names this topic but the resolver did not pair them (broker family differs)";
    } else {
      row.note = "no counterpart for this topic";
    }
    rows.push_back(std::move(row));
  }

  // 6. Order.
  std::stable_sort(rows.begin(), rows.end(), [](const MessageContractRow& a, const MessageContractRow& b) {
    if (a.topic != b.topic) return a.topic < b.topic;
    if (side_less(a.producer, b.producer)) return true;
    if (side_less(b.producer, a.producer)) return false;
    return side_less(a.consumer, b.consumer);
  });

  // 7. The summary line.
  std::set<std::pair<std::string_view, bool>> topics;
  std::size_t match = 0, mismatch = 0, unknown = 0, literal = 0, tag = 0;
  for (const MessageContractRow& r : rows) {
    // The insert succeeds only for a topic not met before, so literal and tag count distinct
    // topics and add up to topics.size(). The status counts below are per row and add up to
    // rows.size().
    if (topics.emplace(r.topic, r.topic_is_tag).second) ++(r.topic_is_tag ? tag : literal);
    match += r.status == "match";
    mismatch += r.status == "mismatch";
    unknown += r.status == "unknown";
  }
  vesk_core::diag::diag_line(fmt::format("[contracts] topics={} match={} mismatch={} unknown={} literal={} tag={} "
                                         "rows={}",
                                         topics.size(), match, mismatch, unknown, literal, tag, rows.size()));
  return rows;
}

std::string message_contracts_json(std::span<const MessageContractRow> rows) {
  return vesk_core::json::text_of(rows);
}

}  // namespace vesk_engine::contracts
