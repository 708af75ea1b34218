/*
 * Checks how message queue calls in source text become consumer and producer nodes, with their
 * cells, edges, anchors and callbacks. Tables of pattern rows drive the scan: a row's needle finds
 * a site, its gates ask for signs of the framework in the file, and its rule reads the topic. Some
 * tests check those tables and the keys derived from them, others the helpers for message types
 * and handlers, and the rest run whole snippets. Sites without a readable name may be bound to a
 * declared queue, explained by a named site or tagged unresolved. The last test bounds the time on
 * a large file.
 */
#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/messaging/queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "messaging/queue_keys.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace q = vesk_code_extractors::queues;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

constexpr RepoId QUEUE_REPO{7};
// Consumer edges start at this node, so the tests can recognise it as the source of an edge.
const NodeId QUEUE_MODULE = NodeId::from_parts("code", QUEUE_REPO, vesk_core::node_kind::MODULE, "m");

// The lookup throws for a node without a name in nav. The list keeps node order, which the
// comparisons below rely on, and two nodes with one id give the same name twice.
std::vector<std::string> qnames(const q::QueueNodes& out) {
  std::vector<std::string> v;
  for (const auto& n : out.nodes) v.push_back(out.nav.qnames.at(n.id));
  return v;
}

// Returns the first cell of that kind, or nullptr when there is none. The pointer leads into the
// node's own list, so it must not be kept after the node is gone or its cells change.
const vesk_core::Cell* cell(const vesk_core::Node& n, vesk_core::CellTypeId kind) {
  for (const auto& c : n.cells)
    if (c.kind == kind) return &c;
  return nullptr;
}

TEST(Queues, TablesAndSharedFacts) {
  // The sizes are fixed on purpose: adding or removing a row means changing the number here, so a
  // row cannot drop out unnoticed.
  EXPECT_EQ(q::consumer_rows().size(), 89u);
  EXPECT_EQ(q::producer_rows().size(), 88u);
  EXPECT_EQ(q::declaration_rows().size(), 3u);
  EXPECT_EQ(q::broker_signals().size(), 63u);
  // The brokers' gates, each once, in the order the tables first name them.
  std::vector<std::string_view> first_seen;
  for (const auto table : {q::consumer_rows(), q::producer_rows(), q::declaration_rows()})
    for (const auto& row : table)
      if (q::is_broker(row.framework))
        for (std::string_view g : row.gates)
          if (std::find(first_seen.begin(), first_seen.end(), g) == first_seen.end()) first_seen.push_back(g);
  // Order matters as well as content. Consumer rows are read first, then producers, then
  // declarations, and rows of frameworks that are not brokers add nothing.
  EXPECT_EQ(q::broker_signals(), first_seen);
  EXPECT_TRUE(q::is_framework_tag("unresolved:kafka"));
  // A tag needs a framework after the colon; the bare word unresolved could be somebody's queue
  // name.
  EXPECT_FALSE(q::is_framework_tag("unresolved"));
  EXPECT_FALSE(q::is_framework_tag("orders"));
  EXPECT_EQ(q::message_type_cell({"Order", "shop.model.Order", "generic", "near"}),
            R"({"type":"Order","raw":"shop.model.Order","form":"generic","window":"near"})");
}

