// The Go package model and the Go call hook: package siblings, imported
// packages and receiver chains typed through recorded types.
#include <algorithm>
#include <array>
#include <cstring>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/lang/go/go.h"
#include "go_qnames.h"

namespace vesk_graph::go {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
namespace uc = vesk_code_domain::unicode_case;
using calls::enclosing_module;
using calls::kind_of;

namespace {

constexpr std::size_t MAX_SEGMENTS = Segments::MAX;
// Each type text read inside another adds one to the depth. Chains start at 0, so texts at depths
// 1 to 4 are read and one at 5 is given up, which ends the recursion when initialisers or return
// types lead back to each other.
constexpr unsigned MAX_TYPE_DEPTH = 4;

// The text after the last "::", or the whole name when it has none: "a::b" gives "b".
std::string_view last_part(std::string_view name) {
  std::size_t at = name.rfind("::");
  return at == std::string_view::npos ? name : name.substr(at + 2);
}

// The empty string is no identifier, and a digit is refused in first place only: "x1" passes, "1x"
// does not.
bool is_ident(std::string_view s) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < s.size()) {
    // ASCII bytes are judged in place; only other bytes are decoded.
    if (const auto b = static_cast<unsigned char>(s[pos]); b < 0x80) {
      if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || (!first && b >= '0' && b <= '9')))
        return false;
      first = false;
      ++pos;
      continue;
    }
    auto d = uc::decode(s, pos);
    char32_t c = d.cp;
    bool ok;
    if (c < 0x80) {
      ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
    } else {
      ok = d.valid && (uc::is_alphabetic(c) || (!first && uc::is_numeric(c)));
    }
    if (!ok) return false;
    first = false;
    pos += d.len;
  }
  return true;
}

// ASCII A-Z, or a Unicode upper-case letter from U+00C0 on.
bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  // Nearly every name starts with an ASCII byte, judged in place.
  if (const auto b = static_cast<unsigned char>(s[0]); b < 0x80) return b >= 'A' && b <= 'Z';
  auto d = uc::decode(s, 0);
  if (d.cp < 0x80) return d.cp >= 'A' && d.cp <= 'Z';
  return d.valid && d.cp >= 0xC0 && uc::is_uppercase(d.cp);
}

// A name's length (at most 255) in the top byte and its first bytes below:
// names of at most TAG_BYTES bytes differ exactly when their tags do.
constexpr std::size_t TAG_BYTES = 7;
// Byte i of the name goes to bits 8*i and up, the length to bits 56 to 63: "ab" gives
// 0x0200000000006261. Longer names that share their length and first seven bytes share a tag, so
// equal tags there still need the names compared.
std::uint64_t name_tag(std::string_view s) {
  const std::size_t n = s.size() < TAG_BYTES ? s.size() : TAG_BYTES;
  std::uint64_t t = 0;
  for (std::size_t i = 0; i < n; ++i) t |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  return t | (std::uint64_t{s.size() < 255 ? s.size() : 255} << 56);
}

// Null means the scope or the name has no record. A pointer to an empty string is a different
// answer: the name is declared but its type text is not known, and callers stop there instead of
// trying another meaning of the name.
const std::string* text_in(const vesk_core::NodeMap<vesk_code_domain::TextMap>& m, NodeId scope,
                           std::string_view name) {
  auto s = m.find(scope);
  if (s == m.end()) return nullptr;
  auto t = s->second.find(std::string(name));
  return t == s->second.end() ? nullptr : &t->second;
}

}  // namespace

std::string_view tag_rule(Tag tag) {
  switch (tag) {
    case Tag::Return:
      return "receiver_return";
    case Tag::Local:
      return "receiver_local";
    case Tag::PackageVar:
      return "receiver_package_var";
    case Tag::FieldChain:
      return "receiver_field_chain";
  }
  return "receiver_return";
}

