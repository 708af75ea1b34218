// The Rust crate index and path walker: crate roots, crate items, impl
// methods, use scopes, and what a path names from a given node.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/lang/rust/rust_paths.h"
#include "rust_nav.h"

namespace vesk_graph::rust_paths {

namespace nk = vesk_core::node_kind;
namespace uc = vesk_code_domain::unicode_case;

namespace {

// A list of at most N items held in place, spilling to the heap past that:
// a use's scope chain and its home module's path are a few items, built on
// every path start.
template <class T, std::size_t N>
class InPlaceList {
 public:
  // The first N items stay in items_. The push after that moves the whole list to the heap, so a
  // non-empty heap_ is the sign that items_ is no longer the live copy.
  void push_back(const T& v) {
    if (heap_.empty() && size_ < N) {
      items_[size_++] = v;
      return;
    }
    // The in-place items go over first so that begin() can hand out one contiguous run. With N = 8
    // the ninth push copies eight items and then appends the ninth.
    if (heap_.empty()) heap_.assign(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(size_));
    heap_.push_back(v);
    ++size_;
  }
  std::size_t size() const { return size_; }
  const T* begin() const { return heap_.empty() ? items_.data() : heap_.data(); }
  const T* end() const { return begin() + size_; }
  // Needs a non-empty list, since size_ - 1 would wrap at zero.
  const T& back() const { return begin()[size_ - 1]; }
  const T& operator[](std::size_t i) const { return begin()[i]; }

