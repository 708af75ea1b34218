// Contract holders, their declared fields and the change list.
#include "vesk/engine/contracts/contract_schema.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::contracts {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_core::json_dom::Value;

// The prefix message_key looks for before it drops this part and the segment after it.
constexpr std::string_view MESSAGE_PREFIX = "message:";

// Returns a pointer into `object`, or nullptr when it is not an object or lacks the key. The loop
// runs to the end on purpose: with a repeated key the last value counts.
const Value* member(const Value& object, std::string_view key) {
  if (object.kind != Value::Kind::Object) return nullptr;
  const Value* found = nullptr;
  for (const auto& [k, v] : object.members)
    if (k == key) found = &v;
  return found;
}

// Letters and digits by the Unicode properties, ".", ":" and "_".
bool is_type_name(std::string_view text) {
  namespace uc = vesk_code_domain::unicode_case;
  for (std::size_t i = 0; i < text.size();) {
    const uc::Decoded d = uc::decode(text, i);
    const char32_t cp = d.cp;
    const bool ok = d.valid && (cp == '.' || cp == ':' || cp == '_' || uc::is_alphabetic(cp) || uc::is_numeric(cp));
    if (!ok) return false;
    // Steps at least one byte, so a zero decode length cannot stall the loop.
    i += d.len == 0 ? 1 : d.len;
  }
  return true;
}

}  // namespace

void FieldChange::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("section", section).field("field", field).field("change", change);
  w.field_or_null("producer", producer).field_or_null("consumer", consumer);
  w.field("rule", rule).field("breaking", breaking).end_object();
}

// Writes members only, so the caller must have an object open. Without a count the "left_out" key
// is omitted, whereas a missing note is still written as null.
void write_note_and_changes(vesk_core::json::Writer& w, std::optional<std::string_view> note,
                            std::span<const FieldChange> changes, std::optional<std::uint64_t> left_out) {
  w.field_or_null("note", note);
  if (left_out) w.field("left_out", *left_out);
  w.list("changes", changes);
}

// Adds the larger of the two cut counts, not their sum, and a schema that failed to read counts as
// 0. With 2 changes left out of the diff and cuts of 5 and 3, the result is 7.
std::uint64_t left_out(const Diff& diff, const SchemaResult& a, const SchemaResult& b) {
  const std::uint64_t ca = a ? a->cut_count : 0, cb = b ? b->cut_count : 0;
  return diff.left_out + std::max(ca, cb);
}

void Diff::push(std::string_view section, std::string_view field, std::string_view change,
                std::optional<std::string_view> producer, std::optional<std::string_view> consumer,
                std::string_view rule, bool breaking) {
  FieldChange c;
  c.section = std::string(section);
  c.field = std::string(field);
  c.change = change;
  if (producer) c.producer = std::string(*producer);
  if (consumer) c.consumer = std::string(*consumer);
  c.rule = rule;
  c.breaking = breaking;
  changes.push_back(std::move(c));
}

bool Diff::any_breaking() const {
  return std::ranges::any_of(changes, [](const FieldChange& c) { return c.breaking; });
}
// Looks at the change text, not at the rule or the breaking flag.
bool Diff::any_unknown() const {
  return std::ranges::any_of(changes, [](const FieldChange& c) { return c.change == "unknown"; });
}
bool Diff::has_rule(std::string_view rule) const {
  return std::ranges::any_of(changes, [&](const FieldChange& c) { return c.rule == rule; });
}

// Reduces a diff to section, field, rule and breaking flag. Sorting makes two diffs with the same
// changes in another order give the same signature; the change word and both sides' values take no
// part.
std::vector<SignatureItem> signature(const Diff& diff) {
  std::vector<SignatureItem> out;
  out.reserve(diff.changes.size() + 1);
  for (const FieldChange& c : diff.changes) out.emplace_back(c.section, c.field, c.rule, c.breaking);
  std::ranges::sort(out);
  // Appended after the sort so it stays last. An empty diff therefore still yields one item, and a
  // truncated diff never equals a complete one.
  out.emplace_back("", "", diff.truncated ? "truncated" : "", false);
  return out;
}

