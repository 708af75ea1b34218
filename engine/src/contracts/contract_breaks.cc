// Contract breaks against a revision: pairing, judging and reporting.
#include "vesk/engine/contracts/contract_breaks.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "contracts/contract_rules.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/history/changes.h"
#include "vesk/engine/history/delta.h"
#include "vesk/engine/history/materialize.h"

namespace vesk_engine::contracts {

namespace {

using vesk_core::json::Writer;

// The tests run in order, so the service flag wins over the message flag, and only what is left is
// split by whether the contract has a `method`. A message type is an "enum" only when its `decl`
// text says so; a missing or different `decl` gives "message".
std::string_view kind_of(const Holder& h) {
  if (h.is_service) return "service";
  if (h.is_message_type) return h.contract_text("decl") == std::optional<std::string_view>("enum") ? "enum" : "message";
  return h.contract_text("method") ? "operation" : "channel";
}

// A comparison's outcome before status: a note, or a diff.
using Compared = std::variant<Diff, std::string_view>;

// `producer` always shows the revision's side: a diff computed with the
// working tree as writer has its sides and one-sided change words swapped.
void swap_sides(Diff& diff) {
  for (FieldChange& c : diff.changes) {
    std::swap(c.producer, c.consumer);
    // The two tests are joined by `else`, because a word just changed to "consumer_only" would
    // otherwise be turned back by the second test.
    if (c.change == "producer_only")
      c.change = "consumer_only";
    else if (c.change == "consumer_only")
      c.change = "producer_only";
  }
}

// The first schema given to `avro_rules` is the writer and the second the reader. Backward means
// the new schema reads old data, so the old one goes first. Forward means the old schema reads new
// data, so the order is reversed and the sides are swapped back afterwards. Any other mode text is
// handled as "full", which runs both directions; `check_mode` is what limits the accepted words.
Diff avro_evolution(const Schema& o, const Schema& n, std::string_view mode) {
  if (mode == "backward") return avro_rules(o, n);
  Diff forward = avro_rules(n, o);
  swap_sides(forward);
  if (mode == "forward") return forward;
  Diff full = avro_rules(o, n);
  // A cut in either direction marks the joint result, since `breaks_of` must not call a partly
  // read pair compatible.
  full.truncated = full.truncated || forward.truncated;
  // The forward changes were already turned to old-then-new by `swap_sides`, so a change found in
  // both directions compares equal here and is listed once.
  for (FieldChange& c : forward.changes)
    if (std::ranges::find(full.changes, c) == full.changes.end()) full.changes.push_back(std::move(c));
  return full;
}

// A declaration's evolution breaks more than two live peers do: a removed
// field's number, unless reserved, can come back with another type (wire and
// JSON readers of old data then misread it), and a rename changes the field's
// JSON name. An enum value read by its number on the wire and by its name in
// JSON may be removed only when both are reserved; a reserved entry taken away
// frees a number or name for reuse.
Diff proto_evolution(const Schema& o, const Schema& n) {
  // The rules for two live peers run first. The loop below then renames or regrades some of their
  // findings, so it depends on the exact rule and change words that `proto_rules` produces.
  Diff diff = proto_rules(o, n);
  const auto old_fields = o.fields_of("fields");
  const auto old_values = o.fields_of("values");
  for (FieldChange& c : diff.changes) {
    if (c.section == "values") {
      if (c.change == "producer_only") {
        // The change carries only the value's name, so its number is looked up in the old enum. A
        // value without a number, or one not found, counts as not reserved and its removal is
        // breaking.
        const auto value = std::ranges::find(old_values, c.field, &Field::name);
        const bool reserved = value != old_values.end() && value->number &&
                              reserves_enum(n.reserved, static_cast<std::int64_t>(*value->number)) &&
                              reserves_name(n.reserved, c.field);
        // Removing a value with number 3 is accepted only if the new enum reserves both 3 and the
        // value's name. The change then reads "reserved" and does not break; with only one of the
        // two reserved it stays "producer_only" and breaks.
        c.change = reserved ? "reserved" : "producer_only";
        if (reserved) c.consumer = "reserved";
        c.rule = reserved ? "enum_value_removed_reserved" : "enum_value_removed";
        c.breaking = !reserved;
      } else if (c.change == "consumer_only") {
        // Only the rule name is replaced for an added value; whether it breaks stays as
        // `proto_rules` judged it.
        c.rule = "enum_value_added";
      }
      // Enum values end here, so the field rules below cannot regrade them.
      continue;
    }
    // The consumer is the new schema, so "reserved" on that side means the old field was removed
    // and its place reserved. That is the proper way to retire a field, and the finding is lowered
    // to not breaking. A reservation on the old side does not match this test.
    if (c.change == "reserved" && c.rule == "proto_reserved_reused" && c.consumer == std::optional<std::string>("reserved")) {
      c.rule = "field_removed_reserved";
      c.breaking = false;
    } else if (c.change == "producer_only" && c.rule == "proto_unknown_field" &&
               std::ranges::any_of(old_fields, [&](const Field& f) { return f.name == c.field && f.number; })) {
      // The condition asks for an old field of that name that has a number, because the danger is
      // in that number being given out again. `breaks_of` looks for this exact rule name when it
      // chooses a row's note.
      c.rule = "field_removed_unreserved";
      c.breaking = true;
    } else if (c.rule == "proto_renamed") {
      c.rule = "field_renamed";
      c.breaking = true;
    }
  }
  // A "values" section on either side marks the schema as an enum; for other messages, dropped
  // reservations are not reported. Each old entry must appear as an equal entry in the new list,
  // or it becomes a breaking change.
  if (o.sections.contains("values") || n.sections.contains("values")) {
    for (const std::string& entry : o.reserved)
      if (std::ranges::find(n.reserved, entry) == n.reserved.end())
        diff.push("reserved", entry, "producer_only", entry, std::nullopt, "enum_reserved_removed", true);
  }
  return diff;
}

// The section names of both sides are joined in a sorted set, so each name is handled once and the
// changes come out in a fixed order. AsyncAPI sections all go through the payload rules, even when
// one side lacks the section. For OpenAPI the request is compared field by field in the same way,
// while a response found on one side only becomes a single section change.
Diff sections_evolution(const Schema& o, const Schema& n, bool openapi) {
  Diff diff;
  std::set<std::string> names;
  for (const auto& [name, _] : o.sections) names.insert(name);
  for (const auto& [name, _] : n.sections) names.insert(name);
  for (const std::string& name : names) {
    const bool in_o = o.sections.contains(name), in_n = n.sections.contains(name);
    const SectionSide os{o.fields_of(name), o.truncated}, ns{n.fields_of(name), n.truncated};
    if (!openapi) {
      evolve_section(diff, name, os, ns, PAYLOAD_RULES);
    } else if (name == "request") {
      evolve_section(diff, name, os, ns, REQUEST_RULES);
    } else if (in_o && in_n) {
      evolve_section(diff, name, os, ns, RESPONSE_RULES);
    } else if (in_n) {
      // If the old schema was cut, the response may have been there past the cut, so it is counted
      // as left out instead of being reported as added. With both sides complete, a new
      // "response:404" gives "response_added", which does not break.
      if (o.truncated)
        diff.leave_out();
      else
        diff.push(name, "", "section", std::nullopt, "declared", "response_added", false);
    } else {
      // The same care applies to the new side: a response missing from a cut schema is not proof
      // of removal. Missing from a complete one, it is a breaking "response_removed".
      if (n.truncated)
        diff.leave_out();
      else
        diff.push(name, "", "section", "declared", std::nullopt, "response_removed", true);
    }
  }
  return diff;
}

// 5. Two schemas of one contract, old against new.
Compared compare(const Schema& o, const Schema& n, const BreaksArgs& args, bool service) {
  // This test comes first so that the branches below need to look at the old format only. Formats
  // without evolution rules end in a note, which `breaks_of` turns into an "unknown" row.
  if (o.format != n.format) return std::string_view("format_mismatch");
  if (o.format == "avro") return avro_evolution(o, n, args.avro);
  if (o.format == "proto") return service ? proto_service_rules(o, n) : proto_evolution(o, n);
  if (o.format == "openapi") return sections_evolution(o, n, true);
  if (o.format == "asyncapi") return sections_evolution(o, n, false);
  return std::string_view("unsupported_format");
}

// The format is copied so that `compare` does not stop at "format_mismatch". The schema is marked
// as not truncated, so what is missing from it counts as really absent.
Schema empty_like(const Schema& s) { return Schema{s.format, {}, {}, false}; }

// 4. A pair's comparison, or nothing when its payloads are unchanged.
std::optional<Compared> judge_pair(const Holder& a, const Holder& b, const BreaksArgs& args) {
  // The payload lists are copied and sorted because the holders are const and a different order of
  // equal payloads is no change. Equal lists return before either schema is asked for.
  std::vector<std::string> pa = a.payloads, pb = b.payloads;
  std::ranges::sort(pa);
  std::ranges::sort(pb);
  if (pa == pb) return std::nullopt;
  const SchemaResult& sa = a.schema();
  const SchemaResult& sb = b.schema();
  // One message type or service in the pair is enough to rule out the comparison with an empty
  // declaration. The service rules in `compare` are stricter and need a service on both sides.
  const bool msg = a.is_message_type || b.is_message_type || a.is_service || b.is_service;
  const bool service = a.is_service && b.is_service;
  const auto none = [](const SchemaResult& r) { return !r && r.error() == SchemaError::NoFields; };
  if (sa && sb) return compare(*sa, *sb, args, service);
  // An operation that gained or lost its first payload is compared with an empty declaration.
  if (none(sa) && sb && !msg) return compare(empty_like(*sb), *sb, args, service);
  if (sa && none(sb) && !msg) return compare(*sa, empty_like(*sa), args, service);
  const auto conflicting = [](const SchemaResult& r) { return !r && r.error() == SchemaError::Conflicting; };
  // The first matching reason wins, with missing fields tested before conflicts. If the old side
  // has no fields and the new one conflicts, the note is "before_no_fields". What reaches the last
  // line failed for another reason than these.
  if (none(sa)) return Compared(std::string_view("before_no_fields"));
  if (none(sb)) return Compared(std::string_view("after_no_fields"));
  if (conflicting(sa) || conflicting(sb)) return Compared(std::string_view("conflicting_fields"));
  return Compared(std::string_view("unparsable_fields"));
}

constexpr std::string_view GRPC_PREFIX = "grpc:";

// GRPC_SERVICE nodes that carry their rpcs (a SCHEMA_FIELDS cell), whose
// qualified name their repository records.
Holders service_holders(const MergedGraph& graph) {
  Holders out;
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      const auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end() || kind->second != vesk_core::node_kind::GRPC_SERVICE) continue;
      const auto qname = repo.nav.qnames.find(node.id);
      if (qname == repo.nav.qnames.end()) continue;
      Holder h;
      // Equal payload texts are kept once and byte payloads are skipped.
      for (const vesk_core::Cell& c : node.cells)
        if (c.kind == vesk_core::cell_type::SCHEMA_FIELDS && c.payload.kind != vesk_core::PayloadKind::Bytes &&
            std::ranges::find(h.payloads, c.payload.data) == h.payloads.end())
          h.payloads.push_back(c.payload.data);
      // A service without a usable payload has nothing to compare and does not become a holder, so
      // it cannot show up as added or removed either.
      if (h.payloads.empty()) continue;
      h.qname = qname->second;
      h.repo_id = repo.repo;
      h.is_service = true;
      // `try_emplace` keeps the first holder when the same node id turns up in more than one
      // repository.
      out.try_emplace(node.id, std::move(h));
    }
  }
  return out;
}

