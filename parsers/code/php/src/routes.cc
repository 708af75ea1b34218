// Laravel and Slim route declarations found by scanning the raw text. Every
// needle is searched once over the text; the next quote, the end of a string,
// the match of a brace or bracket and the stop of a closure search are
// memoised, so a hostile file of many unclosed needles stays linear.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "routes.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_php {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;
namespace ptl = vesk_code_domain::path_template;
using vesk_core::CellPayload;

namespace {

// Equal to npos, so results of find can be compared with it directly, and substr with it as the
// length takes the rest of the text.
constexpr std::size_t NONE = std::string_view::npos;

bool is_quote(char c) { return c == '\'' || c == '"'; }
using vesk_core::ascii::is_word;
using vesk_core::ascii::is_html_space;

// Strips quotes from both ends independently, without checking that they pair up: 'show' becomes
// show.
std::string_view trim_quotes(std::string_view t) {
  while (!t.empty() && is_quote(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_quote(t.back())) t.remove_suffix(1);
  return t;
}

}  // namespace

// A string that starts at a quote: its closing quote's offset, or NONE.
std::size_t RouteText::string_end(std::size_t quote) {
  if (auto hit = string_ends_.find(quote); hit != string_ends_.end()) return hit->second;
  const char q = t[quote];
  // A backslash skips the character after it, so an escaped quote does not end the string. That
  // step may carry i past the end of the text, which is why the end is tested with < and not with
  // equality.
  std::size_t i = quote + 1;
  while (i < t.size() && t[i] != q) i += t[i] == '\\' ? 2 : 1;
  const std::size_t end = i < t.size() ? i : NONE;
  // Failures are stored too, so an unclosed quote costs one scan to the end however many callers
  // ask about it.
  string_ends_[quote] = end;
  return end;
}

// Remembers the last answer: no quote lies in [quote_from_, quote_at_).
std::size_t RouteText::next_quote(std::size_t from) {
  if (!(quote_from_ <= from && from <= quote_at_)) {
    quote_from_ = from;
    quote_at_ = from;
    while (quote_at_ < t.size() && !is_quote(t[quote_at_])) ++quote_at_;
  }
  return quote_at_ < t.size() ? quote_at_ : NONE;
}

std::optional<QuotedString> RouteText::first_string(std::size_t from) {
  // Takes the next quote anywhere after `from`, not necessarily right at it. Callers that need the
  // string at a given place check the character there, or the returned end, themselves.
  const std::size_t q = next_quote(from);
  if (q == NONE) return std::nullopt;
  const std::size_t end = string_end(q);
  if (end == NONE) return std::nullopt;
  // The content keeps its escapes as written, and `after` is the offset just past the closing
  // quote.
  return QuotedString{std::string(t.substr(q + 1, end - q - 1)), end + 1};
}

// Matches an opening "{" (or "[" when `brackets`), skipping strings and, for
// braces, comments. Inner matches are remembered on the way.
std::size_t RouteText::match(std::size_t open, bool brackets) {
  auto& memo = brackets ? bracket_matches_ : brace_matches_;
  if (auto hit = memo.find(open); hit != memo.end()) return hit->second;
  const char o = brackets ? '[' : '{', c = brackets ? ']' : '}';
  // Offsets of the openers still waiting for their closer, with the requested one at the bottom.
  std::vector<std::size_t> stack{open};
  std::size_t i = open + 1;
  // Running off the end leaves every opener on the stack unmatched, so all of them are remembered
  // as failures and later calls for them return at once.
  auto fail = [&] {
    for (std::size_t s : stack) memo[s] = NONE;
    return NONE;
  };
  while (i < t.size()) {
    const char ch = t[i];
    if (is_quote(ch)) {
      const std::size_t end = string_end(i);
      if (end == NONE) return fail();
      i = end + 1;
    } else if (!brackets && ch == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (!brackets && ch == '#' && !(i + 1 < t.size() && t[i + 1] == '[')) {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (!brackets && ch == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const std::size_t end = t.find("*/", i + 2);
      if (end == NONE) return fail();
      i = end + 2;
    } else if (ch == o) {
      // An inner pair already solved is jumped over. If the inner opener is known to have no
      // match, the outer one cannot close either.
      if (auto hit = memo.find(i); hit != memo.end()) {
        if (hit->second == NONE) return fail();
        i = hit->second + 1;
      } else {
        stack.push_back(i++);
      }
    } else if (ch == c) {
      // Inner pairs are recorded as they close; the search ends when the requested opener itself
      // is popped.
      memo[stack.back()] = i;
      stack.pop_back();
      if (stack.empty()) return i;
      ++i;
    } else {
      ++i;
    }
  }
  return fail();
}

std::optional<std::pair<std::size_t, std::size_t>> RouteText::closure_body_range(std::size_t from) {
  // The search up to "function", ";" or "}" is remembered with the string
  // spans it stepped over: a later start inside the same stretch, outside
  // those spans, ends at the same place.
  std::size_t stop = NONE;
  if (from >= last_from_ && from < last_stop_ && last_stop_ != NONE) {
    // Spans are sorted by start, and the pair {from, NONE} sorts after any span starting at
    // `from`. The element before the result is therefore the one span that could contain it.
    const auto span = std::upper_bound(last_spans_.begin(), last_spans_.end(), std::pair{from, NONE});
    const bool inside = span != last_spans_.begin() && from <= std::prev(span)->second;
    if (!inside) stop = last_stop_;
  }
  if (stop == NONE) {
    last_spans_.clear();
    std::size_t i = from;
    while (i < t.size()) {
      const char ch = t[i];
      if (is_quote(ch)) {
        const std::size_t end = string_end(i);
        // An unclosed string hides whatever follows it, so the search ends with no stop.
        if (end == NONE) {
          i = t.size();
          break;
        }
        last_spans_.emplace_back(i, end);
        i = end + 1;
      } else if (ch == ';' || ch == '}' || t.substr(i, 8) == "function") {
        break;
      } else {
        ++i;
      }
    }
    // Remembered even when nothing was found; a NONE stop is not reused and leads to a fresh
    // search.
    last_from_ = from;
    last_stop_ = i < t.size() ? i : NONE;
    stop = last_stop_;
  }
  // The search halts at a semicolon, a closing brace or the word function, so an f tells the last
  // case apart. `->group(function () { ... });` gives its two brace offsets, while
  // `->group($file);` stops at the semicolon and gives nothing.
  if (stop == NONE || t[stop] != 'f') return std::nullopt;
  const std::size_t open = t.find('{', stop);
  if (open == NONE) return std::nullopt;
  const std::size_t close = match(open, false);
  if (close == NONE) return std::nullopt;
  return std::pair{open, close};
}

// Returns the text between the brackets and the offset just past the closing one. The view points
// into t, which scan_laravel_routes relies on to compute offsets.
std::optional<std::pair<std::string_view, std::size_t>> RouteText::bracket_list(std::size_t at) {
  if (at >= t.size() || t[at] != '[') return std::nullopt;
  const std::size_t close = match(at, true);
  if (close == NONE) return std::nullopt;
  return std::pair{t.substr(at + 1, close - at - 1), close + 1};
}

namespace {

// A group's prefix with the offsets of its closure's braces. It applies to routes strictly between
// the two.
struct RoutePrefix {
  std::size_t start, end;
  std::string prefix;
};

std::string prefix_at(const std::vector<RoutePrefix>& list, std::size_t offset) {
  std::vector<const RoutePrefix*> hits;
  for (const RoutePrefix& p : list)
    if (p.start < offset && offset < p.end) hits.push_back(&p);
  // Sorting by start puts outer groups first, and the stable sort keeps list order for prefixes
  // sharing one closure. With admin over 10 to 200 and users over 50 to 120, offset 80 joins admin
  // then users, and offset 150 gets admin alone.
  std::stable_sort(hits.begin(), hits.end(), [](auto* a, auto* b) { return a->start < b->start; });
  std::string out;
  for (const RoutePrefix* p : hits) out = ep::join_path(out, p->prefix);
  return out;
}

std::uint32_t line_at(std::string_view t, std::size_t offset, std::size_t& cursor, std::uint32_t& line) {
  // Offsets arrive in ascending order within one needle; restart otherwise.
  if (offset < cursor) cursor = 0, line = 0;
  // Counts newlines from the last position onward, so a row is zero-based and a whole needle's run
  // passes over the text just once.
  for (; cursor < offset && cursor < t.size(); ++cursor) line += t[cursor] == '\n';
  return line;
}

// Splits at each comma, whatever quotes or brackets surround it, so it suits flat lists of names.
// An empty list yields one empty piece, which callers have to filter.
std::vector<std::string_view> split_commas(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(',', from);
    out.push_back(list.substr(from, comma == NONE ? NONE : comma - from));
    if (comma == NONE) return out;
    from = comma + 1;
  }
}

// The parameter Laravel names a resource's member by: the segment made
// singular by the common English endings, '-' read as '_'.
std::string resource_parameter(std::string_view seg) {
  std::string out(seg);
  // The word must be longer than the ending. Specific endings are tried before the plain s:
  // categories gives category, statuses gives status, photos gives photo, and address is left as
  // it is. blog-posts ends up as blog_post.
  auto ends = [&](std::string_view e) { return out.size() > e.size() && std::string_view(out).ends_with(e); };
  if (ends("ies"))
    out.replace(out.size() - 3, 3, "y");
  else if (ends("sses") || ends("xes") || ends("ches") || ends("shes") || ends("uses"))
    out.resize(out.size() - 2);
  else if (ends("s") && !ends("ss"))
    out.resize(out.size() - 1);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// The quoted names of `['index', 'show']` or of `'index', 'show'`.
std::vector<std::string> quoted_names(std::string_view list) {
  std::vector<std::string> out;
  // Drops the opening bracket and the last character, taken to be the closing one; a lone bracket
  // leaves an empty list.
  if (!list.empty() && list.front() == '[') list = list.substr(1, list.size() >= 2 ? list.size() - 2 : 0);
  for (std::string_view part : split_commas(list)) {
    std::string_view n = trim(part);
    // Pieces without a matching pair of quotes, such as constants or variables, are left out.
    if (n.size() >= 2 && is_quote(n.front()) && n.back() == n.front()) out.emplace_back(n.substr(1, n.size() - 2));
  }
  return out;
}

// The argument text of the call whose "(" is at `open`, up to its ")": none
// when the call does not close within 4 KiB (strings skipped, brackets nested).
std::optional<std::pair<std::string_view, std::size_t>> call_arguments(std::string_view t, std::size_t open) {
  if (open >= t.size() || t[open] != '(') return std::nullopt;
  // The cap bounds the work for each call, so many unclosed calls cannot make the scan quadratic.
  const std::size_t limit = std::min(t.size(), open + 4096);
  int depth = 0;
  for (std::size_t i = open; i < limit; ++i) {
    const char ch = t[i];
    if (is_quote(ch)) {
      std::size_t j = i + 1;
      while (j < limit && t[j] != ch) j += t[j] == '\\' ? 2 : 1;
      if (j >= limit) return std::nullopt;
      i = j;
    } else if (ch == '(' || ch == '[') {
      ++depth;
    } else if (ch == ')' || ch == ']') {
      // Round and square brackets share one depth count, and the closer that brings it to zero
      // must be a round one. The result is the text inside and the offset just past the closing
      // parenthesis, where chained calls continue.
      if (--depth == 0) return ch == ')' ? std::optional{std::pair{t.substr(open + 1, i - open - 1), i + 1}} : std::nullopt;
    } else if (ch == ';' || ch == '{') {
      // A semicolon or an opening brace outside a string means the call has ended or holds a
      // block, and neither is a plain argument list.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The text after "'only' =>" (or "except") in an options array, up to its end.
std::optional<std::string_view> option_list(std::string_view args, std::string_view key) {
  // Tries the key in single quotes, then in double quotes. A key not followed by an arrow and a
  // bracketed list moves on to the next style.
  for (char q : {'\'', '"'}) {
    const std::string quoted = std::string(1, q) + std::string(key) + std::string(1, q);
    std::size_t k = args.find(quoted);
    if (k == NONE) continue;
    k += quoted.size();
    while (k < args.size() && is_html_space(args[k])) ++k;
    if (args.substr(k, 2) != "=>") continue;
    k += 2;
    while (k < args.size() && is_html_space(args[k])) ++k;
    if (k >= args.size() || args[k] != '[') continue;
    // The first closing bracket ends the list, which is enough for a flat list of strings. The
    // brackets stay in the result, and quoted_names removes them.
    const std::size_t close = args.find(']', k);
    if (close == NONE) continue;
    return args.substr(k, close - k + 1);
  }
  return std::nullopt;
}

// The route argument starting at byte `first` read from the tree as the
// template of its parts, in the variables of the function around it (the
// file's top level outside one), and the byte its argument ends at.
std::optional<std::pair<ptl::PathTemplate, std::size_t>> built_route_arg(std::size_t first, PhpParseState& st,
                                                                       std::string_view source) {
  // Bounds both climbs through the tree, so a deeply nested expression cannot make each route
  // expensive.
  constexpr int MAX_CLIMB = 64;
  if (!present(st.paths.root)) return std::nullopt;
  // Starts from the smallest node over that byte, then climbs to the nearest enclosing argument,
  // which is the whole path expression however many operands it has.
  TSNode n = ts_node_descendant_for_byte_range(st.paths.root, static_cast<std::uint32_t>(first),
                                               static_cast<std::uint32_t>(first + 1));
  TSNode arg{};
  for (int i = 0; i < MAX_CLIMB && present(n); ++i) {
    const TSNode parent = ts_node_parent(n);
    if (is(parent, "argument")) {
      arg = parent;
      break;
    }
    n = parent;
  }
  if (!present(arg)) return std::nullopt;
  const TSNode expr = arg_expr(arg);
  TSNode body{};
  n = arg;
  // Continues upward from the argument to the nearest function, method or closure. If there is
  // none, body stays null and php_path uses the file's top level.
  for (int i = 0; i < MAX_CLIMB && present(n); ++i) {
    const std::string_view k = kind(n);
    if (k == "function_definition" || k == "method_declaration" || k == "anonymous_function" || k == "arrow_function") {
      body = field(n, "body");
      break;
    }
    n = ts_node_parent(n);
  }
  auto t = php_path(expr, body, source, st);
  // A template must start with a slash or a hole to count as a path; this turns away arguments
  // that are some other kind of value.
  if (!t || !(t->text.starts_with('/') || t->text.starts_with(ptl::HOLE))) return std::nullopt;
  t->text = ptl::joined_text(t->text);
  // The end offset lets the caller resume its text scan after the full expression rather than
  // after its first string.
  return std::pair{std::move(*t), static_cast<std::size_t>(ts_node_end_byte(expr))};
}

}  // namespace

NodeId emit_route_medium(std::string_view method, std::string_view path, const FileCtx& fc, std::uint32_t line,
                         PhpParseState& st, const ptl::PathTemplate* built) {
  // The path is redacted before it enters the name, so the id, the node and the navigation record
  // are all built from the cleaned text.
  const std::string clean = vesk_code_domain::snapshots::redact_untrusted(path).text;
  const std::string qname = fmt::format("{} {}", method, clean);
  // Holes exist just for paths read from the tree. The identity is computed from them first,
  // because the next step moves them away.
  auto holes = built ? ptl::route_holes(qname, built->exprs, built->keys) : std::nullopt;
  const NodeId id = code_id(fc.repo, nk::ROUTE, ptl::route_identity(qname, holes));
  if (holes) st.nav.record_fact(id, std::move(*holes));
  // The route's file and line: a closure route has no handler to place it.
  st.nodes.push_back({id, fc.repo, Confidence::Medium,
                      {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(method))},
                       Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json_rows(fc.path, line, line))}}});
  st.nav.record(id, qname, qname, nk::ROUTE);
  return id;
}

// Collects the group prefixes first, then emits verb routes and resource routes, each looking up
// the prefixes around its own offset. The order matters: a route emitted before the prefixes were
// known would lose them.
void scan_laravel_routes(const FileCtx& fc, PhpParseState& st) {
  RouteText rt{fc.source};
  const std::string_view t = fc.source;
  std::vector<RoutePrefix> prefixes;
  for (std::string_view needle : {std::string_view{"Route::prefix("}, std::string_view{"->prefix("}}) {
    for (std::size_t at = t.find(needle); at != NONE; at = t.find(needle, at)) {
      auto s = rt.first_string(at + needle.size());
      if (!s) {
        // Moving past the needle is what makes the loop advance; otherwise find would return the
        // same hit again.
        at += needle.size();
        continue;
      }
      // A prefix counts if a closure body follows it. One whose chain ends at a semicolon first,
      // such as a group loaded from another file, adds nothing.
      if (!s->content.empty())
        if (auto range = rt.closure_body_range(s->after)) prefixes.push_back({range->first, range->second, s->content});
      at = s->after;
    }
  }
  constexpr std::string_view GROUP = "Route::group(";
  for (std::size_t at = t.find(GROUP); at != NONE; at = t.find(GROUP, at)) {
    std::size_t i = at + GROUP.size();
    while (i < t.size() && is_html_space(t[i])) ++i;
    auto list = rt.bracket_list(i);
    // The array must be the first argument. A group that starts with a closure or a variable
    // carries no prefix here.
    if (!list) {
      at += GROUP.size();
      continue;
    }
    const std::string_view arr = list->first;
    std::size_t key = arr.find("'prefix'");
    if (key == NONE) key = arr.find("\"prefix\"");
    if (key != NONE) {
      // Eight is the length of the key with its quotes.
      std::size_t k = key + 8;
      while (k < arr.size() && is_html_space(arr[k])) ++k;
      if (arr.substr(k, 2) == "=>") {
        // arr is a view into t, so the difference of the two data pointers is its offset in the
        // file.
        const std::size_t base = static_cast<std::size_t>(arr.data() - t.data());
        // first_string may run on beyond the array, as for 'prefix' => $p, so a string ending
        // after the list is not taken for the prefix.
        if (auto s = rt.first_string(base + k + 2); s && !s->content.empty() && s->after <= list->second)
          if (auto range = rt.closure_body_range(list->second)) prefixes.push_back({range->first, range->second, s->content});
      }
    }
    at = list->second;
  }

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> VERBS = {{{"Route::get(", "GET"},
                                                                                           {"Route::post(", "POST"},
                                                                                           {"Route::put(", "PUT"},
                                                                                           {"Route::patch(", "PATCH"},
                                                                                           {"Route::delete(", "DELETE"},
                                                                                           {"Route::options(", "OPTIONS"},
                                                                                           {"Route::any(", "ANY"}}};
  std::uint64_t prefixed = 0;
  for (const auto& [needle, method] : VERBS) {
    // Each needle searches from the top again, so the line counter starts over with it.
    std::size_t line_cursor = 0;
    std::uint32_t line = 0;
    for (std::size_t at = t.find(needle); at != NONE; at = t.find(needle, at)) {
      const std::size_t after_needle = at + needle.size();
      // A path built from parts (`$base . '/users'`, "{$prefix}/users"): read
      // from the tree as the template of its parts; none when it names none.
      std::size_t first = after_needle;
      while (first < t.size() && is_html_space(t[first])) ++first;
      std::optional<std::pair<ptl::PathTemplate, std::size_t>> read;
      // Anything but a quote here is a variable, constant or call, which the text scan cannot
      // read. If the tree yields no path either, the call is skipped, so that first_string does
      // not pick up an unrelated string further on.
      if (first < t.size() && !is_quote(t[first])) {
        read = built_route_arg(first, st, t);
        if (!read) {
          at = after_needle;
          continue;
        }
      } else if (first < t.size() && t[first] == '"' && t.substr(first, 64).find('$') != NONE) {
        // A double-quoted string with a dollar sign in its first 64 bytes may be interpolated, so
        // the tree is tried. If that fails, the raw string content is used.
        read = built_route_arg(first, st, t);
      }
      std::optional<ptl::PathTemplate> built;
      auto s = rt.first_string(after_needle);
      if (read) {
        // The handler follows the argument: the text scan resumes at its end.
        s = QuotedString{read->first.text, read->second};
        built = std::move(read->first);
      }
      if (!s) {
        at = after_needle;
        continue;
      }
      const std::string prefix = prefixes.empty() ? std::string{} : prefix_at(prefixes, after_needle);
      if (!prefix.empty()) ++prefixed;
      const std::uint32_t row = line_at(t, at, line_cursor, line);
      // A path that still begins with a hole after joining is left as it is, because its first
      // part, and any leading slash, is unknown. Other paths go through abs_path.
      const std::string joined = ep::join_path(prefix, s->content);
      const NodeId route = emit_route_medium(method, joined.starts_with(ptl::HOLE) ? joined : ep::abs_path(joined), fc,
                                             row, st, built ? &*built : nullptr);
      // Steps over spaces and the comma to the handler argument.
      std::size_t h = s->after;
      while (h < t.size() && (is_html_space(t[h]) || t[h] == ',')) ++h;
      std::string cls, fn;
      if (h < t.size() && is_quote(t[h])) {
        if (auto hs = rt.first_string(h)) {
          // 'App\Http\UserController@show' gives class UserController and method show. A string
          // without the @ sign names no method and leaves both empty.
          const std::size_t at_sign = hs->content.find('@');
          if (at_sign != NONE) {
            cls = std::string(trim(after_last_backslash(std::string_view(hs->content).substr(0, at_sign))));
            fn = std::string(trim(std::string_view(hs->content).substr(at_sign + 1)));
          }
        }
      } else if (h < t.size() && t[h] == '[') {
        if (auto list = rt.bracket_list(h)) {
          const auto parts = split_commas(list->first);
          // [UserController::class, 'show'] gives the same pair; the seven characters removed are
          // ::class, and the namespace is dropped.
          if (parts.size() >= 2) {
            std::string_view c = trim(parts[0]);
            if (c.ends_with("::class")) c.remove_suffix(7);
            cls = std::string(after_last_backslash(trim(c)));
            fn = std::string(trim_quotes(trim(parts[1])));
          }
        }
      }
      // A closure handler leaves both names empty, so the route is emitted without a handler
      // reference.
      if (!cls.empty() && !fn.empty())
        st.unresolved.push_back({route, fc.module, cq::Attribute{vesk_code_domain::snapshots::redact_untrusted(cls).text,
                                                                 vesk_code_domain::snapshots::redact_untrusted(fn).text},
                                 ec::HANDLED_BY, row});
      at = s->after;
    }
  }
  // A resource's actions, in Laravel's order: (action, method, member, suffix).
  struct Action {
    // member chooses between the collection path and the path of a single item, and api marks the
    // actions that apiResource keeps.
    std::string_view name, method;
    bool member;
    std::string_view suffix;
    bool api;
  };
  static constexpr std::array<Action, 8> ACTIONS = {{{"index", "GET", false, "", true},
                                                     {"create", "GET", false, "/create", false},
                                                     {"store", "POST", false, "", true},
                                                     {"show", "GET", true, "", true},
                                                     {"edit", "GET", true, "/edit", false},
                                                     {"update", "PUT", true, "", true},
                                                     {"update", "PATCH", true, "", true},
                                                     {"destroy", "DELETE", true, "", true}}};
  for (std::string_view needle : {std::string_view{"Route::resource("}, std::string_view{"Route::apiResource("}}) {
    const bool api = needle == "Route::apiResource(";
    std::size_t line_cursor = 0;
    std::uint32_t line = 0;
    for (std::size_t at = t.find(needle); at != NONE; at = t.find(needle, at)) {
      const std::size_t after_needle = at + needle.size();
      auto s = rt.first_string(after_needle);
      if (!s) {
        at = after_needle;
        continue;
      }
      // The controller: `PhotoController::class` or a quoted class name.
      std::size_t h = s->after;
      while (h < t.size() && is_html_space(t[h])) ++h;
      std::string cls;
      if (h < t.size() && t[h] == ',') {
        ++h;
        while (h < t.size() && is_html_space(t[h])) ++h;
        std::size_t e = h;
        while (e < t.size() && (is_word(t[e]) || t[e] == '\\')) ++e;
        // \App\Http\PhotoController::class yields PhotoController. When the argument is neither
        // this form nor a quoted name, cls stays empty and the routes get no handler.
        if (e > h && t.substr(e, 7) == "::class") {
          cls = std::string(after_last_backslash(t.substr(h, e - h)));
          h = e + 7;
        } else if (h < t.size() && is_quote(t[h])) {
          if (auto cs = rt.first_string(h)) {
            cls = std::string(after_last_backslash(trim(cs->content)));
            h = cs->after;
          }
        }
      }
      // only/except: an options array as the third argument, or
      // `->only([...])` / `->except([...])` chained on the call.
      std::optional<std::vector<std::string>> only, except;
      // Both needles end with the opening parenthesis, so it sits one byte before after_needle.
      if (auto whole = call_arguments(t, after_needle - 1)) {
        if (auto o = option_list(whole->first, "only")) only = quoted_names(*o);
        if (auto x = option_list(whole->first, "except")) except = quoted_names(*x);
        std::size_t c = whole->second;
        // Follows at most eight chained calls. Others, such as middleware, are stepped over, and a
        // chained only or except replaces the list from the options array.
        for (int link = 0; link < 8; ++link) {
          while (c < t.size() && is_html_space(t[c])) ++c;
          if (t.substr(c, 2) != "->") break;
          std::size_t w = c + 2;
          while (w < t.size() && is_word(t[w])) ++w;
          const std::string_view method = t.substr(c + 2, w - c - 2);
          auto link_args = call_arguments(t, w);
          if (!link_args) break;
          if (method == "only") only = quoted_names(trim(link_args->first));
          if (method == "except") except = quoted_names(trim(link_args->first));
          c = link_args->second;
        }
      }
      // An absent list contains nothing, so except needs no separate test for being set.
      auto listed = [](const std::optional<std::vector<std::string>>& l, std::string_view a) {
        return l && std::find(l->begin(), l->end(), a) != l->end();
      };
      // `photos.comments` nests: /photos/{photo}/comments/{comment}.
      std::string base;
      std::string_view name = s->content;
      std::string param;
      while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view seg = name.substr(0, dot);
        base = ep::join_path(base, std::string(seg));
        // After the loop, param belongs to the last segment, which is the one the member path
        // needs; earlier segments put theirs into base.
        param = resource_parameter(seg);
        if (dot == NONE) break;
        base = ep::join_path(base, "{" + param + "}");
        name = name.substr(dot + 1);
      }
      const std::string prefix = prefixes.empty() ? std::string{} : prefix_at(prefixes, after_needle);
      const std::string collection = ep::abs_path(ep::join_path(prefix, base));
      const std::string member = ep::join_path(collection, "{" + param + "}");
      const std::uint32_t route_line = line_at(t, at, line_cursor, line);
      for (const Action& a : ACTIONS) {
        if (api && !a.api) continue;
        // A missing only admits every action, but a present and empty one admits none. except is
        // applied afterwards, so an action in both lists is left out.
        if (only && !listed(only, a.name)) continue;
        if (listed(except, a.name)) continue;
        // For photos, edit gives /photos/{photo}/edit and create gives /photos/create.
        const std::string path = (a.member ? member : collection) + std::string(a.suffix);
        const NodeId route = emit_route_medium(a.method, path, fc, route_line, st);
        if (!prefix.empty()) ++prefixed;
        if (!cls.empty())
          st.unresolved.push_back({route, fc.module,
                                   cq::Attribute{vesk_code_domain::snapshots::redact_untrusted(cls).text,
                                                 std::string(a.name)},
                                   ec::HANDLED_BY, route_line});
      }
      at = s->after;
    }
  }
  // Reported when at least one emitted route had a prefix; files without grouped routes stay
  // silent.
  if (prefixed > 0)
    vesk_core::diag::diag_line(fmt::format("[php-routes] laravel {} routes under {} prefix groups in {}", prefixed,
                                           prefixes.size(), fc.path));
}

namespace {

// `$name->` directly, not a property of something else.
bool slim_receiver(std::string_view t, std::size_t m) {
  // Walks back from the arrow over the name and requires a dollar sign before it. `$app->get(`
  // passes, but in `$this->app->get(` the name app follows an arrow, so it is refused.
  std::size_t i = m;
  while (i > 0 && is_word(t[i - 1])) --i;
  if (i == 0 || t[i - 1] != '$') return false;
  const std::size_t dollar = i - 1;
  // Refuses static and dynamic properties such as Registry::$app. The bound keeps the subtraction
  // from wrapping near the start of the text.
  if (dollar >= 2) {
    const std::string_view before = t.substr(dollar - 2, 2);
    if (before == "::" || before == "->") return false;
  }
  return true;
}

// Whether the file states a router whose routes are registered as
// $app->get('/path', ...): it imports from Slim (use Slim\Factory\AppFactory,
// use Slim\App), names a Slim class in full (new \Slim\App), or types its
// router as Lumen's (@var \Laravel\Lumen\Routing\Router $router, as a Lumen
// routes file does). The same call on anything else ($client->get('/api/users')
// on a search client, $request->get('/path')) registers nothing.
bool states_router(std::string_view t, const PhpParseState& st) {
  for (const PhpScope& scope : st.scopes)
    for (const auto& [key, path] : scope.uses)
      if (path.size() > 5 && iequals(path.substr(0, 5), "Slim\\")) return true;
  return t.find("\\Slim\\") != NONE || t.find("Laravel\\Lumen\\") != NONE;
}

}  // namespace

// Emits routes from calls on a plain variable, by their written path alone: group prefixes are not
// applied and no handler reference is pushed.
void scan_slim_routes(const FileCtx& fc, PhpParseState& st) {
  RouteText rt{fc.source};
  const std::string_view t = fc.source;
  // Checked before any scanning, because ->get( and its siblings are common method names in
  // ordinary PHP.
  if (!states_router(t, st)) return;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> VERBS = {
      {{"->get(", "GET"}, {"->post(", "POST"}, {"->put(", "PUT"}, {"->patch(", "PATCH"},
       {"->delete(", "DELETE"}, {"->options(", "OPTIONS"}, {"->any(", "ANY"}}};
  for (const auto& [needle, method] : VERBS) {
    std::size_t line_cursor = 0;
    std::uint32_t line = 0;
    for (std::size_t at = t.find(needle); at != NONE; at = t.find(needle, at)) {
      if (!slim_receiver(t, at)) {
        at += needle.size();
        continue;
      }
      auto s = rt.first_string(at + needle.size());
      if (!s) {
        at += needle.size();
        continue;
      }
      // first_string may have found a later, unrelated string, so the leading slash is required as
      // evidence of a path.
      if (!s->content.empty() && s->content.front() == '/')
        emit_route_medium(method, s->content, fc, line_at(t, at, line_cursor, line), st);
      at = s->after;
    }
  }
  constexpr std::string_view MAP = "->map(";
  std::size_t line_cursor = 0;
  std::uint32_t line = 0;
  for (std::size_t at = t.find(MAP); at != NONE; at = t.find(MAP, at)) {
    if (!slim_receiver(t, at)) {
      at += MAP.size();
      continue;
    }
    auto list = rt.bracket_list(at + MAP.size());
    // The path is looked for after the comma that follows the method list, so the method names
    // themselves cannot be mistaken for it.
    const std::size_t comma = list ? t.find(',', list->second) : NONE;
    auto s = comma == NONE ? std::nullopt : rt.first_string(comma);
    if (!s) {
      // One byte is enough to leave this hit, since find then cannot match the same arrow again.
      at += 1;
      continue;
    }
    if (!s->content.empty() && s->content.front() == '/')
      for (std::string_view part : split_commas(list->first)) {
        std::string m(trim_quotes(trim(part)));
        if (m.empty()) continue;
        for (char& c : m)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        emit_route_medium(m, s->content, fc, line_at(t, at, line_cursor, line), st);
      }
    at = s->after;
  }
}

}  // namespace vesk_parser_php
