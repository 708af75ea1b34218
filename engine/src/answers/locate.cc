// Node location. Places come from the node's POSITION cell; routes and HTTP
// endpoints without one fall back to their HTTP span, and a route without that
// to the position of the handler it is HANDLED_BY.
#include "vesk/code_domain/position_text.h"
#include "vesk/engine/answers/locate.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/names.h"
#include "vesk/activation/adjacency.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::answers {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
using vesk_core::json::Writer;

// Largest line number a Place can hold. It bounds the conversions from unsigned values and guards
// the plus one in locate.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// These flags are shared by all Locators in the process, so each message is printed at most once
// however many are built.
std::atomic<bool> g_built_logged{false};
std::atomic<bool> g_cell_logged{false};
std::atomic<bool> g_handled_logged{false};

}  // namespace

// Node id -> its first position in one node list.
struct Locator::NodeIndex {
  vesk_activation::NodeIndex index;

  explicit NodeIndex(const std::vector<vesk_core::Node>& nodes) {
    index.reserve(nodes.size());
    // Positions are stored in 32 bits, so a node list must stay below 2^32 entries.
    for (std::size_t i = 0; i < nodes.size(); ++i) index.find_or_add(nodes[i].id, static_cast<std::uint32_t>(i));
  }

  std::optional<std::size_t> find(std::uint64_t key) const {
    if (auto at = index.find(vesk_core::NodeId{key})) return static_cast<std::size_t>(*at);
    return std::nullopt;
  }
};

void Located::write(Writer& w) const {
  w.begin_object();
  w.field("id", id.value).field("name", name).field("qname", qname).field("kind", kind);
  // A missing file or line is written as null instead of being left out, so the rows keep the same
  // keys.
  w.field_or_null("file", file).field_or_null("line", line);
  w.end_object();
}

// Takes the row by value and moves its strings out, so a caller done with the row can move it in.
// The line is copied as it stands, already one-based if it came from locate.
LocatedNode LocatedNode::from(Located located, double score, bool live) {
  LocatedNode n;
  n.id = located.id;
  n.qname = std::move(located.qname);
  n.name = std::move(located.name);
  n.kind = std::move(located.kind);
  n.score = score;
  n.live = live;
  n.file = std::move(located.file);
  n.line = located.line;
  return n;
}

void LocatedNode::write(Writer& w) const {
  w.begin_object();
  w.field("id", id.value).field("qname", qname).field("name", name).field("kind", kind);
  w.key("score").number(score);  // the writer turns NaN and the infinities into null
  w.field("live", live);
  w.field_or_null("file", file).field_or_null("line", line);
  w.end_object();
}

void FoundNode::write(Writer& w) const {
  w.begin_object();
  w.field("id", id.value).field("qname", qname).field("name", name).field("kind", kind).field("live", live);
  w.field_or_null("repo", repo).field_or_null("file", file).field_or_null("line", line);
  w.field("match", match);
  w.end_object();
}