// The keys worked out when the module is compiled: every row's needle and
// gates lead back to its own texts, each distinct text is listed once, at the
// first row that holds it, and a row of no table has no place.
TEST(Queues, TableKeysLeadBackToEachRowsTexts) {
  namespace tk = q::table_keys;
  // Rows share one numbering across the three tables: 0 to 88 are consumers, 89 to 176 producers
  // and 177 to 179 declarations, 180 in all.
  const std::size_t rows = q::consumer_rows().size() + q::producer_rows().size() + q::declaration_rows().size();
  ASSERT_EQ(tk::row_keys().size(), rows);
  // Addresses are compared, not contents, so row() must refer to the table's own entry and not to
  // a copy. These three lines pin the ends of the numbering and the step from consumers to
  // producers.
  EXPECT_EQ(&tk::row(0), &q::consumer_rows().front());
  EXPECT_EQ(&tk::row(q::consumer_rows().size()), &q::producer_rows().front());
  EXPECT_EQ(&tk::row(rows - 1), &q::declaration_rows().back());
  // Goes from a needle key to the row that first holds the text, and from there to the text
  // itself.
  const auto needle_text = [&](std::size_t k) { return tk::row(tk::needles()[k].row).needle(); };
  // A row can have several gates, so a gate key needs the row and the position within it.
  const auto gate_text = [&](std::size_t k) {
    const tk::TextAt& at = tk::gates()[k];
    return tk::row(at.row).gates[at.gate];
  };
  for (std::size_t i = 0; i < rows; ++i) {
    const q::PatternRow& row = tk::row(i);
    const tk::RowKeys& keys = tk::row_keys()[i];
    EXPECT_EQ(tk::place_of(row), i);
    ASSERT_LT(keys.needle, tk::needles().size()) << i;
    EXPECT_EQ(needle_text(keys.needle), row.needle()) << i;
    // A shared text is listed at its first holder, so the row named by the key can be this one or
    // an earlier one, but not a later one.
    EXPECT_LE(tk::needles()[keys.needle].row, i) << i;
    // The range from gates_from to gates_to leaves out its end, so its length equals the number of
    // gates and a row without gates has both ends equal.
    ASSERT_EQ(std::size_t{keys.gates_to} - keys.gates_from, row.gates.size()) << row.needle();
    for (std::size_t g = 0; g < row.gates.size(); ++g) {
      // Two steps are needed: the row's range selects an entry in gate_keys, and that entry is the
      // index into gates.
      const std::size_t k = tk::gate_keys()[keys.gates_from + g];
      ASSERT_LT(k, tk::gates().size()) << row.needle();
      EXPECT_EQ(gate_text(k), row.gates[g]) << row.needle();
      EXPECT_LE(tk::gates()[k].row, i) << row.needle();
    }
  }
  // Comparing all pairs is quadratic, which is fine for tables of this size, and shows that no
  // text is listed twice.
  for (std::size_t a = 0; a < tk::needles().size(); ++a)
    for (std::size_t b = a + 1; b < tk::needles().size(); ++b) EXPECT_NE(needle_text(a), needle_text(b));
  for (std::size_t a = 0; a < tk::gates().size(); ++a)
    for (std::size_t b = a + 1; b < tk::gates().size(); ++b) EXPECT_NE(gate_text(a), gate_text(b));
  const q::PatternRow own{"kafka.send(", {"kafka"}, q::QueueFramework::Kafka, vesk_code_extractors::queue_topic::rule::ArgLiteral{}};
  // A caller that may hold a row of its own has to test for npos before using the answer as an
  // index.
  EXPECT_EQ(tk::place_of(own), tk::npos);
}

// A row's texts held in place read back as written, in order.
TEST(Queues, InlineTextsReadBackAsWritten) {
  using vesk_code_extractors::InlineText;
  using vesk_code_extractors::InlineTexts;
  constexpr InlineTexts<16, 3> none;
  // Checked while compiling, which also shows that an empty list can be built and walked in a
  // constant expression.
  static_assert(none.empty() && none.begin() == none.end());
  const InlineTexts<16, 3> three{"a", "", "bcd"};
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], "a");
  // The empty text in the middle has to keep its place; if it were lost, the size would be 2 and
  // bcd would move up.
  EXPECT_EQ(three[1], "");
  EXPECT_EQ(three[2], "bcd");
  const std::vector<std::string_view> read(three.begin(), three.end());
  EXPECT_EQ(read, (std::vector<std::string_view>{"a", "", "bcd"}));
  EXPECT_EQ(three, (InlineTexts<16, 3>{"a", "", "bcd"}));
  EXPECT_NE(three, (InlineTexts<16, 3>{"a", "bcd"}));
  EXPECT_EQ(InlineText<8>("topic").view(), "topic");
}

