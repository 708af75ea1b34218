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
#include <variant>
#include <vector>

#include "vesk/code_domain/config.h"

namespace vesk_engine::outside::wrappers {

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

// What a site's arguments yield. Only the last three count as read.
namespace read {
struct Commented {
  bool operator==(const Commented&) const = default;
};
struct NonLiteral {
  bool operator==(const NonLiteral&) const = default;
};
struct Invalid {
  bool operator==(const Invalid&) const = default;
};
struct Http {
  std::string method;                   // upper case
  std::string path;                     // canonical client path
  std::optional<std::string> raw;       // the text read, when normalising changed it
  std::optional<std::string> templ;     // the literal as written, when it held "${"
  bool operator==(const Http&) const = default;
};
struct Topic {
  std::string topic;  // folded
  bool operator==(const Topic&) const = default;
};
struct Entity {
  std::string name;
  bool operator==(const Entity&) const = default;
};
}  // namespace read
using Read = std::variant<read::Commented, read::NonLiteral, read::Invalid, read::Http, read::Topic, read::Entity>;

// Reads one hit of the stanza `decl` in `text`: comment test, then the
// argument that matters for the stanza's kind ("http", "queue_producer",
// "queue_consumer" or "data_entity"). Gives none for the wrapper's own
// definition, which is no site at all.
// An "http" stanza's call that leaves its method argument out sends
// `default_method` (upper case), when given: what the helper's parameter
// defaults to.
std::optional<Read> read_hit(std::string_view text, const Hit& hit, const vesk_code_domain::vesk_config::WrapperDecl& decl,
                             const std::optional<std::string>& default_method = std::nullopt);

// What each definition of the helper `name` in `text` defaults its parameter
// `index` to, in text order: the HTTP method (upper case) a string default
// names (`function apiCall(path, method = 'get')`, `const apiCall = async
// (path, method: string = "get") =>`, `def api_call(path, method="GET")`),
// else none (no default, or one that is no literal method). A definition is
// `function name(`, `def name(`, a method (`name(...) {`) or a function
// given to the name (`name = async (...) =>`, `name = function (`).
std::vector<std::optional<std::string>> parameter_defaults(std::string_view text, std::string_view name,
                                                           std::uint64_t index);

}  // namespace vesk_engine::outside::wrappers
