#pragma once
// Finding and reading the call sites of a project's own wrapper functions in
// file text (no syntax tree): the hits of a name, the argument text of a
// call, its top-level arguments, the literal one of them holds, and whether a
// hit is the wrapper's own definition or sits in a comment. Shared by the
// wrapper pass and the wrapper inference.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_engine::external::wrappers {

// One textual call of a wrapper: the verb a receiver-form member names
// (`http.get(` reads GET), where the name starts and where its "(" is.
struct Hit {
  std::optional<std::string> verb;
  std::size_t name_at = 0;
  std::size_t paren_at = 0;
  bool operator==(const Hit&) const = default;
};

// Hits of `name` in text order (with `receiver`, of `name.` followed by an
// HTTP verb member). At most 32 hits per verb slot are recorded.
std::vector<Hit> call_hits(std::string_view text, std::string_view name, bool receiver);

struct ArgRegion {
  std::string_view region;  // between "(" and its closer, or the clipped window
  bool closed = false;
  std::size_t close_at = 0;  // offset of the closer when closed
};
// The argument text of a call whose "(" ends just before `start`, read from a
// window of at most 2048 bytes.
ArgRegion arg_region(std::string_view text, std::size_t start);

// The region split at top-level commas, pieces untrimmed; never empty.
std::vector<std::string_view> split_args(std::string_view region);

// The literal an argument holds, as (inner text as written, quote character;
// ':' for a symbol), reading through a keyword name and a string prefix.
std::optional<std::pair<std::string_view, char>> literal(std::string_view argument);

// Whether the region reads as a typed parameter list (a name-colon pair at
// top level, no quote).
bool typed_params(std::string_view region);

// Whether a hit is the wrapper's own definition: `prefix` is its line up to
// the name, `after` the text after the closer (empty when unclosed).
bool is_definition(std::string_view prefix, std::string_view region, std::string_view after);

// Whether a hit whose line text before the name is `prefix` sits in a comment.
bool is_commented(std::string_view prefix);

// For the hits that are live calls (neither definitions nor commented), in
// hit order: (offset of the name, top-level arguments).
std::vector<std::pair<std::size_t, std::vector<std::string_view>>> live_call_args(std::string_view text,
                                                                                 const std::vector<Hit>& hits);

}  // namespace vesk_engine::external::wrappers
