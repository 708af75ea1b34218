// Populations, conventions and the pattern report: the admitted handlers
// grouped per service (or per service and directory), each population
// judged, its exceptions and blind handlers located as rows, and in delta
// mode only the rows the change touched kept.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "change/patterns_walk.h"
#include "change/walk_support.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/scope.h"

namespace vesk_engine::patterns {

using change::EdgeKeyHash;
using vesk_activation::algo::delta::EdgeKey;
using vesk_activation::algo::delta::GraphDelta;

// --- JSON ---

void RoleSource::write(vesk_core::json::Writer& w) const {
  // The source says how the role was found; the report totals start from edge, kind and name.
  w.begin_object().field("qname", qname).field("role", role).field("source", source).end_object();
}

// from_qname and to_qname follow the walk. When backward is true the stored edge runs the other
// way, from to_qname to from_qname.
void PatternHop::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("from_qname", from_qname).field("to_qname", to_qname).field("category", category);
  w.field("backward", backward).field_or_null("site_file", site_file).field_or_null("site_line", site_line);
  w.end_object();
}

namespace {
// Writes fields into an object the caller has already begun and must end itself. Divergence and
// BlindHandler share it so that both locate a handler under the same keys.
void write_located(vesk_core::json::Writer& w, const std::string& handler, const std::optional<std::string>& file,
                   const std::optional<std::int64_t>& line, const std::optional<std::string>& method,
                   const std::optional<std::string>& path) {
  w.field("handler", handler).field_or_null("file", file).field_or_null("line", line);
  w.field_or_null("route_method", method).field_or_null("route_path", path);
}
}  // namespace

// The path array keeps the order of the walk, so its hops read from the handler onward.
void Divergence::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("verdict", verdict).field("tier", tier).field("service", service);
  write_located(w, handler, file, line, route_method, route_path);
  w.field("signature", signature).field("convention", convention).field("matching", matching);
  w.field("population", population).key("path").begin_array();
  for (const PatternHop& h : path) h.write(w);
  w.end_array().key("role_sources").begin_array();
  for (const RoleSource& r : role_sources) r.write(w);
  w.end_array().end_object();
}

// A blind handler has no convention to be compared with, so its row holds nothing beyond its
// location and route.
void BlindHandler::write(vesk_core::json::Writer& w) const {
  w.begin_object();
  write_located(w, handler, file, line, route_method, route_path);
  w.end_object();
}

// Signatures go out as pairs of text and count in an array, which keeps the order judge() gave
// them; an object keyed by text would not promise that order. role_sources nests two levels: role,
// then source, then a count of nodes.
void Population::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("service", service).field_or_null("package", package).field("role", role);
  w.field("size", size).field("sighted", sighted).field("status", status).field_or_null("convention", convention);
  w.field("matching", matching).field_or_null("verdict", verdict).key("signatures").begin_array();
  for (const auto& [text, count] : signatures) w.begin_array().string(text).number(count).end_array();
  w.end_array().key("role_sources").begin_object();
  for (const auto& [role, sources] : role_sources) {
    w.key(role).begin_object();
    for (const auto& [source, count] : sources) w.field(source, count);
    w.end_object();
  }
  w.end_object().key("exceptions").begin_array();
  for (const Divergence& d : exceptions) d.write(w);
  w.end_array().key("blind").begin_array();
  for (const BlindHandler& b : blind) b.write(w);
  w.end_array().end_object();
}

// Here blind is a count, while the blind of a population is a list of rows. base_parse_errors is
// left out altogether when unset, so a reader can tell "not recorded" from an empty list.
void PatternReport::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("delta_mode", delta_mode).field("handlers", handlers).field("judged", judged);
  w.field("skipped_small", skipped_small).key("excluded").begin_object();
  for (const auto& [reason, count] : excluded) w.field(reason, count);
  w.end_object().key("role_sources").begin_object();
  for (const auto& [source, count] : role_sources) w.field(source, count);
  w.end_object().key("populations").begin_array();
  for (const Population& p : populations) p.write(w);
  w.end_array().key("divergences").begin_array();
  for (const Divergence& d : divergences) d.write(w);
  w.end_array().field("blind", blind);
  if (base_parse_errors) w.list("base_parse_errors", *base_parse_errors);
  w.end_object();
}

