// The one producer of gap rows: a view of the graph built once per run (one
// walk over the nodes, two over the edges, so every check below is a hash
// lookup), then the node loop that makes the endpoint, route, queue and
// dead-symbol rows, in a fixed production order that decides repeated ids.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "gaps_rot.h"
#include "suspected.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/possible.h"
#include "vesk/engine/services/labels.h"
#include "vesk/engine/governance/gaps.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/cross/http_path.h"
#include "vesk/graph/cross/test_code.h"

namespace vesk_engine::gaps {

namespace {

using vesk_core::Cell;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

using IdList = std::vector<NodeId>;

// The name and the cells are views into the merged graph, so a NodeView may be used only while
// that graph is alive and unchanged. Cells come from the same repository graph that supplied the
// kind and the name.
struct NodeView {
  std::string_view qname;
  std::span<const Cell> cells;
  NodeId id;
  NodeKindId kind;
};

// Lookup tables for one run, filled by build_view and then only read. The edge lists keep one
// entry per edge, so two calls from the same function appear twice; readers that print or count
// them remove the repeats themselves. An id can stand in an edge table without being in qname_of,
// when no repository graph records both a kind and a name for it.
struct View {
  std::vector<NodeView> nodes;
  std::unordered_map<NodeId, std::string_view> qname_of;
  std::unordered_map<NodeId, RepoId> repo_of;
  std::map<RepoId, std::vector<std::string>> projects;
  std::unordered_map<NodeId, IdList> incoming;
  std::unordered_map<NodeId, IdList> handled_by;
  std::unordered_map<NodeId, IdList> http_out;
  std::unordered_set<NodeId> http_targets;
  std::unordered_set<NodeId> carried_in;
  std::unordered_set<NodeId> dispatched;

  // Gives "?" for an id with no recorded name, so an edge that ends at such a node still yields
  // readable row text instead of failing.
  std::string_view qname(NodeId id) const {
    const auto it = qname_of.find(id);
    return it == qname_of.end() ? std::string_view("?") : it->second;
  }
  const IdList& list(const std::unordered_map<NodeId, IdList>& map, NodeId id) const {
    // The shared empty list lets a missing id return a reference like a found one. Looking up with
    // find also keeps the map unchanged, which operator[] would not.
    static const IdList none;
    const auto it = map.find(id);
    return it == map.end() ? none : it->second;
  }
  // Up to five distinct names, then " (+N more)"; none for an empty list.
  std::optional<std::string> named(const IdList& ids) const {
    // Names keep the order of the edges, not an alphabetical one. Seven distinct names print the
    // first five and then " (+2 more)". Several ids without a recorded name collapse into a single
    // "?".
    if (ids.empty()) return std::nullopt;
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> seen;
    for (NodeId id : ids)
      if (seen.insert(qname(id)).second) names.push_back(qname(id));
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) out += i ? fmt::format(", {}", names[i]) : std::string(names[i]);
    if (names.size() > 5) out += fmt::format(" (+{} more)", names.size() - 5);
    return out;
  }
};

// Nodes must be read before edges, because the last step asks which edge ends are methods. The
// returned view borrows its text from the graph and copies only the project paths.
View build_view(const MergedGraph& graph) {
  View v;
  std::unordered_set<NodeId> methods;
  // 1-2. Nodes: the first repository graph that records a kind and a qname wins.
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      if (v.repo_of.contains(node.id)) continue;
      const auto kind = repo.nav.kinds.find(node.id);
      const auto qname = repo.nav.qnames.find(node.id);
      // A node lacking a kind or a name here is skipped without being marked as seen, so a later
      // repository graph that records both can still supply it.
      if (kind == repo.nav.kinds.end() || qname == repo.nav.qnames.end()) continue;
      v.repo_of.emplace(node.id, repo.repo);
      v.qname_of.emplace(node.id, qname->second);
      // The prefix "project:" is eight characters, so "project:services/api" stores
      // "services/api". An empty path or "." is left out: a project at the repository root sets no
      // directory apart, and project_of then reports no project for files that lie under no other
      // one.
      if (kind->second == nk::PROJECT && qname->second.starts_with("project:")) {
        const std::string path = qname->second.substr(8);
        if (!path.empty() && path != ".") v.projects[repo.repo].push_back(path);
      }
      if (kind->second == nk::METHOD) methods.insert(node.id);
      v.nodes.push_back(NodeView{qname->second, node.cells, node.id, kind->second});
    }
  }
  // 3. Edges once: callers, handlers, HTTP pairings and carried targets.
  const auto& profile = profile::CODE_PROFILE;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    // The caller list is stored reversed, keyed by the edge's target, while handlers and HTTP
    // targets are keyed by the edge's source. Uses count as callers too, so a symbol that is only
    // referenced still has an entry.
    if (e.category == ec::CALLS || e.category == ec::USES) v.incoming[e.to].push_back(e.from);
    else if (e.category == ec::HANDLED_BY) v.handled_by[e.from].push_back(e.to);
    else if (e.category == ec::HTTP_CALLS) {
      v.http_out[e.from].push_back(e.to);
      v.http_targets.insert(e.to);
    }
    // A self edge is ignored here, so a function that only calls itself is not kept off the dead
    // rows by its own recursion.
    if (e.from != e.to && profile.carries(e.category)) v.carried_in.insert(e.to);
  }
  // 4. Edges again: implementations of a method someone else calls.
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::IMPLEMENTS || !methods.contains(e.from) || !methods.contains(e.to)) continue;
    const IdList& callers = v.list(v.incoming, e.to);
    // Suppose A::run implements I::run. A call from main to I::run marks A::run as dispatched. If
    // the only callers of I::run are I::run itself and A::run, nothing outside the pair calls it
    // and A::run stays unmarked.
    if (std::any_of(callers.begin(), callers.end(), [&](NodeId c) { return c != e.to && c != e.from; }))
      v.dispatched.insert(e.from);
  }
  return v;
}

