// Resolution lookups, edge evidence, site files and the per-rule tally.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/position_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::calls {

namespace nk = vesk_core::node_kind;
namespace ev = vesk_code_domain::evidence;

namespace {

std::optional<NodeId> parent_of(const CodeNav& nav, NodeId n) {
  auto it = nav.parents.find(n);
  if (it == nav.parents.end()) return std::nullopt;
  return it->second;
}

// Null stands for a scope without names. `lookup` takes null as an empty scope, so the two can be
// chained without a check between them.
const ScopeNames* scope_of(const std::unordered_map<NodeId, ScopeNames>& m, NodeId n) {
  auto it = m.find(n);
  return it == m.end() ? nullptr : &it->second;
}

std::optional<NodeId> lookup(const ScopeNames* names, std::string_view name) {
  if (!names) return std::nullopt;
  auto it = names->find(name);
  if (it == names->end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool is_type_kind(NodeKindId k) { return k == nk::CLASS || k == nk::INTERFACE || k == nk::STRUCT || k == nk::ENUM; }

// None both when the scope has no entry and when its entry lacks the name; a caller cannot tell
// the two apart.
std::optional<NodeId> member_of(const std::unordered_map<NodeId, ScopeNames>& scopes, NodeId scope,
                                std::string_view name) {
  return lookup(scope_of(scopes, scope), name);
}

// The enumerator's number is the index into the list, so the texts must stay in the order of Rule:
// number 0 reads "import_binding", number 6 "global_unique". A rule added to the enum needs its
// text at the same position.
std::string_view rule_text(Rule rule) {
  static constexpr std::string_view TEXTS[] = {
      "import_binding", "module_symbol", "package_symbol", "attribute",  "self_method",
      "receiver_type",  "global_unique", "enum_member",    "global_unique_method", "type_method",
      "inherited_method"};
  return TEXTS[static_cast<std::size_t>(rule)];
}

// The numbers used as indexes are those of `rule_text`: calls[3] is the "attribute" count and
// refs[7] the "enum_member" count. Whether the line appears depends on the calls and extra hooks
// alone; refs are printed beside them.
std::optional<std::string> EvidenceTally::marker() const {
  std::uint64_t sum = extra_hook;
  for (auto c : calls) sum += c;
  if (sum == 0) return std::nullopt;
  return fmt::format(
      "[evidence-graph] calls import_binding={} module_symbol={} package_symbol={} attribute={} self_method={} "
      "receiver_type={} extra_hook={} refs global_unique={} enum_member={}",
      calls[0], calls[1], calls[2], calls[3], calls[4], calls[5], extra_hook, refs[6], refs[7]);
}

void EvidenceTally::report() const {
  if (auto m = marker()) vesk_core::diag::diag_line(*m);
}

// The node itself is tested first, so a module is its own enclosing module. A graph without kinds
// answers none at once.
std::optional<NodeId> enclosing_module(const CodeNav& nav, NodeId node) {
  if (nav.kinds.empty()) return std::nullopt;
  NodeId cur = node;
  // A chain of n parent links has n + 1 nodes, hence `<=`: with two links, function to class to
  // module, the module is tested at step 2. The bound also ends the walk if the parents form a
  // cycle.
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    if (kind_of(nav, cur) == nk::MODULE) return cur;
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
  }
  return std::nullopt;
}

// Walks up like `enclosing_module`, but at each node an entry in `home_modules` is asked before
// the kind. An entry therefore wins even on a module node, and the answer is the entry's value,
// not the node that carries it.
std::optional<NodeId> enclosing_home_module(const RepoGraph& graph, NodeId node) {
  const auto& nav = graph.nav;
  const auto& home = graph.symbols.home_modules;
  NodeId cur = node;
  for (std::size_t steps = 0;; ++steps) {
    if (auto h = home.find(cur); h != home.end()) return h->second;
    if (kind_of(nav, cur) == nk::MODULE) return cur;
    // Tested after the node has been examined, so the last node of a full chain still gets its
    // turn.
    if (steps >= nav.parents.size()) return std::nullopt;
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
  }
}

// Remembers the answer for the last parent only, so asking for the members of one scope in a row
// walks up once. The remembered answer is not checked against the graph again: use one object with
// one graph, while its parents, kinds and home modules stay as they are.
std::optional<NodeId> EnclosingHome::of(const RepoGraph& graph, NodeId node) {
  // These two tests belong to the node itself and must precede the remembered answer, which holds
  // for its parent and would be wrong for a sibling with a home of its own.
  const auto& home = graph.symbols.home_modules;
  if (auto h = home.find(node); h != home.end()) return h->second;
  if (kind_of(graph.nav, node) == nk::MODULE) return node;
  // The walk from the parent is the rest of the walk from the node: a walk
  // that meets a home meets it within either step bound.
  auto p = parent_of(graph.nav, node);
  if (!p) return std::nullopt;
  if (parent_ != *p) {
    parent_ = *p;
    // An answer of none is kept too, so a parent without a home is not walked again for its next
    // child.
    home_ = enclosing_home_module(graph, *p);
  }
  return home_;
}

// Starts at the parent, so a class asked about itself gets the type around it. Enums count as
// well, while interfaces are passed over and the walk goes on above them.
std::optional<NodeId> enclosing_class_or_struct(const CodeNav& nav, NodeId node) {
  NodeId cur = node;
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
    auto k = kind_of(nav, cur);
    if (k && (*k == nk::CLASS || *k == nk::STRUCT || *k == nk::ENUM)) return cur;
  }
  return std::nullopt;
}

// Only the direct parent is tested; a function nested inside an interface's method is not an
// interface method.
bool is_interface_method(const CodeNav& nav, NodeId node) {
  auto p = parent_of(nav, node);
  return p && kind_of(nav, *p) == nk::INTERFACE;
}

namespace {

// The first PACKAGE ancestor of `calling`; none when the parents end (or
// cycle) first.
std::optional<NodeId> package_above(const CodeNav& nav, NodeId calling) {
  NodeId cur = calling;
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
    if (kind_of(nav, cur) == nk::PACKAGE) return cur;
  }
  return std::nullopt;
}

}  // namespace

// Tries the importer's bindings, then the members of the home module, then those of the package
// above the calling node; the first hit wins, and its rule records which step found it. `package`
// lets a caller keep the package between questions: an empty outer optional means not looked up
// yet, an empty inner one means looked up and there is none. It must be reused only for calling
// nodes under the same package.
std::optional<Target> bare_call_target(const RepoGraph& graph, const ScopeNames* bindings, NodeId home,
                                       NodeId calling, std::string_view name,
                                       std::optional<std::optional<NodeId>>* package) {
  if (auto t = lookup(bindings, name)) return Target{*t, Rule::ImportBinding};
  if (auto t = lookup(scope_of(graph.symbols.module_members, home), name)) return Target{*t, Rule::ModuleSymbol};
  std::optional<std::optional<NodeId>> own;
  // Without a caller's slot a local one takes its place, and the code below needs no second path.
  // The walk up happens only after both cheaper lookups have failed.
  if (package == nullptr) package = &own;
  if (!package->has_value()) package->emplace(package_above(graph.nav, calling));
  const std::optional<NodeId> pkg = **package;
  if (!pkg) return std::nullopt;
  if (auto t = lookup(scope_of(graph.symbols.module_members, *pkg), name)) return Target{*t, Rule::PackageSymbol};
  return std::nullopt;
}

// None when the base is not bound, and also when the bound node has no recorded kind, since the
// kind decides where its members are looked up.
std::optional<std::pair<NodeId, NodeKindId>> attribute_base(const RepoGraph& graph, const ScopeNames* bindings,
                                                            std::string_view base) {
  auto n = lookup(bindings, base);
  if (!n) return std::nullopt;
  auto k = kind_of(graph.nav, *n);
  if (!k) return std::nullopt;
  return std::make_pair(*n, *k);
}

// The kind of the bound node picks the table searched: type methods for a class, struct or enum,
// module members for a module or package, interface methods for an interface. For `util.run` with
// `util` bound to a module, `run` is sought among that module's members. Other kinds give none.
std::optional<NodeId> resolve_attribute_target(const RepoGraph& graph, const ScopeNames* bindings,
                                               std::string_view base, std::string_view name) {
  auto b = attribute_base(graph, bindings, base);
  if (!b) return std::nullopt;
  auto [node, kind] = *b;
  const auto& sym = graph.symbols;
  if (kind == nk::CLASS || kind == nk::STRUCT || kind == nk::ENUM)
    return lookup(scope_of(sym.type_methods, node), name);
  if (kind == nk::MODULE || kind == nk::PACKAGE) return lookup(scope_of(sym.module_members, node), name);
  if (kind == nk::INTERFACE) return lookup(scope_of(sym.interface_methods, node), name);
  return std::nullopt;
}

// A base name may be bound to a module rather than a type; the module's member of that name is
// then taken, or none if it lacks one. Any other target, one without a known kind included, comes
// back unchanged.
std::optional<NodeId> heritage_through_module(const RepoGraph& graph, NodeId target, std::string_view name) {
  if (kind_of(graph.nav, target) != nk::MODULE) return target;
  return lookup(scope_of(graph.symbols.module_members, target), name);
}

// Compares the last segment only: "a::b::util" and "util" both answer to "util". Two different
// nodes make the name ambiguous and give none, but one node listed under two names is still
// unique. This scans every module per question; `GlobalNames::module` answers the same from an
// index.
std::optional<NodeId> unique_global_module(const RepoGraph& graph, std::string_view name) {
  std::optional<NodeId> hit;
  for (const auto& [key, node] : graph.symbols.modules_by_qname) {
    std::string_view k = key;
    std::size_t at = k.rfind("::");
    std::string_view last = at == std::string_view::npos ? k : k.substr(at + 2);
    if (last != name) continue;
    if (hit && *hit != node) return std::nullopt;
    hit = node;
  }
  return hit;
}

// Members of any kind match, not functions alone. The same node reached through several scopes
// counts as one hit; a second, different node ends the search with none.
std::optional<NodeId> unique_global_function(const RepoGraph& graph, std::string_view name) {
  std::optional<NodeId> hit;
  std::string key(name);
  for (const auto& [scope, members] : graph.symbols.module_members) {
    auto it = members.find(key);
    if (it == members.end()) continue;
    if (hit && *hit != it->second) return std::nullopt;
    hit = it->second;
  }
  return hit;
}

GlobalNames::Index::Index(std::size_t names) {
  // The capacity is a power of two so that `& mask_` can stand in for a modulo, and at least twice
  // the expected names: 10 names give 32 slots, 0 names give 16.
  std::size_t cap = 16;
  while (cap < names * 2) cap <<= 1;
  slots_.resize(cap);
  mask_ = cap - 1;
}

// Linear probing: returns the slot that holds the name, or the empty one where it belongs. The
// loop has no other end, so the table must always keep an empty slot, which `note` sees to.
GlobalNames::Index::Slot& GlobalNames::Index::slot_for(std::string_view name) {
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask_;; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (s.state == 0 || s.name == name) return s;
  }
}

// A slot's state is 0 when empty, 1 when the name has one node and 2 when it has several. Noting
// the same node again changes nothing.
void GlobalNames::Index::note(std::string_view name, NodeId node) {
  // Kept at most half full, so a probe always meets an empty slot; a table
  // given too few names doubles and places its names again.
  if ((used_ + 1) * 2 > slots_.size()) {
    // With 16 slots, the call that finds 8 names in use grows the table to 32, since 9 * 2 exceeds
    // 16. The mask must change before names are placed again, because `slot_for` probes with it.
    // Whole slots are copied, so an ambiguous name stays ambiguous, and `used_` stays right.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.state != 0) slot_for(s.name) = s;
  }
  Slot& s = slot_for(name);
  if (s.state == 0) {
    s = Slot{name, node, 1};
    ++used_;
  } else if (s.state == 1 && s.node != node) {
    // Final: no later note brings the name back to a single node, so the result does not depend on
    // the order of notes.
    s.state = 2;
  }
}

// An unknown name and an ambiguous one both give none. Names are never removed from the table, so
// an empty slot proves the name is absent.
std::optional<NodeId> GlobalNames::Index::find(std::string_view name) const {
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask_;; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    if (s.state == 0) return std::nullopt;
    if (s.name == name) return s.state == 1 ? std::optional<NodeId>(s.node) : std::nullopt;
  }
}

std::optional<NodeId> GlobalNames::find(const Index& index, std::string_view name) { return index.find(name); }

namespace {

// Every member of every module, the size of the table their names go into.
std::size_t member_count(const RepoGraph& graph) {
  std::size_t n = 0;
  for (const auto& [scope, members] : graph.symbols.module_members) n += members.size();
  return n;
}

}  // namespace

// The index is built at the first question and kept; members added to the graph afterwards are not
// seen. Every module member is noted whatever its kind, so a class and a function sharing a name
// make it ambiguous here.
std::optional<NodeId> GlobalNames::function(std::string_view name) {
  if (!functions_) {
    functions_.emplace(member_count(graph_));
    for (const auto& [scope, members] : graph_.symbols.module_members)
      for (const auto& [member, node] : members) functions_->note(member, node);
  }
  return find(*functions_, name);
}

