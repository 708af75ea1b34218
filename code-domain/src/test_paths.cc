#include "vesk/code_domain/test_paths.h"

#include <string>

#include "vesk/code_domain/path_text.h"

namespace vesk_code_domain {

namespace {

constexpr std::string_view kTestFileSuffixes[] = {
    "_test.go",  "_test.dart", "_test.py",  "_spec.rb",   ".spec.ts",   ".test.ts",    ".spec.js",
    ".test.js",  ".spec.tsx",  ".test.tsx", ".spec.jsx",  ".test.jsx",  ".spec.mjs",   ".test.mjs",
    ".cy.ts",    ".cy.js",     ".e2e-spec.ts", ".e2e-spec.js"};

// Directory names that make every file below them test code. "fixture",
// "spec" and "mocks" are deliberately absent: they name production folders
// too often.
constexpr std::string_view kTestDirs[] = {"e2e",       "test",      "tests",        "cypress",         "fixtures",
                                          "testdata",  "__mocks__", "__tests__",    "__fixtures__",    "integration_test"};

}  // namespace

std::optional<TestPathRule> is_test_path(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view file = cut == std::string_view::npos ? path : path.substr(cut + 1);
  const std::string lower = path_text::ascii_lower(file);
  for (std::string_view suffix : kTestFileSuffixes)
    if (lower.ends_with(suffix)) return TestPathRule::FileName;
  if (lower.starts_with("test_") && lower.ends_with(".py")) return TestPathRule::PythonPrefix;
  if (cut == std::string_view::npos) return std::nullopt;
  // The directories, nearest first.
  std::string_view rest = path.substr(0, cut);
  for (;;) {
    const std::size_t sep = rest.find_last_of("/\\");
    const std::string_view piece = sep == std::string_view::npos ? rest : rest.substr(sep + 1);
    const std::string lower_piece = path_text::ascii_lower(piece);
    for (std::string_view dir : kTestDirs)
      if (lower_piece == dir) return TestPathRule::TestDirectory;
    if (sep == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, sep);
  }
}

}  // namespace vesk_code_domain
