// Text readers of wrapper call sites. Every scan here moves forward only and
// is bounded by a fixed window, so a generated file with thousands of calls
// stays linear.
#include "outside/wrapper_sites.h"

#include <algorithm>
#include <array>

#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/messaging/queue_topic.h"
#include "vesk/core/ascii.h"

namespace vesk_engine::outside::wrappers {

namespace {

// Bytes read after an opening parenthesis; a call whose closer lies further on counts as unclosed.
constexpr std::size_t ARG_WINDOW = 2048;
constexpr std::size_t TYPE_ARG_WINDOW = 256;
// Each verb has its own allowance, and calls without a verb share slot 0.
constexpr std::size_t HITS_PER_SLOT = 32;
// Member names of this many bytes or more are not compared with the verbs.
constexpr std::size_t MAX_MEMBER = 16;
// The order fixes the slot numbers: a verb's slot is its index here plus one.
constexpr std::array<std::string_view, 7> VERBS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_quote;
using vesk_core::ascii::is_html_space;
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The verb slot (1..7) a member name stands for, ignoring ASCII case; 0 when none.
std::size_t verb_slot(std::string_view member) {
  // Lengths are compared first, so "get" gives slot 1 while "gets" gives 0.
  for (std::size_t i = 0; i < VERBS.size(); ++i) {
    if (member.size() != VERBS[i].size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < member.size() && same; ++j) same = ascii_upper(member[j]) == VERBS[i][j];
    if (same) return i + 1;
  }
  return 0;
}

// Past a type argument list opening at `at`, or none when it is no plain one.
std::optional<std::size_t> skip_type_args(std::string_view t, std::size_t at) {
  // Holds the open brackets so that each closer must match the latest opener. For `<A[B]>(` read
  // from offset 0, the `]` closes the `[`, the `>` empties the stack, and the result is 6, the
  // offset of the parenthesis.
  std::string stack;
  const std::size_t end = std::min(t.size(), at + TYPE_ARG_WINDOW);
  for (std::size_t i = at; i < end; ++i) {
    const char c = t[i];
    if (c == '<' || c == '[') {
      stack.push_back(c);
    } else if (c == '>' || c == ']') {
      if (stack.empty() || stack.back() != (c == '>' ? '<' : '[')) return std::nullopt;
      stack.pop_back();
      if (stack.empty()) return i + 1;
    } else if (c == '\n' || c == '\r' || c == '(' || c == ')' || c == ';' || c == '=' ||
               static_cast<unsigned char>(c) >= 0x80) {
      // These characters end the attempt, which keeps a comparison such as `a < b;` from being
      // read as a type argument list.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string_view trim_left(std::string_view t) { return vesk_code_domain::unicode_ws::trim_start(t); }

}  // namespace

// Finds calls of a name in text order. With `receiver` the name must be followed by a dot and a
// verb, as in `api.get(`; otherwise by the call itself. Comments and definitions are not told
// apart here; read_hit and live_call_args do that.
std::vector<Hit> call_hits(std::string_view text, std::string_view name, bool receiver) {
  std::vector<Hit> out;
  if (name.empty()) return out;
  const std::string needle = receiver ? std::string(name) + "." : std::string(name);
  std::array<std::size_t, VERBS.size() + 1> per_slot{};
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) break;
    // Moves on before the checks, so each `continue` below still makes progress.
    from = at + needle.size();
    // The match is the tail of a longer word, as `load` is in `reload(`.
    if (at > 0 && is_js_word(text[at - 1])) continue;
    std::size_t p = at + needle.size();
    std::size_t slot = 0;
    if (receiver) {
      std::size_t e = p;
      while (e < text.size() && is_js_word(text[e]) && e - p <= MAX_MEMBER) ++e;
      // The scan above stops soon after the limit, so a very long word costs little. A member that
      // is no verb gives slot 0 and is skipped.
      if (e - p >= MAX_MEMBER || (slot = verb_slot(text.substr(p, e - p))) == 0) continue;
      p = e;
    }
    // Type arguments may stand before the parenthesis, as in `get<User>(`.
    if (p < text.size() && (text[p] == '<' || text[p] == '[')) {
      const auto past = skip_type_args(text, p);
      if (!past) continue;
      p = *past;
    }
    // Also rejects longer names: for `load`, the text `loader(` has an "e" where the parenthesis
    // must be.
    if (p >= text.size() || text[p] != '(') continue;
    // Skips rather than stops, because a full slot must not hide later calls of another verb.
    if (per_slot[slot] >= HITS_PER_SLOT) continue;
    ++per_slot[slot];
    out.push_back(Hit{slot ? std::optional<std::string>(std::string(VERBS[slot - 1])) : std::nullopt, at, p});
  }
  return out;
}

// Reads from just past an opening bracket to its closer. For `f(a, (b))` with start 2, the inner
// pair takes the depth to 2 and back, and the last parenthesis brings it to 0: the region is `a,
// (b)` and close_at is 8. Brackets are only counted, not matched by kind, and those inside quotes
// are ignored.
ArgRegion arg_region(std::string_view text, std::size_t start) {
  if (start > text.size()) start = text.size();
  const std::string_view window = text.substr(start, ARG_WINDOW);
  int depth = 1;
  char in_string = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const char c = window[i];
    if (in_string) {
      // Steps over the escaped character, so that `\"` does not end the string.
      if (c == '\\') ++i;
      else if (c == in_string) in_string = 0;
    } else if (is_quote(c)) {
      in_string = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return ArgRegion{window.substr(0, i), true, start + i};
    }
  }
  // No closer in the window: the region is the clipped text, and close_at is a filler that must
  // not be used unless closed is set.
  return ArgRegion{vesk_code_extractors::queue_topic::clip(text.substr(start), ARG_WINDOW), false, 0};
}

// Splits at commas outside quotes and brackets, so `a, f(b, c)` gives "a" and " f(b, c)". Pieces
// are untrimmed views into the region. There is at least one piece even for an empty region, which
// callers counting arguments must allow for.
std::vector<std::string_view> split_args(std::string_view region) {
  std::vector<std::string_view> out;
  int depth = 0;
  char in_string = 0;
  std::size_t piece = 0;
  for (std::size_t i = 0; i < region.size(); ++i) {
    const char c = region[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == in_string) in_string = 0;
    } else if (is_quote(c)) {
      in_string = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(region.substr(piece, i - piece));
      piece = i + 1;
    }
  }
  out.push_back(region.substr(std::min(piece, region.size())));
  return out;
}

