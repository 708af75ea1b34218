// Changing a format-preserving TOML document: adding tables, key lines and
// array-of-tables elements (copied from another document with their layout),
// and removing items with their decoration. Additions are placed in the tree
// one by one, as a parse of the rendered text would place them; removals
// rebuild the tree.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include "config_document_internal.h"

namespace vesk_code_domain::config_document {

// Spans hold 32-bit offsets and lengths, which limits the store to 4294967295 bytes. Text is only
// appended, so earlier spans keep naming the same bytes, but a string view into the store may
// dangle after this call.
Span Document::add_text(std::string_view t) {
  if (t.size() > std::numeric_limits<std::uint32_t>::max() - buf_.size())
    throw std::length_error("the document's text store is full");
  // `t` may be a view of the store itself, which the append can move.
  const std::string copy(t);
  const Span s{static_cast<std::uint32_t>(buf_.size()), static_cast<std::uint32_t>(copy.size())};
  buf_ += copy;
  return s;
}

Span Document::copy_span(const Document& src, Span s) {
  // A span means something only together with its document's store. Within one document it can be
  // shared as it is; from another, the text has to be brought over.
  if (&src == this) return s;
  return add_text(src.text(s));
}

KeyPart Document::copy_key(const Document& src, const KeyPart& p) {
  return KeyPart{copy_span(src, p.lead), copy_span(src, p.repr), copy_span(src, p.name), copy_span(src, p.trail)};
}

Entry Document::copy_entry(const Document& src, const Entry& e) {
  Entry out;
  out.prefix = copy_span(src, e.prefix);
  out.key.reserve(e.key.size());
  for (const KeyPart& p : e.key) out.key.push_back(copy_key(src, p));
  out.value = copy_value(src, e.value);
  out.eol = copy_span(src, e.eol);
  return out;
}

// Works through nested arrays and inline tables by recursion, with copy_entry calling back here
// for the value of each inline entry. The result holds spans of this document only, so the source
// may go away afterwards.
Value Document::copy_value(const Document& src, const Value& v) {
  Value out;
  out.kind = v.kind;
  out.prefix = copy_span(src, v.prefix);
  out.repr = copy_span(src, v.repr);
  out.suffix = copy_span(src, v.suffix);
  out.trailing_comma = v.trailing_comma;
  out.trailing = copy_span(src, v.trailing);
  if (v.inner) {
    out.inner = std::make_unique<Composite>();
    out.inner->items.reserve(v.inner->items.size());
    for (const Value& item : v.inner->items) out.inner->items.push_back(copy_value(src, item));
    out.inner->entries.reserve(v.inner->entries.size());
    for (const Entry& e : v.inner->entries) out.inner->entries.push_back(copy_entry(src, e));
  }
  return out;
}

KeyPart Document::make_key(std::string_view name) {
  // An empty name must be quoted, as TOML has no empty bare key. A bare key uses one span for both
  // its spelling and its name; `a b` needs two, the quoted form to write and the plain form to
  // look up.
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), detail::is_bare_key_char);
  KeyPart p;
  p.repr = add_text(bare ? std::string(name) : detail::basic_quoted(name));
  p.name = bare ? p.repr : add_text(name);
  // Gives the space before the equals sign, which render_entry writes without any spacing of its
  // own.
  p.trail = add_text(" ");
  return p;
}

// The prefix is left empty, so a caller who wants a space after the equals sign has to set it.
Value Document::make_string(std::string_view text) {
  Value v;
  v.kind = Kind::String;
  v.repr = add_text(detail::basic_quoted(text));
  return v;
}

namespace {

// The section pushed last is taken back when placing it in the tree fails.
template <class F>
std::expected<void, std::string> placed(F&& place) {
  try {
    place();
  } catch (const detail::LexError& e) {
    return std::unexpected(e.what);
  }
  return {};
}

}  // namespace

// Gives a table known only from its sub-tables a header of its own. With `[a.b.c]` alone, a.b is
// implied at depth 2, so the first two key parts are taken and `[a.b]` is written after a blank
// line. Placing it turns the implied node into a header node, so the table id stays the same.
std::expected<void, std::string> Document::define(TableId table, std::uint64_t position) {
  const Node& n = nodes_[table];
  if (n.origin != Origin::Implied)
    return std::unexpected(std::string("the table is not one only implied by its sub-tables"));
  Section sec;
  sec.header = true;
  const std::vector<KeyPart>& path = sections_[n.section].key;
  // The parts are copied before the push below, which can move the sections and leave the
  // reference to the old key dangling.
  sec.key.assign(path.begin(), path.begin() + n.depth);
  sec.prefix = add_text("\n");
  sec.eol = add_text("\n");
  sec.position = position;
  sections_.push_back(std::move(sec));
  const auto s = static_cast<std::uint32_t>(sections_.size() - 1);
  auto done = placed([&] { index_section(s); });
  // Placing may have added nodes before it failed, so the new section goes first and the tree is
  // then rebuilt from the sections that remain. The other additions back out in the same way.
  if (!done) {
    sections_.pop_back();
    (void)reindex();
  }
  return done;
}

