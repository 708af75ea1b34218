#pragma once
// The ignore stack of one walk: the `.gitignore` files of the directories
// being walked (innermost decides) and the overlay's `[walk] skip` patterns,
// with counts of what they excluded.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/gitignore.h"

namespace vesk_code_domain::vesk_config {
struct LoadedConfig;
}

namespace vesk_code_domain::walk_gating {

// The matcher of the `[walk] skip` patterns, based at the repository path.
struct ConfigSkip {
  std::filesystem::path root;  // as the caller passed it
  std::shared_ptr<const gitignore::Matcher> matcher;
};

class IgnoreStack {
 public:
  IgnoreStack() = default;

  // Loads the repository's overlay; without one, an empty stack.
  static IgnoreStack for_repo(const std::filesystem::path& repo);
  // A stack without frames whose skip matcher comes from the configuration's
  // `[walk] skip` patterns.
  static IgnoreStack with_config(const std::filesystem::path& repo, const vesk_config::LoadedConfig& config);
  static IgnoreStack with_skip_patterns(const std::filesystem::path& repo, std::span<const std::string> patterns);

  // Reads `dir/.gitignore`; true exactly when a frame was pushed (then the
  // caller pops after finishing the directory). Warnings go to standard error.
  bool push_dir(const std::filesystem::path& dir);
  // Removes the innermost frame (nothing when there is none).
  void pop();

  // The `.gitignore` verdict; counts nothing.
  bool is_ignored(const std::filesystem::path& path, bool is_dir) const;
  // The `.gitignore` verdict for a file; counts it in skipped_files.
  bool skip_file(const std::filesystem::path& path);
  // The `[walk] skip` verdict; counts nothing.
  bool is_excluded(const std::filesystem::path& path, bool is_dir) const;
  // The `[walk] skip` verdict for a file; counts it in excluded_files.
  bool exclude_file(const std::filesystem::path& path);

  // "gitignore {} files, {} patterns, skipped {} files"
  std::string marker() const;
  // "config skip {} patterns, excluded {} files"
  std::string config_marker() const;

  std::size_t depth() const { return frames_.size(); }

 private:
  struct Frame {
    std::filesystem::path root;
    std::shared_ptr<const gitignore::Matcher> matcher;
  };

 public:
  // The frames in force at one directory, so that a directory met there can
  // be walked later under the same `.gitignore` files (the counters stay
  // with the stack).
  class Frames {
    friend class IgnoreStack;
    std::vector<Frame> frames_;
  };
  Frames save() const;
  void restore(Frames saved);

  const std::optional<ConfigSkip>& config() const { return config_; }

  std::uint64_t gitignore_files = 0;
  std::uint64_t gitignore_patterns = 0;
  std::uint64_t skipped_files = 0;
  std::uint64_t config_patterns = 0;
  std::uint64_t excluded_files = 0;

 private:
  std::vector<Frame> frames_;
  std::optional<ConfigSkip> config_;
  // The canonical repository directory: a `.gitignore` reached through a
  // symbolic link is read only when it resolves inside it.
  std::filesystem::path canonical_root_;
};

}  // namespace vesk_code_domain::walk_gating