// Reads an argument that is wholly one literal, and gives its inner text with the quote character,
// or with ':' for a symbol. So `method="POST"` gives POST with a double quote, and `:users` gives
// users with a colon. Escapes stay as written.
std::optional<std::pair<std::string_view, char>> literal(std::string_view arg) {
  std::string_view t = vesk_code_domain::unicode_ws::trim(arg);
  if (t.empty()) return std::nullopt;
  // A keyword argument reads as its value.
  if (is_js_word(t[0]) && !(t[0] >= '0' && t[0] <= '9')) {
    std::size_t e = 0;
    while (e < t.size() && is_js_word(t[e])) ++e;
    std::size_t k = e;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
    if (k < t.size()) {
      const char sep = t[k];
      const char next = k + 1 < t.size() ? t[k + 1] : '\0';
      // The second character rules out `::`, `==` and `=>`, which do not set a keyword argument.
      if ((sep == ':' && next != ':') || (sep == '=' && next != '=' && next != '>')) {
        t = trim_left(t.substr(k + 1));
        if (t.empty()) return std::nullopt;
      }
    }
  }
  if (t.size() >= 2 && t[0] == ':') {
    bool all = true;
    for (char c : t.substr(1)) all = all && is_js_word(c);
    if (all) return std::pair{t.substr(1), ':'};
  }
  // Drops a single string prefix, as in `f"..."` or `@"..."`. It does not apply before a backtick.
  if (t.size() >= 2 && std::string_view("$@BFRUbfru").find(t[0]) != std::string_view::npos &&
      (t[1] == '\'' || t[1] == '"'))
    t.remove_prefix(1);
  if (t.empty() || !is_quote(t[0])) return std::nullopt;
  const char q = t[0];
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == q) {
      // Text after the closing quote means an expression such as `"a" + b`, whose value is not the
      // literal alone.
      if (i + 1 != t.size()) return std::nullopt;
      return std::pair{t.substr(1, i - 1), q};
    }
  }
  return std::nullopt;
}

