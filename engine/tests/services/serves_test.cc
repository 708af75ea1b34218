/*
 * Asks a small graph which nodes serve a channel and checks the rows, the explanation given when
 * there are none, and the printed trace. A channel passes through the choice of a mechanism, HTTP
 * or queue, then the exact match, and for HTTP also the endpoints outside the graph; an empty
 * result carries a reason, a note and suggestions. The queries go through ask, which fixes the set
 * of live nodes and captures standard error. The last tests use very long and very deeply nested
 * input to show that neither time nor stack runs out.
 */
#include "vesk/engine/services/serves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"

// Inside the fixture's namespace, so its names win over those of other tests
// compiled in the same unit.
namespace answers_fixture::serves_test {

using namespace vesk_engine::serves;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;

// A node counts as an outside endpoint through this origin; a host in an ENDPOINT_HIT cell is not
// enough without it.
constexpr const char* EXTERNAL = R"({"provenance":"external"})";

// Routes, consumers, producers and outside endpoints of one repository.
MergedGraph channels() {
  Repo r;
  // The "@svc" and "@web" names repeat a topic in a second place, so one channel can give two
  // rows. Node 43 has a host but no outside origin and must stay out of the results. The
  // HANDLED_BY edge is added twice on purpose, to show that the handler is listed once.
  r.fn(10, "GET /users", nk::ROUTE, {position("api/users.py", 4, 9)})
      .fn(11, "POST /users", nk::ROUTE, {position("api/users.py", 12, 20)})
      .fn(12, "route:/both", nk::ROUTE, {text_cell(ct::ROUTE_METHOD, "GET"), text_cell(ct::ROUTE_METHOD, "ANY")})
      .fn(20, "api::users::list_users", nk::FUNCTION, {position("api/users.py", 5, 9)})
      .fn(30, "queue_consumer:orders.created", nk::QUEUE_CONSUMER)
      .fn(31, "queue_consumer:orders.created @svc", nk::QUEUE_CONSUMER)
      .fn(50, "queue_producer:Orders-Created", nk::QUEUE_PRODUCER)
      .fn(51, "queue_producer:Orders-Created @web", nk::QUEUE_PRODUCER)
      .fn(40, "endpoint:POST:/ext", nk::ENDPOINT,
          {json_cell(ct::ORIGIN, EXTERNAL), json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"b.example.com"})")})
      .fn(41, "endpoint:GET:/ext", nk::ENDPOINT,
          {json_cell(ct::ORIGIN, EXTERNAL), json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"Pay.Example.com"})"),
           json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"a.example.com"})")})
      .fn(42, "endpoint:PUT:/ext", nk::ENDPOINT, {json_cell(ct::ORIGIN, EXTERNAL)})  // no host
      .fn(43, "endpoint:PATCH:/ext", nk::ENDPOINT,
          {json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"c.example.com"})")})  // not outside
      .edge(10, 20, ec::HANDLED_BY)
      .edge(10, 20, ec::HANDLED_BY);
  return merged({r});
}

// The answer is either the rows with an optional absence, or an error text for an unknown
// mechanism.
struct Got {
  std::expected<vesk_engine::absence::Answer<Server>, std::string> answer;
  std::string err;
};

Got ask(const MergedGraph& g, std::string_view channel, std::string_view mechanism = "auto") {
  // Node 10 alone is live, so of the rows just "GET /users" can be marked live.
  const vesk_engine::answers::LiveSet live{NodeId{10}};
  testing::internal::CaptureStderr();
  auto a = serves_with_live(g, live, channel, mechanism);
  return {std::move(a), testing::internal::GetCapturedStderr()};
}

std::vector<std::string> rows_of(const Got& g) {
  std::vector<std::string> out;
  // Reads the answer without a check, so the caller must have made sure that it holds no error.
  for (const Server& s : g.answer->results) out.push_back(std::to_string(s.id.value) + ":" + s.match);
  return out;
}

