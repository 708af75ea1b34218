// Route registrations read from the raw text: a verb method call on a router
// whose string literals are the path segments ("app.get("hello", ":name")"),
// in a file importing a server library that routes so.
#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>

#include "state.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_swift {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ROUTE_NEEDLES = {{
    {".get(", "GET"},
    {".post(", "POST"},
    {".put(", "PUT"},
    {".patch(", "PATCH"},
    {".delete(", "DELETE"},
    {".head(", "HEAD"},
    {".options(", "OPTIONS"},
}};

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Where every argument list closes, computed once for the whole text so a
// parenthesis that never closes costs one pass, not one pass per occurrence.
// `close[p]`: the ")" that takes depth 1 to 0 when scanning from p outside a
// string; `quote_end[p]`: the double quote that ends a string whose content
// starts at p (a backslash skips the byte after it).
struct CloseTable {
  std::vector<std::uint32_t> close;
  std::vector<std::uint32_t> quote_end;

  explicit CloseTable(std::string_view s) : close(s.size() + 2, NONE), quote_end(s.size() + 2, NONE) {
    const std::size_t n = s.size();
    auto at = [](const std::vector<std::uint32_t>& v, std::size_t i) { return i < v.size() ? v[i] : NONE; };
    for (std::size_t p = n; p-- > 0;) {
      const char b = s[p];
      if (b == '"') quote_end[p] = static_cast<std::uint32_t>(p);
      else if (b == '\\') quote_end[p] = p + 2 <= n ? at(quote_end, p + 2) : NONE;
      else quote_end[p] = quote_end[p + 1];

      if (b == ')') {
        close[p] = static_cast<std::uint32_t>(p);
      } else if (b == '(') {
        const std::uint32_t inner = close[p + 1];
        close[p] = inner == NONE ? NONE : at(close, std::size_t{inner} + 1);
      } else if (b == '"') {
        const std::uint32_t e = quote_end[p + 1];
        close[p] = e == NONE ? NONE : at(close, std::size_t{e} + 1);
      } else {
        close[p] = close[p + 1];
      }
    }
  }
};

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether the receiver written before the verb's dot (at `dot`) cannot be a
// router: a type (`Environment.get("AWS_REGION")` reads a setting) or the
// request's own members (`req.parameters.get("id")`, `request.query.get(…)`).
// The receiver chain is followed back through dots and argument lists, at
// most a few hundred bytes.
bool not_a_router(std::string_view s, std::size_t dot) {
  constexpr std::size_t LIMIT = 512;
  const std::size_t floor = dot > LIMIT ? dot - LIMIT : 0;
  std::size_t i = dot;
  std::size_t word_start = dot, word_end = dot;
  bool last_checked = false;
  while (i > floor) {
    const std::size_t end = i;
    while (i > floor && ident_byte(s[i - 1])) --i;
    if (i < end) {
      word_start = i;
      word_end = end;
      if (!last_checked) {
        last_checked = true;
        if (s[i] >= 'A' && s[i] <= 'Z') return true;
      }
    }
    if (i > floor && s[i - 1] == ')') {
      std::size_t depth = 0;
      while (i > floor) {
        const char c = s[--i];
        if (c == ')') ++depth;
        else if (c == '(' && --depth == 0) break;
      }
      continue;
    }
    if (i > floor && s[i - 1] == '.' && i - 1 < end) {
      --i;
      continue;
    }
    break;
  }
  const std::string_view head = s.substr(word_start, word_end - word_start);
  return head == "req" || head == "request";
}

// The server libraries whose routers register routes as app.get("hello",
// ":name") { req in ... }: Vapor, Kitura, Hummingbird, Perfect and Swifter,
// by the module a file imports. A verb method anywhere else is a store's, a
// dictionary-like value's or a notification center's (store.get("key"),
// info.get("id"), NotificationCenter.default.post(name: ...)), and a file
// importing none of them registers no route.
constexpr std::array<std::string_view, 6> ROUTE_SERVERS = {"Vapor",       "Kitura",      "Hummingbird",
                                                           "PerfectHTTP", "Swifter",     "HummingbirdCore"};

bool imports_route_server(const SwiftParseState& st) {
  namespace it = vesk_code_domain::import_target;
  for (const auto& imp : st.imports)
    if (const auto* m = std::get_if<it::Module>(&imp.target))
      for (std::string_view server : ROUTE_SERVERS)
        if (m->path == server || (m->path.starts_with(server) && m->path.substr(server.size()).starts_with('.')))
          return true;
  return false;
}

// The path the joined segments spell, led by one slash and with every run
// of slashes written into or between them read as one: "/k" is /k, "/" is
// /, and "api/" followed by "/users" is /api/users.
std::string one_slash_path(std::string_view joined) {
  std::string out = "/";
  for (const char c : joined)
    if (c != '/' || out.back() != '/') out.push_back(c);
  return out;
}

}  // namespace

void scan_swift_routes(std::string_view source, RepoId repo, SwiftParseState& st) {
  // The runtime refuses texts past 32-bit offsets before we get here.
  if (source.size() >= NONE - 2) return;
  if (!imports_route_server(st)) return;
  std::optional<CloseTable> table;
  std::set<std::string, std::less<>> seen;
  for (const auto& [needle, verb] : ROUTE_NEEDLES) {
    std::size_t from = 0;
    while (true) {
      const std::size_t hit = source.find(needle, from);
      if (hit == std::string_view::npos) break;
      const std::size_t start = hit + needle.size();
      if (not_a_router(source, hit)) {
        from = start;
        continue;
      }
      if (!table) table.emplace(source);
      const std::uint32_t close = table->close[start];
      if (close == NONE || close == start) {
        from = start;
        continue;
      }
      std::string joined;
      bool first = true;
      for (std::size_t i = start; i < close; ++i) {
        if (source[i] != '"') continue;
        const std::uint32_t end = table->quote_end[i + 1];
        if (end == NONE || end >= close) continue;  // an opening quote without its close
        std::string_view segment = source.substr(i + 1, end - i - 1);
        if (!first) joined += '/';
        joined += segment;
        first = false;
        i = end;
      }
      from = std::size_t{close} + 1;
      if (joined.empty() || !vesk_core::json::is_valid_utf8(joined)) continue;
      std::string qname = fmt::format("{} {}", verb, one_slash_path(joined));
      if (seen.contains(qname)) continue;
      seen.insert(qname);
      const NodeId id = code_id(repo, nk::ROUTE, qname);
      st.nodes.push_back({id,
                          repo,
                          vesk_core::Confidence::Medium,
                          {vesk_core::Cell{ck::ROUTE_METHOD, vesk_core::CellPayload::text(std::string(verb))}}});
      st.nav.record(id, qname, qname, nk::ROUTE);
    }
  }
}

}  // namespace vesk_parser_swift