// Lower ranks sort first: breaking rows, then unknown ones, then everything else.
int status_rank(std::string_view s) { return s == "breaking" ? 0 : s == "unknown" ? 1 : 2; }

const std::string* qname_or_null(const std::optional<FieldSide>& s) { return s ? &s->qname : nullptr; }

// A missing side sorts before a present one, and two missing sides are equal. The test on line
// with `nullptr` must give false for two missing sides, as the sort needs a strict order.
bool side_less(const std::optional<FieldSide>& a, const std::optional<FieldSide>& b) {
  const std::string* x = qname_or_null(a);
  const std::string* y = qname_or_null(b);
  if (x == nullptr || y == nullptr) return x == nullptr && y != nullptr;
  return *x < *y;
}

}  // namespace

// The match is exact, so "Full" is refused. The public entry points call this before any graph is
// built, because `avro_evolution` would quietly take an unknown word as "full".
std::expected<void, std::string> check_mode(std::string_view avro) {
  if (avro == "backward" || avro == "forward" || avro == "full") return {};
  return std::unexpected(fmt::format("unknown avro mode `{}`: expected one of backward, forward, full", avro));
}

void SchemaChange::write(Writer& w) const {
  w.begin_object().field("kind", kind).field("key", key).field("format", format);
  // An added contract has no `before` and a removed one no `after`; the missing side is written as
  // null so that the keys stay the same for every row.
  w.field_or_null("before", before).field_or_null("after", after);
  w.field("status", status).field("change", change).field("tier", tier);
  write_note_and_changes(w, note, changes, left_out);
  w.end_object();
}

