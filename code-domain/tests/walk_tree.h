#pragma once
// Scratch directory trees for walk tests: created under the system temporary
// directory, removed on destruction.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class WalkTree {
 public:
  WalkTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-walk-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root_ = tmpl;
  }
  ~WalkTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  WalkTree(const WalkTree&) = delete;
  WalkTree& operator=(const WalkTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  // Writes a file (parents created).
  std::filesystem::path file(std::string_view rel, std::string_view text = {}) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::filesystem::path dir(std::string_view rel) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // A symbolic link at `rel` pointing to `target` (taken as written).
  std::filesystem::path link(std::string_view rel, const std::filesystem::path& target) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }
  std::filesystem::path fifo(std::string_view rel) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    ::mkfifo(p.c_str(), 0644);
    return p;
  }

 private:
  std::filesystem::path root_;
};
