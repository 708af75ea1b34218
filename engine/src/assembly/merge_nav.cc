#include "assembly/merge_nav.h"

namespace vesk_engine::assembly {

namespace {

bool holds_nothing(const vesk_code_domain::CodeNav& n) {
  return n.names.empty() && n.qnames.empty() && n.kinds.empty() && n.parents.empty() && n.children.empty() &&
         n.field_types.empty() && n.local_types.empty() && n.facts.empty() && n.return_types.empty() &&
         n.method_sigs.empty();
}

}  // namespace

void merge_nav(vesk_code_domain::CodeNav& target, vesk_code_domain::CodeNav&& source) {
  // Most extractors name nothing in most files: an empty source has nothing
  // to move and is already what the reset below leaves.
  if (holds_nothing(source)) return;
  for (auto& [id, v] : source.names) target.names.insert_or_assign(id, std::move(v));
  for (auto& [id, v] : source.qnames) target.qnames.insert_or_assign(id, std::move(v));
  for (auto& [id, v] : source.kinds) target.kinds.insert_or_assign(id, v);
  for (auto& [id, v] : source.parents) target.parents.insert_or_assign(id, v);
  for (auto& [id, list] : source.children) {
    auto& into = target.children[id];
    into.insert(into.end(), list.begin(), list.end());
  }
  source = vesk_code_domain::CodeNav{};
}

}  // namespace vesk_engine::assembly