TEST(Queues, MessageTypes) {
  struct Case {
    std::string text;
    std::optional<q::MessageType> want;
  };
  const std::string far(2000, ' ');
  // The window says how far the type stood from the site: 300 blanks still count as near, 2,000 as
  // file. A generic may be taken from the wider file, but a struct literal at that distance is
  // refused. For ConsumerRecord<String, List<Order>> the second argument counts, giving type List
  // with raw List<Order>. Library types such as kafka.Message, a blank before the brace and a line
  // break inside the angle brackets give no type.
  const Case cases[] = {
      {"KafkaTemplate<String, OrderEvent> t;\n" + std::string(300, ' ') + "SITE",
       q::MessageType{"OrderEvent", "OrderEvent", "generic", "near"}},
      {"ConsumerRecord<String, List<Order>> r; SITE", q::MessageType{"List", "List<Order>", "generic", "near"}},
      {"msg := orders.OrderCreated{ID: id}\nSITE", q::MessageType{"OrderCreated", "orders.OrderCreated",
                                                                   "struct_literal", "near"}},
      {"m := sarama.ProducerMessage{} ; k := kafka.Message{}; o := Orders.Created{}; SITE", std::nullopt},
      {"x := orders.OrderCreated {}\nSITE", std::nullopt},
      {"IProducer<Null, Order> p;" + far + "SITE", q::MessageType{"Order", "Order", "generic", "file"}},
      {"o := orders.OrderCreated{}" + far + "SITE", std::nullopt},
      {"Message<\nOrder> XMessage<Order> SITE", std::nullopt},
  };
  for (const auto& c : cases) {
    // The word SITE only marks the offset at which a call would stand; it has no meaning to the
    // reader.
    const std::size_t site = c.text.find("SITE");
    EXPECT_EQ(q::message_type_at(c.text, {site}), c.want) << c.text;
  }
}

TEST(Queues, ConsumerNodeCellsAnchorsAndCallback) {
  const std::string src =
      "const amqp = require('amqplib');\n"
      "channel.consume('jobs', onJob);\n";
  auto out = q::extract_queue_consumer_nodes(src, "worker.ts", QUEUE_MODULE, QUEUE_REPO);
  ASSERT_EQ(qnames(out), std::vector<std::string>{"queue_consumer:jobs"});
  EXPECT_EQ(out.nodes[0].confidence, Confidence::Medium);
  EXPECT_EQ(cell(out.nodes[0], vesk_core::cell_type::CODE)->payload.data,
            R"({"framework":"RabbitMQ","family":"rabbitmq","sites":[{"file":"worker.ts","line":1}]})");
  ASSERT_EQ(out.edges.size(), 1u);
  EXPECT_EQ(out.edges[0].from, QUEUE_MODULE);
  ASSERT_EQ(out.callbacks.size(), 1u);
  // The second argument is a bare name, so it is recorded as a function reference, and inline_fn
  // stays false because no function body is written at the call.
  EXPECT_EQ(out.callbacks[0].handler, q::HandlerExpr(q::handler::Function{"onJob"}));
  EXPECT_FALSE(out.callbacks[0].inline_fn);
}

TEST(Queues, PathsAreEscapedByTheSharedJsonEscaper) {
  // The name holds a quote, a backslash and a control character. The hex escape ends at the dot,
  // which is not a hex digit.
  const std::string path = "a\"b\\c\x01.js";
  auto out = q::extract_queue_consumer_nodes("import 'amqplib';\nchannel.consume('jobs', f)\n", path, QUEUE_MODULE, QUEUE_REPO);
  ASSERT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(cell(out.nodes[0], vesk_core::cell_type::POSITION)->payload.data,
            R"({"file":"a\"b\\c\u0001.js","start_line":1,"end_line":1})");
  // The path is written into two cells, and both have to escape it in the same way.
  EXPECT_EQ(cell(out.nodes[0], vesk_core::cell_type::CODE)->payload.data,
            R"({"framework":"RabbitMQ","family":"rabbitmq","sites":[{"file":"a\"b\\c\u0001.js","line":1}]})");
}