namespace {

// The length of a local's block mark at the end of a name ("#2" of "r#2":
// the parser's key of a declaration an inner block makes again), 0 for none.
std::size_t block_mark(std::string_view piece) {
  return piece.size() - vesk_code_domain::call_qualifier::written_name(piece).size();
}

// Splits at every '.', each piece an identifier with at most a trailing "()".
std::optional<Segments> receiver_segments_in_full(std::string_view text) {
  // The slower twin of receiver_segments. Both must give the same answer for text that the fast
  // pass can finish, so a change in what counts as a segment belongs in both.
  Segments out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // For "a." the second round starts at the end of the text, so the piece is empty and the whole
    // text is refused; "a..b" fails the same way in the middle.
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return std::nullopt;
    Segment seg;
    if (piece.size() >= 2 && piece.ends_with("()")) {
      seg.call = true;
      piece.remove_suffix(2);
      if (piece.empty()) return std::nullopt;
    }
    // Only the check leaves the block mark out. The segment keeps "r#2" whole, because that is the
    // key under which the local's type text is looked up.
    if (!is_ident(piece.substr(0, piece.size() - block_mark(piece)))) return std::nullopt;
    seg.name = piece;
    if (!out.push(seg)) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

constexpr bool ascii_ident_start(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_'; }

// The bytes an ASCII identifier continues with, one table lookup a byte (the
// loop over a receiver's bytes is most of its splitting).
constexpr std::array<bool, 256> kIdentBytes = [] {
  std::array<bool, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = ascii_ident_start(static_cast<unsigned char>(b)) || (b >= '0' && b <= '9');
  return t;
}();
bool ascii_ident_byte(unsigned char b) { return kIdentBytes[b]; }

}  // namespace

std::optional<Segments> receiver_segments(std::string_view text) {
  // Nearly every receiver is ASCII identifiers, dots and empty calls: it is
  // read in one pass. Any other byte where a piece starts, continues or
  // ends sends the whole text to the full reading, which gives the answer
  // (a lone "(" or ")", a digit first, a byte past ASCII, an empty piece).
  Segments out;
  const std::size_t n = text.size();
  std::size_t at = 0;
  while (true) {
    // The bound is tested first, so empty text and a trailing dot end here too. The full reading
    // starts again from the beginning, and what this pass has collected is dropped.
    if (at >= n || !ascii_ident_start(static_cast<unsigned char>(text[at]))) return receiver_segments_in_full(text);
    std::size_t end = at + 1;
    while (end < n && ascii_ident_byte(static_cast<unsigned char>(text[end]))) ++end;
    // A '#' counts only with a digit after it. In "r#2.x" the first segment is "r#2"; in "r#x" the
    // scan stops at '#' and the full reading decides.
    if (end + 1 < n && text[end] == '#' && text[end + 1] >= '0' && text[end + 1] <= '9') {
      end += 2;
      while (end < n && text[end] >= '0' && text[end] <= '9') ++end;
    }
    // The segment's name is a view into the caller's text, so that text has to outlive the
    // returned segments.
    Segment seg{false, text.substr(at, end - at)};
    if (end < n && text[end] == '(') {
      if (end + 1 >= n || text[end + 1] != ')') return receiver_segments_in_full(text);
      seg.call = true;
      end += 2;
    }
    // A seventh piece is past the most a chain holds, whatever it reads.
    if (!out.push(seg)) return std::nullopt;
    if (end == n) return out;
    // After a piece only a dot may follow. "f()()" stops here at the second "(", and the full
    // reading then refuses it because "f()" is no identifier.
    if (text[end] != '.') return receiver_segments_in_full(text);
    at = end + 1;
  }
}

// ---- model ----

GoPackages GoPackages::build(const RepoGraph& graph, std::span<const ImportStmt> imports) {
  // The steps build on each other: the directories come from the modules, and the name tables are
  // made from the directories' file lists. Imports and method files are added from the graph
  // beside them.
  GoPackages p;
  const auto& nav = graph.nav;
  std::vector<std::pair<std::string, NodeId>> mods;
  for (const auto& [key, id] : graph.symbols.modules_by_qname) {
    auto q = nav.qnames.find(id);
    // A module can be listed under a key that is not its own qualified name. Such entries are
    // passed over, so that a file is not added to a directory a second time.
    if (q == nav.qnames.end() || q->second != key) continue;
    auto n = nav.names.find(id);
    std::optional<std::string> bare;
    if (n != nav.names.end()) bare = vesk_code_domain::bare_module_qname(key, n->second);
    if (!bare) {
      // The navigation name may be the file name; the stem is what the
      // qualified name's last segment is before its extension.
      std::string_view last = last_part(key);
      std::size_t dot = last.rfind('.');
      // A dot in first place starts a name without a stem, so it does not count as the start of an
      // extension. If no bare name comes out, the key itself is used below.
      if (dot != std::string_view::npos && dot > 0)
        bare = vesk_code_domain::bare_module_qname(key, last.substr(0, dot));
    }
    mods.emplace_back(bare ? *bare : key, id);
  }
  // Sorting by bare name, then by node, fixes the order of the files within each directory.
  // import_target takes the first file that fits, so its answer depends on this order and not on
  // how the symbol map is walked.
  std::sort(mods.begin(), mods.end());
  p.dir_of.reserve(mods.size());
  for (const auto& [bare, id] : mods) {
    std::string dir(dir_part(bare));
    std::string_view stem = last_part(bare);
    p.members[dir].push_back(id);
    p.dir_of[id] = dir;
    // A test file is left out of root_module even when its stem equals the directory's last
    // segment.
    if (stem.ends_with("_test")) {
      p.test_modules.insert(id);
    } else if (!dir.empty() && last_part(dir) == stem) {
      p.root_module[dir] = id;
    }
  }
  for (const ImportStmt& s : imports) {
    const auto* m = std::get_if<it::Module>(&s.target);
    if (!m) continue;
    std::string name;
    if (m->alias) {
      // A dot import and a blank import give the file no package name to write before a selector,
      // so neither gets an entry.
      if (*m->alias == "." || *m->alias == "_") continue;
      name = *m->alias;
    } else {
      if (m->path.empty()) continue;
      // Without an alias the name is the path's last segment: "a::foo" is entered as "foo".
      name = std::string(last_part(m->path));
    }
    auto mod = graph.symbols.modules_by_qname.find(s.from_module);
    if (mod == graph.symbols.modules_by_qname.end()) continue;
    // When a file has two imports of the same name, the later statement replaces the earlier one.
    p.file_imports[mod->second][name] = m->path;
  }
  p.dir_names_.reserve(p.members.size());
  // Each entry is met once: its name's run is found (made) then, and the
  // entry waits beside it until the runs are laid out; a second walk would
  // hash every name again.
  std::vector<std::pair<NameRun*, DirEntry>> member_wait;
  std::vector<std::pair<NameRun*, DirVar>> var_wait;
  for (const auto& [dir, files] : p.members) {
    DirNames& names = p.dir_names_[dir];
    // Sized once for the directory's files together (an upper bound: names
    // repeat across files and methods are left out).
    std::size_t member_room = 0, var_room = 0;
    for (NodeId file : files) {
      if (auto mm = graph.symbols.module_members.find(file); mm != graph.symbols.module_members.end())
        member_room += mm->second.size();
      if (auto lt = nav.local_types.find(file); lt != nav.local_types.end()) var_room += lt->second.size();
    }
    // The tables are sized before the first run is made and do not grow afterwards. The waiting
    // lists hold pointers to runs inside them, and a table that moved its slots would leave those
    // pointers dangling.
    names.members.size_for(member_room);
    names.vars.size_for(var_room);
    member_wait.clear();
    var_wait.clear();
    member_wait.reserve(member_room);
    var_wait.reserve(var_room);
    for (NodeId file : files) {
      if (auto mm = graph.symbols.module_members.find(file); mm != graph.symbols.module_members.end())
        for (const auto& [name, node] : mm->second)
          if (kind_of(nav, node) != nk::METHOD) {
            NameRun& run = names.members.run(name);
            // In this pass the size only counts the entries of each name. lay_out turns the counts
            // into offsets and sets them back to zero for the filling pass.
            ++run.size;
            member_wait.emplace_back(&run, DirEntry{file, node});
          }
      if (auto lt = nav.local_types.find(file); lt != nav.local_types.end())
        for (const auto& [name, text] : lt->second) {
          // DirVar keeps the address of the text in the graph's own map, so the graph's local
          // types must stay in place for as long as this model is used.
          NameRun& run = names.vars.run(name);
          ++run.size;
          var_wait.emplace_back(&run, DirVar{file, &text});
        }
    }
    // Then each entry goes to its run's next place, in file order.
    auto lay_out = [](NameRuns& runs) {
      std::uint32_t at = 0;
      // Runs with 2, 1 and 3 entries get the offsets 0, 2 and 3, and the total of 6 is the length
      // of the list. The size restarts at zero, since the filling below uses it as the next free
      // place within the run.
      runs.each([&at](NameRun& run) {
        run.at = at;
        at += run.size;
        run.size = 0;
      });
      return at;
    };
    names.member_list.resize(lay_out(names.members));
    names.var_list.resize(lay_out(names.vars));
    // When this loop ends, each run's size is back at its count, and its entries lie side by side
    // from run.at on.
    for (const auto& [run, e] : member_wait) names.member_list[run->at + run->size++] = e;
    for (const auto& [run, v] : var_wait) names.var_list[run->at + run->size++] = v;
  }
  for (const auto& e : graph.edges) {
    if (e.category != ec::DEFINES) continue;
    // A method's parent may be its type rather than a file. The edge from a module then tells
    // which file declares the method, and file_of looks here first, since a Go method may stand in
    // another file of the package than its type.
    if (kind_of(nav, e.from) != nk::MODULE || kind_of(nav, e.to) != nk::METHOD) continue;
    auto par = nav.parents.find(e.to);
    if (par == nav.parents.end() || par->second != e.from) p.method_module[e.to] = e.from;
  }
  return p;
}

// Methods go by the file that declares them. The walk up through the parents would give the file
// of the type, whose imports can differ.
std::optional<NodeId> GoPackages::file_of(const RepoGraph& graph, NodeId node) const {
  if (auto m = method_module.find(node); m != method_module.end()) return m->second;
  return enclosing_module(graph.nav, node);
}

// Gives nothing for a node without a file, or with a file that build did not place in a directory.
std::optional<GoPackages::Side> GoPackages::side(const RepoGraph& graph, NodeId node) const {
  auto mod = file_of(graph, node);
  if (!mod) return std::nullopt;
  auto d = dir_of.find(*mod);
  if (d == dir_of.end()) return std::nullopt;
  return Side{d->second, *mod, is_test(*mod)};
}

// Picks one file to stand for an imported directory: its root module, else the first file that is
// not a test, else the first other file. The importer itself is not chosen; if it is the
// directory's only file, the answer is ImporterOnly. A path that is no known directory gives the
// default result.
GoPackages::ImportTarget GoPackages::import_target(std::string_view path, NodeId importer) const {
  auto m = members.find(std::string(path));
  if (m == members.end()) return {};
  if (auto r = root_module.find(m->first); r != root_module.end() && r->second != importer)
    return {ImportTarget::Kind::Target, r->second};
  for (NodeId id : m->second)
    if (id != importer && !is_test(id)) return {ImportTarget::Kind::Target, id};
  // Reached when the files beside the importer are all tests.
  for (NodeId id : m->second)
    if (id != importer) return {ImportTarget::Kind::Target, id};
  return {ImportTarget::Kind::ImporterOnly, {}};
}

// Works out the directory of each file's import names once, so that later lookups are a search in
// a sorted range. The rows point into file_imports and dir_of and reflect the import bindings as
// they are now, so this has to run again after any of these change.
void GoPackages::settle_imported_dirs(const RepoGraph& graph) {
  // imported_dir is called below to fill the rows. With the flag off it takes the full lookup
  // instead of searching the half-built table, and the flag goes on only after the last row is in
  // place.
  dirs_settled_ = false;
  settled_names_.clear();
  settled_of_.clear();
  settled_last_.reset();
  std::size_t names = 0;
  for (const auto& [module, imported] : file_imports) names += imported.size();
  settled_names_.reserve(names);
  settled_of_.reserve(file_imports.size());
  for (const auto& [module, imported] : file_imports) {
    const std::size_t begin = settled_names_.size();
    for (const auto& [name, path] : imported)
      settled_names_.push_back({name_tag(name), name, imported_dir(graph, module, name)});
    // Only the rows of this module are sorted, from begin to the end. Each module owns the range
    // of rows that settled_of_ records for it.
    std::sort(settled_names_.begin() + static_cast<std::ptrdiff_t>(begin), settled_names_.end(),
              [](const SettledName& a, const SettledName& b) { return a.tag < b.tag; });
    settled_of_.emplace(module, std::pair{begin, settled_names_.size()});
  }
  dirs_settled_ = true;
}

// Null when the name is no import of the file, or when its directory is not known. Otherwise the
// pointer leads into file_imports or dir_of and lasts as long as those entries do.
const std::string* GoPackages::imported_dir(const RepoGraph& graph, NodeId module, std::string_view name) const {
  if (dirs_settled_) {
    // Lookups for one file tend to follow each other, so its range is remembered. A file without
    // imports gets an empty range, and the search below then ends at once.
    if (settled_last_ != module) {
      settled_last_ = module;
      settled_begin_ = settled_end_ = 0;
      if (auto f = settled_of_.find(module); f != settled_of_.end()) std::tie(settled_begin_, settled_end_) = f->second;
    }
    // A file's names are unique; those of one tag are next to each other.
    const std::uint64_t tag = name_tag(name);
    const auto last = settled_names_.begin() + static_cast<std::ptrdiff_t>(settled_end_);
    auto s = std::lower_bound(settled_names_.begin() + static_cast<std::ptrdiff_t>(settled_begin_), last, tag,
                              [](const SettledName& e, std::uint64_t t) { return e.tag < t; });
    // "handler1" and "handler2" have the same length and first seven bytes, hence the same tag,
    // and only the comparison of the bytes tells them apart. For names of up to seven bytes the
    // tag has settled it already.
    for (; s != last && s->tag == tag; ++s)
      if (s->name.size() == name.size() &&
          (name.size() <= TAG_BYTES || std::memcmp(s->name.data(), name.data(), name.size()) == 0))
        return s->dir;
    return nullptr;
  }
  auto f = file_imports.find(module);
  if (f == file_imports.end()) return nullptr;
  auto i = f->second.find(name);
  if (i == f->second.end()) return nullptr;
  const std::string& path = i->second;
  // A path that is itself a known directory is the answer. Otherwise the file's import binding is
  // followed to a module node, and the directory of that module is taken.
  if (members.contains(path)) return &path;
  auto b = graph.symbols.import_bindings.find(module);
  if (b == graph.symbols.import_bindings.end()) return nullptr;
  auto t = b->second.find(std::string(name));
  if (t == b->second.end() || kind_of(graph.nav, t->second) != nk::MODULE) return nullptr;
  auto q = graph.nav.qnames.find(t->second);
  // A binding to a module whose qualified name is the import path itself gives no directory.
  if (q != graph.nav.qnames.end() && q->second == path) return nullptr;
  auto d = dir_of.find(t->second);
  if (d == dir_of.end()) return nullptr;
  return &d->second;
}

// Makes room for twice as many slots as names, in a power of two so that the mask can stand for a
// modulo: 5 names give 16 slots, 0 names give 8. Runs made before are dropped.
void GoPackages::NameRuns::size_for(std::size_t names) {
  std::size_t cap = 8;
  while (cap < names * 2) cap <<= 1;
  slots_.assign(cap, Slot{});
  mask_ = cap - 1;
}

// Finds the name's run or makes it. The table does not grow here, so size_for must have been
// called with at least as many names as will be added; otherwise the probe could go round a full
// table without end.
GoPackages::NameRun& GoPackages::NameRuns::run(std::string_view name) {
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask_;; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (!s.used) {
      s.name = name;
      s.used = true;
      return s.run;
    }
    if (s.name == name) return s.run;
  }
}

// The probe ends at the first unused slot. One is always there, because names fill at most half of
// the table.
const GoPackages::NameRun* GoPackages::NameRuns::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask_;; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    if (!s.used) return nullptr;
    if (s.name == name) return &s.run;
  }
}

