// Queue, WebSocket and event-bus resolvers on hand-made merged graphs.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/cpu_clock.h"
#include "resolver_fixture.h"
#include "vesk/graph/cross/messaging.h"

using namespace vesk_graph::resolvers;
using namespace vesk_graph::resolvers::fixture;

namespace {
using V = std::vector<std::string>;

// The family text is spliced into the JSON unescaped, so it must hold no quotes or backslashes.
Cell family(const std::string& f) { return json_cell(ct::CODE, R"({"wrapper":"w","family":")" + f + R"("})"); }
// An empty name gives a node with no CODE cell at all, not a cell whose family is "". The table
// rows rely on this to stand for a topic whose messaging family is unknown.
std::vector<Cell> families(const std::string& f) {
  if (f.empty()) return {};
  return {family(f)};
}
}  // namespace

// Each row becomes one consumer in repository 1 and one producer in repository 2. The resolver
// runs on that pair alone, and the row's rule is compared with the edge's evidence.
TEST(QueueResolver, TopicsPatternsAndFamilies) {
  struct Case {
    std::string consumer, consumer_family, producer, producer_family;
    std::string rule;  // "" for no edge
  };
  // In rabbitmq rows "*" takes exactly one dot segment and "#" takes zero or more, so "orders.#"
  // accepts plain "orders" while "a.*.#" refuses "a". In nats rows ">" needs at least one segment
  // and works just at the end. An empty segment still counts: "a..#" accepts "a.". Kafka rows are
  // regular expressions, so "^orders\\..*" needs the dot and refuses "orders". A missing or
  // "generic" producer family is compatible with the consumer's, while two different named
  // families give no edge.
  const std::vector<Case> cases{
      {"orders", "", "orders", "", "exact"},
      {"Orders", "", "orders", "", ""},
      {"orders.*.created", "rabbitmq", "orders.eu.created", "", "pattern"},
      {"orders.*.created", "rabbitmq", "orders.created", "", ""},
      {"orders.*.created", "rabbitmq", "orders.eu.x.created", "", ""},
      {"orders.#", "rabbitmq", "orders", "", "pattern"},
      {"orders.#", "rabbitmq", "orders.a.b", "", "pattern"},
      {"orders.>", "nats", "orders", "", ""},
      {"orders.>", "nats", "orders.a.b", "", "pattern"},
      {"a.>.b", "nats", "a.x.b", "", ""},
      {"a.#.c", "rabbitmq", "a.c", "", "pattern"},
      {"a.#.c", "rabbitmq", "a.x.y.c", "", "pattern"},
      {"a.#.c", "rabbitmq", "a.x.y.d", "", ""},
      {"#.z", "rabbitmq", "z", "", "pattern"},
      {"a.*.#", "rabbitmq", "a", "", ""},
      {"a..#", "rabbitmq", "a.", "", "pattern"},
      {"home/+/temp", "mqtt", "home/kitchen/temp", "", "pattern"},
      {"home/#", "mqtt", "home", "", "pattern"},
      {"home/>", "mqtt", "home/a", "", ""},
      {"^orders\\..*", "kafka", "orders.eu", "", "pattern"},
      {"^orders\\..*", "kafka", "orders", "", ""},
      {"^orders\\.eu$", "kafka", "orders.eu", "", "pattern"},
      {"^orders\\.eu$", "kafka", "orders.eu.x", "", ""},
      {"orders.eu", "kafka", "orders.eux", "", ""},
      {"orders.*.created", "rabbitmq", "orders.eu.created", "kafka", ""},  // family mismatch
      {"orders.*.created", "rabbitmq", "orders.eu.created", "generic", "pattern"},
      {"orders", "mqtt", "orders", "kafka", ""},
      {"orders", "mqtt", "orders", "generic", "exact"},
      {"orders", "mqtt", "orders", "", "exact"},
      {"orders.*", "rabbitmq", "orders.*", "", "exact"},  // met exactly, not again as a pattern
  };
  for (const Case& c : cases) {
    // Fresh graphs for each row keep edges and nodes of earlier rows out of the count checked
    // below.
    RepoGraph a = repo(1), b = repo(2);
    // The " @svc/x" owner suffix is not part of the topic: the exact rows pass only if it is
    // removed before comparing. The consumer is Medium and the producer Strong, so an exact edge
    // that comes out Medium has taken the weaker end.
    add(a, nk::QUEUE_CONSUMER, "queue_consumer:" + c.consumer + " @svc/x", Confidence::Medium,
        families(c.consumer_family));
    add(b, nk::QUEUE_PRODUCER, "queue_producer:" + c.producer, Confidence::Strong, families(c.producer_family));
    MergedGraph g = merged({a, b});
    run_lines(queue::QueueStackResolver{}, g);
    const std::string what = c.consumer + " (" + c.consumer_family + ") <- " + c.producer;
    if (c.rule.empty()) {
      EXPECT_TRUE(g.cross_edges.empty()) << what;
      continue;
    }
    // An ASSERT, because the next lines index the first edge. It also catches a consumer paired
    // twice, as could happen when "orders.*" meets "orders.*" both as text and as a pattern.
    ASSERT_EQ(g.cross_edges.size(), 1u) << what;
    EXPECT_EQ(evidence_rule(g.cross_edges[0]), c.rule) << what;
    // A pattern match is weaker evidence than equal text, so it is Weak even though neither end
    // is.
    EXPECT_EQ(g.cross_edges[0].confidence, c.rule == "pattern" ? Confidence::Weak : Confidence::Medium) << what;
  }
}

