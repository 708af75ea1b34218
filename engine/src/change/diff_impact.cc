// Diff impact: the changed nodes of a diff text or a graph delta, the seeds
// among them, and one blast radius from all seeds.
#include "vesk/engine/change/diff_impact.h"

#include "change/diff_impact_parts.h"
#include "change/tests_for_index.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/graph/query/signals.h"

namespace vesk_engine::diff_impact {

namespace {

using answers::BlastRadius;
using answers::Locator;

// Turns diff text into items, one per file header or listed path, resolves the items that carry
// text to graph nodes, and walks once from the nodes chosen as seeds. diff_impact_from_diff drives
// that path: diff_items picks a parser, seed_list drops module rows that a finer node of the same
// file makes redundant, and test_code_seeds tells the walk which seeds are test code. When nothing
// is placed, no_seed supplies an absence instead of a walk. The seed, row and log helpers also
// serve the delta form.
constexpr std::string_view MODULE_KIND = "MODULE";

// The lines of a text: cut at "\n", a "\r" before it dropped, a last line
// without newline counted.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  // An empty text makes no call, and a final newline adds no empty line after it: "a\r\nb\n" gives
  // "a" and "b".
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    at = last ? text.size() : end + 1;
  }
}

// The item being read in a unified diff.
struct OpenItem {
  // Empty when the header named /dev/null and no old path was waiting; finish drops such an item.
  std::string path;
  std::string body;
  std::uint64_t added = 0;
  bool deleted = false;
};

// Closes the open item and leaves `open` empty, so a second call adds nothing. An item that is
// deleted or has no added line keeps its path but gets no text: it is never resolved to nodes, yet
// its path can still be reported as unresolved.
void finish(std::optional<OpenItem>& open, std::vector<DiffItem>& out) {
  if (!open) return;
  OpenItem item = std::move(*open);
  open.reset();
  if (item.path.empty()) return;
  if (item.added == 0 || item.deleted) {
    out.push_back(DiffItem{std::move(item.path), std::nullopt});
  } else {
    out.push_back(DiffItem{std::move(item.path), std::move(item.body)});
  }
}

// A "+++ " line closes the previous item and opens the next; lines before the first one belong to
// no item and are skipped.
std::vector<DiffItem> unified_items(std::string_view text) {
  std::vector<DiffItem> out;
  std::optional<OpenItem> open;
  std::optional<std::string> pending_old;
  for_each_line(text, [&](std::string_view line) {
    if (line.starts_with("+++ ")) {
      finish(open, out);
      OpenItem item;
      item.path = header_path(line.substr(4), "b/");
      if (item.path == "/dev/null") {
        // A deleted file has no new path, so the item takes the one remembered from the old side:
        // "--- a/x.py" then "+++ /dev/null" gives x.py, marked deleted.
        item.path = pending_old ? std::move(*pending_old) : std::string();
        pending_old.reset();
        item.deleted = true;
      }
      item.body.append(line).push_back('\n');
      open = std::move(item);
      return;
    }
    if (line.starts_with("--- ")) {
      pending_old = header_path(line.substr(4), "a/");
      // The next file's old-side header arrives while the previous item is still open, so it lands
      // at the end of that body without counting as an added line.
      if (open) open->body.append(line).push_back('\n');
      return;
    }
    if (!open) return;
    open->body.append(line).push_back('\n');
    if (!line.empty() && line.front() == '+') ++open->added;
  });
  // No header follows the last file, so its item has to be closed here.
  finish(open, out);
  return out;
}

// The path serves as its own text, so resolution has nothing but the path to go on. A line without
// a dot, such as Makefile, gives no item.
std::vector<DiffItem> file_list_items(std::string_view text) {
  std::vector<DiffItem> out;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = vesk_code_domain::unicode_ws::trim(line);
    if (t.find('.') == std::string_view::npos) return;
    out.push_back(DiffItem{std::string(t), std::string(t)});
  });
  return out;
}

