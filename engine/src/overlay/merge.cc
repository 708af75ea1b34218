// Merging a scanned candidate into the overlay file's text, proving that the
// result loads as expected, and taking one merged stanza out again.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include "toml_text.h"
#include "vesk/code_domain/config.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/engine/overlay/writer.h"

namespace vesk_engine::overlay {
namespace {

namespace vc = vesk_code_domain::vesk_config;
namespace ws = vesk_code_domain::unicode_ws;

// Adds a candidate's stanzas to a parsed overlay document, renders it and checks the rendered text
// before handing it back. merge() passes each chosen stanza to one Merger, which edits the shared
// document in place, skips what the file already says and tallies the additions per section.
// prove() then loads the base and the merged text and holds their warnings and counts against that
// tally. The Location kept for each stanza refers to the finished text, which lets without() parse
// that text again and take a single stanza out. The first failure ends the merge with a message
// and no text.
constexpr doc::TableId kMergeRoot = doc::Document::kRoot;
constexpr std::string_view kNoFile = "version = 1\n";

// The table item `key` of the root, when it is one.
std::optional<doc::TableId> root_table(const doc::Document& d, std::string_view key) {
  const auto i = d.find(kMergeRoot, key);
  if (!i) return std::nullopt;
  return d.table(kMergeRoot, *i);
}

// The decoration of a new entry-point pattern: after the last element on
// the same line when the array is written on one line, else on a line of its
// own under its gap comments, indented as the last element is.
std::string pattern_decor(const doc::Document& d, const doc::Value& array, const StanzaRef& stanza) {
  // The four spaces serve only when there is no element to imitate. A last element with the prefix
  // "\n  " gives an indent of two spaces, and a gap g1 then yields "\n  # gap: g1\n  ".
  std::string indent = "    ";
  if (!array.items().empty()) {
    const std::string_view last = d.text(array.items().back().prefix);
    const std::size_t nl = last.rfind('\n');
    if (nl == std::string_view::npos) return " ";
    const std::string_view tail = last.substr(nl + 1);
    if (tail.find_first_not_of(" \t") == std::string_view::npos) indent = std::string(tail);
  }
  std::string decor = "\n";
  for (const std::string& id : stanza.gaps) decor += fmt::format("{}# gap: {}\n", indent, id);
  decor += indent;
  return decor;
}

// Merges one stanza; returns its location, or the message that ends the merge.
class Merger {
 public:
  // Both documents are held by reference and must outlive the merger. next_free is a copy that
  // this merger alone moves forward, so one merger has to place all stanzas of a merge.
  Merger(doc::Document& base, const doc::Document& cand, std::uint64_t next_free)
      : base_(base), cand_(cand), next_free_(next_free) {}

  // Stanzas really written, by section, for prove() to check; duplicates are left out. The keys
  // are views of the stanzas' section names, so the candidate must outlive this map.
  std::map<std::string_view, std::uint64_t> added;
  std::uint64_t duplicates = 0;

  // Constants are keys of one table and patterns are elements of one array; every other section is
  // taken to be an array of tables, one table per stanza.
  std::expected<Location, std::string> place(const StanzaRef& s) {
    if (s.section == "constants") return constant(s);
    if (s.section == "entrypoints") return pattern(s);
    return table(s);
  }

 private:
  doc::Document& base_;
  const doc::Document& cand_;
  std::uint64_t next_free_;
  // What the base's tables of each section say (stanza_content), read on the
  // section's first stanza and grown by each table added.
  std::map<std::string, std::set<std::string>, std::less<>> contents_;

  std::string missing(const StanzaRef& s) const { return fmt::format("stanza {} is not in the candidate", s.handle()); }

  Location unchanged() {
    ++duplicates;
    return Location{};
  }

  std::expected<Location, std::string> constant(const StanzaRef& s) {
    const auto ct = root_table(cand_, "constants");
    const auto ci = s.name && ct ? cand_.find(*ct, *s.name) : std::nullopt;
    const doc::Value* value = ci ? cand_.value(*ct, *ci) : nullptr;
    if (!value) return std::unexpected(missing(s));
    const auto bt = section_table(base_, "constants", next_free_);
    if (!bt) return std::unexpected(bt.error());
    if (const auto bi = base_.find(*bt, *s.name)) {
      const doc::Value* pinned = base_.value(*bt, *bi);
      const std::optional<std::string> text = pinned ? base_.string_value(*pinned) : std::nullopt;
      // Only an equal string counts as a duplicate. A pinned value that is not a string leaves
      // text empty and so ends the merge as a conflict, even when the candidate writes the same
      // value.
      if (text && text == cand_.string_value(*value)) return unchanged();
      const std::string shown = text     ? vc::quoted_form(*text)
                                : pinned ? std::string(ws::trim(base_.value_toml(*pinned)))
                                         : std::string(doc::kind_name(base_.kind(*bt, *bi)));
      return std::unexpected(fmt::format("constant {} already pinned to {}", *s.name, shown));
    }
    // The comments above the candidate's key travel with it, less their leading blank lines.
    const std::string decor = comment_block(cand_.key_decor(*ct, *ci));
    auto done =
        base_.add_value(*bt, base_.copy_key(cand_, *cand_.key_part(*ct, *ci)), decor, base_.copy_value(cand_, *value));
    if (!done) return std::unexpected(done.error());
    ++added["constants"];
    return Location{Location::Kind::Constant, "", *s.name, 0};
  }