// Looks for a top-level colon that comes before the first quote, as in `x: number`. In `{a: 1}`
// the colon is inside braces and does not count.
bool typed_params(std::string_view region) {
  int depth = 0;
  for (std::size_t i = 0; i < region.size(); ++i) {
    const char c = region[i];
    if (is_quote(c)) return false;
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '>' || c == ']' || c == '}') {
      --depth;
    } else if (c == ':') {
      if (i + 1 < region.size() && region[i + 1] == ':') {
        // Steps over both colons of a `::` path, which is no type annotation.
        ++i;
      } else if (depth == 0) {
        return true;
      }
    }
  }
  return false;
}

// Tells a definition from a call by the word before the name and by what follows the closing
// parenthesis.
bool is_definition(std::string_view prefix, std::string_view region, std::string_view after) {
  std::string_view p = prefix;
  while (!p.empty() && is_html_space(p.back())) p.remove_suffix(1);
  std::size_t s = p.size();
  while (s > 0 && is_js_word(p[s - 1])) --s;
  const std::string_view word = p.substr(s);
  if (word == "fn" || word == "def" || word == "fun" || word == "func" || word == "function") return true;
  const std::string_view a = trim_left(after);
  // In `ok ? load(x) : y` a colon also follows the call, so it counts only when the parameters are
  // typed, as in `load(x: number): User`.
  if (a.starts_with(':')) return typed_params(region);
  // A brace may open a function body or a block passed to a call. `load(name) {` reads as a
  // definition, while `load("x") {` has a quoted argument and no types, and reads as a call.
  if (a.starts_with('{'))
    return typed_params(region) || region.find_first_of("\"'`") == std::string_view::npos;
  return false;
}

// Judges a call by the text before it on its line. A line that begins with `*` is taken as the
// inside of a block comment opened further up.
bool is_commented(std::string_view prefix) {
  const std::string_view lead = trim_left(prefix);
  for (std::string_view m : {"//", "#", "*", "--", "/*"})
    if (lead.starts_with(m)) return true;
  char in_string = 0;
  bool in_block = false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    const char next = i + 1 < prefix.size() ? prefix[i + 1] : '\0';
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == in_string) in_string = 0;
    } else if (in_block) {
      if (c == '*' && next == '/') {
        in_block = false;
        ++i;
      }
    } else if (is_quote(c)) {
      in_string = c;
    } else if (c == '/' && next == '/') {
      return true;
    } else if (c == '/' && next == '*') {
      in_block = true;
      ++i;
    } else if (c == '#' && (i == 0 || is_html_space(prefix[i - 1])) && (i + 1 == prefix.size() || is_html_space(next))) {
      // A hash counts only at the start or after white space, and with white space or the call
      // itself next, so `a#b` is no comment.
      return true;
    }
  }
  return in_block;
}