// Reads a cell in up to three ways: as text, in compact form, then as JSON. A cell that none of
// them can read is passed over and the next is tried. Lines are returned as stored, counted from
// zero; locate adds the one.
std::optional<Place> position_of(std::span<const vesk_core::Cell> cells) {
  for (const vesk_core::Cell& cell : cells) {
    if (cell.kind != ct::POSITION || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
    // A text payload that does not read as a text position falls through to the two readings
    // below.
    if (cell.payload.kind == vesk_core::PayloadKind::Text)
      if (auto pos = vesk_code_domain::read_text_position(cell.payload.data))
        return Place{std::string(pos->file), static_cast<std::int64_t>(pos->start_line)};
    // Nearly every position is in its writer's compact form: read so, it gives
    // what the parser below would.
    if (auto compact = vesk_code_domain::evidence::compact_position(cell.payload.data)) {
      Place p;
      p.file = std::string(compact->file);
      if (compact->line) p.line = static_cast<std::int64_t>(*compact->line);
      return p;
    }
    nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) continue;
    // The first POSITION cell that parses decides, place or not.
    if (!v.is_object()) return std::nullopt;
    auto f = v.find("file");
    // The file is required: {"start_line": 4} gives no place, and later POSITION cells are not
    // tried.
    if (f == v.end() || !f->is_string()) return std::nullopt;
    Place p;
    p.file = f->get<std::string>();
    auto s = v.find("start_line");
    if (s != v.end()) {
      // The library's integer test is also true for unsigned values, hence the second check.
      // Parsed numbers of zero and up are stored unsigned, so 41 takes the branch below and -1
      // takes this one.
      if (s->is_number_integer() && !s->is_number_unsigned()) {
        p.line = s->get<std::int64_t>();
      } else if (s->is_number_unsigned()) {
        const std::uint64_t u = s->get<std::uint64_t>();
        // A larger value is dropped, leaving a place with a file but no line. A start_line that is
        // not an integer ends the same way.
        if (u <= static_cast<std::uint64_t>(I64_MAX)) p.line = static_cast<std::int64_t>(u);
      }
    }
    return p;
  }
  return std::nullopt;
}

void log_http_locate_once(std::string_view source, std::string_view qname) {
  // Any source other than "cell" shares the second flag.
  std::atomic<bool>& latch = source == "cell" ? g_cell_logged : g_handled_logged;
  // The exchange returns the old value, so when several threads arrive together just one sees
  // false and prints.
  if (latch.exchange(true)) return;
  vesk_core::diag::diag_line(fmt::format("[locate] http span fallback fired: source={} node={}", source, qname));
}

Locator::Locator(const MergedGraph& graph) : graph_(&graph) {
  // One empty slot per repo; node_pos fills a slot the first time that repo is asked for. The
  // graph is held by pointer and must outlive the Locator.
  node_index_.resize(graph.repos.size());
  if (!g_built_logged.exchange(true)) {
    // The count of distinct known ids is needed only for this once-per-process line.
    std::size_t known = 0;
    if (graph.repos.size() == 1) {
      known = graph.repos[0].nav.qnames.size();
    } else {
      // The same id can occur in several repos, so the ids are gathered in a set. With a single
      // repo the map's size is already the distinct count.
      std::unordered_set<NodeId> ids;
      for (const RepoGraph& r : graph.repos) {
        for (const auto& [id, q] : r.nav.qnames) ids.insert(id);
      }
      known = ids.size();
    }
    vesk_core::diag::diag_line(
        fmt::format("[locate] locator built: nodes={} graphs={} line_base=1", known, graph.repos.size()));
  }
}

// Defaulted here, not in the class, because destroying or moving the index pointers needs
// NodeIndex to be a complete type.
Locator::~Locator() = default;
Locator::Locator(Locator&&) noexcept = default;
Locator& Locator::operator=(Locator&&) noexcept = default;

// The first repo with a qname entry for the id wins. A node listed in a repo without such an entry
// is not found.
std::optional<std::size_t> Locator::repo_of(NodeId id) const {
  for (std::size_t r = 0; r < graph_->repos.size(); ++r) {
    if (graph_->repos[r].nav.qnames.contains(id)) return r;
  }
  return std::nullopt;
}

std::optional<std::size_t> Locator::node_pos(std::size_t r, NodeId id) const {
  if (r >= node_index_.size()) return std::nullopt;
  // Builds the index on first use, so repos that are never asked about cost nothing.
  if (!node_index_[r]) node_index_[r] = std::make_unique<NodeIndex>(graph_->repos[r].nodes);
  return node_index_[r]->find(id.value);
}

