// Readers of route values (literal paths, component names, lazy imports,
// JSX elements and tags) and the functions that build and judge route paths.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/frontend/nav_routes.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::nav_routes {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
using nav_text::is_ident_byte;
using nav_text::is_tag_space;

using vesk_core::ascii::is_quote;

// End of the quoted text opening at `at`; `ran_out` tells that the text ended
// before the quote closed (a line feed ending a plain string is no run-out).
std::size_t quoted_end(std::string_view text, std::size_t at, bool& ran_out) {
  // `at` must index an opening quote inside the text, since this byte is read unchecked and then
  // decides what closes the run.
  const char q = text[at];
  ran_out = false;
  for (std::size_t i = at + 1; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      // The escaped byte is jumped over, so `\"` does not close the text. A backslash as the last
      // byte carries `i` past the end; the loop then stops and the run-out path returns the text
      // size, so the result stays in range.
      i += 2;
    } else if (c == q) {
      return i + 1;
    } else if (c == '\n' && q != '`') {
      // The offset of the line feed itself is returned with `ran_out` still false. A caller that
      // needs a properly closed literal must check the last byte too, as `literal` does.
      return i;
    } else {
      ++i;
    }
  }
  ran_out = true;
  return text.size();
}

// Trim, drop a "{" ... "}" pair, trim again.
std::string_view strip_braced(std::string_view v) {
  v = uws::trim(v);
  // Just one pair is removed: `{ "/home" }` becomes `"/home"`, while `{{ x }}` keeps its inner
  // braces. The size test also keeps `front` and `back` off an empty view.
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = uws::trim(v.substr(1, v.size() - 2));
  return v;
}

// Empty pieces are kept and there is at least one: "/a/" gives "", "a", "", and "" gives one empty
// piece. The views point into `path`, which must outlive them.
std::vector<std::string_view> split_slash(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::string_view without_react_prefix(std::string_view name) {
  if (name.starts_with("React.")) name.remove_prefix(6);
  return name;
}

}  // namespace

// Gives up the run-out signal: an unclosed quote yields the text size, which `parse_tag` catches
// by testing for the end of the text after a value.
std::size_t skip_quoted(std::string_view text, std::size_t at) {
  bool ran_out = false;
  return quoted_end(text, at, ran_out);
}

// `start` is the offset of the opening brace and the result lies one past its partner. For
// `{a{b}}` from 0, depth goes 1, 2, back to 1 at offset 4, and offset 5 returns 6. Braces inside
// quotes are not counted.
std::optional<std::size_t> skip_braces(std::string_view text, std::size_t start, std::size_t limit) {
  std::size_t depth = 0;
  const std::size_t stop = std::min(limit, text.size());
  for (std::size_t i = start; i < stop;) {
    const char c = text[i];
    if (is_quote(c)) {
      bool ran_out = false;
      i = quoted_end(text, i, ran_out);
      // With an unclosed quote the rest of the text has been swallowed, so no later brace could be
      // matched.
      if (ran_out) return std::nullopt;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Testing for less than 2 before decrementing covers the matching brace and also a stray "}"
      // at depth 0, so the unsigned depth cannot wrap.
      if (depth < 2) return i + 1;
      --depth;
    }
    ++i;
  }
  return std::nullopt;
}

std::optional<std::string> literal(std::string_view value) {
  const std::string_view t = uws::trim(value);
  if (t.size() < 2 || !is_quote(t.front())) return std::nullopt;
  bool ran_out = false;
  const std::size_t end = quoted_end(t, 0, ran_out);
  // The first quoted run has to span the whole value: for `"a" + "b"` it ends at 3, short of the
  // size, so the expression is refused. The last-byte test refuses text whose closing quote is
  // absent.
  if (end != t.size() || t.back() != t.front()) return std::nullopt;
  // Escapes are left as written, and a template keeps its `${`, which `is_route_path` later
  // refuses.
  return std::string(t.substr(1, t.size() - 2));
}

std::optional<std::string> ident_path(std::string_view value) {
  const std::string_view t = uws::trim(value);
  if (t.empty() || nav_text::is_ascii_digit(t.front())) return std::nullopt;
  // Starting as if a dot had just been read lets the doubled-dot test refuse a leading dot as
  // well: `.a` and `a..b` fail at the same line.
  char last = '.';
  for (char c : t) {
    if (c == '.') {
      if (last == '.') return std::nullopt;
    } else if (!is_ident_byte(c)) {
      return std::nullopt;
    }
    last = c;
  }
  if (last == '.') return std::nullopt;
  return std::string(t);
}