namespace {

// The line text before `at` and the call's argument region with the text
// after its closer (empty when it never closes).
struct SiteText {
  std::string_view prefix;
  ArgRegion region;
  std::string_view after;
};

// Gathers what is_definition and is_commented need. The views point into the text, and `after`
// runs to its end rather than to the end of the line, so a brace on the next line is still seen.
SiteText site_text(std::string_view text, const Hit& h) {
  const std::size_t at = std::min(h.name_at, text.size());
  const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  SiteText s{text.substr(line_start, at - line_start), arg_region(text, h.paren_at + 1), {}};
  if (s.region.closed) s.after = text.substr(s.region.close_at + 1);
  return s;
}

std::string ascii_upper_text(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// The literal of argument `index`, or none (absent index, no such argument,
// no literal).
std::optional<std::pair<std::string_view, char>> literal_at(const std::vector<std::string_view>& args,
                                                            std::optional<std::uint64_t> index) {
  if (!index || *index >= args.size()) return std::nullopt;
  return literal(args[*index]);
}

// Each "${...}" (nested braces counted) as the placeholder; none when one
// never closes.
std::optional<std::string> placeholders(std::string_view t) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t open = t.find("${", i);
    if (open == std::string_view::npos) break;
    out += t.substr(i, open - i);
    int depth = 1;
    std::size_t j = open + 2;
    // Counts nested braces, and leaves j one past the closing one. In `/u/${f({})}/x` the inner
    // pair takes the depth to 2 and back to 1, so the whole expression becomes a single
    // placeholder.
    for (; j < t.size() && depth > 0; ++j) {
      if (t[j] == '{') ++depth;
      else if (t[j] == '}') --depth;
    }
    if (depth > 0) return std::nullopt;
    out += "${\u2026}";
    i = j;
  }
  out += t.substr(std::min(i, t.size()));
  return out;
}

bool blank_only(std::string_view t) { return vesk_code_domain::unicode_ws::trim(t).empty(); }

bool is_verb(std::string_view method) {
  return std::find(VERBS.begin(), VERBS.end(), method) != VERBS.end();
}

// Whether the call's arguments stop before argument `index`: `apiCall('/x')`
// leaves the second out (and `apiCall()` the first).
bool leaves_out(const std::vector<std::string_view>& args, std::optional<std::uint64_t> index) {
  if (!index) return false;
  if (*index >= args.size()) return true;
  // An empty argument list still splits into one blank piece, so `apiCall()` has size 1 and needs
  // this check for index 0.
  return args.size() == 1 && blank_only(args.front());
}

// Takes the method from the first source that has one: the verb in the call, the declared method,
// the default when the argument is left out, and last the literal argument. Then it reads and
// normalises the path.
Read read_http(const Hit& hit, const std::vector<std::string_view>& args,
               const vesk_code_domain::vesk_config::WrapperDecl& decl,
               const std::optional<std::string>& default_method) {
  std::string method;
  if (hit.verb) {
    method = *hit.verb;
  } else if (decl.method) {
    method = ascii_upper_text(*decl.method);
  } else if (default_method && leaves_out(args, decl.method_arg)) {
    // Used only when the argument is absent. One that is present but not a literal gives
    // NonLiteral below, since its value is not known.
    method = *default_method;
  } else {
    const auto lit = literal_at(args, decl.method_arg);
    if (!lit) return read::NonLiteral{};
    method = ascii_upper_text(lit->first);
    if (method != "GET" && method != "PUT" && method != "POST" && method != "HEAD" && method != "PATCH" &&
        method != "DELETE" && method != "OPTIONS")
      return read::Invalid{};
  }
  std::optional<std::uint64_t> path_arg = decl.path_arg;
  // A receiver wrapper that declares no path position takes the first argument. Without a receiver
  // the missing position leads to NonLiteral.
  if (!path_arg && decl.receiver) path_arg = 0;
  const auto lit = literal_at(args, path_arg);
  // A symbol such as `:users` is a literal but cannot be a path.
  if (!lit || lit->second == ':') return read::NonLiteral{};
  const std::string_view written = lit->first;
  if (blank_only(written) || written.find_first_of("\r\n") != std::string_view::npos) return read::Invalid{};
  std::string input(written);
  std::optional<std::string> templ;
  // Interpolations become placeholders before the path is normalised, and the text as written is
  // kept beside it. An unclosed `${` makes the path Invalid.
  if (written.find("${") != std::string_view::npos) {
    auto filled = placeholders(written);
    if (!filled) return read::Invalid{};
    input = std::move(*filled);
    templ = std::string(written);
  }
  const auto normal = vesk_code_domain::endpoint::normalise_client_path(input);
  std::string path = vesk_code_domain::endpoint::canonical_http_path(normal.path);
  std::optional<std::string> raw;
  // The input is kept only when normalising changed it; it then holds the placeholders, not the
  // original expressions.
  if (normal.changed || path != normal.path) raw = input;
  return read::Http{std::move(method), std::move(path), std::move(raw), std::move(templ)};
}