void OrphanedClient::write(Writer& w) const {
  w.begin_object().field("client_qname", client_qname).field_or_null("file", file).field_or_null("line", line);
  w.field("category", category).field("target_qname", target_qname).field("reason", reason).field("tier", tier);
  w.end_object();
}

void ContractBreaks::write(Writer& w) const {
  w.begin_object().field("base", base).key("schemas").begin_array();
  for (const SchemaChange& s : schemas) s.write(w);
  w.end_array().key("orphaned_clients").begin_array();
  for (const OrphanedClient& o : orphaned_clients) o.write(w);
  // This number counts breaking rows and orphaned clients together, so it can be larger than the
  // number of breaking entries in `schemas`.
  w.end_array().field("breaking", breaking).list("base_parse_errors", base_parse_errors);
  w.field_or_null("absence", absence).end_object();
}

// Besides message types, only contracts whose source is "openapi" or "asyncapi" stay; a "pact"
// interaction, for example, is dropped. Services are put in after the filter, which therefore does
// not touch them, and they replace a holder already stored under the same id.
Holders contract_holders(const MergedGraph& graph) {
  Holders holders = collect_holders(graph);
  std::erase_if(holders, [](const auto& entry) {
    const Holder& h = entry.second;
    if (h.is_message_type) return false;
    const auto source = h.contract_text("source");
    return !(source == std::optional<std::string_view>("openapi") || source == std::optional<std::string_view>("asyncapi"));
  });
  // A protobuf service is a contract too: its rpcs are what callers rely on.
  for (auto& [id, h] : service_holders(graph)) holders.insert_or_assign(id, std::move(h));
  return holders;
}

