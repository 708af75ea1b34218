// Anchoring facts to owners: span indexes over POSITION cells and `attach`.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "anchor_internal.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::anchor {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::Node;
using vesk_core::NodeKindId;
using vesk_core::PayloadKind;

// Counts the line feeds before the offset, so a line feed belongs to the line it ends: in `a` LF
// `b`, offset 1 counts 0 and offset 2 counts 1. An offset past the end counts the whole text.
std::uint32_t line_of(std::string_view text, std::size_t offset) {
  const std::size_t end = std::min(offset, text.size());
  const auto n = static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  return vesk_code_domain::clamp_line(n);
}

Cell position_cell(std::string_view path, std::uint32_t line) {
  // The key order and the lack of spaces are what read_written_span accepts. Another layout would
  // still be read, but through the JSON parser. Start and end are the same line.
  std::string out = "{\"file\":";
  vesk_core::json::quote_into(out, path);
  out += ",\"start_line\":";
  out += std::to_string(line);
  out += ",\"end_line\":";
  out += std::to_string(line);
  out += '}';
  return Cell{vesk_core::cell_type::POSITION, CellPayload::json(std::move(out))};
}

namespace {

// A line number as the written form spells it: 1 to 10 digits, no leading
// zero but a lone "0", at most the largest 32-bit value; none for anything
// else (the full reading then decides).
std::optional<std::uint32_t> written_line(std::string_view& rest) {
  // The count may reach 11, which is how a number of more than 10 digits is noticed and refused.
  // Ten digits fit the 64-bit sum, so the 32-bit limit can be checked afterwards.
  std::size_t n = 0;
  while (n < rest.size() && n <= 10 && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0 || n > 10 || (n > 1 && rest[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<std::uint64_t>(rest[i] - '0');
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // `rest` moves on only after every check has passed.
  rest.remove_prefix(n);
  return static_cast<std::uint32_t>(v);
}

// Removes `word` from the front of `rest`, or leaves `rest` as it was and returns false.
bool take(std::string_view& rest, std::string_view word) {
  if (!rest.starts_with(word)) return false;
  rest.remove_prefix(word.size());
  return true;
}

// The span of a payload in the form the position writers emit,
// {"file":"<path>","start_line":N,"end_line":M} with a path of printable
// ASCII and no escapes, read without a JSON parser (every owner index reads
// every function's cell). None when the payload is not in that form: the
// full reading below then answers, as it would for this form.
std::optional<Span> read_written_span(std::string_view p) {
  if (!take(p, "{\"file\":\"")) return std::nullopt;
  std::size_t n = 0;
  while (n < p.size() && p[n] != '"') {
    // Escapes, control bytes and non-ASCII bytes are left to the JSON parser, which decides
    // whether the string is valid.
    const auto c = static_cast<unsigned char>(p[n]);
    if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    ++n;
  }
  p.remove_prefix(n);
  if (!take(p, "\",\"start_line\":")) return std::nullopt;
  const auto start = written_line(p);
  if (!start || !take(p, ",\"end_line\":")) return std::nullopt;
  const auto end = written_line(p);
  // The closing brace must be all that remains, so a payload with further keys or trailing white
  // space goes to the full reading.
  if (!end || p != "}") return std::nullopt;
  return Span{*start, *end};
}

}  // namespace

// Accepts an object with exactly one top-level `start_line` and one `end_line`, both whole numbers
// within 32 bits. It does not check that the end is not before the start; position_span does that.
std::optional<Span> read_span(std::string_view payload) {
  if (const auto span = read_written_span(payload)) return span;
  // Repeated keys cannot be seen in the parsed object, which holds one value per key, so they are
  // counted during parsing. Depth 1 leaves keys of nested objects out of the count.
  int start_seen = 0, end_seen = 0;
  // Counts the top-level keys; nested values are parsed but not kept apart.
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (k == "start_line") ++start_seen;
      if (k == "end_line") ++end_seen;
    }
    return true;
  };
  auto j = nlohmann::json::parse(payload.begin(), payload.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object() || start_seen != 1 || end_seen != 1) return std::nullopt;
  // Negative numbers, values beyond 32 bits and fractions, even `12.0`, give none. The unsigned
  // case comes first because is_number_integer is true for unsigned values as well.
  auto u32 = [](const nlohmann::json& v) -> std::optional<std::uint32_t> {
    if (v.is_number_unsigned()) {
      const auto x = v.get<std::uint64_t>();
      if (x <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(x);
    } else if (v.is_number_integer()) {
      const auto x = v.get<std::int64_t>();
      if (x >= 0 && x <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return static_cast<std::uint32_t>(x);
    }
    return std::nullopt;
  };
  auto s = j.find("start_line");
  auto e = j.find("end_line");
  if (s == j.end() || e == j.end()) return std::nullopt;
  auto sv = u32(*s), ev = u32(*e);
  if (!sv || !ev) return std::nullopt;
  return Span{*sv, *ev};
}

// The first POSITION cell with a readable span in the right order wins; unreadable or reversed
// ones are passed over in favour of later cells.
std::optional<Span> position_span(const Node& node) {
  for (const auto& cell : node.cells) {
    if (cell.kind != vesk_core::cell_type::POSITION || cell.payload.kind == PayloadKind::Bytes) continue;
    auto span = read_span(cell.payload.data);
    if (span && span->end_line >= span->start_line) return span;
  }
  return std::nullopt;
}

SpanIndex build_span_index(std::span<const Node> nodes, const vesk_code_domain::CodeNav& nav,
                           std::span<const NodeKindId> kinds) {
  SpanIndex index;
  if (nav.kinds.empty()) return index;
  for (const auto& node : nodes) {
    // The kind comes from `nav`; a node it does not list is left out of the index.
    auto k = nav.kinds.find(node.id);
    if (k == nav.kinds.end() || std::find(kinds.begin(), kinds.end(), k->second) == kinds.end()) continue;
    auto span = position_span(node);
    if (!span) continue;
    index.push_back(SpanEntry{span->start_line, span->end_line, node.id});
  }
  if (index.size() > 1) {
    // Later starts come first and, for equal starts, earlier ends, so the first entry containing a
    // line is the innermost of nested spans. Spans 1-50, 10-30 and 10-20 are ordered 10-20, 10-30,
    // 1-50. The node id settles ties, so the order does not depend on the order of the nodes.
    std::sort(index.begin(), index.end(), [](const SpanEntry& a, const SpanEntry& b) {
      if (a.start_line != b.start_line) return a.start_line > b.start_line;
      if (a.end_line != b.end_line) return a.end_line < b.end_line;
      return a.node < b.node;
    });
    index.erase(std::unique(index.begin(), index.end()), index.end());
  }
  return index;
}

SpanIndex build_owner_index(std::span<const Node> nodes, const vesk_code_domain::CodeNav& nav) {
  static constexpr NodeKindId OWNER_KINDS[] = {nk::METHOD, nk::FUNCTION};
  return build_span_index(nodes, nav, OWNER_KINDS);
}

std::optional<NodeId> owner_of_line(const SpanIndex& index, std::uint32_t line) {
  for (const auto& e : index)
    if (e.start_line <= line && line <= e.end_line) return e.node;
  return std::nullopt;
}

namespace {

enum class Side { None, Caller, Handler };

// Sorts fact kinds by the direction of their edge: on the caller side the owner uses the fact, on
// the handler side the fact is handled by the owner. A kind not listed here is not a fact for
// is_fact_kind, and attach ignores its anchors.
Side fact_side(NodeKindId kind) {
  switch (kind.value) {
    case nk::GRPC_CLIENT.value:
    case nk::QUEUE_PRODUCER.value:
    case nk::GRAPHQL_OPERATION.value:
    case nk::WS_CLIENT.value:
    case nk::EVENT_EMITTER.value:
    case nk::RPC_CALL.value:
      return Side::Caller;
    case nk::QUEUE_CONSUMER.value:
    case nk::GRAPHQL_RESOLVER.value:
    case nk::WS_HANDLER.value:
    case nk::EVENT_HANDLER.value:
    case nk::GRPC_SERVER.value:
    case nk::RPC_PROCEDURE.value:
      return Side::Handler;
    default:
      return Side::None;
  }
}

}  // namespace

bool is_fact_kind(NodeKindId kind) { return fact_side(kind) != Side::None; }

// Has a value for exactly the kinds is_fact_kind accepts, which is why attach can dereference the
// result after that check.
std::optional<Edge> owner_edge(NodeKindId kind, NodeId fact, NodeId owner) {
  switch (fact_side(kind)) {
    case Side::Caller:
      return Edge{owner, fact, ec::USES, Confidence::Medium, {}};
    case Side::Handler:
      return Edge{fact, owner, ec::HANDLED_BY, Confidence::Medium, {}};
    case Side::None:
      break;
  }
  return std::nullopt;
}

// Links each anchored fact to the functions or methods around its anchors, and hangs facts left
// without such a link on the module. `anchors` is sorted and stripped of duplicates in place, so
// the caller's vector changes.
void attach(vesk_code_domain::FileParse& parse, std::string_view path, NodeId module, std::vector<Anchor>& anchors) {
  if (anchors.empty()) return;
  std::sort(anchors.begin(), anchors.end());
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());

  const SpanIndex owners = build_owner_index(parse.nodes, parse.nav);
  std::unordered_set<detail::EdgeKey, detail::EdgeKeyHash> keys;
  keys.reserve(parse.edges.size() + anchors.size());
  // Seeding the set with the existing edges keeps add_edge from repeating one. Confidence is not
  // part of the key, so an edge already present keeps its own.
  for (const auto& e : parse.edges) keys.insert(detail::EdgeKey{e.from, e.to, e.category});
  auto add_edge = [&](Edge edge) {
    if (keys.insert(detail::EdgeKey{edge.from, edge.to, edge.category}).second) parse.edges.push_back(std::move(edge));
  };

  struct Fact {
    NodeId id;
    std::uint32_t line;
    bool anchored;
  };
  std::vector<Fact> facts;
  // Holds positions in `facts` rather than pointers, since that vector grows during the loop.
  std::unordered_map<NodeId, std::size_t> fact_at;
  for (const auto& a : anchors) {
    auto k = parse.nav.kinds.find(a.id);
    if (k == parse.nav.kinds.end() || !is_fact_kind(k->second)) continue;
    auto [it, fresh] = fact_at.emplace(a.id, facts.size());
    // The first anchor in sorted order supplies the line for the position cell, but every anchor
    // can add an edge, so a fact anchored in two functions is linked to both.
    if (fresh) facts.push_back(Fact{a.id, a.line, false});
    auto owner = owner_of_line(owners, a.line);
    if (!owner || *owner == a.id) continue;
    facts[it->second].anchored = true;
    add_edge(*owner_edge(k->second, a.id, *owner));
  }
  if (facts.empty()) return;

  std::unordered_map<NodeId, std::size_t> node_at;
  for (std::size_t i = 0; i < parse.nodes.size(); ++i) node_at.emplace(parse.nodes[i].id, i);
  // Gathered after the owner edges were added, so it covers those and the links the parse already
  // had: targets of USES and sources of HANDLED_BY.
  std::unordered_set<NodeId> hung;
  for (const auto& e : parse.edges) {
    if (e.category == ec::USES) hung.insert(e.to);
    if (e.category == ec::HANDLED_BY) hung.insert(e.from);
  }
  for (const auto& f : facts) {
    if (auto n = node_at.find(f.id); n != node_at.end()) {
      auto& node = parse.nodes[n->second];
      // An existing POSITION cell is kept, whatever its payload; the anchor's line only fills the
      // gap.
      const bool has_position = std::any_of(node.cells.begin(), node.cells.end(),
                                            [](const Cell& c) { return c.kind == vesk_core::cell_type::POSITION; });
      if (!has_position) node.cells.push_back(position_cell(path, f.line));
    }
    // The module edge is the fallback for facts that neither an anchor nor an earlier edge has
    // tied to an owner.
    if (f.anchored || hung.contains(f.id)) continue;
    add_edge(Edge{module, f.id, ec::CONTAINS, Confidence::Medium, {}});
  }
}

}  // namespace vesk_code_extractors::anchor
