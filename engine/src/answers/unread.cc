// The forms of each language the build does not read (README, "What vesk does
// not do"), and the clause an empty answer over a node adds for them.
#include "vesk/engine/answers/unread.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "vesk/engine/walk/language.h"

namespace vesk_engine::unread {

namespace {

// What a form leaves out, by edge category.
constexpr std::string_view CALLS[] = {"CALLS"};
constexpr std::string_view CALLS_IMPORTS[] = {"CALLS", "IMPORTS"};
constexpr std::string_view CALLS_TESTS[] = {"CALLS", "TESTS"};
constexpr std::string_view CALLS_HERITAGE[] = {"CALLS", "IMPLEMENTS", "INHERITS_FROM"};
constexpr std::string_view HANDLERS[] = {"HANDLED_BY", "HTTP_CALLS"};
constexpr std::string_view REQUESTS[] = {"HTTP_CALLS"};
constexpr std::string_view TESTS[] = {"TESTS"};
constexpr std::string_view IMPORTS[] = {"IMPORTS"};
constexpr std::string_view NAVIGATION[] = {"NAVIGATES_TO"};
constexpr std::string_view PACKAGE_NAMES[] = {"CALLS", "IMPORTS", "USES", "IMPLEMENTS", "INHERITS_FROM"};

// Keep every form in README's words, and README's language lines made of
// these forms alone: the binding's tests hold the two to each other.
constexpr UnreadForm TYPESCRIPT[] = {
    {"a top-level `const x = helper(() => ...)` is read as a function even when `helper` makes some other value "
     "(`computed(() => ...)`), and a method of a value (`const names = users.map((u) => ...)`) never is",
     CALLS},
    {"the methods of a class written as an expression (`const C = class {...}`) are not read", CALLS_HERITAGE},
    {"a local typed by what a call returns (`const f = makeFoo(); f.bar()`), a `let` or `var` made by `new` without "
     "an annotation (it may be given another value), a name given two types in one function, a module's constant "
     "used inside a function, and a field no class types (or only a base class) bind no call on them",
     CALLS},
    {"a `require` of a computed path, and exports assigned inside a function or a condition, through "
     "`Object.assign(module.exports, ...)` or under a computed key (`exports[name] = ...`), bind nothing",
     CALLS_IMPORTS},
    {"a Next.js handler a library makes of a value (`const handler = NextAuth(options); export { handler as GET }`, "
     "or `export default NextAuth(options)`) names no handler of the repository",
     HANDLERS},
    {"NestJS controller methods are not bound to the routes they handle (no HANDLED_BY edge), so the paths through "
     "a route miss its handler",
     HANDLERS},
    {"a function used only in a Vue `<template>` (`@click=\"remove(item)\"`, `{{ label(item) }}`) has no caller",
     CALLS},
};
constexpr UnreadForm PYTHON[] = {
    {"an import under `if TYPE_CHECKING:` only types annotations (no import edge, no call: it never runs)",
     CALLS_IMPORTS},
    {"a local typed by what a call returns (`q = build()`) or given two values, a module's variable used in a "
     "function, a local's field (`req.svc.run()`) and a bare decorator (`@cached`) bind no call",
     CALLS},
    {"routes added in a module-level block (`if settings.DEBUG: urlpatterns += [...]`) are not read", HANDLERS},
    {"a chain of re-exports longer than 64 modules, or a name found only past the 64th star-imported module, stays "
     "unbound",
     CALLS_IMPORTS},
};
constexpr UnreadForm JVM_IMPORTS = {
    "star, nested-class and static imports bind nothing by package, and a package's names bind calls only (not "
    "types or supertypes)",
    PACKAGE_NAMES};
constexpr UnreadForm JVM_REFERENCES = {"a method reference (`this::norm`, `Svc::len`) binds no call", CALLS};
constexpr UnreadForm PLAY = {"Play's `conf/routes` file is not read (no routes)", HANDLERS};
constexpr UnreadForm JAVA[] = {
    {"a local typed by a call's result (`var f = make(); f.bar()`) and a name given two classes in one method or its "
     "overloads bind no call on it",
     CALLS},
    JVM_IMPORTS,
    JVM_REFERENCES,
    PLAY,
};
constexpr UnreadForm KOTLIN[] = {JVM_IMPORTS, JVM_REFERENCES};
constexpr UnreadForm SCALA[] = {PLAY};
constexpr UnreadForm CSHARP[] = {
    {"a local typed by a call's result, of a full name (`new A.B.T()`) or by another file's `global using` binds no "
     "call on it",
     CALLS},
    {"`.razor` and `.cshtml` files are not read (a method called from `@code` or `@onclick` has no caller)", CALLS},
    {"an `HttpClient` call with a relative path (`GetAsync(\"todos\")` on a client whose `BaseAddress` is set) pairs "
     "with no route",
     REQUESTS},
};
constexpr UnreadForm SWIFT[] = {{"the folder a Package.swift `path:` gives a target is not read", IMPORTS},
                                {"a local function (declared inside a function) is not read", CALLS}};
constexpr UnreadForm DART[] = {
    {"Flutter's fluro router (`router.define`) and its routes are not read", NAVIGATION}};
constexpr UnreadForm ELIXIR[] = {
    {"Phoenix `resources` routes are listed, but not bound to the actions that handle them (a verb route's "
     "`Controller, :action` is)",
     HANDLERS},
    {"Phoenix `live` routes are not read", HANDLERS},
    {"a function component used in a HEEx template (`<.badge kind={:new}/>` in a `.heex` file or a `~H` sigil) has no "
     "caller",
     CALLS}};
constexpr UnreadForm GO[] = {
    {"a prefix that is no literal, and one chi router variable mounted twice (`r.Mount(\"/a\", s); "
     "r.Mount(\"/b\", s)`), give no prefix",
     REQUESTS},
    {"a Ginkgo `It` is no test of its own (its top-level container is), nor a pending one", TESTS},
};
constexpr UnreadForm C_CPP[] = {
    {"a C function defined once per platform (in `unix.c` and in `win.c`, say) binds no call: the call has two "
     "candidates and names neither",
     CALLS},
    {"macro calls only a preprocessor reads (a warnings push around a namespace, a section inside a test, "
     "`SECTION(\"a\") { … }`) put their file in `parse_errors` at their line, though the declarations around them "
     "are read",
     CALLS},
    {"a test macro whose names other macros make (`TEST_P(PREFIX(A), PREFIX(B))`) or whose head an `#if` splits, and "
     "a C++ body headed by a macro of one name (`ACTION(Name)`), are named by the macro, so such bodies of one file "
     "are one node",
     CALLS_TESTS},
};
constexpr UnreadForm RUBY[] = {
    {"methods written inside `class << self`, and methods defined at run time (`class_eval` of a string, "
     "`define_method`), are not read",
     CALLS},
    {"a call binds only on `self` (`self.run`), so a bare one (`run()`) or one on a class or a variable "
     "(`T.new.run`, `T.make`) binds nothing",
     CALLS},
};

constexpr UnreadForms TABLE[] = {
    {"typescript", "TypeScript and JavaScript", TYPESCRIPT},
    {"python", "Python", PYTHON},
    {"java", "Java", JAVA},
    {"kotlin", "Kotlin", KOTLIN},
    {"scala", "Scala", SCALA},
    {"csharp", "C#", CSHARP},
    {"swift", "Swift", SWIFT},
    {"dart", "Dart", DART},
    {"elixir", "Elixir", ELIXIR},
    {"go", "Go", GO},
    {"c_cpp", "C and C++", C_CPP},
    {"ruby", "Ruby", RUBY},
};

bool loses_one_of(const UnreadForm& form, std::span<const std::string> mechanisms) {
  return std::ranges::any_of(form.loses, [&](std::string_view category) {
    return std::ranges::find(mechanisms, category) != mechanisms.end();
  });
}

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

std::string clause(std::span<const std::optional<std::string>> files, std::span<const std::string> mechanisms) {
  std::vector<const UnreadForms*> rows;
  for (const std::optional<std::string>& f : files) {
    if (!f) continue;
    const UnreadForms* row = of_file(*f);
    if (row && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  std::string out;
  for (const UnreadForms* row : rows) {
    std::vector<std::string_view> named;
    for (const UnreadForm& form : row->forms)
      if (loses_one_of(form, mechanisms)) named.push_back(form.words);
    if (!named.empty()) out += fmt::format("; vesk does not read these {} forms: {}", row->label, fmt::join(named, "; "));
  }
  return out;
}

}  // namespace vesk_engine::unread