  std::expected<Location, std::string> pattern(const StanzaRef& s) {
    if (!s.name) return std::unexpected(fmt::format("stanza {} has no pattern", s.handle()));
    const auto et = section_table(base_, "entrypoints", next_free_);
    if (!et) return std::unexpected(et.error());
    // The array is created empty first, so that a new and an existing qnames go through the same
    // steps below.
    if (!base_.find(*et, "qnames")) {
      doc::Value empty;
      empty.kind = doc::Kind::Array;
      empty.prefix = base_.add_text(" ");
      empty.trailing_comma = true;
      empty.trailing = base_.add_text("\n");
      if (auto done = base_.add_value(*et, base_.make_key("qnames"), "", std::move(empty)); !done)
        return std::unexpected(done.error());
    }
    const std::size_t qi = *base_.find(*et, "qnames");
    doc::Value* array = base_.kind(*et, qi) == doc::Kind::Array ? base_.value_mut(*et, qi) : nullptr;
    if (!array)
      return std::unexpected(fmt::format("{} [entrypoints] qnames is not an array; merge by hand", vc::OVERLAY_FILE));
    // s.name is known to be set here, so an element that is not a string, which has no string
    // value, cannot match it.
    for (const doc::Value& item : array->items())
      if (base_.string_value(item) == s.name) return unchanged();
    // Worked out before the push, because it copies the layout of the element that is last now.
    const std::string decor = pattern_decor(base_, *array, s);
    // Adding text to the document's store leaves its values where they are.
    doc::Value item = base_.make_string(*s.name);
    item.prefix = base_.add_text(decor);
    if (array->items().empty()) {
      array->trailing_comma = true;
      array->trailing = base_.add_text("\n");
    }
    array->items().push_back(std::move(item));
    ++added["entrypoints"];
    // The index counts from 0 and stays right for the rest of the merge, since later patterns are
    // only appended.
    return Location{Location::Kind::Pattern, "", *s.name, array->items().size() - 1};
  }

  std::expected<Location, std::string> table(const StanzaRef& s) {
    const auto ci = cand_.find(kMergeRoot, s.section);
    // Stanza indexes count from 1, so 0 names no table and index 1 is tables[0].
    if (!ci || s.index == 0) return std::unexpected(missing(s));
    const std::vector<doc::TableId> tables = cand_.tables(kMergeRoot, *ci);
    if (tables.size() < s.index) return std::unexpected(missing(s));
    const doc::TableId from = tables[s.index - 1];
    const auto bi = base_.find(kMergeRoot, s.section);
    if (bi && base_.kind(kMergeRoot, *bi) != doc::Kind::ArrayOfTables)
      return std::unexpected(fmt::format("{} writes `{}` as something other than [[{}]] tables; merge by hand",
                                         vc::OVERLAY_FILE, s.section, s.section));
    // A stanza the file already holds, written in any order or spacing, is
    // not written again.
    const std::vector<doc::TableId> existing = bi ? base_.tables(kMergeRoot, *bi) : std::vector<doc::TableId>{};
    // try_emplace reports whether the section is new here, so the file's tables are read once per
    // section however many stanzas follow.
    auto [said, first] = contents_.try_emplace(std::string(s.section));
    if (first)
      for (const doc::TableId t : existing) said->second.insert(stanza_content(base_, t, s.section));
    std::string content = stanza_content(cand_, from, s.section);
    if (said->second.contains(content)) return unchanged();
    // Right after the last table of its kind (and the tables below that
    // one), or after everything when the kind is new.
    std::uint64_t position;
    // A table joining its own kind reuses the highest position found under the last one and leaves
    // next_free_ alone. Only a section new to the file takes a fresh position; its second stanza
    // then finds the first in existing.
    if (!existing.empty() && base_.position(existing.back())) {
      position = base_.max_position(existing.back());
    } else {
      position = next_free_++;
    }
    // One blank line goes before the new header; comment_block has removed the candidate's own
    // leading blank lines, so they do not pile up.
    const std::string decor = "\n" + comment_block(cand_.header_decor(from));
    auto put = base_.append_table(kMergeRoot, s.section, cand_, from, decor, position);
    if (!put) return std::unexpected(put.error());
    // Recorded only after the table went in, so a second candidate stanza with the same content is
    // counted as a duplicate of this one.
    said->second.insert(std::move(content));
    ++added[s.section];
    return Location{Location::Kind::Table, std::string(s.section), "",
                    base_.tables(kMergeRoot, *base_.find(kMergeRoot, s.section)).size() - 1};
  }
};

// Only the second part of each split warning is compared, without its location. Sorting makes the
// order irrelevant, while repeats are kept: a warning that appears twice after the merge and once
// before is a difference.
std::vector<std::string> messages(const vc::LoadedConfig& loaded) {
  std::vector<std::string> out;
  out.reserve(loaded.warnings.size());
  for (const std::string& w : loaded.warnings) out.push_back(split_location(w).second);
  std::sort(out.begin(), out.end());
  return out;
}

// The merged text must load with the base text's warnings and with each
// section grown by exactly the stanzas added.
std::optional<std::string> prove(std::string_view base, std::string_view merged,
                                 const std::map<std::string_view, std::uint64_t>& added) {
  const vc::LoadedConfig before = vc::parse_str(base);
  const vc::LoadedConfig after = vc::parse_str(merged);
  const std::vector<std::string> old_messages = messages(before);
  const std::vector<std::string> new_messages = messages(after);
  if (old_messages != new_messages) {
    const std::set<std::string_view> known(old_messages.begin(), old_messages.end());
    std::vector<std::string_view> fresh;
    for (const std::string& m : new_messages)
      if (!known.count(m)) fresh.push_back(m);
    return fmt::format("the merged {} would not load as written: {}", vc::OVERLAY_FILE, fmt::join(fresh, "; "));
  }
  const auto old_counts = before.section_counts();
  const auto new_counts = after.section_counts();
  // Both lists come from the same function and are paired by index, so they must name the sections
  // in the same order. With 2 edges before and 1 added, the merged text has to load 3.
  for (std::size_t i = 0; i < new_counts.size(); ++i) {
    const auto it = added.find(new_counts[i].first);
    const std::uint64_t expected = old_counts[i].second + (it == added.end() ? 0 : it->second);
    if (new_counts[i].second == expected) continue;
    std::string base_file;
    // Warnings of the base file are quoted because they may explain why a count is off.
    if (!before.warnings.empty()) base_file = fmt::format(" (the base file: {})", fmt::join(before.warnings, "; "));
    return fmt::format("the merged {} loads {}={}, expected {}{}", vc::OVERLAY_FILE, new_counts[i].first,
                       new_counts[i].second, expected, base_file);
  }
  return std::nullopt;
}

// What one value says (see stanza_content). The document bounds the nesting
// of arrays and inline tables (kMaxDepth), so the recursion is bounded too.
void value_content(const doc::Document& d, const doc::Value& v, std::string& out) {
  switch (v.kind) {
    case doc::Kind::String:
      out += vc::quoted_form(d.string_value(v).value_or(""));
      return;
    case doc::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        if (i) out += ',';
        value_content(d, v.items()[i], out);
      }
      out += ']';
      return;
    case doc::Kind::InlineTable: {
      // Pairs are collected and sorted so that key order does not matter: {b = "2", a = "1"} and
      // {a = "1", b = "2"} say the same. Array elements above keep their order.
      std::vector<std::string> pairs;
      for (const doc::Entry& e : v.entries()) {
        std::string pair;
        // Each part of a dotted key is quoted by itself, which keeps a.b apart from the single key
        // "a.b".
        for (std::size_t i = 0; i < e.key.size(); ++i) {
          if (i) pair += '.';
          pair += vc::quoted_form(d.text(e.key[i].name));
        }
        pair += '=';
        value_content(d, e.value, pair);
        pairs.push_back(std::move(pair));
      }
      std::sort(pairs.begin(), pairs.end());
      out += fmt::format("{{{}}}", fmt::join(pairs, ","));
      return;
    }
    default:
      // The kind goes in front so that values of different kinds stay apart even when their text
      // looks alike.
      out += fmt::format("{}:{}", doc::kind_name(v.kind), ws::trim(d.value_toml(v)));
  }
}

// What a value written as `toml` says, as value_content writes it.
std::optional<std::string> toml_content(std::string_view toml) {
  // The bare value is wrapped as the one key of a small document, so it goes through the same
  // parser and the same value_content as a stanza's values.
  const auto d = doc::Document::parse(fmt::format("v = {}\n", toml));
  const auto at = d ? d->find(doc::Document::kRoot, "v") : std::nullopt;
  const doc::Value* v = at ? d->value(doc::Document::kRoot, *at) : nullptr;
  if (!v) return std::nullopt;
  std::string out;
  value_content(*d, *v, out);
  return out;
}

// What the reader's value for a key left out of a stanza says, as
// value_content writes it; none for a key without one. Those values are few
// and every stanza of a section may spell one out, so each is read once per
// thread rather than once per stanza.
const std::string* default_content(std::string_view section, std::string_view key) {
  const auto toml = vc::default_value_toml(section, key);
  if (!toml) return nullptr;
  // Keyed by the default's text, so keys with equal defaults share one entry, and a text that
  // could not be read is remembered too. Adding to a std::map does not move its elements, so the
  // returned pointers stay good until the thread ends.
  thread_local std::map<std::string, std::optional<std::string>, std::less<>> read;
  auto at = read.find(*toml);
  if (at == read.end()) at = read.emplace(std::string(*toml), toml_content(*toml)).first;
  return at->second ? &*at->second : nullptr;
}

}  // namespace

