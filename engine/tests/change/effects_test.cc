// The effect walk and its rows on hand-made graphs: input errors, seed
// resolution through configuration keys, where walks stop, modes, order,
// filters and their absences, cross-service rows and outside hosts.
#include <gtest/gtest.h>

#include "change/effects_walk.h"
#include "change/fixture.h"
#include "vesk/code_domain/evidence.h"

namespace vesk_engine::effects {
namespace {

using namespace change_fixture;

// Empty for every test here, so results such as services_crossed = 1 in the queue test come about
// without any label.
const services::LabelMap NO_LABELS;

// Hands back the raw expected value, so a test can inspect the error text. Tests that need an
// answer go through ask() instead.
std::expected<Effects, std::string> run(const MergedGraph& g, std::vector<std::string> names, EffectsArgs args = {}) {
  return effects(g, NO_LABELS, names, args);
}

// Unwraps run() for tests whose input must be accepted. A rejected input is recorded as a failure,
// and error() is evaluated only in that case.
Effects ask(const MergedGraph& g, std::vector<std::string> names, EffectsArgs args = {}) {
  auto a = run(g, std::move(names), std::move(args));
  EXPECT_TRUE(a.has_value()) << a.error();
  // EXPECT_TRUE does not stop the function, so the value is tested again before it is
  // dereferenced. After a failure the caller gets an empty Effects, which is why tests check the
  // size before indexing rows.
  return a ? std::move(*a) : Effects{};
}

// With nullopt the edge carries no mode cell at all. That differs from "read": the row then
// reports no mode, though a writes-only filter drops both.
Edge access(std::uint64_t from, std::uint64_t to, std::optional<std::string> mode) {
  Edge e = edge(from, to, ec::ACCESSES_DATA);
  if (mode) e.cells.push_back(Cell{ct::ACCESS_MODE, CellPayload::text(*mode)});
  return e;
}

// Takes the edge by value, so it can wrap a freshly made one. The line counts from 0, while rows
// report it from 1: 11 given here comes out as 12.
Edge sited(Edge e, std::string file, std::uint32_t line) {
  e.cells.push_back(vesk_code_domain::evidence::Evidence::make("test").at(std::move(file), line).to_cell());
  return e;
}

// Error texts are compared verbatim, so the order matters as much as the names. It is not the
// order of the "counts" object in the JSON, which is alphabetical.
const std::string VALID = "db, email, queue_produce, http_call, event_emit, rpc_call, ws_send, graphql_op";

TEST(EffectsInput, ErrorsComeVerbatimAndInOrder) {
  // No nodes are needed: the errors concern the input alone, and a name that matches nothing is
  // not an error.
  const MergedGraph g = merged({});
  std::vector<std::string> many;
  // 65 distinct names, one more than the limit of 64.
  for (int i = 0; i < 65; ++i) many.push_back("f" + std::to_string(i));
  struct Case {
    std::vector<std::string> names;
    std::optional<std::vector<std::string>> classes;
    std::string error;
  };
  // The first row is wrong twice, with blank names and a bad class, and expects the complaint
  // about names, so names are checked before classes. A filter holding only blanks counts as
  // empty, and one valid class does not excuse an unknown one beside it, which is quoted trimmed.
  const Case cases[] = {
      {{"", "  "}, std::vector<std::string>{"bad"}, "effects: no seed qname given"},
      {many, std::nullopt, "effects: 65 seed names, more than the 64 one answer takes; name fewer"},
      {{"f"}, std::vector<std::string>{}, "effects: the class filter is empty; valid: " + VALID},
      {{"f"}, std::vector<std::string>{" ", ""}, "effects: the class filter is empty; valid: " + VALID},
      {{"f"}, std::vector<std::string>{"db", " mail "}, "unknown effect class `mail`; valid: " + VALID},
  };
  for (const Case& c : cases) {
    EffectsArgs args;
    args.classes = c.classes;
    const auto a = run(g, c.names, args);
    ASSERT_FALSE(a.has_value()) << c.error;
    EXPECT_EQ(a.error(), c.error);
  }
  // The limit applies to distinct names: 65 copies of " f " come down to one and pass, where 65
  // different names failed above.
  EXPECT_TRUE(run(g, std::vector<std::string>(65, " f ")).has_value());
  // Class names are trimmed, lowercased and then deduplicated, so these two spellings give a
  // single entry.
  EXPECT_EQ(class_filter(std::vector<std::string>{" HTTP_CALL ", "http_call"}),
            (std::vector<std::string_view>{"http_call"}));
}

// Two functions read config:env:X; config:env:Y has no reader.
MergedGraph config_graph() {
  // The ids run against the names on purpose: zeta is 3 and alpha is 4. A result ordered by id
  // instead of by qname would therefore show up in the tests.
  Repo r;
  r.fn(1, "config:env:X", nk::CONFIG_KEY);
  r.fn(2, "config:env:Y", nk::CONFIG_KEY);
  r.fn(3, "app::zeta", nk::FUNCTION, {position("app/z.ts", 0, 5)});
  r.fn(4, "app::alpha", nk::FUNCTION, {position("app/a.ts", 0, 5)});
  r.fn(5, "db:orders", nk::DATA_ENTITY);
  // READS_CONFIG points from the reader to the key, so the readers of a key are found by following
  // its incoming edges.
  r.edge(3, 1, ec::READS_CONFIG).edge(4, 1, ec::READS_CONFIG);
  r.g.edges.push_back(access(3, 5, "write"));
  r.g.edges.push_back(access(4, 5, "read"));
  return merged({std::move(r)});
}

TEST(EffectsWalk, ConfigKeyStartsFromItsReaders) {
  const MergedGraph g = config_graph();
  const Effects a = ask(g, {"config:env:X"});
  // The key itself is not listed as a seed. Its readers take its place, sorted by qname.
  EXPECT_EQ(a.seeds, (std::vector<std::string>{"app::alpha", "app::zeta"}));
  ASSERT_EQ(a.effects.size(), 1u);
  // Both readers are one hop from db:orders, so the tie goes to alpha, even though alpha only
  // reads and the merged mode below also includes zeta's write.
  EXPECT_EQ(a.effects[0].seed, "app::alpha");
  EXPECT_EQ(a.effects[0].via_config, "config:env:X");
  EXPECT_EQ(a.effects[0].mode, "read_write");  // both readers are walked

  // Naming a reader as well clears its key.
  const Effects b = ask(g, {"config:env:X", "app::alpha"});
  EXPECT_EQ(b.effects[0].via_config, std::nullopt);
}

TEST(EffectsWalk, ConfigKeyWithoutReadersIsNoEdges) {
  const MergedGraph g = config_graph();
  testing::internal::CaptureStderr();
  const Effects a = ask(g, {"config:env:Y"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.seeds.empty());
  ASSERT_TRUE(a.absence.has_value());
  // The name does resolve to a node, so the reason is not "unknown_symbol": what is lacking is an
  // edge into it.
  EXPECT_EQ(a.absence->reason, "no_edges");
  EXPECT_EQ(a.absence->note, "no node reads `config:env:Y` in this graph (no READS_CONFIG edge into it)");
  EXPECT_EQ(a.absence->mechanisms, std::vector<std::string>{"READS_CONFIG"});
  // The log counts the key that was named, although it contributed no seed.
  EXPECT_NE(err.find("config_seeds=1"), std::string::npos) << err;
}

TEST(EffectsWalk, SinkKindsStopOnlyByTheirOwnCategories) {
  Repo r;
  r.fn(1, "app::calls_db", nk::FUNCTION, {position("app/a.ts", 0, 5)});
  r.fn(2, "app::reads_db", nk::FUNCTION, {position("app/a.ts", 6, 9)});
  r.fn(3, "store", nk::DATABASE);
  r.fn(4, "endpoint:GET:/x", nk::ENDPOINT);
  // The same store is entered in two ways: by CALLS from node 1 and by ACCESSES_DATA from node 2.
  // Only the second makes it a sink. The edge from the store to the endpoint shows whether a walk
  // went on past it.
  r.edge(1, 3, ec::CALLS).edge(3, 4, ec::CALLS).edge(2, 3, ec::ACCESSES_DATA);
  const MergedGraph g = merged({std::move(r)});

  const Effects through = ask(g, {"app::calls_db"});
  ASSERT_EQ(through.effects.size(), 1u);
  EXPECT_EQ(through.effects[0].klass, "http_call");
  // The path is calls_db, store, endpoint. The store is passed through without a row of its own
  // and still counts as a hop.
  EXPECT_EQ(through.effects[0].depth, 2u);

  const Effects stops = ask(g, {"app::reads_db"});
  // A single row means the walk ended at the store, since going on would have added the endpoint
  // as an http_call.
  ASSERT_EQ(stops.effects.size(), 1u);
  EXPECT_EQ(stops.effects[0].qname, "store");
  EXPECT_EQ(stops.effects[0].klass, "db");
}

TEST(EffectsWalk, EarlierSeedWinsAnEquallyNearSink) {
  Repo r;
  r.fn(1, "app::b", nk::FUNCTION);
  r.fn(2, "app::a", nk::FUNCTION);
  r.fn(3, "app::mid_b", nk::FUNCTION);
  r.fn(4, "app::mid_a", nk::FUNCTION);
  r.fn(5, "db:t", nk::DATA_ENTITY);
  // Two separate chains of equal length, b to mid_b to db:t and a to mid_a to db:t, so distance
  // cannot decide which seed gets the row.
  r.edge(1, 3, ec::CALLS).edge(2, 4, ec::CALLS).edge(3, 5, ec::ACCESSES_DATA).edge(4, 5, ec::ACCESSES_DATA);
  const MergedGraph g = merged({std::move(r)});
  const Effects a = ask(g, {"app::b", "app::a"});
  ASSERT_EQ(a.effects.size(), 1u);
  // "Earlier" refers to qname order: app::a wins although it was named second and has the higher
  // id. The shared sink still gives one row.
  EXPECT_EQ(a.effects[0].seed, "app::a");
  EXPECT_EQ(a.effects[0].depth, 2u);
}

// f reads db:a, calls g which reads db:b (no mode) and calls an endpoint on
// line 12 of app/f.ts.
MergedGraph rows_graph() {
  Repo r;
  r.fn(1, "app::f", nk::FUNCTION, {position("app/f.ts", 0, 20)});
  r.fn(2, "app::g", nk::FUNCTION, {position("app/g.ts", 0, 20)});
  // db:b has a lower id than db:a and is one hop further away, so an order taken from ids would
  // put the two rows the wrong way round.
  r.fn(3, "db:b", nk::DATA_ENTITY, {position("db/schema.sql", 4, 9)});
  r.fn(4, "db:a", nk::DATA_ENTITY, {position("db/schema.sql", 0, 3)});
  r.fn(5, "endpoint:GET:/x", nk::ENDPOINT);
  r.g.edges.push_back(access(1, 4, "read"));
  r.edge(1, 2, ec::CALLS);
  r.g.edges.push_back(access(2, 3, std::nullopt));
  r.g.edges.push_back(sited(edge(1, 5, ec::CALLS), "app/f.ts", 11));
  return merged({std::move(r)});
}

TEST(EffectsRows, OrderModesSitesAndCounts) {
  const MergedGraph g = rows_graph();
  const Effects a = ask(g, {"app::f"});
  ASSERT_EQ(a.effects.size(), 3u);
  // Rows are grouped by class before depth: the endpoint is also one hop away but comes after db:b
  // at depth 2. Within the db class the nearer sink comes first.
  EXPECT_EQ(std::tie(a.effects[0].qname, a.effects[0].depth), std::make_tuple("db:a", 1u));
  EXPECT_EQ(a.effects[0].mode, "read");
  EXPECT_EQ(std::tie(a.effects[1].qname, a.effects[1].depth), std::make_tuple("db:b", 2u));
  EXPECT_EQ(a.effects[1].mode, std::nullopt);
  EXPECT_EQ(a.effects[2].klass, "http_call");
  ASSERT_EQ(a.effects[2].path.size(), 1u);
  EXPECT_EQ(a.effects[2].path[0].site_file, "app/f.ts");
  EXPECT_EQ(a.effects[2].path[0].site_line, 12);
  EXPECT_EQ(a.writes, 1u);  // the http call; neither db row writes
  const std::string json = a.to_json();
  // All eight classes appear, in alphabetical order, with a zero where nothing was reached, so
  // readers of the JSON need not handle missing keys.
  EXPECT_NE(json.find(R"("counts":{"db":2,"email":0,"event_emit":0,"graphql_op":0,"http_call":1,)"
                      R"("queue_produce":0,"rpc_call":0,"ws_send":0})"),
            std::string::npos)
      << json;
}

TEST(EffectsRows, FiltersAndTheirAbsences) {
  const MergedGraph g = rows_graph();
  struct Case {
    std::optional<std::vector<std::string>> classes;
    bool writes_only;
    std::size_t rows;
    std::string note;
  };
  // The 3 in the notes is the total before filtering. db fails with writes_only because one access
  // is a read and the other has no mode, while the http_call passes without any mode.
  const Case cases[] = {
      {std::vector<std::string>{"db"}, true, 0, "3 effects reached, none of class db that writes"},
      {std::vector<std::string>{"email"}, false, 0, "3 effects reached, none of class email"},
      {std::vector<std::string>{"http_call"}, true, 1, ""},
  };
  for (const Case& c : cases) {
    EffectsArgs args;
    args.classes = c.classes;
    args.writes_only = c.writes_only;
    const Effects a = ask(g, {"app::f"}, args);
    EXPECT_EQ(a.effects.size(), c.rows) << c.note;
    EXPECT_EQ(a.absence.has_value(), c.rows == 0);
    if (a.absence) {
      EXPECT_EQ(a.absence->note, c.note);
    }
    // The counts stay in the JSON even when the filters leave no rows and an absence is given.
    const std::string json = a.to_json();
    EXPECT_NE(json.find(R"("counts":{"db":)"), std::string::npos);
  }

  // Two db reads alone, writes only, no class filter.
  Repo r;
  r.fn(1, "app::f", nk::FUNCTION);
  r.fn(2, "db:a", nk::DATA_ENTITY);
  r.fn(3, "db:b", nk::DATA_ENTITY);
  r.g.edges.push_back(access(1, 2, "read"));
  // An access without a mode does not count as a write, so neither sink survives the filter.
  r.g.edges.push_back(access(1, 3, std::nullopt));
  const MergedGraph reads = merged({std::move(r)});
  EffectsArgs args;
  args.writes_only = true;
  const Effects a = ask(reads, {"app::f"}, args);
  ASSERT_TRUE(a.absence.has_value());
  // Without a class filter the note leaves out the "of class" part.
  EXPECT_EQ(a.absence->note, "2 effects reached, none that writes");
  EXPECT_EQ(a.absence->reason, "no_match");

  // One db sink, class email.
  EffectsArgs email;
  email.classes = std::vector<std::string>{"email"};
  // A single sink checks the singular wording, "1 effect".
  Repo one;
  one.fn(1, "app::f", nk::FUNCTION);
  one.fn(2, "db:a", nk::DATA_ENTITY);
  one.edge(1, 2, ec::ACCESSES_DATA);
  EXPECT_EQ(ask(merged({std::move(one)}), {"app::f"}, email).absence->note, "1 effect reached, none of class email");
}

TEST(EffectsRows, NothingReachedSaysWithinHowManyHops) {
  const MergedGraph g = rows_graph();
  EffectsArgs one;
  // app::g reaches db:b in one hop, so a depth of 0 is exactly what makes the answer empty. Zero
  // is taken literally and does not fall back to a default.
  one.depth = 0;
  const Effects a = ask(g, {"app::g"}, one);
  ASSERT_TRUE(a.absence.has_value());
  EXPECT_EQ(a.absence->reason, "no_edges");
  EXPECT_EQ(a.absence->note, "no effect sink is reachable from app::g within 0 hops");
  EXPECT_EQ(a.absence->mechanisms, (std::vector<std::string>{"ACCESSES_DATA", "USES", "CALLS"}));

  const Effects unknown = ask(g, {"nothing_here"});
  EXPECT_EQ(unknown.unresolved, std::vector<std::string>{"nothing_here"});
  // When no name resolves there is nothing to walk from, so the reason differs from that of a walk
  // that found no sink.
  EXPECT_EQ(unknown.absence->reason, "unknown_symbol");
}

// orders::send uses a producer; the queue flows to a consumer in billing,
// handled by billing::on_order, which writes an entity.
MergedGraph queue_graph() {
  Repo r;
  r.fn(1, "orders::send", nk::FUNCTION, {position("orders/send.ts", 0, 9)});
  r.fn(2, "queue:orders", nk::QUEUE_PRODUCER, {position("orders/send.ts", 3, 3)});
  r.fn(3, "consumer:orders", nk::QUEUE_CONSUMER, {position("billing/consume.ts", 0, 2)});
  r.fn(4, "billing::on_order", nk::FUNCTION, {position("billing/consume.ts", 3, 9)});
  r.fn(5, "db:invoices", nk::DATA_ENTITY);
  // The edges form one directed chain from sender to handler. QUEUE_FLOWS is the link that leads
  // from the orders files to the billing files.
  r.edge(1, 2, ec::USES).edge(2, 3, ec::QUEUE_FLOWS).edge(3, 4, ec::HANDLED_BY);
  r.g.edges.push_back(access(4, 5, "write"));
  return merged({std::move(r)});
}

TEST(EffectsRows, CrossServiceWalksIntoTheReceivers) {
  const MergedGraph g = queue_graph();
  const Effects plain = ask(g, {"orders::send"});
  ASSERT_EQ(plain.effects.size(), 1u);
  ASSERT_EQ(plain.effects[0].downstream.size(), 1u);
  EXPECT_EQ(plain.effects[0].downstream[0],
            (EffectTarget{"consumer:orders", "QUEUE_CONSUMER", "QUEUE_FLOWS", "billing/consume.ts", 1}));

  EffectsArgs cross;
  cross.cross_service = true;
  const Effects a = ask(g, {"orders::send"}, cross);
  ASSERT_EQ(a.effects.size(), 2u);
  // The entity is four hops away and the producer only one, yet it comes first, because db rows
  // precede queue_produce rows.
  const EffectRow& db = a.effects[0];
  EXPECT_EQ(db.qname, "db:invoices");
  EXPECT_EQ(db.mode, "write");
  // Of the four hops only queue:orders to consumer:orders counts as a crossing; the hops on either
  // side of it add nothing.
  EXPECT_EQ(db.services_crossed, 1u);
  std::vector<std::string> hops;
  for (const EffectHop& h : db.path) hops.push_back(h.from_qname + " " + h.category + " " + h.to_qname);
  EXPECT_EQ(hops, (std::vector<std::string>{"orders::send USES queue:orders", "queue:orders QUEUE_FLOWS consumer:orders",
                                            "consumer:orders HANDLED_BY billing::on_order",
                                            "billing::on_order ACCESSES_DATA db:invoices"}));
  // Crossing the queue does not replace the producer's own row.
  EXPECT_EQ(a.effects[1].klass, "queue_produce");
}

TEST(EffectsRows, OutsideEndpointListsItsHosts) {
  Repo r;
  r.fn(1, "app::fetch", nk::FUNCTION);
  // The two hit cells are identical, so the host must be listed once, not once per hit.
  r.fn(2, "endpoint:GET:/v1/x", nk::ENDPOINT,
       {json_cell(ct::ORIGIN, R"({"provenance":"external"})"),
        json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"api.example.com"})"),
        json_cell(ct::ENDPOINT_HIT, R"({"external":true,"host":"api.example.com"})")});
  r.fn(3, "endpoint:GET:/local", nk::ENDPOINT);
  r.edge(1, 2, ec::CALLS).edge(1, 3, ec::CALLS);
  const MergedGraph g = merged({std::move(r)});
  testing::internal::CaptureStderr();
  const Effects a = ask(g, {"app::fetch"});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(a.effects.size(), 2u);
  // Both endpoints share class and depth, so qname decides the order: "/local" comes before
  // "/v1/x", and the outside endpoint is row 1.
  EXPECT_TRUE(a.effects[0].external_hosts.empty());
  EXPECT_EQ(a.effects[1].external_hosts, std::vector<std::string>{"api.example.com"});
  // Only the outside endpoint counts as a sink here, and the host is counted after duplicates are
  // removed.
  EXPECT_NE(err.find("[effects-external] sinks=1 hosts=1"), std::string::npos) << err;
}

TEST(EffectsRows, CrossServiceEndsOnACycleThroughItsOwnSink) {
  // The consumer's handler publishes to the queue it consumes.
  Repo r;
  r.fn(1, "a::send", nk::FUNCTION);
  r.fn(2, "queue:x", nk::QUEUE_PRODUCER);
  r.fn(3, "consumer:x", nk::QUEUE_CONSUMER);
  r.fn(4, "a::on_x", nk::FUNCTION);
  // The last edge closes the loop 2, 3, 4, 2. A walk that did not remember the nodes it had
  // visited would circle here without end.
  r.edge(1, 2, ec::USES).edge(2, 3, ec::QUEUE_FLOWS).edge(3, 4, ec::HANDLED_BY).edge(4, 2, ec::USES);
  const MergedGraph g = merged({std::move(r)});
  EffectsArgs cross;
  cross.cross_service = true;
  const Effects a = ask(g, {"a::send"}, cross);
  // Reaching the queue again through its own consumer adds no second row, and the depth stays that
  // of the direct route, 1, not the 4 hops of the way round.
  ASSERT_EQ(a.effects.size(), 1u);
  EXPECT_EQ(a.effects[0].depth, 1u);
}

}  // namespace
}  // namespace vesk_engine::effects
