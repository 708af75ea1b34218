#include "vesk/store/layout.h"

#include <sys/stat.h>

#include <cstdlib>

#include "vesk/build_info.h"

namespace vesk_store::layout {

std::filesystem::path default_gmap_dir(const std::filesystem::path& root) {
  // Joined as text, as the path operator joins these two plain names (a
  // separator unless the root is empty or ends in one): each join splits the
  // whole path into components again, and a rebuild asks for this directory
  // at every file it opens there.
  const std::string& r = root.native();
  std::string out;
  out.reserve(r.size() + 12);
  out += r;
  if (!r.empty() && r.back() != '/') out += '/';
  out += ".vesk/graph";
  return std::filesystem::path(std::move(out));
}

std::optional<std::filesystem::path> repo_root_of_gmap_dir(const std::filesystem::path& dir) {
  // path iteration yields an empty element for a trailing separator; drop those.
  std::vector<std::filesystem::path> parts;
  for (const auto& c : dir) {
    if (c.empty()) continue;
    parts.push_back(c);
  }
  if (parts.size() < 2) return std::nullopt;
  if (parts[parts.size() - 2] != ".vesk" || parts.back() != "graph") return std::nullopt;
  std::filesystem::path out;
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) out /= parts[i];
  if (out.empty()) return std::filesystem::path(".");
  return out;
}

std::string_view engine_version() { return vesk_build_info::version(); }
std::string_view build_stamp() { return vesk_build_info::build_stamp(); }

bool is_plain_shard_path(std::string_view path) {
  if (path.empty() || path.front() == '.') return false;
  for (char c : path)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

bool is_plain_stem(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::filesystem::path> linked_graph_dir(const std::filesystem::path& dir) {
  auto root = repo_root_of_gmap_dir(dir);
  if (!root) return std::nullopt;
  for (const auto& p : {*root / ".vesk", *root / ".vesk" / "graph"}) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return p;
  }
  return std::nullopt;
}

bool store_verbose() {
  const char* v = std::getenv("VESK_STORE_VERBOSE");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace vesk_store::layout