// A declared route prepared for suffix matching. The path is already normalised, so it can be
// compared with a normalised endpoint path, and an absent method means the route fits any request
// method.
struct RouteEntry {
  std::string path;
  std::optional<std::string> method;
  NodeId route;
};

// The emptiness test matters because all_of is true for an empty range, which would turn an empty
// head into a method name.
bool upper_word(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), vesk_core::ascii::is_upper);
}

// Only ASCII letters fold. Sizes are compared first because the three-iterator std::equal reads as
// many characters from b as a holds.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return vesk_core::ascii::to_lower(x) == vesk_core::ascii::to_lower(y);
         });
}

// The shared context of one run and the rows it makes.
class Run {
 public:
  // Graph, roots, wrappers and the mentions function are kept as references and the categories as
  // a span, so the caller's objects must outlive the run. Routes are indexed here, before any row
  // is made, because an endpoint row may need a route that comes later in node order.
  Run(const MergedGraph& graph, const RepoRoots& roots, std::span<const std::string_view> wanted,
      const DeclaredWrappers& wrappers, const vesk_engine::possible::SiteIndex* sites,
      const std::function<const vesk_engine::mentions::MentionIndex*()>& mentions)
      : graph_(graph), roots_(roots), wanted_(wanted), wrappers_(wrappers), view_(build_view(graph)),
        locator_(graph), sites_(sites), mentions_(mentions) {
    labels_ = vesk_engine::services::repo_label_map(roots);
    for (const NodeView& n : view_.nodes) {
      if (n.kind != nk::ROUTE || vesk_graph::nav::is_nav_route(n.cells)) continue;
      const auto path = vesk_graph::nav::nav_route_path(n.qname);
      if (!path) continue;
      const std::string_view base = vesk_code_domain::endpoint::split_owner(n.qname).base;
      // When the name has no space, find gives npos and the head is the whole base. "GET /users"
      // has the head "GET" and so a method; a base that is just "/users" has none and is stored
      // without a method.
      const std::string_view head = base.substr(0, base.find(' '));
      std::optional<std::string> method;
      if (upper_word(head)) method = std::string(head);
      RouteEntry entry{vesk_graph::resolvers::http::normalise_http_path(*path), std::move(method), n.id};
      // For "/api/users" the key is "users". The index stored is the size of routes_ before the
      // push, which is the slot this entry is about to take, so the push has to stay last. Indexes
      // are used because pointers would break as the vector grows.
      const auto slash = entry.path.rfind('/');
      if (slash == std::string::npos) unslashed_routes_.push_back(routes_.size());
      else routes_by_last_[entry.path.substr(slash + 1)].push_back(routes_.size());
      routes_.push_back(std::move(entry));
    }
    // Reachability is computed only on request. An empty live_ is also how dead_row knows that
    // dead_symbol rows were not asked for.
    if (wants("dead_symbol")) live_ = vesk_engine::answers::entrypoint_reachable(graph);
  }