bool is_unified(std::string_view text) {
  bool found = false;
  for_each_line(text, [&](std::string_view line) { found = found || (line.starts_with("+++ ")); });
  return found;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out.append(sep);
    out.append(s);
  }
  return out;
}

}  // namespace

answers::BlastRadius no_seed(const MergedGraph& graph, std::string_view query, std::string note) {
  BlastRadius r;
  r.absence = absence::build(graph, query, absence::NO_MATCH, std::move(note), {}, std::nullopt);
  absence::log(*r.absence, "diff_impact");
  return r;
}

// Goes through the graph's nodes, so the result is in graph order, not seed order. Erasing a match
// keeps an id held by two repositories from being listed twice. The early return needs `wanted` to
// be empty, which happens only when all seeds were test code; one ordinary seed means a full scan.
std::vector<NodeId> test_code_seeds(const MergedGraph& graph, const answers::BlastSeeds& seeds) {
  std::unordered_set<NodeId> wanted;
  for (const auto& s : seeds) wanted.insert(s.second);
  std::vector<NodeId> out;
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& n : repo.nodes) {
      if (wanted.empty()) return out;
      if (wanted.contains(n.id) && tests_for::is_test_code(n)) {
        out.push_back(n.id);
        wanted.erase(n.id);
      }
    }
  }
  return out;
}

ChangedNode changed_row(const answers::Located& at, std::string change, bool seed) {
  return ChangedNode{at.id, at.qname, at.kind, at.file, at.line, std::move(change), seed};
}

void log_line(const DiffImpact& d, std::string_view mode, std::size_t seeds) {
  vesk_core::diag::diag_line(fmt::format("[diff-impact] mode={} base={} changed={} seeds={} impact={} edges +{} -{} unresolved_files={}",
             mode, d.base ? *d.base : std::string("-"), d.changed.size(), seeds, d.impact.results.size(),
             d.edges_added.size(), d.edges_removed.size(), d.unresolved_diff_files.size()));
}

void ChangedNode::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("id", id.value).field("qname", qname).field("kind", kind);
  w.field_or_null("file", file).field_or_null("line", line).field("change", change).field("seed", seed);
  w.end_object();
}

void DiffImpact::write(vesk_core::json::Writer& w) const {
  w.begin_object().field_or_null("base", base).key("changed").begin_array();
  for (const ChangedNode& c : changed) c.write(w);
  w.end_array().key("edges_added").begin_array();
  for (const auto& e : edges_added) e.write(w);
  w.end_array().key("edges_removed").begin_array();
  for (const auto& e : edges_removed) e.write(w);
  w.end_array().key("impact");
  impact.write(w);
  w.list("unresolved_diff_files", unresolved_diff_files);
  // The key is left out unless the field is set, which the comparison with a revision does and the
  // diff-text form does not.
  if (base_parse_errors) w.list("base_parse_errors", *base_parse_errors);
  w.end_object();
}

// Cuts at the first tab, where diff tools put a timestamp, then strips the side marker:
// "b/src/x.py" becomes src/x.py, while /dev/null stays whole. The prefix must be two characters
// long, since that is what gets removed.
std::string header_path(std::string_view rest, std::string_view prefix) {
  const std::size_t tab = rest.find('\t');
  std::string_view path = vesk_code_domain::unicode_ws::trim(rest.substr(0, tab));
  if (path.starts_with(prefix)) path.remove_prefix(2);
  return std::string(path);
}

std::vector<DiffItem> diff_items(std::string_view text) {
  return is_unified(text) ? unified_items(text) : file_list_items(text);
}

// A module row seeds only when no other kind of row shares its file: a module and a function of
// a.py leave the function, while a module alone in b.py stays. Sorting by qname, then id, makes
// the seed order independent of the order in the diff.
answers::BlastSeeds seed_list(std::span<const answers::Located> rows) {
  std::unordered_set<std::string_view> finer;
  for (const answers::Located& r : rows) {
    if (r.file && r.kind != MODULE_KIND) finer.insert(*r.file);
  }
  answers::BlastSeeds seeds;
  for (const answers::Located& r : rows) {
    if (r.kind == MODULE_KIND && r.file && finer.contains(*r.file)) continue;
    seeds.emplace_back(r.qname, r.id);
  }
  std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.value < b.second.value;
  });
  return seeds;
}

