/*
 * Checks how the name of a queue or topic is read out of the text around a call. The lowest step
 * folds a raw string to its topic, cutting names out of ARNs, URLs and resource paths; above it,
 * readers pick arguments by position or by key. A scan finds a needle, lets a guard drop hits that
 * are not code, and applies a rule that says where the name stands. A hit may carry a literal
 * topic, an expression or neither. The final tests cover the limits on hits and on the text read.
 */
#include "vesk/code_extractors/messaging/queue_topic.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace qt = vesk_code_extractors::queue_topic;
using qt::TopicForm;
using vesk_code_extractors::code_guard::LazyGuard;

// A topic of nullopt means that the text must be refused. The form defaults to Literal, so only
// rows where a name is cut out of a longer text state another one.
struct FoldCase {
  const char* raw;
  std::optional<std::string> topic;
  TopicForm form = TopicForm::Literal;
};

TEST(QueueTopic, FoldTopicTable) {
  // The table holds only a pointer to these characters, so the string needs a name that outlives
  // the table.
  const std::string long129(129, 'a');
  const FoldCase cases[] = {
      {"  'orders', ", "orders"},
      {"arn:aws:sns:eu-west-1:acct:OrderEvents", "OrderEvents", TopicForm::Arn},
      {"arn:aws:sqs:eu-west-1:orders", "arn:aws:sqs:eu-west-1:orders"},
      {"arn:aws:sns:eu-west-1:acct:${name}", std::nullopt},
      {"https://broker/acct/orders?x=1", "orders", TopicForm::Url},
      {"https://host/", std::nullopt},
      {"http://", std::nullopt},
      {"http://host/${env}", std::nullopt},
      {"projects/p1/topics/orders", "orders", TopicForm::Path},
      {"projects/p1/snapshots/s", "projects/p1/snapshots/s"},
      {"projects/p1/topics/{name}", std::nullopt},
      {long129.c_str(), std::nullopt},
      {"", std::nullopt},
      {"a\nb", std::nullopt},
      {"orders-{env}", "orders-{env}"},
  };
  for (const auto& c : cases) {
    auto got = qt::fold_topic(c.raw);
    if (!c.topic) {
      EXPECT_FALSE(got) << c.raw;
      continue;
    }
    // ASSERT leaves the test here, because the lines below dereference the result.
    ASSERT_TRUE(got) << c.raw;
    EXPECT_EQ(got->first, *c.topic) << c.raw;
    EXPECT_EQ(got->second, c.form) << c.raw;
  }
  // Together with the 129 character row this fixes the limit: 128 is the longest accepted name.
  EXPECT_TRUE(qt::fold_topic(std::string(128, 'a')));
}

TEST(QueueTopic, ArgumentScanners) {
  // Commas inside brackets or quotes do not split, so the five commas-and-quotes pieces of text
  // reduce to three arguments. Blanks after a comma stay in the piece.
  const auto pieces = qt::split_args("a, f(b, c), 'x,y'");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1], " f(b, c)");
  EXPECT_EQ(pieces[2], " 'x,y'");
  // Empty text still counts as one empty argument, not as none.
  EXPECT_EQ(qt::split_args("").size(), 1u);
  EXPECT_EQ(qt::arg_literal("prefix + \"orders\"", 0)->first, "orders");
  EXPECT_EQ(qt::arg_expr("getTopic()", 0), "getTopic()");
  // A call may stand as an expression only without arguments: getTopic() passes, getTopic(x) does
  // not, and neither does a sum.
  EXPECT_FALSE(qt::arg_expr("getTopic(x)", 0));
  EXPECT_FALSE(qt::arg_expr("a + b", 0));
  EXPECT_TRUE(qt::empty_literal_arg("'', 'jobs'", 0));
}

