// The logical side of the format-preserving TOML document: the table tree
// built over the parsed sections (with TOML's rules on duplicate keys and
// table definitions), reading it, and rendering the pieces back to text.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "config_document_internal.h"
#include "vesk/core/json.h"

namespace vesk_code_domain::config_document {
namespace {

// A table keeps a hash index of its keys once it has more than this many.
constexpr std::size_t kIndexFrom = 8;

// Equal hashes do not mean equal names, so the index built on this is a multimap and find_child
// still compares the text.
std::uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// These words end up in error messages, as in "a value (integer)" from kind_phrase.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::None:
      return "none";
    case Kind::String:
      return "string";
    case Kind::Integer:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::Boolean:
      return "boolean";
    case Kind::Datetime:
      return "datetime";
    case Kind::Array:
      return "array";
    case Kind::InlineTable:
      return "inline table";
    case Kind::Table:
      return "table";
    case Kind::ArrayOfTables:
      return "array of tables";
  }
  return "none";
}

// ---- values

Value::Value(const Value& other)
    : kind(other.kind),
      trailing_comma(other.trailing_comma),
      prefix(other.prefix),
      repr(other.repr),
      suffix(other.suffix),
      trailing(other.trailing),
      inner(other.inner ? std::make_unique<Composite>(*other.inner) : nullptr) {}

// The copy is finished before the old content is released, so a value can be assigned one of its
// own items.
Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value::~Value() = default;

namespace {
// Stands in for the missing inner part when a const value is read, so that scalars yield empty
// lists without allocating. The non-const accessors create the inner part instead.
const Composite kNoComposite;
}  // namespace

const std::vector<Value>& Value::items() const { return inner ? inner->items : kNoComposite.items; }
const std::vector<Entry>& Value::entries() const { return inner ? inner->entries : kNoComposite.entries; }

std::vector<Value>& Value::items() {
  if (!inner) inner = std::make_unique<Composite>();
  return inner->items;
}

std::vector<Entry>& Value::entries() {
  if (!inner) inner = std::make_unique<Composite>();
  return inner->entries;
}

// ---- the logical tree

// Builds the table tree over the sections, section by section, refusing what
// TOML refuses. Used after a parse, after removals, and on each section or
// line an edit adds.
class Document::Indexer {
 public:
  explicit Indexer(Document& d) : d_(d) {}

  // Node 0 is the root and its key lines live in section 0, the one written before the headers.
  // Clearing the nodes makes earlier table ids meaningless.
  void reset() {
    d_.nodes_.clear();
    d_.nodes_.emplace_back();
    d_.nodes_[0].origin = Origin::Root;
    d_.nodes_[0].section = 0;
  }

  void all() {
    reset();
    for (std::uint32_t s = 0; s < d_.sections_.size(); ++s) section(s);
  }

  // Places a section's header and then its lines.
  void section(std::uint32_t s) {
    // The header has to be placed first, since it decides which table the lines go into. A section
    // without one feeds the root.
    const std::uint32_t table = d_.sections_[s].header ? header(s) : kRoot;
    for (std::uint32_t e = 0; e < d_.sections_[s].entries.size(); ++e) entry(table, s, e);
  }

