/*
 * Decides which directories a walk should treat as a region, such as vendored code, build output
 * or a nested repository, and which scripts look generated or minified. Some tests look only at
 * names or text, while others query the file system and give a negative answer when a directory
 * cannot be listed. The `gate_dir` overloads pass the caller's ignore flags on to
 * `gate_dir_lazily` for the verdict, and `GateCounts` tallies regions by the gate that caught
 * them.
 */
#include "vesk/code_domain/gates.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "vesk/code_domain/ignore_stack.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/core/cat.h"
#include "vesk/core/fs.h"
#include "vesk/core/lines.h"
#include "vesk/core/name_sieve.h"

namespace vesk_code_domain::walk_gating {

namespace stdfs = std::filesystem;

namespace {
// A `.git` file holds one short "gitdir:" line; anything this large is not one.
constexpr std::size_t kGitFileCap = std::size_t{1} << 20;

// Whether `name` is the table's `entry` (never empty): the size and first
// byte are compared before the bytes, since the walk asks the tables below
// of every entry and directory it lists and most names differ there.
bool is_entry(std::string_view name, std::string_view entry) {
  // The size test has to come first: with a non-empty entry it also ensures that `name` has a
  // first byte to read.
  return name.size() == entry.size() && name.front() == entry.front() && name == entry;
}
}  // namespace

std::string_view region_class_text(RegionClass c) {
  switch (c) {
    case RegionClass::Vendored: return "vendored";
    case RegionClass::BuildOutput: return "build_output";
    case RegionClass::Submodule: return "submodule";
    case RegionClass::Worktree: return "worktree";
    case RegionClass::NestedRepo: return "nested_repo";
    case RegionClass::Excluded: return "excluded";
  }
  return "vendored";
}

void GateCounts::add(GateKind kind) {
  switch (kind) {
    case GateKind::Always: ++always; break;
    case GateKind::Gitignore: ++gitignore; break;
    case GateKind::Bundle: ++bundle; break;
    case GateKind::Dotnet: ++dotnet; break;
    case GateKind::Nested: ++nested; break;
    case GateKind::Config: ++config; break;
    // A kind without a counter is ignored, so it does not show up in `total` either.
    default: break;
  }
}

std::uint64_t GateCounts::total() const { return always + gitignore + bundle + dotnet + nested + config; }

std::string GateCounts::marker() const {
  return vesk_core::cat("collapsed ", total(), " regions (always=", always, " gitignore=", gitignore,
                        " bundle=", bundle, " dotnet=", dotnet, " nested=", nested, " config=", config, ')');
}

bool is_skip_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kSkip = {".hg", ".vs", ".git", ".svn", ".idea", ".vesk", ".vscode"};
  static constexpr vesk_core::NameSieve kSieve(kSkip);
  // The sieve can only rule a name out. A name it lets through still needs the exact comparison
  // below.
  if (!kSieve.may_hold(name)) return false;
  for (auto s : kSkip)
    if (is_entry(name, s)) return true;
  return false;
}

std::optional<RegionClass> always_region(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kVendored = {"node_modules", "vendor", ".venv", "site-packages",
                                                                "bower_components"};
  static constexpr std::array<std::string_view, 11> kBuild = {
      "out", "dist", "build", ".next", ".nuxt", "target", ".cache", ".angular", "coverage", "__pycache__", "TestResults"};
  // One sieve covers both tables, so a name in neither is usually dismissed with a single test.
  static constexpr vesk_core::NameSieve kSieve(kVendored, kBuild);
  if (!kSieve.may_hold(name)) return std::nullopt;
  for (auto s : kVendored)
    if (is_entry(name, s)) return RegionClass::Vendored;
  for (auto s : kBuild)
    if (is_entry(name, s)) return RegionClass::BuildOutput;
  return std::nullopt;
}

std::optional<RegionClass> nested_repo(const stdfs::path& dir) {
  const stdfs::path git = dir / ".git";
  std::error_code ec;
  // `status` follows links, so a `.git` that links to a directory counts as a nested repository. A
  // missing `.git` gives none.
  const auto st = stdfs::status(git, ec);
  if (ec) return std::nullopt;
  if (stdfs::is_directory(st)) return RegionClass::NestedRepo;
  if (!stdfs::is_regular_file(st)) return std::nullopt;
  // The `.git` file itself is read only as a regular file reached without a
  // final symbolic link: a link could point anywhere outside the repository.
  auto text = vesk_core::fs::read_regular_file(git, kGitFileCap);
  // The presence of a `.git` file already marks a separate checkout, so one that cannot be read
  // falls back to the submodule class.
  if (!text) return RegionClass::Submodule;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = unicode_ws::trim(vesk_core::lines::take_line(rest));
    if (line.starts_with("gitdir:")) {
      const std::string_view value = unicode_ws::trim(line.substr(7));
      // The first `gitdir:` line decides: `gitdir: /r/.git/worktrees/x` is a worktree, `gitdir:
      // ../.git/modules/lib` a submodule.
      return value.find("/worktrees/") != std::string_view::npos ? RegionClass::Worktree : RegionClass::Submodule;
    }
  }
  return RegionClass::Submodule;
}