// `pos` is the offset of a "<", which is not checked again here. The name may come out empty, as
// for `<>`; `jsx_element` relies on that to recognise fragments.
std::optional<Tag> parse_tag(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return std::nullopt;
  Tag tag;
  std::size_t i = pos + 1;
  while (i < text.size() && (is_ident_byte(text[i]) || text[i] == '-' || text[i] == '.' || text[i] == ':')) ++i;
  tag.name = std::string(text.substr(pos + 1, i - pos - 1));
  // Bounds the attribute loop and the brace scans, so a "<" that opens no real tag is given up
  // after 4096 bytes.
  const std::size_t limit = std::min(pos + 4096, text.size());
  for (;;) {
    while (i < text.size() && is_tag_space(text[i])) ++i;
    // `limit` is at most the text size, so this test also guards the read of `text[i]` below.
    if (i >= limit) return std::nullopt;
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '>') {
      tag.self_closing = true;
      tag.end = i + 2;
      return tag;
    }
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    // A braced item standing where a name is expected, such as `{...props}`, is stepped over
    // without leaving an attribute.
    if (c == '{') {
      auto past = skip_braces(text, i, limit);
      if (!past) return std::nullopt;
      i = *past;
      continue;
    }
    const std::size_t name_start = i;
    while (i < text.size() && (is_ident_byte(text[i]) || text[i] == ':' || text[i] == '-')) ++i;
    // This is where most look-alikes fail: in `i < 10 && x` the "10" passes as a bare attribute,
    // then "&" is no name byte and the tag is refused.
    if (i == name_start) return std::nullopt;
    std::string name(text.substr(name_start, i - name_start));
    while (i < text.size() && is_tag_space(text[i])) ++i;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && is_tag_space(text[i])) ++i;
      if (i >= text.size()) return std::nullopt;
      // The slice from here keeps its quotes or braces, so users of an attribute value have to
      // unwrap it, as `jsx_element` does for `to`.
      const std::size_t v = i;
      if (text[i] == '"' || text[i] == '\'') {
        i = skip_quoted(text, i);
      } else if (text[i] == '{') {
        auto past = skip_braces(text, i, pos + 4096);
        if (!past) return std::nullopt;
        i = *past;
      } else {
        while (i < text.size() && !is_tag_space(text[i]) && text[i] != '>') ++i;
      }
      // A tag still needs its ">" after the value, so reaching the end here means it is
      // incomplete.
      if (i >= text.size()) return std::nullopt;
      tag.attrs.emplace_back(std::move(name), std::string(text.substr(v, i - v)));
    } else {
      if (i >= text.size()) return std::nullopt;
      // No value at all is kept apart from an empty one such as `a=""`, which is stored with its
      // two quotes.
      tag.attrs.emplace_back(std::move(name), std::nullopt);
    }
  }
}

JsxReading jsx_element(std::string_view value) {
  const std::string_view t = nav_text::cut(value, 1024);
  std::optional<Tag> element;
  for (std::size_t lt = t.find('<'); lt != std::string_view::npos;) {
    auto tag = parse_tag(t, lt);
    if (!tag) {
      // This "<" was no tag, perhaps a comparison, so the search resumes one byte later.
      lt = t.find('<', lt + 1);
      continue;
    }
    const std::string_view bare = without_react_prefix(tag->name);
    // Wrappers are passed over to reach the element inside: `<Suspense
    // fallback={<Spinner/>}><Home/>` gives Home. Spinner is not picked up, because the search
    // resumes at `tag->end`, beyond the attributes.
    if (tag->name.empty() || bare == "StrictMode" || bare == "Suspense" || bare == "Fragment") {
      lt = t.find('<', tag->end);
      continue;
    }
    element = std::move(tag);
    break;
  }
  // The first element that is no wrapper decides. If it is lower case, like `<div>`, the reading
  // stays empty and its children are not searched.
  if (!element || element->name.empty() || !nav_text::is_ascii_upper(element->name.front())) return {};
  const std::string_view name = element->name;
  if (name == "Navigate" || name.ends_with(".Navigate")) {
    for (const auto& [attr, raw] : element->attrs) {
      if (attr != "to") continue;
      if (!raw) return {};
      // A redirect is reported only when `to` is a literal, bare or in braces. Otherwise the
      // reading is empty rather than a component called Navigate.
      if (auto target = literal(strip_braced(*raw))) return {JsxReading::Kind::Navigate, std::move(*target)};
      return {};
    }
    return {};
  }
  return {JsxReading::Kind::Component, std::string(name)};
}

// Joins the parts between ".", "-" and "_" with each first character in upper case:
// "user-profile.page" gives "UserProfilePage". A stem made only of separators gives an empty
// string, which the caller has to handle.
std::string stem_name(std::string_view stem) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is flushed without a separator behind it.
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i < stem.size() && stem[i] != '.' && stem[i] != '-' && stem[i] != '_') continue;
    const std::string_view part = stem.substr(start, i - start);
    start = i + 1;
    if (part.empty()) continue;
    const auto first = vesk_code_domain::unicode_case::decode(part, 0);
    if (first.valid) {
      vesk_code_domain::unicode_case::append_upper(out, first.cp);
    } else {
      out.append(part.substr(0, first.len));
    }
    out.append(part.substr(first.len));
  }
  return out;
}

