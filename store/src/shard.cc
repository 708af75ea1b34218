// Encoding a repository graph as a code shard, decoding it back, and the
// cross-stack container.
#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/code_section.h"
#include "vesk/store/evidence_intern.h"

namespace vesk_store::code_section {
namespace {

using vesk_core::Cell;
using vesk_graph::types::RepoGraph;

// Reads byte 0 without looking at the payload's size, so call it only on a cell that is known to
// hold at least one byte; both callers ask after a cell test has matched. A byte of 10 comes out
// as 0x0a.
std::string first_byte_hex(const Cell& c) {
  return fmt::format("0x{:02x}", static_cast<std::uint8_t>(c.payload.data[0]));
}

// Scans edges before nodes and stops at the first match, so the message names one cell even when
// several are in the wrong form. The number it reports is the position in the vector, not an id.
// Nothing in `core` is changed.
std::expected<void, StoreError> refuse_compacted(const Container& core) {
  for (std::size_t i = 0; i < core.edges.size(); ++i)
    for (const Cell& c : core.edges[i].cells)
      if (is_interned_evidence(c))
        return std::unexpected(StoreError::invalid_cell_write(fmt::format(
            "edge {} carries an EVIDENCE cell in the store's interned Bytes form (tag {}); EVIDENCE is JSON in "
            "memory (code-domain evidence), and read_to_owned's raw form is only written back through its own file",
            i, first_byte_hex(c))));
  for (std::size_t i = 0; i < core.nodes.size(); ++i)
    for (const Cell& c : core.nodes[i].cells)
      if (is_span_cell(c))
        return std::unexpected(StoreError::invalid_cell_write(fmt::format(
            "node {} carries a CODE cell in the store's span Bytes form (tag {}); CODE is text (or code_span JSON) "
            "in memory, and read_to_owned's raw form is only written back through its own file",
            i, first_byte_hex(c))));
  return {};
}

}  // namespace

// Nodes and edges are copied because intern_for_write rewrites cells in place; the caller's graph
// keeps its in-memory form. The kinds from `nav` travel in the core, where decoding needs them to
// rebuild the navigation data.
Container code_core(const RepoGraph& graph) {
  Container c;
  c.header = Header::for_code();
  c.repo = graph.repo;
  c.nodes = graph.nodes;
  c.edges = graph.edges;
  c.node_kinds.assign(graph.nav.kinds.begin(), graph.nav.kinds.end());
  return c;
}

// Rewrites the cells of `core` in place, so hand it a copy you can spare. The refusal comes first,
// while the core is still untouched; a failure to archive the table comes after the rewriting, and
// the core should then be dropped.
std::expected<InternResult, StoreError> intern_for_write(Container& core, const CodeSource* source) {
  if (auto ok = refuse_compacted(core); !ok) return std::unexpected(ok.error());
  InternResult r;
  StringTable table;
  EvidenceCounts ev = intern_evidence(core.edges, table);
  r.evidence_interned = ev.interned;
  r.evidence_kept = ev.kept;
  // Built only after the evidence has been interned, because an Interner indexes the table once,
  // at construction. Made earlier, it would not know the strings added in between and could store
  // the same text twice.
  Interner files(table);
  r.spans = span_code_cells(core.nodes, core.repo, source, files);
  // With nothing interned `strings` stays unset, and finish_encoding then adds no section.
  if (!table.empty()) {
    auto bytes = archive_string_table(table);
    if (!bytes) return std::unexpected(bytes.error());
    r.strings = EncodedSection{"strings", std::move(*bytes)};
  }
  return r;
}

namespace {

// Interns the core's evidence and code spans, puts the "strings" section after
// `sections`, and encodes the file.
std::expected<EncodedGraph, StoreError> finish_encoding(Container& core, const CodeSource* source,
                                                        std::vector<EncodedSection> sections, EncodedGraph out) {
  // Must run before encode_file: it changes the very cells that are about to be encoded, and they
  // refer to the table that goes out beside them.
  auto interned = intern_for_write(core, source);
  if (!interned) return std::unexpected(interned.error());
  if (interned->strings) {
    sections.push_back(std::move(*interned->strings));
    out.wrote_strings = true;
  }
  auto file = encode_file(core, sections);
  if (!file) return std::unexpected(file.error());
  out.bytes = std::move(*file);
  out.evidence_interned = interned->evidence_interned;
  out.evidence_kept = interned->evidence_kept;
  out.spans = interned->spans;
  return out;
}

}  // namespace

std::expected<EncodedGraph, StoreError> encode_repo_graph_counted(const RepoGraph& graph, const CodeSource* source) {
  Container core = code_core(graph);
  CodeSection section = CodeSection::from_repo_graph(graph);
  // These entries only feed the log line. Two scopes with three and one entries are logged as
  // iface_owners=2 iface_methods=4.
  const auto& iface = section.symbols.scoped[2];
  if (!iface.empty()) {
    std::size_t methods = 0;
    for (const auto& [scope, entries] : iface) methods += entries.size();
    vesk_core::diag::diag_line(fmt::format("[gmap] code symbols: repo={} iface_owners={} iface_methods={}",
                                           graph.repo.value, iface.size(), methods));
  }
  std::vector<EncodedSection> sections;
  EncodedGraph out;
  // An empty section is left out of the file altogether; decode_repo_graph_counted takes its
  // absence as a normal case.
  if (!section.is_empty()) {
    auto bytes = archive_code_section(section);
    if (!bytes) return std::unexpected(bytes.error());
    sections.push_back({"code", std::move(*bytes)});
    out.wrote_code = true;
  }
  return finish_encoding(core, source, std::move(sections), std::move(out));
}

// Undoes the encoding on an owned copy of the core: evidence first, then code spans, then the
// navigation data. The first failure ends the decode, so a partly expanded graph is never
// returned.
std::expected<std::pair<RepoGraph, SpanStats>, StoreError> decode_repo_graph_counted(const MmapContainer& file,
                                                                                     const CodeSource* source) {
  auto archived = file.archived();
  if (!archived) return std::unexpected(archived.error());
  auto core = archived->to_owned();
  if (!core) return std::unexpected(core.error());
  if (auto ok = expand_file_evidence(file, core->edges); !ok) return std::unexpected(ok.error());
  auto strings = file.section<StringTableView>("strings");
  if (!strings) return std::unexpected(strings.error());
  auto spans = expand_file_code_spans(core->nodes, *strings, source, core->repo);
  if (!spans) return std::unexpected(spans.error());
  // Two levels of result: the outer one is an error in getting the section, the inner one tells
  // whether the file has it.
  auto code = file.section<CodeSectionView>("code");
  if (!code) return std::unexpected(code.error());

  RepoGraph g;
  g.nodes = std::move(core->nodes);
  g.edges = std::move(core->edges);
  if (*code) {
    (*code)->restore_into(g, core->node_kinds);
  } else {
    // Without a "code" section the navigation data is built from an empty store and the core's
    // node kinds alone.
    g.nav = CodeNavStore{}.to_owned(core->node_kinds);
  }
  g.repo = core->repo;
  // Only these two counters are filled in here; the rest of SpanStats keeps its default values.
  SpanStats st;
  st.rehydrated = spans->rehydrated;
  st.unresolved = spans->unresolved;
  return std::pair{std::move(g), st};
}

vesk_core::RepoId cross_stack_repo() { return vesk_core::RepoId::from_canonical("cross_stack"); }

// The container carries edges and no nodes, so a null source is enough: there are no CODE cells to
// turn into spans. The only section that can be added is "strings", from interned evidence.
std::expected<EncodedGraph, StoreError> encode_cross_edges(const std::vector<vesk_core::Edge>& edges) {
  Container core;
  core.header = Header::for_code();
  core.repo = cross_stack_repo();
  core.edges = edges;
  return finish_encoding(core, nullptr, {}, EncodedGraph{});
}

// Expands evidence alone, since the encoder puts no nodes and so no code spans in this container.
std::expected<std::vector<vesk_core::Edge>, StoreError> decode_cross_edges(const MmapContainer& file) {
  auto archived = file.archived();
  if (!archived) return std::unexpected(archived.error());
  auto core = archived->to_owned();
  if (!core) return std::unexpected(core.error());
  if (auto ok = expand_file_evidence(file, core->edges); !ok) return std::unexpected(ok.error());
  return std::move(core->edges);
}

}  // namespace vesk_store::code_section
