/*
 * Computes a textual identity for a path from the git repository around it. repo_identity() climbs
 * to the nearest ".git", follows link files to the shared git directory and reads its config. A
 * usable remote URL gives a "git:" key, a repository without one a "gitdir:" key, and a path
 * outside any repository a "dir:" key. For the first two, the path below the repository top is
 * appended, so subdirectories get identities of their own.
 */
#include "vesk/code_domain/identity.h"

#include <system_error>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/fs.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/core/lines.h"

namespace vesk_code_domain::walk_gating {

namespace stdfs = std::filesystem;

namespace {

// Size limit, 1 MiB, handed to the reader for the ".git" file, "commondir" and "config".
constexpr std::size_t kMetaCap = std::size_t{1} << 20;
// Bounds the climb towards the root; if no ".git" turns up within these levels, the path counts as
// outside a repository.
constexpr int kMaxLevels = 64;

using vesk_core::lines::for_each_line;

// Takes the first line that starts with "gitdir:" and stops there. The value may be empty, which
// the caller has to check apart from a missing line.
std::optional<std::string> gitdir_line(std::string_view text) {
  std::optional<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    line = unicode_ws::trim(line);
    if (!line.starts_with("gitdir:")) return true;
    out = std::string(unicode_ws::trim(line.substr(7)));
    return false;
  });
  return out;
}

// Removes any number of quotes from both ends, paired or not, and leaves inner ones alone.
std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// A git config value: quotes toggle and are dropped, "#" / ";" outside quotes
// end it, a backslash takes the next character literally.
std::string config_value(std::string_view raw) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '#' || c == ';')) {
      break;
    } else if (c == '\\') {
      // A backslash at the very end has nothing to escape and is dropped.
      if (i + 1 >= raw.size()) break;
      out.push_back(raw[++i]);
    } else {
      out.push_back(c);
    }
  }
  // Trimming follows unquoting, so spaces at the ends go even if they were quoted. For `"a;b" # c`
  // the loop yields "a;b" plus a space, and the trim removes that space.
  return std::string(unicode_ws::trim(out));
}

}  // namespace

std::string_view identity_source_text(IdentitySource s) {
  switch (s) {
    case IdentitySource::GitRemote: return "git-remote";
    case IdentitySource::GitLocal: return "git-local";
    case IdentitySource::Dir: return "dir";
  }
  return "dir";
}

// Scans a git config for remote URLs: "origin" wins wherever it stands, otherwise the first remote
// in the file that has a URL. `current` holds the remote whose section is open and is empty in
// other sections, so a "url" key elsewhere is not picked up.
std::optional<std::string> pick_remote_url(std::string_view text) {
  std::optional<std::string> current;
  std::vector<std::pair<std::string, std::string>> urls;  // file order, first url per remote
  for_each_line(text, [&](std::string_view line) {
    line = unicode_ws::trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') return true;
    if (line.front() == '[') {
      std::string_view inner = line.substr(1);
      // Without a ']' the find gives npos and the rest of the line is taken as the header.
      inner = inner.substr(0, inner.find(']'));
      inner = unicode_ws::trim(inner);
      std::string_view name = inner;
      std::string sub;
      std::size_t ws = std::string_view::npos;
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (unicode_ws::ws_len_at(inner, i) > 0) {
          ws = i;
          break;
        }
      }
      // Two header forms are read: [remote "origin"], split at the first whitespace, and
      // [remote.origin], split at the first dot. The section name is compared without regard to
      // case, while the remote's name keeps its own.
      if (ws != std::string_view::npos) {
        name = inner.substr(0, ws);
        sub = strip_quotes(unicode_ws::trim(inner.substr(ws)));
      } else if (const std::size_t dot = inner.find('.'); dot != std::string_view::npos) {
        name = inner.substr(0, dot);
        sub = std::string(inner.substr(dot + 1));
      }
      if (path_text::equals_ascii_ci(name, "remote"))
        current = std::move(sub);
      else
        current.reset();
      return true;
    }
    if (!current) return true;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    if (!path_text::equals_ascii_ci(unicode_ws::trim(line.substr(0, eq)), "url")) return true;
    std::string value = config_value(unicode_ws::trim(line.substr(eq + 1)));
    // An empty value does not count as the remote's URL, so a later "url" line can still supply
    // it.
    if (value.empty()) return true;
    // The first URL of a remote stands; repeats are ignored.
    for (const auto& [remote, url] : urls)
      if (remote == *current) return true;
    urls.emplace_back(*current, std::move(value));
    return true;
  });
  for (const auto& [remote, url] : urls)
    if (remote == "origin") return url;
  if (!urls.empty()) return urls.front().second;
  return std::nullopt;
}

