// The unbound call sites that may call a node.
#include "vesk/engine/answers/possible.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_set>
#include <tuple>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"

namespace vesk_engine::possible {

namespace {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_code_domain::CallSite;

// A receiver text is code as written, which may hold a literal: it is cut
// to this many bytes (at a character boundary).
constexpr std::size_t MAX_RECEIVER = 120;

// What a target may be called as.
struct Target {
  std::string name;
  bool member = false;          // a method: a call on any receiver may reach it
  bool bare_reaches_member = false;  // its language calls a member bare inside its type
  std::optional<std::string_view> group;  // the language family of its file
};

// Kinds a call can name: functions and methods, and the types a call makes.
bool callable(vesk_core::NodeKindId kind) {
  return kind == nk::FUNCTION || kind == nk::METHOD || kind == nk::CLASS || kind == nk::STRUCT ||
         kind == nk::COMPONENT || kind == nk::HOOK || kind == nk::COMPOSABLE || kind == nk::SERVICE ||
         kind == nk::GUARD || kind == nk::PIPE || kind == nk::DIRECTIVE;
}

// Language families whose members call each other bare (an implicit `this`).
bool implicit_receiver(std::string_view group) {
  return group == "java" || group == "scala" || group == "csharp" || group == "c_cpp" || group == "swift" ||
         group == "dart" || group == "ruby";
}

std::optional<std::string_view> group_of(std::string_view file) {
  const std::optional<std::string_view> language = walk::detect_language(file);
  if (!language) return std::nullopt;
  return walk::build_group(*language);
}

// A constructor is called by its type's name.
bool is_constructor_name(std::string_view name) { return name == "__init__" || name == "constructor"; }

std::string_view callee_of(const vesk_code_domain::CallQualifier& q) {
  return std::visit([](const auto& v) -> std::string_view { return v.name; }, q);
}

// The word a language writes for the receiver of a member call on itself.
std::string_view self_word(std::optional<std::string_view> group) {
  if (!group) return "this";
  if (*group == "python" || *group == "ruby" || *group == "rust" || *group == "swift" || *group == "go") return "self";
  if (*group == "php") return "$this";
  return "this";
}

std::string cut(std::string_view text) {
  if (text.size() <= MAX_RECEIVER) return std::string(text);
  std::size_t at = MAX_RECEIVER;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return std::string(text.substr(0, at)) + "...";
}

// The receiver as written (a local's name without its block mark), none for
// a bare call.
std::optional<std::string> receiver_of(const vesk_code_domain::CallQualifier& q, std::optional<std::string_view> group) {
  if (std::holds_alternative<cq::Bare>(q)) return std::nullopt;
  if (std::holds_alternative<cq::SelfMethod>(q)) return std::string(self_word(group));
  if (std::holds_alternative<cq::SuperMethod>(q)) return std::string("super");
  if (const auto* a = std::get_if<cq::Attribute>(&q)) return cut(cq::written_name(a->base));
  return cut(std::get<cq::ComplexReceiver>(q).receiver);
}

// Whether a site of this form may be a call of the target.
bool form_fits(const vesk_code_domain::CallQualifier& q, const Target& t) {
  if (std::holds_alternative<cq::Bare>(q)) return !t.member || t.bare_reaches_member;
  if (std::holds_alternative<cq::SelfMethod>(q) || std::holds_alternative<cq::SuperMethod>(q)) return t.member;
  return true;
}

// The words of a name, lower case, three letters or more: "ContentDecoder",
// "content_decoder" and "contentDecoder" give content, decoder.
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> out;
  std::string word;
  const auto close = [&] {
    if (word.size() >= 3) out.push_back(word);
    word.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if (!upper && !lower && !digit) {
      close();
      continue;
    }
    if (upper && !word.empty() && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z') close();
    word += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  close();
  return out;
}

// The last name a receiver text writes (`self.decoder` gives decoder, `make()` make).
std::string_view last_name(std::string_view receiver) {
  std::size_t end = receiver.size();
  while (end > 0 && !std::isalnum(static_cast<unsigned char>(receiver[end - 1])) && receiver[end - 1] != '_') --end;
  std::size_t start = end;
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(receiver[start - 1])) || receiver[start - 1] == '_'))
    --start;
  return receiver.substr(start, end - start);
}

// The MODULE a node stands in, through its parents (a bounded climb).
std::optional<NodeId> module_of(const vesk_graph::types::RepoGraph& repo, NodeId id) {
  for (int step = 0; step < 64; ++step) {
    const auto kind = repo.nav.kinds.find(id);
    if (kind != repo.nav.kinds.end() && kind->second == nk::MODULE) return id;
    const auto parent = repo.nav.parents.find(id);
    if (parent == repo.nav.parents.end()) return std::nullopt;
    id = parent->second;
  }
  return std::nullopt;
}

