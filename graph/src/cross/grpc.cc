// The gRPC resolver: clients and servers paired with the services they call
// or implement, choosing among packages by the client's own package, its
// proto imports and, for clients, the hosts its call sites name.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/rpc.h"

namespace vesk_graph::resolvers::grpc {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::RpcPackageCell;
using vesk_code_domain::endpoint::split_owner;

constexpr std::string_view SERVICE_PREFIX = "grpc:";
constexpr std::string_view CLIENT_PREFIX = "grpc_client:";
constexpr std::string_view SERVER_PREFIX = "grpc_server:";

using Tokens = std::vector<std::string_view>;

// Folds only ASCII letters; other bytes must be equal, and texts of different length fail at once.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether `needle` occurs as a contiguous run inside one of the token lists.
bool occurs_in(const Tokens& needle, const std::vector<Tokens>& lists, bool fold) {
  // A package text without a single word would otherwise match each list, so an empty run counts
  // as absent.
  if (needle.empty()) return false;
  for (const Tokens& hay : lists) {
    if (hay.size() < needle.size()) continue;
    // The run must be unbroken: tokens {user, v1} are found in {gen, user, v1, client} at position
    // 1, but not in {user, gen, v1}.
    for (std::size_t s = 0; s + needle.size() <= hay.size(); ++s) {
      bool ok = true;
      for (std::size_t k = 0; k < needle.size() && ok; ++k) {
        ok = fold ? ascii_ieq(hay[s + k], needle[k]) : hay[s + k] == needle[k];
      }
      if (ok) return true;
    }
  }
  return false;
}

// Score of one package value against one import list: 1 by a language
// package option, 2 by the proto package itself, none otherwise.
std::optional<int> score(const std::optional<std::string>& p, const std::vector<GrpcTarget>& targets,
                         const std::vector<Tokens>& lists) {
  for (const GrpcTarget& t : targets) {
    // Two unset packages compare equal here, so declarations without a package can still score
    // through their language options.
    if (t.package != p) continue;
    if (t.go_package) {
      std::string_view go = *t.go_package;
      // A Go package option may carry an alias after a semicolon, as in "gen/user;userpb"; only
      // the import path before it is matched. Without a semicolon the whole text is kept.
      go = go.substr(0, go.find(';'));
      if (occurs_in(path_tokens(go), lists, false)) return 1;
    }
    if (t.java_package && occurs_in(path_tokens(*t.java_package), lists, false)) return 1;
    if (t.csharp_namespace && occurs_in(path_tokens(*t.csharp_namespace), lists, false)) return 1;
  }
  // Reached only after the language options of each declaration in this package have failed. Case
  // is ignored because generated names often change it: "user.v1" is found in an import of
  // "User.V1".
  if (p && occurs_in(path_tokens(*p), lists, true)) return 2;
  return std::nullopt;
}

struct Counters {
  std::uint64_t services = 0, qualified = 0, clients = 0, dropped_ambiguous = 0, narrowed_package = 0,
                narrowed_host = 0, impls_matched = 0, unmatched = 0;
};

using ServiceIndex = std::unordered_map<std::string, std::vector<GrpcTarget>>;

struct ServiceLookup {
  ServiceIndex index;
  // The most "."-separated segments of any key: a longer candidate cannot
  // be a key, so a hostile text of many segments costs no more than that.
  std::size_t max_segments = 0;