// The key is what a reader sees and what rows are sorted by; pairing works on node ids instead. A
// method "get" with path "/pets" gives "GET /pets", action "publish" on channel "orders" gives
// "publish orders", and "grpc:shop.Cart" gives "shop.Cart". A contract without enough text falls
// back to its qualified name.
std::string key_of(const Holder& h) {
  if (h.is_service) return h.qname.starts_with(GRPC_PREFIX) ? h.qname.substr(GRPC_PREFIX.size()) : h.qname;
  if (h.is_message_type) return std::string(message_key(h.qname));
  if (!h.contract) return h.qname;
  const auto method = h.contract_text("method");
  const auto path = h.contract_text("path");
  if (method && path) {
    return vesk_code_domain::path_text::ascii_upper(*method) + " " + std::string(*path);
  }
  const auto action = h.contract_text("action");
  const auto channel = h.contract_text("channel");
  if (action && channel) return std::string(*action) + " " + std::string(trim_slashes(*channel));
  if (channel) return std::string(trim_slashes(*channel));
  return h.qname;
}

// Each new id is given to at most one old id, and `claimed` keeps that rule. Recorded moves get
// their targets in a first pass, before any id is matched with itself. With old ids 1 and 2, new
// id 1 and a move from 2 to 1, the result is the moved pair 2 to 1, and the old 1 is removed.
Pairing pair(std::span<const NodeId> before, std::span<const NodeId> after, const Moves& moves) {
  const std::set<NodeId> news(after.begin(), after.end());
  std::set<NodeId> claimed;
  std::map<NodeId, NodeId> recorded;
  for (const NodeId k : before) {
    const auto m = moves.find(k);
    // A move counts only if its target is among the new contracts. When two old ids move to one
    // target, the first in `before` gets it and the other is handled as if it had no move.
    if (m != moves.end() && news.contains(m->second) && claimed.insert(m->second).second) recorded[k] = m->second;
  }
  Pairing out;
  for (const NodeId k : before) {
    if (const auto r = recorded.find(k); r != recorded.end()) {
      out.pairs.push_back({k, r->second, true});
    } else if (news.contains(k) && claimed.insert(k).second) {
      out.pairs.push_back({k, k, false});
    } else {
      out.removed.push_back(k);
    }
  }
  // Going through the set instead of `after` gives the added ids in ascending order and without
  // repeats.
  for (const NodeId n : news)
    if (!claimed.contains(n)) out.added.push_back(n);
  return out;
}

