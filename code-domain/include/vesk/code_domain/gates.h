#pragma once
// Directory gates: what the walk does with a subdirectory before entering it.
// Descend into it, skip it silently, or collapse it into a region (dependency
// trees, build outputs, nested repositories, excluded directories).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/walk_io.h"

namespace vesk_code_domain::walk_gating {

class IgnoreStack;

// A region's reason. Values are stored; never renumber.
enum class RegionClass : std::uint8_t {
  Vendored = 0,
  BuildOutput = 1,
  Submodule = 2,
  Worktree = 3,
  NestedRepo = 4,
  Excluded = 5,
};

// "vendored", "build_output", "submodule", "worktree", "nested_repo", "excluded".
std::string_view region_class_text(RegionClass c);

enum class GateKind : std::uint8_t {
  Descend = 0,
  Skip = 1,
  Always = 2,
  Gitignore = 3,
  Bundle = 4,
  Dotnet = 5,
  Nested = 6,
  Config = 7,
};

struct GateVerdict {
  GateKind kind = GateKind::Descend;
  RegionClass region_class = RegionClass::Vendored;  // meaningful for region kinds only
  bool is_region() const { return static_cast<std::uint8_t>(kind) >= 2; }
  bool operator==(const GateVerdict&) const = default;
};

// Regions collapsed by one walk, by kind.
struct GateCounts {
  std::uint64_t always = 0;
  std::uint64_t gitignore = 0;
  std::uint64_t bundle = 0;
  std::uint64_t dotnet = 0;
  std::uint64_t nested = 0;
  std::uint64_t config = 0;

  // Adds 1 to the counter of a region kind; other kinds count nothing.
  void add(GateKind kind);
  std::uint64_t total() const;
  // "collapsed {} regions (always={} gitignore={} bundle={} dotnet={} nested={} config={})"
  std::string marker() const;
};

// ".hg", ".vs", ".git", ".svn", ".idea", ".vesk", ".vscode".
bool is_skip_name(std::string_view name);

// Dependency and build directory names (exact, case-sensitive).
std::optional<RegionClass> always_region(std::string_view name);
// A directory holding a `.git` entry: nested repository, submodule or worktree.
std::optional<RegionClass> nested_repo(const std::filesystem::path& dir);
// "bin"/"obj" with project.assets.json inside, or beside a .NET project file.
std::optional<RegionClass> dotnet_build_dir(const std::filesystem::path& dir, std::string_view name);
// At least three hashed chunk files directly inside.
bool dir_is_build_bundle(const std::filesystem::path& dir);
// The same test over a listing of the directory.
bool entries_are_build_bundle(const std::vector<walk_io::DirEntry>& entries);
// A .js/.mjs/.cjs/.css/.map name with a dot-separated piece of 8+ hex digits.
bool is_hashed_chunk(std::string_view file_name);

// A script a build wrote, by its path: a minified one (`app.min.js`), a
// hashed chunk (`main.3f2a1b9c.js`), or a bundler's asset below an `assets`
// directory (`assets/index-Bx7k2Q9a.js`: a dash and a hash of 8 letters,
// digits, `_` or `-`, not all lower-case letters). Its symbols and requests
// are the build's, not the repository's: the walk reads none of them.
bool is_generated_script_path(std::string_view rel);
// The bytes a script file from which the size alone tells a minified bundle:
// a text at least this long whose lines average MINIFIED_LINE bytes or more.
inline constexpr std::size_t MINIFIED_SIZE = 256 * 1024;
inline constexpr std::size_t MINIFIED_LINE = 1000;
// Whether a JavaScript text is a minified bundle (see MINIFIED_SIZE).
bool is_minified_script(std::string_view text);

// The verdict for a subdirectory, given its `.gitignore` and `[walk] skip`
// verdicts (both asked as a directory). Reads the file system, changes nothing.
GateVerdict gate_dir(const std::filesystem::path& dir, std::string_view name, bool gitignored, bool excluded);
// The same verdict, the directory's listing kept in `listing` when the gate
// made one (every directory it lets the walk descend into), so that the walk
// lists it once; none when no listing was made or it could not be made. A
// listing already in `listing` (one the walk recorded and knows is current)
// is used instead of listing the directory.
GateVerdict gate_dir(const std::filesystem::path& dir, std::string_view name, bool gitignored, bool excluded,
                     std::optional<std::vector<walk_io::DirEntry>>& listing);
// The same verdict, the directory's path asked of `dir_path` (a callable
// giving a `const std::filesystem::path&`) only when a gate reads the file
// system: with a current listing given, most directories need none.
// Whether gate_dir lists a directory of this name and verdicts whatever it
// finds: one no later gate could collapse by its name or verdicts is listed
// for the bundle test anyway, and listed first it tells whether it holds a
// `.git` at all, which saves looking for one in every directory. A caller
// that lists such a directory itself hands gate_dir the listing.
inline bool listed_to_judge(std::string_view name, bool gitignored, bool excluded) {
  return !excluded && !gitignored && !always_region(name) && name != "bin" && name != "obj";
}

template <class DirPath>
GateVerdict gate_dir_lazily(const DirPath& dir_path, std::string_view name, bool gitignored, bool excluded,
                            std::optional<std::vector<walk_io::DirEntry>>& listing) {
  if (is_skip_name(name)) return {GateKind::Skip, RegionClass::Vendored};
  const bool listed_anyway = listed_to_judge(name, gitignored, excluded);
  if (listed_anyway && !listing) listing = walk_io::list_dir(dir_path());
  bool may_hold_git = !listing;
  if (listing)
    for (const walk_io::DirEntry& e : *listing)
      if (e.name == ".git") {
        may_hold_git = true;
        break;
      }
  if (may_hold_git)
    if (auto c = nested_repo(dir_path())) return {GateKind::Nested, *c};
  if (excluded) return {GateKind::Config, RegionClass::Excluded};
  if (auto c = always_region(name)) return {GateKind::Always, *c};
  if (gitignored) return {GateKind::Gitignore, RegionClass::BuildOutput};
  if (name == "bin" || name == "obj")
    if (auto c = dotnet_build_dir(dir_path(), name)) return {GateKind::Dotnet, *c};
  if (!listed_anyway && !listing) listing = walk_io::list_dir(dir_path());
  if (listing && entries_are_build_bundle(*listing)) return {GateKind::Bundle, RegionClass::BuildOutput};
  return {GateKind::Descend, RegionClass::Vendored};
}

// Whether the walk would collapse this directory into a region, with the
// verdicts taken from `stack` (nothing counted).
bool dir_is_gated(const std::filesystem::path& dir, std::string_view name, const IgnoreStack& stack);

}  // namespace vesk_code_domain::walk_gating
