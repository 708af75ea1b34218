#pragma once
// Tells a repository's own modules, packages, crates and path aliases from
// outside libraries (for filtering IMPORTS cells), plus small naming helpers
// shared by parsers, extractors and graph builders.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/name_sieve.h"

namespace vesk_code_domain {

// The non-empty pieces of the text split at ".", "/", ":" and "\" (views into it).
std::vector<std::string_view> import_segments(std::string_view text);

// "{prefix}::{stem}" (or the stem alone) when the qname's last "::" segment is
// the stem, ".", and an extension without "." or ":"; otherwise none.
std::optional<std::string> bare_module_qname(std::string_view qname, std::string_view stem);
// Whether bare_module_qname(qname, stem) gives a name, without making it.
// The name it gives ends in "::" + stem (or is stem), and stem then holds no
// "::": its last "::"-separated segment is stem.
bool has_bare_module_qname(std::string_view qname, std::string_view stem);
// The extensions, most wanted first, among which a file of extension `ext`
// picks when one module name is written in several files (a.ts beside a.js):
// TypeScript files prefer TypeScript, JavaScript ones (.js .jsx .mjs .cjs and
// Vue) JavaScript, Clojure ones their own dialect; none for other extensions.
std::span<const std::string_view> same_stem_preference(std::string_view ext);
// A module name from a file path: directories joined by "::", then the file stem.
std::string dir_stem_qname(std::string_view path);
// Newlines among the first min(offset, size) bytes, capped at 2^32-1.
std::uint32_t line_of(std::string_view text, std::size_t offset);

// Hashes std::string and std::string_view alike, so a lookup by a view copies nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct LocalModuleIndex {
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  using TextCounts = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;
  TextSet modules;                                   // "::"-joined module paths
  TextCounts symbol_defs;                            // short name -> class/fn/interface/struct/enum count
  TextCounts module_defs;                            // short name -> module/package count
  std::set<std::string> alias_prefixes;              // alias pattern text before its first "*"
  std::set<std::string> alias_exact;                 // alias patterns without "*"
  // Paths whose every leading part is in `modules` already: the modules of
  // one directory share those parts, joined and looked up once for all.
  TextSet prefixed;
  // Whether add_parse counts definitions by short name: only the imports of
  // languages that import symbols read the counts, so a repository without
  // such a file skips them.
  bool count_defs = true;
  // Whether `modules` holds only the paths told by expect_path: a repository
  // asks about a few hundred import paths, while its modules' leading and
  // trailing parts run to many thousands of texts. is_local_path gives the
  // same answer for every told path; asking about any other one throws.
  bool only_expected = false;
  TextSet expected;        // told paths, "::"-joined
  TextSet expected_first;  // their first segments
  TextSet expected_last;   // their last segments

  // Most segments of a repository's module paths are passed over by a sieve
  // of the told sets' lengths and first bytes, before (and instead of)
  // hashing them.
  using Sieve = vesk_core::NameSieve;
  Sieve first_sieve;  // of expected_first, kept by expect_path
  Sieve last_sieve;   // of expected_last, kept by expect_path
  bool is_expected_first(std::string_view s) const { return first_sieve.may_hold(s) && expected_first.contains(s); }
  bool is_expected_last(std::string_view s) const { return last_sieve.may_hold(s) && expected_last.contains(s); }

  // Records the modules, packages and named definitions of one file.
  void add_parse(const FileParse& parse);
  // Tells a path is_local_path will be asked about (before add_parse), and
  // sets only_expected.
  void expect_path(std::string_view path);
  void add_local_crate(std::string_view name);
  void add_alias_prefix(std::string_view pattern);
  bool is_local_path(std::string_view path) const;
  bool is_alias_import(std::string_view spec) const;
};

}  // namespace vesk_code_domain
