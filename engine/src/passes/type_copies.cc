// C# type declarations copied into several projects, kept apart.
#include "passes/type_copies.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "passes/rekey.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_code_domain::CodeNav;
using vesk_code_domain::FileParse;

bool type_kind(vesk_core::NodeKindId k) { return k == nk::CLASS || k == nk::STRUCT || k == nk::INTERFACE || k == nk::ENUM; }

// A type declared at the top of a file or directly in a namespace.
bool top_level_type(const CodeNav& nav, NodeId id) {
  const auto k = nav.kinds.find(id);
  if (k == nav.kinds.end() || !type_kind(k->second)) return false;
  const auto p = nav.parents.find(id);
  if (p == nav.parents.end()) return false;
  const auto pk = nav.kinds.find(p->second);
  return pk != nav.kinds.end() && (pk->second == nk::MODULE || pk->second == nk::PACKAGE);
}

// The per-node navigation entries that move with a node: what its members
// are typed by, its locals, its facts (its type parameters), its signature.
void move_entries(CodeNav& nav, NodeId from, NodeId to) {
  auto move = [&](auto& map) {
    const auto at = map.find(from);
    if (at == map.end()) return;
    auto value = std::move(at->second);
    map.erase(at);
    map.insert_or_assign(to, std::move(value));
  };
  move(nav.field_types);
  move(nav.local_types);
  move(nav.facts);
  move(nav.return_types);
  move(nav.method_sigs);
}

bool same_ascii_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether the project in `owner` is the home of the type `qname`: the
// project directory's name, read as dotted segments ("Core", "Shop.Core"),
// runs within the namespace the type is declared in (Shop::Core::Greeter
// is at home in src/Core and src/Shop.Core, not in src/Api). A property of
// the copy alone, so adding a project never makes another copy home.
bool home_of(std::string_view qname, std::string_view owner) {
  const std::size_t last = qname.rfind("::");
  if (last == std::string_view::npos) return false;
  std::vector<std::string_view> ns;
  for (std::string_view rest = qname.substr(0, last);;) {
    const std::size_t cut = rest.find("::");
    ns.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  const std::size_t slash = owner.rfind('/');
  std::vector<std::string_view> name;
  for (std::string_view rest = slash == std::string_view::npos ? owner : owner.substr(slash + 1);;) {
    const std::size_t cut = rest.find('.');
    if (const std::string_view part = rest.substr(0, cut); !part.empty()) name.push_back(part);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (name.empty() || name.size() > ns.size()) return false;
  for (std::size_t at = 0; at + name.size() <= ns.size(); ++at) {
    std::size_t k = 0;
    while (k < name.size() && same_ascii_fold(ns[at + k], name[k])) ++k;
    if (k == name.size()) return true;
  }
  return false;
}

}  // namespace

std::uint64_t qualify_type_copies(std::span<FileParse* const> parses, const OwnerIndex& index,
                                  vesk_core::RepoId repo) {
  if (index.dirs.size() < 2) return 0;
  // 1. Every top-level type, by id: the owner of each file declaring it.
  struct Held {
    FileParse* parse;
    NodeId id;
    std::string_view owner;
  };
  std::vector<Held> held;
  std::unordered_map<NodeId, std::map<std::string, std::string_view>> files;  // id -> file -> owner
  for (FileParse* p : parses) {
    std::optional<std::optional<std::string_view>> owner;  // the parse's owner, read once
    std::string file;
    for (const vesk_core::Node& node : p->nodes) {
      if (!top_level_type(p->nav, node.id)) continue;
      if (!owner) {
        const auto f = module_file(*p);
        file = f.value_or(std::string());
        owner = f ? index.owner_of(*f) : std::nullopt;
      }
      if (!*owner) continue;
      files[node.id].emplace(file, **owner);
      held.push_back({p, node.id, **owner});
    }
  }
  // 2. The owner that keeps the name: the first by path of those the type
  // is at home in, else the first by path. Home is judged copy by copy, so a
  // copy added in a new project renames no copy at home.
  std::unordered_map<NodeId, std::string_view> keeper;
  for (const Held& h : held) {
    if (keeper.contains(h.id)) continue;
    const auto& declared = files.at(h.id);
    std::string_view keep = declared.begin()->second;
    if (declared.size() > 1)
      if (const auto q = h.parse->nav.qnames.find(h.id); q != h.parse->nav.qnames.end())
        for (const auto& [file, owner] : declared)
          if (home_of(q->second, owner)) {
            keep = owner;
            break;
          }
    keeper.emplace(h.id, keep);
  }
  // 3. The copies of the other owners move, with every node below them.
  std::uint64_t moved = 0;
  for (const Held& h : held) {
    if (keeper.at(h.id) == h.owner) continue;
    auto& nav = h.parse->nav;
    const auto q = nav.qnames.find(h.id);
    if (q == nav.qnames.end()) continue;
    const std::string type = q->second;
    const std::string tag = fmt::format(" @{}", owner_suffix(h.owner));
    std::vector<std::pair<NodeId, std::string>> below;  // the type first, then its members
    for (const vesk_core::Node& node : h.parse->nodes) {
      const auto nq = nav.qnames.find(node.id);
      if (nq == nav.qnames.end()) continue;
      const std::string_view name = nq->second;
      if (name == type || (name.size() > type.size() + 2 && name.starts_with(type) &&
                           name.substr(type.size(), 2) == "::"))
        below.emplace_back(node.id, type + tag + std::string(name.substr(type.size())));
    }
    for (const auto& [id, name] : below) {
      const auto kind = nav.kinds.find(id);
      if (kind == nav.kinds.end()) continue;
      const NodeId to = NodeId::from_parts("code", repo, kind->second, name);
      move_entries(nav, id, to);
      rekey::rekey_node(*h.parse, id, to, name);
    }
    ++moved;
  }
  return moved;
}

}  // namespace vesk_engine::passes