// --- populations ---

std::string package_of(std::string_view file) {
  // For example "src/api/users.cc" gives "src/api", while "main.cc" and "/main.cc" both give ".",
  // so a file in the root never yields an empty package name.
  const std::size_t slash = file.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return ".";
  return std::string(file.substr(0, slash));
}

namespace {

// The division tests for overflow before the product is formed, and the check of a against 0 keeps
// that division defined. With a = 4 and b = 2^62 the true product 2^64 would wrap to 0; here it
// becomes the largest 64-bit value, so a huge min_share cannot turn into a tiny threshold.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

// Counts equal signatures and takes the most common sighted one as the convention if its share is
// large enough. Take 10 members with 6 of signature A, 2 of B and 2 blind, min_support 5 and
// min_share 70: sighted is 8, and 6 * 100 = 600 reaches 70 * 8 = 560, so A is the convention,
// matching is 6 and the two B members are exceptions. The member lists hold indexes into members,
// so they are valid for that same vector in that same order.
Judged judge(const std::vector<Member>& members, std::uint64_t min_support, std::uint64_t min_share) {
  Judged j;
  // The ordered map yields texts in ascending order and the stable sort below keeps that order
  // among equal counts, so a tie for the convention goes to the smaller text on each run.
  std::map<std::string_view, std::uint64_t> counts;
  for (const Member& m : members) ++counts[m.signature.text];
  for (const auto& [text, count] : counts) j.signatures.emplace_back(std::string(text), count);
  std::stable_sort(j.signatures.begin(), j.signatures.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (is_blind(members[i].signature.text)) j.blind_members.push_back(i);
  }
  const std::uint64_t size = members.size();
  j.sighted = size - j.blind_members.size();
  // Blind members stay in the signature counts but cannot set the convention, even when they are
  // the largest group. The search ends without a candidate exactly when nobody is sighted.
  const auto candidate = std::find_if(j.signatures.begin(), j.signatures.end(),
                                      [](const auto& row) { return !is_blind(row.first); });
  const std::uint64_t top = candidate == j.signatures.end() ? 0 : candidate->second;
  // Size is tested with blind members included, so "too_small" means few handlers and "blind"
  // means enough handlers but too few with a visible effect. The test for zero sighted matters
  // when min_support is 0: without it 0 >= 0 would pass as judged and the candidate read below
  // would be the end iterator.
  if (size < min_support) {
    j.status = "too_small";
  } else if (j.sighted == 0 || j.sighted < min_support) {
    // The share is a percentage of the sighted members, compared by cross-multiplying so that no
    // rounding enters. At min_share 50, two signatures of 4 members each out of 8 give 400 >= 400:
    // the first is the convention and the other 4 members become exceptions.
    j.status = "blind";
  } else if (saturating_mul(top, 100) >= saturating_mul(min_share, j.sighted)) {
    j.status = "judged";
  } else {
    j.status = "no_convention";
  }
  if (j.status == "judged") {
    j.convention = candidate->first;
    j.matching = top;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string& text = members[i].signature.text;
      if (!is_blind(text) && text != *j.convention) j.exception_members.push_back(i);
    }
  }
  return j;
}

// --- the report ---

namespace {

// The ids and edge keys a delta counts as touched. Removed nodes and removed edges are not among
// them, so a handler is not kept merely because something it once used is gone.
struct Touched {
  std::unordered_set<NodeId> nodes;
  std::unordered_set<EdgeKey, EdgeKeyHash> edges;

