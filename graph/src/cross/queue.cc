// The queue resolver: producers linked to the consumers their topic reaches,
// by exact topic text and by the consumer's broker subscription pattern.
#include <fmt/format.h>

#include <algorithm>

#include "vesk/code_domain/endpoint.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/messaging.h"

namespace vesk_graph::resolvers::queue {

namespace {
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

constexpr std::string_view CONSUMER_PREFIX = "queue_consumer:";
constexpr std::string_view PRODUCER_PREFIX = "queue_producer:";
constexpr std::string_view UNRESOLVED = "unresolved:";

// Splits without dropping empty segments: "a..b" gives "a", "", "b", and an empty string gives one
// empty segment. The loop runs one step past the end so that the last segment is pushed too. The
// views point into the text behind `s`, which must outlive them.
std::vector<std::string_view> split_keep(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != sep) continue;
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// Only these families have segment wildcards here. The separator decides how a topic is cut: "a/b"
// is one segment for jms but two for mqtt. An unlisted family gives nullopt, and `pattern_of` then
// leaves the topic without a pattern.
std::optional<SegmentPattern> segment_family(std::string_view family) {
  if (family == "jms" || family == "nats" || family == "rabbitmq") return SegmentPattern{'.', "*", "#", ">"};
  if (family == "mqtt") return SegmentPattern{'/', "+", "#", std::nullopt};
  return std::nullopt;
}

bool is_wildcard(std::string_view seg, const SegmentPattern& p) {
  return seg == p.single || seg == p.multi || (p.tail && seg == *p.tail);
}

// Reduces a regex subscription to the literal text every match must start with, plus whether that
// text is the whole topic. "^orders\.v1$" becomes "orders.v1", anchored; "orders-.*" becomes
// "orders-", unanchored. Whatever follows the prefix is not checked, so "orders-[0-9]+" also
// accepts "orders-x".
PatternOf kafka_pattern(std::string_view topic) {
  PatternOf out;
  // A dot alone does not make a topic a regex, since plain names such as "orders.created" contain
  // dots. Such a topic keeps the default form and is matched by exact text only.
  const bool regex = (!topic.empty() && topic[0] == '^') || topic.find_first_of("?*+[(\\|") != std::string_view::npos;
  if (!regex) return out;
  std::string_view rest = topic;
  if (rest.starts_with('^')) rest.remove_prefix(1);
  // Alternatives need not share a prefix, so one literal prefix cannot stand for them.
  if (rest.find('|') != std::string_view::npos) {
    out.form = TopicForm::CatchAll;
    return out;
  }
  std::string prefix;
  bool anchored = true;
  constexpr std::string_view SPECIAL = "()*+.?[]^{}";
  std::size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == '$') {
      anchored = i + 1 == rest.size();
      break;
    }
    if (SPECIAL.find(c) != std::string_view::npos) {
      anchored = false;
      break;
    }
    char lit = c;
    std::size_t next = i + 1;
    // A backslash before a letter or digit, as in "\d", is a class or an assertion rather than a
    // literal, so the prefix ends there. Before punctuation it yields that character: "\." adds a
    // dot.
    if (c == '\\') {
      if (i + 1 == rest.size() || std::isalnum(static_cast<unsigned char>(rest[i + 1]))) {
        anchored = false;
        break;
      }
      lit = rest[i + 1];
      next = i + 2;
    }
    // These quantifiers can allow zero occurrences, so the character must be tested before it is
    // added: "ab*c" yields the prefix "a", because "ac" matches too.
    if (next < rest.size() && (rest[next] == '*' || rest[next] == '?' || rest[next] == '{')) {
      anchored = false;
      break;
    }
    prefix.push_back(lit);
    // With "+" the character occurs at least once, so it stays in the prefix, but what follows is
    // open: "^ab+" yields "ab", unanchored.
    if (next < rest.size() && rest[next] == '+') {
      anchored = false;
      break;
    }
    i = next;
  }
  // An empty prefix would accept every producer topic, so such a subscription is classed as
  // catch-all instead.
  if (prefix.empty()) {
    out.form = TopicForm::CatchAll;
    return out;
  }
  out.form = TopicForm::Regex;
  out.regex = RegexPrefix{std::move(prefix), anchored};
  return out;
}

