#pragma once
// Library names of a file's imports and the IMPORTS cell that lists them: at
// most ten distinct outside libraries, byte-wise ascending, as a compact JSON
// array of strings.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/local_module_index.h"

namespace vesk_code_domain {

// The library that supplies one import spec, by the language's rule; none for
// standard-library, relative or unreadable specs.
std::optional<std::string> library_name(std::string_view spec, std::string_view lang);

// The first ten distinct library names of the imports, ascending.
std::vector<std::string> library_names(std::span<const ImportStmt> imports, std::string_view lang);

struct FilteredNames {
  std::vector<std::string> kept;  // at most ten, ascending
  std::size_t dropped = 0;        // distinct names judged local and not also kept
  bool operator==(const FilteredNames&) const = default;
};
// Whether the language's symbol imports are judged by how often the
// repository defines the imported name (LocalModuleIndex's counts).
bool judges_symbol_imports(std::string_view lang);
// What one import spec comes to for one language and index: its library
// name, and whether the name (or, in the TypeScript family, the spec) is the
// repository's own. Files of a group import the same specs again and again.
struct SpecJudgement {
  std::optional<std::string> name;
  bool local = false;
};
using SpecMemo = std::unordered_map<std::string, SpecJudgement, TextHash, std::equal_to<>>;

// For a memo made before the index is filled: adds each spec of the imports
// with its library name and tells the index (expect_path) the path judging
// it asks about; judge_expected_specs then judges them once the index is
// filled. The memo's answers are those a memo filled while filtering gets.
void expect_import_specs(std::span<const ImportStmt> imports, std::string_view lang, SpecMemo& memo,
                         LocalModuleIndex& index);
void judge_expected_specs(std::string_view lang, const LocalModuleIndex& index, SpecMemo& memo);
// library_names without the repository's own modules, aliases and uniquely
// defined symbols. `memo`, when given, holds judgements for this language
// and index across calls (same answers).
FilteredNames filter_library_names(std::span<const ImportStmt> imports, std::string_view lang,
                                   const LocalModuleIndex& index, SpecMemo* memo = nullptr);

// The IMPORTS payload: ["a","b"] ("[]" when empty).
std::string imports_json(std::span<const std::string> names);

// Appends an IMPORTS cell to every node of the parse.
void attach_imports_cell(FileParse& parse, std::string_view lang);

struct ImportsCounts {
  std::size_t kept = 0;
  std::size_t dropped = 0;
  bool operator==(const ImportsCounts&) const = default;
};
// Gives every node exactly one IMPORTS cell with the filtered list (the first
// existing one keeps its place, later ones go); returns kept and dropped.
ImportsCounts attach_imports_cell_filtered(FileParse& parse, std::string_view lang, const LocalModuleIndex& index,
                                           SpecMemo* memo = nullptr);

}  // namespace vesk_code_domain
