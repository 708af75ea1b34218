// Channel servers: mechanism choice, queue and HTTP lookups, near misses and rows.
#include "vesk/engine/services/serves.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/http_path.h"
#include "vesk/graph/cross/http_routes.h"

namespace vesk_engine::serves {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace ws = vesk_code_domain::unicode_ws;
using vesk_code_domain::path_text::equals_ascii_ci;
using vesk_core::json::Writer;

// The words split_verb accepts as a verb. It is wider than the default methods: ANY, HEAD and
// OPTIONS are used only when the channel names them.
constexpr std::array<std::string_view, 8> VERBS{"GET", "PUT", "ANY", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"};
// Tried when the channel names no verb. The order matters: a route met by several methods keeps
// the match of the earliest, and outside servers are listed in this order.
constexpr std::array<std::string_view, 5> DEFAULT_METHODS{"GET", "POST", "PUT", "PATCH", "DELETE"};
constexpr std::size_t MAX_SUGGESTIONS = 5;
// The text after this prefix in a node's base name is its topic; the producer prefix works alike.
constexpr std::string_view CONSUMER_PREFIX = "queue_consumer:";
constexpr std::string_view PRODUCER_PREFIX = "queue_producer:";
// A method, a colon and a path follow, as in "endpoint:GET:/users".
constexpr std::string_view ENDPOINT_PREFIX = "endpoint:";

// The text of a text or JSON payload parsed as one JSON value; none for bytes
// or text that does not parse. The parser keeps its own stack, so deep nesting
// costs memory, not call depth.
std::optional<nlohmann::json> payload_json(const vesk_core::Cell& cell) {
  if (cell.payload.kind == vesk_core::PayloadKind::Bytes) return std::nullopt;
  nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse comes back as a discarded value, which must be caught
  // before use.
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Hosts of cells pooled from every copy of a node.
using CellPool = std::span<const vesk_core::Cell>;
// An ORIGIN cell with external provenance decides whether the node is outside at all; ENDPOINT_HIT
// cells only add hosts. So none means not outside, while an empty list means outside with no host
// known. The set makes the hosts sorted and unique.
std::optional<std::vector<std::string>> pooled_hosts(std::span<const CellPool> pools) {
  bool outside = false;
  std::set<std::string> hosts;
  for (const CellPool& cells : pools) {
    for (const vesk_core::Cell& cell : cells) {
      // The kind is tested first, so payloads of other cells are not parsed.
      if (cell.kind != ct::ENDPOINT_HIT && cell.kind != ct::ORIGIN) continue;
      const auto v = payload_json(cell);
      if (!v || !v->is_object()) continue;
      if (cell.kind == ct::ENDPOINT_HIT) {
        const auto ext = v->find("external");
        const auto host = v->find("host");
        // Only a real JSON true counts for "external"; a string "true" or a missing member adds no
        // host.
        if (ext != v->end() && ext->is_boolean() && ext->get<bool>() && host != v->end() && host->is_string())
          hosts.insert(host->get<std::string>());
      } else if (const auto p = v->find("provenance"); p != v->end() && p->is_string() && *p == "external") {
        outside = true;
      }
    }
  }
  if (!outside) return std::nullopt;
  return std::vector<std::string>(hosts.begin(), hosts.end());
}

// Qualified names of the first five ids that have one, in order.
std::vector<std::string> suggestions_of(const MergedGraph& graph, std::span<const NodeId> ids) {
  std::vector<std::string> out;
  // The limit counts ids, not names, so an unnamed id among the first five takes up a place.
  for (std::size_t i = 0; i < ids.size() && i < MAX_SUGGESTIONS; ++i) {
    if (const auto q = graph.qname_of(ids[i])) out.emplace_back(*q);
  }
  return out;
}

// Ids in first-met order, each once.
class IdList {
 public:
  void add(NodeId id) {
    // The set decides whether an id is new, and the vector keeps the order in which ids were met.
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  std::span<const NodeId> ids() const { return ids_; }

 private:
  std::vector<NodeId> ids_;
  std::unordered_set<NodeId> seen_;
};

// Matching uses the trimmed topic, while the absence report gets the channel as the caller wrote
// it.
absence::Answer<Server> queue_answer(const MergedGraph& graph, const answers::LiveSet& live,
                                     std::string_view channel, std::string_view topic) {
  // 1. A framework tag is no topic.
  if (vesk_code_extractors::queues::is_framework_tag(topic)) {
    absence::Answer<Server> a;
    a.absence = absence::build(graph, channel, absence::NO_MATCH,
                               fmt::format("`{}` is the tag an unresolved topic is extracted as, and a framework "
                                           "tag is not a topic: nothing is matched against it "
                                           "(PyGraph.gaps(category=\"tag_only_queue\") lists the tag-only queue nodes)",
                                           topic),
                               {"QUEUE_FLOWS"}, std::nullopt);
    absence::log(*a.absence, "serves");
    return a;
  }
  // 2. Consumers of exactly the topic.
  const std::vector<QueueNode> consumers = queue_nodes(graph.repos, nk::QUEUE_CONSUMER, CONSUMER_PREFIX);
  std::vector<Hit> hits;
  for (const QueueNode& c : consumers) {
    // Only byte-equal topics are servers. A consumer of "Order-Created" does not serve
    // "order.created" and can appear only as a near miss.
    if (c.topic == topic) hits.push_back(Hit{c.id, "exact", c.confidence});
  }
  std::vector<Server> rows = servers(graph, live, hits, {});
  return absence::Answer<Server>::from_results(std::move(rows), [&] {
    // 3. Who publishes to it; 4. near misses: those producers, then
    //    consumers of a topic that folds alike.
    IdList near;
    std::size_t producers = 0;
    for (const QueueNode& p : queue_nodes(graph.repos, nk::QUEUE_PRODUCER, PRODUCER_PREFIX)) {
      if (p.topic != topic) continue;
      // Counts all producers of the topic, so the note can name more than the five that fit in the
      // suggestions.
      ++producers;
      near.add(p.id);
    }
    const std::string folded = fold_topic(topic);
    for (const QueueNode& c : consumers) {
      // The cheap tests come first, so only topics that could be near misses are folded.
      if (c.topic != topic && !vesk_code_extractors::queues::is_framework_tag(c.topic) &&
          fold_topic(c.topic) == folded)
        near.add(c.id);
    }
    const std::string publish =
        producers == 0 ? std::string()
                       : fmt::format(" ({} {} publish to it)", producers, producers == 1 ? "producer" : "producers");
    return absence::unserved_channel(
        graph, channel,
        fmt::format("no consumer subscribes to topic `{}` in this graph{}; wildcard subscribers are not matched by "
                    "serves",
                    topic, publish),
        {"QUEUE_FLOWS"}, suggestions_of(graph, near.ids()));
  });
}

// The path and host an HTTP channel asks for.
struct HttpWant {
  // Holds the one verb the channel names, or the default methods in their order.
  std::vector<std::string_view> methods;
  std::optional<std::string_view> verb;
  std::string path;
  // Lower-case and without a port; none when the channel names no host, which turns the host
  // filter off.
  std::optional<std::string> host;
};

// Splits off the verb, then cuts the query or fragment, then the scheme and host. With a scheme in
// front, "shop:8080/cart?id=2" yields host "shop" and path "/cart"; a plain "GET cart" yields path
// "/cart" and no host.
HttpWant http_want(std::string_view channel) {
  HttpWant want;
  std::string_view raw = channel;
  if (const auto split = split_verb(channel)) {
    want.verb = split->verb;
    want.methods = {split->verb};
    raw = split->rest;
  } else {
    want.methods.assign(DEFAULT_METHODS.begin(), DEFAULT_METHODS.end());
  }
  const std::string_view trimmed = ws::trim(raw);
  // A missing mark gives npos, the largest value, so the minimum is the earlier mark that exists,
  // or the whole text.
  std::string_view path = trimmed.substr(0, std::min(trimmed.find('?'), trimmed.find('#')));
  if (const std::size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    const std::size_t slash = path.find('/', scheme + 3);
    // A host with no slash after it leaves an empty path, which becomes "/" below.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // Ensures a leading slash, so "users" and "/users" ask for the same path.
  want.path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  if (const std::size_t scheme = trimmed.find("://"); scheme != std::string_view::npos) {
    const std::string_view after = trimmed.substr(scheme + 3);
    std::string host = host_name(after.substr(0, after.find_first_of("#/?")));
    if (!host.empty()) want.host = std::move(host);
  }
  return want;
}

// Outside endpoints of the wanted methods and path, by method index.
std::vector<OutsideServer> external_servers(const MergedGraph& graph, const HttpWant& want) {
  struct Candidate {
    // Position in want.methods, kept so that the results can be ordered by method after filtering.
    std::size_t method_index;
    Confidence confidence;
    // One view per copy of the node; they point into the graph's cells and copy nothing.
    std::vector<CellPool> cells;
  };
  const std::string wanted = vesk_graph::resolvers::http::normalise_http_path(want.path);
  std::vector<std::pair<NodeId, Candidate>> candidates;
  // Stores positions, not pointers, because `candidates` may move its elements as it grows.
  std::unordered_map<NodeId, std::size_t> at;
  for (const RepoGraph& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      const auto k = repo.nav.kinds.find(node.id);
      if (k == repo.nav.kinds.end() || k->second != nk::ENDPOINT) continue;
      // A further copy of an accepted node only adds its cells. Method and confidence stay those
      // of the first copy, and the name is not checked again.
      if (const auto it = at.find(node.id); it != at.end()) {
        candidates[it->second].second.cells.emplace_back(node.cells);
        continue;
      }
      const auto q = repo.nav.qnames.find(node.id);
      if (q == repo.nav.qnames.end()) continue;
      const std::string_view base = vesk_code_domain::endpoint::split_owner(q->second).base;
      if (base.size() < ENDPOINT_PREFIX.size() || !base.starts_with(ENDPOINT_PREFIX)) continue;
      const std::string_view rest = base.substr(ENDPOINT_PREFIX.size());
      // The first colon ends the method, so a path with colons of its own stays whole:
      // "GET:/users/:id" splits into "GET" and "/users/:id".
      const std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view method = rest.substr(0, colon);
      const auto m = std::find_if(want.methods.begin(), want.methods.end(),
                                  [&](std::string_view w) { return equals_ascii_ci(w, method); });
      if (m == want.methods.end()) continue;
      // Both paths are normalised, so they are compared in the same form.
      if (vesk_graph::resolvers::http::normalise_http_path(rest.substr(colon + 1)) != wanted) continue;
      at.emplace(node.id, candidates.size());
      candidates.emplace_back(node.id, Candidate{static_cast<std::size_t>(m - want.methods.begin()),
                                                 node.confidence, {CellPool(node.cells)}});
    }
  }
  std::vector<std::pair<std::size_t, OutsideServer>> taken;
  for (auto& [id, c] : candidates) {
    // The cells of all copies are judged together: external provenance on one copy and a host on
    // another still combine into one server.
    auto hosts = pooled_hosts(c.cells);
    if (!hosts) continue;
    // One matching host is enough. An endpoint with no known host is dropped when the channel asks
    // for one, since none_of is true for an empty list.
    if (want.host && std::none_of(hosts->begin(), hosts->end(),
                                  [&](const std::string& h) { return host_name(h) == *want.host; }))
      continue;
    taken.emplace_back(c.method_index, OutsideServer{id, c.confidence, std::move(*hosts)});
  }
  // Stable, so endpoints of the same method stay in graph order.
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OutsideServer> out;
  for (auto& [index, server] : taken) out.push_back(std::move(server));
  return out;
}

absence::Answer<Server> http_answer(const MergedGraph& graph, const answers::LiveSet& live,
                                    std::string_view channel, std::string_view trimmed, const RouteMounts* mounts) {
  // The request is read from the trimmed text; `channel` is kept for the absence report.
  const HttpWant want = http_want(trimmed);
  const vesk_graph::resolvers::http::HttpRouteMatcher matcher(graph.repos, mounts);

  // 4. Routes, each kept with the first method and tier that met it.
  std::vector<Hit> hits;
  std::unordered_set<NodeId> hit_ids;
  for (std::string_view method : want.methods) {
    for (const auto& m : matcher.lookup(method, want.path)) {
      // A route that answers both GET and POST gives one hit, with the rule and confidence of the
      // GET lookup when the channel names no verb.
      if (hit_ids.insert(m.node).second) hits.push_back(Hit{m.node, m.rule, m.confidence});
    }
  }
  // Outside endpoints are gathered even when routes were hit, and their rows follow the routes.
  std::vector<Server> rows = servers(graph, live, hits, external_servers(graph, want));
  return absence::Answer<Server>::from_results(std::move(rows), [&] {
    // 8. The note names the request; 9. near misses: the other methods on
    //    the path, then every method on the parent path.
    const std::string request = want.verb ? fmt::format("`{} {}`", *want.verb, want.path)
                                          : fmt::format("`{}` under {}", want.path, "GET / POST / PUT / PATCH / DELETE");
    std::string note = matcher.empty() ? fmt::format("no route serves {}: the build holds no server ROUTE", request)
                                       : fmt::format("no route serves {} in this graph", request);
    IdList near;
    for (std::string_view method : DEFAULT_METHODS) {
      // With verb GET this leaves POST, PUT, PATCH and DELETE to try. Without a verb all defaults
      // were already looked up, so the loop adds nothing.
      if (std::find(want.methods.begin(), want.methods.end(), method) != want.methods.end()) continue;
      for (const auto& m : matcher.lookup(method, want.path)) near.add(m.node);
    }
    // "/users/7/" loses its last slash and then its last segment, so "/users" is looked up next.
    std::string_view parent = want.path;
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    // A cut at 0 means the path sits directly below the root, as "/users" does; the root itself is
    // not searched for near misses.
    if (const std::size_t cut = parent.rfind('/'); cut != std::string_view::npos && cut != 0) {
      parent = parent.substr(0, cut);
      for (std::string_view method : DEFAULT_METHODS) {
        for (const auto& m : matcher.lookup(method, parent)) near.add(m.node);
      }
    }
    return absence::unserved_channel(graph, channel, std::move(note), {"HTTP_CALLS", "HANDLED_BY"},
                                     suggestions_of(graph, near.ids()));
  });
}

}  // namespace

void Server::write(Writer& w) const {
  w.begin_object()
      .field("id", id.value)
      .field("qname", qname)
      .field("kind", kind)
      .field_or_null("repo", repo)
      .field_or_null("file", file)
      .field_or_null("line", line)
      .field("live", live)
      .field("match", match)
      .field("confidence", vesk_core::confidence_text(confidence))
      .key("handlers")
      .begin_array();
  for (const answers::Located& h : handlers) h.write(w);
  w.end_array().list("external_hosts", external_hosts).end_object();
}

// Needs a known verb, whitespace and some further text: "get  /users" gives GET and "/users",
// while "GET" alone or "getter x" gives none. The verb returned is the table's upper-case entry,
// not the caller's spelling. Leading whitespace makes the first word empty, so callers trim first.
std::optional<VerbSplit> split_verb(std::string_view text) {
  std::size_t cut = 0;
  // Byte length of the whitespace that ends the word. It can exceed one, so the rest starts at cut
  // + ws_len, not cut + 1.
  std::size_t ws_len = 0;
  while (cut < text.size() && (ws_len = ws::ws_len_at(text, cut)) == 0) ++cut;
  if (cut >= text.size()) return std::nullopt;
  const std::string_view word = text.substr(0, cut);
  const auto verb = std::find_if(VERBS.begin(), VERBS.end(), [&](std::string_view v) { return equals_ascii_ci(v, word); });
  if (verb == VERBS.end()) return std::nullopt;
  const std::string_view rest = ws::trim(text.substr(cut + ws_len));
  if (rest.empty()) return std::nullopt;
  return VerbSplit{*verb, rest};
}

// The mechanism word is matched without regard to ASCII case or surrounding whitespace; an unknown
// word gives an error text that lists the valid ones.
std::expected<Mechanism, std::string> mechanism_of(std::string_view channel, std::string_view mechanism) {
  const std::string_view m = ws::trim(mechanism);
  if (equals_ascii_ci(m, "queue")) return Mechanism::Queue;
  if (equals_ascii_ci(m, "http")) return Mechanism::Http;
  if (equals_ascii_ci(m, "auto")) {
    const std::string_view c = ws::trim(channel);
    // "/users" and "GET users" go to HTTP, and "orders.created" goes to the queue. A topic that
    // starts with a slash is therefore found only when the caller names the queue mechanism.
    return c.starts_with('/') || split_verb(c) ? Mechanism::Http : Mechanism::Queue;
  }
  return std::unexpected(fmt::format("unknown mechanism '{}'; valid: {}", m, "auto, http, queue"));
}

// Lists each matching node once, in graph order, with its topic: base name "queue_consumer:orders"
// gives "orders". Nodes without a recorded kind or name are skipped.
std::vector<QueueNode> queue_nodes(std::span<const RepoGraph> repos, vesk_core::NodeKindId kind,
                                   std::string_view prefix) {
  std::vector<QueueNode> out;
  std::unordered_set<NodeId> seen;
  for (const RepoGraph& repo : repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      const auto k = repo.nav.kinds.find(node.id);
      if (k == repo.nav.kinds.end() || k->second != kind) continue;
      const auto q = repo.nav.qnames.find(node.id);
      if (q == repo.nav.qnames.end()) continue;
      const std::string_view base = vesk_code_domain::endpoint::split_owner(q->second).base;
      // The prefix is tested before the id is marked as seen, so a copy whose name does not fit
      // cannot hide a later copy that does.
      if (!base.starts_with(prefix) || !seen.insert(node.id).second) continue;
      out.push_back(QueueNode{std::string(base.substr(prefix.size())), node.id, node.confidence});
    }
  }
  return out;
}

std::vector<Server> servers(const MergedGraph& graph, const answers::LiveSet& live, std::span<const Hit> hits,
                            std::span<const OutsideServer> outside) {
  // Returns before the edge scan, and in this case no live annotation line is logged either.
  if (hits.empty() && outside.empty()) return {};
  // 1. Handlers of the hits, each target once, in edge order.
  std::unordered_map<NodeId, std::vector<NodeId>> handlers;
  // Seeding the map with the hits lets the edge loop skip other sources with one lookup, and gives
  // a hit without handlers an empty list.
  for (const Hit& h : hits) handlers.try_emplace(h.id);
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::HANDLED_BY) continue;
    const auto it = handlers.find(e.from);
    // Searching the list itself, not a set, removes duplicates and keeps edge order.
    if (it != handlers.end() && std::find(it->second.begin(), it->second.end(), e.to) == it->second.end())
      it->second.push_back(e.to);
  }
  // 2. Rows: hits, then outside servers.
  const answers::Locator locator(graph);
  std::vector<Server> rows;
  // The returned reference is valid only until the next row is added, so each caller finishes with
  // it at once.
  auto row = [&](NodeId id, std::string match, Confidence confidence) -> Server& {
    answers::Located at = locator.locate(id);
    // The values go by position and must follow the member order of Server; handlers and external
    // hosts start empty and are filled by the loops below.
    return rows.emplace_back(Server{id, std::move(at.qname), std::move(at.kind), std::move(at.file), at.line,
                                    live.contains(id), std::move(match), confidence, {}, {},
                                    locator.repo_label(id)});
  };
  for (const Hit& h : hits) {
    Server& s = row(h.id, h.match, h.confidence);
    for (NodeId target : handlers[h.id]) s.handlers.push_back(locator.locate(target));
  }
  // Outside rows carry the match "external" and get hosts instead of handlers.
  for (const OutsideServer& o : outside) row(o.id, "external", o.confidence).external_hosts = o.hosts;
  // 3. The live annotation line.
  const auto live_rows = std::count_if(rows.begin(), rows.end(), [](const Server& s) { return s.live; });
  answers::log_live_annotate("serves", rows.size(), static_cast<std::size_t>(live_rows));
  return rows;
}

// The same rule as for pooled copies, applied to a single list of cells.
std::optional<std::vector<std::string>> external_hosts(std::span<const vesk_core::Cell> cells) {
  const std::array<CellPool, 1> pools{cells};
  return pooled_hosts(pools);
}

// Reduces the authority part of a URL to a comparable name: "user@Shop.:8080" becomes
// "Shop.:8080", then "Shop.", then "shop". Both the wanted host and the recorded hosts pass
// through here, so they compare equal despite case, port or a trailing dot.
std::string host_name(std::string_view text) {
  // The last "@" ends the user part, even if that part contains one itself.
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  // A colon marks a port only when digits alone follow it, so "shop:x" stays whole.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos && colon + 1 < text.size() &&
                                                 std::all_of(text.begin() + colon + 1, text.end(), [](char c) {
                                                   return c >= '0' && c <= '9';
                                                 }))
    text = text.substr(0, colon);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return vesk_code_domain::path_text::ascii_lower(text);
}

// Makes topics comparable across naming styles: "Orders/New-EU" and "orders.new_eu" both fold to
// "orders.new.eu". Only ASCII letters are lowered, and runs are not merged, so "a--b" gives
// "a..b".
std::string fold_topic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = ws::ws_len_at(text, i); n > 0) {
      out.push_back('.');
      // Steps over the full width of the whitespace, so a multi-byte space becomes one dot.
      i += n;
      continue;
    }
    const char c = text[i++];
    if (c == '-' || c == '/' || c == ':' || c == '_') {
      out.push_back('.');
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Runs the chosen lookup and logs one summary line, whether or not servers were found.
absence::Answer<Server> answer(const MergedGraph& graph, const answers::LiveSet& live, std::string_view channel,
                               Mechanism mechanism, const RouteMounts* mounts) {
  const std::string_view trimmed = ws::trim(channel);
  absence::Answer<Server> a = mechanism == Mechanism::Queue ? queue_answer(graph, live, channel, trimmed)
                                                            : http_answer(graph, live, channel, trimmed, mounts);
  // Distinct match names in row order, held as views into a.results, which stays unchanged until
  // the line is written.
  std::vector<std::string_view> matches;
  for (const Server& s : a.results) {
    if (std::find(matches.begin(), matches.end(), s.match) == matches.end()) matches.push_back(s.match);
  }
  vesk_core::diag::diag_line(fmt::format("[serves] mechanism={} channel='{}' servers={} match={}",
                                         mechanism == Mechanism::Queue ? "queue" : "http", trimmed,
                                         a.results.size(), matches.empty() ? "-" : fmt::format("{}", fmt::join(matches, ","))));
  return a;
}

std::expected<absence::Answer<Server>, std::string> serves_with_live(const MergedGraph& graph,
                                                                     const answers::LiveSet& live,
                                                                     std::string_view channel,
                                                                     std::string_view mechanism,
                                                                     const RouteMounts* mounts) {
  const auto m = mechanism_of(channel, mechanism);
  // An unknown mechanism is returned as the error before the graph is searched.
  if (!m) return std::unexpected(m.error());
  return answer(graph, live, channel, *m, mounts);
}

}  // namespace vesk_engine::serves
