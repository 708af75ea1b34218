#include "vesk/code_domain/test_paths.h"

#include <string>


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

// ASCII case-insensitive comparisons with an already lower-case text: the
// path's own case is never copied (every node of a build is asked).
char test_path_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool test_path_iequals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (test_path_lower(s[i]) != lower[i]) return false;
  return true;
}

// (Views made where the bounds are known: substr's own check is a call.)
bool test_path_iends_with(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() &&
         test_path_iequals(std::string_view(s.data() + s.size() - lower.size(), lower.size()), lower);
}

bool test_path_istarts_with(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && test_path_iequals(std::string_view(s.data(), lower.size()), lower);
}

// The place of the last '/' or '\\' before `end`, or npos.
std::size_t last_separator(std::string_view s, std::size_t end) {
  for (std::size_t i = end; i-- > 0;)
    if (s[i] == '/' || s[i] == '\\') return i;
  return std::string_view::npos;
}

}  // namespace

std::optional<TestPathRule> is_test_path(std::string_view path) {
  const std::size_t cut = last_separator(path, path.size());
  const std::string_view file =
      cut == std::string_view::npos ? path : std::string_view(path.data() + cut + 1, path.size() - cut - 1);
  for (std::string_view suffix : kTestFileSuffixes)
    if (test_path_iends_with(file, suffix)) return TestPathRule::FileName;
  if (test_path_istarts_with(file, "test_") && test_path_iends_with(file, ".py")) return TestPathRule::PythonPrefix;
  if (cut == std::string_view::npos) return std::nullopt;
  // The directories, nearest first: path[0, end) is what is left of them.
  for (std::size_t end = cut;;) {
    const std::size_t sep = last_separator(path, end);
    const std::size_t from = sep == std::string_view::npos ? 0 : sep + 1;
    const std::string_view piece(path.data() + from, end - from);
    for (std::string_view dir : kTestDirs)
      if (test_path_iequals(piece, dir)) return TestPathRule::TestDirectory;
    if (sep == std::string_view::npos) return std::nullopt;
    end = sep;
  }
}

}  // namespace vesk_code_domain