// Only a string "name" is required. Any other member that is missing or of the wrong kind leaves
// the field at its default instead of failing the parse.
std::optional<Field> Field::parse(const Value& v) {
  const auto name = string_member(v, "name");
  if (!name) return std::nullopt;
  Field f;
  f.name = std::string(*name);
  if (auto type = string_member(v, "type")) f.type = std::string(*type);
  // A negative number is not taken here; parse_schema adds it afterwards for enum values.
  if (const Value* n = member(v, "number"); n != nullptr && n->kind == Value::Kind::Unsigned) f.number = n->u;
  f.repeated = string_member(v, "label") == std::optional<std::string_view>("repeated");
  if (const Value* r = member(v, "required"); r != nullptr && r->kind == Value::Kind::Bool) f.required = r->boolean;
  if (const Value* d = member(v, "default"); d != nullptr && d->kind == Value::Kind::Bool) f.has_default = d->boolean;
  return f;
}

// The span points into this schema's sections, so it must not outlive them. A missing section and
// an empty one look the same to the caller.
std::span<const Field> Schema::fields_of(std::string_view section) const {
  const auto it = sections.find(std::string(section));
  if (it == sections.end()) return {};
  return it->second;
}

// Needs an object with a string "format". Apart from the three keys handled by name, each member
// holding an array becomes a section named by its key, so new sections need no change here.
SchemaResult parse_schema(std::string_view payload) {
  auto parsed = vesk_core::json_dom::parse(payload);
  if (!parsed || parsed->kind != Value::Kind::Object) return std::unexpected(SchemaError::Unparsable);
  const auto format = string_member(*parsed, "format");
  if (!format) return std::unexpected(SchemaError::Unparsable);
  Schema s;
  s.format = std::string(*format);
  for (const auto& [key, value] : parsed->members) {
    if (key == "reserved") {
      // Cleared first so that a repeated "reserved" key replaces the earlier list instead of
      // adding to it. If the later value is no array, the list ends up empty.
      s.reserved.clear();
      if (value.kind != Value::Kind::Array) continue;
      for (const Value& e : value.items)
        if (e.kind == Value::Kind::String) s.reserved.push_back(e.text);
    } else if (key == "truncated") {
      s.truncated = value.kind == Value::Kind::Bool && value.boolean;
    } else if (key == "cut_count") {
      if (value.kind == Value::Kind::Unsigned) s.cut_count = value.u;
    } else if (value.kind == Value::Kind::Array) {
      std::vector<Field> fields;
      for (const Value& e : value.items) {
        auto f = Field::parse(e);
        if (!f) continue;
        // An enum value's number may be negative; a field number never is.
        if (const Value* n = member(e, "number"); key == "values" && n != nullptr && n->kind == Value::Kind::Negative) {
          // strtoll reports overflow through errno and never resets it, so an old value would be
          // taken for a failure. A number out of range leaves the field without one.
          errno = 0;
          const long long number = std::strtoll(n->text.c_str(), nullptr, 10);
          // Held in two's complement: -1 is stored as 18446744073709551615, and a cast back to
          // int64 gives -1 again.
          if (errno == 0) f->number = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
        }
        fields.push_back(std::move(*f));
      }
      s.sections[key] = std::move(fields);  // a repeated key: the later array stands
    } else {
      // A later value that is no array cancels an earlier array under the same key, in line with
      // the last value winning.
      s.sections.erase(key);
    }
  }
  return s;
}

// Reads the payload on the first call and keeps the result, so payloads must be complete by then;
// one added later is not seen. Since collect_holders stores distinct texts only, more than one
// payload means the sources disagree.
const SchemaResult& Holder::schema() const {
  if (!read_schema) {
    if (payloads.empty()) {
      read_schema.emplace(std::unexpected(SchemaError::NoFields));
    } else if (payloads.size() > 1) {
      read_schema.emplace(std::unexpected(SchemaError::Conflicting));
    } else {
      read_schema.emplace(parse_schema(payloads.front()));
    }
  }
  return *read_schema;
}

// Falls back from the parsed schema's format to the contract's "source" text, then to an empty
// string.
std::string Holder::format() const {
  if (const SchemaResult& s = schema()) return s->format;
  if (auto source = contract_text("source")) return std::string(*source);
  return {};
}