TEST(Queues, SitesLinesAndFrameworks) {
  std::string src = "import kafka\nimport amqplib\n";
  // Twenty sites exceed the limit on listed sites, so the test can tell the shortened list in the
  // cell from the full set of anchors.
  for (int i = 0; i < 20; ++i) src += "producer.send('orders', x)\n";
  src += "channel.publish('', 'orders', b)\n";
  auto out = q::extract_queue_producer_nodes(src, "p.js", QUEUE_MODULE, QUEUE_REPO);
  ASSERT_EQ(out.nodes.size(), 2u);
  // The id does not depend on the framework, so two nodes may share it. Code that looks nodes up
  // by id alone cannot tell them apart.
  EXPECT_EQ(out.nodes[0].id, out.nodes[1].id);  // one topic under Kafka and RabbitMQ
  const std::string code = cell(out.nodes[1], vesk_core::cell_type::CODE)->payload.data;
  ASSERT_NE(code.find("\"Kafka\""), std::string::npos);
  std::size_t listed = 0;
  // One listed site holds one "line" key, so counting the key counts the sites. Starting the next
  // search at p + 1 moves past the match just found.
  for (std::size_t p = code.find("\"line\""); p != std::string::npos; p = code.find("\"line\"", p + 1)) ++listed;
  EXPECT_EQ(listed, 16u);
  std::size_t anchors = 0;
  // The comparison adds 0 or 1. Because both nodes share the id, the sum covers the anchors of
  // both.
  for (const auto& a : out.anchors) anchors += a.id == out.nodes[0].id;
  EXPECT_EQ(anchors, 21u);  // 20 Kafka hits plus the RabbitMQ one
}

TEST(Queues, BothSidesAtOnceMatchTheTwoSeparateScans) {
  const std::string src =
      "import amqplib\nimport kafka\nchannel.consume('jobs', onJob)\nproducer.send('orders', x)\n"
      "consumer.subscribe({ topic: 'orders' })\n";
  const auto sides = q::extract_queue_sides(src, "w.js", QUEUE_MODULE, QUEUE_REPO);
  const auto consumers = q::extract_queue_consumer_nodes(src, "w.js", QUEUE_MODULE, QUEUE_REPO);
  const auto producers = q::extract_queue_producer_nodes(src, "w.js", QUEUE_MODULE, QUEUE_REPO);
  // Both sides must hold something, or the comparisons below could be met by two empty results.
  EXPECT_FALSE(consumers.nodes.empty());
  EXPECT_FALSE(producers.nodes.empty());
  EXPECT_EQ(sides.consumers.nodes, consumers.nodes);
  EXPECT_EQ(sides.consumers.edges, consumers.edges);
  EXPECT_EQ(sides.consumers.nav, consumers.nav);
  EXPECT_EQ(sides.producers.nodes, producers.nodes);
  EXPECT_EQ(sides.producers.edges, producers.edges);
  EXPECT_EQ(sides.producers.nav, producers.nav);
}

TEST(Queues, PythonImportGatedDelay) {
  // The delay call carries no sign of a broker; what makes it count is that send_email was
  // imported by name in a Python file. The same text under views.js yields nothing.
  const std::string src = "from app.tasks import send_email\nsend_email.delay(to)\napp.tasks.send_email.delay(to)\n";
  EXPECT_EQ(qnames(q::extract_queue_producer_nodes(src, "views.py", QUEUE_MODULE, QUEUE_REPO)),
            std::vector<std::string>{"queue_producer:send_email"});
  EXPECT_TRUE(q::extract_queue_producer_nodes(src, "views.js", QUEUE_MODULE, QUEUE_REPO).nodes.empty());
  // Covers an import list in brackets spread over two lines, and one continued by a backslash.
  // After notify as ping the code calls ping, so the local name is the one that is matched and
  // reported.
  const std::string multi =
      "from app.tasks import (send_email,\n  notify as ping)\nping.delay(1)\nfrom x import a, \\\n   b\nb.delay(2)\n";
  EXPECT_EQ(qnames(q::extract_queue_producer_nodes(multi, "v.py", QUEUE_MODULE, QUEUE_REPO)),
            (std::vector<std::string>{"queue_producer:ping", "queue_producer:b"}));
}

