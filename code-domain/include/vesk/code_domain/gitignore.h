#pragma once
// A gitignore-syntax matcher: a builder that takes pattern lines one at a time
// (or a whole ignore file) and a built, immutable matcher that answers whether
// a path is ignored, re-included (whitelisted) or not mentioned.
//
// Syntax, as git documents it for .gitignore files:
//   - a blank line, or a line whose first character is '#', holds no pattern;
//     "\#" starts a pattern with a literal '#';
//   - trailing spaces are removed unless escaped with a backslash ("\ ");
//     a trailing CR is removed;
//   - a leading '!' negates the pattern ("\!" for a literal '!');
//   - a trailing '/' restricts the pattern to directories;
//   - a pattern with a '/' at its start or middle is anchored at the base
//     directory and matched against the whole relative path; one without is
//     matched against the last path component at any depth;
//   - '*' matches any run of characters but '/', '?' one character but '/',
//     "[...]" one character of a class ("[!...]" / "[^...]" negated, ranges
//     "a-z", POSIX classes "[:alpha:]", a ']' first in the class is literal,
//     backslash escapes); a '[' without a closing ']' is a literal '[';
//   - "**/" at the start matches in every directory, "/**" at the end matches
//     everything inside, "/**/" matches zero or more directories, a lone "**"
//     matches everything; other runs of '*' act as a single '*';
//   - a backslash makes the next character literal;
//   - the last pattern that matches decides; matching is case-sensitive and
//     works on UTF-8 characters ('?' matches one character, not one byte).
//
// Lines the builder REJECTS (add_line returns an error, nothing is added):
//   - a line holding a NUL byte or a line feed (a CR is only allowed at the end);
//   - a pattern ending in a lone, unescaped backslash;
//   - a character class with a reversed range such as "[z-a]";
//   - a character class naming an unknown POSIX class such as "[[:foo:]]";
//   - a line that holds nothing but the markers "!" and "/" (for example "!",
//     "/" or "!/"), which would match nothing.
// Nothing else is rejected.
//
// Matching cost is bounded: each pattern is compiled once and matched by a
// state-set simulation, linear in pattern length times path length (no
// backtracking blow-up on hostile patterns).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_code_domain::gitignore {

enum class Verdict : std::uint8_t { None, Ignore, Whitelist };

struct Pattern;  // compiled form, private

class Matcher {
 public:
  Matcher();
  ~Matcher();
  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  const std::filesystem::path& base() const { return base_; }
  std::size_t num_ignores() const { return ignores_; }
  std::size_t num_whitelists() const { return whitelists_; }
  std::size_t len() const { return ignores_ + whitelists_; }
  bool empty() const { return len() == 0; }

  // The verdict for the path itself only (as a directory when `is_dir`).
  // `path` is relative to the base, or absolute and under the base (the base
  // prefix is taken off component-wise); one leading "./" is dropped.
  Verdict matched(const std::filesystem::path& path, bool is_dir) const;

  // The path itself first, then each ancestor directory, nearest first, as a
  // directory, up to the base: the first verdict that is not None.
  Verdict matched_path_or_any_parents(const std::filesystem::path& path, bool is_dir) const;

  // Same queries on a relative path given as "/"-separated text.
  Verdict matched_rel(std::string_view rel, bool is_dir) const;
  Verdict matched_rel_or_any_parents(std::string_view rel, bool is_dir) const;

 private:
  friend class Builder;
  std::string relative_text(const std::filesystem::path& path) const;
  std::filesystem::path base_;
  std::vector<Pattern> patterns_;
  std::size_t ignores_ = 0;
  std::size_t whitelists_ = 0;
};

class Builder {
 public:
  // `base`: the directory patterns are relative to; one leading "./" is dropped.
  explicit Builder(std::filesystem::path base);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Adds one pattern line. `source` (may be empty) only names where the line
  // came from in error texts. Blank and comment lines are accepted and add
  // nothing. On rejection returns the reason and adds nothing.
  std::expected<void, std::string> add_line(std::string_view line, std::string_view source = {});

  // Adds every line of `text` (split at line feeds; a UTF-8 byte-order mark at
  // the start is dropped), `source` naming the file. Rejected lines are
  // skipped; their errors are collected into one error listing them all
  // ("{source}: line {n}: {reason}", joined with "; "). The other lines count.
  std::expected<void, std::string> add_text(std::string_view text, std::string_view source);

  // Reads `file` (a regular file, never through a final symlink, never
  // blocking, at most `max_bytes`) and adds it as add_text does. A file that
  // cannot be opened or read is an error naming the path; nothing is added.
  std::expected<void, std::string> add_file(const std::filesystem::path& file,
                                            std::size_t max_bytes = 16u << 20);

  // The matcher of every pattern added so far. The builder is left empty.
  std::expected<Matcher, std::string> build();

 private:
  std::filesystem::path base_;
  std::vector<Pattern> patterns_;
};

}  // namespace vesk_code_domain::gitignore
