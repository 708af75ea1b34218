// Suspected edges (see suspected.h). Candidates come through a per-pattern word
// index, so an orphan is only compared with targets sharing a word with it.
#include "suspected.h"

#include "gaps_common.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/algo/linkpred.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/cross/cross_links.h"

namespace vesk_engine::suspected {

namespace {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
using vesk_engine::gaps::GapRow;
namespace ec = vesk_core::edge_category;
namespace uc = vesk_code_domain::unicode_case;
namespace linkpred = vesk_activation::algo::linkpred;

// These categories serve twice in compute: cross edges in them teach the patterns, and edges in
// them mark a node as already paired.
constexpr std::array CHANNEL_CATEGORIES = {ec::HTTP_CALLS,  ec::GRPC_CALLS,  ec::QUEUE_FLOWS, ec::GRAPHQL_CALLS,
                                           ec::WS_CONNECTS, ec::EVENT_FLOWS, ec::CLI_INVOKES, ec::RPC_CALLS};

// Per mille. A candidate whose channel words agree less than half is dropped before any link
// prediction work is spent on it.
constexpr std::uint32_t TOKEN_FLOOR = 500;
// In millionths, the unit of the raw sum in compute, so it means a score of 0.50. Channel words
// alone pass from 834 per mille (600 * 834 = 500400); 833 gives 499800 and needs support from
// another signal.
constexpr std::uint64_t ROW_FLOOR = 500'000;
// Caps the nodes that stand in for each end of a candidate, so one candidate costs at most 5 * 5 =
// 25 scored pairs.
constexpr std::size_t ANCHORS = 5;
constexpr std::size_t ROWS_PER_ORPHAN = 3;

// The neighbourhoods link prediction compares: the carry categories (every
// category but structure, imports, attributes, co-change and shared resources).
std::span<const EdgeCategoryId> link_categories() { return vesk_engine::profile::CODE_PROFILE.carry_categories; }

bool is_channel_category(EdgeCategoryId c) {
  return std::find(CHANNEL_CATEGORIES.begin(), CHANNEL_CATEGORIES.end(), c) != CHANNEL_CATEGORIES.end();
}

// Words too common to show that two channels belong together. Expects lower-case input. Only v1 to
// v9 count as version words; "v10" has three characters and stays an ordinary word.
bool is_dropped_word(std::string_view w) {
  if (w.size() == 2 && w[0] == 'v' && w[1] >= '1' && w[1] <= '9') return true;
  return w == "api" || w == "www" || w == "http" || w == "https";
}

// A method prefix: non-empty, A-Z only, before the first blank.
std::optional<std::size_t> method_end(std::string_view channel) {
  // "GET /users" gives 3, the index of the blank, so callers skip one more character to reach the
  // path. "get /users" and a channel starting with a blank have no method.
  const auto blank = channel.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  const std::string_view head = channel.substr(0, blank);
  if (!std::all_of(head.begin(), head.end(), vesk_core::ascii::is_upper)) return std::nullopt;
  return blank;
}

// Appends the tokens of one slash-separated piece. An empty optional is a wildcard: it holds a
// position but names no word. A piece that is a placeholder as a whole, such as ":id", "*", "<id>"
// or "{id}", becomes one wildcard, so the name of the parameter never takes part in matching.
void piece_tokens(std::string_view piece, std::vector<Tok>& out) {
  if (piece.starts_with(':') || piece == "*" || (piece.starts_with('<') && piece.ends_with('>')) ||
      (piece.starts_with('{') && piece.ends_with('}'))) {
    out.emplace_back(std::nullopt);
    return;
  }
  // The first closing brace must be the last character, so this takes "${id}" but not "${a}-${b}",
  // which goes on to the word splitting below.
  if (piece.size() > 1 && piece.starts_with("${") && piece.find('}') == piece.size() - 1) {
    out.emplace_back(std::nullopt);
    return;
  }
  // Interpolations out, then words at every non-alphanumeric character.
  std::string rest;
  // "orders-${id}.json" leaves "orders-.json", which later yields the words orders and json. An
  // interpolation that is never closed ends the scan, and the remainder of the piece is ignored.
  for (std::size_t i = 0; i < piece.size();) {
    if (piece.substr(i).starts_with("${")) {
      const auto close = piece.find('}', i + 2);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    rest.push_back(piece[i++]);
  }
  bool any_word = false;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    // Set before the dropped-word test, so "v1${x}" counts as having had a word and adds nothing,
    // instead of turning into a wildcard at the end.
    any_word = true;
    std::string lower = uc::to_lower(word);
    if (!is_dropped_word(lower)) out.emplace_back(std::move(lower));
    word.clear();
  };
  for (std::size_t i = 0; i < rest.size();) {
    const auto d = uc::decode(rest, i);
    // Invalid bytes end a word just as punctuation does. The original bytes are collected here and
    // lower-cased only when the word is complete.
    if (d.valid && (uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp))) word.append(rest, i, d.len);
    else flush();
    i += d.len;
  }
  flush();
  // "${a}-${b}" has no word left once its interpolations are gone, yet it still fills a position
  // in the path, so it becomes a single wildcard. A piece of bare punctuation adds no token.
  if (!any_word && piece.find("${") != std::string_view::npos) out.emplace_back(std::nullopt);
}

std::size_t word_count(const std::vector<Tok>& toks) {
  return static_cast<std::size_t>(std::count_if(toks.begin(), toks.end(), [](const Tok& t) { return t.has_value(); }));
}

// The qname and cells are views into the graph's own data, so the graph must stay alive and
// unchanged while these are in use. The channel is an owned string.
struct NodeRef {
  std::string channel;
  std::string_view qname;
  std::span<const vesk_core::Cell> cells;
  NodeId id;
  RepoId repo;
  NodeKindId kind;
};

// Decides whether a node may take part at all, as orphan or as target. The method prefix is
// removed first so that the framework tag test sees the bare channel.
bool pairable(const NodeRef& n) {
  std::string_view channel = n.channel;
  if (const auto end = method_end(channel)) channel.remove_prefix(*end + 1);
  if (channel.find("<unresolved>") != std::string_view::npos ||
      vesk_code_extractors::queues::is_framework_tag(channel))
    return false;
  // A plain text search: only this exact spelling, without a blank after the colon, marks a node
  // as external. Payloads of kind Bytes are not searched.
  for (const vesk_core::Cell& c : n.cells)
    if (c.payload.kind != vesk_core::PayloadKind::Bytes && c.payload.data.find("\"external\":true") != std::string::npos)
      return false;
  return !(n.kind == vesk_core::node_kind::ROUTE && vesk_graph::nav::is_nav_route(n.cells));
}

// A learned pattern: which kind of node links to which other kind under a category. Support is the
// number of distinct edges that showed it, at least two.
struct Triple {
  std::uint64_t support;
  NodeKindId from_kind;
  EdgeCategoryId category;
  NodeKindId to_kind;
};

// The orphan and target fields index the node list, and triple indexes the patterns. The pair
// range is half-open and points into anchor_pairs, which is cleared for every orphan, so a
// candidate is meaningful only during its own orphan's turn.
struct Candidate {
  std::size_t orphan, target, triple;
  std::size_t pairs_begin, pairs_end;
  std::uint32_t token;
  bool unpaired;
};

// A candidate that reached the row floor. Both score and token are per mille.
struct Scored {
  std::size_t target, triple;
  linkpred::PairScore best;
  std::uint32_t score, token;
  bool cochange, unpaired;
};

using NodeCat = std::pair<std::uint64_t, std::uint32_t>;
// The multiplication spreads the node id over the high bits before the category is mixed in, so
// nearby ids with small category numbers do not pile up on the same values.
struct NodeCatHash {
  std::size_t operator()(const NodeCat& p) const noexcept {
    return std::hash<std::uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

// The graph source link prediction reads: the merged graph as it is.
const vesk_activation::GraphSource& source_of(const vesk_graph::types::MergedGraph& g) { return g; }

}  // namespace

namespace {

// Turns one kept pair into a report row and counts it in the statistics, so it must be called only
// for rows that are really returned. The row is placed at the orphan; the target's place appears
// only in the detail text, as file and line, file alone, or "unlocated".
GapRow row_of(const NodeRef& o, const vesk_engine::answers::Located& located, const NodeRef& t, const Scored& s,
              const Triple& tr, const vesk_engine::answers::Locator& locator, vesk_engine::gaps::Ids& ids,
              SuspectedStats& stats) {
  const std::string_view c = vesk_code_domain::edge_category::name(tr.category);
  const auto target_at = locator.locate(t.id);
  const std::string where = !target_at.file ? "unlocated"
                            : target_at.line ? fmt::format("{}:{}", *target_at.file, *target_at.line)
                                             : *target_at.file;
  const std::string score = per_mille_text(s.score);
  std::string detail = fmt::format(
      "{} -> `{}` ({}) score={} channel={} aa={} ra={} cochange={} target_unpaired={} triple={}-{}->{} seen {}x", c,
      t.qname, where, score, per_mille_text(s.token), s.best.adamic_adar, s.best.resource_allocation,
      s.cochange ? "yes" : "no", s.unpaired ? "yes" : "no", vesk_code_domain::node_kind::name(tr.from_kind), c,
      vesk_code_domain::node_kind::name(tr.to_kind), tr.support);
  // The separator character keeps the two ids apart: without it, 1 and 23 would give the same key
  // as 12 and 3.
  std::string id = ids.id("suspected_edge", fmt::format("{}\x1f{}", o.id.value, t.id.value));
  // Both qnames land inside quoted TOML strings and are therefore escaped. The draft uses the id,
  // so it has to be built before the id is moved into the row.
  std::string draft = fmt::format(
      "# gap: {}\n[[edge]]\nfrom = \"{}\"\nto = \"{}\"\ncategory = \"{}\"\nnote = \"vesk suspected_edge score={}\"\n", id,
      toml_escape(o.qname), toml_escape(t.qname), c, score);
  ++stats.by[std::string(c)];
  ++stats.kept;
  return GapRow{std::move(id), "suspected_edge", std::string(o.qname), vesk_engine::gaps::static_kind_name(located.kind),
                located.file, located.line, std::move(detail), "edge", "heuristic", std::move(draft)};
}

}  // namespace

std::string SuspectedStats::display() const {
  std::string list;
  for (const auto& [name, n] : by) list += fmt::format("{}{}:{}", list.empty() ? "" : ",", name, n);
  return fmt::format("[suspected] triples={} orphans={} candidates={} kept={} by={}", triples, orphans, candidates,
                     kept, list);
}

// Everything from the first "#" or "?" is cut, then each piece between slashes is tokenised in
// order. "/api/v1/users/{id}?x=1" becomes the word users followed by a wildcard: api and v1 are
// dropped words, and the empty piece before the first slash is skipped.
std::vector<Tok> tokens(std::string_view text) {
  text = text.substr(0, text.find_first_of("#?"));
  std::vector<Tok> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const std::string_view piece =
        vesk_core::ascii::trim(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (!piece.empty()) piece_tokens(piece, out);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// For HTTP, "GET /users" splits into the method GET and the word users. In other categories the
// prefix is not special, and the same text would give the two words get and users.
SplitChannel split_channel(std::string_view channel, bool http) {
  if (http)
    if (const auto end = method_end(channel))
      return {std::string(channel.substr(0, *end)), tokens(channel.substr(*end + 1))};
  return {std::nullopt, tokens(channel)};
}

// Share of agreeing words, per mille, compared from the last token backwards so that different
// leading parts matter less. A wildcard on either side uses up a position without counting as a
// match, and the first two words that differ end the comparison. An orphan without words has no
// score; that early return also keeps front() and the division valid.
std::optional<std::uint32_t> token_score(const std::vector<Tok>& o, const std::vector<Tok>& t) {
  const std::size_t co = word_count(o), ct = word_count(t);
  if (co == 0) return std::nullopt;
  std::size_t matched = 0;
  for (std::size_t i = o.size(), j = t.size(); i > 0 && j > 0; --i, --j) {
    const Tok& a = o[i - 1];
    const Tok& b = t[j - 1];
    if (!a || !b) continue;
    if (*a != *b) break;
    ++matched;
  }
  // A leading wildcard means the start of the orphan's path is unknown, so extra target words are
  // not held against it. Wildcard, users, orders against shop, users, orders gives 2 / 2 = 1000;
  // without the wildcard it is 2 / 3, which is 666.
  const std::size_t denominator = !o.front() ? co : std::max(co, ct);
  return static_cast<std::uint32_t>(matched * 1000 / denominator);
}

// Escapes text for a quoted TOML string. Tab, newline and carriage return are tested before the
// general control range to get their short forms. Bytes that do not decode are never written as a
// control escape.
std::string toml_escape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = uc::decode(text, i);
    const std::string_view bytes = text.substr(i, d.len);
    i += d.len;
    const char32_t cp = d.cp;
    if (cp == '\\') out += "\\\\";
    else if (cp == '"') out += "\\\"";
    else if (cp == '\t') out += "\\t";
    else if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (d.valid && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(cp));
    else out += bytes;
  }
  return out;
}

// Cuts to two decimals without rounding: 595 prints as 0.59 and 1000 as 1.00.
std::string per_mille_text(std::uint32_t v) { return fmt::format("{}.{:02}", v / 1000, (v % 1000) / 10); }

// Learns which kinds of nodes the existing cross edges connect, then proposes edges of the same
// shape for nodes that have no outgoing edge in that category. Rows come out in node order, best
// first within an orphan.
std::vector<GapRow> compute(const vesk_graph::types::MergedGraph& graph, const vesk_engine::answers::Locator& locator,
                            vesk_engine::gaps::Ids& ids, SuspectedStats& stats) {
  // 1. Node list: the first repository graph recording a kind and a qname.
  std::vector<NodeRef> nodes;
  std::unordered_map<NodeId, std::size_t> index_of;
  for (const auto& repo : graph.repos)
    for (const auto& node : repo.nodes) {
      if (index_of.contains(node.id)) continue;
      const auto kind = repo.nav.kinds.find(node.id);
      const auto qname = repo.nav.qnames.find(node.id);
      if (kind == repo.nav.kinds.end() || qname == repo.nav.qnames.end()) continue;
      const auto name = repo.nav.names.find(node.id);
      // The index is taken before the push, so it is the position the node is about to get. Both
      // statements must stay together in this order.
      index_of.emplace(node.id, nodes.size());
      nodes.push_back(NodeRef{vesk_graph::types::channel_of(qname->second,
                                                            name == repo.nav.names.end() ? "" : name->second),
                              qname->second, node.cells, node.id, repo.repo, kind->second});
    }

  // 2. Learn the patterns two or more distinct cross edges show.
  std::set<std::tuple<NodeId, NodeId, EdgeCategoryId>> distinct;
  // The set counts parallel edges between the same two nodes once, so repeated call sites cannot
  // establish a pattern by themselves. Self edges teach nothing.
  for (const vesk_core::Edge& e : graph.cross_edges)
    if (is_channel_category(e.category) && e.from != e.to) distinct.emplace(e.from, e.to, e.category);
  std::map<std::tuple<NodeKindId, EdgeCategoryId, NodeKindId>, std::uint64_t> seen;
  for (const auto& [from, to, category] : distinct) {
    const auto f = index_of.find(from), t = index_of.find(to);
    if (f != index_of.end() && t != index_of.end()) ++seen[{nodes[f->second].kind, category, nodes[t->second].kind}];
  }
  std::vector<Triple> triples;
  for (const auto& [key, n] : seen)
    if (n >= 2) triples.push_back(Triple{n, std::get<0>(key), std::get<1>(key), std::get<2>(key)});
  stats.triples = triples.size();
  if (triples.empty()) return {};

  // 3. Edge maps in one pass.
  std::unordered_set<NodeCat, NodeCatHash> paired_from, paired_to;
  std::unordered_map<NodeId, std::vector<NodeId>> callers, handlers;
  std::vector<std::pair<NodeId, NodeId>> cochange_pairs;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (is_channel_category(e.category)) {
      // Keyed by node and category: a node with an outgoing HTTP edge can still be an orphan for
      // queues. Unlike the learning step, this looks at edges within a repository as well.
      paired_from.emplace(e.from.value, e.category.value);
      paired_to.emplace(e.to.value, e.category.value);
    }
    // Callers are stored against the direction of the edge and handlers along it, so both maps
    // lead from a channel node to the code around it.
    if (e.category == ec::CALLS || e.category == ec::USES) callers[e.to].push_back(e.from);
    else if (e.category == ec::HANDLED_BY) handlers[e.from].push_back(e.to);
    else if (e.category == ec::CO_CHANGES && e.from != e.to) cochange_pairs.emplace_back(e.from, e.to);
  }
  // Picks the code nodes that stand in for a channel node: callers first, then handlers, distinct,
  // up to the cap. Falling back to the node itself keeps the list from being empty, so each
  // candidate has at least one pair to score.
  const auto anchors = [&](NodeId node) {
    std::vector<NodeId> out;
    for (const auto* map : {&callers, &handlers}) {
      const auto it = map->find(node);
      if (it == map->end()) continue;
      for (NodeId a : it->second) {
        if (out.size() >= ANCHORS) return out;
        if (a != node && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
      }
    }
    if (out.empty()) out.push_back(node);
    return out;
  };

  // 4-5a. Each pattern's targets and their word index, built once.
  std::vector<bool> can_pair(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) can_pair[i] = pairable(nodes[i]);
  struct Targets {
    std::vector<std::pair<std::size_t, SplitChannel>> list;
    std::map<std::string, std::vector<std::size_t>, std::less<>> word_index;
  };
  std::vector<Targets> targets_of(triples.size());
  for (std::size_t ti = 0; ti < triples.size(); ++ti) {
    Targets& ts = targets_of[ti];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].kind != triples[ti].to_kind || !can_pair[i]) continue;
      SplitChannel split = split_channel(nodes[i].channel, triples[ti].category == ec::HTTP_CALLS);
      std::set<std::string_view> words;
      for (const Tok& t : split.tokens)
        if (t) words.insert(*t);
      // The words are views into split, so the index must be filled before split is moved into the
      // list. The list's size is the position this target is about to take, and the set ensures a
      // repeated word records it once.
      for (std::string_view w : words) ts.word_index[std::string(w)].push_back(ts.list.size());
      ts.list.emplace_back(i, std::move(split));
    }
  }

  // Link prediction and co-changing files, built on the first candidate.
  std::optional<linkpred::Neighbourhoods> hoods;
  // Files are identified by repository and path together, since two repositories may contain the
  // same path. Each pair is stored in both orders, so a lookup need not care which side is the
  // orphan.
  std::set<std::pair<std::pair<RepoId, std::string>, std::pair<RepoId, std::string>>> cochanged;
  const auto file_of = [&](NodeId id) -> std::optional<std::pair<RepoId, std::string>> {
    const auto it = index_of.find(id);
    if (it == index_of.end()) return std::nullopt;
    auto file = locator.file_of(id);
    if (!file) return std::nullopt;
    return std::pair(nodes[it->second].repo, std::move(*file));
  };
  const auto prepare = [&] {
    const auto adjacency = vesk_activation::Adjacency::build_capped(
        source_of(graph), vesk_activation::CategorySet::of(link_categories()), vesk_activation::ADJACENCY_CAP);
    hoods.emplace(linkpred::Neighbourhoods::from_adjacency(adjacency));
    for (const auto& [a, b] : cochange_pairs) {
      auto fa = file_of(a), fb = file_of(b);
      // Nodes in the same file would always appear to change together, so such pairs carry no
      // evidence and are left out.
      if (!fa || !fb || *fa == *fb) continue;
      cochanged.emplace(*fa, *fb);
      cochanged.emplace(std::move(*fb), std::move(*fa));
    }
  };

  // 5b-10, orphan by orphan: each candidate pair scores alone, so only one
  // orphan's candidates are held at a time.
  std::vector<GapRow> rows;
  std::uint64_t orphans = 0;
  std::vector<std::pair<NodeId, NodeId>> anchor_pairs;
  std::vector<Candidate> candidates;
  std::vector<std::size_t> positions;
  for (std::size_t oi = 0; oi < nodes.size(); ++oi) {
    const NodeRef& o = nodes[oi];
    if (!can_pair[oi]) continue;
    candidates.clear();
    anchor_pairs.clear();
    bool counted = false;
    for (std::size_t ti = 0; ti < triples.size(); ++ti) {
      const Triple& tr = triples[ti];
      const Targets& ts = targets_of[ti];
      // A node that already has an outgoing edge in this category is not an orphan for this
      // pattern, though it may be for another.
      if (ts.list.empty() || o.kind != tr.from_kind || paired_from.contains({o.id.value, tr.category.value})) continue;
      const bool http = tr.category == ec::HTTP_CALLS;
      const SplitChannel os = split_channel(o.channel, http);
      positions.clear();
      bool has_word = false;
      for (const Tok& t : os.tokens) {
        if (!t) continue;
        has_word = true;
        if (const auto it = ts.word_index.find(*t); it != ts.word_index.end())
          positions.insert(positions.end(), it->second.begin(), it->second.end());
      }
      // A channel made only of wildcards and dropped words cannot be compared, and it is not
      // counted as an orphan.
      if (!has_word) continue;
      std::sort(positions.begin(), positions.end());
      // A target sharing two words with the orphan was collected twice; after this it is examined
      // once. Sorting also restores the node order of the list.
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      // Counts a node once even if several patterns apply to it. It counts whether or not any
      // target is found.
      if (!counted) ++orphans;
      counted = true;
      const std::vector<NodeId> orphan_anchors = anchors(o.id);
      for (std::size_t p : positions) {
        const auto& [target, split] = ts.list[p];
        if (target == oi) continue;
        // Only two known and different methods rule a pair out. GET against POST is skipped, while
        // a missing method or ANY goes with everything.
        if (http && os.method && split.method && *os.method != *split.method && *os.method != "ANY" &&
            *split.method != "ANY")
          continue;
        ++stats.candidates;
        const auto token = token_score(os.tokens, split.tokens);
        // Sharing a word is not enough: users against users, list compares users with list first,
        // stops there and scores 0.
        if (!token || *token < TOKEN_FLOOR) continue;
        // The range is kept as indices because anchor_pairs keeps growing for later candidates and
        // may reallocate.
        const std::size_t begin = anchor_pairs.size();
        for (NodeId a : orphan_anchors)
          for (NodeId b : anchors(nodes[target].id)) anchor_pairs.emplace_back(a, b);
        candidates.push_back(Candidate{oi, target, ti, begin, anchor_pairs.size(), *token,
                                       !paired_to.contains({nodes[target].id.value, tr.category.value})});
      }
    }
    if (candidates.empty()) continue;
    // Delayed until an orphan has a candidate above the token floor, then reused for all later
    // orphans. A run without such candidates never builds the adjacency.
    if (!hoods) prepare();
    // The results are read below with the same indices as anchor_pairs, so nothing may be added to
    // or removed from that list in between.
    const std::vector<linkpred::PairScore> pair_scores = linkpred::score_pairs(*hoods, anchor_pairs);

    // 9. Scores.
    std::vector<Scored> group;
    for (const Candidate& c : candidates) {
      linkpred::PairScore best;
      bool cochange = false;
      for (std::size_t p = c.pairs_begin; p < c.pairs_end; ++p) {
        const auto& s = pair_scores[p];
        // The strongest anchor pair represents the candidate; resource allocation only decides
        // between equal Adamic-Adar values. Pairs are not summed, so having many callers brings no
        // advantage by itself.
        if (std::pair(s.adamic_adar, s.resource_allocation) > std::pair(best.adamic_adar, best.resource_allocation))
          best = s;
        // One pair of files that changed together is enough, and the file lookups stop once it is
        // found.
        if (!cochange && !cochanged.empty()) {
          const auto fa = file_of(anchor_pairs[p].first), fb = file_of(anchor_pairs[p].second);
          cochange = fa && fb && cochanged.contains({*fa, *fb});
        }
      }
      // The weights add up to 1,000,000 at most: 600,000 for words, 150,000 each for link
      // prediction and co-change, 100,000 for a target nobody reaches yet. A token score of 700,
      // an Adamic-Adar value of 1000 and an unpaired target give 420,000 + 75,000 + 100,000 =
      // 595,000, stored as 595. Adamic-Adar stops counting at 2000.
      const std::uint64_t raw = 600ull * c.token + 150ull * std::min<std::uint64_t>(best.adamic_adar / 2, 1000) +
                                (cochange ? 150'000 : 0) + (c.unpaired ? 100'000 : 0);
      if (raw < ROW_FLOOR) continue;
      group.push_back(
          Scored{c.target, c.triple, best, static_cast<std::uint32_t>(raw / 1000), c.token, cochange, c.unpaired});
    }
    if (group.empty()) continue;

    // 10. At most three rows per orphan, best first.
    std::stable_sort(group.begin(), group.end(), [&](const Scored& a, const Scored& b) {
      // Ties fall through to token score, qname and finally node id. One target found under two
      // patterns can still tie completely, and the stable sort then keeps pattern order.
      if (a.score != b.score) return a.score > b.score;
      if (a.token != b.token) return a.token > b.token;
      if (nodes[a.target].qname != nodes[b.target].qname) return nodes[a.target].qname < nodes[b.target].qname;
      return nodes[a.target].id < nodes[b.target].id;
    });
    // Cut before the rows are built, so dropped candidates use no id and do not show up in the
    // kept counts.
    if (group.size() > ROWS_PER_ORPHAN) group.resize(ROWS_PER_ORPHAN);
    const auto located = locator.locate(o.id);
    for (const Scored& s : group) rows.push_back(row_of(o, located, nodes[s.target], s, triples[s.triple], locator, ids, stats));
  }
  stats.orphans = orphans;
  return rows;
}

}  // namespace vesk_engine::suspected