 private:
  std::array<T, N> items_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
};

// Null when the node has no name. The pointer leads into nav.names, so it lasts only as long as
// that entry.
const std::string* name_of(const CodeNav& nav, NodeId n) {
  auto q = nav.names.find(n);
  return q == nav.names.end() ? nullptr : &q->second;
}
// Exact lookup only; callers that also accept a "::mod" spelling of the key have to try it
// themselves.
std::optional<NodeId> module_named(const RepoGraph& g, const std::string& q) {
  auto m = g.symbols.modules_by_qname.find(q);
  return m == g.symbols.modules_by_qname.end() ? std::nullopt : std::optional(m->second);
}
bool is_type_kind(NodeKindId k) { return k == nk::CLASS || k == nk::INTERFACE || k == nk::STRUCT || k == nk::ENUM; }

std::string_view last_segment(std::string_view q) {
  const std::size_t at = q.rfind("::");
  return at == std::string_view::npos ? q : q.substr(at + 2);
}
// "a::b::c" gives "a::b", and a single segment gives an empty view, which callers read as the top
// level.
std::string_view parent_part(std::string_view q) {
  const std::size_t at = q.rfind("::");
  return at == std::string_view::npos ? std::string_view{} : q.substr(0, at);
}
// Drops a trailing "mod" segment, not just the letters: "a::b::mod" becomes "a::b", "mod" becomes
// empty, and "a::bmod" is left alone.
std::string_view strip_mod(std::string_view q) {
  if (q == "mod") return {};
  if (q.ends_with("::mod")) return q.substr(0, q.size() - 5);
  return q;
}
// The prefix must be followed by "::", so "a::b" covers "a::b::c" but neither "a::bc" nor "a::b"
// itself. An empty prefix covers every name.
bool covers(const Package& p, std::string_view q) {
  return p.dir_prefix.empty() ||
         (q.size() >= p.dir_prefix.size() + 2 && q.starts_with(p.dir_prefix) &&
          q.substr(p.dir_prefix.size(), 2) == "::");
}

// Packages share the Module position with modules. Functions and variables give none, because a
// path cannot continue through them.
std::optional<Pos> position_of(const CodeNav& nav, NodeId n) {
  auto k = kind_of(nav, n);
  if (!k) return std::nullopt;
  if (*k == nk::MODULE || *k == nk::PACKAGE) return Pos::module(n);
  if (is_type_kind(*k)) return Pos::type(n);
  return std::nullopt;
}

// Lets the globs() lookups return a reference even for a scope that has no glob list.
const std::vector<NodeId> kNoGlobs;

}  // namespace

bool is_bindable(NodeKindId k) {
  return k == nk::MODULE || k == nk::CLASS || k == nk::FUNCTION || k == nk::PACKAGE || k == nk::INTERFACE ||
         k == nk::STRUCT || k == nk::ENUM || k == nk::STATE_VAR;
}
// Classes and structs count because a call may name a type to construct it; enums and interfaces
// do not.
bool is_callable(NodeKindId k) { return k == nk::CLASS || k == nk::FUNCTION || k == nk::STRUCT; }
// The bindable kinds less functions and state variables, which have nothing to step into.
bool is_walkable(NodeKindId k) {
  return k == nk::MODULE || k == nk::CLASS || k == nk::PACKAGE || k == nk::INTERFACE || k == nk::STRUCT ||
         k == nk::ENUM;
}

std::string_view start_rule_text(StartRule r) {
  // Indexed by the enumerator's value, so the texts must keep the order of StartRule, and a new
  // rule needs its text at the matching place.
  static constexpr std::array<std::string_view, 8> kTexts = {"crate",  "self_mod", "super", "self_type",
                                                             "import", "child",    "type",  "crate_name"};
  return kTexts[static_cast<std::size_t>(r)];
}

// Splits a path into plain segments, or gives none if any part is not a name. The views point into
// text or into kept, so both must outlive the result and kept must not be changed while it is in
// use.
std::optional<std::vector<std::string_view>> split_path(std::string_view text, std::string& kept) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // A path that opens with '<', such as "<T as Trait>::f", has no plain first segment to start
  // from.
  if (text.empty() || text.front() == '<') return std::nullopt;
  // A leading "::" is dropped, so "::a::b" splits the same way as "a::b".
  if (text.starts_with("::")) {
    if (text.size() == 2 || text[2] == '<') return std::nullopt;
    text.remove_prefix(2);
  }
  // Generic arguments are dropped; a path without angle brackets (most) is
  // split in place.
  kept.clear();
  std::string& dropped = kept;
  std::string_view plain = text;
  if (text.find_first_of("<>") != std::string_view::npos) {
    // Only characters at depth zero are kept: "Vec<Option<u8>>::new" leaves "Vec::new".
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '<') {
        ++depth;
      } else if (c == '>') {
        // The '>' of an arrow closes nothing. In "Vec<fn() -> u8>::new" counting it would bring
        // the depth to zero too early, and the real closing bracket would then look unbalanced.
        if (i > 0 && text[i - 1] == '-') {
          if (depth == 0) dropped.push_back(c);
        } else {
          if (depth == 0) return std::nullopt;
          --depth;
        }
      } else if (depth == 0) {
        dropped.push_back(c);
      }
    }
    if (depth > 0) return std::nullopt;
    plain = dropped;
  }
  std::vector<std::string_view> out;
  // Counts the separators first so that the vector allocates once. Empty segments may make the
  // final count smaller.
  std::size_t pieces = 1;
  for (std::size_t at = plain.find("::"); at != std::string_view::npos; at = plain.find("::", at + 2)) ++pieces;
  out.reserve(pieces);
  std::string_view rest = plain;
  while (true) {
    const std::size_t at = rest.find("::");
    std::string_view seg_text = rest.substr(0, at);
    while (!seg_text.empty() && blank(seg_text.front())) seg_text.remove_prefix(1);
    while (!seg_text.empty() && blank(seg_text.back())) seg_text.remove_suffix(1);
    // Removing generics can leave an empty segment: "a::<T>::b" becomes "a::::b", which must still
    // give "a" and "b".
    if (!seg_text.empty()) {
      // A raw identifier names the same item as its plain form, so "r#type" is looked up as
      // "type".
      if (seg_text.starts_with("r#")) seg_text.remove_prefix(2);
      out.emplace_back(seg_text);
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  if (out.empty()) return std::nullopt;
  // One foreign character, such as a parenthesis, a '!' or a blank inside a segment, refuses the
  // whole path rather than only that segment.
  for (const std::string_view p : out)
    for (std::size_t i = 0; i < p.size();) {
      // ASCII bytes are judged in place; only other bytes are decoded.
      if (const auto b = static_cast<unsigned char>(p[i]); b < 0x80) {
        if (!(b == '_' || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')))
          return std::nullopt;
        ++i;
        continue;
      }
      const uc::Decoded d = uc::decode(p, i);
      if (!d.valid || !(d.cp == '_' || uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp))) return std::nullopt;
      i += d.len;
    }
  return out;
}

// The search begins at the node itself, so a module is its own enclosing module. The step limit
// ends the climb even if the parent links form a loop.
std::optional<NodeId> enclosing(const CodeNav& nav, NodeId node, bool allow_package) {
  NodeId cur = node;
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    auto k = kind_of(nav, cur);
    if (k == nk::MODULE || (allow_package && k == nk::PACKAGE)) return cur;
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
  }
  return std::nullopt;
}

// Finds both answers in one climb: the scope is the nearest module or package, the home the
// nearest module. For a function in package P inside module M the result is {P, M}.
std::pair<std::optional<NodeId>, std::optional<NodeId>> enclosing_scope_and_home(const CodeNav& nav, NodeId node) {
  std::optional<NodeId> scope;
  NodeId cur = node;
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    auto k = kind_of(nav, cur);
    // With no package met on the way, the module serves as both scope and home.
    if (k == nk::MODULE) return {scope ? scope : cur, cur};
    if (!scope && k == nk::PACKAGE) scope = cur;
    auto p = parent_of(nav, cur);
    if (!p) break;
    cur = *p;
  }
  // No module was found, yet a package seen on the way is still reported as the scope.
  return {scope, std::nullopt};
}

// Looks for the type that "Self" means: first a type among the ancestors, then, for a method
// placed straight under a module or package, the type segment of its qualified name.
std::optional<Pos> self_type(const CodeNav& nav, NodeId node) {
  if (nav.parents.empty()) return std::nullopt;
  NodeId cur = node;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > nav.parents.size()) return std::nullopt;
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    auto k = kind_of(nav, *p);
    if (!k) return std::nullopt;
    if (is_type_kind(*k)) return Pos::type(*p);
    // Stops with cur on the outermost item below the module, which is the one the name test after
    // the loop must look at.
    if (*k == nk::MODULE || *k == nk::PACKAGE) break;
    cur = *p;
  }
  if (kind_of(nav, cur) != nk::METHOD) return std::nullopt;
  const std::string* q = qname_of(nav, cur);
  if (!q) return std::nullopt;
  // For "a::b::Foo::run" the parent part is "a::b::Foo" and its last segment "Foo". Only the name
  // is known here, not a node, hence the Named position.
  const std::string_view seg = last_segment(parent_part(*q));
  if (seg.empty()) return std::nullopt;
  return Pos::named(std::string(seg));
}

