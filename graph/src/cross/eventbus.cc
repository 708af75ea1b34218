// The event-bus resolver and its process grouping: emitters linked to the
// handlers of the same (folded) event key, across owning projects only when
// both run in one process or one side is a transport.
#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/manifest_labels.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/messaging.h"

namespace vesk_graph::resolvers::eventbus {

namespace {
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace uc = vesk_code_domain::unicode_case;
using vesk_code_domain::endpoint::split_owner;

// These are the same spellings ecosystem_of_manifest returns. Both sides of the package lookup in
// build_process_closure rely on that, so a new ecosystem has to be added in both places.
constexpr std::string_view ECOSYSTEMS[] = {"npm", "pypi", "cargo", "gomod", "rubygems", "composer"};

// Only the last path component counts and it must match exactly: "services/api/go.mod" gives
// "gomod". For an unlisted file the result is empty, and that project cannot be found by package
// name later.
std::optional<std::string_view> ecosystem_of_manifest(std::string_view manifest) {
  const std::size_t slash = manifest.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? manifest : manifest.substr(slash + 1);
  if (file == "go.mod") return "gomod";
  if (file == "Gemfile") return "rubygems";
  if (file == "setup.py" || file == "setup.cfg" || file == "pyproject.toml") return "pypi";
  if (file == "Cargo.toml") return "cargo";
  if (file == "package.json") return "npm";
  if (file == "composer.json") return "composer";
  return std::nullopt;
}

bool is_transport(std::span<const Cell> cells) {
  for (const Cell& c : cells) {
    // This is a plain text search, not a JSON parse: the field counts only when written without
    // spaces around the colon.
    if (c.kind == ct::ORIGIN && c.payload.kind == vesk_core::PayloadKind::Json &&
        c.payload.data.find("\"delivery\":\"transport\"") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// `owner` is a view into the graph's text, so entries must not outlive the graphs they were built
// from.
struct HandlerEntry {
  NodeId node;
  Confidence confidence;
  RepoId repo;
  std::optional<std::string_view> owner;
  bool transport = false;
};

// The raw event key and owner of an event node, or none.
std::optional<std::pair<std::string_view, std::optional<std::string_view>>> event_key(const RepoGraph& g, NodeId id,
                                                                                      std::string_view prefix) {
  // A node without a qualified name is left out altogether, even if it has a plain name. Callers
  // rely on this: after a result they may look up the qualified name without a check.
  auto q = g.nav.qnames.find(id);
  if (q == g.nav.qnames.end()) return std::nullopt;
  const auto split = split_owner(q->second);
  if (split.base.size() >= prefix.size() && split.base.starts_with(prefix)) {
    return std::make_pair(split.base.substr(prefix.size()), split.owner);
  }
  // Without the prefix the plain name serves as the key, but the owner still comes from the
  // qualified name.
  auto n = g.nav.names.find(id);
  if (n == g.nav.names.end()) return std::nullopt;
  return std::make_pair(std::string_view(n->second), split.owner);
}

}  // namespace

// Python package names are compared without regard to case or to the kind and number of
// separators: "Foo._Bar" becomes "foo-bar". Names of the other ecosystems are kept as written.
// Declarations and dependencies must both pass through here, or they would not meet.
std::string dep_name_key(std::string_view ecosystem, std::string_view name) {
  if (ecosystem != "pypi") return std::string(name);
  const std::string lower = uc::to_lower(name);
  std::string out;
  bool in_run = false;
  for (char c : lower) {
    if (c == '-' || c == '.' || c == '_') {
      if (!in_run) out.push_back('-');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

// Scans the text for the quoted field name and takes the first occurrence followed by a colon and
// a string, at whatever depth it lies. In {"a":"path","path":"x"} the first "path" is a value
// followed by a comma, so the scan moves on and returns "x".
std::optional<std::string> json_string_field(std::string_view json, std::string_view field) {
  std::string needle = "\"";
  needle.append(field);
  needle.push_back('"');
  std::size_t from = 0;
  while (true) {
    const std::size_t at = json.find(needle, from);
    if (at == std::string_view::npos) return std::nullopt;
    // The next search position is set before the checks, so each `continue` below makes progress
    // and the loop ends.
    from = at + 1;
    std::size_t i = at + needle.size();
    auto skip_ws = [&] {
      while (std::size_t n = vesk_code_domain::unicode_ws::ws_len_at(json, i)) i += n;
    };
    skip_ws();
    if (i >= json.size() || json[i] != ':') continue;
    ++i;
    skip_ws();
    if (i >= json.size() || json[i] != '"') continue;  // not a string here: look for a later occurrence
    auto value = vesk_code_domain::project_roots::json_string(json, i);
    // Once a string has started and cannot be read, the search stops rather than trying a later
    // occurrence.
    if (!value) return std::nullopt;
    return std::move(value->first);
  }
}

// Works in three steps: collect the projects each repository declares, turn package dependencies
// between them into path-to-path links, then walk those links. The result maps each project path
// to the set of starting projects that reach it.
ProcessClosure build_process_closure(std::span<const RepoGraph> repos) {
  using PackageKey = std::pair<std::string, std::string>;
  // One package name may be declared by several projects of a repository, so the value is a set of
  // paths and a dependency links to all of them.
  std::unordered_map<RepoId, std::map<PackageKey, std::set<std::string>>> declared;
  std::unordered_map<RepoId, std::map<std::string, std::string>> manifests;
  for (const RepoGraph& g : repos) {
    if (g.nav.kinds.empty()) continue;
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::PROJECT)) {
      const Cell* origin = nullptr;
      for (const Cell& c : node.cells) {
        if (c.kind == ct::ORIGIN && c.payload.kind == vesk_core::PayloadKind::Json) {
          origin = &c;
          break;
        }
      }
      if (!origin) continue;
      auto path = json_string_field(origin->payload.data, "path");
      // A project at the repository root, or one without a path, takes no part in the grouping.
      if (!path || path->empty() || *path == ".") continue;
      auto manifest = json_string_field(origin->payload.data, "manifest");
      if (!manifest) continue;
      const auto eco = ecosystem_of_manifest(*manifest);
      // A project without a label or a known ecosystem cannot be depended on by name, but its
      // manifest is still recorded below, so it can be the dependent side.
      if (auto label = json_string_field(origin->payload.data, "label"); label && eco) {
        declared[g.repo][{std::string(*eco), dep_name_key(*eco, *label)}].insert(*path);
      }
      std::string key;
      // "services/api/package.json" becomes "services::api::package.json", the form in which the
      // source node of a dependency edge is looked up further down.
      for (char c : *manifest) {
        if (c == '/') key.append("::");
        else key.push_back(c);
      }
      manifests[g.repo][key] = *path;
    }
  }
  ProcessClosure closure;
  if (declared.empty()) return closure;
  std::unordered_map<RepoId, std::map<std::string, std::set<std::string>>> local;
  for (const RepoGraph& g : repos) {
    auto d = declared.find(g.repo);
    auto m = manifests.find(g.repo);
    if (d == declared.end() || m == manifests.end()) continue;
    for (const Edge& e : g.edges) {
      if (e.category != ec::DEPENDS_ON) continue;
      auto tk = g.nav.kinds.find(e.to);
      if (tk == g.nav.kinds.end() || tk->second != nk::PACKAGE_DEP) continue;
      auto tq = g.nav.qnames.find(e.to);
      if (tq == g.nav.qnames.end() || !std::string_view(tq->second).starts_with("package:")) continue;
      // Skips the 8 characters of "package:". From "package:npm:core" the first colon then
      // separates the ecosystem "npm" from the name "core"; later colons stay in the name.
      const std::string_view rest = std::string_view(tq->second).substr(8);
      const std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view eco = rest.substr(0, colon);
      if (std::find(std::begin(ECOSYSTEMS), std::end(ECOSYSTEMS), eco) == std::end(ECOSYSTEMS)) continue;
      // Only packages declared in the same repository are found, so external libraries drop out
      // here and do not join two projects that merely use the same one.
      auto decl = d->second.find({std::string(eco), dep_name_key(eco, rest.substr(colon + 1))});
      if (decl == d->second.end()) continue;
      auto sq = g.nav.qnames.find(e.from);
      if (sq == g.nav.qnames.end()) continue;
      auto p = m->second.find(sq->second);
      if (p == m->second.end()) continue;
      for (const std::string& dep : decl->second) {
        // A project that depends on its own package adds no link.
        if (dep != p->second) local[g.repo][p->second].insert(dep);
      }
    }
  }
  for (const auto& [repo, deps] : local) {
    auto& roots = closure[repo];
    // A breadth-first walk from each project that has a local dependency. With app using lib and
    // lib using util, app is reached from {app}, lib from {app, lib} and util from {app, lib}.
    for (const auto& [start, _] : deps) {
      // The start counts as reached from itself, and the visited set also stops the walk on
      // circular dependencies.
      std::set<std::string> visited{start};
      std::deque<std::string> queue{start};
      while (!queue.empty()) {
        const std::string cur = std::move(queue.front());
        queue.pop_front();
        auto it = deps.find(cur);
        if (it == deps.end()) continue;
        for (const std::string& next : it->second) {
          if (visited.insert(next).second) queue.push_back(next);
        }
      }
      for (const std::string& r : visited) roots[r].insert(start);
    }
  }
  return closure;
}

// Two projects share a process when some starting project reaches both. The closure is built on
// the first call and kept, so `repos_` must still be alive then. A repository or project missing
// from the closure gives false.
bool LazyProcess::shares_process(RepoId repo, std::string_view a, std::string_view b) {
  if (!closure_) closure_ = build_process_closure(repos_);
  auto r = closure_->find(repo);
  if (r == closure_->end()) return false;
  auto ra = r->second.find(std::string(a));
  auto rb = r->second.find(std::string(b));
  if (ra == r->second.end() || rb == r->second.end()) return false;
  for (const std::string& root : ra->second) {
    if (rb->second.contains(root)) return true;
  }
  return false;
}

// Folds type-like names only: "OrderCreatedEvent" becomes "ordercreated", while a key that starts
// with a lower-case letter, such as "order.created", comes back unchanged.
std::string normalise_event_key(std::string_view key) {
  if (key.empty()) return std::string(key);
  const auto first = uc::decode(key, 0);
  if (!first.valid || !uc::is_uppercase(first.cp)) return std::string(key);
  for (std::size_t i = 0; i < key.size();) {
    const auto d = uc::decode(key, i);
    if (!d.valid) return std::string(key);
    // One character that is not a letter, digit or underscore marks the key as something other
    // than a type name, so "Order.Created" keeps its case.
    if (d.cp != U'_' && !uc::is_alphabetic(d.cp) && !uc::is_numeric(d.cp)) return std::string(key);
    i += d.len;
  }
  std::string lower = uc::to_lower(key);
  const std::string_view l = lower;
  // The suffix goes only when more than 2 bytes remain: "OrderEvents" becomes "order", but
  // "MyEvent" would leave just "my" and so stays "myevent".
  if (l.ends_with("events") && l.size() - 6 > 2) lower.resize(l.size() - 6);
  else if (l.ends_with("event") && l.size() - 5 > 2) lower.resize(l.size() - 5);
  return lower;
}

// All handlers are indexed before the first emitter is looked up, since an emitter may be linked
// to handlers in a repository that comes later in the list.
void EventBusResolver::resolve(MergedGraph& graph) {
  std::unordered_map<std::string, std::vector<HandlerEntry>> index;
  std::uint64_t prefixed = 0, by_name = 0;
  bool owner_seen = false;
  for (const RepoGraph& g : graph.repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::EVENT_HANDLER)) {
      auto key = event_key(g, node.id, "event_handle:");
      if (!key) continue;
      const std::string& q = g.nav.qnames.at(node.id);
      if (q.size() >= 13 && q.starts_with("event_handle:")) ++prefixed;
      else ++by_name;
      if (key->second) owner_seen = true;
      index[normalise_event_key(key->first)].push_back(
          HandlerEntry{node.id, node.confidence, g.repo, key->second, is_transport(node.cells)});
    }
  }
  RuleTally tally("eventbus", {"exact", "folded", "same_process"});
  std::uint64_t exact = 0, folded = 0, same_owner = 0, unowned = 0, transport = 0, same_process = 0, dropped = 0;
  // Building the closure reads each repository's projects and edges, so it waits until a pair
  // really needs the answer.
  LazyProcess process(graph.repos);
  for (const RepoGraph& g : graph.repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::EVENT_EMITTER)) {
      auto key = event_key(g, node.id, "event_emit:");
      if (!key) continue;
      const std::string norm = normalise_event_key(key->first);
      auto hit = index.find(norm);
      if (hit == index.end()) continue;
      const auto owner = key->second;
      if (owner) owner_seen = true;
      const bool emitter_transport = is_transport(node.cells);
      // This compares the emitter's key with its own folded form; the handler's spelling does not
      // matter. An emitter "OrderCreated" therefore counts as folded even when the handler has the
      // same name.
      const bool is_exact = norm == key->first;
      for (const HandlerEntry& h : hit->second) {
        bool in_process = false;
        // The order of these tests decides the outcome: same project first, then a transport on
        // either side, and only then the refusal across repositories and the process test within
        // one. The owner tag alone is not enough, because two repositories can use the same
        // project path.
        if (owner && h.owner) {
          if (*owner == *h.owner && g.repo == h.repo) {
            ++same_owner;
          } else if (emitter_transport || h.transport) {
            ++transport;
          } else if (g.repo != h.repo) {
            ++dropped;
            continue;
          } else if (process.shares_process(g.repo, *owner, *h.owner)) {
            ++same_process;
            in_process = true;
          } else {
            ++dropped;
            continue;
          }
        } else {
          // With an owner missing on either side there is nothing to compare, so the pair is
          // accepted.
          ++unowned;
        }
        ++(is_exact ? exact : folded);
        // A pair accepted through a shared process is credited to that rule, yet it still counts
        // as exact or folded above, so those two counters add up to the number of edges.
        const std::string_view rule = in_process ? "same_process" : is_exact ? "exact" : "folded";
        graph.cross_edges.push_back(Edge{node.id, h.node, ec::EVENT_FLOWS, weaker(node.confidence, h.confidence), {}}
                                        .with_cell(tally.cell(rule)));
      }
    }
  }
  tally.report();
  if (exact + folded > 0 || by_name > 0) {
    vesk_core::diag::diag_line(
        fmt::format("[eventbus] {} pairs (exact={} type-folded={}); handlers indexed: prefixed={} by-name={}",
                    exact + folded, exact, folded, prefixed, by_name));
  }
  if (owner_seen) {
    vesk_core::diag::diag_line(fmt::format(
        "[eventbus-owner] same-owner={} unowned-side={} transport={} same-process={} cross-owner-dropped={}",
        same_owner, unowned, transport, same_process, dropped));
  }
}

}  // namespace vesk_graph::resolvers::eventbus