// An entity name: 1 to 128 bytes, no white space, control character or "/".
bool entity_name_ok(std::string_view t) {
  if (t.empty() || t.size() > 128 || t.find('/') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // These control characters take two bytes in UTF-8, so the single-byte test above cannot see
    // them.
    if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(t[i + 1]) <= 0x9F)
      return false;  // U+0080..U+009F
    if (vesk_code_domain::unicode_ws::ws_len_at(t, i) > 0) return false;
  }
  return true;
}

}  // namespace

// Reads one hit according to the wrapper's declared kind. None means the hit is a definition and
// no call site at all; a call that cannot be used still gives a result saying why.
std::optional<Read> read_hit(std::string_view text, const Hit& hit,
                             const vesk_code_domain::vesk_config::WrapperDecl& decl,
                             const std::optional<std::string>& default_method) {
  const SiteText s = site_text(text, hit);
  // Checked before comments, so a commented-out definition such as `// func load(name string)`
  // gives none rather than Commented.
  if (is_definition(s.prefix, s.region.region, s.after)) return std::nullopt;
  if (is_commented(s.prefix)) return read::Commented{};
  const std::vector<std::string_view> args = split_args(s.region.region);
  if (decl.kind == "http") return read_http(hit, args, decl, default_method);
  if (decl.kind == "queue_producer" || decl.kind == "queue_consumer") {
    const auto lit = literal_at(args, decl.topic_arg);
    // A brace marks interpolated text, as in `f"orders-{id}"`, so the topic is not fixed by the
    // literal.
    if (!lit || lit->first.find('{') != std::string_view::npos) return read::NonLiteral{};
    auto folded = vesk_code_extractors::queue_topic::fold_topic(lit->first);
    if (!folded || folded->first.empty()) return read::Invalid{};
    return read::Topic{std::move(folded->first)};
  }
  if (decl.kind == "data_entity") {
    const auto lit = literal_at(args, decl.name_arg);
    if (!lit || lit->first.find('{') != std::string_view::npos) return read::NonLiteral{};
    if (!entity_name_ok(lit->first)) return read::Invalid{};
    return read::Entity{std::string(lit->first)};
  }
  // A kind none of the branches above knows.
  return read::NonLiteral{};
}

namespace {

// The default a parameter's text gives (`method = 'get'`, `method: str =
// "GET"`): the text after its top-level `=`, none without one.
std::optional<std::string_view> default_of(std::string_view parameter) {
  int depth = 0;
  char in_string = 0;
  for (std::size_t i = 0; i < parameter.size(); ++i) {
    const char c = parameter[i];
    const char next = i + 1 < parameter.size() ? parameter[i + 1] : '\0';
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == in_string) in_string = 0;
    } else if (is_quote(c)) {
      in_string = c;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || c == '>') {
      --depth;
    } else if (c == '=' && depth == 0 && next != '=' && next != '>') {
      // The tests on the next character pass over `==` and `=>`. For `method: str = "GET"` this
      // returns the quoted text with its leading blank.
      return parameter.substr(i + 1);
    }
  }
  return std::nullopt;
}

// Past the word `word` at `at` and the blanks after it, when it stands there.
std::size_t past_word(std::string_view t, std::size_t at, std::string_view word) {
  // Returns `at` unchanged when the word is missing or is only the start of a longer one, as
  // `async` is in `asyncCall`. A caller can compare the two offsets to learn whether it stood
  // there.
  if (t.substr(at, word.size()) != word || (at + word.size() < t.size() && is_js_word(t[at + word.size()])))
    return at;
  at += word.size();
  while (at < t.size() && is_html_space(t[at])) ++at;
  return at;
}

}  // namespace

