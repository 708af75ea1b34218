// The wrapper pass: assembling the stanzas, scanning the files for their call
// sites, minting what the sites read into the files' parses, and the report.
#include "outside/wrappers.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/library_names.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_extractors/messaging/queue_topic.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"

namespace vesk_engine::outside::wrappers {

namespace {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace anchor = vesk_code_extractors::anchor;
using vesk_code_domain::FileParse;
using vesk_code_domain::vesk_config::WrapperDecl;
using vesk_core::Confidence;
using vesk_core::NodeId;

// Start of the config warnings that scan matches, with a colon added. If it differs from the path
// the warnings carry, no rejected stanza is found and the stanza numbers shift.
constexpr std::string_view OVERLAY_PATH = ".vesk/overlay.toml";
// Upper bound on the sites listed in one queue node's CODE cell. Sites past it are still counted
// as minted, but queue_lines can't read them back from that cell.
constexpr std::size_t QUEUE_CELL_SITES = 16;

// Quotes text as a JSON string. The fallback to a pair of quotes means the result is never empty,
// so the payloads built around it always have a value in that place.
std::string json_str(std::string_view t) {
  std::string out;
  vesk_core::json::quote_into(out, t);
  return out.empty() ? std::string("\"\"") : out;
}

// Inferred stanzas and those a human wrote rank the same; a declared stanza of any other origin
// gets the weaker grade. The nodes and the edges made here for queues and entities use it too.
Confidence stanza_confidence(const Stanza& s) {
  if (s.inferred) return Confidence::Medium;
  return s.decl.origin == vesk_code_domain::vesk_config::Origin::human ? Confidence::Medium : Confidence::Weak;
}

// Picks the pass-wide totals for a stanza. The minting functions don't use it: they count into
// per-file tallies that mint adds up afterwards.
Tally& tally_of(WrapperPass& pass, const Stanza& s) { return s.inferred ? pass.inferred : pass.declared; }

// Tells the outcomes that can be minted from those that scan only counts as skipped. mint filters
// on it, which is why std::get on an HTTP site can't fail in mint_http.
bool read_ok(const Read& r) {
  return std::holds_alternative<read::Http>(r) || std::holds_alternative<read::Topic>(r) ||
         std::holds_alternative<read::Entity>(r);
}

// Whether the stanza reads files of `language` (a stanza naming none reads all).
bool applies_to(const Stanza& s, std::string_view language) {
  const auto& l = s.decl.languages;
  return l.empty() || std::find(l.begin(), l.end(), language) != l.end();
}

// The method each HTTP stanza whose method is an argument sends when a call
// leaves that argument out: the default the helper's definitions give the
// parameter, read from the files that name the helper, when every
// definition found gives the same one.
void take_default_methods(WrapperPass& pass, std::span<const route::Source> sources) {
  // Only stanzas that take the method from an argument qualify. A fixed method leaves nothing to
  // default, and receiver stanzas get their verb from the member name.
  for (Stanza& st : pass.stanzas) {
    if (st.kind != WrapperKind::Http || !st.decl.method_arg || st.decl.method || st.decl.receiver ||
        st.decl.call.empty())
      continue;
    // The outer optional says whether a definition was seen, the inner one what it defaults to. A
    // definition without a default therefore counts as an answer: one giving GET and another
    // giving none disagree, and the stanza gets no default.
    std::optional<std::optional<std::string>> agreed;
    bool differ = false;
    for (const auto& [path, text] : sources) {
      if (differ || text.find(st.decl.call) == std::string::npos) continue;
      const auto language = vesk_engine::walk::detect_language(path);
      if (!language || !applies_to(st, *language)) continue;
      for (std::optional<std::string>& d : parameter_defaults(text, st.decl.call, *st.decl.method_arg)) {
        if (!agreed) agreed = std::move(d);
        else if (*agreed != d) differ = true;
      }
    }
    if (agreed && !differ) st.default_method = std::move(*agreed);
  }
}

// Runs each applicable stanza over the text and returns its sites in text order. Sites that can't
// be minted are kept as well, since scan tallies them by outcome.
std::vector<Site> scan_file(const WrapperPass& pass, std::string_view text, std::string_view language) {
  std::vector<Site> sites;
  for (std::size_t i = 0; i < pass.stanzas.size(); ++i) {
    const Stanza& st = pass.stanzas[i];
    if (!applies_to(st, language)) continue;
    for (const Hit& h : call_hits(text, st.decl.call, st.decl.receiver)) {
      auto r = read_hit(text, h, st.decl, st.default_method);
      if (!r) continue;  // the wrapper's own definition
      // A name at offset 0 has no character before it, and 0 - 1 would wrap round and search the
      // whole text. The column is a 1-based byte count: with the newline at 10 and the name at 15,
      // the line starts at 11 and the column is 5.
      const std::size_t nl = h.name_at == 0 ? std::string_view::npos : text.rfind('\n', h.name_at - 1);
      const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
      sites.push_back(Site{std::move(*r), i, h.name_at, h.name_at - line_start + 1ull,
                           anchor::line_of(text, h.name_at), st.decl.receiver});
    }
  }
  // Hits arrive grouped by stanza, so they are put into text order here. When two stanzas hit the
  // same offset the earlier stanza comes first, and on a duplicate it is the one that gets minted.
  std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
    return std::tie(a.offset, a.stanza) < std::tie(b.offset, b.stanza);
  });
  return sites;
}

