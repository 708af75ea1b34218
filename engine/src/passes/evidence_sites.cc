// Evidence locations from the graph's own nodes.
#include "passes/evidence_sites.h"
#include "vesk/code_domain/position_text.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/prefetch.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::passes {

namespace {

namespace ev = vesk_code_domain::evidence;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

// One node's facts the completion may ask for: its kind, and its site and
// derived module file, read at the first edge that asks (nodes do not change
// during the pass; an edge needs at most one end's site when that end has
// one, so many nodes' positions are never read). The site views the node's
// POSITION payload, or a decoded text kept by the index. The rare derived
// module file is kept aside, so entries stay small.
struct SiteEntry {
  const vesk_core::Node* node = nullptr;
  std::optional<ev::SiteRef> site;
  std::optional<NodeKindId> kind;
  std::uint32_t repo = 0;         // the node's graph among the merged graph's repositories
  std::uint32_t module_file = 0;  // 1 + its place among the index's module files; 0 for none
  bool read = false;              // site and module_file are set
};

// billing::api::client named "client" -> "billing/api/client"; none otherwise.
std::optional<std::string> derived_module_file(const RepoGraph& g, NodeId id) {
  const auto q = g.nav.qnames.find(id);
  const auto n = g.nav.names.find(id);
  if (q == g.nav.qnames.end() || n == g.nav.names.end()) return std::nullopt;
  const std::string& qname = q->second;
  const std::size_t sep = qname.rfind("::");
  const std::string_view last = sep == std::string::npos ? std::string_view(qname) : std::string_view(qname).substr(sep + 2);
  if (last.empty() || last != n->second) return std::nullopt;
  std::string out;
  out.reserve(qname.size());
  for (std::size_t i = 0; i < qname.size(); ++i) {
    if (qname.compare(i, 2, "::") == 0) {
      out.push_back('/');
      ++i;
    } else {
      out.push_back(qname[i]);
    }
  }
  return out;
}

// How many nodes or edges ahead the walks below start loading what they will
// read: a node's or edge's cell list, then (half as far ahead, once the list
// is in) the payload of its position or evidence cell and its index slots,
// then (a quarter as far) the end nodes' entries and, an edge ahead, the file
// texts of their sites.
// Both walks are bound by these loads, made long after the decode that wrote
// them; prefetching changes no result.
constexpr std::size_t kAhead = 8;

using vesk_core::prefetch_payload;

// Every node's entry, the first occurrence of an id winning, found through a
// flat id index (a build asks it twice per edge).
class SiteIndex {
 public:
  explicit SiteIndex(const MergedGraph& graph) : graph_(graph) {
    std::size_t nodes = 0;
    for (const RepoGraph& g : graph.repos) nodes += g.nodes.size();
    ids_.reserve(nodes);
    entries_.reserve(nodes);
    for (std::size_t r = 0; r < graph.repos.size(); ++r) {
      const RepoGraph& g = graph.repos[r];
      const vesk_graph::types::NodeKinds kinds(g);
      const std::size_t count = g.nodes.size();
      for (std::size_t p = 0; p < count; ++p) {
        if (p + kAhead < count) ids_.prefetch(g.nodes[p + kAhead].id);
        const vesk_core::Node& node = g.nodes[p];
        if (!ids_.find_or_add(node.id, static_cast<std::uint32_t>(entries_.size())).second) continue;
        SiteEntry& e = entries_.emplace_back();
        e.node = &node;
        e.kind = kinds.at(p);
        e.repo = static_cast<std::uint32_t>(r);
      }
    }
  }
  SiteEntry* find(NodeId id) {
    const auto at = ids_.find(id);
    return at ? &entries_[*at] : nullptr;
  }
  // The entry's site, read at the first ask; none for no entry.
  const ev::SiteRef* site(SiteEntry* e) {
    if (!e) return nullptr;
    if (!e->read) read(*e);
    return e->site ? &*e->site : nullptr;
  }
  // The entry's derived module file, once its site is read.
  const std::string* module_file(const SiteEntry* e) const {
    return e && e->module_file != 0 ? &module_files_[e->module_file - 1] : nullptr;
  }
  void prefetch(NodeId id) const { ids_.prefetch(id); }
  static void prefetch_entry(const SiteEntry* e) { __builtin_prefetch(e); }
  // Starts loading what a completion reads of the entry: the file text of its
  // site, which it copies, or the node's cells, where the site is read.
  static void prefetch_site(const SiteEntry* e) {
    if (!e) return;
    if (!e->read) __builtin_prefetch(e->node->cells.data());
    else if (e->site) __builtin_prefetch(e->site->file.data());
  }

