// What a split plan looks like to its reader: one description per part (size,
// label, modules, services, entry points, leading members) and the edges the
// cut breaks, heaviest first, each at its source site.
#include <algorithm>
#include <set>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/qname_segments.h"
#include "vesk/engine/governance/splits_plan.h"

namespace vesk_engine::splits {

using vesk_code_domain::qname_segments;


// Picks one name for a whole part from its module names or qnames. A single key is used in full,
// several keys yield their common leading segments, and keys without a common start yield the
// heaviest first segment.
std::string label_of(const std::map<std::string_view, std::uint64_t>& tally) {
  if (tally.empty()) return {};
  if (tally.size() == 1) return std::string(tally.begin()->first);

  // Leading segments every key shares with the first (smallest) key.
  const std::vector<std::string_view> first = qname_segments(tally.begin()->first);
  std::size_t shared = first.size();
  // The shared length can only shrink, so the loop stops once it reaches 0. For "app::pay::x",
  // "app::pay::y" and "app::web" it goes from 3 to 2 to 1, and the label is "app".
  for (auto it = std::next(tally.begin()); it != tally.end() && shared > 0; ++it) {
    const std::vector<std::string_view> other = qname_segments(it->first);
    // An empty segment ends the match, so a key that starts with "::" never yields an empty label
    // by this route.
    std::size_t n = 0;
    while (n < first.size() && n < other.size() && !first[n].empty() && first[n] == other[n]) ++n;
    shared = std::min(shared, n);
  }
  if (shared > 0) {
    std::string label(first[0]);
    for (std::size_t i = 1; i < shared; ++i) {
      label += "::";
      label += first[i];
    }
    return label;
  }

  // No common start: the head with the most members.
  std::map<std::string_view, std::uint64_t> heads;
  // Keys "a::x" with 3, "a::y" with 2 and "b" with 4 add up to 5 for "a" and 4 for "b", so "a"
  // wins although "b" is the largest single key.
  for (const auto& [key, count] : tally) {
    const std::size_t cut = key.find("::");
    auto& sum = heads[cut == std::string_view::npos ? key : key.substr(0, cut)];
    sum = add_saturating(sum, count);
  }
  return std::string(by_count(heads).front().first);
}

// Expects one part_of entry per candidate, each below parts.size(). The position of a part in
// parts becomes its id, so number_parts has to run before this.
std::vector<SplitPart> describe_parts(const Quotient& q, std::span<const std::uint32_t> part_of,
                                      std::span<const std::vector<std::uint32_t>> parts,
                                      const services::ServiceKeying& keying, const services::LabelMap& labels,
                                      const answers::Locator& locator) {
  // Inner weight: the weight of each candidate's edges within its own part.
  std::vector<std::uint64_t> inner(q.candidates.size(), 0);
  for (const WeightedEdge& e : q.edges) {
    // Edges across the cut are skipped, so top_members ranks candidates by how tightly they hold
    // their own part together, not by their overall weight.
    if (part_of[e.from] != part_of[e.to]) continue;
    inner[e.from] = add_saturating(inner[e.from], e.weight);
    inner[e.to] = add_saturating(inner[e.to], e.weight);
  }
  std::vector<std::vector<std::uint32_t>> members(parts.size());
  for (std::uint32_t i = 0; i < q.candidates.size(); ++i) members[part_of[i]].push_back(i);

  std::vector<SplitPart> out;
  out.reserve(parts.size());
  for (std::uint32_t p = 0; p < parts.size(); ++p) {
    std::map<std::string, std::uint64_t> services;
    std::set<std::string_view> modules;
    std::map<std::string_view, std::uint64_t> label_tally;
    SplitPart row;
    row.id = p;
    for (const std::uint32_t i : members[p]) {
      const Candidate& c = q.candidates[i];
      // A candidate without a file counts towards nodes but towards no service, so the service
      // counts can add up to less than nodes.
      if (c.file) ++services[services::service_of(*c.file, c.repo, keying, labels)];
      const auto& module = q.modules[i];
      if (module) modules.insert(*module);
      // Without a module the candidate votes with its own qname. The map keeps views into q, which
      // must stay unchanged until label_of has returned.
      ++label_tally[module ? std::string_view(*module) : c.qname];
      row.entries += c.entry ? 1 : 0;
    }
    std::vector<std::uint32_t>& list = members[p];
    // Heaviest inner weight first, then qname, then candidate index, which leaves no ties and
    // makes the leading members repeatable.
    std::sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (inner[a] != inner[b]) return inner[a] > inner[b];
      if (q.candidates[a].qname != q.candidates[b].qname) return q.candidates[a].qname < q.candidates[b].qname;
      return a < b;
    });
    row.nodes = list.size();
    row.units = parts[p].size();
    row.label = label_of(label_tally);
    for (const std::string_view m : modules) {
      // Keeps the first 20 modules in name order, and nothing in the row tells that more were left
      // out.
      if (row.modules.size() == 20) break;
      row.modules.emplace_back(m);
    }
    row.services = by_count(services);
    for (std::size_t k = 0; k < list.size() && k < 10; ++k) row.top_members.push_back(locator.locate(q.candidates[list[k]].id));
    out.push_back(std::move(row));
  }
  return out;
}