TEST(QueueResolver, CountsAndLines) {
  RepoGraph a = repo(1), b = repo(2);
  add(a, nk::QUEUE_CONSUMER, "queue_consumer:#", Confidence::Strong, {family("rabbitmq")});
  add(a, nk::QUEUE_CONSUMER, "queue_consumer:^(a|b)", Confidence::Strong, {family("kafka")});
  add(a, nk::QUEUE_CONSUMER, "queue_consumer:topic", Confidence::Strong, {family("mqtt")});
  add(a, nk::QUEUE_CONSUMER, "queue_consumer:unresolved:x");
  // A consumer with two families: the first accepting pattern is incompatible, a later one pairs.
  add(a, nk::QUEUE_CONSUMER, "queue_consumer:x.*", Confidence::Strong, {family("rabbitmq"), family("nats")});
  add(b, nk::QUEUE_PRODUCER, "queue_producer:topic", Confidence::Strong, {family("kafka")});
  add(b, nk::QUEUE_PRODUCER, "queue_producer:unresolved:topicVar");
  add(b, nk::QUEUE_PRODUCER, "queue_producer:x.y", Confidence::Strong, {family("nats")});
  add(b, nk::QUEUE_PRODUCER, "queue_producer:#");  // the catch-all still pairs by its literal text
  MergedGraph g = merged({a, b});
  const V lines = run_lines(queue::QueueStackResolver{}, g);
  // Edges run from producer to consumer and are compared in the order they were added, so a change
  // in the resolver's iteration order fails here too.
  EXPECT_EQ(edge_view(g), (V{"2:queue_producer:x.y -> 1:queue_consumer:x.* pattern",
                             "2:queue_producer:# -> 1:queue_consumer:# exact"}));
  // The unresolved count takes one consumer and one producer. The mismatch is "topic", mqtt
  // against kafka; the "x.*" consumer adds none because its nats reading pairs in the end. The
  // catch-alls are "#" and "^(a|b)", and "#" is counted there although it also pairs by its text.
  EXPECT_EQ(lines, (V{"[queues] resolver paired=2 skipped_unresolved=2 family_mismatch=1 wildcard=1 skipped_catchall=2",
                      "[evidence-rules] resolver=queue exact=1 pattern=1"}));

  // With no queue nodes the resolver prints nothing, rather than lines of zero counts.
  MergedGraph empty = merged({repo(1)});
  EXPECT_TRUE(run_lines(queue::QueueStackResolver{}, empty).empty());
}