TEST(Serves, ChannelsAndMechanisms) {
  const MergedGraph g = channels();
  struct Case {
    const char* channel;
    const char* mechanism;
    std::vector<std::string> rows;  // "id:match"
    const char* reason;             // when no rows
  };
  // Spaces around the channel and the case of the verb do not matter, and a path without a verb
  // matches under several methods. Text that starts with an unknown verb is taken as a topic in
  // "auto". For a full URL the user, the port, the trailing dot, the query and the fragment are
  // set aside, which leaves host pay.example.com and path /ext: node 41. With an unknown host the
  // same path and method find nothing, so the host really takes part in the match.
  const Case cases[] = {
      {"GET /users", "auto", {"10:exact"}, nullptr},
      {"  get /users ", "auto", {"10:exact"}, nullptr},
      {"/users", "auto", {"10:exact", "11:exact"}, nullptr},
      {"orders.created", "auto", {"30:exact", "31:exact"}, nullptr},
      {"orders.created", " QUEUE ", {"30:exact", "31:exact"}, nullptr},
      {"FETCH /users", "auto", {}, "unserved_channel"},  // a topic: no verb
      {"/both", "auto", {"12:exact"}, nullptr},           // GET exact, then POST under ANY: once
      {"/ext", "http", {"41:external", "40:external", "42:external"}, nullptr},
      {"GET https://user@PAY.example.com.:8443/ext?x=1#f", "auto", {"41:external"}, nullptr},
      {"GET https://nowhere.example.com/ext", "auto", {}, "unserved_channel"},
      {"unresolved:orders", "auto", {}, "no_match"},
  };
  for (const Case& c : cases) {
    const Got got = ask(g, c.channel, c.mechanism);
    ASSERT_TRUE(got.answer.has_value()) << c.channel;
    EXPECT_EQ(rows_of(got), c.rows) << c.channel;
    if (c.reason == nullptr) {
      EXPECT_FALSE(got.answer->absence) << c.channel;
    } else {
      ASSERT_TRUE(got.answer->absence) << c.channel;
      EXPECT_EQ(got.answer->absence->reason, c.reason) << c.channel;
      EXPECT_EQ(got.answer->absence->query, c.channel);
    }
  }
  // An unknown mechanism is an error and not an empty answer; the message shows the name without
  // the surrounding spaces.
  const Got grpc = ask(g, "x", " grpc ");
  ASSERT_FALSE(grpc.answer.has_value());
  EXPECT_EQ(grpc.answer.error(), "unknown mechanism 'grpc'; valid: auto, http, queue");
  // A mechanism given by the caller wins over the guess from the text, which would be the queue
  // here.
  EXPECT_EQ(mechanism_of("FETCH /users", "http"), Mechanism::Http);
}

TEST(Serves, RowsCarryPlaceLiveAndHandlers) {
  const Got got = ask(channels(), "GET /users");
  ASSERT_EQ(got.answer->results.size(), 1u);
  const Server& s = got.answer->results[0];
  EXPECT_EQ((std::tuple(s.qname, s.kind, s.file, s.line, s.live, s.confidence)),
            (std::tuple(std::string("GET /users"), std::string("ROUTE"), std::optional<std::string>("api/users.py"),
                        std::optional<std::int64_t>(5), true, vesk_core::Confidence::Strong)));
  ASSERT_EQ(s.handlers.size(), 1u);
  EXPECT_EQ(s.handlers[0].qname, "api::users::list_users");
  EXPECT_NE(got.err.find("[live] annotate surface=serves rows=1 live=1 entry_kinds=11"), std::string::npos);
  EXPECT_NE(got.err.find("[serves] mechanism=http channel='GET /users' servers=1 match=exact"), std::string::npos);

  const Got ext = ask(channels(), "/ext");
  // The hosts keep their spelling and are sorted by bytes, which puts the capital "P" before "a".
  EXPECT_EQ(ext.answer->results[0].external_hosts, (std::vector<std::string>{"Pay.Example.com", "a.example.com"}));
  EXPECT_TRUE(ext.answer->results[0].handlers.empty());
}

TEST(Serves, NotesAndNearMisses) {
  const MergedGraph g = channels();
  // The consumers listen to "orders.created". That differs from the channel in case and separator,
  // so it is no match but close enough for a suggestion. The producers with the very same name
  // come first in the list.
  const Got topic = ask(g, "Orders-Created");
  ASSERT_TRUE(topic.answer->absence);
  EXPECT_EQ(topic.answer->absence->note,
            "no consumer subscribes to topic `Orders-Created` in this graph (2 producers publish to it); wildcard "
            "subscribers are not matched by serves");
  EXPECT_EQ(topic.answer->absence->suggestions,
            (std::vector<std::string>{"queue_producer:Orders-Created", "queue_producer:Orders-Created @web",
                                      "queue_consumer:orders.created", "queue_consumer:orders.created @svc"}));
  EXPECT_EQ(topic.answer->absence->mechanisms, std::vector<std::string>{"QUEUE_FLOWS"});
  EXPECT_NE(topic.err.find("[serves] mechanism=queue channel='Orders-Created' servers=0 match=-"), std::string::npos);

  const Got tag = ask(g, "unresolved:orders");
  // The tag does not even get near misses, although topics with "orders" in their names exist.
  EXPECT_TRUE(tag.answer->absence->suggestions.empty());

  // Forced to HTTP, the whole text is taken as a path, which is why the note shows it with a slash
  // in front and names five methods.
  const Got fetch = ask(g, "FETCH /users", "http");
  EXPECT_EQ(fetch.answer->absence->note,
            "no route serves `/FETCH /users` under GET / POST / PUT / PATCH / DELETE in this graph");

  // Other methods on the path, then the parent path under every method.
  const Got del = ask(g, "DELETE /users");
  EXPECT_EQ(del.answer->absence->suggestions, (std::vector<std::string>{"GET /users", "POST /users"}));
  // Nothing serves /users/42, so the suggestions come from its parent path /users.
  const Got child = ask(g, "/users/42/");
  EXPECT_EQ(child.answer->absence->suggestions, (std::vector<std::string>{"GET /users", "POST /users"}));
  EXPECT_EQ(child.answer->absence->mechanisms, (std::vector<std::string>{"HTTP_CALLS", "HANDLED_BY"}));

  Repo bare;
  bare.fn(1, "f", nk::FUNCTION);
  // A graph without a server route gets its own note, because then the path is not what is wrong.
  const Got none = ask(merged({bare}), "GET /x");
  EXPECT_EQ(none.answer->absence->note, "no route serves `GET /x`: the build holds no server ROUTE");
}

