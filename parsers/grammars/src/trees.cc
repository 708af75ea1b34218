/*
 * Keeps one process-wide, mutex-guarded map from live tree pointers to serials, which registration
 * fills, release empties and lookup reads.
 */
#include "trees.h"

#include <mutex>
#include <unordered_map>

namespace vesk_grammars {
namespace {

struct Registry {
  std::mutex mu;
  std::unordered_map<const TSTree*, std::uint64_t> live;
  std::uint64_t next = 1;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every thread's trees
  return *r;
}

}  // namespace

TSTree* register_tree(TSTree* tree) {
  if (!tree) return tree;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.live[tree] = r.next++;
  return tree;
}

void release_tree(TSTree* tree) {
  if (!tree) return;
  {
    // The entry goes before the memory does: once freed, the address could be given to another
    // thread's new tree, and a late erase would drop that tree's serial.
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.live.erase(tree);
  }
  ts_tree_delete(tree);
}

std::uint64_t tree_serial(const TSTree* tree) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.live.find(tree);
  return it == r.live.end() ? 0 : it->second;
}

}  // namespace vesk_grammars
