#pragma once
// Recognising HTTP client calls and classifying their URL argument.
#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acc.h"

namespace vesk_parser_typescript {

inline constexpr std::string_view UNRESOLVED = "<unresolved>";
// What a template substitution reads as in a path: "${", U+2026, "}".
inline constexpr std::string_view PLACEHOLDER = "${\xE2\x80\xA6}";

// A classified URL argument.
struct PathArg {
  std::string text;                  // literal content, template with placeholders, or "<unresolved>"
  std::optional<std::string> tmpl;   // template source (substitutions as written), when it has any
  std::optional<std::string> wrapper;
  std::optional<std::string> wrapper_field;
  Confidence confidence = Confidence::Weak;
  PathOrigin origin = PathOrigin::None;

  static PathArg unresolved(PathOrigin origin = PathOrigin::None) {
    PathArg p;
    p.text = std::string(UNRESOLVED);
    p.origin = origin;
    return p;
  }
  // Whether the text holds a "/" once every placeholder is taken out.
  static bool static_text_has_slash(std::string_view text);
};

// The methods a fetch options object names: { method: 'post' } gives "POST",
// { method: c ? 'PUT' : 'POST' } gives "PUT" and "POST"; none when it names
// none as a string. The object, and a method value, may be a constant the
// scope binds (const opts = { method: 'POST' }; fetch(url, opts)). `up`, when
// given, holds the options' ancestors (parent first).
std::vector<std::string> fetch_methods_from_opts(TSNode options, std::string_view source, ScopeCache* scopes = nullptr,
                                                 const std::vector<TSNode>* up = nullptr);
// Classifies the URL argument `node`; indirection (local constants, same-class
// methods and members) only when `allow_indirection`. `lookups` holds the
// file's memos (filled on first use).
// `up`, when given, holds the node's ancestors (parent first), which saves a
// descent from the root per lookup.
PathArg classify_at(TSNode node, std::string_view source, bool allow_indirection, UrlLookups& lookups,
                    const std::vector<TSNode>* up = nullptr);
PathArg classify_template(TSNode node, std::string_view source);
// A "+" concatenation read as the template of its parts: a string literal's
// content and a template's own parts as written, any other operand one
// substitution (`API_BASE + "/users"` reads as `${API_BASE}/users`), so a
// pinned constant folds into it as into the template. Unresolved without a
// literal part, or with another operator in the chain.
PathArg classify_concatenation(TSNode node, std::string_view source);
// A wrapper call on one literal (apiUrl('/users')).
std::optional<PathArg> builder_literal(TSNode call, std::string_view source,
                                      const std::vector<TSNode>* up = nullptr);
// A value reached indirectly is a path only when it holds a "/" (or a
// wrapper built it, for a method's return).
PathArg indirect(PathArg arg, PathOrigin origin);
// this.m() without arguments: "m".
std::optional<std::string> this_zero_arg_call(TSNode call, std::string_view source);
// The single returned expression of the same-class, same-static method `name`
// without parameters.
std::optional<TSNode> same_class_method_return(TSNode call, std::string_view name, std::string_view source,
                                               const std::vector<TSNode>* up = nullptr);
// The returned expression of a body made of one return statement.
std::optional<TSNode> sole_return(TSNode method);
// The text of the string literal starting last inside `node`: the first
// "string" met by a depth-first search that takes the last child first.
std::optional<std::string> find_first_string_literal(TSNode node, std::string_view source);
// The same answer through the file's literal index, in logarithmic time once
// the index is built (one walk over the tree).
std::optional<std::string> last_string_literal(TSNode node, std::string_view source, UrlLookups& lookups);

}  // namespace vesk_parser_typescript
