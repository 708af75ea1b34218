// Go type aliases in method signatures, the package import graph and
// implicit interface satisfaction.
#include <algorithm>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/lang/go/go.h"
#include "go_qnames.h"

namespace vesk_graph::go {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace nf = vesk_code_domain::nav_fact;
namespace uc = vesk_code_domain::unicode_case;
using calls::kind_of;
using vesk_core::Confidence;
using vesk_core::Edge;

namespace {

// Identifier character at pos (ASCII letters, digits, "_", Unicode alphabetic
// and numeric); its byte length, or 0.
std::size_t ident_char(std::string_view s, std::size_t pos, bool first) {
  // ASCII is settled by the ranges below with length 1, and `first` bars digits only there: a
  // non-ASCII numeric passes even as a first character.
  auto d = uc::decode(s, pos);
  char32_t c = d.cp;
  if (c < 0x80) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
    return ok ? 1 : 0;
  }
  // Bytes that do not decode count as separators, so they end an identifier instead of joining it.
  if (!d.valid) return 0;
  return uc::is_alphabetic(c) || uc::is_numeric(c) ? d.len : 0;
}

// Identifier tokens of a text (any start character that is an identifier
// character, digits included, so numbers read as one token).
template <class F>
void for_each_token(std::string_view s, F&& f) {
  // Cuts the text into maximal runs of identifier characters and hands each run to `f` with its
  // byte offset. `map[K]V2` gives `map` at 0, `K` at 4 and `V2` at 6.
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len = ident_char(s, pos, false);
    if (len == 0) {
      // At least one byte is skipped whatever length the decoder reports, or the loop could stand
      // still on a malformed byte.
      pos += std::max<std::size_t>(1, uc::decode(s, pos).len);
      continue;
    }
    std::size_t start = pos;
    while (pos < s.size() && (len = ident_char(s, pos, false)) > 0) pos += len;
    f(start, s.substr(start, pos - start));
  }
}

// A view of the parent module's qualified name: valid while the graph's
// names are (edges may be added meanwhile).
std::optional<std::string_view> package_dir_of(const RepoGraph& graph, NodeId node) {
  // Only a direct child of a module has an answer. A method's parent is its type, so callers pass
  // the type, not the method. An empty view is a real answer (a module name without "::"), unlike
  // nullopt, which means the package is unknown.
  auto p = graph.nav.parents.find(node);
  if (p == graph.nav.parents.end() || kind_of(graph.nav, p->second) != nk::MODULE) return std::nullopt;
  auto q = graph.nav.qnames.find(p->second);
  if (q == graph.nav.qnames.end()) return std::nullopt;
  return dir_part(q->second);
}

// Tells whether a method name means the same in all packages. A name that starts with "_", a digit
// or an undecodable byte is not exported, and it then matches only within its own package.
bool exported(std::string_view name) {
  if (name.empty()) return false;
  auto d = uc::decode(name, 0);
  if (d.cp < 0x80) return d.cp >= 'A' && d.cp <= 'Z';
  return d.valid && uc::is_uppercase(d.cp);
}

}  // namespace

// ---- aliases ----

AliasTable AliasTable::build(const RepoGraph& graph, const GoPackages& packages) {
  // Collects alias definitions under (package directory, name), then the flat set of names that
  // lets callers discard most tokens with one lookup, then the struct and interface names that can
  // hide an imported alias. Modules without a known directory are left out.
  AliasTable t;
  for (const auto& [node, facts] : graph.nav.facts) {
    if (kind_of(graph.nav, node) != nk::MODULE) continue;
    auto d = packages.dir_of.find(node);
    if (d == packages.dir_of.end()) continue;
    for (const auto& f : facts)
      if (const auto* a = std::get_if<nf::TypeAlias>(&f))
        t.defs[{d->second, a->name}].push_back({a->name, a->shape, node, packages.is_test(node)});
  }
  for (auto& [key, list] : t.defs) {
    // Ordering by module makes the candidate order independent of the order in which the facts are
    // walked; being stable, the sort keeps several definitions of one module in the order they
    // were read.
    std::stable_sort(list.begin(), list.end(),
                     [](const AliasDef& a, const AliasDef& b) { return a.module < b.module; });
    t.names.insert(key.second);
  }
  // Shadowing is asked only of a name some alias defines: with none, no
  // type is listed.
  if (t.defs.empty()) return t;
  // Records the struct and interface names of each directory. Expansion consults them when only an
  // imported package has an alias of that name.
  for (const auto& n : graph.nodes) {
    auto k = kind_of(graph.nav, n.id);
    if (k != nk::STRUCT && k != nk::INTERFACE) continue;
    auto file = packages.file_of(graph, n.id);
    auto name = graph.nav.names.find(n.id);
    if (!file || name == graph.nav.names.end()) continue;
    if (auto d = packages.dir_of.find(*file); d != packages.dir_of.end()) t.shadowed.insert({d->second, name->second});
  }
  return t;
}