// Tells whether text holds a, sep and b in a row, with blanks allowed between them and whole
// identifiers at both ends. For "Foo", "::", "new" it accepts "Foo :: new(" but not "MyFoo::new"
// or "Foo::newer".
bool joined_by(std::string_view text, std::string_view a, std::string_view sep, std::string_view b) {
  auto ident = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 128 up belong to multi-byte UTF-8 characters and count as identifier bytes, so a
    // non-ASCII letter next to a match is not taken for a word boundary.
    return u >= 128 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  if (a.empty()) return false;
  for (std::size_t at = text.find(a); at != std::string_view::npos; at = text.find(a, at + a.size())) {
    if (at > 0 && ident(text[at - 1])) continue;
    std::size_t i = at + a.size();
    while (i < text.size() && blank(text[i])) ++i;
    if (text.substr(i, sep.size()) != sep) continue;
    i += sep.size();
    while (i < text.size() && blank(text[i])) ++i;
    if (text.substr(i, b.size()) != b) continue;
    i += b.size();
    if (i < text.size() && ident(text[i])) continue;
    return true;
  }
  return false;
}

// Orders by qualified name so that the result does not hang on how the pairs were gathered. A
// repeated id is dropped when it lands beside its twin, which matters because unique_in_crate
// tests for a list of exactly one.
std::vector<NodeId> sorted_ids(std::vector<std::pair<std::string, NodeId>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<NodeId> out;
  for (const auto& [q, id] : pairs)
    if (out.empty() || out.back() != id) out.push_back(id);
  return out;
}

// ---- use scopes

std::optional<NodeId> RustBindings::bound(const RepoGraph& graph, NodeId scope, std::string_view name) const {
  // A scope present in scopes answers alone: a name missing there is unbound, and the graph's own
  // import bindings are not asked as well.
  if (auto s = scopes.find(scope); s != scopes.end()) {
    auto hit = s->second.find(std::string(name));
    return hit == s->second.end() ? std::nullopt : std::optional(hit->second);
  }
  if (auto s = graph.symbols.import_bindings.find(scope); s != graph.symbols.import_bindings.end()) {
    auto hit = s->second.find(std::string(name));
    return hit == s->second.end() ? std::nullopt : std::optional(hit->second);
  }
  return std::nullopt;
}

const std::vector<NodeId>& RustBindings::globs(NodeId scope) const {
  auto g = globs_by_scope.find(scope);
  return g == globs_by_scope.end() ? kNoGlobs : g->second;
}

// Folds scope and name into one number. Different pairs can collide, so an equal key means the
// same read is likely, not certain.
std::uint64_t Round::read_key(NodeId scope, std::string_view name) {
  return (scope.value * 0x9E3779B97F4A7C15ULL) ^ std::hash<std::string_view>{}(name);
}

// Uses a fixed value in place of a name hash, giving the read of a scope's glob list a key of its
// own beside the name reads.
std::uint64_t Round::globs_key(NodeId scope) { return (scope.value * 0x9E3779B97F4A7C15ULL) ^ 0x5bd1e995ULL; }

// Answers from this round's tables alone; the graph's import bindings play no part.
std::optional<NodeId> Round::bound(const RepoGraph&, NodeId scope, std::string_view name) const {
  // The skipped name looks unbound and leaves no trace in reads, so the result does not count as
  // depending on it.
  if (skip_name && scope == skip_scope && name == *skip_name) return std::nullopt;
  // Recorded before the lookup because a miss is a dependency too: binding the name later could
  // change the answer.
  reads.push_back(read_key(scope, name));
  auto s = tables.scopes.find(scope);
  if (s == tables.scopes.end()) return std::nullopt;
  auto hit = s->second.find(std::string(name));
  return hit == s->second.end() ? std::nullopt : std::optional(hit->second);
}

const std::vector<NodeId>& Round::globs(NodeId scope) const {
  reads.push_back(globs_key(scope));
  auto g = tables.globs.find(scope);
  return g == tables.globs.end() ? kNoGlobs : g->second;
}