bool is_generic(std::string_view f) { return f == "generic"; }

bool has(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The topic of a queue node with the given prefix; none when the node is
// not one. `unresolved` is set for a topic the extractor did not resolve.
std::optional<std::string_view> topic_of(const RepoGraph& g, NodeId id, std::string_view prefix, bool& unresolved) {
  unresolved = false;
  auto q = g.nav.qnames.find(id);
  if (q == g.nav.qnames.end()) return std::nullopt;
  const std::string_view base = vesk_code_domain::endpoint::split_owner(q->second).base;
  if (base.size() < prefix.size() || !base.starts_with(prefix)) return std::nullopt;
  const std::string_view topic = base.substr(prefix.size());
  if (topic.size() >= UNRESOLVED.size() && topic.starts_with(UNRESOLVED)) {
    unresolved = true;
    return std::nullopt;
  }
  return topic;
}

struct Consumer {
  std::vector<std::string> families;
  NodeId node;
  Confidence confidence;
};

struct Subscription {
  std::string family;
  PatternOf pattern;
  std::vector<std::string_view> segments;  // the consumer topic split at the pattern's separator
};

// One entry per consumer node, with one subscription for each family that reads the topic as a
// pattern. Grouping them keeps a producer from getting several pattern edges to the same node.
struct WildcardConsumer {
  std::vector<Subscription> subscriptions;
  std::string_view topic;
  NodeId node;
};

}  // namespace

// Finds families by text search rather than JSON parsing, so the key and value must be written
// without spaces between them. Only the first hit in a cell counts, empty or unterminated values
// are skipped, and duplicates across cells are dropped. An empty result means the family is
// unknown, which `resolve` treats as compatible with any.
std::vector<std::string> node_families(std::span<const Cell> cells) {
  std::vector<std::string> out;
  constexpr std::string_view NEEDLE = "\"family\":\"";
  for (const Cell& c : cells) {
    if (c.kind != ct::CODE || c.payload.kind != vesk_core::PayloadKind::Json) continue;
    const std::string_view text = c.payload.data;
    const std::size_t at = text.find(NEEDLE);
    if (at == std::string_view::npos) continue;
    const std::size_t from = at + NEEDLE.size();
    const std::size_t end = text.find('"', from);
    if (end == std::string_view::npos || end == from) continue;
    std::string v(text.substr(from, end - from));
    if (!has(out, v)) out.push_back(std::move(v));
  }
  return out;
}

// The same topic can be a pattern for one family and plain text for another: "a/+" is a pattern
// for mqtt but not for nats.
PatternOf pattern_of(std::string_view topic, std::string_view family) {
  if (family == "kafka") return kafka_pattern(topic);
  PatternOf out;
  auto seg = segment_family(family);
  if (!seg) return out;
  bool any = false, all = true;
  for (std::string_view s : split_keep(topic, seg->separator)) {
    const bool w = is_wildcard(s, *seg);
    any = any || w;
    all = all && w;
  }
  if (!any) return out;
  // A topic made only of wildcards, such as "#" or "*.*", names nothing specific and would link to
  // unrelated producers. One literal segment, as in "orders.*", is enough for Segments.
  out.form = all ? TopicForm::CatchAll : TopicForm::Segments;
  out.segments = *seg;
  return out;
}