const GoPackages::DirNames* GoPackages::dir_names(std::string_view dir) const {
  auto d = dir_names_.find(dir);
  return d == dir_names_.end() ? nullptr : &d->second;
}

std::optional<NodeId> GoPackages::unique_in(const RepoGraph&, std::string_view dir, std::string_view name,
                                            NodeId from, bool allow_tests) const {
  return unique_among(dir_names(dir), name, from, allow_tests);
}

// Answers only when the files that may be seen agree on one node. If two files of the directory
// each define their own Open, the result is nothing rather than a guess.
std::optional<NodeId> GoPackages::unique_among(const DirNames* names, std::string_view name, NodeId from,
                                               bool allow_tests) const {
  // In Go neither the blank name nor init can be referred to, so a call never means a declaration
  // of that name.
  if (name == "_" || name == "init") return std::nullopt;
  if (!names) return std::nullopt;
  const NameRun* entries = names->members.find(name);
  if (!entries) return std::nullopt;
  std::optional<NodeId> hit;
  for (const DirEntry& e : names->entries(*entries)) {
    // The asking file is left out, so this finds what the other files declare. chain_type looks
    // into the file's own members before it comes here.
    if (e.file == from || (!allow_tests && is_test(e.file))) continue;
    if (hit && *hit != e.node) return std::nullopt;
    hit = e.node;
  }
  return hit;
}