  explicit Touched(const GraphDelta& d) {
    nodes.insert(d.nodes_added.begin(), d.nodes_added.end());
    nodes.insert(d.nodes_modified.begin(), d.nodes_modified.end());
    // A move gives a pair of ids and the later one is taken; the earlier id does not count as
    // touched.
    for (const auto& [before, after] : d.nodes_moved) nodes.insert(after);
    edges.insert(d.edges_added.begin(), d.edges_added.end());
  }
  // A handler is touched by a change to itself, to either end of a hop, or to an edge it walks.
  // key() turns a backward hop from A to B back into the stored edge from B to A, without which an
  // added edge walked backward would not match.
  bool member(const Member& m) const {
    if (nodes.contains(m.handler)) return true;
    return std::any_of(m.signature.hops.begin(), m.signature.hops.end(), [this](const Hop& h) {
      return nodes.contains(h.from) || nodes.contains(h.to) || edges.contains(h.key());
    });
  }
};

// Builds the output rows for members. It refers to the facts and the locator, and hop_edges points
// at edges inside the graph, so those three must outlive it.
struct Rows {
  const Facts& facts;
  const answers::Locator& locator;
  change::QnameMemo qnames;
  std::unordered_map<EdgeKey, const vesk_core::Edge*, EdgeKeyHash> hop_edges;

  // A route node without a fact gives an empty description, which leaves the method and path of
  // the row null.
  RouteDesc route(NodeId route) const {
    const Fact* f = facts.fact(route);
    return f == nullptr ? RouteDesc{} : route_of(f->qname, f->cells);
  }

  BlindHandler blind(const Member& m) {
    const answers::Located h = locator.locate(m.handler);
    RouteDesc r = route(m.route);
    return BlindHandler{h.qname, h.file, h.line, std::move(r.method), std::move(r.path)};
  }

  // hop_edges must be filled before this is called, or the hops come out without a site. j must be
  // the judgement of the population the member belongs to, since the convention and the matching
  // count are copied from it.
  Divergence divergence(const Member& m, const std::string& service, const Judged& j, std::uint64_t size) {
    const answers::Located h = locator.locate(m.handler);
    RouteDesc r = route(m.route);
    Divergence d;
    d.service = service;
    d.handler = h.qname;
    d.file = h.file;
    d.line = h.line;
    d.route_method = std::move(r.method);
    d.route_path = std::move(r.path);
    d.signature = m.signature.text;
    d.convention = j.convention.value_or("");
    d.matching = j.matching;
    d.population = size;
    for (const Hop& hop : m.signature.hops) {
      PatternHop ph{qnames.of(hop.from), qnames.of(hop.to),
                    std::string(vesk_code_domain::edge_category::name(hop.category)), hop.backward, std::nullopt,
                    std::nullopt};
      // A hop whose edge was not found, or whose edge has no usable evidence, still gets its place
      // in the path with a null site.
      if (const auto e = hop_edges.find(hop.key()); e != hop_edges.end() && e->second != nullptr) {
        if (auto site = site_of(locator, *e->second)) {
          ph.site_file = std::move(site->file);
          ph.site_line = site->line;
        }
      }
      d.path.push_back(std::move(ph));
    }
    // The handler's own role is written here by hand and put first, ahead of the roles the
    // signature recorded on the way.
    d.role_sources.push_back(RoleSource{qnames.of(m.handler), "handler", "edge"});
    for (const RoleEntry& e : m.signature.roles) {
      d.role_sources.push_back(RoleSource{qnames.of(e.node), std::string(e.role), std::string(e.source)});
    }
    return d;
  }
};

// A node without a fact compares as an empty name, so it sorts ahead of the named ones.
std::string_view fact_qname(const Facts& facts, NodeId id) {
  const Fact* f = facts.fact(id);
  return f != nullptr ? f->qname : std::string_view();
}

}  // namespace

