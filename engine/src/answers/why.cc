#include "vesk/engine/answers/why.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/reach.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/possible.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::why {

using answers::EvidenceTier;
using answers::TIER_FACT;
using answers::TIER_HEURISTIC;
using answers::tier_of;
using vesk_code_domain::evidence::Evidence;

namespace ec = vesk_core::edge_category;
using vesk_code_domain::unicode_ws::trim;

namespace {

// A node's lines as its POSITION cell gives them (0-based, both ends in).
struct Span {
  std::string file;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

std::optional<Span> span_of(const MergedGraph& graph, NodeId id) {
  for (const auto& repo : graph.repos)
    for (const vesk_core::Node& n : repo.nodes) {
      if (n.id != id) continue;
      const vesk_core::Cell* cell = n.cell(vesk_core::cell_type::POSITION);
      if (!cell || cell->payload.kind == vesk_core::PayloadKind::Bytes) return std::nullopt;
      const nlohmann::json v = nlohmann::json::parse(cell->payload.data, nullptr, /*allow_exceptions=*/false);
      if (!v.is_object()) return std::nullopt;
      const auto f = v.find("file"), s = v.find("start_line"), e = v.find("end_line");
      if (f == v.end() || !f->is_string() || s == v.end() || !s->is_number_integer() || e == v.end() ||
          !e->is_number_integer())
        return std::nullopt;
      return Span{f->get<std::string>(), s->get<std::int64_t>(), e->get<std::int64_t>()};
    }
  return std::nullopt;
}

using vesk_code_domain::path_text::equals_ascii_ci;

std::string category_name(vesk_core::EdgeCategoryId id) {
  return std::string(vesk_code_domain::edge_category::name(id));
}

// The first repository (merged-graph order) whose kind table holds the node.
std::optional<vesk_core::RepoId> repo_by_kind_table(const MergedGraph& graph, NodeId id) {
  for (const auto& repo : graph.repos) {
    if (repo.nav.kinds.contains(id)) return repo.repo;
  }
  return std::nullopt;
}

const std::string& cached_qname(const Locator& locator, QnameCache& qnames, NodeId id) {
  auto it = qnames.find(id);
  if (it == qnames.end()) it = qnames.emplace(id, locator.locate(id).qname).first;
  return it->second;
}

// Edges without a site first, then by file bytes, then null line first, then line.
bool site_less(const std::optional<Site>& a, const std::optional<Site>& b) {
  if (!a || !b) return !a && b;
  if (a->file != b->file) return a->file < b->file;
  if (!a->line || !b->line) return !a->line && b->line;
  return *a->line < *b->line;
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

}  // namespace

std::size_t HopHash::operator()(const Hop& h) const noexcept {
  std::size_t x = std::hash<NodeId>{}(std::get<0>(h));
  x ^= std::hash<NodeId>{}(std::get<1>(h)) + 0x9e3779b97f4a7c15ull + (x << 6) + (x >> 2);
  x ^= std::get<2>(h).value + 0x9e3779b97f4a7c15ull + (x << 6) + (x >> 2);
  return x;
}

void Site::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("file", file).field_or_null("line", line).end_object();
}

void EdgeWhy::write(vesk_core::json::Writer& w) const {
  w.begin_object();
  w.field("from_id", from_id.value).field("from_qname", from_qname);
  w.field("to_id", to_id.value).field("to_qname", to_qname);
  w.field("category", category).field("confidence", confidence).field("tier", tier);
  w.field_or_null("emitter", emitter);
  w.field_or_null("rule", rule);
  w.field_or_null("basis", basis);
  w.field_or_null("site", site).field("cross_repo", cross_repo);
  w.field_or_null("note", note);
  w.end_object();
}

void WhyAnswer::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("found", found).key("edges").begin_array();
  for (const EdgeWhy& e : edges) e.write(w);
  w.end_array().key("path").begin_array();
  for (const EdgeWhy& e : path) e.write(w);
  w.end_array().list("from_nodes", from_nodes).list("to_nodes", to_nodes);
  w.field_or_null("note", note).field_or_null("absence", absence).end_object();
}