bool seg_walk(std::span<const std::string_view> topic_all, std::span<const std::string_view> pattern_all,
              const SegmentPattern& w) {
  // Up to the first `multi` every pattern segment takes exactly one topic
  // segment: walk that part directly.
  std::size_t i0 = 0, j0 = 0;
  for (; j0 < pattern_all.size() && pattern_all[j0] != w.multi; ++i0, ++j0) {
    // This must come before the tail check: a tail wildcard needs at least one segment, so "a.>"
    // accepts "a.b" but not "a". The tail is also valid only as the last pattern segment.
    if (i0 == topic_all.size()) return false;
    if (w.tail && pattern_all[j0] == *w.tail) return j0 + 1 == pattern_all.size();
    if (pattern_all[j0] != w.single && pattern_all[j0] != topic_all[i0]) return false;
  }
  if (j0 == pattern_all.size()) return i0 == topic_all.size();
  const auto topic = topic_all.subspan(i0);
  const auto pattern = pattern_all.subspan(j0);
  // next[i]: whether topic[i..] matches pattern[j+1..]; built from the last
  // pattern position backwards, one column per pattern segment, so every
  // (topic, pattern) position pair is decided once.
  const std::size_t tn = topic.size();
  std::vector<char> next(tn + 1, 0), cur(tn + 1, 0);
  next[tn] = 1;  // both used up
  // Example: topic "a.b.c" against "a.#.c" leaves topic [b, c] and pattern [#, c]. `next` starts
  // as 0 0 1, the "c" column makes it 0 1 0, and the "#" column makes it 1 1 0, so `next[0]`
  // reports a match.
  for (std::size_t j = pattern.size(); j-- > 0;) {
    const std::string_view p = pattern[j];
    if (p == w.multi) {
      // Zero or more segments: topic[i..] matches when some k >= i does.
      char any = 0;
      for (std::size_t i = tn + 1; i-- > 0;) {
        any = static_cast<char>(any | next[i]);
        cur[i] = any;
      }
    } else {
      cur[tn] = 0;  // a segment is needed and none is left
      for (std::size_t i = 0; i < tn; ++i) {
        if (w.tail && p == *w.tail) {
          cur[i] = j + 1 == pattern.size();
        } else if (p == w.single || p == topic[i]) {
          cur[i] = next[i + 1];
        } else {
          cur[i] = 0;
        }
      }
    }
    // Either branch writes all tn + 1 entries of `cur`, so the old values swapped into it are
    // never read.
    std::swap(next, cur);
  }
  return next[0] != 0;
}

bool pattern_accepts(const PatternOf& p, std::string_view consumer_topic, std::string_view producer_topic) {
  if (p.form == TopicForm::Regex) {
    return p.regex.anchored ? producer_topic == p.regex.prefix : producer_topic.starts_with(p.regex.prefix);
  }
  if (p.form != TopicForm::Segments) return false;
  const auto t = split_keep(producer_topic, p.segments.separator);
  const auto c = split_keep(consumer_topic, p.segments.separator);
  return seg_walk(t, c, p.segments);
}

