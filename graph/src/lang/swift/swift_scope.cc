// The Swift module scope index, implicit self and the Swift call hook.
#include "vesk/graph/lang/swift/swift_scope.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::swift_scope {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
namespace uc = vesk_code_domain::unicode_case;

namespace {

// The frameworks the platform ships, whose few free functions a target's
// function of the same name is not mistaken for.
bool platform_module(std::string_view name) {
  // Linked only by exact, case-sensitive name. build consults the list after its own targets, so a
  // repository target called "Network" still counts as a target and not as the platform's.
  static constexpr std::string_view PLATFORM[] = {
      "Foundation", "Swift",        "SwiftUI",  "UIKit",     "AppKit",       "Cocoa",       "Combine",
      "Dispatch",   "Darwin",       "Glibc",    "Musl",      "WinSDK",       "os",          "CoreFoundation",
      "CoreGraphics", "CoreData",   "ObjectiveC", "XCTest",  "_Concurrency", "Observation", "SwiftData",
      "Network",    "Security",     "WebKit",   "QuartzCore", "AVFoundation", "MapKit",     "CoreLocation"};
  for (const std::string_view p : PLATFORM)
    if (name == p) return true;
  return false;
}

// Stamped on the evidence of every hit that resolve returns; the rule name beside it tells which
// path found the target.
constexpr std::string_view EMITTER = "graph:swift_scope";

// Gives a pointer into the map, or null when the key is absent, so callers test the pointer and
// copy nothing. The pointer lasts only as long as that map entry does.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const typename Map::key_type& key) {
  const auto at = map.find(key);
  return at == map.end() ? nullptr : &at->second;
}

// ASCII is settled by comparison alone. The two lower bounds spare the Unicode lookups for code
// points beneath them.
bool word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  return (cp >= 0xAA && uc::is_alphabetic(cp)) || (cp >= 0xB2 && uc::is_numeric(cp));
}

// The first declaration keyword of a code text before its body, or empty.
std::string_view declaration_keyword(std::string_view code) {
  // The returned view is one of these literals and not a slice of the text, so it stays valid
  // after the text is gone. Given "public final class A {", the scan passes over "public" and
  // "final" and returns "class".
  static constexpr std::array<std::string_view, 6> KEYWORDS = {"class", "struct", "enum",
                                                               "actor", "protocol", "extension"};
  // Words count only outside string literals and at parenthesis depth zero, so the arguments of an
  // attribute such as @available(...) cannot pass for a declaration keyword.
  bool in_string = false;
  int depth = 0;
  std::size_t word_start = std::string_view::npos;
  std::size_t pos = 0;
  while (true) {
    // The end of the text is handled as one more space. Without it, a word that runs up to the
    // last character would never be compared with the keywords.
    const bool at_end = pos >= code.size();
    uc::Decoded d{U' ', 0, true};
    if (!at_end) d = uc::decode(code, pos);
    const char32_t cp = at_end ? U' ' : (d.valid ? d.cp : U'\uFFFD');
    if (!at_end && !in_string && depth == 0 && d.valid && word_char(cp)) {
      if (word_start == std::string_view::npos) word_start = pos;
    } else {
      if (word_start != std::string_view::npos) {
        const std::string_view word = code.substr(word_start, pos - word_start);
        word_start = std::string_view::npos;
        for (std::string_view k : KEYWORDS)
          if (word == k) return k;
      }
      if (at_end) return {};
      if (cp == '"') in_string = !in_string;
      else if (cp == '(' && !in_string) ++depth;
      else if (cp == ')' && !in_string && depth > 0) --depth;
      else if (cp == '{' && !in_string && depth == 0) return {};
    }
    // A decode that reports length zero still moves on by one byte, otherwise the loop would not
    // end.
    pos += d.len == 0 ? 1 : d.len;
  }
}

}  // namespace

