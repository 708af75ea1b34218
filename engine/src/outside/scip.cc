/*
 * Brings a code index snapshot into the graph of one repository. Documents whose source no longer
 * matches are set aside; definitions in the rest are bound to nodes, and references and
 * implementation relations between bound symbols become candidate edges. A Confirm ledger then
 * checks each candidate against the graph, and contradictions are worked out from what it gathered
 * before its finish call gets the graph. The steps run in that order because each one reads the
 * tables filled by the one before, and the tally collects counts throughout.
 */
#include "outside/scip.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "outside/history.h"
#include "outside/scip_confirm.h"
#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/scip.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::outside {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace snap = vesk_code_domain::snapshots;
using vesk_core::NodeId;
using vesk_core::NodeKindId;

bool is_type_kind(NodeKindId k) { return k == nk::CLASS || k == nk::INTERFACE || k == nk::STRUCT || k == nk::ENUM; }
bool is_callable_kind(NodeKindId k) { return k == nk::FUNCTION || k == nk::METHOD; }
bool is_container_kind(NodeKindId k) { return is_type_kind(k) || is_callable_kind(k); }
bool is_indexed_kind(NodeKindId k) { return is_container_kind(k) || k == nk::ATTRIBUTE || k == nk::STATE_VAR; }

// A node's line range in its file, with both ends included.
struct Span {
  NodeId node;
  std::uint32_t start = 0, end = 0;
  NodeKindId kind;
  // Narrowest first, then earliest, then by node ID. Ranges 10 to 50 and 20 to 30 have widths 40
  // and 10, so the inner one sorts ahead.
  std::tuple<std::uint32_t, std::uint32_t, NodeId> key() const { return {end - start, start, node}; }
};

struct FileSpans {
  std::vector<Span> spans;                                   // container kinds
  std::map<std::string, std::vector<Span>, std::less<>> by_name;  // indexed kinds
};

// unique drops neighbours only. Copies of a node with the same range have equal keys and so end up
// side by side.
void order_spans(std::vector<Span>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Span& a, const Span& b) { return a.key() < b.key(); });
  v.erase(std::unique(v.begin(), v.end(), [](const Span& a, const Span& b) { return a.node == b.node; }), v.end());
}

// Points into the snapshot, which must outlive it.
struct Fresh {
  const snap::ScipDocumentRecord* doc;
  std::uint64_t lines;
};

// The node a symbol stands for, with the place of the definition that bound it.
struct BoundSymbol {
  std::string file;
  NodeId node;
  NodeKindId kind;
  std::uint32_t line = 0;
};

using CandidateKey = std::tuple<NodeId, NodeId, vesk_core::EdgeCategoryId>;

// Groups the repository's positioned nodes by file, once by name for binding definitions and once
// as containers for finding owners. Attributes and state variables go into the name lists alone,
// as they cannot own a reference.
std::map<std::string, FileSpans, std::less<>> file_index(const vesk_graph::types::MergedGraph& graph,
                                                         vesk_core::RepoId repo) {
  std::map<std::string, FileSpans, std::less<>> index;
  for (const auto& r : graph.repos) {
    if (r.repo != repo || r.nodes.empty() || r.nav.kinds.empty()) continue;
    for (const vesk_core::Node& n : r.nodes) {
      auto k = r.nav.kinds.find(n.id);
      if (k == r.nav.kinds.end() || !is_indexed_kind(k->second)) continue;
      auto pos = position(n.cells);
      if (!pos || !pos->start_line) continue;
      const std::int64_t start = *pos->start_line;
      // A missing end, or one before the start, makes the node a single-line span.
      const std::int64_t end = pos->end_line && *pos->end_line >= start ? *pos->end_line : start;
      // Keeps the casts to 32 bits below from wrapping.
      if (start < 0 || end > std::int64_t{0xFFFFFFFF}) continue;
      const Span span{n.id, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), k->second};
      FileSpans& fs = index[pos->file];
      if (auto name = r.nav.names.find(n.id); name != r.nav.names.end()) fs.by_name[name->second].push_back(span);
      if (is_container_kind(k->second)) fs.spans.push_back(span);
    }
  }
  for (auto& [file, fs] : index) {
    order_spans(fs.spans);
    for (auto& [name, v] : fs.by_name) order_spans(v);
  }
  return index;
}