  // Places one key line of section `s` from its part `from` on, in `table`
  // (the section's table, or the table its first parts name).
  void entry(TableId table, std::uint32_t s, std::uint32_t e, std::uint32_t from = 0) {
    const std::vector<KeyPart>& key = d_.sections_[s].entries[e].key;
    std::uint32_t cur = table;
    // Walks the parts before the last, making or entering a table for each. In `a.b.c = 1` the
    // parts a and b become dotted tables of depth 1 and 2, and c is then added as a value under b.
    // Section, line and depth are noted on each node so that add_value can later write a sibling
    // with the same leading parts.
    for (std::uint32_t i = from; i + 1 < key.size(); ++i) {
      const auto found = find(cur, key[i].name);
      if (!found) {
        const std::uint32_t n = add_node(Origin::Dotted);
        d_.nodes_[n].section = s;
        d_.nodes_[n].entry = e;
        d_.nodes_[n].depth = i + 1;
        add_child(cur, key[i].name, Kind::Table, n);
        cur = n;
        continue;
      }
      const Child& c = d_.nodes_[cur].children[*found];
      // Stays null for values, inline tables and arrays of tables, none of which dotted keys may
      // extend.
      Node* n = c.kind == Kind::Table ? &d_.nodes_[c.a] : nullptr;
      // Dotted keys extend tables made by dotted keys of this section, or
      // tables only implied so far (which they then make theirs); a table with
      // a header of its own is closed to them.
      if (n && n->origin == Origin::Implied) {
        // For example `[a.b.c]` implies a.b; a later `[a]` with the line `b.x = 1` then claims b,
        // which from now on belongs to that line.
        n->origin = Origin::Dotted;
        n->section = s;
        n->entry = e;
        n->depth = i + 1;
      } else if (!n || n->origin != Origin::Dotted || n->section != s) {
        fail(key[i].repr, fmt::format("`{}` is already defined and cannot be extended with dotted keys", path(key, i)));
      }
      cur = c.a;
    }
    const KeyPart& last = key.back();
    if (find(cur, last.name)) fail(last.repr, fmt::format("duplicate key `{}`", path(key, key.size() - 1)));
    add_child(cur, last.name, d_.sections_[s].entries[e].value.kind, s, e);
  }

 private:
  Document& d_;

  // The offset is where the key part starts in the text store. Callers within the document,
  // reindex and the edit functions, catch the error and keep its message.
  [[noreturn]] void fail(Span at, std::string what) const { throw detail::LexError{at.off, std::move(what)}; }

  std::string path(const std::vector<KeyPart>& key, std::size_t upto) const {
    std::string out;
    for (std::size_t i = 0; i <= upto; ++i) {
      if (i) out.push_back('.');
      out += d_.text(key[i].name);
    }
    return out;
  }

  // Returns a number and not a reference, because growing the node list can move the nodes.
  // References into it must be taken again after this call.
  std::uint32_t add_node(Origin origin) {
    d_.nodes_.emplace_back();
    d_.nodes_.back().origin = origin;
    return static_cast<std::uint32_t>(d_.nodes_.size() - 1);
  }

  std::optional<std::uint32_t> find(std::uint32_t node, Span name) const { return d_.find_child(node, d_.text(name)); }

  // The meaning of a and b depends on the kind: for a table or an array of tables, a is a node
  // number and b is unused; for a value, a is the section and b the line in it. The caller has
  // already ruled out a duplicate name.
  void add_child(std::uint32_t node, Span name, Kind kind, std::uint32_t a, std::uint32_t b = 0) {
    Node& n = d_.nodes_[node];
    n.children.push_back(Child{name, kind, a, b});
    const auto at = static_cast<std::uint32_t>(n.children.size() - 1);
    // Up to eight children are searched in order. The ninth builds the index over all nine, and
    // later ones are added to it singly, so a present index covers the whole child list.
    if (n.index) {
      n.index->emplace(name_hash(d_.text(name)), at);
    } else if (n.children.size() > kIndexFrom) {
      n.index = std::make_unique<std::unordered_multimap<std::uint64_t, std::uint32_t>>();
      for (std::uint32_t i = 0; i < n.children.size(); ++i) n.index->emplace(name_hash(d_.text(n.children[i].name)), i);
    }
  }

