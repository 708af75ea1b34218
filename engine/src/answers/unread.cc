// The forms of each language the build does not read (README, "What vesk does
// not do"), and the clause an empty answer over a node adds for them.
#include "vesk/engine/answers/unread.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "vesk/engine/walk/language.h"

namespace vesk_engine::unread {

namespace {

// Keep each row in step with README's "What vesk does not do": the binding's
// tests check every row's words against it.
constexpr UnreadForms TABLE[] = {
    {"typescript", "TypeScript and JavaScript",
     "what a wrapping call returns (`const x = helper(() => ...)` is read as a function), the methods of a class "
     "expression (`const C = class {...}`), a receiver typed by what a call returns (`const f = makeFoo(); f.bar()`), "
     "a `require` of a computed path and exports assigned at run time, a Next.js handler a library makes "
     "(`export default NextAuth(options)`), and NestJS controller methods as route handlers"},
    {"python", "Python",
     "an import under `if TYPE_CHECKING:`, routes added in a module-level block "
     "(`if settings.DEBUG: urlpatterns += [...]`), and a chain of re-exports longer than 64 modules"},
    {"java", "Java",
     "calls on a local typed by a call's result (`var f = make(); f.bar()`), star, nested-class and static imports "
     "by package, a package's names as types or supertypes, and Play's `conf/routes`"},
    {"csharp", "C#",
     "calls on a local typed by a call's result, of a full name (`new A.B.T()`) or by another file's "
     "`global using`"},
    {"swift", "Swift", "a target's folder a Package.swift `path:` names"},
    {"kotlin", "Kotlin",
     "star, nested-class and static imports by package, and a package's names as types or supertypes"},
    {"scala", "Scala", "Play's `conf/routes`"},
    {"dart", "Dart", "Flutter's fluro router (`router.define`)"},
    {"elixir", "Elixir", "the controller actions a Phoenix `resources` route is handled by"},
    {"go", "Go",
     "a route prefix that is no literal, one chi router variable mounted twice (`r.Mount(\"/a\", s); "
     "r.Mount(\"/b\", s)`), and a Ginkgo `It` as a test of its own"},
    {"c_cpp", "C and C++",
     "a C function defined once per platform, macro calls only a preprocessor reads, and a test macro whose names "
     "other macros make (`TEST_P(PREFIX(A), PREFIX(B))`)"},
    {"ruby", "Ruby",
     "methods written inside `class << self` and methods defined at run time (`class_eval` of a string, "
     "`define_method`)"},
};

}  // namespace

std::span<const UnreadForms> table() { return TABLE; }

const UnreadForms* of_file(std::string_view path) {
  const std::optional<std::string_view> language = walk::detect_language(path);
  if (!language) return nullptr;
  for (const UnreadForms& row : TABLE) {
    if (row.language == *language) return &row;
  }
  return nullptr;
}

std::string clause(std::span<const std::optional<std::string>> files) {
  std::vector<const UnreadForms*> rows;
  for (const std::optional<std::string>& f : files) {
    if (!f) continue;
    const UnreadForms* row = of_file(*f);
    if (row && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  std::string out;
  for (const UnreadForms* row : rows) out += fmt::format("; vesk does not read these {} forms: {}", row->label, row->forms);
  return out;
}

}  // namespace vesk_engine::unread
