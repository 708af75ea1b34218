// Class declarations of PHP, Scala, C# and Dart with their decorations and
// headers, and the role rules of those languages and of Ruby.
#include <algorithm>
#include <unordered_map>

#include "services_internal.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::services {

namespace ws = vesk_code_domain::unicode_ws;
namespace uc = vesk_code_domain::unicode_case;

namespace {

using vesk_core::ascii::is_html_space;
using vesk_core::ascii::is_word;

// Past a quoted string starting at `p`: a backslash skips a byte; the string
// ends after the same quote or at a line feed (not consumed).
std::size_t skip_string(std::string_view s, std::size_t p) {
  const char q = s[p];
  // The backslash step covers a line feed too, so an escaped line end keeps the string open into
  // the next line.
  std::size_t i = p + 1;
  while (i < s.size() && s[i] != q && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
  if (i < s.size() && s[i] == q) return i + 1;
  // A backslash as the last byte pushes i to one past the size, and the min brings it back. For
  // the three bytes `"a\` i goes 1, 2, 4 and the result is 3, so callers can use it as an offset.
  return std::min(i, s.size());
}

// The last non-empty segment of a name separated by '.' or '\' characters.
std::string last_dotted_segment(std::string_view s) {
  std::string_view out;
  std::size_t start = 0;
  // The loop runs one step past the last byte so that the final segment is closed like the others.
  // Empty segments leave the previous one in place: `A.B.` gives `B`, and a text of separators
  // alone gives an empty string.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.' || s[i] == '\\') {
      if (i > start) out = s.substr(start, i - start);
      start = i + 1;
    }
  }
  return std::string(out);
}

// Whether `s` ends with the word `w` not preceded by a letter, digit or '_'.
bool ends_with_word(std::string_view s, std::string_view w) {
  if (!s.ends_with(w)) return false;
  const std::size_t b = s.size() - w.size();
  if (b == 0) return true;
  // The underscore is tested by itself because it is neither alphabetic nor numeric to the Unicode
  // checks below.
  if (s[b - 1] == '_') return false;
  // Steps back over UTF-8 continuation bytes to the lead byte, so that a multi-byte letter before
  // the word is decoded whole.
  std::size_t start = b - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto c = uc::decode(s, start);
  return !(c.valid && (uc::is_alphabetic(c.cp) || uc::is_numeric(c.cp)));
}

// Decides whether a class header goes on past a line feed outside brackets. It does when the part
// read so far ends in a comma, a colon or a clause word, or when the next line opens with a
// bracket, a comma, a colon or a clause word.
bool header_continues(std::string_view so_far, std::string_view next) {
  const std::string_view t = ws::trim_end(so_far);
  static constexpr std::string_view kWords[] = {"extends", "implements", "with", "where"};
  if (!t.empty()) {
    if (t.back() == ',' || t.back() == ':') return true;
    for (auto w : kWords)
      if (ends_with_word(t, w)) return true;
  }
  // At the start of the next line a clause word counts only with white space after it, so `within`
  // does not pass for `with`.
  const std::string_view n = ws::trim_start(next);
  if (n.starts_with('(') || n.starts_with(',') || n.starts_with(':')) return true;
  for (auto w : kWords)
    if (n.starts_with(w) && n.size() > w.size() && ws::ws_len_at(n, w.size())) return true;
  return false;
}