TEST(Serves, HelpersCaseTables) {
  // The verb is returned in capitals. Spaces around the rest are removed and those inside it stay;
  // a verb with nothing after it is no split.
  EXPECT_EQ(split_verb("delete  /a b "), (VerbSplit{"DELETE", "/a b"}));
  EXPECT_FALSE(split_verb("GET"));
  EXPECT_FALSE(split_verb("GET   "));
  EXPECT_FALSE(split_verb("FETCH /x"));
  // A no-break space separates the verb as an ordinary one does.
  EXPECT_EQ(split_verb("options\u00a0*"), (VerbSplit{"OPTIONS", "*"}));

  // Everything up to the last "@" is removed. A port is cut off only if it consists of digits, so
  // "host:" and "c:x1" stay as they are.
  EXPECT_EQ(host_name("user@Host.Example.COM.:8080"), "host.example.com");
  EXPECT_EQ(host_name("host:"), "host:");
  EXPECT_EQ(host_name("a@b@c:x1"), "c:x1");

  // Each separator becomes one dot and runs are not merged: "orders--created" folds to two dots
  // and so differs from "orders.created". The wide space U+3000 counts as a separator too.
  EXPECT_EQ(fold_topic("Orders/Created"), fold_topic("orders.created"));
  EXPECT_NE(fold_topic("orders--created"), fold_topic("orders.created"));
  EXPECT_EQ(fold_topic("a_b:c d\u3000E"), "a.b.c.d.e");

  // Without an outside origin there is no list at all, which is different from an empty one.
  EXPECT_FALSE(external_hosts(std::vector<Cell>{json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"x"})")}));
  // A cell with "external" false and one that is not JSON are passed over, and the repeated "b" is
  // listed once.
  EXPECT_EQ(external_hosts(std::vector<Cell>{json_cell(ct::ORIGIN, EXTERNAL),
                                              json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"b"})"),
                                              json_cell(ct::ENDPOINT_HIT, R"({"external":false,"host":"c"})"),
                                              json_cell(ct::ENDPOINT_HIT, "not json"),
                                              json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"a"})"),
                                              json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"b"})")}),
            (std::vector<std::string>{"a", "b"}));
}

TEST(Serves, HostileChannelsStayLinear) {
  // A quadratic pass over a channel this long would not finish; each answers.
  std::string pairs;
  // Each round adds two bytes, so 2^19 rounds give 2^20 bytes, the same length as the two other
  // channels. The separators of user and port alternate, which would punish a search that starts
  // again at each one.
  for (int i = 0; i < (1 << 19); ++i) pairs += "@:";
  const std::pair<std::string, const char*> cases[] = {
      {std::string(1 << 20, ' '), "auto"}, {std::string(1 << 20, '/'), "auto"}, {pairs, "auto"}, {pairs, "http"}};
  const MergedGraph g = channels();
  for (const auto& [channel, mechanism] : cases) {
    const Got got = ask(g, channel, mechanism);
    ASSERT_TRUE(got.answer.has_value());
    EXPECT_TRUE(got.answer->results.empty());
  }
}

TEST(Serves, DeepPayloadsArePassedOverOnASmallStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Repo r;
  // The origin of node 1 is nested too deeply to be read, so the node does not count as outside
  // and gives no row. Node 2 has a readable origin: its deep cell is skipped and the host "h" from
  // the next cell is still found.
  r.fn(1, "endpoint:GET:/deep", nk::ENDPOINT, {json_cell(ct::ORIGIN, deep), json_cell(ct::ENDPOINT_HIT, deep)})
      .fn(2, "endpoint:GET:/deep @x", nk::ENDPOINT,
          {json_cell(ct::ORIGIN, EXTERNAL), json_cell(ct::ENDPOINT_HIT, deep),
           json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"h"})")});
  const MergedGraph g = merged({r});
  std::vector<std::string> rows;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(on_small_stack([&] {
    const auto a = serves_with_live(g, {}, "GET /deep", "auto");
    // at(0) throws if a row has no host, so a row without one cannot pass unnoticed.
    for (const Server& s : a->results) rows.push_back(s.qname + " " + s.external_hosts.at(0));
  }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows, std::vector<std::string>{"endpoint:GET:/deep @x h"});
}

}  // namespace answers_fixture::serves_test