  // Places a header; returns the table its lines belong to.
  TableId header(std::uint32_t s) {
    const Section& sec = d_.sections_[s];
    const std::vector<KeyPart>& key = sec.key;
    std::uint32_t cur = kRoot;
    for (std::uint32_t i = 0; i + 1 < key.size(); ++i) {
      const auto found = find(cur, key[i].name);
      if (!found) {
        // The super-table has no header yet. Section and depth record which leading parts of this
        // header name it, which is what define needs to write one.
        const std::uint32_t n = add_node(Origin::Implied);
        d_.nodes_[n].section = s;
        d_.nodes_[n].depth = i + 1;
        add_child(cur, key[i].name, Kind::Table, n);
        cur = n;
        continue;
      }
      const Child& c = d_.nodes_[cur].children[*found];
      if (c.kind == Kind::Table) {
        cur = c.a;
      } else if (c.kind == Kind::ArrayOfTables) {
        // A path through an array of tables means its latest element: after two `[[a]]` headers,
        // `[a.b]` belongs to the second. The list cannot be empty here, since an array node gets
        // its first element in the call that creates it.
        cur = d_.nodes_[c.a].elements.back();
      } else {
        fail(key[i].repr, fmt::format("`{}` holds {}, not a table", path(key, i), kind_phrase(c.kind)));
      }
    }
    const KeyPart& last = key.back();
    auto name = [&] { return path(key, key.size() - 1); };
    const auto found = find(cur, last.name);
    if (sec.array) {
      std::uint32_t array;
      if (!found) {
        array = add_node(Origin::Array);
        add_child(cur, last.name, Kind::ArrayOfTables, array);
      } else if (d_.nodes_[cur].children[*found].kind == Kind::ArrayOfTables) {
        array = d_.nodes_[cur].children[*found].a;
      } else {
        fail(last.repr, fmt::format("`{}` is already defined as {}, not an array of tables", name(),
                                    kind_phrase(d_.nodes_[cur].children[*found].kind)));
      }
      // Each `[[name]]` header makes a fresh element, so equal keys under two elements do not
      // clash.
      const std::uint32_t element = add_node(Origin::Element);
      d_.nodes_[element].section = s;
      d_.nodes_[array].elements.push_back(element);
      return element;
    }
    if (!found) {
      const std::uint32_t n = add_node(Origin::Header);
      d_.nodes_[n].section = s;
      add_child(cur, last.name, Kind::Table, n);
      return n;
    }
    const Child& c = d_.nodes_[cur].children[*found];
    // A table may get its own header after its sub-tables, as in `[a.b]` followed by `[a]`. The
    // node is kept and only changes origin, so its children and its id survive. It can happen
    // once; a second `[a]` falls through to the error below.
    if (c.kind == Kind::Table && d_.nodes_[c.a].origin == Origin::Implied) {
      Node& n = d_.nodes_[c.a];
      n.origin = Origin::Header;
      n.section = s;
      n.depth = 0;
      return c.a;
    }
    if (c.kind == Kind::Table) fail(last.repr, fmt::format("table `{}` is defined more than once", name()));
    fail(last.repr, fmt::format("`{}` is already defined as {}", name(), kind_phrase(c.kind)));
  }

  static std::string kind_phrase(Kind k) {
    if (k == Kind::ArrayOfTables) return "an array of tables";
    if (k == Kind::Table) return "a table";
    return fmt::format("a value ({})", kind_name(k));
  }
};

// ---- construction

Document::Document() = default;
// Nodes refer to sections, lines and text by number and offset, so these references still hold
// after the move.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

void Document::index_all() { Indexer(*this).all(); }
// Adds to the tree as it stands, so a section must be placed only once. Placing it again would
// report its own header as a duplicate or, for an array, add a second element.
void Document::index_section(std::uint32_t s) { Indexer(*this).section(s); }
void Document::index_entry(TableId table, std::uint32_t s, std::uint32_t e, std::uint32_t from_part) {
  Indexer(*this).entry(table, s, e, from_part);
}

// Yields a place in the child list. Without an index the list is scanned, which is bounded by the
// size at which add_child builds one.
std::optional<std::uint32_t> Document::find_child(std::uint32_t node, std::string_view name) const {
  const Node& n = nodes_[node];
  if (n.index) {
    const auto [lo, hi] = n.index->equal_range(name_hash(name));
    for (auto it = lo; it != hi; ++it)
      if (text(n.children[it->second].name) == name) return it->second;
    return std::nullopt;
  }
  for (std::uint32_t i = 0; i < n.children.size(); ++i)
    if (text(n.children[i].name) == name) return i;
  return std::nullopt;
}

std::optional<std::string> Document::reindex() {
  // Sections are kept in the order they are written, so that rebuilding the
  // tree reads them as a parse of the rendered text would.
  const std::vector<std::uint32_t> order = render_order();
  std::vector<Section> sorted;
  sorted.reserve(sections_.size());
  // The order names each section exactly once, so none is moved from twice. Section numbers held
  // in the nodes are stale from here until index_all has rebuilt them.
  for (const std::uint32_t s : order) sorted.push_back(std::move(sections_[s]));
  sections_ = std::move(sorted);
  try {
    index_all();
  } catch (const detail::LexError& e) {
    return e.what;
  }
  return std::nullopt;
}