// Turns resolved use leaves into two tables, names per scope and glob targets per scope. One leaf
// can feed both.
UseTables UseTables::collect(std::span<const Leaf> leaves, const RepoGraph& graph) {
  UseTables t;
  std::vector<std::pair<NodeId, std::string>> conflicts;
  for (const Leaf& leaf : leaves) {
    if (leaf.is_glob) t.globs[leaf.scope].push_back(leaf.bound);
    if (leaf.local) {
      auto& names = t.scopes[leaf.scope];
      auto [it, fresh] = names.try_emplace(*leaf.local, leaf.bound);
      // Binding a name twice to the same node is harmless; only a different node makes a conflict.
      if (!fresh && it->second != leaf.bound) conflicts.emplace_back(leaf.scope, *leaf.local);
    }
  }
  // Conflicting names go only after all leaves are read. With x bound to A, B and A again, erasing
  // at the second leaf would let the third bind x afresh.
  for (const auto& [scope, name] : conflicts) t.scopes[scope].erase(name);
  for (auto& [scope, list] : t.globs) {
    auto qn = [&](NodeId n) -> std::string_view {
      const std::string* q = qname_of(graph.nav, n);
      return q ? std::string_view(*q) : std::string_view{};
    };
    // Sorting by qualified name makes the glob order independent of leaf order and brings repeats
    // together for unique. Nodes without a qualified name come first.
    std::stable_sort(list.begin(), list.end(), [&](NodeId x, NodeId y) { return qn(x) < qn(y); });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return t;
}

// ---- the index

RustIndex RustIndex::build(const RepoGraph& graph, std::span<const RustCrate> crates_in) {
  // The steps build on each other: root_crates and packages must be complete before
  // children_prefix, crate_root or covering is called, as all three read them.
  RustIndex ix;
  std::vector<RustCrate> crates(crates_in.begin(), crates_in.end());
  // A fixed order makes later first-wins choices, such as the try_emplace on root_crates,
  // independent of the order of the input.
  std::stable_sort(crates.begin(), crates.end(), [](const RustCrate& a, const RustCrate& b) {
    return std::tie(a.dir_prefix, a.crate_ident) < std::tie(b.dir_prefix, b.crate_ident);
  });
  ix.node_pos.reserve(graph.nodes.size());
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) ix.node_pos[graph.nodes[i].id] = i;
  auto roots_of = [](const RustCrate& c) {
    std::vector<std::string> out;
    if (c.lib_root) out.push_back(*c.lib_root);
    out.insert(out.end(), c.roots.begin(), c.roots.end());
    return out;
  };
  // Position i means the same crate in crates and in packages. This loop must finish before the
  // next one starts, because children_prefix asks is_root, which consults all packages.
  for (std::size_t i = 0; i < crates.size(); ++i) {
    for (const std::string& r : roots_of(crates[i])) ix.root_crates.try_emplace(r, i);
    ix.packages.push_back({crates[i].crate_ident, crates[i].dir_prefix, crates[i].lib_root, {}});
  }
  for (std::size_t i = 0; i < crates.size(); ++i) {
    auto& by_dir = ix.packages[i].roots_by_dir;
    // Roots are grouped by the prefix their child modules share: "a::src::lib" and "a::src::main"
    // both go under "a::src".
    for (const std::string& r : roots_of(crates[i])) by_dir[ix.children_prefix(r)].push_back(r);
    for (auto& [dir, list] : by_dir) {
      std::sort(list.begin(), list.end());
      // The library root may also be listed among the other roots. Left in twice, it would spoil
      // the test for a single root in crate_root.
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }
  const CodeNav& nav = graph.nav;
  std::vector<std::pair<std::string, NodeId>> modules(graph.symbols.modules_by_qname.begin(),
                                                      graph.symbols.modules_by_qname.end());
  std::sort(modules.begin(), modules.end());
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::pair<std::string, NodeId>>>> work;
  for (const auto& [key, module] : modules) {
    const CrateRoot root = ix.crate_root(graph, key);
    // A module whose crate is not settled adds no items, so a lookup by crate never mixes in items
    // of doubtful origin.
    if (root.kind != CrateRoot::Kind::Root) continue;
    auto kids = nav.children.find(module);
    if (kids == nav.children.end()) continue;
    for (NodeId c : kids->second) {
      auto k = kind_of(nav, c);
      // Only direct children of a module are indexed, and of those only types and functions.
      if (!k || !(*k == nk::CLASS || *k == nk::FUNCTION || *k == nk::INTERFACE || *k == nk::STRUCT || *k == nk::ENUM))
        continue;
      const std::string *n = name_of(nav, c), *q = qname_of(nav, c);
      if (!n || !q) continue;
      work[root.root][*n].emplace_back(*q, c);
    }
  }
  for (auto& [root, names] : work)
    for (auto& [name, pairs] : names) ix.crate_items[root][name] = sorted_ids(std::move(pairs));
  // Indexes methods whose parent is a module or package instead of a type. Their type can be read
  // only from the qualified name, so the key is the pair of type name and method name.
  if (!nav.parents.empty()) {
    for (const auto& [m, k] : nav.kinds) {
      if (k != nk::METHOD) continue;
      auto p = parent_of(nav, m);
      if (!p) continue;
      auto pk = kind_of(nav, *p);
      if (pk != nk::MODULE && pk != nk::PACKAGE) continue;
      const std::string *pq = qname_of(nav, *p), *mq = qname_of(nav, m);
      if (!pq || !mq) continue;
      // The method's name must extend its parent's by a full "::" step. The prefix test comes
      // first and keeps the compare position within the string.
      if (!mq->starts_with(*pq) || mq->compare(pq->size(), 2, "::") != 0) continue;
      const std::string_view rest = std::string_view(*mq).substr(pq->size() + 2);
      const std::size_t sep = rest.find("::");
      if (sep == std::string_view::npos) continue;
      // With parent "a::b" and method "a::b::Foo::run" the rest is "Foo::run", giving type "Foo"
      // and name "run". Names with fewer or more segments are skipped.
      const std::string_view t = rest.substr(0, sep), n = rest.substr(sep + 2);
      if (n.find("::") != std::string_view::npos) continue;
      ix.impl_methods[{std::string(t), std::string(n)}].push_back({*mq, m, ix.covering(*pq)});
    }
    for (auto& [key, list] : ix.impl_methods) {
      // nav.kinds sets the order in which entries arrive, so they are sorted by name before
      // repeats of a method are dropped.
      std::stable_sort(list.begin(), list.end(), [](const ImplEntry& a, const ImplEntry& b) { return a.qname < b.qname; });
      std::vector<ImplEntry> kept;
      for (ImplEntry& e : list)
        if (kept.empty() || kept.back().method != e.method) kept.push_back(std::move(e));
      list = std::move(kept);
    }
  }
  std::unordered_set<NodeId> packages;
  for (const auto& [n, k] : nav.kinds)
    if (k == nk::PACKAGE) packages.insert(n);
  if (!packages.empty())
    for (const auto& [parent, kids] : nav.children)
      for (NodeId c : kids) {
        if (!packages.contains(c)) continue;
        const std::string *n = name_of(nav, c), *q = qname_of(nav, c);
        // Stores pointers to the name strings inside nav, so the graph must outlive the index and
        // keep those entries in place.
        if (n && q) ix.package_children[parent].push_back({n, q, c});
      }
  // Works out each module's child prefix once for child_pos, which runs for every path step.
  for (const auto& [key, module] : graph.symbols.modules_by_qname)
    if (const std::string* q = qname_of(nav, module)) ix.module_prefix.try_emplace(module, ix.children_prefix(*q));
  ix.crate_count = crates.size();
  return ix;
}

// A declared root always counts. Inside a package nothing else does, so an undeclared "main" there
// is an ordinary module; outside all packages a last segment of "main" or "lib" is enough.
bool RustIndex::is_root(std::string_view q) const {
  if (root_crates.contains(q)) return true;
  for (const Package& p : packages)
    if (covers(p, q)) return false;
  const std::string_view last = last_segment(q);
  return last == "main" || last == "lib";
}

// Gives the prefix under which a module's children are named. A "mod" module or a crate root lends
// its directory: "a::net::mod" gives "a::net" and root "a::lib" gives "a", while plain "a::net"
// stays whole.
std::string RustIndex::children_prefix(std::string_view q) const {
  if (last_segment(q) == "mod" || is_root(q)) return std::string(parent_part(q));
  return std::string(q);
}

// The longest directory prefix wins, so a package nested in another claims its own modules.
std::optional<std::size_t> RustIndex::covering(std::string_view q) const {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < packages.size(); ++i)
    if (covers(packages[i], q) && (!best || packages[i].dir_prefix.size() > packages[*best].dir_prefix.size()))
      best = i;
  return best;
}

