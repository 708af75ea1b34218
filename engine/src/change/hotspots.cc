// Hotspots: the populations, one PageRank over the graph, module centrality,
// and the two competition ranks per member.
#include "vesk/engine/change/hotspots.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "outside/signals.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::hotspots {

namespace {

using answers::Locator;
using vesk_core::NodeId;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;

// Bounds the parent climb in module_centrality, so a cycle in the parent table ends after 256
// steps instead of looping forever. A node nested deeper than that adds its score to no module.
constexpr std::size_t MAX_PARENT_STEPS = 256;

// One node that passed the filters in population, with what rank needs to order it. qname is a
// view, not a copy, so the text behind it must outlive the candidate.
struct Candidate {
  NodeId node;
  std::uint32_t churn = 0;
  // Set for modules only; symbols leave it empty and the JSON row then shows null.
  std::optional<std::uint64_t> lines_changed;
  std::int64_t last_change = 0;
  // Holds a full unsigned 64-bit line total for modules or a signed time for symbols. 128 bits
  // keep both in order without a wrapping conversion. The two meanings never meet, as each list is
  // ranked by itself.
  __int128 tiebreak = 0;
  std::string_view qname;  // the tie-break name, as the Locator names the node
};

struct Scan {
  std::vector<Candidate> modules;
  std::vector<Candidate> symbols;
  // This counter and out_of_scope cover only nodes that already met the kind, level and churn
  // tests, so the absence note reports what the later filters took away from real candidates.
  std::uint64_t test_or_generated = 0;
  std::uint64_t out_of_scope = 0;
  // Becomes true once any symbol carries blame data, even below the churn minimum. The absence
  // note uses it to tell "too few changes" from "no blame at all".
  bool blame_seen = false;
};

using Centrality = std::unordered_map<NodeId, double>;

// Whether an ORIGIN cell (text or JSON) marks test-fixture or generated code.
bool test_or_generated(const vesk_core::Node& node) {
  // The closing quote is part of each mark, so "generated" does not match "generated_proto" and
  // the latter needs its own entry. The match is plain text, so a cell with a space after the
  // colon is not found.
  static constexpr std::string_view MARKS[] = {R"("provenance":"test_fixture")", R"("provenance":"generated")",
                                               R"("provenance":"generated_proto")"};
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != ct::ORIGIN || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
    for (const std::string_view mark : MARKS) {
      if (cell.payload.data.find(mark) != std::string::npos) return true;
    }
  }
  return false;
}

// Collects the candidates of both levels in one pass over all repositories. The cheap kind and
// churn tests run first; the provenance search and file lookup are left for nodes that could be
// ranked. Any level other than "symbol" or "module" selects both lists.
Scan population(const MergedGraph& graph, const HotspotArgs& args, const Locator& locator,
                const std::optional<std::string>& scope_path) {
  const bool want_modules = args.level != "symbol";
  const bool want_symbols = args.level != "module";
  Scan scan;
  std::unordered_set<NodeId> seen;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      const auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end()) continue;
      Candidate c;
      c.node = node.id;
      bool module = false;
      if (kind->second == nk::MODULE) {
        const auto churn = outside::module_churn(node.cells);
        if (!churn || churn->commits < args.min_churn || !want_modules) continue;
        c.churn = churn->commits;
        // Saturates instead of wrapping: with UINT64_MAX - 5 lines added and 10 deleted, a plain
        // sum would wrap to 4 and drop the busiest module to the bottom of its tie.
        const std::uint64_t lines = churn->lines_added > UINT64_MAX - churn->lines_deleted
                                        ? UINT64_MAX
                                        : churn->lines_added + churn->lines_deleted;
        c.lines_changed = lines;
        c.last_change = churn->last;
        c.tiebreak = lines;
        module = true;
      } else if (kind->second == nk::CLASS || kind->second == nk::FUNCTION || kind->second == nk::METHOD) {
        const auto blame = outside::symbol_blame(node.cells);
        // Must come before the filter below, which would otherwise hide blame data that is present
        // but under the minimum or outside the wanted level.
        if (blame) scan.blame_seen = true;
        if (!blame || blame->span_changes < args.min_churn || !want_symbols) continue;
        // Clamps before narrowing, so a count above 32 bits stays at the maximum rather than
        // turning into a small number.
        c.churn = static_cast<std::uint32_t>(std::min<std::uint64_t>(blame->span_changes, UINT32_MAX));
        c.last_change = blame->last;
        // Symbols with equal churn are separated by the most recent change, whereas modules are
        // separated by lines changed.
        c.tiebreak = blame->last;
      } else {
        continue;
      }
      // A node listed by several repositories is ranked once. It is marked as seen only after
      // passing every filter, so a listing that was rejected does not block a later one.
      if (seen.contains(node.id)) continue;
      if (!args.include_tests && test_or_generated(node)) {
        ++scan.test_or_generated;
        continue;
      }
      if (scope_path) {
        const auto file = locator.file_of(node.id);
        // A node without a known file is kept even when a scope is given; only a file known to lie
        // outside the scope removes it.
        if (file && !answers::in_scope(*file, *scope_path)) {
          ++scan.out_of_scope;
          continue;
        }
      }
      seen.insert(node.id);
      c.qname = graph.qname_of(node.id).value_or(std::string_view());
      (module ? scan.modules : scan.symbols).push_back(c);
    }
  }
  return scan;
}