// Gives one element for each definition of the name it recognises, in text order, so an empty
// result differs from a definition without a usable default. With index 1, `function apiCall(path,
// method = 'get') {` gives "GET".
std::vector<std::optional<std::string>> parameter_defaults(std::string_view text, std::string_view name,
                                                           std::uint64_t index) {
  std::vector<std::optional<std::string>> out;
  if (name.empty()) return out;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(name, from);
    if (at == std::string_view::npos) break;
    from = at + name.size();
    // The name must stand as a whole word, with no word character on either side.
    if ((at > 0 && is_js_word(text[at - 1])) || (from < text.size() && is_js_word(text[from]))) continue;
    std::size_t p = from;
    if (p < text.size() && text[p] == '<') {
      const auto past = skip_type_args(text, p);
      if (!past) continue;
      p = *past;
    }
    bool given = false;  // a function given to the name: its parameters follow `=`
    if (p >= text.size() || text[p] != '(') {
      while (p < text.size() && is_html_space(text[p])) ++p;
      // Only a plain assignment goes on, as in `const apiCall = async (path) => ...`; a comparison
      // or an arrow does not.
      if (p + 1 >= text.size() || text[p] != '=' || text[p + 1] == '=' || text[p + 1] == '>') continue;
      for (++p; p < text.size() && is_html_space(text[p]);) ++p;
      p = past_word(text, p, "async");
      // A function expression may carry its own name, which the lines below skip to reach the
      // parameters.
      if (const std::size_t f = past_word(text, p, "function"); f != p) {
        p = f;
        while (p < text.size() && is_js_word(text[p])) ++p;
        while (p < text.size() && is_html_space(text[p])) ++p;
      }
      if (p >= text.size() || text[p] != '(') continue;
      given = true;
    }
    const ArgRegion region = arg_region(text, p + 1);
    // What follows the closer decides whether this is a definition, so an unclosed list cannot be
    // judged.
    if (!region.closed) continue;
    const std::string_view after = trim_left(text.substr(region.close_at + 1));
    if (given) {
      // An arrow function's parameters are followed by `=>` (or a return type).
      if (!(after.starts_with("=>") || after.starts_with(':') || after.starts_with('{'))) continue;
    } else {
      const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
      const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
      const std::string_view prefix = text.substr(line_start, at - line_start);
      // The brace test stands beside is_definition because an untyped method `apiCall(path, method
      // = 'get') {` has a quote in its parameters, which is_definition takes as the sign of a
      // call.
      if (!is_definition(prefix, region.region, after) && !after.starts_with('{')) continue;
    }
    const std::vector<std::string_view> parameters = split_args(region.region);
    std::optional<std::string> method;
    if (index < parameters.size())
      if (const auto value = default_of(parameters[index]))
        if (const auto lit = literal(*value); lit && lit->second != ':')
          if (std::string m = ascii_upper_text(lit->first); is_verb(m)) method = std::move(m);
    // Added even when empty: the parameter is missing, or its default is absent, not a plain
    // literal or no known verb.
    out.push_back(std::move(method));
  }
  return out;
}

// Gives the name offset and split arguments of each hit that is neither a definition nor commented
// out. The arguments are views, so the text must outlive them.
std::vector<std::pair<std::size_t, std::vector<std::string_view>>> live_call_args(std::string_view text,
                                                                                 const std::vector<Hit>& hits) {
  std::vector<std::pair<std::size_t, std::vector<std::string_view>>> out;
  for (const Hit& h : hits) {
    if (h.paren_at >= text.size()) continue;
    const SiteText st = site_text(text, h);
    if (is_definition(st.prefix, st.region.region, st.after) || is_commented(st.prefix)) continue;
    const ArgRegion& r = st.region;
    // An unclosed call is kept as well, with arguments from the clipped text, so its last one may
    // be cut short.
    out.emplace_back(h.name_at, split_args(r.region));
  }
  return out;
}

}  // namespace vesk_engine::outside::wrappers
