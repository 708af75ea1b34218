// The context pack: seeds, neighbour ranking, pricing on the fidelity ladder,
// the greedy fill, the render-and-fit loop and the answer record.
#include "vesk/engine/answers/pack.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "vesk/activation/ppr.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/projection_text/lines.h"

namespace vesk_engine::answers {

namespace ladder = vesk_projection_text::ladder;
using ladder::Pick;
using u128 = unsigned __int128;

namespace {

// Seed ranks count down from here while neighbour_rank tops out at 1e9, so a seed outweighs a
// neighbour at the same worth and cost for the first billion seeds.
constexpr std::uint64_t SEED_RANK_BASE = 2000000000;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// The match tiers that count as exact. One row with such a tier makes pack() discard the rows
// whose match is looser.
constexpr std::string_view EXACT_TIERS[] = {"exact_qname", "exact_name", "exact_ci", "qname_suffix"};

// Levels run from 0 for Qname through Outline and Preview to 3 for Full. They index the cost and
// worth tables, so the enum's order must stay as it is.
std::size_t level(Fidelity f) { return static_cast<std::size_t>(f); }
Fidelity fidelity_at(std::size_t i) { return static_cast<Fidelity>(i); }

// Ratios under 1.0 byte per token are raised to 1.0, which also keeps estimate_tokens from
// dividing by zero.
std::uint32_t effective_tenths(std::uint32_t tenths) { return std::max<std::uint32_t>(tenths, 10); }

// Formats with integers, so 35 tenths prints as "3.5" with no floating-point rounding.
std::string bpt_text(std::uint32_t tenths) { return fmt::format("{}.{}", tenths / 10, tenths % 10); }

// Collapses each run of whitespace to one space, so a query with line breaks in it still gives a
// single marker line.
std::string joined_words(std::string_view text) {
  std::string out;
  for (std::string_view w : vesk_code_domain::unicode_ws::split_ws(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The highest fidelity that has a cost (every candidate has a Qname cost).
std::size_t top_level(const PackCand& c) {
  // The decrement sits in the test, so the unsigned index visits 3, 2, 1, 0 and stops without
  // wrapping.
  for (std::size_t f = 4; f-- > 0;)
    if (c.costs[f]) return f;
  return 0;
}

// The seed ceiling over the given choice: a seed at its top fidelity counts 3,
// otherwise its own level. None when no seed has a fidelity.
std::optional<std::size_t> seed_ceiling(std::span<const PackCand> cands, const PackChoice& choice) {
  std::optional<std::size_t> ceiling;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (!cands[i].is_seed || !choice[i]) continue;
    const std::size_t f = level(*choice[i]);
    // A seed that has nothing more to show must not hold its neighbours down: one whose highest
    // cost is at Outline counts 3 there instead of 1. The same goes for a seed that
    // fill_without_repeats has capped.
    const std::size_t contribution = f == top_level(cands[i]) ? 3 : f;
    ceiling = std::max(ceiling.value_or(0), contribution);
  }
  return ceiling;
}

// The next lower fidelity with a cost, or none (a candidate at Qname leaves).
std::optional<Fidelity> lowered(const PackCand& c, Fidelity f) {
  // Levels without a cost are stepped over: with costs at 0, 1 and 3, a choice of Full goes
  // straight to Outline.
  for (std::size_t g = level(f); g-- > 0;)
    if (c.costs[g]) return fidelity_at(g);
  return std::nullopt;
}

bool is_exact_tier(std::string_view tier) {
  return std::find(std::begin(EXACT_TIERS), std::end(EXACT_TIERS), tier) != std::end(EXACT_TIERS);
}

// Turns an activation score into an integer so densities compare exactly: 0.25 becomes 250000000.
// A score under 5e-10 rounds to rank 0, and greedy_fill then never picks that candidate because
// its gain is zero.
std::uint64_t neighbour_rank(double score) {
  const double clamped = std::min(std::max(score, 0.0), 1.0);
  return static_cast<std::uint64_t>(std::round(clamped * 1e9));  // halves away from zero
}

// Lowers the least dense choices until the text fits or no victim is left.
struct Fitted {
  std::string text;
  std::uint64_t rerenders = 0;
};

// The fill adds up nodes priced one by one, while the finished text also carries the title, so the
// real text can exceed the budget. This measures the rendered text and lowers one choice at a
// time, editing `choice` in place. The caller must read the final fidelities from `choice` after
// this returns.
Fitted render_and_fit(const ladder::PackRenderer& renderer, std::span<const PackCand> cands, PackChoice& choice,
                      std::string_view title, std::uint64_t budget, std::uint32_t tenths) {
  auto render = [&] {
    std::vector<Pick> picks;
    for (std::size_t i = 0; i < cands.size(); ++i)
      if (choice[i]) picks.push_back(Pick{cands[i].id, *choice[i]});
    return renderer.render(title, picks);
  };
  Fitted out;
  out.text = render();
  std::uint64_t packed = 0;
  for (const auto& c : choice)
    if (c) ++packed;
  // A candidate leaves after at most four lowerings (Full, Preview, Outline, Qname, gone), so this
  // many rounds is enough to empty the pack and the loop is bound to end.
  const std::uint64_t limit = 4 * packed;
  while (estimate_tokens(out.text.size(), tenths) > budget && out.rerenders < limit) {
    // Found again each round, since lowering the highest neighbour may free a seed to be lowered
    // next.
    std::optional<std::size_t> top_neighbour;
    for (std::size_t i = 0; i < cands.size(); ++i)
      if (!cands[i].is_seed && choice[i]) top_neighbour = std::max(top_neighbour.value_or(0), level(*choice[i]));

    std::optional<std::size_t> victim;
    u128 victim_num = 0, victim_den = 1;  // density = num / den
    // Walks from the last candidate to the first with a strict comparison below, so of two equal
    // densities the later candidate is lowered first.
    for (std::size_t i = cands.size(); i-- > 0;) {
      if (!choice[i]) continue;
      const PackCand& c = cands[i];
      if (top_neighbour && c.is_seed) {
        // Tries the lowering on a copy. A seed is passed over if the step would leave the seed
        // ceiling under the highest neighbour, or leave no seed at all. With one seed and one
        // neighbour both at Full, dropping the seed to Preview gives ceiling 2 against 3, so the
        // neighbour has to give way first.
        PackChoice trial = choice;
        trial[i] = lowered(c, *choice[i]);
        const auto ceiling = seed_ceiling(cands, trial);
        if (!ceiling || *ceiling < *top_neighbour) continue;
      }
      const std::size_t f = level(*choice[i]);
      const u128 num = static_cast<u128>(WORTH[f]) * c.rank;
      // Kept at 1 or more, because a zero denominator would spoil the cross-multiplied comparison
      // below.
      const u128 den = std::max<std::uint64_t>(c.costs[f].value_or(0), 1);
      if (!victim || num * victim_den < victim_num * den) {
        victim = i;
        victim_num = num;
        victim_den = den;
      }
    }
    // With no neighbour packed the seeds are unprotected, so a budget too small even for the title
    // drains the choice to nothing; pack_run then reports an absence.
    if (!victim) break;
    choice[*victim] = lowered(cands[*victim], *choice[*victim]);
    out.text = render();
    ++out.rerenders;
  }
  return out;
}

// Keeps the ids that name a node in some repository, in the order of `wanted` rather than of the
// graph, since seed order decides seed rank. It stops scanning once each id has been found.
std::vector<NodeId> held_ids(const MergedGraph& graph, std::span<const NodeId> wanted) {
  std::unordered_set<NodeId> want(wanted.begin(), wanted.end());
  std::unordered_set<NodeId> found;
  for (const auto& repo : graph.repos) {
    for (const auto& n : repo.nodes) {
      if (want.contains(n.id)) found.insert(n.id);
      if (found.size() == want.size()) break;
    }
    if (found.size() == want.size()) break;
  }
  std::vector<NodeId> out;
  for (NodeId id : wanted)
    if (found.contains(id)) out.push_back(id);
  return out;
}

}  // namespace

void PackedNode::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("id", id.value).field("qname", qname).field("kind", kind);
  w.field_or_null("repo", repo).field_or_null("file", file).field_or_null("line", line);
  // `tokens` is the price of this node on its own and `rank` is its 1-based place among the
  // candidates, not the weight used by the fill.
  w.field("fidelity", fidelity).field("tokens", tokens).field("rank", rank).field("tier", tier).field("reason", reason);
  w.field_or_null("matched", matched).end_object();
}

void Pack::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("query", query)
      .field("text", text)
      .field("budget_tokens", budget_tokens)
      .field("used_tokens", used_tokens)
      .field("bytes", bytes)
      .field("bytes_per_token", bytes_per_token)
      .field("candidates", candidates)
      .key("nodes")
      .begin_array();
  for (const PackedNode& n : nodes) n.write(w);
  w.end_array().field("dropped", dropped).field("rerenders", rerenders).field_or_null("absence", absence).end_object();
}

// Rounds up: 100 bytes at 35 tenths is 1000 / 35 = 28 with a remainder, hence 29 tokens. The
// multiplication saturates instead of wrapping, so a huge size still reads as far over budget.
std::uint64_t estimate_tokens(std::uint64_t bytes, std::uint32_t tenths) {
  const std::uint64_t d = effective_tenths(tenths);
  const std::uint64_t m = bytes > U64_MAX / 10 ? U64_MAX : bytes * 10;
  return m / d + (m % d != 0 ? 1 : 0);
}

// Prices a node at each level it can really be shown at. None means the node could not be rendered
// from this graph, and pack_run then leaves it out of the candidates.
std::optional<FidelityCosts> pack_costs(const MergedGraph& graph, NodeId id, std::uint32_t tenths) {
  FidelityCosts costs;
  for (std::size_t f = 0; f < 4; ++f) {
    const auto shown = ladder::rendered_as(graph, id, fidelity_at(f));
    if (!shown) return std::nullopt;
    // A level that would render as another one gets no cost, so the fill cannot pay for a step
    // that changes nothing in the text.
    if (level(*shown) != f) continue;
    const auto text = ladder::render_node(graph, id, fidelity_at(f));
    if (!text) return std::nullopt;
    const std::uint64_t n = text->size();
    // Priced one byte above the text itself; the test keeps the addition from wrapping to 0.
    costs[f] = estimate_tokens(n == U64_MAX ? n : n + 1, tenths);
  }
  return costs;
}

namespace {

// The greedy fill from a given choice: it only raises fidelities.
void greedy_fill(std::span<const PackCand> cands, std::uint64_t budget, PackChoice& choice) {
  // Counted from the given choice rather than from zero, because fill_without_repeats calls this
  // again with a partly filled choice.
  u128 used = 0;
  for (std::size_t i = 0; i < cands.size(); ++i)
    if (choice[i]) used += cands[i].costs[level(*choice[i])].value_or(0);
  while (true) {
    // Recomputed every round: until a seed is chosen there is no ceiling and neighbours are
    // barred, and each raised seed may let neighbours go higher. Without any seed candidate
    // nothing gets filled.
    const std::optional<std::size_t> ceiling = seed_ceiling(cands, choice);
    const bool seeded = ceiling.has_value();
    struct Option {
      std::size_t cand;
      std::size_t f;
      u128 gain;
      u128 price;
      u128 cost_c;
    };
    std::optional<Option> best;
    for (std::size_t i = 0; i < cands.size(); ++i) {
      const PackCand& c = cands[i];
      // Options start just above the current level and may skip levels, so a candidate can go from
      // nothing to Full in one round. Each round raises one candidate, which bounds the loop.
      const std::size_t from = choice[i] ? level(*choice[i]) + 1 : 0;
      const std::uint64_t worth_c = choice[i] ? WORTH[level(*choice[i])] : 0;
      const u128 cost_c = choice[i] ? c.costs[level(*choice[i])].value_or(0) : 0;
      for (std::size_t f = from; f < 4; ++f) {
        if (!c.costs[f]) continue;
        if (!c.is_seed && !(seeded && f <= *ceiling)) continue;
        const u128 cost_f = *c.costs[f];
        // `used` already contains cost_c, so the subtraction cannot go below zero. With 90 of 100
        // tokens used, a move from 10 to 25 would need 105 and is refused.
        if (used - cost_c + cost_f > budget) continue;
        const u128 gain = static_cast<u128>(WORTH[f] - worth_c) * c.rank;
        if (gain == 0) continue;
        // Only the difference is paid: going from a 10-token level to a 40-token one costs 30. A
        // step that costs no more than the current level has price 0 and beats one with a positive
        // price. Equal ratios keep the option met first, so earlier candidates and lower levels
        // win ties.
        const u128 price = cost_f > cost_c ? cost_f - cost_c : 0;
        // Gains stay below 2^44 and prices below 2^64, so the products fit.
        if (!best || gain * best->price > best->gain * price) best = Option{i, f, gain, price, cost_c};
      }
    }
    if (!best) break;
    used = used - best->cost_c + *cands[best->cand].costs[best->f];
    choice[best->cand] = fidelity_at(best->f);
  }
}

// A node's position and its source as a full block shows it (blank edge
// lines dropped); no source for a node without code.
struct Shown {
  std::optional<vesk_projection_text::Position> at;
  std::string_view source;
};

// For each candidate, the candidates whose full source holds its own: an
// enclosing node of the same file (the module of a function, the class of a
// method; of two with one span, the smaller id) whose code contains the
// candidate's code.
std::vector<std::vector<std::size_t>> enclosing_cands(const MergedGraph& subset, std::span<const PackCand> cands) {
  // The views kept here point into the subset's own cells, so they hold only as long as the subset
  // does. The result carries plain indices into `cands`, which must not be reordered afterwards.
  std::unordered_map<NodeId, Shown> shown;
  for (const PackCand& c : cands) shown.emplace(c.id, Shown{});
  for (const auto& repo : subset.repos) {
    for (const auto& n : repo.nodes) {
      const auto it = shown.find(n.id);
      // Where an id occurs in several repositories, the first occurrence with a position stands.
      if (it == shown.end() || it->second.at) continue;
      it->second.at = vesk_projection_text::node_position(n);
      const std::vector<std::string_view> lines = ladder::body_lines(n.cells);
      // Joins the first line's start to the last line's end by pointer, which needs body_lines to
      // give views into one contiguous text.
      if (!lines.empty())
        it->second.source = std::string_view(lines.front().data(),
                                             static_cast<std::size_t>(lines.back().data() + lines.back().size() -
                                                                      lines.front().data()));
    }
  }
  std::vector<std::vector<std::size_t>> out(cands.size());
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const Shown& inner = shown.at(cands[i].id);
    if (!inner.at || inner.source.empty()) continue;
    for (std::size_t j = 0; j < cands.size(); ++j) {
      const Shown& outer = shown.at(cands[j].id);
      if (j == i || !outer.at || outer.source.size() < inner.source.size() || outer.at->file != inner.at->file) continue;
      const auto& o = *outer.at;
      const auto& n = *inner.at;
      if (o.start_line > n.start_line || n.end_line > o.end_line) continue;
      const bool same_span = o.start_line == n.start_line && o.end_line == n.end_line;
      // Without the id order, two nodes with one span would enclose each other; this keeps the
      // relation one-way.
      if (same_span && !(cands[j].id < cands[i].id)) continue;
      // A span around another does not prove that the outer block shows the inner code, so the
      // text itself is searched.
      if (outer.source.find(inner.source) != std::string_view::npos) out[i].push_back(j);
    }
  }
  return out;
}

// Fills the budget so that no node's code shows twice. When a node is shown
// as a block and an enclosing node's full block shows its code too, the one
// of the two that ranks lower (the enclosed one on a tie: the enclosing block
// still shows its code) is kept at its outline line, so a seed keeps its own
// block before the module around it;
// the tokens that frees go to other nodes. A node is kept so at most once and
// each round keeps one more, so the rounds end.
PackChoice fill_without_repeats(std::vector<PackCand>& cands, std::uint64_t budget,
                                const std::vector<std::vector<std::size_t>>& enclosing) {
  // Kept across rounds, so a refill builds on what is already chosen and spends just the tokens
  // the caps gave back.
  PackChoice choice(cands.size());
  const auto shows_block = [&](std::size_t i) { return choice[i] && level(*choice[i]) >= level(Fidelity::Preview); };
  while (true) {
    greedy_fill(cands, budget, choice);
    bool capped = false;
    for (std::size_t i = 0; i < cands.size(); ++i) {
      for (const std::size_t j : enclosing[i]) {
        // The outer node must be at Full, since a Preview is not taken to show the inner code. An
        // unchosen node compares unequal to Full and is skipped as well.
        if (!shows_block(i) || choice[j] != Fidelity::Full) continue;
        // A function that is the third seed has rank 1999999997; if its module is a neighbour
        // scoring 0.5, with rank 500000000, the module is the one capped.
        const std::size_t lower = cands[i].rank > cands[j].rank ? j : i;
        PackCand& c = cands[lower];
        // Dropping the costs, not just the choice, stops the next greedy_fill from raising the
        // node again. The change is made in the caller's candidates, so render_and_fit also takes
        // the lower level as this node's top.
        c.costs[level(Fidelity::Preview)].reset();
        c.costs[level(Fidelity::Full)].reset();
        choice[lower] = lowered(c, *choice[lower]);
        capped = true;
      }
    }
    if (!capped) return choice;
  }
}

}  // namespace

