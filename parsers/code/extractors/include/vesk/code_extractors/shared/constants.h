#pragma once
// The constant table: the string constants a file or a repository declares,
// so that routes, topics and event names written through a name fold to text.
//
// Every stored value passed `accept_value` (non-empty, at most 512 bytes, no
// line break, no template, URL credentials masked) and no secret-like name is
// ever stored. Maps are ordered by byte-wise comparison of names.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_code_extractors::constants {

struct ConstTable {
  // The first value bound to each name, or its pinned value.
  std::map<std::string, std::string, std::less<>> bound;
  // Further distinct values of a name, in binding order (never the bound one).
  std::map<std::string, std::vector<std::string>, std::less<>> alternates;
  // Files whose scan bound at least one constant.
  std::uint64_t file_count = 0;
  // Names pinned from the project configuration.
  std::set<std::string, std::less<>> pinned;

  // --- writers ---
  // Stores without any check (a different value becomes a further value).
  void bind(std::string_view name, std::string_view value);
  // bind after the admission rules; refused silently.
  void insert(std::string_view name, std::string_view value);
  // Adds the other table's file count and binds all its pairs (bound in name
  // order, then the further values); its pinned set is ignored.
  void merge_from(ConstTable&& other);
  // Binds the admitted value in place of any earlier one, drops the further
  // values and marks the name pinned; false (and nothing changed) for a
  // secret-like name or a refused value.
  bool pin(std::string_view name, std::string_view value);

  // --- readers ---
  std::size_t len() const { return bound.size(); }
  // The bound value by exact name (no normalising).
  std::optional<std::string> get(std::string_view name) const;
  bool is_pinned(std::string_view name) const;
  // All of `bound` in name order, then one pair per further value.
  std::vector<std::pair<std::string, std::string>> entries() const;
  // Extra values of names that are not pinned.
  std::uint64_t conflicts() const;
  // The normalised key's bound value followed by its further values.
  std::vector<std::string> candidates(std::string_view expr) const;
  // The key's value, else its last dotted piece's value; ambiguity unchecked.
  std::optional<std::string> resolve_expr(std::string_view expr) const;
  // The key's value unless the key has further values.
  std::optional<std::string> resolve_expr_strict(std::string_view expr) const;
  // Only screaming names (or a dotted key whose last piece is screaming) that
  // are unambiguous.
  std::optional<std::string> resolve_identity(std::string_view expr) const;
  // The pinned names the template's ${...} placeholders refer to, in order of
  // first appearance.
  std::vector<std::string> pinned_keys_in(std::string_view tmpl) const;

  // One file's constants, read line by line by the declaration rules of its
  // language tag ("go", "python", "typescript", "c_cpp", ...).
  static ConstTable scan_file(std::string_view text, std::string_view lang);
};

// One ${...} placeholder: its content and where the text goes on after it.
struct Placeholder {
  std::size_t open;   // position of "${"
  std::string_view content;
  std::size_t after;  // position after the closing brace
};

// The next placeholder at or after `from` (braces inside it nest); `unclosed`
// is set when a "${" has no closing brace (which ends every scan).
std::optional<Placeholder> next_placeholder(std::string_view t, std::size_t from, bool& unclosed);

// The template with its placeholders replaced by constant values (unfolded
// ones written "${…}"), or none when nothing folded.
std::optional<std::string> fold_interpolations(std::string_view tmpl, const ConstTable& table);

// Expression to lookup key: "this.API_BASE", "$API_BASE" -> "API_BASE";
// "Routes::USERS" -> "Routes.USERS"; "getBase()" -> "getBase"; environment
// reads and malformed names give none.
std::optional<std::string> normalise_expr(std::string_view expr);
// 1..128 bytes of [A-Za-z_][A-Za-z0-9_]*.
bool valid_name(std::string_view name);
// A valid name starting with a capital letter, with no small letter.
bool screaming(std::string_view name);
// A dotted key, or a screaming one.
bool constant_shaped(std::string_view expr);
// The shared secret-name test.
bool is_secret_name(std::string_view name);
// The value as stored (URL user information with a password masked as
// "***"), or none when it must not be stored.
std::optional<std::string> accept_value(std::string_view value);

// --- line-scan helpers (exposed for tests) ---
// Text before and after the line's first "=", or none when it belongs to
// another operator.
std::optional<std::pair<std::string_view, std::string_view>> split_assign(std::string_view line);
// The declared name on the left of "=", or none.
std::optional<std::string> decl_name(std::string_view left, std::string_view lang);
// Content of the string literal the text starts with, and the text after it;
// none when unclosed or escaped.
std::optional<std::pair<std::string_view, std::string_view>> quoted(std::string_view text);
// Whether the statement ends after a literal.
bool terminal(std::string_view after);

}  // namespace vesk_code_extractors::constants
