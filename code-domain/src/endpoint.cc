/*
 * Builds and reads the text forms by which HTTP routes and endpoints are named. Paths are first
 * brought to one canonical spelling, then put behind a verb to make a qualified name, and an
 * endpoint's node id is made from that name. Routes whose prefix is not yet known carry a
 * `<mount:...>` key in the name, which the parser here turns back into a mount. Other helpers join
 * prefixes, split URLs, fill controller route templates and read a node's file and line from its
 * cells. The functions keep no state between calls.
 */
#include "vesk/code_domain/endpoint.h"

#include <charconv>

#include <fmt/format.h>

#include "json_read.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain::endpoint {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// One body for both `join_scope` overloads. Segments "api/" and "/v1" with path "users" give
// "/api/v1/users"; an empty segment or a lone "/" adds nothing, and an empty path still leaves a
// closing slash.
template <class Seq>
std::string join_scope_impl(const Seq& segments, std::string_view path) {
  std::string out;
  for (const auto& seg_any : segments) {
    std::string_view seg = seg_any;
    if (seg.empty()) continue;
    if (seg.front() != '/') out.push_back('/');
    out.append(strip_trailing_slashes(seg));
  }
  if (path.empty() || path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

using vesk_core::ascii::is_word;

using vesk_core::ascii::is_html_space;

// Whether `text` can be a JSON object: past an optional byte order mark and
// the whitespace JSON allows, it opens with '{'. A method name or other plain
// text is passed over without a parse, which fails only after building its
// error message (a hundred such cells in a small Rails repository's build).
bool may_be_object(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c == '{';
  return false;
}

// Takes the first cell of `kind` whose payload is a JSON object with a non-empty "file" string; a
// cell that fails on the way is passed over, not treated as an error.
std::optional<HttpSpan> span_from(std::span<const vesk_core::Cell> cells, vesk_core::CellTypeId kind) {
  for (const auto& cell : cells) {
    if (cell.kind != kind) continue;
    auto text = json_read::payload_text(cell.payload);
    if (!text || !may_be_object(*text)) continue;
    auto doc = json_read::parse_lenient(*text);
    if (!doc || !doc->is_object()) continue;
    auto f = doc->find("file");
    if (f == doc->end() || !f->is_string()) continue;
    const auto& file = f->get_ref<const std::string&>();
    if (file.empty()) continue;
    HttpSpan span{file, std::nullopt};
    auto l = doc->find("line");
    if (l != doc->end()) {
      // The payload counts lines from 1 and the span from 0, so 12 becomes 11. Zero, a negative or
      // a non-integer leaves the line unset but keeps the file.
      if (auto n = json_read::as_int(*l); n && *n >= 1) span.line = static_cast<std::uint64_t>(*n - 1);
    }
    return span;
  }
  return std::nullopt;
}

}  // namespace

// An empty path counts as canonical and so stays empty in a name, while a leading "${" or the
// unresolved marker must not get a slash put before it.
bool is_canonical_http_path(std::string_view path) {
  return path.empty() || path.front() == '/' || starts_with(path, "${") || path == UNRESOLVED_PATH;
}

std::string canonical_http_path(std::string_view path) {
  if (is_canonical_http_path(path)) return std::string(path);
  return abs_path(path);
}

// Leaves exactly one leading slash: " //users " becomes "/users", and blank text becomes "/".
std::string abs_path(std::string_view text) {
  std::string_view t = unicode_ws::trim(text);
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  std::string out = "/";
  out.append(t);
  return out;
}

std::string route_qname(std::string_view verb, std::string_view path) {
  std::string out(verb);
  out.push_back(' ');
  out.append(canonical_http_path(path));
  return out;
}

std::string endpoint_qname(std::string_view verb, std::string_view path) {
  std::string out = "endpoint:";
  out.append(verb);
  out.push_back(':');
  out.append(canonical_http_path(path));
  return out;
}

// The id rests on the canonical name, so "users" and "/users" under one verb and repository give
// the same endpoint.
vesk_core::NodeId endpoint_id(vesk_core::RepoId repo, std::string_view verb, std::string_view path) {
  return vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::ENDPOINT, endpoint_qname(verb, path));
}