 private:
  void read(SiteEntry& e) {
    e.read = true;
    const vesk_core::Node& node = *e.node;
    e.site = ev::locate_ref(node.cells, spill_);
    if (!spill_.empty()) {
      // A decoded file: kept where later entries cannot move it.
      if (e.site) e.site->file = decoded_.emplace_back(std::move(spill_));
      spill_.clear();
    }
    if (!e.site && e.kind == vesk_core::node_kind::MODULE && !node.cell(vesk_core::cell_type::IMPORTS))
      if (auto file = derived_module_file(graph_.repos[e.repo], node.id)) {
        module_files_.push_back(std::move(*file));
        e.module_file = static_cast<std::uint32_t>(module_files_.size());
      }
  }

  const MergedGraph& graph_;
  // From the ordinary heap, which by this late pass holds the build's freed
  // decode buffers: a table on pages of its own (some 16,000 nodes or more)
  // was faulted in and cleared afresh on every run for this pass alone.
  vesk_activation::HeapNodeIndex ids_;
  std::vector<SiteEntry> entries_;
  std::string spill_;
  std::deque<std::string> decoded_;
  std::vector<std::string> module_files_;
};

// The per-emitter counts of one run, kept in first-seen order while the edges
// are visited (a build has a handful of emitters and tens of thousands of
// edges) and folded into the byte-ordered map once at the end.
struct EmitterTally {
  std::vector<std::pair<std::string, std::uint64_t>> seen;

  std::size_t last = 0;  // runs of edges share their emitter

  // Whether the texts are equal; an emitter is a short name, compared as two
  // overlapping words when it has eight to sixteen bytes (the common case:
  // every edge of a build is counted).
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t n = a.size();
    if (n < 8 || n > 16) return a == b;
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }

  void count(std::string_view emitter) {
    if (last < seen.size() && same(seen[last].first, emitter)) {
      ++seen[last].second;
      return;
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i].first == emitter) {
        ++seen[i].second;
        last = i;
        return;
      }
    last = seen.size();
    seen.emplace_back(std::string(emitter), 1);
  }
  void fold_into(std::map<std::string, std::uint64_t>& out) const {
    for (const auto& [name, n] : seen) out[name] += n;
  }
};

void tally(FillStats& s, EmitterTally& emitters, ev::Basis basis, std::string_view emitter) {
  switch (basis) {
    case ev::Basis::Site: ++s.site; break;
    case ev::Basis::FromNode: ++s.from_node; break;
    case ev::Basis::ToNode: ++s.to_node; break;
    case ev::Basis::File: ++s.file; break;
    case ev::Basis::None: ++s.none; break;
  }
  emitters.count(emitter);
}

// The entries of an edge's two ends, found ahead of its visit.
struct EndEntries {
  SiteEntry* from = nullptr;
  SiteEntry* to = nullptr;
};

void visit(Edge& edge, SiteIndex& index, const EndEntries& ends, FillStats& s, EmitterTally& emitters,
           ev::Evidence& spill) {
  ++s.edges;
  // Most edges are completed here: their record is read and completed as
  // views (into the edge's own cell and the end nodes' positions), and only
  // the new text is made.
  ev::RecordPlace place;
  const std::optional<ev::EvidenceRef> read = ev::read_ref(edge.cells, spill, place);
  if (!read) {
    ++s.missing;
    return;
  }
  if (read->file) {
    tally(s, emitters, read->basis, read->emitter);
    return;
  }
  ev::EvidenceRef e = *read;
  SiteEntry* fe = ends.from;
  SiteEntry* te = ends.to;
  const std::optional<NodeKindId> to_kind = te ? te->kind : std::nullopt;
  // Only the sites the completion reads are read: the end it takes first,
  // and the other one when that has none.
  const ev::SiteRef* from_site = nullptr;
  const ev::SiteRef* to_site = nullptr;
  if (e.reads_target_first(edge.category, to_kind)) {
    to_site = index.site(te);
    if (!to_site) from_site = index.site(fe);
  } else {
    from_site = index.site(fe);
    if (!from_site) to_site = index.site(te);
  }
  e.fill(edge.category, to_kind, from_site, to_site);
  if (e.basis == ev::Basis::None && !e.line) {
    const std::string* mf = index.module_file(fe);
    if (!mf) mf = index.module_file(te);
    if (mf) {
      e.file = *mf;
      e.basis = ev::Basis::File;
      ++s.synthetic_module;
    }
  }
  tally(s, emitters, e.basis, e.emitter);
  // Completing changes only the file, line and basis: the record's text
  // before them is kept. A file taken from an end's site views that site's
  // text, whose reader may already know it needs no escape.
  const auto plain_site = [&e](const ev::SiteRef* site) {
    return site && site->plain && e.file->data() == site->file.data() && e.file->size() == site->file.size();
  };
  if (e.file || e.line != read->line || e.basis != read->basis)
    ev::attach_completed(edge, place, e, e.file && (plain_site(from_site) || plain_site(to_site)));
}

}  // namespace

