#include "vesk/code_domain/code_nav.h"

#include <algorithm>
#include <concepts>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace vesk_code_domain {

namespace {

// A digest equal facts share: the fact's kind and the texts a node holding
// many facts of one kind tells them apart by (a constant's name and value, a
// declared name, a module). Facts of a kind with none of these share one.
std::size_t fact_digest(const NavFact& fact) {
  std::size_t h = fact.index();
  const auto mix = [&h](std::string_view s) { h = (h * 1000003u) ^ std::hash<std::string_view>{}(s); };
  std::visit(
      [&](const auto& f) {
        if constexpr (requires { { f.name } -> std::convertible_to<std::string_view>; }) mix(f.name);
        if constexpr (requires { { f.value } -> std::convertible_to<std::string_view>; }) mix(f.value);
        if constexpr (requires { { f.module } -> std::convertible_to<std::string_view>; }) mix(f.module);
        if constexpr (requires { { f.target } -> std::convertible_to<std::string_view>; }) mix(f.target);
        if constexpr (requires { { f.callee } -> std::convertible_to<std::string_view>; }) mix(f.callee);
      },
      fact);
  return h;
}

}  // namespace

void CodeNav::record(NodeId id, std::string_view name, std::string_view qname, NodeKindId kind,
                     std::optional<NodeId> parent) {
  names[id] = std::string(name);
  qnames[id] = std::string(qname);
  kinds[id] = kind;
  if (parent) {
    parents[id] = *parent;
    children[*parent].push_back(id);
  }
}

void CodeNav::record_fact(NodeId id, NavFact fact) {
  std::vector<NavFact>& list = facts[id];
  if (std::find(list.begin(), list.end(), fact) != list.end()) return;
  list.push_back(std::move(fact));
}

void CodeNav::record_facts(NodeId id, std::vector<NavFact> batch) {
  if (batch.empty()) return;
  std::vector<NavFact>& list = facts[id];
  // Few facts: the plain scan costs less than the digests.
  if (list.size() + batch.size() <= 16) {
    for (NavFact& f : batch)
      if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(std::move(f));
    return;
  }
  std::unordered_multimap<std::size_t, std::size_t> listed;  // digest -> place in the list
  listed.reserve(list.size() + batch.size());
  for (std::size_t i = 0; i < list.size(); ++i) listed.emplace(fact_digest(list[i]), i);
  for (NavFact& f : batch) {
    const std::size_t d = fact_digest(f);
    const auto [from, to] = listed.equal_range(d);
    if (std::any_of(from, to, [&](const auto& at) { return list[at.second] == f; })) continue;
    listed.emplace(d, list.size());
    list.push_back(std::move(f));
  }
}

void CodeNav::record_field_type(NodeId owner, std::string_view field, std::string_view type) {
  if (field.empty() || type.empty()) return;
  field_types[owner][std::string(field)] = std::string(type);
}

void CodeNav::record_local_type(NodeId scope, std::string_view name, std::string_view type) {
  if (name.empty()) return;
  TextMap& locals = local_types[scope];
  auto [it, inserted] = locals.try_emplace(std::string(name), type);
  // Typed two different ways in one scope: known, but untyped for good.
  if (!inserted && it->second != type) it->second.clear();
}

void CodeNav::record_return_type(NodeId id, std::string_view text) {
  if (text.empty()) return;
  return_types[id] = std::string(text);
}

void CodeNav::record_method_sig(NodeId id, std::string_view text) {
  if (text.empty()) return;
  method_sigs[id] = std::string(text);
}

}  // namespace vesk_code_domain