// The mode in `args` must have passed `check_mode` already, since it is not tested here.
ContractBreaks breaks_of(std::string_view base, const MergedGraph& before, const MergedGraph& after,
                         const GraphDelta& delta, const BreaksArgs& args) {
  // 3. Holders of both sides, one locator each, the moves, the pairing.
  const Holders old_holders = contract_holders(before);
  const Holders new_holders = contract_holders(after);
  // The side memos keep pointers to the locator and the holders, so both are declared before them
  // and outlive them.
  const answers::Locator before_at(before), after_at(after);
  SideMemo old_sides(before_at, old_holders), new_sides(after_at, new_holders);
  Moves moves;
  for (const auto& [from, to] : delta.nodes_moved) moves.emplace(from, to);
  std::vector<NodeId> old_ids, new_ids;
  for (const auto& [id, _] : old_holders) old_ids.push_back(id);
  for (const auto& [id, _] : new_holders) new_ids.push_back(id);
  const Pairing pairing = pair(old_ids, new_ids, moves);

  // 4-7. Rows: changed pairs, then removed and added contracts.
  ContractBreaks out;
  out.base = std::string(base);
  std::vector<SchemaChange>& rows = out.schemas;
  for (const Pairing::Pair& p : pairing.pairs) {
    const Holder& a = old_holders.at(p.before);
    const Holder& b = new_holders.at(p.after);
    std::optional<Compared> compared = judge_pair(a, b, args);
    // Unchanged payloads give no row, even if the contract moved. The pair still counts in
    // `pairs`.
    if (!compared) continue;
    SchemaChange row;
    if (const auto* note = std::get_if<std::string_view>(&*compared)) {
      row.status = "unknown";
      row.note = *note;
    } else {
      Diff& diff = std::get<Diff>(*compared);
      // This is read while `diff` is whole, because its changes are moved into the row further
      // down.
      const bool unreserved = diff.has_rule("field_removed_unreserved");
      // A break that was found stands even if part of the schema was cut, so it is tested before
      // truncation. The note has room for one reason, and "truncated" takes precedence over the
      // unreserved field.
      if (diff.any_breaking()) {
        row.status = "breaking";
        if (diff.truncated)
          row.note = "truncated";
        else if (unreserved)
          row.note = "field_removed_unreserved";
      } else if (diff.truncated) {
        // Without a break in the visible part, a cut schema cannot be called compatible, because
        // the break may lie past the cut.
        row.status = "unknown";
        row.note = "truncated";
      } else if (diff.changes.empty()) {
        // The payload texts differed but no rule found a change, so there is nothing to list.
        continue;
      } else {
        row.status = diff.any_unknown() ? "unknown" : "compatible";
        if (unreserved) row.note = "field_removed_unreserved";
      }
      // Only a truncated row tells how many entries were left out, and the count needs `diff`
      // before its changes are moved away.
      if (row.note == "truncated") row.left_out = left_out(diff, a.schema(), b.schema());
      row.changes = std::move(diff.changes);
    }
    // Kind and key come from the new side, so a moved contract is listed under its present name.
    // The format falls back to the old side when the new one has none.
    row.kind = kind_of(b);
    row.key = key_of(b);
    row.format = b.format();
    if (row.format.empty()) row.format = a.format();
    row.before = old_sides.side(p.before);
    row.after = new_sides.side(p.after);
    row.change = p.moved ? "moved" : "modified";
    // A pair with the same id on both sides is a fact, while a moved pair rests on the recorded
    // move and is marked as derived.
    row.tier = p.moved ? "derived" : "fact";
    rows.push_back(std::move(row));
  }
  // A removed contract is breaking without looking at its fields, since nothing is left for its
  // callers. An added one is compatible for the opposite reason.
  for (const NodeId id : pairing.removed) {
    const Holder& h = old_holders.at(id);
    rows.push_back(SchemaChange{kind_of(h), key_of(h), h.format(), old_sides.side(id), std::nullopt, "breaking",
                                "removed", "fact", std::nullopt, {}});
  }
  for (const NodeId id : pairing.added) {
    const Holder& h = new_holders.at(id);
    rows.push_back(SchemaChange{kind_of(h), key_of(h), h.format(), std::nullopt, new_sides.side(id), "compatible",
                                "added", "fact", std::nullopt, {}});
  }

  // 8. Order.
  std::ranges::stable_sort(rows, [](const SchemaChange& x, const SchemaChange& y) {
    const auto head = [](const SchemaChange& s) { return std::tuple(status_rank(s.status), s.kind, std::string_view(s.key), s.change); };
    if (head(x) != head(y)) return head(x) < head(y);
    // Testing both directions tells whether the old sides differ at all; only when they tie does
    // the new side decide. Rows that tie there too keep their order, as the sort is stable.
    if (side_less(x.before, y.before) || side_less(y.before, x.before)) return side_less(x.before, y.before);
    return side_less(x.after, y.after);
  });

  // 10. Orphaned clients.
  Orphans orphans = orphaned_clients(after, before_at, after_at, moves, delta);
  out.orphaned_clients = std::move(orphans.rows);

  // 11. Counts over every row, the line, then the breaking_only filter.
  const auto count = [&](auto pred) { return static_cast<std::uint64_t>(std::ranges::count_if(rows, pred)); };
  // The counts are taken before the filter, so the log line describes the whole comparison even
  // when `breaking_only` hides rows.
  const std::uint64_t breaking = count([](const SchemaChange& s) { return s.status == "breaking"; });
  const std::uint64_t compatible = count([](const SchemaChange& s) { return s.status == "compatible"; });
  const std::uint64_t unknown = count([](const SchemaChange& s) { return s.status == "unknown"; });
  const std::uint64_t removed = count([](const SchemaChange& s) { return s.change == "removed"; });
  const std::uint64_t added = count([](const SchemaChange& s) { return s.change == "added"; });
  const std::size_t pairs = pairing.pairs.size();
  const std::size_t row_count = rows.size();
  // Two breaking rows and one orphaned client give 3.
  out.breaking = breaking + out.orphaned_clients.size();
  vesk_core::diag::diag_line(fmt::format(
      "[contract-breaks] base={} pairs={} breaking={} compatible={} unknown={} removed={} added={} "
      "orphaned_clients={}",
      base, pairs, out.breaking, compatible, unknown, removed, added, out.orphaned_clients.size()));
  // `rows` refers to `out.schemas`, so this removes the rows from the answer itself.
  if (args.breaking_only) std::erase_if(rows, [](const SchemaChange& s) { return s.status != "breaking"; });

  // 12. Why nothing is listed.
  if (rows.empty() && out.orphaned_clients.empty()) {
    const auto plural = [](std::size_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; };
    // The three texts tell apart no contracts at all, contracts without a row, and rows that were
    // all filtered out. The last can only happen with `breaking_only`, because `row_count` was
    // taken before the filter.
    std::string note;
    if (old_holders.empty() && new_holders.empty() && orphans.removed_calls == 0)
      note = fmt::format(
          "no contract (OpenAPI / AsyncAPI op or message type) in either graph and no client edge removed vs {}", base);
    else if (row_count == 0)
      note = fmt::format(
          "{} contract {} vs {}, none with a changed declaration; no contract added or removed, and no client lost "
          "its provider",
          pairs, plural(pairs, "pair", "pairs"), base);
    else
      note = fmt::format("{} contract {} vs {}: {} compatible or unknown {} left out by breaking_only, and no client "
                         "lost its provider",
                         pairs, plural(pairs, "pair", "pairs"), base, row_count, plural(row_count, "row", "rows"));
    out.absence = absence::build(after, fmt::format("rev {}", base), absence::NO_MATCH, std::move(note),
                                 {"HTTP_CALLS", "GRPC_CALLS", "RPC_CALLS", "GRAPHQL_CALLS", "WS_CONNECTS"},
                                 std::nullopt);
    absence::log(*out.absence, "contract_breaks");
  }
  return out;
}