TEST(Queues, DeclaredQueueBindsBareConsume) {
  // The consume call names no queue itself. As the file declares exactly one queue, orders, the
  // call is bound to it and keeps Medium confidence.
  const std::string one =
      "import pika\nchannel.queue_declare(queue=\"orders\")\nchannel.basic_consume(on_message_callback=handle)\n";
  auto out = q::extract_queue_consumer_nodes(one, "c.py", QUEUE_MODULE, QUEUE_REPO);
  ASSERT_EQ(qnames(out), std::vector<std::string>{"queue_consumer:orders"});
  EXPECT_EQ(out.nodes[0].confidence, Confidence::Medium);
  ASSERT_EQ(out.callbacks.size(), 1u);
  EXPECT_EQ(out.callbacks[0].handler, q::HandlerExpr(q::handler::Function{"handle"}));

  // A second declaration makes the choice ambiguous, so the consumer falls back to the framework's
  // tag and Weak confidence. It is added after the consume call, which shows that later
  // declarations count too.
  const std::string two = one + "channel.queue_declare(queue=\"audit\")\n";
  auto out2 = q::extract_queue_consumer_nodes(two, "c.py", QUEUE_MODULE, QUEUE_REPO);
  ASSERT_EQ(qnames(out2), std::vector<std::string>{"queue_consumer:unresolved:rabbitmq"});
  EXPECT_EQ(out2.nodes[0].confidence, Confidence::Weak);
}

TEST(Queues, NamelessHitsExplainedOrTagged) {
  // A nameless subscribe beside one Kafka site is explained by it.
  const std::string named = "import kafka\nc = KafkaConsumer('orders')\nconsumer.subscribe(topics[0])\n";
  // The subscribe reads topics[0], which is neither a literal nor a usable expression, so it adds
  // no unresolved node next to orders.
  EXPECT_EQ(qnames(q::extract_queue_consumer_nodes(named, "k.py", QUEUE_MODULE, QUEUE_REPO)),
            std::vector<std::string>{"queue_consumer:orders"});
  // An identity expression is never explained by other names.
  const std::string expr = "import kafka\nc = KafkaConsumer('orders')\nconsumer.subscribe({ topic: TOPIC })\n";
  // TOPIC could stand for a queue other than orders, so it keeps a node of its own instead of
  // being merged away.
  EXPECT_EQ(qnames(q::extract_queue_consumer_nodes(expr, "k.js", QUEUE_MODULE, QUEUE_REPO)),
            (std::vector<std::string>{"queue_consumer:orders", "queue_consumer:unresolved:kafka"}));
}

TEST(Queues, ResolverFoldsExpressions) {
  const std::string src = "import kafka\nproducer.send({ topic: TOPIC, messages: [] })\nproducer.send(OTHER, m)\n";
  q::Resolver r = [](std::string_view e) -> std::optional<std::string> {
    // The resolved value is a URL, so it has to pass through the same folding as a literal: its
    // last path segment, orders, becomes the name.
    if (e == "TOPIC") return std::string("https://sqs.eu/acct/orders");
    return std::nullopt;
  };
  auto f = q::extract_queue_nodes_with_consts(src, "p.js", QUEUE_MODULE, QUEUE_REPO, r);
  EXPECT_EQ(qnames(f.producers), std::vector<std::string>{"queue_producer:orders"});
  EXPECT_EQ(f.folded, 1u);
  // OTHER was asked for and not known. It counts as missed and adds no name to the producers found
  // here.
  EXPECT_EQ(f.missed, 1u);
}

// Whether a rescan with constants could fold anything; when the answer is no,
// a rescan whose resolver knows every name indeed folds and misses nothing.
TEST(Queues, MayFoldWithConstsOnlyWhereAResolvableRowIsOpen) {
  struct Case {
    const char* text;
    const char* path;
    bool want;
  };
  // The answer depends on an open row, meaning needle and gate together: the same subscribe text
  // is true with the kafka import and false without it.
  const Case cases[] = {
      {"import kafka\nproducer.send({ topic: TOPIC, messages: [] })\n", "p.js", true},
      {"import kafka\nconsumer.subscribe({ topic: TOPIC })\n", "k.js", true},
      // A generic verb (a reactive stream's subscribe) never asks a resolver.
      {"publisher.subscribe(subscriber);\nclient.publish(channel, msg);\n", "A.java", false},
      // The Kafka row's needle without its gate.
      {"consumer.subscribe({ topic: TOPIC })\n", "k.js", false},
      {"class A { void run() {} }\n", "A.java", false},
      {"", "e.py", false},
  };
  // Answers every question with the expression itself. A sum of zero folded and missed therefore
  // means that the resolver was not asked at all.
  const q::Resolver knows_all = [](std::string_view e) -> std::optional<std::string> { return std::string(e); };
  for (const auto& c : cases) {
    EXPECT_EQ(q::may_fold_with_consts(c.text, c.path), c.want) << c.text;
    const auto f = q::extract_queue_nodes_with_consts(c.text, c.path, QUEUE_MODULE, QUEUE_REPO, knows_all);
    // A false answer lets a caller skip the rescan, so it must not hide anything that could be
    // folded. In the true rows at least one expression must have been asked for.
    if (!c.want) EXPECT_EQ(f.folded + f.missed, 0u) << c.text;
    else EXPECT_GT(f.folded + f.missed, 0u) << c.text;
  }
}

