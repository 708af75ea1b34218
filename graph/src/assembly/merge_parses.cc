// Merging one language group's file parses into one repository graph.
#include <algorithm>
#include <memory>
#include <span>
#include <type_traits>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/assembly/roles.h"

namespace vesk_graph::build {

namespace nk = vesk_core::node_kind;
using vesk_code_domain::CodeNav;

namespace {

// Walks up the file's own parents from `node`; the file's MODULE when the walk
// passed a shared package on the way, else none.
std::optional<NodeId> home_in_file(const CodeNav& nav, NodeId node, std::span<const NodeId> shared) {
  bool passed = false;
  NodeId cur = node;
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) return std::nullopt;
    NodeId parent = p->second;
    auto k = nav.kinds.find(parent);
    if (k != nav.kinds.end() && k->second == nk::PACKAGE) {
      if (std::binary_search(shared.begin(), shared.end(), parent)) passed = true;
    } else if (k != nav.kinds.end() && k->second == nk::MODULE) {
      return passed ? std::optional<NodeId>(parent) : std::nullopt;
    }
    cur = parent;
  }
  return std::nullopt;
}

// Where each node id first landed among the merged nodes: an open-addressed
// table sized once for every node of the group, so recording a node allocates
// nothing (a node-based map allocated, and later freed, one entry per node).
// A slot holds only the position (the id is read back from the node there):
// the table is fresh memory, a quarter the size of one that kept ids too.
class NodePositions {
 public:
  NodePositions(std::size_t nodes, const std::vector<vesk_core::Node>& placed) : placed_(placed) {
    std::size_t cap = 16;
    while (cap < nodes * 2) cap <<= 1;
    slots_.resize(cap);
    mask_ = cap - 1;
  }
  // The position already recorded for `id` and false, or `pos` (now recorded,
  // where the caller places the node) and true.
  std::pair<std::size_t, bool> try_emplace(NodeId id, std::size_t pos) {
    for (std::size_t i = spread(id.value) & mask_;; i = (i + 1) & mask_) {
      std::uint32_t& s = slots_[i];
      if (s == 0) {
        s = static_cast<std::uint32_t>(pos + 1);
        return {pos, true};
      }
      if (placed_[s - 1].id == id) return {s - 1, false};
    }
  }

 private:
  // Ids are hashes already, but small test ids are not: their bits are mixed.
  static std::size_t spread(std::uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<std::size_t>(v);
  }
  const std::vector<vesk_core::Node>& placed_;
  std::vector<std::uint32_t> slots_;  // position + 1; 0: empty
  std::size_t mask_ = 0;
};

// The tables with an entry per node or parent are sized for every file before
// the merge, so they never grow: an entry with a new id moves into the room
// reserved (the first file's too: taking its table whole would give back
// that room and grow again), and the ids both hold take the file's value.
void merge_nav(CodeNav& into, CodeNav&& from) {
  for (auto& [id, v] : from.names) into.names.insert_or_assign(id, std::move(v));
  for (auto& [id, v] : from.qnames) into.qnames.insert_or_assign(id, std::move(v));
  for (auto& [id, v] : from.kinds) into.kinds.insert_or_assign(id, v);
  for (auto& [id, p] : from.parents) {
    auto [it, fresh] = into.parents.try_emplace(id, p);
    if (fresh) continue;
    // A package keeps its first parent.
    auto k = into.kinds.find(id);
    if (k == into.kinds.end() || k->second != nk::PACKAGE) it->second = p;
  }
  for (auto& [id, list] : from.children) {
    // A parent new to the merge takes the file's list as it is.
    auto [it, fresh] = into.children.try_emplace(id, std::move(list));
    if (!fresh) it->second.insert(it->second.end(), list.begin(), list.end());
  }
  // A type table new to the merge moves over whole: copying its keys one by
  // one was 2-3% of a Go or Rust one-file rebuild. One both hold takes the
  // file's types key by key; an empty one leaves no entry.
  for (auto types : {&CodeNav::field_types, &CodeNav::local_types}) {
    for (auto& [id, m] : from.*types) {
      if (m.empty()) continue;
      auto [it, fresh] = (into.*types).try_emplace(id, std::move(m));
      if (!fresh)
        for (auto& [k, v] : m) it->second[k] = std::move(v);
    }
  }
  for (auto& [id, list] : from.facts) {
    auto& dst = into.facts[id];
    if (dst.empty()) {
      dst = std::move(list);
      continue;
    }
    for (auto& f : list)
      if (std::find(dst.begin(), dst.end(), f) == dst.end()) dst.push_back(std::move(f));
  }
  for (auto& [id, v] : from.return_types) into.return_types.try_emplace(id, std::move(v));
  for (auto& [id, v] : from.method_sigs) into.method_sigs.try_emplace(id, std::move(v));
}

}  // namespace