// Unlike unique_among, this leaves no asking file out, so a type declared in the very file whose
// text is being read is found as well.
std::optional<NodeId> GoPackages::unique_type_in(const RepoGraph& graph, std::string_view dir, std::string_view name,
                                                 bool allow_tests) const {
  const DirNames* names = dir_names(dir);
  if (!names) return std::nullopt;
  const NameRun* entries = names->members.find(name);
  if (!entries) return std::nullopt;
  std::optional<NodeId> hit;
  for (const DirEntry& e : names->entries(*entries)) {
    if (!allow_tests && is_test(e.file)) continue;
    auto k = kind_of(graph.nav, e.node);
    // Other kinds are skipped before the comparison, so a function of the same name in another
    // file does not make the type ambiguous.
    if (k != nk::STRUCT && k != nk::INTERFACE) continue;
    if (hit && *hit != e.node) return std::nullopt;
    hit = e.node;
  }
  return hit;
}

// An import whose directory is not known adds nothing to the set, and a module without a directory
// has no scope at all.
std::optional<GoPackages::AliasScope> GoPackages::alias_scope(const RepoGraph& graph, NodeId module) const {
  auto d = dir_of.find(module);
  if (d == dir_of.end()) return std::nullopt;
  AliasScope s{d->second, {}, is_test(module)};
  if (auto f = file_imports.find(module); f != file_imports.end())
    for (const auto& [name, path] : f->second)
      if (auto t = imported_dir(graph, module, name)) s.imported.insert(*t);
  return s;
}

// ---- typing ----

std::pair<std::optional<NodeId>, How> GoPackages::method_on(const RepoGraph& graph, NodeId type,
                                                            std::string_view name) const {
  // Methods recorded on the type itself come before promoted ones, as in Go, where the outer
  // type's method hides that of an embedded field. How tells resolve whether to count the call as
  // promoted.
  if (auto t = graph.symbols.type_methods.find(type); t != graph.symbols.type_methods.end())
    if (auto m = t->second.find(name); m != t->second.end()) return {m->second, How::Direct};
  if (auto t = graph.symbols.interface_methods.find(type); t != graph.symbols.interface_methods.end())
    if (auto m = t->second.find(name); m != t->second.end()) return {m->second, How::Direct};
  if (auto p = promoted.method(type, name)) return {*p, How::Promoted};
  return {std::nullopt, How::None};
}