// Runs the whole pipeline for both entry points; a null delta means a full report. A delta does
// not change how populations are formed or judged. It filters the divergences list and the blind
// rows with their total, while sizes, statuses and the exceptions inside a population stay
// complete.
PatternReport report(const MergedGraph& graph, const services::LabelMap& labels, const PatternArgs& args,
                     const GraphDelta* delta) {
  PatternReport out;
  out.delta_mode = delta != nullptr;

  // 1-2. Locator, facts, walk graph, keying and scope, once per call.
  const answers::Locator locator(graph);
  // The order is fixed by what feeds what: the walk graph needs the facts, the adjacency is built
  // from the walk graph, and the one walker runs over that adjacency for all handlers.
  const Facts facts = Facts::build(graph);
  const WalkGraph walk = WalkGraph::build(graph, facts);
  const auto adjacency = vesk_activation::Adjacency::build_capped(walk, vesk_activation::CategorySet::all(),
                                                                  vesk_activation::ADJACENCY_CAP);
  vesk_activation::algo::reach::Walker walker(adjacency);
  const services::ServiceKeying keying = services::default_keying(graph);
  std::optional<std::string> scope;
  if (args.scope) scope = answers::resolve_scope(graph, *args.scope);
  // Clamps before narrowing. Where size_t has 32 bits, a depth of 2^32 would otherwise be cut to
  // 0.
  const std::size_t depth = static_cast<std::size_t>(std::min<std::uint64_t>(args.depth, SIZE_MAX));

  // 3. Admission, walk and grouping, in handler order.
  Populations populations;
  // admit() gives either a file or a reason. A reason is tallied under excluded and the handler
  // joins no population, so it counts toward neither handlers nor any share.
  for (const auto& [handler, route] : facts.handlers) {
    auto admitted = admit(handler, facts, locator, scope);
    if (const auto* reason = std::get_if<std::string_view>(&admitted)) {
      ++out.excluded[std::string(*reason)];
      continue;
    }
    const std::string& file = std::get<std::string>(admitted);
    std::string service = services::service_of(file, facts.fact(handler)->repo, keying, labels);
    std::optional<std::string> package;
    // Without by_package the package stays unset for every handler, so the key falls back to the
    // service alone.
    if (args.by_package) package = package_of(file);
    populations[{std::move(service), std::move(package)}].push_back(
        Member{signature(handler, walker, walk, facts, depth), handler, route});
  }

  // 4. Judge; exceptions by signature then handler qname, blind by qname then id.
  std::vector<Judged> judged;
  // judged gets one entry per population in map order. The later loops pair the two by position,
  // so populations must not gain or lose keys from here on.
  for (const auto& [key, members] : populations) {
    Judged j = judge(members, args.min_support, args.min_share);
    // Sorting moves indexes, not members, so the positions stored in both lists stay valid.
    std::stable_sort(j.exception_members.begin(), j.exception_members.end(), [&](std::size_t a, std::size_t b) {
      const std::string& sa = members[a].signature.text;
      const std::string& sb = members[b].signature.text;
      if (sa != sb) return sa < sb;
      return fact_qname(facts, members[a].handler) < fact_qname(facts, members[b].handler);
    });
    std::stable_sort(j.blind_members.begin(), j.blind_members.end(), [&](std::size_t a, std::size_t b) {
      const std::string_view qa = fact_qname(facts, members[a].handler);
      const std::string_view qb = fact_qname(facts, members[b].handler);
      if (qa != qb) return qa < qb;
      return members[a].handler.value < members[b].handler.value;
    });
    judged.push_back(std::move(j));
  }

  // 5. The graph edge behind every exception hop: the first in edge order.
  Rows rows{facts, locator, change::QnameMemo(locator), {}};
  {
    // First gathers the wanted keys with null pointers, then fills them in a single pass over the
    // graph's edges, which is skipped when there are no exceptions. A non-null pointer marks a key
    // as taken, so a later edge with the same ends and category does not replace it.
    std::size_t p = 0;
    for (const auto& [key, members] : populations) {
      for (std::size_t i : judged[p].exception_members) {
        for (const Hop& hop : members[i].signature.hops) rows.hop_edges.try_emplace(hop.key(), nullptr);
      }
      ++p;
    }
    if (!rows.hop_edges.empty()) {
      for (const vesk_core::Edge& e : graph.all_edges()) {
        const auto it = rows.hop_edges.find(EdgeKey::of(e));
        if (it != rows.hop_edges.end() && it->second == nullptr) it->second = &e;
      }
    }
  }

  // 6. What the change touched.
  std::optional<Touched> touched;
  if (delta != nullptr) touched.emplace(*delta);
  auto kept = [&touched](const Member& m) { return !touched || touched->member(m); };

  // 7. Rows per population.
  std::unordered_map<NodeId, std::string_view> register_;  // node -> source of its role, over all populations
  // Counts exceptions before the delta filter, so the delta log line can show how many of them the
  // filter dropped.
  std::uint64_t exception_rows = 0;
  std::size_t p = 0;
  for (auto& [key, members] : populations) {
    const Judged& j = judged[p++];
    Population row;
    row.service = key.first;
    row.package = key.second;
    row.size = members.size();
    row.sighted = j.sighted;
    row.status = std::string(j.status);
    row.convention = j.convention;
    row.matching = j.matching;
    // With 6 matching of 8 sighted the verdict reads "6/8"; blind members are not in the
    // denominator.
    if (j.status == "judged") row.verdict = fmt::format("{}/{}", j.matching, j.sighted);
    row.signatures = j.signatures;
    std::unordered_map<NodeId, std::pair<std::string_view, std::string_view>> recorded;
    std::vector<NodeId> recorded_order;
    // A node that several handlers reach counts once per population, under the role and source
    // recorded last. register_ does the same across populations, so a node met in two of them adds
    // 1 to each but 1 to the report total, and the totals can be lower than the sum of the rows.
    for (const Member& m : members) {
      for (const RoleEntry& e : m.signature.roles) {
        auto [it, fresh] = recorded.insert_or_assign(e.node, std::make_pair(e.role, e.source));
        if (fresh) recorded_order.push_back(e.node);
        register_.insert_or_assign(e.node, e.source);
      }
    }
    // Walks the nodes in the order they were first seen, since the hash map promises no order of
    // its own.
    for (NodeId n : recorded_order) {
      const auto& [role, source] = recorded.at(n);
      ++row.role_sources[std::string(role)][std::string(source)];
    }
    for (std::size_t i : j.exception_members) {
      Divergence d = rows.divergence(members[i], key.first, j, row.size);
      ++exception_rows;
      // The copy for the flat list must be made before the row is moved into the population.
      if (kept(members[i])) out.divergences.push_back(d);
      row.exceptions.push_back(std::move(d));
    }
    for (std::size_t i : j.blind_members) {
      // In delta mode this list can be shorter than size minus sighted, because untouched blind
      // handlers are dropped here after they were counted.
      if (kept(members[i])) row.blind.push_back(rows.blind(members[i]));
    }
    out.blind += row.blind.size();
    out.populations.push_back(std::move(row));
  }

  // 8-9. Role-source totals and counters.
  out.role_sources = {{"edge", 0}, {"kind", 0}, {"name", 0}};
  // The three sources were set to 0 first, so their keys appear in the output even when no node
  // used them.
  for (const auto& [node, source] : register_) ++out.role_sources[std::string(source)];
  for (const Population& row : out.populations) {
    out.handlers += row.size;
    // A population that is blind or has no convention raises neither counter, so judged and
    // skipped_small need not add up to the number of populations.
    if (row.status == "judged") ++out.judged;
    if (row.status == "too_small") ++out.skipped_small;
  }

  // 10. The summary line(s).
  vesk_core::diag::diag_line(fmt::format(
      "[patterns] populations={} judged={} handlers={} divergences={} skipped_small={} role_sources edge={} kind={} "
      "name={} blind={} group_by={}",
      out.populations.size(), out.judged, out.handlers, out.divergences.size(), out.skipped_small,
      out.role_sources["edge"], out.role_sources["kind"], out.role_sources["name"], out.blind,
      args.by_package ? "package" : "service"));
  // touched is set exactly in delta mode, so a full report prints one line and a delta report two.
  if (touched) {
    vesk_core::diag::diag_line(fmt::format("[patterns] delta touched_nodes={} added_edges={} exceptions={} divergences={}",
                                           touched->nodes.size(), touched->edges.size(), exception_rows,
                                           out.divergences.size()));
  }
  return out;
}

PatternReport pattern_conformance(const MergedGraph& graph, const services::LabelMap& labels, const PatternArgs& args) {
  return report(graph, labels, args, nullptr);
}

// An empty delta still switches delta mode on: nothing is touched, so no divergences or blind rows
// are listed although the populations are judged as usual.
PatternReport pattern_conformance_delta(const MergedGraph& graph, const services::LabelMap& labels,
                                        const GraphDelta& delta, const PatternArgs& args) {
  return report(graph, labels, args, &delta);
}

}  // namespace vesk_engine::patterns
