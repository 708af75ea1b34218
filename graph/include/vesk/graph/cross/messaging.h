#pragma once
// The message-style resolvers: queue producers with consumers ("queue"),
// WebSocket clients with handlers ("websocket") and in-process event
// emitters with handlers ("eventbus"), with the process grouping that
// decides whether two projects of one repository share a process.
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/graph/cross/frame.h"

namespace vesk_graph::resolvers {

namespace queue {

// The broker families of a node: the "family" values of its CODE Json
// cells, distinct and non-empty, first-seen order.
std::vector<std::string> node_families(std::span<const Cell> cells);

// A subscription pattern of a consumer topic under one family.
struct SegmentPattern {
  char separator = '.';
  std::string_view single, multi;
  std::optional<std::string_view> tail;
};
struct RegexPrefix {
  std::string prefix;  // never empty
  bool anchored = false;
};

// What a consumer topic is under one family.
enum class TopicForm : std::uint8_t { Literal, CatchAll, Segments, Regex };
struct PatternOf {
  TopicForm form = TopicForm::Literal;
  SegmentPattern segments;
  RegexPrefix regex;
};
PatternOf pattern_of(std::string_view topic, std::string_view family);

// Whether the topic segments match the pattern segments. Remembers the
// (topic, pattern) positions it has decided, so a pattern of many `multi`
// wildcards costs at most topic segments x pattern segments steps.
bool seg_walk(std::span<const std::string_view> topic, std::span<const std::string_view> pattern,
              const SegmentPattern& wildcards);

// Whether one consumer pattern accepts a producer topic.
bool pattern_accepts(const PatternOf& p, std::string_view consumer_topic, std::string_view producer_topic);

// Row 3: QUEUE_FLOWS producer -> consumer, by exact topic and by pattern.
class QueueStackResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};

}  // namespace queue

namespace websocket {

// The path lower-cased, split at "/", empty pieces dropped.
std::vector<std::string> ws_segments(std::string_view path);

enum class Tier : std::uint8_t { Exact, Suffix, Param, Wildcard };
std::string_view tier_name(Tier t);
// The tier at which a client path matches one handler path, or none.
std::optional<Tier> match_segments(std::span<const std::string> client, std::span<const std::string> handler);

// Row 5: WS_CONNECTS client -> handler.
class WebSocketStackResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};

}  // namespace websocket

namespace eventbus {

// The comparison key of a package name: PEP 503 folding for "pypi", the
// name unchanged for every other ecosystem.
std::string dep_name_key(std::string_view ecosystem, std::string_view name);
// The decoded string value of a named field, found by scanning; none when
// the field is absent or its string is malformed.
std::optional<std::string> json_string_field(std::string_view json, std::string_view field);

// Repository -> project path -> the process roots whose process contains it.
using ProcessClosure = std::unordered_map<RepoId, std::map<std::string, std::set<std::string>>>;
ProcessClosure build_process_closure(std::span<const RepoGraph> repos);

// The process grouping of one resolver run, built on first need.
class LazyProcess {
 public:
  explicit LazyProcess(std::span<const RepoGraph> repos) : repos_(repos) {}
  // Whether owners a and b of the repository run in a common process.
  bool shares_process(RepoId repo, std::string_view a, std::string_view b);

 private:
  std::span<const RepoGraph> repos_;
  std::optional<ProcessClosure> closure_;
};

// Folds type names ('UserCreatedEvent' -> 'usercreated'); other keys unchanged.
std::string normalise_event_key(std::string_view key);

// Row 6: EVENT_FLOWS emitter -> handler.
class EventBusResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};

}  // namespace eventbus

}  // namespace vesk_graph::resolvers
