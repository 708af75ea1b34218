/*
 * Builds path templates in two parallel forms: `text`, where each unknown part is the HOLE marker,
 * and `written`, where it is `${expression}`. Builder collects literals, constants and holes, and
 * take or take_constant hands out the result only if enough of it is known. read_format feeds a
 * Builder from a format string, asking a callback for each argument. The remaining functions
 * decide which constants may appear in a path, and tie the holes of a finished route to their
 * expressions.
 */
#include "vesk/code_domain/path_template.h"

#include <algorithm>

#include "vesk/code_domain/secret_names.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/ascii.h"

namespace vesk_code_domain::path_template {

namespace {

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

// printf flags, width and precision before a conversion letter.
bool printf_modifier(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '.' || c == '*' || is_digit(c);
}

// "{...}" content from `open` (at the '{'): the position of its '}', or npos.
std::size_t hole_end(std::string_view f, std::size_t open) {
  const std::size_t close = f.find('}', open + 1);
  if (close == std::string_view::npos) return close;
  // A brace hole holds no other brace (nested width specs are not read).
  return f.substr(open + 1, close - open - 1).find('{') == std::string_view::npos ? close : std::string_view::npos;
}

// Empty text is not a number, so that `{}` reaches the next-argument branch of read_format.
bool all_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!is_digit(c)) return false;
  return true;
}

