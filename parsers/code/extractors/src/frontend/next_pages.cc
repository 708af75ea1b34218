// Next.js pages: package roots, routes from page paths, default exports.
#include "vesk/code_extractors/frontend/next_pages.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/json_words.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/path_below.h"

namespace vesk_code_extractors::next_pages {

namespace {

namespace uc = vesk_code_domain::unicode_case;
namespace uws = vesk_code_domain::unicode_ws;

// Digits are accepted in any position here; `ident_at` is what refuses a leading ASCII digit.
bool is_ident_cp(char32_t cp) { return cp == '_' || cp == '$' || uc::is_alphabetic(cp) || uc::is_numeric(cp); }

// Length of the identifier character at `pos`, or 0.
std::size_t ident_len_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto d = uc::decode(text, pos);
  return d.valid && is_ident_cp(d.cp) ? d.len : 0;
}

// The character ending just before `end` (invalid bytes count as themselves).
uc::Decoded char_before(std::string_view text, std::size_t end) {
  // `end` must be above 0, or this subtraction wraps. The loop then walks back over at most three
  // continuation bytes to find the lead byte.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto d = uc::decode(text, start);
  // If the character decoded from `start` does not finish exactly at `end`, the last byte is on
  // its own and is reported as invalid, which `word_bounded` treats as a boundary.
  if (start + d.len != end) return uc::Decoded{static_cast<unsigned char>(text[end - 1]), 1, false};
  return d;
}

std::size_t ident_run(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  while (std::size_t n = ident_len_at(text, i)) i += n;
  return i - pos;
}

bool is_ws_at(std::string_view text, std::size_t pos) { return uws::ws_len_at(text, pos) > 0; }

// Lets both `function* Page` and `function *Page` reach the name.
std::size_t skip_ws_and_stars(std::string_view text, std::size_t i) {
  for (;;) {
    if (i < text.size() && text[i] == '*') {
      ++i;
    } else if (std::size_t n = uws::ws_len_at(text, i)) {
      i += n;
    } else {
      return i;
    }
  }
}

// Wider than `is_ident_cp` by "-", so that route parameters such as `[user-id]` are accepted.
bool name_char(char32_t cp) { return cp == '_' || cp == '-' || cp == '$' || uc::is_alphabetic(cp) || uc::is_numeric(cp); }

bool all_name_chars(std::string_view s) {
  // An empty name is refused, so brackets with nothing between them do not make a parameter.
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = uc::decode(s, i);
    if (!d.valid || !name_char(d.cp)) return false;
    i += d.len;
  }
  return true;
}

// Finds characters that would break a route path: controls, white space, quotes, and the "?" and
// "#" that start a query or fragment. Invalid bytes are stepped over, not refused.
bool bad_segment_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = uc::decode(s, i);
    if (!d.valid) {
      i += d.len;
      continue;
    }
    const char32_t cp = d.cp;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '#' || cp == '\'' || cp == '?' || cp == '`')
      return true;
    if (uws::ws_len_at(s, i) > 0) return true;
    i += d.len;
  }
  return false;
}

// There is at least one piece even for empty text, which is why `page_route` may call `front()` on
// the result without a test.
std::vector<std::string_view> pieces(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Strings and comments blanked to spaces (line feeds kept), quotes kept.
std::string mask_page(std::string_view text) {
  // The mask has the same length as the source, with line feeds in place, so offsets and line
  // numbers found in it hold for the source too.
  std::string out(text);
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t j = i + 1;
      for (; j < text.size(); ++j) {
        if (text[j] == '\\') {
          // Together with the loop's own step this passes the escaped byte. It can run past the
          // end, hence the clamp after the loop.
          ++j;
          continue;
        }
        // A plain quote also ends at a line feed, so a stray apostrophe in JSX text blanks the
        // rest of its own line and not the code below. A template runs on across lines.
        if (text[j] == c || (c != '`' && text[j] == '\n')) break;
      }
      j = std::min(j, text.size());
      blank(i + 1, j);
      i = j < text.size() ? j + 1 : j;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t nl = text.find('\n', i);
      const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
      blank(i, end);
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      blank(i, end);
      i = end;
      continue;
    }
    ++i;
  }
  return out;
}

// The first `cap` white-space separated words of a text (fewer when it has fewer).
std::vector<std::string_view> first_words(std::string_view text, std::size_t cap) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < cap) {
    if (std::size_t n = uws::ws_len_at(text, i)) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && uws::ws_len_at(text, i) == 0) i += std::max<std::size_t>(1, uc::decode(text, i).len);
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The white space is required so that `asyncTask` or `className` is not read as a keyword.
bool starts_with_word_then_ws(std::string_view t, std::string_view word) {
  return t.starts_with(word) && is_ws_at(t, word.size());
}

// The name a `export default ...` statement exports, or none.
std::optional<std::string> default_target(std::string_view masked, std::string_view t) {
  // `t` is the text after `default`, while `masked` is the whole page, needed to look up
  // declarations. `async` is removed from `decl` alone, so an async arrow function still reaches
  // the expression branch through `t`.
  std::string_view decl = t;
  if (starts_with_word_then_ws(decl, "async")) decl = uws::trim_start(decl.substr(5));
  // 8 is the length of "function"; the identifier test keeps a name like `functionList` out. A
  // function without a name, `function () {}`, gives none.
  if (decl.starts_with("function") && ident_len_at(decl, 8) == 0) {
    const std::size_t at = skip_ws_and_stars(decl, 8);
    if (auto id = ident_at(decl.substr(at))) return std::string(*id);
    return std::nullopt;
  }
  if (starts_with_word_then_ws(decl, "class")) {
    if (auto id = ident_at(uws::trim_start(decl.substr(5)))) return std::string(*id);
    return std::nullopt;
  }
  // An expression: to the first ";" or line feed at depth 0 or below, within 512 bytes.
  long depth = 0;
  // Because depth is signed, a closing bracket with no opener takes it below 0, and the next ";"
  // or line feed still ends the expression.
  std::size_t end = 0;
  while (end < t.size() && end < 512) {
    const char c = t[end];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if ((c == ';' || c == '\n') && depth <= 0) {
      break;
    }
    // Steps by whole characters, and by at least one byte so that the loop moves on.
    end += std::max<std::size_t>(1, uc::decode(t, end).len);
  }
  const std::string_view expr = uws::trim(t.substr(0, std::min(end, t.size())));
  // An arrow anywhere in the expression means an inline function, possibly inside a call, so no
  // name is taken.
  if (expr.empty() || expr.find("=>") != std::string_view::npos) return std::nullopt;
  if (expr.front() == '[' || expr.front() == '{' || expr.front() == '(' || expr.front() == '<') return std::nullopt;
  // Looks for the single upper-case name that the page itself declares: in `withAuth(Home)`,
  // `withAuth` is skipped for its case and Home is chosen. Two different candidates give none,
  // while a repeat of the same one is fine.
  std::optional<std::string_view> chosen;
  for (std::size_t i = 0; i < expr.size();) {
    const std::size_t n = ident_run(expr, i);
    if (n == 0) {
      i += std::max<std::size_t>(1, uc::decode(expr, i).len);
      continue;
    }
    const std::string_view run = expr.substr(i, n);
    std::size_t b = i;
    while (b > 0 && uws::ws_len_before(expr, b) > 0) b -= uws::ws_len_before(expr, b);
    // After a dot the word is a property, such as `Home` in `lib.Home`, not a reference to a
    // declaration. White space before the word was skipped first, so `lib. Home` is read alike.
    const bool after_dot = b > 0 && expr[b - 1] == '.';
    i += n;
    if (after_dot || nav_text::is_ascii_digit(run.front()) || !nav_text::is_ascii_upper(run.front())) continue;
    // A name that is merely imported has no declaration keyword before it and is passed over.
    if (!declared_in(masked, run)) continue;
    if (!chosen) {
      chosen = run;
    } else if (*chosen != run) {
      return std::nullopt;
    }
  }
  if (chosen) return std::string(*chosen);
  return std::nullopt;
}

}  // namespace

bool declares_next(std::string_view package_json) {
  // Nearly every manifest names no such package: it is not parsed whole.
  if (!json_words::may_hold(package_json, "next")) return false;
  auto doc = vesk_core::json_dom::parse(package_json);
  if (!doc || doc->kind != vesk_core::json_dom::Value::Kind::Object) return false;
  // Only the package name counts, in any of three dependency sections; its version value is not
  // looked at.
  for (const auto& [key, value] : doc->members) {
    if (key != "dependencies" && key != "devDependencies" && key != "peerDependencies") continue;
    if (value.kind != vesk_core::json_dom::Value::Kind::Object) continue;
    for (const auto& [dep, v] : value.members)
      if (dep == "next") return true;
  }
  return false;
}

