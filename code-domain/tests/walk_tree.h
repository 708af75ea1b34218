#pragma once
// Scratch directory trees for walk tests, in a temporary directory removed on
// destruction.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "fixtures/temp_dir.h"

class WalkTree {
 public:
  const std::filesystem::path& root() const { return tmp_.path; }
  std::filesystem::path operator/(std::string_view rel) const { return tmp_.path / rel; }

  // Writes a file (parents created).
  std::filesystem::path file(std::string_view rel, std::string_view text = {}) const {
    const auto p = tmp_.path / rel;
    vesk_test::write_file(p, text);
    return p;
  }
  std::filesystem::path dir(std::string_view rel) const {
    const auto p = tmp_.path / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // A symbolic link at `rel` pointing to `target` (taken as written).
  std::filesystem::path link(std::string_view rel, const std::filesystem::path& target) const {
    const auto p = tmp_.path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }
  std::filesystem::path fifo(std::string_view rel) const {
    const auto p = tmp_.path / rel;
    std::filesystem::create_directories(p.parent_path());
    ::mkfifo(p.c_str(), 0644);
    return p;
  }

 private:
  vesk_test::TempDir tmp_;
};