  // Call this once: it moves the rows out and leaves the run spent. The order of the steps
  // matters, since all producers draw from the same ids_, and note_possible_callers edits rows by
  // index, so nothing may remove or reorder rows between the node loop and that step.
  std::vector<GapRow> take() {
    for (const NodeView& n : view_.nodes) node_rows(n);
    note_possible_callers();
    // Methods skipped as possible dispatch targets leave no row, so their number is reported as a
    // diagnostic and a reader can tell that some candidates were held back.
    if (live_ && withheld_ > 0)
      vesk_core::diag::diag_line(fmt::format(
          "[dead-dispatch] dead_symbol rows withheld: {} (implementations of a called method)", withheld_));
    if (wants("cochange_no_edge"))
      for (const PairGap& gap : cochange_audit(graph_, "gaps")) cochange_row(gap);
    if (wants("suspected_edge")) {
      vesk_engine::suspected::SuspectedStats stats;
      auto suspected = vesk_engine::suspected::compute(graph_, locator_, ids_, stats);
      vesk_core::diag::diag_line(stats.display());
      std::move(suspected.begin(), suspected.end(), std::back_inserter(rows_));
    }
    if (wants("orphaned_rule") || wants("redundant_rule") || wants("orphaned_cell")) {
      // The inputs hold references to this run's members and the callback captures this, so they
      // are valid only during the call below. The callback scans all nodes for each question,
      // unlike the hash lookups used elsewhere.
      const RotInputs in{graph_, roots_, wanted_, labels_, [this](std::string_view prefix) {
                           return std::any_of(view_.nodes.begin(), view_.nodes.end(),
                                              [&](const NodeView& n) { return n.qname.starts_with(prefix); });
                         }};
      rot_rows(in, ids_, rows_);
    }
    return std::move(rows_);
  }

 private:
  bool wants(std::string_view c) const { return std::find(wanted_.begin(), wanted_.end(), c) != wanted_.end(); }

  std::string label(RepoId repo) const { return label_of(labels_, repo); }
  // A node missing from the view falls back to repository 0, so the result alone does not prove
  // that the node was recorded there.
  RepoId repo_of(NodeId id) const {
    const auto it = view_.repo_of.find(id);
    return it == view_.repo_of.end() ? RepoId{0} : it->second;
  }

  // Gives the node as located.
  vesk_engine::answers::Located node_row(const NodeView& n, std::string_view category, std::string detail,
                                         std::string_view suggest, std::string_view tier) {
    // Name and id come from the view, while kind, file and line come from the locator. The located
    // node is handed back so that dead_row can keep it for the later call site search without
    // locating it twice.
    auto located = locator_.locate(n.id);
    rows_.push_back(GapRow{ids_.id(category, std::to_string(n.id.value)), category, std::string(n.qname),
                           static_kind_name(located.kind), located.file, located.line, std::move(detail), suggest,
                           tier, std::nullopt});
    return located;
  }

