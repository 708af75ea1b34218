/*
 * Runs message_contracts over small queue graphs and checks which producers and consumers it
 * pairs, how it picks a message type for each side, and how it rates the comparison. Most cases
 * build type cells, hang them on one producer and one consumer joined by QUEUE_FLOWS, and read the
 * resulting row. The answer also writes a summary to stderr, so calls go through a capture that
 * keeps the test output quiet and lets one test read the line. The last test runs the answer on a
 * small stack to show that deeply nested payloads do not exhaust it.
 */
#include "vesk/engine/contracts/message_contracts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"

// Inside the fixture's namespace, so its names win over those of other tests
// compiled in the same unit.
namespace answers_fixture::message_contracts_test {

using namespace vesk_engine::answers;
using namespace vesk_engine::contracts;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;

// A MESSAGE_TYPE cell; window "near" or anything else for the whole file.
Cell mt(const std::string& type, const std::string& window = "near") {
  return json_cell(ct::MESSAGE_TYPE,
                   R"({"type":")" + type + R"(","raw":")" + type + R"(","form":"generic","window":")" + window + "\"}");
}

// One producer (1) and one consumer (2) of `topic`, paired by QUEUE_FLOWS.
MergedGraph pair_of(std::vector<Cell> producer, std::vector<Cell> consumer, const std::string& topic = "orders",
                    const std::string& consumer_topic = "orders") {
  // The consumer's name carries an " @svc" suffix that must not count as part of the topic. The
  // edge is added twice, and the tests still expect a single row.
  Repo r;
  r.fn(1, "queue_producer:" + topic, nk::QUEUE_PRODUCER, std::move(producer))
      .fn(2, "queue_consumer:" + consumer_topic + " @svc", nk::QUEUE_CONSUMER, std::move(consumer))
      .edge(1, 2, ec::QUEUE_FLOWS)
      .edge(1, 2, ec::QUEUE_FLOWS);
  return merged({r});
}

std::vector<MessageContractRow> rows_of(const MergedGraph& g, std::string* err = nullptr) {
  // GoogleTest allows one stderr capture at a time, so this must not be called while another is
  // open.
  testing::internal::CaptureStderr();
  auto rows = message_contracts(g);
  const std::string e = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = e;
  return rows;
}

constexpr const char* WHOLE_FILE = "a side's type was read from the whole file, not beside the call site";