TEST(Queues, HandlerExpressionsTable) {
  struct Case {
    const char* text;
    std::optional<q::HandlerExpr> want;
    bool inline_fn = false;
  };
  // An inline function is followed to the call it makes: (msg) => this.handle(msg) gives the
  // member handle with the inline flag set. With two calls in the body, as in log(msg);
  // handle(msg), the choice is unclear and nothing is returned. A trailing bind is ignored, while
  // a.b.c and super.handle are refused.
  const Case cases[] = {
      {"onJob", q::handler::Function{"onJob"}},
      {"(msg) => this.handle(msg)", q::handler::SelfMember{"handle"}, true},
      {"msg => { log(msg); handle(msg) }", std::nullopt},
      {"this.onMessage.bind(this)", q::handler::SelfMember{"onMessage"}},
      {"a.b.c", std::nullopt},
      {"super.handle", std::nullopt},
      {"svc.handle", q::handler::Member{"svc", "handle"}},
      {"function (m) { return handleOrder(m); }", q::handler::Function{"handleOrder"}, true},
      {"func(m *nats.Msg) { process(m) }", q::handler::Function{"process"}, true},
      {"lambda ch, method, props, body: handle(body)", q::handler::Function{"handle"}, true},
  };
  for (const auto& c : cases) {
    auto got = q::handler_expr(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->first, *c.want) << c.text;
    EXPECT_EQ(got->second, c.inline_fn) << c.text;
  }
  // The subscribe call has no callback; it is passed to a later run call on the same receiver. The
  // receiver must match as a whole word, so myconsumer.run with its wrong handler has to be passed
  // over.
  const std::string kafka = "consumer.subscribe({ topic })\nmyconsumer.run({ eachMessage: wrong })\n"
                            "consumer.run({ eachMessage: onMessage })\n";
  auto hs = q::handlers_at(kafka, 0, "consumer.subscribe", q::callback_rule::RunKey{{"eachMessage", "eachBatch"}});
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].line, 2u);
  EXPECT_EQ(hs[0].handler, q::HandlerExpr(q::handler::Function{"onMessage"}));
  const std::string nats = "nc.subscribe('s', callback=lambda ch, method, props, body: handle(body))";
  // The rule lookup returns an optional that is dereferenced at once, so this needle must have a
  // rule in the table. The commas between the lambda's parameters must not cut the callback
  // argument short.
  auto hn = q::handlers_at(nats, 0, "nc.subscribe", *q::callback_rule_for("nc.subscribe"));
  ASSERT_EQ(hn.size(), 1u);
  EXPECT_EQ(hn[0].handler, q::HandlerExpr(q::handler::Function{"handle"}));
}

TEST(Queues, HostileFilesFinishQuickly) {
  // An unclosed `from x import (`, 20,000 sites of rejected or nameless calls
  // (the `.delay(` ones ask for the imported names) and deep brackets.
  std::string big = "import kafka, redis, amqplib\nfrom x import (\n";
  while (big.size() < 500000) big += "producer.send(x.emit(y.on(a.delay(\n";
  // Ten thousand open brackets at the end have no partner, so a search for the closing one can
  // only stop at a limit or at the end of the text.
  big += std::string(10000, '[');
  const auto t0 = vesk_testing::thread_cpu_clock::now();
  q::extract_queue_consumer_nodes(big, "h.py", QUEUE_MODULE, QUEUE_REPO);
  q::extract_queue_producer_nodes(big, "h.py", QUEUE_MODULE, QUEUE_REPO);
  // The same text is read once more as JavaScript, where the Python rule for imported names does
  // not apply and the scan takes another path.
  q::extract_queue_producer_nodes(big, "h.js", QUEUE_MODULE, QUEUE_REPO);
  // Processor time of this thread is measured, so other load on the machine does not count against
  // the limit shared by the three scans.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace
