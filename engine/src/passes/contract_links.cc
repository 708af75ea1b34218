/*
 * Reads contract operations out of documentation nodes and joins them to the code nodes that
 * answer them. A first walk over all repositories sorts the operations into HTTP and channel ones.
 * Channel operations are then looked up by topic in an index of queue nodes, and HTTP operations
 * by method and path through a route matcher narrowed to the document's repository and project.
 * The new edges wait in local vectors and join the graph at the very end, after both lookups have
 * finished reading it. Looser matches are linked as well, but with a confidence of at most Medium.
 */
#include "passes/contract_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/frame.h"
#include "vesk/graph/cross/http_routes.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
namespace ev = vesk_code_domain::evidence;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_core::json_dom::Value;
using vesk_graph::resolvers::weaker;

// One HTTP operation of a contract. raw_path is a second spelling, tried when path finds no route.
// Without a file the operation cannot be tied to a project, so it is matched against its whole
// repository.
struct ContractOp {
  NodeId node;
  std::string method;  // upper case
  std::string path;
  std::optional<std::string> raw_path;
  vesk_core::RepoId repo;           // the repository of the document
  std::optional<std::string> file;  // the document holding the operation
};

// One message operation of a contract. The channel keeps its slashes here, and they are trimmed
// when the topic is looked up.
struct ChannelOp {
  NodeId node;
  std::string channel;  // as written
  bool publish = false;
};

using TopicNodes = std::unordered_map<std::string, std::vector<std::pair<NodeId, Confidence>>>;

// Queue nodes by topic, with outer slashes trimmed from the key. Several nodes may share a topic,
// and each brings its own confidence for the edge.
struct QueueSides {
  TopicNodes producers;
  TopicNodes consumers;
};

// Returns a view into the argument. "/orders/new/" gives "orders/new", and a text of slashes alone
// gives an empty view, which callers treat as no topic.
std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The first member of that name; repeated keys do not override it.
const Value* member(const Value& obj, std::string_view key) {
  for (const auto& [k, v] : obj.members)
    if (k == key) return &v;
  return nullptr;
}

// Null stands both for a missing member and for one that is not a string. The pointer leads into
// the parsed object, so that object must outlive it.
const std::string* string_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  return v && v->kind == Value::Kind::String ? &v->text : nullptr;
}

// Expects upper case, so read_operation() converts the method before asking.
bool is_contract_method(std::string_view upper) {
  for (std::string_view m : {"GET", "PUT", "HEAD", "POST", "TRACE", "PATCH", "DELETE", "OPTIONS"})
    if (upper == m) return true;
  return false;
}

// Reads the node's contract object into at most one operation.
void read_operation(const vesk_core::Node& node, vesk_core::RepoId repo, std::vector<ContractOp>& ops,
                    std::vector<ChannelOp>& channels) {
  // The first JSON ORIGIN cell decides. If it is not a contract, later ones are not tried.
  const vesk_core::Cell* origin = nullptr;
  for (const auto& c : node.cells)
    if (c.kind == vesk_core::cell_type::ORIGIN && c.payload.kind == vesk_core::PayloadKind::Json) {
      origin = &c;
      break;
    }
  // A plain text search spares the JSON parse for sections that cannot be contracts. The
  // provenance member is still checked below, since the word may stand elsewhere in the payload.
  if (!origin || origin->payload.data.find("\"contract\"") == std::string::npos) return;
  auto parsed = vesk_core::json_dom::parse(origin->payload.data);
  if (!parsed || parsed->kind != Value::Kind::Object) return;
  const std::string* provenance = string_member(*parsed, "provenance");
  if (!provenance || *provenance != "contract") return;
  // The mere presence of a method makes this an HTTP operation. If the method or path is not a
  // string, the node is dropped and not read as a channel operation.
  if (member(*parsed, "method")) {
    const std::string* method = string_member(*parsed, "method");
    const std::string* path = string_member(*parsed, "path");
    if (!method || !path) return;
    std::string upper = *method;
    // Converts ASCII letters only, which is enough for the method names accepted below.
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!is_contract_method(upper)) return;
    const std::string* raw = string_member(*parsed, "raw_path");
    std::optional<std::string> file;
    // Stops at the first POSITION cell that yields a file. If none does, file stays empty and the
    // project test is skipped later.
    for (const auto& c : node.cells)
      if (c.kind == vesk_core::cell_type::POSITION && (file = vesk_engine::services::json_file(c.payload))) break;
    ops.push_back(ContractOp{node.id, std::move(upper), *path, raw ? std::optional<std::string>(*raw) : std::nullopt,
                             repo, std::move(file)});
    return;
  }
  const std::string* action = string_member(*parsed, "action");
  const std::string* channel = string_member(*parsed, "channel");
  // A channel made of slashes alone has no topic to look up.
  if (!action || !channel || trim_slashes(*channel).empty()) return;
  if (*action == "publish" || *action == "subscribe")
    channels.push_back(ChannelOp{node.id, *channel, *action == "publish"});
}

QueueSides queue_sides(const vesk_graph::types::MergedGraph& graph) {
  static constexpr std::string_view kProducer = "queue_producer:";
  static constexpr std::string_view kConsumer = "queue_consumer:";
  QueueSides sides;
  for (const auto& repo : graph.repos) {
    const vesk_graph::types::NodeKinds kinds(repo);
    for (std::size_t p = 0; p < repo.nodes.size(); ++p) {
      const auto& node = repo.nodes[p];
      const auto k = kinds.at(p);
      if (!k || (*k != nk::QUEUE_PRODUCER && *k != nk::QUEUE_CONSUMER)) continue;
      auto q = repo.nav.qnames.find(node.id);
      if (q == repo.nav.qnames.end()) continue;
      const bool producer = *k == nk::QUEUE_PRODUCER;
      // The owner suffix is cut off, so queue nodes of different projects meet under one topic.
      const std::string_view base = vesk_code_domain::endpoint::split_owner(q->second).base;
      // The name must carry the prefix that fits the node's kind, or the node is left out.
      if (!base.starts_with(producer ? kProducer : kConsumer)) continue;
      // Both prefixes are 15 characters long, so the producer's length serves for either. Changing
      // one of them alone would cut consumer topics in the wrong place.
      const std::string_view rest = base.substr(kProducer.size());
      // The name records that the topic is not known, so the rest of it must not be matched as
      // one.
      if (rest.starts_with("unresolved:")) continue;
      const std::string_view topic = trim_slashes(rest);
      if (topic.empty()) continue;
      (producer ? sides.producers : sides.consumers)[std::string(topic)].emplace_back(node.id, node.confidence);
    }
  }
  return sides;
}

// Which routes implement a contract. A document describes its own service:
// only routes of its own repository answer it, and in a repository of
// several projects (routes named with a " @dir" owner) only a route of the
// document's project; a route outside every project answers a document
// outside every project. A document without a file keeps every route of its
// repository. The scope narrows the lookup itself, so a route out of scope
// never hides a looser match of one in scope.
class ContractScope {
 public:
  // Notes the owner of each route that has one and the distinct owner directories of each
  // repository. Routes without an owner are absent from owner_of_, which answers() takes to mean
  // outside every project.
  explicit ContractScope(const vesk_graph::types::MergedGraph& graph) : matcher_(graph.repos) {
    for (const auto& repo : graph.repos) {
      for (const auto& node : vesk_graph::types::nodes_of_kind(repo, nk::ROUTE)) {
        const auto q = repo.nav.qnames.find(node.id);
        if (q == repo.nav.qnames.end()) continue;
        const auto owner = vesk_code_domain::endpoint::split_owner(q->second).owner;
        if (!owner) continue;
        owner_of_.emplace(node.id, *owner);
        auto& dirs = dirs_[repo.repo];
        if (std::find(dirs.begin(), dirs.end(), *owner) == dirs.end()) dirs.push_back(*owner);
      }
    }
  }

  // The routes answering the operation at (its method, `path`), in match order.
  std::vector<vesk_graph::resolvers::http::RouteMatch> lookup(const ContractOp& op, std::string_view path) const {
    return matcher_.lookup(op.method, path, [&](const vesk_graph::resolvers::http::RouteTarget& t) {
      return t.repo == op.repo && answers(t.node, op);
    });
  }

 private:
  // Take a repository whose only project directory is "src/A". A document at "src/A/api.json"
  // accepts routes owned by "src/A" and refuses routes without an owner. A document at
  // "docs/api.json" does the reverse.
  bool answers(NodeId route, const ContractOp& op) const {
    const auto dirs = dirs_.find(op.repo);
    // Without a document file or any owned route there is nothing to tell projects apart, and the
    // repository test in lookup() is enough.
    if (!op.file || dirs == dirs_.end()) return true;
    const auto in = [&](std::string_view dir) { return vesk_core::path_at_or_below(*op.file, dir); };
    if (const auto it = owner_of_.find(route); it != owner_of_.end()) return in(it->second);
    return std::none_of(dirs->second.begin(), dirs->second.end(), in);
  }

  const vesk_graph::resolvers::http::HttpRouteMatcher matcher_;
  // Owners are kept as views, so the graph's names must not change while a scope exists. This is
  // one reason why the edges are appended later.
  std::unordered_map<NodeId, std::string_view> owner_of_;
  std::unordered_map<vesk_core::RepoId, std::vector<std::string_view>> dirs_;
};

}  // namespace

void link_contract_routes(vesk_graph::types::MergedGraph& graph) {
  std::vector<ContractOp> ops;
  std::vector<ChannelOp> channels;
  for (const auto& repo : graph.repos) {
    if (repo.nav.kinds.empty()) continue;
    for (const auto& node : vesk_graph::types::nodes_of_kind(repo, nk::DOC_SECTION))
      read_operation(node, repo.repo, ops, channels);
  }

  std::vector<Edge> channel_edges;
  std::string channel_line;
  // The queue index covers every repository, so it is built only when a contract declares a
  // channel.
  if (!channels.empty()) {
    const QueueSides sides = queue_sides(graph);
    const vesk_core::Cell same_cell = ev::Evidence::make("pass:contract_channel").with_rule("same_side").to_cell();
    const vesk_core::Cell other_cell = ev::Evidence::make("pass:contract_channel").with_rule("other_side").to_cell();
    std::uint64_t paired = 0, crossed = 0, unmatched = 0;
    for (const ChannelOp& op : channels) {
      const std::string topic(trim_slashes(op.channel));
      const TopicNodes& same = op.publish ? sides.producers : sides.consumers;
      const TopicNodes& other = op.publish ? sides.consumers : sides.producers;
      const auto* list = &same;
      bool crossing = false;
      auto it = same.find(topic);
      // The opposite side is searched only if the operation's own side has no node for the topic.
      // A topic with both producers and consumers is therefore linked to one side, not both.
      if (it == same.end()) {
        it = other.find(topic);
        list = &other;
        crossing = true;
      }
      // The iterator must be compared with the end of the map it came from, which is why list
      // follows the switch to the other side.
      if (it == list->end()) {
        ++unmatched;
        continue;
      }
      ++paired;
      if (crossing) ++crossed;
      for (const auto& [id, conf] : it->second)
        channel_edges.push_back(Edge{op.node, id, vesk_core::edge_category::DOCUMENTS,
                                     crossing ? weaker(conf, Confidence::Medium) : conf,
                                     {crossing ? other_cell : same_cell}});
    }
    // The text is kept back so that the line for HTTP operations, printed further down, comes
    // first.
    channel_line = fmt::format("[contract-link] channels={} paired={} crossed={} unmatched={} edges={}",
                                           channels.size(), paired, crossed, unmatched, channel_edges.size());
  }

  std::vector<Edge> route_edges;
  if (!ops.empty()) {
    ContractScope scope(graph);
    const vesk_core::Cell exact_cell = ev::Evidence::make("pass:contract_link").with_rule("exact").to_cell();
    const vesk_core::Cell prefix_cell = ev::Evidence::make("pass:contract_link").with_rule("prefix").to_cell();
    std::uint64_t exact = 0, prefix = 0, unmatched = 0;
    for (const ContractOp& op : ops) {
      auto found = scope.lookup(op, op.path);
      bool by_raw = false;
      // The raw spelling is tried only if it differs, since the same path would fail again. A hit
      // found this way counts as a prefix match even when the matcher calls it exact.
      if (found.empty() && op.raw_path && *op.raw_path != op.path) {
        found = scope.lookup(op, *op.raw_path);
        by_raw = true;
      }
      if (found.empty()) {
        ++unmatched;
        continue;
      }
      // The first match sets the rule for the entire list, so one operation's edges share the same
      // evidence and the same treatment of confidence.
      const bool is_exact = !by_raw && found.front().exact;
      ++(is_exact ? exact : prefix);
      std::unordered_set<NodeId> linked;
      for (const auto& m : found) {
        // The matcher may return a node more than once. The first match is kept, with its
        // confidence.
        if (!linked.insert(m.node).second) continue;
        route_edges.push_back(Edge{op.node, m.node, vesk_core::edge_category::DOCUMENTS,
                                   is_exact ? m.confidence : weaker(m.confidence, Confidence::Medium),
                                   {is_exact ? exact_cell : prefix_cell}});
      }
    }
    vesk_core::diag::diag_line(fmt::format("[contract-link] ops={} exact={} prefix={} unmatched={} edges={}", ops.size(),
                                           exact, prefix, unmatched, route_edges.size()));
  }

  if (!channel_line.empty()) vesk_core::diag::diag_line(channel_line);
  for (Edge& e : channel_edges) graph.cross_edges.push_back(std::move(e));
  for (Edge& e : route_edges) graph.cross_edges.push_back(std::move(e));
}

}  // namespace vesk_engine::passes
