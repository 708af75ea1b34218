/*
 * Holds Go modules as directory and module path pairs and renders them as one key; from_entries()
 * sorts and drops duplicates so that input order cannot change it.
 */
#include "vesk/engine/go_modules.h"

#include <algorithm>

namespace vesk_parser_go {

GoModules GoModules::from_entries(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  GoModules m;
  m.entries_ = std::move(entries);
  return m;
}

GoModules GoModules::root_only(std::string_view module_path) {
  GoModules m;
  m.entries_.emplace_back(std::string(), std::string(module_path));
  return m;
}

// Pairs (a, x) and (b, y) give `a=x;b=y`; root_only("x") gives `=x`.
std::string GoModules::context_key() const {
  std::string key;
  for (const auto& [dir, path] : entries_) {
    if (!key.empty()) key.push_back(';');
    key += dir;
    key.push_back('=');
    key += path;
  }
  return key;
}

}  // namespace vesk_parser_go
