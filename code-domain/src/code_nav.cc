#include "vesk/code_domain/code_nav.h"

#include <algorithm>

namespace vesk_code_domain {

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