std::expected<ResolvedSide, std::string> resolve_side(const MergedGraph& graph, std::string_view text) {
  find::FindOptions options;
  options.top_k = MAX_SIDE_NODES + 1;
  const find::SearchResult found = find::search(graph, text, options);
  std::optional<std::string_view> tier;
  for (const answers::FoundNode& row : found.rows) {
    if (row.match == "exact_qname" || row.match == "exact_name") {
      tier = row.match;
      break;
    }
  }
  if (!tier) {
    std::string nearest;
    for (std::size_t i = 0; i < found.rows.size() && i < 3; ++i) {
      if (i) nearest += ", ";
      nearest += fmt::format("`{}`", found.rows[i].qname);
    }
    return std::unexpected(fmt::format("no node with qname/name `{}`{}", trim(text),
                                       nearest.empty() ? std::string() : "; nearest: " + nearest));
  }
  ResolvedSide side;
  for (const answers::FoundNode& row : found.rows) {
    if (row.match != *tier) continue;
    if (side.ids.size() == MAX_SIDE_NODES) {
      side.truncated = true;
      break;
    }
    side.ids.push_back(row.id);
  }
  return side;
}

EdgeWhy explain_edge(const MergedGraph& graph, const Locator& locator, QnameCache& qnames, const Edge& edge) {
  const std::optional<Evidence> evidence = Evidence::of(edge);
  EvidenceTier tier = tier_of(evidence, edge);

  EdgeWhy row;
  if (evidence) {
    std::optional<std::int64_t> line;
    if (evidence->line) line = static_cast<std::int64_t>(*evidence->line) + 1;
    if (evidence->file) {
      row.site = Site{*evidence->file, line};
    } else if (evidence->line) {
      if (auto file = locator.file_of(edge.from)) row.site = Site{std::move(*file), line};
    }
    row.emitter = evidence->emitter;
    row.rule = evidence->rule;
    row.basis = std::string(vesk_code_domain::evidence::basis_text(evidence->basis));
  }
  row.from_id = edge.from;
  row.from_qname = cached_qname(locator, qnames, edge.from);
  row.to_id = edge.to;
  row.to_qname = cached_qname(locator, qnames, edge.to);
  row.category = category_name(edge.category);
  row.confidence = std::string(vesk_core::confidence_text(edge.confidence));
  row.tier = std::string(tier.tier);
  const auto from_repo = repo_by_kind_table(graph, edge.from);
  const auto to_repo = repo_by_kind_table(graph, edge.to);
  row.cross_repo = from_repo && to_repo && *from_repo != *to_repo;
  row.note = std::move(tier.note);
  return row;
}

std::vector<EdgeWhy> explain_hops(std::span<const Hop> hops, const HopEdges& edges, const MergedGraph& graph,
                                  const Locator& locator, QnameCache& qnames) {
  std::vector<EdgeWhy> out;
  for (const Hop& hop : hops) {
    const auto it = edges.find(hop);
    if (it != edges.end()) out.push_back(explain_edge(graph, locator, qnames, *it->second));
  }
  return out;
}

std::vector<Hop> carry_path(const MergedGraph& graph, std::span<const NodeId> from, std::span<const NodeId> to) {
  const auto& carry = profile::CODE_PROFILE.carry_categories;
  const vesk_activation::CategorySet set = vesk_activation::CategorySet::of(carry);
  const vesk_activation::Adjacency adjacency =
      vesk_activation::Adjacency::build_capped(graph, set, vesk_activation::ADJACENCY_CAP);
  for (const NodeId s : from) {
    const NodeId seeds[] = {s};
    const auto walk = vesk_activation::algo::reach::bfs(adjacency, seeds, vesk_activation::Walk::Forward,
                                                        MAX_PATH_HOPS);
    std::unordered_map<NodeId, std::pair<EdgeCategoryId, NodeId>> reached;
    reached.reserve(walk.reached.size());
    for (const auto& r : walk.reached) reached.emplace(r.node, std::make_pair(r.category, r.parent));
    for (const NodeId t : to) {
      if (t == s) continue;
      if (!reached.contains(t)) continue;
      std::vector<Hop> hops;
      NodeId node = t;
      while (node != s) {
        const auto& [category, parent] = reached.at(node);
        hops.emplace_back(parent, node, category);
        node = parent;
      }
      std::reverse(hops.begin(), hops.end());
      return hops;
    }
  }
  return {};
}

