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

}  // namespace

std::uint64_t qualify_type_copies(std::span<FileParse* const> parses, const OwnerIndex& index,
                                  vesk_core::RepoId repo) {
  if (index.dirs.size() < 2) return 0;
  // 1. Every top-level type, by id: the owner of each file declaring it, and
  // the owner of the first such file by path, which keeps the name.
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
  // 2. The copies of the other owners move, with every node below them.
  std::uint64_t moved = 0;
  for (const Held& h : held) {
    const auto& declared = files.at(h.id);
    if (declared.begin()->second == h.owner) continue;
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
