// Queue producers and consumers through the extractor run and whole builds.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_dir.h"
#include "assembly/build_checks.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/assembly/extractor_run.h"
#include "vesk/graph/types.h"
#include "vesk/parser_typescript/parse.h"

namespace {

namespace ex = vesk_engine::assembly;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::evidence::Evidence;
using vesk_core::NodeId;

constexpr vesk_core::RepoId REPO{5};

// What one extractor run leaves behind: the parse with the extracted nodes added, the id of its
// module and the text written to stderr.
struct Run {
  vesk_code_domain::FileParse parse;
  NodeId module;
  std::string err;
};

// Parses one TypeScript source and runs the extractors on it in place, without the later
// resolution step. References by name therefore stay in the unresolved list, where the tests look
// for them. The module name is src::worker whatever path is given.
Run run(std::string_view src, std::string_view path) {
  Run r;
  auto p = vesk_parser_typescript::parse_file(src, path, "src::worker", REPO);
  EXPECT_TRUE(p.has_value());
  // The failed expectation above does not end the function, so a failed parse leaves r.parse empty
  // and the extractors run on that.
  if (p) r.parse = std::move(*p);
  // The extractors need the module's id as the owner of top-level sites, and the parse reports it
  // just through the kinds table.
  for (const auto& [id, kind] : r.parse.nav.kinds)
    if (kind == nk::MODULE) r.module = id;
  ex::ExtractStats stats;
  // Capture starts after the parse, so the text holds what the extractors print and nothing from
  // the parser.
  testing::internal::CaptureStderr();
  ex::apply_cross_cutting_extractors(r.parse, src, path, "typescript", r.module, REPO, stats);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// Scans the id-to-name table, since the lookup runs against its direction. With a repeated name,
// the first entry in the table's order is returned.
std::optional<NodeId> by_qname(const vesk_code_domain::FileParse& p, std::string_view qname) {
  for (const auto& [id, q] : p.nav.qnames)
    if (q == qname) return id;
  return std::nullopt;
}

// The callback is passed by name. The extractor records that name for later binding and does not
// draw the edge itself.
TEST(QueueRun, ConsumerWithBareCallback) {
  const std::string src =
      "import amqp from 'amqplib';\n"
      "export function onJob(msg: any) {}\n"
      "channel.consume('jobs', onJob);\n";
  auto r = run(src, "worker.ts");
  auto id = by_qname(r.parse, "queue_consumer:jobs");
  ASSERT_TRUE(id);
  EXPECT_EQ(r.parse.nav.kinds.at(*id), nk::QUEUE_CONSUMER);
  bool contains = false;
  // The consume call is at the top level of the file, so the module is the container of the
  // consumer node.
  for (const auto& e : r.parse.edges)
    if (e.from == r.module && e.to == *id && e.category == ec::CONTAINS) {
      auto ev = Evidence::of(e);
      // The fatal check is needed before ev is dereferenced on the next line.
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->emitter, "extractor:queues");
      contains = true;
    }
  EXPECT_TRUE(contains);
  std::size_t refs = 0;
  for (const auto& u : r.parse.unresolved)
    if (u.from == *id && u.category == ec::HANDLED_BY) {
      // The reference keeps the bare name onJob, with no receiver or module attached.
      EXPECT_EQ(u.qualifier, vesk_code_domain::CallQualifier(vesk_code_domain::call_qualifier::Bare{"onJob"}));
      ++refs;
    }
  // Exactly one, so a callback recorded twice for the same consumer fails.
  EXPECT_EQ(refs, 1u);
  // The reference counts as bound although no node has been chosen yet: bound=1 is made up of
  // refs=1, with direct and inline at zero.
  EXPECT_NE(r.err.find("[queue-callbacks] consumers=1 bound=1 (direct=0 refs=1 inline=0) unbound=0 path=worker.ts"),
            std::string::npos)
      << r.err;
}

// Here the callback is an arrow function whose body calls a method on this. The target lies in the
// same class and the same file, so the extractor can draw the edge at once.
TEST(QueueRun, InlineSelfCallbackBindsTheMethod) {
  const std::string src =
      "import amqp from 'amqplib';\n"
      "export class Worker {\n"
      "  start() {\n"
      "    channel.consume('jobs', (msg) => this.handle(msg));\n"
      "  }\n"
      "  handle(msg: any) {}\n"
      "}\n";
  auto r = run(src, "worker.ts");
  auto id = by_qname(r.parse, "queue_consumer:jobs");
  ASSERT_TRUE(id);
  // The method is found by short name and kind, so the test does not depend on how a method's
  // qualified name is formed.
  std::optional<NodeId> handle;
  for (const auto& [mid, name] : r.parse.nav.names)
    if (name == "handle" && r.parse.nav.kinds.at(mid) == nk::METHOD) handle = mid;
  ASSERT_TRUE(handle);
  std::size_t bound = 0;
  // The consumer has more than one possible HANDLED_BY edge. The one to handle must come from the
  // callback extractor with the rule self; any other must be the anchor that ties the site to the
  // code around it.
  for (const auto& e : r.parse.edges) {
    if (e.from != *id || e.category != ec::HANDLED_BY) continue;
    auto ev = Evidence::of(e);
    ASSERT_TRUE(ev);
    if (e.to == *handle) {
      EXPECT_EQ(ev->emitter, "extractor:queue_callbacks");
      EXPECT_EQ(ev->rule, "self");
      ++bound;
    } else {
      EXPECT_EQ(ev->emitter, "extractor:anchor");  // the owner of the site
    }
  }
  EXPECT_EQ(bound, 1u);
  // One callback raises two counters: it was written inline, and its target was bound directly.
  // They overlap, so they must not be added up.
  EXPECT_NE(r.err.find("direct=1 refs=0 inline=1"), std::string::npos) << r.err;
}

// Writes src/<file> of one repository under d and returns the repository's path.
std::string queue_repo_file(const vesk_test::TempDir& d, const char* repo, const char* file, const std::string& text) {
  vesk_test::write_file(d.path / repo / "src" / file, text);
  return (d.path / repo).string();
}

TEST(QueueRun, ProducerAndConsumerPairAcrossRepositories) {
  vesk_test::TempDir d;
  // The two repositories share nothing but the topic string jobs, which both qualified names end
  // in.
  const std::vector<std::string> paths = {
      queue_repo_file(d, "shop", "send.ts",
            "import amqp from 'amqplib';\nexport function send(ch: any) {\n  ch.sendToQueue('jobs', Buffer.from('x'));\n}\n"),
      queue_repo_file(d, "worker", "worker.ts",
            "import amqp from 'amqplib';\nexport function onJob(m: any) {}\nchannel.consume('jobs', onJob);\n"),
  };
  const auto built_r = vesk_test::build_captured(paths);
  const auto& r = built_r.result;
  const std::string& err = built_r.err;
  ASSERT_TRUE(r) << r.error();
  const auto producer = r->graph.node_id_by_qname("queue_producer:jobs");
  const auto consumer = r->graph.node_id_by_qname("queue_consumer:jobs");
  // Fatal for both, because the loop below dereferences the two optionals; a missing end is
  // reported with the build's log.
  ASSERT_TRUE(producer && consumer) << err;
  // Counted rather than flagged, so that a flow drawn twice for the same pair fails as well.
  std::size_t flows = 0;
  for (const auto& e : r->graph.cross_edges)
    if (e.category == ec::QUEUE_FLOWS && e.from == *producer && e.to == *consumer) ++flows;
  EXPECT_EQ(flows, 1u) << err;
  // The consumer's callback reference is bound to the handler function.
  const auto on_job = r->graph.resolve_name("onJob");
  ASSERT_TRUE(on_job);
  bool handled = false;
  // The handler edge stays inside the worker repository, so all edges are searched here and not
  // just the cross edges.
  for (const auto& e : r->graph.all_edges())
    if (e.from == *consumer && e.to == *on_job && e.category == ec::HANDLED_BY) handled = true;
  EXPECT_TRUE(handled) << err;
}

// Both links join one client-side and one server-side site by name: an event by its string, a
// socket by its path.
TEST(QueueRun, EventsAndWebSocketsPairAcrossRepositories) {
  vesk_test::TempDir d;
  // The client's URL has a host and a query and the server's options have a port; none of these
  // may enter the name. Both sides reduce to /live.
  const std::vector<std::string> paths = {
      queue_repo_file(d, "front", "app.ts",
            "export function signup() {\n  eventBus.emit('user.created', {});\n}\n"
            "export function live() {\n  return new WebSocket('wss://backend/live?v=1');\n}\n"),
      queue_repo_file(d, "back", "server.ts",
            "export function onUser(u: any) {}\neventBus.on('user.created', onUser);\n"
            "const wss = new WebSocketServer({ port: 8080, path: '/live' });\n"),
  };
  const auto built_r = vesk_test::build_captured(paths);
  const auto& r = built_r.result;
  const std::string& err = built_r.err;
  ASSERT_TRUE(r) << r.error();
  // Tells whether an edge of the category runs from one name to the other. A missing end yields
  // false instead of a crash, and the build's log printed with the failed check shows why.
  const auto pairs = [&](std::string_view from, std::string_view to, vesk_core::EdgeCategoryId category) {
    const auto a = r->graph.node_id_by_qname(from);
    const auto b = r->graph.node_id_by_qname(to);
    if (!a || !b) return false;
    for (const auto& e : r->graph.cross_edges)
      if (e.category == category && e.from == *a && e.to == *b) return true;
    return false;
  };
  EXPECT_TRUE(pairs("event_emit:user.created", "event_handle:user.created", ec::EVENT_FLOWS)) << err;
  EXPECT_TRUE(pairs("ws_client:/live", "ws:/live", ec::WS_CONNECTS)) << err;
}

// Builds one repository from the given files; the graph and the stderr text.
struct Built {
  vesk_graph::types::MergedGraph graph;
  std::string err;
};

// Writes the files below one directory, app, and builds it as a single repository. The names may
// contain subdirectories. The graph and the log are moved out of the build, so both stay usable
// after the temporary directory's scope has ended.
Built build_repo(const std::vector<std::pair<std::string, std::string>>& files) {
  vesk_test::TempDir d;
  for (const auto& [name, text] : files) vesk_test::write_file(d.path / "app" / name, text);
  const std::vector<std::string> paths = {(d.path / "app").string()};
  auto built = vesk_test::build_captured(paths);
  Built b;
  b.err = std::move(built.err);
  EXPECT_TRUE(built.result) << built.result.error();
  // After a failed build the graph stays empty, so lookups in the calling test find nothing and
  // fail there as well.
  if (built.result) b.graph = std::move(built.result->graph);
  return b;
}

// Whether the build has a QUEUE_FLOWS edge from the topic's producer to its consumer.
bool topic_flows(const Built& b, std::string_view topic) {
  const auto consumer = b.graph.node_id_by_qname("queue_consumer:" + std::string(topic));
  const auto producer = b.graph.node_id_by_qname("queue_producer:" + std::string(topic));
  // Either end missing means no flow; the caller prints the log to show which side was not
  // extracted.
  if (!consumer || !producer) return false;
  // Producer and consumer are in one repository here, so the flow is looked for among all edges.
  for (const auto& e : b.graph.all_edges())
    if (e.category == ec::QUEUE_FLOWS && e.from == *producer && e.to == *consumer) return true;
  return false;
}

// The topic is a constant's name at the call, so the parse of the call alone cannot name it; the
// value comes from the declaration two lines above.
TEST(QueueConstFold, TopicThroughAConstantIsFoldedAfterTheParse) {
  const auto b = build_repo({{"src/pub.ts",
                              "import { Kafka } from 'kafkajs';\n"
                              "const TOPIC = 'orders';\n"
                              "export async function publish() {\n"
                              "  await producer.send({ topic: TOPIC, messages: [{ value: 'hello' }] });\n"
                              "}\n"}});
  // The placeholder node for an unread topic must be gone after folding, not left beside the
  // folded one.
  EXPECT_FALSE(b.graph.node_id_by_qname("queue_producer:unresolved:kafka")) << b.err;
  const auto topic = b.graph.node_id_by_qname("queue_producer:orders");
  ASSERT_TRUE(topic) << b.err;
  const auto publish = b.graph.resolve_name("publish");
  ASSERT_TRUE(publish);
  bool uses = false, contains = false;
  for (const auto& e : b.graph.all_edges()) {
    // Everything that points at the folded topic must carry evidence; an edge without it stops the
    // test.
    if (e.to != *topic) continue;
    auto ev = Evidence::of(e);
    ASSERT_TRUE(ev);
    // Folding has to carry over both edges of the site: the use from the enclosing function and
    // the containment. Each keeps its own emitter, and the rule const_fold records how the name
    // was obtained.
    if (e.category == ec::USES && e.from == *publish) {
      EXPECT_EQ(ev->emitter, "extractor:anchor");
      EXPECT_EQ(ev->rule, "const_fold");
      uses = true;
    } else if (e.category == ec::CONTAINS) {
      EXPECT_EQ(ev->emitter, "extractor:queues");
      EXPECT_EQ(ev->rule, "const_fold");
      contains = true;
    }
  }
  EXPECT_TRUE(uses && contains);
  EXPECT_NE(b.err.find("[queue-const] folded 1 topic sites in 1 files (unresolved=0) repo="), std::string::npos)
      << b.err;
}

// A site is tied to its file by name, so a name that is stored in escaped form and compared in raw
// form would never match and the topic would stay unfolded.
TEST(QueueConstFold, FileNamesThatNeedEscapingAreStillFound) {
  // The name holds a quote, a backslash and the byte 1, all of which JSON must escape. The hex
  // escape in the literal ends at the dot, because a dot is no hex digit.
  const auto b = build_repo({{"src/we\"ird\\x\x01.ts",
                              "import { Kafka } from 'kafkajs';\n"
                              "const TOPIC = 'orders';\n"
                              "producer.send({ topic: TOPIC, messages: [] });\n"}});
  EXPECT_TRUE(b.graph.node_id_by_qname("queue_producer:orders")) << b.err;
  EXPECT_NE(b.err.find("[queue-const] folded 1 topic sites in 1 files"), std::string::npos) << b.err;
}

// The name is a member of an object exported by another file, so folding has to follow the import
// and then read the property.
TEST(QueueConstFold, EventNameThroughAnExportedObject) {
  const auto b = build_repo({{"src/events.ts", "export const Events = { USER_CREATED: 'user.created' };\n"},
                             {"src/emit.ts",
                              "import { Events } from './events';\n"
                              "export function signup() {\n"
                              "  emitter.emit(Events.USER_CREATED);\n"
                              "}\n"}});
  EXPECT_TRUE(b.graph.node_id_by_qname("event_emit:user.created")) << b.err;
  // The text of the expression must not survive as an event name of its own.
  EXPECT_FALSE(b.graph.node_id_by_qname("event_emit:Events.USER_CREATED"));
  EXPECT_NE(b.err.find("[event-const] folded 1 event sites in 1 files (unresolved=0) repo="), std::string::npos)
      << b.err;
}

// The constant alone, with nothing that sends or emits, is no reason for a summary line.
TEST(QueueConstFold, RepositoryWithoutSitesPrintsNothing) {
  const auto b = build_repo({{"src/a.ts", "export const TOPIC = 'orders';\n"}});
  EXPECT_EQ(b.err.find("[queue-const]"), std::string::npos);
  EXPECT_EQ(b.err.find("[event-const]"), std::string::npos);
}

// Two libraries in one build. For Celery the task's function name acts as the topic: the decorator
// makes the consumer and the delay call in another file makes the producer, so both meet at
// send_email.
TEST(QueueRun, PythonCeleryTaskAndPikaConsumerInABuild) {
  const auto b = build_repo({{"app/tasks.py",
                              "from celery import shared_task\n\n"
                              "@shared_task\n"
                              "def send_email(to):\n"
                              "    return to\n"},
                             {"app/views.py",
                              "from app.tasks import send_email\n\n"
                              "def signup(to):\n"
                              "    send_email.delay(to)\n"},
                             {"app/worker.py",
                              "import pika\n\n"
                              "class Worker:\n"
                              "    def start(self, channel):\n"
                              "        channel.queue_declare(queue='orders')\n"
                              "        channel.basic_consume(on_message_callback=self.on_message)\n\n"
                              "    def on_message(self, ch, method, props, body):\n"
                              "        pass\n"}});
  EXPECT_TRUE(topic_flows(b, "send_email")) << b.err;
  // The pika consumer is bound to its declared queue and to the method.
  const auto orders = b.graph.node_id_by_qname("queue_consumer:orders");
  // basic_consume names no queue; the name orders can be taken just from the queue_declare call
  // before it.
  ASSERT_TRUE(orders) << b.err;
  bool bound = false;
  for (const auto& e : b.graph.all_edges()) {
    if (e.from != *orders || e.category != ec::HANDLED_BY) continue;
    auto ev = Evidence::of(e);
    // The log says little about how a callback was bound, so the edge's emitter and rule are
    // checked: self stands for the method reached through the instance.
    if (ev && ev->emitter == "extractor:queue_callbacks" && ev->rule == "self") bound = true;
  }
  EXPECT_TRUE(bound) << b.err;
}

// The reader and the writer are in separate files and the topic is a field of a struct literal in
// both, once as an argument and once behind an address operator.
TEST(QueueRun, GoKafkaReaderAndWriterInABuild) {
  const auto b = build_repo({{"go.mod", "module example.com/shop\n\ngo 1.21\n"},
                             {"consume.go",
                              "package shop\n\nimport \"github.com/segmentio/kafka-go\"\n\n"
                              "func Consume() {\n"
                              "\tr := kafka.NewReader(kafka.ReaderConfig{Topic: \"orders\"})\n"
                              "\t_ = r\n}\n"},
                             {"produce.go",
                              "package shop\n\nimport \"github.com/segmentio/kafka-go\"\n\n"
                              "func Produce() {\n"
                              "\tw := &kafka.Writer{Topic: \"orders\"}\n"
                              "\t_ = w\n}\n"}});
  EXPECT_TRUE(topic_flows(b, "orders")) << b.err;
}

// One class both sends and listens. The send passes the topic as its first argument, and the
// listener takes it from the annotation.
TEST(QueueRun, JavaSpringKafkaListenerAndTemplateInABuild) {
  const auto b = build_repo({{"src/main/java/shop/Orders.java",
                              "package shop;\n"
                              "import org.springframework.kafka.annotation.KafkaListener;\n"
                              "import org.springframework.kafka.core.KafkaTemplate;\n"
                              "public class Orders {\n"
                              "  private KafkaTemplate<String, OrderEvent> kafkaTemplate;\n"
                              "  public void place(OrderEvent e) {\n"
                              "    kafkaTemplate.send(\"orders\", e);\n"
                              "  }\n"
                              "  @KafkaListener(topics = \"orders\")\n"
                              "  public void onOrder(OrderEvent e) {}\n"
                              "}\n"}});
  const auto consumer = b.graph.node_id_by_qname("queue_consumer:orders");
  const auto producer = b.graph.node_id_by_qname("queue_producer:orders");
  ASSERT_TRUE(consumer && producer) << b.err;
  // The payload is compared as exact text, so the order of its keys and its spacing count. A
  // producer without a MESSAGE_TYPE cell leaves the flag false.
  bool typed = false;
  for (const auto& repo : b.graph.repos)
    for (const auto& n : repo.nodes)
      if (n.id == *producer)
        if (const auto* c = n.cell(vesk_core::cell_type::MESSAGE_TYPE))
          typed = c->payload.data ==
                  R"({"type":"OrderEvent","raw":"OrderEvent","form":"generic","window":"near"})";
  EXPECT_TRUE(typed) << b.err;
}

}  // namespace