TEST(QueueResolver, KafkaPrefixesAndHostilePatterns) {
  // The prefix is the literal text every match must begin with. A quantifier can take back the
  // last character: "^ab?c" keeps "a" because the b is optional, while "^a+b" keeps "a" because
  // one is required. An unescaped dot ends the prefix, an escaped one belongs to it. With no
  // literal start, as in "^(a|b)", the topic is a catch-all, and "orders.eu$" without a leading
  // "^" stays a literal.
  const std::vector<std::tuple<std::string, queue::TopicForm, std::string, bool>> kafka{
      {"^orders\\.eu$", queue::TopicForm::Regex, "orders.eu", true},
      {"orders.*", queue::TopicForm::Regex, "orders", false},
      {"^ab?c", queue::TopicForm::Regex, "a", false},
      {"^a+b", queue::TopicForm::Regex, "a", false},
      {"^orders", queue::TopicForm::Regex, "orders", true},
      {"^o\\d+", queue::TopicForm::Regex, "o", false},
      {"^(a|b)", queue::TopicForm::CatchAll, "", false},
      {"^.*", queue::TopicForm::CatchAll, "", false},
      {"orders.eu$", queue::TopicForm::Literal, "", false},
  };
  for (const auto& [topic, form, prefix, anchored] : kafka) {
    const auto p = queue::pattern_of(topic, "kafka");
    EXPECT_EQ(p.form, form) << topic;
    // The prefix and anchor columns are fillers in the other rows and are not compared.
    if (form != queue::TopicForm::Regex) continue;
    EXPECT_EQ(p.regex.prefix, prefix) << topic;
    EXPECT_EQ(p.regex.anchored, anchored) << topic;
  }

  // 40 "#" between 'a' and 'z' against 200 segments not ending in 'z': decided at once.
  std::string pattern = "a";
  // A matcher that tries each way of sharing the segments among the "#" would blow up here.
  // Tracking pattern position against topic position needs at most about 42 x 201 steps.
  for (int i = 0; i < 40; ++i) pattern += ".#";
  pattern += ".z";
  std::string topic = "a";
  for (int i = 0; i < 200; ++i) topic += ".s";
  const auto p = queue::pattern_of(pattern, "rabbitmq");
  ASSERT_EQ(p.form, queue::TopicForm::Segments);
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_FALSE(queue::pattern_accepts(p, pattern, topic));
  // One more segment, "z", turns the refusal into a match. This shows that the answer above came
  // from the last segment and not from giving up on long input.
  EXPECT_TRUE(queue::pattern_accepts(p, pattern, topic + ".z"));
  // The limit covers both calls, the refusal and the acceptance.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(1));
}

TEST(WebSocketResolver, MatchTiers) {
  // Columns are client, handler, tier. Case and a trailing slash don't matter, a suffix may be on
  // either side, and a placeholder on either side stands for one segment, so "/rooms/42/x" does
  // not fit "/rooms/{id}". A wildcard needs some literal text before the star: "feed*" accepts
  // "feed-eu", but a bare "*" gives no tier.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"/Chat/Room", "/chat/room/", "exact"},
      {"/api/chat", "/chat", "suffix"},
      {"/chat", "/api/chat", "suffix"},
      {"/rooms/42", "/rooms/{id}", "param"},
      {"/rooms/42", "/rooms/:id", "param"},
      {"/rooms/42", "/rooms/<id>", "param"},
      {"/rooms/{roomId}", "/rooms/lobby", "param"},
      {"/rooms/42/x", "/rooms/{id}", ""},
      {"/live/feed-eu", "/live/feed*", "wildcard"},
      {"/live/other", "/live/feed*", ""},
      {"/live/feed-eu", "/live/*", ""},
      {"/live/feed-eu", "*", ""},
      {"/a/b", "/c/b/x", ""},
  };
  for (const auto& [client, handler, tier] : cases) {
    const auto t = websocket::match_segments(websocket::ws_segments(client), websocket::ws_segments(handler));
    // No match is turned into "", the same mark the table uses.
    EXPECT_EQ(t ? std::string(websocket::tier_name(*t)) : "", tier) << client << " x " << handler;
  }
  // Lower-casing reaches beyond ASCII, and the empty segments from the double and trailing slashes
  // are dropped.
  EXPECT_EQ(websocket::ws_segments("/ÉCHO//Room/"), (V{"écho", "room"}));
}

TEST(WebSocketResolver, InheritedPathsGenericClientsAndHosts) {
  RepoGraph a = repo(1), b = repo(2);
  // 'ws:default' handled by f, which handles 'GET /socket'; g calls f and
  // handles 'route:/direct'; h calls g and handles 'route:/far' (two levels).
  NodeId dflt = add(a, nk::WS_HANDLER, "ws:default", Confidence::Weak);
  NodeId f = add(a, nk::FUNCTION, "app::f");
  NodeId gfn = add(a, nk::FUNCTION, "app::g");
  NodeId h = add(a, nk::FUNCTION, "app::h");
  NodeId r1 = route(a, "GET /socket");
  NodeId r2 = route(a, "route:/direct");
  NodeId r3 = route(a, "route:/far");
  // HANDLED_BY runs from a route or socket node to its function, CALLS from caller to callee. The
  // default handler can thus borrow "/socket" through f itself and "/direct" through g, one call
  // away. "/far" needs two calls, h to g to f, which is beyond the reach expected here.
  a.edges = {Edge{dflt, f, ec::HANDLED_BY, Confidence::Strong, {}}, Edge{r1, f, ec::HANDLED_BY, Confidence::Strong, {}},
             Edge{r2, gfn, ec::HANDLED_BY, Confidence::Strong, {}}, Edge{gfn, f, ec::CALLS, Confidence::Strong, {}},
             Edge{r3, h, ec::HANDLED_BY, Confidence::Strong, {}}, Edge{h, gfn, ec::CALLS, Confidence::Strong, {}}};
  add(b, nk::WS_CLIENT, "ws_client:/socket");
  add(b, nk::WS_CLIENT, "ws_client:/direct");
  add(b, nk::WS_CLIENT, "ws_client:/far");
  add(b, nk::WS_CLIENT, "ws_client:*");
  MergedGraph g = merged({a, b});
  const V lines = run_lines(websocket::WebSocketStackResolver{}, g);
  EXPECT_EQ(edge_view(g), (V{"2:ws_client:/socket -> 1:ws:default inherited",
                             "2:ws_client:/direct -> 1:ws:default inherited"}));
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Weak);
  // The whole payload is compared as text, so the order of its keys matters as well as their
  // values.
  EXPECT_EQ(g.cross_edges[0].cells[0].payload.data,
            R"({"emitter":"resolver:websocket","rule":"inherited","basis":"none"})");
  // Four clients face one handler. Two pairs are inherited; the other two, "/far" and "*", make up
  // dropped-generic=2.
  EXPECT_EQ(lines, (V{"[evidence-rules] resolver=websocket exact=0 suffix=0 param=0 inherited=2 wildcard=0 host=0",
                      "[ws-resolve] 2 pairs (exact=0 suffix=0 param=0 inherited=2 wildcard=0 host=0) "
                      "dropped-generic=2 narrowed-by-host=0"}));

  // A generic client facing three handlers adds three; hosts narrow two matches to one.
  RepoGraph c = repo(3), d = repo(4), e = repo(5);
  // Repository 3 has a project to tie the host "chat-svc" to, and its directory is also the
  // handler's owner suffix. Repository 4 offers the same path but no project, so its handler
  // loses.
  project(c, "svc/chat", "chat");
  add(c, nk::WS_HANDLER, "ws:/chat @svc/chat");
  add(d, nk::WS_HANDLER, "ws:/chat");
  add(d, nk::WS_HANDLER, "ws:/other");
  add(e, nk::WS_CLIENT, "ws_client:default");
  add(e, nk::WS_CLIENT, "ws_client:/chat", Confidence::Strong, {hit("GET", "/chat", "chat-svc")});
  MergedGraph g2 = merged({c, d, e});
  const V lines2 = run_lines(websocket::WebSocketStackResolver{}, g2);
  EXPECT_EQ(edge_view(g2), (V{"5:ws_client:/chat -> 3:ws:/chat @svc/chat host"}));
  // The summary is the last line printed. The surviving pair is counted under host and not also
  // under exact, though its paths are equal.
  EXPECT_EQ(lines2.back(),
            "[ws-resolve] 1 pairs (exact=0 suffix=0 param=0 inherited=0 wildcard=0 host=1) dropped-generic=3 "
            "narrowed-by-host=1");
}