  // A node goes to one row maker by its kind, and kinds not listed make no row here. Each row
  // maker checks for itself whether its category is wanted.
  void node_rows(const NodeView& n) {
    if (n.kind == nk::ROUTE) return route_row(n);
    if (n.kind == nk::ENDPOINT) return endpoint_rows(n);
    if (n.kind == nk::CLASS || n.kind == nk::FUNCTION || n.kind == nk::METHOD) return dead_row(n);
    if (n.kind == nk::QUEUE_CONSUMER || n.kind == nk::QUEUE_PRODUCER) return queue_row(n);
  }

  void route_row(const NodeView& n) {
    // A route only tests declare (a mock server's) pairs with no request by
    // design: no gap. A file the repository marks a test's beyond its path
    // (its overlay's `[walk] tests`, a test project) made it test code when
    // it was built.
    if (!wants("unpaired_route") || vesk_graph::nav::is_nav_route(n.cells) || view_.http_targets.contains(n.id) ||
        vesk_graph::test_code::only_in_tests(n.cells) || provenance_is(n.cells, "test_fixture"))
      return;
    // Handlers are extra detail: with no HANDLED_BY edge the text simply ends after its first
    // clause, and the row is still made.
    const auto handlers = view_.named(view_.list(view_.handled_by, n.id));
    node_row(n, "unpaired_route",
             handlers ? fmt::format("no incoming HTTP_CALLS; handler={}", *handlers) : "no incoming HTTP_CALLS",
             "route_prefix|edge", "heuristic");
  }

  // Expects a base of the form endpoint:METHOD:channel and makes at most one row. Names of another
  // shape are left alone, without a row.
  void endpoint_rows(const NodeView& n) {
    const std::string_view base = vesk_code_domain::endpoint::split_owner(n.qname).base;
    if (!base.starts_with("endpoint:")) return;
    const std::string_view rest = base.substr(9);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view method = rest.substr(0, colon), channel = rest.substr(colon + 1);
    const IdList& out = view_.list(view_.http_out, n.id);
    const IdList& callers = view_.list(view_.incoming, n.id);
    // Pairings decide before the channel text does. An unresolved channel that still has an
    // HTTP_CALLS target goes on to the ambiguity check and is not reported as unresolved.
    if (out.empty() && channel == "<unresolved>") return unresolved_row(n, callers);
    if (!out.empty()) return ambiguous_row(n, out);
    unpaired_row(n, method, channel, callers);
  }

  void unresolved_row(const NodeView& n, const IdList& callers) {
    const std::string owner = view_.named(callers).value_or("(none)");
    const auto declared = wrappers_.find(repo_of(n.id));
    std::set<std::string> used;
    // The test for callers is needed because the loop below can only turn the flag off: with no
    // callers it would never run, and an endpoint that nobody calls would count as wrapped.
    bool wrapped = declared != wrappers_.end() && !callers.empty();
    for (std::size_t i = 0; wrapped && i < callers.size(); ++i) {
      const std::string_view q = view_.qname(callers[i]);
      const auto cut = q.rfind("::");
      // Wrappers are looked up by the part after the last "::", so "app::http::get" is looked up
      // as "get". One caller without a declared wrapper is enough to make the whole endpoint count
      // as unresolved.
      const std::string_view short_name = cut == std::string_view::npos ? q : q.substr(cut + 2);
      const auto hit = declared->second.find(short_name);
      if (hit == declared->second.end()) wrapped = false;
      else used.insert(hit->second);
    }
    // A wrapped endpoint returns here even when wrapped_sink was not asked for; falling through
    // would report it as unresolved although its wrappers are declared. The set keeps the wrapper
    // list sorted and free of repeats.
    if (wrapped) {
      if (!wants("wrapped_sink")) return;
      std::string list;
      for (const std::string& w : used) list += list.empty() ? w : ", " + w;
      node_row(n, "wrapped_sink", fmt::format("owner={}; wrapper={}", owner, list), "none", "fact");
      return;
    }
    if (wants("unresolved_endpoint")) node_row(n, "unresolved_endpoint", fmt::format("owner={}", owner), "wrapper", "fact");
  }

