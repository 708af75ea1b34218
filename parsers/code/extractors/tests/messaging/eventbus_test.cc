/*
 * Checks how event emit and handle sites in source text become graph nodes named event_emit: or
 * event_handle: plus the event. The table tests run whole snippets through the two extractors and
 * compare names, while others call the gates beneath them directly: receiver checks, file-wide
 * facts such as imports and bindings, and the rule for event names. Further tests give the scan a
 * resolver that turns constant references into names and count what was folded or missed. The last
 * ones hold the cost down, by counting text passes and by timing a large file of rejected sites.
 */
#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/messaging/eventbus.h"
#include "vesk/code_extractors/messaging/queues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace eb = vesk_code_extractors::eventbus;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

constexpr RepoId EVENT_REPO{9};
// The module and the repository are handed to every extractor call here, so results from separate
// calls can be compared with one another.
const NodeId EVENT_MODULE = NodeId::from_parts("code", EVENT_REPO, vesk_core::node_kind::MODULE, "m");

// Names come back in node order, so comparisons with a list also check the order. The lookup with
// at() throws when a node has no entry in nav, which fails the test instead of hiding the gap.
std::vector<std::string> qnames(const eb::EventNodes& out) {
  std::vector<std::string> v;
  for (const auto& n : out.nodes) v.push_back(out.nav.qnames.at(n.id));
  return v;
}

std::vector<std::string> emitters(const std::string& src, const char* path = "a.ts") {
  return qnames(eb::extract_event_emitter_nodes(src, path, EVENT_MODULE, EVENT_REPO));
}

using Names = std::vector<std::string>;