// Returns the offset at which the header starting at `start` ends: a `;` or `{` outside brackets,
// a line feed that nothing continues, the length cap or the end of the text. With `angle` set, `<`
// and `>` nest like brackets, so a line feed inside type arguments does not end the header.
std::size_t header_end(std::string_view text, std::size_t start, bool angle) {
  int depth = 0;
  std::size_t i = start;
  while (i < text.size()) {
    // The cap bounds the work on a header that does not end. It counts bytes, so it may fall
    // inside a UTF-8 character; class_decls moves the cut back to a character start.
    if (i - start >= 4096) return i;
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t e = skip_string(text, i);
      if (e >= text.size()) return text.size();
      // For a string left open on its line this is the offset of the line feed, which the next
      // round then judges as a possible end of the header.
      i = e;
      continue;
    }
    // A closer at depth 0 matches none of the branches and is passed over, so depth does not go
    // negative.
    if (c == '(' || c == '[' || (angle && c == '<')) ++depth;
    else if ((c == ')' || c == ']' || (angle && c == '>')) && depth > 0) --depth;
    else if ((c == ';' || c == '{') && depth == 0) return i;
    else if (c == '\n' && depth == 0) {
      // Only the one following line is shown to header_continues. A blank line therefore ends the
      // header unless the part before it already asks for more, as a trailing comma does.
      const auto nl = text.find('\n', i + 1);
      if (!header_continues(text.substr(start, i - start),
                            text.substr(i + 1, (nl == std::string_view::npos ? text.size() : nl) - i - 1)))
        return i;
    }
    ++i;
  }
  return text.size();
}

// The closer of every bracket of a text, with matching_close's rules (kinds
// not matched, strings skipped, a line feed ending a string), found in one
// pass so that a file of unclosed decorations is not rescanned to its end
// once per decoration.
class CloserTable {
 public:
  explicit CloserTable(std::string_view text) : text_(text) {}
  // The closer of the bracket at `open`, none when it has none.
  std::optional<std::size_t> close_of(std::size_t open);

 private:
  void build();
  // A view, so the text must outlive the table.
  std::string_view text_;
  bool built_ = false;
  std::unordered_map<std::size_t, std::size_t> closers_;  // npos: never closed
};

}  // namespace

// Expects `start` to be at the opener, which raises depth to 1; the closer met at depth 1 is the
// answer. In `(a[1])` from 0, the `]` at 4 lowers depth from 2 to 1 and the `)` at 5 is returned.
// If `start` is not at an opener, the first closer outside a string is returned.
std::optional<std::size_t> matching_close(std::string_view text, std::size_t start) {
  int depth = 0;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_string(text, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth < 2) return i;
      --depth;
    }
    ++i;
  }
  return std::nullopt;
}

// Keeps the openers still waiting on a stack; a closer of whatever kind belongs to the top one.
// For `(a[1])` this records 2 to 4 and then 0 to 5, the same pairs matching_close finds one at a
// time. The string and bracket rules here must stay equal to those of matching_close, because
// close_of answers from either.
void CloserTable::build() {
  built_ = true;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text_.size();) {
    const char c = text_[i];
    if (c == '"' || c == '\'') {
      i = skip_string(text_, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      open.push_back(i);
    } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
      closers_[open.back()] = i;
      open.pop_back();
    }
    ++i;
  }
  // Openers left over are stored with npos, which lets close_of tell "has no closer" from "not
  // seen by the pass" and answer the first without another scan.
  for (std::size_t o : open) closers_[o] = std::string_view::npos;
}

std::optional<std::size_t> CloserTable::close_of(std::size_t open) {
  // The pass is put off until the first question, so a text without bracketed decorations does not
  // pay for it.
  if (!built_) build();
  const auto it = closers_.find(open);
  // An opener the pass read inside a string is matched on its own.
  if (it == closers_.end()) return matching_close(text_, open);
  if (it->second == std::string_view::npos) return std::nullopt;
  return it->second;
}

