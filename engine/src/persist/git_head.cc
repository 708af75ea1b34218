// Reading HEAD from a repository's metadata files.
#include "persist/git_head.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string_view>
#include <vector>

#include "vesk/core/ascii.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/lines.h"

namespace vesk_engine::persist {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kFirstLineBytes = 4096;
constexpr std::size_t kPackedRefsMax = 64u << 20;
constexpr int kPasses = 6;

using vesk_core::ascii::trim;

// Accepts the two hex lengths git uses for ids: 40 digits for SHA-1 and 64 for SHA-256. An
// abbreviated id fails.
bool is_commit_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Folding A to F is enough, because callers pass only text that is_commit_id accepted.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A reference name safe to join onto a git directory.
bool ref_name_ok(std::string_view name) {
  if (name.size() < 5 || name.substr(0, 5) != "refs/") return false;
  for (char c : name)
    if (c == '\\' || c == '\0') return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Refuses names that could leave the git directory or name a directory: "refs/../x", "refs//x"
    // and "refs/" all fail, the last through its empty final part.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Scans lines of the form "id name" and returns the id of the first one whose name matches
// exactly. Header lines (#) and peeled tag lines (^) carry no reference name and are skipped.
std::optional<std::string> packed_ref(const stdfs::path& common, std::string_view name) {
  auto text = vesk_core::fs::read_regular_file(common / "packed-refs", kPackedRefsMax);
  if (!text || !vesk_core::json::is_valid_utf8(*text)) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    std::string_view line = vesk_core::lines::take_line(rest);
    if (line.empty() || line.front() == '#' || line.front() == '^') continue;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    std::string_view id = line.substr(0, sp);
    // A matching name with a malformed id doesn't end the scan; a later line may still answer.
    if (line.substr(sp + 1) == name && is_commit_id(id)) return lower(id);
  }
  return std::nullopt;
}

// Follows symbolic links, and reports any error as not a directory.
bool is_dir_followed(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

}  // namespace

std::optional<std::string> first_line(const stdfs::path& path) {
  auto fd = vesk_core::fs::open_regular_nofollow(path);
  if (!fd) return std::nullopt;
  // Only the first 4096 bytes count.
  std::string buf(kFirstLineBytes, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until the buffer is full or the file
  // ends.
  while (got < buf.size()) {
    ssize_t n = ::read(fd->get(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string_view head(buf.data(), got);
  // The check covers all bytes read, not just the first line.
  if (!vesk_core::json::is_valid_utf8(head)) return std::nullopt;
  std::size_t nl = head.find('\n');
  std::string_view line = head.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(trim(line));
}

std::optional<std::string> commit_of_gitdir(const stdfs::path& gitdir) {
  stdfs::path common = gitdir;
  // The path in commondir is relative to gitdir: "../.." in .git/worktrees/x leads back to .git.
  // An absolute one replaces gitdir in the join.
  if (auto c = first_line(gitdir / "commondir"); c && !c->empty()) common = gitdir / *c;
  auto content = first_line(gitdir / "HEAD");
  if (!content) return std::nullopt;
  // Six passes judge the text of HEAD and of up to five loose reference files after it, so a cycle
  // of references ends with none.
  for (int pass = 0; pass < kPasses; ++pass) {
    std::string_view text(*content);
    if (text.substr(0, 4) != "ref:") {
      if (is_commit_id(text)) return lower(text);
      return std::nullopt;
    }
    const std::string name(trim(text.substr(4)));
    if (!ref_name_ok(name)) return std::nullopt;
    // The work tree's own directory goes first, then the shared one. packed-refs is asked only
    // when neither file can be read; a loose file that is readable but malformed ends in none on
    // the next pass.
    auto next = first_line(gitdir / name);
    if (!next) next = first_line(common / name);
    if (!next) return packed_ref(common, name);
    content = std::move(next);
  }
  return std::nullopt;
}

// Climbs from the canonical path towards the root and lets the nearest usable .git entry decide.
// Since links are resolved first, the parents walked are the real ones.
std::optional<std::string> head_commit(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(path, ec);
  if (ec) return std::nullopt;
  stdfs::path d = stdfs::canonical(abs, ec);
  if (ec) return std::nullopt;
  while (true) {
    const stdfs::path dotgit = d / ".git";
    struct stat st{};
    if (::lstat(dotgit.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && is_dir_followed(dotgit))) {
        struct stat hs{};
        // A .git directory without a regular HEAD file is passed over, and the climb goes on to
        // the parent.
        if (::lstat((dotgit / "HEAD").c_str(), &hs) == 0 && S_ISREG(hs.st_mode)) return commit_of_gitdir(dotgit);
      } else if (S_ISLNK(st.st_mode)) {
        return std::nullopt;
      } else if (S_ISREG(st.st_mode)) {
        auto line = first_line(dotgit);
        if (!line || line->size() < 7 || line->substr(0, 7) != "gitdir:") return std::nullopt;
        std::string_view loc = trim(std::string_view(*line).substr(7));
        if (loc.empty()) return std::nullopt;
        // A relative gitdir path counts from the directory holding the .git file; an absolute one
        // replaces d in the join.
        const stdfs::path joined = d / stdfs::path(std::string(loc));
        if (!is_dir_followed(joined)) return std::nullopt;
        return commit_of_gitdir(joined);
      } else {
        return std::nullopt;
      }
    }
    if (!d.has_relative_path()) return std::nullopt;  // the root: no parent left
    d = d.parent_path();
  }
}

}  // namespace vesk_engine::persist
