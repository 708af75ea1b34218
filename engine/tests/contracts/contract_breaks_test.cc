// Contract breaks and orphaned clients over hand-made graphs and deltas.
#include "vesk/engine/contracts/contract_breaks.h"

#include <gtest/gtest.h>

#include "contracts/contract_graph.h"

namespace {

using namespace contract_graph;
using namespace vesk_engine::contracts;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
using vesk_core::NodeId;

// Both arguments are JSON text already: fields joined by commas, reserved entries with their own
// quotes, as in "2". An empty reserved leaves the key out of the payload instead of writing an
// empty list.
std::string proto(const std::string& fields, const std::string& reserved = "") {
  return R"({"format":"proto","fields":[)" + fields + "]" + (reserved.empty() ? "" : R"(,"reserved":[)" + reserved + "]") +
         "}";
}
// The type stays int64, so two fields made here can differ only in name and number.
std::string pf(const std::string& name, int number) {
  return R"({"name":")" + name + R"(","type":"int64","number":)" + std::to_string(number) + "}";
}

// "kind key change status tier note: rule,rule"
std::string brief(const SchemaChange& s) {
  // A missing note prints as "-". Each rule brings its own leading space, so a row without field
  // changes ends right at the colon.
  std::string out = std::string(s.kind) + " " + s.key + " " + std::string(s.change) + " " + std::string(s.status) +
                    " " + std::string(s.tier) + " " + std::string(s.note.value_or("-")) + ":";
  for (const FieldChange& c : s.changes) out += " " + std::string(c.rule);
  return out;
}
// Keeps the order of the rows, so comparing the list also checks how breaks_of sorts them.
std::vector<std::string> briefs(const ContractBreaks& b) {
  std::vector<std::string> out;
  for (const auto& s : b.schemas) out.push_back(brief(s));
  return out;
}

// Breaking rows come first, and within the same status messages come before operations here. The
// row for the moved message has tier derived because its pair rests on the move, while rows found
// by equal id, or by an id on one side only, are fact.
TEST(ContractBreaks, PairsJudgesAndOrders) {
  Repo before, after;
  // Modified in place: a renumbered field.
  message(before, 1, "message:proto:shop.Point", "p.proto", {proto(pf("lat", 1))});
  message(after, 1, "message:proto:shop.Point", "p.proto", {proto(pf("lat", 3))});
  // Unchanged: no row.
  message(before, 2, "message:proto:shop.Same", "p.proto", {proto(pf("a", 1))});
  message(after, 2, "message:proto:shop.Same", "p.proto", {proto(pf("a", 1))});
  // Moved with a new field.
  message(before, 3, "message:proto:shop.Old", "old.proto", {proto(pf("a", 1))});
  // The ids differ, 3 before and 4 after, so the move in the delta is what joins the two sides
  // into one row.
  message(after, 4, "message:proto:shop.Old", "new.proto", {proto(pf("a", 1) + "," + pf("b", 2))});
  // Removed operation, added operation.
  operation(before, 5, "op:get /a", "api.yaml", openapi("get", "/a"), std::nullopt);
  operation(after, 6, "op:post /b", "api.yaml", openapi("post", "/b"), std::nullopt);
  // A pact interaction takes no part.
  operation(after, 7, "pact:get /c", "pact.json", pact("get", "/c"), std::nullopt);
  // Only the move goes into the delta. The modified, removed and added rows must therefore come
  // from comparing the contracts of the two graphs.
  GraphDelta delta;
  delta.nodes_moved = {{NodeId{3}, NodeId{4}}};
  const auto b = answers_fixture::merged({std::move(before)});
  const auto a = answers_fixture::merged({std::move(after)});
  const ContractBreaks out = breaks_of("HEAD", b, a, delta, BreaksArgs{});
  EXPECT_EQ(briefs(out), (std::vector<std::string>{
                             "message shop.Point modified breaking fact -: proto_number_changed",
                             "operation GET /a removed breaking fact -:",
                             "message shop.Old moved compatible derived -: proto_unknown_field",
                             "operation POST /b added compatible fact -:",
                         }));
  EXPECT_EQ(out.breaking, 2u);
  EXPECT_FALSE(out.absence.has_value());
  // Row 1 is the removed operation, which has no side after the change.
  EXPECT_FALSE(out.schemas[1].after.has_value());
  // The old declaration stands as producer and the new one as consumer, so lat going from 1 to 3
  // reads as producer "1", consumer "3".
  EXPECT_EQ(out.schemas[0].changes[0].producer, std::optional<std::string>("1"));
  EXPECT_EQ(out.schemas[0].changes[0].consumer, std::optional<std::string>("3"));
}

// One before and after payload pair with the row it should give. The avro mode is passed for the
// proto and JSON schema cases too, where it is just "backward".
struct EvolutionCase {
  const char* name;
  std::string before;
  std::string after;
  std::string avro;
  std::string want;  // brief of the one row, or "" for none
};

TEST(ContractBreaks, EvolutionCaseTable) {
  // Field b is new and has no default. Backward, the new reader finds no b in old data, which
  // breaks; forward, the old reader ignores b, which is compatible; full runs both checks, so both
  // rules appear and the row is breaking.
  const std::string avro_a = R"({"format":"avro","fields":[{"name":"a","type":"int"}]})";
  const std::string avro_ab = R"({"format":"avro","fields":[{"name":"a","type":"int"},{"name":"b","type":"int"}]})";
  // The rows of unknown status list no rule, only a note saying why the fields were not judged.
  // The last two cases give no row: the final one reorders the JSON keys, so the text differs
  // while the fields read from it are equal.
  const std::vector<EvolutionCase> cases = {
      {"reserved removal", proto(pf("a", 1) + "," + pf("b", 2)), proto(pf("a", 1), R"("2")"), "backward",
       "message T modified compatible fact -: field_removed_reserved"},
      {"unreserved removal", proto(pf("a", 1) + "," + pf("b", 2)), proto(pf("a", 1)), "backward",
       "message T modified breaking fact field_removed_unreserved: field_removed_unreserved"},
      {"rename", proto(pf("a", 1)), proto(pf("b", 1)), "backward", "message T modified breaking fact -: field_renamed"},
      {"added field", proto(pf("a", 1)), proto(pf("a", 1) + "," + pf("b", 2)), "backward",
       "message T modified compatible fact -: proto_unknown_field"},
      {"avro backward", avro_a, avro_ab, "backward",
       "message T modified breaking fact -: avro_reader_field_no_default"},
      {"avro forward", avro_a, avro_ab, "forward", "message T modified compatible fact -: avro_writer_field_ignored"},
      {"avro full", avro_a, avro_ab, "full",
       "message T modified breaking fact -: avro_reader_field_no_default avro_writer_field_ignored"},
      {"format mismatch", avro_a, proto(pf("a", 1)), "backward", "message T modified unknown fact format_mismatch:"},
      {"json schema", R"({"format":"jsonschema","x":[]})", R"({"format":"jsonschema","y":[]})", "backward",
       "message T modified unknown fact unsupported_format:"},
      {"same payload text", avro_a, avro_a, "backward", ""},
      {"text changed, fields not", avro_a, R"({"fields":[{"name":"a","type":"int"}],"format":"avro"})", "backward",
       ""},
  };
  for (const EvolutionCase& c : cases) {
    Repo before, after;
    // The same id on both sides pairs the two nodes, which is why an empty delta is enough.
    message(before, 1, "message:x:T", "t", {c.before});
    message(after, 1, "message:x:T", "t", {c.after});
    const auto b = answers_fixture::merged({std::move(before)});
    const auto a = answers_fixture::merged({std::move(after)});
    const ContractBreaks out = breaks_of("HEAD", b, a, GraphDelta{}, BreaksArgs{c.avro, false});
    if (c.want.empty()) {
      EXPECT_TRUE(out.schemas.empty()) << c.name;
      ASSERT_TRUE(out.absence.has_value()) << c.name;
      // The note still counts one pair, which tells "compared and unchanged" from "nothing to
      // compare".
      EXPECT_EQ(out.absence->note,
                "1 contract pair vs HEAD, none with a changed declaration; no contract added or removed, and no "
                "client lost its provider")
          << c.name;
      continue;
    }
    // Guards the indexing below. A failed ASSERT leaves the whole test, so later cases do not run,
    // while a failed EXPECT lets the loop go on.
    ASSERT_EQ(out.schemas.size(), 1u) << c.name;
    EXPECT_EQ(brief(out.schemas[0]), c.want) << c.name;
    // Forward makes the new schema the writer, yet the sides keep their labels: before is
    // producer, after is consumer. Field b exists only after, so it shows as consumer_only with
    // type int.
    if (c.avro == "forward") {
      EXPECT_EQ(out.schemas[0].changes[0].change, "consumer_only");
      EXPECT_EQ(out.schemas[0].changes[0].consumer, std::optional<std::string>("int"));
    }
  }
}

TEST(ContractBreaks, OperationSectionsAndBreakingOnly) {
  Repo before, after;
  operation(before, 1, "op", "api.yaml", openapi("get", "/u"), std::nullopt);
  // The before side passes no declaration and this one adds a 200 response, which is judged
  // compatible. That gives breaking_only a row to leave out.
  operation(after, 1, "op", "api.yaml", openapi("get", "/u"),
            R"({"format":"openapi","response:200":[{"name":"id","type":"string"}]})");
  const auto b = answers_fixture::merged({std::move(before)});
  const auto a = answers_fixture::merged({std::move(after)});
  const ContractBreaks all = breaks_of("v1", b, a, GraphDelta{}, BreaksArgs{});
  ASSERT_EQ(all.schemas.size(), 1u);
  EXPECT_EQ(brief(all.schemas[0]), "operation GET /u modified compatible fact -: response_added");
  // Same graphs, now with breaking_only set. The one row is dropped, and the absence note has to
  // count it so that the empty answer does not read as "no change".
  const ContractBreaks only = breaks_of("v1", b, a, GraphDelta{}, BreaksArgs{"backward", true});
  EXPECT_TRUE(only.schemas.empty());
  EXPECT_EQ(only.breaking, 0u);
  ASSERT_TRUE(only.absence.has_value());
  EXPECT_EQ(only.absence->note,
            "1 contract pair vs v1: 1 compatible or unknown row left out by breaking_only, and no client lost its "
            "provider");
  EXPECT_EQ(only.absence->query, "rev v1");
  // Mode names are case sensitive: "full" is accepted in the table above, "Full" is not.
  EXPECT_EQ(check_mode("Full").error(), "unknown avro mode `Full`: expected one of backward, forward, full");
}

TEST(ContractBreaks, PairingPrefersTheSmallestMovedId) {
  const std::vector<NodeId> old_ids{NodeId{1}, NodeId{2}, NodeId{3}}, new_ids{NodeId{3}, NodeId{9}};
  // Ids 1 and 2 both claim 9. The smaller one, 1, takes it and 2 ends up as removed although a
  // move names it; 3 is on both sides and pairs with itself. Both new ids are then used, so
  // nothing is added.
  const Moves moves{{NodeId{1}, NodeId{9}}, {NodeId{2}, NodeId{9}}};
  const Pairing p = pair(old_ids, new_ids, moves);
  ASSERT_EQ(p.pairs.size(), 2u);
  EXPECT_EQ(p.pairs[0].before, NodeId{1});
  EXPECT_TRUE(p.pairs[0].moved);
  EXPECT_EQ(p.pairs[1].before, NodeId{3});
  EXPECT_EQ(p.removed, (std::vector<NodeId>{NodeId{2}}));
  EXPECT_TRUE(p.added.empty());
}

// A client is orphaned when it lost a call edge, still exists, and has no edge of that category
// left in the new graph. The reason is target_removed if the provider is gone and pairing_lost if
// it is still there.
TEST(ContractBreaks, OrphanedClients) {
  Repo before, before2, after;
  // A second repository with its own id, so that api::dup can exist as two nodes, 203 and 204,
  // under one name.
  before2.g.repo = vesk_core::RepoId{2};
  for (Repo* r : {&before, &after}) {
    r->fn(100, "web::gone_target", nk::FUNCTION)
        .fn(101, "web::lost_pairing", nk::FUNCTION)
        .fn(102, "web::keeps_other", nk::FUNCTION)
        .fn(104, "web::two_targets", nk::FUNCTION)
        .fn(105, "web::grpc_only", nk::FUNCTION)
        .fn(201, "api::still_here", nk::ENDPOINT)
        .fn(202, "api::other", nk::ENDPOINT);
  }
  before.fn(103, "web::moved", nk::FUNCTION).fn(106, "web::deleted", nk::FUNCTION).fn(200, "api::route", nk::ENDPOINT);
  before.fn(203, "api::dup", nk::ENDPOINT);
  before2.fn(204, "api::dup", nk::ENDPOINT);
  after.fn(113, "web::moved_here", nk::FUNCTION);
  // Client 102 still has an HTTP call and is not orphaned. Client 105 has one too, but it lost a
  // gRPC call, and an edge of another category does not make up for that.
  after.edge(102, 202, ec::HTTP_CALLS).edge(105, 202, ec::HTTP_CALLS);
  GraphDelta delta;
  delta.nodes_removed = {NodeId{200}, NodeId{106}, NodeId{203}, NodeId{204}};
  delta.nodes_moved = {{NodeId{103}, NodeId{113}}};
  // Nine lost edges give five rows. 102 kept another provider, 106 was itself deleted, and
  // QUEUE_FLOWS is not reported for 100; the two edges of 104 go to targets of the same name and
  // fold into one row.
  delta.edges_removed = {
      {NodeId{100}, NodeId{200}, ec::HTTP_CALLS},  {NodeId{101}, NodeId{201}, ec::HTTP_CALLS},
      {NodeId{102}, NodeId{201}, ec::HTTP_CALLS},  {NodeId{103}, NodeId{200}, ec::HTTP_CALLS},
      {NodeId{104}, NodeId{203}, ec::HTTP_CALLS},  {NodeId{104}, NodeId{204}, ec::HTTP_CALLS},
      {NodeId{105}, NodeId{201}, ec::GRPC_CALLS},  {NodeId{106}, NodeId{200}, ec::HTTP_CALLS},
      {NodeId{100}, NodeId{201}, ec::QUEUE_FLOWS},
  };
  const auto b = answers_fixture::merged({std::move(before), std::move(before2)});
  const auto a = answers_fixture::merged({std::move(after)});
  const ContractBreaks out = breaks_of("HEAD", b, a, delta, BreaksArgs{});
  std::vector<std::string> got;
  for (const OrphanedClient& o : out.orphaned_clients)
    got.push_back(std::string(o.category) + " " + o.client_qname + ">" + o.target_qname + " " +
                  std::string(o.reason) + " " + std::string(o.tier));
  // Rows are sorted by category and then client name, not in delta order. Client 103 appears under
  // its new name, web::moved_here, while a removed target keeps the name it had before.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "GRPC_CALLS web::grpc_only>api::still_here pairing_lost derived",
                     "HTTP_CALLS web::gone_target>api::route target_removed fact",
                     "HTTP_CALLS web::lost_pairing>api::still_here pairing_lost derived",
                     "HTTP_CALLS web::moved_here>api::route target_removed fact",
                     "HTTP_CALLS web::two_targets>api::dup target_removed fact",
                 }));
  // Each orphaned client counts as breaking, the derived pairing_lost ones included, so the total
  // is 5 without any schema row.
  EXPECT_EQ(out.breaking, 5u);
  EXPECT_TRUE(out.schemas.empty());
  EXPECT_FALSE(out.absence.has_value());
}

}  // namespace