// Every node seeds one PageRank with the "centrality" weights.
std::pair<Centrality, std::size_t> pagerank(const MergedGraph& graph) {
  std::vector<NodeId> seeds;
  std::unordered_set<NodeId> distinct;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      // A node shared between repositories must seed only once, or it would carry extra starting
      // weight.
      if (distinct.insert(node.id).second) seeds.push_back(node.id);
    }
  }
  vesk_activation::ActivationConfig config = profile::CODE_PROFILE.activation_config("centrality");
  config.damping = 0.85;
  // Asks for as many results as there are seeds, so that the table is not cut down to the leading
  // few. Readers treat an id missing from it as 0.0.
  config.top_k = seeds.size();
  config.walk = vesk_activation::Walk::Forward;
  config.degree_specificity = 0;
  const auto result = graph.activate(seeds, config);
  Centrality table;
  table.reserve(result.ranked.size());
  for (const auto& [id, score] : result.ranked) table.emplace(id, score);
  return {std::move(table), result.iterations};
}

// Each module's own score plus those of the nodes it is the nearest enclosing
// module of.
Centrality module_centrality(const MergedGraph& graph, const Centrality& scores, const std::vector<Candidate>& modules) {
  const auto score_of = [&](NodeId id) {
    const auto it = scores.find(id);
    return it == scores.end() ? 0.0 : it->second;
  };
  Centrality table;
  // Only ranked modules get an entry, starting from their own score. With a module at 0.02, a
  // class in it at 0.01 and a method of that class at 0.005, the loops below bring the module to
  // 0.035.
  for (const Candidate& m : modules) table.emplace(m.node, score_of(m.node));
  if (table.empty()) return table;
  std::unordered_set<NodeId> visited;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      // Credits a shared node once, through the parent table of the first repository that lists
      // it.
      if (!visited.insert(node.id).second) continue;
      NodeId at = node.id;
      for (std::size_t step = 0; step < MAX_PARENT_STEPS; ++step) {
        const auto parent = repo.nav.parents.find(at);
        if (parent == repo.nav.parents.end()) break;
        at = parent->second;
        const auto kind = repo.nav.kinds.find(at);
        // The climb ends at the first module met, even one that is not ranked, so a score never
        // passes on to an outer module. A nested module's own score does go to the module around
        // it, because the climb starts at the parent.
        if (kind != repo.nav.kinds.end() && kind->second == nk::MODULE) {
          if (const auto entry = table.find(at); entry != table.end()) entry->second += score_of(node.id);
          break;
        }
      }
    }
  }
  return table;
}

