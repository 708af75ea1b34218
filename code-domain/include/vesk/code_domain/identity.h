#pragma once
// Repository identity: a key that survives re-cloning, other worktrees and
// other directory names, read straight from git metadata (no git process).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_code_domain::walk_gating {

enum class IdentitySource : std::uint8_t { GitRemote = 0, GitLocal = 1, Dir = 2 };

// "git-remote", "git-local", "dir".
std::string_view identity_source_text(IdentitySource s);

struct RepoIdentity {
  // "git:{url}", "gitdir:{name}" or "dir:{name}"; the git forms get "/{sub-path}"
  // appended for a path below the repository's top directory.
  std::string key;
  IdentitySource source = IdentitySource::Dir;
  bool operator==(const RepoIdentity&) const = default;
};

// Never fails: missing or unreadable metadata falls back to a weaker form.
// Reads only `.git` files, `commondir` and `config`, each as a regular file of
// at most 1 MiB (these may lie outside the path: worktrees and submodules keep
// their git directory elsewhere).
RepoIdentity repo_identity(const std::filesystem::path& path);

// Host and path of a remote URL, without scheme, credentials, port, query and
// ".git", lower-cased: "https://u:p@host:8443/Team/App.git/" -> "host/team/app".
std::optional<std::string> normalise_remote_url(std::string_view url);

// The URL of the remote named "origin", else of the first remote with a url,
// from the text of a git config file.
std::optional<std::string> pick_remote_url(std::string_view config_text);

// The canonical path, else the path with "." dropped and ".." folded lexically.
std::filesystem::path normalise_dir(const std::filesystem::path& path);

// The last component as text, or the whole path when it has none.
std::string path_name(const std::filesystem::path& path);

// The normal components of a relative path as text ("." , ".." and roots left out).
std::vector<std::string> rel_slash_path(const std::filesystem::path& rel);

}  // namespace vesk_code_domain::walk_gating