// Consumers from all repos are indexed before the first producer is looked at, so a producer can
// reach a consumer in any repo. `exact` is only looked up, never iterated, so edge order follows
// repo and node order rather than hashing.
void QueueStackResolver::resolve(MergedGraph& graph) {
  std::unordered_map<std::string_view, std::vector<Consumer>> exact;
  std::vector<WildcardConsumer> wildcards;
  std::uint64_t unresolved_count = 0, catchall = 0;

  auto each = [&](NodeKindId kind, auto&& fn) {
    for (const RepoGraph& g : graph.repos) {
      if (g.nav.kinds.empty()) continue;
      for (const auto& node : types::nodes_of_kind(g, kind)) fn(g, node);
    }
  };

  each(nk::QUEUE_CONSUMER, [&](const RepoGraph& g, const vesk_core::Node& node) {
    bool unresolved = false;
    auto topic = topic_of(g, node.id, CONSUMER_PREFIX, unresolved);
    if (unresolved) ++unresolved_count;
    if (!topic) return;
    std::vector<std::string> families = node_families(node.cells);
    WildcardConsumer wc{{}, *topic, node.id};
    bool any_catchall = false;
    for (const std::string& f : families) {
      PatternOf p = pattern_of(*topic, f);
      if (p.form == TopicForm::CatchAll) any_catchall = true;
      if (p.form == TopicForm::Segments) {
        // The separator is read here, before `p` is moved into the subscription on the next line.
        auto segs = split_keep(*topic, p.segments.separator);
        wc.subscriptions.push_back({f, std::move(p), std::move(segs)});
      } else if (p.form == TopicForm::Regex) {
        wc.subscriptions.push_back({f, std::move(p), {}});
      }
    }
    if (any_catchall) ++catchall;
    if (!wc.subscriptions.empty()) wildcards.push_back(std::move(wc));
    // Pattern and catch-all consumers are indexed by their literal text as well, so a producer
    // with identical topic text still pairs with them. This comes last because it moves
    // `families`, which the loop above reads.
    exact[*topic].push_back(Consumer{std::move(families), node.id, node.confidence});
  });

  RuleTally tally("queue", {"exact", "pattern"});
  // `skipped_unresolved` starts with the consumers and then adds producers. `family_mismatch`
  // counts rejected producer-consumer pairs, and `wildcard` is the part of `paired` that came from
  // patterns.
  std::uint64_t paired = 0, skipped_unresolved = unresolved_count, family_mismatch = 0, wildcard = 0;

  each(nk::QUEUE_PRODUCER, [&](const RepoGraph& g, const vesk_core::Node& node) {
    bool unresolved = false;
    auto topic = topic_of(g, node.id, PRODUCER_PREFIX, unresolved);
    if (unresolved) ++skipped_unresolved;
    if (!topic) return;
    const std::vector<std::string> families = node_families(node.cells);
    const bool any_generic = has(families, "generic");
    auto emit = [&](NodeId to, Confidence conf, std::string_view rule) {
      graph.cross_edges.push_back(Edge{node.id, to, ec::QUEUE_FLOWS, conf, {}}.with_cell(tally.cell(rule)));
      ++paired;
    };
    if (auto it = exact.find(*topic); it != exact.end()) {
      for (const Consumer& c : it->second) {
        // Families can rule out a pair only when both sides state one and neither is generic;
        // otherwise equal topic text is enough.
        if (!families.empty() && !c.families.empty() && !any_generic && !has(c.families, "generic")) {
          bool shared = false;
          for (const std::string& f : families) shared = shared || has(c.families, f);
          if (!shared) {
            ++family_mismatch;
            continue;
          }
        }
        emit(c.node, weaker(node.confidence, c.confidence), "exact");
      }
    }
    // The producer topic split once per separator, on first need.
    std::optional<std::vector<std::string_view>> by_dot, by_slash;
    auto accepts = [&](const Subscription& s) {
      if (s.pattern.form == TopicForm::Regex) return pattern_accepts(s.pattern, {}, *topic);
      // Two slots suffice because `segment_family` knows only '.' and '/'. A third separator would
      // need its own slot, or it would share the dot split.
      auto& segs = s.pattern.segments.separator == '/' ? by_slash : by_dot;
      if (!segs) segs = split_keep(*topic, s.pattern.segments.separator);
      return seg_walk(*segs, s.segments, s.pattern.segments);
    };
    for (const WildcardConsumer& wc : wildcards) {
      // Equal text was already handled by the exact lookup; going on could add a second edge or
      // count a mismatch twice.
      if (wc.topic == *topic) continue;
      auto compatible = [&](const std::string& f) { return is_generic(f) || has(families, f); };
      bool accepted = false, pair = false;
      for (const Subscription& s : wc.subscriptions) {
        if (!accepts(s)) continue;
        // Unknown or generic producer families settle the pair at the first accepting
        // subscription, so later ones need only the family test. For "orders.*" with rabbitmq and
        // kafka, a kafka producer of "orders.v1" fails the family test on the first and pairs on
        // the second.
        if (!accepted) {
          accepted = true;
          if (families.empty() || any_generic || compatible(s.family)) {
            pair = true;
            break;
          }
        } else if (compatible(s.family)) {
          pair = true;
          break;
        }
      }
      // No subscription matched the topic, so this is not a family mismatch and is not counted.
      if (!accepted) continue;
      if (!pair) {
        ++family_mismatch;
        continue;
      }
      ++wildcard;
      // Pattern edges are Weak whatever the confidence of the two nodes, unlike exact edges, which
      // take the weaker of the two.
      emit(wc.node, Confidence::Weak, "pattern");
    }
  });

  if (paired + skipped_unresolved + family_mismatch + catchall > 0) {
    vesk_core::diag::diag_line(
        fmt::format("[queues] resolver paired={} skipped_unresolved={} family_mismatch={} wildcard={} "
                    "skipped_catchall={}",
                    paired, skipped_unresolved, family_mismatch, wildcard, catchall));
  }
  tally.report();
}

}  // namespace vesk_graph::resolvers::queue