// Indexed by the last segment of the qualified name, so "a::util" and "b::util" on different nodes
// leave "util" without an answer.
std::optional<NodeId> GlobalNames::module(std::string_view name) {
  if (!modules_) {
    modules_.emplace(graph_.symbols.modules_by_qname.size());
    for (const auto& [key, node] : graph_.symbols.modules_by_qname) {
      std::string_view k = key;
      const std::size_t at = k.rfind("::");
      modules_->note(at == std::string_view::npos ? k : k.substr(at + 2), node);
    }
  }
  return find(*modules_, name);
}

// The kind is tested before a member is noted, so a function with a type's name does not make the
// type ambiguous.
std::optional<NodeId> GlobalNames::type(std::string_view name) {
  if (!types_) {
    // Types are few among the members: the table starts small and grows.
    types_.emplace(0);
    for (const auto& [scope, members] : graph_.symbols.module_members)
      for (const auto& [member, node] : members) {
        const auto k = kind_of(graph_.nav, node);
        if (k && is_type_kind(*k)) types_->note(member, node);
      }
  }
  return find(*types_, name);
}

// Only the members of scopes that carry a Script fact are noted; a declaration of the same name in
// any other scope neither answers nor causes ambiguity.
std::optional<NodeId> GlobalNames::ambient(std::string_view name) {
  if (!ambient_) {
    // Scripts are few: the table starts small and grows.
    ambient_.emplace(0);
    for (const auto& [scope, members] : graph_.symbols.module_members) {
      const auto facts = graph_.nav.facts.find(scope);
      if (facts == graph_.nav.facts.end() ||
          std::none_of(facts->second.begin(), facts->second.end(),
                       [](const auto& f) { return std::holds_alternative<vesk_code_domain::nav_fact::Script>(f); }))
        continue;
      for (const auto& [member, node] : members) ambient_->note(member, node);
    }
  }
  return find(*ambient_, name);
}

// The single-question form of `GlobalNames::type`: it scans the scopes each time and builds no
// index. Members that are not types are skipped before the uniqueness test.
std::optional<NodeId> unique_global_type(const RepoGraph& graph, std::string_view name) {
  if (graph.nav.kinds.empty()) return std::nullopt;
  std::optional<NodeId> hit;
  std::string key(name);
  for (const auto& [scope, members] : graph.symbols.module_members) {
    auto it = members.find(key);
    if (it == members.end()) continue;
    auto k = kind_of(graph.nav, it->second);
    if (!k || !is_type_kind(*k)) continue;
    if (hit && *hit != it->second) return std::nullopt;
    hit = it->second;
  }
  return hit;
}

// The first position cell that yields a file wins; unreadable ones are passed over. JSON is
// searched as text, not parsed: {"file":"a/b.ts","line":3} gives a/b.ts, while a space after the
// colon would not match. Escapes are not decoded, and the view points into the cell's own text, so
// the cells must outlive it.
std::optional<std::string_view> position_file(std::span<const Cell> cells) {
  constexpr std::string_view marker = "\"file\":\"";
  for (const Cell& c : cells) {
    if (c.kind != vesk_core::cell_type::POSITION) continue;
    if (c.payload.kind == vesk_core::PayloadKind::Text)
      if (auto pos = vesk_code_domain::read_text_position(c.payload.data)) return pos->file;
    // A text position that could not be read also ends up here and is skipped.
    if (c.payload.kind != vesk_core::PayloadKind::Json) continue;
    std::string_view text = c.payload.data;
    std::size_t at = text.find(marker);
    if (at == std::string_view::npos) continue;
    std::size_t start = at + marker.size();
    std::size_t end = text.find('"', start);
    if (end == std::string_view::npos) continue;
    return text.substr(start, end - start);
  }
  return std::nullopt;
}

// Picks the node with the lowest qualified name, so the answer does not hang on the order of
// `nodes`, and returns the extension of its file: "src/app.test.ts" gives "ts". "?" stands for no
// named node, no position, or a file name without a dot.
std::string lowest_qname_ext(const RepoGraph& graph, std::span<const NodeId> nodes) {
  const auto& qn = graph.nav.qnames;
  std::optional<std::pair<std::string_view, NodeId>> low;
  for (NodeId n : nodes) {
    auto it = qn.find(n);
    if (it == qn.end()) continue;
    if (!low || std::string_view(it->second) < low->first) low = std::make_pair(std::string_view(it->second), n);
  }
  if (!low) return "?";
  for (const auto& node : graph.nodes) {
    if (node.id != low->second) continue;
    auto file = position_file(node.cells);
    if (!file) return "?";
    std::string_view name = *file;
    // The folders go first, or a dot in one would be taken for the extension's: "v1.2/Makefile"
    // has to give "?".
    if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "?";
    return std::string(name.substr(dot + 1));
  }
  return "?";
}