// `bin` and `obj` are common names, so the name alone is not enough. Proof is an assets file
// inside or, failing that, a project file beside it: `App/bin` next to `App/App.csproj` is build
// output. The single file check comes first because it can save listing the parent.
std::optional<RegionClass> dotnet_build_dir(const stdfs::path& dir, std::string_view name) {
  if (name != "bin" && name != "obj") return std::nullopt;
  std::error_code ec;
  if (stdfs::is_regular_file(stdfs::status(dir / "project.assets.json", ec))) return RegionClass::BuildOutput;
  if (!dir.has_parent_path()) return std::nullopt;
  const auto entries = walk_io::list_dir(dir.parent_path());
  if (!entries) return std::nullopt;
  for (const auto& e : *entries) {
    const std::string_view n = e.name;
    if (n == "Directory.Build.props" || n.ends_with(".sln") || n.ends_with(".csproj") || n.ends_with(".vbproj") ||
        n.ends_with(".fsproj"))
      return RegionClass::BuildOutput;
  }
  return std::nullopt;
}

// Looks for a dot-separated piece of at least eight characters, all hex digits. `main.3f2a9c1b.js`
// matches; `main-3f2a9c1b.js` does not, because the dash keeps the name and hash in one piece.
bool is_hashed_chunk(std::string_view name) {
  if (!(name.ends_with(".js") || name.ends_with(".mjs") || name.ends_with(".cjs") || name.ends_with(".css") ||
        name.ends_with(".map")))
    return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view piece = name.substr(start, dot - start);
    if (piece.size() >= 8) {
      bool hex = true;
      for (char c : piece) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
          hex = false;
          break;
        }
      }
      if (hex) return true;
    }
    start = dot + 1;
  }
  return false;
}

bool is_generated_script_path(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  std::string_view stem;
  // At most one of these endings can match. A name that is nothing but the extension leaves the
  // stem empty and is rejected below.
  for (std::string_view ext : {".js", ".mjs", ".cjs"})
    if (name.ends_with(ext)) stem = name.substr(0, name.size() - ext.size());
  if (stem.empty()) return false;
  if (stem.ends_with(".min") || is_hashed_chunk(name)) return true;
  // A bundler's asset: `assets/<name>-<hash>.js`.
  const std::string_view dir = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  if (!(dir == "assets" || dir.ends_with("/assets"))) return false;
  // The search starts nine from the end because the eight-character hash may itself contain a
  // dash. For `index-Bx-39aQz`, 14 long, it starts at 5 and finds the first dash, where the last
  // dash would be the wrong one.
  const std::size_t dash = stem.size() >= 10 ? stem.rfind('-', stem.size() - 9) : std::string_view::npos;
  if (dash == std::string_view::npos || dash == 0 || dash + 9 != stem.size()) return false;
  bool marked = false;
  for (const char c : stem.substr(dash + 1)) {
    const bool lower = c >= 'a' && c <= 'z';
    if (!(lower || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    // At least one character must be something other than a lowercase letter, so an ordinary word
    // of eight letters, as in `my-handlers.js`, is not taken for a hash.
    marked = marked || !lower;
  }
  return marked;
}

bool is_minified_script(std::string_view text) {
  if (text.size() < MINIFIED_SIZE) return false;
  // Adding one counts the last line and keeps the divisor above zero. The test is on the average
  // line length, so one long line in an otherwise normal file need not trigger it.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  return text.size() / lines >= MINIFIED_LINE;
}

bool entries_are_build_bundle(const std::vector<walk_io::DirEntry>& entries) {
  int chunks = 0;
  std::string buf;
  for (const auto& e : entries) {
    if (e.type != walk_io::EntryType::Regular) continue;
    // Stops at the third match. A source map counts as well, so a chunk and its `.map` make two.
    if (is_hashed_chunk(path_text::lossy_utf8_in(e.name, buf)) && ++chunks == 3) return true;
  }
  return false;
}

bool dir_is_build_bundle(const stdfs::path& dir) {
  const auto entries = walk_io::list_dir(dir);
  return entries && entries_are_build_bundle(*entries);
}

GateVerdict gate_dir(const stdfs::path& dir, std::string_view name, bool gitignored, bool excluded,
                     std::optional<std::vector<walk_io::DirEntry>>& listing) {
  // The explicit reference return type matters: without it the lambda would return a copy of the
  // path.
  return gate_dir_lazily([&]() -> const stdfs::path& { return dir; }, name, gitignored, excluded, listing);
}

GateVerdict gate_dir(const stdfs::path& dir, std::string_view name, bool gitignored, bool excluded) {
  // A throwaway listing for callers that have none to share; it is dropped on return.
  std::optional<std::vector<walk_io::DirEntry>> listing;
  return gate_dir(dir, name, gitignored, excluded, listing);
}

bool dir_is_gated(const stdfs::path& dir, std::string_view name, const IgnoreStack& stack) {
  // Both answers from the stack are worked out before the gate runs, even where the name alone
  // would decide.
  return gate_dir(dir, name, stack.is_ignored(dir, true), stack.is_excluded(dir, true)).is_region();
}

}  // namespace vesk_code_domain::walk_gating
