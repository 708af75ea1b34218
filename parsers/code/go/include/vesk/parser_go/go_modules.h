#pragma once
// The Go modules of a repository: one entry per go.mod file (its directory
// relative to the repository root, the directory as a qualified-name prefix,
// its module path), sorted and de-duplicated. The build makes the set once,
// the parse cache keys its entries on it and every Go file parse reads it to
// tell repository packages from outside ones. Read-only once made.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_parser_go {

struct GoModule {
  std::string dir;           // "/"-joined, no empty or "." segments; "" is the repository root
  std::string qname_prefix;  // dir with "/" as "::"
  std::string module_path;   // trimmed, never empty
  bool operator==(const GoModule&) const = default;
};

class GoModules {
 public:
  // (directory, module path) as found; "" is the repository root.
  using Entry = std::pair<std::string, std::string>;

  GoModules() = default;

  // Trims paths (a blank one drops its entry), normalises directories
  // ("./a//b/" and "a\\b" are "a/b"), sorts by (dir, path) byte order and
  // drops exact repeats.
  static GoModules from_entries(std::vector<Entry> entries);
  // One module at the repository root; the empty set for a blank path.
  static GoModules root_only(std::string_view module_path);

  // Every module as "{dir}={path}" in set order, joined with ";"; "" when empty.
  std::string context_key() const;
  // (directory, module path) in set order, the root's directory shown as ".".
  std::vector<Entry> iter() const;
  // The qualified name of the repository package an import path names, seen
  // from the file whose module qualified name is `importer`; none for a
  // package outside the repository. The longest covering module path wins;
  // among equal paths, the module containing the importer.
  std::optional<std::string> map_import(std::string_view import_path, std::string_view importer) const;

  const std::vector<GoModule>& modules() const { return modules_; }
  std::size_t size() const { return modules_.size(); }
  bool empty() const { return modules_.empty(); }
  bool operator==(const GoModules&) const = default;

 private:
  std::vector<GoModule> modules_;
};

}  // namespace vesk_parser_go