MergeResult merge_parses(RepoId repo, std::vector<FileParse> parses) {
  MergeResult out;
  RepoGraph& g = out.graph;
  g.repo = repo;

  // 1. Shared packages: PACKAGE nodes recorded by two or more files (a
  // file's table holds an id once), as a sorted list: few ids, and a hash
  // table cost an allocation per package for nothing but these counts. The
  // same pass notes the ids recorded with a role kind, for the role fold.
  std::vector<NodeId> shared;
  std::vector<NodeId> role_ids;
  for (const auto& p : parses)
    for (const auto& [id, kind] : p.nav.kinds) {
      if (kind == nk::PACKAGE) shared.push_back(id);
      else if (roles::is_role_kind(kind)) role_ids.push_back(id);
    }
  std::sort(shared.begin(), shared.end());
  {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < shared.size();) {
      std::size_t j = i + 1;
      while (j < shared.size() && shared[j] == shared[i]) ++j;
      if (j - i >= 2) shared[kept++] = shared[i];
      i = j;
    }
    shared.resize(kept);
  }

  // 2. Files in order, into lists and tables sized once for all of them.
  std::size_t all_nodes = 0;
  for (const auto& p : parses) all_nodes += p.nodes.size();
  NodePositions node_pos(all_nodes, g.nodes);
  {
    std::size_t nodes = 0, edges = 0, imports = 0, calls = 0, refs = 0, names = 0, qnames = 0, kinds = 0,
                parents = 0, children = 0;
    for (const auto& p : parses) {
      nodes += p.nodes.size();
      edges += p.edges.size();
      imports += p.imports.size();
      calls += p.calls.size();
      refs += p.unresolved.size();
      names += p.nav.names.size();
      qnames += p.nav.qnames.size();
      kinds += p.nav.kinds.size();
      parents += p.nav.parents.size();
      children += p.nav.children.size();
    }
    g.nodes.reserve(nodes);
    // Room for the parse edges only. The binding adds at most one edge per
    // import, call site and reference, but binds few of them (Python: an
    // eighth of its call sites): room for all of them stayed unused yet
    // resident on the heap's huge pages (2 MB of a Django build's peak), while
    // the block one doubling leaves behind is reused by the steps after it.
    g.edges.reserve(edges);
    out.imports.reserve(imports);
    out.calls.reserve(calls);
    out.refs.reserve(refs);
    g.nav.names.reserve(names);
    g.nav.qnames.reserve(qnames);
    g.nav.kinds.reserve(kinds);
    g.nav.parents.reserve(parents);
    // The parents' lists too (a parent in several files is counted in each):
    // the table of lists grew as the files came.
    g.nav.children.reserve(children);
  }
  for (auto& p : parses) {
    if (!shared.empty() && !p.nav.kinds.empty() && !p.nav.parents.empty()) {
      for (const auto& [id, kind] : p.nav.kinds) {
        if (kind == nk::PACKAGE || kind == nk::MODULE) continue;
        if (g.symbols.home_modules.contains(id)) continue;
        if (auto home = home_in_file(p.nav, id, shared)) g.symbols.home_modules.emplace(id, *home);
      }
    }
    for (auto& node : p.nodes) {
      const auto [at, fresh] = node_pos.try_emplace(node.id, g.nodes.size());
      if (fresh) {
        g.nodes.push_back(std::move(node));
      } else {
        auto& cells = g.nodes[at].cells;
        for (auto& c : node.cells) cells.push_back(std::move(c));
      }
    }
    for (auto& e : p.edges) g.edges.push_back(std::move(e));
    merge_nav(g.nav, std::move(p.nav));
    for (auto& s : p.imports) out.imports.push_back(std::move(s));
    // A call of a local's or parameter's value binds no function: the
    // binders never see it, and it is no unbound site of any.
    for (auto& c : p.calls)
      if (!c.local) out.calls.push_back(std::move(c));
    for (auto& c : p.unread_calls) g.unread_calls.push_back(std::move(c));
    for (auto& r : p.unresolved) out.refs.push_back(std::move(r));
    for (auto& x : p.exports) out.exports.push_back(std::move(x));
    g.properties.insert(p.properties.begin(), p.properties.end());
    // What is left of the file (emptied lists, its tables' storage) goes back
    // to the heap now, where the next files' merge allocates, rather than
    // after the last file: the merged tables then grow into reused memory.
    // Ended and begun again in place: assigning an empty parse cost a
    // temporary and a member-wise move per file (a tenth more instructions
    // for the merge of a thousand small files).
    static_assert(std::is_nothrow_default_constructible_v<FileParse>);
    std::destroy_at(&p);
    std::construct_at(&p);
  }
  parses.clear();

  // 3. Shared-package report.
  if (!shared.empty())
    vesk_core::diag::diag_line(fmt::format("[home-module] shared packages={} members={}", shared.size(),
                                           g.symbols.home_modules.size()));

  // 4. Role overlays.
  roles::RoleFoldStats stats = roles::fold_role_overlays(g, out.calls, out.refs, std::move(role_ids));
  if (stats.any()) vesk_core::diag::diag_line(stats.marker());
  return out;
}

}  // namespace vesk_graph::build
