// Link targets: the literal-aware scanners every link form shares, the reader
// that turns an expression into page targets, and the per-file recorder.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/frontend/nav_links.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::nav_links {

namespace {

namespace uws = vesk_code_domain::unicode_ws;

// Three limits keep the cost of odd input bounded: bytes read per expression, nesting of template
// literals in skip_lit, and recursion in targets_at.
constexpr std::size_t EXPR_CAP = 1024;
constexpr unsigned TEMPLATE_DEPTH_CAP = 32;
constexpr unsigned TARGET_DEPTH_CAP = 16;
// Stands for a part whose value the source does not show. Since it contains "${", path_target
// treats it like a hole written in a template.
constexpr std::string_view HOLE = "${...}";

using vesk_core::ascii::is_quote;

// Reads from `start` to the first depth-0 stop byte; `stops` are the bytes
// that end the text at depth 0 besides a closing bracket. The literal skips
// and the walk look at no more than EXPR_CAP bytes, so a site costs a bounded
// read however the rest of the file runs.
std::optional<std::string_view> bounded_read(std::string_view text, std::size_t start, std::string_view stops) {
  if (start >= text.size()) return std::string_view();
  const std::size_t window_end = std::min(text.size(), start + EXPR_CAP);
  // The window starts at 0 so that offsets in it and in the text agree; just its end is limited.
  const std::string_view window = text.substr(0, window_end);
  std::size_t depth = 0;
  for (std::size_t i = start; i < window_end;) {
    const char c = text[i];
    if (is_quote(c)) {
      const std::size_t next = skip_lit(window, i);
      // A literal that reaches the window's end is accepted when the text ends there too.
      // Otherwise the expression was cut short, and none is better than half a path.
      if (next >= window_end) {
        if (window_end == text.size()) return uws::trim(text.substr(start));
        return std::nullopt;
      }
      i = next;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // A closing bracket at depth 0 belongs to the surrounding call or block. In push('/a/' + id)
      // the read stops at the ")" and gives '/a/' + id.
      if (depth == 0) return uws::trim(text.substr(start, i - start));
      --depth;
    } else if (depth == 0 && stops.find(c) != std::string_view::npos) {
      return uws::trim(text.substr(start, i - start));
    }
    ++i;
  }
  if (window_end == text.size()) return uws::trim(text.substr(start));
  return std::nullopt;
}

std::vector<Target> concat(std::vector<Target> a, std::vector<Target> b) {
  a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  return a;
}

}  // namespace

// Gives the inside of a piece that is one literal from end to end. For 'a' + 'b' skip_lit stops
// after the first three bytes, so the piece is refused. Template holes are left in the result as
// written, and an empty literal gives an empty view, not none.
std::optional<std::string_view> whole_literal(std::string_view piece) {
  piece = uws::trim(piece);
  if (piece.size() < 2 || !is_quote(piece.front())) return std::nullopt;
  if (skip_lit(piece, 0) != piece.size() || piece.back() != piece.front()) return std::nullopt;
  if ((static_cast<unsigned char>(piece[1]) & 0xC0) == 0x80) return std::nullopt;
  return piece.substr(1, piece.size() - 2);
}

// Expects a quote at i and returns the offset just past its partner, or the text's size when there
// is none. A single- or double-quoted literal also ends at a line feed, which is not consumed, so
// a stray apostrophe hides no more than the rest of its line. The result is greater than i, which
// the callers' loops rely on.
std::size_t skip_lit(std::string_view text, std::size_t i, unsigned depth) {
  const std::size_t n = text.size();
  if (i + 1 >= n) return n;
  const char q = text[i];
  if (q == '`') {
    std::size_t j = i + 1;
    // At the nesting limit holes are no longer followed and the next unescaped backtick ends the
    // literal, so the recursion stops here.
    if (depth >= TEMPLATE_DEPTH_CAP) {
      while (j < n) {
        if (text[j] == '\\') {
          j += 2;
        } else if (text[j] == '`') {
          return j + 1;
        } else {
          ++j;
        }
      }
      return n;
    }
    while (j < n) {
      const char c = text[j];
      if (c == '\\') {
        // This may step past the end; the loop then stops and the text's size is returned.
        j += 2;
      } else if (c == '`') {
        return j + 1;
      } else if (c == '$' && j + 1 < n && text[j + 1] == '{') {
        // Counts the hole's own brace as 1. In ${f({a:1})} the inner "{" makes it 2, the first "}"
        // takes it back to 1, and the second "}" closes the hole.
        std::size_t count = 1;
        std::size_t k = j + 2;
        bool closed = false;
        while (k < n) {
          const char h = text[k];
          if (is_quote(h)) {
            k = skip_lit(text, k, depth + 1);
            continue;
          }
          if (h == '{') {
            ++count;
          } else if (h == '}') {
            if (count < 2) {
              closed = true;
              break;
            }
            --count;
          }
          ++k;
        }
        if (!closed) return n;
        j = k + 1;
      } else {
        ++j;
      }
    }
    return n;
  }
  for (std::size_t j = i + 1; j < n;) {
    const char c = text[j];
    if (c == '\\') {
      j += 2;
    } else if (c == q) {
      return j + 1;
    } else if (c == '\n') {
      return j;
    } else {
      ++j;
    }
  }
  return n;
}