std::optional<NodeId> GoPackages::global_type(const RepoGraph& graph, std::string_view name, bool caller_is_test) {
  std::string key(name);
  auto c = type_cache.find(key);
  // A name without a unique type is remembered as well, as an empty value. The test check stays
  // outside the cache, because the entry is shared by callers that may see test types and callers
  // that may not.
  if (c == type_cache.end()) c = type_cache.emplace(key, calls::unique_global_type(graph, name)).first;
  if (!c->second) return std::nullopt;
  if (!caller_is_test) {
    auto mod = enclosing_module(graph.nav, *c->second);
    if (mod && is_test(*mod)) return std::nullopt;
  }
  return c->second;
}

// Reads a type text in one of three ways. With a call in it, or with self in front, it is an
// expression and goes to chain_type; one plain name is a type of the file's directory or, failing
// that, of the whole graph; two plain names are a type in an imported package, as in
// "http.Client". Longer plain chains give nothing.
std::optional<NodeId> GoPackages::type_of_text(const RepoGraph& graph, const TypeScope& scope, std::string_view text,
                                               unsigned depth, TypingFlags& flags) {
  if (depth > MAX_TYPE_DEPTH) return std::nullopt;
  auto segs = receiver_segments(text);
  if (!segs) return std::nullopt;
  bool any_call = std::any_of(segs->begin(), segs->end(), [](const Segment& s) { return s.call; });
  if ((!(*segs)[0].call && (*segs)[0].name == "self") || any_call) {
    auto r = chain_type(graph, scope, *segs, depth, flags);
    if (!r) return std::nullopt;
    return r->first;
  }
  auto d = dir_of.find(scope.module);
  if (segs->size() == 1) {
    if (d == dir_of.end()) return std::nullopt;
    // Types from test files count only if the caller is a test file of this same directory.
    // scope.dir is the caller's directory, while the one looked in belongs to the file where the
    // text stands.
    if (auto t = unique_type_in(graph, d->second, (*segs)[0].name, scope.is_test && d->second == scope.dir)) return t;
    return global_type(graph, (*segs)[0].name, scope.is_test);
  }
  if (segs->size() == 2) {
    auto id = imported_dir(graph, scope.module, (*segs)[0].name);
    if (!id) return std::nullopt;
    return unique_type_in(graph, *id, (*segs)[1].name, scope.is_test && *id == scope.dir);
  }
  return std::nullopt;
}

// The type that calling the callee gives. A struct or interface in call position is a conversion
// such as T(x), so the type itself is the answer; a function goes by its recorded return type.
std::optional<NodeId> GoPackages::callee_type(const RepoGraph& graph, const TypeScope& scope, NodeId callee,
                                              unsigned depth, TypingFlags& flags) {
  auto k = kind_of(graph.nav, callee);
  if (!k) return std::nullopt;
  if (*k == nk::STRUCT || *k == nk::INTERFACE) return callee;
  if (*k != nk::FUNCTION) return std::nullopt;
  auto r = graph.nav.return_types.find(callee);
  if (r == graph.nav.return_types.end()) return std::nullopt;
  // Set as soon as a recorded text is at hand, even if reading it fails later. resolve uses the
  // flag to count calls that had a type text but ended without a target.
  flags.typed = true;
  auto mod = file_of(graph, callee);
  if (!mod) return std::nullopt;
  // The return text is read with the imports of the callee's file and without locals or self. The
  // directory and the test flag stay those of the original caller, since they decide which test
  // files may be seen.
  TypeScope s{false, {}, scope.dir, *mod, scope.is_test};
  return type_of_text(graph, s, r->second, depth + 1, flags);
}

// A package variable is typed only when its visible declarations carry one and the same non-empty
// text, and when that text means the same type in each file that declares it.
std::optional<NodeId> GoPackages::package_var_type(const RepoGraph& graph, const TypeScope& scope, std::string_view dir,
                                                   std::string_view name, unsigned depth, TypingFlags& flags) {
  bool allow = scope.is_test && dir == scope.dir;
  const DirNames* names = dir_names(dir);
  if (!names) return std::nullopt;
  const NameRun* vars = names->vars.find(name);
  if (!vars) return std::nullopt;
  const std::string* text = nullptr;
  std::vector<NodeId> files;
  for (const DirVar& v : names->var_entries(*vars)) {
    if (!allow && is_test(v.file)) continue;
    const std::string* t = v.text;
    if (t->empty() || (text && *text != *t)) return std::nullopt;
    text = t;
    files.push_back(v.file);
  }
  std::optional<NodeId> agreed;
  // Equal texts can still name different types, because each file has its own imports: "db.Conn"
  // may lead to two directories. The text is therefore read once per file, and one failure or
  // disagreement drops the result.
  for (NodeId file : files) {
    flags.typed = true;
    TypeScope s{false, {}, scope.dir, file, scope.is_test};
    auto t = type_of_text(graph, s, *text, depth + 1, flags);
    if (!t || (agreed && *agreed != *t)) return std::nullopt;
    agreed = t;
  }
  return agreed;
}