std::string FillStats::evidence_line() const {
  // The whole line in one buffer: no text is made per emitter.
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out),
                 "[evidence] edges={} missing={} site={} from_node={} to_node={} file={} none={} emitters=", edges,
                 missing, site, from_node, to_node, file, none);
  bool first = true;
  for (const auto& [emitter, n] : emitters) {
    if (!first) out.push_back(',');
    first = false;
    fmt::format_to(std::back_inserter(out), "{}={}", emitter, n);
  }
  return fmt::to_string(out);
}

std::optional<std::string> FillStats::file_line() const {
  if (synthetic_module == 0) return std::nullopt;
  return fmt::format("[evidence-file] synthetic MODULE edges placed at their file: {}", synthetic_module);
}

void FillStats::report() const {
  vesk_core::diag::diag_line(evidence_line());
  if (auto l = file_line()) vesk_core::diag::diag_line(*l);
}

// visit() over a list of edges, loading ahead what each visit reads first.
void visit_all(std::vector<Edge>& edges, SiteIndex& index, FillStats& s, EmitterTally& emitters,
               ev::Evidence& spill) {
  // The end entries of the next kAhead / 4 edges, found (their index slots
  // loaded by then) while their own loads are started.
  constexpr std::size_t kRing = kAhead / 4;
  std::array<EndEntries, kRing> ring{};
  const std::size_t count = edges.size();
  const auto find_ends = [&](std::size_t j) {
    EndEntries& ends = ring[j % kRing];
    ends = EndEntries{index.find(edges[j].from), index.find(edges[j].to)};
    SiteIndex::prefetch_entry(ends.from);
    SiteIndex::prefetch_entry(ends.to);
  };
  for (std::size_t j = 0; j < kRing && j < count; ++j) find_ends(j);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 2 * kAhead < count) __builtin_prefetch(&edges[i + 2 * kAhead]);
    if (i + kAhead < count) __builtin_prefetch(edges[i + kAhead].cells.data());
    if (i + kAhead / 2 < count) {
      const Edge& ahead = edges[i + kAhead / 2];
      prefetch_payload(ahead.cells, vesk_core::cell_type::EVIDENCE);
      index.prefetch(ahead.from);
      index.prefetch(ahead.to);
    }
    if (i + 1 < count) {
      const EndEntries& next = ring[(i + 1) % kRing];
      SiteIndex::prefetch_site(next.from);
      SiteIndex::prefetch_site(next.to);
    }
    const EndEntries ends = ring[i % kRing];
    if (i + kRing < count) find_ends(i + kRing);
    visit(edges[i], index, ends, s, emitters, spill);
  }
}

FillStats fill_evidence_sites(MergedGraph& graph) {
  SiteIndex index(graph);
  FillStats s;
  EmitterTally emitters;
  ev::Evidence spill;
  for (RepoGraph& g : graph.repos) visit_all(g.edges, index, s, emitters, spill);
  visit_all(graph.cross_edges, index, s, emitters, spill);
  emitters.fold_into(s.emitters);
  return s;
}

std::string edge_cells_line(const MergedGraph& graph) {
  std::uint64_t intra = 0, with_cells = 0;
  for (const RepoGraph& g : graph.repos) {
    intra += g.edges.size();
    for (const Edge& e : g.edges)
      if (!e.cells.empty()) ++with_cells;
  }
  for (const Edge& e : graph.cross_edges)
    if (!e.cells.empty()) ++with_cells;
  return fmt::format("[edge-cells] intra={} cross={} with_cells={}", intra, graph.cross_edges.size(), with_cells);
}

void edge_cells_marker(const MergedGraph& graph) { vesk_core::diag::diag_line(edge_cells_line(graph)); }

std::optional<std::string> position_file(std::span<const vesk_core::Cell> cells) {
  if (const auto file = position_file_view(cells)) return std::string(*file);
  return std::nullopt;
}

std::optional<std::string_view> position_file_view(std::span<const vesk_core::Cell> cells) {
  static constexpr std::string_view KEY = "\"file\":\"";
  for (const vesk_core::Cell& c : cells) {
    if (c.kind != vesk_core::cell_type::POSITION) continue;
    if (c.payload.kind == vesk_core::PayloadKind::Text)
      if (auto pos = vesk_code_domain::read_text_position(c.payload.data)) return pos->file;
    if (c.payload.kind != vesk_core::PayloadKind::Json) continue;
    const std::string_view text = c.payload.data;
    // The compact position this system writes holds the key right after its
    // opening brace: the first place the key is found, found without a search
    // (a pass asks every node's).
    std::size_t at;
    if (text.size() > KEY.size() && text[0] == '{' && std::memcmp(text.data() + 1, KEY.data(), KEY.size()) == 0)
      at = 1;
    else
      at = text.starts_with(KEY) ? 0 : text.find(KEY);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + KEY.size();
    const std::size_t end = text.find('"', start);
    if (end == std::string_view::npos) continue;
    return std::string_view(text.data() + start, end - start);
  }
  return std::nullopt;
}

}  // namespace vesk_engine::passes