  // Finds the innermost project holding the target's file. With projects "services" and
  // "services/api", the file "services/api/main.cc" belongs to "services/api" because the longer
  // path wins. Paths of equal length are settled by text, so the order of the list has no effect.
  // No file or no matching project gives nullopt.
  std::optional<std::string> project_of(NodeId target, RepoId repo) const {
    const auto file = locator_.file_of(target);
    const auto list = view_.projects.find(repo);
    if (!file || list == view_.projects.end()) return std::nullopt;
    std::optional<std::string> best;
    for (const std::string& p : list->second) {
      const bool inside = vesk_core::path_at_or_below(*file, p);
      if (inside && (!best || p.size() > best->size() || (p.size() == best->size() && p > *best))) best = p;
    }
    return best;
  }

  void ambiguous_row(const NodeView& n, const IdList& out) {
    if (!wants("ambiguous_endpoint")) return;
    std::set<NodeId> targets;
    std::set<RepoId> repos;
    // A place is a repository together with a project, and a missing project is a value of its
    // own. One target inside project "api" and another outside any project of the same repository
    // make two places.
    std::set<std::pair<RepoId, std::optional<std::string>>> places;
    std::set<std::string> descriptions;
    for (NodeId t : out) {
      const RepoId r = repo_of(t);
      targets.insert(t);
      repos.insert(r);
      places.emplace(r, project_of(t, r));
      descriptions.insert(fmt::format("{} ({})", view_.qname(t), label(r)));
    }
    // Several targets within one place are not ambiguous, so two routes of the same project give
    // no row. The projects figure in the text counts only places that have a project, so it can be
    // lower than the number of places, and the same path in two repositories counts twice.
    if (places.size() < 2) return;
    const auto with_project = std::count_if(places.begin(), places.end(), [](const auto& p) { return p.second.has_value(); });
    std::string joined;
    for (const std::string& d : descriptions) joined += joined.empty() ? d : ", " + d;
    node_row(n, "ambiguous_endpoint",
             fmt::format("targets={} repos={} projects={}: {}", targets.size(), repos.size(), with_project, joined),
             "constants|route_prefix", "fact");
  }

  // Gives the first host held as a string in the endpoint's hit cells. A cell with broken JSON, no
  // host or a host of another type is passed over, and the search goes on with the next one.
  static std::optional<std::string> hit_host(std::span<const Cell> cells) {
    for (const Cell& c : cells) {
      if (c.kind != vesk_core::cell_type::ENDPOINT_HIT || c.payload.kind != vesk_core::PayloadKind::Json) continue;
      // With exceptions turned off, the parser returns a discarded value for bad input, which the
      // next line tests for. The default would throw and end the whole run over one bad cell.
      const auto doc = nlohmann::json::parse(c.payload.data, nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) continue;
      const auto host = doc.find("host");
      if (host == doc.end()) continue;
      if (host->is_string()) return host->get<std::string>();
    }
    return std::nullopt;
  }