// Walks the receiver from left to right and keeps the type reached so far in cur. For "s.store",
// where the local s has the text "Server" and its field store has "db.Store", cur is Server, then
// Store from the directory that Server's file imports as db. The tag names the last step, here
// FieldChain.
std::optional<std::pair<NodeId, Tag>> GoPackages::chain_type(const RepoGraph& graph, const TypeScope& scope,
                                                             std::span<const Segment> segs, unsigned depth,
                                                             TypingFlags& flags) {
  if (segs.empty() || segs.size() > MAX_SEGMENTS) return std::nullopt;
  const auto& nav = graph.nav;
  std::optional<NodeId> cur;
  const std::string* pkg = nullptr;
  Tag tag = Tag::Return;
  const Segment& first = segs[0];
  // Locals are looked up first because they hide packages and package-level names. A scope made
  // for another file's text has in_function false and so sees no locals.
  const std::string* local = scope.in_function ? text_in(nav.local_types, scope.from, first.name) : nullptr;
  auto mdir = dir_of.find(scope.module);
  if (first.call) {
    // A local that is called holds a function value, and its text does not say what the call
    // returns. Falling back to a package function of the same name would ignore the hiding.
    if (local || mdir == dir_of.end()) return std::nullopt;
    std::optional<NodeId> callee;
    // The file's own declaration comes first. unique_in leaves that file out, so the two lookups
    // do not overlap.
    if (auto mm = graph.symbols.module_members.find(scope.module); mm != graph.symbols.module_members.end())
      if (auto c = mm->second.find(std::string(first.name)); c != mm->second.end()) callee = c->second;
    if (!callee)
      callee = unique_in(graph, mdir->second, first.name, scope.module, scope.is_test && mdir->second == scope.dir);
    if (!callee) return std::nullopt;
    cur = callee_type(graph, scope, *callee, depth, flags);
    if (!cur) return std::nullopt;
    tag = Tag::Return;
  } else if (local) {
    // The local hides any package of that name even when its type is unknown, so the chain ends
    // here.
    if (local->empty()) return std::nullopt;
    flags.typed = true;
    // The local's text is read in the same scope, so an initialiser such as "r.Clone()" can in
    // turn start from another local of the function.
    cur = type_of_text(graph, scope, *local, depth + 1, flags);
    if (!cur) return std::nullopt;
    tag = Tag::Local;
  } else if (first.name == "self") {
    if (!scope.in_function) return std::nullopt;
    cur = calls::enclosing_class_or_struct(nav, scope.from);
    if (!cur) return std::nullopt;
    tag = Tag::FieldChain;
  } else if (auto d = imported_dir(graph, scope.module, first.name)) {
    // A package is no value, so cur stays empty and the next segment has to name a member of the
    // package.
    pkg = d;
  } else {
    if (mdir == dir_of.end()) return std::nullopt;
    cur = package_var_type(graph, scope, mdir->second, first.name, depth, flags);
    if (!cur) return std::nullopt;
    tag = Tag::PackageVar;
  }
  if (segs.size() == 1 && pkg) return std::nullopt;
  // On entry to each round either pkg is set or cur holds a type. pkg is cleared after the second
  // segment, so later segments are always members of a type.
  for (std::size_t i = 1; i < segs.size(); ++i) {
    const Segment& s = segs[i];
    if (pkg) {
      // Go lets other packages use only names that start with an upper-case letter.
      if (!starts_upper(s.name)) return std::nullopt;
      bool allow = scope.is_test && *pkg == scope.dir;
      if (s.call) {
        auto callee = unique_in(graph, *pkg, s.name, scope.module, allow);
        if (!callee) return std::nullopt;
        cur = callee_type(graph, scope, *callee, depth, flags);
        tag = Tag::Return;
      } else {
        cur = package_var_type(graph, scope, *pkg, s.name, depth, flags);
        tag = Tag::PackageVar;
      }
      if (!cur) return std::nullopt;
      pkg = nullptr;
      continue;
    }
    if (s.call) {
      // The method's return text becomes the next type. It is read in the file that declares the
      // method, which can be another than the type's own file.
      auto [m, how] = method_on(graph, *cur, s.name);
      if (!m) return std::nullopt;
      auto r = nav.return_types.find(*m);
      if (r == nav.return_types.end()) return std::nullopt;
      flags.typed = true;
      auto mod = file_of(graph, *m);
      if (!mod) return std::nullopt;
      TypeScope rs{false, {}, scope.dir, *mod, scope.is_test};
      cur = type_of_text(graph, rs, r->second, depth + 1, flags);
      if (!cur) return std::nullopt;
      tag = Tag::Return;
      continue;
    }
    const std::string* ft = text_in(nav.field_types, *cur, s.name);
    if (!ft) {
      auto pf = promoted.fields.find(*cur);
      if (pf == promoted.fields.end()) return std::nullopt;
      auto f = pf->second.find(std::string(s.name));
      if (f == pf->second.end()) return std::nullopt;
      // The promoted field belongs to another type. cur moves to that type, so that the field's
      // text is found there and is read with the imports of the file declaring it.
      cur = f->second;
      flags.promoted_field = true;
      ft = text_in(nav.field_types, *cur, s.name);
      if (!ft) return std::nullopt;
    }
    if (ft->empty()) return std::nullopt;
    flags.typed = true;
    auto tmod = enclosing_module(nav, *cur);
    if (!tmod) return std::nullopt;
    auto d2 = dir_of.find(*tmod);
    if (d2 == dir_of.end()) return std::nullopt;
    std::optional<NodeId> t;
    // Field texts are taken as a plain type or as pkg.T and do not go back through type_of_text,
    // so they use up no depth.
    if (const std::size_t dot = ft->find('.'); dot != std::string::npos) {
      // pkg.T: the package the declaring file imports under that name.
      const std::string_view pkg_name = std::string_view(*ft).substr(0, dot);
      const std::string_view type_name = std::string_view(*ft).substr(dot + 1);
      if (const std::string* d3 = imported_dir(graph, *tmod, pkg_name))
        t = unique_type_in(graph, *d3, type_name, scope.is_test && *d3 == scope.dir);
    } else {
      // As for a plain type text, the declaring directory comes before the one type of that name
      // in the whole graph. A pkg.T whose import is unknown gets no such second try.
      t = unique_type_in(graph, d2->second, *ft, scope.is_test && d2->second == scope.dir);
      if (!t) t = global_type(graph, *ft, scope.is_test);
    }
    if (!t) return std::nullopt;
    cur = t;
    tag = Tag::FieldChain;
  }
  if (!cur) return std::nullopt;
  return std::pair{*cur, tag};
}

