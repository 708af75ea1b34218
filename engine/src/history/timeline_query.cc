// Questions to a stored timeline: the graph as of one revision and the edge
// history of one node.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/names.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/history/timeline.h"
#include "vesk/store/layout.h"

namespace vesk_engine::timeline {
namespace {

namespace stdfs = std::filesystem;
namespace st = vesk_store::timeline;
using vesk_code_domain::unicode_ws::trim;
using vesk_core::NodeId;

// Cuts the id to its first 7 bytes. When byte 7 is a UTF-8 continuation byte, the cut would fall
// inside a character, so the whole text comes back instead.
std::string short_id(std::string_view sha) {
  if (sha.size() <= 7 || (static_cast<unsigned char>(sha[7]) & 0xC0) == 0x80) return std::string(sha);
  return std::string(sha.substr(0, 7));
}

// An empty text passes too, so a caller has to check the length itself, as as_of does with its
// minimum of 7.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// An unsigned decimal index with an optional leading '+'.
std::optional<std::uint64_t> parse_index(std::string_view s) {
  // std::from_chars rejects a leading plus, so one is removed first. A lone "+" then counts as
  // empty, and "++3" still fails on its second sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text: "12x" stops at the x and is refused, as is a value too
  // large for 64 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The revision whose spans an edge's stored ends are read at.
std::uint32_t probe_rev(const st::TimelineEdge& e, std::size_t revs) {
  // until_rev is exclusive, so a closed edge was last present one revision earlier: until_rev 5
  // gives probe 4. An open edge is read at the newest revision, or at 0 when there are no
  // revisions.
  if (e.until_rev != st::OPEN) return e.until_rev - 1;
  return revs == 0 ? 0 : static_cast<std::uint32_t>(revs - 1);
}

// Null for an index past the table. The pointer refers into the store, so it is good only while
// the store and its strings stay in place.
const std::string* string_at(const TimelineStore& store, std::uint32_t i) {
  return i < store.strings.size() ? &store.strings[i] : nullptr;
}

// The category filter of edge_history: none, a known category, or a text that names none.
struct CategoryFilter {
  // At most one of the two fields is set. With both empty, edges of every category pass.
  std::optional<vesk_core::EdgeCategoryId> known;
  std::optional<std::string> unknown;
};

CategoryFilter category_filter(std::optional<std::string_view> category) {
  CategoryFilter f;
  if (!category) return f;
  const std::string_view text = trim(*category);
  // Category ids start at 1 and COUNT is itself a valid id, hence the inclusive bound.
  for (std::uint32_t id = 1; id <= vesk_core::edge_category::COUNT; ++id)
    if (vesk_code_domain::path_text::equals_ascii_ci(text, vesk_code_domain::edge_category::name({id}))) {
      f.known = vesk_core::EdgeCategoryId{id};
      return f;
    }
  f.unknown = std::string(text);
  return f;
}

// Builds the answer for a name that leads to no single node. The note depends on the candidates:
// several matching qnames are listed so the caller can pick one, while an empty list says that
// nothing matched.
HistoryAnswer unknown_node(const vesk_graph::types::MergedGraph& current, const TimelineStore& store,
                           std::string_view name, const std::vector<std::string>& candidates,
                           const CategoryFilter& filter) {
  std::vector<std::string> mechanisms = {"CALLS"};
  // CALLS is already in the list, so a CALLS filter is not added a second time.
  if (filter.known && *filter.known != vesk_core::edge_category::CALLS)
    mechanisms.emplace_back(vesk_code_domain::edge_category::name(*filter.known));
  const answers::LiveSet live = answers::entrypoint_reachable(current);
  find::FindOptions options;
  options.top_k = 3;
  const auto found = find::find_nodes_with_live(current, live, name, options);
  absence::Absence a = absence::unknown_symbol(current, "timeline", name, mechanisms, found.results);
  if (!candidates.empty()) {
    std::string shown;
    // At most five names are listed; with 7 candidates the note still says 7, shows five and ends
    // in ", ...".
    for (std::size_t i = 0; i < candidates.size() && i < 5; ++i) shown += (i ? ", " : "") + candidates[i];
    a.note = fmt::format("`{}` matches {} qnames in {} ({}{}): give the full qname", name, candidates.size(),
                         window(store), shown, candidates.size() > 5 ? ", ..." : "");
  } else {
    a.note = fmt::format("no node of {} has the qname `{}` or a qname ending `::{}`", window(store), name, name);
  }
  HistoryAnswer answer;
  answer.absence = std::move(a);
  return answer;
}

}  // namespace

// Fails with a message for a linked directory, for a file that cannot be read, and for a timeline
// that is not there. The link test comes first, so nothing is read through a link.
std::expected<TimelineStore, std::string> load_timeline(std::string_view repo) {
  const stdfs::path dir = vesk_store::layout::default_gmap_dir(stdfs::path(std::string(repo)));
  const stdfs::path file = dir / st::FILE_NAME;
  // A linked `.vesk` or graph directory is never read through.
  if (auto linked = vesk_store::layout::linked_graph_dir(dir))
    return std::unexpected(fmt::format("{}: {} is a symbolic link (rebuild it with vesk_py.timeline_build({:?}))",
                                       file.string(), linked->string(), repo));
  auto store = st::read_timeline(dir);
  if (!store)
    return std::unexpected(fmt::format("{}: {} (rebuild it with vesk_py.timeline_build({:?}))", file.string(),
                                       store.error().message(), repo));
  // Two layers are unwrapped here: the outer result carries a read error, while an empty inner
  // optional means that no timeline exists, which gets its own message.
  if (!*store)
    return std::unexpected(
        fmt::format("no timeline at {}: build it first with vesk_py.timeline_build({:?})", file.string(), repo));
  return std::move(**store);
}

// Names the revision range for messages, in the form "the timeline's 12 revs (a1b2c3d..e4f5a6b)".
// The empty case returns early because front() and back() need at least one revision.
std::string window(const TimelineStore& store) {
  if (store.revs.empty()) return "the timeline (no revs)";
  return fmt::format("the timeline's {} revs ({}..{})", store.revs.size(), short_id(store.revs.front().sha),
                     short_id(store.revs.back().sha));
}

std::optional<RevRef> rev_ref(const TimelineStore& store, std::uint64_t i) {
  // The second test keeps the narrowing to 32 bits below lossless.
  if (i >= store.revs.size() || i > 0xFFFFFFFFull) return std::nullopt;
  const auto& r = store.revs[i];
  return RevRef{static_cast<std::uint32_t>(i), r.sha, r.time, r.subject};
}

// Each prior_ids pair holds an old id and the revision at which it stopped being used. The first
// pair ending after m wins, so the pairs must be in ascending revision order. With (3, A), (6, B)
// and current id C, revision 2 gives A, 3 and 5 give B, and 6 gives C.
NodeId id_at(const st::TimelineNode& node, std::uint32_t m) {
  for (const auto& [rev, id] : node.prior_ids)
    if (rev > m) return id;
  return node.id;
}

// Splits each node's life into half-open ranges, one per id it carried. A node from 1 until 9 with
// prior ids (3, A), (6, B) and current id C yields A for [1,3), B for [3,6) and C for [6,9). This
// relies on the same ascending order as id_at.
IdIndex::IdIndex(const std::vector<st::TimelineNode>& nodes) {
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    std::uint32_t start = nodes[k].from_rev;
    for (const auto& [rev, old] : nodes[k].prior_ids) {
      entries_[old].push_back({k, start, rev});
      start = rev;
    }
    entries_[nodes[k].id].push_back({k, start, nodes[k].until_rev});
  }
}

// Returns a position in the node vector the index was built from, so that vector must not be
// reordered meanwhile. One id may belong to different nodes at different revisions, which is why
// the revision is needed; if ranges overlap, the earlier node in store order wins.
std::optional<std::size_t> IdIndex::lookup(NodeId id, std::uint32_t rev) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  for (const Entry& e : it->second)
    if (e.from <= rev && rev < e.until) return e.node;
  return std::nullopt;
}