DiffImpact diff_impact_from_diff(const MergedGraph& graph, std::string_view diff_text, const RadiusArgs& args,
                                 std::uint64_t unparsed_files) {
  // 1. The items and their signals, resolved in one batch.
  std::vector<DiffItem> items = diff_items(diff_text);
  std::vector<std::pair<std::string, std::string>> signals;
  for (const DiffItem& item : items) {
    if (item.text) signals.emplace_back(*item.text, "diff");
  }
  std::vector<std::vector<NodeId>> placed_lists;
  // Items without text send no signal, so placed_lists is shorter than items whenever there are
  // such items.
  if (!signals.empty()) placed_lists = vesk_graph::signal::resolve_signals(graph, signals);

  // 2. The file list, the placed paths and the nodes in first-placement order.
  std::vector<std::string> files;
  std::unordered_set<std::string_view> listed;
  std::unordered_set<std::string_view> placed;
  std::vector<NodeId> nodes;
  std::unordered_set<NodeId> seen;
  std::size_t next_list = 0;
  for (const DiffItem& item : items) {
    static const std::vector<NodeId> none;
    // The counter moves only for items with text, in step with the signals. With items A, B, C and
    // B deleted, A reads list 0, B reads `none` and C reads list 1. This needs one list per
    // signal, in signal order.
    const std::vector<NodeId>& found = item.text ? placed_lists[next_list++] : none;
    if (listed.insert(item.path).second) files.push_back(item.path);
    // A path that occurs in several items counts as placed as soon as one of them finds a node.
    // The sets hold views into `items`, which must stay unchanged while they are in use.
    if (!found.empty()) placed.insert(item.path);
    for (const NodeId id : found) {
      if (seen.insert(id).second) nodes.push_back(id);
    }
  }
  DiffImpact out;
  for (const std::string& f : files) {
    if (!placed.contains(f)) out.unresolved_diff_files.push_back(f);
  }

  // 3. Seeds, changed rows and the walk.
  const Locator locator(graph);
  std::vector<answers::Located> located;
  located.reserve(nodes.size());
  for (const NodeId id : nodes) located.push_back(locator.locate(id));
  const answers::BlastSeeds seeds = seed_list(located);
  std::unordered_set<NodeId> seed_set;
  for (const auto& s : seeds) seed_set.insert(s.second);
  out.changed.reserve(nodes.size());
  // Rows cover all placed nodes, including module rows that seed_list left out; those carry
  // seed=false.
  for (const answers::Located& at : located) out.changed.push_back(changed_row(at, "diff_hit", seed_set.contains(at.id)));
  if (!seeds.empty()) {
    out.impact = answers::radius(graph, seeds, {}, args, test_code_seeds(graph, seeds));
  } else {
    // seed_list drops a row only in favour of another that stays, so no seeds means no node was
    // placed at all. Each listed file is then unresolved, and the short note is left for a text
    // that named no file.
    const std::string query = files.empty() ? std::string("diff") : "diff: " + join(files, ", ");
    std::string note = out.unresolved_diff_files.empty()
                           ? std::string("the diff resolved to no node")
                           : fmt::format("the diff resolved to no node: no added line of {} sits in a node of this "
                                         "graph (a deletion-only hunk, a deleted file, or a file vesk does not parse)",
                                         join(out.unresolved_diff_files, ", "));
    out.impact = no_seed(graph, query, std::move(note));
  }
  if (out.impact.absence) out.impact.absence->unparsed_files = unparsed_files;
  log_line(out, "diff", seeds.size());
  return out;
}

}  // namespace vesk_engine::diff_impact
