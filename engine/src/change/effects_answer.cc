// The second half of the effect analysis: every hit becomes a row with its
// mode, sites, crossed services, receivers and outside hosts; rows are
// ordered, filtered and counted, and an empty answer says why.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "change/effects_walk.h"
#include "change/walk_support.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/coverage.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/change/patterns.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/engine/services/serves.h"

namespace vesk_engine::effects {

namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
using change::EdgeKeyHash;
using vesk_activation::algo::delta::EdgeKey;
using vesk_core::Edge;

// effects() runs walk first, then builds its answer from the WalkResult and the graph. A single
// pass over the graph's edges collects modes, receivers and hop edges before any row is built, so
// the row loop only looks them up. Rows are sorted, then filtered by class, writes and scope in
// that order; counts and log lines describe the rows that remain. If none remain, why_empty works
// out which stage emptied the answer. The write methods turn the finished tree into JSON, from
// Effects down to hops and targets.
void EffectHop::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("from_qname", from_qname).field("to_qname", to_qname).field("category", category);
  w.field_or_null("site_file", site_file).field_or_null("site_line", site_line).end_object();
}

void EffectTarget::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("qname", qname).field("kind", kind).field("category", category);
  w.field_or_null("file", file).field_or_null("line", line).end_object();
}

// row_index is not written: it only carries the sink table position to the sort in effects().
void EffectRow::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("class", klass).field("qname", qname).field("name", name).field("kind", kind);
  w.field_or_null("file", file).field_or_null("line", line).field_or_null("mode", mode);
  w.field("depth", depth).field("seed", seed).field_or_null("via_config", via_config);
  w.field("services_crossed", services_crossed).key("downstream").begin_array();
  for (const EffectTarget& t : downstream) t.write(w);
  w.end_array().key("path").begin_array();
  for (const EffectHop& h : path) h.write(w);
  w.end_array().field("tier", tier).list("external_hosts", external_hosts).end_object();
}

void Effects::write(vesk_core::json::Writer& w) const {
  w.begin_object().list("seeds", seeds).key("effects").begin_array();
  for (const EffectRow& r : effects) r.write(w);
  w.end_array().key("counts").begin_object();
  // counts runs parallel to COUNT_ORDER, so slot i must belong to name i; a class with no rows is
  // still written, as 0.
  for (std::size_t i = 0; i < COUNT_ORDER.size(); ++i) w.field(COUNT_ORDER[i], counts[i]);
  w.end_object().field("writes", writes).list("unresolved", unresolved).field_or_null("absence", absence).end_object();
}