// Every definition counts, so a name defined in two files counts as two aliases. The label is the
// directory that sorts first, which keeps it the same from run to run.
AliasTable::Counts AliasTable::counts() const {
  Counts c;
  std::set<std::string> dirs;
  for (const auto& [key, list] : defs) {
    c.aliases += list.size();
    dirs.insert(key.first);
  }
  if (!dirs.empty()) c.label = *dirs.begin();
  c.packages = dirs.size();
  return c;
}

// Copies the text and replaces each alias token with its own fully expanded shape, found by
// recursion with one less budget. With `ID` defined as `string`, `(ID)(error)` becomes
// `(string)(error)` at depth 1. A strict call, used for the shapes inside, fails as a whole when
// one token cannot be expanded; a non-strict call keeps that token as written and goes on.
std::optional<AliasResolver::Expansion> AliasResolver::expand(std::string_view text,
                                                              const GoPackages::AliasScope& scope, std::uint64_t budget,
                                                              bool strict, Failure* failure) {
  std::string out;
  std::uint64_t depth = 0;
  // `deep` separates the two kinds of failure: true means the budget ran out and a call with more
  // budget may still succeed, false means a cycle or a size limit, which is final.
  auto fail = [&](bool deep) -> std::optional<Expansion> {
    if (failure) failure->depth = deep;
    return std::nullopt;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Looked at before each piece, so the last piece can still push the text over the limit; the
    // same test after the loop catches that.
    if (out.size() > MAX_TEXT) {
      // Too large to be a type text worth comparing: fail like a cycle, or
      // leave the text as written.
      if (strict) return fail(false);
      return Expansion{std::string(text), 0};
    }
    std::size_t len = ident_char(text, pos, false);
    if (len == 0) {
      std::size_t n = std::max<std::size_t>(1, uc::decode(text, pos).len);
      out.append(text.substr(pos, n));
      pos += n;
      continue;
    }
    std::size_t start = pos;
    while (pos < text.size() && (len = ident_char(text, pos, false)) > 0) pos += len;
    std::string_view tok = text.substr(start, pos - start);
    // A type literal's body is copied verbatim up to its matching brace, so field and method names
    // inside it are not mistaken for aliases. If the brace never closes, the rest of the text is
    // copied.
    if ((tok == "interface" || tok == "struct") && pos < text.size() && text[pos] == '{') {
      std::size_t depth_b = 0, end = pos;
      for (; end < text.size(); ++end) {
        if (text[end] == '{') ++depth_b;
        if (text[end] == '}' && --depth_b == 0) {
          ++end;
          break;
        }
      }
      out.append(text.substr(start, end - start));
      pos = end;
      continue;
    }
    // The token holds at least one character, so tok[0] exists. The lookup in `names` keeps
    // ordinary tokens away from the costlier search by scope below.
    if ((tok[0] >= '0' && tok[0] <= '9') || tok == "map" || tok == "func" || tok == "chan" ||
        !table_.names.contains(std::string(tok))) {
      out.append(tok);
      continue;
    }
    std::string name(tok);
    std::vector<const AliasDef*> cands;
    bool own = false;
    // Adds the definitions of this name that directory `d` offers. An alias from a test file is
    // visible only to a test file of the same directory, not to importers.
    auto collect = [&](const std::string& d) {
      auto e = table_.defs.find({d, name});
      if (e == table_.defs.end()) return;
      for (const auto& def : e->second) {
        if (def.is_test && !(scope.is_test && d == scope.dir)) continue;
        cands.push_back(&def);
        own = own || d == scope.dir;
      }
    };
    // The package's own directory is taken first, and skipped among the imports so that its
    // definitions are not collected twice.
    collect(scope.dir);
    for (const auto& d : scope.imported)
      if (d != scope.dir) collect(d);
    if (cands.empty()) {
      out.append(tok);
      continue;
    }
    // Only imported packages offer the alias while this package declares a struct or interface of
    // the same name: the token is read as that local type and stays as written.
    if (!own && table_.shadowed.contains({scope.dir, name})) {
      ++shadowed;
      out.append(tok);
      continue;
    }
    std::vector<Expansion> results;
    std::optional<bool> failed_deep;
    // Every candidate must expand; the first that fails settles the token, because agreement among
    // the candidates could no longer be shown.
    for (const AliasDef* def : cands) {
      std::pair<NodeId, std::string> key{def->module, name};
      if (auto m = memo_.find(key); m != memo_.end()) {
        // A memo entry without a text marks an alias that failed for good, so it is not tried
        // again.
        if (!m->second.expansion) {
          failed_deep = false;
          break;
        }
        // A remembered expansion counts only if its depth fits the remaining budget. A depth of 3
        // with budget 2 fails here just as a fresh expansion would, so the result does not depend
        // on what was expanded before.
        if (m->second.depth <= budget) {
          results.push_back({*m->second.expansion, m->second.depth});
          continue;
        }
        failed_deep = true;
        break;
      }
      // The alias is already being expanded further up, so its definition leads back to itself.
      // The final failure then travels up through the strict calls and is remembered for each
      // alias on the way.
      if (std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
        failed_deep = false;
        break;
      }
      // The outermost call starts with 8, so a chain of eight aliases expands, while the ninth
      // finds budget 0 and leaves the signature's token as written.
      if (budget == 0) {
        failed_deep = true;
        break;
      }
      // Without a scope the names in the shape cannot be looked up, so the shape is used as it is
      // and counts as one level.
      auto inner_scope = packages_.alias_scope(graph_, def->module);
      if (!inner_scope) {
        results.push_back({def->shape, 1});
        continue;
      }
      // The stack holds just the aliases being expanded now. The pop comes before the result is
      // examined, so no exit below can leave a stale key that would look like a cycle later.
      stack_.push_back(key);
      Failure f;
      auto r = expand(def->shape, *inner_scope, budget - 1, true, &f);
      stack_.pop_back();
      if (!r) {
        // Only a final failure is remembered. Running out of budget depends on how deep this call
        // sits, and the same alias may succeed when reached from nearer the top.
        if (!f.depth) memo_[key] = Memo{std::nullopt, 0};
        failed_deep = f.depth;
        break;
      }
      // The memo's total size is bounded too: an expansion that no longer fits is marked as failed
      // instead of stored.
      if (!charge(r->text.size())) {
        memo_[key] = Memo{std::nullopt, 0};
        failed_deep = false;
        break;
      }
      // The memo takes its copy first, since the next statement moves the text away. The added 1
      // is this alias's own level.
      memo_[key] = Memo{r->text, r->depth + 1};
      results.push_back({std::move(r->text), r->depth + 1});
    }
    if (failed_deep) {
      if (strict) return fail(*failed_deep);
      out.append(tok);
      continue;
    }
    // Candidates from several packages or files are acceptable as long as they all expand to one
    // text. The list cannot be empty here: there was at least one candidate and none failed.
    bool same =
        std::all_of(results.begin(), results.end(), [&](const Expansion& e) { return e.text == results.front().text; });
    if (!same) {
      ++ambiguous;
      out.append(tok);
      continue;
    }
    out.append(results.front().text);
    // The depth is that of the deepest replaced token; tokens copied as written add nothing.
    for (const auto& e : results) depth = std::max(depth, e.depth);
  }
  if (out.size() > MAX_TEXT) {
    if (strict) return fail(false);
    return Expansion{std::string(text), 0};
  }
  return Expansion{std::move(out), depth};
}

// Comparing with the space left, not with a sum, cannot overflow as long as stored_ stays within
// MAX_STORED, which this test ensures. A refused request changes nothing.
bool AliasResolver::charge(std::size_t bytes) {
  if (bytes > MAX_STORED - stored_) return false;
  stored_ += bytes;
  return true;
}

// Rewrites method signatures so that an alias and its target compare equal as text. The interface
// matching further down compares signatures as plain text, so it benefits only if this has run
// before it.
AliasSigStats resolve_go_alias_sigs(RepoGraph& graph, const GoPackages& packages, const AliasTable& table) {
  AliasSigStats st;
  // Without an alias no signature mentions one: none is read.
  if (table.names.empty()) return st;
  AliasResolver resolver(graph, packages, table);
  std::vector<NodeId> ids;
  for (const auto& [id, sig] : graph.nav.method_sigs) ids.push_back(id);
  // The memo and the storage allowance carry over from one signature to the next, so a fixed order
  // is needed for the same signatures to be rewritten each time.
  std::sort(ids.begin(), ids.end());
  // Results are gathered first and written back after the loop, so the map is not changed while
  // `sig` refers into it.
  std::vector<std::pair<NodeId, std::string>> rewrites;
  for (NodeId id : ids) {
    const std::string& sig = graph.nav.method_sigs.at(id);
    bool mentions = false;
    for_each_token(
        sig, [&](std::size_t, std::string_view tok) { mentions = mentions || table.names.contains(std::string(tok)); });
    if (!mentions) continue;
    auto file = packages.file_of(graph, id);
    if (!file) continue;
    auto scope = packages.alias_scope(graph, *file);
    if (!scope) continue;
    auto r = resolver.expand(sig, *scope, 8, false);
    // The charge comes last in the condition, so a signature that did not change uses up none of
    // the allowance. One that no longer fits stays as written.
    if (!r || r->text == sig || !resolver.charge(r->text.size())) continue;
    ++st.sigs_rewritten;
    if (auto p = graph.nav.parents.find(id);
        p != graph.nav.parents.end() && kind_of(graph.nav, p->second) == nk::INTERFACE)
      ++st.interface_sigs;
    rewrites.emplace_back(id, std::move(r->text));
  }
  for (auto& [id, text] : rewrites) graph.nav.method_sigs[id] = std::move(text);
  // Both counters go up per token, including tokens inside alias shapes, so they can exceed the
  // number of signatures.
  st.ambiguous = resolver.ambiguous;
  st.shadowed = resolver.shadowed;
  return st;
}

