#pragma once
// Paths built from parts, read alike in every language: a literal part as
// written, a constant the code fixes as its value, every other operand (a base
// variable, a call, a constant declared out of reach) one substitution.
// `BASE + "/users"`, `fmt.Sprintf("%s/users", base)`, f"{base}/users" and
// `"$base/users"` all read as the template `${BASE}/users`: its text
// "${…}/users" names the route or endpoint, its written form keeps each
// substitution's expression so a constant the overlay pins folds in later.
//
// A parser reads its own syntax (operators, calls, interpolations) and hands
// the parts to a Builder; formats and path joins are read here once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_domain::path_template {

// What a substitution reads as in a path: "${", U+2026, "}".
inline constexpr std::string_view HOLE = "${\xE2\x80\xA6}";

struct PathTemplate {
  std::string text;     // literal parts and folded values, HOLE per substitution
  std::string written;  // the same with "${expression}" per substitution, as written
  // Per substitution in order: the key of the declaration whose value a later
  // step may fold in (a constant of another file of the same package, or one
  // imported by name), "" when the code names none.
  std::vector<std::string> keys;
  std::vector<std::string> exprs;  // per substitution: its expression as written
  bool literal = false;  // a literal part or a folded value was met
  bool folded = false;   // a constant's value was folded in

  std::size_t holes() const { return keys.size(); }
  bool operator==(const PathTemplate&) const = default;
};

class Builder {
 public:
  // A string literal's content, as written.
  void literal(std::string_view part);
  // The value of a constant the code fixes (already admitted by the caller).
  void constant(std::string_view value);
  // An operand whose value is not known here, with its expression as written
  // and the key of the declaration that may fix it later ("" for none).
  void hole(std::string_view expression, std::string_view key = {});
  // An inner template (a parenthesised concatenation, a nested format).
  void append(const PathTemplate& inner);
  // The value a name holds (a local given one value, a field or constant
  // given a call): its parts, or the name itself where the value is one
  // substitution no declaration fixes (`base := os.Getenv("BASE")`), so a
  // constant the overlay pins by that name folds in.
  void value_of(std::string_view name, const PathTemplate& value);
  // Constant `name`'s value, admitted (see admit_constant) as its value, else
  // `expr` as one substitution.
  void admitted(std::string_view name, std::string_view value, std::string_view expr);
  // Constant `name` (written `expr`) as its value was read: literal parts
  // alone are admitted as its value, other parts appended as value_of does,
  // none (a value being read, a cycle) `expr` as one substitution.
  void constant_read(std::string_view name, std::string_view expr, const PathTemplate* value);
  // The next piece of a path-joining call (`path.Join`, `url.JoinPath`,
  // `.path(...)`): exactly one "/" between the text so far and the piece.
  void join(const PathTemplate& piece);
  // A literal piece of a path-joining call.
  void join_literal(std::string_view piece);

  const PathTemplate& view() const { return t_; }
  // The template read; none when no part was a literal or a constant (a
  // bare variable names no path).
  std::optional<PathTemplate> take();
  // The same, where the language fixes every operand at compile time (an
  // annotation's value): also a lone substitution whose declaration is keyed.
  std::optional<PathTemplate> take_constant();

 private:
  bool ends_with_slash() const;
  void drop_trailing_slash();
  PathTemplate t_;
};

// The values of names (a constant, a local given one value) read as paths
// once each, by the start byte of the value's expression: a chain of names
// costing each value once, however often it is named, and a cycle of names
// reading as one substitution.
class ValueMemo {
 public:
  // The template `read` (called with a fresh Builder) makes of the value at
  // `key`, read on first use; none while that value is being read.
  template <class Read>
  const PathTemplate* get(std::uint32_t key, Read&& read) {
    if (auto at = memo_.find(key); at != memo_.end()) return at->second ? &*at->second : nullptr;
    memo_.emplace(key, std::nullopt);
    Builder b;
    read(b);
    auto& slot = memo_[key];
    slot = b.view();
    return &*slot;
  }

 private:
  std::unordered_map<std::uint32_t, std::optional<PathTemplate>> memo_;
};

enum class FormatStyle {
  Printf,   // %s %v %d ... each taking the next argument; "%%" is "%" (Go, Java, Python %)
  Braces,   // {} next, {0} by index, {name} by keyword, {0:spec} and {x!r}; "{{" "}}" (Python .format)
  Indexed,  // {0}, {0,8}, {0:x}; "{{" "}}" (C# string.Format)
};

// The argument a format hole takes: its position (counted for "{}" and
// printf holes) and its name for a keyword hole ("" otherwise). It appends
// the argument's parts to the builder, or answers false when the format names
// an argument the call does not have.
using FormatArg = std::function<bool(std::size_t index, std::string_view name, Builder& out)>;

// Reads a format text, appending its literal runs and the arguments its holes
// take; false (the builder then holds a partial reading) when a hole is
// malformed or takes no argument.
bool read_format(std::string_view format, FormatStyle style, Builder& out, const FormatArg& arg);
// The same read into a fresh builder and appended to `out` only when the
// whole format reads: false, `out` untouched, otherwise.
bool append_format(std::string_view format, FormatStyle style, Builder& out, const FormatArg& arg);

// The path text of a template for a route or a request: a base substitution
// directly followed by a relative path (`hostname + "pets/visits"`, a base
// URL that ends with its own "/") gets the "/" between them, so the path
// reads `${…}/pets/visits` as the base joined to the rest.
std::string joined_text(std::string_view text);

// The value of constant `name` as it may fold into a path: none for a
// secret-like name (a token, a password: its value stays out of every path),
// an empty value, one over 512 bytes, one holding a line break or a
// placeholder of its own; what stays redacted (a URL's password-bearing user
// information, a token) as any text read from the analysed code.
std::optional<std::string> admit_constant(std::string_view name, std::string_view value);

// The substitutions a route's name holds, as the fact the repository build
// reads once every file is parsed (to fold the constants they name); none
// when the name holds no "${…}", or not one per expression.
std::optional<nav_fact::PathHoles> route_holes(std::string_view qname, const std::vector<std::string>& exprs,
                                               const std::vector<std::string>& keys);

// The text a route's node id is made from: its name, and with substitutions
// their expressions too, so routes of one name built from different constants
// (`@GetMapping(A)`, `@GetMapping(B)`) stay apart until each folds. The
// repository build then names every such route by its path alone.
std::string route_identity(std::string_view qname, const std::optional<nav_fact::PathHoles>& holes);

}  // namespace vesk_code_domain::path_template