std::expected<ContractBreaks, std::string> contract_breaks_vs_rev(std::string_view repo, std::string_view base,
                                                                  const BreaksArgs& args) {
  // The mode is checked first, so a wrong word fails before the work of building two graphs.
  if (auto ok = check_mode(args.avro); !ok) return std::unexpected(std::move(ok.error()));
  auto delta = delta::graph_delta_vs_rev(repo, base);
  if (!delta) return std::unexpected(std::move(delta.error()));
  ContractBreaks out =
      breaks_of(delta->answer.base, delta->base_build.graph, delta->work_build.graph, delta->delta, args);
  // The parse errors reported are those of the base build; the ones of the working tree are not
  // passed on here.
  out.base_parse_errors = std::move(delta->base_build.parse_errors);
  return out;
}

std::expected<ContractBreaks, std::string> contract_breaks_vs_rev_with(std::string_view repo, std::string_view base,
                                                                       std::span<const std::string> with_repos,
                                                                       const BreaksArgs& args) {
  namespace stdfs = std::filesystem;
  // 1-3. The mode, the provider and the clients, each client once and never the provider again.
  if (with_repos.empty()) return contract_breaks_vs_rev(repo, base, args);
  if (auto ok = check_mode(args.avro); !ok) return std::unexpected(std::move(ok.error()));
  if (!vesk_core::fs::is_directory(stdfs::path(std::string(repo))))
    return std::unexpected(fmt::format("not a directory: {}", repo));
  std::error_code ec;
  // Canonical paths seen so far, with the provider's first, so that naming the provider again
  // among the clients adds nothing.
  std::vector<stdfs::path> seen;
  if (auto canon = stdfs::canonical(stdfs::path(std::string(repo)), ec); !ec) seen.push_back(std::move(canon));
  std::vector<std::string> clients;
  for (const std::string& entry : with_repos) {
    std::error_code e;
    const stdfs::path p(entry);
    if (!vesk_core::fs::is_directory(p)) return std::unexpected(fmt::format("not a directory: {}", entry));
    stdfs::path canon = stdfs::canonical(p, e);
    if (e) return std::unexpected(fmt::format("not a directory: {}", entry));
    // The comparison uses canonical paths, so "client" and "./client" are one client. The first
    // spelling is the one kept for the builds.
    if (std::ranges::find(seen, canon) != seen.end()) continue;
    seen.push_back(std::move(canon));
    clients.push_back(entry);
  }
  // `clients` is the number of names given, repeats and the provider included, while `built_twice`
  // is the number of distinct clients. One client named twice plus the provider logs clients=3
  // built_twice=1.
  const auto clients_line = [&](std::size_t built) {
    vesk_core::diag::diag_line(fmt::format("[contract-breaks] clients={} built_twice={}", with_repos.size(), built));
  };

  // 4. Only the provider itself was named.
  if (clients.empty()) {
    auto single = contract_breaks_vs_rev(repo, base, args);
    if (single) clients_line(0);
    return single;
  }

  // 5. Both sides beside the same clients, the working tree first.
  auto rev = history::resolve_rev(repo, base);
  if (!rev) return std::unexpected(std::move(rev.error()));
  // Only the first string of the provider's pair is replaced for the old build. The second stays
  // the repo path on both sides, and the client pairs are the same in both.
  std::vector<std::pair<std::string, std::string>> inputs{{std::string(repo), std::string(repo)}};
  for (const std::string& c : clients) inputs.emplace_back(c, c);
  auto work = assembly::generate_many_inner(inputs, true, assembly::GenerateOpts{});
  if (!work) return std::unexpected(std::move(work.error()));
  assembly::BuildResult old_side = [&]() -> assembly::BuildResult {
    auto tree = history::materialize_rev(repo, *rev);
    if (!tree) return std::unexpected(std::move(tree.error()));
    const std::string native = tree->dir.string();
    // The inputs are plain strings, so a path that would change when converted to UTF-8 is refused
    // here instead of being built under altered text.
    if (vesk_code_domain::path_text::lossy_utf8(native) != native)
      return std::unexpected(
          fmt::format("temp dir is not valid UTF-8: {}", vesk_code_domain::path_text::lossy(tree->dir)));
    auto at_rev = inputs;
    at_rev.front().first = native;
    return assembly::generate_many_inner(at_rev, true, assembly::GenerateOpts{});
  }();  // the scratch tree is removed here, on every path
  if (!old_side) return std::unexpected(std::move(old_side.error()));
  const auto renames = history::declared_renames(repo, *rev);
  const delta::LocatedDelta located = delta::locate_delta(old_side->graph, work->graph, renames);
  // The answer names the resolved revision, not the text the caller passed as `base`. The parse
  // errors are moved out only after the graphs have been compared.
  ContractBreaks out = breaks_of(rev->rev, old_side->graph, work->graph, located.delta, args);
  out.base_parse_errors = std::move(old_side->parse_errors);
  clients_line(clients.size());
  return out;
}

}  // namespace vesk_engine::contracts