// ---- package import graph ----

DirImportGraph DirImportGraph::build(const RepoGraph& graph, const GoPackages& packages) {
  // Keeps direct imports in three forms: by file, by directory, and reversed from the imported
  // directory to its importers. Imports that lead to no known directory are dropped.
  DirImportGraph g;
  for (const auto& [file, names] : packages.file_imports) {
    auto d = packages.dir_of.find(file);
    if (d == packages.dir_of.end()) continue;
    for (const auto& [name, path] : names) {
      auto t = packages.imported_dir(graph, file, name);
      if (!t) continue;
      g.file_dirs[file].insert(*t);
      g.imports_of[d->second].insert(*t);
      g.importers_of[*t].insert(d->second);
    }
  }
  return g;
}

// Gives the directories that `dir` imports directly, without `dir` itself, as starting points for
// reaches().
std::vector<std::string> DirImportGraph::start(std::string_view dir) const {
  auto i = imports_of.find(std::string(dir));
  if (i == imports_of.end()) return {};
  return {i->second.begin(), i->second.end()};
}

// Finds whether `target` is one of the starts or can be reached from one through imports. Each
// start's whole reachable set is remembered, so imports_of must not change after the first
// question.
bool DirImportGraph::reaches(std::span<const std::string> starts, std::string_view target) {
  for (const std::string& s : starts) {
    auto m = reach_memo.find(s);
    if (m == reach_memo.end()) {
      std::set<std::string> seen;
      std::vector<std::string> stack{s};
      while (!stack.empty()) {
        std::string cur = std::move(stack.back());
        stack.pop_back();
        // Dropping directories already seen is what ends the walk when imports form a loop.
        if (!seen.insert(cur).second) continue;
        if (auto i = imports_of.find(cur); i != imports_of.end())
          for (const auto& n : i->second)
            if (!seen.contains(n)) stack.push_back(n);
      }
      m = reach_memo.emplace(s, std::move(seen)).first;
    }
    if (m->second.contains(std::string(target))) return true;
  }
  return false;
}