// Finds a file's parse by its first node, which must be the module node; a parse with no nodes is
// passed over. The pointer leads into by_language itself, so minting changes the parse in place.
FileParse* find_parse(assembly::grafts::ByLanguage& by_language, std::string_view language, NodeId module) {
  const auto it = by_language.find(language);
  if (it == by_language.end()) return nullptr;
  for (FileParse& p : it->second)
    if (!p.nodes.empty() && p.nodes.front().id == module) return &p;
  return nullptr;
}

// Appends new nodes to a parse that may already have been given its IMPORTS cells. In that case
// the new nodes get theirs first, in a temporary parse holding a copy of the file's imports, so
// the existing nodes don't go through that step again.
void graft_nodes(FileParse& parse, std::vector<vesk_core::Node> nodes, std::string_view language) {
  if (nodes.empty()) return;
  const bool has_imports = std::any_of(parse.nodes.begin(), parse.nodes.end(), [](const vesk_core::Node& n) {
    return std::any_of(n.cells.begin(), n.cells.end(), [](const vesk_core::Cell& c) { return c.kind == ck::IMPORTS; });
  });
  if (has_imports) {
    FileParse temp;
    temp.nodes = std::move(nodes);
    temp.imports = parse.imports;
    vesk_code_domain::attach_imports_cell(temp, language);
    nodes = std::move(temp.nodes);
  }
  for (auto& n : nodes) parse.nodes.push_back(std::move(n));
}

// An unsigned 32-bit "line" of a JSON object.
std::optional<std::uint32_t> json_line(const nlohmann::json& obj) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find("line");
  // A parsed 12 passes, while -1, 12.0 and "12" give no line.
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The "line" values of a JSON object payload's ENDPOINT_HIT cells.
std::vector<std::uint32_t> hit_lines(const vesk_core::Node& node) {
  std::vector<std::uint32_t> out;
  for (const auto& c : node.cells) {
    if (c.kind != ck::ENDPOINT_HIT) continue;
    // Exceptions are turned off for this parse: a malformed payload gives a discarded value, which
    // json_line rejects because it is no object.
    const auto parsed = nlohmann::json::parse(c.payload.data, nullptr, false);
    if (auto line = json_line(parsed)) out.push_back(*line);
  }
  return out;
}

// Turns a file's HTTP sites into endpoint nodes and edges from the owning code. What the parse
// already records is loaded first, so a call another step has found is counted as a duplicate.
// Edges and nav entries are written as the loop runs; nodes are gathered and appended at the end.
void mint_http(WrapperPass& pass, const FileSites& fs, const std::vector<const Site*>& sites, FileParse& parse,
               std::string_view path, std::string_view language, vesk_core::RepoId repo, NodeId module,
               std::vector<Tally>& counts) {
  const anchor::SpanIndex owners = anchor::build_owner_index(parse.nodes, parse.nav);
  std::unordered_set<NodeId> seen_endpoints;
  std::set<std::pair<NodeId, std::uint32_t>> seen_hits;
  for (const auto& n : parse.nodes) {
    const auto k = parse.nav.kinds.find(n.id);
    if (k == parse.nav.kinds.end() || k->second != nk::ENDPOINT) continue;
    seen_endpoints.insert(n.id);
    for (std::uint32_t line : hit_lines(n)) seen_hits.emplace(n.id, line);
  }
  std::vector<vesk_core::Node> fresh;
  for (const Site* site : sites) {
    const Stanza& st = pass.stanzas[site->stanza];
    Tally& t = counts[st.inferred ? 1 : 0];
    const auto& h = std::get<read::Http>(site->read);
    const NodeId id = vesk_code_domain::endpoint::endpoint_id(repo, h.method, h.path);
    // ENDPOINT_HIT cells hold lines one higher than Site::line, so a site at 41 is looked up as
    // 42. Two calls with the same method and path on one line yield one minted site and one
    // duplicate.
    if (!seen_hits.emplace(id, site->line + 1).second) {
      ++t[tally::DUPLICATE];
      continue;
    }
    // Code outside any owner, such as a call at the top level of the file, is attributed to the
    // module.
    const NodeId owner = anchor::owner_of_line(owners, site->line).value_or(module);
    const vesk_code_domain::endpoint::ClientEndpoint ce{h.method, h.path, std::string(path), site->line + 1ull,
                                                        site->column, stanza_confidence(st)};
    vesk_code_domain::endpoint::ClientEndpointExtra extra;
    extra.raw = h.raw;
    // The size before the push shows whether a node was added. For an endpoint that is already
    // known there may be only an edge to complete.
    const std::size_t before = fresh.size();
    vesk_code_domain::endpoint::push_client_endpoint_with(repo, ce, extra, owner, fresh, parse.edges, parse.nav,
                                                          seen_endpoints);
    // This takes the last edge to be the one just pushed, so nothing may append to parse.edges
    // between the two calls.
    vesk_code_domain::evidence::attach(parse.edges.back(), st.evidence(path, site->line));
    if (fresh.size() > before) {
      vesk_core::Node& node = fresh.back();
      if (h.templ) {
        // The template is source text, so it goes through redaction before it is stored in the
        // cell.
        const std::string tjson =
            json_str(vesk_code_domain::snapshots::redact_untrusted(*h.templ).text);
        // Splices a field into finished JSON by replacing the closing brace: {"line":42} becomes
        // {"line":42,"template":"/u/${id}"}. A payload that doesn't end in a brace is left alone.
        for (auto& c : node.cells)
          if (c.kind == ck::ENDPOINT_HIT && c.payload.data.ends_with('}')) {
            c.payload.data.pop_back();
            c.payload.data += fmt::format(",\"template\":{}}}", tjson);
          }
      }
      node.cells.push_back(st.origin_cell());
    }
    ++t[tally::MINTED];
    ++t[tally::HTTP];
    if (site->receiver) ++t[tally::RECEIVER];
  }
  graft_nodes(parse, std::move(fresh), language);
  (void)fs;
}

// The lines already recorded on a queue node: its POSITION start, then the
// "line" of every entry of each JSON CODE cell's "sites".
std::vector<std::uint32_t> queue_lines(const vesk_core::Node& node) {
  std::vector<std::uint32_t> out;
  if (auto span = anchor::position_span(node)) out.push_back(span->start_line);
  for (const auto& c : node.cells) {
    if (c.kind != ck::CODE) continue;
    const auto parsed = nlohmann::json::parse(c.payload.data, nullptr, false);
    if (!parsed.is_object()) continue;
    const auto sites = parsed.find("sites");
    if (sites == parsed.end() || !sites->is_array()) continue;
    for (const auto& entry : *sites)
      if (auto line = json_line(entry)) out.push_back(*line);
  }
  return out;
}

// Builds the CODE payload that queue_lines reads back, so the "sites" array and its "line" fields
// must keep their shape. A stanza without a broker gives {"framework":"wrapper","sites":[...]}.
// With broker "MyBroker" the framework keeps that spelling and the family is "mybroker".
std::string queue_cell(const Stanza& st, std::string_view path, const std::vector<std::uint32_t>& lines) {
  std::string sites;
  for (std::size_t i = 0; i < lines.size() && i < QUEUE_CELL_SITES; ++i) {
    if (i) sites += ',';
    sites += "{\"file\":";
    vesk_core::json::quote_into(sites, path);
    sites += fmt::format(",\"line\":{}}}", lines[i]);
  }
  if (!st.decl.broker) return fmt::format("{{\"framework\":\"wrapper\",\"sites\":[{}]}}", sites);
  std::string lower = *st.decl.broker;
  // Lowers ASCII letters only, independent of the locale; other bytes pass through unchanged.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string out = "{\"framework\":";
  vesk_core::json::quote_into(out, *st.decl.broker);
  out += ",\"family\":";
  vesk_core::json::quote_into(out, lower);
  out += fmt::format(",\"sites\":[{}]}}", sites);
  return out;
}

// Mints the queue sites first and grafts their nodes, then does the entity sites against the
// updated parse. The two halves drop duplicates differently: topics by node and line, entities by
// owner and node.
void mint_topics_and_entities(WrapperPass& pass, const std::vector<const Site*>& sites, FileParse& parse,
                              std::string_view path, std::string_view language, vesk_core::RepoId repo,
                              NodeId module, std::vector<Tally>& counts) {
  using EdgeKey = std::tuple<NodeId, NodeId, vesk_core::EdgeCategoryId>;
  // Topics.
  {
    // Built before any queue node is added, so owners come from the nodes the file had on entry.
    const anchor::SpanIndex owners = anchor::build_owner_index(parse.nodes, parse.nav);
    std::set<std::pair<NodeId, std::uint32_t>> seen_lines;
    std::unordered_set<NodeId> ids;
    for (const auto& n : parse.nodes) {
      ids.insert(n.id);
      const auto k = parse.nav.kinds.find(n.id);
      if (k != parse.nav.kinds.end() && (k->second == nk::QUEUE_CONSUMER || k->second == nk::QUEUE_PRODUCER))
        for (std::uint32_t line : queue_lines(n)) seen_lines.emplace(n.id, line);
    }
    // Holds the edges already in the parse as well as those made below, so that no second edge
    // with the same ends and category is added.
    std::set<EdgeKey> edge_keys;
    for (const auto& e : parse.edges) edge_keys.emplace(e.from, e.to, e.category);
    // A queue node still to be created. It waits until all sites are read because its CODE cell
    // lists every line found for the topic. The first site's stanza supplies the confidence,
    // broker and origin.
    struct Pending {
      std::string qname, topic;
      std::vector<std::uint32_t> lines;
      NodeId id;
      std::size_t stanza;
      vesk_core::NodeKindId kind;
    };
    std::vector<Pending> pending;
    std::vector<vesk_core::Edge> owner_edges;
    for (const Site* site : sites) {
      const auto* topic = std::get_if<read::Topic>(&site->read);
      if (!topic) continue;
      const Stanza& st = pass.stanzas[site->stanza];
      Tally& t = counts[st.inferred ? 1 : 0];
      const bool producer = st.kind == WrapperKind::QueueProducer;
      const vesk_core::NodeKindId kind = producer ? nk::QUEUE_PRODUCER : nk::QUEUE_CONSUMER;
      std::string qname = (producer ? "queue_producer:" : "queue_consumer:") + topic->topic;
      const NodeId id = NodeId::from_parts("code", repo, kind, qname);
      // Queue cells store Site::line as it is, without the extra one that endpoint hits carry, so
      // the values compare directly.
      if (!seen_lines.emplace(id, site->line).second) {
        ++t[tally::DUPLICATE];
        continue;
      }
      // A node the file already had gets no further cells, only an owner edge below. Pending nodes
      // are kept out of ids on purpose: a later site of the same topic must still get here to add
      // its line.
      if (!ids.contains(id)) {
        auto p = std::find_if(pending.begin(), pending.end(), [&](const Pending& q) { return q.id == id; });
        if (p != pending.end()) p->lines.push_back(site->line);
        else pending.push_back({std::move(qname), topic->topic, {site->line}, id, site->stanza, kind});
      }
      // There is no fallback to the module here, because a new node is tied to the module by its
      // CONTAINS edge. Several calls to one topic from the same owner share one edge, yet each
      // counts as minted.
      if (auto owner = anchor::owner_of_line(owners, site->line)) {
        if (auto edge = anchor::owner_edge(kind, id, *owner);
            edge && edge_keys.emplace(edge->from, edge->to, edge->category).second) {
          edge->confidence = stanza_confidence(st);
          vesk_code_domain::evidence::attach(*edge, st.evidence(path, site->line));
          owner_edges.push_back(std::move(*edge));
        }
      }
      ++t[tally::MINTED];
      ++t[producer ? tally::QUEUE_PRODUCER : tally::QUEUE_CONSUMER];
    }
    std::vector<vesk_core::Node> fresh;
    for (const Pending& p : pending) {
      const Stanza& st = pass.stanzas[p.stanza];
      vesk_core::Node node{p.id, repo, stanza_confidence(st), {}};
      // Lines were added in text order, so the front one is the first call in the file and becomes
      // the node's position.
      node.cells.push_back(anchor::position_cell(path, p.lines.front()));
      node.cells.push_back({ck::CODE, vesk_core::CellPayload::json(queue_cell(st, path, p.lines))});
      node.cells.push_back(st.origin_cell());
      parse.nav.record(p.id, p.topic, p.qname, p.kind, module);
      if (edge_keys.emplace(module, p.id, ec::CONTAINS).second) {
        vesk_core::Edge contains{module, p.id, ec::CONTAINS, Confidence::Medium, {}};
        vesk_code_domain::evidence::attach(contains, st.evidence(path, p.lines.front()));
        parse.edges.push_back(std::move(contains));
      }
      fresh.push_back(std::move(node));
    }
    // Owner edges are held back to here, so the CONTAINS edges of the new nodes come before them
    // in parse.edges.
    for (auto& e : owner_edges) parse.edges.push_back(std::move(e));
    graft_nodes(parse, std::move(fresh), language);
  }
  // Entities.
  const anchor::SpanIndex owners = anchor::build_owner_index(parse.nodes, parse.nav);
  std::unordered_set<NodeId> ids;
  for (const auto& n : parse.nodes) ids.insert(n.id);
  // One access edge is kept per owner and entity, whatever the line. Two calls for the same entity
  // in one function give one minted site and one duplicate; calls in two functions give two edges
  // to a single node.
  std::set<std::pair<NodeId, NodeId>> accesses;
  for (const auto& e : parse.edges)
    if (e.category == ec::ACCESSES_DATA) accesses.emplace(e.from, e.to);
  std::vector<vesk_core::Node> fresh;
  for (const Site* site : sites) {
    const auto* entity = std::get_if<read::Entity>(&site->read);
    if (!entity) continue;
    const Stanza& st = pass.stanzas[site->stanza];
    Tally& t = counts[st.inferred ? 1 : 0];
    const auto flavor = st.decl.entity_flavor();
    // Without a flavor the entity's qualified name, and so its id, can't be formed.
    if (!flavor) {
      ++t[tally::SKIPPED_INVALID];
      continue;
    }
    const std::string qname = fmt::format("data_entity:{}:{}", *flavor, entity->name);
    const NodeId id = NodeId::from_parts("code", repo, nk::DATA_ENTITY, qname);
    const NodeId owner = anchor::owner_of_line(owners, site->line).value_or(module);
    if (!accesses.emplace(owner, id).second) {
      ++t[tally::DUPLICATE];
      continue;
    }
    // The node is made at the first site for an entity the file doesn't know yet. Later sites from
    // other owners only add their edge.
    if (ids.insert(id).second) {
      vesk_core::Node node{id, repo, stanza_confidence(st), {}};
      node.cells.push_back(anchor::position_cell(path, site->line));
      node.cells.push_back(st.origin_cell());
      parse.nav.record(id, entity->name, qname, nk::DATA_ENTITY, module);
      fresh.push_back(std::move(node));
    }
    vesk_core::Edge edge{owner, id, ec::ACCESSES_DATA, stanza_confidence(st), {}};
    vesk_code_domain::evidence::attach(edge, st.evidence(path, site->line));
    parse.edges.push_back(std::move(edge));
    ++t[tally::MINTED];
    ++t[tally::DATA_ENTITY];
  }
  graft_nodes(parse, std::move(fresh), language);
}

}  // namespace

// The match is exact and case-sensitive. For any other text scan drops the stanza.
std::optional<WrapperKind> wrapper_kind(std::string_view text) {
  if (text == "http") return WrapperKind::Http;
  if (text == "queue_producer") return WrapperKind::QueueProducer;
  if (text == "queue_consumer") return WrapperKind::QueueConsumer;
  if (text == "data_entity") return WrapperKind::DataEntity;
  return std::nullopt;
}

// Records on a node which stanza produced it. def_line counts from zero and is written one higher:
// a.py with def_line 9 reads "a.py:10". The inferred form quotes names and paths taken from the
// project; the declared form inserts only fixed words and a number, which need no escaping.
vesk_core::Cell Stanza::origin_cell() const {
  std::string payload;
  if (inferred) {
    payload = fmt::format("{{\"provenance\":\"inferred:wrapper\",\"rule\":{},\"def\":{}}}",
                          json_str(fmt::format("inferred:{}", decl.call)),
                          json_str(fmt::format("{}:{}", def_file, def_line + 1ull)));
  } else {
    payload = fmt::format("{{\"provenance\":\"{}\",\"rule\":\"wrapper#{}\"}}",
                          decl.origin == vesk_code_domain::vesk_config::Origin::human ? "overlay:human" : "overlay:llm",
                          number);
  }
  return vesk_core::Cell{ck::ORIGIN, vesk_core::CellPayload::json(std::move(payload))};
}

