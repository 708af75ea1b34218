/*
 * Checks JSON entries that come from outside, folds them into the entry array a cell stores, and
 * reads stored constraint entries back as typed rules. An entry is identified by its `source` and
 * `id` together. Text goes through `parse_json` and then `validate_entry` before a merge, because
 * the merge itself validates nothing. Each rewritten payload leaves through `entries_payload`,
 * which sorts entries and member names so that the input order of either does not show in the
 * stored text. The writing side explains what is wrong with an entry, while the reading side drops
 * an entry it cannot use.
 */
#include "vesk/code_domain/external_inputs.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain::external_inputs {
namespace {

using Kind = Json::Kind;
using vesk_core::CellPayload;
using vesk_core::PayloadKind;

constexpr std::size_t kMaxIdChars = 128;
constexpr std::size_t kMaxConvChars = 4096;

// Gives null for a value that is not an object, so callers need not check the kind first. The
// pointer leads into `obj` and is good only while `obj` stays alive and unchanged.
const Json* member(const Json& obj, std::string_view key) {
  if (obj.kind != Kind::Object) return nullptr;
  for (const auto& [k, v] : obj.members)
    if (k == key) return &v;
  return nullptr;
}

// An explicit null counts as absent here, so `"strict": null` and no `strict` at all are treated
// alike.
const Json* present(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->kind != Kind::Null ? v : nullptr;
}

bool is_blank(std::string_view t) { return unicode_ws::trim(t).empty(); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string must_be_string(std::string_view key) { return fmt::format("`{}` must be a string", key); }

// Present, a string and not blank; a present value of another type is an error.
std::expected<bool, std::string> has_text(const Json& obj, std::string_view key) {
  // There are three outcomes: an error for a wrong type, false for absent, null or blank, and true
  // for usable text.
  auto f = string_field(obj, key);
  if (!f) return std::unexpected(f.error());
  return *f && !is_blank(**f);
}

// A trimmed, non-blank text, or none (wrong type, absent or blank).
std::optional<std::string> text_field(const Json& obj, std::string_view key) {
  // Unlike `has_text`, this folds a wrong type into "none", which suits the reading side, where no
  // message is reported.
  auto f = string_field(obj, key);
  if (!f || !*f || is_blank(**f)) return std::nullopt;
  return std::string(unicode_ws::trim(**f));
}

bool is_edge_category(std::string_view name) {
  const auto& names = vesk_core::edge_category::NAMES;
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::uint32_t> rank_of(const Json* v) {
  // The bound is tested before the cast, which would otherwise wrap: 4294967296 would turn into
  // rank 0.
  if (!v || v->kind != Kind::Unsigned || v->u > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v->u);
}

std::expected<void, std::string> validate_constraint(const Json& e) {
  static constexpr std::array<std::string_view, 6> kKinds = {"forbid_edge", "no_cycle",  "invariant",
                                                             "allow",       "component", "layer"};
  auto kind_field = string_field(e, "kind");
  if (!kind_field) return std::unexpected(kind_field.error());
  // A missing or null `kind` becomes the empty string, which is not in the table, so it gets the
  // same error as an unknown kind.
  const std::string_view kind = kind_field->value_or("");
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end())
    return std::unexpected(fmt::format(
        "`kind` {} is not one of forbid_edge | no_cycle | invariant | allow | component | layer",
        vesk_config::quoted_form(kind)));
  // A wrong type is reported with the message from `has_text`; `message` is used only when the
  // field is absent, null or blank.
  auto need = [&](std::string_view key, const std::string& message) -> std::expected<void, std::string> {
    auto ok = has_text(e, key);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(message);
    return {};
  };
  if (kind == "forbid_edge" || kind == "allow") {
    const std::string msg = fmt::format("kind {} needs `from` and `to`", kind);
    if (auto r = need("from", msg); !r) return r;
    if (auto r = need("to", msg); !r) return r;
  } else if (kind == "invariant") {
    if (auto r = need("text", "kind invariant needs `text`"); !r) return r;
  } else if (kind == "component") {
    if (auto r = need("name", fmt::format("kind {} needs `name`", kind)); !r) return r;
    if (!string_list(e, "paths"))
      return std::unexpected("kind component needs `paths`: a non-empty array of non-empty strings");
  } else if (kind == "layer") {
    if (auto r = need("name", fmt::format("kind {} needs `name`", kind)); !r) return r;
    // `member` is enough here, since `rank_of` refuses a null value as well as a missing one.
    if (!rank_of(member(e, "rank"))) return std::unexpected("kind layer needs `rank`: an integer 0..=4294967295");
    if (!string_list(e, "components"))
      return std::unexpected("kind layer needs `components`: a non-empty array of non-empty strings");
    if (const Json* s = present(e, "strict"); s && s->kind != Kind::Bool)
      return std::unexpected("`strict` must be a bool");
  }
  // Checked for every kind, although `constraint_rule` reads `scope` only for `no_cycle`.
  if (auto s = string_field(e, "scope"); !s) return std::unexpected(s.error());
  // An empty array passes. Each item must match a name in the core table exactly, and the
  // offending item is printed as compact JSON because it need not be a string.
  if (const Json* cats = present(e, "categories")) {
    if (cats->kind != Kind::Array) return std::unexpected("`categories` must be an array of edge category names");
    for (const Json& c : cats->items)
      if (c.kind != Kind::String || !is_edge_category(c.text))
        return std::unexpected(
            fmt::format("category {} is not an edge category name", vesk_core::json_dom::compact(c)));
  }
  return {};
}

std::expected<void, std::string> validate_decision(const Json& e) {
  if (auto s = string_field(e, "status"); !s) return std::unexpected(s.error());
  auto title = has_text(e, "title");
  if (!title) return std::unexpected(title.error());
  // A usable title settles it, and `text` is then not looked at. A blank title is no error in
  // itself; it falls through to `text`.
  if (*title) return {};
  auto text = has_text(e, "text");
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected("a DECISION needs `title` or `text`");
  return {};
}

std::expected<void, std::string> validate_conv(const Json& e) {
  auto text = string_field(e, "text");
  if (!text) return std::unexpected(text.error());
  const std::string_view t = text->value_or("");
  // The count is taken before trimming, so surrounding white space uses up the limit: 4096
  // characters pass and 4097 do not. Blank text is refused whatever its length.
  const std::size_t n = unicode_case::char_count(t);
  if (n > kMaxConvChars || is_blank(t))
    return std::unexpected(fmt::format("`text` must be 1..={} chars (got {})", kMaxConvChars, n));
  for (std::string_view key : {"by", "at"})
    if (auto s = string_field(e, key); !s) return std::unexpected(s.error());
  return {};
}

// Gives none for a payload that is not JSON, does not parse, repeats a field or is not an array.
// An empty array is still a valid result, and callers rely on that difference: `EntryMerge::from`
// fails on none, `remove_entry` hands the payload back, and `parse_constraints` yields no rules.
std::optional<std::vector<Json>> entry_array(const CellPayload& p) {
  if (p.kind != PayloadKind::Json) return std::nullopt;
  auto v = parse_json(p.data);
  if (!v || v->kind != Kind::Array) return std::nullopt;
  return std::move(v->items);
}

// Orders by source first and by id within the same source.
bool key_less(const Json& a, const Json& b) { return entry_key(a) < entry_key(b); }

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  auto v = vesk_core::json_dom::parse(text);
  if (!v) return v;
  // Repeated fields are refused because `member` returns the first match, so a second value under
  // the same name would be silently ignored by every lookup here.
  if (auto k = vesk_core::json_dom::repeated_key(*v))
    return std::unexpected(fmt::format("duplicate field `{}`", *k));
  return v;
}

// Checks what all entries share, `source` and `id`, before the rules of the cell type, so an entry
// with several mistakes reports the shared ones first. Nothing in the entry is changed.
std::expected<void, std::string> validate_entry(vesk_core::CellTypeId cell_type, const Json& e) {
  if (e.kind != Kind::Object) return std::unexpected("entry must be a JSON object");

  auto source = string_field(e, "source");
  if (!source) return std::unexpected(source.error());
  // The comparison is exact, with no trimming or case folding, so `API` is refused.
  if (!*source || (**source != "api" && **source != "overlay" && **source != "adr")) {
    const std::string slot = *source ? fmt::format("Some({})", vesk_config::quoted_form(**source)) : "None";
    return std::unexpected(fmt::format("`source` {} is not one of api | overlay | adr", slot));
  }

  auto id = string_field(e, "id");
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected("`id` is required");
  const std::string_view idt = **id;
  std::size_t chars = 0;
  bool control = false;
  // Each decoding step counts as one character, including an invalid sequence, and only valid code
  // points are tested for being controls. The loop advances by the decoded length, so the limit is
  // on characters and not bytes: 128 pass, 129 do not.
  for (std::size_t i = 0; i < idt.size();) {
    const auto d = unicode_case::decode(idt, i);
    control = control || (d.valid && is_control(d.cp));
    i += d.len;
    ++chars;
  }
  if (chars < 1 || chars > kMaxIdChars || control)
    return std::unexpected(fmt::format("`id` {} must be 1..={} chars with no control chars",
                                       vesk_config::quoted_form(idt), kMaxIdChars));

  namespace ct = vesk_core::cell_type;
  if (cell_type == ct::CONSTRAINT) return validate_constraint(e);
  if (cell_type == ct::DECISION) return validate_decision(e);
  if (cell_type == ct::CONV) return validate_conv(e);
  if (cell_type == ct::VECTOR) return std::unexpected("VECTOR takes a vector payload, not an entry");
  return std::unexpected(fmt::format("cell type {} takes no external entries", cell_type.value));
}

// The form for a single entry. For several, one `EntryMerge` reads the existing array and writes
// the result just once.
std::expected<CellPayload, std::string> merge_entry(const CellPayload* existing, const Json& entry) {
  auto merge = EntryMerge::from(existing);
  if (!merge) return std::unexpected(std::move(merge.error()));
  merge->add(entry);
  return std::move(*merge).payload();
}

std::expected<EntryMerge, std::string> EntryMerge::from(const CellPayload* existing) {
  EntryMerge m;
  // A null pointer means there is no cell yet, and the merge starts empty. A cell that holds
  // something else is an error, so its content is not overwritten.
  if (existing) {
    auto items = entry_array(*existing);
    if (!items) return std::unexpected("the existing cell is not an entry array");
    m.existing_ = std::move(*items);
  }
  return m;
}

// Stores a canonical copy with the top-level `status` in lower case, so `Accepted` is kept as
// `accepted`. The caller's entry is left untouched, and nothing is validated here.
void EntryMerge::add(const Json& entry) {
  Json e = canonical(entry);
  if (e.kind == Kind::Object)
    for (auto& [k, v] : e.members)
      if (k == "status" && v.kind == Kind::String) {
        v.text = unicode_case::to_lower(v.text);
        break;
      }
  // Both views point into `e`, so the key has to own copies of them before `e` is moved away. The
  // size passed is the slot a new key will take; for a known key it is ignored and `at` keeps the
  // old slot. Adding A, B and A again leaves two entries, with the second A in slot 0.
  const auto [source, id] = entry_key(e);
  auto [at, fresh] = keys_.try_emplace(std::pair{std::string(source), std::string(id)}, added_.size());
  // A repeated key replaces the earlier entry; where it stood among entries of
  // other keys makes no difference once they are sorted by key.
  if (fresh)
    added_.push_back(std::move(e));
  else
    added_[at->second] = std::move(e);
}

// Consumes the object: both lists are moved out, so this can be called only once, on an rvalue,
// after the last `add`.
CellPayload EntryMerge::payload() && {
  // The existing entries of a key added are replaced, every one of them.
  std::erase_if(existing_, [&](const Json& x) {
    const auto [source, id] = entry_key(x);
    return keys_.contains(std::pair{source, id});
  });
  std::vector<Json> list = std::move(existing_);
  list.reserve(list.size() + added_.size());
  for (Json& e : added_) list.push_back(std::move(e));
  return entries_payload(std::move(list));
}

// None means that no entries are left, so there is no array to store. A payload that is not an
// entry array comes back unchanged. When no entry matches, the others are still rewritten in
// sorted, canonical form.
std::optional<CellPayload> remove_entry(const CellPayload& payload, std::string_view source, std::string_view id) {
  auto items = entry_array(payload);
  if (!items) return payload;
  const std::pair key{source, id};
  std::erase_if(*items, [&](const Json& x) { return entry_key(x) == key; });
  if (items->empty()) return std::nullopt;
  return entries_payload(std::move(*items));
}

CellPayload entries_payload(std::vector<Json> entries) {
  // `canonical` sorts the members of objects but leaves array items where they are, so entries
  // need this sort of their own. It is stable, so entries that share a key keep their relative
  // order.
  std::stable_sort(entries.begin(), entries.end(), key_less);
  Json arr;
  arr.kind = Kind::Array;
  arr.items = std::move(entries);
  return CellPayload::json(vesk_core::json_dom::compact(canonical(arr)));
}

// The views borrow from `entry` and must not outlive it. A field that is missing or not a string
// reads as empty, so all entries lacking both share one key.
std::pair<std::string_view, std::string_view> entry_key(const Json& entry) {
  auto text = [&](std::string_view key) -> std::string_view {
    const Json* v = member(entry, key);
    return v && v->kind == Kind::String ? std::string_view(v->text) : std::string_view();
  };
  return {text("source"), text("id")};
}

// Returns a copy with the members of each object, at any depth, sorted by name:
// `{"b":1,"a":[{"d":2,"c":3}]}` becomes `{"a":[{"c":3,"d":2}],"b":1}`. The walk uses its own stack
// instead of recursion.
Json canonical(const Json& value) {
  Json out = value;
  std::vector<Json*> stack{&out};
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    if (v->kind == Kind::Object) {
      // The sort must come before the children's addresses are pushed, since sorting moves the
      // members and would leave those pointers on the wrong values.
      std::stable_sort(v->members.begin(), v->members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [k, c] : v->members) stack.push_back(&c);
    } else if (v->kind == Kind::Array) {
      for (Json& c : v->items) stack.push_back(&c);
    }
  }
  return out;
}