// Resolves the text to one revision m, then collects the nodes and edges whose half-open span
// contains m. Ids in the view are those in use at m, which may differ from the ids the store keeps
// as current.
std::expected<AsOfView, std::string> as_of(const TimelineStore& store, std::string_view rev) {
  // 1. Which revision.
  const std::string_view text = trim(rev);
  const std::size_t n = store.revs.size();
  // Returning here also keeps the n - 1 in not_found from wrapping around.
  if (n == 0) return std::unexpected(std::string("the timeline holds no revs"));
  auto not_found = [&] {
    return fmt::format("no rev `{}` in {}: give an index 0..={} or a commit id prefix of at least 7 hex chars", text,
                       window(store), n - 1);
  };
  std::uint32_t m = 0;
  // Seven or more hex digits are taken as a commit id even when all are decimal: "1234567" is a
  // prefix, "123456" is an index. A leading plus is not hex, so "+1234567" is read as an index.
  if (text.size() >= 7 && all_hex(text)) {
    // The comparison with stored ids is case-sensitive, so an upper-case prefix is lowered first.
    const std::string prefix = vesk_code_domain::path_text::ascii_lower(text);
    std::vector<std::uint32_t> matches;
    for (std::size_t i = 0; i < n; ++i)
      if (store.revs[i].sha.starts_with(prefix)) matches.push_back(static_cast<std::uint32_t>(i));
    if (matches.size() > 1)
      return std::unexpected(
          fmt::format("`{}` names {} revs of the timeline: give more of the commit id", text, matches.size()));
    if (matches.empty()) return std::unexpected(not_found());
    m = matches.front();
  } else {
    auto index = parse_index(text);
    if (!index || *index >= n) return std::unexpected(not_found());
    m = static_cast<std::uint32_t>(*index);
  }
  auto chosen = rev_ref(store, m);
  if (!chosen) return std::unexpected(fmt::format("no rev {} in the timeline", m));

  // 2. Nodes present at m, each under its id at m.
  AsOfView view;
  view.rev = std::move(*chosen);
  // Built over all nodes, not only those present at m, because edge ends are looked up at the
  // edge's probe revision, which can be later than m.
  const IdIndex index(store.nodes);
  std::unordered_set<NodeId> taken;
  for (const auto& node : store.nodes) {
    if (!(node.from_rev <= m && m < node.until_rev)) continue;
    const NodeId id = id_at(node, m);
    // If two nodes carry the same id at m, the first in store order is kept, so ids in the view
    // are unique.
    if (!taken.insert(id).second) continue;
    view.ids.push_back(id);
    const std::string* q = string_at(store, node.qname);
    // An empty name is pushed when the string is missing, so that ids and qnames stay parallel.
    view.qnames.push_back(q != nullptr ? *q : std::string());
  }
  // 3. Edges present at m, ends followed to their ids at m.
  for (const auto& e : store.edges) {
    if (!(e.from_rev <= m && m < e.until_rev)) continue;
    // An edge's ends are stored under the ids valid at its probe revision, not at m. For an edge
    // spanning [2,8) and m = 3, the end is looked up at revision 7 to find the node, and id_at
    // then gives that node's id at 3.
    const std::uint32_t probe = probe_rev(e, n);
    auto at_m = [&](NodeId end) {
      auto k = index.lookup(end, probe);
      if (!k) return end;
      const auto& node = store.nodes[*k];
      // The stored id is kept when no node is found for it or when the node is absent at m, so an
      // edge's end may have no match in view.ids.
      return node.from_rev <= m && m < node.until_rev ? id_at(node, m) : end;
    };
    view.edges.push_back({at_m(e.from), at_m(e.to), vesk_core::EdgeCategoryId{e.category}, vesk_core::Confidence::Strong, {}});
  }
  vesk_core::diag::diag_line(
      fmt::format("[timeline] as_of {} nodes={} edges={}", view.rev.sha, view.ids.size(), view.edges.size()));
  return view;
}

