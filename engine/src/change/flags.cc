// Stale feature flags: flag nodes grouped by key, their read and definition
// sites, reader recency, and the four findings.
#include "vesk/engine/change/flags.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outside/signals.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/scope.h"

namespace vesk_engine::flags {

namespace {

using vesk_core::NodeId;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

// What follows this prefix is the flag key by which nodes, sites and rows are grouped.
constexpr std::string_view FLAG_PREFIX = "config:flag:";
constexpr std::int64_t DAY = 86400;

// One place that defines or reads a flag. The node is the edge's source and is what readers are
// counted by; it is not written to the report.
struct Site {
  std::optional<std::int64_t> line;
  std::string qname;
  std::optional<std::string> file;
  std::string kind;
  NodeId node;
};

// Everything gathered for one key, across all flag nodes and repositories that share it.
struct Acc {
  std::vector<Site> definitions;
  std::vector<Site> reads;
  std::set<std::string> providers;
};

struct EdgeTriple {
  NodeId from, to;
  vesk_core::EdgeCategoryId category;
  bool operator==(const EdgeTriple&) const = default;
};
struct TripleHash {
  std::size_t operator()(const EdgeTriple& t) const noexcept {
    // Collisions only cost time, because equality compares all three fields. The different
    // multipliers keep the two ends from cancelling out when they hash alike.
    return std::hash<NodeId>{}(t.from) * 31 ^ std::hash<NodeId>{}(t.to) * 7 ^ t.category.value;
  }
};

// The newest known change of one reader, and whether it came from module churn rather than symbol
// blame, which alters the wording of the quiet finding.
struct ReaderChange {
  std::int64_t last = 0;
  bool from_module = false;
};

void add_providers(const vesk_core::Node& node, std::set<std::string>& out) {
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != ct::ENV || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
    // With exceptions off, malformed JSON yields a discarded value that is not an object, so a bad
    // cell is skipped and the analysis goes on.
    const nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
    if (!v.is_object()) continue;
    const auto it = v.find("source");
    if (it == v.end() || !it->is_string()) continue;
    std::string source = it->get<std::string>();
    if (!source.empty()) out.insert(std::move(source));
  }
}

// Absent first, then ascending.
template <class T>
int cmp_opt(const std::optional<T>& a, const std::optional<T>& b) {
  // Presence counts as 0 or 1, so absent against present gives -1, the reverse gives 1, and two
  // absent values compare equal.
  if (!a || !b) return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
  return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

// The order decides more than presentation: the findings quote the first site of the sorted list.
// Sites without a file come first, and the node id settles full ties.
void sort_sites(std::vector<Site>& sites) {
  std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
    if (const int c = cmp_opt(a.file, b.file)) return c < 0;
    if (const int c = cmp_opt(a.line, b.line)) return c < 0;
    if (a.qname != b.qname) return a.qname < b.qname;
    return a.node.value < b.node.value;
  });
}

// "file:line", the file alone, or the qname when there is no file.
std::string place_of(const Site& s) {
  if (!s.file) return s.qname;
  if (!s.line) return *s.file;
  return fmt::format("{}:{}", *s.file, *s.line);
}

FlagSite site_row(const Site& s) { return FlagSite{s.qname, s.kind, s.file, s.line}; }

void write_site(vesk_core::json::Writer& w, const FlagSite& s) {
  w.begin_object().field("qname", s.qname).field("kind", s.kind).field_or_null("file", s.file);
  w.field_or_null("line", s.line).end_object();
}

}  // namespace

void FlagRow::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("key", key).list("providers", providers).key("definitions").begin_array();
  for (const FlagSite& s : definitions) write_site(w, s);
  w.end_array().key("reads").begin_array();
  for (const FlagSite& s : reads) write_site(w, s);
  // last_read_change is null both when nothing reads the key and when the change time of some
  // reader is unknown.
  w.end_array().field("readers", readers).field_or_null("last_read_change", last_read_change);
  w.key("findings").begin_array();
  for (const FlagFinding& f : findings) {
    w.begin_object().field("status", f.status).field("tier", f.tier).field("note", f.note).end_object();
  }
  w.end_array().end_object();
}