// Root names the crate root, Unsettled means that a package covers q but no single root can be
// chosen, and Uncovered means that neither a package nor a lib or main module was found.
CrateRoot RustIndex::crate_root(const RepoGraph& graph, std::string_view q) const {
  using K = CrateRoot::Kind;
  if (is_root(q)) return {K::Root, std::string(q)};
  std::string_view d = parent_part(strip_mod(q));
  if (auto pi = covering(q)) {
    const Package& p = packages[*pi];
    while (true) {
      // Climbs from q's directory and stops at the first one that holds roots, so the nearest
      // roots decide.
      if (auto hit = p.roots_by_dir.find(std::string(d)); hit != p.roots_by_dir.end()) {
        const auto& list = hit->second;
        if (list.empty()) return {K::Unsettled, {}};
        // A library root is preferred when it shares the directory with others; otherwise the
        // choice must be unique.
        if (p.lib_root && std::find(list.begin(), list.end(), *p.lib_root) != list.end()) return {K::Root, *p.lib_root};
        if (list.size() == 1) return {K::Root, list.front()};
        return {K::Unsettled, {}};
      }
      // The package directory itself has been tried by now. Going higher would pick up roots that
      // belong to an outer package.
      if (d.size() <= p.dir_prefix.size()) return {K::Unsettled, {}};
      d = parent_part(d);
    }
  }
  // Without a package the roots are guessed by name. For "x::y::z" the order is "x::y::lib",
  // "x::y::main", "x::lib", "x::main", then bare "lib" and "main".
  while (!d.empty()) {
    for (const char* leaf : {"lib", "main"}) {
      std::string cand = fmt::format("{}::{}", d, leaf);
      if (module_named(graph, cand)) return {K::Root, std::move(cand)};
    }
    d = parent_part(d);
  }
  if (module_named(graph, "lib")) return {K::Root, "lib"};
  if (module_named(graph, "main")) return {K::Root, "main"};
  return {K::Uncovered, {}};
}

// The cache is keyed by q alone, so one index must be used with one graph whose modules do not
// change. This const method writes to the index, which matters if threads share it.
const CrateRoot& RustIndex::crate_root_once(const RepoGraph& graph, std::string_view q) const {
  if (auto hit = crate_roots_.find(q); hit != crate_roots_.end()) return hit->second;
  return crate_roots_.emplace(std::string(q), crate_root(graph, q)).first->second;
}

// Returns all types of that name in the crate of from, ordered by qualified name; several hits are
// left for the caller to judge. The list is empty when the crate is not settled.
std::vector<NodeId> RustIndex::crate_types(const RepoGraph& graph, NodeId from, std::string_view name) const {
  const std::string* q = qname_of(graph.nav, from);
  if (!q) return {};
  const CrateRoot& root = crate_root_once(graph, *q);
  if (root.kind != CrateRoot::Kind::Root) return {};
  auto items = crate_items.find(root.root);
  if (items == crate_items.end()) return {};
  auto hit = items->second.find(std::string(name));
  if (hit == items->second.end()) return {};
  std::vector<NodeId> out;
  for (NodeId n : hit->second)
    if (has_kind(graph.nav, n, is_type_kind)) out.push_back(n);
  return out;
}

// ---- path walking

