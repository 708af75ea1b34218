// The fidelity ladder: node texts at four levels of detail and the context
// pack's Markdown.
#include "vesk/projection_text/fidelity.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/projection_text/lines.h"

namespace vesk_projection_text::ladder {

using vesk_core::Cell;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace ws = vesk_code_domain::unicode_ws;

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026
// Rows beyond this are still counted, so the closing line can say how many were left out.
constexpr std::size_t MAX_LINKS = 200;
constexpr std::size_t PREVIEW_LINES = 6;

// Lines at "\n" or "\r\n"; a break at the very end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into text, so the text must outlive them. "a\n\nb" gives "a", "" and "b";
  // "a\n" gives just "a", and empty text gives no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The end > start test keeps an empty line from looking back into the line before it, or
    // before the start of the text.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// The first cell of the type with a text payload.
const Cell* text_cell(std::span<const Cell> cells, vesk_core::CellTypeId type) {
  for (const Cell& c : cells)
    if (c.kind == type && c.payload.kind == vesk_core::PayloadKind::Text) return &c;
  return nullptr;
}

// The first paragraph of the documentation, each line trimmed.
std::vector<std::string_view> doc_paragraph(std::span<const Cell> cells) {
  std::vector<std::string_view> out;
  const Cell* doc = text_cell(cells, vesk_core::cell_type::DOC);
  if (!doc) return out;
  for (std::string_view line : split_lines(doc->payload.data)) {
    const std::string_view t = ws::trim(line);
    // Blank lines ahead of the first text are skipped; the first blank line after it ends the
    // paragraph.
    if (t.empty()) {
      if (out.empty()) continue;
      break;
    }
    out.push_back(t);
  }
  return out;
}

// Returns a run of backticks longer than any run inside the lines, so the body cannot close its
// own fence. Three is the minimum; a body holding ``` gets a fence of four.
std::string fence_for(std::span<const std::string_view> lines) {
  std::size_t longest = 0;
  for (std::string_view line : lines) {
    std::size_t run = 0;
    for (char ch : line) {
      run = ch == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// Picks the tag after the opening fence from the file's extension. The directory part is cut off
// first, so "src.d/Makefile" has no extension even though its path has a dot, while "a/B.TSX" is
// lowercased and gives "typescript". An unlisted extension gives an empty tag, which leaves the
// fence plain.
std::string_view language_tag(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= base.size()) return {};
  std::string ext(base.substr(dot + 1));
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> TAGS = {{
      {"c", "cpp"},       {"h", "cpp"},      {"cc", "cpp"},          {"cpp", "cpp"},
      {"hpp", "cpp"},     {"py", "python"},  {"rs", "rust"},         {"go", "go"},
      {"ts", "typescript"}, {"tsx", "typescript"}, {"js", "javascript"}, {"jsx", "javascript"},
      {"mjs", "javascript"}, {"cjs", "javascript"},
      {"kt", "kotlin"},   {"cs", "csharp"},  {"rb", "ruby"},         {"ex", "elixir"},
      {"exs", "elixir"},  {"php", "php"},    {"clj", "clojure"},     {"sol", "solidity"},
      {"java", "java"},   {"dart", "dart"},  {"swift", "swift"},     {"scala", "scala"},
  }};
  for (const auto& [e, tag] : TAGS)
    if (e == ext) return tag;
  return {};
}

// Stored lines count from 0 and shown lines from 1, so 0 is shown as 1. The largest 32-bit value
// is returned unchanged instead of growing past the 32-bit range.
std::uint64_t plus_one(std::uint32_t line) {
  return line == std::numeric_limits<std::uint32_t>::max() ? line : static_cast<std::uint64_t>(line) + 1;
}

// Tells by its last characters alone whether a line closes a signature, ignoring trailing
// whitespace: "def f(a):" and "fn f() {" both do.
bool ends_signature(std::string_view line) {
  const std::string_view t = ws::trim_end(line);
  return t.ends_with(':') || t.ends_with('{') || t.ends_with("=>") || t.ends_with("->");
}

// The first repository (in order) whose node list holds the id, and its first such node.
std::optional<std::pair<const RepoGraph*, const Node*>> find_node(const MergedGraph& graph, NodeId id) {
  // The pair points into the graph, so it is valid while the graph is. Each call scans the node
  // lists from the start, which is why PackRenderer does one walk of its own for many ids.
  for (const RepoGraph& repo : graph.repos)
    for (const Node& n : repo.nodes)
      if (n.id == id) return std::make_pair(&repo, &n);
  return std::nullopt;
}

// Without a body there is nothing to put in a fence, so the two upper levels fall back to the
// outline. Held::render applies the same rule by itself; the two must stay in step or rendered_as
// would report a level that render_node did not use.
Fidelity shown_at(bool has_body, Fidelity f) {
  if ((f == Fidelity::Preview || f == Fidelity::Full) && !has_body) return Fidelity::Outline;
  return f;
}

}  // namespace

std::string_view fidelity_name(Fidelity f) {
  switch (f) {
    case Fidelity::Qname: return "qname";
    case Fidelity::Outline: return "outline";
    case Fidelity::Preview: return "preview";
    case Fidelity::Full: return "full";
  }
  return "qname";
}

// Takes the first CODE text cell and drops blank lines at both ends, keeping inner blank lines and
// indentation. An empty result is what the callers treat as having no body, so code made of
// whitespace counts as none. The views point into the cell's payload.
std::vector<std::string_view> body_lines(std::span<const Cell> cells) {
  const Cell* code = text_cell(cells, vesk_core::cell_type::CODE);
  if (!code) return {};
  std::vector<std::string_view> lines = split_lines(code->payload.data);
  auto blank = [](std::string_view l) { return ws::trim(l).empty(); };
  std::size_t first = 0;
  while (first < lines.size() && blank(lines[first])) ++first;
  // When all lines are blank, first already equals the size, so this loop does not run and the
  // result is empty.
  std::size_t last = lines.size();
  while (last > first && blank(lines[last - 1])) --last;
  return std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                       lines.begin() + static_cast<std::ptrdiff_t>(last));
}

// Keeps the node's address, so the graph must outlive the Held. A node absent from the name index
// keeps the default qname, and one absent from the kind index is labelled UNKNOWN.
Held Held::of(const RepoGraph& repo, const Node& node) {
  Held h;
  h.node = &node;
  if (auto it = repo.nav.qnames.find(node.id); it != repo.nav.qnames.end()) h.qname = it->second;
  auto k = repo.nav.kinds.find(node.id);
  h.kind = k == repo.nav.kinds.end() ? "UNKNOWN" : std::string(vesk_code_domain::node_kind::name(k->second));
  return h;
}

// Ends without a line break; the pack puts the breaks between outline lines itself.
std::string Held::outline() const {
  if (const auto pos = node_position(*node)) return fmt::format("- {} ({} {}:{})", qname, kind, pos->file, plus_one(pos->start_line));
  return fmt::format("- {} ({})", qname, kind);
}

// Builds the heading, the documentation, then the fenced body, and ends with a line break. With
// full unset, just the first documentation line and the opening lines of the body are written.
std::string Held::block(bool full) const {
  const std::vector<std::string_view> lines = body_lines(node->cells);
  const std::optional<Position> pos = node_position(*node);
  std::string out;
  if (pos) {
    out += fmt::format("### {} ({} {}:{}-{})\n", qname, kind, pos->file, plus_one(pos->start_line),
                       plus_one(pos->end_line));
  } else {
    out += fmt::format("### {} ({})\n", qname, kind);
  }
  const std::vector<std::string_view> doc = doc_paragraph(node->cells);
  for (std::size_t i = 0; i < doc.size() && (full || i == 0); ++i) {
    out += doc[i];
    out += '\n';
  }
  // Measured over the whole body, including lines a preview leaves out, so both levels of a node
  // use the same fence.
  const std::string fence = fence_for(lines);
  out += fence;
  if (pos) out += language_tag(pos->file);
  out += '\n';
  std::size_t shown = lines.size();
  if (!full) {
    // A preview stops after the first line in the window that ends a signature, otherwise at the
    // window's end. In a ten-line body whose third line ends in "{", three lines are shown; with
    // no such line, six are. A four-line body without one is shown whole.
    const std::size_t window = std::min(PREVIEW_LINES, lines.size());
    shown = window;
    for (std::size_t i = 0; i < window; ++i) {
      if (ends_signature(lines[i])) {
        shown = i + 1;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < shown; ++i) {
    out += lines[i];
    out += '\n';
  }
  // The mark goes inside the fence and appears just when lines were left out, so a full block has
  // none.
  if (shown < lines.size()) {
    out += ELLIPSIS;
    out += '\n';
  }
  out += fence;
  out += '\n';
  return out;
}

std::string Held::render(Fidelity f) const {
  if ((f == Fidelity::Preview || f == Fidelity::Full) && body_lines(node->cells).empty()) return outline();
  switch (f) {
    case Fidelity::Qname: return qname;
    case Fidelity::Outline: return outline();
    case Fidelity::Preview: return block(false);
    case Fidelity::Full: return block(true);
  }
  return qname;
}

std::optional<std::string> render_node(const MergedGraph& graph, NodeId id, Fidelity f) {
  const auto found = find_node(graph, id);
  if (!found) return std::nullopt;
  return Held::of(*found->first, *found->second).render(f);
}

// Reports the level render_node would use for the same arguments, without building the text.
// Preview and Full come back as Outline for a node without a body; an id in no repository gives
// none.
std::optional<Fidelity> rendered_as(const MergedGraph& graph, NodeId id, Fidelity f) {
  const auto found = find_node(graph, id);
  if (!found) return std::nullopt;
  if (f == Fidelity::Qname || f == Fidelity::Outline) return f;
  return shown_at(!body_lines(found->second->cells).empty(), f);
}

// One link row among the held ids: its two ends and its three texts.
struct LinkRow {
  NodeId from;
  NodeId to;
  // The source and target texts view the qnames stored in Impl::held, whose elements stay in place
  // when the map rehashes. They would dangle if an entry were erased.
  std::string_view source;
  std::string_view category;
  std::string_view target;
};

// What the constructor gathers once and render then reads for as many packs as are asked for.
struct PackRenderer::Impl {
  struct Entry {
    Held held;
    bool has_body = false;
    // Filled from the const render, so calls on one renderer from several threads need a lock
    // around them.
    mutable std::array<std::optional<std::string>, FIDELITY_COUNT> text;  // rendered on first need

    // The enumerator's value is the slot index, so the values must stay below FIDELITY_COUNT. A
    // filled slot is not rewritten, which lets render keep pointers to these strings.
    const std::string& at(Fidelity f) const {
      auto& slot = text[static_cast<std::size_t>(f)];
      if (!slot) slot = held.render(f);
      return *slot;
    }
  };
  std::unordered_map<NodeId, Entry> held;
  std::vector<LinkRow> links;  // distinct triples among the held ids, sorted by their texts
};

// Works in two stages: it first holds the wanted nodes, then collects the links whose two ends are
// both held. The graph must outlive the renderer, since the held entries point at its nodes.
PackRenderer::PackRenderer(const MergedGraph& graph, std::span<const NodeId> ids) : impl_(std::make_unique<Impl>()) {
  // Hold every distinct id, in one walk that stops once all are found.
  const std::unordered_set<NodeId> wanted(ids.begin(), ids.end());
  auto& held = impl_->held;
  for (const RepoGraph& repo : graph.repos) {
    // The inner break leaves just the current repository, so the test is repeated here. With no
    // ids asked for, 0 equals 0 and the walk ends at once; an id found nowhere makes it run to the
    // end and is then simply absent.
    if (held.size() == wanted.size()) break;
    for (const Node& n : repo.nodes) {
      // The first node found for an id wins, as in find_node.
      if (wanted.contains(n.id) && !held.contains(n.id)) {
        Impl::Entry entry{Held::of(repo, n), !body_lines(n.cells).empty(), {}};
        held.emplace(n.id, std::move(entry));
      }
      if (held.size() == wanted.size()) break;
    }
  }
  if (held.empty()) return;

  namespace cat = vesk_core::edge_category;
  // The standard library has no hash for tuples. Shifting the running value before each mix makes
  // position matter, so a link and its reverse usually land on different hashes.
  struct TripleHash {
    std::size_t operator()(const std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>& t) const {
      const auto [a, b, c] = t;
      std::size_t h = std::hash<std::uint64_t>()(a);
      h ^= std::hash<std::uint64_t>()(c) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      h ^= std::hash<std::uint32_t>()(b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      return h;
    }
  };
  std::unordered_set<std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>, TripleHash> triples;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.category == cat::DEFINES || e.category == cat::CONTAINS || e.category == cat::CO_CHANGES) continue;
    auto from = held.find(e.from);
    if (from == held.end()) continue;
    auto to = held.find(e.to);
    if (to == held.end()) continue;
    // Parallel edges with the same ends and category make one row. Rows that merely read alike,
    // because two nodes share a qname, are kept here: which of them counts depends on the picks,
    // so render merges them.
    if (!triples.emplace(e.from.value, e.category.value, e.to.value).second) continue;
    impl_->links.push_back(LinkRow{e.from, e.to, from->second.held.qname,
                                   vesk_code_domain::edge_category::name(e.category), to->second.held.qname});
  }
  // Sorting by text puts rows that read alike next to each other, which the comparison with the
  // previous row in render relies on.
  std::stable_sort(impl_->links.begin(), impl_->links.end(), [](const LinkRow& a, const LinkRow& b) {
    return std::tie(a.source, a.category, a.target) < std::tie(b.source, b.category, b.target);
  });
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PackRenderer::~PackRenderer() = default;

// Sorts the picks into blocks, outline lines and bare names, each in pick order, then finds the
// links among the first two groups and writes the parts. Empty parts leave no heading behind.
std::string PackRenderer::render(std::string_view title, std::span<const Pick> picks) const {
  std::vector<const std::string*> blocks, outlines, names;
  std::unordered_set<NodeId> registered;  // ids shown as a block or an outline line: the links' ends
  std::unordered_set<NodeId> handled;
  for (const Pick& p : picks) {
    auto it = impl_->held.find(p.id);
    // The first pick of an id decides its level: Outline followed by Full for the same id shows
    // the outline alone. Picks of ids that are not held are skipped.
    if (it == impl_->held.end() || !handled.insert(p.id).second) continue;
    const Impl::Entry& e = it->second;
    switch (shown_at(e.has_body, p.fidelity)) {
      case Fidelity::Preview:
      case Fidelity::Full:
        blocks.push_back(&e.at(p.fidelity));
        registered.insert(p.id);
        break;
      case Fidelity::Outline:
        outlines.push_back(&e.at(Fidelity::Outline));
        registered.insert(p.id);
        break;
      case Fidelity::Qname:
        // Not registered, so a node shown by name alone brings in no links.
        names.push_back(&e.held.qname);
        break;
    }
  }

  std::string links;
  if (!registered.empty()) {
    // Rows are sorted; equal rows (two nodes sharing a qname) count once.
    const LinkRow* previous = nullptr;
    std::size_t rows = 0;
    for (const LinkRow& row : impl_->links) {
      if (!registered.contains(row.from) || !registered.contains(row.to)) continue;
      if (previous && previous->source == row.source && previous->category == row.category &&
          previous->target == row.target)
        continue;
      // Moves on just for rows that passed the filter, so a filtered row between two equal ones
      // does not hide the repeat.
      previous = &row;
      // The count goes on past the limit: with 203 rows, 200 are written and the closing line says
      // 3 more.
      if (rows++ < MAX_LINKS) {
        links += row.source;
        links += " -";
        links += row.category;
        links += "-> ";
        links += row.target;
        links += '\n';
      }
    }
    if (rows > MAX_LINKS) links += fmt::format("{} {} more links\n", ELLIPSIS, rows - MAX_LINKS);
  }

  // The parts, joined by a line break each.
  std::string text = "# ";
  // Splitting and rejoining turns line breaks and runs of whitespace in the title into single
  // spaces, so the heading stays on one line.
  const std::vector<std::string_view> words = ws::split_ws(title);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) text += ' ';
    text += words[i];
  }
  text += '\n';
  // Each block ends with its own line break, so one more in front leaves a blank line between
  // blocks.
  for (const std::string* b : blocks) {
    text += '\n';
    text += *b;
  }
  if (!outlines.empty()) {
    text += "\n## outline\n";
    for (std::size_t i = 0; i < outlines.size(); ++i) {
      if (i) text += '\n';
      text += *outlines[i];
    }
    text += '\n';
  }
  if (!names.empty()) {
    text += "\nalso: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) text += ", ";
      text += *names[i];
    }
    text += '\n';
  }
  if (!links.empty()) {
    text += "\n## links\n";
    text += links;
  }
  return text;
}

// Builds a renderer for a single pack. For several packs over the same nodes, keep one
// PackRenderer, which reuses its walk, links and rendered texts.
std::string render_pack(const MergedGraph& graph, std::string_view title, std::span<const Pick> picks) {
  std::vector<NodeId> ids;
  ids.reserve(picks.size());
  for (const Pick& p : picks) ids.push_back(p.id);
  return PackRenderer(graph, ids).render(title, picks);
}

}  // namespace vesk_projection_text::ladder