  // Whether pinning a constant could give the endpoint its path: a path led
  // by a substitution (a base the code leaves open), or a written template
  // holding one named as a constant (API_BASE, config.API_URL). A parameter
  // (`${id}`) is no constant to pin, nor is a base the file already fixes.
  static bool open_constant(std::string_view channel, std::string_view norm, std::span<const Cell> cells) {
    namespace consts = vesk_code_extractors::constants;
    // The normalised form is tested as well as the raw one, so a path whose first segment became a
    // placeholder counts as open even when the raw channel does not begin with "${".
    if (channel.starts_with("${") || (norm.size() >= 3 && norm.starts_with("/{}"))) return true;
    if (channel.find("${") == std::string_view::npos) return false;
    for (const Cell& c : cells) {
      if (c.kind != vesk_core::cell_type::ENDPOINT_HIT || c.payload.kind != vesk_core::PayloadKind::Json) continue;
      const auto doc = nlohmann::json::parse(c.payload.data, nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) continue;
      const auto tmpl = doc.find("template");
      if (tmpl == doc.end() || !tmpl->is_string()) continue;
      const std::string_view t = tmpl->get_ref<const std::string&>();
      // The pinned constants already folded in ("overlay":"const:A,B").
      std::string folded;
      // Commas at both ends let whole names be matched. "const:A,B" becomes ",const:A,B,": A is
      // found as ":A," and B as ",B,", while a name such as AB is not mistaken for either.
      if (const auto o = doc.find("overlay"); o != doc.end() && o->is_string()) folded = "," + o->get<std::string>() + ",";
      for (std::size_t open = t.find("${"); open != std::string_view::npos; open = t.find("${", open + 2)) {
        const std::size_t close = t.find('}', open + 2);
        // A "${" with no closing brace ends the scan of this template, since nothing after it can
        // be delimited. The next cell is still tried.
        if (close == std::string_view::npos) break;
        const auto name = consts::normalise_expr(t.substr(open + 2, close - open - 2));
        if (!name || folded.find("," + *name + ",") != std::string::npos ||
            folded.find(":" + *name + ",") != std::string::npos)
          continue;
        // The last dotted part is tested too, so "config.API_URL" qualifies through "API_URL".
        // Without a dot, rfind gives npos, adding one wraps to zero, and the whole name is tested
        // again.
        if (consts::screaming(*name) || consts::screaming(std::string_view(*name).substr(name->rfind('.') + 1)))
          return true;
      }
    }
    return false;
  }

  // Handles an endpoint with a known channel and no HTTP target. It looks for a declared route
  // that would fit if a prefix were added, and uses that route only as a hint in the text and the
  // suggestion; no pairing is made.
  void unpaired_row(const NodeView& n, std::string_view method, std::string_view channel, const IdList& callers) {
    if (!wants("unpaired_endpoint") || provenance_is(n.cells, "external")) return;
    const std::string norm = vesk_graph::resolvers::http::normalise_http_path(channel);
    // The route whose path ends the endpoint's, smallest qualified name first.
    // A route path with a '/' that ends the endpoint's path shares its last
    // segment, so only those routes (and the few without a '/') are tried.
    const RouteEntry* match = nullptr;
    const auto consider = [&](const RouteEntry& r) {
      const bool method_ok = !r.method || *r.method == "ANY" || same_ignoring_case(*r.method, method);
      // The route must be strictly shorter than the endpoint's path. For "/api/users" the route
      // "/users" is a hint, while "/api/users" itself is not, because no prefix would be missing.
      // The root route is left out because it says nothing about which route was meant.
      if (!method_ok || r.path == "/" || r.path.size() >= norm.size() || !norm.ends_with(r.path)) return;
      // Choosing by name and then by id makes the result independent of the order in which the
      // candidates are tried.
      if (!match || std::pair(view_.qname(r.route), r.route) < std::pair(view_.qname(match->route), match->route))
        match = &r;
    };
    const auto slash = norm.rfind('/');
    if (const auto it = routes_by_last_.find(slash == std::string::npos ? norm : norm.substr(slash + 1));
        it != routes_by_last_.end())
      for (std::size_t i : it->second) consider(routes_[i]);
    // A route path without a '/' can end in the middle of a segment, as "users" ends
    // "/superusers", so the lookup by last segment could miss it.
    for (std::size_t i : unslashed_routes_) consider(routes_[i]);
    std::string_view suggest = "edge";
    // An open constant outranks a suffix match in the suggestion, since the path may change once
    // the constant is known. The matching route is still named in the detail.
    if (open_constant(channel, norm, n.cells))
      suggest = "constants";
    else if (match)
      suggest = "route_prefix|edge";
    std::string detail = "no HTTP_CALLS target";
    if (const auto who = view_.named(callers)) detail += fmt::format("; caller={}", *who);
    const auto host = hit_host(n.cells);
    if (host) detail += fmt::format("; host={}", *host);
    if (match) detail += fmt::format("; suffix_of={} ({})", view_.qname(match->route), label(repo_of(match->route)));
    // A known host lowers the tier to heuristic; without one the row is a fact.
    node_row(n, "unpaired_endpoint", std::move(detail), suggest, host ? "heuristic" : "fact");
  }