TEST(EventBusResolver, KeysAndOwners) {
  // The Event or Events ending is dropped when at least three characters remain: "ABCEvent"
  // becomes "abc", but "AbEvent" becomes "abevent". Characters are counted, not bytes, or case
  // folding of "ÉtéEvent" would not end in "été". A name with a hyphen is left untouched, capitals
  // included.
  const std::vector<std::pair<std::string, std::string>> keys{
      {"UserCreatedEvent", "usercreated"}, {"OrderEvents", "order"},   {"USER_CREATED", "user_created"},
      {"Event", "event"},                  {"AbEvent", "abevent"},     {"ABCEvent", "abc"},
      {"user.created", "user.created"},    {"User-Created", "User-Created"}, {"ÉtéEvent", "été"},
      {"", ""}};
  for (const auto& [in, want] : keys) EXPECT_EQ(eventbus::normalise_event_key(in), want) << in;

  RepoGraph a = repo(1), b = repo(2);
  // This pair is "folded" while "paid" with "PaidEvent" below is "exact": the label depends on
  // whether the emitter's own text had to be normalised, not the handler's.
  add(a, nk::EVENT_EMITTER, "event_emit:UserCreatedEvent");
  add(b, nk::EVENT_HANDLER, "event_handle:usercreated", Confidence::Weak);
  add(a, nk::EVENT_EMITTER, "event_emit:paid");
  add(b, nk::EVENT_HANDLER, "event_handle:PaidEvent");
  add(a, nk::EVENT_EMITTER, "event_emit:x @svc/a");
  add(b, nk::EVENT_HANDLER, "event_handle:x @svc/a");  // same owner text, other repository
  add(b, nk::EVENT_HANDLER, "onShip", Confidence::Strong, {}, std::string("ship"));  // indexed by name
  // The transport delivery lets this owned emitter reach a handler with another owner in another
  // repository. Without such a cell, "x @svc/a" above is dropped.
  add(a, nk::EVENT_EMITTER, "event_emit:ship @svc/t", Confidence::Strong,
      {json_cell(ct::ORIGIN, R"({"provenance":"synthetic","delivery":"transport","via":"sqs"})")});
  add(b, nk::EVENT_HANDLER, "event_handle:ship @svc/z");
  MergedGraph g = merged({a, b});
  const V lines = run_lines(eventbus::EventBusResolver{}, g);
  EXPECT_EQ(edge_view(g), (V{"1:event_emit:UserCreatedEvent -> 2:event_handle:usercreated folded",
                             "1:event_emit:paid -> 2:event_handle:PaidEvent exact",
                             "1:event_emit:ship @svc/t -> 2:onShip exact",
                             "1:event_emit:ship @svc/t -> 2:event_handle:ship @svc/z exact"}));
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Weak);
  // The three unowned pairs are usercreated, PaidEvent and onShip; the transport pair is "ship
  // @svc/z". The four prefixed handlers include "x @svc/a", which is indexed but then dropped for
  // its owner.
  EXPECT_EQ(lines, (V{"[evidence-rules] resolver=eventbus exact=3 folded=1 same_process=0",
                      "[eventbus] 4 pairs (exact=3 type-folded=1); handlers indexed: prefixed=4 by-name=1",
                      "[eventbus-owner] same-owner=0 unowned-side=3 transport=1 same-process=0 cross-owner-dropped=1"}));
}