std::expected<TableId, std::string> Document::add_table(TableId parent, std::string_view key, std::string_view decor,
                                                        std::uint64_t position) {
  if (parent != kRoot) return std::unexpected(std::string("tables are added to the root only"));
  // This also stops on a table that is only implied. Placing a header would accept that one
  // without adding a child, and the id returned at the end relies on a new last child.
  if (find_child(parent, key)) return std::unexpected(fmt::format("`{}` is already defined", key));
  Section sec;
  sec.header = true;
  KeyPart part = make_key(key);
  // The trailing space is meant for key lines; in a header it would give `[key ]`.
  part.trail = Span{};
  sec.key.push_back(part);
  sec.prefix = add_text(decor);
  sec.eol = add_text("\n");
  sec.position = position;
  sections_.push_back(std::move(sec));
  const auto s = static_cast<std::uint32_t>(sections_.size() - 1);
  if (auto done = placed([&] { index_section(s); }); !done) {
    sections_.pop_back();
    (void)reindex();
    return std::unexpected(done.error());
  }
  return nodes_[parent].children.back().a;
}

// The spans in key and value must already belong to this document; copy_key and copy_value bring
// them over from another. The new line goes to the end of the section that holds the table's
// lines.
std::expected<void, std::string> Document::add_value(TableId table, KeyPart key, std::string_view decor, Value value) {
  if (find_child(table, text(key.name))) return std::unexpected(fmt::format("`{}` is already defined", text(key.name)));
  const Node& n = nodes_[table];
  std::vector<KeyPart> parts;
  std::uint32_t depth = 0;
  if (n.origin == Origin::Dotted) {
    // A table made by dotted keys takes the new key the same way, on a line
    // of the section that made it.
    const std::vector<KeyPart>& made_by = sections_[n.section].entries[n.entry].key;
    // If `a.b.x = 1` made table b, its depth is 2, so adding y writes `a.b.y`. The depth is passed
    // on to index_entry, which then starts at y in the given table and does not walk a and b
    // again.
    parts.assign(made_by.begin(), made_by.begin() + n.depth);
    depth = n.depth;
  } else if (n.origin != Origin::Root && n.origin != Origin::Header && n.origin != Origin::Element) {
    // An implied table lands here until define has given it a header.
    return std::unexpected(std::string("the table has no body of its own to add a key to"));
  }
  key.lead = Span{};
  parts.push_back(key);
  const std::uint32_t s = n.section;
  Entry e;
  e.prefix = add_text(decor);
  e.key = std::move(parts);
  e.value = std::move(value);
  e.eol = add_text("\n");
  // The line is stored before it is indexed, because the indexer reads it by section and line
  // number.
  sections_[s].entries.push_back(std::move(e));
  const auto at = static_cast<std::uint32_t>(sections_[s].entries.size() - 1);
  auto done = placed([&] { index_entry(table, s, at, depth); });
  if (!done) {
    sections_[s].entries.pop_back();
    (void)reindex();
  }
  return done;
}

// Copies a top-level table of another document, with all headers beneath it, as a new last element
// of the array. The array is created if the key is still free.
std::expected<TableId, std::string> Document::append_table(TableId parent, std::string_view key, const Document& src,
                                                           TableId src_table, std::string_view decor,
                                                           std::uint64_t position) {
  if (parent != kRoot) return std::unexpected(std::string("arrays of tables are added to at the root only"));
  if (&src == this) return std::unexpected(std::string("a table is copied from another document"));
  if (const auto c = find_child(parent, key); c && nodes_[parent].children[*c].kind != Kind::ArrayOfTables)
    return std::unexpected(fmt::format("`{}` is not an array of tables", key));
  const Node& from = src.nodes_[src_table];
  if (from.origin != Origin::Header && from.origin != Origin::Element)
    return std::unexpected(std::string("the table to copy has no header"));
  const Section& head = src.sections_[from.section];
  if (head.key.size() != 1 || src.text(head.key[0].name) != key)
    return std::unexpected(fmt::format("the table to copy is not a top-level `{}` table", key));

  // The table's own header first, then the headers below it as they are
  // written in the source.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unused;
  std::vector<std::uint32_t> copied;
  // Whole sections are copied together with their lines, so the separate list of lines is not
  // needed.
  src.collect(src_table, unused, copied);
  std::stable_sort(copied.begin(), copied.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::pair(src.sections_[a].position, a) < std::pair(src.sections_[b].position, b);
  });
  // The element's own header has to be placed before those below it: a header such as `[key.sub]`
  // attaches to the latest element and would otherwise go to the previous one or find none.
  std::stable_partition(copied.begin(), copied.end(), [&](std::uint32_t s) { return s == from.section; });

  const std::size_t before = sections_.size();
  const Span newline = add_text("\n");
  for (const std::uint32_t s : copied) {
    const Section& in = src.sections_[s];
    Section sec;
    sec.header = true;
    // The source may spell the table `[key]`; here it becomes `[[key]]`. Headers below it keep
    // their own form.
    sec.array = s == from.section ? true : in.array;
    sec.prefix = s == from.section ? add_text(decor) : copy_span(src, in.prefix);
    for (const KeyPart& p : in.key) sec.key.push_back(copy_key(src, p));
    sec.suffix = copy_span(src, in.suffix);
    // The last line of the source may have no line end, but in the copy something can follow it.
    sec.eol = in.eol.len ? copy_span(src, in.eol) : newline;
    // The copied sections share one position, and the stable sort in render_order then keeps them
    // in the order they are pushed here.
    sec.position = position;
    for (const Entry& e : in.entries) {
      sec.entries.push_back(copy_entry(src, e));
      if (!sec.entries.back().eol.len) sec.entries.back().eol = newline;
    }
    sections_.push_back(std::move(sec));
  }
  auto done = placed([&] {
    for (std::size_t s = before; s < sections_.size(); ++s) index_section(static_cast<std::uint32_t>(s));
  });
  if (!done) {
    sections_.resize(before);
    (void)reindex();
    return std::unexpected(done.error());
  }
  // Looked up only now because placing may have created the array. The copied sub-tables lie under
  // the new element, so that element is still the last one.
  const Child& array = nodes_[parent].children[*find_child(parent, key)];
  return nodes_[array.a].elements.back();
}