  void add(std::string key, const GrpcTarget& t) {
    // The segments are counted before the next line moves the key away. "user.v1.Users" raises the
    // maximum to at least 3.
    max_segments = std::max<std::size_t>(max_segments, 1 + static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')));
    index[std::move(key)].push_back(t);
  }

  // The entry and package of the first candidate key (in the order of
  // grpc_candidate_keys) that has a non-empty entry.
  std::optional<std::pair<const std::vector<GrpcTarget>*, std::optional<std::string>>> find(
      std::string_view text) const {
    std::vector<std::string_view> segs;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '.') continue;
      // Empty segments are skipped, so leading, trailing or doubled dots do not affect the lookup.
      if (i > start) segs.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    auto join = [&](std::size_t n) {
      std::string s;
      for (std::size_t k = 0; k < n; ++k) {
        if (k) s.push_back('.');
        s.append(segs[k]);
      }
      return s;
    };
    auto entry = [&](const std::string& key) -> const std::vector<GrpcTarget>* {
      auto it = index.find(key);
      return it != index.end() && !it->second.empty() ? &it->second : nullptr;
    };
    // Tries the longest prefix first and then shorter ones, so "user.v1.Users.Get" finds
    // "user.v1.Users" before anything less specific. `i` is unsigned, and the test against 1 ends
    // the loop before it could wrap.
    for (std::size_t i = std::min(segs.size(), max_segments); i >= 1; --i) {
      if (const auto* e = entry(join(i))) return std::make_pair(e, std::optional<std::string>());
    }
    // The last resort: "shop.v2.Users" is looked up as plain "Users", and "shop.v2" is handed back
    // as the client's package so that pick_targets can choose by it.
    if (segs.size() >= 2) {
      if (const auto* e = entry(std::string(segs.back()))) return std::make_pair(e, std::optional(join(segs.size() - 1)));
    }
    return std::nullopt;
  }
};

bool one_package(const std::vector<const GrpcTarget*>& refs) {
  for (const GrpcTarget* t : refs) {
    // An empty list passes as one package, and front() is not touched in that case.
    if (t->package != refs.front()->package) return false;
  }
  return true;
}

// Where a client or server lies: its repository and its project, when some
// declaration lies in that project too (`owner` is then that project's id).
struct CodeScope {
  RepoId repo;
  std::optional<host::OwnerId> owner;
  bool owner_known = true;  // false: a project no declaration lies in
};

// How near a declaration lies to the code that calls or implements it: in
// its own project (or its own repository, outside every project), in its
// repository outside every project (a folder of shared protos), or elsewhere
// (another project's copy, another repository's).
int nearness(const GrpcTarget& t, const CodeScope& code) {
  // A declaration found in several places has no single project to measure from, so it ranks as
  // far even within the same repository.
  if (t.repo != code.repo || t.owner_ambiguous) return 2;
  // Two unset owners are equal, which is how code and declaration both outside a project get 0.
  // Code tagged with an unknown project is kept out of this case by `owner_known`.
  if (code.owner_known && t.owner == code.owner) return 0;
  return t.owner ? 2 : 1;
}

// Keeps the nearest of several declarations of one service; true when some
// were dropped. A copy of a .proto declares the service without serving it,
// so the declaration beside the code stands for it.
bool keep_nearest(std::vector<const GrpcTarget*>& refs, const CodeScope& code) {
  // A lone declaration is kept however far away it is. With more, at least one survives, because
  // `best` is the distance of some entry; when all are equally near, nothing goes and the result
  // is false.
  if (refs.size() < 2) return false;
  int best = 2;
  for (const GrpcTarget* t : refs) best = std::min(best, nearness(*t, code));
  return std::erase_if(refs, [&](const GrpcTarget* t) { return nearness(*t, code) != best; }) != 0;
}

}  // namespace

// Splits on everything but letters, digits and underscores, so paths, dotted names and import
// texts become comparable: "gen/user.v1" gives gen, user, v1. The tokens are views, so `text` must
// outlive them.
std::vector<std::string_view> path_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The loop runs one step past the last character so that a token at the end of the text is
  // closed as well.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The cast is required: passing a negative char to std::isalnum is undefined.
    const bool word = i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_');
    if (word) continue;
    if (i > start) out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// Lists the keys in the order ServiceLookup::find tries them, without its length limit: "a.b.C"