// Drops the last "::" segment: "app::Sources::Core::File" gives "app::Sources::Core", and a name
// without a separator gives an empty view. The result points into the argument, so the caller must
// keep that string alive.
std::string_view directory_key(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view{} : qname.substr(0, at);
}

// Cuts a directory down to its target: "app::Sources::Core::Net" gives "app::Sources::Core". A
// directory with no such pair of folders gives an empty view, and all those directories then share
// the empty key in the module maps.
std::string_view module_key(std::string_view dir) {
  // The last Sources or Tests folder followed by a target folder.
  std::optional<std::size_t> end;
  std::size_t at = 0;
  while (at <= dir.size()) {
    const std::size_t cut = dir.find("::", at);
    const std::size_t stop = cut == std::string_view::npos ? dir.size() : cut;
    const std::string_view part = dir.substr(at, stop - at);
    // A Sources or Tests folder at the very end has no target below it and is passed over. A later
    // match overwrites an earlier one, so in "Tests::Sources::Core" the answer is the whole path
    // and not "Tests::Sources".
    if ((part == "Sources" || part == "Tests") && cut != std::string_view::npos) {
      const std::size_t next = dir.find("::", cut + 2);
      end = next == std::string_view::npos ? dir.size() : next;
    }
    if (cut == std::string_view::npos) break;
    at = cut + 2;
  }
  return end ? dir.substr(0, *end) : std::string_view{};
}

// Reads the modifiers ahead of the first declaration keyword in each code cell; one cell with
// "public" or "open" there is enough. "public struct A" is public, while "struct A { public var x
// }" is not, because the scan of that cell stops at "struct".
bool is_public(const vesk_core::Node& node) {
  static constexpr std::array<std::string_view, 12> KEYWORDS = {
      "class", "struct", "enum", "actor", "protocol", "extension", "func", "init", "var", "let", "typealias",
      "subscript"};
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != vesk_core::cell_type::CODE || cell.payload.kind != vesk_core::PayloadKind::Text) continue;
    const std::string_view code = cell.payload.data;
    int depth = 0;
    std::size_t pos = 0;
    while (pos < code.size()) {
      const char c = code[pos];
      if (c == '(') ++depth;
      else if (c == ')' && depth > 0) --depth;
      else if (c == '{' && depth == 0) break;
      // Text inside parentheses is stepped over one byte at a time, so the "set" of private(set)
      // or a word in an attribute's arguments is never read as a modifier.
      if (depth > 0 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) {
        ++pos;
        continue;
      }
      std::size_t end = pos;
      while (end < code.size() && ((code[end] >= 'a' && code[end] <= 'z') || (code[end] >= 'A' && code[end] <= 'Z') ||
                                   (code[end] >= '0' && code[end] <= '9') || code[end] == '_'))
        ++end;
      const std::string_view word = code.substr(pos, end - pos);
      if (word == "public" || word == "open") return true;
      for (std::string_view k : KEYWORDS)
        if (word == k) {
          // Ends the scan of this cell only; the next cell still gets its turn. The position is
          // now at or past the word's end, so the check after the loop leaves it alone.
          pos = code.size();
          break;
        }
      if (pos < end) pos = end;
    }
  }
  return false;
}

// Tells real declarations from extensions, which is what lets build pick a primary node. Kinds
// other than class, struct and enum count zero, so a protocol held as an interface node never
// becomes a primary.
std::size_t declaration_count(const vesk_core::Node& node, vesk_core::NodeKindId kind) {
  if (kind != nk::CLASS && kind != nk::STRUCT && kind != nk::ENUM) return 0;
  std::size_t count = 0;
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != vesk_core::cell_type::CODE || cell.payload.kind != vesk_core::PayloadKind::Text) continue;
    // One cell adds at most one. A class node with the cells "class A {" and "extension A {"
    // counts 1, and one with only "extension A {" counts 0.
    const std::string_view k = declaration_keyword(cell.payload.data);
    count += !k.empty() && k != "extension";
  }
  // A struct or an enum declares itself even when its code says nothing.
  return kind == nk::CLASS ? count : std::max<std::size_t>(count, 1);
}