// An empty prefix returns the path untouched, even without a leading slash, and the path "/"
// returns the prefix untouched. Otherwise exactly one side supplies the slash: "/api/" and "users"
// give "/api/users".
std::string join_path(std::string_view prefix, std::string_view path) {
  if (prefix.empty()) return std::string(path);
  if (path == "/") return std::string(prefix);
  std::string out(strip_trailing_slashes(prefix));
  if (path.empty() || path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

// Plain concatenation with no slash put in between, since the patterns carry their own. If either
// part starts with '^', one '^' is kept at the front: "^api/" and "^users/$" give "^api/users/$".
std::string join_url_patterns(std::string_view prefix, std::string_view pattern) {
  if (prefix == "/") prefix = {};
  if (pattern == "/") pattern = {};
  const bool regex = prefix.starts_with('^') || pattern.starts_with('^');
  std::string out;
  if (regex) out.push_back('^');
  out.append(prefix.starts_with('^') ? prefix.substr(1) : prefix);
  out.append(pattern.starts_with('^') ? pattern.substr(1) : pattern);
  if (out.empty()) out = "/";
  return out;
}

std::string join_scope(std::span<const std::string> segments, std::string_view path) {
  return join_scope_impl(segments, path);
}

std::string join_scope(std::span<const std::string_view> segments, std::string_view path) {
  return join_scope_impl(segments, path);
}

std::string with_owner(std::string_view name, std::string_view owner) {
  if (owner.empty()) return std::string(name);
  std::string out(name);
  out.append(" @");
  out.append(owner);
  return out;
}

// Undoes `with_owner` by cutting at the last " @". If what follows is empty or holds white space
// it is no owner, and the whole text stays the name.
OwnerSplit split_owner(std::string_view name) {
  const auto at = name.rfind(" @");
  if (at == std::string_view::npos) return {name, std::nullopt};
  std::string_view owner = name.substr(at + 2);
  if (owner.empty() || unicode_ws::contains_ws(owner)) return {name, std::nullopt};
  return {name.substr(0, at), owner};
}

// A known prefix gives an ordinary route name. A parameter mount gives, for example, "GET
// <mount:param:setup#0>/users", a form `parse_mount_route_qname` can read back.
std::string mount_route_qname(std::string_view verb, const Mount& mount, std::string_view path) {
  if (const auto* p = std::get_if<mount::Prefix>(&mount)) return route_qname(verb, join_path(p->prefix, path));
  std::string key;
  std::string_view suffix;
  if (const auto* p = std::get_if<mount::Param>(&mount)) {
    key = fmt::format("param:{}#{}", p->fn_qname, p->index);
    suffix = p->suffix;
  } else {
    const auto& f = std::get<mount::Field>(mount);
    key = fmt::format("field:{}.{}", f.owner, f.field);
    suffix = f.suffix;
  }
  const std::string joined = canonical_http_path(join_path(suffix, path));
  return fmt::format("{} <mount:{}>{}", verb, key, joined);
}

std::optional<MountRoute> parse_mount_route_qname(std::string_view name) {
  const auto blank = name.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  std::string_view verb = name.substr(0, blank);
  std::string_view rest = name.substr(blank + 1);
  constexpr std::string_view kOpen = "<mount:";
  if (rest.size() < kOpen.size() || !starts_with(rest, kOpen)) return std::nullopt;
  const auto close = rest.find('>', kOpen.size());
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view key = rest.substr(kOpen.size(), close - kOpen.size());
  // "param:" and "field:" are both six bytes long, which is why the body starts at 6 in either
  // branch.
  if (key.size() < 6) return std::nullopt;
  std::string_view path = rest.substr(close + 1);

  Mount mount;
  if (starts_with(key, "param:")) {
    std::string_view body = key.substr(6);
    const auto hash = body.rfind('#');
    if (hash == std::string_view::npos) return std::nullopt;
    std::string_view fn = body.substr(0, hash);
    std::string_view idx = body.substr(hash + 1);
    if (fn.empty() || idx.empty()) return std::nullopt;
    for (char c : idx) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t index = 0;
    auto [ptr, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), index);
    // The digits were checked above, so this catches an index too big for 32 bits, such as
    // 4294967296.
    if (ec != std::errc() || ptr != idx.data() + idx.size()) return std::nullopt;
    // The suffix stays empty because the writer has already joined it into the path after '>'.
    mount = mount::Param{std::string(fn), index, {}};
  } else if (starts_with(key, "field:")) {
    std::string_view body = key.substr(6);
    // The last dot separates the field, so an owner may be dotted: "app.Server.router" gives
    // "app.Server" and "router".
    const auto dot = body.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view owner = body.substr(0, dot);
    std::string_view field = body.substr(dot + 1);
    if (owner.empty() || field.empty()) return std::nullopt;
    mount = mount::Field{std::string(owner), std::string(field), {}};
  } else {
    return std::nullopt;
  }
  return MountRoute{std::string(verb), std::move(mount), std::string(path)};
}

std::string_view cut_query(std::string_view text) {
  const auto cut = text.find_first_of("?#");
  return cut == std::string_view::npos ? text : text.substr(0, cut);
}

Authority split_authority(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return {std::nullopt, text};
  std::string_view before = text.substr(0, sep);
  if (!before.empty() && before.find('/') != std::string_view::npos) return {std::nullopt, text};
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {rest, std::string_view("/")};
  return {rest.substr(0, slash), rest.substr(slash)};
}

UrlParts url_split(std::string_view text) {
  Authority a = split_authority(cut_query(text));
  UrlParts out;
  if (a.host) {
    std::string_view host = *a.host;
    // Drops user information but keeps the port: "me@host:80" becomes "host:80".
    const auto at = host.rfind('@');
    if (at != std::string_view::npos) host = host.substr(at + 1);
    if (!host.empty()) out.host = host;
  }
  // Text without a leading slash, such as "users", yields no path at all.
  if (!a.path.empty() && a.path.front() == '/') out.path = a.path;
  return out;
}

std::optional<std::string_view> url_to_path(std::string_view text) { return url_split(unicode_ws::trim(text)).path; }

// Walks back from `pos`, first over white space and then over word bytes, so for "foo  (" with
// `pos` at the bracket it returns "foo". A `pos` past the end is clamped.
std::string_view ident_before(std::string_view text, std::size_t pos) {
  std::size_t end = pos < text.size() ? pos : text.size();
  while (end > 0 && is_html_space(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t start = end;
  while (start > 0 && is_word(static_cast<unsigned char>(text[start - 1]))) --start;
  if (start == end) return {};
  // The run is ASCII, so its start is a character boundary; its end is one
  // unless the next byte continues a multi-byte character.
  if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) return {};
  return text.substr(start, end - start);
}

std::string esc(std::string_view text) { return vesk_core::json::escape(text); }

// Route cells are consulted only when no endpoint cell gives a usable file.
std::optional<HttpSpan> http_node_span(std::span<const vesk_core::Cell> cells) {
  if (auto s = span_from(cells, vesk_core::cell_type::ENDPOINT_HIT)) return s;
  return span_from(cells, vesk_core::cell_type::ROUTE_METHOD);
}

// Fills a route template for one action. "{controller=Home}/{action=Index}/{id?}" with "Users" and
// "List" gives "/Users/List": the first two placeholders are replaced and the optional one
// disappears.
std::optional<std::string> controller_route_path(std::string_view pattern, std::string_view controller,
                                                 std::string_view action) {
  if (pattern.starts_with('~')) pattern.remove_prefix(1);
  std::string out;
  bool named_controller = false, named_action = false;
  std::size_t start = 0;
  // `start` ends one past the size after the last segment, so `<=` still ends the loop.
  while (start <= pattern.size()) {
    std::size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) slash = pattern.size();
    const std::string_view seg = pattern.substr(start, slash - start);
    start = slash + 1;
    if (seg.empty()) continue;
    std::string piece;
    bool dropped = false;
    for (std::size_t i = 0; i < seg.size();) {
      if (seg[i] != '{') {
        piece.push_back(seg[i++]);
        continue;
      }
      const std::size_t close = seg.find('}', i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inner = seg.substr(i + 1, close - i - 1);
      i = close + 1;
      // The name stops at a constraint, default or optional mark, so "{id:int}" is written back as
      // "{id}".
      const std::string_view name = inner.substr(0, inner.find_first_of(":=?"));
      // Only the template's name is lowered, so `word` must be given in lower case.
      const auto is = [&](std::string_view word) {
        if (name.size() != word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k)
          if (vesk_core::ascii::to_lower(name[k]) != word[k]) return false;
        return true;
      };
      if (is("controller")) {
        piece += controller;
        named_controller = true;
      } else if (is("action")) {
        piece += action;
        named_action = true;
      } else if (is("area")) {
        return std::nullopt;
      } else if (inner.find_first_of("=?") != std::string_view::npos) {
        dropped = true;
      } else {
        piece += '{';
        piece += name;
        piece += '}';
      }
    }
    // A segment goes only when nothing else is in it: "v{n?}" still leaves "/v".
    if (dropped && piece.empty()) continue;
    out += '/';
    out += piece;
  }
  // Without both placeholders the template does not identify this action, so no path is given.
  if (!named_controller || !named_action) return std::nullopt;
  return out.empty() ? std::string("/") : out;
}

}  // namespace vesk_code_domain::endpoint