// Weighs the sites of each target that has more than an answer lists
// (`many`): its module's own files and those importing it first, then a
// receiver named like the target's owner.
void weigh(const vesk_graph::types::MergedGraph& graph, std::span<const NodeId> ids, const std::vector<bool>& many,
           std::vector<std::vector<Found>>& out) {
  struct Home {
    std::size_t repo;
    NodeId module;
    NodeId owner;
    std::vector<std::string> owner_words;
  };
  std::vector<std::optional<Home>> homes(ids.size());
  std::unordered_set<NodeId> modules, owners;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!many[i]) continue;
    for (std::size_t r = 0; r < graph.repos.size(); ++r) {
      const auto& repo = graph.repos[r];
      const auto parent = repo.nav.parents.find(ids[i]);
      if (parent == repo.nav.parents.end()) continue;
      const auto module = module_of(repo, ids[i]);
      if (!module) break;
      const auto owner = repo.nav.names.find(parent->second);
      homes[i] = Home{r, *module, parent->second,
                      owner == repo.nav.names.end() ? std::vector<std::string>{} : words_of(owner->second)};
      modules.insert(*module);
      owners.insert(parent->second);
      break;
    }
  }
  if (modules.empty()) return;
  // Which modules import one of those: the module, a name in it, or the
  // entry module of a folder above it (`import httpx` of httpx/_urls.py).
  std::vector<std::pair<NodeId, std::string>> module_names;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (homes[i]) {
      const auto& nav = graph.repos[homes[i]->repo].nav;
      const auto qname = nav.qnames.find(homes[i]->module);
      if (qname != nav.qnames.end()) module_names.emplace_back(homes[i]->module, qname->second);
    }
  const auto reached = [&](const vesk_graph::types::RepoGraph& repo, NodeId imported) -> std::vector<NodeId> {
    std::vector<NodeId> out;
    if (modules.contains(imported)) out.push_back(imported);
    const auto qname = repo.nav.qnames.find(imported);
    if (qname == repo.nav.qnames.end()) return out;
    std::string_view folder = qname->second;
    bool entry = false;
    for (const std::string_view tail : {"::__init__", "::index", "::mod"})
      if (folder.ends_with(tail)) {
        folder.remove_suffix(tail.size());
        entry = true;
      }
    if (!entry) return out;
    for (const auto& [module, name] : module_names)
      if (module != imported && name.size() > folder.size() + 2 && name.starts_with(folder) &&
          std::string_view(name).substr(folder.size(), 2) == "::")
        out.push_back(module);
    return out;
  };
  std::set<std::pair<std::uint64_t, std::uint64_t>> imports;  // (importing module, imported module)
  // Which nodes use the owner: an edge into it or a member of it (a call
  // making it, a call of another of its methods).
  std::set<std::pair<std::uint64_t, std::uint64_t>> users;  // (user, owner)
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const auto& repo = graph.repos[r];
    for (const vesk_core::Edge& e : repo.edges) {
      if (e.category == vesk_core::edge_category::CALLS || e.category == vesk_core::edge_category::USES) {
        if (owners.contains(e.to)) users.emplace(e.from.value, e.to.value);
        else if (const auto parent = repo.nav.parents.find(e.to);
                 parent != repo.nav.parents.end() && owners.contains(parent->second))
          users.emplace(e.from.value, parent->second.value);
        continue;
      }
      if (e.category != vesk_core::edge_category::IMPORTS) continue;
      const auto to = module_of(repo, e.to);
      if (!to) continue;
      const std::vector<NodeId> homes_reached = reached(repo, *to);
      if (homes_reached.empty()) continue;
      if (const auto from = module_of(repo, e.from))
        for (const NodeId module : homes_reached) imports.emplace(from->value, module.value);
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!homes[i]) continue;
    const Home& home = *homes[i];
    for (Found& f : out[i]) {
      const auto from = module_of(graph.repos[f.repo], f.caller);
      if (users.contains({f.caller.value, home.owner.value})) f.weight += 3;
      if (from && (*from == home.module || imports.contains({from->value, home.module.value}))) f.weight += 2;
      if (!f.receiver) continue;
      for (const std::string& word : words_of(last_name(*f.receiver)))
        if (std::find(home.owner_words.begin(), home.owner_words.end(), word) != home.owner_words.end()) {
          f.weight += 1;
          break;
        }
    }
  }
}