// Reduces one decoration to its bare name: an optional target before a single colon is dropped,
// then arguments, then the qualifying path, then the suffix `Attribute`. `method:
// Web.RouteAttribute("x")` becomes `Route`. Returns none when no name is left, as for the empty
// item after a trailing comma.
std::optional<std::string> parse_deco(std::string_view item) {
  item = ws::trim(item);
  if (const auto colon = item.find(':'); colon != std::string_view::npos &&
                                         (colon + 1 >= item.size() || item[colon + 1] != ':')) {
    // The part before the colon is a target only if it is all letters. In `Route("a:b")` the first
    // colon follows `Route("a`, so the item is kept whole.
    bool letters = true;
    for (std::size_t i = 0; i < colon;) {
      const auto d = uc::decode(item, i);
      letters = letters && d.valid && uc::is_alphabetic(d.cp);
      i += d.len;
    }
    if (letters) item = ws::trim_start(item.substr(colon + 1));
  }
  // Takes the longest run of letters, digits, dots, backslashes and underscores; the first other
  // character, such as the `(` of the arguments, ends the name.
  std::size_t n = 0;
  while (n < item.size()) {
    const auto d = uc::decode(item, n);
    const bool ok = (d.valid && (uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp))) || item[n] == '.' ||
                    item[n] == '\\' || item[n] == '_';
    if (!ok) break;
    n += d.len;
  }
  if (n == 0) return std::nullopt;
  std::string seg = last_dotted_segment(item.substr(0, n));
  if (seg.empty()) return std::nullopt;
  // The size test keeps a decoration named just `Attribute` from becoming empty.
  if (seg.size() > 9 && seg.ends_with("Attribute")) seg.resize(seg.size() - 9);
  return seg;
}