// Builds a comparable text for one table: each key and value in normal form, sorted and joined by
// line ends. Comments and spacing do not enter it, and keys written with their default value are
// dropped, so a stanza that spells a default out equals one that omits it.
std::string stanza_content(const doc::Document& d, doc::TableId table, std::string_view section) {
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i < d.size(table); ++i) {
    const std::string_view key = d.key(table, i);
    std::string value;
    if (const doc::Value* v = d.value(table, i)) {
      value_content(d, *v, value);
      // A key spelling out the value the reader gives it anyway says nothing.
      if (const std::string* said = default_content(section, key); said && *said == value) continue;
    } else {
      value = doc::kind_name(d.kind(table, i));  // a table below a stanza: no overlay stanza has one
    }
    pairs.push_back(vc::quoted_form(key) + "=" + value);
  }
  std::sort(pairs.begin(), pairs.end());
  return fmt::format("{}", fmt::join(pairs, "\n"));
}

// The offset is looked up in loaded's line table, so both arguments must come from the same text.
// A table without a header offset has no line.
std::optional<std::uint32_t> header_line(const doc::Document& d, doc::TableId table, const vc::LoadedConfig& loaded) {
  const auto offset = d.header_offset(table);
  if (!offset) return std::nullopt;
  return loaded.line_of(*offset);
}

// Gives the start lines of the section's loaded entries, comparable with header_line as both use
// line_of. A section not named in the chain, such as constants or entrypoints, gives an empty set.
std::set<std::uint32_t> kept_lines(const vc::LoadedConfig& loaded, std::string_view section) {
  std::set<std::uint32_t> out;
  const auto add = [&](const auto& list) {
    for (const auto& s : list) out.insert(loaded.line_of(s.span.start));
  };
  const vc::VeskConfig& c = loaded.config;
  if (section == "project") add(c.project);
  else if (section == "route_prefix") add(c.route_prefix);
  else if (section == "wrapper") add(c.wrapper);
  else if (section == "edge") add(c.edge);
  else if (section == "constraint") add(c.constraint);
  else if (section == "decision") add(c.decision);
  else if (section == "note") add(c.note);
  else if (section == "component") add(c.component);
  else if (section == "layer") add(c.layer);
  return out;
}

// Drops leading blank lines only: "\n  \n# why\n" becomes "# why\n". Blank lines after the first
// comment stay, and so does a last piece without a line end, such as an indent.
std::string comment_block(std::optional<std::string_view> decor) {
  std::string_view rest = decor.value_or(std::string_view{});
  for (;;) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos || !ws::trim(rest.substr(0, nl)).empty()) break;
    rest.remove_prefix(nl + 1);
  }
  return std::string(rest);
}

// Finds the section's table or makes one. next_free moves on only after a position was really
// used, and it is the caller's own counter, so the next table lands behind this one.
std::expected<doc::TableId, std::string> section_table(doc::Document& base, std::string_view name,
                                                       std::uint64_t& next_free) {
  const auto i = base.find(kMergeRoot, name);
  if (!i) {
    auto made = base.add_table(kMergeRoot, name, "\n", next_free);
    if (made) ++next_free;
    return made;
  }
  const auto t = base.table(kMergeRoot, *i);
  if (!t)
    return std::unexpected(fmt::format("{} writes `{}` as something other than a [{}] table; merge by hand",
                                       vc::OVERLAY_FILE, name, name));
  // A table that is merely implied gets a definition of its own before keys are put in it.
  if (base.implied(*t)) {
    if (auto done = base.define(*t, next_free); !done) return std::unexpected(done.error());
    ++next_free;
  }
  return *t;
}

