/*
 * Decides which paths a directory walk leaves out, using two separate filters. One is a stack of
 * .gitignore matchers, pushed as the walk enters a directory and popped as it leaves; the deepest
 * one with a verdict decides. The other is a single matcher built from the configured skip
 * patterns, which the stack cannot override. Both compare path text against the root they were
 * built with, so paths must be spelt with the same prefix. The counters feed the two marker lines.
 */
#include "vesk/code_domain/ignore_stack.h"

#include <fmt/format.h>

#include <system_error>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/core/fs.h"
#include "vesk/core/diag.h"

namespace vesk_code_domain::walk_gating {

namespace stdfs = std::filesystem;

namespace {

// Ignore files are a few kilobytes; this only bounds a hostile one.
constexpr std::size_t kGitignoreCap = std::size_t{16} << 20;

// The part of `path` below `root` as "/"-joined text, when `root` is a
// component-wise prefix of `path`.
std::optional<std::string> below(const stdfs::path& root, const stdfs::path& path) {
  // Compares the components as text and touches no files, so "/r/ab" is not below "/r/a". Equal
  // paths give an empty string, which matches no pattern.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end() || r->native() != p->native()) return std::nullopt;
    ++p;
  }
  std::string rel;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!rel.empty()) rel.push_back('/');
    rel += p->native();
  }
  return rel;
}

gitignore::Verdict query(const gitignore::Matcher& m, const stdfs::path& root, const stdfs::path& path,
                         bool is_dir) {
  const auto rel = below(root, path);
  // A matcher has no say over paths outside its own directory.
  if (!rel) return gitignore::Verdict::None;
  return m.matched_rel_or_any_parents(*rel, is_dir);
}

}  // namespace

// If the configuration cannot be loaded, the stack still works, just without skip patterns. The
// root is set in both cases because push_dir() chooses its reader by it.
IgnoreStack IgnoreStack::for_repo(const stdfs::path& repo) {
  const auto loaded = vesk_config::load(repo);
  if (!loaded) {
    IgnoreStack s;
    std::error_code ec;
    s.canonical_root_ = vesk_core::fs::canonical_once(repo, ec);
    return s;
  }
  return with_config(repo, *loaded);
}

IgnoreStack IgnoreStack::with_config(const stdfs::path& repo, const vesk_config::LoadedConfig& config) {
  return with_skip_patterns(repo, config.config.walk.skip);
}

IgnoreStack IgnoreStack::with_skip_patterns(const stdfs::path& repo, std::span<const std::string> patterns) {
  IgnoreStack s;
  std::error_code ec;
  s.canonical_root_ = vesk_core::fs::canonical_once(repo, ec);
  if (patterns.empty()) return s;
  gitignore::Builder builder(repo);
  // The configuration reader already dropped invalid patterns with its own warning.
  for (const auto& p : patterns) (void)builder.add_line(p);
  auto built = builder.build();
  if (!built) {
    vesk_core::diag::diag_line(
        fmt::format("[walk] warning: {} [walk] skip: {}", vesk_config::OVERLAY_FILE, built.error()));
    return s;
  }
  // Counts accepted patterns, and must do so before the matcher is moved away below.
  s.config_patterns = built->num_ignores() + built->num_whitelists();
  if (!built->empty())
    s.config_ = ConfigSkip{repo, std::make_shared<const gitignore::Matcher>(std::move(*built))};
  return s;
}

// Returns true only if a frame was added, so the caller should pair pop() with a true result;
// popping after false would remove an outer directory's rules.
bool IgnoreStack::push_dir(const stdfs::path& dir) {
  const stdfs::path file = dir / ".gitignore";
  std::error_code ec;
  // status() follows links, so a link to a regular file passes this test too.
  if (!stdfs::is_regular_file(stdfs::status(file, ec))) return false;

  gitignore::Builder builder(dir);
  const std::string shown = file.string();
  std::optional<std::string> text;
  if (!canonical_root_.empty())
    text = walk_io::read_regular_inside(canonical_root_, file, kGitignoreCap);
  else
    text = walk_io::read_regular(file, kGitignoreCap);
  // A failed read is only a warning: the builder stays empty, and the function returns false
  // further down. If some lines are bad, the good ones still take effect.
  if (!text) {
    vesk_core::diag::diag_line(fmt::format("[walk] warning: cannot read {}", shown));
  } else if (auto added = builder.add_text(*text, shown); !added) {
    vesk_core::diag::diag_line(fmt::format("[walk] warning: {}", added.error()));
  }
  auto built = builder.build();
  if (!built) {
    vesk_core::diag::diag_line(fmt::format("[walk] warning: {}: {}", shown, built.error()));
    return false;
  }
  // Counted before the empty test, so a file with nothing but comments adds one file and no
  // patterns.
  gitignore_files += 1;
  gitignore_patterns += built->num_ignores() + built->num_whitelists();
  if (built->empty()) return false;
  frames_.push_back(Frame{dir, std::make_shared<const gitignore::Matcher>(std::move(*built))});
  return true;
}

void IgnoreStack::pop() {
  if (!frames_.empty()) frames_.pop_back();
}

// Copies the frames, but their matchers are shared through the pointers, so nothing is compiled
// again. The counters and the skip patterns are not part of the snapshot.
IgnoreStack::Frames IgnoreStack::save() const {
  Frames out;
  out.frames_ = frames_;
  return out;
}

void IgnoreStack::restore(Frames saved) { frames_ = std::move(saved.frames_); }

// Goes from the deepest directory outwards, and the first verdict ends the search. If the top has
// "*.log" and "sub" has "!keep.log", then "sub/keep.log" is kept. Within one frame the parents of
// the path are tried before moving to the next frame.
bool IgnoreStack::is_ignored(const stdfs::path& path, bool is_dir) const {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    switch (query(*it->matcher, it->root, path, is_dir)) {
      case gitignore::Verdict::Ignore: return true;
      case gitignore::Verdict::Whitelist: return false;
      case gitignore::Verdict::None: break;
    }
  }
  return false;
}

// Counts on each ignored result, so asking twice about one file counts it twice; is_ignored() asks
// without counting.
bool IgnoreStack::skip_file(const stdfs::path& path) {
  const bool ignored = is_ignored(path, false);
  if (ignored) ++skipped_files;
  return ignored;
}

// Whitelist and None both mean "not excluded" here, so a '!' skip pattern merely lifts an earlier
// skip pattern.
bool IgnoreStack::is_excluded(const stdfs::path& path, bool is_dir) const {
  if (!config_) return false;
  return query(*config_->matcher, config_->root, path, is_dir) == gitignore::Verdict::Ignore;
}

bool IgnoreStack::exclude_file(const stdfs::path& path) {
  const bool excluded = is_excluded(path, false);
  if (excluded) ++excluded_files;
  return excluded;
}

std::string IgnoreStack::marker() const {
  return fmt::format("gitignore {} files, {} patterns, skipped {} files", gitignore_files, gitignore_patterns,
                     skipped_files);
}

std::string IgnoreStack::config_marker() const {
  return fmt::format("config skip {} patterns, excluded {} files", config_patterns, excluded_files);
}

}  // namespace vesk_code_domain::walk_gating