// The plain fill, with no check for code that shows twice; pack_run goes through
// fill_without_repeats instead.
PackChoice pack_greedy(std::span<const PackCand> cands, std::uint64_t budget) {
  PackChoice choice(cands.size());
  greedy_fill(cands, budget, choice);
  return choice;
}

// Counts by the fidelity name written in each packed node, which is the level it was shown at.
void pack_marker(const Pack& pack, std::size_t seed_count) {
  std::array<std::size_t, 4> at{};
  for (const PackedNode& n : pack.nodes) {
    for (std::size_t f = 0; f < 4; ++f)
      if (n.fidelity == ladder::fidelity_name(fidelity_at(f))) ++at[f];
  }
  vesk_core::diag::diag_line(fmt::format(
      "[pack] query={} seeds={} candidates={} packed={} (full={} preview={} outline={} qname={}) tokens={}/{} "
      "bytes={} bpt={} rerenders={}",
      joined_words(pack.query), seed_count, pack.candidates, pack.nodes.size(), at[3], at[2], at[1], at[0],
      pack.used_tokens, pack.budget_tokens, pack.bytes, pack.bytes_per_token, pack.rerenders));
}

// Builds the answer for a pack without nodes: each candidate counts as dropped and the absence
// says why. It writes the marker line itself, so callers return its result without logging
// another.
Pack pack_empty(std::string_view query, std::uint64_t budget, std::uint32_t tenths, std::size_t seed_count,
                std::uint64_t candidate_count, absence::Absence absence) {
  Pack p;
  p.query = std::string(query);
  p.budget_tokens = budget;
  p.bytes_per_token = bpt_text(effective_tenths(tenths));
  p.candidates = candidate_count;
  p.dropped = candidate_count;
  p.absence = std::move(absence);
  pack_marker(p, seed_count);
  return p;
}