std::optional<std::string> normalise_remote_url(std::string_view url) {
  url = unicode_ws::trim(url);
  std::string_view host, path;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::string_view rest = url.substr(scheme + 3);
    const std::size_t slash = rest.find('/');
    host = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  } else {
    const std::size_t colon = url.find(':');
    const std::size_t slash = url.find('/');
    // With no colon, or a slash before it, as in "./a:b", the text is a local path without a host.
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) {
      path = url;
    } else {
      host = url.substr(0, colon);
      path = url.substr(colon + 1);
      std::string_view bare = host;
      if (const std::size_t at = bare.rfind('@'); at != std::string_view::npos) bare = bare.substr(at + 1);
      // A single letter before the colon is read as a drive, not a host, so "C:/src/App" stays
      // whole and ends up as "c:/src/app".
      if (bare.size() == 1 && ((bare[0] >= 'a' && bare[0] <= 'z') || (bare[0] >= 'A' && bare[0] <= 'Z'))) {
        host = {};
        path = url;
      }
    }
  }
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  // Cuts the port only if digits alone follow the last colon. A bracketed IPv6 host such as
  // "[::1]" stays intact because of its ']'.
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    bool digits = true;
    for (char c : host.substr(colon + 1))
      if (c < '0' || c > '9') digits = false;
    if (digits) host = host.substr(0, colon);
  }
  // The query and fragment go first, since they would hide a ".git" suffix from the loop below.
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (path.size() >= 4 && path.ends_with(".git")) {
    // Slashes are trimmed again after each cut, so "a/.git" ends as "a" and not "a/".
    path.remove_suffix(4);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }
  std::string out;
  if (!host.empty() && !path.empty()) {
    out = std::string(host) + "/" + std::string(path);
  } else if (!host.empty()) {
    out = std::string(host);
  } else if (!path.empty()) {
    out = std::string(path);
  } else {
    return std::nullopt;
  }
  return path_text::ascii_lower(out);
}