// Walks the text from line to line, collecting decoration names until an ordinary line appears.
// That line takes them all, and if it declares a class they become its decorators. White space and
// comments in between do not break the link. A class is recognised only where an ordinary line
// begins, after decorations and comments, so a second class later on the same line is not listed.
std::vector<ClassDecl> class_decls(std::string_view text, DecoStyle style, const std::vector<std::string_view>& modifiers,
                                   bool angle) {
  std::vector<ClassDecl> out;
  // Names read since the last ordinary line, in source order.
  std::vector<std::string> pending;
  std::size_t pos = 0;
  CloserTable closers(text);
  // Reads a bracketed list from its opener, adds the names to `pending` and returns the offset
  // after the closer. On none nothing has been added, so the caller can treat the bracket as the
  // start of an ordinary line.
  auto attribute_list = [&](std::size_t open) -> std::optional<std::size_t> {
    // Asking the table first means an unclosed list costs a lookup here and not a scan to the end
    // of the text.
    if (!closers.close_of(open)) return std::nullopt;  // read only lists that close
    int depth = 0;
    std::size_t i = open;
    std::vector<std::pair<std::size_t, std::size_t>> items;
    std::size_t item_start = open + 1;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        i = skip_string(text, i);
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') {
        if (depth > 0) --depth;
        if (depth == 0) {
          // Names reach `pending` only here, once the closer is found, with the piece after the
          // last comma as the final item.
          items.emplace_back(item_start, i);
          for (const auto& [a, b] : items)
            if (auto name = parse_deco(text.substr(a, b - a))) pending.push_back(std::move(*name));
          return i + 1;
        }
      }
      // Depth 1 is the list itself, so commas among arguments do not split: `[Route("a", 1),
      // ApiController]` gives two items, `Route("a", 1)` and ` ApiController`.
      if (c == ',' && depth == 1) {
        items.emplace_back(item_start, i);
        item_start = i + 1;
      }
      ++i;
    }
    return std::nullopt;
  };
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_html_space(c)) {
      ++pos;
      continue;
    }
    const auto nl = text.find('\n', pos);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("//")) {
      pos = line_end;
      continue;
    }
    // In this style `#[` opens a list, read from its bracket at pos + 1, and any other `#` starts
    // a comment to the end of the line. A `#[` without a closer falls through and ends up as an
    // ordinary line.
    if (style == DecoStyle::HashBracket && c == '#') {
      if (rest.starts_with("#[")) {
        if (auto after = attribute_list(pos + 1)) {
          pos = *after;
          continue;
        }
      } else {
        pos = line_end;
        continue;
      }
    }
    if (rest.starts_with("/*")) {
      const auto end = text.find("*/", pos + 2);
      // A comment that is not closed takes the rest of the text with it.
      pos = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (style == DecoStyle::Bracket && c == '[') {
      if (auto after = attribute_list(pos)) {
        pos = *after;
        continue;
      }
    }
    // Requiring a letter after the `@` leaves other uses of the sign to the ordinary-line path.
    if (style == DecoStyle::At && c == '@' && pos + 1 < text.size() &&
        ((text[pos + 1] >= 'a' && text[pos + 1] <= 'z') || (text[pos + 1] >= 'A' && text[pos + 1] <= 'Z'))) {
      std::size_t e = pos + 1;
      while (e < text.size() && (is_word(text[e]) || text[e] == '.')) ++e;
      const std::string name = last_dotted_segment(text.substr(pos + 1, e - pos - 1));
      // Arguments must directly follow the name and must close; otherwise the decoration is not
      // recorded and its line is handled as an ordinary one.
      bool ok = true;
      std::size_t next = e;
      if (e < text.size() && text[e] == '(') {
        if (auto close = closers.close_of(e))
          next = *close + 1;
        else
          ok = false;
      }
      if (ok) {
        pending.push_back(name);
        pos = next;
        continue;
      }
    }
    // An ordinary line.
    std::vector<std::string> decorators = std::move(pending);
    // A moved-from vector has no specified content, so it is emptied before the next decorations
    // are added.
    pending.clear();
    std::string_view line = text.substr(pos, line_end - pos);
    // Strips modifiers in whatever order they stand, restarting the list after each hit: `public
    // sealed class A` becomes `sealed class A` and then `class A`. A modifier needs white space
    // after it, so `finalist` is left alone.
    bool stripped = true;
    while (stripped) {
      stripped = false;
      for (const auto m : modifiers) {
        if (line.starts_with(m) && line.size() > m.size() && ws::ws_len_at(line, m.size())) {
          line = ws::trim_start(line.substr(m.size()));
          stripped = true;
          break;
        }
      }
    }
    if (line.starts_with("class") && line.size() > 5 && ws::ws_len_at(line, 5)) {
      const std::string_view after = ws::trim_start(line.substr(5));
      std::size_t n = 0;
      while (n < after.size() && is_word(after[n])) ++n;
      if (n > 0 && !(after[0] >= '0' && after[0] <= '9')) {
        // `after` is still a view into `text`, so the pointer difference turns the end of the name
        // back into an offset in the whole text.
        const std::size_t name_end = static_cast<std::size_t>(after.data() - text.data()) + n;
        // The header may run over several lines, unlike `line`. The loop below moves a cut made
        // inside a UTF-8 character back to its first byte.
        std::size_t end = header_end(text, name_end, angle);
        while (end > name_end && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        out.push_back(ClassDecl{std::string(after.substr(0, n)), std::move(decorators),
                                text.substr(name_end, end - name_end), pos});
      }
    }
    // Scanning resumes at the end of this line, not of the header, so further header lines are
    // read again as ordinary lines and drop any decorations pending before them.
    pos = line_end;
  }
  return out;
}

