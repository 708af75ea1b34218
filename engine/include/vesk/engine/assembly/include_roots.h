#pragma once
// The include roots of a repository's C and C++ code: the directories under
// which an #include is looked up when it is not found beside the including
// file. Read once per repository from compilation databases
// (compile_commands.json: -I, -isystem, -iquote), CMake files
// (include_directories, target_include_directories) and conventional
// "include" directories, in that source order. A candidate becomes a root
// only when it holds a C or C++ file of the repository at some depth.
//
// Every root is repository-relative with "/" separators; "" is the
// repository root. Files are read only when they resolve inside the
// repository; absolute paths named inside them are mapped lexically and
// never resolved on disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/project_roots.h"

namespace vesk_engine::assembly::c_includes {

// The directories holding C or C++ files: every prefix of every such file's
// directory, shortest first, the empty text (the root) included.
struct HeldDirs {
  std::vector<std::string> list;  // first-seen order
  std::set<std::string, std::less<>> set;

  static HeldDirs of(std::span<const std::pair<std::string, std::string>> sources);
};

// The repository root in at most two absolute forms (canonical, then
// absolute), each lexically normalised, no duplicates.
struct RootForms {
  std::vector<std::filesystem::path> forms;

  static RootForms of(const std::filesystem::path& root);
  // An absolute path, lexically normalised, made repository-relative; none
  // for a relative path or one outside every form.
  std::optional<std::string> repo_relative(const std::filesystem::path& path) const;
  // The first form that is a component-wise prefix of the path decides: the
  // rest as "/"-joined valid UTF-8 names ("" when equal); none otherwise.
  std::optional<std::string> strip(const std::filesystem::path& path) const;
};

// "." dropped, ".." removes the last component (nothing at the root).
std::filesystem::path lexical_normal(const std::filesystem::path& path);

// The base's "/"-pieces as a stack, then the relative text's pieces (split at
// "/" or "\"): "" and "." skipped, ".." pops (none when the stack is empty),
// others pushed. The stack joined with "/".
std::optional<std::string> join_rel(std::string_view base, std::string_view rel);

// One element of a compilation database.
struct CompileEntry {
  std::optional<std::string> directory;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> arguments;
  bool operator==(const CompileEntry&) const = default;
};

// Called once per entry, as soon as it has been read.
using EntryVisitor = std::function<void(const CompileEntry&)>;

// Streams one compilation database through the visitor. The error text names
// the fault and the line and column where reading stopped.
std::optional<std::string> read_compile_commands(std::istream& in, const EntryVisitor& visit);

// A compile command split into words the way a POSIX shell would (quotes,
// backslashes), without expansions.
std::vector<std::string> split_command(std::string_view command);

// The include directories one entry names, in order: its base directory
// (its "directory", absolute or joined to `base_folder`) joined with each
// -isystem, -iquote and -I value.
std::vector<std::filesystem::path> entry_include_dirs(const CompileEntry& entry,
                                                      const std::filesystem::path& base_folder);

// The candidate compilation databases in reading order: root, then the
// distinct non-empty cmake project directories in byte order; for each, its
// own file, then the files of its build-like subdirectories ("out", "build*",
// "cmake-build-*"), sorted.
std::vector<std::filesystem::path> compile_commands_dirs(
    const std::filesystem::path& root, std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);

// One token of a CMake file.
struct CmakeTok {
  enum class Kind : std::uint8_t { Unquoted, Quoted, Open, Close };
  Kind kind;
  std::string text;
  bool operator==(const CmakeTok&) const = default;
};
std::vector<CmakeTok> cmake_tokens(std::string_view text);
// The include-directory arguments of every include_directories and
// target_include_directories command, keywords removed, in order.
std::vector<std::string> cmake_include_dirs(std::string_view text);
// The arguments without the keywords AFTER, BEFORE, SYSTEM, PUBLIC, PRIVATE
// and INTERFACE.
std::vector<std::string> cmake_include_args(std::span<const std::string> args);
// One CMake argument of the file in directory `d` as a root candidate.
std::optional<std::string> cmake_candidate(std::string_view arg, std::string_view d, const RootForms& forms);

struct IncludeRoots {
  std::vector<std::string> roots;     // compilation databases, then CMake, then conventional
  std::vector<std::string> warnings;  // already printed when read returns
  std::uint64_t from_compile_commands = 0;
  std::uint64_t from_cmake = 0;
  std::uint64_t from_conventional = 0;
  bool operator==(const IncludeRoots&) const = default;

  // Never fails. `display` is the repository text of the warning lines.
  static IncludeRoots read(const std::filesystem::path& root,
                           std::span<const std::pair<std::string, std::string>> sources,
                           std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                           std::string_view display);

  // Counts the candidates in the held set (each once per call) and appends
  // those not yet seen to `roots`. 0 when the held set is empty.
  static std::uint64_t keep(std::vector<std::string>& roots, std::span<const std::string> candidates,
                            const HeldDirs& held, std::set<std::string, std::less<>>& seen);
};

}  // namespace vesk_engine::assembly::c_includes