// Shared by pack() and pack_ids(). Seeds must come distinct and best first, because their position
// sets their rank and nothing here removes duplicates among them.
Pack pack_run(const MergedGraph& graph, std::span<const PackSeed> seeds, std::string_view query,
              const PackOptions& options, const vesk_activation::EdgeTable* edges) {
  const std::uint32_t tenths = effective_tenths(options.bytes_per_token_tenths);
  const Locator locator(graph);

  std::vector<NodeId> seed_ids;
  seed_ids.reserve(seeds.size());
  for (const PackSeed& s : seeds) seed_ids.push_back(s.id);
  const std::unordered_set<NodeId> seed_set(seed_ids.begin(), seed_ids.end());

  // Neighbour ranking over both directions. Without a scope only the first
  // `candidates` ranked nodes can become candidates (at most every seed is
  // among them), so the activation may cut there: the same neighbours as a
  // full ranking. The debug marker would show the cut, so it keeps everything then.
  vesk_activation::ActivationConfig config = profile::CODE_PROFILE.activation_config(
      options.preset ? std::optional<std::string_view>(*options.preset) : std::nullopt);
  config.walk = vesk_activation::Walk::Both;
  config.top_k = std::numeric_limits<std::size_t>::max();
  if (!options.scope && !vesk_activation::activation_debug())
    config.top_k = static_cast<std::size_t>(std::min<std::uint64_t>(options.candidates, config.top_k));
  vesk_activation::RankedList ranked =
      (edges ? graph.activate(seed_ids, config, *edges) : graph.activate(seed_ids, config)).ranked;
  // Sorted before the loop below, which keeps the first entry it meets for an id and preserves
  // this order when the list is cut to size.
  vesk_activation::sort_ranked(ranked);

  std::vector<vesk_activation::Scored> neighbours;
  {
    std::unordered_set<NodeId> kept;
    for (const auto& [id, score] : ranked) {
      // Written as a negated comparison so that a NaN score is dropped along with zero and
      // negative ones.
      if (!(score > 0.0) || seed_set.contains(id) || !kept.insert(id).second) continue;
      neighbours.emplace_back(id, score);
    }
  }
  // Runs before the cut to `room`, so neighbours outside the scope do not take up places. Seeds
  // are not filtered here: pack() has already searched within the scope, while ids given to
  // pack_ids() stay wherever they lie.
  if (options.scope) {
    const ScopeTarget target = resolve_scope_target(graph, *options.scope);
    const std::size_t before = neighbours.size();
    std::size_t unlocatable = 0;
    neighbours = apply_scope(std::move(neighbours), locator, target,
                             [](const vesk_activation::Scored& s) { return s.first; }, unlocatable);
    log_scope_line("pack", target.path, before, neighbours.size(), unlocatable);
  }
  // Seeds use up the candidate allowance first: 60 candidates with 5 seeds leave 55 neighbours.
  // More seeds than the allowance leave no neighbours, but the seeds themselves are not cut.
  const std::uint64_t room = options.candidates > seeds.size() ? options.candidates - seeds.size() : 0;
  if (neighbours.size() > room) neighbours.resize(static_cast<std::size_t>(room));

  std::vector<NodeId> subset_ids = seed_ids;
  for (const auto& [id, s] : neighbours) subset_ids.push_back(id);
  // Pricing and rendering both use this subset, so the costs describe the same blocks the renderer
  // will print.
  const MergedGraph subset = graph.subset(subset_ids);

  std::vector<PackCand> cands;
  // Counts from 1, giving ranks 1999999999, 1999999998 and so on. A seed that cannot be priced is
  // skipped without moving the ranks of those after it.
  for (std::size_t k = 1; k <= seeds.size(); ++k) {
    const PackSeed& s = seeds[k - 1];
    auto costs = pack_costs(subset, s.id, tenths);
    if (!costs) continue;
    cands.push_back(PackCand{*costs, s.tier, s.id, k > SEED_RANK_BASE ? 0 : SEED_RANK_BASE - k, s.matched, true});
  }
  for (const auto& [id, score] : neighbours) {
    auto costs = pack_costs(subset, id, tenths);
    if (!costs) continue;
    cands.push_back(PackCand{*costs, "derived", id, neighbour_rank(score), std::nullopt, false});
  }

  PackChoice choice = fill_without_repeats(cands, options.budget, enclosing_cands(subset, cands));
  const std::string title = fmt::format("context for {}", query);
  std::vector<NodeId> cand_ids;
  cand_ids.reserve(cands.size());
  for (const PackCand& c : cands) cand_ids.push_back(c.id);
  // Every render of this pack shows some of the candidates: hold them once.
  const ladder::PackRenderer renderer(subset, cand_ids);
  Fitted fitted = render_and_fit(renderer, cands, choice, title, options.budget, tenths);

  Pack p;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (!choice[i]) continue;
    const PackCand& c = cands[i];
    const std::size_t f = level(*choice[i]);
    Located loc = locator.locate(c.id);
    // Reports the level the renderer really shows, falling back to the chosen one if it gives
    // none.
    const auto shown = ladder::rendered_as(subset, c.id, *choice[i]).value_or(*choice[i]);
    p.nodes.push_back(PackedNode{c.id, std::move(loc.qname), std::move(loc.kind), std::move(loc.file), loc.line,
                                 std::string(ladder::fidelity_name(shown)), c.costs[f].value_or(0), i + 1,
                                 std::string(c.tier), c.is_seed ? "seed" : "neighbour", c.matched,
                                 locator.repo_label(c.id)});
  }

  // Either there was nothing to pack, or the fill and the fitting left no choice standing. The
  // note tells these two cases apart.
  if (p.nodes.empty()) {
    std::string note;
    if (cands.empty()) {
      note = fmt::format("a budget of {} tokens packs no node: there is no candidate to pack", options.budget);
    } else {
      // Picks the lowest Qname price, with the smaller id on a tie, so the same graph gives the
      // same note.
      const PackCand* cheapest = &cands[0];
      for (const PackCand& c : cands) {
        const std::uint64_t a = c.costs[0].value_or(U64_MAX), b = cheapest->costs[0].value_or(U64_MAX);
        if (a < b || (a == b && c.id < cheapest->id)) cheapest = &c;
      }
      const std::string name = ladder::render_node(subset, cheapest->id, Fidelity::Qname).value_or("");
      const Pick alone[] = {Pick{cheapest->id, Fidelity::Qname}};
      // Measured on a real render with the title, so the figure includes text that the node's own
      // price leaves out.
      const std::uint64_t smallest = estimate_tokens(renderer.render(title, alone).size(), tenths);
      note = fmt::format(
          "a budget of {} tokens packs no node: the smallest pack, the title and `{}` as a bare qname, is {} tokens "
          "at {} bytes per token",
          options.budget, name, smallest, bpt_text(tenths));
    }
    absence::Absence a = absence::build(graph, query, absence::BUDGET_TOO_SMALL, std::move(note), {}, std::nullopt);
    absence::log(a, "pack");
    return pack_empty(query, options.budget, options.bytes_per_token_tenths, seeds.size(), cands.size(),
                      std::move(a));
  }

  p.query = std::string(query);
  p.budget_tokens = options.budget;
  // Taken from the finished text, so it need not equal the sum of the nodes' own token counts.
  p.used_tokens = estimate_tokens(fitted.text.size(), tenths);
  p.bytes = fitted.text.size();
  p.text = std::move(fitted.text);
  p.bytes_per_token = bpt_text(tenths);
  p.candidates = cands.size();
  p.dropped = cands.size() - p.nodes.size();
  p.rerenders = fitted.rerenders;
  pack_marker(p, seeds.size());
  return p;
}