// Keeps a wrong type (an error) apart from an absent or null field (an empty optional). The view
// borrows from `object`.
std::expected<std::optional<std::string_view>, std::string> string_field(const Json& object, std::string_view key) {
  const Json* v = present(object, key);
  if (!v) return std::optional<std::string_view>();
  if (v->kind != Kind::String) return std::unexpected(must_be_string(key));
  return std::optional<std::string_view>(v->text);
}

std::optional<std::vector<std::string>> string_list(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  // An empty list is refused just like a missing one, and below a single bad item refuses the
  // whole list: `[" a ","b"]` gives `a` and `b`, while `["a",""]` gives none.
  if (!v || v->kind != Kind::Array || v->items.empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->items.size());
  for (const Json& c : v->items) {
    if (c.kind != Kind::String || is_blank(c.text)) return std::nullopt;
    out.emplace_back(unicode_ws::trim(c.text));
  }
  return out;
}

// An entry that makes no rule is skipped without affecting the others, so one bad entry does not
// disable the rest of the cell.
std::vector<ConstraintRule> parse_constraints(const CellPayload& payload) {
  std::vector<ConstraintRule> rules;
  auto items = entry_array(payload);
  if (!items) return rules;
  for (const Json& e : *items)
    if (auto r = constraint_rule(e)) rules.push_back(std::move(*r));
  return rules;
}

