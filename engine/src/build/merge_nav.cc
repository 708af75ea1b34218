/*
 * Folds one navigation index into another by node id: for names, qnames, kinds and parents the
 * source's entry wins, while child lists are appended after the target's, repeats included. The
 * source ends up empty.
 */
#include "build/merge_nav.h"

namespace vesk_engine::extract {

void merge_nav(vesk_code_domain::CodeNav& target, vesk_code_domain::CodeNav&& source) {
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

}  // namespace vesk_engine::extract