// gives "a.b.C", "a.b", "a", and then "C" with package "a.b". A change to one order has to be made
// in the other too.
std::vector<Candidate> grpc_candidate_keys(std::string_view text) {
  std::vector<std::string_view> segs;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') continue;
    if (i > start) segs.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  std::vector<Candidate> out;
  auto join = [&](std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) s.push_back('.');
      s.append(segs[k]);
    }
    return s;
  };
  for (std::size_t i = segs.size(); i >= 1; --i) out.push_back(Candidate{join(i), std::nullopt});
  if (segs.size() >= 2) out.push_back(Candidate{std::string(segs.back()), join(segs.size() - 1)});
  return out;
}

// Chooses by package among declarations that share a key. There are three outcomes: everything,
// when there is no choice to make; a narrowed list; or ambiguous, when the packages differ and
// nothing singles one out.
TargetPick pick_targets(const std::vector<GrpcTarget>& targets, const std::optional<std::string>& client_package,
                        const EvidenceList& evidence) {
  std::vector<std::optional<std::string>> values;
  for (const GrpcTarget& t : targets) values.push_back(t.package);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  // With one distinct package, or none set anywhere, all targets are returned even if the client
  // names another package.
  if (values.size() < 2) return PickAll{};

  std::vector<std::optional<std::string>> selected;
  // A package from the client's own text settles the matter: the imports are not consulted, and a
  // package no target has makes the pick ambiguous.
  if (client_package) {
    if (std::find(values.begin(), values.end(), client_package) != values.end()) selected.push_back(client_package);
  } else {
    // Each import list votes on its own, so a client whose cells import two packages can end up
    // with the targets of both.
    for (const auto& imports : evidence) {
      std::vector<Tokens> lists;
      for (const std::string& imp : imports) lists.push_back(path_tokens(imp));
      std::optional<int> best;
      std::size_t best_at = 0, best_count = 0;
      for (std::size_t v = 0; v < values.size(); ++v) {
        auto s = score(values[v], targets, lists);
        if (!s) continue;
        // The lower score wins: if "user.v1" scores 2 and "user.v2" scores 1, the second is taken.
        // If both score 1, this list gives no vote.
        if (!best || *s < *best) {
          best = s;
          best_at = v;
          best_count = 1;
        } else if (*s == *best) {
          ++best_count;
        }
      }
      if (best && best_count == 1 &&
          std::find(selected.begin(), selected.end(), values[best_at]) == selected.end()) {
        selected.push_back(values[best_at]);
      }
    }
  }
  if (selected.empty()) return PickAmbiguous{};
  PickNarrowed chosen;
  for (const GrpcTarget& t : targets) {
    // The picks point into `targets`, so that vector must not change while they are in use. The
    // resolver fills its index completely before the first pick.
    if (std::find(selected.begin(), selected.end(), t.package) != selected.end()) chosen.push_back(&t);
  }
  return chosen;
}

std::vector<RpcPackageCell> rpc_package_cells(std::span<const Cell> cells) {
  std::vector<RpcPackageCell> out;
  for (const Cell& c : cells) {
    if (c.kind != ct::RPC_PACKAGE || c.payload.kind != vesk_core::PayloadKind::Json) continue;
    // A cell whose text does not parse is passed over, and the other cells still count.
    if (auto r = RpcPackageCell::parse(c.payload.data)) out.push_back(std::move(*r));
  }
  return out;
}

// Keeps the imports of each cell as a separate list, because pick_targets lets each list vote by
// itself. Cells without imports add nothing.
EvidenceList client_evidence(std::span<const Cell> cells) {
  EvidenceList out;
  for (RpcPackageCell& r : rpc_package_cells(cells)) {
    if (!r.imports.empty()) out.push_back(std::move(r.imports));
  }
  return out;
}