TEST(EventBusResolver, ProcessGrouping) {
  auto origin = [](const std::string& path, const std::string& manifest, const std::string& label) {
    return json_cell(ct::ORIGIN, R"({"path":")" + path + R"(","manifest":")" + manifest + R"(","label":")" + label +
                                     R"("})");
  };
  RepoGraph r = repo(1);
  add(r, nk::PROJECT, "project:a", Confidence::Strong, {origin("a", "a/package.json", "pkg-a")});
  add(r, nk::PROJECT, "project:b", Confidence::Strong, {origin("b", "b/package.json", "pkg-b")});
  add(r, nk::PROJECT, "project:c", Confidence::Strong, {origin("c", "c/package.json", "pkg-c")});
  add(r, nk::PROJECT, "project:d", Confidence::Strong, {origin("d", "d/package.json", "pkg-d")});
  add(r, nk::PROJECT, "project:py", Confidence::Strong, {origin("py", "py/pyproject.toml", "my.package")});
  add(r, nk::PROJECT, "project:e", Confidence::Strong, {origin("e", "e/requirements.txt", "x")});
  // Manifests are written "a::package.json" here but "a/package.json" in the project cells, so
  // grouping works only if the resolver brings the two spellings together.
  auto depends = [&](const std::string& manifest, const std::string& pkg) {
    NodeId m = add(r, nk::MODULE, manifest);
    NodeId p = add(r, nk::PACKAGE_DEP, pkg);
    r.edges.push_back(Edge{m, p, ec::DEPENDS_ON, Confidence::Medium, {}});
  };
  // With the next line this makes a chain from a through b to c, so a and c are linked without a
  // direct dependency.
  depends("a::package.json", "package:npm:pkg-b");
  depends("b::package.json", "package:npm:pkg-c");
  depends("e::requirements.txt", "package:pypi:My_Package");
  depends("d::package.json", "package:npm:pkg-d");  // its own package: nothing
  add(r, nk::EVENT_EMITTER, "event_emit:go @a");
  add(r, nk::EVENT_HANDLER, "event_handle:go @c");
  add(r, nk::EVENT_HANDLER, "event_handle:go @d");
  MergedGraph g = merged({r});
  const V lines = run_lines(eventbus::EventBusResolver{}, g);
  // The two ends have different owners, yet both run under root a. The handler in d shares no root
  // with a and becomes the one dropped pair.
  EXPECT_EQ(edge_view(g), (V{"1:event_emit:go @a -> 1:event_handle:go @c same_process"}));
  EXPECT_EQ(lines.back(),
            "[eventbus-owner] same-owner=0 unowned-side=0 transport=0 same-process=1 cross-owner-dropped=1");

  // Maps each repository to its project directories, and each directory to the roots that load it.
  // Two projects share a process when their sets overlap.
  const auto closure = eventbus::build_process_closure(g.repos);
  const auto& roots = closure.at(RepoId{1});
  using S = std::set<std::string>;
  EXPECT_EQ(roots.at("a"), S{"a"});
  // b is reached from a and also counts as its own root because it depends on another project. c
  // depends on none, so its set holds a and b but not c.
  EXPECT_EQ(roots.at("b"), (S{"a", "b"}));
  EXPECT_EQ(roots.at("c"), (S{"a", "b"}));
  EXPECT_EQ(roots.at("py"), S{"e"});  // pypi 'My_Package' meets the label 'my.package'
  // A dependency on its own package links d to nothing, so it has no entry, and a lookup must
  // allow for a missing key.
  EXPECT_FALSE(roots.contains("d"));
  EXPECT_EQ(eventbus::dep_name_key("pypi", "My_Package"), eventbus::dep_name_key("pypi", "my.package"));
  // Each run of "-", "_" and "." becomes a single "-", and runs at the ends are kept as a dash
  // rather than trimmed. The npm name below keeps its case.
  EXPECT_EQ(eventbus::dep_name_key("pypi", "__a-._B__"), "-a-b-");
  EXPECT_EQ(eventbus::dep_name_key("npm", "React"), "React");
}

TEST(EventBusResolver, JsonStringField) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
      {R"({"label":"caf\u00e9"})", "label", "café"},
      {R"({"label":1,"x":{"label" :  "later"}})", "label", "later"},
      {R"({"label":"\ud83d\ude00"})", "label", std::nullopt},
      {R"({"label":"a\"b\\c\n"})", "label", "a\"b\\c\n"},
      {R"({"label":"open)", "label", std::nullopt},
      {R"({"label":"x\u12"})", "label", std::nullopt},
      {R"({"other":"x"})", "label", std::nullopt},
      {"{\"label\"\xC2\xA0:\"nbsp\"}", "label", "nbsp"},
  };
  // Comparing optionals keeps "no value" apart from an empty string.
  for (const auto& [json, field, want] : cases) EXPECT_EQ(eventbus::json_string_field(json, field), want) << json;
}