namespace {

std::optional<Pos> type_pos(const RepoGraph& graph, NodeId module, std::string_view name) {
  auto m = member(graph, module, name);
  if (m && has_kind(graph.nav, *m, is_type_kind)) return Pos::type(*m);
  return std::nullopt;
}

std::optional<Pos> binding_pos(const RepoGraph& graph, const UseScopes& scopes, NodeId scope, std::string_view name) {
  auto n = scopes.bound(graph, scope, name);
  if (!n || !has_kind(graph.nav, *n, is_walkable)) return std::nullopt;
  // The hop is noted only once the binding proves walkable; a failed try costs nothing.
  scopes.note_hop();
  return position_of(graph.nav, *n);
}

}  // namespace

// Steps from a module, package or the top to the child module seg. Types and bare names have no
// child modules.
std::optional<Pos> RustIndex::child_pos(const RepoGraph& graph, const Pos& pos, std::string_view seg) const {
  if (pos.kind == Pos::Kind::Type || pos.kind == Pos::Kind::Named) return std::nullopt;
  // KEY, then KEY::mod (or "mod" for an empty key), built in one buffer
  // that every step reuses: no allocation per step.
  std::string& key = child_key_;
  auto key_step = [&]() -> std::optional<Pos> {
    if (auto m = module_named(graph, key)) return Pos::module(*m);
    key += key.empty() ? "mod" : "::mod";
    if (auto m = module_named(graph, key)) return Pos::module(*m);
    return std::nullopt;
  };
  if (pos.kind == Pos::Kind::Top) {
    // At the top there is no prefix: "net" is tried as "net" and then as "net::mod".
    key.assign(seg);
    return key_step();
  }
  const NodeId m = pos.node;
  auto k = kind_of(graph.nav, m);
  if (!k) return std::nullopt;
  if (*k == nk::MODULE) {
    const std::string* q = qname_of(graph.nav, m);
    if (!q) return std::nullopt;
    if (auto known = module_prefix.find(m); known != module_prefix.end()) key.assign(known->second);
    else key = children_prefix(*q);
    // An empty prefix, as for root "lib", takes no separator, so child "net" is "net" and not
    // "::net".
    if (!key.empty()) key += "::";
    key += seg;
    if (auto hit = key_step()) return hit;
  }
  // Reached for packages, and for modules when no module key matched.
  auto kids = package_children.find(m);
  if (kids == package_children.end()) return std::nullopt;
  const std::string* best_q = nullptr;
  NodeId best{};
  for (const PackageChild& c : kids->second) {
    if (*c.name != seg) continue;
    // If several children share the name, the smallest qualified name wins, whatever order they
    // are stored in.
    if (!best_q || *c.qname < *best_q) {
      best_q = c.qname;
      best = c.node;
    }
  }
  if (!best_q) return std::nullopt;
  return Pos::module(best);
}

// Finds what "super" means. A package goes to the nearest enclosing module or package by parent
// links; a module is resolved through its qualified name.
std::optional<Pos> RustIndex::parent_pos(const RepoGraph& graph, NodeId m) const {
  const CodeNav& nav = graph.nav;
  if (kind_of(nav, m) == nk::PACKAGE) {
    auto p = parent_of(nav, m);
    if (!p) return std::nullopt;
    auto e = enclosing(nav, *p, true);
    if (!e) return std::nullopt;
    return Pos::module(*e);
  }
  const std::string* q = qname_of(nav, m);
  // A crate root has nothing above it, so "super" fails there.
  if (!q || is_root(*q)) return std::nullopt;
  const std::string_view parent_text = parent_part(strip_mod(*q));
  const CrateRoot& root = crate_root_once(graph, *q);
  if (root.kind == CrateRoot::Kind::Uncovered && parent_text.empty()) return Pos::top();
  // A module directly below the root's directory has the root as its parent: for "a::net" in the
  // crate of "a::lib" both prefixes are "a", so the result is "a::lib".
  if (root.kind == CrateRoot::Kind::Root && root.root != *q && children_prefix(root.root) == parent_text) {
    auto r = module_named(graph, root.root);
    if (!r) return std::nullopt;
    return Pos::module(*r);
  }
  // Deeper modules have an ordinary parent under one of two spellings: for "a::net::tcp" first
  // "a::net::mod", then "a::net".
  const std::string with_mod = parent_text.empty() ? std::string("mod") : fmt::format("{}::mod", parent_text);
  for (const std::string& c : {with_mod, std::string(parent_text)}) {
    if (c.empty()) continue;
    // A candidate counts only if its children really live under parent_text. If "a::net" were a
    // crate root, its child prefix would be "a", and it could not be the parent here.
    if (children_prefix(c) != parent_text) continue;
    if (auto hit = module_named(graph, c)) return Pos::module(*hit);
  }
  return std::nullopt;
}

// Searches the glob targets of scope breadth first, following globs of globs for up to eight
// levels.
std::optional<NodeId> RustIndex::glob_member(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                             std::string_view name, bool (*accept)(NodeKindId)) const {
  std::vector<NodeId> frontier = scopes.globs(scope);
  if (frontier.empty()) return std::nullopt;
  // Starting with scope as visited keeps a glob that leads back from asking it again, and each
  // target is asked once, so cycles end.
  std::set<NodeId> visited{scope};
  std::optional<NodeId> found;
  auto fits = [&](std::optional<NodeId> c) {
    if (!c) return false;
    auto k = kind_of(graph.nav, *c);
    return k && is_bindable(*k) && accept(*k);
  };
  for (int level = 0; level < 8 && !frontier.empty(); ++level) {
    std::vector<NodeId> next;
    for (NodeId s : frontier) {
      if (!visited.insert(s).second) continue;
      // A target's own member comes first, then its use bindings, then a child module. A candidate
      // of the wrong kind does not block the next source.
      std::optional<NodeId> cand = member(graph, s, name);
      if (!fits(cand)) cand = scopes.bound(graph, s, name);
      if (!fits(cand)) {
        cand.reset();
        if (auto cp = child_pos(graph, Pos::module(s), name); cp && cp->kind == Pos::Kind::Module) cand = cp->node;
        if (!fits(cand)) cand.reset();
      }
      if (cand) {
        if (!found) found = cand;
        else if (*found != *cand) return std::nullopt;
      } else {
        // Only a target without an answer passes the search on to its own globs; a hit ends that
        // branch.
        const auto& more = scopes.globs(s);
        next.insert(next.end(), more.begin(), more.end());
      }
    }
    frontier = std::move(next);
  }
  // One hop is noted however many levels the search went through.
  if (found) scopes.note_hop();
  return found;
}