// Splits a header into its words outside brackets, plus each comma and colon there as a token of
// its own. Bracket contents and strings vanish: with `angle` set, `<T> : Base<int>, IFoo where T :
// new()` gives `:` `Base` `,` `IFoo` `where` `T` `:` `new`.
std::vector<std::string> header_tokens(std::string_view h, bool angle) {
  std::vector<std::string> out;
  int depth = 0;
  std::size_t i = 0;
  while (i < h.size()) {
    const char c = h[i];
    if (c == '"' || c == '\'') {
      i = skip_string(h, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{' || (angle && c == '<')) {
      ++depth;
      ++i;
      continue;
    }
    if (c == ')' || c == ']' || c == '}' || (angle && c == '>')) {
      if (depth > 0) --depth;
      ++i;
      continue;
    }
    if (depth > 0) {
      ++i;
      continue;
    }
    // An `@` can start a word but not continue one, and dots and backslashes stay inside it, so
    // `@Inject` and qualified names each come out as a single token.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '@' || c == '\\' || c == '_') {
      std::size_t e = i + 1;
      while (e < h.size() && (is_word(h[e]) || h[e] == '$' || h[e] == '.' || h[e] == '\\')) ++e;
      out.emplace_back(h.substr(i, e - i));
      i = e;
      continue;
    }
    if (c == ',' || c == ':') out.emplace_back(1, c);
    ++i;
  }
  return out;
}

// Collects the last name segments that follow a keyword, together with those joined on by commas.
// With the keywords `extends` and `with`, `extends a.A , B with C` gives `A`, `B` and `C`. A
// keyword standing last has nothing after it and is passed over.
std::vector<std::string> words_after(const std::vector<std::string>& tokens, const std::vector<std::string_view>& keywords) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (std::find(keywords.begin(), keywords.end(), tokens[i]) == keywords.end() || i + 1 >= tokens.size()) {
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    out.push_back(last_dotted_segment(tokens[k]));
    // The bound requires a token after the comma, so a list ending in a comma does not read past
    // the end.
    while (k + 2 < tokens.size() && tokens[k + 1] == ",") {
      k += 2;
      out.push_back(last_dotted_segment(tokens[k]));
    }
    i = k + 1;
  }
  return out;
}

// Base names lie between the first colon and `where`. A `where` met before any colon means the
// colon belongs to a type constraint, so `class A<T> where T : B` has no bases.
std::vector<std::string> csharp_bases(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i] != ":") {
    if (tokens[i] == "where") return out;
    ++i;
  }
  // The first increment steps over the colon; without a colon the index is already at the end and
  // the loop does not run.
  for (++i; i < tokens.size() && tokens[i] != "where"; ++i)
    if (tokens[i] != "," && tokens[i] != ":") out.push_back(last_dotted_segment(tokens[i]));
  return out;
}

namespace {

bool any_eq(const std::vector<std::string>& v, std::initializer_list<std::string_view> names) {
  for (const auto& x : v)
    for (auto n : names)
      if (x == n) return true;
  return false;
}
bool any_ends(const std::vector<std::string>& v, std::string_view suffix) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& x) { return x.ends_with(suffix); });
}

}  // namespace

