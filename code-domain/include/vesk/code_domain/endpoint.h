#pragma once
// Route and endpoint naming: qualified names of ROUTE and ENDPOINT nodes, the
// canonical path form, path joining, owner suffixes, mount route names, small
// URL splitters, and the location reader of HTTP route and endpoint nodes.
//
// Name forms:
//   route      "{verb} {path}"            GET /users/{id}
//   endpoint   "endpoint:{verb}:{path}"   endpoint:POST:/shop/orders
//   owner      "{name} @{owner}"          endpoint:GET:/health @billing
//   mount      "{verb} <mount:{key}>{path}", key "param:{fn}#{i}" or "field:{owner}.{field}"
// Verbs are passed through as given; paths are canonicalised.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_domain::endpoint {

// The marker producers write for a path they failed to read.
inline constexpr std::string_view UNRESOLVED_PATH = "<unresolved>";

// "{verb} {canonical path}".
std::string route_qname(std::string_view verb, std::string_view path);
// "endpoint:{verb}:{canonical path}".
std::string endpoint_qname(std::string_view verb, std::string_view path);
// NodeId::from_parts("code", repo, ENDPOINT, endpoint_qname(verb, path)).
vesk_core::NodeId endpoint_id(vesk_core::RepoId repo, std::string_view verb, std::string_view path);

// Canonical: empty, starts with "/", starts with "${", or exactly "<unresolved>".
bool is_canonical_http_path(std::string_view path);
// The path unchanged when canonical, else abs_path of it.
std::string canonical_http_path(std::string_view path);
// Trims white space, drops leading "/"s and puts back exactly one ("/" when
// nothing is left). Trailing slashes and inner text are untouched.
std::string abs_path(std::string_view text);
// The path under the prefix: empty prefix gives the path as is; path "/" gives
// the prefix as is; otherwise the prefix without trailing "/"s, one "/" and
// the path (an empty path leaves one trailing "/").
std::string join_path(std::string_view prefix, std::string_view path);
// A URL configuration's pattern under the pattern that includes it, as
// Django matches them: the including text, then the included one; when
// either is a regular expression (led by "^") the two make one led by a
// single "^". "/" stands for the empty pattern, and an empty result is "/".
std::string join_url_patterns(std::string_view prefix, std::string_view pattern);
// The absolute path of `path` under every non-empty scope segment in order.
std::string join_scope(std::span<const std::string> segments, std::string_view path);
std::string join_scope(std::span<const std::string_view> segments, std::string_view path);

// "{name} @{owner}", or the name alone when the owner is empty.
std::string with_owner(std::string_view name, std::string_view owner);

struct OwnerSplit {
  std::string_view base;                // the name without its owner suffix
  std::optional<std::string_view> owner;
  bool operator==(const OwnerSplit&) const = default;
};
// Splits at the last " @" when the text after it is non-empty and holds no
// white space; otherwise the whole name and no owner. Results view `name`.
OwnerSplit split_owner(std::string_view name);

// The route name of a route declared under a router mount (see above). A
// Prefix mount gives an ordinary route name with the prefix joined in.
std::string mount_route_qname(std::string_view verb, const Mount& mount, std::string_view path);

struct MountRoute {
  std::string verb;
  Mount mount;       // Param or Field, with an empty suffix
  std::string path;  // everything after ">"
  bool operator==(const MountRoute&) const = default;
};
// Reads a name written by mount_route_qname from a Param or Field mount.
std::optional<MountRoute> parse_mount_route_qname(std::string_view name);

// The text before the first "?" or "#".
std::string_view cut_query(std::string_view text);

struct Authority {
  std::optional<std::string_view> host;
  std::string_view path;  // a piece of the text, or the static text "/"
  bool operator==(const Authority&) const = default;
};
// Splits "scheme://host/path" into host and path; text without a scheme (or
// whose part before "://" holds a "/") is all path.
Authority split_authority(std::string_view text);

struct UrlParts {
  std::optional<std::string_view> host;  // user information dropped; never empty
  std::optional<std::string_view> path;  // starts with "/"
  bool operator==(const UrlParts&) const = default;
};
UrlParts url_split(std::string_view text);
// url_split(trimmed text).path
std::optional<std::string_view> url_to_path(std::string_view text);

// The identifier ([A-Za-z0-9_]+) ending just before `pos`, skipping ASCII
// white space; empty when there is none.
std::string_view ident_before(std::string_view text, std::size_t pos);

// The text escaped for the inside of a JSON string (the shared escaper).
std::string esc(std::string_view text);

// Location of an HTTP route or endpoint node from its ENDPOINT_HIT cells, else
// its ROUTE_METHOD cells: the first cell with a non-empty "file"; line is the
// cell's 1-based "line" made 0-based (absent unless "line" >= 1).
struct HttpSpan {
  std::string file;
  std::optional<std::uint64_t> line;
  bool operator==(const HttpSpan&) const = default;
};
std::optional<HttpSpan> http_node_span(std::span<const vesk_core::Cell> cells);

// ASP.NET's default controller route pattern (MapDefaultControllerRoute()).
inline constexpr std::string_view DEFAULT_CONTROLLER_PATTERN = "{controller=Home}/{action=Index}/{id?}";
// The path a controller route pattern gives an action of `controller` (its
// class's name without "Controller") named `action`, the names as written:
// "{controller=Home}/{action=Index}/{id?}" gives /Account/Login. An optional
// token or one with a default value ({id?}, {page=1}) is left out, another
// stays as a route parameter without its constraints ({id:int} reads {id}).
// None for a pattern that names no controller or no action, or that needs an
// area ({area:exists}/...).
std::optional<std::string> controller_route_path(std::string_view pattern, std::string_view controller,
                                                 std::string_view action);

}  // namespace vesk_code_domain::endpoint