// Per target: its class and name when it is a method.
std::vector<std::optional<std::pair<NodeId, std::string>>> targets_methods(
    const vesk_graph::types::MergedGraph& graph, std::span<const NodeId> ids) {
  std::vector<std::optional<std::pair<NodeId, std::string>>> out(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (graph.kind_of(ids[i]) != nk::METHOD) continue;
    for (const auto& repo : graph.repos) {
      const auto parent = repo.nav.parents.find(ids[i]);
      const auto name = repo.nav.names.find(ids[i]);
      if (parent == repo.nav.parents.end() || name == repo.nav.names.end()) continue;
      out[i].emplace(parent->second, name->second);
      break;
    }
  }
  return out;
}

// Per type, the types its INHERITS_FROM / IMPLEMENTS edges name, in edge order.
std::unordered_map<NodeId, std::vector<NodeId>> supers_of(const vesk_graph::types::MergedGraph& graph) {
  namespace ec = vesk_core::edge_category;
  std::unordered_map<NodeId, std::vector<NodeId>> supers;
  for (const auto& repo : graph.repos)
    for (const vesk_core::Edge& e : repo.edges)
      if ((e.category == ec::INHERITS_FROM || e.category == ec::IMPLEMENTS) && e.from != e.to) {
        const auto kind = repo.nav.kinds.find(e.from);
        if (kind != repo.nav.kinds.end() && kind->second != nk::METHOD) supers[e.from].push_back(e.to);
      }
  return supers;
}

// Per method a target overrides (of the same name, in a supertype of the
// target's class: its class's INHERITS_FROM / IMPLEMENTS edges, followed up a
// bounded number of steps), the targets overriding it.
std::unordered_map<NodeId, std::vector<std::size_t>> overridden_methods(
    const vesk_graph::types::MergedGraph& graph, const SiteIndex& index, std::span<const NodeId> ids,
    const std::vector<std::optional<std::pair<NodeId, std::string>>>& methods) {
  std::unordered_map<NodeId, std::vector<std::size_t>> overridden;  // base method -> targets
  if (std::none_of(methods.begin(), methods.end(), [](const auto& m) { return m.has_value(); })) return overridden;
  // 1. The supertypes of every type.
  const auto& supers = index.supers();
  if (supers.empty()) return overridden;
  // 2. Per target, the methods it overrides.
  constexpr std::size_t MAX_STEPS = 8;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!methods[i]) continue;
    const auto& [owner, name] = *methods[i];
    std::vector<NodeId> level{owner};
    std::unordered_set<NodeId> seen{owner};
    for (std::size_t step = 0; step < MAX_STEPS && !level.empty(); ++step) {
      std::vector<NodeId> next;
      for (const NodeId type : level) {
        const auto up = supers.find(type);
        if (up == supers.end()) continue;
        for (const NodeId base : up->second) {
          if (!seen.insert(base).second) continue;
          next.push_back(base);
          for (const auto& repo : graph.repos) {
            const auto kids = repo.nav.children.find(base);
            if (kids == repo.nav.children.end()) continue;
            for (const NodeId kid : kids->second)
              if (const auto n = repo.nav.names.find(kid); n != repo.nav.names.end() && n->second == name && kid != ids[i])
                overridden[kid].push_back(i);
          }
        }
      }
      level = std::move(next);
    }
  }
  return overridden;
}

// The calls bound to the methods each target overrides, at the line their
// evidence gives; with `callers`, only those calls inside them.
void overridden_calls(const answers::Locator& locator, const SiteIndex& index, std::span<const NodeId> ids,
                      const std::vector<std::optional<std::pair<NodeId, std::string>>>& methods,
                      const std::unordered_map<NodeId, std::vector<std::size_t>>& overridden,
                      const std::unordered_set<NodeId>* callers, std::vector<std::vector<Found>>& out) {
  if (overridden.empty()) return;
  const auto& graph = locator.graph();
  // 3. Their bound calls, in repository and edge order.
  vesk_code_domain::evidence::Evidence spill;
  std::vector<SiteIndex::At> calls;
  if (callers) {
    for (const NodeId c : *callers) {
      const auto from = index.calls_from(c);
      calls.insert(calls.end(), from.begin(), from.end());
    }
  } else {
    for (const auto& [base, _] : overridden) {
      const auto into = index.calls_into(base);
      calls.insert(calls.end(), into.begin(), into.end());
    }
  }
  std::sort(calls.begin(), calls.end());
  for (const SiteIndex::At at : calls) {
    const std::size_t r = at.repo;
    const vesk_core::Edge& e = graph.repos[r].edges[at.pos];
    const auto hit = overridden.find(e.to);
    if (hit == overridden.end()) continue;
    const auto ev = vesk_code_domain::evidence::read_ref(e.cells, spill);
    std::string file = ev && ev->file ? std::string(*ev->file) : locator.file_of(e.from).value_or(std::string());
    const std::uint32_t line = ev && ev->line ? *ev->line : 0;
    for (const std::size_t i : hit->second) {
      if (e.from == ids[i]) continue;
      out[i].push_back(Found{e.from, r, line, file, methods[i]->second, std::nullopt, e.to});
    }
  }
}