// Builds the row for one edge, for the cut list as well as for the witnesses in part_cycles. A
// site recorded on the edge itself is preferred over the location of its from node.
CutEdge cut_edge(std::span<const Candidate> candidates, std::span<const std::uint32_t> part_of,
                 const answers::Locator& locator, const WeightedEdge& entry) {
  CutEdge row;
  row.from_qname = std::string(candidates[entry.from].qname);
  row.to_qname = std::string(candidates[entry.to].qname);
  row.category = std::string(vesk_code_domain::edge_category::name(entry.edge->category));
  row.from_part = part_of[entry.from];
  row.to_part = part_of[entry.to];
  row.weight = entry.weight;
  const auto evidence = vesk_code_domain::evidence::Evidence::of(*entry.edge);
  // Evidence without a file is ignored as a whole, including its line, so a row never mixes a line
  // from the edge with the file of the node.
  if (evidence && evidence->file) {
    row.file = *evidence->file;
    // An evidence line of 41 is reported as 42. The line of the fallback below goes out unshifted.
    if (evidence->line) row.line = static_cast<std::int64_t>(*evidence->line) + 1;
    row.basis = std::string(vesk_code_domain::evidence::basis_text(evidence->basis));
    return row;
  }
  // No site of its own: the edge stands where its from node does.
  const answers::Located at = locator.locate(candidates[entry.from].id);
  row.file = at.file;
  row.line = at.line;
  if (at.file) row.basis = "from_node";
  return row;
}

// The weight and total cover every crossing edge; max_rows limits only the rows.
CutEdges cut_edges(std::span<const WeightedEdge> edges, std::span<const std::uint32_t> part_of,
                   std::span<const Candidate> candidates, const answers::Locator& locator, std::uint64_t max_rows) {
  CutEdges out;
  // Sorting pointers leaves the caller's edges in place. They point into the span, which has to
  // stay alive for the length of the call.
  std::vector<const WeightedEdge*> crossing;
  for (const WeightedEdge& e : edges) {
    if (part_of[e.from] == part_of[e.to]) continue;
    crossing.push_back(&e);
    out.weight = add_saturating(out.weight, e.weight);
  }
  out.total = crossing.size();
  auto category = [](const WeightedEdge* e) { return vesk_code_domain::edge_category::name(e->edge->category); };
  // The order decides which edges survive the row limit: heaviest first, then category name, then
  // from and to qnames. Edges equal in all of these keep their input order.
  std::stable_sort(crossing.begin(), crossing.end(), [&](const WeightedEdge* a, const WeightedEdge* b) {
    if (a->weight != b->weight) return a->weight > b->weight;
    if (category(a) != category(b)) return category(a) < category(b);
    if (candidates[a->from].qname != candidates[b->from].qname) return candidates[a->from].qname < candidates[b->from].qname;
    return candidates[a->to].qname < candidates[b->to].qname;
  });
  // A max_rows of 0 means no limit. With 120 crossing edges and a limit of 50, the result has 50
  // rows and a total of 120.
  const std::size_t listed = max_rows == 0 ? crossing.size() : std::min<std::uint64_t>(max_rows, crossing.size());
  out.rows.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) out.rows.push_back(cut_edge(candidates, part_of, locator, *crossing[i]));
  return out;
}

}  // namespace vesk_engine::splits
