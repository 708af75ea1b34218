#pragma once
// The Go modules of a repository: (module directory relative to the repository
// root, module path) pairs from its go.mod files, sorted and de-duplicated.
// The build finds them, the parse cache keys its entries on them and the parse
// dispatch hands them to the Go parser.
//
// This record belongs with the Go parser; it lives here until that parser
// exists, and moves there unchanged.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_parser_go {

class GoModules {
 public:
  // (directory, module path); "" is the repository root.
  using Entry = std::pair<std::string, std::string>;

  GoModules() = default;

  // Sorted (byte order of directory, then path) and de-duplicated.
  static GoModules from_entries(std::vector<Entry> entries);
  // One module at the repository root with that path (possibly empty).
  static GoModules root_only(std::string_view module_path);

  // Every module as "{dir}={path}" in set order, joined with ";".
  std::string context_key() const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool operator==(const GoModules&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace vesk_parser_go
