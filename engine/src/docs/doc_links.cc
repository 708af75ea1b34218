#include "docs/doc_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/name_sieve.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::docs {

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

// The names a build's sections ask for are a few dozen among tens of
// thousands of node names: a name whose length and first byte no asked name
// has is passed over without hashing it. Passing a name says nothing; being
// passed over means no asked name equals it.
using vesk_core::NameSieve;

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
  // Two bytes looked for from the end, which a general byte-set search
  // spends a table on for every span.
  for (std::size_t i = span.size(); i-- > 0;)
    if (span[i] == '.' || span[i] == ':') return span.substr(i + 1);
  return span;
}

void link_doc_sections(vesk_graph::types::MergedGraph& graph) {
  if (!has_doc_sections(graph)) return;
  // What each section's spans ask for, read first: the name indexes then
  // count only the names some section asks for (a section asks for a few
  // dozen names; a repository holds tens of thousands).
  struct Ask {
    std::optional<std::string> qualified;  // "Parent::name", tried first
    std::string_view ident;                // empty: no bare name to try
  };
  struct SectionAsks {
    NodeId node;
    std::vector<Ask> asks;
  };
  std::vector<SectionAsks> sections_asked;
  std::unordered_set<std::string> wanted_qualified;
  std::unordered_set<std::string_view> wanted_names;
  // Sieves over the asked bare names and the last segments of the asked
  // qualified names.
  NameSieve name_sieve, qualified_sieve;
  std::string dotted;
  std::uint64_t sections = 0;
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
      SectionAsks& section = sections_asked.emplace_back(SectionAsks{node.id, {}});
      for (std::string_view span : backtick_spans(code->payload.data)) {
        if (span.find('\n') != std::string_view::npos) continue;
        std::string_view s = vesk_code_domain::unicode_ws::trim(span);
        while (s.ends_with("()")) s.remove_suffix(2);
        Ask ask;
        // Every '.' read as "::", written in one pass.
        dotted.clear();
        for (const char c : s) {
          if (c == '.')
            dotted.append("::");
          else
            dotted.push_back(c);
        }
        if (auto two = last_two(dotted); two && is_ident_segment(two->first) && is_ident_segment(two->second)) {
          std::string& q = ask.qualified.emplace();
          q.reserve(two->first.size() + 2 + two->second.size());
          q.append(two->first).append("::").append(two->second);
          wanted_qualified.insert(q);
          qualified_sieve.add(two->second);
        }
        if (const std::string_view ident = identifier_from_span(s); is_ident_segment(ident)) {
          ask.ident = ident;
          wanted_names.insert(ident);
          name_sieve.add(ident);
        }
        section.asks.push_back(std::move(ask));
      }
    }
  }

  LinkIndex by_name;
  LinkIndex by_qualified;
  bool any_named = false;
  std::string key;
  for (const auto& repo : graph.repos) {
    const vesk_graph::types::NodeKinds kinds(repo);
    for (std::size_t p = 0; p < repo.nodes.size(); ++p) {
      const auto kind = kinds.at(p);
      if (!kind || !is_linkable(*kind)) continue;
      const NodeId id = repo.nodes[p].id;
      auto name = repo.nav.names.find(id);
      if (name == repo.nav.names.end()) continue;
      any_named = true;
      if (name_sieve.may_hold(name->second) && wanted_names.contains(name->second))
        count_in(by_name, name->second, id);
      if (wanted_qualified.empty()) continue;
      auto q = repo.nav.qnames.find(id);
      if (q == repo.nav.qnames.end()) continue;
      if (auto two = last_two(q->second); two && qualified_sieve.may_hold(two->second) &&
                                          is_ident_segment(two->first) && is_ident_segment(two->second)) {
        key.assign(two->first).append("::").append(two->second);
        if (wanted_qualified.contains(key)) count_in(by_qualified, key, id);
      }
    }
  }
  if (!any_named) return;

  namespace ev = vesk_code_domain::evidence;
  const std::string rule_records[3] = {
      ev::Evidence::make("pass:doclink").with_rule("qualified").to_json(),
      ev::Evidence::make("pass:doclink").with_rule("unique").to_json(),
      ev::Evidence::make("pass:doclink").with_rule("ambiguous").to_json(),
  };
  std::vector<vesk_core::Edge> made;
  std::uint64_t capped = 0, strong = 0, medium = 0, weak = 0;
  for (const SectionAsks& section : sections_asked) {
    const NodeId node = section.node;
    std::unordered_set<NodeId> targets;
    for (const Ask& ask : section.asks) {
      const Entry* hit = nullptr;
      int rule = 0;
      if (ask.qualified) {
        hit = find_in(by_qualified, *ask.qualified);
        rule = 0;
      }
      if (!hit && !ask.ident.empty()) {
        hit = find_in(by_name, std::string(ask.ident));
        if (hit) rule = hit->count == 1 ? 1 : 2;
      }
      if (!hit || hit->smallest == node || !targets.insert(hit->smallest).second) continue;
      Confidence conf;
      if (rule == 0) {
        conf = hit->count == 1 ? Confidence::Strong : Confidence::Medium;
      } else {
        conf = rule == 1 ? Confidence::Medium : Confidence::Weak;
      }
      (conf == Confidence::Strong ? strong : conf == Confidence::Medium ? medium : weak) += 1;
      // Each edge's record is its own text, made with the room to be
      // completed where it is: a copied cell's text has none, and the
      // evidence pass would write it again.
      vesk_core::Edge& e =
          made.emplace_back(vesk_core::Edge{node, hit->smallest, vesk_core::edge_category::DOCUMENTS, conf, {}});
      e.cells.push_back(
          {vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(ev::fileless_record(rule_records[rule]))});
      if (targets.size() >= kDocLinkCap) {
        ++capped;
        break;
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

}  // namespace vesk_engine::docs