// What each target may be called as; none for a target no call can name.
// `located` gives the located target i (its name and file).
template <class Locate>
std::vector<std::optional<Target>> targets_of(const vesk_graph::types::MergedGraph& graph,
                                              std::span<const NodeId> ids, Locate&& located) {
  std::vector<std::optional<Target>> targets(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto kind = graph.kind_of(ids[i]);
    if (!kind || !callable(*kind)) continue;
    answers::Located at = located(i);
    Target t;
    t.group = at.file ? group_of(*at.file) : std::nullopt;
    t.member = *kind == nk::METHOD;
    t.bare_reaches_member = t.group && implicit_receiver(*t.group);
    t.name = std::move(at.name);
    if (t.member && is_constructor_name(t.name)) {
      for (const auto& repo : graph.repos) {
        const auto parent = repo.nav.parents.find(ids[i]);
        if (parent == repo.nav.parents.end()) continue;
        const auto name = repo.nav.names.find(parent->second);
        if (name != repo.nav.names.end()) {
          t.name = name->second;
          t.member = false;
        }
        break;
      }
    }
    if (t.name.empty()) continue;
    targets[i] = std::move(t);
  }
  return targets;
}

// The caller of an unbound site that may call target t, none when it may
// not: a site inside `self` (the target itself), of a form the target is not
// called by, or in a file of another language family than the target's.
const SiteIndex::Caller* fitting_caller(const SiteIndex& index, const CallSite& site, const Target& t,
                                        std::optional<NodeId> self) {
  if (site.from == self || !form_fits(site.qualifier, t)) return nullptr;
  const SiteIndex::Caller* caller = index.caller(site.from);
  if (t.group && caller->group && *t.group != *caller->group) return nullptr;
  return caller;
}

// Calls visit(i, site, repo, file, group) for each unbound site that may call
// target i, looked up by name in the index. A site inside self[i] is left out
// (none is when self is empty).
template <class Visit>
void each_site(const answers::Locator& locator, const SiteIndex& index, std::span<const std::optional<Target>> targets,
               std::span<const NodeId> self, Visit&& visit) {
  const auto& graph = locator.graph();
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (targets[i]) by_name[targets[i]->name].push_back(i);
  // Each target's sites stay in repository and site order.
  for (const auto& [name, named] : by_name)
    for (const SiteIndex::At at : index.sites(name)) {
      const CallSite& site = graph.repos[at.repo].calls[at.pos];
      for (const std::size_t i : named) {
        const Target& t = *targets[i];
        const SiteIndex::Caller* caller =
            fitting_caller(index, site, t, self.empty() ? std::nullopt : std::optional<NodeId>(self[i]));
        if (caller) visit(i, t, site, std::size_t{at.repo}, caller->file, caller->group);
      }
    }
}

template <class Locate, class Visit>
void each_unbound_site(const answers::Locator& locator, const SiteIndex& index, std::span<const NodeId> ids,
                       Locate&& located, Visit&& visit) {
  const std::vector<std::optional<Target>> targets = targets_of(locator.graph(), ids, located);
  each_site(locator, index, targets, ids, visit);
}

}  // namespace

SiteIndex::SiteIndex(const vesk_graph::types::MergedGraph& graph) : supers_(supers_of(graph)) {
  const answers::Locator locator(graph);
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const auto& repo = graph.repos[r];
    for (std::size_t p = 0; p < repo.calls.size(); ++p) {
      const CallSite& site = repo.calls[p];
      const std::string_view callee = callee_of(site.qualifier);
      if (callee.empty()) continue;
      sites_[callee].push_back(At{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(p)});
      sites_from_[site.from].push_back(At{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(p)});
      if (const auto [at, made] = callers_.try_emplace(site.from); made) {
        at->second.file = locator.file_of(site.from);
        if (at->second.file) at->second.group = group_of(*at->second.file);
      }
    }
    for (std::size_t p = 0; p < repo.edges.size(); ++p)
      if (repo.edges[p].category == vesk_core::edge_category::CALLS) {
        const At at{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(p)};
        calls_into_[repo.edges[p].to].push_back(at);
        calls_from_[repo.edges[p].from].push_back(at);
      }
  }
}