// Records every package directory, including those without the dependency, because
// `rel_under_next_root` needs them to stop an outer root from claiming their files.
NextRoots NextRoots::from_files(const std::vector<std::pair<std::string_view, std::string_view>>& files) {
  NextRoots roots;
  for (const auto& [path, text] : files) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last != "package.json") continue;
    // A manifest at the top gives an empty directory, which later matches every path.
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const auto parts = pieces(dir, '/');
    // Compared as whole path segments at any depth, so "my_node_modules" is not excluded.
    if (std::find(parts.begin(), parts.end(), "node_modules") != parts.end()) continue;
    roots.roots_.emplace_back(std::string(dir), declares_next(text));
  }
  // Pairs sort by directory and then flag, with false first. If one directory appears twice with
  // different flags, `unique` keeps the false one, whatever the input order.
  std::sort(roots.roots_.begin(), roots.roots_.end());
  roots.roots_.erase(std::unique(roots.roots_.begin(), roots.roots_.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     roots.roots_.end());
  return roots;
}

std::uint64_t NextRoots::next_count() const {
  return static_cast<std::uint64_t>(
      std::count_if(roots_.begin(), roots_.end(), [](const auto& r) { return r.second; }));
}

std::optional<std::string_view> NextRoots::rel_under_next_root(std::string_view path) const {
  const std::pair<std::string, bool>* best = nullptr;
  for (const auto& r : roots_) {
    const std::string& dir = r.first;
    const bool candidate = dir.empty() || vesk_core::path_below(path, dir);
    // The longest matching directory, that is the nearest package, wins.
    if (candidate && (best == nullptr || dir.size() > best->first.size())) best = &r;
  }
  // The nearest package decides alone: with "" declaring the dependency and "packages/ui" not,
  // "packages/ui/pages/a.tsx" gives none even though the outer root would accept it.
  if (best == nullptr || !best->second) return std::nullopt;
  if (best->first.empty()) return path;
  // The extra 1 drops the slash after the directory. The result is a slice of `path` and lives no
  // longer than its text.
  return path.substr(best->first.size() + 1);
}

std::optional<std::string_view> page_stem(std::string_view name) {
  // Has to come first, because a declaration file also ends in ".ts" and would pass below as a
  // page.
  if (name.ends_with(".d.ts")) return std::nullopt;
  if (name.ends_with(".tsx") || name.ends_with(".jsx")) {
    name.remove_suffix(4);
  } else if (name.ends_with(".ts") || name.ends_with(".js")) {
    name.remove_suffix(3);
  } else {
    return std::nullopt;
  }
  // Tested once the extension is gone: "home.test.tsx" has become "home.test" by now.
  if (name.ends_with(".test") || name.ends_with(".spec") || name.ends_with(".stories")) return std::nullopt;
  return name;
}

std::optional<PageRoute> build_route(const std::vector<std::string_view>& segments, bool app_dir) {
  PageRoute route;
  route.app_dir = app_dir;
  std::string path;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view s = segments[i];
    const bool last = i + 1 == segments.size();
    // One unusable segment rejects the whole route, not just that part.
    if (s.empty() || bad_segment_char(s)) return std::nullopt;
    std::string seg(s);
    if (s.find('[') != std::string_view::npos || s.find(']') != std::string_view::npos) {
      // The opening takes 5 bytes and the closing 2, so more than 7 leaves a name: "[[...slug]]"
      // has 11 and yields "slug". The segment stays in the path as written, and `is_catchall` in
      // the route helpers knows that spelling.
      if (s.starts_with("[[...") && s.ends_with("]]") && s.size() > 7 && all_name_chars(s.substr(5, s.size() - 7))) {
        // A catch-all swallows the rest of the path, so nothing may follow it.
        if (!last) return std::nullopt;
        route.catchall = true;
      } else if (s.starts_with("[...") && s.ends_with("]") && s.size() > 5 &&
                 all_name_chars(s.substr(4, s.size() - 5))) {
        if (!last) return std::nullopt;
        route.catchall = true;
      } else if (s.starts_with('[') && s.ends_with(']') && s.size() > 2 && all_name_chars(s.substr(1, s.size() - 2))) {
        // "[id]" becomes ":id". Brackets around part of a segment, as in "a[id]", fall to the
        // refusal below.
        seg = ":" + std::string(s.substr(1, s.size() - 2));
      } else {
        return std::nullopt;
      }
    }
    path.push_back('/');
    path += seg;
  }
  // No segments means the index page at the root.
  route.path = path.empty() ? "/" : path;
  return route;
}