std::optional<std::string> lazy_import_handler(std::string_view value) {
  const std::string_view t = nav_text::cut(value, 1024);
  const std::size_t imp = t.find("import(");
  if (imp == std::string_view::npos) return std::nullopt;
  // 7 is the length of "import(". A computed specifier has no quote here and is refused.
  const std::string_view after = uws::trim_start(t.substr(imp + 7));
  if (after.empty() || !is_quote(after.front())) return std::nullopt;
  bool ran_out = false;
  const std::size_t end = quoted_end(after, 0, ran_out);
  auto spec = literal(after.substr(0, end));
  if (!spec) return std::nullopt;

  // A named export picked in `.then` beats the file name: `.then(m => m.Home)` gives Home.
  // `m.default`, or a body opening with "(", names nothing here and falls through to the module
  // path.
  if (const std::size_t then = t.find(".then("); then != std::string_view::npos) {
    if (const std::size_t arrow = t.find("=>", then + 6); arrow != std::string_view::npos) {
      const std::string_view body = uws::trim_start(t.substr(arrow + 2));
      std::size_t n = 0;
      while (n < body.size() && (is_ident_byte(body[n]) || body[n] == '.')) ++n;
      const std::string_view run = body.substr(0, n);
      std::string_view name;
      if (const std::size_t dot = run.rfind('.'); dot != std::string_view::npos) {
        name = run.substr(dot + 1);
      } else if (!run.empty() && nav_text::is_ascii_upper(run.front())) {
        name = run;
      }
      if (!name.empty() && name != "default") return std::string(name);
    }
  }

  std::vector<std::string_view> segs;
  for (std::string_view s : split_slash(*spec))
    if (!s.empty() && s != "." && s != "..") segs.push_back(s);
  if (segs.empty()) return std::nullopt;
  std::string_view stem = segs.back();
  for (std::string_view ext : {".vue", ".tsx", ".ts", ".jsx", ".js", ".mjs", ".cjs"}) {
    if (!stem.ends_with(ext)) continue;
    if (stem.size() == ext.size()) return std::nullopt;
    stem.remove_suffix(ext.size());
    break;
  }
  // An index file takes its directory's name: "../pages/Users/index.tsx" leaves "pages", "Users",
  // "index.tsx" and gives "Users". With no directory left there is no name.
  if (stem == "index") {
    if (segs.size() < 2) return std::nullopt;
    stem = segs[segs.size() - 2];
  }
  // Only stems with a dot are recased: "user-list" is returned as it is, "user.page" becomes
  // "UserPage".
  if (stem.find('.') == std::string_view::npos) return std::string(stem);
  std::string named = stem_name(stem);
  if (named.empty()) return std::nullopt;
  return named;
}

// "/a//b/../c/" becomes "/a/c". The result starts with "/" and has no trailing slash except for
// the root itself; a ".." above the root is dropped.
std::string normalize(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view seg : split_slash(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  if (kept.empty()) return "/";
  std::string out;
  for (std::string_view seg : kept) {
    out.push_back('/');
    out.append(seg);
  }
  return out;
}

std::string compose(std::string_view base, std::string_view path) {
  // An absolute path replaces the base. Otherwise "/users" and ":id" give "/users/:id", and an
  // empty path gives the base.
  if (path.starts_with('/')) return normalize(path);
  std::string joined(base);
  joined.push_back('/');
  joined.append(path);
  return normalize(joined);
}

bool is_route_path(std::string_view path) {
  if (path.find("${") != std::string_view::npos) return false;
  // `test` is the path without the patterns of its parameters: "/user/:id(\d+)?" is judged as
  // "/user/:id?". Any parenthesis left over is then a reason to refuse.
  std::string test;
  bool first = true;
  for (std::string_view seg : split_slash(path)) {
    if (!first) test.push_back('/');
    first = false;
    if (seg.starts_with(':')) {
      const std::size_t close = seg.rfind(')');
      const std::size_t open = seg.find('(');
      if (close != std::string_view::npos && open != std::string_view::npos && open < close) {
        test.append(seg.substr(0, open));
        test.append(seg.substr(close + 1));
        continue;
      }
    }
    test.append(seg);
  }
  // The length limit applies after the patterns are dropped, and a relative path is refused.
  if (test.empty() || test.size() > 256 || test.front() != '/') return false;
  for (char c : test) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' ||
        c == ';' || c == '`')
      return false;
  }
  return true;
}

bool is_catchall(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "*" || last == "**") return true;
  // Three bytes are the least for ":", a name and "*", so ":*" does not count.
  if (last.size() >= 3 && last.starts_with(':') && last.ends_with('*')) return true;
  if (last.size() >= 4 && last.starts_with("[...")) return true;
  return last.size() >= 5 && last.starts_with("[[...");
}

std::optional<std::string> absolute_link(std::string_view base, std::string_view link) {
  // A link that is only a query or fragment, like "?tab=1", becomes empty and so resolves to
  // `base`.
  link = link.substr(0, link.find_first_of("?#"));
  link = uws::trim(link);
  // These must be refused before `compose`, because `normalize` would turn "//host/x" into the
  // local path "/host/x".
  if (link.find("://") != std::string_view::npos || link.starts_with("//") || link.starts_with("mailto:"))
    return std::nullopt;
  return compose(base, link);
}

}  // namespace vesk_code_extractors::nav_routes