std::optional<std::string_view> Holder::contract_text(std::string_view key) const {
  if (!contract) return std::nullopt;
  return string_member(*contract, key);
}

// The view points into `object`, which must outlive it.
std::optional<std::string_view> string_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || v->kind != Value::Kind::String) return std::nullopt;
  return v->text;
}

// A node id found in several repositories gives one holder: name, repository and kind come from
// the first, the contract from the first that has one, and payload texts are gathered from all. A
// doc section is kept only with a contract, a message type even without.
Holders collect_holders(const MergedGraph& graph) {
  Holders out;
  for (const auto& repo : graph.repos) {
    if (repo.nodes.empty() || repo.nav.kinds.empty()) continue;
    for (const vesk_core::Node& node : repo.nodes) {
      // 2. The kind decides what the node may be.
      const auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end()) continue;
      const bool message = kind->second == nk::MESSAGE_TYPE;
      if (!message && kind->second != nk::DOC_SECTION) continue;
      // 3-4. Only the first text ORIGIN cell is looked at.
      std::optional<Value> contract;
      for (const vesk_core::Cell& c : node.cells) {
        if (c.kind != ct::ORIGIN || c.payload.kind == vesk_core::PayloadKind::Bytes) continue;
        // A cheap text test that spares parsing for most cells; the "provenance" check below
        // decides.
        if (c.payload.data.find("\"contract\"") != std::string::npos) {
          auto v = vesk_core::json_dom::parse(c.payload.data);
          if (v && string_member(*v, "provenance") == std::optional<std::string_view>("contract"))
            contract = std::move(*v);
        }
        break;
      }
      if (!message && !contract) continue;
      // 5-7.
      const auto qname = repo.nav.qnames.find(node.id);
      if (qname == repo.nav.qnames.end()) continue;
      auto [it, fresh] = out.try_emplace(node.id);
      Holder& h = it->second;
      if (fresh) {
        h.qname = qname->second;
        h.repo_id = repo.repo;
        h.is_message_type = message;
      }
      if (!h.contract && contract) h.contract = std::move(contract);
      // 8. Distinct payload texts, first met first.
      for (const vesk_core::Cell& c : node.cells) {
        if (c.kind != ct::SCHEMA_FIELDS || c.payload.kind == vesk_core::PayloadKind::Bytes) continue;
        // Texts are compared byte for byte. The same fields in another key order count as a second
        // payload and make Holder::schema report a conflict.
        if (std::ranges::find(h.payloads, c.payload.data) == h.payloads.end()) h.payloads.push_back(c.payload.data);
      }
    }
  }
  return out;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Turns "message:kafka:shop.Order" into "shop.Order". A name without the prefix, or without a
// second colon, comes back whole.
std::string_view message_key(std::string_view qname) {
  if (!qname.starts_with(MESSAGE_PREFIX)) return qname;
  const auto colon = qname.find(':', MESSAGE_PREFIX.size());
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// "shop.Order" gives "Order"; a name that ends in a separator gives an empty text.
std::string_view last_segment(std::string_view name) {
  const auto cut = name.find_last_of(".:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Types are filed under repository and last segment, so "a.Order" and "b.Order" in one repository
// share an entry with two ids, which resolve_type reports as ambiguous.
TypeIndex type_index(const Holders& holders) {
  TypeIndex index;
  for (const auto& [id, h] : holders)
    if (h.is_message_type) index[{h.repo_id, std::string(last_segment(message_key(h.qname)))}].push_back(id);
  return index;
}

// Composite text such as "array<Order>" fails is_type_name and is not looked up. Only the last
// segment is searched, so a qualifier in `declared` does not narrow the choice between types of
// the same short name.
TypeLookup resolve_type(const TypeIndex& index, RepoId repo, const std::optional<std::string>& declared) {
  if (!declared || declared->empty() || !is_type_name(*declared)) return {};
  const auto it = index.find({repo, std::string(last_segment(*declared))});
  if (it == index.end() || it->second.empty()) return {};
  if (it->second.size() > 1) return {TypeLookup::Kind::Ambiguous, {}};
  return {TypeLookup::Kind::Found, it->second.front()};
}

}  // namespace vesk_engine::contracts
