#include "docs/doc_links.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/build/kind_census.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_core::Confidence;
using vesk_core::NodeId;

bool is_linkable(vesk_core::NodeKindId k) {
  return k == nk::CLASS || k == nk::FUNCTION || k == nk::METHOD || k == nk::INTERFACE || k == nk::STRUCT ||
         k == nk::ENUM || k == nk::COMPONENT || k == nk::SERVICE || k == nk::DATA_ENTITY || k == nk::STATE_VAR;
}

bool is_ident_segment(std::string_view s) {
  if (s.size() < 3) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The last two "::"-separated segments, when there are at least two.
std::optional<std::pair<std::string_view, std::string_view>> last_two(std::string_view q) {
  const std::size_t b = q.rfind("::");
  if (b == std::string_view::npos) return std::nullopt;
  const std::string_view last = q.substr(b + 2);
  const std::string_view head = q.substr(0, b);
  const std::size_t a = head.rfind("::");
  const std::string_view parent = a == std::string_view::npos ? head : head.substr(a + 2);
  return std::pair{parent, last};
}

struct Entry {
  NodeId smallest;
  std::uint64_t count = 0;
};
using LinkIndex = std::unordered_map<std::string, Entry>;

void count_in(LinkIndex& idx, std::string key, NodeId id) {
  auto [it, fresh] = idx.try_emplace(std::move(key), Entry{id, 0});
  if (!fresh && id < it->second.smallest) it->second.smallest = id;
  ++it->second.count;
}

const Entry* find_in(const LinkIndex& idx, const std::string& key) {
  auto it = idx.find(key);
  return it == idx.end() ? nullptr : &it->second;
}

// Whether any repository records a documentation section: most code-only
// builds have none, and then the name index below is never asked.
bool has_doc_sections(const vesk_graph::types::MergedGraph& graph) {
  for (const auto& repo : graph.repos)
    for (const auto& [id, kind] : repo.nav.kinds)
      if (kind == nk::DOC_SECTION) return true;
  return false;
}

}  // namespace

std::vector<std::string_view> backtick_spans(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t piece = 0;
  for (;;) {
    const std::size_t tick = text.find('`', pos);
    const std::string_view p = text.substr(pos, tick == std::string_view::npos ? std::string_view::npos : tick - pos);
    if (piece % 2 == 1) out.push_back(p);
    if (tick == std::string_view::npos) return out;
    pos = tick + 1;
    ++piece;
  }
}

std::string_view identifier_from_span(std::string_view span) {
  const std::size_t cut = span.find_last_of(".:");
  return cut == std::string_view::npos ? span : span.substr(cut + 1);
}

void link_doc_sections(vesk_graph::types::MergedGraph& graph) {
  if (!has_doc_sections(graph)) return;
  LinkIndex by_name;
  LinkIndex by_qualified;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end() || !is_linkable(kind->second)) continue;
      auto name = repo.nav.names.find(node.id);
      if (name == repo.nav.names.end()) continue;
      count_in(by_name, name->second, node.id);
      auto q = repo.nav.qnames.find(node.id);
      if (q == repo.nav.qnames.end()) continue;
      if (auto two = last_two(q->second); two && is_ident_segment(two->first) && is_ident_segment(two->second))
        count_in(by_qualified, fmt::format("{}::{}", two->first, two->second), node.id);
    }
  }
  if (by_name.empty()) return;

  const vesk_core::Cell rule_cells[3] = {
      vesk_code_domain::evidence::Evidence::make("pass:doclink").with_rule("qualified").to_cell(),
      vesk_code_domain::evidence::Evidence::make("pass:doclink").with_rule("unique").to_cell(),
      vesk_code_domain::evidence::Evidence::make("pass:doclink").with_rule("ambiguous").to_cell(),
  };
  std::vector<vesk_core::Edge> made;
  std::uint64_t sections = 0, capped = 0, strong = 0, medium = 0, weak = 0;
  for (const auto& repo : graph.repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(repo, nk::DOC_SECTION)) {
      ++sections;
      const vesk_core::Cell* code = nullptr;
      for (const auto& c : node.cells)
        if (c.kind == vesk_core::cell_type::CODE && c.payload.kind == vesk_core::PayloadKind::Text) {
          code = &c;
          break;
        }
      if (!code) continue;
      std::unordered_set<NodeId> targets;
      for (std::string_view span : backtick_spans(code->payload.data)) {
        if (span.find('\n') != std::string_view::npos) continue;
        std::string_view s = vesk_code_domain::unicode_ws::trim(span);
        while (s.ends_with("()")) s.remove_suffix(2);
        const Entry* hit = nullptr;
        int rule = 0;
        std::string dotted(s);
        for (std::size_t p = 0; (p = dotted.find('.', p)) != std::string::npos; p += 2) dotted.replace(p, 1, "::");
        if (auto two = last_two(dotted); two && is_ident_segment(two->first) && is_ident_segment(two->second)) {
          hit = find_in(by_qualified, fmt::format("{}::{}", two->first, two->second));
          rule = 0;
        }
        if (!hit) {
          const std::string_view ident = identifier_from_span(s);
          if (is_ident_segment(ident)) {
            hit = find_in(by_name, std::string(ident));
            if (hit) rule = hit->count == 1 ? 1 : 2;
          }
        }
        if (!hit || hit->smallest == node.id || !targets.insert(hit->smallest).second) continue;
        Confidence conf;
        if (rule == 0) {
          conf = hit->count == 1 ? Confidence::Strong : Confidence::Medium;
        } else {
          conf = rule == 1 ? Confidence::Medium : Confidence::Weak;
        }
        (conf == Confidence::Strong ? strong : conf == Confidence::Medium ? medium : weak) += 1;
        made.push_back(vesk_core::Edge{node.id, hit->smallest, vesk_core::edge_category::DOCUMENTS, conf,
                                       {rule_cells[rule]}});
        if (targets.size() >= kDocLinkCap) {
          ++capped;
          break;
        }
      }
    }
  }
  const std::uint64_t edges = made.size();
  for (auto& e : made) graph.cross_edges.push_back(std::move(e));
  if (sections == 0) return;
  vesk_core::diag::diag_line(fmt::format(
      "[doclink] {} DOCUMENTS edges (strong={} qualified, medium={} unique, weak={} ambiguous) over {} doc sections",
      edges, strong, medium, weak, sections));
  if (capped != 0)
    vesk_core::diag::diag_line(fmt::format("[doclink] {} sections reached the {}-link cap", capped, kDocLinkCap));
}

}  // namespace vesk_engine::passes