// ---- reading

const Document::Child& Document::child(TableId table, std::size_t i) const { return nodes_[table].children[i]; }

std::size_t Document::size(TableId table) const { return nodes_[table].children.size(); }

std::string_view Document::key(TableId table, std::size_t i) const { return text(child(table, i).name); }

Kind Document::kind(TableId table, std::size_t i) const { return child(table, i).kind; }

std::optional<std::size_t> Document::find(TableId table, std::string_view key) const {
  const auto found = find_child(table, key);
  if (!found) return std::nullopt;
  return *found;
}

// Null for tables and arrays of tables, which have no single line holding them. An inline table is
// a value and does come back here.
const Value* Document::value(TableId table, std::size_t i) const {
  const Child& c = child(table, i);
  if (c.kind == Kind::Table || c.kind == Kind::ArrayOfTables) return nullptr;
  return &sections_[c.a].entries[c.b].value;
}

// The tree keeps its own copy of the kind from when the line was placed, so kind() follows a
// change of type made through this pointer only after a rebuild.
Value* Document::value_mut(TableId table, std::size_t i) {
  return const_cast<Value*>(std::as_const(*this).value(table, i));
}

const KeyPart* Document::key_part(TableId table, std::size_t i) const {
  const Child& c = child(table, i);
  if (c.kind == Kind::Table || c.kind == Kind::ArrayOfTables) return nullptr;
  // The last part is the child's own key; the parts before it name the tables above. For `a.b =
  // 1`, asking table a for its child gives b.
  return &sections_[c.a].entries[c.b].key.back();
}

std::optional<TableId> Document::table(TableId table, std::size_t i) const {
  const Child& c = child(table, i);
  if (c.kind != Kind::Table) return std::nullopt;
  return c.a;
}

std::vector<TableId> Document::tables(TableId table, std::size_t i) const {
  const Child& c = child(table, i);
  if (c.kind != Kind::ArrayOfTables) return {};
  return nodes_[c.a].elements;
}

// A table made by dotted keys takes the decoration of the line that first made it. Tables with a
// header answer empty here, as theirs is read through header_decor.
std::string_view Document::key_decor(TableId table, std::size_t i) const {
  const Child& c = child(table, i);
  if (c.kind == Kind::ArrayOfTables) return {};
  if (c.kind == Kind::Table) {
    const Node& n = nodes_[c.a];
    if (n.origin != Origin::Dotted) return {};
    return text(sections_[n.section].entries[n.entry].prefix);
  }
  return text(sections_[c.a].entries[c.b].prefix);
}

std::string_view Document::header_decor(TableId table) const {
  // Root, implied and dotted tables and the array node itself have no header line, so this origin
  // test guards the section lookup. The position and offset readers below use the same one.
  const Node& n = nodes_[table];
  if (n.origin != Origin::Header && n.origin != Origin::Element) return {};
  return text(sections_[n.section].prefix);
}

std::optional<std::uint64_t> Document::position(TableId table) const {
  const Node& n = nodes_[table];
  if (n.origin != Origin::Header && n.origin != Origin::Element) return std::nullopt;
  return sections_[n.section].position;
}

std::optional<std::uint64_t> Document::header_offset(TableId table) const {
  const Node& n = nodes_[table];
  if (n.origin != Origin::Header && n.origin != Origin::Element) return std::nullopt;
  const Span prefix = sections_[n.section].prefix;
  // The prefix is the text before the header, so its end is where the opening bracket stands.
  return std::uint64_t{prefix.off} + prefix.len;
}

bool Document::implied(TableId table) const { return nodes_[table].origin == Origin::Implied; }