// Types a receiver through two caches: a short list for the current calling node, then a table
// shared by the functions of a file. The reference points to a reused slot and may be overwritten
// by the next call, so the caller should finish with it first.
const GoPackages::ChainTyping& GoPackages::receiver_chain(const RepoGraph& graph, NodeId from,
                                                          std::string_view receiver) {
  if (from_chains_of_ != from) {
    from_chains_of_ = from;
    // The entries stay allocated and are filled anew, which lets their strings keep their memory
    // from one node to the next.
    from_chains_used_ = 0;
  }
  for (std::size_t i = 0; i < from_chains_used_; ++i)
    if (from_chains_[i].receiver == receiver) return from_chains_[i].chain;
  ChainTyping* slot = &spare_chain_;
  // Once the list is full, further receivers share the spare slot. They are typed again each time,
  // unless the file's table already has them.
  if (from_chains_used_ < MAX_FROM_CHAINS) {
    if (from_chains_used_ == from_chains_.size()) from_chains_.emplace_back();
    FromChain& entry = from_chains_[from_chains_used_++];
    entry.receiver.assign(receiver);
    slot = &entry.chain;
  }
  ChainTyping& chain = *slot;
  // The slot may still hold an earlier receiver's result. Clearing it first means that a receiver
  // that cannot be split is remembered as untyped.
  chain = ChainTyping{};
  auto segs = receiver_segments(receiver);
  if (!segs) return chain;
  if (chain_from_ != from) {
    // What a chain reads of its calling node, the same for all its chains:
    // its file, that file's directory, whether it is a function and its
    // locals' type texts (the graph is not changed while chains are typed).
    chain_from_ = from;
    // The hook has just found the enclosing file of the node it asks for;
    // a method declared in another file than its parent's is read in its own.
    if (auto m = method_module.find(from); m != method_module.end())
      chain_file_ = m->second;
    else
      chain_file_ = last_from_ == from ? last_module_ : enclosing_module(graph.nav, from);
    chain_dir_ = nullptr;
    chain_locals_ = nullptr;
    if (chain_file_) {
      if (auto d = dir_of.find(*chain_file_); d != dir_of.end()) chain_dir_ = &d->second;
      const auto fk = kind_of(graph.nav, from);
      // A node without a recorded kind is treated as a function. Only a call made at module level
      // sees neither locals nor self.
      chain_in_function_ = !fk || *fk != nk::MODULE;
      if (chain_in_function_)
        if (auto l = graph.nav.local_types.find(from); l != graph.nav.local_types.end()) chain_locals_ = &l->second;
    }
  }
  const std::optional<NodeId> tmod = chain_file_;
  if (!tmod || !chain_dir_) return chain;
  TypeScope scope{chain_in_function_, from, *chain_dir_, *tmod, is_test(*tmod)};
  const auto local_text = [this](std::string_view name) -> const std::string* {
    if (!chain_locals_) return nullptr;
    name_key_.assign(name);
    auto t = chain_locals_->find(name_key_);
    return t == chain_locals_->end() ? nullptr : &t->second;
  };
  // Most chains read nothing of their function but whether the first
  // segment names one of its locals, and what that local's type text is: a
  // chain from a name that is no local (an imported package, a package
  // variable or function) is read in the file alone, and so is one from a
  // local whose type text is read in the file alone: a text naming a type,
  // or one with a call whose first segment is no local either (self always
  // reads the function). Such chains are kept per file, so functions naming
  // one package or sharing a parameter type or an initialiser share them.
  const Segment& first = (*segs)[0];
  const std::string* local = local_text(first.name);
  bool by_file = false;
  if (local) {
    if (!first.call && !local->empty()) {
      by_file = true;
      // For a local with the text "New()" the result is shared by the file only if New is not
      // itself a local of this function, since its meaning would then change from function to
      // function. Text that cannot be split gives nothing in any function, so it can be shared
      // too.
      if (auto ls = receiver_segments(*local)) {
        const Segment& head = (*ls)[0];
        bool any_call = std::any_of(ls->begin(), ls->end(), [](const Segment& s) { return s.call; });
        by_file = head.name != "self" && (!any_call || !local_text(head.name));
      }
    }
  } else {
    by_file = first.name != "self";
  }
  if (!by_file) {
    chain.typed = chain_type(graph, scope, *segs, 0, chain.flags);
    return chain;
  }
  // Key: the file, whether the chain starts at a local (then its type text
  // stands for the first segment) and the segments; every text is preceded
  // by its length so that no two keys run together. Its size is known
  // first, so it is written in place in one go.
  const std::size_t from_seg = local ? 1 : 0;
  std::size_t key_size = sizeof(std::uint64_t) + (local ? sizeof(std::uint64_t) + local->size() : 0);
  for (std::size_t i = from_seg; i < segs->size(); ++i) key_size += sizeof(std::uint64_t) + (*segs)[i].name.size();
  // The lambda must write exactly the key_size bytes counted above, so a change to what goes into
  // the key has to be made in both places.
  file_key_.resize_and_overwrite(key_size, [&](char* p, std::size_t) {
    const auto put_size = [&p](std::size_t n) {
      const auto v = static_cast<std::uint64_t>(n);
      std::memcpy(p, &v, sizeof v);
      p += sizeof v;
    };
    const auto put = [&p](std::string_view t) {
      std::memcpy(p, t.data(), t.size());
      p += t.size();
    };
    put_size(tmod->value);
    if (local) {
      put_size(local->size() * 2 + 1);
      put(*local);
    }
    for (std::size_t i = from_seg; i < segs->size(); ++i) {
      const Segment& s = (*segs)[i];
      // The low bit carries the call: Body writes 8 and Body() writes 9.
      put_size(s.name.size() * 2 + (s.call ? 1 : 0));
      put(s.name);
    }
    return key_size;
  });
  const std::size_t key_hash = std::hash<std::string_view>{}(file_key_);
  if (const ChainTyping* hit = file_chains_.find(file_key_, key_hash)) {
    chain = *hit;
    return chain;
  }
  chain.typed = chain_type(graph, scope, *segs, 0, chain.flags);
  // The flags are stored with the type, so resolve counts the same for a remembered chain as for a
  // fresh one.
  file_chains_.add(file_key_, key_hash, chain);
  return chain;
}