// Splits at separators outside literals and brackets. There is at least one piece, the whole text
// when no separator is found, and the pieces are not trimmed.
std::vector<std::string_view> split_top(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t depth = 0;
  std::size_t piece = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_quote(c)) {
      const std::size_t next = skip_lit(text, i);
      // Nothing can be split after a literal that runs to the end, so the rest becomes the last
      // piece.
      if (next >= text.size()) break;
      i = next;
      continue;
    }
    // Tested before the brackets, because link_from_expr passes ")" as the separator: at depth 0
    // it must split, deeper down it must close.
    if (c == sep && depth == 0) {
      out.push_back(text.substr(piece, i - piece));
      piece = i + 1;
      ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
    ++i;
  }
  out.push_back(text.substr(std::min(piece, text.size())));
  return out;
}

std::optional<std::string_view> read_expr(std::string_view text, std::size_t start) {
  // For the right side of an assignment or a bare expression, which a line feed ends.
  return bounded_read(text, start, "\n,;");
}

std::optional<std::string_view> first_arg(std::string_view text, std::size_t start) {
  // Line feeds do not stop an argument, so a call spread over several lines is read whole.
  return bounded_read(text, start, ",");
}

// Lists the targets an expression may evaluate to, in source order. The conditional is tried
// before the alternatives because it binds more loosely: a || b ? '/x' : '/y' gives '/x' and '/y',
// and the condition is dropped.
std::vector<Target> targets_at(std::string_view expr, unsigned depth) {
  expr = uws::trim(expr);
  // Past the limit the remaining expression is read as a single link instead of being split
  // further.
  if (depth >= TARGET_DEPTH_CAP) return {link_from_expr(expr)};

  // Conditional: the first "?" and its matching ":".
  {
    std::size_t bracket = 0;
    std::optional<std::size_t> question;
    std::size_t nested = 0;
    for (std::size_t i = 0; i < expr.size();) {
      const char c = expr[i];
      if (is_quote(c)) {
        const std::size_t next = skip_lit(expr, i);
        if (next >= expr.size()) break;
        i = next;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        ++bracket;
      } else if (c == ')' || c == ']' || c == '}') {
        if (bracket > 0) --bracket;
      } else if (bracket == 0 && c == '?') {
        const char next = i + 1 < expr.size() ? expr[i + 1] : '\0';
        if (next == '?') {
          i += 2;
          continue;
        }
        if (next == '.' && !(i + 2 < expr.size() && nav_text::is_ascii_digit(expr[i + 2]))) {
          i += 2;
          continue;
        }
        if (!question) {
          question = i;
        } else {
          // Inner conditionals owe a ":" before the outer one. In a ? b ? '/x' : '/y' : '/z' the
          // first ":" settles the inner "?" and the second splits the outer.
          ++nested;
        }
      } else if (bracket == 0 && c == ':' && question) {
        if (nested > 0) {
          --nested;
        } else {
          return concat(targets_at(expr.substr(*question + 1, i - *question - 1), depth + 1),
                        targets_at(expr.substr(i + 1), depth + 1));
        }
      }
      ++i;
    }
  }

  // Alternatives: "||" and "??" at depth 0.
  {
    std::vector<std::string_view> pieces;
    std::size_t bracket = 0;
    std::size_t piece = 0;
    for (std::size_t i = 0; i < expr.size();) {
      const char c = expr[i];
      if (is_quote(c)) {
        const std::size_t next = skip_lit(expr, i);
        if (next >= expr.size()) break;
        i = next;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        ++bracket;
      } else if (c == ')' || c == ']' || c == '}') {
        if (bracket > 0) --bracket;
      } else if (bracket == 0 && i + 1 < expr.size() &&
                 ((c == '|' && expr[i + 1] == '|') || (c == '?' && expr[i + 1] == '?'))) {
        pieces.push_back(expr.substr(piece, i - piece));
        i += 2;
        piece = i;
        continue;
      }
      ++i;
    }
    if (!pieces.empty()) {
      pieces.push_back(expr.substr(piece));
      std::vector<Target> out;
      for (std::string_view p : pieces) out = concat(std::move(out), targets_at(p, depth + 1));
      return out;
    }
  }
  return {link_from_expr(expr)};
}

