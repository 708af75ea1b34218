#pragma once
// Queue producers and consumers found in the text of one source file: one
// QUEUE_CONSUMER or QUEUE_PRODUCER node per (topic, framework) pair, with its
// CODE cell, message type, CONTAINS edge, anchors and consumer callbacks.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_extractors/messaging/queue_topic.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::queues {

using vesk_core::NodeId;
using vesk_core::RepoId;

enum class QueueFramework : std::uint8_t {
  Celery, Dramatiq, BullMQ, Sidekiq, Oban, Nats, RabbitMQ, Kafka, RedisList, Sqs, Sns, PubSub,
  AzureServiceBus, Mqtt, RedisPubSub, Jms, JobRunr, Hangfire, Asynq,
};
std::string_view framework_name(QueueFramework f);
std::string_view framework_family(QueueFramework f);
bool is_broker(QueueFramework f);

// Where a consumer's handler sits relative to its site.
namespace callback_rule {
struct ArgAt { std::size_t i = 0; bool operator==(const ArgAt&) const = default; };
struct KeyOrArgAt { std::size_t i = 0; std::vector<std::string_view> keys; bool operator==(const KeyOrArgAt&) const = default; };
struct RunKey { std::vector<std::string_view> keys; bool operator==(const RunKey&) const = default; };
}  // namespace callback_rule
using CallbackRule = std::variant<callback_rule::ArgAt, callback_rule::KeyOrArgAt, callback_rule::RunKey>;

// One row of a pattern table. Its texts are kept in place (InlineTexts), so
// the tables are constant data: nothing to build in a process, nothing for
// the loader to relocate.
struct PatternRow {
  InlineText<48> needle_text;
  InlineTexts<80, 5> gates;  // lower case; any one suffices; empty: none needed
  QueueFramework framework;
  queue_topic::TopicRule rule;
  constexpr std::string_view needle() const { return needle_text.view(); }
};

std::span<const PatternRow> consumer_rows();
std::span<const PatternRow> producer_rows();
std::span<const PatternRow> declaration_rows();
// The callback rule of a consumer needle, if it has one.
std::optional<CallbackRule> callback_rule_for(std::string_view needle);

// A reference to a handler function.
namespace handler {
struct Function { std::string name; bool operator==(const Function&) const = default; };
struct Member { std::string receiver, name; bool operator==(const Member&) const = default; };
struct SelfMember { std::string name; bool operator==(const SelfMember&) const = default; };
}  // namespace handler
using HandlerExpr = std::variant<handler::Function, handler::Member, handler::SelfMember>;

struct HandlerAt {
  std::uint32_t line = 0;
  HandlerExpr handler;
  bool inline_fn = false;
  bool operator==(const HandlerAt&) const = default;
};

struct ConsumerCallback {
  HandlerExpr handler;
  NodeId consumer;
  std::uint32_t line = 0;
  bool inline_fn = false;
  bool operator==(const ConsumerCallback&) const = default;
};

struct CallbackStats {
  std::uint64_t consumers = 0, direct = 0, refs = 0, inline_fn = 0, unbound = 0;
  bool operator==(const CallbackStats&) const = default;
  // "[queue-callbacks] ..." or none when there is no consumer.
  std::optional<std::string> marker(std::string_view path) const;
};

std::vector<HandlerAt> handlers_at(std::string_view text, std::size_t pos, std::string_view needle,
                                   const CallbackRule& rule);
std::optional<std::pair<HandlerExpr, bool>> handler_expr(std::string_view text);
CallbackStats bind_consumer_callbacks(vesk_code_domain::FileParse& parse, NodeId module,
                                      const std::vector<ConsumerCallback>& callbacks);

struct QueueNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<anchor::Anchor> anchors;
  std::vector<ConsumerCallback> callbacks;
  vesk_code_domain::CodeNav nav;
};

using Resolver = std::function<std::optional<std::string>(std::string_view)>;

struct ConstFold {
  QueueNodes consumers;
  QueueNodes producers;
  std::string path;
  std::uint64_t folded = 0;
  std::uint64_t missed = 0;
};

QueueNodes extract_queue_consumer_nodes(std::string_view source, std::string_view path, NodeId module, RepoId repo);
QueueNodes extract_queue_producer_nodes(std::string_view source, std::string_view path, NodeId module, RepoId repo);
// Both sides of one file, as the two calls above give them; the text is
// searched for the tables' needles and gates once for both.
struct QueueSides {
  QueueNodes consumers;
  QueueNodes producers;
};
QueueSides extract_queue_sides(std::string_view source, std::string_view path, NodeId module, RepoId repo);
ConstFold extract_queue_nodes_with_consts(std::string_view source, std::string_view path, NodeId module, RepoId repo,
                                          const Resolver& resolver);
// Whether a scan with a resolver could ask it anything: some row whose topic
// may be an expression, not a generic verb, has its needle in the text and its
// gate open. When not, extract_queue_nodes_with_consts folds nothing and
// misses nothing, whatever the resolver knows.
bool may_fold_with_consts(std::string_view source, std::string_view path);

// A placeholder topic: at least 11 bytes and starting with "unresolved:".
bool is_framework_tag(std::string_view text);
// The gates of every broker row, first-seen order, built once.
const std::vector<std::string_view>& broker_signals();
// VESK_QUEUE_DEBUG, read once.
bool debug_enabled();

// The message type a queue site shows.
struct MessageType {
  std::string type, raw, form, window;
  bool operator==(const MessageType&) const = default;
};
struct TypeCandidate {
  std::size_t pos = 0;
  std::string raw;
  std::string type;
};
// `file_cache` keeps the whole-file generic scan between calls on one text,
// so a file with many sites pays for it once.
std::optional<MessageType> message_type_at(std::string_view text, const std::vector<std::size_t>& positions,
                                           std::optional<std::vector<TypeCandidate>>* file_cache = nullptr);
std::string message_type_cell(const MessageType& t);
std::optional<std::string> simple_type(std::string_view text);

}  // namespace vesk_code_extractors::queues