std::size_t to_index(std::string_view digits) {
  std::size_t n = 0;
  for (char c : digits) {
    // Stopping early keeps a long digit run from overflowing: "99999" returns 9999, still far past
    // any real argument.
    if (n > 1000) return n;  // no call has that many arguments
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

// Sets the literal flag even for an empty part; take depends on that flag.
void Builder::literal(std::string_view part) {
  t_.text.append(part);
  t_.written.append(part);
  t_.literal = true;
}

void Builder::constant(std::string_view value) {
  literal(value);
  t_.folded = true;
}

// Keys and expressions grow together, one of each per hole, so the same index in both lists means
// the same hole.
void Builder::hole(std::string_view expression, std::string_view key) {
  t_.text.append(HOLE);
  t_.written.append("${").append(expression).append("}");
  t_.keys.emplace_back(key);
  t_.exprs.emplace_back(expression);
}

void Builder::append(const PathTemplate& inner) {
  t_.text.append(inner.text);
  t_.written.append(inner.written);
  t_.keys.insert(t_.keys.end(), inner.keys.begin(), inner.keys.end());
  t_.exprs.insert(t_.exprs.end(), inner.exprs.begin(), inner.exprs.end());
  t_.literal = t_.literal || inner.literal;
  t_.folded = t_.folded || inner.folded;
}

void Builder::value_of(std::string_view name, const PathTemplate& value) {
  // A value that is only one unkeyed hole says nothing more than its name does, so the hole is
  // written with `name` instead of the inner expression.
  if (value.text == HOLE && value.holes() == 1 && value.keys.front().empty() && !value.literal) return hole(name);
  append(value);
}

// `name` is what the secret check sees; `expr` is what the hole shows if the value is refused.
void Builder::admitted(std::string_view name, std::string_view value, std::string_view expr) {
  if (auto v = admit_constant(name, value)) constant(*v);
  else hole(expr);
}

void Builder::constant_read(std::string_view name, std::string_view expr, const PathTemplate* value) {
  if (!value) return hole(expr);
  // Plain text that is not yet folded must pass admit_constant first. Folded values and values
  // with holes are taken over by value_of without that check.
  if (!value->folded && value->holes() == 0) return admitted(name, value->text, expr);
  value_of(expr, *value);
}

bool Builder::ends_with_slash() const { return !t_.text.empty() && t_.text.back() == '/'; }

void Builder::drop_trailing_slash() {
  while (ends_with_slash()) {
    t_.text.pop_back();
    t_.written.pop_back();
  }
}

// Joins with exactly one slash: "/api/" and "/users" give "/api/users". An empty side adds no
// slash, and an empty piece leaves a trailing slash in place.
void Builder::join(const PathTemplate& piece) {
  if (t_.text.empty()) {
    append(piece);
    return;
  }
  if (piece.text.empty()) return;
  drop_trailing_slash();
  PathTemplate rest = piece;
  std::size_t lead = 0;
  while (lead < rest.text.size() && rest.text[lead] == '/') ++lead;
  rest.text.erase(0, lead);
  rest.written.erase(0, lead);
  t_.text.push_back('/');
  t_.written.push_back('/');
  append(rest);
  // The slash counts as literal text, so even two bare holes joined together pass take.
  t_.literal = true;
}

void Builder::join_literal(std::string_view piece) {
  Builder one;
  one.literal(piece);
  join(one.t_);
}

// Moves the template out, so the builder should not be used afterwards.
std::optional<PathTemplate> Builder::take() {
  if (!t_.literal) return std::nullopt;
  return std::move(t_);
}

std::optional<PathTemplate> Builder::take_constant() {
  // all_of is true for an empty list, hence the separate test that there are keys. A template of
  // holes alone passes only if each one has a key.
  const bool keyed = !t_.keys.empty() && std::all_of(t_.keys.begin(), t_.keys.end(), [](const std::string& k) {
    return !k.empty();
  });
  if (!t_.literal && !keyed) return std::nullopt;
  return std::move(t_);
}

// Literal characters gather in `run` and are flushed before each argument, which keeps the pieces
// in order. On false, `out` may already hold the first pieces; append_format avoids that with a
// builder of its own.
bool read_format(std::string_view f, FormatStyle style, Builder& out, const FormatArg& arg) {
  std::string run;
  std::size_t next = 0;
  const auto flush = [&] {
    if (!run.empty()) out.literal(run);
    run.clear();
  };
  for (std::size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (style == FormatStyle::Printf) {
      if (c != '%') {
        run.push_back(c);
        ++i;
        continue;
      }
      if (i + 1 < f.size() && f[i + 1] == '%') {
        run.push_back('%');
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      while (j < f.size() && printf_modifier(f[j])) ++j;
      // For `%-8.2f` the loop skips "-8.2" and stops at "f". A "%" with no letter after its
      // modifiers fails the whole format.
      if (j >= f.size() || !is_alpha(f[j])) return false;
      flush();
      if (!arg(next++, {}, out)) return false;
      i = j + 1;
      continue;
    }
    // A doubled brace is one literal brace, so `{{id}}` reads as the text {id}.
    if ((c == '{' || c == '}') && i + 1 < f.size() && f[i + 1] == c) {
      run.push_back(c);
      i += 2;
      continue;
    }
    if (c == '}') return false;
    if (c != '{') {
      run.push_back(c);
      ++i;
      continue;
    }
    const std::size_t close = hole_end(f, i);
    if (close == std::string_view::npos) return false;
    std::string_view inside = f.substr(i + 1, close - i - 1);
    // The argument's name or index ends at a format spec or conversion.
    const std::size_t cut = inside.find_first_of(style == FormatStyle::Indexed ? ",:" : ":!");
    // `{0:N2}` is cut to 0 and `{user!r}` to user.
    if (cut != std::string_view::npos) inside = inside.substr(0, cut);
    flush();
    bool ok;
    if (all_digits(inside)) {
      ok = arg(to_index(inside), {}, out);
    } else if (style == FormatStyle::Braces && inside.empty()) {
      // Only empty braces advance the counter; an explicit index such as `{2}` leaves it alone.
      ok = arg(next++, {}, out);
    } else if (style == FormatStyle::Braces) {
      ok = arg(0, inside, out);
    } else {
      ok = false;
    }
    if (!ok) return false;
    i = close + 1;
  }
  flush();
  return true;
}

bool append_format(std::string_view format, FormatStyle style, Builder& out, const FormatArg& arg) {
  Builder inner;
  if (!read_format(format, style, inner, arg)) return false;
  out.append(inner.view());
  return true;
}

std::string joined_text(std::string_view text) {
  std::string out(text);
  // Only text that starts with a hole and goes on after it can need a slash: HOLE followed by
  // "users" becomes HOLE, "/", "users".
  if (!text.starts_with(HOLE) || text.size() == HOLE.size()) return out;
  const char next = text[HOLE.size()];
  if (next != '/' && next != '?' && next != '#' && !text.substr(HOLE.size()).starts_with("${"))
    out.insert(HOLE.size(), "/");
  return out;
}

// Refuses values with a secret-like name, empty ones, those over 512 bytes, and those with an
// interpolation marker or a line break. The caller then shows a hole instead.
std::optional<std::string> admit_constant(std::string_view name, std::string_view value) {
  if (is_secret_name(name)) return std::nullopt;
  if (value.empty() || value.size() > 512) return std::nullopt;
  if (value.find("${") != std::string_view::npos || value.find("#{") != std::string_view::npos) return std::nullopt;
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  // What stays is text of the analysed code: redacted as any such text.
  return snapshots::redact_untrusted(value).text;
}

// The nth expression belongs to the nth HOLE in `qname`, so nullopt is returned unless the marker
// count and both list sizes agree.
std::optional<nav_fact::PathHoles> route_holes(std::string_view qname, const std::vector<std::string>& exprs,
                                               const std::vector<std::string>& keys) {
  if (exprs.empty() || keys.size() != exprs.size()) return std::nullopt;
  std::size_t count = 0;
  for (std::size_t at = qname.find(HOLE); at != std::string_view::npos; at = qname.find(HOLE, at + HOLE.size()))
    ++count;
  if (count != exprs.size()) return std::nullopt;
  return nav_fact::PathHoles{exprs, keys};
}

std::string route_identity(std::string_view qname, const std::optional<nav_fact::PathHoles>& holes) {
  std::string out(qname);
  if (!holes) return out;
  for (const std::string& e : holes->written) {
    // The separator keeps neighbouring expressions apart: "a", "bc" and "ab", "c" give different
    // identities for the same `qname`.
    out.push_back('\x1f');
    out.append(e);
  }
  return out;
}

}  // namespace vesk_code_domain::path_template