// Last resort for a path at the crate root: accept an item from anywhere in the crate if it is the
// only one of that name.
std::optional<NodeId> RustIndex::unique_in_crate(const RepoGraph& graph, NodeId m, std::string_view name,
                                                 bool want_type) const {
  const std::string* q = qname_of(graph.nav, m);
  if (!q || kind_of(graph.nav, m) != nk::MODULE || !is_root(*q)) return std::nullopt;
  auto items = crate_items.find(*q);
  if (items == crate_items.end()) return std::nullopt;
  auto hit = items->second.find(std::string(name));
  // Uniqueness is judged before kind, so a function and a struct of the same name rule each other
  // out.
  if (hit == items->second.end() || hit->second.size() != 1) return std::nullopt;
  const NodeId n = hit->second.front();
  if (!has_kind(graph.nav, n, want_type ? is_type_kind : is_callable)) return std::nullopt;
  return n;
}

// Finds a method by type name alone. Only entries with exactly the hinted package count, and an
// empty hint matches only entries outside all packages; two matches give none.
std::optional<NodeId> RustIndex::elsewhere(std::string_view type, std::string_view method,
                                           std::optional<std::size_t> hint) const {
  auto hit = impl_methods.find({std::string(type), std::string(method)});
  if (hit == impl_methods.end()) return std::nullopt;
  std::optional<NodeId> one;
  for (const ImplEntry& e : hit->second) {
    if (e.package != hint) continue;
    if (one) return std::nullopt;
    one = e.method;
  }
  return one;
}

// Resolves the first segment of a path. Keywords come first, then explicit bindings, child modules
// and types, globs, and finally crate names.
std::optional<std::pair<Pos, StartRule>> RustIndex::start(const RepoGraph& graph, const UseScopes& scopes, NodeId from,
                                                          NodeId scope, NodeId home, std::string_view seg) const {
  const CodeNav& nav = graph.nav;
  if (seg == "self") return std::pair{Pos::module(scope), StartRule::SelfMod};
  if (seg == "Self") {
    auto p = self_type(nav, from);
    if (!p) return std::nullopt;
    return std::pair{std::move(*p), StartRule::SelfType};
  }
  if (seg == "crate") {
    const std::string* hq = qname_of(nav, home);
    if (!hq) return std::nullopt;
    const CrateRoot& root = crate_root_once(graph, *hq);
    if (root.kind == CrateRoot::Kind::Unsettled) return std::nullopt;
    // With no known root, "crate" stands for the top level, where child_pos looks up names without
    // a prefix.
    if (root.kind == CrateRoot::Kind::Uncovered) return std::pair{Pos::top(), StartRule::Crate};
    auto m = module_named(graph, root.root);
    if (!m) return std::nullopt;
    return std::pair{Pos::module(*m), StartRule::Crate};
  }
  if (seg == "super") {
    auto p = parent_pos(graph, scope);
    if (!p) return std::nullopt;
    return std::pair{std::move(*p), StartRule::Super};
  }
  // Holds the scopes from the innermost out to home. With scope P inside home M it is P, M; when
  // scope is home it has one entry.
  InPlaceList<NodeId, 8> chain;
  chain.push_back(scope);
  if (scope != home) {
    for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
      if (chain.back() == home) break;
      auto p = parent_of(nav, chain.back());
      if (!p) break;
      auto e = enclosing(nav, *p, true);
      if (!e) break;
      chain.push_back(*e);
    }
  }
  // from may carry bindings of its own, for instance a function with a use inside, and these are
  // closer than those of its scope.
  if (from != scope)
    if (auto hit = binding_pos(graph, scopes, from, seg)) return std::pair{std::move(*hit), StartRule::Import};
  // Bindings of the whole chain are tried before any child module or type, so an outer binding
  // beats an inner child module of the same name.
  for (NodeId m : chain)
    if (auto hit = binding_pos(graph, scopes, m, seg)) return std::pair{std::move(*hit), StartRule::Import};
  for (NodeId m : chain) {
    if (auto hit = child_pos(graph, Pos::module(m), seg)) return std::pair{std::move(*hit), StartRule::Child};
    if (auto hit = type_pos(graph, m, seg)) return std::pair{std::move(*hit), StartRule::Type};
  }
  auto glob_hit = [&](NodeId s) -> std::optional<Pos> {
    auto n = glob_member(graph, scopes, s, seg, is_walkable);
    if (!n || !has_kind(nav, *n, is_walkable)) return std::nullopt;
    return position_of(nav, *n);
  };
  // Globs come after every explicit name, since a name brought in by a glob yields to one that is
  // declared or imported directly.
  if (from != scope)
    if (auto hit = glob_hit(from)) return std::pair{std::move(*hit), StartRule::Import};
  for (NodeId m : chain)
    if (auto hit = glob_hit(m)) return std::pair{std::move(*hit), StartRule::Import};
  const std::string* hq = qname_of(nav, home);
  if (!hq) return std::nullopt;
  // The pieces are views into the stored name of home, so they stay valid after the lambda
  // returns.
  const auto home_segs = [&] {
    InPlaceList<std::string_view, 8> out;
    std::string_view rest = *hq;
    while (true) {
      const std::size_t at = rest.find("::");
      out.push_back(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 2);
    }
    return out;
  }();
  std::optional<std::size_t> best;
  // Starts below zero so that a package sharing no leading segment with home can still win if it
  // is the only match.
  long best_score = -1;
  bool ambiguous = false;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const Package& p = packages[i];
    // Only a package with a library root can be named from another crate.
    if (p.crate_ident != seg || !p.lib_root) continue;
    long score = 0;
    if (!p.dir_prefix.empty()) {
      std::string_view rest = p.dir_prefix;
      for (std::size_t s = 0;; ++s) {
        const std::size_t at = rest.find("::");
        // The score counts leading directory segments shared with home. For home "a::b::c" a
        // package at "a::b" scores 2 and one at "a::x" scores 1, so the first is taken.
        if (s >= home_segs.size() || rest.substr(0, at) != home_segs[s]) break;
        ++score;
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 2);
      }
    }
    if (score > best_score) {
      best = i;
      best_score = score;
      ambiguous = false;
    } else if (score == best_score) {
      // A tie at the best score gives no answer, but a later package with a higher score clears
      // the flag.
      ambiguous = true;
    }
  }
  if (!best || ambiguous) return std::nullopt;
  auto m = module_named(graph, *packages[*best].lib_root);
  if (!m) return std::nullopt;
  return std::pair{Pos::module(*m), StartRule::CrateName};
}