std::optional<PageRoute> page_route(std::string_view rel) {
  // Both layouts are accepted with or without a leading "src/", which leaves no trace in the
  // route.
  if (rel.starts_with("src/")) rel.remove_prefix(4);
  auto split_last = [](std::string_view rest) {
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) return std::pair(std::string_view(), rest);
    return std::pair(rest.substr(0, slash), rest.substr(slash + 1));
  };
  if (rel.starts_with("pages/")) {
    const auto [dir, file] = split_last(rel.substr(6));
    const auto stem = page_stem(file);
    if (!stem) return std::nullopt;
    const auto parts = pieces(dir, '/');
    // Handlers under "pages/api/" are not pages. For a file directly in "pages/" the first piece
    // is empty and passes.
    if (parts.front() == "api") return std::nullopt;
    if (dir.empty()) {
      // These names are reserved only directly under "pages/"; in a subdirectory only
      // `_middleware` is refused.
      for (std::string_view reserved : {"api", "_app", "_error", "_document", "_middleware"})
        if (*stem == reserved) return std::nullopt;
    } else if (*stem == "_middleware") {
      return std::nullopt;
    }
    std::vector<std::string_view> segs;
    for (std::string_view p : parts)
      if (!p.empty()) segs.push_back(p);
    // An index file stands for its directory: "pages/blog/index.tsx" gives "/blog" and
    // "pages/index.tsx" gives "/".
    if (*stem != "index") segs.push_back(*stem);
    return build_route(segs, false);
  }
  if (rel.starts_with("app/")) {
    const auto [dir, file] = split_last(rel.substr(4));
    const auto stem = page_stem(file);
    // Under "app/" only a file called `page` makes a route; its directories alone supply the path.
    if (!stem || *stem != "page") return std::nullopt;
    std::vector<std::string_view> segs;
    for (std::string_view p : pieces(dir, '/')) {
      if (p.empty()) continue;
      // Intercepting segments such as "(.)photo" must be caught before the group test below, which
      // would quietly drop a bare "(.)".
      if (p.size() > 1 && p.starts_with("(.")) return std::nullopt;
      // Groups in parentheses and "@" slots add nothing to the URL: "app/(shop)/cart/page.tsx"
      // gives "/cart".
      if (p.starts_with('(') && p.ends_with(')')) continue;
      if (p.starts_with('@')) continue;
      // A folder with a leading underscore is private, so nothing below it is routed.
      if (p.starts_with('_')) return std::nullopt;
      segs.push_back(p);
    }
    return build_route(segs, true);
  }
  return std::nullopt;
}

std::optional<std::string_view> ident_at(std::string_view text) {
  const std::size_t n = ident_run(text, 0);
  // The length is tested first, since `front()` must not be called on empty text.
  if (n == 0 || nav_text::is_ascii_digit(text.front())) return std::nullopt;
  return text.substr(0, n);
}

bool word_bounded(std::string_view text, std::size_t offset, std::size_t length) {
  // `char_before` needs a byte before the offset, so the start of the text counts as a boundary
  // without calling it.
  if (offset > 0) {
    const auto d = char_before(text, offset);
    if (d.valid && is_ident_cp(d.cp)) return false;
  }
  return ident_len_at(text, offset + length) == 0;
}

// A textual search, not a scope check: it is satisfied by a declaration at any nesting level.
// `text` should be masked, or words inside strings and comments would count.
bool declared_in(std::string_view text, std::string_view name) {
  for (std::string_view kw : {"function", "class", "const", "let", "var"}) {
    for (std::size_t p = text.find(kw); p != std::string_view::npos; p = text.find(kw, p + 1)) {
      if (!word_bounded(text, p, kw.size())) continue;
      const std::size_t at = skip_ws_and_stars(text, p + kw.size());
      // Only the first name after the keyword is compared, and as a whole: `const HomePage` does
      // not declare Home. Destructuring finds "{" here, so `n` is 0 and the search goes on.
      const std::size_t n = ident_run(text, at);
      if (n == 0 || nav_text::is_ascii_digit(text[at])) continue;
      if (text.substr(at, n) == name) return true;
    }
  }
  return false;
}