// Reads an expression as one link, trying in turn outer parentheses, empty values, a
// concatenation, a literal, an array and an object. What fits none of these is dynamic.
Target link_from_expr(std::string_view expr) {
  std::string_view t = uws::trim(expr);
  while (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    const std::string_view inner = t.substr(1, t.size() - 2);
    // Checks that the outer parentheses are a pair. For (a)+(b) the inside a)+(b splits at its
    // first ")", so they stay; for ((a)) the inside is one piece and they are removed.
    if (split_top(inner, ')').size() != 1) break;
    t = uws::trim(inner);
  }
  // These mean that no link is made, so they are ignored and not counted as dynamic.
  if (t == "null" || t == "false" || t == "undefined") return Target::ignored();
  if (const auto pieces = split_top(t, '+'); pieces.size() >= 2) {
    std::string built;
    for (std::string_view p : pieces) {
      if (auto lit = whole_literal(p)) {
        built.append(*lit);
      } else {
        // With '/user/' + id + '/edit' the text built is "/user/${...}/edit". When the first piece
        // is unknown the text does not start with "/" and path_target calls it dynamic.
        built.append(HOLE);
      }
    }
    return path_target(built);
  }
  if (auto lit = whole_literal(t)) return path_target(*lit);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    std::vector<std::string_view> elems;
    for (std::string_view e : split_top(t.substr(1, t.size() - 2), ',')) {
      e = uws::trim(e);
      if (!e.empty()) elems.push_back(e);
    }
    if (elems.empty()) return Target::dynamic();
    // Without a literal first element there is no known start of the path.
    auto first = whole_literal(elems.front());
    if (!first) return Target::dynamic();
    std::string built(*first);
    for (std::size_t i = 1; i < elems.size(); ++i) {
      // Objects in a link array carry options or parameters and add no segment: ['/user', id, {a:
      // 1}] gives "/user/${...}".
      if (elems[i].starts_with('{')) continue;
      built.push_back('/');
      if (auto lit = whole_literal(elems[i])) {
        built.append(*lit);
      } else {
        built.append(HOLE);
      }
    }
    return path_target(built);
  }
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') {
    for (std::string_view piece : split_top(t.substr(1, t.size() - 2), ',')) {
      const std::size_t colon = piece.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = uws::trim(piece.substr(0, colon));
      while (!key.empty() && (key.front() == '\'' || key.front() == '"')) key.remove_prefix(1);
      while (!key.empty() && (key.back() == '\'' || key.back() == '"')) key.remove_suffix(1);
      // The value is read as one link, so a conditional there comes out dynamic. An object with
      // neither key, such as a route given by name, is dynamic too.
      if (key == "pathname" || key == "path") return link_from_expr(piece.substr(colon + 1));
    }
    return Target::dynamic();
  }
  return Target::dynamic();
}

// Tells a file from a page by an extension of 1 to 16 letters and digits with at least one letter:
// "logo.png" is an asset, "v1.2" is not. Text up to the last "}" is set aside, so the dot in
// "${user.id}" does not count while "${name}.pdf" is still an asset.
bool is_asset_segment(std::string_view segment) {
  std::string_view part = segment;
  const std::size_t brace = segment.rfind('}');
  if (brace != std::string_view::npos) part = segment.substr(brace + 1);
  const std::size_t dot = part.rfind('.');
  if (dot == std::string_view::npos) return false;
  // A leading dot without a hole before it, as in ".config", starts a name and not an extension.
  if (brace == std::string_view::npos && dot == 0) return false;
  const std::string_view ext = part.substr(dot + 1);
  if (ext.empty() || ext.size() > 16) return false;
  bool letter = false;
  for (char c : ext) {
    if (nav_text::is_ascii_alpha(c)) {
      letter = true;
    } else if (!nav_text::is_ascii_digit(c)) {
      return false;
    }
  }
  return letter;
}

