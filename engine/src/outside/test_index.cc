/*
 * Builds lookup tables over the nodes of one repository: facts by node id, and ids by last
 * qualified-name segment and by plain name. RepoIndex::build fills them in one pass and sorts the
 * id lists, after which the lookups no longer need the graph. The pointers and spans they return
 * lead into the index, so they hold only while it lives unchanged. File locations come from
 * POSITION cells, read by the same helper that positions uses.
 */
#include "outside/test_index.h"

#include <algorithm>
#include <limits>

#include "common.h"
#include "json_read.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::outside {

namespace {

namespace jr = json_read;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using jr::Value;
using vesk_core::NodeId;

// A non-negative integer line, capped at 4294967295 (integers past 64 bits
// read as digit-only floats).
std::optional<std::uint32_t> line_of(const Value* v) {
  constexpr std::uint32_t cap = std::numeric_limits<std::uint32_t>::max();
  if (!v) return std::nullopt;
  // Takes the minimum before narrowing, so 4294967296 becomes the cap instead of wrapping to 0.
  if (v->kind == Value::Kind::Unsigned) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->u, cap));
  // Digits alone mark an integer too large for 64 bits. Text such as 1.5 or 1e3 contains other
  // characters and gives no line.
  if (v->kind == Value::Kind::Float && !v->text.empty() &&
      std::all_of(v->text.begin(), v->text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return cap;
  return std::nullopt;
}

// Makes the order of each list depend on the ids and not on the order of nodes in the graph.
void sort_ids(std::unordered_map<std::string, std::vector<NodeId>>& m) {
  for (auto& [k, v] : m) std::stable_sort(v.begin(), v.end());
}

// One POSITION payload as a location; none when it does not parse or names no file.
std::optional<Location> location_of(const vesk_core::Cell& c) {
  auto v = jr::payload_value(c.payload);
  if (!v) return std::nullopt;
  const Value* file = jr::member(*v, "file");
  if (!file || !jr::as_text(*file) || file->text.empty()) return std::nullopt;
  const auto s = line_of(jr::member(*v, "start_line"));
  const auto e = line_of(jr::member(*v, "end_line"));
  // A range needs both ends. With a start_line of 4 and no end_line the file is kept without a
  // range.
  return Location{file->text, s && e ? std::optional<LineRange>(LineRange{*s, *e}) : std::nullopt};
}

}  // namespace

std::vector<Location> positions(std::span<const vesk_core::Cell> cells) {
  std::vector<Location> out;
  for (const vesk_core::Cell& c : cells)
    if (c.kind == ct::POSITION)
      if (auto loc = location_of(c)) out.push_back(std::move(*loc));
  return out;
}

RepoIndex RepoIndex::build(const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo) {
  RepoIndex ix;
  std::size_t nodes = 0;
  // Counts nodes only to reserve space; repeated ids make the figure an upper bound.
  for (const auto& r : graph.repos)
    if (r.repo == repo) nodes += r.nodes.size();
  ix.facts.reserve(nodes);
  for (const auto& r : graph.repos) {
    if (r.repo != repo) continue;
    for (const vesk_core::Node& n : r.nodes) {
      auto [slot, fresh] = ix.facts.try_emplace(n.id);
      // The first occurrence of a node wins. Skipping repeats also keeps its id from entering the
      // name lists twice.
      if (!fresh) continue;
      Facts& f = slot->second;
      if (auto k = r.nav.kinds.find(n.id); k != r.nav.kinds.end()) f.kind = k->second;
      if (auto q = r.nav.qnames.find(n.id); q != r.nav.qnames.end() && !q->second.empty()) {
        f.qname = q->second;
        const auto cut = f.qname.rfind("::");
        // "a::b::c" is filed under "c", and a name without "::" under its full text. Nodes of
        // every kind are filed here, whereas by_name takes functions and methods only.
        ix.by_segment[cut == std::string::npos ? f.qname : f.qname.substr(cut + 2)].push_back(n.id);
      }
      if (f.kind == nk::FUNCTION || f.kind == nk::METHOD)
        if (auto nm = r.nav.names.find(n.id); nm != r.nav.names.end()) ix.by_name[nm->second].push_back(n.id);
      // Each POSITION payload is read once: the first gives the file, and
      // for the kinds with line ranges every usable one is a location.
      const bool ranged = f.kind == nk::MODULE || f.kind == nk::CLASS || f.kind == nk::FUNCTION || f.kind == nk::METHOD;
      bool first = true;
      for (const vesk_core::Cell& c : n.cells) {
        if (c.kind != ct::POSITION) continue;
        auto loc = location_of(c);
        // Only the first POSITION cell may set the file. If it is unreadable the file stays unset,
        // though later cells can still add locations. The file has to be read before loc is moved
        // from below.
        if (first && loc) f.file = loc->first;
        first = false;
        // Kinds without line ranges need just the file, so the first POSITION cell is enough.
        if (!ranged) break;
        if (loc) f.locations.push_back(std::move(*loc));
      }
      for (const vesk_core::Cell& c : n.cells) {
        if (c.kind != ct::ORIGIN || c.payload.kind != vesk_core::PayloadKind::Json) continue;
        auto v = jr::payload_value(c.payload);
        const Value* p = v ? jr::member(*v, "provenance") : nullptr;
        // One matching ORIGIN cell settles it; cells with other provenance are passed over.
        if (p && jr::as_text(*p) && p->text == "test_fixture") {
          f.is_fixture = true;
          break;
        }
      }
    }
  }
  sort_ids(ix.by_segment);
  sort_ids(ix.by_name);
  return ix;
}

const Facts* RepoIndex::facts_of(NodeId id) const {
  auto it = facts.find(id);
  return it == facts.end() ? nullptr : &it->second;
}

// An unknown segment gives an empty span, so callers can loop over the result without a check.
std::span<const NodeId> RepoIndex::segment(std::string_view text) const {
  auto it = by_segment.find(std::string(text));
  return it == by_segment.end() ? std::span<const NodeId>() : it->second;
}

std::span<const NodeId> RepoIndex::named(std::string_view text) const {
  auto it = by_name.find(std::string(text));
  return it == by_name.end() ? std::span<const NodeId>() : it->second;
}

bool RepoIndex::file_is(NodeId id, std::string_view path) const {
  const Facts* f = facts_of(id);
  if (!f || !f->file) return false;
  // Brings the given path into the stored form: surrounding whitespace goes, backslashes become
  // slashes and every leading "./" is dropped, so ".\src\a.cc" is compared as "src/a.cc".
  std::string b(vesk_code_domain::unicode_ws::trim(path));
  std::replace(b.begin(), b.end(), '\\', '/');
  std::string_view bv = b;
  while (bv.starts_with("./")) bv.remove_prefix(2);
  const std::string_view a = *f->file;
  // A path such as "./" has nothing left at this point and matches no file.
  if (bv.empty()) return false;
  // The tail test runs in both orders, so the answer does not depend on which of the two paths is
  // the longer.
  return a == bv || common::tail_at_slash(a, bv) || common::tail_at_slash(bv, a);
}

}  // namespace vesk_engine::outside