std::span<const SiteIndex::At> SiteIndex::sites(std::string_view callee) const {
  const auto hit = sites_.find(callee);
  return hit == sites_.end() ? std::span<const At>() : std::span<const At>(hit->second);
}

const SiteIndex::Caller* SiteIndex::caller(NodeId from) const {
  const auto hit = callers_.find(from);
  return hit == callers_.end() ? nullptr : &hit->second;
}

std::span<const SiteIndex::At> SiteIndex::sites_from(NodeId caller) const {
  const auto hit = sites_from_.find(caller);
  return hit == sites_from_.end() ? std::span<const At>() : std::span<const At>(hit->second);
}

std::span<const SiteIndex::At> SiteIndex::calls_into(NodeId callee) const {
  const auto hit = calls_into_.find(callee);
  return hit == calls_into_.end() ? std::span<const At>() : std::span<const At>(hit->second);
}

std::span<const SiteIndex::At> SiteIndex::calls_from(NodeId caller) const {
  const auto hit = calls_from_.find(caller);
  return hit == calls_from_.end() ? std::span<const At>() : std::span<const At>(hit->second);
}

Finder::Finder(const answers::Locator& locator, const SiteIndex* index, const mentions::MentionIndex* written)
    : locator_(&locator),
      owned_(index ? nullptr : std::make_unique<const SiteIndex>(locator.graph())),
      index_(index ? index : owned_.get()),
      written_(written) {}

std::vector<Found> Finder::through(std::span<const NodeId> passed) const {
  std::vector<std::vector<Found>> lists = of(passed);
  for (std::size_t i = 0; i < lists.size(); ++i)
    for (Found& f : lists[i]) f.via = passed[i];
  return merged(std::move(lists));
}

namespace {

// The name a use of a node writes: a constructor's is its type's.
std::string written_name(const vesk_graph::types::MergedGraph& graph, NodeId id, std::string name) {
  if (!is_constructor_name(name)) return name;
  for (const auto& repo : graph.repos) {
    const auto parent = repo.nav.parents.find(id);
    if (parent == repo.nav.parents.end()) continue;
    const auto owner = repo.nav.names.find(parent->second);
    if (owner != repo.nav.names.end()) return owner->second;
    break;
  }
  return name;
}

// A name no use writes: a default export's node is named `default`, and an
// import names it anything (the word is the language's own).
bool unwritten(std::string_view name) { return name == "default"; }

}  // namespace

std::vector<Written> Finder::written(std::span<const NodeId> nodes) const {
  std::vector<Written> out;
  if (!written_) return out;
  const auto& graph = locator_->graph();
  std::unordered_set<std::string> names;
  for (const NodeId id : nodes) {
    const auto kind = graph.kind_of(id);
    if (!kind || (!callable(*kind) && *kind != nk::INTERFACE)) continue;
    std::string name = written_name(graph, id, locator_->locate(id).name);
    if (name.empty() || !names.insert(name).second) continue;
    if (unwritten(name)) {
      out.push_back(Written{id, name, {}, true});
      continue;
    }
    for (mentions::Mention& m : written_->of(name)) out.push_back(Written{id, name, std::move(m)});
  }
  return out;
}

std::vector<std::pair<std::size_t, std::optional<mentions::Mention>>> Finder::written_counts(
    std::span<const answers::Located> nodes) const {
  std::vector<std::pair<std::size_t, std::optional<mentions::Mention>>> out(nodes.size());
  if (!written_) return out;
  const auto& graph = locator_->graph();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto kind = graph.kind_of(nodes[i].id);
    if (!kind || (!callable(*kind) && *kind != nk::INTERFACE)) continue;
    const std::string name = written_name(graph, nodes[i].id, nodes[i].name);
    if (unwritten(name)) continue;
    out[i] = {written_->count(name), written_->first(name)};
  }
  return out;
}

std::vector<std::vector<Found>> Finder::of(std::span<const NodeId> ids) const {
  const answers::Locator& locator = *locator_;
  const auto& graph = locator.graph();
  std::vector<std::vector<Found>> out(ids.size());
  each_unbound_site(locator, *index_, ids, [&](std::size_t i) { return locator.locate(ids[i]); },
                    [&](std::size_t i, const Target& t, const CallSite& site, std::size_t r,
                        const std::optional<std::string>& file, std::optional<std::string_view> group) {
                      out[i].push_back(Found{site.from, r, site.line, file.value_or(std::string()), t.name,
                                             receiver_of(site.qualifier, group)});
                    });

  // 3. A method answers the calls bound to the methods it overrides.
  const auto methods = targets_methods(graph, ids);
  overridden_calls(locator, *index_, ids, methods, overridden_methods(graph, *index_, ids, methods), nullptr, out);

  // 4. Where more sites may call a target than an answer lists, the likelier first.
  std::vector<bool> many(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) many[i] = out[i].size() > SHOWN;
  weigh(graph, ids, many, out);

  // 5. A fixed order, each site once.
  for (std::vector<Found>& list : out) list = merged({std::move(list)});
  return out;
}

std::vector<std::vector<Found>> Finder::of(std::span<const NodeId> ids, std::span<const NodeId> callers) const {
  const answers::Locator& locator = *locator_;
  const auto& graph = locator.graph();
  const SiteIndex& index = *index_;
  std::vector<std::vector<Found>> out(ids.size());
  const std::vector<std::optional<Target>> targets =
      targets_of(graph, ids, [&](std::size_t i) { return locator.locate(ids[i]); });
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (targets[i]) by_name[targets[i]->name].push_back(i);
  const std::unordered_set<NodeId> inside(callers.begin(), callers.end());

  // 1. The callers' own sites whose names are a target's, as `of` checks them.
  std::vector<SiteIndex::At> ats;
  for (const NodeId c : inside) {
    const auto own = index.sites_from(c);
    ats.insert(ats.end(), own.begin(), own.end());
  }
  std::sort(ats.begin(), ats.end());
  for (const SiteIndex::At at : ats) {
    const CallSite& site = graph.repos[at.repo].calls[at.pos];
    const auto named = by_name.find(callee_of(site.qualifier));
    if (named == by_name.end()) continue;
    for (const std::size_t i : named->second)
      if (const SiteIndex::Caller* caller = fitting_caller(index, site, *targets[i], ids[i]))
        out[i].push_back(Found{site.from, at.repo, site.line, caller->file.value_or(std::string()), targets[i]->name,
                               receiver_of(site.qualifier, caller->group)});
  }

  // 2. Their calls bound to the methods a target overrides.
  const auto methods = targets_methods(graph, ids);
  const auto overridden = overridden_methods(graph, index, ids, methods);
  overridden_calls(locator, index, ids, methods, overridden, &inside, out);

  // 3. Weighed as `of` weighs them: when the target has more sites in the
  // whole graph than an answer lists, counted only as far as that.
  std::vector<bool> many(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (out[i].size() > SHOWN) {
      many[i] = true;
      continue;
    }
    if (!targets[i]) continue;
    std::size_t n = 0;
    for (const SiteIndex::At at : index.sites(targets[i]->name)) {
      const CallSite& site = graph.repos[at.repo].calls[at.pos];
      if (fitting_caller(index, site, *targets[i], ids[i]) && ++n > SHOWN) break;
    }
    for (const auto& [base, which] : overridden) {
      if (n > SHOWN) break;
      if (std::find(which.begin(), which.end(), i) == which.end()) continue;
      for (const SiteIndex::At at : index.calls_into(base))
        if (graph.repos[at.repo].edges[at.pos].from != ids[i] && ++n > SHOWN) break;
    }
    many[i] = n > SHOWN;
  }
  weigh(graph, ids, many, out);

  for (std::vector<Found>& list : out) list = merged({std::move(list)});
  return out;
}

std::vector<Count> Finder::counts(std::span<const answers::Located> located) const {
  std::vector<NodeId> ids;
  ids.reserve(located.size());
  for (const answers::Located& t : located) ids.push_back(t.id);
  std::vector<Count> out(ids.size());
  const std::vector<std::optional<Target>> targets =
      targets_of(locator_->graph(), ids, [&](std::size_t i) { return located[i]; });

  // Targets called alike (one name, form and language family) share their
  // sites: each site is met once per kind, and a target's own sites (a call
  // inside it) are taken off its kind's count afterwards.
  std::map<std::tuple<std::string_view, bool, bool, std::optional<std::string_view>>, std::size_t> kind_at;
  std::vector<std::optional<Target>> kinds;
  std::vector<std::size_t> kind(ids.size());
  std::unordered_map<NodeId, std::vector<std::size_t>> by_id;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!targets[i]) continue;
    const Target& t = *targets[i];
    const auto [at, made] = kind_at.try_emplace({t.name, t.member, t.bare_reaches_member, t.group}, kinds.size());
    if (made) kinds.push_back(t);
    kind[i] = at->second;
    by_id[ids[i]].push_back(i);
  }
  // The first two sites of a kind in repository, file and line order, the
  // second of another caller than the first: the first of any target's.
  struct First {
    std::size_t repo = 0;
    const std::optional<std::string>* file = nullptr;
    std::uint32_t line = 0;
    NodeId from;
    auto key() const { return std::tuple(repo, *file ? std::string_view(**file) : std::string_view(), line); }
  };
  struct Tally {
    std::size_t sites = 0;
    std::optional<First> first, second;
  };
  std::vector<Tally> tally(kinds.size());
  std::vector<std::size_t> own(ids.size());
  each_site(*locator_, *index_, kinds, {},
            [&](std::size_t k, const Target&, const CallSite& site, std::size_t r,
                const std::optional<std::string>& file, std::optional<std::string_view>) {
              Tally& t = tally[k];
              ++t.sites;
              if (const auto holder = by_id.find(site.from); holder != by_id.end())
                for (const std::size_t i : holder->second)
                  if (kind[i] == k) ++own[i];
              const First f{r, &file, site.line, site.from};
              if (!t.first || f.key() < t.first->key()) {
                if (t.first && t.first->from != f.from) t.second = t.first;
                t.first = f;
              } else if (t.first->from != f.from && (!t.second || f.key() < t.second->key())) {
                t.second = f;
              }
            });
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!targets[i]) continue;
    const Tally& t = tally[kind[i]];
    Count& c = out[i];
    c.sites = t.sites - own[i];
    if (c.sites == 0) continue;
    const First& f = t.first->from != ids[i] ? *t.first : *t.second;
    c.callee = targets[i]->name;
    c.repo = f.repo;
    c.file = f.file->value_or(std::string());
    c.line = f.line;
  }
  return out;
}

std::vector<Found> merged(std::vector<std::vector<Found>> lists) {
  std::vector<Found> all;
  for (std::vector<Found>& list : lists) std::move(list.begin(), list.end(), std::back_inserter(all));
  const auto key = [](const Found& f) {
    return std::tie(f.repo, f.file, f.line, f.caller.value, f.callee, f.receiver);
  };
  std::sort(all.begin(), all.end(), [&](const Found& a, const Found& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return key(a) < key(b);
  });
  // The same site of two targets once, with its higher weight (the first met).
  std::unordered_set<std::string> seen;
  std::erase_if(all, [&](const Found& f) {
    return !seen.insert(fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", f.repo, f.file, f.line, f.caller.value,
                                    f.callee, f.receiver.value_or("\x1e"), f.bound_to ? f.bound_to->value : 0))
                .second;
  });
  return all;
}

absence::PossibleSite Finder::row(const Found& f) const {
  absence::PossibleSite s;
  s.caller = locator_->locate(f.caller).qname;
  s.repo = answers::repo_label(locator_->graph(), locator_->graph().repos[f.repo].repo);
  if (!f.file.empty()) s.file = f.file;
  s.line = static_cast<std::int64_t>(f.line) + 1;
  s.callee = f.callee;
  // A receiver is code as written, literals included: what looks like a secret is masked.
  if (f.receiver) s.receiver = vesk_code_domain::snapshots::redact_untrusted(*f.receiver).text;
  if (f.bound_to) s.bound_to = locator_->locate(*f.bound_to).qname;
  if (f.via) s.via = locator_->locate(*f.via).qname;
  s.reason = f.bound_to ? "overrides" : "unbound_call";
  return s;
}

absence::PossibleSite Finder::row(const Written& w, std::span<const NodeId> asked) const {
  return row(w, asked, written_ ? written_->line_text(w.at, MAX_RECEIVER) : std::nullopt);
}

absence::PossibleSite Finder::row(const Written& w, std::span<const NodeId> asked,
                                  const std::optional<std::string>& text) const {
  absence::PossibleSite s;
  const auto& graph = locator_->graph();
  s.repo = answers::repo_label(graph, graph.repos[w.at.repo].repo);
  s.file = w.at.file;
  s.line = static_cast<std::int64_t>(w.at.line) + 1;
  s.callee = w.name;
  if (std::find(asked.begin(), asked.end(), w.node) == asked.end()) s.via = locator_->locate(w.node).qname;
  s.reason = "mention";
  // A line is code as written, literals included: what looks like a secret is masked.
  if (text) s.text = vesk_code_domain::snapshots::redact_untrusted(*text).text;
  return s;
}

void mark(absence::Absence& a, const Finder& finder, std::span<const Found> sites) {
  if (sites.empty()) return;
  a.tier = "HEURISTIC";
  for (std::size_t i = 0; i < sites.size() && i < SHOWN; ++i) a.possible.push_back(finder.row(sites[i]));
  a.possible_rest = sites.size() - a.possible.size();
}

void mark(absence::Absence& a, const Finder& finder, std::span<const Found> sites, std::span<const Written> written,
          std::span<const NodeId> asked) {
  mark(a, finder, sites);
  const bool gone = finder.mention_index() && !finder.mention_index()->missing().empty();
  if (written.empty() && !gone) return;
  a.tier = "HEURISTIC";
  std::vector<const Written*> shown;
  for (const Written& w : written) {
    if (w.unsearched) continue;
    if (a.possible.size() + shown.size() >= SHOWN) {
      ++a.possible_rest;
      continue;
    }
    shown.push_back(&w);
  }
  // The lines' texts, each file read once.
  std::vector<std::optional<std::string>> texts(shown.size());
  if (const mentions::MentionIndex* index = finder.mention_index(); index && !shown.empty()) {
    std::vector<mentions::Mention> lines;
    for (const Written* w : shown) lines.push_back(w->at);
    texts = index->line_texts(lines, MAX_RECEIVER);
  }
  for (std::size_t i = 0; i < shown.size(); ++i) a.possible.push_back(finder.row(*shown[i], asked, texts[i]));
}

namespace {

// The distinct names, quoted, in order: the first NAMED, then how many more.
constexpr std::size_t NAMED = 5;
std::string quoted_few(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < NAMED; ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  if (names.size() > NAMED) out += fmt::format(" and {} more", names.size() - NAMED);
  return out;
}

}  // namespace

std::string clause(const Finder& finder, std::span<const Found> sites, std::span<const Written> written,
                   std::string_view consequence) {
  // The sites naming the nodes asked about read as they always have; those
  // naming a node the walk passed, and the mentions, name a few names only.
  std::vector<Found> direct, up;
  for (const Found& f : sites) (f.via ? up : direct).push_back(f);
  std::string out = clause(direct, consequence);
  if (!up.empty()) {
    std::vector<std::string_view> names;
    for (const Found& f : up)
      if (std::find(names.begin(), names.end(), f.callee) == names.end()) names.push_back(f.callee);
    out += fmt::format("; {} call {} may call {}, which the walk passes, though no edge says so, so {} (see "
                       "`possible`)",
                       up.size(), up.size() == 1 ? "site" : "sites", quoted_few(names), consequence);
  }
  const auto unsearched =
      static_cast<std::size_t>(std::count_if(written.begin(), written.end(), [](const Written& w) { return w.unsearched; }));
  if (written.size() > unsearched) {
    std::vector<std::string_view> names;
    for (const Written& w : written)
      if (!w.unsearched && std::find(names.begin(), names.end(), w.name) == names.end()) names.push_back(w.name);
    const std::size_t lines = written.size() - unsearched;
    out += fmt::format("; {} {} of the repository {} {} where the build read no use of it, so {} (see `possible`)",
                       lines, lines == 1 ? "line" : "lines", lines == 1 ? "writes" : "write", quoted_few(names),
                       consequence);
  }
  if (unsearched != 0)
    out += fmt::format("; a default export is imported under any name, so no search of the text finds a use of "
                       "`default`, and {}",
                       consequence);
  if (const mentions::MentionIndex* index = finder.mention_index(); index && !index->missing().empty()) {
    std::string repos;
    for (std::size_t i = 0; i < index->missing().size(); ++i)
      repos += fmt::format("{}`{}`", i ? ", " : "", index->missing()[i]);
    out += fmt::format("; the sources of {} are not on disk, so where the names are written was not searched and "
                       "this is no FACT",
                       repos);
  }
  return out;
}

std::string clause(std::span<const Found> sites, std::string_view consequence) {
  if (sites.empty()) return {};
  std::vector<std::string_view> names;
  for (const Found& f : sites)
    if (std::find(names.begin(), names.end(), f.callee) == names.end()) names.push_back(f.callee);
  std::string quoted;
  for (std::size_t i = 0; i < names.size(); ++i) quoted += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  const auto bound = static_cast<std::size_t>(
      std::count_if(sites.begin(), sites.end(), [](const Found& f) { return f.bound_to.has_value(); }));
  if (bound == 0)
    return fmt::format("; {} call {} the build could not bind {} {} by name, so {} (see `possible`)", sites.size(),
                       sites.size() == 1 ? "site" : "sites", sites.size() == 1 ? "calls" : "call", quoted,
                       consequence);
  return fmt::format("; {} call {} may call {} though no edge says so ({} the build could not bind, {} bound to a "
                     "method it overrides), so {} (see `possible`)",
                     sites.size(), sites.size() == 1 ? "site" : "sites", quoted, sites.size() - bound, bound,
                     consequence);
}

}  // namespace vesk_engine::possible
