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
  // With a template: for each open substitution, in order, the expression
  // when it names an import the scope reaches (API_ROOT, api.ROOT), else "".
  std::vector<std::string> holes;

  static PathArg unresolved(PathOrigin origin = PathOrigin::None) {
    PathArg p;
    p.text = std::string(UNRESOLVED);
    p.origin = origin;
    return p;
  }
  // Whether the text holds a "/" once every placeholder is taken out.
  static bool static_text_has_slash(std::string_view text);
};

// What a TypeScript module's constant is known by to the build:
// "ts:{module qname}::{exported name}", the name of its ValueLiteral fact.
inline constexpr std::string_view TS_VALUE_KEY = "ts:";
// Records a ValueLiteral fact on the module for each top-level constant the
// file exports whose value the file fixes as URL text (export const API_ROOT
// = '/api/v2'; const A = '/a'; export { A as B }), so that a template
// importing it by name folds it in once every file is parsed.
void record_url_constants(TSNode root, std::string_view source, Acc& acc);

// The methods a fetch options object names: { method: 'post' } gives "POST",
// { method: c ? 'PUT' : 'POST' } gives "PUT" and "POST"; none when it names
// none as a string. The object, and a method value, may be a constant the
// scope binds (const opts = { method: 'POST' }; fetch(url, opts)). `up`, when
// given, holds the options' ancestors (parent first).
std::vector<std::string> fetch_methods_from_opts(TSNode options, std::string_view source, ScopeCache* scopes = nullptr,
                                                 const std::vector<TSNode>* up = nullptr);
// Records a ValueLiteral fact on the module (CLIENT_BASE_FACT and the
// exported name) for each HTTP client instance the file exports with a base
// URL it fixes (`export const api = axios.create({ baseURL: '/api/v1' })`,
// `export default api`, `module.exports = axios.create(...)`), so that a call
// on the instance imported elsewhere takes the base once every file is parsed.
void record_client_bases(TSNode root, std::string_view source, Acc& acc);
// Classifies the URL argument `node`; indirection (local constants, same-class
// methods and members) only when `allow_indirection`. `lookups` holds the
// file's memos (filled on first use).
// `up`, when given, holds the node's ancestors (parent first), which saves a
// descent from the root per lookup.
PathArg classify_at(TSNode node, std::string_view source, bool allow_indirection, UrlLookups& lookups,
                    const std::vector<TSNode>* up = nullptr);
// A template's fragments as written and each substitution as "${…}", but a
// name the scope binds to a constant holding a string, a template or a
// concatenation of such (with `lookups`): its value, as the file fixes it
// (`${baseUrl}/${id}` with `const baseUrl = '/api/brands'` reads
// /api/brands/${…}, written /api/brands/${id}).
PathArg classify_template(TSNode node, std::string_view source, UrlLookups* lookups = nullptr);
// A "+" concatenation read as the template of its parts: a string literal's
// content and a template's own parts as written, any other operand one
// substitution (`API_BASE + "/users"` reads as `${API_BASE}/users`), so a
// pinned constant folds into it as into the template. Unresolved without a
// literal part, or with another operator in the chain.
PathArg classify_concatenation(TSNode node, std::string_view source, UrlLookups* lookups = nullptr);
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