AsOfSummary AsOfView::summary() const {
  AsOfSummary s{rev, ids.size(), edges.size(), {}};
  // The ordered map makes by_category come out sorted by name; a category without edges gets no
  // entry.
  std::map<std::string, std::uint64_t> per;
  for (const auto& e : edges) ++per[std::string(vesk_code_domain::edge_category::name(e.category))];
  s.by_category.assign(per.begin(), per.end());
  return s;
}

void AsOfSummary::write(vesk_core::json::Writer& w) const {
  w.begin_object().key("rev");
  rev.write(w);
  w.field("nodes", nodes).field("edges", edges).key("by_category").begin_object();
  for (const auto& [name, count] : by_category) w.field(name, count);
  w.end_object().end_object();
}

void EdgeHistoryRow::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("category", category)
      .field("direction", direction)
      .field("other_qname", other_qname)
      .field("other_kind", other_kind)
      .key("since");
  since.write(w);
  w.field("since_window_start", since_window_start).field_or_null("until", until);
  w.field_or_null("file", file).field_or_null("line", line).field("tier", tier).end_object();
}

// Finds the target nodes by name, turns each edge touching them into a row, sorts the rows and
// wraps them in an answer. The current graph serves only to explain a missing result; the rows
// come from the store alone.
HistoryAnswer edge_history(const vesk_graph::types::MergedGraph& current, const TimelineStore& store,
                           std::string_view name_raw, std::optional<std::string_view> category) {
  const std::string name(trim(name_raw));
  const CategoryFilter filter = category_filter(category);
  auto report = [&](HistoryAnswer answer) {
    vesk_core::diag::diag_line(fmt::format("[timeline] history {} rows={}", name, answer.results.size()));
    return answer;
  };
  // A blank name leaves before the search, where the suffix would shrink to a bare "::".
  if (name.empty()) return report(unknown_node(current, store, name, {}, filter));

  // 1. The asked node: its exact qualified name, else the one name ending "::name".
  std::vector<std::size_t> targets;
  auto qname_is = [&](const st::TimelineNode& node, std::string_view q) {
    const std::string* s = string_at(store, node.qname);
    return s != nullptr && *s == q;
  };
  // Several stored nodes can share one qname, and all of them become targets.
  for (std::size_t k = 0; k < store.nodes.size(); ++k)
    if (qname_is(store.nodes[k], name)) targets.push_back(k);
  if (targets.empty()) {
    // The separator keeps matches on whole name parts: "run" finds "a::run" but not "a::prerun".
    const std::string suffix = "::" + name;
    // A set, so that nodes sharing a qname count as one candidate and do not make the name
    // ambiguous.
    std::set<std::string> candidates;
    for (const auto& node : store.nodes)
      if (const std::string* s = string_at(store, node.qname); s != nullptr && s->ends_with(suffix)) candidates.insert(*s);
    if (candidates.size() != 1)
      return report(unknown_node(current, store, name, {candidates.begin(), candidates.end()}, filter));
    for (std::size_t k = 0; k < store.nodes.size(); ++k)
      if (qname_is(store.nodes[k], *candidates.begin())) targets.push_back(k);
  }

  // 2. Every span touching it.
  const IdIndex index(store.nodes);
  const std::unordered_set<std::size_t> target_set(targets.begin(), targets.end());
  // Every id the targets ever carried, used only for edge ends that the index cannot resolve to a
  // node.
  std::unordered_set<NodeId> target_ids;
  for (std::size_t k : targets) {
    target_ids.insert(store.nodes[k].id);
    for (const auto& [rev, old] : store.nodes[k].prior_ids) target_ids.insert(old);
  }
  const std::size_t n = store.revs.size();
  std::vector<EdgeHistoryRow> rows;
  std::vector<std::uint64_t> until_keys;  // parallel to rows: the until index, or past every index
  // With an unknown category the scan is skipped, the rows stay empty and the note below names the
  // bad text.
  if (!filter.unknown) {
    for (const auto& e : store.edges) {
      if (filter.known && e.category != filter.known->value) continue;
      const std::uint32_t probe = probe_rev(e, n);
      const auto from = index.lookup(e.from, probe);
      const auto to = index.lookup(e.to, probe);
      auto counts = [&](const std::optional<std::size_t>& at, NodeId id) {
        // A resolved end is judged by its node, since the same id may have belonged to another
        // node at other revisions. Only an unresolved end falls back to comparing ids.
        return at ? target_set.contains(*at) : target_ids.contains(id);
      };
      std::optional<std::size_t> other;
      NodeId other_id;
      std::string direction;
      // The source end is tested first, so an edge with targets at both ends gives a single "out"
      // row.
      if (counts(from, e.from)) {
        direction = "out";
        other = to;
        other_id = e.to;
      } else if (counts(to, e.to)) {
        direction = "in";
        other = from;
        other_id = e.from;
      } else {
        continue;
      }
      // Such an edge has no revision to show: rev_ref would be empty, and dereferencing it for
      // since below would be undefined.
      if (e.from_rev >= n) continue;
      EdgeHistoryRow row;
      row.category = vesk_code_domain::edge_category::name(vesk_core::EdgeCategoryId{e.category});
      row.direction = direction;
      if (other) {
        const auto& node = store.nodes[*other];
        const std::string* q = string_at(store, node.qname);
        row.other_qname = q != nullptr ? *q : fmt::format("(unknown:{})", other_id.value);
        row.other_kind = vesk_code_domain::node_kind::name(vesk_core::NodeKindId{node.kind});
        // File references are one-based with 0 meaning none, so 1 is the first string of the
        // table.
        if (node.file != 0)
          if (const std::string* f = string_at(store, node.file - 1)) row.file = *f;
        if (node.line != 0) row.line = node.line;
      } else {
        row.other_qname = fmt::format("(unknown:{})", other_id.value);
        row.other_kind = "UNKNOWN";
      }
      row.since = *rev_ref(store, e.from_rev);
      // An edge already present at index 0 has no earlier revision here to compare with, so its
      // since is the edge of the window, not proof of when it appeared.
      row.since_window_start = e.from_rev == 0;
      // until stays empty for an open edge and also for an end that lies past the stored
      // revisions.
      if (e.until_rev != st::OPEN && e.until_rev < n) row.until = rev_ref(store, e.until_rev);
      // Revision indexes fit in 32 bits, so 2^33 is above all of them and sorts rows without an
      // until last among otherwise equal ones.
      until_keys.push_back(row.until ? row.until->index : std::uint64_t{1} << 33);
      rows.push_back(std::move(row));
    }
  }

  // 3. Since, category, other end, direction, until (open last); store order otherwise.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted instead of rows, because until_keys is matched to rows by position and
  // would fall out of step if the rows moved during the sort.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& x = rows[a];
    const auto& y = rows[b];
    return std::tie(x.since.index, x.category, x.other_qname, x.direction, until_keys[a]) <
           std::tie(y.since.index, y.category, y.other_qname, y.direction, until_keys[b]);
  });
  std::vector<EdgeHistoryRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));

  // 4. The answer, or why there is none.
  const std::size_t first = *std::min_element(targets.begin(), targets.end());
  const st::TimelineNode& target = store.nodes[first];
  const std::string* target_qname = string_at(store, target.qname);
  const std::string shown = target_qname != nullptr ? *target_qname : name;
  std::optional<std::string> hint;
  if (target.file != 0)
    if (const std::string* f = string_at(store, target.file - 1)) hint = *f;
  // The lambda words the reason for an empty result. It captures by reference, so it must run
  // before this function returns.
  return report(HistoryAnswer::from_results(std::move(sorted), [&] {
    std::string note;
    std::vector<std::string> mechanisms;
    if (filter.unknown) {
      note = fmt::format("`{}` is not an edge category", *filter.unknown);
    } else if (filter.known) {
      const std::string cat(vesk_code_domain::edge_category::name(*filter.known));
      note = fmt::format("no {} edge touches `{}` in {}", cat, shown, window(store));
      mechanisms = {cat};
    } else {
      note = fmt::format("no edge touches `{}` in {}", shown, window(store));
      // Without a category filter, the mechanisms reported depend on the target's node kind.
      mechanisms = absence::kind_mechanisms(vesk_core::NodeKindId{target.kind});
    }
    absence::Absence a = absence::build(current, name, absence::NO_EDGES, note, mechanisms,
                                        hint ? std::optional<std::string_view>(*hint) : std::nullopt);
    absence::log(a, "timeline");
    return a;
  }));
}

}  // namespace vesk_engine::timeline