void FlagsReport::write(vesk_core::json::Writer& w) const {
  w.begin_object().key("flags").begin_array();
  for (const FlagRow& r : flags) r.write(w);
  w.end_array().field("definitions_in_graph", definitions_in_graph).field("quiet_evaluated", quiet_evaluated);
  w.field_or_null("history_now", history_now).field("quiet_days", quiet_days).key("counts").begin_object();
  for (const auto& [status, n] : counts) w.field(status, n);
  w.end_object().field_or_null("absence", absence).end_object();
}

// Collects keys first, then their sites, then one change time per reader, and only then builds
// rows. Scope is applied at the row stage, so the definition count and reader times are worked out
// over the whole graph.
FlagsReport flags(const MergedGraph& graph, const FlagsArgs& args) {
  // 1. Set-up.
  const answers::Locator locator(graph);
  std::optional<std::string> scope_path;
  if (args.scope) scope_path = answers::resolve_scope(graph, *args.scope);

  // 2. Flag nodes by key.
  std::unordered_map<NodeId, const std::string*> flag_key;
  std::map<std::string, Acc> keys;
  for (const auto& repo : graph.repos) {
    if (repo.nodes.empty() || repo.nav.kinds.empty()) continue;
    for (const auto& node : repo.nodes) {
      const auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end() || kind->second != nk::CONFIG_KEY) continue;
      const auto qname = repo.nav.qnames.find(node.id);
      if (qname == repo.nav.qnames.end()) continue;
      const std::string& q = qname->second;
      // The length test demands at least one character after the prefix: "config:flag:new-ui"
      // gives the key "new-ui", while the bare prefix is ignored.
      if (q.size() <= FLAG_PREFIX.size() || !q.starts_with(FLAG_PREFIX)) continue;
      auto [entry, fresh] = keys.try_emplace(q.substr(FLAG_PREFIX.size()));
      // The pointer refers to the key stored inside the std::map, whose elements do not move when
      // others are inserted. Switching to a container that relocates its entries would leave these
      // pointers dangling.
      flag_key.emplace(node.id, &entry->first);
      add_providers(node, entry->second.providers);
    }
  }

  // 3-4. Sites, one per (from, to, category).
  if (!flag_key.empty()) {
    std::unordered_set<EdgeTriple, TripleHash> seen;
    for (const vesk_core::Edge& e : graph.all_edges()) {
      if (e.category != ec::READS_CONFIG && e.category != ec::DEFINES_CONFIG) continue;
      const auto key = flag_key.find(e.to);
      // Several edges with the same ends and category count as one site, and the first in graph
      // order supplies its file and line. A node that both defines and reads a flag keeps one site
      // of each sort.
      if (key == flag_key.end() || !seen.insert(EdgeTriple{e.from, e.to, e.category}).second) continue;
      const answers::Located at = locator.locate(e.from);
      const auto evidence = vesk_code_domain::evidence::Evidence::of(e);
      Site site{at.line, at.qname, at.file, at.kind, e.from};
      if (evidence && evidence->file) {
        site.file = evidence->file;
        // Evidence lines count from zero and reported lines from one, so 41 becomes 42. If the
        // evidence has a file but no line, the line is cleared, since the node's own line may
        // belong to a different file.
        site.line = evidence->line ? std::optional<std::int64_t>(std::int64_t{*evidence->line} + 1) : std::nullopt;
      }
      // The key was created in step 2, so this finds an existing entry and adds none.
      Acc& acc = keys[*key->second];
      (e.category == ec::DEFINES_CONFIG ? acc.definitions : acc.reads).push_back(std::move(site));
    }
  }

  // 5-6. Site order; definition files before any scope.
  std::set<std::string> def_files;
  std::set<std::uint64_t> def_nodes;
  std::unordered_set<NodeId> readers_all;
  for (auto& [key, acc] : keys) {
    sort_sites(acc.definitions);
    sort_sites(acc.reads);
    for (const Site& s : acc.definitions) {
      // Counts distinct definition files, with a node standing in where no file is known. Two
      // definitions in one file plus one without a file make 2.
      if (s.file) {
        def_files.insert(*s.file);
      } else {
        def_nodes.insert(s.node.value);
      }
    }
    // Pools the readers of all keys so that the next step can look up their change times in a
    // single pass over the nodes.
    for (const Site& s : acc.reads) readers_all.insert(s.node);
  }
  FlagsReport out;
  out.quiet_days = args.quiet_days;
  out.definitions_in_graph = def_files.size() + def_nodes.size();

  // 7. Reader recency, each reader once.
  std::unordered_map<NodeId, ReaderChange> changes;
  std::unordered_set<NodeId> evaluated;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      // The first repository that lists the node settles it, even if it yields no change time;
      // later copies are skipped.
      if (!readers_all.contains(node.id) || !evaluated.insert(node.id).second) continue;
      const auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end()) continue;
      // Modules take their time from churn cells, classes and functions from blame cells. Readers
      // of other kinds, or without such a cell, get no entry and count as unknown below.
      if (kind->second == nk::MODULE) {
        if (const auto churn = outside::module_churn(node.cells)) changes.emplace(node.id, ReaderChange{churn->last, true});
      } else if (kind->second == nk::CLASS || kind->second == nk::FUNCTION || kind->second == nk::METHOD) {
        if (const auto blame = outside::symbol_blame(node.cells)) changes.emplace(node.id, ReaderChange{blame->last, false});
      }
    }
  }

  // 8. History head and cutoff, saturating.
  out.history_now = outside::history_now(graph);
  std::int64_t cutoff = 0;
  if (out.history_now) {
    const std::int64_t window = std::int64_t{args.quiet_days} * DAY;
    // Compares before subtracting, because signed overflow is undefined. With 90 days the window
    // is 7776000 seconds, so a head of 1000000000 gives a cutoff of 992224000; a head too close to
    // the minimum gives the minimum itself.
    cutoff = *out.history_now < std::numeric_limits<std::int64_t>::min() + window ? std::numeric_limits<std::int64_t>::min()
                                                                                  : *out.history_now - window;
  }

  // 9. Rows.
  std::uint64_t dropped = 0;
  for (const auto& [key, acc] : keys) {
    // A site without a file cannot be placed outside the scope, so it passes. One passing site
    // keeps the whole row, including its sites elsewhere.
    const auto kept_by = [&](const Site& s) { return !s.file || !scope_path || answers::in_scope(*s.file, *scope_path); };
    // A key with no sites fails both tests, so a flag node that no edge reads or defines is
    // dropped even when no scope is set.
    const bool kept = std::any_of(acc.definitions.begin(), acc.definitions.end(), kept_by) ||
                      std::any_of(acc.reads.begin(), acc.reads.end(), kept_by);
    if (!kept) {
      ++dropped;
      continue;
    }
    FlagRow row;
    row.key = key;
    row.providers.assign(acc.providers.begin(), acc.providers.end());
    // Distinct nodes, not sites: a reader linked to two flag nodes of the same key gives two read
    // sites but one reader.
    std::set<std::uint64_t> readers;
    for (const Site& s : acc.reads) readers.insert(s.node.value);
    row.readers = readers.size();
    bool all_known = !readers.empty();
    bool any_module = false;
    std::optional<std::int64_t> newest;
    for (const std::uint64_t r : readers) {
      const auto c = changes.find(NodeId{r});
      if (c == changes.end()) {
        // One unknown reader is enough to withhold last_read_change, and with it the quiet
        // finding, since that reader might have changed more recently.
        all_known = false;
        continue;
      }
      if (out.history_now) out.quiet_evaluated = true;
      any_module = any_module || c->second.from_module;
      // The newest change wins: readers last changed at 100 and 250 give 250.
      newest = newest ? std::max(*newest, c->second.last) : c->second.last;
    }
    if (all_known) row.last_read_change = newest;
    // A key gets at most one of dead and undefined, because each needs one list empty and the
    // other filled. Undefined also needs some definition in the graph; otherwise every read key
    // would be reported.
    if (acc.reads.empty() && !acc.definitions.empty()) {
      const std::size_t more = acc.definitions.size() - 1;
      row.findings.push_back(
          {"dead", "derived",
           fmt::format("defined in {}{}; no literal read of the key is extracted (a key built at runtime is not captured)",
                       place_of(acc.definitions.front()), more == 0 ? std::string() : fmt::format(" (+{} more)", more))});
    } else if (!acc.reads.empty() && acc.definitions.empty() && out.definitions_in_graph > 0) {
      row.findings.push_back(
          {"undefined", "derived",
           fmt::format("read, but none of the {} flag definition file(s) in the graph defines it; a provider console "
                       "keeps definitions outside the repo",
                       out.definitions_in_graph)});
    }
    if (!acc.reads.empty() && row.readers == 1) {
      const Site& first = acc.reads.front();
      // The place shown is file and line, the file alone, or nothing, as the qname already stands
      // before it.
      const std::string where = first.file ? fmt::format(" ({})", first.line ? place_of(first) : *first.file) : "";
      row.findings.push_back({"single_site", "fact", fmt::format("read only in {}{}", first.qname, where)});
    }
    // The cutoff is inclusive, so a change exactly quiet_days old counts as quiet. Whole days are
    // reported: a gap of 7900000 seconds is shown as 91.
    if (out.history_now && row.last_read_change && *row.last_read_change <= cutoff) {
      const std::int64_t days = (*out.history_now - *row.last_read_change) / DAY;
      row.findings.push_back(
          {"quiet", "heuristic",
           fmt::format("no reading line changed in {} days before the snapshot's newest change ({}, not runtime use)",
                       days, any_module ? "git history of the reading code" : "git blame")});
    }
    row.definitions.reserve(acc.definitions.size());
    for (const Site& s : acc.definitions) row.definitions.push_back(site_row(s));
    for (const Site& s : acc.reads) row.reads.push_back(site_row(s));
    out.flags.push_back(std::move(row));
  }

  // 10-11. Rows with findings first; the counts.
  std::stable_sort(out.flags.begin(), out.flags.end(), [](const FlagRow& a, const FlagRow& b) {
    return !a.findings.empty() && b.findings.empty();
  });
  // All four statuses start at zero so that the report lists each one even when no row has it.
  out.counts = {{"dead", 0}, {"quiet", 0}, {"single_site", 0}, {"undefined", 0}};
  std::uint64_t read_keys = 0;
  for (const FlagRow& r : out.flags) {
    for (const FlagFinding& f : r.findings) ++out.counts[f.status];
    if (r.readers > 0) ++read_keys;
  }

  // 12. Diagnostics.
  vesk_core::diag::diag_line(fmt::format("[flags] keys={} defined_files={} dead={} undefined={} single_site={} quiet={} quiet_evaluated={}",
             out.flags.size(), out.definitions_in_graph, out.counts["dead"], out.counts["undefined"],
             out.counts["single_site"], out.counts["quiet"], out.quiet_evaluated ? "true" : "false"));
  // Tells a zero undefined count that was never tested apart from one where every read key had a
  // definition.
  if (read_keys > 0 && out.definitions_in_graph == 0) {
    vesk_core::diag::diag_line(fmt::format("[flags] undefined not evaluated: no flag definition file in the graph (read keys={})",
               read_keys));
  }

  // 13. Why the answer is empty.
  if (out.flags.empty()) {
    const std::string query =
        fmt::format("quiet_days={}{}", args.quiet_days, args.scope ? " scope=" + *args.scope : std::string());
    // Separates two kinds of empty answer: keys existed but the scope left none, or no flag was
    // extracted at all. The first needs both a scope and at least one dropped key.
    if (args.scope && dropped > 0) {
      out.absence = absence::scope_emptied(graph, "flags", query, dropped, *args.scope);
    } else {
      out.absence = absence::build(graph, query, absence::NO_MATCH,
                                   "no feature-flag read or definition was extracted (SDKs: LaunchDarkly, OpenFeature, "
                                   "Unleash, Flagsmith, Split; Flipt flags: yaml)",
                                   {"READS_CONFIG", "DEFINES_CONFIG"}, std::nullopt);
      absence::log(*out.absence, "flags");
    }
  }
  return out;
}

}  // namespace vesk_engine::flags