// ---- implicit interfaces ----

std::optional<ImplicitTally> emit_go_implicit_implements(RepoGraph& graph, const GoPackages& packages) {
  // Builds the method set of each type and of each interface, then adds an edge wherever the
  // type's set covers the interface's. The sets hold views into the graph's names and signatures,
  // so those texts must stay unchanged until the end; only edges are added, after all matching is
  // done.
  const auto& nav = graph.nav;
  const auto& sym = graph.symbols;
  std::vector<NodeId> ifaces;
  for (const auto& n : graph.nodes)
    if (kind_of(nav, n.id) == nk::INTERFACE) ifaces.push_back(n.id);
  if (ifaces.empty()) return std::nullopt;
  ImplicitTally t;
  DirImportGraph dig = DirImportGraph::build(graph, packages);

  // Repeated edges between two interfaces count once. An interface that embeds something other
  // than an interface is `open`: its full method set cannot be stated.
  std::set<std::pair<NodeId, NodeId>> embedded_pairs;
  std::unordered_map<NodeId, std::vector<NodeId>> embeds;
  std::unordered_set<NodeId> open;
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM || kind_of(nav, e.from) != nk::INTERFACE) continue;
    if (kind_of(nav, e.to) == nk::INTERFACE) {
      if (embedded_pairs.insert({e.from, e.to}).second) embeds[e.from].push_back(e.to);
    } else {
      open.insert(e.from);
    }
  }
  t.embedded = embedded_pairs.size();
  // Method sets are compared, never kept: names, packages and signatures are
  // views of the graph's own texts (or of literals), not copies per method.
  std::unordered_map<NodeId, std::vector<std::pair<std::string_view, std::string_view>>> extra;
  auto bare_error = [](const UnresolvedRef& r) {
    const auto* b = std::get_if<cq::Bare>(&r.qualifier);
    return b && b->name == "error";
  };
  for (const auto& r : graph.unresolved) {
    if (r.category != ec::INHERITS_FROM || kind_of(nav, r.from) != nk::INTERFACE) continue;
    // An unresolved embedded `error` is Go's predeclared interface, so its one method is supplied
    // here, in the notation the signatures use. Other unresolved embeds leave the interface open.
    if (bare_error(r)) {
      extra[r.from].emplace_back("Error", "()(string)");
    } else {
      open.insert(r.from);
    }
  }

  enum class Origin : std::uint8_t { Own, Promoted, FromInterface, EmbeddedError };
  struct Have {
    // When the package is unknown, an unexported requirement cannot match, because an empty
    // optional never equals a named package.
    std::optional<std::string_view> package;
    std::optional<std::string_view> signature;
    Origin origin;
  };
  auto sig_of = [&](NodeId m) -> std::optional<std::string_view> {
    auto s = nav.method_sigs.find(m);
    if (s == nav.method_sigs.end()) return std::nullopt;
    return std::string_view(s->second);
  };
  std::map<NodeId, std::map<std::string_view, Have>> sets;
  for (const auto& [type, methods] : sym.type_methods) {
    auto k = kind_of(nav, type);
    if (k != nk::CLASS && k != nk::STRUCT) continue;
    auto p = package_dir_of(graph, type);
    auto& set = sets[type];
    for (const auto& [name, m] : methods) set[name] = Have{p, sig_of(m), Origin::Own};
  }
  for (const auto& [type, methods] : packages.promoted.methods) {
    auto& set = sets[type];
    for (const auto& [name, m] : methods) {
      // A method declared on the type itself hides a promoted one of the same name.
      if (set.contains(name)) continue;
      std::optional<std::string_view> p;
      Origin o = Origin::Promoted;
      if (auto q = nav.parents.find(m); q != nav.parents.end()) {
        // The package is that of the type declaring the method, not of the type receiving it,
        // because an unexported method belongs to the package that declares it.
        p = package_dir_of(graph, q->second);
        if (kind_of(nav, q->second) == nk::INTERFACE) o = Origin::FromInterface;
      }
      set[name] = Have{p, sig_of(m), o};
    }
  }
  for (const auto& r : graph.unresolved) {
    if (r.category != ec::INHERITS_FROM || kind_of(nav, r.from) != nk::STRUCT || !bare_error(r)) continue;
    auto& set = sets[r.from];
    // An own Error stays. A promoted one is removed, which leaves the struct with no Error for the
    // matching below.
    auto e = set.find("Error");
    if (e == set.end()) {
      set["Error"] = Have{std::nullopt, std::string_view("()(string)"), Origin::EmbeddedError};
    } else if (e->second.origin == Origin::Promoted || e->second.origin == Origin::FromInterface) {
      set.erase(e);
    }
  }
  std::unordered_map<std::string_view, std::vector<NodeId>> by_name;
  for (const auto& [type, set] : sets)
    for (const auto& [name, h] : set) by_name[name].push_back(type);

  struct Pair {
    NodeId type, iface;
    bool checked, promoted, from_interface;
  };
  std::vector<Pair> pairs;
  using Key = std::pair<std::string_view, std::optional<std::string_view>>;
  for (NodeId iface : ifaces) {
    // Keyed by name plus package, where the package is set only for unexported names: `Close`
    // matches from anywhere, `close` only from its own package. A method met again through another
    // embedded interface keeps its first signature.
    std::map<Key, std::optional<std::string_view>> req;
    std::unordered_set<NodeId> visited;
    std::vector<NodeId> stack{iface};
    bool abandoned = false;
    while (!stack.empty() && !abandoned) {
      NodeId n = stack.back();
      stack.pop_back();
      // Two interfaces may embed the same third one; it is visited once, and a loop of embeds ends
      // here.
      if (!visited.insert(n).second) continue;
      if (open.contains(n)) {
        abandoned = true;
        break;
      }
      if (auto im = sym.interface_methods.find(n); im != sym.interface_methods.end()) {
        for (const auto& [name, m] : im->second) {
          Key key{name, std::nullopt};
          if (!exported(name)) {
            auto p = package_dir_of(graph, n);
            if (!p) {
              abandoned = true;
              break;
            }
            key.second = *p;
          }
          req.emplace(std::move(key), sig_of(m));
        }
      }
      if (abandoned) break;
      if (auto x = extra.find(n); x != extra.end())
        for (const auto& [name, sig] : x->second) req.emplace(Key{name, std::nullopt}, sig);
      if (auto e = embeds.find(n); e != embeds.end())
        for (NodeId emb : e->second) stack.push_back(emb);
    }
    // With part of its methods unknown, an interface would seem satisfied by types that lack the
    // rest, so it is counted and passed over.
    if (abandoned) {
      ++t.open;
      continue;
    }
    // An interface without methods is satisfied by every type, so an edge would say nothing.
    if (req.empty()) continue;
    ++t.interfaces;
    const std::vector<NodeId>* cands = nullptr;
    static const std::vector<NodeId> none;
    // A matching type must appear in the list of every required name, so testing the shortest list
    // is enough. If 40 types have `Read` and 3 have `Seek`, only those 3 are tested.
    for (const auto& [key, sig] : req) {
      auto b = by_name.find(key.first);
      const std::vector<NodeId>* list = b == by_name.end() ? &none : &b->second;
      if (!cands || list->size() < cands->size()) cands = list;
    }
    if (!cands || cands->empty()) continue;
    auto iside = packages.side(graph, iface);
    for (NodeId type : *cands) {
      const auto& set = sets.at(type);
      bool ok = true;
      for (const auto& [key, sig] : req) {
        auto h = set.find(key.first);
        if (h == set.end() || (key.second && h->second.package != key.second)) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      // A known signature that differs rejects the pair. One missing on either side does not, but
      // it clears `checked`, and the edge then cites only the method set as evidence.
      bool checked = true, sig_reject = false;
      for (const auto& [key, sig] : req) {
        const Have& h = set.at(key.first);
        if (sig && h.signature) {
          if (*sig != *h.signature) {
            sig_reject = true;
            break;
          }
        } else {
          checked = false;
        }
      }
      if (sig_reject) {
        ++t.signature;
        continue;
      }
      auto tside = packages.side(graph, type);
      // Matches that could be chance need support from imports: the two sides lie in different
      // directories and the interface has one method or a side is test code. Other pairs pass
      // without it.
      if (iside && tside && iside->dir != tside->dir && (req.size() == 1 || iside->is_test || tside->is_test)) {
        bool accept;
        if (iside->is_test && tside->is_test) {
          accept = false;
        } else if (tside->is_test) {
          // When only one side is test code, its own file must import the other side's directory
          // directly; imports by neighbouring files do not count.
          auto f = dig.file_dirs.find(tside->module);
          accept = f != dig.file_dirs.end() && f->second.contains(iside->dir);
        } else if (iside->is_test) {
          auto f = dig.file_dirs.find(iside->module);
          accept = f != dig.file_dirs.end() && f->second.contains(tside->dir);
        } else {
          // For two non-test sides, one directory importing both is enough. Failing that, either
          // side must reach the other through a chain of imports.
          accept = false;
          auto a = dig.importers_of.find(tside->dir), b = dig.importers_of.find(iside->dir);
          if (a != dig.importers_of.end() && b != dig.importers_of.end())
            for (const auto& d : a->second) accept = accept || b->second.contains(d);
          if (!accept) accept = dig.reaches(dig.start(tside->dir), iside->dir);
          if (!accept) accept = dig.reaches(dig.start(iside->dir), tside->dir);
        }
        if (!accept) {
          ++(iside->is_test || tside->is_test ? t.test_side : t.one_method);
          continue;
        }
      }
      bool promoted = false, from_iface = false;
      for (const auto& [key, sig] : req) {
        Origin o = set.at(key.first).origin;
        promoted = promoted || o != Origin::Own;
        from_iface = from_iface || o == Origin::FromInterface;
      }
      pairs.push_back({type, iface, checked, promoted, from_iface});
    }
  }
  // Gives the edges a fixed order and puts equal pairs next to each other, which the duplicate
  // check in the emitting loop relies on.
  std::sort(pairs.begin(), pairs.end(),
            [](const Pair& a, const Pair& b) { return std::tie(a.type, a.iface) < std::tie(b.type, b.iface); });
  // Edges already in the graph are noted so that a pair that has one is neither added nor counted
  // again.
  std::set<std::pair<NodeId, NodeId>> existing;
  for (const auto& e : graph.edges)
    if (e.category == ec::IMPLEMENTS) existing.insert({e.from, e.to});
  vesk_core::Cell with_sig = calls::graph_evidence("graph:iface", "method_signature").to_cell();
  vesk_core::Cell with_set = calls::graph_evidence("graph:iface", "method_set").to_cell();
  std::set<NodeId> types;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    if (i > 0 && pairs[i - 1].type == p.type && pairs[i - 1].iface == p.iface) continue;
    if (existing.contains({p.type, p.iface})) continue;
    graph.edges.push_back(Edge{p.type, p.iface, ec::IMPLEMENTS, Confidence::Medium, {p.checked ? with_sig : with_set}});
    ++t.implements;
    types.insert(p.type);
    t.signature_checked += p.checked;
    t.promoted += p.promoted;
    t.from_interface += p.from_interface;
  }
  t.types = types.size();
  return t;
}

}  // namespace vesk_graph::go