TEST(QueueTopic, KeyedReadersTable) {
  struct Case {
    const char* text;
    std::vector<std::string_view> keys;
    std::optional<std::string> literal;
    std::optional<std::string> expr;
  };
  // Keys are given in lower case and matched in any case, so "Queue" answers to queue. The whole
  // key must match, which rules out myqueue and queue_name. The shorthand { topic, ... } reads as
  // the expression topic, while a + b yields neither a literal nor an expression.
  const Case cases[] = {
      {"queue: :critical", {"queue"}, "critical", std::nullopt},
      {"\"Queue\" => \"jobs\"", {"queue"}, "jobs", std::nullopt},
      {".queue(\"jobs\")", {"queue"}, "jobs", std::nullopt},
      {"myqueue: \"x\", queue_name: \"y\"", {"queue"}, std::nullopt, std::nullopt},
      {"QueueUrl: aws.String(\"u\")", {"queueurl"}, "u", std::nullopt},
      {"{ topic: TOPIC }", {"topic"}, std::nullopt, "TOPIC"},
      {"{ topic, fromBeginning }", {"topic"}, std::nullopt, "topic"},
      {"topic: a + b", {"topic"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lit = qt::keyed_literal(c.text, c.keys);
    EXPECT_EQ(lit ? std::optional(lit->first) : std::nullopt, c.literal) << c.text;
    EXPECT_EQ(qt::keyed_expr(c.text, c.keys), c.expr) << c.text;
  }
}

// A hit may be expected with neither topic nor expr: the site was found but its name could not be
// read. That differs from zero hits, where the needle itself was refused.
struct ScanCase {
  const char* text;
  const char* needle;
  qt::TopicRule rule;
  std::size_t hits;
  std::optional<std::string> topic;  // of the first hit
  std::optional<std::string> expr;
};

TEST(QueueTopic, ScanGuardedRulesTable) {
  using namespace qt::rule;
  // ArgIndexOr{2, 1} reads argument 2, counted from zero, and turns to argument 1 when that is
  // empty: the first such row gives jobs, the second events. DeclaredSymbol looks only a few lines
  // down, finding process three lines below its needle but not late six lines below. A needle
  // inside a longer word, as in do_perform_async, is no hit.
  const ScanCase cases[] = {
      {"HardWorker.perform_async(1)", "perform_async", Receiver{}, 1, "HardWorker", std::nullopt},
      {"do_perform_async(1)", "perform_async", Receiver{}, 0, std::nullopt, std::nullopt},
      {"self.delay(x)", ".delay(", Receiver{}, 1, std::nullopt, std::nullopt},
      {"@app.task\n\n\nasync def process(order):\n", "@app.task", DeclaredSymbol{}, 1, "process", std::nullopt},
      {"@x\na\nb\nc\nd\ne\ndef late():\n", "@x", DeclaredSymbol{}, 1, std::nullopt, std::nullopt},
      {"defmodule MyApp.Mailer do\n  use Oban.Worker\nend\n", "use Oban.Worker", EnclosingSymbol{}, 1, "Mailer",
       std::nullopt},
      {"BackgroundJob.Enqueue<IMailer>(x => x.Send(id));", ".Enqueue", LambdaCallee{}, 1, "Send", std::nullopt},
      {"q.Enqueue(x -> x + 1);", ".Enqueue", LambdaCallee{}, 1, std::nullopt, std::nullopt},
      {"Oban.insert(Worker.new(args))", "Oban.insert", ArgReceiver{}, 1, "Worker", std::nullopt},
      {"producer.send({ topic: TOPIC, messages: [{ value: 'hello' }] })", "producer.send", KeyedOrArg{{"topic"}}, 1,
       std::nullopt, "TOPIC"},
      {"producer.send('orders', m)", "producer.send", KeyedOrArg{{"topic"}}, 1, "orders", std::nullopt},
      {"ch.PublishWithContext(ctx, \"\", \"jobs\", false)", ".PublishWithContext(", ArgIndexOr{2, 1}, 1, "jobs",
       std::nullopt},
      {"ch.PublishWithContext(ctx, \"events\", \"\", false)", ".PublishWithContext(", ArgIndexOr{2, 1}, 1, "events",
       std::nullopt},
      {"SendMessageRequest.builder()\n  .queueUrl(\"https://sqs/acct/orders\")\n  .build();",
       "SendMessageRequest.builder()", Chain{{"queueurl"}}, 1, "orders", std::nullopt},
  };
  for (const auto& c : cases) {
    // The guard must be built over the same text that is scanned, since hits are offsets into it.
    LazyGuard guard("f.txt", c.text);
    auto hits = qt::scan_guarded(c.text, c.needle, c.rule, guard);
    ASSERT_EQ(hits.size(), c.hits) << c.text;
    if (hits.empty()) continue;
    EXPECT_EQ(hits[0].topic, c.topic) << c.text;
    EXPECT_EQ(hits[0].expr, c.expr) << c.text;
  }
}

TEST(QueueTopic, HitsAreCappedAndGuarded) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "nc.publish('s')\n";
  LazyGuard g1("a.js", text);
  // There are 40 matching lines but the scan stops at 32 hits, so one repetitive file cannot grow
  // the result without bound.
  EXPECT_EQ(qt::scan_guarded(text, "nc.publish", qt::rule::ArgLiteral{}, g1).size(), 32u);
  const std::string py = "# channel.consume('x')\nchannel.consume('y')\n";
  LazyGuard g2("a.py", py);
  auto hits = qt::scan_guarded(py, "channel.consume", qt::rule::ArgLiteral{}, g2);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].topic, "y");
  // The commented line was matched and then discarded by the guard, which keeps count; the figure
  // is only meaningful after the scan.
  EXPECT_EQ(g2.dropped(), 1u);
}

TEST(QueueTopic, HostileTextStaysBounded) {
  // Deep brackets, unclosed strings and a huge single line: every scanner
  // reads a bounded window, so these finish quickly and without recursion.
  std::string deep = "producer.send(" + std::string(10000, '(') + "\n";
  std::string line = "sidekiq_options " + std::string(500000, 'q') + "\n";
  std::string unclosed = "producer.send('" + std::string(100000, 'x');
  // Pointers avoid copying the long strings into the list.
  for (const std::string* t : {&deep, &line, &unclosed}) {
    LazyGuard g("a.rb", *t);
    // The hits are not looked at; returning at all, without a deep call stack, is what counts
    // here.
    qt::scan_guarded(*t, "producer.send", qt::rule::KeyedOrArg{{"topic"}}, g);
    qt::scan_guarded(*t, "sidekiq_options", qt::rule::Keyed{{"queue"}}, g);
  }
  // The needle with its bracket is 14 characters long, so the body starts just inside the call.
  // Its bracket is never closed, and the window is then the only thing that ends the read.
  EXPECT_LE(qt::region_body(deep.substr(14)).size(), qt::kWindow);
}

}  // namespace
