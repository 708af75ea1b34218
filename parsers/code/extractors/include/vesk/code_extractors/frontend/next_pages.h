#pragma once
// Next.js pages: the package roots that depend on Next.js, the route a page
// file's path declares (pages and app directories), the component the page
// exports by default, and the route node one page file grafts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_extractors/frontend/nav_routes.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::next_pages {

class NextRoots {
 public:
  // Every package.json outside node_modules, keyed by its directory.
  static NextRoots from_files(const std::vector<std::pair<std::string_view, std::string_view>>& files);
  std::uint64_t next_count() const;
  // The path below its deepest root, when that root declares Next.js.
  std::optional<std::string_view> rel_under_next_root(std::string_view path) const;
  const std::vector<std::pair<std::string, bool>>& roots() const { return roots_; }

 private:
  std::vector<std::pair<std::string, bool>> roots_;  // (directory, declares next), sorted
};

bool declares_next(std::string_view package_json);

struct PageRoute {
  std::string path;
  bool catchall = false;
  bool app_dir = false;
  bool operator==(const PageRoute&) const = default;
};

std::optional<std::string_view> page_stem(std::string_view file_name);
std::optional<PageRoute> build_route(const std::vector<std::string_view>& segments, bool app_dir);
std::optional<PageRoute> page_route(std::string_view rel_path);

struct DefaultExport {
  std::string name;
  std::uint32_t line = 0;
  bool operator==(const DefaultExport&) const = default;
};

std::optional<DefaultExport> default_export(std::string_view text);
bool declared_in(std::string_view text, std::string_view name);
std::optional<std::string_view> ident_at(std::string_view text);
bool word_bounded(std::string_view text, std::size_t offset, std::size_t length);

struct PageGraft {
  PageRoute route;
  nav_routes::NavRouteOut out;
};

std::optional<PageGraft> graft_page(std::string_view rel_path, std::string_view text, vesk_core::NodeId module,
                                    vesk_core::RepoId repo);

}  // namespace vesk_code_extractors::next_pages