std::expected<EdgeCategoryId, std::string> edge_category_of(std::string_view text) {
  const std::string_view wanted = trim(text);
  for (std::uint32_t i = 0; i < ec::COUNT; ++i)
    if (equals_ascii_ci(wanted, ec::NAMES[i])) return EdgeCategoryId{i + 1};
  std::string valid;
  for (std::uint32_t i = 0; i < ec::COUNT; ++i) {
    if (i) valid += ", ";
    valid += ec::NAMES[i];
  }
  return std::unexpected(fmt::format("unknown edge category `{}`; valid: {}", wanted, valid));
}

std::expected<WhyAnswer, std::string> why_edge(const MergedGraph& graph, std::string_view from_qname,
                                               std::string_view to_qname,
                                               std::optional<std::string_view> category,
                                               const possible::SiteIndex* sites_index,
                                               std::function<const mentions::MentionIndex*()> mentions) {
  // 1. The category, by name, ignoring ASCII case.
  std::optional<EdgeCategoryId> wanted;
  if (category) {
    auto named = edge_category_of(*category);
    if (!named) return std::unexpected(std::move(named.error()));
    wanted = *named;
  }

  // 2. Both sides; the from side's error first.
  auto from_side = resolve_side(graph, from_qname);
  if (!from_side) return std::unexpected(std::move(from_side.error()));
  auto to_side = resolve_side(graph, to_qname);
  if (!to_side) return std::unexpected(std::move(to_side.error()));
  const std::vector<NodeId>& from_ids = from_side->ids;
  const std::vector<NodeId>& to_ids = to_side->ids;

  // 3.
  const Locator locator(graph);
  std::unordered_map<NodeId, std::size_t> from_pos;
  std::unordered_map<NodeId, std::size_t> to_pos;
  for (std::size_t i = 0; i < from_ids.size(); ++i) from_pos.emplace(from_ids[i], i);
  for (std::size_t i = 0; i < to_ids.size(); ++i) to_pos.emplace(to_ids[i], i);

  // 4. One pass: the direct edges, and the count of edges the other way.
  struct Collected {
    const Edge* edge;
    std::size_t from_index;
    std::size_t to_index;
  };
  std::vector<Collected> collected;
  std::uint64_t reverse = 0;
  for (const Edge& edge : graph.all_edges()) {
    if (wanted && edge.category != *wanted) continue;
    const auto f = from_pos.find(edge.from);
    if (f != from_pos.end()) {
      const auto t = to_pos.find(edge.to);
      if (t != to_pos.end()) {
        collected.push_back({&edge, f->second, t->second});
        continue;
      }
    }
    if (to_pos.contains(edge.from) && from_pos.contains(edge.to)) ++reverse;
  }

  // 5.
  QnameCache qnames;
  struct Explained {
    EdgeWhy why;
    std::size_t from_index;
    std::size_t to_index;
  };
  std::vector<Explained> explained;
  explained.reserve(collected.size());
  for (const Collected& c : collected) {
    explained.push_back({explain_edge(graph, locator, qnames, *c.edge), c.from_index, c.to_index});
  }
  std::stable_sort(explained.begin(), explained.end(), [](const Explained& a, const Explained& b) {
    if (a.from_index != b.from_index) return a.from_index < b.from_index;
    if (a.to_index != b.to_index) return a.to_index < b.to_index;
    return site_less(a.why.site, b.why.site);
  });

  WhyAnswer answer;
  for (Explained& e : explained) answer.edges.push_back(std::move(e.why));
  answer.found = !answer.edges.empty();

  // 6. Truncation notes.
  const std::string from_text = trimmed(from_qname);
  const std::string to_text = trimmed(to_qname);
  std::vector<std::string> notes;
  if (from_side->truncated) {
    notes.push_back(fmt::format("`{}` names more than {} nodes; the first {} in find's exact order are used",
                                from_text, MAX_SIDE_NODES, MAX_SIDE_NODES));
  }
  if (to_side->truncated) {
    notes.push_back(fmt::format("`{}` names more than {} nodes; the first {} in find's exact order are used",
                                to_text, MAX_SIDE_NODES, MAX_SIDE_NODES));
  }

  // 7. Nothing direct: a witness path, the notes and the absence.
  if (!answer.found) {
    const std::vector<Hop> hops = carry_path(graph, from_ids, to_ids);
    if (!hops.empty()) {
      HopEdges hop_edges;
      for (const Hop& h : hops) hop_edges.emplace(h, nullptr);
      for (const Edge& edge : graph.all_edges()) {
        const auto it = hop_edges.find(Hop{edge.from, edge.to, edge.category});
        if (it != hop_edges.end() && it->second == nullptr) it->second = &edge;
      }
      std::erase_if(hop_edges, [](const auto& kv) { return kv.second == nullptr; });
      answer.path = explain_hops(hops, hop_edges, graph, locator, qnames);
    }
    const std::string label = wanted ? fmt::format("{} edge", category_name(*wanted)) : std::string("edge");
    const std::string lead =
        answer.path.empty()
            ? fmt::format("no direct {}; not connected within {} carry hops", label, MAX_PATH_HOPS)
            : fmt::format("no direct {}; `path` is a shortest {}-hop carry path, a witness that they connect, not "
                          "the reason",
                          label, answer.path.size());
    notes.insert(notes.begin(), lead);
    if (reverse != 0) {
      notes.push_back(fmt::format("{} {} the other way: ask why(`{}`, `{}`)", reverse,
                                  reverse == 1 ? "edge runs" : "edges run", to_text, from_text));
    }
    std::vector<std::string> mechanisms;
    if (wanted) {
      mechanisms.push_back(category_name(*wanted));
    } else {
      for (const EdgeCategoryId c : profile::CODE_PROFILE.carry_categories) mechanisms.push_back(category_name(c));
    }
    const std::optional<std::string> hint = from_ids.empty() ? std::nullopt : locator.file_of(from_ids.front());
    // A call from one to the other the build could not bind: a site in a
    // `from` node whose callee name is a `to` node's.
    possible::Finder finder(locator, sites_index);
    std::vector<possible::Found> sites;
    std::vector<possible::Written> written;
    if (!wanted || *wanted == vesk_core::edge_category::CALLS) {
      sites = possible::merged(finder.of(to_ids, from_ids));
      // A line inside a `from` node that writes a `to` node's name, where the build read no use of it.
      if (mentions) finder.set_mention_index(mentions());
      if (finder.mention_index()) {
        std::vector<std::pair<std::size_t, Span>> spans;
        for (const NodeId id : from_ids)
          if (auto span = span_of(graph, id))
            if (const auto r = locator.repo_of(id)) spans.emplace_back(*r, std::move(*span));
        written = finder.written(to_ids);
        std::erase_if(written, [&](const possible::Written& w) {
          return std::none_of(spans.begin(), spans.end(), [&](const auto& s) {
            return s.first == w.at.repo && s.second.file == w.at.file && w.at.line >= s.second.start &&
                   w.at.line <= s.second.end;
          });
        });
      }
    }
    answer.absence = absence::build(
        graph, fmt::format("{} -> {}", from_text, to_text), absence::NO_EDGES,
        fmt::format("no {} runs from `{}` to `{}` in this graph", label, from_text, to_text) +
            possible::clause(finder, sites, written, fmt::format("`{}` may call `{}` there", from_text, to_text)),
        std::move(mechanisms), hint ? std::optional<std::string_view>(*hint) : std::nullopt);
    possible::mark(*answer.absence, finder, sites, written, to_ids);
    absence::log(*answer.absence, "why");
  }

  // 8. The summary line.
  std::size_t fact = 0, derived = 0, heuristic = 0;
  for (const auto* list : {&answer.edges, &answer.path}) {
    for (const EdgeWhy& e : *list) {
      if (e.tier == TIER_FACT) {
        ++fact;
      } else if (e.tier == TIER_HEURISTIC) {
        ++heuristic;
      } else {
        ++derived;
      }
    }
  }
  vesk_core::diag::diag_line(fmt::format("[why] edges={} path_hops={} found={} tiers fact={} derived={} heuristic={}",
                                         answer.edges.size(), answer.path.size(), answer.found, fact, derived,
                                         heuristic));

  // 9.
  for (const NodeId id : from_ids) answer.from_nodes.push_back(cached_qname(locator, qnames, id));
  for (const NodeId id : to_ids) answer.to_nodes.push_back(cached_qname(locator, qnames, id));
  if (!notes.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (i) joined += "; ";
      joined += notes[i];
    }
    answer.note = std::move(joined);
  }
  return answer;
}

}  // namespace vesk_engine::why