// Confidence is strong when both types were read near the call site and weak when either came from
// the whole file; an unknown status has confidence none.
TEST(MessageContracts, StatusOfAPair) {
  struct Case {
    const char* name;
    std::vector<Cell> producer, consumer;
    const char* status;
    const char* confidence;
    std::optional<std::string> note;
  };
  // Window "" counts as whole file, like "file". Names are compared with case, so OrderCreated and
  // orderCreated differ. A primitive on one side makes the pair unknown, and the same primitive on
  // both is just a weak match, since the real type is hidden in the body. An empty type, a bytes
  // cell and a JSON array all count as no type. Two different near types conflict, but a near type
  // simply overrides one from the whole file.
  const Case cases[] = {
      {"near equal", {mt("OrderCreated")}, {mt("OrderCreated")}, "match", "strong", std::nullopt},
      {"one whole-file", {mt("OrderCreated")}, {mt("OrderCreated", "file")}, "match", "weak", WHOLE_FILE},
      {"near differing", {mt("OrderCreated")}, {mt("OrderPlaced")}, "mismatch", "strong", std::nullopt},
      {"differing, whole-file", {mt("OrderCreated", "")}, {mt("OrderPlaced")}, "mismatch", "weak", WHOLE_FILE},
      {"case differs", {mt("OrderCreated")}, {mt("orderCreated")}, "mismatch", "strong", std::nullopt},
      {"bytes vs type", {mt("bytes")}, {mt("OrderPlaced")}, "unknown", "none",
       "a side carries a primitive payload (a serialised body) \u2014 the types are not comparable"},
      {"BYTES is no primitive", {mt("BYTES")}, {mt("OrderPlaced")}, "mismatch", "strong", std::nullopt},
      {"string/string", {mt("string")}, {mt("string")}, "match", "weak",
       "both sides carry the same primitive payload \u2014 the real schema is serialised inside it"},
      {"neither", {}, {json_cell(ct::MESSAGE_TYPE, R"({"type":""})")}, "unknown", "none",
       "neither side has a detectable message type"},
      {"no producer type", {Cell{ct::MESSAGE_TYPE, CellPayload::bytes(R"({"type":"A"})")}},
       {mt("A")}, "unknown", "none", "producer side has no detectable message type"},
      {"no consumer type", {mt("A")}, {json_cell(ct::MESSAGE_TYPE, "[1]")}, "unknown", "none",
       "consumer side has no detectable message type"},
      {"conflicting near", {mt("A"), mt("B")}, {mt("A")}, "unknown", "none",
       "a side carries conflicting message types across its call sites \u2014 see types_seen"},
      {"near wins over whole-file", {mt("A"), mt("B", "file")}, {mt("A")}, "match", "strong", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto rows = rows_of(pair_of(c.producer, c.consumer));
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ((std::tuple(rows[0].status, rows[0].confidence, rows[0].note)),
              (std::tuple(std::string(c.status), std::string(c.confidence), c.note)))
        << c.name;
    EXPECT_FALSE(rows[0].pattern) << c.name;
  }
}

TEST(MessageContracts, SidesChooseAndSeeTypes) {
  // The producer sees A, B and A near its call sites: the repeat is listed once and the two names
  // conflict. The consumer's B comes from the whole file, so A wins without a conflict.
  const auto conflicting = rows_of(pair_of({mt("A"), mt("B"), mt("A")}, {mt("A"), mt("B", "file")}));
  const MessageContractSide& p = *conflicting[0].producer;
  EXPECT_EQ(p.types_seen, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(p.conflicting);
  const MessageContractSide& c = *conflicting[0].consumer;
  EXPECT_FALSE(c.conflicting);
  EXPECT_EQ(c.message_type, "A");

  // A primitive read near the call site wins over a type read from the whole file.
  const auto primitive = rows_of(pair_of({mt("Order", "file"), mt("string")}, {}));
  EXPECT_EQ(primitive[0].producer->message_type, "string");
  EXPECT_EQ(primitive[0].producer->window, "near");
  EXPECT_EQ(primitive[0].producer->form, "generic");
  EXPECT_FALSE(primitive[0].producer->conflicting);
  // Not a plain case-insensitive test: Bytes is accepted and BYTES is not, so a type named BYTES
  // is compared like any other.
  EXPECT_TRUE(is_primitive_payload("Bytes"));
  EXPECT_FALSE(is_primitive_payload("BYTES"));
}

TEST(MessageContracts, LoneRowsPatternsAndOrder) {
  Repo r;
  // The producer orders.created meets the consumer pattern orders.* through an edge, giving one
  // paired row. The two audit nodes share a topic but have no edge, so each gets a row of its own
  // with a note about the counterpart.
  r.fn(1, "queue_producer:orders.created", nk::QUEUE_PRODUCER, {position("api/pub.ts", 4, 5)})
      .fn(2, "queue_consumer:orders.*", nk::QUEUE_CONSUMER)
      .fn(3, "queue_consumer:unresolved:orders", nk::QUEUE_CONSUMER)
      .fn(4, "queue_producer:audit", nk::QUEUE_PRODUCER)
      .fn(5, "queue_consumer:audit", nk::QUEUE_CONSUMER)
      .fn(6, "queue_producer:lonely", nk::QUEUE_PRODUCER)
      .fn(7, "queue_consumer", nk::QUEUE_CONSUMER)  // no topic prefix: not a queue node here
      .fn(8, "svc::handlers", nk::MODULE, {position("svc/handlers.py", 0, 40)})
      .edge(1, 2, ec::QUEUE_FLOWS)
      .edge(1, 3, ec::QUEUE_FLOWS);  // a tag topic never pairs
  r.g.nav.parents[NodeId{2}] = NodeId{8};
  std::string err;
  const auto rows = rows_of(merged({r}), &err);
  std::vector<std::string> got;
  for (const auto& row : rows) {
    got.push_back(row.topic + (row.topic_is_tag ? " tag" : "") + (row.pattern ? " pattern" : "") +
                  (row.producer ? " P" : "") + (row.consumer ? " C" : "") + " " + row.note.value_or("-"));
  }
  // Rows are sorted by topic, and for audit the consumer comes before the producer. The indexes
  // used below rely on this order.
  const std::vector<std::string> want = {
      "audit C a counterpart names this topic but the resolver did not pair them (broker family differs)",
      "audit P a counterpart names this topic but the resolver did not pair them (broker family differs)",
      "lonely P no counterpart for this topic",
      "orders.created pattern P C neither side has a detectable message type",
      "unresolved:orders tag C topic is a framework tag, not a literal \u2014 no trustworthy pairing",
  };
  EXPECT_EQ(got, want);
  const MessageContractSide& consumer = *rows[3].consumer;
  EXPECT_EQ(consumer.module, "svc::handlers");
  EXPECT_EQ(consumer.file, "svc/handlers.py");
  EXPECT_EQ(consumer.line, 1);
  EXPECT_EQ(consumer.qname, "queue_consumer:orders.*");
  EXPECT_EQ(rows[3].producer->file, "api/pub.ts");
  // Four topics give five rows because audit has two. Three topics are literal and one is a tag,
  // and all five rows are unknown since no node declares a type.
  EXPECT_NE(err.find("[contracts] topics=4 match=0 mismatch=0 unknown=5 literal=3 tag=1 rows=5\n"), std::string::npos)
      << err;

  Repo none;
  none.fn(1, "f", nk::FUNCTION);
  EXPECT_TRUE(rows_of(merged({none}), &err).empty());
  // The second call replaced err, so this checks the graph without queues: it prints no summary.
  EXPECT_EQ(err.find("[contracts]"), std::string::npos);
  EXPECT_EQ(message_contracts_json({}), "[]");
}

TEST(MessageContracts, DeepPayloadsArePassedOverOnASmallStack) {
  // 100,000 nested arrays in every payload the answer reads, on a 256 KiB stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The producer has a readable cell after the deep one, which shows that a bad payload is passed
  // over and the rest still read. The consumer has just the deep one and so ends up without a
  // type.
  const MergedGraph g = pair_of({json_cell(ct::MESSAGE_TYPE, deep), mt("A")}, {json_cell(ct::MESSAGE_TYPE, deep)});
  std::vector<MessageContractRow> rows;
  testing::internal::CaptureStderr();
  // The graph is built beforehand, so only the answer itself runs on the small stack.
  ASSERT_TRUE(on_small_stack([&] { rows = message_contracts(g); }));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].producer->types_seen, std::vector<std::string>{"A"});
  EXPECT_EQ(rows[0].note, "consumer side has no detectable message type");
}

}  // namespace answers_fixture::message_contracts_test