void Document::collect(std::uint32_t node, std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
                       std::vector<std::uint32_t>& sections) const {
  std::vector<std::uint32_t> stack{node};
  while (!stack.empty()) {
    // Arrays carry elements and tables carry children, so following both reaches the whole
    // subtree. A table without a header adds no section but still gives its lines and whatever
    // lies below it. Results come in stack order, not source order, which is why append_table
    // sorts them.
    const Node& n = nodes_[stack.back()];
    stack.pop_back();
    if (n.origin == Origin::Header || n.origin == Origin::Element) sections.push_back(n.section);
    for (const std::uint32_t e : n.elements) stack.push_back(e);
    for (const Child& c : n.children) {
      if (c.kind == Kind::Table || c.kind == Kind::ArrayOfTables) {
        stack.push_back(c.a);
      } else {
        entries.emplace_back(c.a, c.b);
      }
    }
  }
}

std::expected<void, std::string> Document::erase(std::vector<std::pair<std::uint32_t, std::uint32_t>> entries,
                                                 std::vector<std::uint32_t> sections) {
  const std::set<std::pair<std::uint32_t, std::uint32_t>> dead_entries(entries.begin(), entries.end());
  const std::set<std::uint32_t> dead_sections(sections.begin(), sections.end());
  std::vector<Section> kept;
  kept.reserve(sections_.size());
  // Both sets use the numbers from before the removal, so s and e count the old places while the
  // survivors are gathered. Section 0 is kept even if listed, as it holds the root's lines and the
  // rest of the code expects it to be there.
  for (std::uint32_t s = 0; s < sections_.size(); ++s) {
    if (s != 0 && dead_sections.count(s)) continue;
    Section& sec = sections_[s];
    std::vector<Entry> lines;
    lines.reserve(sec.entries.size());
    for (std::uint32_t e = 0; e < sec.entries.size(); ++e)
      if (!dead_entries.count({s, e})) lines.push_back(std::move(sec.entries[e]));
    sec.entries = std::move(lines);
    kept.push_back(std::move(sec));
  }
  sections_ = std::move(kept);
  // Dropping a section or line shifts the numbers after it, so the nodes must be rebuilt. Table
  // ids taken before a removal are no longer valid.
  if (auto bad = reindex()) return std::unexpected(*bad);
  return {};
}

std::expected<void, std::string> Document::remove(TableId table, std::string_view key) {
  const auto c = find_child(table, key);
  if (!c) return std::unexpected(fmt::format("no key `{}`", key));
  const Child& item = nodes_[table].children[*c];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  std::vector<std::uint32_t> sections;
  if (item.kind == Kind::Table || item.kind == Kind::ArrayOfTables) {
    // A table can be spread over several places. With `a.b = 1` at the root and a section `[a.c]`,
    // removing a takes that one root line and the whole section.
    collect(item.a, entries, sections);
  } else {
    // Only this line goes. If it was the last one naming a dotted table, that table disappears
    // too, since the rebuild finds nothing that makes it.
    entries.emplace_back(item.a, item.b);
  }
  return erase(std::move(entries), std::move(sections));
}

// The index counts from 0, while the message counts from 1. Headers nested under the element go
// with it, and removing the only element makes the key itself vanish on the rebuild.
std::expected<void, std::string> Document::remove_table(TableId table, std::string_view key, std::size_t i) {
  const auto c = find_child(table, key);
  if (!c || nodes_[table].children[*c].kind != Kind::ArrayOfTables)
    return std::unexpected(fmt::format("`{}` is not an array of tables", key));
  const Node& array = nodes_[nodes_[table].children[*c].a];
  if (i >= array.elements.size()) return std::unexpected(fmt::format("`{}` has no table #{}", key, i + 1));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  std::vector<std::uint32_t> sections;
  collect(array.elements[i], entries, sections);
  return erase(std::move(entries), std::move(sections));
}

}  // namespace vesk_code_domain::config_document
