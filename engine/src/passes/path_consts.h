#pragma once
// Constants folded into route and request paths once every file of the
// repository is parsed. A parser folds the constants its own file declares;
// a substitution it leaves names, by a key, the declaration the language's
// scope reaches (another file of the Go package, a Java class imported by
// name, a Python module's name imported from it), and that declaration's
// value folds in here. A substitution the code fixes nowhere folds only a
// constant the overlay pins by its name as written.
//
// Keys are led by the language family that declares them ("go:", "jvm:",
// "py:", "ts:") and are read from the ValueLiteral facts of module nodes.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/ids.h"

namespace vesk_engine::passes {

// The constants of a repository by declaration key, each with its one value
// (a key declared with two values folds nothing). A Python module is named by
// its path in the repository, an import by the module path it writes: a
// Python key also answers by each shorter module path it ends with
// ("py:app.config.X" for "py:src.app.config.X"), unless two modules that
// end alike give it two values.
class DeclaredConsts {
 public:
  static DeclaredConsts collect(std::span<vesk_code_domain::FileParse* const> parses);
  std::optional<std::string_view> value(std::string_view key) const;
  // Whether the key is declared at all (with one value or more).
  bool declares(std::string_view key) const;
  bool empty() const { return by_key_.empty(); }
  void add(std::string_view key, std::string_view value);

 private:
  using Values = std::unordered_map<std::string, std::optional<std::string>>;
  static void put(Values& map, std::string key, std::string_view value);
  Values by_key_;
  Values by_module_tail_;
};

// What one substitution folds to: its declaration's value, else the value of
// the constant the overlay pins under the name it is written as (`pinned`
// then names it).
struct HoleValue {
  std::string value;
  std::optional<std::string> pinned;
};
// The key a key names when the table holds it under another (a TypeScript
// import resolved through its importer's path aliases), or none.
using KeyResolver = std::function<std::optional<std::string>(std::string_view key)>;
std::optional<HoleValue> hole_value(std::string_view written, std::string_view key, const DeclaredConsts& declared,
                                    const vesk_code_extractors::constants::ConstTable& consts,
                                    const KeyResolver* resolve = nullptr);

// The expressions of a written template's substitutions ("${a}/x/${b.c}"
// gives a, b.c), nested braces kept; none when a "${" is not closed.
std::optional<std::vector<std::string>> written_holes(std::string_view written);

// A written template with each substitution folded where `hole_value`
// answers and "${…}" elsewhere; none when nothing folded or the keys do not
// match the substitutions. `pinned` gathers the pinned names used, once each.
std::optional<std::string> fold_written(std::string_view written, std::span<const std::string> keys,
                                        const DeclaredConsts& declared,
                                        const vesk_code_extractors::constants::ConstTable& consts,
                                        std::vector<std::string>& pinned, const KeyResolver* resolve = nullptr);

struct RouteFoldStats {
  std::uint64_t routes = 0;  // routes whose path changed
  std::uint64_t scoped = 0;  // substitutions folded from a declaration
  std::uint64_t pinned = 0;  // substitutions folded from a pinned constant
  std::uint64_t left = 0;    // substitutions still open in the routes read
  void report(std::string_view label) const;
};

// Folds the substitutions of every route that lists them (a PathHoles fact),
// moving the route to the name of its folded path with its edges.
RouteFoldStats fold_route_paths(std::span<vesk_code_domain::FileParse* const> parses, const DeclaredConsts& declared,
                                const vesk_code_extractors::constants::ConstTable& consts, vesk_core::RepoId repo);

}  // namespace vesk_engine::passes