// Follows the remaining segments one at a time; an empty rest returns pos unchanged. A Type or
// Named position offers no next step, so segments after one make the walk fail.
std::optional<Pos> RustIndex::walk(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                                   std::span<const std::string_view> rest, bool& used_unique) const {
  for (const std::string_view seg : rest) {
    std::optional<Pos> next;
    if (pos.kind == Pos::Kind::Top) {
      next = child_pos(graph, pos, seg);
    } else if (pos.kind == Pos::Kind::Module) {
      const NodeId m = pos.node;
      if (seg == "super") {
        next = parent_pos(graph, m);
      } else {
        // The order sets precedence: child module, type, explicit binding, glob, and last the
        // crate-wide unique type.
        next = child_pos(graph, pos, seg);
        if (!next) next = type_pos(graph, m, seg);
        if (!next) next = binding_pos(graph, scopes, m, seg);
        if (!next)
          if (auto n = glob_member(graph, scopes, m, seg, is_walkable); n && has_kind(graph.nav, *n, is_walkable))
            next = position_of(graph.nav, *n);
        if (!next)
          if (auto n = unique_in_crate(graph, m, seg, true)) {
            next = Pos::type(*n);
            // Tells the caller that the result rests on uniqueness. The flag is only ever set,
            // never cleared, and stays set if a later segment fails, so the caller must initialise
            // it.
            used_unique = true;
          }
      }
    }
    if (!next) return std::nullopt;
    pos = std::move(*next);
  }
  return pos;
}

// Resolves the last segment to something callable from the position that walk reached. The hint
// serves only Named positions; a Type derives its package from its own module.
std::optional<NodeId> RustIndex::final_name(const RepoGraph& graph, const RustBindings& bindings, const Pos& pos,
                                            std::string_view name, std::optional<std::size_t> hint,
                                            bool& used_unique) const {
  const CodeNav& nav = graph.nav;
  switch (pos.kind) {
    case Pos::Kind::Module: {
      // A member of the wrong kind does not end the search; bindings, globs and the crate-wide
      // unique item still get their turn.
      if (auto m = member(graph, pos.node, name); m && has_kind(nav, *m, is_callable)) return m;
      if (auto b = bindings.bound(graph, pos.node, name); b && has_kind(nav, *b, is_callable)) return b;
      if (auto g = glob_member(graph, bindings, pos.node, name, is_callable)) return g;
      if (auto u = unique_in_crate(graph, pos.node, name, false)) {
        used_unique = true;
        return u;
      }
      return std::nullopt;
    }
    case Pos::Kind::Top:
      return std::nullopt;
    case Pos::Kind::Type: {
      // Methods recorded on the type node itself come first, its own table before the interface
      // one.
      for (const auto* table : {&graph.symbols.type_methods, &graph.symbols.interface_methods})
        if (auto t = table->find(pos.node); t != table->end())
          if (auto hit = t->second.find(std::string(name)); hit != t->second.end()) return hit->second;
      const std::string* n = name_of(nav, pos.node);
      if (!n) return std::nullopt;
      auto m = enclosing(nav, pos.node, false);
      if (!m) return std::nullopt;
      const std::string* mq = qname_of(nav, *m);
      // The method may sit in an impl away from the type, so it is looked up by type name, limited
      // to the package that covers the type's module.
      return elsewhere(*n, name, mq ? covering(*mq) : std::nullopt);
    }
    case Pos::Kind::Named:
      return elsewhere(pos.name, name, hint);
  }
  return std::nullopt;
}

}  // namespace vesk_graph::rust_paths