// Resolves links through the file system when it can. If that fails, for instance because the path
// does not exist, "." and ".." are worked out on the text: "a/b/../c" becomes "a/c".
stdfs::path normalise_dir(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(path, ec);
  if (!ec) return c;
  std::vector<stdfs::path> kept;
  for (const auto& comp : path) {
    if (comp == ".") continue;
    if (comp == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    if (comp.empty()) continue;
    kept.push_back(comp);
  }
  stdfs::path out;
  for (const auto& k : kept) out /= k;
  return out;
}

// The last component for display; where that is empty or a dot name, as for "/", the whole path is
// used instead.
std::string path_name(const stdfs::path& path) {
  const stdfs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return path_text::lossy(path);
  return path_text::lossy(name);
}

// Keeps plain names alone. A ".." is dropped, not resolved, so callers should pass a path that is
// already normalised.
std::vector<std::string> rel_slash_path(const stdfs::path& rel) {
  std::vector<std::string> out;
  for (const auto& comp : rel) {
    if (comp.empty() || comp == "." || comp == ".." || comp == "/" || comp.has_root_name()) continue;
    out.push_back(path_text::lossy(comp));
  }
  return out;
}

RepoIdentity repo_identity(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path canon = vesk_core::fs::canonical_once(path, ec);
  if (ec) {
    ec.clear();
    // Reached when the path cannot be canonicalised; the absolute form still gives the climb below
    // some parents to visit.
    canon = path.empty() ? path : stdfs::absolute(path, ec);
    if (ec) canon = path;
  }

  std::optional<stdfs::path> top;
  std::optional<stdfs::path> gitdir;
  stdfs::path dir = canon;
  // Starts at the path itself and stops at the first ".git", so a nested repository wins over the
  // one around it.
  for (int level = 0; level < kMaxLevels; ++level) {
    const stdfs::path dotgit = dir / ".git";
    const auto st = stdfs::status(dotgit, ec);
    if (!ec && stdfs::is_directory(st)) {
      top = dir;
      gitdir = normalise_dir(dotgit);
      break;
    }
    // A ".git" file stands for a git directory kept elsewhere, as in linked worktrees and
    // submodules.
    if (!ec && stdfs::is_regular_file(st)) {
      top = dir;
      if (auto text = walk_io::read_regular(dotgit, kMetaCap)) {
        if (auto value = gitdir_line(*text); value && !value->empty()) {
          // An absolute value replaces `dir` here, while a relative one is taken from it.
          const stdfs::path linked = dir / stdfs::path(*value);
          stdfs::path chosen = linked;
          // Leads from a worktree's private directory to the shared one: "/r/.git/worktrees/w"
          // with "../.." gives "/r/.git". Worktrees of one repository thus read the same config.
          if (auto common = walk_io::read_regular(linked / "commondir", kMetaCap)) {
            const std::string_view t = unicode_ws::trim(*common);
            if (!t.empty()) chosen = linked / stdfs::path(std::string(t));
          }
          gitdir = normalise_dir(chosen);
        }
      }
      // The climb ends here even if the link could not be read; `gitdir` then stays unset and the
      // key comes from the name of `top`.
      break;
    }
    ec.clear();
    const stdfs::path parent = dir.parent_path();
    // The root is its own parent, so without this test the loop would spin there until the level
    // limit.
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }

  if (!top) return {"dir:" + path_name(canon), IdentitySource::Dir};

  std::string sub;
  {
    auto t = top->begin();
    auto c = canon.begin();
    bool prefix = true;
    // Walks both paths in step, leaving `c` at the first component below the top. With top "/r"
    // and canon "/r/pkg/a", `sub` becomes "pkg/a".
    for (; t != top->end(); ++t, ++c) {
      if (c == canon.end() || *t != *c) {
        prefix = false;
        break;
      }
    }
    if (prefix) {
      stdfs::path rest;
      for (; c != canon.end(); ++c) rest /= *c;
      for (const auto& piece : rel_slash_path(rest)) {
        if (!sub.empty()) sub.push_back('/');
        sub += piece;
      }
    }
  }
  auto with_sub = [&](std::string key) {
    if (!sub.empty()) key += "/" + sub;
    return key;
  };

  if (!gitdir) return {with_sub("gitdir:" + path_name(*top)), IdentitySource::GitLocal};

  if (auto config = walk_io::read_regular(*gitdir / "config", kMetaCap)) {
    if (auto url = pick_remote_url(*config)) {
      if (auto norm = normalise_remote_url(*url)) return {with_sub("git:" + *norm), IdentitySource::GitRemote};
    }
  }

  std::string name;
  // The name comes from the git directory, not from `top`, so a linked worktree is named after the
  // main checkout: "/r/app/.git" gives "app". A bare "/r/app.git" gives "app" as well.
  if (gitdir->filename() == ".git") {
    name = gitdir->has_parent_path() ? path_name(gitdir->parent_path()) : path_name(*top);
  } else {
    name = path_name(*gitdir);
    if (name.size() > 4 && name.ends_with(".git")) name.resize(name.size() - 4);
  }
  return {with_sub("gitdir:" + name), IdentitySource::GitLocal};
}

}  // namespace vesk_code_domain::walk_gating