// Reads the fields that `validate_constraint` checks, but any failure simply gives none. Category
// names are taken as they are, without a look at the core table.
std::optional<ConstraintRule> constraint_rule(const Json& e) {
  if (e.kind != Kind::Object) return std::nullopt;
  const Json* kind_v = member(e, "kind");
  if (!kind_v || kind_v->kind != Kind::String) return std::nullopt;
  const std::string_view kind = kind_v->text;

  std::optional<ConstraintKind> k;
  if (kind == "forbid_edge" || kind == "allow") {
    auto from = text_field(e, "from");
    if (!from) return std::nullopt;
    auto to = text_field(e, "to");
    if (!to) return std::nullopt;
    if (kind == "allow") k = Allow{std::move(*from), std::move(*to)};
    else k = ForbidEdge{std::move(*from), std::move(*to)};
  } else if (kind == "no_cycle") {
    // A `scope` of the wrong type drops the rule instead of being read as absent, which would
    // change what the rule covers.
    auto scope = string_field(e, "scope");
    if (!scope) return std::nullopt;
    k = NoCycle{*scope ? std::optional<std::string>(std::string(**scope)) : std::nullopt};
  } else if (kind == "invariant") {
    auto text = text_field(e, "text");
    if (!text) return std::nullopt;
    k = Invariant{std::move(*text)};
  } else if (kind == "component") {
    auto name = text_field(e, "name");
    if (!name) return std::nullopt;
    auto paths = string_list(e, "paths");
    if (!paths) return std::nullopt;
    k = Component{std::move(*name), std::move(*paths)};
  } else if (kind == "layer") {
    auto name = text_field(e, "name");
    if (!name) return std::nullopt;
    auto rank = rank_of(member(e, "rank"));
    if (!rank) return std::nullopt;
    auto comps = string_list(e, "components");
    if (!comps) return std::nullopt;
    bool strict = false;
    if (const Json* s = present(e, "strict")) {
      if (s->kind != Kind::Bool) return std::nullopt;
      strict = s->boolean;
    }
    k = Layer{std::move(*name), *rank, std::move(*comps), strict};
  } else {
    // With this return, `k` holds a value on every path that gets past the chain, as the
    // dereference at the end requires.
    return std::nullopt;
  }

  // Stays empty when `categories` is absent, null or an empty array; the three cannot be told
  // apart in the resulting rule.
  std::vector<std::string> categories;
  if (const Json* cats = present(e, "categories")) {
    if (cats->kind != Kind::Array) return std::nullopt;
    for (const Json& c : cats->items) {
      if (c.kind != Kind::String) return std::nullopt;
      categories.push_back(c.text);
    }
  }
  auto id = text_field(e, "id");
  if (!id) return std::nullopt;
  auto source = text_field(e, "source");
  if (!source) return std::nullopt;
  // `decl` is optional and kept untrimmed, whereas a missing or blank `id` or `source` drops the
  // rule.
  auto decl = string_field(e, "decl");
  if (!decl) return std::nullopt;
  return ConstraintRule{std::move(*id), std::move(*source),
                        *decl ? std::optional<std::string>(std::string(**decl)) : std::nullopt, std::move(*k),
                        std::move(categories)};
}

}  // namespace vesk_code_domain::external_inputs