std::uint64_t Document::max_position(TableId table) const {
  std::uint64_t best = 0;
  // Visits the table and everything under it, array elements included. The order does not matter
  // for a maximum, and the answer is 0 when no header is found.
  std::vector<std::uint32_t> stack{table};
  while (!stack.empty()) {
    const Node& n = nodes_[stack.back()];
    stack.pop_back();
    if (n.origin == Origin::Header || n.origin == Origin::Element) best = std::max(best, sections_[n.section].position);
    for (const std::uint32_t e : n.elements) stack.push_back(e);
    for (const Child& c : n.children)
      if (c.kind == Kind::Table || c.kind == Kind::ArrayOfTables) stack.push_back(c.a);
  }
  return best;
}

std::optional<std::string> Document::string_value(const Value& v) const {
  if (v.kind != Kind::String) return std::nullopt;
  std::string out;
  const std::string_view repr = text(v.repr);
  // The tree holds the literal as written, so its text is obtained by lexing that literal again,
  // which resolves quotes and escapes.
  detail::lex_string(repr, 0, &out, true);
  return out;
}

std::string Document::value_toml(const Value& v) const {
  std::string out;
  render_value(out, v);
  // Drops the decoration around the outermost value only; spacing inside it stays. With a prefix
  // of 1, `[1, 2]` and a suffix of 2, the 9 rendered characters give substr(1, 6).
  return out.substr(v.prefix.len, out.size() - v.prefix.len - v.suffix.len);
}

// ---- rendering

std::vector<std::uint32_t> Document::render_order() const {
  std::vector<std::uint32_t> order(sections_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Section 0 stays first whatever its position, because its lines would fall into another table
  // if a header came before them. Equal positions keep their stored order: positions 0, 5, 2, 5
  // give the order 0, 2, 1, 3.
  std::stable_sort(order.begin() + (order.empty() ? 0 : 1), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return sections_[a].position < sections_[b].position; });
  return order;
}

void Document::render_key(std::string& out, const std::vector<KeyPart>& key) const {
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i) out.push_back('.');
    out += text(key[i].lead);
    out += text(key[i].repr);
    out += text(key[i].trail);
  }
}

void Document::render_value(std::string& out, const Value& v) const {
  out += text(v.prefix);
  if (v.kind == Kind::Array) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      if (i) out.push_back(',');
      render_value(out, v.items()[i]);
    }
    // Separators are written by this loop and not stored in the items, so a closing comma needs
    // its own flag. The flag is ignored once the array is empty, since `[,]` is not valid TOML.
    if (v.trailing_comma && !v.items().empty()) out.push_back(',');
    out += text(v.trailing);
    out.push_back(']');
  } else if (v.kind == Kind::InlineTable) {
    out.push_back('{');
    for (std::size_t i = 0; i < v.entries().size(); ++i) {
      if (i) out.push_back(',');
      render_entry(out, v.entries()[i]);
    }
    out += text(v.trailing);
    out.push_back('}');
  } else {
    out += text(v.repr);
  }
  out += text(v.suffix);
}

void Document::render_entry(std::string& out, const Entry& e) const {
  out += text(e.prefix);
  render_key(out, e.key);
  out.push_back('=');
  render_value(out, e.value);
  out += text(e.eol);
}

std::string Document::render() const {
  std::string out;
  out.reserve(buf_.size());
  if (bom_) out += "\xEF\xBB\xBF";
  // A line that ended the source without a line end gets one when something
  // is written after it.
  bool open = false;
  auto start_line = [&] {
    if (open) out.push_back('\n');
    open = false;
  };
  for (const std::uint32_t s : render_order()) {
    const Section& sec = sections_[s];
    if (sec.header) {
      // With a source of `a = 1` lacking a line end, an added table b must not produce `a = 1[b]`;
      // this puts the header on its own line.
      start_line();
      out += text(sec.prefix);
      out += sec.array ? "[[" : "[";
      render_key(out, sec.key);
      out += sec.array ? "]]" : "]";
      out += text(sec.suffix);
      out += text(sec.eol);
      open = sec.eol.len == 0;
    }
    for (const Entry& e : sec.entries) {
      start_line();
      render_entry(out, e);
      open = e.eol.len == 0;
    }
  }
  // Text after the last line of the source stays last, so tables added by an edit are written
  // before it.
  out += text(trailing_);
  return out;
}

}  // namespace vesk_code_domain::config_document