  void queue_row(const NodeView& n) {
    if (!wants("tag_only_queue")) return;
    const std::string_view base = vesk_code_domain::endpoint::split_owner(n.qname).base;
    const auto colon = base.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view channel = base.substr(colon + 1);
    if (!vesk_code_extractors::queues::is_framework_tag(channel)) return;
    // This is a copy because the handlers are appended to it. Callers come first, so they take the
    // first of the five names that can be printed.
    IdList ids = view_.list(view_.incoming, n.id);
    const IdList& handlers = view_.list(view_.handled_by, n.id);
    ids.insert(ids.end(), handlers.begin(), handlers.end());
    std::string detail = fmt::format("topic={}", channel);
    if (const auto owner = view_.named(ids)) detail += fmt::format("; owner={}", *owner);
    node_row(n, "tag_only_queue", std::move(detail), "constants|wrapper", "fact");
  }

  // A class, function or method nothing reaches, calls, uses or carries into.
  void dead_row(const NodeView& n) {
    if (!live_) return;
    // Reachability from an entrypoint is not the only way out: a carrying edge from any other node
    // also clears the symbol, even if that node is itself unreachable. Test fixtures are never
    // reported.
    if (live_->contains(n.id) || view_.carried_in.contains(n.id) || provenance_is(n.cells, "test_fixture")) return;
    if (view_.dispatched.contains(n.id)) {
      ++withheld_;
      return;
    }
    // The index must be read before node_row appends the row. dead_ and dead_rows_ grow together,
    // so entry i of both describes the same symbol.
    dead_rows_.push_back(rows_.size());
    dead_.push_back(node_row(n, "dead_symbol", "no entrypoint reaches it; no incoming call or use", "entrypoints",
                             "heuristic"));
  }

  // A dead symbol that call sites the build could not bind name may be called
  // after all: its row says how many, and where the first is.
  void note_possible_callers() {
    // Returning early also avoids calling the mentions function, so a run without dead rows does
    // not ask for that index.
    if (dead_.empty()) return;
    vesk_engine::possible::Finder finder(locator_, sites_, mentions_ ? mentions_() : nullptr);
    const std::vector<vesk_engine::possible::Count> counts = finder.counts(dead_);
    const auto written = finder.written_counts(dead_);
    for (std::size_t i = 0; i < dead_.size(); ++i) {
      const vesk_engine::possible::Count& c = counts[i];
      // The reference stays valid because nothing is added to rows_ inside this loop. Both count
      // lists are read by the position of the symbol in dead_.
      std::string& detail = rows_[dead_rows_[i]].detail;
      if (c.sites != 0) {
        detail += fmt::format("; {} call site{} the build could not bind call `{}` by name", c.sites,
                              c.sites == 1 ? "" : "s", c.callee);
        if (!c.file.empty()) detail += fmt::format(" (the first at {}:{})", c.file, c.line + 1);
      }
      // A name written where the build read no use of it may be a use no parser reads.
      const auto& [lines, first] = written[i];
      if (lines != 0 && first)
        detail += fmt::format("; {} line{} of the repository write{} `{}` where the build read no use of it (the "
                              "first at {}:{})",
                              lines, lines == 1 ? "" : "s", lines == 1 ? "s" : "", dead_[i].name, first->file,
                              first->line + 1);
    }
  }