std::optional<Place> Locator::place(std::size_t repo_index, const RepoGraph& repo, NodeId id,
                                    std::string_view qname) const {
  const auto pos = node_pos(repo_index, id);
  if (!pos || *pos >= repo.nodes.size()) return std::nullopt;
  const vesk_core::Node& node = repo.nodes[*pos];
  if (auto p = position_of(node.cells)) return p;

  const auto k = repo.nav.kinds.find(id);
  if (k == repo.nav.kinds.end()) return std::nullopt;
  const vesk_core::NodeKindId kind = k->second;
  // Other kinds stop here; only routes and endpoints have an HTTP span to fall back on.
  if (kind != nk::ROUTE && kind != nk::ENDPOINT) return std::nullopt;

  if (auto span = vesk_code_domain::endpoint::http_node_span(node.cells)) {
    log_http_locate_once("cell", qname);
    Place p;
    p.file = std::move(span->file);
    if (span->line) {
      // An oversized line is capped here, whereas position_of drops it. locate then passes the
      // capped value through unchanged.
      p.line = *span->line > static_cast<std::uint64_t>(I64_MAX) ? I64_MAX : static_cast<std::int64_t>(*span->line);
    }
    return p;
  }
  if (kind != nk::ROUTE) return std::nullopt;

  // Scans this repo's edges in order and takes the first handler that has a position. Handlers
  // absent from this repo's nodes, or without a position, are skipped. It calls position_of rather
  // than place, so a handler's own HTTP span is not used and the lookup cannot recurse.
  for (const vesk_core::Edge& e : repo.edges) {
    if (e.from != id || e.category != ec::HANDLED_BY) continue;
    const auto hpos = node_pos(repo_index, e.to);
    if (!hpos || *hpos >= repo.nodes.size()) continue;
    if (auto p = position_of(repo.nodes[*hpos].cells)) {
      log_http_locate_once("handled_by", qname);
      return p;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Locator::repo_label(NodeId id) const {
  const auto r = repo_of(id);
  if (!r) return std::nullopt;
  // The qualifier is needed because the member function of the same name hides the free one.
  return answers::repo_label(*graph_, graph_->repos[*r].repo);
}

std::string repo_label(const MergedGraph& graph, vesk_core::RepoId repo) {
  // Without a stored label, repo id 3 becomes "repo3".
  if (const auto it = graph.repo_labels.find(repo); it != graph.repo_labels.end()) return it->second;
  return fmt::format("repo{}", repo.value);
}

Located Locator::locate(NodeId id) const {
  Located row;
  row.id = id;
  const auto r = repo_of(id);
  // An id no repo knows still gives a row: id 42 gets the qname "(unknown:42)" and kind UNKNOWN,
  // with no file or line.
  if (!r) {
    row.qname = fmt::format("(unknown:{})", id.value);
    row.kind = "UNKNOWN";
    return row;
  }
  const RepoGraph& repo = graph_->repos[*r];
  if (auto n = repo.nav.names.find(id); n != repo.nav.names.end()) row.name = n->second;
  if (auto q = repo.nav.qnames.find(id); q != repo.nav.qnames.end()) row.qname = q->second;
  if (auto k = repo.nav.kinds.find(id); k != repo.nav.kinds.end()) {
    row.kind = std::string(vesk_code_domain::node_kind::name(k->second));
  } else {
    row.kind = "UNKNOWN";
  }
  // The qname has to be filled in before this call, since place may print it in its fallback
  // message.
  if (auto p = place(*r, repo, id, row.qname)) {
    row.file = std::move(p->file);
    // Turns the stored zero-based line into a one-based one, so 41 becomes 42. The maximum is left
    // alone because adding one would overflow.
    if (p->line) row.line = *p->line == I64_MAX ? I64_MAX : *p->line + 1;
  }
  return row;
}

// Finds the file as locate does, but without building a row. The qname serves only the fallback
// message and stays empty if there is none.
std::optional<std::string> Locator::file_of(NodeId id) const {
  const auto r = repo_of(id);
  if (!r) return std::nullopt;
  const RepoGraph& repo = graph_->repos[*r];
  std::string_view qname;
  if (auto q = repo.nav.qnames.find(id); q != repo.nav.qnames.end()) qname = q->second;
  auto p = place(*r, repo, id, qname);
  if (!p) return std::nullopt;
  return std::move(p->file);
}

}  // namespace vesk_engine::answers