// The innermost function or method covering each line, else the innermost
// type; as an index into `spans` plus one (0: none).
std::vector<std::uint32_t> owner_table(const std::vector<Span>& spans, std::uint64_t lines) {
  std::vector<std::uint32_t> owner(lines, 0);
  for (auto pass : {is_type_kind, is_callable_kind})
    for (std::size_t i = spans.size(); i-- > 0;) {
      const Span& s = spans[i];
      if (!pass(s.kind) || s.start >= lines) continue;
      // A span may reach past the end of the file, so it is cut at the last line before the fill.
      const std::uint64_t last = std::min<std::uint64_t>(s.end, lines - 1);
      std::fill(owner.begin() + s.start, owner.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                static_cast<std::uint32_t>(i + 1));
    }
  return owner;
}

}  // namespace

std::string tool_tag(std::string_view tool) {
  const std::string lower = vesk_code_domain::unicode_case::to_lower(tool);
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const auto d = vesk_code_domain::unicode_case::decode(lower, i);
    const char32_t c = d.cp;
    const bool keep = d.valid && d.len == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    out += keep ? static_cast<char>(c) : '_';
    // Advances by the whole decoded character, so a multi-byte one gives a single "_". "Scip Go"
    // becomes "scip_go".
    i += d.len;
  }
  return out.empty() ? std::string("index") : out;
}

bool is_heritage(vesk_core::EdgeCategoryId category) {
  return category == ec::INHERITS_FROM || category == ec::IMPLEMENTS;
}