  // A file pair that changes together with no static link, at its smaller file's node.
  void cochange_row(const PairGap& gap) {
    // Only the kind, name and line come from the located node; the file is the one the pair itself
    // names.
    const auto located = locator_.locate(gap.node_a);
    std::string detail = fmt::format("with={} ({}); cochanges={}; ratio_permille={}; languages={},{}", gap.file_b,
                                     view_.qname(gap.node_b), gap.cochanges, gap.ratio_permille,
                                     gap.lang_a.value_or("?"), gap.lang_b.value_or("?"));
    if (gap.cross_language) detail += "; cross_language";
    // The id covers the first node and the second file, because one file can change together with
    // several others and the node alone would repeat. The separator character keeps the two parts
    // apart.
    rows_.push_back(GapRow{ids_.id("cochange_no_edge", fmt::format("{}\x1f{}", gap.node_a.value, gap.file_b)),
                           "cochange_no_edge", located.qname, static_kind_name(located.kind), gap.file_a,
                           located.line, std::move(detail), "edge", gap.tier, std::nullopt});
  }

  const MergedGraph& graph_;
  const RepoRoots& roots_;
  std::span<const std::string_view> wanted_;
  const DeclaredWrappers& wrappers_;
  // Its names and cells point into graph_, and the route entries and rows are derived from it, so
  // it must not change after the constructor.
  View view_;
  vesk_engine::answers::Locator locator_;
  const vesk_engine::possible::SiteIndex* sites_;  // none: the counts read the graph's sites
  const std::function<const vesk_engine::mentions::MentionIndex*()>& mentions_;  // empty: no text is searched
  vesk_engine::services::LabelMap labels_;
  std::vector<RouteEntry> routes_;
  std::unordered_map<std::string, std::vector<std::size_t>> routes_by_last_;  // last path segment -> routes
  std::vector<std::size_t> unslashed_routes_;
  std::optional<vesk_engine::answers::LiveSet> live_;
  std::uint64_t withheld_ = 0;
  std::vector<vesk_engine::answers::Located> dead_;  // the node of each dead_symbol row, as located
  std::vector<std::size_t> dead_rows_;              // and the row's index
  // One id source for the whole run, also passed to the suspected-edge and rot producers, so
  // repeats are settled across all categories.
  Ids ids_;
  std::vector<GapRow> rows_;
};

}  // namespace

bool provenance_is(std::span<const vesk_core::Cell> cells, std::string_view tag) {
  // This is a plain text search for the compact form without spaces, such as
  // "provenance":"external". JSON written with a space after the colon does not match. Only origin
  // cells whose payload is not raw bytes are looked at.
  const std::string needle = fmt::format("\"provenance\":\"{}\"", tag);
  return std::any_of(cells.begin(), cells.end(), [&](const vesk_core::Cell& c) {
    return c.kind == vesk_core::cell_type::ORIGIN && c.payload.kind != vesk_core::PayloadKind::Bytes &&
           c.payload.data.find(needle) != std::string::npos;
  });
}

std::vector<GapRow> collect_rows(const MergedGraph& graph, const RepoRoots& roots,
                                 std::span<const std::string_view> categories, const DeclaredWrappers& wrappers,
                                 const vesk_engine::possible::SiteIndex* sites,
                                 const std::function<const vesk_engine::mentions::MentionIndex*()>& mentions) {
  // With nothing asked for, the graph is not walked at all. Otherwise the run lives only for this
  // one expression, which is long enough for the references it keeps.
  if (categories.empty()) return {};
  return Run(graph, roots, categories, wrappers, sites, mentions).take();
}

}  // namespace vesk_engine::gaps