std::expected<Merged, std::string> merge(std::optional<std::string_view> base, const Candidate& candidate,
                                         std::optional<std::span<const StanzaRef>> selection) {
  // No selection means every stanza and an empty one means none, so both skip this check. An
  // unknown stanza fails here, before the base text is even parsed.
  if (selection && !selection->empty()) {
    for (const StanzaRef& s : *selection) {
      const bool known = std::any_of(candidate.stanzas.begin(), candidate.stanzas.end(),
                                     [&](const StanzaRef& c) { return c.same(s); });
      if (known) continue;
      std::vector<std::string> handles;
      for (const StanzaRef& c : candidate.stanzas) handles.push_back(c.handle());
      return std::unexpected(
          fmt::format("stanza {} is not in the candidate (it has: {})", s.handle(), fmt::join(handles, ", ")));
    }
  }
  // The starter text is used only when there is no base at all; a base that is present but empty
  // is parsed as it is.
  const std::string_view base_text = base ? without_bom(*base) : kNoFile;
  auto parsed = parse_toml(base_text);
  if (!parsed) return std::unexpected(fmt::format("{} is not valid TOML: {}", vc::OVERLAY_FILE, parsed.error()));
  doc::Document& d = *parsed;

  Merged out;
  // One past the highest position in use, so tables of new sections come after everything already
  // there.
  Merger merger(d, candidate.document, d.max_position(kMergeRoot) + 1);
  for (const StanzaRef& s : candidate.stanzas) {
    if (selection && std::none_of(selection->begin(), selection->end(), [&](const StanzaRef& c) { return c.same(s); }))
      continue;
    auto at = merger.place(s);
    if (!at) return std::unexpected(at.error());
    // Duplicates are recorded too, so asking to take one out again succeeds and leaves the text as
    // it is.
    out.placed.emplace_back(s, std::move(*at));
  }
  out.text = d.render();
  out.duplicates = merger.duplicates;
  if (auto bad = prove(base_text, out.text, merger.added)) return std::unexpected(*bad);
  return out;
}

// The location must belong to exactly this text. Once a table or pattern is removed, those after
// it move down by one, and their recorded indexes no longer fit the result.
std::expected<std::string, std::string> without(std::string_view text, const Location& location) {
  if (location.kind == Location::Kind::Unchanged) return std::string(text);
  auto parsed = parse_toml(text);
  if (!parsed) return std::unexpected(fmt::format("the merged text is not valid TOML: {}", parsed.error()));
  doc::Document& d = *parsed;
  switch (location.kind) {
    case Location::Kind::Constant: {
      const auto ct = root_table(d, "constants");
      if (!ct || !d.remove(*ct, location.name))
        return std::unexpected(fmt::format("the merged text pins no constant {}", location.name));
      break;
    }
    case Location::Kind::Pattern: {
      const auto et = root_table(d, "entrypoints");
      const auto qi = et ? d.find(*et, "qnames") : std::nullopt;
      doc::Value* array = qi && d.kind(*et, *qi) == doc::Kind::Array ? d.value_mut(*et, *qi) : nullptr;
      // Index and name must both match, so a location from another text is refused instead of
      // removing a different pattern.
      if (!array || location.at >= array->items().size() ||
          d.string_value(array->items()[location.at]) != location.name)
        return std::unexpected(fmt::format("the merged text has no entrypoints pattern {} at #{}",
                                           vc::quoted_form(location.name), location.at + 1));
      array->items().erase(array->items().begin() + static_cast<std::ptrdiff_t>(location.at));
      break;
    }
    case Location::Kind::Table:
      if (!d.remove_table(kMergeRoot, location.section, location.at))
        return std::unexpected(fmt::format("the merged text has no [[{}]] #{}", location.section, location.at + 1));
      break;
    case Location::Kind::Unchanged:
      break;
  }
  return d.render();
}

std::expected<std::string, std::string> Merged::without(const StanzaRef& stanza) const {
  // Each call starts from the full merged text, which stays unchanged, so the results for two
  // stanzas each lack just one. The qualified name is needed because this member hides the free
  // function.
  for (const auto& [s, location] : placed)
    if (s.same(stanza)) return overlay::without(text, location);
  return std::unexpected(fmt::format("stanza {} is not in this merge", stanza.handle()));
}

}  // namespace vesk_engine::overlay