std::optional<ScipTally> scip_edges(vesk_graph::types::MergedGraph& graph, const RepoInputs& in) {
  const std::filesystem::path root(in.root);
  auto snapshot = snap::read_scip(root);
  if (!snapshot) return std::nullopt;
  ScipTally t;
  t.tool = tool_tag(snapshot->meta.tool);
  const std::string emitter = "scip:" + t.tool;
  t.documents = snapshot->documents.size();

  // 3. Documents whose file still has the indexed bytes; a file the confined
  // reader refuses (a link out, a FIFO or device, too large) is stale.
  std::vector<Fresh> fresh;
  for (const auto& doc : snapshot->documents) {
    // A stale document contributes no definitions or references, since its line numbers may no
    // longer match the nodes.
    auto bytes = vesk_core::fs::read_file_under(root, doc.path, kIndexedFileCap);
    if (!bytes || snap::source_hash(*bytes) != doc.source_hash) {
      ++t.stale;
      continue;
    }
    // One more than the newlines, so a file ending in a newline counts the empty line after it:
    // "a\n" has 2.
    fresh.push_back({&doc, static_cast<std::uint64_t>(std::count(bytes->begin(), bytes->end(), '\n')) + 1});
  }

  // 4-6. Definitions bound to nodes.
  const auto files = file_index(graph, in.repo);
  const auto modules = module_files(graph, in.repo);
  std::map<std::uint32_t, std::vector<BoundSymbol>> candidates;
  for (const Fresh& f : fresh) {
    t.defs += f.doc->defs.size();
    auto fs = files.find(f.doc->path);
    for (const auto& def : f.doc->defs) {
      const Span* hit = nullptr;
      if (fs != files.end())
        if (auto named = fs->second.by_name.find(def.name); named != fs->second.by_name.end())
          for (const Span& s : named->second)
            if (s.start <= def.line && def.line <= s.end) {
              hit = &s;
              break;
            }
      if (!hit) {
        ++t.unbound;
        continue;
      }
      auto& list = candidates[def.s];
      // Several definitions of a symbol that reach the same node count as one candidate, and the
      // first keeps its file and line.
      if (std::none_of(list.begin(), list.end(), [&](const BoundSymbol& b) { return b.node == hit->node; }))
        list.push_back({f.doc->path, hit->node, hit->kind, def.line});
    }
  }
  std::map<std::uint32_t, BoundSymbol> symbols;
  for (auto& [s, list] : candidates) {
    // A symbol with two or more different nodes is dropped altogether, so its references and
    // relations are passed over below.
    if (list.size() == 1) symbols.emplace(s, std::move(list[0]));
    else ++t.ambiguous;
  }
  // Counts symbols, whereas unbound counts definitions, so the two need not add up to defs.
  t.bound = symbols.size();

  // 7. References as call and use candidates from their owner.
  std::map<CandidateKey, Candidate> sites;
  if (!symbols.empty())
    for (const Fresh& f : fresh) {
      std::optional<NodeId> module;
      if (auto m = modules.find(f.doc->path); m != modules.end()) module = m->second;
      const std::vector<Span>* spans = nullptr;
      if (auto fs = files.find(f.doc->path); fs != files.end()) spans = &fs->second.spans;
      std::optional<std::vector<std::uint32_t>> owners;
      for (const auto& ref : f.doc->refs) {
        auto sym = symbols.find(ref.s);
        if (sym == symbols.end()) continue;
        ++t.refs;
        const NodeId target = sym->second.node;
        const NodeKindId target_kind = sym->second.kind;
        if (ref.import) {
          ++t.imports;
          continue;
        }
        // Built at the first reference that needs it, so a file with imports alone skips the work.
        // Without spans every line is 0 and falls to the module.
        if (!owners) owners = spans ? owner_table(*spans, f.lines) : std::vector<std::uint32_t>(f.lines, 0);
        // Must come before the lookup, because the table has exactly f.lines entries.
        if (ref.line >= f.lines) {
          ++t.unowned;
          continue;
        }
        std::optional<NodeId> owner;
        // The table holds the span's index plus one, so 3 means spans[2].
        if (const std::uint32_t o = (*owners)[ref.line]) owner = (*spans)[o - 1].node;
        else owner = module;
        if (!owner) {
          ++t.unowned;
          continue;
        }
        std::string role;
        vesk_core::EdgeCategoryId category = ec::USES;
        // The target's kind decides before the call flag does: a call on a class is recorded as a
        // reference under USES.
        if (!is_callable_kind(target_kind)) role = ref.write ? "reference_write" : "reference";
        else if (ref.call) {
          role = "call_site";
          category = ec::CALLS;
        } else {
          role = "callable_ref";
        }
        // A node's use of itself is dropped, but a recursive call stays, as its category is CALLS.
        if (category == ec::USES && *owner == target) {
          ++t.self_refs;
          continue;
        }
        // One candidate per owner, target and category. The first reference seen supplies role and
        // line, so a read followed by a write stays "reference".
        sites.try_emplace({*owner, target, category}, Candidate{role, f.doc->path, *owner, target, category, ref.line});
      }
    }

  // 8. Implementation relations.
  std::map<CandidateKey, Candidate> impls;
  // A set of pairs, so a mismatch stated by several symbols of the same nodes counts once.
  std::set<std::pair<NodeId, NodeId>> other_kinds;
  if (!symbols.empty())
    for (const auto& rec : snapshot->symbols) {
      auto from = symbols.find(rec.id);
      if (from == symbols.end()) continue;
      for (std::uint32_t id : rec.implements) {
        auto to = symbols.find(id);
        if (to == symbols.end() || from->second.node == to->second.node) continue;
        const NodeKindId fk = from->second.kind, tk = to->second.kind;
        vesk_core::EdgeCategoryId category;
        // A class on an interface gives IMPLEMENTS; an interface on an interface, or a class on a
        // struct, gives INHERITS_FROM.
        if (is_type_kind(fk) && is_type_kind(tk))
          category = tk == nk::INTERFACE && fk != nk::INTERFACE ? ec::IMPLEMENTS : ec::INHERITS_FROM;
        else if (is_callable_kind(fk) && is_callable_kind(tk))
          category = ec::IMPLEMENTS;
        else {
          other_kinds.emplace(from->second.node, to->second.node);
          continue;
        }
        const BoundSymbol& site = from->second;
        auto [it, fresh_key] = impls.try_emplace({site.node, to->second.node, category},
                                                 Candidate{"implementation", site.file, site.node, to->second.node,
                                                           category, site.line});
        if (!fresh_key && std::tie(site.file, site.line) < std::tie(it->second.file, it->second.line)) {
          it->second.file = site.file;
          it->second.line = site.line;
        }
      }
    }
  t.relationships = impls.size();
  t.other_kinds = other_kinds.size();

  // 9. What the index shows on each line.
  SiteTable table;
  if (!symbols.empty())
    for (const Fresh& f : fresh) {
      // Creates the file's entry even when no row follows.
      auto& lines = table[f.doc->path];
      for (const auto& ref : f.doc->refs) {
        if (ref.import) continue;
        // Reference rows leave the source node empty; the implementation rows below name both
        // ends.
        if (auto sym = symbols.find(ref.s); sym != symbols.end())
          lines[ref.line].push_back(SiteRow{std::nullopt, sym->second.node, ref.call, false});
      }
      for (const auto& def : f.doc->defs) {
        auto sym = symbols.find(def.s);
        // The symbol number serves as a position in the symbol list here, hence the range check.
        if (sym == symbols.end() || def.s >= snapshot->symbols.size()) continue;
        for (std::uint32_t id : snapshot->symbols[def.s].implements)
          if (auto to = symbols.find(id); to != symbols.end())
            lines[def.line].push_back(SiteRow{sym->second.node, to->second.node, false, true});
      }
    }

  // 10-12. Confirm or add, contradictions, then write.
  std::set<std::pair<NodeId, NodeId>> pairs;
  for (const auto& [key, c] : impls) pairs.emplace(c.from, c.to);
  for (const auto& [key, c] : sites) pairs.emplace(c.from, c.to);
  // Takes over the table; later steps reach it through ledger.sites().
  Confirm ledger(graph, in.repo, emitter, std::move(table), pairs);
  ConfirmCounts counts;
  // Implementation candidates go first and use the same ledger and counts as the references. One
  // that is merely confirmed does not raise t.confirmed, which covers references.
  for (const auto& [key, c] : impls) {
    const Outcome o = ledger.confirm_or_add(c, is_heritage, counts);
    if (o == Outcome::added) ++(c.category == ec::IMPLEMENTS ? t.added_implements : t.added_inherits);
    else if (o == Outcome::category_differs) ++t.category_differs;
  }
  const auto any = [](vesk_core::EdgeCategoryId) { return true; };
  for (const auto& [key, c] : sites) {
    const Outcome o = ledger.confirm_or_add(c, any, counts);
    if (o == Outcome::added) ++(c.category == ec::CALLS ? t.calls : t.uses);
    else if (o == Outcome::category_differs) ++t.category_differs;
    else ++t.confirmed;
  }
  // Edges added from implementation relations are left out and reported as added_implements and
  // added_inherits.
  t.added = t.calls + t.uses;
  t.upgraded = counts.upgraded;
  t.confirmed_fact = counts.confirmed_fact;
  t.confirmed_other = counts.confirmed_other;
  std::set<NodeId> bound_nodes;
  for (const auto& [s, b] : symbols) bound_nodes.insert(b.node);
  // Needs the positions confirmed by both loops above, so it cannot move ahead of them.
  const auto lines =
      contradictions(graph, in.repo, bound_nodes, ledger.confirmed_positions(), ledger.facts(), ledger.sites());
  t.contradicted = lines.size();
  ledger.finish(graph);

  using vesk_core::diag::diag_line;
  diag_line(fmt::format(
      "[scip] ingest repo={} tool={} documents={} stale={} defs={} bound={} unbound={} ambiguous={} refs={} "
      "imports={} unowned={} added={} (calls={} uses={}) confirmed={} category_differs={} self_refs={}",
      in.name, t.tool, t.documents, t.stale, t.defs, t.bound, t.unbound, t.ambiguous, t.refs, t.imports, t.unowned,
      t.added, t.calls, t.uses, t.confirmed, t.category_differs, t.self_refs));
  diag_line(fmt::format(
      "[scip] confirm repo={} upgraded={} confirmed_fact={} confirmed_other={} relationships={} added_implements={} "
      "added_inherits={} contradicted={} other_kinds={}",
      in.name, t.upgraded, t.confirmed_fact, t.confirmed_other, t.relationships, t.added_implements,
      t.added_inherits, t.contradicted, t.other_kinds));
  // The tally counts all contradictions, but at most kMaxContradictionLines are printed.
  for (std::size_t i = 0; i < lines.size() && i < kMaxContradictionLines; ++i) diag_line(std::get<2>(lines[i]));
  return t;
}

}  // namespace vesk_engine::outside