// IEEE 754 totalOrder as a signed integer key.
std::int64_t total_order_key(double d) {
  // Non-negative doubles already sort correctly as integers. For negative ones the lower 63 bits
  // are flipped, so that a larger magnitude gives a smaller key: -0.0 becomes -1, just below 0.0
  // at 0. NaN also gets a fixed place, which keeps the comparisons in std::sort consistent.
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Ranks one level by churn and by centrality, orders the rows by both ranks together, and returns
// them with the size of the full population. The sorts move indices into members, so value and
// both rank vectors stay aligned with it.
std::pair<std::vector<Hotspot>, std::uint64_t> rank(const Locator& locator, const std::vector<Candidate>& members,
                                                    std::string_view level, const Centrality& centrality,
                                                    std::uint64_t top) {
  const std::size_t n = members.size();
  std::vector<std::int64_t> value;
  value.reserve(n);
  for (const Candidate& c : members) {
    const auto it = centrality.find(c.node);
    value.push_back(total_order_key(it == centrality.end() ? 0.0 : it->second));
  }
  // Last resort in all three sorts: name, then node id. As population admits each id once, the
  // order is total and does not depend on the input order.
  const auto before_t = [&](std::size_t a, std::size_t b) {
    if (members[a].qname != members[b].qname) return members[a].qname < members[b].qname;
    return members[a].node.value < members[b].node.value;
  };
  std::vector<std::size_t> by_churn(n);
  std::iota(by_churn.begin(), by_churn.end(), 0);
  std::vector<std::size_t> by_central = by_churn;
  // Must compare the same keys as the churn sort below, apart from the name order. Names only
  // place tied members next to each other; they do not give them different ranks.
  const auto churn_tied = [&](std::size_t a, std::size_t b) {
    return members[a].churn == members[b].churn && members[a].tiebreak == members[b].tiebreak;
  };
  std::sort(by_churn.begin(), by_churn.end(), [&](std::size_t a, std::size_t b) {
    if (members[a].churn != members[b].churn) return members[a].churn > members[b].churn;
    if (members[a].tiebreak != members[b].tiebreak) return members[a].tiebreak > members[b].tiebreak;
    return before_t(a, b);
  });
  std::sort(by_central.begin(), by_central.end(), [&](std::size_t a, std::size_t b) {
    if (value[a] != value[b]) return value[a] > value[b];
    return before_t(a, b);
  });
  const std::vector<std::uint64_t> churn_rank = competition_ranks(by_churn, churn_tied);
  const std::vector<std::uint64_t> central_rank =
      competition_ranks(by_central, [&](std::size_t a, std::size_t b) { return value[a] == value[b]; });

  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  std::sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    // Two rows can have mirrored ranks, such as 3 and 4 against 4 and 3, where neither comes
    // first. Both directions are therefore tested before falling back to the name.
    if (ranks_before(churn_rank[a], central_rank[a], churn_rank[b], central_rank[b])) return true;
    if (ranks_before(churn_rank[b], central_rank[b], churn_rank[a], central_rank[a])) return false;
    return before_t(a, b);
  });
  // Cuts only after ranking, so ranks and the ranked count still refer to the whole population. A
  // top of 0 keeps every row.
  if (top != 0 && top < n) rows.resize(top);
  std::vector<Hotspot> out;
  out.reserve(rows.size());
  for (const std::size_t i : rows) {
    answers::Located at = locator.locate(members[i].node);
    Hotspot h;
    h.level = std::string(level);
    h.qname = std::move(at.qname);
    h.kind = std::move(at.kind);
    h.file = std::move(at.file);
    h.line = at.line;
    h.churn = members[i].churn;
    h.lines_changed = members[i].lines_changed;
    h.last_change = members[i].last_change;
    h.churn_rank = churn_rank[i];
    h.centrality_rank = central_rank[i];
    h.ranked = n;
    out.push_back(std::move(h));
  }
  return {std::move(out), n};
}

}  // namespace

void Hotspot::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("level", level).field("qname", qname).field("kind", kind);
  w.field_or_null("file", file).field_or_null("line", line).field("churn", churn);
  w.field_or_null("lines_changed", lines_changed);
  w.field("last_change", last_change).field("churn_rank", churn_rank).field("centrality_rank", centrality_rank);
  w.field("ranked", ranked).field("tier", tier).end_object();
}

void Hotspots::write(vesk_core::json::Writer& w) const {
  w.begin_object().key("modules").begin_array();
  for (const Hotspot& h : modules) h.write(w);
  w.end_array().key("symbols").begin_array();
  for (const Hotspot& h : symbols) h.write(w);
  w.end_array().field_or_null("history_head", history_head).field_or_null("absence", absence).end_object();
}