std::optional<DefaultExport> default_export(std::string_view source) {
  // All searching is done on the masked copy, so an `export` in a string or comment is not found.
  // Views into it end with this function, hence the result owns its name.
  const std::string masked = mask_page(source);
  const std::string_view text = masked;
  const nav_text::LineIndex lines(text);
  // Searches for "}" (and ",") are remembered: a run of `export {` forms that
  // never close, or that share one far "}", must not rescan the rest each time.
  std::size_t known_close = std::string_view::npos;  // first "}" after known_from
  std::size_t known_from = 0;
  bool no_close = false;
  std::size_t known_comma = std::string_view::npos;  // first "," after known_comma_from
  std::size_t known_comma_from = 0;
  std::size_t failed_close = std::string_view::npos;  // a close whose full list held no "as default"
  for (std::size_t p = text.find("export"); p != std::string_view::npos; p = text.find("export", p + 1)) {
    if (!word_bounded(text, p, 6)) continue;
    const std::uint32_t line = lines.line(p);
    const std::string_view rest = uws::trim_start(text.substr(p + 6));
    if (starts_with_word_then_ws(rest, "default")) {
      auto name = default_target(text, uws::trim_start(rest.substr(7)));
      // The first `export default` settles the answer. If it names nothing, the search ends
      // instead of trying later exports.
      if (!name) return std::nullopt;
      return DefaultExport{std::move(*name), line};
    }
    if (!rest.starts_with('{') || no_close) continue;
    // `rest` is a suffix of `text`, so the difference in size is the offset of its "{".
    const std::size_t open = text.size() - rest.size();
    std::size_t close;
    // If the last search started at 10 and found "}" at 50, an opening at 30 must have the same
    // close, and no new scan is needed.
    if (known_close != std::string_view::npos && open >= known_from && open < known_close) {
      close = known_close;
    } else {
      close = text.find('}', open + 1);
      known_from = open;
      known_close = close;
    }
    if (close == std::string_view::npos) {
      // Later openings cannot find a close either, but the loop continues because an `export
      // default` may still follow.
      no_close = true;
      continue;
    }
    std::string_view list = text.substr(open + 1, close - open - 1);
    std::vector<std::string_view> candidates;
    if (close == failed_close) {
      // Every later piece was already judged with the earlier list; only this
      // occurrence's first piece is new.
      if (!(known_comma != std::string_view::npos && open >= known_comma_from && open < known_comma)) {
        // The text size is larger than any `close`, so when no comma exists the test below takes
        // the whole list as one piece.
        known_comma = std::min(text.find(',', open + 1), text.size());  // the end stands for "no comma"
        known_comma_from = open;
      }
      candidates.push_back(known_comma < close ? list.substr(0, known_comma - open - 1) : list);
    } else {
      candidates = pieces(list, ',');
    }
    for (std::string_view piece : candidates) {
      const auto words = first_words(piece, 4);
      // Up to four words were requested so that a longer piece shows up as not being exactly `Name
      // as default`.
      if (words.size() != 3 || words[1] != "as" || words[2] != "default") continue;
      const auto id = ident_at(words[0]);
      // The first word must be an identifier from end to end; one with other characters attached
      // is skipped.
      if (!id || id->size() != words[0].size()) continue;
      if (declared_in(text, *id)) return DefaultExport{std::string(*id), line};
      // The default export was found but has no declaration in this page, as in `export { Home as
      // default } from "./Home"`, so no name is given.
      return std::nullopt;
    }
    // Reached only after every candidate was turned down, which is what lets a later `export {`
    // with the same close skip the pieces already judged.
    failed_close = close;
  }
  return std::nullopt;
}

std::optional<PageGraft> graft_page(std::string_view rel_path, std::string_view text, vesk_core::NodeId module,
                                    vesk_core::RepoId repo) {
  // The path is judged first, so files that are no pages are not masked or scanned.
  auto route = page_route(rel_path);
  if (!route) return std::nullopt;
  const auto exported = default_export(text);
  nav_routes::RouteRecord record;
  record.path = route->path;
  // A page without a nameable default export still yields a route; its record just keeps the
  // default handler and line.
  if (exported) {
    record.handler = exported->name;
    record.line = exported->line;
  }
  record.catchall = route->catchall;
  // `route->path` was copied into the record, not moved, so the graft can still carry the complete
  // route beside what is emitted for it.
  PageGraft graft{*route, nav_routes::emit_nav_routes({record}, module, repo)};
  return graft;
}

}  // namespace vesk_code_extractors::next_pages