Pack pack(const MergedGraph& graph, std::string_view query, const PackOptions& options, const PackReuse& reuse) {
  find::FindOptions fo;
  fo.scope = options.scope;
  // At least one row is requested even when the options ask for zero seeds.
  fo.top_k = std::max<std::uint64_t>(options.seeds, 1);
  // Declared at function level because `live` may refer to it through the search below; a report
  // passed in by the caller saves computing one.
  std::optional<LiveReport> own_live;
  if (!reuse.live) own_live = entrypoint_reachable_report(graph);
  const LiveReport& live = reuse.live ? *reuse.live : *own_live;
  vesk_core::diag::diag_line(live.line);
  // An index of another graph would answer for that graph: search without one then.
  const find::FindIndex* index =
      reuse.find_index && &reuse.find_index->graph() == &graph ? reuse.find_index : nullptr;
  absence::Answer<FoundNode> found = find::find_nodes_with_live(graph, live.set, query, fo, index);
  if (found.absence)
    return pack_empty(query, options.budget, options.bytes_per_token_tenths, 0, 0, std::move(*found.absence));

  // Worked out before the loop below, which moves the match strings out of the rows.
  const bool any_exact = std::any_of(found.results.begin(), found.results.end(),
                                     [](const FoundNode& r) { return is_exact_tier(r.match); });
  std::vector<PackSeed> seeds;
  for (FoundNode& row : found.results) {
    const bool exact = is_exact_tier(row.match);
    // One exact hit is enough to drop the looser rows, so a query that names a node is not diluted
    // by guesses. With no exact hit they all become heuristic seeds.
    if (any_exact && !exact) continue;
    seeds.push_back(PackSeed{exact ? "fact" : "heuristic", row.id, std::move(row.match)});
  }
  // The edge table is requested only at this point, so a search that finds nothing never asks for
  // it.
  return pack_run(graph, seeds, query, options, reuse.edges ? reuse.edges() : nullptr);
}