// Two independent rules, so one class can yield both hits. The controller rule looks at the
// attribute and the parent, the service rule at the name and the namespace in force at the class.
std::vector<ServiceHit> php_hits(std::string_view text) {
  std::vector<ServiceHit> out;
  const auto decls = class_decls(text, DecoStyle::HashBracket, {"final", "abstract", "readonly"}, false);
  if (decls.empty()) return out;
  // Namespace lines, read once: (line start, name).
  std::vector<std::pair<std::size_t, std::string_view>> namespaces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = ws::trim_start(text.substr(pos, end - pos));
    if (line.starts_with("namespace ")) {
      std::string_view rest = line.substr(10);
      std::size_t n = 0;
      while (n < rest.size() && rest[n] != ';' && rest[n] != '{' && !ws::ws_len_at(rest, n)) ++n;
      // The offset kept is that of the end of the namespace line. Lines are read in order, so the
      // offsets ascend, as the binary search below requires.
      if (n > 0) namespaces.emplace_back(end, rest.substr(0, n));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  for (const auto& d : decls) {
    const auto parents = words_after(header_tokens(d.header, false), {"extends"});
    if (any_eq(d.decorators, {"AsController"}) || any_eq(parents, {"AbstractController", "Controller"}) ||
        (d.name.ends_with("Controller") && any_ends(parents, "Controller")))
      out.push_back({d.name, "controller"});
    if (d.name.ends_with("Service")) {
      // Finds the first namespace line ending at or after the class; the entry before it is the
      // nearest one above. If there is none, the class has no namespace and gives no service hit.
      auto it = std::lower_bound(namespaces.begin(), namespaces.end(), d.offset,
                                 [](const auto& n, std::size_t off) { return n.first < off; });
      if (it != namespaces.begin()) {
        std::string_view ns = std::prev(it)->second;
        bool match = false;
        while (true) {
          // Segments are compared whole: `App\Service\Mail` matches through its second segment,
          // while `App\ServiceBus` does not.
          const auto cut = ns.find('\\');
          const auto seg = ns.substr(0, cut);
          match = match || seg == "Service" || seg == "Services";
          if (cut == std::string_view::npos) break;
          ns.remove_prefix(cut + 1);
        }
        if (match) out.push_back({d.name, "services_namespace"});
      }
    }
  }
  return out;
}

// Injection can be seen in two places: as a decoration before the class, whose stored name has no
// `@`, or as an annotation between class name and constructor, which stays in the header as a
// token with its `@`. The test for the ending `.Inject` covers the qualified spelling of the
// latter.
std::vector<ServiceHit> scala_hits(std::string_view text) {
  std::vector<ServiceHit> out;
  for (const auto& d : class_decls(text, DecoStyle::At,
                                   {"final", "abstract", "sealed", "case", "private", "protected", "implicit", "open"},
                                   false)) {
    const auto tokens = header_tokens(d.header, false);
    const auto parents = words_after(tokens, {"extends", "with"});
    if (any_eq(parents, {"BaseController", "AbstractController", "InjectedController"}) ||
        (d.name.ends_with("Controller") && any_ends(parents, "Controller")))
      out.push_back({d.name, "play_controller"});
    if (d.name.ends_with("Service") &&
        (any_eq(tokens, {"@Inject"}) || any_ends(tokens, ".Inject") || any_eq(d.decorators, {"Inject", "Singleton"})))
      out.push_back({d.name, "di_service"});
  }
  return out;
}

// The four rules are tested separately, so one class can give several hits. Type arguments are
// skipped as brackets, which makes `Repo<T> : IRepo<T>` compare as `Repo` and `IRepo`.
std::vector<ServiceHit> csharp_hits(std::string_view text) {
  std::vector<ServiceHit> out;
  for (const auto& d : class_decls(text, DecoStyle::Bracket,
                                   {"public", "private", "protected", "internal", "static", "sealed", "abstract",
                                    "partial", "unsafe", "new", "file"},
                                   true)) {
    const auto bases = csharp_bases(header_tokens(d.header, true));
    if (any_eq(d.decorators, {"ApiController"}) || any_eq(bases, {"ControllerBase", "Controller"}) ||
        (d.name.ends_with("Controller") && any_ends(bases, "Controller")))
      out.push_back({d.name, "aspnet_controller"});
    if (any_eq(bases, {"BackgroundService", "IHostedService"})) out.push_back({d.name, "hosted_service"});
    // A class that lists an interface of its own name with an `I` in front, such as `OrderService
    // : IOrderService`, counts as a service.
    const std::string iface = "I" + d.name;
    if (any_eq(bases, {iface})) out.push_back({d.name, "iface_service"});
    if (any_eq(bases, {"Hub"})) out.push_back({d.name, "signalr_hub"});
  }
  return out;
}

// Annotation names are compared with case, so the lists hold both the lower-case constants and the
// class spellings. The second rule reads `extends` alone, not mixins or interfaces.
std::vector<ServiceHit> dart_hits(std::string_view text) {
  std::vector<ServiceHit> out;
  for (const auto& d :
       class_decls(text, DecoStyle::At, {"abstract", "base", "final", "interface", "sealed", "mixin"}, true)) {
    if (any_eq(d.decorators, {"injectable", "Injectable", "singleton", "Singleton", "lazySingleton", "LazySingleton"}))
      out.push_back({d.name, "injectable"});
    if (any_eq(words_after(header_tokens(d.header, true), {"extends"}), {"GetxController", "GetxService"}))
      out.push_back({d.name, "getx"});
  }
  return out;
}

// Works line by line without class_decls. Where a class body ends is judged by indentation, not by
// counting `end` words.
std::vector<ServiceHit> ruby_hits(std::string_view text) {
  struct RbLine {
    std::string_view text;  // leading white space removed
    // Counted in bytes of leading white space, so a tab weighs the same as one space.
    std::size_t indent;
  };
  // The file's lines in order (split at line feeds, a carriage return before
  // one dropped), read where asked rather than listed first: only class lines
  // and the bodies of service classes are looked at.
  struct Lines {
    std::string_view text;
    std::size_t pos = 0;
    bool next(std::string_view& line) {
      if (pos > text.size()) return false;
      const auto nl = text.find('\n', pos);
      line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // After the last line pos becomes size + 1, which tells the end apart from the empty line
      // that follows a final line feed at pos == size.
      pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
      return true;
    }
  };
  auto rb_line = [](std::string_view line) {
    const std::string_view t = ws::trim_start(line);
    return RbLine{t, line.size() - t.size()};
  };
  // Whether the line's text may start with "class ".
  auto may_open_class = [](std::string_view line) { return ws::may_begin_with(line, [](char c) { return c == 'c'; }); };
  auto path_run = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && (is_word(s[n]) || s[n] == ':')) ++n;
    return s.substr(0, n);
  };
  std::vector<ServiceHit> out;
  Lines lines{text};
  for (std::string_view raw; lines.next(raw);) {
    // A cheap test on the raw line that spares most lines the trimming below.
    if (!may_open_class(raw)) continue;
    const RbLine l = rb_line(raw);
    if (!l.text.starts_with("class ")) continue;
    const std::string_view after = ws::trim_start(l.text.substr(6));
    const std::string_view path = path_run(after);
    const auto cut = path.rfind("::");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 2);
    // Also turns away `class << self`, whose path is empty.
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') continue;
    std::string_view sup = ws::trim_start(after.substr(path.size()));
    std::string_view super_name;
    if (sup.starts_with('<')) {
      // Leading `::` marks a top-level constant and is dropped so that `::ApplicationController`
      // compares equal to the plain name.
      super_name = path_run(ws::trim_start(sup.substr(1)));
      while (super_name.starts_with("::")) super_name.remove_prefix(2);
    }
    if (super_name == "ActionController::Base" || super_name == "ActionController::API" ||
        super_name == "ApplicationController" || (name.ends_with("Controller") && super_name.ends_with("Controller")))
      out.push_back({std::string(name), "rails_controller"});
    if (!name.ends_with("Service")) continue;
    bool defines = false;
    // A copy of the reading position: looking ahead through the body leaves the outer loop just
    // after the class line, so classes nested in the body are still examined.
    Lines body = lines;
    for (std::string_view braw; !defines && body.next(braw);) {
      const RbLine b = rb_line(braw);
      if (b.text.empty()) continue;
      // The first non-blank line indented no deeper than the class line, normally its `end`,
      // closes the body. Blank lines are skipped before this because their indentation says
      // nothing.
      if (b.indent <= l.indent) break;
      if (!b.text.starts_with("def ")) continue;
      const std::string_view m = ws::trim_start(b.text.substr(4));
      for (const std::string_view target : {"self.call", "call", "perform"}) {
        if (!m.starts_with(target)) continue;
        const std::size_t e = target.size();
        // The name must end here: `call(x)` and a bare `call` count, while `call_all`, `call?` and
        // `call!` are other methods.
        if (e >= m.size() || !(is_word(m[e]) || m[e] == '?' || m[e] == '!' || m[e] == '.')) defines = true;
      }
    }
    if (defines) out.push_back({std::string(name), "service_object"});
  }
  return out;
}

}  // namespace vesk_code_extractors::services