// An empty list means that no node is made at all; a refused site leaves no placeholder behind.
TEST(EventBus, EmitterSitesTable) {
  struct Case {
    std::string src;
    Names want;
  };
  // Several rows differ by one fact. The call pubsub.publish('x') counts until an amqplib import
  // marks the file as a queue client. Events.USER_CREATED is kept as written, but the plain
  // variable eventName gives nothing. An EventBridge call needs a DetailType, since Source alone
  // does not name the event. Two emits through the same verb yield just the first name.
  const Case cases[] = {
      {"emitter.emit('user.created', payload)", {"event_emit:user.created"}},
      {"bus.emit('a')\nbus.emit('b')\n", {"event_emit:a"}},
      {"bus.publish(new OrderPlaced(id))", {"event_emit:OrderPlaced"}},
      {"nc.publish('subject', d)", {}},
      {"channel.basic_publish(x)", {}},
      {"pubsub.publish('x')", {"event_emit:x"}},
      {"import { connect } from 'amqplib';\npubsub.publish('x')", {}},
      {"emitter.emit(Events.USER_CREATED)", {"event_emit:Events.USER_CREATED"}},
      {"emitter.emit(eventName)\nbus.emit(this.bus)\n", {}},
      {"emitter.emit('a  b')\nemitter.emit('x!')\n", {}},
      {"import '@aws-sdk/client-eventbridge';\nclient.send(new PutEventsCommand(x))", {}},
      {"eventBridge.putEvents({ Entries: [{ Source: 's', DetailType: 'order.placed' }] })",
       {"event_emit:order.placed"}},
      {"eventBridge.putEvents({ Entries: [{ Source: 's' }] })", {}},
      {"socket.emit('message', x)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(emitters(c.src), c.want) << c.src;
}

TEST(EventBus, NodeConfidenceAndTransportCells) {
  auto out = eb::extract_event_emitter_nodes("emitter.emit('user.created', p)\n", "a.ts", EVENT_MODULE, EVENT_REPO);
  ASSERT_EQ(out.nodes.size(), 1u);
  // An event named by a string is only Weak, whereas one named by the type built in the call, as
  // in the next case, is Medium.
  EXPECT_EQ(out.nodes[0].confidence, Confidence::Weak);
  EXPECT_EQ(out.anchors.size(), 1u);
  auto typed = eb::extract_event_emitter_nodes("bus.publish(new OrderPlaced(id))", "a.ts", EVENT_MODULE, EVENT_REPO);
  ASSERT_EQ(typed.nodes.size(), 1u);
  EXPECT_EQ(typed.nodes[0].confidence, Confidence::Medium);
  auto eb1 = eb::extract_event_emitter_nodes(
      "eventBridge.putEvents({ Entries: [{ Source: 's', DetailType: 'order.placed' }] })", "a.ts", EVENT_MODULE, EVENT_REPO);
  ASSERT_EQ(eb1.nodes.size(), 1u);
  ASSERT_EQ(eb1.nodes[0].cells.size(), 1u);
  // The whole payload is compared as text, so a change of key order or spacing in the JSON fails
  // here too.
  EXPECT_EQ(eb1.nodes[0].cells[0].payload.data,
            R"({"provenance":"synthetic","delivery":"transport","via":"aws-eventbridge"})");
  auto nest = eb::extract_event_emitter_nodes(
      "import { ClientProxy } from '@nestjs/microservices';\nclient.emit('order_created', dto)\n", "a.ts", EVENT_MODULE,
      EVENT_REPO);
  // This must be an ASSERT: the next line indexes the first node and would read past an empty
  // list.
  ASSERT_EQ(qnames(nest), Names{"event_emit:order_created"});
  EXPECT_NE(nest.nodes[0].cells.at(0).payload.data.find("nestjs-microservices"), std::string::npos);
}

TEST(EventBus, HandlersAndTypedHandlers) {
  struct Case {
    std::string src;
    Names want;
  };
  // Rows in Java, TypeScript and C# style all run under the path a.java, so the result rests on
  // the text and not on the file extension. Where a decorator lists two types, as in
  // @EventsHandler(OrderPlaced, Other), the first one is taken.
  const Case cases[] = {
      {"@EventListener\npublic void on(OrderPlaced e) {", {"event_handle:OrderPlaced"}},
      {"@EventsHandler(OrderPlaced, Other)", {"event_handle:OrderPlaced"}},
      {"class H implements INotificationHandler<UserCreated> {}", {"event_handle:UserCreated"}},
      {"@OnEvent('order.created')\nhandle() {}", {"event_handle:order.created"}},
      {"eventBus.on('user.created', h)", {"event_handle:user.created"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qnames(eb::extract_event_handler_nodes(c.src, "a.java", EVENT_MODULE, EVENT_REPO)), c.want) << c.src;
}

// With one needle per row, a needle that stops working cannot be covered up by another one
// matching the same text.
TEST(EventBus, EveryTypedNeedleAloneFindsItsType) {
  struct Case {
    std::string src;
    Names want;
    bool handler;
  };
  // The row with two sends lists First before Second although Second comes earlier in the text,
  // because results follow the order of the needles. The last row shows that a needle includes its
  // opening bracket, so a space before the bracket prevents the match.
  const Case cases[] = {
      {"this.publishEvent(new OrderPlaced(id));", {"event_emit:OrderPlaced"}, false},
      {"bus.publish(new OrderPlaced(id))", {"event_emit:OrderPlaced"}, false},
      {"bus.Publish(new OrderPlaced(id))", {"event_emit:OrderPlaced"}, false},
      {"mediator.Send(new CreateOrder(id))", {"event_emit:CreateOrder"}, false},
      {"mediator.send(new CreateOrder(id))", {"event_emit:CreateOrder"}, false},
      // Two needles in one text: found needle by needle, each type once.
      {"a.send(new Second(x))\nb.publish(new First(y))\n", {"event_emit:First", "event_emit:Second"}, false},
      {"class H implements INotificationHandler<UserCreated> {}", {"event_handle:UserCreated"}, true},
      {"class H : IRequestHandler<GetOrder> {}", {"event_handle:GetOrder"}, true},
      {"@EventsHandler(OrderPlaced)", {"event_handle:OrderPlaced"}, true},
      {"@EventListener\npublic void on(OrderPlaced e) {", {"event_handle:OrderPlaced"}, true},
      {"@TransactionalEventListener\npublic void on(OrderPlaced e) {", {"event_handle:OrderPlaced"}, true},
      {"bus.publish (new OrderPlaced(id))", {}, false},
  };
  for (const auto& c : cases) {
    const auto out = c.handler ? eb::extract_event_handler_nodes(c.src, "a.java", EVENT_MODULE, EVENT_REPO)
                               : eb::extract_event_emitter_nodes(c.src, "a.ts", EVENT_MODULE, EVENT_REPO);
    EXPECT_EQ(qnames(out), c.want) << c.src;
  }
}

// Tests the decision about a single site, before any name is read: whether the receiver makes the
// call an event call, and on what ground. The label records that ground: a binding in the file, a
// subclass, the receiver's own name or an import.
TEST(EventBus, ReceiverGatesTable) {
  struct Case {
    std::string src;
    const char* needle;
    bool accepted;
    eb::Label label;
  };
  // A socket built with new EventEmitter() is accepted only when the file also imports the
  // library, while EventTarget needs no import. The receiver may carry ?. or !. before the verb.
  // The call result events() is refused for emit, yet getBus() is accepted for publish.
  // Declarations such as void publish(Event e) must not pass as calls.
  const Case cases[] = {
      {"socket.emit('message', x)", ".emit(", false, eb::Label::None},
      {"import { EventEmitter } from 'events';\nconst socket = new EventEmitter();\nsocket.emit('m', x)", ".emit(",
       true, eb::Label::Bound},
      {"const socket = new EventEmitter();\nsocket.emit('m', x)", ".emit(", false, eb::Label::None},
      {"const target = new EventTarget();\ntarget.dispatchEvent(e)", "dispatchEvent(", true, eb::Label::Bound},
      {"import { EventEmitter } from 'events';\nclass W extends EventEmitter {\n f() { this.emit('ready') }\n}",
       ".emit(", true, eb::Label::Subclass},
      {"class W extends EventEmitter {\n f() { this.emit('ready') }\n}", ".emit(", false, eb::Label::None},
      {"class X extends EventTarget {\n f() { this.emit('ready') }\n}", ".emit(", true, eb::Label::Subclass},
      {"from pyee import AsyncIOEventEmitter\nclass Handler(pyee.AsyncIOEventEmitter):\n  self.emit('x')\n", ".emit(",
       true, eb::Label::Subclass},
      {"bus?.emit('x')", ".emit(", true, eb::Label::Receiver},
      {"bus!.emit('x')", ".emit(", true, eb::Label::Receiver},
      {"events.emit('x')", ".emit(", true, eb::Label::Receiver},
      {"events().emit('x')", ".emit(", false, eb::Label::None},
      {"EventEmitter.on('x', f)", ".on(", false, eb::Label::None},
      {"getBus().publish('x')", "publish(", true, eb::Label::Receiver},
      {"void publish(Event e) {", "publish(", false, eb::Label::None},
      {"async publish(e) {", "publish(", false, eb::Label::None},
      {"import 'pubsub-js';\nawait publish('x')", "publish(", true, eb::Label::Import},
      {"x.publish(new Foo())", "publish(", false, eb::Label::None},
  };
  for (const auto& c : cases) {
    // A new context for each source keeps the facts about one file from answering for the next.
    eb::VerbCtx ctx;
    // The last occurrence is the site under test, since earlier lines of a snippet only set up
    // imports, bindings or classes.
    const std::size_t at = c.src.rfind(c.needle);
    // The needle picks the gate: publish( goes through the bus gate, and the others,
    // dispatchEvent( included, through the emitter gate.
    const bool bus = std::string_view(c.needle) == "publish(";
    const auto v = bus ? eb::gate_bus_or_import(ctx, c.src, at, c.needle)
                       : eb::gate_emitter_context(ctx, c.src, at, c.needle);
    EXPECT_EQ(v.accepted, c.accepted) << c.src;
    if (v.accepted) EXPECT_EQ(v.label, c.label) << c.src;
  }
  // The number is the offset of the verb: "void " takes 5 characters and "await " takes 6. The
  // word before the verb decides, a return type making it a declaration and await making it a
  // call.
  EXPECT_TRUE(eb::is_declaration("void publish(Event e) {", 5, "publish("));
  EXPECT_FALSE(eb::is_declaration("await publish('x')", 6, "publish("));
}

TEST(EventBus, FileFacts) {
  eb::VerbCtx a;
  EXPECT_TRUE(a.has_emitter_lib("import mitt from 'mitt'"));
  eb::VerbCtx b;
  // The library's name in an ordinary string is not enough; it has to stand in an import.
  EXPECT_FALSE(b.has_emitter_lib("log('mitt')"));
  eb::VerbCtx c;
  // Only a plain assignment binds a name, so == and += are left out. A type annotation between
  // name and equals sign is skipped, and this.bus is recorded as bus. The result keeps the order
  // of the text.
  const std::string binds = "x = new EventEmitter()\ny == new EventEmitter()\nz += new EventEmitter()\n"
                            "const emitter: EventEmitter<Events> = new EventEmitter()\nthis.bus = new EventEmitter()\n";
  EXPECT_EQ(c.emitter_bindings(binds),
            (std::vector<eb::EmitterBinding>{{"x", false}, {"emitter", false}, {"bus", false}}));

  // Bus imports and queue brokers' signals count in any ASCII case.
  for (const char* src : {"import 'PubSub-JS';", "from '@NestJS/CQRS' import x", "require 'Wisper'"}) {
    eb::VerbCtx v;
    EXPECT_TRUE(v.has_import_gate(src)) << src;
  }
  // The module pubsub is close to pubsub-js but is not a bus import, and an empty text must answer
  // no.
  for (const char* src : {"import 'pubsub';", "", "import 'graphql';"}) {
    eb::VerbCtx v;
    EXPECT_FALSE(v.has_import_gate(src)) << src;
  }
  // Without this check an empty signal list would let the loop below pass without testing
  // anything.
  ASSERT_FALSE(vesk_code_extractors::queues::broker_signals().empty());
  for (std::string_view signal : vesk_code_extractors::queues::broker_signals()) {
    std::string shouted = "x = " + std::string(signal) + ";";
    // Only the letters a to z are raised, by hand, so the locale plays no part and other
    // characters of the signal stay as they are.
    for (char& ch : shouted)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    eb::VerbCtx v;
    EXPECT_TRUE(v.has_broker(shouted)) << shouted;
  }
  eb::VerbCtx quiet;
  EXPECT_FALSE(quiet.has_broker("const bus = new EventEmitter();"));
}

TEST(EventBus, EventNames) {
  for (const char* ok : {"user.created", "orders/v1:created", "Order Placed"}) EXPECT_TRUE(eb::is_event_name(ok)) << ok;
  // The refusals cover blanks at either end, doubled blanks, a character outside the allowed set
  // and a name with no letters or digits.
  for (const char* bad : {"", " a", "a  b", "x!", "::", "a "}) EXPECT_FALSE(eb::is_event_name(bad)) << bad;
  // One character past the greatest length that a name may have.
  EXPECT_FALSE(eb::is_event_name(std::string(129, 'a')));
}

TEST(EventBus, ConstantsFoldWithAResolver) {
  const std::string src = "emitter.emit(Events.USER_CREATED)\nbus.on(Events.MISSING, h)\n";
  // Returning nullopt tells the scan that the constant is unknown, which is counted as missed and
  // is not an error.
  eb::Resolver r = [](std::string_view ref) -> std::optional<std::string> {
    if (ref == "Events.USER_CREATED") return std::string("user.created");
    return std::nullopt;
  };
  auto f = eb::extract_event_nodes_with_consts(src, "a.ts", EVENT_MODULE, EVENT_REPO, r);
  EXPECT_EQ(qnames(f.emitters), Names{"event_emit:user.created"});
  // An unresolved constant keeps its expression as the name, so the handler is not lost:
  // Events.MISSING stays, while Events.USER_CREATED was replaced by user.created.
  EXPECT_EQ(qnames(f.handlers), Names{"event_handle:Events.MISSING"});
  EXPECT_EQ(f.folded, 1u);
  EXPECT_EQ(f.missed, 1u);
}

// The fold scans a file again after the build's first scan: its finders
// answer from one shared pass over the text, none from a pass of its own.
TEST(EventBus, ConstantFoldScanMakesNoPassOfItsOwn) {
  eb::Resolver r = [](std::string_view ref) -> std::optional<std::string> {
    if (ref == "Events.USER_CREATED") return std::string("user.created");
    return std::nullopt;
  };
  const char* texts[] = {
      "emitter.emit(Events.USER_CREATED)\nbus.on(Events.MISSING, h)\n",
      "import { EventEmitter } from 'events';\nconst bus = new EventEmitter();\nbus.emit('a.b', 1)\n",
      "class A extends EventEmitter<{ 'x.y': [] }> {}\nthis.on('x.y', () => {})\n",
      "nothing of events here\n",
  };
  // The process's first scope makes the finders recorded to be made early,
  // and some ask an empty text on their own as they are made: done here,
  // before anything is counted.
  { const vesk_core::MultiFind::SharedScope first(""); }
  for (const char* text : texts) {
    const std::string src = text;
    // The counter is read just before the scan and compared right after it. Any other search
    // between the two readings could raise it and fail the test for the wrong reason.
    const std::uint64_t before = vesk_core::MultiFind::own_passes();
    const auto f = eb::extract_event_nodes_with_consts(src, "a.ts", EVENT_MODULE, EVENT_REPO, r);
    // This has to come before the comparison below, whose separate extractor calls may make passes
    // of their own.
    EXPECT_EQ(vesk_core::MultiFind::own_passes(), before) << text;
    // The same sites as the build's first scan finds.
    EXPECT_EQ(qnames(f.emitters).size() + qnames(f.handlers).size(),
              emitters(src).size() + qnames(eb::extract_event_handler_nodes(src, "a.ts", EVENT_MODULE, EVENT_REPO)).size())
        << text;
  }
}

// Guards against a scan that looks back or ahead through the whole file from each site, which
// costs nothing on small files and becomes quadratic here.
TEST(EventBus, HostileFileOfRejectedSitesIsLinear) {
  // The import bracket is never closed, so a reader that looks for its end has the whole file
  // before it.
  std::string big = "from x import (\n";
  while (big.size() < 500000) big += "sock.emit(x).on(y) publish(z)) ";
  // A run of 10,000 open brackets at the end tests bracket matching with no closing partner.
  big += std::string(10000, '(');
  // The clock counts this thread's processor time, so a busy machine does not make the test fail.
  // Ten seconds is a wide margin meant to catch a change in growth, not a small slowdown.
  const auto t0 = vesk_testing::thread_cpu_clock::now();
  eb::extract_event_emitter_nodes(big, "h.ts", EVENT_MODULE, EVENT_REPO);
  eb::extract_event_handler_nodes(big, "h.ts", EVENT_MODULE, EVENT_REPO);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace
