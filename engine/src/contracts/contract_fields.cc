// The contract field diff over the four kinds of pairing.
#include "vesk/engine/contracts/contract_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "contracts/contract_rules.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/contracts/message_contracts.h"
#include "vesk/graph/cross/http_path.h"

namespace vesk_engine::contracts {

namespace {

using vesk_core::json::Writer;
using vesk_graph::resolvers::http::normalise_http_path;

// `past`: the entries past the cut of the side that cut more (left_out).
FieldDiffRow make_row(std::string_view pairing, std::string key, FieldSide producer, FieldSide consumer,
                      Judged judged, std::uint64_t past = 0) {
  FieldDiffRow row;
  row.pairing = pairing;
  row.key = std::move(key);
  row.producer = std::move(producer);
  row.consumer = std::move(consumer);
  // "unknown" is the starting value, so the paths that only set a note, for a failed comparison or
  // a cut schema, leave it standing.
  row.status = "unknown";
  if (const auto* note = std::get_if<std::string_view>(&judged)) {
    row.note = *note;
    return row;
  }
  Diff& diff = std::get<Diff>(judged);
  // A break that was found outweighs truncation, while a cut schema without one stays "unknown"
  // even if its change list is empty. Only a complete diff can become "identical" or "compatible".
  if (diff.any_breaking()) {
    row.status = "breaking";
    if (diff.truncated) row.note = "truncated";
  } else if (diff.truncated) {
    row.note = "truncated";
  } else if (diff.any_unknown()) {
    row.status = "unknown";
  } else {
    row.status = diff.changes.empty() ? "identical" : "compatible";
  }
  // Both counts are added: 2 entries left out by the rules and 3 past the cut give 5. Without
  // truncation the field is not set, whatever `past` holds.
  if (diff.truncated) row.left_out = diff.left_out + past;
  row.changes = std::move(diff.changes);
  return row;
}

// The empty field name marks a finding about the whole section. It is not breaking, because a
// section the producer does not declare proves nothing about what it sends or accepts.
void section_undeclared(Diff& diff, std::string_view section) {
  diff.push(section, "", "unknown", std::nullopt, std::nullopt, "section_undeclared", false);
}

// The truncation flag belongs to the whole schema, so after a cut every section taken from it
// counts as possibly incomplete.
SectionSide side_of(const Schema& s, std::string_view section) { return {s.fields_of(section), s.truncated}; }

// One run over a graph: the methods share the holders and the side memo and append to the same
// `rows`. The references are borrowed from `contract_fields`, which also sorts the rows
// afterwards, so the order in which the methods add them matters only between rows with equal sort
// keys.
struct Pass {
  const MergedGraph& graph;
  const Holders& holders;
  SideMemo& memo;
  std::vector<FieldDiffRow>& rows;

  // 2. Message types the build linked as copies of one schema.
  void schema_copies() {
    // The set removes repeated edges and fixes the order in which the pairs are visited, whatever
    // the order of the graph's edges.
    std::set<std::pair<NodeId, NodeId>> pairs;
    for (const vesk_core::Edge& e : graph.all_edges()) {
      if (e.category != vesk_core::edge_category::SHARES_SCHEMA || e.from == e.to) continue;
      const auto a = holders.find(e.from), b = holders.find(e.to);
      if (a == holders.end() || b == holders.end() || !a->second.is_message_type || !b->second.is_message_type) continue;
      pairs.emplace(e.from, e.to);
    }
    std::set<std::pair<NodeId, NodeId>> unordered;
    for (const auto& [a, b] : pairs) {
      // Links in both directions count as one pair. With (1, 5) and (5, 1) the sorted set yields
      // (1, 5) first and the second is skipped; a lone (5, 1) keeps its direction.
      if (!unordered.emplace(std::min(a, b), std::max(a, b)).second) continue;
      const Holder& ha = holders.at(a);
      const Holder& hb = holders.at(b);
      const std::string key(message_key(ha.qname));
      const SchemaResult& sa = ha.schema();
      const SchemaResult& sb = hb.schema();
      // Neither copy is known to be the writer, and Avro rules depend on who writes, so both
      // directions are judged.
      if (sa && sb && sa->format == "avro" && sb->format == "avro") {
        Diff forward = avro_rules(*sa, *sb);
        Diff backward = avro_rules(*sb, *sa);
        // The signatures must be taken before the diffs are moved into rows. If they are equal the
        // second row would say the same again, so only one is added.
        const bool two = signature(forward) != signature(backward);
        // An empty diff is passed so that only the entries past the cut are counted; `make_row`
        // adds the diff's own count.
        const std::uint64_t past = left_out(Diff{}, sa, sb);
        rows.push_back(make_row("schema_copy", key, memo.side(a), memo.side(b), std::move(forward), past));
        if (two) rows.push_back(make_row("schema_copy", key, memo.side(b), memo.side(a), std::move(backward), past));
        continue;
      }
      rows.push_back(make_row("schema_copy", key, memo.side(a), memo.side(b), judge_message(sa, sb),
                              left_out(Diff{}, sa, sb)));
    }
  }

  // 3. The message types a queue producer and a queue consumer of one topic declare.
  void topics() {
    const TypeIndex index = type_index(holders);
    using Kind = TypeLookup::Kind;
    // Keys of the rows already made: topic, then repository and qualified name of each side.
    // Several call sites that lead to the same two types therefore give one row.
    std::set<std::tuple<std::string, std::uint64_t, std::string, std::uint64_t, std::string>> seen;
    for (const contracts::MessageContractRow& row : contracts::message_contracts(graph)) {
      if (!row.producer || !row.consumer) continue;
      const auto& ps = *row.producer;
      const auto& cs = *row.consumer;
      const TypeLookup p = resolve_type(index, ps.repo_id, ps.message_type);
      const TypeLookup c = resolve_type(index, cs.repo_id, cs.message_type);
      // Producer and consumer share the very same declaration, so there is nothing to compare.
      if (p.kind == Kind::Found && c.kind == Kind::Found && p.id == c.id) continue;
      // With neither type known, a row would tell nothing. When only one is unresolved a row is
      // made, with a note naming the side.
      if (p.kind == Kind::Unresolved && c.kind == Kind::Unresolved) continue;
      // A resolved type is shown where it is declared. Otherwise the row points to the code that
      // produces or consumes the message, with an empty format.
      const auto site = [&](const contracts::MessageContractSide& s, const TypeLookup& t) {
        if (t.kind == Kind::Found) return memo.side(t.id);
        return FieldSide{s.repo_id, s.qname, "", s.file, s.line};
      };
      FieldSide producer = site(ps, p), consumer = site(cs, c);
      if (!seen.emplace(row.topic, producer.repo_id.value, producer.qname, consumer.repo_id.value, consumer.qname)
               .second)
        continue;
      // The chain below replaces this empty note in each branch. Problems of the producer are
      // tested first, so an unresolved producer hides an ambiguous consumer. Schemas are compared
      // only when both types were found.
      Judged judged = std::string_view();
      std::uint64_t past = 0;
      if (p.kind == Kind::Unresolved)
        judged = std::string_view("producer_message_type_unresolved");
      else if (p.kind == Kind::Ambiguous)
        judged = std::string_view("producer_message_type_ambiguous");
      else if (c.kind == Kind::Unresolved)
        judged = std::string_view("consumer_message_type_unresolved");
      else if (c.kind == Kind::Ambiguous)
        judged = std::string_view("consumer_message_type_ambiguous");
      else {
        judged = judge_message(holders.at(p.id).schema(), holders.at(c.id).schema());
        past = left_out(Diff{}, holders.at(p.id).schema(), holders.at(c.id).schema());
      }
      rows.push_back(
          make_row("topic", row.topic, std::move(producer), std::move(consumer), std::move(judged), past));
    }
  }

  // 5. Publish and subscribe operations of one event channel.
  void channels() {
    std::map<std::string, std::vector<NodeId>, std::less<>> publishers, subscribers;
    for (const auto& [id, h] : holders) {
      // Entries with a `method` are HTTP operations and are left to `routes`.
      if (h.is_message_type || !h.contract || h.contract_text("method")) continue;
      const auto channel = h.contract_text("channel");
      const auto action = h.contract_text("action");
      if (!channel || !action) continue;
      const std::string_view trimmed = trim_slashes(*channel);
      // A channel whose name is empty after trimming identifies nothing, and keeping it would pair
      // unrelated operations.
      if (trimmed.empty()) continue;
      if (*action == "publish")
        publishers[std::string(trimmed)].push_back(id);
      else if (*action == "subscribe")
        subscribers[std::string(trimmed)].push_back(id);
    }
    for (const auto& [channel, pubs] : publishers) {
      const auto subs = subscribers.find(channel);
      if (subs == subscribers.end()) continue;
      // Each subscriber is compared with each publisher of the channel, so 2 publishers and 3
      // subscribers give up to 6 rows.
      for (const NodeId s : subs->second) {
        for (const NodeId p : pubs) {
          FieldSide producer = memo.side(p), consumer = memo.side(s);
          // Two operations declared in the same file of the same repository describe one document,
          // not two parties that can drift apart.
          if (producer.repo_id == consumer.repo_id && producer.file == consumer.file) continue;
          rows.push_back(make_row("channel", channel, std::move(producer), std::move(consumer),
                                  compare_channel(holders.at(p).schema(), holders.at(s).schema()),
                                  left_out(Diff{}, holders.at(p).schema(), holders.at(s).schema())));
        }
      }
    }
  }

  // The loop follows the consumer's sections, so a section that only the producer declares adds
  // nothing. One that only the consumer declares is recorded as undeclared.
  static Judged compare_channel(const SchemaResult& p, const SchemaResult& c) {
    if (!p || !c) return failure_note(p, c);
    if (p->format != "asyncapi" || c->format != "asyncapi") return std::string_view("format_mismatch");
    Diff diff;
    for (const auto& [name, fields] : c->sections) {
      if (p->sections.contains(name))
        json_section(diff, name, side_of(*p, name), {fields, c->truncated}, MESSAGE_FIELD_RULES);
      else
        section_undeclared(diff, name);
    }
    return diff;
  }

  // 6. HTTP contract operations against consumer-driven interactions.
  struct HttpOp {
    std::string method;
    // The path as the contract gives it, used for the row's key, while matching uses `paths`.
    std::string path;
    // Normalised forms to match on. An interaction has one; an operation gets a second when its
    // `raw_path` normalises to something else.
    std::vector<std::string> paths;
    NodeId id;
  };

  void routes() {
    std::vector<HttpOp> interactions, operations;
    for (const auto& [id, h] : holders) {
      if (h.is_message_type || !h.contract) continue;
      const auto method = h.contract_text("method");
      const auto path = h.contract_text("path");
      if (!method || !path) continue;
      // The method is put in upper case because it is part of the lookup key, so "get" and "GET"
      // must be the same text.
      HttpOp op{vesk_code_domain::path_text::ascii_upper(*method), std::string(*path), {normalise_http_path(*path)}, id};
      const auto source = h.contract_text("source");
      if (source == std::optional<std::string_view>("pact")) {
        interactions.push_back(std::move(op));
      } else if (source == std::optional<std::string_view>("openapi")) {
        if (const auto raw = h.contract_text("raw_path")) {
          std::string normal = normalise_http_path(*raw);
          if (std::ranges::find(op.paths, normal) == op.paths.end()) op.paths.push_back(std::move(normal));
        }
        operations.push_back(std::move(op));
      }
    }
    // Paths match only at equal segment counts and where the first segment
    // is equal or the operation's is a placeholder: operations are looked up
    // by (method, segment count, first segment) of each of their paths.
    using Shape = std::tuple<std::string_view, std::ptrdiff_t, std::string_view>;
    // For GET and "/pets/{}" the shape is GET, 2 slashes, "pets". The `min` keeps `substr` in
    // range for an empty path. The shape holds views into the operations' strings, so `operations`
    // must not change once `by_shape` is filled.
    const auto shape_of = [](std::string_view method, std::string_view p, bool placeholder) {
      const std::string_view rest = p.substr(std::min<std::size_t>(1, p.size()));
      return Shape{method, std::ranges::count(p, '/'), placeholder ? std::string_view("{}") : rest.substr(0, rest.find('/'))};
    };
    std::map<Shape, std::vector<std::size_t>> by_shape;
    for (std::size_t i = 0; i < operations.size(); ++i) {
      for (const std::string& p : operations[i].paths) {
        auto& list = by_shape[shape_of(operations[i].method, p, false)];
        // Both paths of one operation can have the same shape. They are handled one after the
        // other, so looking at the last entry is enough to avoid a repeat.
        if (list.empty() || list.back() != i) list.push_back(i);
      }
    }
    for (const HttpOp& c : interactions) {
      std::vector<std::pair<std::size_t, const HttpOp*>> candidates;
      std::vector<std::size_t> ops;
      // The first lookup uses the interaction's own first segment, the second finds operations
      // that begin with a placeholder.
      for (const bool placeholder : {false, true}) {
        if (const auto it = by_shape.find(shape_of(c.method, c.paths.front(), placeholder)); it != by_shape.end())
          ops.insert(ops.end(), it->second.begin(), it->second.end());
      }
      // An operation can be found by both lookups, so repeats are removed; `unique` needs the sort
      // before it.
      std::ranges::sort(ops);
      ops.erase(std::ranges::unique(ops).begin(), ops.end());
      for (const std::size_t i : ops) {
        const HttpOp& o = operations[i];
        // The fewest placeholders over the operation's paths. A value of 0 is an exact match, so
        // the test is for presence and not for a nonzero number.
        std::optional<std::size_t> best;
        for (const std::string& p : o.paths)
          if (auto m = path_match(p, c.paths.front()); m && (!best || *m < *best)) best = m;
        if (best) candidates.emplace_back(*best, &o);
      }
      if (candidates.empty()) continue;
      // Only the closest operations stay. For "/pets/mine" the path "/pets/mine" scores 0 and
      // "/pets/{}" scores 1, so the second is dropped. Operations that tie at the lowest score
      // each get a row.
      const std::size_t low = std::ranges::min_element(candidates)->first;
      for (const auto& [score, o] : candidates) {
        if (score != low) continue;
        rows.push_back(make_row("route", o->method + " " + o->path, memo.side(o->id), memo.side(c.id),
                                compare_route(holders.at(o->id).schema(), holders.at(c.id).schema()),
                                left_out(Diff{}, holders.at(o->id).schema(), holders.at(c.id).schema())));
      }
    }
  }

  static Judged compare_route(const SchemaResult& p, const SchemaResult& c) {
    if (!p || !c) return failure_note(p, c);
    if (p->format != "openapi" || c->format != "pact") return std::string_view("format_mismatch");
    Diff diff;
    const bool p_req = p->sections.contains("request"), c_req = c->sections.contains("request");
    // A request the provider declares is compared even if the interaction has none, so the rules
    // also see what the consumer does not send.
    if (p_req)
      json_section(diff, "request", side_of(*p, "request"), side_of(*c, "request"), REQUEST_FIELD_RULES);
    else if (c_req)
      section_undeclared(diff, "request");
    for (const auto& [name, fields] : c->sections) {
      if (!name.starts_with("response")) continue;
      // The candidates go from exact to general, and the first one the provider declares is used.
      // For "response:404" they are "response:404", "response:4XX", "response:4xx" and
      // "response:default".
      std::vector<std::string> tries{name};
      // A length of 12 is the prefix of 9 characters plus a three-character status, which also
      // makes reading index 9 valid.
      if (name.size() == 12 && name.starts_with("response:")) {
        tries.push_back(fmt::format("response:{}XX", name[9]));
        tries.push_back(fmt::format("response:{}xx", name[9]));
      }
      tries.emplace_back("response:default");
      // Changes are reported under the consumer's section name, even when a range or the default
      // supplied the provider's fields.
      const auto found = std::ranges::find_if(tries, [&](const std::string& t) { return p->sections.contains(t); });
      if (found == tries.end())
        section_undeclared(diff, name);
      else
        json_section(diff, name, side_of(*p, *found), {fields, c->truncated}, RESPONSE_FIELD_RULES);
    }
    return diff;
  }
};

}  // namespace

void FieldSide::write(Writer& w) const {
  w.begin_object().field("repo_id", repo_id.value).field("qname", qname).field("format", format);
  w.field_or_null("file", file).field_or_null("line", line).end_object();
}

// Each node is located once and later calls return the stored side. The id must be one of the
// holders, because `at` throws for an unknown one.
const FieldSide& SideMemo::side(NodeId id) {
  auto [it, fresh] = memo_.try_emplace(id);
  if (fresh) {
    const answers::Located at = locator_->locate(id);
    const Holder& h = holders_->at(id);
    it->second = FieldSide{h.repo_id, at.qname, h.format(), at.file, at.line};
  }
  return it->second;
}

void FieldDiffRow::write(Writer& w) const {
  w.begin_object().field("pairing", pairing).field("key", key).key("producer");
  producer.write(w);
  w.key("consumer");
  consumer.write(w);
  w.field("status", status).field("tier", tier);
  write_note_and_changes(w, note, changes, left_out);
  w.end_object();
}

// Call this only when at least one side failed; two good schemas would also end in the last note.
// Missing fields are reported before conflicts, so a producer without fields beside a conflicting
// consumer gives "producer_no_fields".
std::string_view failure_note(const SchemaResult& p, const SchemaResult& c) {
  const auto is = [](const SchemaResult& r, SchemaError e) { return !r && r.error() == e; };
  const bool p_none = is(p, SchemaError::NoFields), c_none = is(c, SchemaError::NoFields);
  if (p_none && c_none) return "no_fields";
  if (p_none) return "producer_no_fields";
  if (c_none) return "consumer_no_fields";
  if (is(p, SchemaError::Conflicting) || is(c, SchemaError::Conflicting)) return "conflicting_fields";
  return "unparsable_fields";
}

// The producer goes first into the rules, as the writer. Two different formats give
// "format_mismatch", while equal formats other than Avro and proto give "unsupported_format".
Judged judge_message(const SchemaResult& producer, const SchemaResult& consumer) {
  if (!producer || !consumer) return failure_note(producer, consumer);
  if (producer->format == "avro" && consumer->format == "avro") return avro_rules(*producer, *consumer);
  if (producer->format == "proto" && consumer->format == "proto") return proto_rules(*producer, *consumer);
  if (producer->format != consumer->format) return std::string_view("format_mismatch");
  return std::string_view("unsupported_format");
}

// Compares segment by segment and returns how many placeholders of `p` were needed. "/pets/{}"
// against "/pets/7" gives 1, while the same paths the other way round give nothing, since only a
// "{}" in `p` matches other text.
std::optional<std::size_t> path_match(std::string_view p, std::string_view q) {
  std::size_t placeholders = 0;
  while (true) {
    const auto pc = p.find('/'), qc = q.find('/');
    const std::string_view ps = p.substr(0, pc), qs = q.substr(0, qc);
    if (ps != qs) {
      if (ps != "{}") return std::nullopt;
      ++placeholders;
    }
    // One path has ended while the other goes on, so their segment counts differ and they cannot
    // match.
    if ((pc == std::string_view::npos) != (qc == std::string_view::npos)) return std::nullopt;
    if (pc == std::string_view::npos) return placeholders;
    p.remove_prefix(pc + 1);
    q.remove_prefix(qc + 1);
  }
}

std::vector<FieldDiffRow> contract_fields(const MergedGraph& graph) {
  // 1. Holders, one locator, the side memo.
  const Holders holders = collect_holders(graph);
  std::vector<FieldDiffRow> rows;
  const answers::Locator locator(graph);
  SideMemo memo(locator, holders);
  Pass pass{graph, holders, memo, rows};

  // 2-6.
  pass.schema_copies();
  // Without a message type no topic side can resolve: the queue rows are not asked for.
  if (std::ranges::any_of(holders, [](const auto& h) { return h.second.is_message_type; })) pass.topics();
  pass.channels();
  pass.routes();

  // 8. Order.
  std::ranges::stable_sort(rows, [](const FieldDiffRow& a, const FieldDiffRow& b) {
    // The pairing and key group the rows, then files, names and repositories settle ties, so the
    // output does not depend on the order in which the passes ran.
    return std::tie(a.pairing, a.key, a.producer.file, a.consumer.file, a.producer.qname, a.consumer.qname,
                    a.producer.repo_id, a.consumer.repo_id) < std::tie(b.pairing, b.key, b.producer.file,
                                                                       b.consumer.file, b.producer.qname,
                                                                       b.consumer.qname, b.producer.repo_id,
                                                                       b.consumer.repo_id);
  });

  // 9. One summary line when there is a row.
  if (!rows.empty()) {
    const auto count = [&](auto pred) { return std::ranges::count_if(rows, pred); };
    const auto pairing = [&](std::string_view p) { return count([&](const FieldDiffRow& r) { return r.pairing == p; }); };
    const auto status = [&](std::string_view s) { return count([&](const FieldDiffRow& r) { return r.status == s; }); };
    // Each row is counted once by pairing and once by status, so either group of four adds up to
    // `pairs`.
    vesk_core::diag::diag_line(fmt::format(
        "[contract-fields] pairs={} schema_copy={} topic={} channel={} route={} identical={} compatible={} "
        "breaking={} unknown={}",
        rows.size(), pairing("schema_copy"), pairing("topic"), pairing("channel"), pairing("route"),
        status("identical"), status("compatible"), status("breaking"), status("unknown")));
  }
  return rows;
}

std::string contract_fields_json(std::span<const FieldDiffRow> rows) {
  return vesk_core::json::text_of(rows);
}

}  // namespace vesk_engine::contracts