// Evidence for an edge made from this stanza. The rule text, such as "inferred:apiCall" or
// "wrapper#3", is the same as in origin_cell, so nodes and edges can be traced to the same stanza.
vesk_code_domain::evidence::Evidence Stanza::evidence(std::string_view file, std::uint32_t line) const {
  auto e = vesk_code_domain::evidence::Evidence::make(inferred ? "pass:inferred_wrapper" : "overlay:wrapper");
  return std::move(e)
      .with_rule(inferred ? fmt::format("inferred:{}", decl.call) : fmt::format("wrapper#{}", number))
      .at(std::string(file), line);
}

// Pulls the lines of refused wrapper tables out of warning text: with the prefix
// ".vesk/overlay.toml:", the warning ".vesk/overlay.toml:12: [[wrapper]] ..." gives 12. Warnings
// of any other form are ignored, so the result depends on their exact wording.
std::vector<std::uint32_t> rejected_wrapper_lines(std::span<const std::string> warnings, std::string_view prefix) {
  std::vector<std::uint32_t> out;
  for (std::string_view w : warnings) {
    if (!w.starts_with(prefix)) continue;
    w.remove_prefix(prefix.size());
    const std::size_t sep = w.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string_view num = w.substr(0, sep);
    // std::from_chars accepts no plus sign, so one is removed first.
    if (num.starts_with('+')) num.remove_prefix(1);
    std::uint32_t line = 0;
    const auto [end, ec_] = std::from_chars(num.data(), num.data() + num.size(), line);
    // The whole text before the separator must be a number that fits in 32 bits; "12a", a bare "+"
    // and larger values are dropped.
    if (ec_ != std::errc{} || end != num.data() + num.size() || num.empty()) continue;
    if (w.substr(sep + 2).starts_with("[[wrapper]] ")) out.push_back(line);
  }
  return out;
}

// Assembles the stanzas, settles their default methods, then collects the sites of each file
// without touching any parse. It returns none only when there is nothing to mint or report. A
// throw while a file is scanned costs that file alone and is noted in errors.
std::optional<WrapperPass> scan(const vesk_code_domain::vesk_config::LoadedConfig* config,
                                const InferredWrappers& inferred, std::span<const route::Source> sources,
                                std::vector<std::string>& errors) {
  WrapperPass pass;
  if (config && !config->config.wrapper.empty()) {
    pass.has_declared = true;
    const auto rejected = rejected_wrapper_lines(config->warnings, fmt::format("{}:", OVERLAY_PATH));
    const auto& decls = config->config.wrapper;
    for (std::size_t i = 0; i < decls.size(); ++i) {
      const std::uint32_t line = config->line_of(decls[i].span.start);
      const auto before = static_cast<std::uint64_t>(
          std::count_if(rejected.begin(), rejected.end(), [&](std::uint32_t r) { return r < line; }));
      const auto kind = wrapper_kind(decls[i].value.kind);
      // Skipping doesn't disturb the numbering, which follows i and not the count of stanzas kept.
      if (!kind) continue;
      Stanza s;
      s.decl = decls[i].value;
      s.number = i + before + 1;
      s.kind = *kind;
      pass.stanzas.push_back(std::move(s));
    }
    pass.declared[tally::STANZAS] = pass.stanzas.size();
  }
  for (const InferredWrapper& w : inferred.wrappers) {
    // Counted before the shadow test, so the reported wrapper total includes those an overlay
    // stanza replaces.
    ++pass.wrappers;
    ++(w.depth == 1 ? pass.direct : pass.forwarding);
    // A declared wrapper of the same call name wins over the inferred one. The test covers all
    // declarations, including one dropped above for its kind.
    const bool shadowed = config && std::any_of(config->config.wrapper.begin(), config->config.wrapper.end(),
                                                [&](const auto& d) { return d.value.call == w.decl.call; });
    if (shadowed) {
      ++pass.shadowed_by_overlay;
      continue;
    }
    const auto kind = wrapper_kind(w.decl.kind);
    if (!kind) continue;
    Stanza s;
    s.decl = w.decl;
    s.inferred = true;
    s.def_file = w.file;
    s.def_line = w.line;
    s.kind = *kind;
    pass.stanzas.push_back(std::move(s));
    ++pass.inferred[tally::STANZAS];
  }
  pass.skipped_ambiguous = inferred.rejected;
  pass.skipped_unparsed = inferred.unattributed;
  if (!pass.has_declared && inferred.wrappers.empty() && inferred.rejected == 0 && inferred.unattributed == 0)
    return std::nullopt;
  // Without stanzas there are no files to scan, but the pass still carries counts for the report.
  if (pass.stanzas.empty()) return pass;
  // Must come before the scan, because scan_file hands each stanza's default method to read_hit.
  take_default_methods(pass, sources);

  for (std::size_t idx = 0; idx < sources.size(); ++idx) {
    const auto& [path, text] = sources[idx];
    const auto language = vesk_engine::walk::detect_language(path);
    if (!language || *language == "avro" || *language == "graphql" || *language == "proto") continue;
    // A cheap substring test that spares most work on files naming no wrapper. Empty names are
    // excluded because find would match them in every text.
    const bool applies = std::any_of(pass.stanzas.begin(), pass.stanzas.end(), [&](const Stanza& s) {
      return applies_to(s, *language) && !s.decl.call.empty() && text.find(s.decl.call) != std::string::npos;
    });
    if (!applies) continue;
    std::vector<Site> sites;
    try {
      sites = scan_file(pass, text, *language);
    } catch (const std::exception&) {
      errors.push_back(fmt::format("{}: PANIC (overlay wrappers)", path));
      continue;
    }
    if (sites.empty()) continue;
    // Readable sites only raise the site count here; whether they end as minted, duplicate or
    // invalid is decided in mint.
    for (const Site& s : sites) {
      Tally& t = tally_of(pass, pass.stanzas[s.stanza]);
      ++t[tally::SITES];
      if (std::holds_alternative<read::Commented>(s.read)) ++t[tally::SKIPPED_COMMENT];
      else if (std::holds_alternative<read::NonLiteral>(s.read)) ++t[tally::SKIPPED_NONLITERAL];
      else if (std::holds_alternative<read::Invalid>(s.read)) ++t[tally::SKIPPED_INVALID];
    }
    // Only the index of the source is kept, so mint must be given the same sources in the same
    // order.
    pass.files.push_back(FileSites{std::move(sites), std::string(*language), idx});
  }
  return pass;
}

// Writes the scanned sites into the parses, one group per call: HTTP sites when topics is false,
// queue and entity sites when it is true. Both calls are needed to cover all kinds, and each adds
// its results to the pass totals.
void mint(WrapperPass& pass, assembly::grafts::ByLanguage& by_language, std::span<const route::Source> sources,
          vesk_core::RepoId repo, const route::ModuleQnames& plan, std::vector<std::string>& errors, bool topics) {
  for (const FileSites& fs : pass.files) {
    std::vector<const Site*> selected;
    for (const Site& s : fs.sites) {
      const bool http = pass.stanzas[s.stanza].kind == WrapperKind::Http;
      // The two flags differ exactly when the stanza belongs to the requested group: HTTP with
      // topics false, or another kind with topics true.
      if (http != topics && read_ok(s.read)) selected.push_back(&s);
    }
    if (selected.empty() || fs.file_index >= sources.size()) continue;
    const std::string& path = sources[fs.file_index].first;
    const NodeId module = plan.module_id(path, repo);
    FileParse* parse = find_parse(by_language, fs.language, module);
    // With no parse to write into, all the selected sites count as invalid, so the totals still
    // account for them.
    if (!parse) {
      for (const Site* s : selected) ++tally_of(pass, pass.stanzas[s->stanza])[tally::SKIPPED_INVALID];
      continue;
    }
    // Slot 0 is for declared stanzas and slot 1 for inferred ones. They are added to the totals
    // only after the file succeeds, so a file that throws leaves the totals as they were.
    std::vector<Tally> counts(2, Tally{});
    try {
      if (topics) mint_topics_and_entities(pass, selected, *parse, path, fs.language, repo, module, counts);
      else mint_http(pass, fs, selected, *parse, path, fs.language, repo, module, counts);
    } catch (const std::exception&) {
      errors.push_back(fmt::format("{}: PANIC (overlay wrappers)", path));
      continue;
    }
    for (std::size_t i = 0; i < Tally{}.size(); ++i) {
      pass.declared[i] += counts[0][i];
      pass.inferred[i] += counts[1][i];
    }
  }
}

// Formats up to two summary lines. The tallies are read by position, so the labels rely on the
// order of the slots: moving a slot would print its value under another name. The declared line
// appears whenever the overlay has wrappers, even if all counts are zero.
std::vector<std::string> report_lines(const WrapperPass& pass, std::string_view label) {
  std::vector<std::string> out;
  const Tally& d = pass.declared;
  if (pass.has_declared)
    out.push_back(fmt::format(
        "[overlay] wrappers repo={} stanzas={} sites={} minted={} duplicate={} skipped_nonliteral={} "
        "skipped_comment={} skipped_invalid={} (http={} queue_producer={} queue_consumer={} data_entity={} "
        "receiver={})",
        label, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]));
  const Tally& i = pass.inferred;
  // The inferred line also appears when every candidate was rejected or left unattributed, so
  // those counts aren't lost.
  if (pass.wrappers + pass.skipped_ambiguous + pass.skipped_unparsed != 0)
    out.push_back(fmt::format(
        "[wrappers] inferred repo={} wrappers={} (direct={} forwarding={}) sites={} minted={} duplicate={} "
        "skipped_nonliteral={} skipped_comment={} skipped_invalid={} shadowed_by_overlay={} skipped_ambiguous={} "
        "skipped_unparsed={}",
        label, pass.wrappers, pass.direct, pass.forwarding, i[1], i[2], i[3], i[4], i[5], i[6],
        pass.shadowed_by_overlay, pass.skipped_ambiguous, pass.skipped_unparsed));
  return out;
}

void report(const WrapperPass& pass, std::string_view label) {
  for (const auto& line : report_lines(pass, label)) vesk_core::diag::diag_line(line);
}

}  // namespace vesk_engine::outside::wrappers