Pack pack_ids(const MergedGraph& graph, std::span<const NodeId> ids, const PackOptions& options,
              const PackReuse& reuse) {
  std::vector<NodeId> distinct;
  {
    // Keeps the first occurrence of each id, so a repeated id cannot become two seeds.
    std::unordered_set<NodeId> seen;
    for (NodeId id : ids)
      if (seen.insert(id).second) distinct.push_back(id);
  }
  const std::vector<NodeId> known = held_ids(graph, distinct);
  const std::unordered_set<NodeId> known_set(known.begin(), known.end());

  const Locator locator(graph);
  std::string query;
  // Builds a label from the first three ids, giving unknown ones by number: five ids may read "a,
  // id:42, b +2 more". It serves as the pack's query and title.
  for (std::size_t i = 0; i < distinct.size() && i < 3; ++i) {
    if (i) query += ", ";
    query += known_set.contains(distinct[i]) ? locator.locate(distinct[i]).qname
                                              : fmt::format("id:{}", distinct[i].value);
  }
  if (distinct.size() > 3) query += fmt::format(" +{} more", distinct.size() - 3);

  // Fails only when no id is known; otherwise the unknown ones are left out of the seeds and the
  // pack goes ahead.
  if (known.empty()) {
    std::string note = distinct.empty() ? std::string("no seed id was given")
                                        : fmt::format("none of the {} seed {} names a node in this graph",
                                                      distinct.size(), distinct.size() == 1 ? "id" : "ids");
    absence::Absence a = absence::build(graph, query, absence::NO_MATCH, std::move(note), {}, std::nullopt);
    absence::log(a, "pack");
    return pack_empty(query, options.budget, options.bytes_per_token_tenths, 0, 0, std::move(a));
  }
  std::vector<PackSeed> seeds;
  for (NodeId id : known) seeds.push_back(PackSeed{"fact", id, std::nullopt});
  return pack_run(graph, seeds, query, options, reuse.edges ? reuse.edges() : nullptr);
}

}  // namespace vesk_engine::answers