// Brings a link text to the form used as key. Fragments, other hosts and texts with a scheme, such
// as "mailto:x", are ignored; an empty or relative text is dynamic because its page cannot be
// told.
Target path_target(std::string_view text) {
  const std::string_view t = uws::trim(text);
  if (t.empty()) return Target::dynamic();
  if (t.starts_with('#') || t.starts_with("//")) return Target::ignored();
  if (const std::size_t k = t.find(':'); k != std::string_view::npos && k > 0 && nav_text::is_ascii_alpha(t[0])) {
    bool scheme = true;
    for (std::size_t i = 0; i < k && scheme; ++i) {
      const char c = t[i];
      scheme = nav_text::is_ascii_alpha(c) || nav_text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    }
    if (scheme) return Target::ignored();
  }
  if (!t.starts_with('/')) return Target::dynamic();

  std::vector<std::string_view> segs;
  // Within braces "/", "?" and "#" belong to an expression. "/a/${x ? 1 : 2}/b?q=1" therefore
  // keeps its hole whole and is cut at the last "?", giving "/a/${...}/b".
  std::size_t depth = 0;
  std::size_t seg = 0;
  std::size_t end = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
    } else if (depth == 0 && (c == '#' || c == '?')) {
      end = i;
      break;
    } else if (depth == 0 && c == '/') {
      segs.push_back(t.substr(seg, i - seg));
      seg = i + 1;
    }
  }
  segs.push_back(t.substr(seg, end - std::min(seg, end)));

  std::vector<std::string_view> kept;
  // Empty and dot segments are resolved, so "/a/../b/./c/" becomes "/b/c"; a ".." at the root has
  // nothing to remove.
  for (std::string_view s : segs) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(s);
  }
  if (!kept.empty() && is_asset_segment(kept.back())) return Target::ignored();
  std::string out;
  for (std::string_view s : kept) {
    out.push_back('/');
    if (s.find("${") != std::string_view::npos || s.find("{{") != std::string_view::npos) {
      // A hole replaces its whole segment, so "/u/x-${id}" and '/u/' + id share the key
      // "/u/${...}".
      out.append(HOLE);
    } else {
      out.append(s);
    }
  }
  if (out.empty()) out = "/";
  return Target::of_path(std::move(out));
}

// Offsets are gathered in ascending order, as the binary search in site needs, and positions
// passed to site must refer to this same text.
Emitter::Emitter(std::string_view text, vesk_core::NodeId module) : module_(module) {
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    newlines_.push_back(i);
}

// Records one place in the source with its possible targets. The first site to give a key keeps
// it: later ones add neither a reference nor a count.
void Emitter::site(const std::vector<Target>& targets, bool is_href, bool origin, std::size_t pos) {
  const auto below =
      static_cast<std::uint64_t>(std::lower_bound(newlines_.begin(), newlines_.end(), pos) - newlines_.begin());
  const std::uint32_t line = vesk_code_domain::clamp_line(below);
  bool has_path = false;
  bool has_dynamic = false;
  for (const Target& t : targets) {
    if (t.kind == Target::Kind::Dynamic) {
      has_dynamic = true;
      continue;
    }
    if (t.kind != Target::Kind::Path) continue;
    has_path = true;
    // The prefix keeps the two kinds apart, so a path reached by a router call and by an href
    // gives two references.
    std::string key = is_href ? "href:" + t.path : t.path;
    if (!seen_.insert(key).second) continue;
    if (is_href) {
      ++out_.href;
    } else {
      ++out_.router;
      if (origin) ++out_.origin;
    }
    out_.refs.push_back(vesk_code_domain::UnresolvedRef{module_, module_,
                                                        vesk_code_domain::call_qualifier::Bare{std::move(key)},
                                                        vesk_core::edge_category::NAVIGATES_TO, line});
  }
  // Counted at most once per site, and not when a path was found, even one seen before.
  if (has_dynamic && !has_path) ++out_.dynamic_skipped;
}

// Moves the result out, so the emitter is spent afterwards; the && makes callers say so with
// std::move.
NavLinkOut Emitter::finish() && { return std::move(out_); }

}  // namespace vesk_code_extractors::nav_links