// The order of the passes matters: services fill the index and the owner ids, client hits are
// gathered, servers mark the declarations they implement, and only then are clients linked, since
// they prefer marked declarations.
void GrpcStackResolver::resolve(MergedGraph& graph) {
  const auto& repos = graph.repos;
  const host::ProjectFiles files = host::ProjectFiles::of(repos);
  host::Owners owners;
  ServiceLookup index;
  RuleTally tally("grpc", {"all", "narrowed", "host", "server_all", "server_narrowed"});
  Counters n;
  // Built when a client first needs host narrowing and then reused, so a graph without such a
  // client does not pay for it.
  std::optional<host::AliasIndex> aliases;

  // Nodes of one kind that have a qualified name, graphs and nodes in order.
  auto each = [&](NodeKindId kind, auto&& fn) {
    for (const RepoGraph& g : repos) {
      if (g.nav.kinds.empty() || g.nav.qnames.empty()) continue;
      for (const auto& node : vesk_graph::types::nodes_of_kind(g, kind)) {
        auto q = g.nav.qnames.find(node.id);
        if (q == g.nav.qnames.end()) continue;
        fn(g, node, std::string_view(q->second));
      }
    }
  };

  each(nk::GRPC_SERVICE, [&](const RepoGraph& g, const vesk_core::Node& node, std::string_view q) {
    if (q.size() < SERVICE_PREFIX.size() || !q.starts_with(SERVICE_PREFIX)) return;
    ++n.services;
    // A copy declared in a project of its own carries that project's tag.
    const std::string_view s = split_owner(q.substr(SERVICE_PREFIX.size())).base;
    GrpcTarget t;
    bool first = true;
    // The first readable cell sets the package and all options. Later cells only fill language
    // options still unset, and their package is not used.
    for (RpcPackageCell& r : rpc_package_cells(node.cells)) {
      if (first) {
        t.package = std::move(r.package);
        t.go_package = std::move(r.go_package);
        t.java_package = std::move(r.java_package);
        t.csharp_namespace = std::move(r.csharp_namespace);
        first = false;
        continue;
      }
      if (!t.go_package) t.go_package = std::move(r.go_package);
      if (!t.java_package) t.java_package = std::move(r.java_package);
      if (!t.csharp_namespace) t.csharp_namespace = std::move(r.csharp_namespace);
    }
    const std::size_t dot = s.rfind('.');
    // When the cells give no package, it is taken from the name: "user.v1.Users" yields "user.v1".
    if (!t.package && dot != std::string_view::npos) t.package = std::string(s.substr(0, dot));
    std::vector<std::optional<std::string_view>> seen;
    for (const Cell& c : node.cells) {
      if (c.kind != ct::POSITION || c.payload.kind != vesk_core::PayloadKind::Json) continue;
      auto f = host::str_field(c.payload.data, "file");
      if (!f) continue;
      auto o = files.owner_of(g.repo, *f);
      // A position outside each project is recorded as an unset owner and counts as a place of its
      // own.
      if (std::find(seen.begin(), seen.end(), o) == seen.end()) seen.push_back(o);
    }
    if (seen.size() == 1 && seen[0]) t.owner = owners.intern(host::owner_spelling(*seen[0]));
    // Two different places make the owner ambiguous, including one inside a project and one
    // outside. This blocks host narrowing and ranks the declaration as far in `nearness`.
    t.owner_ambiguous = seen.size() >= 2;
    t.node = node.id;
    t.repo = g.repo;
    t.confidence = node.confidence;
    const std::string_view bare = dot == std::string_view::npos ? s : s.substr(dot + 1);
    // A qualified service is stored under both names, so that "Users" as well as "user.v1.Users"
    // finds it. Services of different packages therefore meet under the bare name, which is where
    // pick_targets has to decide.
    if (bare != s) {
      ++n.qualified;
      index.add(std::string(bare), t);
    }
    index.add(std::string(s), t);
  });

  std::unordered_map<NodeId, std::vector<const Cell*>> hits;
  each(nk::GRPC_CLIENT, [&](const RepoGraph&, const vesk_core::Node& node, std::string_view) {
    // Hits are collected by node id over all the graphs, so a client present in several of them is
    // narrowed with the hosts from each. The pointers lead into the graphs' cells, which this
    // method leaves unchanged.
    auto& list = hits[node.id];
    for (const Cell& c : node.cells) {
      if (c.kind == ct::ENDPOINT_HIT) list.push_back(&c);
    }
  });

  // Host narrowing of a client's references; true when it narrowed.
  auto narrow = [&](NodeId client, std::vector<const GrpcTarget*>& refs) {
    if (refs.size() < 2) return false;
    for (const GrpcTarget* t : refs) {
      // One declaration without a clear project cannot be compared by scope, so narrowing is given
      // up for the whole list.
      if (t->owner_ambiguous) return false;
    }
    auto h = hits.find(client);
    if (h == hits.end()) return false;
    auto hosts = host::hit_hosts(std::span<const Cell* const>(h->second));
    if (!hosts) return false;
    // The same `owners` table is passed in as the one used for the targets, so that the ids on
    // both sides can be compared.
    if (!aliases) aliases = host::build_service_alias_index(repos, owners).index;
    return host::narrow_by_host(*aliases, *hosts, refs, [](const GrpcTarget* t) {
             return host::CandidateScope{t->repo, t->owner};
           }) != host::NarrowOutcome::Unchanged;
  };

  // The scope of a client or server: its repository and the project its
  // name's owner tag names.
  auto scope_of = [&](const RepoGraph& g, std::string_view q) {
    const auto tag = split_owner(q).owner;
    if (!tag) return CodeScope{g.repo, std::nullopt};
    // Looks the tag up without adding it: a tag missing from the table means no declaration was
    // assigned to that project, and the scope says so rather than passing for code outside a
    // project.
    const auto id = owners.index.find(std::string(*tag));
    if (id == owners.index.end()) return CodeScope{g.repo, std::nullopt, false};
    return CodeScope{g.repo, id->second};
  };

  // Servers first (each distinct server id once, never narrowed by host):
  // the declarations they implement are the ones clients are sent to.
  std::unordered_set<NodeId> seen_servers, matched;
  std::vector<Edge> server_edges;
  for (const RepoGraph& g : repos) {
    if (g.nav.kinds.empty() || g.nav.qnames.empty()) continue;
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::GRPC_SERVER)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      if (!seen_servers.insert(node.id).second) continue;
      const std::string_view name = split_owner(q->second).base;
      if (name.size() < SERVER_PREFIX.size() || !name.starts_with(SERVER_PREFIX)) continue;
      auto hit = index.find(name.substr(SERVER_PREFIX.size()));
      if (!hit) {
        ++n.unmatched;
        continue;
      }
      const std::vector<GrpcTarget>& entry = *hit->first;
      const TargetPick pick = pick_targets(entry, hit->second, client_evidence(node.cells));
      std::vector<const GrpcTarget*> refs;
      std::string_view rule = "server_all";
      // A server with an ambiguous package is left unlinked and counts as unmatched, together with
      // servers whose name found no entry.
      if (std::holds_alternative<PickAmbiguous>(pick)) {
        ++n.unmatched;
        continue;
      }
      if (const auto* chosen = std::get_if<PickNarrowed>(&pick)) {
        refs = *chosen;
        rule = "server_narrowed";
      } else {
        for (const GrpcTarget& t : entry) refs.push_back(&t);
      }
      // Runs after the package choice, so nearness only decides among declarations that have
      // already passed it.
      if (keep_nearest(refs, scope_of(g, q->second))) rule = "server_nearest";
      ++n.impls_matched;
      for (const GrpcTarget* t : refs) {
        // The client pass reads this set, so it must be complete before the first client is
        // handled.
        matched.insert(t->node);
        // The edge runs from the service to the server, so a path can be followed from client to
        // service to server.
        server_edges.push_back(Edge{t->node, node.id, ec::HANDLED_BY, weaker(node.confidence, t->confidence), {}}
                                   .with_cell(tally.cell(rule)));
      }
    }
  }

  std::vector<Edge> client_edges;
  each(nk::GRPC_CLIENT, [&](const RepoGraph& g, const vesk_core::Node& node, std::string_view q) {
    const std::string_view name = split_owner(q).base;
    if (name.size() < CLIENT_PREFIX.size() || !name.starts_with(CLIENT_PREFIX)) return;
    ++n.clients;
    auto hit = index.find(name.substr(CLIENT_PREFIX.size()));
    // Such a client is counted but gets no edge, and it is not among the ambiguous ones.
    if (!hit) return;
    const std::vector<GrpcTarget>& entry = *hit->first;
    const TargetPick pick = pick_targets(entry, hit->second, client_evidence(node.cells));
    std::vector<const GrpcTarget*> refs;
    std::string_view rule;
    // Package evidence is taken as final, and the hosts are not consulted after it.
    if (const auto* chosen = std::get_if<PickNarrowed>(&pick)) {
      refs = *chosen;
      rule = "narrowed";
      ++n.narrowed_package;
    } else {
      // The whole entry is the starting point both when there was no choice to make and when the
      // packages were ambiguous; in both cases the hosts may still narrow it.
      for (const GrpcTarget& t : entry) refs.push_back(&t);
      const bool narrowed = narrow(node.id, refs);
      if (std::holds_alternative<PickAll>(pick)) {
        rule = narrowed ? "host" : "all";
        if (narrowed) ++n.narrowed_host;
      } else if (narrowed && (refs.size() < 2 || one_package(refs))) {
        rule = "host";
        ++n.narrowed_host;
      } else {
        ++n.dropped_ambiguous;
        return;
      }
    }
    // Among declarations of one service, the ones a server implements, and
    // of those (or of all, when none is served) the nearest.
    bool kept = false;
    if (refs.size() >= 2) {
      std::vector<const GrpcTarget*> served = refs;
      std::erase_if(served, [&](const GrpcTarget* t) { return !matched.contains(t->node); });
      // Nothing is removed when no declaration is served, because that would leave the client
      // without a target, or when all of them are.
      if (!served.empty() && served.size() < refs.size()) {
        refs = std::move(served);
        kept = true;
      }
      // The call stands before `|| kept` on purpose: the other way round, it would be skipped
      // whenever the served test had already removed something.
      kept = keep_nearest(refs, scope_of(g, q)) || kept;
    }
    // This replaces the rule name only; the package and host counters above keep what they have
    // already counted.
    if (kept) rule = "served";
    for (const GrpcTarget* t : refs) {
      client_edges.push_back(Edge{node.id, t->node, ec::GRPC_CALLS, weaker(node.confidence, t->confidence), {}}
                                 .with_cell(tally.cell(rule)));
    }
  });

  if (n.services || n.clients) {
    vesk_core::diag::diag_line(fmt::format(
        "[grpc-index] {} services ({} qualified, {} bare) -> {} edges, {} dropped ambiguous, {} narrowed by "
        "package evidence, {} narrowed by host",
        n.services, n.qualified, n.services - n.qualified, client_edges.size(), n.dropped_ambiguous,
        n.narrowed_package, n.narrowed_host));
  }
  // Client edges are appended before the server edges, although the servers were resolved first.
  for (Edge& e : client_edges) graph.cross_edges.push_back(std::move(e));
  if (!seen_servers.empty()) {
    // The first number counts servers with at least one link, the second the distinct services
    // they reach, so the two can differ.
    vesk_core::diag::diag_line(fmt::format("[grpc-server] {} impls matched ({} services, {} unmatched)",
                                           n.impls_matched, matched.size(), n.unmatched));
  }
  for (Edge& e : server_edges) graph.cross_edges.push_back(std::move(e));
  tally.report();
}

}  // namespace vesk_graph::resolvers::grpc