Evidence graph_evidence(std::string_view emitter, std::string_view rule) {
  return Evidence::make(std::string(emitter)).with_rule(std::string(rule));
}

void push_edge(RepoGraph& graph, NodeId from, NodeId to, EdgeCategoryId category, const Evidence& evidence) {
  push_edge_with(graph, from, to, category, evidence, Confidence::Strong);
}

void push_edge_with(RepoGraph& graph, NodeId from, NodeId to, EdgeCategoryId category, const Evidence& evidence,
                    Confidence confidence) {
  // A new edge has no cells: its evidence cell is its only one, as attach
  // would make it, without copying the record first.
  vesk_core::Edge e{from, to, category, confidence, {}};
  e.cells.push_back(evidence.to_cell());
  graph.edges.push_back(std::move(e));
}

// The record refers to the texts by view and is turned into JSON before the call returns, so the
// caller's strings need not live longer than the call.
void push_site_edge(RepoGraph& graph, NodeId from, NodeId to, EdgeCategoryId category, std::string_view emitter,
                    std::string_view rule, std::uint32_t line, std::optional<std::string_view> file) {
  const vesk_code_domain::evidence::EvidenceRef ref{emitter, rule, file, line,
                                                    vesk_code_domain::evidence::Basis::Site};
  // The one cell made in the room made for it (the list's growth from empty
  // cost more than the room), the edge complete before it joins the list.
  vesk_core::Edge e{from, to, category, Confidence::Strong, {}};
  e.cells.reserve(1);
  e.cells.emplace_back(vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(ref.to_json()));
  graph.edges.push_back(std::move(e));
}

void push_call_ref(RepoGraph& graph, const CallSite& site, NodeId target, std::string_view emitter,
                   std::string_view rule) {
  push_site_edge(graph, site.from, target, vesk_core::edge_category::CALLS, emitter, rule, site.line);
}

// Nodes may repeat an id: the first whose cells locate a file decides, and one that locates
// nothing leaves the id open for a later node.
SiteFiles SiteFiles::of(const RepoGraph& graph) {
  SiteFiles s;
  for (const auto& node : graph.nodes) {
    if (s.files.contains(node.id)) continue;
    if (auto site = ev::locate(node.cells)) s.files.emplace(node.id, std::move(site->file));
  }
  return s;
}

SiteFiles SiteFiles::of(const RepoGraph& graph, std::span<const UnresolvedRef> refs) {
  vesk_core::NodeMap<bool> asked;
  // Each reference may ask for two ids, its module and its source node.
  asked.reserve(refs.size() * 2);
  for (const UnresolvedRef& r : refs) ask(asked, r);
  return of(graph, asked);
}

SiteFiles SiteFiles::of(const RepoGraph& graph, const vesk_core::NodeMap<bool>& asked) {
  // A flat table: every node of the graph is looked up in it once.
  SiteFiles s;
  if (asked.empty()) return s;
  for (const auto& node : graph.nodes) {
    if (!asked.contains(node.id) || s.files.contains(node.id)) continue;
    if (auto site = ev::locate(node.cells)) s.files.emplace(node.id, std::move(site->file));
  }
  return s;
}

// Must name the same two ids that `file_of` tries, or a file could be missing from the restricted
// table.
void SiteFiles::ask(vesk_core::NodeMap<bool>& asked, const UnresolvedRef& ref) {
  asked.try_emplace(ref.from_module, true);
  asked.try_emplace(ref.from, true);
}

// The module's file is preferred, and the referring node's own file is the fallback. The view
// points into this table and lasts only as long as its entry; `place` makes a copy.
std::optional<std::string_view> SiteFiles::file_of(const UnresolvedRef& ref) const {
  auto it = files.find(ref.from_module);
  if (it == files.end()) it = files.find(ref.from);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// When no file is known, the evidence keeps whatever file it came with; line and basis are
// overwritten either way.
Evidence SiteFiles::place(Evidence evidence, const UnresolvedRef& ref) const {
  if (auto file = file_of(ref)) evidence.file = std::string(*file);
  evidence.line = ref.line;
  evidence.basis = ev::Basis::Site;
  return evidence;
}

}  // namespace vesk_graph::calls