// Works in passes that depend on each other: list the types and functions, choose primaries, name
// the targets, then match the imports to those names. Primaries need the complete groups, and an
// import can be judged only once every target is known.
SwiftModuleTypes SwiftModuleTypes::build(const RepoGraph& graph,
                                          std::span<const vesk_code_domain::ImportStmt> imports) {
  SwiftModuleTypes out;
  const auto& nav = graph.nav;
  std::unordered_map<NodeId, std::size_t> declarations;
  std::unordered_set<NodeId> listed_functions;
  for (const vesk_core::Node& node : graph.nodes) {
    // A type node that appears again under the same id is skipped, so its declarations are not
    // counted twice. Functions get the same protection from listed_functions.
    if (out.type_keys.contains(node.id)) continue;
    const auto* kind = find_in(nav.kinds, node.id);
    if (!kind) continue;
    const bool type = *kind == nk::CLASS || *kind == nk::INTERFACE || *kind == nk::STRUCT || *kind == nk::ENUM;
    if (!type && *kind != nk::FUNCTION) continue;
    const auto* qname = find_in(nav.qnames, node.id);
    const auto* name = find_in(nav.names, node.id);
    const auto* parent = find_in(nav.parents, node.id);
    if (!qname || !name || !parent) continue;
    const auto* parent_qname = find_in(nav.qnames, *parent);
    const auto* parent_kind = find_in(nav.kinds, *parent);
    // Only direct children of a file pass. Nested types and methods have another kind of parent
    // and stay out of the index.
    if (!parent_qname || !parent_kind || *parent_kind != nk::MODULE) continue;
    const std::string_view module_dir = directory_key(*parent_qname);
    const std::string module(module_key(module_dir));
    if (!type) {
      // A top-level function: named under its file.
      if (directory_key(*qname) != *parent_qname || !listed_functions.insert(node.id).second) continue;
      out.functions[module][*name].push_back(node.id);
      continue;
    }
    // Types are named under their directory and not under their file: a type in "Core::File" is
    // expected as "Core::Type". A type whose name puts it in a different directory is left out.
    const std::string_view dir = directory_key(*qname);
    if (dir != module_dir) continue;
    declarations[node.id] = declaration_count(node, *kind);
    // A class node without any declaration exists only through extensions. resolve looks for an
    // init among those extensions, as there is no declaration to point at.
    if (*kind == nk::CLASS && declarations[node.id] == 0) out.extended_only.insert(node.id);
    // Each type goes into two groups, one for its directory and one for its whole target, and
    // type_keys records the way back from a node to its directory group.
    out.groups[std::string(dir)][*name].nodes.push_back(node.id);
    out.module_groups[module][*name].nodes.push_back(node.id);
    out.type_keys.emplace(node.id, std::pair{std::string(dir), *name});
  }
  // Sets a primary only when the group holds exactly one declaration in total. Counts of 0 and 1
  // select the second node; 1 and 1, or a single node with 2, leave the primary empty because the
  // choice would be a guess.
  auto primaries = [&](std::map<std::string, std::map<std::string, TypeGroup>>& all) {
    for (auto& [dir, by_name] : all)
      for (auto& [name, group] : by_name) {
        std::size_t count = 0;
        for (NodeId id : group.nodes)
          if (const std::size_t n = declarations[id]; n > 0) {
            count += n;
            group.primary = id;
          }
        if (count != 1) group.primary.reset();
      }
  };
  primaries(out.groups);
  primaries(out.module_groups);
  // The repository's targets by name, and the ones each file imports.
  for (const auto& [module, by_name] : out.module_groups) {
    if (module.empty()) continue;
    const std::string name(module.substr(module.rfind("::") == std::string::npos ? 0 : module.rfind("::") + 2));
    // Imports give only the last segment, so "app::Sources::Core" is filed as "Core". When a
    // second path ends in the same name the value is emptied but the entry stays: the name is then
    // known to be a target, yet too ambiguous to follow.
    const auto [at, fresh] = out.targets.try_emplace(name, module);
    if (!fresh && at->second != module) at->second.reset();
  }
  // Repeats the naming for targets that have top-level functions but no listed types. A name
  // already emptied above stays empty.
  for (const auto& [module, by_name] : out.functions) {
    if (module.empty()) continue;
    const std::string name(module.substr(module.rfind("::") == std::string::npos ? 0 : module.rfind("::") + 2));
    const auto [at, fresh] = out.targets.try_emplace(name, module);
    if (!fresh && at->second != module) at->second.reset();
  }
  if (!out.targets.empty())
    for (const auto& stmt : imports) {
      const auto* mod = std::get_if<vesk_code_domain::import_target::Module>(&stmt.target);
      if (!mod) continue;
      const auto target = out.targets.find(mod->path);
      // Remembers files that import a module which is neither a repository target nor a platform
      // one. An ambiguous target name is still found in the table, so it does not mark the file.
      if (target == out.targets.end() && !platform_module(mod->path))
        if (const auto file = graph.symbols.modules_by_qname.find(stmt.from_module);
            file != graph.symbols.modules_by_qname.end())
          out.outside_importers.insert(file->second);
      if (target == out.targets.end() || !target->second) continue;
      const auto file = graph.symbols.modules_by_qname.find(stmt.from_module);
      if (file == graph.symbols.modules_by_qname.end()) continue;
      // A file of the target itself imports nothing new.
      if (module_key(directory_key(stmt.from_module)) == *target->second) continue;
      auto& list = out.imported[file->second];
      // Several imports of one target merge into a single entry, which imported_group relies on
      // when it treats a second match as a conflict. One testable import makes the merged entry
      // testable.
      const auto at = std::find_if(list.begin(), list.end(),
                                   [&](const ImportedModule& m) { return m.module == *target->second; });
      if (at == list.end()) list.push_back({*target->second, stmt.testable});
      else at->testable = at->testable || stmt.testable;
    }
  return out;
}

// True when a bare call was bound through an imported target while its file also imports an
// outside module, which might declare the same name. Other rules and qualified calls are not in
// doubt here.
bool SwiftModuleTypes::outside_may_own(const RepoGraph& graph, const CallSite& site, const Evidence& evidence) const {
  if (outside_importers.empty() || !std::holds_alternative<cq::Bare>(site.qualifier) ||
      evidence.rule != "imported_module")
    return false;
  const auto file = calls::enclosing_module(graph.nav, site.from);
  return file && outside_importers.contains(*file);
}

// The caller's own directory wins over the rest of the target. A directory group is returned even
// if it has no primary, so callers must check that before using it.
const TypeGroup* SwiftModuleTypes::visible_group(std::string_view dir, std::string_view name) const {
  if (const auto by_dir = groups.find(std::string(dir)); by_dir != groups.end())
    if (const auto g = by_dir->second.find(std::string(name)); g != by_dir->second.end()) return &g->second;
  if (const auto by_module = module_groups.find(std::string(module_key(dir))); by_module != module_groups.end())
    if (const auto g = by_module->second.find(std::string(name)); g != by_module->second.end()) return &g->second;
  return nullptr;
}

// Null means that no imported target has the name or that more than one does. The testable flag is
// written at the first match, before a conflict can show, so it means something only when a group
// is returned.
const TypeGroup* SwiftModuleTypes::imported_group(NodeId file, std::string_view name, bool* testable) const {
  const auto list = imported.find(file);
  if (list == imported.end()) return nullptr;
  const TypeGroup* hit = nullptr;
  for (const ImportedModule& m : list->second) {
    const auto by_module = module_groups.find(m.module);
    if (by_module == module_groups.end()) continue;
    const auto g = by_module->second.find(std::string(name));
    if (g == by_module->second.end()) continue;
    if (hit) return nullptr;  // two imported targets declare the name
    hit = &g->second;
    if (testable) *testable = m.testable;
  }
  return hit;
}

// Searches the nodes of one group as if they were a single type. Nodes that agree on the same
// method id are fine; two different ids make the name ambiguous and give nothing.
std::optional<NodeId> member(const RepoGraph& graph, std::span<const NodeId> types, std::string_view name) {
  std::optional<NodeId> hit;
  for (NodeId t : types) {
    const auto* methods = find_in(graph.symbols.type_methods, t);
    // Interface methods are read only for a node that has no type method table at all, not when
    // that table merely lacks the name.
    if (!methods) methods = find_in(graph.symbols.interface_methods, t);
    if (!methods) continue;
    const auto m = methods->find(std::string(name));
    if (m == methods->end()) continue;
    if (hit && *hit != m->second) return std::nullopt;
    hit = m->second;
  }
  return hit;
}

// The view points into the graph's qualified names, so it must not outlive them or a change to
// them.
std::optional<std::string_view> caller_dir(const RepoGraph& graph, NodeId from) {
  const auto module = calls::enclosing_module(graph.nav, from);
  if (!module) return std::nullopt;
  const auto* qname = find_in(graph.nav.qnames, *module);
  if (!qname) return std::nullopt;
  return directory_key(*qname);
}

// Goes from the enclosing type to its directory group and searches every node there, so a method
// can be found in an extension held by another node of the same name. Extensions elsewhere in the
// target are not searched.
std::optional<NodeId> SwiftModuleTypes::extension_member_of(const RepoGraph& graph, NodeId from,
                                                            std::string_view name) const {
  const auto type = calls::enclosing_class_or_struct(graph.nav, from);
  if (!type) return std::nullopt;
  const auto* key = find_in(type_keys, *type);
  if (!key) return std::nullopt;
  const auto dir = groups.find(key->first);
  if (dir == groups.end()) return std::nullopt;
  const auto group = dir->second.find(key->second);
  if (group == dir->second.end()) return std::nullopt;
  return member(graph, group->second.nodes, name);
}

bool SwiftModuleTypes::public_node(const RepoGraph& graph, NodeId id) {
  // The id lookup is built on first use and holds pointers into graph.nodes. Later calls reuse it
  // whatever graph they pass, so the object must stay with one graph whose nodes no longer move.
  if (!nodes_) {
    nodes_.emplace();
    for (const vesk_core::Node& node : graph.nodes) nodes_->try_emplace(node.id, &node);
  }
  const auto at = nodes_->find(id);
  return at != nodes_->end() && is_public(*at->second);
}

// Tries the narrowest scope first: directory, then target, then imports. Once a scope knows the
// name but cannot settle on one target, the search ends without a result, because a wider scope
// would bind the call to a different declaration of that name.
std::optional<std::pair<Evidence, NodeId>> SwiftModuleTypes::resolve(const RepoGraph& graph, const CallSite& site,
                                                                     const calls::Admit* admit) {
  const auto dir = caller_dir(graph, site.from);
  auto group_of = [&](std::string_view name) -> const TypeGroup* {
    if (!dir) return nullptr;
    const auto by_dir = groups.find(std::string(*dir));
    if (by_dir == groups.end()) return nullptr;
    const auto g = by_dir->second.find(std::string(name));
    return g == by_dir->second.end() ? nullptr : &g->second;
  };
  // Every successful path goes through here, so the counters reported by marker match the evidence
  // handed out.
  auto hit = [&](std::uint64_t& counter, std::string_view rule, NodeId target) {
    ++counter;
    return std::pair{calls::graph_evidence(EMITTER, rule), target};
  };
  // The file the call is made in, for what its imports name.
  auto file = [&]() { return calls::enclosing_module(graph.nav, site.from); };
  // A null pointer and an empty callback both mean that nothing is vetoed.
  auto admitted = [&](NodeId target) { return admit == nullptr || !*admit || (*admit)(graph, site, target); };
  // A type the repository only extends is made by an init of its extensions.
  auto extension_init = [&](const TypeGroup& g) -> std::optional<NodeId> {
    // The emptiness test is needed because all_of is true for an empty range. One node with a real
    // declaration is enough to rule this path out.
    if (g.nodes.empty() || !std::all_of(g.nodes.begin(), g.nodes.end(),
                                        [&](NodeId n) { return extended_only.contains(n); }))
      return std::nullopt;
    const auto init = member(graph, g.nodes, "init");
    if (!init || !admitted(*init)) return std::nullopt;
    return init;
  };
  if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
    if (const TypeGroup* g = group_of(bare->name)) {
      // Must come before the primary check: a group made only of extensions counts zero
      // declarations and so has no primary, and the call would be dropped there.
      if (const auto init = extension_init(*g)) return hit(extension_member, "extension_member", *init);
      if (!g->primary) return std::nullopt;
      return hit(same_module_type, "same_module_type", *g->primary);
    }
    if (!dir) return std::nullopt;
    // The module's own types and functions, then what its imports make public.
    if (const TypeGroup* g = visible_group(*dir, bare->name)) {
      if (const auto init = extension_init(*g)) return hit(extension_member, "extension_member", *init);
      if (!g->primary) return std::nullopt;
      return hit(same_module_type, "same_module_type", *g->primary);
    }
    // The two layers of optional carry different answers. An empty outer value means the module
    // has no function of that name, so the search may go on; an empty inner one means the name
    // exists but zero or several candidates passed, so the search must stop.
    auto one_function = [&](std::string_view module, bool public_only) -> std::optional<std::optional<NodeId>> {
      const auto by_module = functions.find(std::string(module));
      if (by_module == functions.end()) return std::nullopt;
      const auto named = by_module->second.find(std::string(bare->name));
      if (named == by_module->second.end()) return std::nullopt;
      std::optional<NodeId> one;
      for (NodeId f : named->second) {
        // Filtering comes before the uniqueness test: of two overloads, one vetoed by its argument
        // labels, the other is still a single clear answer.
        if ((public_only && !public_node(graph, f)) || !admitted(f)) continue;
        if (one) return std::optional<NodeId>{};
        one = f;
      }
      return one;
    };
    if (auto f = one_function(module_key(*dir), false)) {
      if (!*f) return std::nullopt;
      return hit(same_module_function, "same_module_function", **f);
    }
    const auto home = file();
    if (!home) return std::nullopt;
    bool testable = false;
    // Imported types are tried before imported functions, the same order as within the caller's
    // own target.
    if (const TypeGroup* g = imported_group(*home, bare->name, &testable)) {
      if (const auto init = extension_init(*g); init && shown(graph, *init, testable))
        return hit(imported_module, "imported_module", *init);
      if (!g->primary || !shown(graph, *g->primary, testable)) return std::nullopt;
      return hit(imported_module, "imported_module", *g->primary);
    }
    const auto list = imported.find(*home);
    if (list == imported.end()) return std::nullopt;
    std::optional<NodeId> one;
    // A testable import lifts the public requirement. The answer must be unique over all imports,
    // so a second match, or a module that has the name without one clear candidate, ends the
    // search.
    for (const ImportedModule& m : list->second)
      if (auto f = one_function(m.module, !m.testable)) {
        if (!*f || one) return std::nullopt;
        one = **f;
      }
    if (!one) return std::nullopt;
    return hit(imported_module, "imported_module", *one);
  }
  if (const auto* self = std::get_if<cq::SelfMethod>(&site.qualifier)) {
    const auto m = extension_member_of(graph, site.from, self->name);
    if (!m) return std::nullopt;
    return hit(extension_member, "extension_member", *m);
  }
  // A type named, or stated for a receiver: its method of the called name.
  std::string_view type_name, method;
  // Separates a type known for the receiver from a type written in the call itself; the lookup is
  // the same, but the rule and the counter differ.
  bool stated = false;
  if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) {
    if (const TypeGroup* g = group_of(attr->base)) {
      const auto m = member(graph, g->nodes, attr->name);
      if (!m) return std::nullopt;
      return hit(same_module_static, "same_module_static", *m);
    }
    method = attr->name;
    if (const auto t = calls::receiver_type(graph, site, nullptr)) {
      type_name = *t;
      stated = true;
    } else if (!calls::local_type(graph, site.from, attr->base)) {
      // The base is taken as a type name only when no local type is known for it, so a variable is
      // not mistaken for a type spelled the same way.
      type_name = attr->base;
    }
  } else if (const auto* complex = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
    method = complex->name;
    if (const auto t = calls::receiver_type(graph, site, nullptr)) {
      type_name = *t;
      stated = true;
    }
  }
  if (!dir || method.empty() || type_name.empty()) return std::nullopt;
  if (const TypeGroup* g = visible_group(*dir, type_name)) {
    const auto m = member(graph, g->nodes, method);
    if (!m) return std::nullopt;
    if (stated) return hit(same_module_receiver, "same_module_receiver", *m);
    return hit(same_module_static, "same_module_static", *m);
  }
  const auto home = file();
  if (!home) return std::nullopt;
  bool testable = false;
  if (const TypeGroup* g = imported_group(*home, type_name, &testable)) {
    const auto m = member(graph, g->nodes, method);
    // Stricter than within the caller's own target: the type needs a single declaration, and type
    // and method must both pass the visibility check. A type that the imported target merely
    // extends is therefore not matched.
    if (!m || !g->primary || !shown(graph, *g->primary, testable) || !shown(graph, *m, testable) || !admitted(*m))
      return std::nullopt;
    return hit(imported_module, "imported_module", *m);
  }
  return std::nullopt;
}

std::string SwiftModuleTypes::marker(std::uint64_t implicit_self) const {
  std::string line =
      fmt::format("[swift-scope] implicit_self={} same_module_static={} same_module_type={} extension_member={}",
                  implicit_self, same_module_static, same_module_type, extension_member);
  // The second half appears as soon as one of its three counters is above zero, and then prints
  // all three; otherwise the line keeps its short form.
  if (same_module_function + same_module_receiver + imported_module > 0)
    line += fmt::format(" same_module_function={} same_module_receiver={} imported_module={}", same_module_function,
                        same_module_receiver, imported_module);
  return line;
}

// Turns a bare call inside a type into a self call when the type or its extensions have a method
// of that name. resolve then takes its self branch for the site and no longer searches for types
// or free functions.
std::uint64_t implicit_self(const RepoGraph& graph, const SwiftModuleTypes& types, std::vector<CallSite>& sites,
                            const calls::Admit& admit) {
  std::uint64_t rewritten = 0;
  for (CallSite& site : sites) {
    const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
    if (!bare) continue;
    const auto type = calls::enclosing_class_or_struct(graph.nav, site.from);
    if (!type) continue;
    std::optional<NodeId> method;
    // The type's own methods come before those of its extensions. If the chosen method is vetoed,
    // the site stays bare and the extensions are not tried in its place.
    if (const auto* methods = find_in(graph.symbols.type_methods, *type))
      if (const auto m = methods->find(bare->name); m != methods->end()) method = m->second;
    if (!method) method = types.extension_member_of(graph, site.from, bare->name);
    if (!method || (admit && !admit(graph, site, *method))) continue;
    // The new qualifier is built from the old name before the assignment replaces the alternative
    // that bare points to, so bare must not be read after this line.
    site.qualifier = cq::SelfMethod{bare->name};
    ++rewritten;
  }
  return rewritten;
}

}  // namespace vesk_graph::swift_scope