// The number of slots is a power of two, which makes the mask work. The stored hash is compared
// first, so the key's bytes are mostly read only on a real match.
const GoPackages::ChainTyping* GoPackages::FileChains::find(std::string_view key, std::size_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used) return nullptr;
    if (s.hash == hash && std::string_view(keys_).substr(s.at, s.size) == key) return &s.chain;
  }
}

void GoPackages::FileChains::add(std::string_view key, std::size_t hash, const ChainTyping& chain) {
  // At most half full, so a search always meets a free slot.
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].used) i = (i + 1) & mask;
  // The slot keeps the key's offset in keys_ and not a pointer, because appending may move the
  // buffer. The offset is taken before the append. No search for an equal key is made here: the
  // caller adds only after find has missed.
  slots_[i] = Slot{hash, keys_.size(), key.size(), chain, true};
  keys_.append(key);
  ++used_;
}

void GoPackages::FileChains::grow() {
  std::vector<Slot> old = std::move(slots_);
  // The first add makes 64 slots, and the 33rd doubles them to 128.
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    // The stored hash is enough to place a slot again. keys_ is not touched, so the offsets remain
    // right.
    std::size_t i = s.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void GoPackages::FileChains::clear() {
  slots_.clear();
  keys_.clear();
  used_ = 0;
}

// Tries the qualifier's kinds in turn: a bare name among the sibling files, a self call among
// promoted methods, an imported package's member, and last the receiver's type. Nothing is
// returned when no rule gives one target.
std::optional<calls::HookHit> GoPackages::resolve(const RepoGraph& graph, const CallSite& site) {
  const auto& nav = graph.nav;
  // Every rule is static text: the edge's evidence is written from views.
  auto hit_by = [](std::string_view rule, NodeId target) {
    return std::optional<calls::HookHit>(std::in_place, target, "graph:go_packages", rule);
  };
  // The file's data is kept between calls, since call sites of one node tend to come together. It
  // has to be set before receiver_chain runs, which takes the file from last_module_ when
  // last_from_ is the same node.
  if (last_from_ != site.from) {
    last_from_ = site.from;
    // A node's file is its own when it is one, else its parent's: nodes of
    // one parent follow each other, so the walk up is made once per parent.
    std::optional<NodeId> mod;
    // A node that is neither a module nor has a parent is left without a file. The bare and import
    // rules then give nothing for it.
    if (kind_of(nav, site.from) == nk::MODULE) {
      mod = site.from;
    } else if (auto p = nav.parents.find(site.from); p != nav.parents.end()) {
      if (last_parent_ != p->second) {
        last_parent_ = p->second;
        parent_module_ = enclosing_module(nav, p->second);
      }
      mod = parent_module_;
    }
    if (last_module_ != mod) {
      // What the calls read of their file: its directory and that
      // directory's names, and whether it is a test file (none of it for no
      // file, as it starts).
      last_module_ = mod;
      last_dir_ = nullptr;
      last_names_ = nullptr;
      last_test_ = mod && is_test(*mod);
      if (mod)
        if (auto d = dir_of.find(*mod); d != dir_of.end()) {
          last_dir_ = &d->second;
          last_names_ = dir_names(d->second);
        }
    }
  }
  const std::optional<NodeId> mod = last_module_;
  const bool test = last_test_;

  if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
    if (!mod) return std::nullopt;
    if (!last_dir_) return std::nullopt;
    // Only sibling files are searched, because unique_among leaves the caller's own file out.
    auto hit = unique_among(last_names_, bare->name, *mod, test);
    if (!hit) return std::nullopt;
    ++package_calls;
    return hit_by("package_sibling", *hit);
  }
  if (const auto* self = std::get_if<cq::SelfMethod>(&site.qualifier)) {
    auto cls = calls::enclosing_class_or_struct(nav, site.from);
    // This rule covers only methods a struct gets by promotion; one that the struct declares
    // itself is not looked up here.
    if (!cls || kind_of(nav, *cls) != nk::STRUCT) return std::nullopt;
    auto m = promoted.method(*cls, self->name);
    if (!m) return std::nullopt;
    ++promoted.promoted_calls;
    return hit_by("promoted_self", *m);
  }
  std::string_view receiver, name;
  if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) {
    // When the package has no such member, or the base is no import, the same base is tried below
    // as a value. That is how a local or a package variable with an upper-case method gets its
    // type.
    if (mod && starts_upper(attr->name)) {
      if (auto d = imported_dir(graph, *mod, attr->base)) {
        bool own_dir = last_dir_ && *last_dir_ == *d;
        if (auto hit = unique_in(graph, *d, attr->name, *mod, test && own_dir)) {
          ++package_calls;
          return hit_by("package_import", *hit);
        }
      }
    }
    receiver = attr->base;
    name = attr->name;
  } else if (const auto* cr = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
    receiver = cr->receiver;
    name = cr->name;
  } else {
    return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  const ChainTyping& chain = receiver_chain(graph, site.from, receiver);
  const auto& typed = chain.typed;
  const TypingFlags& flags = chain.flags;
  std::pair<std::optional<NodeId>, How> m{std::nullopt, How::None};
  if (typed) m = method_on(graph, typed->first, name);
  if (!typed || !m.first) {
    // Counts calls where a type text was found but led to no type, or to a type without this
    // method. Receivers without any recorded text are not counted.
    if (flags.typed) ++typed_unbound;
    return std::nullopt;
  }
  switch (typed->second) {
    case Tag::Return:
      ++receiver_return;
      break;
    case Tag::Local:
      ++receiver_local;
      break;
    case Tag::PackageVar:
      ++receiver_package_var;
      break;
    case Tag::FieldChain:
      ++receiver_field_chain;
      break;
  }
  if (m.second == How::Promoted) ++promoted.promoted_calls;
  // Counted apart from promoted methods: a call can pass through a promoted field and still end at
  // a method its type declares itself.
  if (flags.promoted_field) ++promoted.promoted_field_hops;
  return hit_by(tag_rule(typed->second), *m.first);
}

}  // namespace vesk_graph::go