// Names come out in sink table order, and a category shared by several sinks is listed once.
std::vector<std::string> sink_mechanisms() {
  std::vector<std::string> out;
  for (const auto& sink : profile::CODE_PROFILE.effect_sinks) {
    for (vesk_core::EdgeCategoryId c : sink.categories) {
      std::string name(vesk_code_domain::edge_category::name(c));
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
  }
  return out;
}

// Gives the first file found, provided all nodes that have a file agree on the language. Nodes
// without a file are skipped; one file of unknown language, two different languages, or no file at
// all give nothing.
std::optional<std::string> one_language_file(const answers::Locator& locator, std::span<const NodeId> nodes) {
  std::optional<std::string> first;
  std::optional<std::string_view> language;
  for (NodeId id : nodes) {
    std::optional<std::string> file = locator.file_of(id);
    if (!file) continue;
    const auto lang = coverage::ext_to_language(*file);
    if (!lang) return std::nullopt;
    if (!first) {
      language = lang;
      first = std::move(file);
    } else if (*lang != *language) {
      return std::nullopt;
    }
  }
  return first;
}

// Only the db class is judged by its mode; a row of another class counts as a write whatever its
// mode. A db row with no known mode is not a write, because an empty optional equals neither
// string.
bool is_write(const EffectRow& row) {
  return row.klass != "db" || row.mode == "write" || row.mode == "read_write";
}

namespace {

// What the one edge pass finds for the hits' sinks.
struct SinkFacts {
  // Stays empty when no edge counted for the sink carries a readable access mode.
  std::optional<std::string> mode;
  std::vector<std::pair<NodeId, vesk_core::EdgeCategoryId>> receivers;  // distinct, edge order
  // Filled only for sinks of the endpoint kind.
  std::vector<std::string> hosts;
};

// Merges one more access into the mode: "read" then "write" gives "read_write", and from there
// nothing changes it back. Any other text is ignored, so it neither sets nor clears a mode.
void fold_mode(std::optional<std::string>& mode, std::string_view seen) {
  if (seen == "read_write") {
    mode = "read_write";
  } else if (seen == "read" || seen == "write") {
    if (!mode) {
      mode = std::string(seen);
    } else if (*mode != seen) {
      mode = "read_write";
    }
  }
}

std::string joined_qnames(const WalkResult& r) {
  std::vector<std::string_view> q;
  for (const StartNode& s : r.starts) q.push_back(s.qname);
  return fmt::format("{}", fmt::join(q, ", "));
}

// Step 8: why no row is left.
absence::Absence why_empty(const MergedGraph& graph, const WalkResult& r, const EffectsArgs& args,
                           std::size_t before_scope) {
  const std::string query = fmt::format("{}", fmt::join(r.names, ", "));
  // The order of the cases matters, as each relies on the earlier ones being ruled out. This one
  // reads unresolved.front(), so a walk that resolved nothing must have listed at least one
  // unresolved name.
  if (r.resolved == 0) {
    return absence::unknown_symbol(graph, "effects", r.unresolved.front(), sink_mechanisms(), r.suggestions);
  }
  // Names were resolved but gave no start node, so the message names the config keys that nothing
  // reads.
  if (r.starts.empty()) {
    std::vector<std::string> keys;
    for (NodeId key : r.config_seeds) keys.push_back(fmt::format("`{}`", r.locator->locate(key).qname));
    return absence::empty(graph, "effects", query, absence::NO_EDGES,
                          fmt::format("no node reads {} in this graph (no READS_CONFIG edge into it)",
                                      fmt::join(keys, ", ")),
                          {"READS_CONFIG"}, std::nullopt);
  }
  // Rows were left after the class and writes filters, so the scope alone removed them.
  if (before_scope > 0 && args.scope) {
    return absence::scope_emptied(graph, "effects", query, before_scope, *args.scope);
  }
  // Each hit makes one row, so hits with nothing left before the scope mean that the class or
  // writes filter took them all. Without a class filter it must have been writes_only, which is
  // why the first branch needs no check of it.
  if (!r.hits.empty()) {
    const std::size_t n = r.hits.size();
    std::string which;
    if (!r.has_filter) {
      which = "that writes";
    } else if (args.writes_only) {
      which = fmt::format("of class {} that writes", fmt::join(r.filter, ", "));
    } else {
      which = fmt::format("of class {}", fmt::join(r.filter, ", "));
    }
    return absence::empty(graph, "effects", query, absence::NO_MATCH,
                          fmt::format("{} {} reached, none {}", n, n == 1 ? "effect" : "effects", which), {},
                          std::nullopt);
  }
  // No sink was reached at all. A file goes along as a hint only when the start nodes share one
  // language.
  std::vector<NodeId> starts;
  for (const StartNode& s : r.starts) starts.push_back(s.id);
  const std::optional<std::string> hint = one_language_file(*r.locator, starts);
  return absence::empty(graph, "effects", query, absence::NO_EDGES,
                        fmt::format("no effect sink is reachable from {} within {} {}", joined_qnames(r), args.depth,
                                    args.depth == 1 ? "hop" : "hops"),
                        sink_mechanisms(), hint ? std::optional<std::string_view>(*hint) : std::nullopt);
}

}  // namespace

std::expected<Effects, std::string> effects(const MergedGraph& graph, const services::LabelMap& labels,
                                            std::span<const std::string> names, const EffectsArgs& args,
                                            const find::FindIndex* index) {
  auto walked = walk(graph, names, args, index);
  if (!walked) return std::unexpected(walked.error());
  const WalkResult& r = *walked;
  const answers::Locator& locator = *r.locator;

  // 1. One edge pass: the graph edge behind every hop, the access modes of
  // the sinks and their receivers.
  std::unordered_map<EdgeKey, const Edge*, EdgeKeyHash> hop_edges;
  std::unordered_map<NodeId, SinkFacts> sinks;
  for (const Hit& h : r.hits) {
    sinks.try_emplace(h.sink);
    // Each hop gets a null entry first, so the edge pass can recognise the edges it needs, and the
    // lookup while building rows always finds its key.
    for (const Hop& hop : h.path) hop_edges.try_emplace(EdgeKey{hop.from, hop.to, hop.category}, nullptr);
  }
  std::unordered_map<NodeId, std::size_t> row_of;
  for (const Hit& h : r.hits) row_of.emplace(h.sink, h.row);
  // With no hits there is nothing to look up, so the pass over all edges is skipped.
  if (!r.hits.empty()) {
    for (const Edge& e : graph.all_edges()) {
      // The null check keeps the first edge when several share the same ends and category, so the
      // reported site is the first one in edge order.
      if (const auto he = hop_edges.find(EdgeKey::of(e)); he != hop_edges.end() && he->second == nullptr) {
        he->second = &e;
      }
      // Only edges from nodes the walk visited count towards the mode: a writer elsewhere in the
      // graph does not turn a sink that is merely read here into "read_write".
      if (const auto s = sinks.find(e.to); s != sinks.end() && r.walked.contains(e.from)) {
        const auto k = r.kinds.find(e.to);
        const auto row = k == r.kinds.end() ? std::nullopt : profile::CODE_PROFILE.effect_sink(k->second.kind, e.category);
        // The edge must match the same sink table row as the hit, so an edge that falls under
        // another row, or none, has no say in the mode.
        if (row && row->index == row_of.at(e.to)) {
          const vesk_core::Cell* c = e.cell(ct::ACCESS_MODE);
          if (c != nullptr && c->payload.kind != vesk_core::PayloadKind::Bytes) fold_mode(s->second.mode, c->payload.data);
        }
      }
      // Receivers are the targets of flow edges leaving the sink. The pair is what must be
      // distinct, so one target reached through two categories is listed twice.
      if (is_flow(e.category)) {
        if (const auto s = sinks.find(e.from); s != sinks.end()) {
          auto& rc = s->second.receivers;
          const auto pair = std::make_pair(e.to, e.category);
          if (std::find(rc.begin(), rc.end(), pair) == rc.end()) rc.push_back(pair);
        }
      }
    }
  }

  // 2. Outside hosts of the endpoint sinks, from their cells in every repository.
  {
    // Cells are gathered by node id across repositories before the hosts are worked out, so a node
    // present in two of them is judged on both sets of cells together.
    std::unordered_map<NodeId, std::vector<vesk_core::Cell>> endpoint_cells;
    for (const Hit& h : r.hits) {
      const auto k = r.kinds.find(h.sink);
      if (k != r.kinds.end() && k->second.kind == nk::ENDPOINT) endpoint_cells.try_emplace(h.sink);
    }
    if (!endpoint_cells.empty()) {
      for (const auto& repo : graph.repos) {
        for (const vesk_core::Node& n : repo.nodes) {
          if (const auto ec = endpoint_cells.find(n.id); ec != endpoint_cells.end()) {
            ec->second.insert(ec->second.end(), n.cells.begin(), n.cells.end());
          }
        }
      }
      for (auto& [id, cells] : endpoint_cells) {
        // The keys were taken from the hits, so sinks.at always finds its entry here.
        if (auto hosts = serves::external_hosts(cells)) sinks.at(id).hosts = std::move(*hosts);
      }
    }
  }

  // 3. Rows.
  const services::ServiceKeying keying = services::default_keying(graph);
  change::QnameMemo qnames(locator);
  std::vector<EffectRow> rows;
  for (const Hit& h : r.hits) {
    const answers::Located sink = locator.locate(h.sink);
    const SinkFacts& facts = sinks.at(h.sink);
    EffectRow row;
    row.klass = std::string(h.klass);
    row.qname = sink.qname;
    row.name = sink.name;
    row.kind = sink.kind;
    row.file = sink.file;
    row.line = sink.line;
    row.mode = facts.mode;
    row.depth = h.depth;
    row.seed = qnames.of(h.seed);
    // Set only when the walk recorded a config key for this seed.
    if (const auto v = r.via.find(h.seed); v != r.via.end()) row.via_config = qnames.of(v->second);
    std::optional<std::string> last_service;
    // Counts changes of service between successive hop sources: sources in A, A, B, A give 2. A
    // source without a file or kind is skipped and leaves last_service as it was, so A, unknown, B
    // gives 1. The target of the last hop is not looked at.
    for (const Hop& hop : h.path) {
      const auto file = locator.file_of(hop.from);
      const auto k = r.kinds.find(hop.from);
      if (!file || k == r.kinds.end()) continue;
      std::string service = services::service_of(*file, k->second.repo, keying, labels);
      if (last_service && *last_service != service) ++row.services_crossed;
      last_service = std::move(service);
    }
    for (const auto& [to, category] : facts.receivers) {
      const answers::Located t = locator.locate(to);
      row.downstream.push_back(EffectTarget{t.qname, t.kind, std::string(vesk_code_domain::edge_category::name(category)),
                                            t.file, t.line});
    }
    for (const Hop& hop : h.path) {
      EffectHop eh{qnames.of(hop.from), qnames.of(hop.to),
                   std::string(vesk_code_domain::edge_category::name(hop.category)), std::nullopt, std::nullopt};
      const Edge* e = hop_edges.at(EdgeKey{hop.from, hop.to, hop.category});
      // Null means that no graph edge matched the hop; the hop is still listed, without a site.
      if (e != nullptr) {
        if (auto site = patterns::site_of(locator, *e)) {
          eh.site_file = std::move(site->file);
          eh.site_line = site->line;
        }
      }
      row.path.push_back(std::move(eh));
    }
    row.external_hosts = facts.hosts;
    row.row_index = h.row;
    rows.push_back(std::move(row));
  }

  // 4. Order: sink table row, depth, qname; stable.
  std::stable_sort(rows.begin(), rows.end(), [](const EffectRow& a, const EffectRow& b) {
    if (a.row_index != b.row_index) return a.row_index < b.row_index;
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.qname < b.qname;
  });

  // 5. Filters: class, writes, scope.
  auto keep = [&rows](auto&& pred) { std::erase_if(rows, [&](const EffectRow& row) { return !pred(row); }); };
  if (r.has_filter) {
    keep([&](const EffectRow& row) { return std::find(r.filter.begin(), r.filter.end(), row.klass) != r.filter.end(); });
  }
  if (args.writes_only) keep(is_write);
  // Taken after the class and writes filters and before the scope, so that why_empty can tell
  // which of them emptied the answer.
  const std::size_t before_scope = rows.size();
  if (args.scope) {
    const std::string scope = answers::resolve_scope(graph, *args.scope);
    // A row without a file cannot be placed inside or outside the scope, so it is kept.
    keep([&](const EffectRow& row) { return !row.file || answers::in_scope(*row.file, scope); });
  }

  // 6. Counts.
  Effects out;
  for (const StartNode& s : r.starts) out.seeds.push_back(s.qname);
  for (const EffectRow& row : rows) {
    const auto* at = std::find(COUNT_ORDER.begin(), COUNT_ORDER.end(), row.klass);
    // A class missing from COUNT_ORDER gets no slot, but its rows still count in the writes total
    // and in the log's "other".
    if (at != COUNT_ORDER.end()) ++out.counts[static_cast<std::size_t>(at - COUNT_ORDER.begin())];
    if (is_write(row)) ++out.writes;
  }
  out.unresolved = r.unresolved;

  // 7. The summary lines.
  auto count = [&](std::string_view klass) {
    // The name must be in COUNT_ORDER: the index is used without a check, unlike in the loop
    // above.
    return out.counts[static_cast<std::size_t>(std::find(COUNT_ORDER.begin(), COUNT_ORDER.end(), klass) -
                                                COUNT_ORDER.begin())];
  };
  // "other" is whatever these four leave over: 7 rows with 5 of them named give 2. The comparison
  // in the log call keeps the unsigned subtraction from wrapping.
  const std::uint64_t named = count("db") + count("queue_produce") + count("http_call") + count("event_emit");
  vesk_core::diag::diag_line(fmt::format(
      "[effects] seeds={} reached={} effects={} (db={} queue_produce={} http_call={} event_emit={} other={}) "
      "writes={} config_seeds={}",
      r.starts.size(), r.reached, rows.size(), count("db"), count("queue_produce"), count("http_call"),
      count("event_emit"), rows.size() > named ? rows.size() - named : 0, out.writes, r.config_seed_names));
  std::size_t external_rows = 0;
  // Holds views into the rows' own strings, so the counting has to come before the rows are moved
  // into the answer. Three sinks calling one host log sinks=3 hosts=1.
  std::set<std::string_view> hosts;
  for (const EffectRow& row : rows) {
    if (row.external_hosts.empty()) continue;
    ++external_rows;
    hosts.insert(row.external_hosts.begin(), row.external_hosts.end());
  }
  if (external_rows > 0) {
    vesk_core::diag::diag_line(fmt::format("[effects-external] sinks={} hosts={}", external_rows, hosts.size()));
  }

  // 8. Absence.
  if (rows.empty()) out.absence = why_empty(graph, r, args, before_scope);
  out.effects = std::move(rows);
  return out;
}

}  // namespace vesk_engine::effects