// Orders by the product of the two ranks, smaller first, so 1 and 10 (10) come before 3 and 4
// (12). Equal products go to the pair whose worse rank is better: 3 and 4 beat 2 and 6, as 4 is
// less than 6. The 128-bit product cannot overflow.
bool ranks_before(std::uint64_t churn_a, std::uint64_t central_a, std::uint64_t churn_b, std::uint64_t central_b) {
  const unsigned __int128 pa = static_cast<unsigned __int128>(churn_a) * central_a;
  const unsigned __int128 pb = static_cast<unsigned __int128>(churn_b) * central_b;
  if (pa != pb) return pa < pb;
  return std::max(churn_a, central_a) < std::max(churn_b, central_b);
}

// Matches exactly, case included. The returned view points to a string literal rather than into
// text, so it stays valid after the input is gone.
std::optional<std::string_view> parse_level(std::string_view text) {
  for (const std::string_view level : {std::string_view("module"), std::string_view("symbol"), std::string_view("both")}) {
    if (text == level) return level;
  }
  return std::nullopt;
}

std::string level_message(std::string_view text) {
  return fmt::format("unknown level '{}'; valid levels: module, symbol, both", text);
}

// Gathers the candidates, scores the graph once and ranks each level from that single run. If both
// lists come out empty, it attaches an absence that explains why.
Hotspots hotspots(const MergedGraph& graph, const HotspotArgs& args) {
  // Population pass.
  const Locator locator(graph);
  std::optional<std::string> scope_path;
  if (args.scope) scope_path = answers::resolve_scope(graph, *args.scope);
  const Scan scan = population(graph, args, locator, scope_path);

  Hotspots out;
  out.history_head = outside::history_now(graph);

  // Centrality, only when there is someone to rank.
  Centrality scores;
  std::size_t iterations = 0;
  // PageRank covers the whole graph, so it is skipped when nobody would be ranked. The empty score
  // table is harmless below, since both rank calls then have no members.
  if (!scan.modules.empty() || !scan.symbols.empty()) std::tie(scores, iterations) = pagerank(graph);
  const Centrality module_scores = module_centrality(graph, scores, scan.modules);

  auto [module_rows, module_n] = rank(locator, scan.modules, "module", module_scores, args.top);
  // Symbols are ranked by their raw node scores; only modules use the scores summed over their
  // contents.
  auto [symbol_rows, symbol_n] = rank(locator, scan.symbols, "symbol", scores, args.top);
  out.modules = std::move(module_rows);
  out.symbols = std::move(symbol_rows);
  vesk_core::diag::diag_line(fmt::format("[hotspots] modules={}/{} symbols={}/{} pagerank_iterations={} head={}", out.modules.size(),
             module_n, out.symbols.size(), symbol_n, iterations,
             out.history_head ? std::to_string(*out.history_head) : std::string("-")));

  if (out.modules.empty() && out.symbols.empty()) {
    std::string query = fmt::format("level={} min_churn={} include_tests={}", args.level, args.min_churn,
                                    args.include_tests ? "true" : "false");
    if (args.scope) query += " scope=" + *args.scope;
    std::string reason(absence::NO_MATCH);
    std::string note;
    // Without a history head no churn minimum could be met, so the note asks for a history sync
    // instead of naming thresholds.
    if (!out.history_head) {
      reason = absence::NO_HISTORY;
      note = "no git-history ATTN in the graph; call vesk_py.history_sync(repo_path) (blame=True for symbol rows) and "
             "rebuild";
    } else {
      std::vector<std::string> parts;
      if (args.level != "symbol") parts.push_back(fmt::format("no MODULE has >= {} commits", args.min_churn));
      if (args.level != "module") {
        parts.push_back(fmt::format(
            "no FUNCTION / METHOD / CLASS has >= {} blame span changes{}", args.min_churn,
            scan.blame_seen ? ""
                            : " (no blame ATTN: call vesk_py.history_sync(repo_path, blame=True) for symbol rows)"));
      }
      std::string joined;
      // With level "both" the two parts are joined by "; ", while a single level gives one part
      // and no separator.
      for (const std::string& p : parts) joined += (joined.empty() ? "" : "; ") + p;
      note = fmt::format("{} in the history window ({} test / generated and {} out-of-scope nodes left out)", joined,
                         scan.test_or_generated, scan.out_of_scope);
    }
    out.absence = absence::build(graph, query, reason, std::move(note), {}, std::nullopt);
    absence::log(*out.absence, "hotspots");
  }
  return out;
}

}  // namespace vesk_engine::hotspots
